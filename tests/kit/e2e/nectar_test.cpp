// tests/kit/e2e/nectar_test.cpp: the nectar example (examples/nectar/), a game
// written as main() with a loop that sleeps and reads its packed data folder
// with fopen, run headless as its own CI would run it: a script of keys plays
// its first garden to the end, one step of the game a step of the runner, with
// its log lines at the steps the keys make; its sound arrives in the update
// that played it; a recorded session, which ends where the game quits, replays
// hash for hash, run after run. (Its golden test and the viewer's are beside
// breakout's, in golden/ and play_test.cpp.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "tool_run.h"

#ifdef WITH_LIBC

namespace {

// Space starts the game; right, down, left and up, each held until the bee has
// met the hedge, fly over the four flowers of the first garden and home.
const char* FIRST_GARDEN =
    "step 10 key space down\nstep 12 key space up\n"
    "step 20 key right down\nstep 170 key right up\n"
    "step 180 key down down\nstep 290 key down up\n"
    "step 300 key left down\nstep 450 key left up\n"
    "step 460 key up down\nstep 540 key up up\n"
    "step 700 end\n";

std::vector<std::string> nectar_run(const temp_dir& dir, const std::string& script,
                                    const std::vector<std::string>& extra = {}) {
    EXPECT_TRUE(write_file(dir.file("keys.script"), script));
    std::vector<std::string> args = {bin_path("mallowbox-run"), guest_path("nectar"), "--script",
                                     dir.file("keys.script")};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The game's log lines, in order.
std::vector<std::string> logs(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = out.find("log: "); at != std::string::npos; at = out.find("log: ", at + 1))
        lines.push_back(out.substr(at + 5, out.find('\n', at) - at - 5));
    return lines;
}

// The samples of mallowbox-run's WAV file (16-bit stereo at 48,000 Hz, a
// 44-byte header), left and right of each frame.
std::vector<int16_t> samples(const std::string& path) {
    std::string wav = read_file(path);
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < wav.size(); i += 2) out.push_back((int16_t)((uint8_t)wav[i] | (uint8_t)wav[i + 1] << 8));
    return out;
}

const size_t FRAMES_A_STEP = 48000 / 60;

}  // namespace

TEST(Nectar, KeysPlayTheFirstGardenWithItsLogLinesAndSound) {
    temp_dir dir;
    tool_result run = run_tool(nectar_run(dir, FIRST_GARDEN, {"--wav", dir.file("sound.wav")}), dir.path);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.code, 0) << run.err;
    // One turn of the game's loop a step: the bee takes 8 for a tile, so each
    // flower comes 8 steps a tile after the key (the turn that starts, while
    // the game starts, is its first).
    EXPECT_EQ(logs(run.out), (std::vector<std::string>{
                                 "nectar: ready, 3 levels",
                                 "nectar: game 1 started",
                                 "nectar: level 1, Garden gate: 4 flowers, 0 wasps",
                                 "nectar: flower 1 of 4 at step 85, score 10",
                                 "nectar: flower 2 of 4 at step 229, score 20",
                                 "nectar: flower 3 of 4 at step 365, score 30",
                                 "nectar: flower 4 of 4 at step 485, score 40",
                                 "nectar: level 1 done at step 517, bonus 160, score 200",
                                 "nectar: level 2, Orchard: 10 flowers, 2 wasps",
                             }))
        << run.out;
    EXPECT_NE(run.out.find("\nframes: 700\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("missed frames"), std::string::npos) << run.out;

    // Its sound, step for step: the title is silent, the garden hums.
    std::vector<int16_t> played = samples(dir.file("sound.wav"));
    ASSERT_GE(played.size(), 2 * 699 * FRAMES_A_STEP) << run.out;
    size_t first_sound = 0;
    while (first_sound < played.size() && played[first_sound] == 0) first_sound++;
    EXPECT_GE(first_sound / 2, 10 * FRAMES_A_STEP) << "sound before the game started";
    EXPECT_LT(first_sound / 2, 13 * FRAMES_A_STEP) << "no hum once the game started";

    // The same keys, but right let go a tile before the first flower: the sound
    // is the same to the frame until the update that picked it, which adds the
    // chime from its own first frame on.
    std::string short_of_it = FIRST_GARDEN;
    short_of_it.replace(short_of_it.find("step 170 key right up"), 21, "step 70 key right up");
    tool_result other = run_tool(nectar_run(dir, short_of_it, {"--wav", dir.file("other.wav")}), dir.path);
    ASSERT_EQ(other.code, 0) << other.err;
    EXPECT_EQ(other.out.find("flower 1 of 4 at step 85"), std::string::npos) << other.out;
    std::vector<int16_t> without = samples(dir.file("other.wav"));
    size_t differs = 0;
    while (differs < played.size() && differs < without.size() && played[differs] == without[differs]) differs++;
    EXPECT_GE(differs / 2, 84 * FRAMES_A_STEP) << "the chime came before the update that played it";
    EXPECT_LT(differs / 2, 85 * FRAMES_A_STEP) << "the chime did not come in the update that played it";
}

TEST(Nectar, ARecordedSessionReplaysHashForHashToTheGamesOwnEnd) {
    temp_dir dir;
    // The first garden, then the second's first flower, a wasp's sting and Escape.
    std::string script = FIRST_GARDEN;
    script.replace(script.find("step 700 end"), 12,
                   "step 660 key down down\nstep 710 key down up\nstep 712 key right down\nstep 790 key right up\n"
                   "step 792 key up down\nstep 840 key up up\nstep 842 key right down\nstep 910 key right up\n"
                   "step 912 key down down\nstep 950 key down up\nstep 1050 key right down\n"
                   "step 1090 key right up\nstep 1380 key escape down\nstep 1381 key escape up\nstep 1500 end\n");
    tool_result recorded = run_tool(nectar_run(dir, script, {"--record", dir.file("session"), "--hashes"}), dir.path);
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    std::vector<std::string> lines = logs(recorded.out);
    ASSERT_GE(lines.size(), 3u) << recorded.out;
    EXPECT_EQ(lines[lines.size() - 3], "nectar: flower 1 of 10 at step 825, score 210") << recorded.out;
    EXPECT_EQ(lines[lines.size() - 2], "nectar: stung at step 1091, 2 lives left") << recorded.out;
    EXPECT_EQ(lines.back(), "nectar: bye, score 210") << recorded.out;

    // Escape ended the game: the recording ends there, and so does each replay.
    std::map<unsigned, std::string> want = frame_hashes(recorded.out);
    EXPECT_EQ(want.size(), 1381u) << recorded.out;
    std::string first;
    for (int i = 0; i < 2; i++) {
        tool_result replay = run_tool(
            {bin_path("mallowbox-run"), guest_path("nectar"), "--replay", dir.file("session"), "--hashes"}, dir.path);
        ASSERT_EQ(replay.code, 0) << replay.err;
        EXPECT_EQ(frame_hashes(replay.out), want) << "replay " << i + 1 << " differs from the recorded run";
        EXPECT_EQ(logs(replay.out), lines) << replay.out;
        if (i == 0) first = replay.out;
        EXPECT_EQ(replay.out, first) << "the second replay differs from the first";
    }
}

#endif  // WITH_LIBC
