// tests/toolchain/media_test.cpp: the media game (tests/guests/media_game.c), a
// game on the SDK's drawing, PNG loader and mixer, as a module (freestanding, and
// with the C library when there is one) under mallowbox-run and as the same
// source built natively: the loaders say the same of its assets and of broken
// files, every frame has the native build's hash, the sound is the native
// build's sample for sample, and a second run makes the same frames and sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "tool_run.h"

namespace {

const char* const LOADED =
    "log: media: chime 0 (5000 frames, 11025 Hz), hum 0 (2 channels, 16 bits), sprite 0 (24x16), cut png -2, "
    "not png -1, float wav -3\n";
constexpr int UPDATES = 120;

std::vector<std::string> modules() {
#ifdef WITH_LIBC
    return {"media_game", "media_game_libc"};
#else
    return {"media_game"};
#endif
}

struct media_run {
    tool_result run;
    std::string audio;  // the WAV's frames
};

media_run run_module(const temp_dir& dir, const std::string& module, const std::string& wav) {
    media_run r;
    r.run = run_tool({bin_path("mallowbox-run"), guest_path(module), "--assets", MEDIA_ASSETS, "--frames",
                      std::to_string(UPDATES), "--hashes", "--wav", dir.file(wav)},
                     dir.path, 120000);
    std::string file = read_file(dir.file(wav));
    if (file.size() >= 44) r.audio = file.substr(44);
    return r;
}

}  // namespace

TEST(Media, TheModuleDrawsAndSoundsAsItsNativeBuildDoes) {
    temp_dir dir;
    tool_result native = run_tool({bin_path("media_native"), std::to_string(UPDATES), MEDIA_ASSETS, dir.file("native.raw")},
                                  dir.path);
    ASSERT_EQ(native.code, 0) << native.err;
    EXPECT_NE(native.out.find(LOADED), std::string::npos) << native.out;
    std::map<unsigned, std::string> want = frame_hashes(native.out);
    ASSERT_EQ(want.size(), (size_t)UPDATES);
    std::string sound = read_file(dir.file("native.raw"));
    ASSERT_EQ(sound.size(), (size_t)UPDATES * 800 * 4);  // 800 frames an update at 60 a second

    for (const std::string& module : modules()) {
        media_run m = run_module(dir, module, module + ".wav");
        ASSERT_EQ(m.run.code, 0) << module << "\n" << m.run.err;
        EXPECT_NE(m.run.out.find(LOADED), std::string::npos) << module << "\n" << m.run.out;
        std::map<unsigned, std::string> got = frame_hashes(m.run.out);
        EXPECT_EQ(got.size(), (size_t)UPDATES) << module;
        for (auto& [n, hash] : got) EXPECT_EQ(hash, want[n]) << module << ": frame " << n;
        // The runner's pretend device plays a step's share at each step, so the
        // allowance takes every frame as it comes.
        EXPECT_EQ(m.audio.size(), sound.size()) << module << "\n" << m.run.out;
        EXPECT_TRUE(m.audio == sound.substr(0, m.audio.size())) << module << ": the sound differs";
    }
}

TEST(Media, ASecondRunMakesTheSameFramesAndTheSameSound) {
    temp_dir dir;
    for (const std::string& module : modules()) {
        media_run a = run_module(dir, module, "a.wav"), b = run_module(dir, module, "b.wav");
        ASSERT_EQ(a.run.code, 0) << a.run.err;
        ASSERT_EQ(b.run.code, 0) << b.run.err;
        EXPECT_EQ(frame_hashes(a.run.out), frame_hashes(b.run.out)) << module;
        EXPECT_FALSE(a.audio.empty());
        EXPECT_TRUE(a.audio == b.audio) << module;
    }
}
