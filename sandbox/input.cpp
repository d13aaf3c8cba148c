// sandbox/input.cpp: records on standard input. One thread reads at a time: the
// main loop while it waits for its next pass, so that a record that comes while
// the guest is idle is read and delivered on one thread; the input thread while
// a pass runs long. The reader takes the flow-control grants itself and queues
// the rest, merging runs of like records into the tail.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "standard_input.h"
#include "startup.h"
#include "watch.h"

namespace mallowbox {

// Its condition variable is made again by init_wake_flag, for the monotonic clock.
static wake_flag s_wake_flag = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
wake_flag* g_queue_event = &s_wake_flag;

pthread_mutex_t g_queue_lock = PTHREAD_MUTEX_INITIALIZER;
queued_record* g_queue_head;
queued_record* g_queue_tail;
std::atomic<int32_t> g_pending{0};
std::atomic<int32_t> g_eof{0};
std::atomic<int32_t> g_audio_room{0};
std::atomic<int32_t> g_send_room{0};

// What the list holds, for the input bound and the parent-clocked take; under g_queue_lock.
static size_t s_queued_bytes;    // payload bytes
static size_t s_queued_records;  // nodes
static size_t s_queued_steps;    // nodes that end a step (input_ends_step)
// Signalled under g_queue_lock whenever the main loop takes the list.
static pthread_cond_t s_queue_taken = PTHREAD_COND_INITIALIZER;

// ---- who reads ------------------------------------------------------------------

// A pass that runs longer than this gets the input thread reading, so grants and
// the input bound still act while the guest is busy; shorter passes never wake it.
constexpr int64_t INPUT_TAKEOVER_NS = 1000000;
// Twice the longest record: one that is not yet whole waits here for its rest.
constexpr size_t INPUT_BUFFER_BYTES = 2 * (RECORD_HEADER_BYTES + 65535);

enum : int { READER_NONE, READER_MAIN, READER_INPUT };
static std::atomic<int> s_reader{READER_NONE};    // who may read standard input now
static std::atomic<bool> s_want_back{false};      // the main loop waits for the input thread to hand over
static bool s_main_polling;                       // the main loop sleeps in poll; under the queue event's mutex
static bool s_main_reads;                         // set at start when the descriptors below exist
static int s_wake_fd = -1;      // eventfd: event_signal wakes the main loop out of its poll
static int s_takeover_fd = -1;  // timerfd: armed per pass, the input thread's cue to read
static int s_kick_fd = -1;      // eventfd: asks the input thread to hand standard input back

// What was read and not yet taken: only the reader touches it.
static uint8_t s_input[INPUT_BUFFER_BYTES];
static size_t s_input_bytes;

static void bump(int fd) {
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
}

static void clear(int fd) {
    uint64_t count;
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
}

void init_wake_flag() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s_wake_flag.cond, &attr);
    pthread_condattr_destroy(&attr);
}

void event_signal() {
    wake_flag* q = g_queue_event;
    pthread_mutex_lock(&q->mutex);
    q->flag = 1;
    pthread_cond_signal(&q->cond);
    bool polling = s_main_polling;
    pthread_mutex_unlock(&q->mutex);
    if (polling) bump(s_wake_fd);
}

void event_clear() {
    wake_flag* q = g_queue_event;
    pthread_mutex_lock(&q->mutex);
    q->flag = 0;
    pthread_mutex_unlock(&q->mutex);
}

// The input bound: a few MiB or some thousands of records, far more than a
// front end sends between two updates.
constexpr size_t INPUT_MAX_BYTES = 4u << 20;
constexpr size_t INPUT_MAX_RECORDS = 4096;

static bool queue_full(size_t bytes, size_t records) {
    return bytes > INPUT_MAX_BYTES || records >= INPUT_MAX_RECORDS;
}

void queue_record(queued_record* node) {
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
        s_queued_bytes += input_payload_bytes(node->header);
        if (input_ends_step(node->header.type)) s_queued_steps++;
        bool quit = INPUT_RULES.use[node->header.type] == USE_QUIT;
        pthread_mutex_unlock(&g_queue_lock);
        g_pending.fetch_add(1);
        if (quit) end_asked();  // the watcher times the end from here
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

queued_record* take_queue() {
    pthread_mutex_lock(&g_queue_lock);
    queued_record* head = g_queue_head;
    g_queue_head = g_queue_tail = nullptr;
    s_queued_bytes = s_queued_records = s_queued_steps = 0;
    pthread_cond_signal(&s_queue_taken);
    pthread_mutex_unlock(&g_queue_lock);
    return head;
}

bool queue_is_full() {
    pthread_mutex_lock(&g_queue_lock);
    bool full = queue_full(s_queued_bytes, s_queued_records);
    pthread_mutex_unlock(&g_queue_lock);
    return full;
}

queued_record* take_through_step() {
    pthread_mutex_lock(&g_queue_lock);
    queued_record* head = nullptr;
    if (s_queued_steps > 0) {
        head = g_queue_head;
        queued_record* last = head;
        for (;; last = last->next) {
            s_queued_records--;
            s_queued_bytes -= input_payload_bytes(last->header);
            if (input_ends_step(last->header.type)) break;
        }
        s_queued_steps--;
        g_queue_head = last->next;
        // A tail being delivered is never merged into: with the list taken to its
        // end, the next record starts a new one.
        if (!g_queue_head) g_queue_tail = nullptr;
        last->next = nullptr;
        pthread_cond_signal(&s_queue_taken);
    }
    pthread_mutex_unlock(&g_queue_lock);
    return head;
}

// The grants: which allowance each replaces, and in what unit its len counts.
struct grant {
    uint8_t type;
    std::atomic<int32_t>* room;
    int32_t unit;
};
static constexpr grant GRANTS[] = {
    {IN_AUDIO_ROOM, &g_audio_room, 1},  // audio frames
    {IN_SEND_ROOM, &g_send_room, 64},   // bytes
};

constexpr bool every_grant_has_its_room() {
    for (const record_kind& k : RECORD_KINDS) {
        int found = 0;
        for (const grant& g : GRANTS) found += g.type == k.type;
        if (k.direction == RECORD_IN && (found == 1) != (k.use == USE_GRANT)) return false;
    }
    return true;
}
static_assert(every_grant_has_its_room(), "a GRANT row of the record table has no allowance in GRANTS, or two");

// A grant replaces the allowance; it wakes nobody.
static void take_grant(const record_header& h) {
    for (const grant& g : GRANTS)
        if (g.type == h.type) g.room->exchange((int32_t)h.len * g.unit);
}

// The end of input: a record not yet whole is dropped, and g_eof comes after the
// last append, so a loop that sees it and then an empty list has seen all.
static void end_input() {
    s_input_bytes = 0;
    g_eof.exchange(1);
    end_asked();
    event_signal();
    if (s_main_reads) bump(s_kick_fd);  // an input thread asleep ends too
}

bool read_ready_input() {
    ssize_t got = read(0, s_input + s_input_bytes, sizeof s_input - s_input_bytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
        end_input();
        return false;
    }
    s_input_bytes += (size_t)got;
    size_t at = 0;
    while (s_input_bytes - at >= RECORD_HEADER_BYTES) {
        record_header h = header_unpack(s_input + at);
        if (INPUT_RULES.use[h.type] == USE_GRANT) {
            take_grant(h);
            at += RECORD_HEADER_BYTES;
            continue;
        }
        // A record with a payload owns one in its node, even when it is empty.
        bool carries = INPUT_RULES.payload[h.type] != PAYLOAD_NONE;
        size_t whole = RECORD_HEADER_BYTES + input_payload_bytes(h);
        if (s_input_bytes - at < whole) break;
        queued_record* node = (queued_record*)calloc(1, sizeof(queued_record));
        if (node && carries) {
            node->payload = (uint8_t*)malloc(whole - RECORD_HEADER_BYTES + 1);
            if (node->payload) memcpy(node->payload, s_input + at + RECORD_HEADER_BYTES, whole - RECORD_HEADER_BYTES);
        }
        if (!node || (carries && !node->payload)) {
            free(node);
            end_input();
            return false;
        }
        node->header = h;
        queue_record(node);
        at += whole;
    }
    memmove(s_input, s_input + at, s_input_bytes - at);
    s_input_bytes -= at;
    return true;
}

// Takes standard input for the main loop, or, when the input thread has it and
// `ask` says the wait is worth the hand-over, asks for it back. True when the
// main loop may read.
static bool main_takes_input(bool ask) {
    if (!s_main_reads || g_eof.load()) return false;
    int reader = s_reader.load();
    if (reader == READER_MAIN) return true;
    if (reader == READER_NONE && s_reader.compare_exchange_strong(reader, READER_MAIN)) {
        s_want_back.store(false);
        return true;
    }
    if (ask && !s_want_back.exchange(true)) bump(s_kick_fd);
    return false;
}

bool wait_for_event(int64_t deadline) {
    wake_flag* q = g_queue_event;
    for (;;) {
        int64_t left = deadline ? deadline - monotonic_ns() : 0;
        bool reads = main_takes_input(!deadline || left > INPUT_TAKEOVER_NS);
        pthread_mutex_lock(&q->mutex);
        bool woken = q->flag != 0, timed_out = deadline && left <= 0;
        if (woken || timed_out || (!deadline && g_eof.load())) {
            q->flag = 0;
            pthread_mutex_unlock(&q->mutex);
            return !timed_out || woken;
        }
        if (!reads) {
            // The input thread reads: it signals what it queues, and when it hands
            // standard input back (no flag then, so no pass). Looked at under the
            // mutex, since that signal comes under it.
            if (s_main_reads && !g_eof.load() && s_reader.load() == READER_NONE) {
                pthread_mutex_unlock(&q->mutex);
                continue;
            }
            if (deadline) {
                struct timespec until = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
                pthread_cond_timedwait(&q->cond, &q->mutex, &until);
            } else {
                pthread_cond_wait(&q->cond, &q->mutex);
            }
            pthread_mutex_unlock(&q->mutex);
            continue;
        }
        s_main_polling = true;
        pthread_mutex_unlock(&q->mutex);
        struct pollfd fds[2] = {{0, POLLIN, 0}, {s_wake_fd, POLLIN, 0}};
        struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        int ready = ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr);
        pthread_mutex_lock(&q->mutex);
        s_main_polling = false;
        pthread_mutex_unlock(&q->mutex);
        if (ready <= 0) continue;
        if (fds[1].revents) clear(s_wake_fd);
        if (fds[0].revents) read_ready_input();  // what it queues sets the flag
    }
}

void input_pass_begins() {
    s_want_back.store(false);
    int reader = READER_MAIN;
    // Already the input thread's (it read this pass's records): it goes on. Else
    // standard input is nobody's until the pass has run for a while.
    if (!s_main_reads || (!s_reader.compare_exchange_strong(reader, READER_NONE) && reader == READER_INPUT)) return;
    struct itimerspec after = {{0, 0}, {0, INPUT_TAKEOVER_NS}};
    timerfd_settime(s_takeover_fd, 0, &after, nullptr);
}

void input_pass_ends() {
    if (!s_main_reads) return;
    struct itimerspec off = {{0, 0}, {0, 0}};
    timerfd_settime(s_takeover_fd, 0, &off, nullptr);
}

bool start_input() {
    s_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s_kick_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    s_takeover_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    s_main_reads = s_wake_fd >= 0 && s_kick_fd >= 0 && s_takeover_fd >= 0;
    return s_main_reads;
}

// Reads until the main loop wants standard input back or the input ends; false
// at the end of input.
static bool read_while_busy() {
    for (;;) {
        if (g_eof.load()) return false;
        if (s_main_reads && s_want_back.load()) return true;
        wait_for_room();
        struct pollfd fds[2] = {{0, POLLIN, 0}, {s_kick_fd, POLLIN, 0}};
        if (poll(fds, s_main_reads ? 2 : 1, -1) <= 0) continue;
        if (s_main_reads && fds[1].revents) clear(s_kick_fd);
        if (fds[0].revents && !read_ready_input()) return false;
    }
}

void* input_thread(void*) {
    for (;;) {
        if (s_main_reads) {
            // Asleep until a pass has run long, or the main loop asks.
            struct pollfd fds[2] = {{s_takeover_fd, POLLIN, 0}, {s_kick_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0) continue;
            if (fds[0].revents) clear(s_takeover_fd);
            if (fds[1].revents) clear(s_kick_fd);
            if (g_eof.load()) return nullptr;
            int reader = READER_NONE;
            if (s_want_back.load() || !s_reader.compare_exchange_strong(reader, READER_INPUT)) continue;
        }
        bool more = read_while_busy();
        s_reader.store(READER_NONE);
        if (!more) return nullptr;
        // The main loop may wait for exactly this: wake it without a flag.
        pthread_mutex_lock(&g_queue_event->mutex);
        pthread_cond_signal(&g_queue_event->cond);
        pthread_mutex_unlock(&g_queue_event->mutex);
    }
}

}  // namespace mallowbox
