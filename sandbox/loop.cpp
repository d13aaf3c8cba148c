// sandbox/loop.cpp: the main loop. Each pass waits for the next tick or the queue
// event, takes the whole event list at once, delivers it to the guest's exports
// and calls ollix_update; in the parent-clocked mode a pass waits for the
// parent's IN_STEP instead and keeps a clock of steps. Every ollix_* export runs
// here, on the main thread.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "loop.h"
#include "exit.h"
#include "guest.h"
#include "standard_input.h"
#include "startup.h"
#include "step_time.h"

namespace mallowbox {

std::atomic<int32_t> g_tick_hz{0};
static int64_t g_next_tick;  // deadline of the next paced pass (ns); 0: none yet; main thread only

// The parent-clocked mode's clock in milliseconds, moved by each step on the
// grid of the guest's rate (step_time.h). Main loop writes; time_ms reads it on
// any thread.
static std::atomic<int64_t> s_virtual_ms{0};

int32_t virtual_time_ms() {
    return (int32_t)(uint32_t)(uint64_t)s_virtual_ms.load(std::memory_order_relaxed);
}

// One step of the parent-clocked mode: to the next point of the rate the guest
// set, or, without a rate, as many milliseconds as the step says.
static void advance_clock(const record_header& step) {
    int32_t hz = g_tick_hz.load(std::memory_order_relaxed);
    int64_t now = s_virtual_ms.load(std::memory_order_relaxed);
    s_virtual_ms.store(step_time_next_ms(now, hz, step.len), std::memory_order_relaxed);
}

// Unpaced: sleep until something is queued (or input has ended).
static void wait_unpaced() {
    wait_for_event(0);
    g_next_tick = 0;
}

// Paced: sleep until the next point of the tick grid or an event, whichever is
// first. An event leaves the grid alone; a late pass re-bases it one period on
// instead of catching up with a burst.
static void wait_paced(int32_t hz) {
    int64_t period = 1000000000 / hz;
    int64_t now = monotonic_ns();
    if (g_next_tick == 0 || g_next_tick > now + period) g_next_tick = now + period;
    int64_t remaining = g_next_tick - now;
    if (remaining <= 0) {
        g_next_tick = now + period;
        event_clear();  // this pass takes whatever was signalled
        return;
    }
    if (!wait_for_event(monotonic_ns() + remaining)) g_next_tick += period;
}

// Hands one record's payload to the guest: ollix_alloc, copy, ollix_on_data,
// ollix_free. A buffer outside the memory is not filled but still given back.
static void deliver_data(wasmtime_context_t* context, const queued_record* node) {
    uint16_t len = node->header.len;
    wasmtime_val_t arg = i32_val(len), result;
    if (!call(context, &g_exports.alloc, "ollix_alloc", &arg, 1, &result, 1)) return;
    int32_t buffer = result.of.i32;
    if (buffer == 0) return;
    uint8_t* target = wasm_ptr((uint32_t)buffer, len);
    if (target) {
        memcpy(target, node->payload, len);
        wasmtime_val_t args[2] = {i32_val(buffer), i32_val(len)};
        call(context, &g_exports.on_data, "ollix_on_data", args, 2, nullptr, 0);
    }
    wasmtime_val_t free_arg = i32_val(buffer);
    call(context, &g_exports.free, "ollix_free", &free_arg, 1, nullptr, 0);
}

// Delivers one record as its row's use says; returns true for the quit.
static bool deliver(wasmtime_context_t* context, const queued_record* node) {
    const record_header& h = node->header;
    switch (INPUT_RULES.use[h.type]) {  // no default: a use without its delivery fails the build
    case USE_ON_DATA:
        deliver_data(context, node);
        return false;
    case USE_ON_RESIZE: {
        wasmtime_val_t args[2] = {i32_val(h.a), i32_val(h.b)};
        call(context, &g_exports.on_resize, "ollix_on_resize", args, 2, nullptr, 0);
        return false;
    }
    case USE_QUIT:
        return true;
    case USE_STEP:
        if (g_parent_clock) {
            advance_clock(h);
            return false;
        }
        [[fallthrough]];
    case USE_ON_INPUT:
    case USE_GRANT:  // never queued
    case USE_SENT:   // an output record's
        if (g_exports.has_on_input) {
            wasmtime_val_t args[5] = {i32_val(h.type), i32_val(h.sub), i32_val(h.len), i32_val(h.a),
                                      i32_val(h.b)};
            call(context, &g_exports.on_input, "ollix_on_input", args, 5, nullptr, 0);
        }
        return false;
    }
    return false;
}

// The parent-clocked mode's wait: for an IN_STEP (or IN_QUIT) to be queued, with
// the records before it, which it returns. Nothing but a step makes a pass: a
// record that comes without one waits, whatever the time. At the end of input
// the records after the last step are delivered without an update (`update`
// false), and the next call ends the process.
static queued_record* next_step(bool* update) {
    for (;;) {
        bool ended = g_eof.load() != 0;  // before the take, as in the default mode
        queued_record* node = take_through_step();
        if (!node && ended) node = take_queue();
        if (node) {
            queued_record* last = node;
            while (last->next) last = last->next;
            *update = INPUT_RULES.use[last->header.type] == USE_STEP;
            input_pass_begins();
            return node;
        }
        if (ended) end_process(0);
        // Nothing more can be read before a step is taken, and none can be taken
        // before it is read: a parent that sends this much between two steps
        // would wait on us for ever, and we on it.
        if (queue_is_full()) {
            fputs("mallowbox: more than 4,096 records or 4 MiB of data came without a step\n", stderr);
            end_process(1);
        }
        wait_for_event(0);
    }
}

bool start_reading_input() {
    start_input();  // without its descriptors the input thread alone reads, as it can
    pthread_t thread;
    if (pthread_create(&thread, nullptr, input_thread, nullptr) != 0) {
        fputs("mallowbox: can't start the input thread\n", stderr);
        return false;
    }
    pthread_detach(thread);
    // The guest's start may never end: the input thread reads meanwhile, so that
    // the parent's IN_QUIT or the end of its input still reaches the watcher.
    input_pass_begins();
    return true;
}

int run_main_loop() {
    input_pass_ends();
    wasmtime_context_t* context = g_main_context;
    for (;;) {
        queued_record* node;
        bool update = true;
        if (g_parent_clock) {
            node = next_step(&update);
        } else {
            int32_t hz = g_tick_hz.load(std::memory_order_relaxed);
            if (hz < 1)
                wait_unpaced();
            else
                wait_paced(hz);

            // g_eof before the list: it is set only after the last append, so when it
            // was set before we took the list, the list holds every remaining event.
            input_pass_begins();
            bool ended = g_eof.load() != 0;
            node = take_queue();
            if (!node && ended) end_process(0);
        }

        bool stop = false;
        while (node) {
            queued_record* next = node->next;
            g_pending.fetch_sub(1);
            if (deliver(context, node)) stop = true;
            free(node->payload);
            free(node);
            node = next;
        }
        if (stop) end_process(0);

        if (update && !call(context, &g_exports.update, "ollix_update", nullptr, 0, nullptr, 0)) {
            stop_writers();
            return 1;
        }
        input_pass_ends();
    }
}

}  // namespace mallowbox
