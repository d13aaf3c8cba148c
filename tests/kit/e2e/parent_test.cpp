// tests/kit/e2e/parent_test.cpp: the parent library under a guest that floods it
// with output records from four threads: the sandbox never waits for a front end
// that does not read, no record is lost or reordered, the hook sees every record
// as it comes, frame notices can be folded into a counter, and a bounded queue
// drops and counts instead of growing; a fake sandbox that floods standard
// error leaves the library its bounded tail. Then the waiting calls, which read
// the stream themselves: a hook that sends from a waiting caller's thread, two
// callers that come and go during a flood, the output closed under a caller,
// and a stream that ends while a caller's hook takes its time. And data too
// long for one record, which is refused whole; and a start that leaves the
// front end's own pages alone.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "harness.h"
#include "parent.h"

#if defined(__SANITIZE_THREAD__)
#define UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_TSAN 1
#endif
#endif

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

// The guest's numbered line "<thread> <i>"; false for its other lines.
bool line_number(const out_record& r, int* thread, int* i) {
    if (r.header.type != OUT_LOG) return false;
    std::istringstream words(r.text());
    return (words >> *thread >> *i) && *thread >= 0 && *thread <= THREADS && *i >= 0 && *i < LINES;
}

constexpr uint8_t PING = 20;  // a pass-through type: the guest answers "pong <a>"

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

// Resident memory of this process, in KiB.
long resident_kib() {
    std::string status = read_file("/proc/self/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

TEST(ParentFlood, AFloodOfStandardErrorKeepsItsLastLinesAndSaysHowMuchWasLeftOut) {
    const size_t KEPT = SANDBOX_STDERR_KEPT;
    const std::string noise = "a line of noise, sixty-three characters and its newline........";  // 63 + \n
    ASSERT_EQ(noise.size(), 63u);
    auto repeat = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; i++) out += piece;
        return out;
    };
    struct row {
        const char* what;
        std::string script;  // what the fake sandbox runs, its output on standard error
        uint64_t left_out;   // 0: all of it is kept, with no first line
        std::string tail;
        size_t kept = SANDBOX_STDERR_KEPT;  // spawn_options::stderr_kept
    } rows[] = {
        {"a few lines", "printf 'one\\ntwo\\n'", 0, "one\ntwo\n"},
        {"the bound, in one line", "head -c 65536 /dev/zero | tr '\\0' y", 0, std::string(KEPT, 'y')},
        {"two bytes past it, in lines", "yes z | head -c 65538", 2, repeat("z\n", 32768)},
        {"64 MiB of lines and a last one", "yes '" + noise + "' | head -c 67108864; echo 'the last line'",
         67108864 + 14 - (1023 * 64 + 14), repeat(noise + "\n", 1023) + "the last line\n"},
        {"one line of 1 MiB", "head -c 1048576 /dev/zero | tr '\\0' x", 1048576 - KEPT, std::string(KEPT, 'x')},
        {"a long last line after many", "yes short | head -c 1000000; head -c 70000 /dev/zero | tr '\\0' x; echo",
         1000000 + 70001 - KEPT, std::string(KEPT - 1, 'x') + "\n"},
        {"a bound of the front end's own", "printf 'abc\\nde\\nfghij\\n'", 7, "fghij\n", 8},
        {"no bound", "yes z | head -c 200000", 0, repeat("z\n", 100000), SIZE_MAX},
    };
    for (const row& r : rows) {
        long before = resident_kib();
        spawn_options options;
        options.argv = {"/bin/sh", "-c", "exec >&2; " + r.script};  // the fake sandbox
        options.stderr_kept = r.kept;
        sandbox* s = sandbox_spawn(options);
        ASSERT_NE(s, nullptr) << r.what;
        exit_status end = sandbox_wait(s, 60000);
        ASSERT_TRUE(end.exited) << r.what;
        EXPECT_EQ(end.code, 0) << r.what;
        long after = resident_kib();
        std::string got = sandbox_stderr(s);
        size_t capacity = s->err_text.capacity();
        sandbox_free(s);
        std::string head = r.left_out ? "[... " + std::to_string(r.left_out) + " bytes of standard error left out ...]\n" : "";
        EXPECT_EQ(got.substr(0, head.size()), head) << r.what << ": " << got.substr(0, 80);
        EXPECT_TRUE(got.substr(head.size()) == r.tail)
            << r.what << ": a tail of " << got.size() - head.size() << " bytes, not " << r.tail.size();
        // The library holds a bounded tail whatever came.
        if (r.kept <= KEPT) {
            EXPECT_LE(capacity, 4 * KEPT) << r.what;
        }
        EXPECT_LT(after - before, 16 * 1024) << r.what << ": resident memory grew from " << before << " to " << after
                                             << " KiB";
        printf("%s: %ld KiB resident before, %ld after\n", r.what, before, after);
    }
}

TEST(ParentWaiting, AWaitingCallerReadsTheStreamItselfAndItsHookMaySend) {
    // A request/answer loop run by the hook: each "pong n" sends request n + 1.
    // The main thread only waits, so it is the one that reads the answers and
    // runs the hook; the output thread keeps off the stream meanwhile.
    constexpr int ROUNDS = 2000;
    const std::thread::id waiter = std::this_thread::get_id();
    std::atomic<int> on_waiter{0}, elsewhere{0}, next{1}, wrong{0};
    spawn_options options;
    options.on_record = [&](sandbox* s, const out_record& r, uint64_t) {
        int n = -1;
        if (r.header.type != OUT_LOG || sscanf(r.text().c_str(), "pong %d", &n) != 1) return;
        (std::this_thread::get_id() == waiter ? on_waiter : elsewhere)++;
        if (n != next++) wrong++;
        if (n < ROUNDS) sandbox_send(s, PING, 0, 0, (int16_t)(n + 1), 0);
    };
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4, options));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    ASSERT_TRUE(sandbox_send(f.s, PING, 0, 0, 1, 0));
    ASSERT_TRUE(sandbox_wait_log(f.s, "pong " + std::to_string(ROUNDS), 60000));
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(on_waiter + elsewhere, ROUNDS);
    // Only an answer that came before the wait began can have been read elsewhere.
    EXPECT_GE(on_waiter.load(), ROUNDS * 9 / 10) << elsewhere << " answers were read by another thread";
    EXPECT_EQ(sandbox_counts(f.s).by_type[OUT_LOG], (uint64_t)ROUNDS + 1);
    sandbox_close_input(f.s);
    EXPECT_EQ(sandbox_wait(f.s, 10000).code, 0);
}

TEST(ParentWaiting, TwoCallersComingAndGoingDuringAFloodShareItWithoutLossOrReorder) {
    // The hook checks the stream's order and that it never runs twice at once; it
    // takes a while over each frame notice, as the runner's copy of the frame does.
    std::mutex hook_lock;
    std::vector<int> due(THREADS + 1, 0);
    std::string problem;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, done{false};
    std::atomic<uint64_t> hooked{0};
    spawn_options options;
    options.on_record = [&](sandbox*, const out_record& r, uint64_t) {
        if (inside++ != 0) overlapped = true;
        hooked++;
        int thread, i;
        if (line_number(r, &thread, &i)) {
            std::lock_guard<std::mutex> hold(hook_lock);
            if (i != due[thread] && problem.empty())
                problem = "the hook saw " + r.text() + " where " + std::to_string(due[thread]) + " was due";
            due[thread] = i + 1;
        }
        if (r.header.type == OUT_FRAME) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (r.header.type == OUT_LOG && r.text().rfind("flood done", 0) == 0) done = true;
        inside--;
    };
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4, options));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    ASSERT_TRUE(sandbox_send_data(f.s, flood_command()));

    // Short waits and pauses of their own, so the reader role passes between the
    // two callers and, while both pause, to the output thread.
    std::vector<out_record> taken[2];
    auto take = [&](int k) {
        std::mt19937 random(k + 1);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until) {
            out_record r;
            if (sandbox_next_record(f.s, &r, (int)(random() % 3))) taken[k].push_back(std::move(r));
            if (random() % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        }
    };
    std::thread first(take, 0), second(take, 1);
    first.join();
    second.join();
    ASSERT_TRUE(done) << "the flood did not come through in time";
    const uint64_t total = (uint64_t)LINES * (THREADS + 1) + 2 + LINES / 100;
    std::vector<out_record> rest;
    out_record r;
    while (taken[0].size() + taken[1].size() + rest.size() + 1 < total && sandbox_next_record(f.s, &r, 5000))
        rest.push_back(std::move(r));

    EXPECT_FALSE(overlapped) << "the hook ran on two threads at once";
    EXPECT_EQ(problem, "");
    output_counts c = sandbox_counts(f.s);
    EXPECT_EQ(c.records, total);
    EXPECT_EQ(hooked.load(), total);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_FALSE(sandbox_poll(f.s, &r));
    // Every line exactly once, and each caller got its share in stream order.
    std::vector<std::vector<int>> seen(THREADS + 1, std::vector<int>(LINES, 0));
    for (const std::vector<out_record>* got : {&taken[0], &taken[1], &rest}) {
        std::vector<int> last(THREADS + 1, -1);
        for (const out_record& x : *got) {
            int thread, i;
            if (!line_number(x, &thread, &i)) continue;
            seen[thread][i]++;
            EXPECT_GT(i, last[thread]) << "thread " << thread << "'s lines came out of order";
            last[thread] = i;
        }
    }
    int missing = 0, twice = 0;
    for (const std::vector<int>& lines : seen)
        for (int n : lines) missing += n == 0, twice += n > 1;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_GT(taken[0].size(), 0u);
    EXPECT_GT(taken[1].size(), 0u);
    sandbox_close_input(f.s);
    EXPECT_EQ(sandbox_wait(f.s, 10000).code, 0);
}

TEST(ParentWaiting, ClosingTheOutputUnderAWaitingCallerClosesThePipe) {
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    // Nothing more comes: the caller sits in the stream with the reader role.
    bool got = true;
    auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        out_record r;
        got = sandbox_next_record(f.s, &r, 60000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sandbox_close_output(f.s);
    waiter.join();
    EXPECT_FALSE(got);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "it waited out its time";
    EXPECT_TRUE(sandbox_output_done(f.s));
    // Closed, not held open by a read: lines far beyond what the pipe holds fail
    // quietly and the guest gets to its end.
    ASSERT_TRUE(sandbox_send_data(f.s, "50000 3"));
    sandbox_close_input(f.s);
    exit_status status = sandbox_wait(f.s, 60000);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

TEST(ParentWaiting, AStreamThatEndsWhileAWaitingCallersHookTakesItsTimeWakesNobodyElse) {
    // The caller reads "pong 1" and its hook sleeps; meanwhile the sandbox ends
    // and the pipe hangs up. The output thread must sleep through it, not spin.
    double busy_ms = -1;
    spawn_options options;
    options.on_record = [&](sandbox*, const out_record& r, uint64_t) {
        if (r.header.type != OUT_LOG || r.text() != "pong 1") return;
        struct timespec before, after;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        busy_ms = (double)(after.tv_sec - before.tv_sec) * 1e3 + (double)(after.tv_nsec - before.tv_nsec) / 1e6;
    };
    running f;
    ASSERT_TRUE(f.start("kit_flood", {}, 4, 4, options));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    std::thread asker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the caller below is waiting by then
        sandbox_send(f.s, PING, 0, 0, 1, 0);
        sandbox_close_input(f.s);  // the sandbox answers and ends
    });
    EXPECT_TRUE(sandbox_wait_log(f.s, "pong 1", 10000));
    asker.join();
    EXPECT_GE(busy_ms, 0);
    EXPECT_LT(busy_ms, 200) << "the process was busy while the hook slept";
    EXPECT_EQ(sandbox_wait(f.s, 10000).code, 0);
    EXPECT_TRUE(sandbox_output_done(f.s));
}

// IN_DATA's length is 16 bits: longer data sent with its length cut short would
// leave its tail to be read as records, here as many IN_QUIT records.
TEST(ParentSend, DataLongerThanARecordCarriesIsRefusedAndNothingOfItIsSent) {
    running f;
    ASSERT_TRUE(f.start("kit_flood"));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    uint8_t quit[RECORD_HEADER_BYTES];
    header_pack(record_header{IN_QUIT, 0, 0, 0, 0}, quit);
    std::string quits;
    while (quits.size() < 65536 + 4096) quits.append((const char*)quit, sizeof quit);
    for (size_t size : {(size_t)65536, quits.size()}) {
        EXPECT_FALSE(sandbox_send_data(f.s, quits.substr(0, size))) << size << " bytes";
        ASSERT_TRUE(sandbox_send(f.s, PING, 0, 0, (int16_t)(size & 0x7FFF), 0));
        EXPECT_TRUE(sandbox_wait_log(f.s, "pong " + std::to_string(size & 0x7FFF), 10000))
            << "the link after " << size << " bytes of data";
    }
    // The most a record carries goes whole (the guest takes no such command).
    EXPECT_TRUE(sandbox_send_data(f.s, quits.substr(0, 65535)));
    ASSERT_TRUE(sandbox_send(f.s, PING, 0, 0, 9, 0));
    EXPECT_TRUE(sandbox_wait_log(f.s, "pong 9", 10000));
    sandbox_send(f.s, IN_QUIT, 0, 0, 0, 0);
    exit_status end = f.finish();
    EXPECT_TRUE(end.exited && end.code == 0);
}

// Starting a sandbox leaves the front end's memory as it was. A fork would make
// each of its pages copy-on-write: a front end with a large heap would pay for
// copying its page tables at every start, and a fault on every page it wrote
// next. Counted in this thread's page faults, not timed.
TEST(ParentSpawn, StartingASandboxLeavesTheFrontEndsPagesAlone) {
#ifdef UNDER_TSAN
    GTEST_SKIP() << "TSan makes every vfork a fork";
#endif
    const size_t bytes = 64u << 20;
    void* heap = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(heap, MAP_FAILED);
    madvise(heap, bytes, MADV_NOHUGEPAGE);  // a fault a page, whatever the machine does with huge pages
    memset(heap, 1, bytes);
    running f;
    ASSERT_TRUE(f.start("kit_flood"));
    ASSERT_TRUE(sandbox_wait_log(f.s, "flood ready", 10000));
    struct rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    memset(heap, 2, bytes);
    getrusage(RUSAGE_THREAD, &after);
    long faults = after.ru_minflt - before.ru_minflt, pages = (long)(bytes / 4096);
    EXPECT_LT(faults, pages / 4) << "writing " << pages << " pages after the start took " << faults << " faults";
    sandbox_send(f.s, IN_QUIT, 0, 0, 0, 0);
    exit_status end = f.finish();
    EXPECT_TRUE(end.exited && end.code == 0);
    munmap(heap, bytes);
}
