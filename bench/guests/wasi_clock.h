/* bench/guests/wasi_clock.h: how the bench guests time themselves: WASI's
 * monotonic clock, which reads in nanoseconds (and writes through the memory
 * every guest exports). */
#ifndef WASI_CLOCK_H
#define WASI_CLOCK_H

#include <stdint.h>

__attribute__((import_module("wasi_snapshot_preview1"), import_name("clock_time_get")))
int32_t wasi_clock_time_get(int32_t clock_id, int64_t precision, uint64_t* time);

static inline uint64_t now_ns(void) {
    uint64_t t = 0;
    wasi_clock_time_get(1, 1, &t); /* 1: monotonic */
    return t;
}

#endif
