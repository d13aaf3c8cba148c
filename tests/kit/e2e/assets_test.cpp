// tests/kit/e2e/assets_test.cpp: the tools find a game's packed files where
// mallowbox-cc --assets puts them, GAME.assets beside GAME.wasm, without being
// told; --assets still wins; the viewer finds them as the runner does. The game
// is kit_assets (tests/guests/asset_names.c), which says which of its packed
// files it can read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness.h"
#include "tool_run.h"
#include "x_display.h"

namespace {

const int PACKED = 7;  // kit_assets' files with bytes; the eighth is empty

// How many of its files the game said it read whole, and how many it missed.
std::string readable(const std::string& out) {
    auto count = [&](const std::string& mark) {
        int n = 0;
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) n++;
        return n;
    };
    return "present " + std::to_string(count("|present\n")) + " missing " + std::to_string(count("|missing\n"));
}

bool copy_file(const std::string& from, const std::string& to) {
    return write_file(to, read_file(from));
}

// Copies the game's asset folder's files into `to`.
bool copy_assets(const std::string& to) {
    temp_dir dir;
    return run_tool({"/bin/cp", "-R", GUEST_DIR "/kit_assets.assets", to}, dir.path).code == 0;
}

}  // namespace

TEST(ToolAssets, TheRunnerFindsTheFolderBesideTheGameAndAssetsWins) {
    temp_dir dir;
    const std::string built = guest_path("kit_assets");
    ASSERT_TRUE(copy_file(built, dir.file("alone.wasm")));
    ASSERT_TRUE(copy_file(built, dir.file("moved.wasm")));
    ASSERT_TRUE(copy_assets(dir.file("moved.assets")));
    ASSERT_TRUE(copy_file(built, dir.file("bare")));  // no .wasm: bare.assets
    ASSERT_TRUE(copy_assets(dir.file("bare.assets")));
    ASSERT_TRUE(copy_file(built, dir.file("file.wasm")));
    ASSERT_TRUE(write_file(dir.file("file.assets"), "not a folder"));
    ASSERT_EQ(mkdir(dir.file("empty").c_str(), 0755), 0);
    const std::string found = "present " + std::to_string(PACKED) + " missing 0",
                      none = "present 0 missing " + std::to_string(PACKED);
    struct {
        const char* what;
        std::string module, assets, said;
    } cases[] = {
        {"where the build put it", built, "", found},
        {"--assets wins over the folder beside it", built, dir.file("empty"), none},
        {"--assets names another folder", dir.file("alone.wasm"), GUEST_DIR "/kit_assets.assets", found},
        {"moved without its folder", dir.file("alone.wasm"), "", none},
        {"moved with its folder", dir.file("moved.wasm"), "", found},
        {"a module without .wasm", dir.file("bare"), "", found},
        {"a file of that name is no folder", dir.file("file.wasm"), "", none},
    };
    for (auto& c : cases) {
        std::vector<std::string> argv = {bin_path("mallowbox-run"), c.module, "--frames", "1"};
        if (!c.assets.empty()) argv.insert(argv.end(), {"--assets", c.assets});
        tool_result r = run_tool(argv, dir.path, 30000);
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(readable(r.out), c.said) << c.what << ":\n" << r.out;
    }
}

TEST(ToolAssets, TheViewerFindsThemToo) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    tool_process play;
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("kit_assets")},
                           {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                            "TMPDIR=" + dir.path},
                           dir.file("out"), dir.file("err")));
    play.wait_for("log: names 8", 20000);
    EXPECT_EQ(readable(play.out()), "present " + std::to_string(PACKED) + " missing 0") << play.out() << play.err();
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    Window w = x.find_window("mallowbox-play: kit_assets.wasm", 20000);
    ASSERT_NE(w, 0u) << play.err();
    x.close(w);
    ASSERT_TRUE(play.wait(20000)) << play.err();
    EXPECT_EQ(play.code, 0) << play.err();
}
