// tests/toolchain/libc_test.cpp: a guest built with the C library (libc_probe.c):
// exit(n) from the main thread and from a guest thread ends the sandbox with n,
// standard output and error arrive as log lines, setjmp/longjmp and malloc work,
// and what the library says about processors, threads, files and environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "harness.h"

namespace {

// A libc_probe that has said it is ready.
struct libc_probe : running {
    bool begin() { return start("libc_probe") && next_log() == "libc probe ready"; }
};

}  // namespace

TEST(LibcExit, EndsTheSandboxWithItsStatusFromAnyThread) {
    struct {
        const char* what;
        int type;      // 140: exit on the main thread, 141: on a new thread
        int16_t value;
        int status;
        const char* line;  // the last line before the end
    } cases[] = {
        {"main thread", 140, 3, 3, "main exits with 3"},
        {"main thread, 0", 140, 0, 0, "main exits with 0"},
        {"main thread, 125", 140, 125, 125, "main exits with 125"},
        {"main thread, 126 gives 1", 140, 126, 1, "main exits with 126"},
        {"main thread, -1 gives 1", 140, -1, 1, "main exits with -1"},
        {"guest thread", 141, 4, 4, "thread exits with 4"},
        {"guest thread, 300 gives 1", 141, 300, 1, "thread exits with 300"},
    };
    for (auto& c : cases) {
        libc_probe p;
        ASSERT_TRUE(p.begin()) << c.what;
        sandbox_send(p.s, (uint8_t)c.type, 0, 0, c.value, 0);
        // The line printed without '\n' comes too: exit sends what was begun.
        EXPECT_TRUE(sandbox_wait_log(p.s, c.line, 5000)) << c.what;
        // The parent's input stays open: only the guest's exit can end the process.
        exit_status status = sandbox_wait(p.s, 5000);
        EXPECT_TRUE(status.exited) << c.what;
        EXPECT_EQ(status.code, c.status) << c.what;
        EXPECT_EQ(sandbox_stderr(p.s), "") << c.what;  // a deliberate end: no failure line
    }
}

TEST(LibcStdio, StandardOutputAndErrorArriveAsLogLines) {
    libc_probe p;
    ASSERT_TRUE(p.begin());
    sandbox_send(p.s, 142, 0, 0, 0, 0);
    for (const std::string& line : {std::string("printf 42 words"), std::string("two"), std::string("lines"),
                                    std::string("stderr in three parts"), std::string(4096, 'x'),
                                    std::string(904, 'x'), std::string("raw write")})
        EXPECT_EQ(p.next_log(), line);
    EXPECT_EQ(p.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(p.s), "");
}

TEST(LibcLibrary, ProcessorsThreadsFilesAndEnvironment) {
    spawn_options secret;
    secret.env = {"HOME=/root"};
    libc_probe p;
    ASSERT_TRUE(p.start("libc_probe", {}, 64, 64, secret));
    ASSERT_EQ(p.next_log(), "libc probe ready");
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    int cpus = online < 1 ? 1 : online > 64 ? 64 : (int)online;
    sandbox_send(p.s, 143, 0, 0, 0, 0);
    // sysconf answers as ollix_cpu_count does (the C library alone knows of one
    // processor), and the pool is sized by it.
    std::string n = std::to_string(cpus);
    EXPECT_EQ(p.next_log(), "sysconf " + n + " cpu_count " + n + " pool " + n + " stack 262144 fopen failed home unset");
    EXPECT_EQ(p.finish().code, 0);
}

TEST(LibcLibrary, LongjmpAndMallocWithinTheMaximum) {
    libc_probe p;
    ASSERT_TRUE(p.begin());
    sandbox_send(p.s, 144, 0, 0, 20, 100);  // 20 calls deep; 100 MiB of the default 256 MiB
    EXPECT_EQ(p.next_log(), "longjmp 7 malloc ok");
    sandbox_send(p.s, 144, 0, 0, 1, 300);   // more than the maximum
    EXPECT_EQ(p.next_log(), "longjmp 7 malloc failed");
    EXPECT_EQ(p.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(p.s), "");
}
