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
    }
    EXPECT_EQ(step_length_ms(1), 16);
    EXPECT_EQ(step_length_ms(2), 17);
    EXPECT_EQ(step_length_ms(3), 17);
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
    // A rate again counts its whole steps from where the clock stood.
    int64_t before = c.ns;
    for (int i = 0; i < 240; i++) step_clock_advance(&c, 240);
    EXPECT_EQ(c.ns, before + 1000 * MS);
    EXPECT_EQ(c.steps, 309u);
    // Before any rate (a rate of -1: none heard of yet) too.
    step_clock fresh;
    step_clock_advance(&fresh, -1);
    EXPECT_EQ(fresh.ns, 16 * MS);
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
