// sandbox/loop.cpp: the main loop. Each pass waits for the next tick or the queue
// event, takes the whole event list at once, delivers it to the guest's exports
// and calls ollix_update. Every ollix_* export runs here, on the main thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "mallowbox.h"

std::atomic<int32_t> g_tick_hz{0};
int64_t g_next_tick;

// Unpaced: sleep until something is queued (or input has ended).
static void wait_unpaced() {
    queue_event* q = g_queue_event;
    pthread_mutex_lock(&q->mutex);
    if (!g_eof.load())
        while (!q->flag) pthread_cond_wait(&q->cond, &q->mutex);
    q->flag = 0;
    pthread_mutex_unlock(&q->mutex);
    g_next_tick = 0;
}

// Paced: sleep until the next point of the tick grid or an event, whichever is
// first. An event leaves the grid alone; a late pass re-bases it one period on
// instead of catching up with a burst.
static void wait_paced(int32_t hz) {
    queue_event* q = g_queue_event;
    int64_t period = 1000000000 / hz;
    int64_t now = monotonic_ns();
    if (g_next_tick == 0 || g_next_tick > now + period) g_next_tick = now + period;
    int64_t remaining = g_next_tick - now;
    if (remaining <= 0) {
        g_next_tick = now + period;
        pthread_mutex_lock(&q->mutex);
        q->flag = 0;
        pthread_mutex_unlock(&q->mutex);
        return;
    }
    int64_t deadline = monotonic_ns() + remaining;
    struct timespec until = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    bool woken;
    pthread_mutex_lock(&q->mutex);
    for (;;) {
        if (q->flag) {
            woken = true;
            break;
        }
        if (monotonic_ns() >= deadline) {
            woken = false;
            break;
        }
        pthread_cond_timedwait(&q->cond, &q->mutex, &until);
    }
    q->flag = 0;
    pthread_mutex_unlock(&q->mutex);
    if (!woken) g_next_tick += period;
}

// Hands one IN_DATA payload to the guest: ollix_alloc, copy, ollix_on_data,
// ollix_free. A buffer outside the memory is not filled but still given back.
static void deliver_data(wasmtime_context_t* context, const event_node* node) {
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

// Delivers one record; returns true for IN_QUIT.
static bool deliver(wasmtime_context_t* context, const event_node* node) {
    const record_header& h = node->header;
    switch (h.type) {
    case IN_DATA:
        deliver_data(context, node);
        return false;
    case IN_RESIZE: {
        wasmtime_val_t args[2] = {i32_val(h.a), i32_val(h.b)};
        call(context, &g_exports.on_resize, "ollix_on_resize", args, 2, nullptr, 0);
        return false;
    }
    case IN_QUIT:
        return true;
    default:
        if (g_exports.has_on_input) {
            wasmtime_val_t args[5] = {i32_val(h.type), i32_val(h.sub), i32_val(h.len), i32_val(h.a),
                                      i32_val(h.b)};
            call(context, &g_exports.on_input, "ollix_on_input", args, 5, nullptr, 0);
        }
        return false;
    }
}

int run_main_loop() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, input_thread, nullptr) != 0) {
        fputs("mallowbox: can't start the input thread\n", stderr);
        stop_writers();
        return 1;
    }
    pthread_detach(thread);

    wasmtime_context_t* context = g_main_context;
    for (;;) {
        int32_t hz = g_tick_hz.load(std::memory_order_relaxed);
        if (hz < 1)
            wait_unpaced();
        else
            wait_paced(hz);

        // g_eof before the list: it is set only after the last append, so when it
        // was set before we took the list, the list holds every remaining event.
        bool ended = g_eof.load() != 0;
        event_node* node = take_queue();
        if (!node && ended) end_process(0);

        bool stop = false;
        while (node) {
            event_node* next = node->next;
            g_pending.fetch_sub(1);
            if (deliver(context, node)) stop = true;
            free(node->payload);
            free(node);
            node = next;
        }
        if (stop) end_process(0);

        if (!call(context, &g_exports.update, "ollix_update", nullptr, 0, nullptr, 0)) {
            stop_writers();
            return 1;
        }
    }
}
