// tests/hostile/hostile_ends_test.cpp: ends that a guest cannot hold off. The
// compile of a hostile module is bounded in memory and processor time, dies
// with the sandbox and yields to the parent's IN_QUIT or the end of its input;
// a guest call on the main thread that never returns (a loop, a wait on memory)
// still ends at the parent's word within the grace; and -watchdog bounds every
// such call.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "module_bytes.h"
#include "stream_check.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The pid of a process whose parent is `parent` (the compiler's), or -1 once
// timeout_ms has passed without one.
pid_t child_of(pid_t parent, int timeout_ms) {
    auto start = clock_type::now();
    do {
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                pid_t pid = (pid_t)atoi(e->d_name);
                if (pid <= 0) continue;
                std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
                // pid (comm) state ppid ...: the name may hold anything, so read after its last ')'.
                size_t close = stat.rfind(')');
                int ppid = 0;
                if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 &&
                    ppid == parent) {
                    closedir(d);
                    return pid;
                }
            }
            closedir(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (seconds_since(start) * 1000 < timeout_ms);
    return -1;
}

// Whether `pid` is gone (or a zombie nobody has reaped yet) within timeout_ms.
bool gone_within(pid_t pid, int timeout_ms) {
    auto start = clock_type::now();
    do {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (seconds_since(start) * 1000 < timeout_ms);
    return false;
}

// A sandbox on a module written into its own folder, its input left open.
struct on_module {
    temp_dir dir;
    frame_file frame;
    sandbox* s = nullptr;

    bool start(const std::string& bytes, const std::string& wrapper = "") {
        if (!write_file(dir.file("module.wasm"), bytes) || !frame_file_create(&frame, dir.file("frame"), 8, 8))
            return false;
        spawn_options options;
        options.argv = sandbox_args(bin_path("mallowbox"), frame.path, dir.file("module.wasm"));
        // A shell that sets a limit and then becomes the sandbox (same pid).
        if (!wrapper.empty())
            options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", wrapper + "; exec \"$0\" \"$@\""});
        s = sandbox_spawn(options);
        return s != nullptr;
    }
    ~on_module() {
        sandbox_free(s);
        frame_file_close(&frame);
    }
};

const std::string SLOW = slow_to_compile(40000, 40000);

}  // namespace

TEST(HostileCompile, AModuleThatNeedsTooMuchMemoryToCompileIsRefused) {
    // Two functions of 7.6 MB of calls: each takes about 4 GB in the engine,
    // compiled one after the other or side by side, on any number of cores.
    on_module m;
    ASSERT_TRUE(m.start(module_of(2, std::string("\x20\x00\x10\x00", 4))));
    exit_status status = sandbox_wait(m.s, 120000);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(sandbox_stderr(m.s), "mallowbox: compile: the module takes more than 1.5 GB of memory to compile\n");
}

TEST(HostileCompile, AModuleThatTakesTooLongToCompileIsRefused) {
    // RLIMIT_CPU below the sandbox's own bound of 60 s is the bound instead.
    on_module m;
    ASSERT_TRUE(m.start(SLOW, "ulimit -t 2"));
    auto start = clock_type::now();
    exit_status status = sandbox_wait(m.s, 60000);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(sandbox_stderr(m.s), "mallowbox: compile: the module takes more than 2 s of processor time to compile\n");
    EXPECT_LT(seconds_since(start), 30.0);
}

TEST(HostileCompile, TheCompilerHoldsNoStandardStreamAndDiesWithTheSandbox) {
    on_module m;
    ASSERT_TRUE(m.start(SLOW));
    pid_t compiler = child_of(m.s->pid, 10000);
    ASSERT_GT(compiler, 0);
    for (int fd = 0; fd <= 2; fd++) {
        char target[256] = {};
        std::string link = "/proc/" + std::to_string(compiler) + "/fd/" + std::to_string(fd);
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    kill(m.s->pid, SIGKILL);
    // Nothing else holds the sandbox's output: its stream ends with it.
    exit_status status = sandbox_wait(m.s, 5000);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(gone_within(compiler, 5000));
    if (!gone_within(compiler, 0)) kill(compiler, SIGKILL);
}

TEST(HostileCompile, QuitOrTheEndOfInputEndsTheSandboxWhileItCompiles) {
    for (bool quit : {true, false}) {
        on_module m;
        ASSERT_TRUE(m.start(SLOW));
        pid_t compiler = child_of(m.s->pid, 10000);
        ASSERT_GT(compiler, 0);
        auto asked = clock_type::now();
        if (quit)
            sandbox_send(m.s, IN_QUIT, 0, 0, 0, 0);
        else
            sandbox_close_input(m.s);
        exit_status status = sandbox_wait(m.s, 10000);
        double took = seconds_since(asked);
        EXPECT_TRUE(status.exited) << quit;
        EXPECT_EQ(status.code, 0) << quit;
        // The grace is a second; a loaded machine may add to it, never 30 s of compiling.
        EXPECT_LT(took, 3.0) << quit;
        EXPECT_EQ(sandbox_stderr(m.s), "") << quit;
        EXPECT_TRUE(gone_within(compiler, 5000)) << quit;
        printf("%s while compiling: ended after %.3f s\n", quit ? "IN_QUIT" : "the end of input", took);
    }
}

namespace {

// Where hostile_stuck's call never returns, and what asks for the end.
struct stuck_case {
    const char* what;
    char save;            // ollix_init's byte: 1 loops, 2 waits, 0 ready
    uint8_t before_quit;  // the record that makes a call get stuck (0: none)
    bool quit;            // IN_QUIT, else the end of input
};

const stuck_case STUCK_CASES[] = {
    {"ollix_init loops, IN_QUIT", 1, 0, true},
    {"ollix_init waits, end of input", 2, 0, false},
    {"ollix_on_input loops, end of input", 0, 31, false},
    {"ollix_on_input waits, IN_QUIT", 0, 32, true},
    {"ollix_update loops, IN_QUIT", 0, 33, true},
    {"ollix_update waits, end of input", 0, 34, false},
};

// Starts hostile_stuck with its save holding `save`, then waits for it to be
// ready (or, for a stuck ollix_init, a moment).
bool start_stuck(running& r, char save, const std::vector<std::string>& extra = {}) {
    if (!write_file(r.dir.file("save"), std::string(1, save))) return false;
    std::vector<std::string> args = {"-store", r.dir.file("save")};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!r.start("hostile_stuck", args)) return false;
    if (save) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }
    return r.next_log() == "ready";
}

}  // namespace

TEST(HostileEnds, AGuestCallThatNeverReturnsEndsAtTheParentsWordWithinTheGrace) {
    for (const stuck_case& c : STUCK_CASES) {
        running r;
        ASSERT_TRUE(start_stuck(r, c.save)) << c.what;
        if (c.before_quit) {
            // Records before the stuck one are delivered as ever.
            sandbox_send(r.s, 40, 0, 0, 0, 0);
            ASSERT_EQ(r.next_log(), "alive") << c.what;
            sandbox_send(r.s, c.before_quit, 0, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        auto asked = clock_type::now();
        if (c.quit)
            sandbox_send(r.s, IN_QUIT, 0, 0, 0, 0);
        else
            sandbox_close_input(r.s);
        exit_status status = sandbox_wait(r.s, 10000);
        double took = seconds_since(asked);
        EXPECT_TRUE(status.exited) << c.what;
        EXPECT_EQ(status.code, 0) << c.what;
        EXPECT_GE(took, 0.9) << c.what;  // the guest had its grace
        EXPECT_LT(took, 3.0) << c.what;
        // One line names the call that never returned.
        std::string err = sandbox_stderr(r.s), name = std::string(c.what).substr(0, std::string(c.what).find(' '));
        EXPECT_EQ(err.rfind("mallowbox: " + name + " has not returned for ", 0), 0u) << err;
        EXPECT_EQ(err.find("; ending as the parent asked\n"), err.size() - 29) << err;
        printf("%s: ended after %.3f s\n", c.what, took);
        out_record rec;
        while (sandbox_next_record(r.s, &rec, 0)) EXPECT_EQ(record_problem(rec), "") << c.what;
    }
}

TEST(HostileEnds, AGuestCallThatReturnsWithinTheGraceIsNotCutShort) {
    // A call that spins 600 ms of the guest's clock past IN_QUIT finishes, and the
    // process then ends as it always has.
    running r;
    ASSERT_TRUE(start_stuck(r, 0));
    sandbox_send(r.s, 35, 0, 600, 0, 0);
    sandbox_send(r.s, IN_QUIT, 0, 0, 0, 0);
    EXPECT_EQ(r.next_log(), "spun");
    exit_status status = sandbox_wait(r.s, 10000);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(HostileEnds, TheWatchdogEndsAGuestCallThatRunsTooLong) {
    struct {
        char save;
        uint8_t record;
        const char* line;
    } cases[] = {
        {1, 0, "mallowbox: ollix_init ran for more than 300 ms\n"},
        {0, 32, "mallowbox: ollix_on_input ran for more than 300 ms\n"},
        {0, 33, "mallowbox: ollix_update ran for more than 300 ms\n"},
    };
    for (auto& c : cases) {
        running r;
        ASSERT_TRUE(start_stuck(r, c.save, {"-watchdog", "300"})) << c.line;
        if (c.record) {
            // Calls well within the bound pass, however many.
            for (int i = 0; i < 5; i++) {
                sandbox_send(r.s, 35, 0, 50, 0, 0);
                ASSERT_EQ(r.next_log(), "spun") << c.line;
            }
            sandbox_send(r.s, c.record, 0, 0, 0, 0);
        }
        exit_status status = sandbox_wait(r.s, 10000);
        EXPECT_TRUE(status.exited) << c.line;
        EXPECT_EQ(status.code, 1) << c.line;
        EXPECT_EQ(sandbox_stderr(r.s), c.line);
    }
}

TEST(HostileCompile, AProcessLimitThatStopsTheCompilersThreadsIsNamed) {
    // Root is not held to RLIMIT_NPROC: the sandbox runs as nobody here.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the sandbox as another user";
    temp_dir dir;
    frame_file frame;
    ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(frame.path.c_str(), 0666), 0);
    spawn_options options;
    options.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit",
                    "--nproc=2"};
    for (const std::string& a : sandbox_args(bin_path("mallowbox"), frame.path, guest_path("probe")))
        options.argv.push_back(a);
    sandbox* s = sandbox_spawn(options);
    ASSERT_NE(s, nullptr);
    exit_status status = sandbox_wait(s, 30000);
    std::string err = sandbox_stderr(s);
    sandbox_free(s);
    frame_file_close(&frame);
    EXPECT_EQ(status.code, 1) << err;
    EXPECT_EQ(err, "mallowbox: compile: the compiler ended by signal 6 (RLIMIT_NPROC is 2: the compiler starts a "
                   "thread for each processor)\n");
}
