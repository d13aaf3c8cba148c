// tests/toolchain/lanterns_test.cpp: the lanterns example (examples/lanterns), a
// C++20 game with libc++, std::thread workers and exceptions: its frames equal
// those of the same source built natively, it lights them on as many workers as
// std::thread says the sandbox has processors (at most 8), a level text with a
// mistake is refused by its exception while the old levels stay, and the keys
// take it over from its autopilot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "tool_run.h"

// Each run prints a hash for each frame, which frame_hashes turns into a map from frame number to
// hash. The native run supplies the expected map and the sandbox run must match it frame by frame,
// so how the lighting is split among threads must not change a pixel.
TEST(CxxLanterns, FramesEqualThoseOfTheNativeBuildOnEveryWorker) {
    temp_dir dir;
    tool_result native = run_tool({bin_path("lanterns_native"), "400"}, dir.path);
    ASSERT_EQ(native.code, 0) << native.err;
    std::map<unsigned, std::string> want = frame_hashes(native.out);
    // A full map is needed before the comparison below: operator[] on a missing frame would
    // quietly insert an empty hash instead of reporting the gap.
    ASSERT_EQ(want.size(), 400u);

    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("lanterns"), "--frames", "400", "--seconds", "0",
                                "--hashes"},
                               dir.path, 180000);
    ASSERT_EQ(run.code, 0) << run.err;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The count expected in the log is held to 1..64, and sysconf's -1 on failure becomes 1. A
    // machine with 4 processors must log "4 threads of 4", one with 100 must log "8 threads of
    // 64".
    int processors = online < 1 ? 1 : online > 64 ? 64 : (int)online;
    EXPECT_NE(run.out.find("log: lanterns: 3 levels, lit by " + std::to_string(std::min(processors, 8)) +
                           " threads of " + std::to_string(processors) + " processors\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("log: lanterns: level 1, 'The yard': 5 lanterns, 2 moths\n"), std::string::npos) << run.out;
    std::map<unsigned, std::string> got = frame_hashes(run.out);
    EXPECT_EQ(got.size(), 400u);
    for (auto& [n, hash] : got) EXPECT_EQ(hash, want[n]) << "frame " << n;
}

// One guest takes all the texts in turn, so each refusal must leave it running and able to read
// the next. The good text comes last because it replaces the levels the refusals have to keep.
TEST(CxxLanterns, ALevelTextWithAMistakeIsRefusedAndTheOldLevelsStay) {
    running r;
    ASSERT_TRUE(r.start("lanterns", {}, 320, 240));
    // rfind from position 0 is a prefix test; the rest of the line depends on the machine's
    // processors.
    ASSERT_EQ(r.next_log().rfind("lanterns: 3 levels, lit by ", 0), 0u);
    ASSERT_EQ(r.next_log(), "lanterns: level 1, 'The yard': 5 lanterns, 2 moths");
    const std::string map = "#####\n#S.L#\n#####\n";
    struct {
        const char* what;
        std::string text;
        const char* answer;
    } cases[] = {
        {"a ragged row", "level A\n#####\n#S.L#\n####\n",
         "lanterns: level text line 4: a row of 4 tiles, and the first has 5; the old levels stay"},
        {"no such tile", "level A\n#####\n#S.X#\n#####\n",
         "lanterns: level text line 3: 'X' is no tile (# hedge, . path, S gate, L lantern, M moth); the old levels stay"},
        {"a speed std::stoi cannot read", "level A\nspeed fast\n" + map,
         "lanterns: level text line 2: speed takes 1, 2 or 4: 'fast' is not one of its values; the old levels stay"},
        {"a speed out of int's range", "; a comment\nlevel A\nspeed 99999999999\n" + map,
         "lanterns: level text line 3: speed takes 1, 2 or 4: '99999999999' is not one of its values; the old levels stay"},
        {"a lantern behind hedges", "level A\n#######\n#S.#.L#\n#######\n",
         "lanterns: level text line 3: the lantern in column 6 cannot be reached; the old levels stay"},
        {"the second level wrong", "level A\n" + map + "\nlevel B\n#####\n#...#\n#####\n",
         "lanterns: level text line 6: 'B' needs one gate (S), not 0; the old levels stay"},
        {"an open edge", "level A\n#####\n#S.L.\n#####\n",
         "lanterns: level text line 3: the map's edge must be hedge (#); the old levels stay"},
        {"nothing but a comment", "; nothing\n", "lanterns: level text line 1: no level in it; the old levels stay"},
        {"two good levels", "level A\n" + map + "level B\nspeed 4\n#####\n#LMS#\n#####\n", "lanterns: 2 new levels"},
    };
    // Each answer is read before the next text goes out, so a stray log line, such as a level
    // starting after a refusal, would show up as the wrong answer to the next case.
    for (auto& c : cases) {
        ASSERT_TRUE(sandbox_send_data(r.s, c.text)) << c.what;
        EXPECT_EQ(r.next_log(), c.answer) << c.what;
    }
    // The map holds one L and no M, hence 1 lantern and 0 moths: the accepted text is now being
    // played.
    EXPECT_EQ(r.next_log(), "lanterns: level 1, 'A': 1 lanterns, 0 moths");
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s), "");
}

TEST(CxxLanterns, TheKeysTakeItOverAndLeftAloneItFliesByItself) {
    temp_dir dir;
    // The key is held from step 10 to step 40. With 300 updates of quiet the autopilot is due back
    // around step 340, which leaves room before the end at 400.
    ASSERT_TRUE(write_file(dir.file("keys.script"), "step 10 key down down\nstep 40 key down up\nstep 400 end\n"));
    std::vector<std::string> base = {bin_path("mallowbox-run"), guest_path("lanterns"), "--hashes"};
    tool_result keys = run_tool({base[0], base[1], base[2], "--script", dir.file("keys.script")}, dir.path, 180000);
    ASSERT_EQ(keys.code, 0) << keys.err;
    // The position found here is where the next search starts, so the autopilot's return counts
    // only if it is logged after the player took over.
    size_t steers = keys.out.find("log: lanterns: the player steers\n");
    EXPECT_NE(steers, std::string::npos) << keys.out;
    // 300 updates after the last key.
    EXPECT_NE(keys.out.find("log: lanterns: the firefly flies by itself\n", steers), std::string::npos) << keys.out;
    tool_result alone = run_tool({base[0], base[1], base[2], "--frames", "400", "--seconds", "0"}, dir.path, 180000);
    ASSERT_EQ(alone.code, 0) << alone.err;
    std::map<unsigned, std::string> steered = frame_hashes(keys.out), unsteered = frame_hashes(alone.out);
    ASSERT_EQ(steered.size(), 400u);
    // Equal frames before the key show that both runs start alike, so the difference checked next
    // comes from the steering.
    for (unsigned n = 1; n <= 10; n++) EXPECT_EQ(steered[n], unsteered[n]) << "frame " << n;  // the key comes after step 10
    EXPECT_NE(steered, unsteered);  // and the firefly goes its way, not the autopilot's
}
