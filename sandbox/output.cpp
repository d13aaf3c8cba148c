// sandbox/output.cpp: records on standard output. write_record_full is the one
// writer: a thread that finds no writer at work writes its record at once; while
// one is writing, the others copy their records whole into a ring in the order
// they come, and a drain thread writes the ring out in large writes. A full ring
// holds its writers up as a full pipe does; nothing is dropped.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "mallowbox.h"

namespace mallowbox {

// Room for many records of the largest kind (a log line of 65,535 bytes from the
// GPU bridge), and as much as the pipe we ask for.
constexpr size_t RING_BYTES = 1 << 20;
constexpr int PIPE_BYTES = 1 << 20;

// One whole output record at a time: guards the ring and the writer's state below.
static pthread_mutex_t g_out_lock = PTHREAD_MUTEX_INITIALIZER;
// Under g_out_lock, all of it.
static uint8_t* s_ring;         // RING_BYTES, or null: every record is then written at once
static size_t s_ring_start;     // where the oldest byte not yet written lies
static size_t s_ring_used;      // bytes waiting in the ring
static bool s_writing;          // a thread is writing to standard output right now
static bool s_broken;           // a write failed: the parent is gone, nothing more goes out
static pthread_cond_t s_ring_work = PTHREAD_COND_INITIALIZER;  // bytes to drain, or the writer done
static pthread_cond_t s_ring_room = PTHREAD_COND_INITIALIZER;  // room in the ring, or the ring empty

// Set once the process is ending: from then on only the notice of a frame
// already being published is written, and every other writer waits for the end.
static std::atomic<bool> s_stopping{false};

// Writes every byte of the vector, continuing after partial writes.
static bool write_all(struct iovec* iov, int count) {
    while (count > 0) {
        ssize_t wrote = writev(1, iov, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (wrote == 0) return false;
        size_t left = (size_t)wrote;
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = (uint8_t*)iov->iov_base + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// Copies `n` bytes to the ring's end (which may wrap). Caller holds g_out_lock
// and has checked the room. The payload may be guest memory that another guest
// thread is writing: it is copied as it stands.
static void append_to_ring(const void* bytes, size_t n) {
    size_t end = (s_ring_start + s_ring_used) % RING_BYTES;
    size_t first = n < RING_BYTES - end ? n : RING_BYTES - end;
    memcpy(s_ring + end, bytes, first);
    memcpy(s_ring, (const uint8_t*)bytes + first, n - first);
    s_ring_used += n;
}

// The drain thread: writes the ring out while others keep appending to it.
static void* drain_ring(void*) {
    pthread_mutex_lock(&g_out_lock);
    for (;;) {
        while (s_ring_used == 0 || s_writing) pthread_cond_wait(&s_ring_work, &g_out_lock);
        s_writing = true;
        size_t n = s_ring_used, first = n < RING_BYTES - s_ring_start ? n : RING_BYTES - s_ring_start;
        struct iovec iov[2] = {{s_ring + s_ring_start, first}, {s_ring, n - first}};
        pthread_mutex_unlock(&g_out_lock);
        bool ok = write_all(iov, n > first ? 2 : 1);
        pthread_mutex_lock(&g_out_lock);
        if (!ok) s_broken = true;
        // What was in the ring counts as written, also when the parent has gone.
        s_ring_start = (s_ring_start + n) % RING_BYTES;
        s_ring_used -= n;
        s_writing = false;
        pthread_cond_broadcast(&s_ring_room);
    }
    return nullptr;
}

void start_output() {
    // A large pipe lets writers go on while the parent reads in large blocks; a
    // parent's limit may refuse it, and the pipe it has works too.
    fcntl(1, F_SETPIPE_SZ, PIPE_BYTES);
    uint8_t* ring = (uint8_t*)malloc(RING_BYTES);
    pthread_t thread;
    pthread_mutex_lock(&g_out_lock);
    s_ring = ring;
    pthread_mutex_unlock(&g_out_lock);
    if (!ring || pthread_create(&thread, nullptr, drain_ring, nullptr) != 0) {
        pthread_mutex_lock(&g_out_lock);
        s_ring = nullptr;  // no drain: every writer writes its own record
        pthread_mutex_unlock(&g_out_lock);
        free(ring);
        return;
    }
    pthread_detach(thread);
}

void refuse_new_records() {
    s_stopping.store(true);
}

bool drain_output(const struct timespec* deadline) {
    bool empty = true;
    // Without a ring a writer holds the lock while it writes, and may be stuck.
    if (pthread_mutex_timedlock(&g_out_lock, deadline) != 0) return false;
    while ((s_ring_used > 0 || s_writing) && !s_broken)
        if (pthread_cond_timedwait(&s_ring_room, &g_out_lock, deadline) == ETIMEDOUT) {
            empty = false;
            break;
        }
    return empty;  // g_out_lock stays held
}

bool write_record_full(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                       const void* payload, size_t count) {
    // Writers that would keep the output busy must not hold up the publisher
    // whose frame is in the file and whose notice is still to go out.
    if (s_stopping.load() && type != OUT_FRAME)
        for (;;) pause();
    // The parent decodes by the record table: a payload the table does not give
    // this record would be read as headers, so such a record never goes out.
    record_header h{type, sub, len, a, b};
    if (count != output_payload_bytes(h)) {
        char what[128];
        snprintf(what, sizeof what, "output record %u: %zu payload bytes where the record table gives %u",
                 (unsigned)type, count, (unsigned)output_payload_bytes(h));
        fail(what, nullptr, nullptr);
        return false;
    }
    uint8_t header[RECORD_HEADER_BYTES];
    header_pack(h, header);
    size_t total = sizeof header + count;
    pthread_mutex_lock(&g_out_lock);
    if (s_broken) {
        pthread_mutex_unlock(&g_out_lock);
        return false;
    }
    if (!s_ring || (!s_writing && s_ring_used == 0)) {
        // Nobody is writing: ours goes out at once, header and payload in one writev
        // where the pipe takes them whole. Without a ring, the lock is held meanwhile.
        s_writing = true;
        if (s_ring) pthread_mutex_unlock(&g_out_lock);
        struct iovec iov[2] = {{header, sizeof header}, {(void*)payload, count}};
        bool ok = write_all(iov, count ? 2 : 1);
        if (s_ring) pthread_mutex_lock(&g_out_lock);
        s_writing = false;
        if (!ok) s_broken = true;
        if (s_ring_used > 0) pthread_cond_signal(&s_ring_work);  // what came meanwhile
        pthread_cond_broadcast(&s_ring_room);
        pthread_mutex_unlock(&g_out_lock);
        return ok;
    }
    while (RING_BYTES - s_ring_used < total && !s_broken) pthread_cond_wait(&s_ring_room, &g_out_lock);
    bool ok = !s_broken;
    if (ok) {
        append_to_ring(header, sizeof header);
        if (count) append_to_ring(payload, count);
        if (!s_writing) pthread_cond_signal(&s_ring_work);
    }
    pthread_mutex_unlock(&g_out_lock);
    return ok;
}

void gpu_log(const char* text) {
    size_t n = strlen(text);
    if (n > 0xFFFF) n = 0xFFFF;  // len must describe the payload exactly
    write_record_full(OUT_LOG, 0, (uint16_t)n, 0, 0, text, n);
}

}  // namespace mallowbox
