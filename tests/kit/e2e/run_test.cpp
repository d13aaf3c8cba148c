// tests/kit/e2e/run_test.cpp: mallowbox-run end to end: a script's input changes
// the demo game's frames at the frame the script names and not before, a
// recorded session replays to the same frames, and the PNG, WAV and errors.
#include <gtest/gtest.h>
#include <stdlib.h>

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

// The summary's frame count ("frames: N"), or -1.
long counted_frames(const std::string& out) {
    size_t at = out.find("\nframes: ");
    return at == std::string::npos ? -1 : atol(out.c_str() + at + 9);
}

// The first frame whose hash differs from the first frame's; 0 when none. A
// frame the runner could not copy in time is simply not in the map.
unsigned first_change(const std::map<unsigned, std::string>& h) {
    for (auto& [f, hash] : h)
        if (hash != h.begin()->second) return f;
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
    EXPECT_EQ(counted_frames(run.out), 45) << run.out;
    ASSERT_FALSE(h.empty()) << run.out;
    EXPECT_LE(h.begin()->first, 10u) << run.out;
    // The title screen stands still until the key, which the game takes at the
    // next step; a runner late by a step or two still passes, a lost key not.
    unsigned changed = first_change(h);
    EXPECT_GE(changed, 21u) << run.out;
    EXPECT_LE(changed, 25u) << run.out;

    // Without the key the title stays.
    ASSERT_TRUE(write_file(dir.file("idle.script"), "frame 45 end\n"));
    tool_result idle = run_tool(breakout_run(dir.file("idle.script")), dir.path);
    ASSERT_EQ(idle.code, 0) << idle.err;
    std::map<unsigned, std::string> still = frame_hashes(idle.out);
    EXPECT_EQ(counted_frames(idle.out), 45) << idle.out;
    for (auto& [f, hash] : still) EXPECT_EQ(hash, h.begin()->second) << "frame " << f;
}

TEST(Runner, ARecordedSessionReplaysToTheSameFrames) {
    temp_dir dir;
    // Stamped by time, the input lands at whatever frame the clock gives; the
    // recording keeps where it landed. The first stamp comes after the first
    // frame even where start-up is slow (under ASan it takes up to 0.7 s).
    ASSERT_TRUE(write_file(dir.file("timed.script"), "time 1.0 key a down\ntime 1.25 move 3 -4\n"
                                                     "time 1.5 key a up\ntime 1.7 text \"hi\"\n"
                                                     "time 1.9 pad 1 b down\n"));
    std::vector<std::string> base = {bin_path("mallowbox-run"), guest_path("kit_steps"), "--hashes", "--quiet"};
    std::vector<std::string> record = base, replay = base;
    record.insert(record.end(), {"--script", dir.file("timed.script"), "--record", dir.file("session"),
                                 "--seconds", "2.3", "--frames", "0"});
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
    long frames = counted_frames(recorded.out);
    EXPECT_EQ(counted_frames(replayed.out), frames) << "the replay ends where the recording did";
    EXPECT_EQ((long)lines[5].frame, frames);
    size_t compared = 0;
    for (auto& [f, hash] : a)
        if (b.count(f)) {
            EXPECT_EQ(hash, b[f]) << "frame " << f << "\n" << text;
            compared++;
        }
    EXPECT_GE(compared, (size_t)frames / 2);

    // The input mattered: without it the frames after the first record differ.
    std::vector<std::string> plain = base;
    plain.insert(plain.end(), {"--frames", std::to_string(frames)});
    std::map<unsigned, std::string> c = frame_hashes(run_tool(plain, dir.path).out);
    size_t differ = 0;
    for (auto& [f, hash] : a)
        if (c.count(f) && f > lines[0].frame) differ += c[f] != hash;
    EXPECT_GT(differ, 0u);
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
