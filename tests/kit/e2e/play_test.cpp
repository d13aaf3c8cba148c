// tests/kit/e2e/play_test.cpp: mallowbox-play in a real window on a private X
// server, with SDL's dummy audio driver: the window shows the game's frame as
// the frame-buffer file holds it (scaled, letterboxed after a resize), a key
// typed at the window reaches the game, F12 writes a screenshot, and closing
// the window ends the game through IN_QUIT; what was typed was recorded, and the
// recording's replay hint, pasted as it is, replays it headless to the same
// start of the game; a session played with keys replays to the window's frames,
// hash for hash, every time, and so does one of the nectar example, a game
// written as main() with a loop of its own. Frames show opaque in the window
// and in its screenshots, whatever their alpha. A signal ends the game as closing does, a
// second one at once; without a display the viewer says so in one line.
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame_file.h"
#include "frame_hash.h"
#include "harness.h"
#include "parent.h"
#include "script.h"
#include "tool_run.h"
#include "view.h"
#include "x_display.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The frame-buffer file that the viewer made, mapped read-only by size.
struct frame_watch {
    frame_file f;
    ~frame_watch() { frame_file_close(&f); }
    // Maps the file once it holds a published frame; false after timeout_ms.
    bool open(const std::string& path, int timeout_ms) {
        auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (clock_type::now() < until) {
            struct stat st;
            if (!f.map && stat(path.c_str(), &st) == 0) {
                if ((uint64_t)st.st_size >= frame_file_bytes(FRAME_DEFAULT_CAP_W, FRAME_DEFAULT_CAP_H)) {
                    f.fd = ::open(path.c_str(), O_RDONLY);
                    f.bytes = (size_t)st.st_size;
                    f.map = (uint8_t*)mmap(nullptr, f.bytes, PROT_READ, MAP_SHARED, f.fd, 0);
                    if (f.map == MAP_FAILED) f.map = nullptr;
                    // The viewer leaves the capacity at its default.
                    f.cap_w = FRAME_DEFAULT_CAP_W;
                    f.cap_h = FRAME_DEFAULT_CAP_H;
                }
            }
            frame_copy c;
            if (f.map && frame_file_read_within(&f, &c, 100)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool read(frame_copy* out) { return frame_file_read_within(&f, out, 5000); }
};

// Compares the window's pixels with the frame where view_fit puts it; the
// bars around it must be black. Returns the number of pixels that differ and
// says where the first one is.
size_t differences(const std::vector<uint32_t>& window, int ww, int wh, const frame_copy& frame, std::string* first) {
    view_rect v = view_fit((int)frame.width, (int)frame.height, ww, wh);
    size_t wrong = 0;
    for (int y = 0; y < wh; y++)
        for (int x = 0; x < ww; x++) {
            int fx, fy;
            uint32_t want = 0;
            if (view_to_frame(v, (int)frame.width, (int)frame.height, x, y, &fx, &fy)) {
                const uint8_t* p = &frame.pixels[((size_t)fy * frame.width + fx) * 4];
                want = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];  // B, G, R, A in the file
            }
            uint32_t got = window[(size_t)y * ww + x];
            if (got != want && wrong++ == 0) {
                char text[96];
                snprintf(text, sizeof text, "at %d,%d: window %06x, frame %06x", x, y, got, want);
                *first = text;
            }
        }
    return wrong;
}

// Captures the window until it matches the frame file (the frame may change
// between the two reads); the last count of differing pixels. A still picture
// counts as unchanged even when new frames of it came meanwhile: a game that
// presents every tick does, and a slow capture (under TSan) spans several.
size_t settle_and_compare(x_client& x, Window w, frame_watch& frames, std::string* first, int* ww, int* wh) {
    size_t wrong = SIZE_MAX;
    auto until = clock_type::now() + std::chrono::seconds(10);
    while (wrong != 0 && clock_type::now() < until) {
        frame_copy before, after;
        std::vector<uint32_t> pixels;
        if (!frames.read(&before) || !x.capture(w, ww, wh, &pixels) || !frames.read(&after)) continue;
        bool still = before.frame_number == after.frame_number ||
                     (before.width == after.width && before.height == after.height && before.pixels == after.pixels);
        if (still) wrong = differences(pixels, *ww, *wh, after, first);
        if (wrong) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return wrong;
}

}  // namespace

TEST(Viewer, ShowsTheFrameTakesAKeyAndEndsOnClose) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    std::string frame_path = dir.file("frame");
    tool_process play;
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("breakout"), "--assets", ASSETS_DIR, "--store",
                            dir.file("save"), "--scale", "2", "--frame", frame_path, "--screenshots", dir.path,
                            "--record", dir.file("session")},
                           {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"}, dir.file("out"),
                           dir.file("err")));
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    Window w = x.find_window("mallowbox-play: breakout.wasm", 20000);
    ASSERT_NE(w, 0u) << play.out() << play.err();
    frame_watch frames;
    ASSERT_TRUE(frames.open(frame_path, 20000)) << play.err();

    // The title screen stands still: the window is the frame at scale 2 once
    // the viewer has sized itself for the frame.
    int ww = 0, wh = 0;
    std::string first;
    auto until = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < until && !(x.size(w, &ww, &wh) && ww == 640 && wh == 480))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ww, 640);
    EXPECT_EQ(wh, 480);
    EXPECT_EQ(settle_and_compare(x, w, frames, &first, &ww, &wh), 0u) << first;

    // A bigger window keeps scale 2 and centres the picture between black bars.
    x.resize(w, 700, 540);
    until = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < until && !(x.size(w, &ww, &wh) && ww == 700 && wh == 540))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(settle_and_compare(x, w, frames, &first, &ww, &wh), 0u) << first;
    EXPECT_EQ(ww, 700);

    // F12 is the viewer's: a screenshot of the frame, not a key for the game.
    frame_copy title;
    ASSERT_TRUE(frames.read(&title));
    uint64_t title_hash = frame_hash(title.pixels.data(), title.width, title.height);
    x.focus(w);
    ASSERT_TRUE(x.tap_key(XK_F12));
    play.wait_for("screenshot: ", 10000);
    EXPECT_NE(play.out().find("screenshot: " + dir.path + "/mallowbox-play-"), std::string::npos) << play.out();

    // Space starts the game: the frame leaves the title screen.
    ASSERT_TRUE(x.tap_key(XK_space));
    bool changed = false;
    until = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < until && !changed) {
        frame_copy now;
        changed = frames.read(&now) && frame_hash(now.pixels.data(), now.width, now.height) != title_hash;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(changed) << "the game did not react to the key";
    play.wait_for("log: breakout: game started", 10000);
    EXPECT_NE(play.out().find("log: breakout: game started"), std::string::npos) << play.out();

    // Closing the window ends the game and the viewer, both cleanly.
    x.close(w);
    ASSERT_TRUE(play.wait(20000)) << play.out() << play.err();
    EXPECT_EQ(play.code, 0) << play.err();

    // The recording holds the window's size, the key (not F12) and the quit,
    // each after a frame, and it replays headless to the same start.
    std::string text, error;
    ASSERT_TRUE(read_text_file(dir.file("session"), &text));
    std::vector<script_line> lines;
    script_store recorded;
    ASSERT_TRUE(script_parse(text, &lines, &error, &recorded)) << error << "\n" << text;
    EXPECT_TRUE(recorded.given) << "the store the session started from\n" << text;
    std::vector<std::string> sent;
    for (const script_line& l : lines)
        sent.push_back(l.end ? "end" : script_format_record(l.record, l.payload));
    std::vector<std::string> keys;
    for (const std::string& r : sent)
        if (r.rfind("key ", 0) == 0) keys.push_back(r);
    EXPECT_EQ(keys, (std::vector<std::string>{"key space down 1", "key space up 1"})) << text;
    // The size the viewer chose for the frame, then the test's.
    auto resize_640 = std::find(sent.begin(), sent.end(), "resize 640 480");
    EXPECT_NE(resize_640, sent.end()) << text;
    EXPECT_NE(std::find(resize_640, sent.end(), "resize 700 540"), sent.end()) << text;
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "quit") << text;
    EXPECT_EQ(sent.back(), "end") << text;
    std::string hint = replay_hint(text);
    EXPECT_NE(hint.find(" --assets " ASSETS_DIR " --replay "), std::string::npos) << hint;  // no --store: it is recorded
    tool_result replay = run_shell(hint, dir.path, dir.path);
    EXPECT_EQ(replay.code, 0) << hint << "\n" << replay.err;
    EXPECT_NE(replay.out.find("log: breakout: game started"), std::string::npos) << hint << "\n" << replay.out;
}

namespace {

std::vector<std::string> viewer_env(const x_server& server, const temp_dir& dir) {
    ::mkdir(dir.file("tmp").c_str(), 0755);  // its scratch folder goes here, to be seen gone
    return {"DISPLAY=" + server.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "TMPDIR=" + dir.file("tmp")};
}

size_t entries(const std::string& folder) {
    size_t n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The pid of the first child of `parent`, or -1 (read from /proc).
pid_t child_of(pid_t parent) {
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = -1;
        if (sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) found = atoi(e->d_name);
        if (found > 0) break;
    }
    if (d) closedir(d);
    return found;
}

// True once `pid` is gone or only a zombie, waiting up to timeout_ms.
bool ended(pid_t pid, int timeout_ms) {
    auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) return true;
        if (clock_type::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST(Viewer, ASessionPlayedInTheWindowReplaysToItsFramesEveryTime) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    tool_process play;
    std::string frame_path = dir.file("frame");
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("breakout"), "--record", dir.file("session"),
                            "--assets", ASSETS_DIR, "--frame", frame_path},
                           viewer_env(server, dir), dir.file("out"), dir.file("err")));
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    Window w = x.find_window("mallowbox-play: breakout.wasm", 20000);
    ASSERT_NE(w, 0u) << play.out() << play.err();
    ASSERT_TRUE(play.wait_for("log: breakout: ready", 20000)) << play.err();
    // A short game: start, serve leaning right, and move the paddle about,
    // each key held for as long as a person holds it, at whatever steps it lands.
    x.focus(w);
    ASSERT_TRUE(x.tap_key(XK_space));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(x.tap_key(XK_Right, 250));
    ASSERT_TRUE(x.tap_key(XK_space));
    for (unsigned long key : {XK_Left, XK_Right, XK_Left, XK_a, XK_d}) ASSERT_TRUE(x.tap_key(key, 150 + 40 * (key & 3)));
    ASSERT_TRUE(play.wait_for("log: breakout: game started", 10000));
    x.close(w);
    ASSERT_TRUE(play.wait(20000)) << play.out() << play.err();
    ASSERT_EQ(play.code, 0) << play.err();

    // The picture the window showed last, as the frame-buffer file kept it.
    frame_watch frames;
    ASSERT_TRUE(frames.open(frame_path, 5000));
    frame_copy shown;
    ASSERT_TRUE(frames.read(&shown));
    char last[64];
    snprintf(last, sizeof last, "frame %u %016llx\n", shown.frame_number,
             (unsigned long long)frame_hash(shown.pixels.data(), shown.width, shown.height));

    std::vector<script_line> lines;
    std::string why;
    ASSERT_TRUE(script_read(dir.file("session"), &lines, &why)) << why;
    size_t keys = 0;
    for (const script_line& l : lines) keys += !l.end && l.record.type == IN_KEYED_VALUE;
    EXPECT_GE(keys, 14u) << read_file(dir.file("session"));
    ASSERT_TRUE(lines.back().end);
    EXPECT_EQ(lines.back().step, shown.frame_number) << "one frame a step, to the last";

    std::string first;
    for (int i = 0; i < 5; i++) {
        tool_result replay = run_tool({bin_path("mallowbox-run"), guest_path("breakout"), "--assets", ASSETS_DIR,
                                       "--replay", dir.file("session"), "--hashes", "--quiet"},
                                      dir.path);
        ASSERT_EQ(replay.code, 0) << replay.err;
        EXPECT_EQ(replay.out.find("missed frames"), std::string::npos) << replay.out;
        EXPECT_NE(replay.out.find(last), std::string::npos) << "the window's last frame\n" << last << replay.out;
        if (i == 0) first = replay.out;
        EXPECT_EQ(replay.out, first) << "replay " << i + 1 << " differs from the first";
    }
}

// Nectar, a game written as main() with a loop that sleeps, reading its packed
// data folder with fopen: the viewer finds its folder beside it, the keys play
// it, Escape ends it and the viewer with it, and the session replays headless
// to the frame the window showed last, the same every time.
TEST(Viewer, NectarPlaysInTheWindowEndsOnEscapeAndReplaysToItsLastFrame) {
#ifndef WITH_LIBC
    GTEST_SKIP() << "nectar is built with the C library, which is not here";
#endif
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    tool_process play;
    std::string frame_path = dir.file("frame");
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("nectar"), "--record", dir.file("session"),
                            "--frame", frame_path},
                           viewer_env(server, dir), dir.file("out"), dir.file("err")));
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    Window w = x.find_window("mallowbox-play: nectar.wasm", 20000);
    ASSERT_NE(w, 0u) << play.out() << play.err();
    ASSERT_TRUE(play.wait_for("log: nectar: ready, 3 levels", 20000)) << play.out() << play.err();
    x.focus(w);
    ASSERT_TRUE(x.tap_key(XK_space));
    ASSERT_TRUE(play.wait_for("log: nectar: level 1, Garden gate", 10000)) << play.out();
    // Right, a tile a press at the least, until the bee has flown over the first
    // flower, 8 tiles on (however slowly the machine steps it); then down a little.
    auto until = clock_type::now() + std::chrono::seconds(30);
    while (play.out().find("log: nectar: flower 1 of 4") == std::string::npos && clock_type::now() < until)
        ASSERT_TRUE(x.tap_key(XK_Right, 200));
    ASSERT_NE(play.out().find("log: nectar: flower 1 of 4"), std::string::npos) << play.out();
    ASSERT_TRUE(x.tap_key(XK_Down, 300));
    ASSERT_TRUE(x.tap_key(XK_Escape));
    ASSERT_TRUE(play.wait(20000)) << play.out() << play.err();
    ASSERT_EQ(play.code, 0) << play.err();
    EXPECT_NE(play.out().find("log: nectar: bye, score "), std::string::npos) << play.out();

    frame_watch frames;
    ASSERT_TRUE(frames.open(frame_path, 5000));
    frame_copy shown;
    ASSERT_TRUE(frames.read(&shown));
    char last[64];
    snprintf(last, sizeof last, "frame %u %016llx\n", shown.frame_number,
             (unsigned long long)frame_hash(shown.pixels.data(), shown.width, shown.height));
    std::string first;
    for (int i = 0; i < 2; i++) {
        tool_result replay = run_tool({bin_path("mallowbox-run"), guest_path("nectar"), "--replay",
                                       dir.file("session"), "--hashes"},
                                      dir.path);
        ASSERT_EQ(replay.code, 0) << replay.err;
        EXPECT_NE(replay.out.find("log: nectar: flower 1 of 4"), std::string::npos) << replay.out;
        EXPECT_NE(replay.out.find(last), std::string::npos) << "the window's last frame\n" << last << replay.out;
        if (i == 0) first = replay.out;
        EXPECT_EQ(replay.out, first) << "the second replay differs from the first";
    }
}

TEST(Viewer, ShowsAndScreenshotsFramesOpaqueWhateverTheirAlpha) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    std::string frame_path = dir.file("frame");
    tool_process play;
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("kit_alpha"), "--scale", "2", "--frame", frame_path,
                            "--screenshots", dir.path},
                           viewer_env(server, dir), dir.file("out"), dir.file("err")));
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    Window w = x.find_window("mallowbox-play: kit_alpha.wasm", 20000);
    ASSERT_NE(w, 0u) << play.out() << play.err();
    frame_watch frames;
    ASSERT_TRUE(frames.open(frame_path, 20000)) << play.err();
    int ww = 0, wh = 0;
    auto until = clock_type::now() + std::chrono::seconds(10);
    while (clock_type::now() < until && !(x.size(w, &ww, &wh) && ww == 128 && wh == 96))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string first;
    EXPECT_EQ(settle_and_compare(x, w, frames, &first, &ww, &wh), 0u) << "the window blends by alpha: " << first;

    frame_copy shown;
    ASSERT_TRUE(frames.read(&shown));
    x.focus(w);
    ASSERT_TRUE(x.tap_key(XK_F12));
    ASSERT_TRUE(play.wait_for(".png\n", 10000)) << play.out() << play.err();
    std::string out = play.out();
    size_t at = out.find("screenshot: ") + 12;
    std::string path = out.substr(at, out.find('\n', at) - at);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "the screenshot carries alpha";
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    ASSERT_EQ(back.size(), shown.pixels.size());
    for (size_t i = 0; i < back.size(); i += 4) {
        ASSERT_EQ(back[i + 3], 255) << "pixel " << i / 4;
        ASSERT_TRUE(std::equal(&back[i], &back[i + 3], &shown.pixels[i])) << "pixel " << i / 4;
    }

    x.close(w);
    ASSERT_TRUE(play.wait(20000)) << play.out() << play.err();
    EXPECT_EQ(play.code, 0) << play.err();
}

TEST(Viewer, ASignalEndsTheGameAsClosingTheWindowDoes) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    for (int sig : {SIGINT, SIGTERM}) {
        temp_dir dir;
        tool_process play;
        ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("breakout"), "--assets", ASSETS_DIR, "--record",
                                dir.file("session")},
                               viewer_env(server, dir), dir.file("out"), dir.file("err")));
        x_client x;
        ASSERT_TRUE(x.open(server.display));
        ASSERT_NE(x.find_window("mallowbox-play: breakout.wasm", 20000), 0u) << play.err();
        play.wait_for("log: breakout: ready", 20000);
        EXPECT_EQ(entries(dir.file("tmp")), 1u) << "the viewer's scratch folder";
        kill(play.pid, sig);
        ASSERT_TRUE(play.wait(20000)) << strsignal(sig);
        EXPECT_EQ(play.code, 0) << strsignal(sig) << "\n" << play.err();
        EXPECT_NE(play.err().find("mallowbox-play: stopped by a signal"), std::string::npos) << play.err();
        EXPECT_NE(play.out().find("recorded " + dir.file("session")), std::string::npos) << play.out();
        std::vector<script_line> lines;
        std::string why;
        ASSERT_TRUE(script_read(dir.file("session"), &lines, &why)) << why;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(script_format_record(lines[lines.size() - 2].record, ""), "quit") << read_file(dir.file("session"));
        EXPECT_TRUE(lines.back().end) << read_file(dir.file("session"));
        EXPECT_EQ(entries(dir.file("tmp")), 0u) << "the frame file was left behind";
    }
}

TEST(Viewer, ASecondSignalEndsItAtOnceAndTheGameWithIt) {
    x_server server;
    if (!server.start()) GTEST_SKIP() << "no Xvfb (scripts/setup installs it)";
    temp_dir dir;
    tool_process play;
    // The talker stops answering at the viewer's first resize, so the quit never
    // lands and the viewer waits for a game that does not end.
    ASSERT_TRUE(play.start({bin_path("mallowbox-play"), guest_path("kit_talker")}, viewer_env(server, dir),
                           dir.file("out"), dir.file("err")));
    x_client x;
    ASSERT_TRUE(x.open(server.display));
    ASSERT_NE(x.find_window("mallowbox-play: kit_talker.wasm", 20000), 0u) << play.err();
    // What it logged is shown printable, as the runner shows it.
    play.wait_for("log: talker: one", 20000);
    EXPECT_NE(play.out().find("log: talker: \\x1b]0;owned\\x07"), std::string::npos) << play.out();
    EXPECT_EQ(play.out().find('\x1b'), std::string::npos);
    pid_t game = child_of(play.pid);
    ASSERT_GT(game, 0);
    kill(play.pid, SIGTERM);
    // Once the viewer has taken the first signal it gives the game 3 s to end.
    play.wait_for("stopped by a signal", 20000, true);
    ASSERT_FALSE(play.wait(0)) << play.err();
    kill(play.pid, SIGTERM);
    ASSERT_TRUE(play.wait(10000));
    EXPECT_EQ(play.code, 128 + SIGTERM) << play.err();
    EXPECT_TRUE(ended(game, 10000)) << "the game outlived the viewer";
}

TEST(Viewer, WithoutADisplayItSaysSoInOneLine) {
    temp_dir dir;
    // No display, no session: the graphics stack's own complaint stays out of sight.
    tool_result run = run_tool({bin_path("mallowbox-play"), guest_path("breakout"), "--assets", ASSETS_DIR}, dir.path,
                               20000, {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(run.ended) << "the viewer played without a display";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("mallowbox-play: no display (SDL: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
}
