// tests/toolchain/spheres_test.cpp: the spheres demo (examples/spheres), a guest with
// the C library and a pool of POSIX threads: its frames equal those of the same
// source built natively, it draws on as many threads as the sandbox has
// processors, and a scene with a mistake is refused through longjmp while the
// demo goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

#include "harness.h"
#include "tool_run.h"

namespace {

int sandbox_processors() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : online > 64 ? 64 : (int)online;
}

}  // namespace

TEST(Spheres, FramesEqualThoseOfTheNativeBuildOnEveryThread) {
    temp_dir dir;
    tool_result native = run_tool({bin_path("spheres_native"), "90"}, dir.path);
    ASSERT_EQ(native.code, 0) << native.err;
    std::map<unsigned, std::string> want = frame_hashes(native.out);
    ASSERT_EQ(want.size(), 90u);
    std::set<std::string> distinct;
    for (auto& [n, hash] : want) distinct.insert(hash);
    EXPECT_GT(distinct.size(), 80u);  // the camera moves every frame

    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("spheres"), "--frames", "90", "--seconds",
                                "120", "--hashes"},
                               dir.path, 180000);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("log: spheres: 4 spheres, drawn by " + std::to_string(sandbox_processors()) + " threads"),
              std::string::npos)
        << run.out;
    // A frame the demo overwrote before the runner copied it is missing; every
    // frame copied is the native build's frame of the same number.
    std::map<unsigned, std::string> got = frame_hashes(run.out);
    EXPECT_GE(got.size(), 45u);
    for (auto& [n, hash] : got) EXPECT_EQ(hash, want[n]) << "frame " << n;
}

TEST(Spheres, ASceneWithAMistakeIsRefusedAndTheOldOneStays) {
    running r;
    ASSERT_TRUE(r.start("spheres", {}, 320, 240));
    ASSERT_EQ(r.next_log().rfind("spheres: 4 spheres, drawn by ", 0), 0u);
    struct {
        const char* scene;
        const char* answer;
    } cases[] = {
        {"sphere 0 1 0 1  0.5 0.5 0.5 0\nsphere 1 2 oops\n", "spheres: scene line 2: a number is missing; the old scene stays"},
        {"camera 6 2\n\n# a sphere\nsphere 0 1 0 -1  1 1 1 0\n",
         "spheres: scene line 4: a sphere needs a radius above 0; the old scene stays"},
        {"light 0 5 0\n", "spheres: scene line 2: a scene needs a sphere; the old scene stays"},
        {"sphere 0 1 0 1  0.5 0.5 0.5 0 9\n", "spheres: scene line 1: more than the statement takes; the old scene stays"},
        {"cube 1\n", "spheres: scene line 1: no such statement; the old scene stays"},
        {"sphere 0 1 0 1  0.5 0.5 0.5 0\nlight 0 5 0\n", "spheres: a new scene of 1 spheres"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(sandbox_send_data(r.s, c.scene));
        EXPECT_EQ(r.next_log(), c.answer);
    }
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}
