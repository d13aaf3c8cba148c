// tests/toolchain/main_loop_test.cpp: games written as main() with a loop of
// their own (mallowbox-cc --main; the fixture tests/guests/main_loop.c, with the
// C library and freestanding). Parent-clocked, each way of waiting gives one
// iteration an update (or one every k updates for a sleep of k periods) at the
// rates 35, 60 and 240, with the C library's clocks on the game's time; the
// frames are the same run after run; a busy wait on the clock and the tics of a
// game's own rate advance one a step; a loop that waits on nothing ends as the
// sandbox ends such a call; returning from main ends the game with its status;
// input reaches the loop; other threads sleep in real time, and so does the loop
// under the sandbox's own clock.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "step_clock.h"
#include "tool_run.h"

namespace {

constexpr const char* LIBC = "main_loop";    // with the C library
constexpr const char* FREE = "main_loop_rt";  // freestanding
constexpr int QUEUED = 1024;                  // OLLIX_MAIN_INPUT_RECORDS of guest/ollix_main.h

std::string le32s(const std::vector<int32_t>& words) {
    std::string bytes;
    for (int32_t w : words)
        for (int i = 0; i < 4; i++) bytes += (char)((uint32_t)w >> (8 * i));
    return bytes;
}

// The fixture running with its order in the save store: {mode, rate, b, c}.
struct main_game : running {
    std::string store;
    uint64_t steps_sent = 0;
    std::string said;  // its first line

    bool begin(const std::string& guest, const std::vector<int32_t>& order,
               std::vector<std::string> extra = {"-clock", "parent"}) {
        store = dir.file("order.store");
        if (!write_file(store, le32s(order))) return false;
        extra.insert(extra.end(), {"-store", store});
        return start(guest, extra) && (said = next_log()).rfind("mode ", 0) == 0;
    }

    void step(int count = 1) {
        for (int i = 0; i < count; i++) sandbox_send(s, IN_STEP, 0, step_length_ms(++steps_sent), 0, 0);
    }

    // Ends the input and takes everything that comes until the process ends:
    // the log lines in order and how many frames came.
    struct ending {
        std::vector<std::string> lines;
        int frames = 0;
        exit_status status;
    };
    ending end_input() {
        sandbox_close_input(s);
        ending e;
        out_record r;
        while (sandbox_next_record(s, &r, 10000)) {
            if (r.header.type == OUT_LOG) e.lines.push_back(r.text());
            if (r.header.type == OUT_FRAME) e.frames++;
        }
        e.status = sandbox_wait(s, 5000);
        return e;
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool have(const char* guest) {
    return file_exists(guest_path(guest));
}

// The game's time after each step at a rate set before the first, as the tools
// keep it: times[u] after step u, times[0] = 0.
std::vector<int64_t> step_times(int32_t hz, int steps) {
    std::vector<int64_t> times = {0};
    step_clock c;
    for (int i = 0; i < steps; i++) {
        step_clock_advance(&c, hz);
        times.push_back(c.ns / 1000000);
    }
    return times;
}

}  // namespace

// Each wait of the loop ends at its update: iteration i (from the second; the
// first runs while the game starts, its frame waits for the first update) runs
// in update first + (i - 2) * every, at that update's time on every clock of
// the C library, and the frames are one an update the loop shows one in.
TEST(MainLoop, EachWayOfWaitingGivesItsIterationsTheirUpdates) {
    struct {
        const char* guest;
        int wait;
        const char* what;
        int first, every;  // every 0: the rate (a sleep of one second)
    } waits[] = {
        {LIBC, 0, "usleep(1/rate s)", 2, 1},
        {LIBC, 1, "nanosleep", 2, 1},
        {LIBC, 2, "clock_nanosleep to a deadline a period on each time", 1, 1},
        {LIBC, 3, "ollix_next_update", 2, 1},
        {LIBC, 4, "ollix_sleep_ms(1000 / rate)", 2, 1},
        {LIBC, 5, "sleep(1)", 0, 0},
        {LIBC, 6, "select with a time-out", 2, 1},
        {LIBC, 7, "usleep of two periods", 3, 2},
        {LIBC, 8, "reading clock_gettime until a period has passed", 2, 1},
        {FREE, 3, "ollix_next_update, freestanding", 2, 1},
        {FREE, 4, "ollix_sleep_ms(1000 / rate), freestanding", 2, 1},
    };
    for (int32_t hz : {35, 60, 240}) {
        for (auto& w : waits) {
            if (!have(w.guest)) continue;
            std::string what = std::string(w.what) + " at " + std::to_string(hz);
            int first = w.every ? w.first : hz + 1, every = w.every ? w.every : hz;
            int steps = w.every ? 40 : 3 * hz + 1;
            main_game g;
            ASSERT_TRUE(g.begin(w.guest, {1, hz, w.wait, 0})) << what;
            g.step(steps);
            main_game::ending e = g.end_input();
            EXPECT_EQ(e.status.code, 0) << what;
            std::vector<int64_t> times = step_times(hz, steps);
            // Iteration 1 ran at the start (time 0), and the iterations after it in their updates.
            std::vector<std::string> expected;
            int shown = 1;
            for (int i = 1;; i++) {
                int update = i == 1 ? 0 : first + (i - 2) * every;
                if (update > steps) break;
                int64_t t = times[update];
                char line[160];
                if (w.guest == LIBC)
                    snprintf(line, sizeof line, "i=%d t=%lld c=%lld g=%lld s=%lld", i, (long long)t, (long long)t,
                             (long long)t, (long long)t / 1000);
                else
                    snprintf(line, sizeof line, "i=%d t=%lld", i, (long long)t);
                expected.push_back(line);
                // Its frame shows in its own update, or in the next when its turn had
                // shown one already (the first's, while starting, in the first).
                if (i > 1 && (w.first == 1 ? update + 1 : update) <= steps) shown++;
            }
            EXPECT_EQ(e.lines, expected) << what;
            EXPECT_EQ(e.frames, shown) << what << ": one frame an update the loop ran in";
        }
    }
}

// A game that counts tics at its own rate from gettimeofday, polling with
// usleep(1000), runs exactly one tic an update for ever: the sleep ends at the
// next update and the step's time is on the rate's grid.
TEST(MainLoop, AGameCountingItsTicsRunsOneAnUpdate) {
    if (!have(LIBC)) GTEST_SKIP() << "no C library here";
    for (int32_t hz : {35, 60}) {
        main_game g;
        ASSERT_TRUE(g.begin(LIBC, {2, hz, 0, 0}));
        const int steps = 926;
        g.step(steps);
        main_game::ending e = g.end_input();
        ASSERT_EQ(e.lines.size(), (size_t)steps) << "rate " << hz;
        for (int n = 1; n <= steps; n++)
            ASSERT_EQ(e.lines[n - 1], "tics 1 at " + std::to_string(n)) << "rate " << hz << ", update " << n;
        EXPECT_EQ(e.frames, steps);
    }
}

// What the kit's tools make of such games: the same frames, hash for hash, run
// after run, and in real time as fast.
TEST(MainLoop, TheSameFramesRunAfterRun) {
    if (!have(LIBC)) GTEST_SKIP() << "no C library here";
    temp_dir dir;
    struct {
        const char* what;
        std::vector<int32_t> order;
    } games[] = {
        {"usleep at 35", {1, 35, 0, 0}},
        {"an absolute deadline at 60", {1, 60, 2, 0}},
        {"a busy wait on the clock at 35", {1, 35, 8, 0}},
        {"tics at 35", {2, 35, 0, 0}},
    };
    for (auto& game : games) {
        std::string store = dir.file("order.store");
        ASSERT_TRUE(write_file(store, le32s(game.order)));
        auto run = [&](std::vector<std::string> more) {
            std::vector<std::string> argv = {bin_path("mallowbox-run"), guest_path(LIBC), "--store", store,
                                             "--hashes", "--quiet", "--watchdog", "10000"};
            argv.insert(argv.end(), more.begin(), more.end());
            return run_tool(argv, dir.path);
        };
        tool_result first = run({"--frames", "100"});
        ASSERT_EQ(first.code, 0) << game.what << ": " << first.err;
        EXPECT_EQ(frame_hashes(first.out).size(), 100u) << game.what << ": " << first.out;
        EXPECT_EQ(first.out.find("missed"), std::string::npos) << game.what << ": " << first.out;
        std::map<unsigned, std::string> h = frame_hashes(first.out);
        EXPECT_NE(h[1], h[2]) << game.what;
        EXPECT_NE(h[50], h[100]) << game.what;
        for (int again = 0; again < 2; again++) {
            tool_result next = run({"--frames", "100"});
            EXPECT_EQ(next.out, first.out) << game.what << ", run " << again + 2;
        }
    }
    // In real time: 30 steps at 35 a second take their time and give the fast run's frames.
    std::string store = dir.file("order.store");
    ASSERT_TRUE(write_file(store, le32s({2, 35, 0, 0})));
    std::vector<std::string> argv = {bin_path("mallowbox-run"), guest_path(LIBC), "--store", store, "--hashes",
                                     "--quiet", "--frames", "30"};
    tool_result fast = run_tool(argv, dir.path);
    argv.push_back("--realtime");
    auto started = std::chrono::steady_clock::now();
    tool_result paced = run_tool(argv, dir.path);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(paced.code, 0) << paced.err;
    EXPECT_EQ(paced.out, fast.out);
    EXPECT_GE(took, 29 / 35.0);
}

// A loop that never waits for an update (an endless loop, or reading
// ollix_time_ms itself until it moves) holds its update for ever: the watchdog
// ends it, and without one the parent's IN_QUIT does, a second on.
TEST(MainLoop, ALoopThatWaitsOnNothingEndsAsTheSandboxEndsSuchACall) {
    for (const char* guest : {LIBC, FREE}) {
        if (!have(guest)) continue;
        for (int32_t how : {0, 1}) {
            std::string what = std::string(guest) + (how ? ", reading ollix_time_ms" : ", an endless loop");
            {
                main_game g;
                ASSERT_TRUE(g.begin(guest, {3, 60, how, 0}, {"-clock", "parent", "-watchdog", "1000"})) << what;
                auto stepped = std::chrono::steady_clock::now();
                g.step();
                EXPECT_EQ(g.next_log(), "waiting on nothing") << what;
                exit_status status = sandbox_wait(g.s, 15000);
                double took = seconds_since(stepped);
                EXPECT_EQ(status.code, 1) << what;
                EXPECT_NE(sandbox_stderr(g.s).find("mallowbox: ollix_update ran for more than 1000 ms"),
                          std::string::npos)
                    << what << ": " << sandbox_stderr(g.s);
                EXPECT_GE(took, 1.0) << what;
                printf("%s, -watchdog 1000: ended %.3f s after the step\n", what.c_str(), took);
            }
            {
                main_game g;
                ASSERT_TRUE(g.begin(guest, {3, 60, how, 0})) << what;
                g.step();
                EXPECT_EQ(g.next_log(), "waiting on nothing") << what;
                auto asked = std::chrono::steady_clock::now();
                sandbox_send(g.s, IN_QUIT, 0, 0, 0, 0);
                exit_status status = sandbox_wait(g.s, 15000);
                double took = seconds_since(asked);
                EXPECT_EQ(status.code, 0) << what;
                EXPECT_NE(sandbox_stderr(g.s).find("mallowbox: ollix_update has not returned for"), std::string::npos)
                    << what << ": " << sandbox_stderr(g.s);
                EXPECT_GE(took, 0.9) << what;  // the update had its grace
                EXPECT_LT(took, 3.0) << what;
                printf("%s, IN_QUIT: ended after %.3f s\n", what.c_str(), took);
            }
        }
    }
    // Through the tools: their --watchdog.
    if (!have(LIBC)) return;
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("order.store"), le32s({3, 60, 0, 0})));
    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path(LIBC), "--store", dir.file("order.store"),
                                "--watchdog", "1000"},
                               dir.path);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("ollix_update ran for more than 1000 ms"), std::string::npos)
        << run.out << run.err;
}

// Returning from main, or exit(n) in the loop, ends the game with that status
// (0..125; anything else gives 1), while starting or after some updates.
TEST(MainLoop, ReturningFromMainEndsTheGameWithItsStatus) {
    struct {
        const char* guest;
        int mode;  // 4 return, 5 exit
        int32_t status;
        int32_t updates;
        int expected;
    } cases[] = {
        {LIBC, 4, 7, 0, 7},   {LIBC, 4, 0, 2, 0},   {LIBC, 4, 125, 1, 125}, {LIBC, 4, 126, 1, 1},
        {LIBC, 4, -1, 3, 1},  {LIBC, 5, 3, 2, 3},   {FREE, 4, 7, 0, 7},     {FREE, 4, 5, 2, 5},
        {FREE, 4, 300, 1, 1},
    };
    for (auto& c : cases) {
        if (!have(c.guest)) continue;
        std::string what = std::string(c.guest) + (c.mode == 4 ? " returns " : " exits with ") +
                           std::to_string(c.status) + " after " + std::to_string(c.updates) + " updates";
        main_game g;
        ASSERT_TRUE(g.begin(c.guest, {c.mode, 60, c.status, c.updates})) << what;
        if (c.guest == LIBC) {
            // Its main(argc, argv) is called as a program's, with its name.
            EXPECT_EQ(g.said, "mode " + std::to_string(c.mode) + " rate 60, 1 argument game") << what;
        }
        g.step(c.updates);
        if (c.mode == 4) {
            EXPECT_EQ(g.next_log(), "returning " + std::to_string(c.status)) << what;
        }
        // The parent's input stays open: only the game's end ends the process.
        exit_status status = sandbox_wait(g.s, 10000);
        EXPECT_TRUE(status.exited) << what;
        EXPECT_EQ(status.code, c.expected) << what;
        EXPECT_EQ(sandbox_stderr(g.s), "") << what;
    }
}

// The input records of an update reach the loop in that update, in order; past
// the queue's bound the oldest are dropped.
TEST(MainLoop, InputReachesTheLoopInItsUpdate) {
    for (const char* guest : {LIBC, FREE}) {
        if (!have(guest)) continue;
        main_game g;
        ASSERT_TRUE(g.begin(guest, {6, 60, 0, 0})) << guest;
        EXPECT_EQ(g.next_log(), "polled at 0") << guest;  // while starting
        sandbox_send(g.s, 4, 1, 2, 3, 4);
        g.step();
        sandbox_send(g.s, 4, 5, 6, 7, 8);
        sandbox_send(g.s, IN_KEYED_VALUE, 0, 44, 1, 0);
        g.step();
        EXPECT_EQ(g.next_log(), "input 4 1 2 3 4") << guest;
        EXPECT_EQ(g.next_log(), "polled at 17") << guest;
        EXPECT_EQ(g.next_log(), "input 4 5 6 7 8") << guest;
        EXPECT_EQ(g.next_log(), "input 12 0 44 1 0") << guest;
        EXPECT_EQ(g.next_log(), "polled at 34") << guest;
        const int sent = QUEUED + 76;
        for (int i = 0; i < sent; i++) sandbox_send(g.s, 4, 0, 0, (int16_t)i, 0);
        g.step();
        main_game::ending e = g.end_input();
        ASSERT_EQ(e.lines.size(), (size_t)QUEUED + 1) << guest;
        EXPECT_EQ(e.lines.front(), "input 4 0 0 76 0") << guest << ": the oldest make room";
        EXPECT_EQ(e.lines[QUEUED - 1], "input 4 0 0 " + std::to_string(sent - 1) + " 0") << guest;
        EXPECT_EQ(e.lines.back(), "polled at 50") << guest;
    }
}

// A game's own ollix_on_input takes the records instead of the queue, on the
// main thread while the loop waits; ollix_next_update returns at once there.
TEST(MainLoop, AGamesOwnInputExportTakesTheRecords) {
    if (!have("main_loop_own_input")) GTEST_SKIP() << "no C library here";
    main_game g;
    ASSERT_TRUE(g.begin("main_loop_own_input", {6, 60, 0, 0}));
    EXPECT_EQ(g.next_log(), "polled at 0");
    sandbox_send(g.s, 4, 0, 0, 3, 0);
    sandbox_send(g.s, 4, 0, 0, 7, 0);
    g.step();
    EXPECT_EQ(g.next_log(), "own input 3");
    EXPECT_EQ(g.next_log(), "own input 7");
    EXPECT_EQ(g.next_log(), "polled at 17");
    EXPECT_EQ(g.finish().code, 0);
}

// A sleep on another thread waits in real time: no step is needed for it to end.
TEST(MainLoop, OtherThreadsSleepInRealTime) {
    if (!have(LIBC)) GTEST_SKIP() << "no C library here";
    main_game g;
    ASSERT_TRUE(g.begin(LIBC, {7, 60, 50, 0}));
    EXPECT_EQ(g.next_log(10000), "worker woke");
    EXPECT_EQ(g.finish().code, 0);
}

// Under the sandbox's own clock the loop's sleeps last their time: a sleep of
// two periods at 60 a second ends at the update nearest its end, which is at
// least 22 ms on (a frame an update would pace the loop at half that), and the
// clocks of the C library read what time_ms reads.
TEST(MainLoop, UnderTheSandboxsClockTheLoopSleepsInRealTime) {
    if (!have(LIBC)) GTEST_SKIP() << "no C library here";
    main_game g;
    ASSERT_TRUE(g.begin(LIBC, {1, 60, 7, 0}, {}));
    std::vector<long long> times;
    while (times.size() < 10) {
        std::string line = g.next_log(5000);
        int i;
        long long t, c, gt, s;
        ASSERT_EQ(sscanf(line.c_str(), "i=%d t=%lld c=%lld g=%lld s=%lld", &i, &t, &c, &gt, &s), 5) << line;
        EXPECT_GE(c, t) << line;
        EXPECT_GE(gt, c) << line;
        EXPECT_EQ(s, gt / 1000) << line;
        times.push_back(t);
    }
    // From the second iteration on (the first ran at the start).
    for (size_t k = 2; k < times.size(); k++) EXPECT_GE(times[k] - times[k - 1], 22) << "iteration " << k + 1;
    EXPECT_EQ(g.finish().code, 0);
}
