// tests/e2e/pacing_test.cpp: the paced main loop, measured by the guest's own
// clock. Bounds are generous: the precise figures belong to a benchmark.
#include <gtest/gtest.h>

#include <stdlib.h>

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

TEST(Pacing, KeepsTheRateAskedFor) {
    for (int hz : {60, 240}) {
        probe p;
        ASSERT_TRUE(p.begin());
        ASSERT_TRUE(start_ticking(p, hz));
        std::vector<pass> passes = collect(p, 1500);
        ASSERT_GT(passes.size(), 10u) << hz;
        // Leave out the first few: they include the passes of the commands.
        std::vector<pass> steady(passes.begin() + 3, passes.end());
        double span = steady.back().time_ms - steady.front().time_ms;
        double mean = span / (double)(steady.size() - 1);
        double period = 1000.0 / hz;
        EXPECT_GT(mean, period * 0.8) << hz << " per second: a mean period of " << mean << " ms";
        EXPECT_LT(mean, period * 1.5) << hz << " per second: a mean period of " << mean << " ms";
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
    probe p;
    ASSERT_TRUE(p.begin());
    const int period = 200;  // 5 per second
    ASSERT_TRUE(start_ticking(p, 1000 / period));
    std::vector<pass> before = collect(p, 650);
    ASSERT_GE(before.size(), 2u);
    // Send input about half a period after a tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(period / 2 - 50));
    sandbox_send(p.s, 4, 0, 0, 0, 0);
    std::vector<pass> after = collect(p, 900);
    std::vector<pass> all = before;
    all.insert(all.end(), after.begin(), after.end());

    int32_t grid = -1;  // the last tick on the grid
    int event_passes = 0, checked = 0;
    for (size_t i = 2; i < all.size(); i++) {
        if (all[i].after_input) {
            event_passes++;
            continue;
        }
        if (grid >= 0 && event_passes > 0) {
            // A tick after the event pass keeps to the old grid: a multiple of the
            // period after the last grid tick, never one period after the event.
            int32_t since = all[i].time_ms - grid;
            int32_t off = since % period;
            EXPECT_TRUE(off < 40 || off > period - 40) << "tick " << since << " ms after the grid tick";
            checked++;
        }
        grid = all[i].time_ms;
    }
    EXPECT_EQ(event_passes, 1);
    EXPECT_GE(checked, 2);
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
