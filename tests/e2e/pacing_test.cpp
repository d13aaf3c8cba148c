// tests/e2e/pacing_test.cpp: the paced main loop, measured by the guest's own
// clock. Bounds are generous: the precise figures belong to a benchmark.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "harness.h"
#include "probe.h"

namespace {

struct pass {
    int32_t time_ms;
    bool after_input;  // the pass that delivered an input record
};

// Collects the probe's "tick <ms>" lines for `duration_ms`, marking the passes
// that came with an input record.
std::vector<pass> collect(probe& p, int duration_ms) {
    std::vector<pass> passes;
    bool input = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration_ms);
    while (std::chrono::steady_clock::now() < until) {
        std::string line = p.next_log(100);
        if (line.rfind("input", 0) == 0) input = true;
        if (line.rfind("tick ", 0) == 0) {
            passes.push_back({(int32_t)atoi(line.c_str() + 5), input});
            input = false;
        }
    }
    return passes;
}

bool start_ticking(probe& p, int hz, int mode = 3, int spin_ms = 0) {
    if (!p.command(PROBE_INPUT_LOG, {1}, "", "ok")) return false;
    if (!p.command(PROBE_UPDATE_MODE, {mode, spin_ms}, "", "ok")) return false;
    return p.call(FN_SET_TICK, {hz}).has_value();
}

}  // namespace

// How many passes a bare loop of absolute-deadline sleeps at `hz` makes in
// `ms` on this machine right now, with the sandbox's rule for a late pass (the
// next deadline one period after it). A loaded machine slows the sandbox and
// this loop alike.
int bare_passes(int hz, int ms) {
    const int64_t period = 1000000000 / hz;
    auto now_ns = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
    };
    int64_t end = now_ns() + (int64_t)ms * 1000000, next = now_ns() + period;
    int passes = 0;
    while (now_ns() < end) {
        struct timespec until = {(time_t)(next / 1000000000), (long)(next % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        passes++;
        int64_t now = now_ns();
        next = next + period > now ? next + period : now + period;
    }
    return passes;
}

TEST(Pacing, KeepsTheRateAskedFor) {
    // Against a bare sleep loop running at the same time: the sandbox keeps
    // up with it (a wrong period or a lost tick falls behind), makes no more
    // passes than the rate allows, and none in bursts.
    for (int hz : {60, 240}) {
        probe p;
        ASSERT_TRUE(p.begin());
        ASSERT_TRUE(start_ticking(p, hz));
        collect(p, 200);  // the passes of the commands
        int bare = 0;
        std::thread machine([&] { bare = bare_passes(hz, 1500); });
        std::vector<pass> passes = collect(p, 1500);
        machine.join();
        ASSERT_GT(passes.size(), 1u) << hz;
        const double period = 1000.0 / hz;
        // A burst is three passes within half a period. A busy machine that reads
        // a pass's clock late by a period and a half makes one now and then (seen
        // under TSan with every core loaded); a pacing that catches up makes them
        // whenever it falls behind, and one that does not wait makes them always.
        int bursts = 0;
        for (size_t i = 2; i < passes.size(); i++)
            if (passes[i].time_ms - passes[i - 2].time_ms < period / 2) bursts++;
        EXPECT_GE((double)passes.size(), 0.75 * bare) << hz << " per second: " << passes.size()
                                                      << " passes beside " << bare << " of a bare loop";
        EXPECT_LE((double)passes.size(), 1.05 * (1500 / period) + 2) << hz << " per second: too many passes";
        EXPECT_LE(bursts, (int)passes.size() / 50) << hz << " per second: passes in bursts";
    }
}

TEST(Pacing, AnUnpacedGuestIsUpdatedOnlyAfterInput) {
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {3}, "", "ok"));
    ASSERT_EQ(p.next_log().rfind("tick", 0), 0u);  // the pass of that command
    EXPECT_EQ(p.next_log(400), "<none>");
    sandbox_send(p.s, 4, 0, 0, 0, 0);
    EXPECT_EQ(p.next_log().rfind("input", 0), 0u);
    EXPECT_EQ(p.next_log().rfind("tick", 0), 0u);
    EXPECT_EQ(p.next_log(300), "<none>");
}

TEST(Pacing, AnEventBetweenTicksDoesNotMoveTheGrid) {
    // Ticks every 250 ms and an input record half a period after one of them:
    // the ticks after it must stay on the old grid. Had the event moved the
    // grid, every later tick would lie about 125 ms off it; a loaded machine
    // makes some ticks late, so the ticks' median distance from the grid is
    // what counts, against a quarter period.
    probe p;
    ASSERT_TRUE(p.begin());
    const int period = 250;
    ASSERT_TRUE(start_ticking(p, 1000 / period));
    collect(p, 600);
    std::string line;
    do line = p.next_log(1000);
    while (line.rfind("tick ", 0) != 0 && line != "<none>");
    ASSERT_NE(line, "<none>");
    const int32_t grid = atoi(line.c_str() + 5);  // a tick of the grid
    std::this_thread::sleep_for(std::chrono::milliseconds(period / 2));
    sandbox_send(p.s, 4, 0, 0, 0, 0);
    std::vector<pass> after = collect(p, 1300);
    int event_passes = 0;
    std::vector<int32_t> off;  // from the nearest tick of the old grid
    for (const pass& t : after) {
        if (t.after_input) {
            event_passes++;
            continue;
        }
        int32_t o = (t.time_ms - grid) % period;
        off.push_back(o > period / 2 ? period - o : o);
    }
    EXPECT_EQ(event_passes, 1);
    ASSERT_GE(off.size(), 3u);
    std::sort(off.begin(), off.end());
    EXPECT_LT(off[off.size() / 2], period / 4) << "the ticks after the event lie off the old grid by a median of "
                                               << off[off.size() / 2] << " ms";
}

TEST(Pacing, ASlowUpdateReBasesInsteadOfBursting) {
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(start_ticking(p, 10, 3));
    collect(p, 350);
    ASSERT_TRUE(p.command(PROBE_UPDATE_MODE, {4, 350}, "", "ok"));  // the next update takes 350 ms
    std::vector<pass> passes = collect(p, 1200);
    // Find the slow pass: the one followed by a gap of about 350 ms.
    size_t slow = passes.size();
    for (size_t i = 0; i + 1 < passes.size(); i++)
        if (passes[i + 1].time_ms - passes[i].time_ms >= 300) {
            slow = i;
            break;
        }
    ASSERT_LT(slow + 3, passes.size());
    int32_t late = passes[slow + 1].time_ms;  // ran at once, late
    EXPECT_LT(late - passes[slow].time_ms, 350 + 60);
    // Then one period after that late pass, not a burst of catch-up passes.
    int32_t next = passes[slow + 2].time_ms - late, then = passes[slow + 3].time_ms - passes[slow + 2].time_ms;
    EXPECT_GT(next, 70);
    EXPECT_LT(next, 160);
    EXPECT_GT(then, 70);
    EXPECT_LT(then, 160);
}
