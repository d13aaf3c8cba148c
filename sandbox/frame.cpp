// sandbox/frame.cpp: the frame-buffer file. Opening and stamping it at start-up,
// publishing a frame into it under the sequence counter, and its capacity.
#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame.h"

#include "close_keeping_errno.h"
#include "cut_short.h"
#include "frame_copy.h"
#include "frame_file.h"
#include "records.h"
#include "standard_output.h"

namespace mallowbox {

frame_header* g_frame;
uint8_t* g_frame_pixels;
uint32_t g_cap_w;
uint32_t g_cap_h;

// Held for the whole of publish_frame: present runs on any guest thread and the
// GPU bridge publishes too, and two publishes would interleave their seq steps.
static pthread_mutex_t s_publish_lock = PTHREAD_MUTEX_INITIALIZER;

// Opens, checks, allocates and maps the file; every failure closes the file
// and leaves the reason in errno.
bool open_frame_buffer(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    void* map = MAP_FAILED;
    struct stat st;
    uint64_t required;
    int allocated;
    if (fstat(fd, &st) != 0) goto failed;
    if (st.st_size < (off_t)FRAME_HEADER_BYTES) {
        errno = EINVAL;
        goto failed;
    }
    map = mmap(nullptr, FRAME_HEADER_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) goto failed;
    g_cap_w = frame_load(&((const frame_header*)map)->cap_w);
    g_cap_h = frame_load(&((const frame_header*)map)->cap_h);
    munmap(map, FRAME_HEADER_BYTES);
    if (g_cap_w == 0) g_cap_w = FRAME_DEFAULT_CAP_W;
    if (g_cap_h == 0) g_cap_h = FRAME_DEFAULT_CAP_H;

    required = frame_file_bytes(g_cap_w, g_cap_h);
    if (required == 0 || (uint64_t)st.st_size < required || required > SIZE_MAX) {
        errno = EINVAL;
        goto failed;
    }
    // A sparse file gets its blocks only when a frame is first written, and on
    // a full file system that write would be a SIGBUS: allocate them now.
    do allocated = posix_fallocate(fd, 0, (off_t)required);
    while (allocated == EINTR);
    if (allocated != 0) {
        errno = allocated;
        goto failed;
    }
    map = mmap(nullptr, (size_t)required, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) goto failed;
    close(fd);  // the mapping keeps the file
    g_frame = (frame_header*)map;
    g_frame_pixels = (uint8_t*)map + FRAME_HEADER_BYTES;
    {
        // A parent that cuts the file short while we run turns our next store into it into a SIGBUS.
        char line[4200];
        snprintf(line, sizeof line, "mallowbox: the frame buffer %s was cut short while in use\n", path);
        end_if_cut_short(map, (size_t)required, line);
    }
    frame_stamp(g_frame);
    return true;
failed:
    close_keeping_errno(fd);
    return false;
}

bool publish_frame(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags,
                   uint32_t stride) {
    size_t row = (size_t)width * 4;
    frame_header* h = g_frame;
    pthread_mutex_lock(&s_publish_lock);
    // seq is odd exactly while the frame is being written; the fences order the
    // parent's view of seq against the header fields and the pixels (a large
    // frame's streaming stores are fenced inside copy_frame_rows as well). seq
    // has this one writer, so it is raised by a load and a store, not an
    // atomic add.
    frame_store(&h->seq, frame_load(&h->seq) + 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    frame_store(&h->width, (uint32_t)width);
    frame_store(&h->height, (uint32_t)height);
    frame_store(&h->flags, flags & 1);
    copy_frame_rows(g_frame_pixels, pixels, row, (size_t)height, stride);
    frame_store(&h->frame_number, frame_load(&h->frame_number) + 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    frame_store(&h->seq, frame_load(&h->seq) + 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint16_t number = (uint16_t)frame_load(&h->frame_number);
    // Written under the lock too, so the parent sees the notices in frame order.
    bool sent = write_record_full(OUT_FRAME, 0, number, 0, 0, nullptr, 0);
    pthread_mutex_unlock(&s_publish_lock);
    return sent;
}

void hold_publishing(const struct timespec* deadline) {
    pthread_mutex_timedlock(&s_publish_lock, deadline);
}

void frame_capacity(int32_t* out_width, int32_t* out_height) {
    *out_width = (int32_t)g_cap_w;
    *out_height = (int32_t)g_cap_h;
}

}  // namespace mallowbox
