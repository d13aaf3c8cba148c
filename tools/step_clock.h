// tools/step_clock.h: the parent-clocked mode as the kit's front ends drive it:
// the length every step carries, the game's time after each step (kept as the
// sandbox keeps it), and the monotonic deadlines of a front end that steps in
// real time (the viewer, mallowbox-run --realtime).
#pragma once

#include <stdint.h>

// A game that has asked for no rate (or for 0) is stepped at this rate, each
// step lasting its share of the second: 17 or 16 ms, 1000 ms every 60 steps.
constexpr int32_t FALLBACK_STEP_HZ = 60;

// The `len` of step number `step` (the first is 1): the milliseconds it lasts
// for a game without a rate. The same for every step number in every run, so
// that a replay sends the very bytes that were sent.
uint16_t step_length_ms(uint64_t step);

// The period of a rate in nanoseconds; the fallback rate's for a rate below 1.
int64_t step_period_ns(int32_t hz);

// The game's clock, advanced once per step as the sandbox advances time_ms
// (step_time.h): at a rate, to the next point of that rate's grid, so that 60
// steps at 60 a second are exactly one second and a game counting its tics at
// the rate sees one a step.
struct step_clock {
    uint64_t steps = 0;  // steps taken
    int64_t ns = 0;      // the game's time after them: whole milliseconds
    int32_t hz = 0;      // the rate of the last step
};

// One more step at `hz` (below 1: the step's own length, step_length_ms).
void step_clock_advance(step_clock* c, int32_t hz);

// Steps on an absolute monotonic grid, as the sandbox paces its own updates:
// each deadline one period after the last; a step late by a period or more
// restarts the grid one period after itself instead of catching up in a burst.
struct step_pacer {
    int64_t next = 0;  // monotonic ns of the next step; 0 before the first
};

// When the next step is due at `hz` (the first at once; a raised rate does not
// wait for a deadline of the old one).
int64_t step_pacer_due(step_pacer* p, int32_t hz, int64_t now);

// Call after sending the step that was due, at `now`.
void step_pacer_sent(step_pacer* p, int32_t hz, int64_t now);

// When mallowbox-run takes a step as done. It waits for the step's frame; a
// game that has published one after every step so far is waited for up to 2 s
// a step (10 s for the first, while the game has said nothing at all: its
// start-up), counted from the step or the last record that came out, whichever
// is later. Once a step has passed without a frame, the game is one that does
// not present every update, and a step is done at its frame or after 4 times
// the slowest of its last 32 framed steps without a record (5 ms to 250 ms).
struct step_watch {
    bool every_step_presents = true;  // no step has passed without a frame yet
    bool heard = false;               // a record has come out of the game
    int64_t recent[32] = {};          // ns from the step to its frame, of the last framed steps
    int count = 0;                    // entries of recent in use
    int at = 0;                       // where the next goes
};

// How long to wait for the frame of the next step, from the later of the step
// and the last record out. `taken`: steps taken before it.
int64_t step_watch_limit_ns(const step_watch* w, uint64_t taken);

// The step's frame came `latency_ns` after the step.
void step_watch_framed(step_watch* w, int64_t latency_ns);

// The step passed without a frame.
void step_watch_unframed(step_watch* w);

// The monotonic clock in nanoseconds.
int64_t monotonic_now_ns();
