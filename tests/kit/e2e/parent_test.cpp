// tests/kit/e2e/parent_test.cpp: the parent library under a guest that floods it
// with output records from four threads: the sandbox never waits for a front end
// that does not read, no record is lost or reordered, the hook sees every record
// as it comes, frame notices can be folded into a counter, and a bounded queue
// drops and counts instead of growing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "harness.h"
#include "parent.h"

namespace {

constexpr int LINES = 20000;  // per thread
constexpr int THREADS = 3;    // besides the main thread

// Checks that the log lines of every thread come whole and in order; returns
// how many there were.
size_t check_order(const std::vector<out_record>& records, std::string* problem) {
    std::vector<int> next(THREADS + 1, 0);
    size_t lines = 0;
    for (const out_record& r : records) {
        if (r.header.type != OUT_LOG) continue;
        std::istringstream words(r.text());
        int thread = -1, i = -1;
        if (!(words >> thread >> i) || thread < 0 || thread > THREADS) continue;  // "flood ready" and the like
        if (i != next[thread]) {
            *problem = "thread " + std::to_string(thread) + " sent " + std::to_string(i) + " where " +
                       std::to_string(next[thread]) + " was due";
            return lines;
        }
        next[thread]++;
        lines++;
    }
    return lines;
}

std::string flood_command() {
    return std::to_string(LINES) + " " + std::to_string(THREADS);
}

}  // namespace

TEST(ParentFlood, AFrontEndThatDoesNotReadStallsNothingAndLosesNothing) {
    std::atomic<uint64_t> hooked{0};
    std::atomic<bool> hook_saw_done{false};
    spawn_options options;
    options.on_record = [&](sandbox*, const out_record& r, uint64_t) {
        hooked++;
        if (r.header.type == OUT_LOG && r.text().rfind("flood done", 0) == 0) hook_saw_done = true;
    };
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4, options));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    ASSERT_TRUE(sandbox_send_data(f.s, flood_command()));
    // The front end looks away; the guest must still get everything out, far
    // more than a pipe holds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hook_saw_done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(hook_saw_done) << "the guest was held up while nothing was taken";

    output_counts c = sandbox_counts(f.s);
    const uint64_t logs = (uint64_t)LINES * (THREADS + 1) + 1;  // the lines and "flood done"
    EXPECT_EQ(c.by_type[OUT_LOG], logs + 1);                    // and "flood ready"
    EXPECT_EQ(c.frames, (uint64_t)LINES / 100);
    EXPECT_EQ(c.by_type[OUT_FRAME], c.frames);
    EXPECT_EQ(c.last_frame, (uint16_t)(LINES / 100));
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(hooked.load(), c.records);

    std::vector<out_record> all;
    sandbox_poll_all(f.s, &all);
    EXPECT_EQ(all.size() + 1, c.records);  // everything but "flood ready", taken above
    std::string problem;
    EXPECT_EQ(check_order(all, &problem), (size_t)LINES * (THREADS + 1)) << problem;
    out_record none;
    EXPECT_FALSE(sandbox_poll(f.s, &none));
    sandbox_close_input(f.s);
    EXPECT_EQ(sandbox_wait(f.s, 10000).code, 0);
    EXPECT_TRUE(sandbox_output_done(f.s));
}

TEST(ParentFlood, FoldedFrameNoticesAndABoundedQueueOnlyCount) {
    spawn_options options;
    options.queue_frames = false;
    options.queue_limit = 1000;
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4, options));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    ASSERT_TRUE(sandbox_send_data(f.s, flood_command()));
    const uint64_t total = (uint64_t)LINES * (THREADS + 1) + 2 + LINES / 100;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sandbox_counts(f.s).records < total && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    output_counts c = sandbox_counts(f.s);
    EXPECT_EQ(c.records, total);
    EXPECT_EQ(c.frames, (uint64_t)LINES / 100);
    // Frame notices never take a place; what came after the queue filled was counted.
    std::vector<out_record> kept;
    sandbox_poll_all(f.s, &kept);
    EXPECT_EQ(kept.size(), 1000u);
    EXPECT_EQ(c.dropped, total - 1 - 1000 - c.frames);  // "flood ready" was taken, not dropped
    for (const out_record& r : kept) EXPECT_NE(r.header.type, OUT_FRAME);
    std::string problem;
    EXPECT_EQ(check_order(kept, &problem), 1000u) << problem;  // the first thousand, in order
    // With room again, records are queued again.
    ASSERT_TRUE(sandbox_send_data(f.s, "5 0"));
    EXPECT_TRUE(sandbox_wait_log(f.s, "flood done 0", 10000));
    sandbox_close_input(f.s);
    EXPECT_EQ(sandbox_wait(f.s, 10000).code, 0);
}
