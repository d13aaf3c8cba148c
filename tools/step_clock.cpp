// tools/step_clock.cpp: step lengths, the game's clock of steps and the pacing
// grid of a front end that steps in real time (step_clock.h).
#include "step_clock.h"

#include <time.h>

#include "step_time.h"

constexpr int64_t NS_PER_S = 1000000000;

uint16_t step_length_ms(uint64_t step) {
    if (step == 0) return 0;
    // The fallback rate's grid (step_time.h): its steps add up to the second and
    // lie where a game without a rate counting its tics at 60 sees one a step.
    int64_t before = ((int64_t)step - 1) * 1000;
    before = (before + FALLBACK_STEP_HZ - 1) / FALLBACK_STEP_HZ;
    return (uint16_t)(step_time_next_ms(before, FALLBACK_STEP_HZ, 0) - before);
}

int64_t step_period_ns(int32_t hz) {
    return NS_PER_S / (hz < 1 ? FALLBACK_STEP_HZ : hz);
}

void step_clock_advance(step_clock* c, int32_t hz) {
    if (hz < 0) hz = 0;
    c->steps++;
    c->hz = hz;
    int64_t ms = step_time_next_ms(c->ns / 1000000, hz, step_length_ms(c->steps));
    c->ns = ms * 1000000;
}

int64_t step_pacer_due(step_pacer* p, int32_t hz, int64_t now) {
    int64_t period = step_period_ns(hz);
    if (p->next == 0) p->next = now;
    else if (p->next > now + period) p->next = now + period;
    return p->next;
}

void step_pacer_sent(step_pacer* p, int32_t hz, int64_t now) {
    int64_t period = step_period_ns(hz);
    p->next += period;
    if (p->next <= now) p->next = now + period;
}

constexpr int64_t MS = 1000000;

int64_t step_watch_limit_ns(const step_watch* w, uint64_t taken) {
    if (taken == 0 && !w->heard) return 10000 * MS;
    if (w->every_step_presents) return 2000 * MS;
    int64_t slowest = 0;
    for (int i = 0; i < w->count; i++)
        if (w->recent[i] > slowest) slowest = w->recent[i];
    int64_t limit = 4 * slowest;
    return limit < 5 * MS ? 5 * MS : limit > 250 * MS ? 250 * MS : limit;
}

void step_watch_framed(step_watch* w, int64_t latency_ns) {
    w->recent[w->at] = latency_ns;
    w->at = (w->at + 1) % 32;
    if (w->count < 32) w->count++;
}

void step_watch_unframed(step_watch* w) {
    w->every_step_presents = false;
}

int64_t monotonic_now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * NS_PER_S + t.tv_nsec;
}
