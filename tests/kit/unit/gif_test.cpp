// tests/kit/unit/gif_test.cpp: the runner's animated GIF, read back through
// giflib: each picture shown for as long as its frame was, exact colours for a
// frame of few, close ones for a frame of many, a repeated frame lengthening
// the last (and so does one that differs in alpha alone: the film is opaque),
// looping for ever; and the errors that name the file.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gif_write.h"

namespace {

constexpr uint32_t W = 40, H = 30;

// A frame of B, G, R, A pixels from a colour rule.
template <typename F>
std::vector<uint8_t> frame_of(F colour) {
    std::vector<uint8_t> px(W * H * 4);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            uint32_t rgb = colour(x, y);
            uint8_t* p = &px[(y * W + x) * 4];
            p[0] = (uint8_t)rgb, p[1] = (uint8_t)(rgb >> 8), p[2] = (uint8_t)(rgb >> 16), p[3] = 255;
        }
    return px;
}

// The RGB of pixel (x, y) of picture i as the file holds it.
uint32_t shown(GifFileType* g, int i, uint32_t x, uint32_t y) {
    const SavedImage& im = g->SavedImages[i];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    GifColorType c = map->Colors[im.RasterBits[y * W + x]];
    return (uint32_t)c.Red << 16 | (uint32_t)c.Green << 8 | c.Blue;
}

int delay_of(GifFileType* g, int i) {
    GraphicsControlBlock gcb;
    return DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK ? gcb.DelayTime : -1;
}

struct temp_file {
    std::string path;
    temp_file() {
        char name[] = "/tmp/gif-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~temp_file() { unlink(path.c_str()); }
};

}  // namespace

TEST(GifFilm, EachPictureLastsAsLongAsItsFrameWasShown) {
    temp_file file;
    std::vector<uint8_t> stripes = frame_of([](uint32_t x, uint32_t) { return x % 2 ? 0x102030u : 0xF0E0D0u; });
    std::vector<uint8_t> red = frame_of([](uint32_t, uint32_t) { return 0xFF0000u; });
    std::vector<uint8_t> blue = frame_of([](uint32_t, uint32_t) { return 0x0000FFu; });
    std::vector<uint8_t> many = frame_of([](uint32_t x, uint32_t y) { return (x * 6) << 16 | (y * 8) << 8 | 0x40u; });
    std::vector<uint8_t> small(4 * 4 * 4, 0);

    gif_film g;
    std::string why;
    ASSERT_TRUE(gif_open(&g, file.path, &why)) << why;
    EXPECT_TRUE(gif_add(&g, stripes.data(), W, H, 0.00));
    EXPECT_TRUE(gif_add(&g, stripes.data(), W, H, 0.10));  // the same picture: the first lasts longer
    EXPECT_TRUE(gif_add(&g, red.data(), W, H, 0.50));
    EXPECT_TRUE(gif_add(&g, blue.data(), W, H, 0.51));     // within 2/100 s: shown in red's place
    EXPECT_TRUE(gif_add(&g, small.data(), 4, 4, 0.60));    // another size: left out
    EXPECT_TRUE(gif_add(&g, many.data(), W, H, 0.75));
    ASSERT_TRUE(gif_close(&g, 1.25, &why)) << why;
    EXPECT_EQ(g.frames, 3u);
    EXPECT_EQ(g.other_size, 1u);

    int error = 0;
    GifFileType* back = DGifOpenFileName(file.path.c_str(), &error);
    ASSERT_NE(back, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(back), GIF_OK) << GifErrorString(back->Error);
    EXPECT_EQ(back->SWidth, (int)W);
    EXPECT_EQ(back->SHeight, (int)H);
    ASSERT_EQ(back->ImageCount, 3);
    int worst = 0;
    double total = 0;
    EXPECT_EQ(delay_of(back, 0), 50);
    EXPECT_EQ(delay_of(back, 1), 25);
    EXPECT_EQ(delay_of(back, 2), 50);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            ASSERT_EQ(shown(back, 0, x, y), x % 2 ? 0x102030u : 0xF0E0D0u) << x << "," << y;
            ASSERT_EQ(shown(back, 1, x, y), 0x0000FFu) << x << "," << y;
            uint32_t want = (x * 6) << 16 | (y * 8) << 8 | 0x40u, got = shown(back, 2, x, y);
            for (int shift : {16, 8, 0}) {
                int off = abs((int)(want >> shift & 255) - (int)(got >> shift & 255));
                worst = std::max(worst, off);
                total += off;
            }
        }
    // 1,200 colours in 256 through giflib's median cut: each near its own, most very near.
    EXPECT_LE(worst, 40);
    EXPECT_LE(total / (W * H * 3), 8.0);
    // NETSCAPE2.0 with a repeat count of 0: for ever. giflib files the blocks
    // before a picture with the picture.
    bool loops = false;
    const SavedImage& first = back->SavedImages[0];
    for (int i = 0; i < first.ExtensionBlockCount - 1; i++) {
        const ExtensionBlock& a = first.ExtensionBlocks[i];
        const ExtensionBlock& b = first.ExtensionBlocks[i + 1];
        loops |= a.Function == APPLICATION_EXT_FUNC_CODE && a.ByteCount == 11 &&
                 std::string((const char*)a.Bytes, 11) == "NETSCAPE2.0" && b.ByteCount == 3 && b.Bytes[0] == 1 &&
                 b.Bytes[1] == 0 && b.Bytes[2] == 0;
    }
    EXPECT_TRUE(loops);
    DGifCloseFile(back, &error);
}

TEST(GifFilm, AlphaIsNeitherShownNorAChange) {
    // The same colours with another alpha each time: one opaque picture for the
    // whole second, as the viewer shows it.
    temp_file file;
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t alpha : {0, 128, 255, 7}) {
        frames.push_back(frame_of([](uint32_t x, uint32_t y) { return x < y ? 0x336699u : 0xCC0011u; }));
        for (size_t i = 3; i < frames.back().size(); i += 4) frames.back()[i] = alpha;
    }
    gif_film g;
    std::string why;
    ASSERT_TRUE(gif_open(&g, file.path, &why)) << why;
    for (size_t i = 0; i < frames.size(); i++) EXPECT_TRUE(gif_add(&g, frames[i].data(), W, H, 0.25 * (double)i));
    ASSERT_TRUE(gif_close(&g, 1.0, &why)) << why;
    EXPECT_EQ(g.frames, 1u);

    int error = 0;
    GifFileType* back = DGifOpenFileName(file.path.c_str(), &error);
    ASSERT_NE(back, nullptr) << GifErrorString(error);
    ASSERT_EQ(DGifSlurp(back), GIF_OK) << GifErrorString(back->Error);
    ASSERT_EQ(back->ImageCount, 1);
    EXPECT_EQ(delay_of(back, 0), 100);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(back, 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) ASSERT_EQ(shown(back, 0, x, y), x < y ? 0x336699u : 0xCC0011u);
    DGifCloseFile(back, &error);
}

TEST(GifFilm, ARunWithoutFramesLeavesNoFileAndAWrongPathIsNamed) {
    temp_file file;
    gif_film g;
    std::string why;
    ASSERT_TRUE(gif_open(&g, file.path, &why)) << why;
    ASSERT_TRUE(gif_close(&g, 1.0, &why)) << why;
    EXPECT_EQ(g.frames, 0u);
    EXPECT_NE(access(file.path.c_str(), F_OK), 0);

    gif_film nowhere;
    EXPECT_FALSE(gif_open(&nowhere, "/nonexistent-folder/run.gif", &why));
    EXPECT_EQ(why, "can't write /nonexistent-folder/run.gif: No such file or directory");
}
