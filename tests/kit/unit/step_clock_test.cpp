// tests/kit/unit/step_clock_test.cpp: the stepping rules of the kit's front ends:
// the lengths steps carry, the game's clock kept as the sandbox keeps time_ms,
// the real-time grid of the viewer, and how long the runner waits for a step.
#include <gtest/gtest.h>

#include "step_clock.h"

namespace {

constexpr int64_t MS = 1000000;

}  // namespace

TEST(StepClock, StepsWithoutARateLastTheirShareOfASixtiethAndAddUpToTheSecond) {
    uint64_t total = 0;
    for (uint64_t k = 1; k <= 600; k++) {
        uint16_t len = step_length_ms(k);
        EXPECT_TRUE(len == 16 || len == 17) << "step " << k;
        total += len;
        if (k % 60 == 0) {
            EXPECT_EQ(total, k / 60 * 1000) << "after step " << k;
        }
        // On the fallback rate's grid: a game counting tics at 60 sees one a step.
        EXPECT_EQ(total * 60 / 1000, k) << "after step " << k;
    }
    EXPECT_EQ(step_length_ms(1), 17);
    EXPECT_EQ(step_length_ms(2), 17);
    EXPECT_EQ(step_length_ms(3), 16);
}

TEST(StepClock, TheGamesTimeIsWholeStepsAtEachRateAsTheSandboxCountsIt) {
    step_clock c;
    for (int i = 0; i < 60; i++) step_clock_advance(&c, 60);
    EXPECT_EQ(c.ns, 1000 * MS) << "60 steps at 60 a second are one second, exactly";
    for (int i = 0; i < 7; i++) step_clock_advance(&c, 7);
    EXPECT_EQ(c.ns, 2000 * MS);
    // Without a rate each step lasts its own length: steps 68 and 69.
    step_clock_advance(&c, 0);
    step_clock_advance(&c, 0);
    EXPECT_EQ(c.ns, (2000 + step_length_ms(68) + step_length_ms(69)) * MS);
    EXPECT_EQ(c.ns, 2033 * MS);
    // A rate again: its first step goes to the next point of its grid (2034 ms
    // at 240), and every step after it one period on.
    step_clock_advance(&c, 240);
    EXPECT_EQ(c.ns, 2034 * MS);
    for (int i = 0; i < 240; i++) step_clock_advance(&c, 240);
    EXPECT_EQ(c.ns, 3034 * MS);
    EXPECT_EQ(c.steps, 310u);
    // Before any rate (a rate of -1: none heard of yet) too.
    step_clock fresh;
    step_clock_advance(&fresh, -1);
    EXPECT_EQ(fresh.ns, 17 * MS);
}

// A game that counts its tics at its own rate from time_ms, as time_ms * rate /
// 1000, sees exactly one a step at that rate: from the start, and from wherever
// the clock stood when the rate changed (after steps without a rate, or at
// another rate). Rounding the step's time down instead gave uneven tics: at 35,
// one step in seven ran none and another ran two.
TEST(StepClock, AGameCountingTicsAtItsRateSeesOneAStepAtEveryRate) {
    for (int32_t hz = 1; hz <= 240; hz++) {
        struct {
            const char* what;
            int32_t before_hz;  // the rate of the steps before (0: none, their len)
            int before_steps;
        } starts[] = {{"from the start", 0, 0}, {"after steps without a rate", 0, 3}, {"after 7 at 35", 35, 7},
                      {"after 5 at 240", 240, 5}, {"after 1 at 1", 1, 1}};
        for (auto& start : starts) {
            step_clock c;
            for (int i = 0; i < start.before_steps; i++) step_clock_advance(&c, start.before_hz);
            int64_t first_tic = c.ns / MS * hz / 1000;
            int64_t last_ms = c.ns / MS;
            int steps = hz * 10 + 37;  // ten seconds and a part, at least 47 steps
            for (int n = 1; n <= steps; n++) {
                step_clock_advance(&c, hz);
                int64_t ms = c.ns / MS;
                ASSERT_EQ(ms * hz / 1000, first_tic + n) << "rate " << hz << ", " << start.what << ", step " << n;
                // One period (rounded either way) a step, but for the first after a change.
                int64_t len = ms - last_ms;
                if (n > 1 || start.before_steps == 0) {
                    ASSERT_TRUE(len == 1000 / hz || len == (1000 + hz - 1) / hz)
                        << "rate " << hz << ", " << start.what << ", step " << n << " lasted " << len;
                } else {
                    ASSERT_TRUE(len >= 1 && len <= (1000 + hz - 1) / hz) << "rate " << hz << ", " << start.what;
                }
                last_ms = ms;
            }
            if (start.before_steps == 0) {
                EXPECT_EQ(c.ns / MS, ((int64_t)steps * 1000 + hz - 1) / hz)
                    << "rate " << hz << ": step n ends at 1000 * n / rate rounded up";
            }
        }
    }
}

TEST(StepPacer, AnAbsoluteGridThatRestartsAfterALateStepAndFollowsARaisedRate) {
    step_pacer p;
    const int64_t period = 1000000000 / 60;
    int64_t t0 = 5000 * MS;
    EXPECT_EQ(step_pacer_due(&p, 60, t0), t0) << "the first step goes at once";
    step_pacer_sent(&p, 60, t0 + 2 * MS);  // sent a little late: the grid stays
    EXPECT_EQ(step_pacer_due(&p, 60, t0 + 3 * MS), t0 + period);
    step_pacer_sent(&p, 60, t0 + period);
    EXPECT_EQ(step_pacer_due(&p, 60, t0 + period), t0 + 2 * period);
    // Late by more than a period: the next is one period after the late step,
    // not a burst of steps for the deadlines passed.
    int64_t late = t0 + 5 * period;
    step_pacer_sent(&p, 60, late);
    EXPECT_EQ(step_pacer_due(&p, 60, late), late + period);
    // At rate 0 the fallback rate paces; a raised rate does not wait out a long period.
    step_pacer slow;
    step_pacer_due(&slow, 1, t0);
    step_pacer_sent(&slow, 1, t0);
    EXPECT_EQ(step_pacer_due(&slow, 1, t0 + MS), t0 + 1000 * MS);
    EXPECT_EQ(step_pacer_due(&slow, 240, t0 + MS), t0 + MS + 1000000000 / 240);
    EXPECT_EQ(step_period_ns(0), period);
}

TEST(StepWatch, LongWaitsForAGameThatPresentsEveryStepShortOnesOnceItSkips) {
    step_watch w;
    EXPECT_EQ(step_watch_limit_ns(&w, 0), 10000 * MS) << "the start-up";
    w.heard = true;
    EXPECT_EQ(step_watch_limit_ns(&w, 0), 2000 * MS);
    step_watch_framed(&w, 3 * MS);
    EXPECT_EQ(step_watch_limit_ns(&w, 1), 2000 * MS);
    step_watch_unframed(&w);
    EXPECT_EQ(step_watch_limit_ns(&w, 2), 12 * MS) << "4 times the slowest framed step";
    step_watch_framed(&w, 100 * MS);
    EXPECT_EQ(step_watch_limit_ns(&w, 3), 250 * MS);
    // The slow one leaves the window after 32 more.
    for (int i = 0; i < 32; i++) step_watch_framed(&w, MS / 10);
    EXPECT_EQ(step_watch_limit_ns(&w, 35), 5 * MS);
}
