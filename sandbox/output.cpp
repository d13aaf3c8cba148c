// sandbox/output.cpp: records on standard output. write_record_full is the one
// writer: a thread that finds no writer at work writes its record at once; while
// one is writing, the others copy their records whole into a ring in the order
// they come, and a drain thread writes the ring out in large writes. A full ring
// holds its writers up as a full pipe does; nothing is dropped.
//
// The process may end while a writer waits for the parent (the end waits a
// second at most), so on a pipe no write may hold more than the pipe can take at
// once: what it holds is then whole records, whenever the end comes. A non-
// blocking descriptor waits for room in poll, as a blocking one would in write.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "standard_output.h"
#include "records.h"
#include "report.h"
#include "write_all.h"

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

// What we know of a pipe on standard output. The kernel keeps a pipe as a row of
// page-sized slots: a write of n bytes takes ceil(n / page) free slots at most (it
// may share the last slot with the bytes before it), and a slot is free again
// once the reader has taken every byte in it. A write that finds the slots it
// needs free never waits, so the end cannot cut it; a write of PIPE_BUF bytes or
// fewer is never split, whatever the pipe holds. We are the pipe's only writer.
// Touched only by the thread that writes (s_writing, or g_out_lock without a ring).
constexpr size_t WRITES_TRACKED = 64;
struct pipe_write {
    uint64_t end;  // where its bytes end in all we wrote
    size_t slots;  // the slots it may have taken
};
static bool s_pipe;                                // standard output is a pipe
static size_t s_pipe_page, s_pipe_slots;           // its slots: their size and number
static uint64_t s_pipe_written;                    // bytes written to it in all
static pipe_write s_unread[WRITES_TRACKED];        // writes the reader may not have finished, oldest first
static size_t s_unread_first, s_unread_count;      // (a ring)
static size_t s_unread_slots;                      // their slots, summed

static size_t slots_for(size_t bytes) {
    return (bytes + s_pipe_page - 1) / s_pipe_page;
}

// Slots free for certain: the unfinished writes' slots are taken, and so may be
// one more, the slot of the oldest unread byte, which an earlier write began.
static size_t slots_free() {
    if (s_unread_count == 0) return s_pipe_slots;
    size_t busy = s_unread_slots + 1;
    return busy < s_pipe_slots ? s_pipe_slots - busy : 0;
}

// Asks the pipe how much of ours it still holds: the writes read to their end
// leave the count. The answer only grows stale in our favour (the reader reads on).
static void look_at_pipe() {
    int size = fcntl(1, F_GETPIPE_SZ), unread = 0;
    if (size > 0) s_pipe_slots = (size_t)size / s_pipe_page;
    if (ioctl(1, FIONREAD, &unread) != 0 || (uint64_t)unread > s_pipe_written) return;
    uint64_t read_to = s_pipe_written - (uint64_t)unread;
    while (s_unread_count > 0 && s_unread[s_unread_first].end <= read_to) {
        s_unread_slots -= s_unread[s_unread_first].slots;
        s_unread_first = (s_unread_first + 1) % WRITES_TRACKED;
        s_unread_count--;
    }
}

// Adds a write to the unfinished ones. No look at the pipe here: small records
// go out without one, and only a write that finds the room short asks for it.
static void count_write(size_t bytes, size_t slots) {
    s_pipe_written += bytes;
    s_unread_slots += slots;
    if (s_unread_count == WRITES_TRACKED) {
        // Too many to tell apart: the oldest joins the next, and both count
        // until the reader has finished the later one.
        pipe_write& next = s_unread[(s_unread_first + 1) % WRITES_TRACKED];
        next.slots += s_unread[s_unread_first].slots;
        s_unread_first = (s_unread_first + 1) % WRITES_TRACKED;
        s_unread_count--;
    }
    s_unread[(s_unread_first + s_unread_count) % WRITES_TRACKED] = {s_pipe_written, slots};
    s_unread_count++;
}

// Waits until the pipe can take `bytes` at once. POLLOUT tells of one free slot
// only: with some room and not yet enough, we look again a moment later, soon
// while the reader is at work and less often while it is not. A record larger
// than the pipe can ever take waits until the pipe is empty and then goes in
// parts, as the reader takes them: an end that comes meanwhile cuts it, the one
// way a reader can find the stream ending inside a record.
constexpr long ROOM_RECHECK_FIRST_NS = 20000, ROOM_RECHECK_MAX_NS = 1000000;
static void wait_for_room(size_t bytes) {
    if (!s_pipe || bytes <= PIPE_BUF) return;
    long recheck_ns = ROOM_RECHECK_FIRST_NS;
    for (;;) {
        size_t need = slots_for(bytes) < s_pipe_slots ? slots_for(bytes) : s_pipe_slots;
        if (slots_free() >= need) return;
        look_at_pipe();
        if (slots_free() >= need) return;
        struct pollfd out = {1, POLLOUT, 0};
        int ready = poll(&out, 1, -1);
        if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL))) return;  // the write fails at once
        if (ready > 0) {
            struct timespec moment = {0, recheck_ns};
            nanosleep(&moment, nullptr);
            recheck_ns = recheck_ns * 2 < ROOM_RECHECK_MAX_NS ? recheck_ns * 2 : ROOM_RECHECK_MAX_NS;
        }
    }
}

// Writes `bytes` of whole records in one go, once the pipe can take them all.
static bool write_records(struct iovec* iov, int count, size_t bytes) {
    wait_for_room(bytes);
    bool ok = write_all_iov(1, iov, count);
    if (s_pipe) count_write(bytes, slots_for(bytes));
    return ok;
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

// The bytes of the record that lies `offset` bytes after `start` in the ring.
static size_t ring_record_bytes(size_t start, size_t offset) {
    uint8_t header[RECORD_HEADER_BYTES];
    for (size_t i = 0; i < sizeof header; i++) header[i] = s_ring[(start + offset + i) % RING_BYTES];
    return sizeof header + output_payload_bytes(header_unpack(header));
}

// How many of the `n` bytes of records at `start` in the ring to write now: all
// of them when the pipe can take them at once, else the whole records that it
// can, and at least the first (which then waits for room). The bytes are ours
// to read: writers append beyond them.
static size_t bytes_to_write(size_t start, size_t n) {
    if (!s_pipe || n <= PIPE_BUF || slots_for(n) <= slots_free()) return n;
    look_at_pipe();
    if (slots_for(n) <= slots_free()) return n;
    size_t room = slots_free() * s_pipe_page > PIPE_BUF ? slots_free() * s_pipe_page : PIPE_BUF;
    size_t take = 0, next;
    while (take + (next = ring_record_bytes(start, take)) <= room) take += next;
    return take ? take : next;
}

// The drain thread: writes the ring out while others keep appending to it.
static void* drain_ring(void*) {
    pthread_mutex_lock(&g_out_lock);
    for (;;) {
        while (s_ring_used == 0 || s_writing) pthread_cond_wait(&s_ring_work, &g_out_lock);
        size_t start = s_ring_start, n = s_ring_used;
        if (!s_broken) {
            s_writing = true;
            pthread_mutex_unlock(&g_out_lock);
            n = bytes_to_write(start, n);
            size_t first = n < RING_BYTES - start ? n : RING_BYTES - start;
            struct iovec iov[2] = {{s_ring + start, first}, {s_ring, n - first}};
            bool ok = write_records(iov, n > first ? 2 : 1, n);
            pthread_mutex_lock(&g_out_lock);
            if (!ok) s_broken = true;
            s_writing = false;
        }
        // What was in the ring counts as written, also when the parent has gone.
        s_ring_start = (start + n) % RING_BYTES;
        s_ring_used -= n;
        pthread_cond_broadcast(&s_ring_room);
    }
    return nullptr;
}

void start_output() {
    // A large pipe lets writers go on while the parent reads in large blocks; a
    // parent's limit may refuse it, and the pipe it has works too.
    fcntl(1, F_SETPIPE_SZ, PIPE_BYTES);
    int size = fcntl(1, F_GETPIPE_SZ), unread = 0;
    long page = sysconf(_SC_PAGESIZE);
    uint8_t* ring = (uint8_t*)malloc(RING_BYTES);
    pthread_t thread;
    pthread_mutex_lock(&g_out_lock);
    if (size > 0 && page > 0) {
        s_pipe = true;
        s_pipe_page = (size_t)page;
        s_pipe_slots = (size_t)size / s_pipe_page;
        // Records written before now, and anything else the pipe holds, may
        // fill it: all of it counts as one write that took every slot.
        if (ioctl(1, FIONREAD, &unread) == 0 && unread > 0) count_write((size_t)unread, s_pipe_slots);
    }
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
    // Nor does a type without a row: the parent would not know its length.
    if (!output_type_known(type)) {
        char what[96];
        snprintf(what, sizeof what, "output record %u: a type the record table does not have", (unsigned)type);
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
        bool ok = write_records(iov, count ? 2 : 1, total);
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

void send_log(const char* text) {
    size_t n = strlen(text);
    if (n > 0xFFFF) n = 0xFFFF;  // len must describe the payload exactly
    write_record_full(OUT_LOG, 0, (uint16_t)n, 0, 0, text, n);
}

}  // namespace mallowbox
