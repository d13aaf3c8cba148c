// sandbox/link.cpp: records on standard input and output. The input thread reads
// the parent's records, takes the flow-control grants itself, and queues the rest
// (merging runs of like records into the tail); write_record_full is the one
// writer of output records.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "mallowbox.h"

event_node* g_queue_head;
event_node* g_queue_tail;
std::atomic<int32_t> g_pending{0};
std::atomic<int32_t> g_eof{0};
std::atomic<int32_t> g_audio_room{0};
std::atomic<int32_t> g_send_room{0};

// What the list holds, for the input bound; under g_queue_lock.
static size_t s_queued_bytes;    // IN_DATA payload bytes
static size_t s_queued_records;  // nodes
// Signalled under g_queue_lock whenever the main loop takes the list.
static pthread_cond_t s_queue_taken = PTHREAD_COND_INITIALIZER;

bool read_exact(void* buffer, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = read(0, (uint8_t*)buffer + done, n - done);
        if (got > 0) {
            done += (size_t)got;
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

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

// Set once the process is ending: from then on only the notice of a frame
// already being published is written, and every other writer waits for the end.
static std::atomic<bool> s_stopping{false};

void refuse_new_records() {
    s_stopping.store(true);
}

bool write_record_full(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                       const void* payload, size_t count) {
    // Writers that would keep g_out_lock busy must not hold up the publisher
    // whose frame is in the file and whose notice is still to go out.
    if (s_stopping.load() && type != OUT_FRAME)
        for (;;) pause();
    uint8_t header[RECORD_HEADER_BYTES];
    header_pack(record_header{type, sub, len, a, b}, header);
    // Header and payload go out in one writev where the pipe takes them whole.
    struct iovec iov[2] = {{header, sizeof header}, {(void*)payload, count}};
    pthread_mutex_lock(&g_out_lock);
    bool ok = write_all(iov, count ? 2 : 1);
    pthread_mutex_unlock(&g_out_lock);
    return ok;
}

void gpu_log(const char* text) {
    size_t n = strlen(text);
    if (n > 0xFFFF) n = 0xFFFF;  // len must describe the payload exactly
    write_record_full(OUT_LOG, 0, (uint16_t)n, 0, 0, text, n);
}

void event_signal() {
    pthread_mutex_lock(&g_queue_event->mutex);
    g_queue_event->flag = 1;
    pthread_cond_signal(&g_queue_event->cond);
    pthread_mutex_unlock(&g_queue_event->mutex);
}

bool merge_record(record_header* tail, const record_header& incoming) {
    if (tail->type != incoming.type) return false;
    switch (incoming.type) {
    case IN_DELTA: {
        int32_t sa = (int32_t)tail->a + incoming.a;
        int32_t sb = (int32_t)tail->b + incoming.b;
        if (sa < INT16_MIN || sa > INT16_MAX || sb < INT16_MIN || sb > INT16_MAX) return false;
        tail->a = (int16_t)sa;  // the tail keeps its own sub and len
        tail->b = (int16_t)sb;
        return true;
    }
    case IN_KEYED_VALUE:
        if (tail->len != incoming.len || tail->b != incoming.b) return false;
        tail->a = incoming.a;
        return true;
    case IN_KEYED_PAIR:
        if (tail->len != incoming.len || tail->sub != incoming.sub) return false;
        tail->a = incoming.a;
        tail->b = incoming.b;
        return true;
    default:
        return false;
    }
}

// The input bound: a few MiB or some thousands of records, far more than a
// front end sends between two updates.
constexpr size_t INPUT_MAX_BYTES = 4u << 20;
constexpr size_t INPUT_MAX_RECORDS = 4096;

static bool queue_full(size_t bytes, size_t records) {
    return bytes > INPUT_MAX_BYTES || records >= INPUT_MAX_RECORDS;
}

void queue_record(event_node* node) {
    pthread_mutex_lock(&g_queue_lock);
    // g_queue_tail is null once the main loop took the list, so a record never
    // merges into a node that is already being delivered.
    if (g_queue_tail && merge_record(&g_queue_tail->header, node->header)) {
        pthread_mutex_unlock(&g_queue_lock);
        free(node->payload);
        free(node);
    } else {
        if (g_queue_tail)
            g_queue_tail->next = node;
        else
            g_queue_head = node;
        g_queue_tail = node;
        s_queued_records++;
        if (node->header.type == IN_DATA) s_queued_bytes += node->header.len;
        pthread_mutex_unlock(&g_queue_lock);
        g_pending.fetch_add(1);
    }
    event_signal();
}

// Past the bound, stops reading until the main loop takes the list: the pipe
// then holds the parent up, and a guest busy in a long call cannot make us
// keep everything the parent writes meanwhile.
static void wait_for_room() {
    pthread_mutex_lock(&g_queue_lock);
    while (queue_full(s_queued_bytes, s_queued_records)) pthread_cond_wait(&s_queue_taken, &g_queue_lock);
    pthread_mutex_unlock(&g_queue_lock);
}

event_node* take_queue() {
    pthread_mutex_lock(&g_queue_lock);
    event_node* head = g_queue_head;
    g_queue_head = g_queue_tail = nullptr;
    s_queued_bytes = s_queued_records = 0;
    pthread_cond_signal(&s_queue_taken);
    pthread_mutex_unlock(&g_queue_lock);
    return head;
}

void* input_thread(void*) {
    event_node* node = nullptr;
    for (;;) {
        node = (event_node*)calloc(1, sizeof(event_node));
        if (!node) break;
        uint8_t header[RECORD_HEADER_BYTES];
        if (!read_exact(header, sizeof header)) break;
        node->header = header_unpack(header);
        uint8_t type = node->header.type;
        if (type == IN_AUDIO_ROOM || type == IN_SEND_ROOM) {
            // A grant replaces the allowance; it wakes nobody.
            if (type == IN_AUDIO_ROOM)
                g_audio_room.exchange(node->header.len);
            else
                g_send_room.exchange((int32_t)node->header.len * 64);
            free(node);
            node = nullptr;
            continue;
        }
        if (type == IN_DATA) {
            node->payload = (uint8_t*)malloc((size_t)node->header.len + 1);
            if (!node->payload || !read_exact(node->payload, node->header.len)) break;
        }
        queue_record(node);
        node = nullptr;
        wait_for_room();
    }
    // End of input: the record in hand is dropped, and g_eof comes after the
    // last append, so a loop that sees it and then an empty list has seen all.
    if (node) {
        free(node->payload);
        free(node);
    }
    g_eof.exchange(1);
    event_signal();
    return nullptr;
}
