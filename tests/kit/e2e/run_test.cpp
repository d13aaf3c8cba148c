// tests/kit/e2e/run_test.cpp: mallowbox-run end to end: a script's input changes
// the demo game's frames at the frame the script names and not before, a
// recorded session replays to the same frames, its replay hint works pasted as
// it is, a game's path cannot forge lines of its recording, a sandbox that
// floods its standard error shown by its tail, a game whose update never
// returns named, a signal ends the run as its own end would, the PNG, GIF and
// WAV, the game's text kept from steering the terminal, the trace of --verbose,
// whole lines with both streams in one file, and the hashes and the game's lines
// in the order the game made them.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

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
    // Stamped by time, the input goes out at the step the game's clock gives
    // (20 a second for this guest); the recording keeps the step.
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
    const uint64_t steps[] = {20, 25, 30, 34, 38, 46};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(lines[i].step, steps[i]) << text;
        EXPECT_EQ(lines[i].offset, 0) << text;
    }
    EXPECT_TRUE(lines[5].end);

    tool_result replayed = run_tool(replay, dir.path);
    ASSERT_EQ(replayed.code, 0) << replayed.err;
    std::map<unsigned, std::string> a = frame_hashes(recorded.out), b = frame_hashes(replayed.out);
    ASSERT_FALSE(a.empty());
    long frames = counted_frames(recorded.out);
    EXPECT_EQ(counted_frames(replayed.out), frames) << "the replay ends where the recording did";
    EXPECT_EQ(frames, 46);
    EXPECT_EQ(a, b) << "the replay's frames are the recorded run's, every one";
    EXPECT_EQ(recorded.out.find("missed frames"), std::string::npos) << recorded.out;

    // The input mattered, from the update after its step on: without it the
    // first 20 frames are the same and the 21st is not.
    std::vector<std::string> plain = base;
    plain.insert(plain.end(), {"--frames", std::to_string(frames)});
    std::map<unsigned, std::string> c = frame_hashes(run_tool(plain, dir.path).out);
    ASSERT_EQ(c.size(), 46u);
    for (unsigned f = 1; f <= 20; f++) EXPECT_EQ(c[f], a[f]) << "frame " << f;
    EXPECT_NE(c[21], a[21]);
}

TEST(Runner, WritesThePngTheGifAndTheAudioAsWav) {
    temp_dir dir;
    // Started, so that the pictures move.
    ASSERT_TRUE(write_file(dir.file("start.script"), "frame 5 key space down\nframe 8 key space up\n"));
    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR,
                                "--script", dir.file("start.script"),
                                "--frames", "60", "--quiet", "--png", dir.file("last.png"), "--wav",
                                dir.file("sound.wav"), "--png-every", dir.file("every"), "--gif", dir.file("run.gif")},
                               dir.path);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("wrote " + dir.file("run.gif") + " ("), std::string::npos) << run.out;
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

    // The film: the game's size, its pictures lasting about the second it ran.
    int error = 0;
    GifFileType* gif = DGifOpenFileName(dir.file("run.gif").c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->SWidth, 320);
    EXPECT_EQ(gif->SHeight, 240);
    EXPECT_GE(gif->ImageCount, 2);
    int hundredths = 0;
    for (int i = 0; i < gif->ImageCount; i++) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
        EXPECT_GE(gcb.DelayTime, 2);
        hundredths += gcb.DelayTime;
    }
    EXPECT_GT(hundredths, 50);
    EXPECT_LT(hundredths, 400);
    DGifCloseFile(gif, &error);
}

TEST(Runner, TheReplayHintOfARecordingWorksPastedAsItIs) {
    temp_dir dir;
    // The paths as a user gives them: relative, one with a space.
    ASSERT_EQ(symlink(ASSETS_DIR, dir.file("my assets").c_str()), 0);
    ASSERT_TRUE(write_file(dir.file("break out.wasm"), read_file(guest_path("breakout"))));
    ASSERT_TRUE(write_file(dir.file("start.script"), "frame 20 key space down\nframe 23 key space up\nframe 60 end\n"));
    tool_result recorded = run_shell(bin_path("mallowbox-run") + " 'break out.wasm' --assets 'my assets' --store save "
                                     "--script start.script --record session --png last.png",
                                     dir.path, dir.path);
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    ASSERT_NE(recorded.out.find("log: breakout: game started"), std::string::npos) << recorded.out;
    // The recording carries the store it started from: the hint needs none.
    std::string hint = replay_hint(read_file(dir.file("session")));
    EXPECT_EQ(hint, bin_path("mallowbox-run") + " 'break out.wasm' --assets 'my assets' --replay session");
    tool_result replayed = run_shell(hint, dir.path, dir.path);
    EXPECT_EQ(replayed.code, 0) << hint << "\n" << replayed.err;
    EXPECT_NE(replayed.out.find("log: breakout: game started"), std::string::npos) << hint << "\n" << replayed.out;
    EXPECT_NE(replayed.out.find("\nframes: 60\n"), std::string::npos) << replayed.out;
}

namespace {

// A save of kit_saver: its counter, little-endian.
std::string counter_save(uint32_t n) {
    return std::string{(char)(n & 0xFF), (char)(n >> 8 & 0xFF), (char)(n >> 16 & 0xFF), (char)(n >> 24)};
}

// mallowbox-run on kit_saver, run in `dir` with paths relative to it, as a user's.
tool_result saver_run(const temp_dir& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path,
                                     bin_path("mallowbox-run"), guest_path("kit_saver")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(args, dir.path);
}

}  // namespace

TEST(RunnerStore, AReplayStartsFromTheRecordedSaveWhateverTheStoreHoldsNow) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("save"), counter_save(5)));
    ASSERT_TRUE(write_file(dir.file("keys.script"), "step 3 key a down\nstep 4 key a up\nstep 12 end\n"));
    // The live session: it starts at 5 and saves 6 into the user's store.
    tool_result live = saver_run(dir, {"--store", "save", "--script", "keys.script", "--record", "session",
                                       "--png", "live.png"});
    ASSERT_EQ(live.code, 0) << live.err;
    EXPECT_NE(live.out.find("log: saver: started at 5\n"), std::string::npos) << live.out;
    EXPECT_EQ(read_file(dir.file("save")), counter_save(6));
    std::string session = read_file(dir.file("session"));
    std::vector<script_line> lines;
    script_store recorded;
    std::string why;
    ASSERT_TRUE(script_parse(session, &lines, &why, &recorded)) << why;
    EXPECT_TRUE(recorded.given) << session;
    EXPECT_EQ(recorded.bytes, counter_save(5)) << session;

    // Its replay starts from the save it recorded, not from what the store holds
    // now, and leaves the store as it is; so does the hint, pasted as it is.
    std::string hint = replay_hint(session);
    EXPECT_EQ(hint.find("--store"), std::string::npos) << hint;
    for (const std::string& command : {bin_path("mallowbox-run") + " " + guest_path("kit_saver") +
                                           " --replay session --png replayed.png",
                                       hint + " --png replayed.png"}) {
        unlink(dir.file("replayed.png").c_str());
        tool_result replayed = run_shell(command, dir.path, dir.path);
        ASSERT_EQ(replayed.code, 0) << command << "\n" << replayed.err;
        EXPECT_NE(replayed.out.find("log: saver: started at 5\n"), std::string::npos) << command << "\n" << replayed.out;
        EXPECT_EQ(read_file(dir.file("replayed.png")), read_file(dir.file("live.png"))) << command;
        EXPECT_EQ(read_file(dir.file("save")), counter_save(6)) << command;
    }

    // --store names another start: a copy of it, which is left as it was too.
    ASSERT_TRUE(write_file(dir.file("other"), counter_save(9)));
    tool_result other = saver_run(dir, {"--replay", "session", "--store", "other"});
    ASSERT_EQ(other.code, 0) << other.err;
    EXPECT_NE(other.out.find("log: saver: started at 9\n"), std::string::npos) << other.out;
    EXPECT_EQ(read_file(dir.file("other")), counter_save(9));

    // A recording of no store replays without one, as an older recording does.
    ASSERT_TRUE(write_file(dir.file("old.session"), "# an older recording\nstep 3 key a down\nstep 6 end\n"));
    tool_result old = saver_run(dir, {"--replay", "old.session"});
    ASSERT_EQ(old.code, 0) << old.err;
    EXPECT_NE(old.out.find("log: saver: started at 0\n"), std::string::npos) << old.out;
    old = saver_run(dir, {"--replay", "old.session", "--store", "save"});
    ASSERT_EQ(old.code, 0) << old.err;
    EXPECT_NE(old.out.find("log: saver: started at 6\n"), std::string::npos) << old.out;
    EXPECT_EQ(read_file(dir.file("save")), counter_save(6));

    // A store that cannot be read is said, before the game starts.
    ASSERT_EQ(mkdir(dir.file("a folder").c_str(), 0755), 0);
    tool_result unreadable = saver_run(dir, {"--replay", "session", "--store", "a folder"});
    EXPECT_EQ(unreadable.code, 2);
    EXPECT_EQ(unreadable.err, "mallowbox-run: can't read the store a folder: Is a directory\n");
}

TEST(RunnerStore, AGoldenTestOfAGameThatSavesPassesRunAfterRunAndLeavesTheStoreAlone) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("golden.save"), counter_save(7)));
    ASSERT_TRUE(write_file(dir.file("keys.script"), "step 3 key a down\nstep 4 key a up\nstep 12 end\n"));
    for (const char* input : {"--script", "--replay"}) {
        std::vector<std::string> common = {"--store", "golden.save", input, "keys.script"};
        std::vector<std::string> hashes = common;
        hashes.push_back("--hashes");
        tool_result written = saver_run(dir, hashes);
        ASSERT_EQ(written.code, 0) << written.err;
        EXPECT_NE(written.out.find("log: saver: started at 7\n"), std::string::npos) << written.out;
        ASSERT_EQ(frame_hashes(written.out).size(), 12u) << written.out;
        ASSERT_TRUE(write_file(dir.file("expected"), written.out));
        std::vector<std::string> check = common;
        check.insert(check.end(), {"--check", "expected"});
        for (int run = 1; run <= 2; run++) {
            tool_result checked = saver_run(dir, check);
            EXPECT_EQ(checked.code, 0) << input << ", run " << run << ": " << checked.err;
            EXPECT_NE(checked.out.find("checked 12 frames against expected"), std::string::npos) << checked.out;
        }
        EXPECT_EQ(read_file(dir.file("golden.save")), counter_save(7)) << input;
    }
}

TEST(Runner, AFailedCheckEndsItsSummaryAndPictureAtTheFrameThatDiffered) {
    temp_dir dir;
    std::vector<std::string> base = {bin_path("mallowbox-run"), guest_path("kit_steps"), "--frames", "6", "--quiet"};
    std::vector<std::string> write = base, every = base;
    write.push_back("--hashes");
    every.insert(every.end(), {"--png-every", dir.file("every")});
    tool_result written = run_tool(write, dir.path);
    ASSERT_EQ(written.code, 0) << written.err;
    ASSERT_EQ(run_tool(every, dir.path).code, 0);
    for (unsigned differs : {1u, 3u}) {
        std::string expected = written.out;
        size_t at = expected.find("frame " + std::to_string(differs) + " ");
        ASSERT_NE(at, std::string::npos) << expected;
        expected.replace(expected.find(' ', at + 6) + 1, 16, "0123456789abcdef");
        ASSERT_TRUE(write_file(dir.file("expected"), expected));
        std::vector<std::string> check = base;
        check.insert(check.end(), {"--check", dir.file("expected"), "--png", dir.file("last.png")});
        tool_result checked = run_tool(check, dir.path);
        EXPECT_EQ(checked.code, 1) << checked.err;
        EXPECT_NE(checked.err.find("frame " + std::to_string(differs) + " differs from "), std::string::npos)
            << checked.err;
        EXPECT_EQ(counted_frames(checked.out), (long)differs) << checked.out;
        EXPECT_NE(checked.out.find("last frame: 4x4, number " + std::to_string(differs) + "\n"), std::string::npos)
            << checked.out;
        char name[64];
        snprintf(name, sizeof name, "every/frame-%06u.png", differs);
        EXPECT_EQ(read_file(dir.file("last.png")), read_file(dir.file(name))) << "the picture is the frame that differed";
    }
}

TEST(Runner, AGamesPathCannotForgeLinesOfItsRecording) {
    temp_dir dir;
    // A name whose line breaks would start lines of their own in the header.
    std::string game = "g\nstep 0 text \"INJECTED\"\n# it's.wasm";
    ASSERT_TRUE(write_file(dir.file(game), read_file(guest_path("kit_steps"))));
    ASSERT_TRUE(write_file(dir.file("keys.script"), "step 1 key a down\nstep 2 text \"real\"\nstep 3 end\n"));
    tool_result recorded = run_tool({bin_path("mallowbox-run"), dir.file(game), "--script", dir.file("keys.script"),
                                     "--record", dir.file("session")},
                                    dir.path);
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    std::string session = read_file(dir.file("session"));
    std::vector<script_line> lines;
    std::string why;
    ASSERT_TRUE(script_read(dir.file("session"), &lines, &why)) << why;
    ASSERT_EQ(lines.size(), 3u) << session;  // the key, the text and the end
    EXPECT_EQ(session.find("INJECTED\n"), std::string::npos) << session;

    // The hint, pasted as it is, replays the very records that were sent.
    std::string hint = replay_hint(session);
    ASSERT_NE(hint, "") << session;
    tool_result replayed = run_shell(hint + " --verbose", dir.path, dir.path, 60000, "/bin/bash");
    ASSERT_EQ(replayed.code, 0) << hint << "\n" << replayed.err;
    std::vector<std::string> sent;
    std::istringstream err(replayed.err);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("trace in: ", 0) == 0 && line.rfind("trace in: step ", 0) != 0) sent.push_back(line.substr(10));
    EXPECT_EQ(sent, (std::vector<std::string>{"key a down 1", "text \"real\"", "quit"})) << replayed.err;
}

TEST(RunnerEnd, ASandboxThatFloodsStandardErrorIsShownByItsTail) {
    temp_dir dir;
    // The runner starts the mallowbox beside it: here one that floods its
    // standard error with 64 MiB and ends.
    ASSERT_TRUE(write_file(dir.file("mallowbox-run"), read_file(bin_path("mallowbox-run"))));
    ASSERT_TRUE(write_file(dir.file("mallowbox"), "#!/bin/sh\nexec >&2\nyes 'a line of noise from the sandbox' | "
                                                  "head -c 67108864\necho\necho 'the last line'\n"));
    ASSERT_EQ(chmod(dir.file("mallowbox-run").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("mallowbox").c_str(), 0755), 0);
    tool_result run = run_tool({dir.file("mallowbox-run"), guest_path("kit_steps")}, dir.path);
    ASSERT_TRUE(run.ended);
    EXPECT_LE(run.err.size(), SANDBOX_STDERR_KEPT + 1024) << "all of the flood was printed";
    EXPECT_EQ(run.err.rfind("[... ", 0), 0u) << run.err.substr(0, 200);
    EXPECT_NE(run.err.find(" bytes of standard error left out ...]\na line of noise from the sandbox\n"), std::string::npos)
        << run.err.substr(0, 200);
    EXPECT_NE(run.err.find("\nthe last line\n"), std::string::npos) << run.err.substr(run.err.size() > 200 ? run.err.size() - 200 : 0);
}

TEST(RunnerEnd, AGameWhoseUpdateNeverReturnsIsNamedAndFails) {
    // hostile_stuck's update loops for ever from the step after "raw 33". Without
    // a watchdog the sandbox ends at the runner's quit, leaving the update behind;
    // with one it ends itself at the bound. Either way the run fails and says why.
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("stuck.script"), "step 2 raw 33 0 0 0 0\n"));
    struct {
        std::vector<std::string> extra;
        const char* line;
    } cases[] = {
        {{}, "mallowbox-run: the game's update has not returned for "},
        {{"--watchdog", "300"}, "mallowbox: ollix_update ran for more than 300 ms\n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = {bin_path("mallowbox-run"), guest_path("hostile_stuck"), "--script",
                                         dir.file("stuck.script"), "--frames", "0", "--seconds", "0.2", "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        tool_result run = run_tool(args, dir.path);
        ASSERT_TRUE(run.ended) << c.line;
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("did not end"), std::string::npos) << run.err;
    }
}

TEST(RunnerEnd, ACSourceGivenAsTheGameIsNamedInOneLine) {
    temp_dir dir;
    tool_result run = run_tool({bin_path("mallowbox-run"), SOURCE_DIR "/examples/template/game.c"}, dir.path);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.err, "mallowbox: compile: this is C source, not a module: build it with mallowbox-cc\n");
}

TEST(Runner, ASignalEndsTheRunAsItsOwnEndWould) {

    for (int sig : {SIGINT, SIGTERM}) {
        temp_dir dir;
        tool_process run;
        ASSERT_TRUE(run.start({bin_path("mallowbox-run"), guest_path("kit_steps"), "--frames", "0", "--seconds", "0",
                               "--hashes", "--record", dir.file("session")},
                              {}, dir.file("out"), dir.file("err")));
        // Hash lines come as the frames do (standard output is line-buffered).
        ASSERT_TRUE(run.wait_for("frame 3 ", 20000)) << run.err();
        kill(run.pid, sig);
        ASSERT_TRUE(run.wait(20000)) << strsignal(sig);
        EXPECT_EQ(run.code, 0) << strsignal(sig) << "\n" << run.err();
        EXPECT_NE(run.err().find("mallowbox-run: stopped by a signal"), std::string::npos) << run.err();
        EXPECT_NE(run.out().find("\nframes: "), std::string::npos) << run.out();
        std::vector<script_line> lines;
        std::string why;
        ASSERT_TRUE(script_read(dir.file("session"), &lines, &why)) << why;
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().end) << read_file(dir.file("session"));
    }
}

TEST(Runner, AGamesTextCannotSteerTheTerminalAndVerboseTracesEveryRecord) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("keys.script"), "frame 2 key space down\nframe 12 end\n"));
    tool_result run = run_tool({bin_path("mallowbox-run"), guest_path("kit_talker"), "--script", dir.file("keys.script"),
                                "--verbose"},
                               dir.path);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    std::string hostile = "talker: \\x1b]0;owned\\x07\\x1b[2J red \\xc2\\x9b1m bidi \\xe2\\x80\\xaeevil plain \xc3\xa9 "
                          "\xe2\x9c\x93 bad \\xff\\xc3(";
    EXPECT_NE(run.out.find("log: " + hostile + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("log: talker: one\\nmallowbox-run: a line of its own\n"), std::string::npos) << run.out;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        EXPECT_NE(line.rfind("mallowbox-run: ", 0), 0u) << "a line of the game's posing as the runner's: " << line;

    // Each record in and out in one line of its own, the game's requests too.
    for (const std::string& want :
         {"trace out: log " + hostile, std::string("trace out: tick 30 per second"), std::string("trace out: text-input on"),
          std::string("trace out: mouse-mode 2 relative"), std::string("trace out: rumble pad 1 low 1000 high 2000 for 300 ms"),
          std::string("trace out: send 5 bytes \"hello\""), std::string("trace out: frame 1"),
          std::string("trace in: key space down 1"), std::string("trace in: quit")})
        EXPECT_NE(("\n" + run.err).find("\n" + want + "\n"), std::string::npos) << want << "\n" << run.err;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);)
        EXPECT_EQ(line.rfind("trace ", 0), 0u) << line;
}

TEST(Runner, LinesStayWholeWithBothStreamsInOneFile) {
    temp_dir dir;
    // Long enough for the runner to think of progress, which is for a person
    // at a terminal and never falls between the hash lines in a file.
    tool_process run;
    ASSERT_TRUE(run.start({bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR, "--seconds",
                           "5.5", "--frames", "0", "--hashes"},
                          {}, dir.file("both"), dir.file("both")));
    ASSERT_TRUE(run.wait(60000));
    EXPECT_EQ(run.code, 0);
    std::istringstream in(run.out());
    size_t hashes = 0;
    for (std::string line; std::getline(in, line);) {
        bool hash = line.size() > 23 && line.rfind("frame ", 0) == 0 && line[line.size() - 17] == ' ' &&
                    line.find_first_not_of("0123456789abcdef", line.size() - 16) == std::string::npos;
        hashes += hash;
        bool other = line.rfind("log: breakout: ", 0) == 0 || line.rfind("frames: ", 0) == 0 ||
                     line.rfind("last frame: ", 0) == 0 || line.rfind("missed frames: ", 0) == 0;
        EXPECT_TRUE(hash || other) << "a broken line: " << line;
    }
    EXPECT_GT(hashes, 100u);
}


// The runner copies a frame on one thread and prints on another, and a copy may
// be made before the lines the game said ahead of it were printed: they must
// still print in the stream's order, a game's line and its frame an update,
// stepped and in real time alike.
TEST(Runner, HashesAndTheGamesLinesPrintInTheOrderTheGameMadeThem) {
    temp_dir dir;
    struct {
        const char* mode;
        const char* frames;
    } cases[] = {{nullptr, "600"}, {"--realtime", "30"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {bin_path("mallowbox-run"), guest_path("kit_ticker"), "--frames", c.frames,
                                         "--hashes"};
        if (c.mode) args.push_back(c.mode);
        tool_result run = run_tool(args, dir.path);
        ASSERT_EQ(run.code, 0) << run.err;
        std::istringstream lines(run.out);
        std::string line, said;
        int n = 0, frames = atoi(c.frames);
        while (std::getline(lines, line) && n < frames) {
            if (line.rfind("log: ", 0) != 0 && line.rfind("frame ", 0) != 0) continue;
            said += line.substr(0, line.rfind("frame ", 0) == 0 ? line.rfind(' ') : std::string::npos) + "\n";
            if (line.rfind("frame ", 0) == 0) n++;
        }
        std::string want;
        for (int i = 1; i <= frames; i++)
            want += "log: ticker: update " + std::to_string(i) + "\nframe " + std::to_string(i) + "\n";
        EXPECT_EQ(said, want) << (c.mode ? c.mode : "stepped") << ":\n" << run.out;
    }
}

TEST(RunnerCache, TheGamesCodeIsKeptInTheUsersCacheFolderOrWhereToldOrNowhere) {
    struct cache_case {
        const char* what;
        std::vector<std::string> env, args;
        const char* folder;  // where the entry goes, under the test's folder; "" for nowhere
    } cases[] = {
        {"$XDG_CACHE_HOME", {"XDG_CACHE_HOME=@/xdg", "HOME=@/home"}, {}, "xdg/mallowbox"},
        {"no $XDG_CACHE_HOME: ~/.cache", {"XDG_CACHE_HOME=", "HOME=@/home"}, {}, "home/.cache/mallowbox"},
        {"a relative $XDG_CACHE_HOME counts for none", {"XDG_CACHE_HOME=xdg", "HOME=@/home"}, {},
         "home/.cache/mallowbox"},
        {"--cache DIR", {"XDG_CACHE_HOME=@/xdg", "HOME=@/home"}, {"--cache", "@/mine"}, "mine"},
        {"--no-cache", {"XDG_CACHE_HOME=@/xdg", "HOME=@/home"}, {"--no-cache"}, ""},
    };
    for (cache_case& c : cases) {
        temp_dir dir;
        auto here = [&](std::string s) {
            size_t at = s.find('@');
            return at == std::string::npos ? s : s.replace(at, 1, dir.path);
        };
        std::vector<std::string> env, args = breakout_run("", {"--frames", "3"});
        for (const std::string& e : c.env) env.push_back(here(e));
        for (const std::string& a : c.args) args.push_back(here(a));
        tool_result run = run_tool(args, dir.path, 60000, env);
        ASSERT_TRUE(run.ended) << c.what;
        EXPECT_EQ(run.code, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.what;
        for (const char* folder : {"xdg/mallowbox", "home/.cache/mallowbox", "mine"}) {
            struct stat st;
            bool there = stat(dir.file(folder).c_str(), &st) == 0;
            EXPECT_EQ(there, std::string(folder) == c.folder) << c.what << ": " << folder;
            if (!there) continue;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what << ": " << folder;
            std::string listing = run_shell("ls " + dir.file(folder), dir.path, dir.path).out;
            EXPECT_NE(listing.find(".compiled"), std::string::npos) << c.what << ": no entry in " << folder;
        }
    }
    temp_dir dir;
    tool_result both = run_tool(breakout_run("", {"--cache", dir.file("c"), "--no-cache"}), dir.path);
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("compiled code is kept in one folder or in none"), std::string::npos) << both.err;
}
