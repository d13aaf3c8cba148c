// sandbox/frame.cpp: the frame-buffer file. Opening and stamping it at start-up,
// publishing a frame into it under the sequence counter, and its capacity.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_file.h"
#include "mallowbox.h"

uint8_t* g_frame;
uint8_t* g_frame_pixels;
uint32_t g_cap_w;
uint32_t g_cap_h;

// Held for the whole of publish_frame: present runs on any guest thread and the
// GPU bridge publishes too, and two publishes would interleave their seq steps.
static pthread_mutex_t s_publish_lock = PTHREAD_MUTEX_INITIALIZER;

static uint32_t load_u32le(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The header fields the sandbox changes per frame. The parent reads them
// concurrently from another process; volatile keeps every store in place.
static volatile uint32_t* frame_field(int offset) {
    return (volatile uint32_t*)(g_frame + offset);
}

bool open_frame_buffer(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    if (st.st_size < (off_t)FRAME_HEADER_BYTES) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    void* head = mmap(nullptr, FRAME_HEADER_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    if (head == MAP_FAILED) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    g_cap_w = load_u32le((const uint8_t*)head + FRAME_OFF_CAP_W);
    g_cap_h = load_u32le((const uint8_t*)head + FRAME_OFF_CAP_H);
    munmap(head, FRAME_HEADER_BYTES);
    if (g_cap_w == 0) g_cap_w = FRAME_DEFAULT_CAP_W;
    if (g_cap_h == 0) g_cap_h = FRAME_DEFAULT_CAP_H;

    uint64_t required = frame_file_bytes(g_cap_w, g_cap_h);
    if (required == 0 || (uint64_t)st.st_size < required || required > SIZE_MAX) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    void* map = mmap(nullptr, (size_t)required, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int error = errno;
    close(fd);
    if (map == MAP_FAILED) {
        errno = error;
        return false;
    }
    g_frame = (uint8_t*)map;
    g_frame_pixels = g_frame + FRAME_HEADER_BYTES;
    uint8_t stamp[8] = {'Q', 'O', 'F', 'B', (uint8_t)FRAME_VERSION, 0, 0, 0};
    memcpy(g_frame, stamp, sizeof stamp);
    return true;
}

bool publish_frame(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags,
                   uint32_t stride) {
    size_t row = (size_t)width * 4;
    pthread_mutex_lock(&s_publish_lock);
    // seq is odd exactly while the frame is being written; the fences order the
    // parent's view of seq against the header fields and the pixels.
    *frame_field(FRAME_OFF_SEQ) = *frame_field(FRAME_OFF_SEQ) + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    *frame_field(FRAME_OFF_WIDTH) = (uint32_t)width;
    *frame_field(FRAME_OFF_HEIGHT) = (uint32_t)height;
    *frame_field(FRAME_OFF_FLAGS) = flags & 1;
    if (stride == row) {
        memcpy(g_frame_pixels, pixels, (size_t)height * stride);
    } else {
        for (int32_t y = 0; y < height; y++)
            memcpy(g_frame_pixels + (size_t)y * row, pixels + (size_t)y * stride, row);
    }
    *frame_field(FRAME_OFF_FRAME_NUMBER) = *frame_field(FRAME_OFF_FRAME_NUMBER) + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    *frame_field(FRAME_OFF_SEQ) = *frame_field(FRAME_OFF_SEQ) + 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint16_t number = (uint16_t)*frame_field(FRAME_OFF_FRAME_NUMBER);
    // Written under the lock too, so the parent sees the notices in frame order.
    bool sent = write_record_full(OUT_FRAME, 0, number, 0, 0, nullptr, 0);
    pthread_mutex_unlock(&s_publish_lock);
    return sent;
}

void hold_publishing(const struct timespec* deadline) {
    pthread_mutex_timedlock(&s_publish_lock, deadline);
}

void gpu_capacity(int32_t* out_width, int32_t* out_height) {
    *out_width = (int32_t)g_cap_w;
    *out_height = (int32_t)g_cap_h;
}
