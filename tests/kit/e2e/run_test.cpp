// tests/kit/e2e/run_test.cpp: mallowbox-run end to end: a script's input changes
// the demo game's frames at the frame the script names and not before, the same
// script gives the same frames again, a recorded session replays to the same
// frames, and the PNG, WAV and error outputs.
#include <gtest/gtest.h>

#include "harness.h"
#include "script.h"
#include "tool_run.h"

namespace {

std::vector<std::string> breakout_run(const std::string& script, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR,
                                     "--hashes", "--quiet"};
    if (!script.empty()) args.insert(args.end(), {"--script", script});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The first frame number at or after `from` whose hash differs from frame `from - 1`'s; 0 when none.
unsigned first_change(const std::map<unsigned, std::string>& h, unsigned from) {
    auto before = h.find(from - 1);
    if (before == h.end()) return 0;
    for (auto it = h.find(from); it != h.end(); ++it)
        if (it->second != before->second) return it->first;
    return 0;
}

}  // namespace

TEST(Runner, AScriptedKeyChangesTheFramesWhereTheScriptSays) {
    temp_dir dir;
    // Space at frame 20 starts the game; frame 45 ends the run.
    ASSERT_TRUE(write_file(dir.file("start.script"), "frame 20 key space down\nframe 23 key space up\nframe 45 end\n"));
    tool_result run = run_tool(breakout_run(dir.file("start.script")), dir.path);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.code, 0) << run.err;
    std::map<unsigned, std::string> h = frame_hashes(run.out);
    EXPECT_NE(run.out.find("frames: 45\n"), std::string::npos) << run.out;
    ASSERT_TRUE(h.count(1) && h.count(20)) << run.out;
    EXPECT_EQ(h.rbegin()->first, 45u);
    // The title screen stands still until the key ...
    for (unsigned f = 2; f <= 20; f++)
        if (h.count(f)) {
            EXPECT_EQ(h[f], h[1]) << "frame " << f;
        }
    // ... which the game takes at the next step; a runner that came late by a
    // step or two would still pass, one that lost the key would not.
    unsigned changed = first_change(h, 21);
    EXPECT_GE(changed, 21u);
    EXPECT_LE(changed, 23u);

    // Without the key the title stays.
    ASSERT_TRUE(write_file(dir.file("idle.script"), "frame 45 end\n"));
    tool_result idle = run_tool(breakout_run(dir.file("idle.script")), dir.path);
    ASSERT_EQ(idle.code, 0) << idle.err;
    std::map<unsigned, std::string> still = frame_hashes(idle.out);
    EXPECT_EQ(still.rbegin()->first, 45u);
    for (auto& [f, hash] : still) EXPECT_EQ(hash, h[1]) << "frame " << f;
}

TEST(Runner, TheSameScriptGivesTheSameFrames) {
    temp_dir dir;
    // Start, launch leaning right, then move the paddle left for a while.
    ASSERT_TRUE(write_file(dir.file("play.script"), "frame 5 key space down\nframe 6 key space up\n"
                                                    "frame 10 key right down\nframe 12 key space down\n"
                                                    "frame 13 key space up\nframe 20 key right up\n"
                                                    "frame 30 key left down\nframe 60 key left up\nframe 90 end\n"));
    tool_result first = run_tool(breakout_run(dir.file("play.script")), dir.path);
    tool_result second = run_tool(breakout_run(dir.file("play.script")), dir.path);
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(second.code, 0) << second.err;
    std::map<unsigned, std::string> a = frame_hashes(first.out), b = frame_hashes(second.out);
    ASSERT_GE(a.size(), 80u) << first.out;  // a frame now and then may be overwritten before it is read
    size_t compared = 0;
    for (auto& [f, hash] : a)
        if (b.count(f)) {
            EXPECT_EQ(hash, b[f]) << "frame " << f;
            compared++;
        }
    EXPECT_GE(compared, 70u);
    EXPECT_EQ(a.rbegin()->second, b.rbegin()->second);
    // The ball moved: the frames of play are not all alike.
    EXPECT_NE(a[60], a[90]);
}

TEST(Runner, ARecordedSessionReplaysToTheSameFrames) {
    temp_dir dir;
    // Stamped by time, the input lands at whatever frame the clock gives; the
    // recording keeps where it landed.
    ASSERT_TRUE(write_file(dir.file("timed.script"), "time 0.3 key a down\ntime 0.55 move 3 -4\n"
                                                     "time 0.8 key a up\ntime 1.0 text \"hi\"\n"
                                                     "time 1.2 pad 1 b down\n"));
    std::vector<std::string> base = {bin_path("mallowbox-run"), guest_path("kit_steps"), "--hashes", "--quiet"};
    std::vector<std::string> record = base, replay = base;
    record.insert(record.end(), {"--script", dir.file("timed.script"), "--record", dir.file("session"),
                                 "--seconds", "1.6", "--frames", "0"});
    replay.insert(replay.end(), {"--replay", dir.file("session")});
    tool_result recorded = run_tool(record, dir.path);
    ASSERT_EQ(recorded.code, 0) << recorded.err;

    std::string text, error;
    ASSERT_TRUE(read_text_file(dir.file("session"), &text));
    std::vector<script_line> lines;
    ASSERT_TRUE(script_parse(text, &lines, &error)) << error << "\n" << text;
    ASSERT_EQ(lines.size(), 6u) << text;  // five records and the end
    for (size_t i = 0; i < 5; i++) {
        EXPECT_FALSE(lines[i].at_time) << text;
        EXPECT_GE(lines[i].frame, 1u) << text;
        if (i) {
            EXPECT_GT(lines[i].frame, lines[i - 1].frame) << text;
        }
    }
    EXPECT_TRUE(lines[5].end);

    tool_result replayed = run_tool(replay, dir.path);
    ASSERT_EQ(replayed.code, 0) << replayed.err;
    std::map<unsigned, std::string> a = frame_hashes(recorded.out), b = frame_hashes(replayed.out);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.rbegin()->first, b.rbegin()->first) << "the replay ends where the recording did";
    size_t compared = 0;
    for (auto& [f, hash] : a)
        if (b.count(f)) {
            EXPECT_EQ(hash, b[f]) << "frame " << f << "\n" << text;
            compared++;
        }
    EXPECT_GE(compared, a.size() * 9 / 10);
    EXPECT_EQ(a.rbegin()->second, b.rbegin()->second);

    // The input mattered: without it the frames differ from the recording's.
    std::vector<std::string> plain = base;
    plain.insert(plain.end(), {"--frames", std::to_string(a.rbegin()->first)});
    std::map<unsigned, std::string> c = frame_hashes(run_tool(plain, dir.path).out);
    EXPECT_NE(c.rbegin()->second, a.rbegin()->second);
}

TEST(Runner, WritesThePngAndTheAudioAsWav) {
    temp_dir dir;
    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR,
                                "--frames", "60", "--quiet", "--png", dir.file("last.png"), "--wav",
                                dir.file("sound.wav"), "--png-every", dir.file("every")},
                               dir.path);
    ASSERT_EQ(run.code, 0) << run.err;
    std::string png = read_file(dir.file("last.png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xf0", 8));  // 320 x 240
    EXPECT_TRUE(file_exists(dir.file("every/frame-000001.png")));
    EXPECT_TRUE(file_exists(dir.file("every/frame-000060.png")));

    // A second of game at 48,000 frames a second, give or take what the
    // pretend device held at the end.
    std::string wav = read_file(dir.file("sound.wav"));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.substr(22, 2), std::string("\x02\x00", 2));          // two channels
    EXPECT_EQ(wav.substr(24, 4), std::string("\x80\xbb\x00\x00", 4));  // 48,000 Hz
    double seconds = (wav.size() - 44) / 4.0 / 48000;
    EXPECT_GT(seconds, 0.5) << run.out;
    EXPECT_LT(seconds, 2.0) << run.out;
}

TEST(Runner, ABadScriptOrCommandLineIsRefused) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("bad.script"), "frame 1 key space down\nframe 2 key spacebar up\n"));
    tool_result bad = run_tool(breakout_run(dir.file("bad.script")), dir.path);
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("line 2: unknown key name 'spacebar'"), std::string::npos) << bad.err;
    tool_result usage = run_tool({bin_path("mallowbox-run"), "--frames"}, dir.path);
    EXPECT_EQ(usage.code, 2);
    EXPECT_NE(usage.err.find("usage: mallowbox-run"), std::string::npos);
}
