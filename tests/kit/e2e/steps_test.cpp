// tests/kit/e2e/steps_test.cpp: mallowbox-run steps the game parent-clocked: each
// line goes out before the step its stamp names, old and new stamps alike; the
// demo script gives the same hashes run after run with no frame missed, fast or
// at the game's rate; --check passes a run as its golden file has it and ends
// at the first frame that is not; a game that presents only now and then still
// runs to its end, showing the frames of those updates.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>

#include "harness.h"
#include "tool_run.h"

namespace {

std::vector<std::string> demo_run(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR,
                                     "--script", SOURCE_DIR "/examples/breakout/demo.script", "--hashes"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The records the runner sent, from its --verbose trace, each with the steps
// sent before it ("3: key a down 1"); the steps themselves go to *steps as
// their lengths ("16 ms").
std::vector<std::string> sent_between_steps(const std::string& err, std::vector<std::string>* steps) {
    std::vector<std::string> sent;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("trace in: ", 0) != 0) continue;
        std::string what = line.substr(10);
        if (what.rfind("step of ", 0) == 0) steps->push_back(what.substr(8));
        else if (what.rfind("audio-room", 0) != 0 && what.rfind("send-room", 0) != 0)
            sent.push_back(std::to_string(steps->size()) + ": " + what);
    }
    return sent;
}

}  // namespace

TEST(Steps, EachLineGoesOutBeforeTheStepItsStampNames) {
    temp_dir dir;
    // kit_steps asks for 20 updates a second: a step is 50 ms of its time.
    ASSERT_TRUE(write_file(dir.file("lines.script"), "step 0 key a down\n"
                                                     "step 3 key a up\n"
                                                     "frame 5 +0.1 move 1 1\n"   // 2 steps after step 5
                                                     "time 0.5 wheel 0 1\n"      // after step 10
                                                     "step 10 +0.01 point 1 1\n" // to the ms: after step 11
                                                     "step 4 text \"late\"\n"    // in file order: with the line before
                                                     "step 12 end\n"));
    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("kit_steps"), "--script", dir.file("lines.script"),
                                "--verbose", "--hashes"},
                               dir.path);
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<std::string> steps;
    std::vector<std::string> sent = sent_between_steps(run.err, &steps);
    EXPECT_EQ(sent, (std::vector<std::string>{"0: key a down 1", "3: key a up 1", "7: move 1 1", "10: wheel 0 1",
                                              "11: point 1 1", "11: text \"late\"", "12: quit"}))
        << run.err;
    // Each step carries its share of a sixtieth, whatever the game's rate.
    ASSERT_EQ(steps.size(), 12u);
    EXPECT_EQ(steps[0], "17 ms");
    EXPECT_EQ(steps[1], "17 ms");
    EXPECT_EQ(steps[2], "16 ms");
    EXPECT_NE(run.out.find("\nframes: 12\n"), std::string::npos) << run.out;
}

TEST(Steps, TheDemoScriptGivesTheSameHashesFiveRunsOutOfFive) {
    temp_dir dir;
    std::string first;
    for (int i = 0; i < 5; i++) {
        tool_result run = run_tool(demo_run({"--quiet"}), dir.path);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out.find("missed frames"), std::string::npos) << run.out;
        EXPECT_EQ(frame_hashes(run.out).size(), 120u) << run.out;
        if (i == 0) first = run.out;
        EXPECT_EQ(run.out, first) << "run " << i + 1 << " differs from the first";
    }
    // The game moved: the script's keys started it and the paddle.
    std::map<unsigned, std::string> h = frame_hashes(first);
    EXPECT_EQ(h[1], h[20]) << "the title until the update after the key's step";
    EXPECT_NE(h[20], h[21]);
    EXPECT_NE(h[100], h[120]);
}

TEST(Steps, AtTheGamesRateTheFramesAreTheFastRunsToo) {
    temp_dir dir;
    tool_result fast = run_tool(demo_run({"--quiet", "--frames", "60"}), dir.path);
    ASSERT_EQ(fast.code, 0) << fast.err;
    auto started = std::chrono::steady_clock::now();
    tool_result paced = run_tool(demo_run({"--quiet", "--frames", "60", "--realtime"}), dir.path);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(paced.code, 0) << paced.err;
    EXPECT_EQ(paced.out, fast.out);
    EXPECT_GE(took, 59 / 60.0) << "60 steps at 60 a second, the first at once";
}

TEST(Steps, CheckPassesARunAsItsFileHasItAndEndsAtTheFirstOtherFrame) {
    temp_dir dir;
    tool_result golden = run_tool(demo_run({"--frames", "60"}), dir.path);
    ASSERT_EQ(golden.code, 0) << golden.err;
    ASSERT_TRUE(write_file(dir.file("expected"), golden.out));  // log lines and the summary included

    tool_result same = run_tool(demo_run({"--frames", "60", "--check", dir.file("expected")}), dir.path);
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_NE(same.out.find("checked 60 frames against " + dir.file("expected") + "\n"), std::string::npos) << same.out;

    // One hash changed: the run ends there and says which frame.
    std::string text = golden.out;
    size_t at = text.find("frame 30 ");
    ASSERT_NE(at, std::string::npos);
    char& digit = text[at + 9];
    std::string real = text.substr(at + 9, 16);
    digit = digit == '0' ? '1' : '0';
    ASSERT_TRUE(write_file(dir.file("changed"), text));
    tool_result other = run_tool(demo_run({"--frames", "60", "--check", dir.file("changed")}), dir.path);
    EXPECT_EQ(other.code, 1) << other.err;
    EXPECT_EQ(other.err, "mallowbox-run: frame 30 differs from " + dir.file("changed") + ": " + real +
                             " where it has " + text.substr(at + 9, 16) + "\n");
    EXPECT_NE(other.out.find("\nframes: 30\n"), std::string::npos) << "the run ends at that frame\n" << other.out;

    // A run that stops before the file's frames do fails too.
    tool_result short_run = run_tool(demo_run({"--frames", "50", "--check", dir.file("expected")}), dir.path);
    EXPECT_EQ(short_run.code, 1);
    EXPECT_EQ(short_run.err, "mallowbox-run: frame 51 of " + dir.file("expected") +
                                 " never came (the run ended after frame 50)\n");

    ASSERT_TRUE(write_file(dir.file("empty"), "frames: 0\n"));
    tool_result empty = run_tool(demo_run({"--check", dir.file("empty")}), dir.path);
    EXPECT_EQ(empty.code, 2);
    EXPECT_EQ(empty.err, "mallowbox-run: " + dir.file("empty") +
                             " holds no 'frame N HASH' lines (write it with --hashes)\n");
}

TEST(Steps, AGameThatPresentsNowAndThenRunsToItsEndAndRepeatsItself) {
    temp_dir dir;
    // The same game and input, presenting after every update or after every
    // third (the type-20 record, no part of its state): the runner must not wait
    // for the frames that never come, and the frames it shows are the game's.
    auto run_every = [&](int every) {
        std::string script = dir.file("every" + std::to_string(every) + ".script");
        EXPECT_TRUE(write_file(script, "step 0 raw 20 0 0 " + std::to_string(every) +
                                           " 0\nstep 30 key a down\nstep 90 end\n"));
        return run_tool({bin_path("mallowbox-run"), guest_path("kit_steps"), "--script", script, "--hashes",
                         "--verbose"},
                        dir.path, 60000);
    };
    // Presenting after every update, each frame is waited for: all 90, none missed.
    tool_result dense = run_every(1);
    ASSERT_TRUE(dense.ended);
    ASSERT_EQ(dense.code, 0) << dense.err;
    std::map<unsigned, std::string> all = frame_hashes(dense.out);
    ASSERT_EQ(all.size(), 90u) << dense.out;
    EXPECT_EQ(counted_frames(dense.out), 90) << dense.out;

    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE("sparse run " + std::to_string(run));
        tool_result sparse = run_every(3);
        ASSERT_TRUE(sparse.ended) << "a step waited for a frame that never came";
        ASSERT_EQ(sparse.code, 0) << sparse.err;
        // The whole script went out, step by step, and the game presented after
        // every third update to its end (each notice is in the trace, read or not).
        std::vector<std::string> steps;
        EXPECT_EQ(sent_between_steps(sparse.err, &steps),
                  (std::vector<std::string>{"0: raw 20 0 0 3 0", "30: key a down 1", "90: quit"}));
        EXPECT_EQ(steps.size(), 90u);
        std::vector<unsigned> published;
        std::istringstream err(sparse.err);
        for (std::string line; std::getline(err, line);)
            if (line.rfind("trace out: frame ", 0) == 0) published.push_back((unsigned)atoi(line.c_str() + 17));
        std::vector<unsigned> thirty(30);
        for (unsigned i = 0; i < 30; i++) thirty[i] = i + 1;
        EXPECT_EQ(published, thirty);
        // Every frame it shows is the one of every third update, under its own
        // number, in each run alike. Only how many it could copy rests with the
        // machine: such a game's frame can come after its step was given up and
        // be overwritten before it is read (or, the last, come after the count),
        // and the summary says how many were.
        std::map<unsigned, std::string> h = frame_hashes(sparse.out);
        for (auto& [n, hash] : h) EXPECT_EQ(hash, all[3 * n]) << "frame " << n << "\n" << sparse.out;
        long counted = counted_frames(sparse.out);
        EXPECT_LE(counted, 30) << sparse.out;
        EXPECT_EQ((long)h.size() + missed_frames(sparse.out), counted) << sparse.out;
        if (!h.empty()) {
            EXPECT_LE(h.rbegin()->first, (unsigned)counted) << sparse.out;
        }
    }

    // And one that never presents steps through its seconds of game time.
    tool_result none = run_tool({bin_path("mallowbox-run"), guest_path("kit_flood"), "--seconds", "1", "--verbose"},
                                dir.path, 60000);
    ASSERT_TRUE(none.ended);
    EXPECT_EQ(none.code, 0) << none.err;
    std::vector<std::string> steps;
    sent_between_steps(none.err, &steps);
    EXPECT_EQ(steps.size(), 60u);
    EXPECT_NE(none.out.find("no frame was published"), std::string::npos) << none.out;
}
