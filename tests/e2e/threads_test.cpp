// tests/e2e/threads_test.cpp: guest threads: their ids, the limit of 64, the start
// argument, modules without an entry point, and threads that fail.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include <chrono>
#include <thread>

#include "harness.h"
#include "probe.h"

namespace {

// Lines a new thread logged before the probe reported its spawn.
std::vector<std::string> g_early_lines;

// Spawns `count` threads of `behaviour` and returns the ids the probe got.
std::vector<int32_t> spawn(probe& p, int count, int behaviour, int argument = 0) {
    std::vector<int32_t> ids;
    sandbox_send_data(p.s, probe_command(PROBE_THREADS, {count, behaviour, argument}));
    for (int i = 0; i < count; i++) {
        std::string line;
        while ((line = p.next_log()) != "<none>" && line.rfind("spawn=", 0) != 0) g_early_lines.push_back(line);
        if (line == "<none>") break;
        ids.push_back((int32_t)atoi(line.c_str() + 6));
    }
    return ids;
}

// The next line a thread logged, whether it came before or after its spawn's.
std::string next_thread_line(probe& p) {
    if (g_early_lines.empty()) return p.next_log();
    std::string line = g_early_lines.front();
    g_early_lines.erase(g_early_lines.begin());
    return line;
}

}  // namespace

TEST(Threads, IdsCountFromTwoAndTheLimitSpendsNoId) {
    probe p;
    ASSERT_TRUE(p.begin());
    ASSERT_TRUE(p.command(PROBE_SET_WORD, {(int32_t)p.hold, 1}, "", "ok"));
    std::vector<int32_t> ids = spawn(p, 64, PROBE_THREAD_WAIT);
    ASSERT_EQ(ids.size(), 64u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(ids[i], 2 + i);
    EXPECT_EQ(spawn(p, 2, PROBE_THREAD_WAIT), (std::vector<int32_t>{-1, -1}));  // 64 alive: refused

    ASSERT_TRUE(p.command(PROBE_SET_WORD, {(int32_t)p.hold, 0}, "", "ok"));  // let them end
    std::vector<int32_t> next;
    for (int tries = 0; tries < 100; tries++) {
        next = spawn(p, 1, PROBE_THREAD_RETURN, 5);
        if (next[0] != -1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(next, std::vector<int32_t>{66});  // the refused spawns used up no id
    EXPECT_EQ(next_thread_line(p), "thread 5");
}

TEST(Threads, TheStartArgumentArrivesUnchanged) {
    running r;
    ASSERT_TRUE(r.start("threads_raw"));
    // The ids line (2, 3) and the threads' (id, argument) lines may come in any
    // order: a thread can log before ollix_init does.
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int i = 0; i < 3; i++) {
        std::string pair = r.next_log();
        ASSERT_EQ(pair.size(), 8u);
        got.push_back({from_le32(pair, 0), from_le32(pair, 4)});
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{2, -5}, {2, 3}, {3, 7}}));
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(Threads, AModuleWithoutAnEntryPointGetsAnIdAndASilentEnd) {
    running r;
    ASSERT_TRUE(r.start("threads_no_entry"));
    std::string id = r.next_log();
    ASSERT_EQ(id.size(), 4u);
    EXPECT_EQ(from_le32(id), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(Threads, AFailingThreadIsReportedAndEverythingElseGoesOn) {
    probe p;
    ASSERT_TRUE(p.begin());
    std::vector<int32_t> ids = spawn(p, 1, PROBE_THREAD_TRAP);
    ASSERT_EQ(ids, std::vector<int32_t>{2});
    ASSERT_TRUE(sandbox_wait_stderr(p.s, "mallowbox: thread: ", 5000)) << sandbox_stderr(p.s);
    // One that never ends does not hold up the main loop either.
    EXPECT_EQ(spawn(p, 1, PROBE_THREAD_FOREVER), std::vector<int32_t>{3});
    EXPECT_EQ(p.call(FN_TIME_MS).has_value(), true);
    EXPECT_EQ(spawn(p, 1, PROBE_THREAD_RETURN, -9), std::vector<int32_t>{4});
    EXPECT_EQ(next_thread_line(p), "thread -9");
    EXPECT_EQ(p.finish().code, 0);  // and the process ends with them running
}

TEST(Threads, AnInstantiationThatFailsOnTheThreadIsReported) {
    running r;
    ASSERT_TRUE(r.start("threads_start_traps"));
    ASSERT_TRUE(sandbox_wait_stderr(r.s, "mallowbox: instantiate: ", 5000)) << sandbox_stderr(r.s);
    sandbox_send(r.s, 4, 0, 0, 0, 0);
    EXPECT_EQ(r.next_log(), "u");  // the main loop goes on
    EXPECT_EQ(r.finish().code, 0);
}
