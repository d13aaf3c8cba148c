// sandbox/standard_input.h: records on standard input (input.cpp).
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "records.h"

namespace mallowbox {

// One queued input record. Nodes are allocated zero-filled; a node whose row
// carries a payload owns it, of header.len bytes (allocated len + 1, never NUL-ended).
struct queued_record {
    record_header header;    // as read, or as merged
    uint8_t* payload;        // null for a record without one
    queued_record* next;     // null at the tail
};

// The queue event that wakes the main loop: the flag is read and written only
// under the mutex; the condition variable measures time on CLOCK_MONOTONIC.
struct wake_flag {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t flag;  // 1: the main loop has something to look at
};
extern wake_flag* g_queue_event;  // the one queue event; init_wake_flag sets its clock

// The event list: the reader appends, the main loop takes it whole.
extern pthread_mutex_t g_queue_lock;     // guards the two below (and the list's counts)
extern queued_record* g_queue_head;      // first pending node, under g_queue_lock
extern queued_record* g_queue_tail;      // last pending node, under g_queue_lock

// Atomic, for any thread: the reader of standard input raises g_pending, sets
// g_eof and replaces the allowances; the main loop counts g_pending down; the
// host functions read them all and take from the allowances.
extern std::atomic<int32_t> g_pending;   // nodes queued and not yet taken up; may dip to -1
extern std::atomic<int32_t> g_eof;       // 1 once standard input has ended, for good
extern std::atomic<int32_t> g_audio_room;  // audio frames the parent will still take
extern std::atomic<int32_t> g_send_room;   // OUT_SEND bytes the parent will still take

// Sets the queue event's condition variable to measure time on the monotonic
// clock. Start-up, before any thread waits on it.
void init_wake_flag();

// Wakes the main loop: sets the queue event's flag under its mutex and signals
// (and wakes the main loop's poll when it reads standard input itself).
void event_signal();

// Clears the queue event's flag under its mutex: a pass that starts on its own
// time takes whatever was signalled before it.
void event_clear();

// Reads what standard input holds (the caller saw it readable, so this does not
// wait) and takes every whole record out: grants at once, the rest queued. A
// record not yet whole waits for the next read, whoever makes it. False once the
// input has ended (end of file, a read error, no memory). Only the reader of the
// moment calls it: the compile's watch before any other thread reads, then the
// main loop's wait or the input thread.
bool read_ready_input();

// Makes what the main loop needs to read standard input itself while it waits.
// False when it cannot: the input thread then does all the reading.
bool start_input();

// The main loop's wait: until the queue event's flag is set (true) or the
// monotonic clock reaches `deadline` in ns (false); with deadline 0, without a
// time limit unless input has ended. Clears the flag. While it waits it reads
// standard input itself when it may; a record it queues sets the flag, a grant
// does not. Main thread only.
bool wait_for_event(int64_t deadline);

// Around each pass of the main loop: standard input goes to the input thread
// for the pass, which reads only once the pass has run for a millisecond, and
// comes back at the next wait. Main thread only.
void input_pass_begins();
void input_pass_ends();

// Queues a record that was read (or merges it into the tail), raising g_pending
// for an appended node and signalling the main loop. Takes ownership of node.
void queue_record(queued_record* node);

// Takes the whole list (head and tail set to none) and lets an input thread
// that waits at the input bound read on. The caller owns every node from then on.
queued_record* take_queue();

// The parent-clocked mode's take: the nodes up to and including the first
// that ends a step (input_ends_step), the rest left queued; null when none waits.
queued_record* take_through_step();

// Whether the list has reached the input bound (4 MiB of payload or
// 4,096 records), where the input thread stops reading.
bool queue_is_full();

// Body of the input thread: reads records while a pass runs long (or always,
// when start_input failed) until standard input ends, then sets g_eof and wakes
// the main loop. Once the list holds more than 4 MiB of payload or 4,096
// records it reads nothing more until the main loop takes the list (merges still
// happen, nothing is dropped), so the pipe holds the parent up.
void* input_thread(void*);

}  // namespace mallowbox
