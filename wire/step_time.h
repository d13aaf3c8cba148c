/* wire/step_time.h: the game's clock in the parent-clocked mode, one step at a
 * time: the sandbox keeps time_ms by it and the kit's tools keep their stamps by
 * it, so both always agree. C and C++.
 *
 * At a rate of hz steps a second the steps land on that rate's grid from the
 * clock's zero: its k-th point is 1000 * k / hz milliseconds rounded up, and a
 * step moves the clock to the first point past it. Each step at a rate then
 * lasts one period, and a game that counts its own tics at that rate as
 * time_ms * hz / 1000 (rounded down) sees exactly one more per step, also after
 * a change of rate (whose first step is shorter: up to the next point). Without
 * a rate (hz below 1) a step lasts the `len` milliseconds it carries. */
#ifndef WIRE_STEP_TIME_H
#define WIRE_STEP_TIME_H

#include <stdint.h>

/* The clock in milliseconds after one more step from `now_ms` (0 or more). */
static inline int64_t step_time_next_ms(int64_t now_ms, int32_t hz, uint16_t len) {
    if (hz < 1) return now_ms + len;
    /* now_ms * hz / 1000 is the tic now_ms lies in: exactly k at the k-th point,
     * since rounding up adds less than a millisecond and hz is below 1000. */
    int64_t tic = now_ms * hz / 1000 + 1;
    return (tic * 1000 + hz - 1) / hz;
}

#endif /* WIRE_STEP_TIME_H */
