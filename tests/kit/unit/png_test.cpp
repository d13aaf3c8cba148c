// tests/kit/unit/png_test.cpp: the PNG files of mallowbox-run --png, --png-every
// and the viewer's screenshots, read back through libpng: the frame's colours
// exactly, and opaque whatever the game left in the fourth byte (the tools show
// frames opaque; a game that never sets alpha must not get a transparent file).
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "png_write.h"

namespace {

struct temp_png {
    std::string path;
    temp_png() {
        char name[] = "/tmp/png-test-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~temp_png() { unlink(path.c_str()); }
};

// The file as B, G, R, A bytes, and whether the file itself carries alpha.
bool read_back(const std::string& path, std::vector<uint8_t>* bgra, uint32_t* w, uint32_t* h, bool* has_alpha) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    bgra->resize(PNG_IMAGE_SIZE(image));
    *w = image.width;
    *h = image.height;
    return png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr) != 0;
}

}  // namespace

TEST(PngFile, HoldsTheFrameOpaqueWhateverItsAlpha) {
    // Each row one alpha, each column another colour.
    const uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
    constexpr uint32_t W = 7, H = sizeof alphas;
    std::vector<uint8_t> frame(W * H * 4);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            uint8_t* p = &frame[(y * W + x) * 4];
            p[0] = (uint8_t)(x * 37), p[1] = (uint8_t)(200 - x * 20), p[2] = (uint8_t)(x * 11 + y), p[3] = alphas[y];
        }
    temp_png file;
    std::string why;
    ASSERT_TRUE(png_write_bgra(file.path, frame.data(), W, H, &why)) << why;

    std::vector<uint8_t> back;
    uint32_t w = 0, h = 0;
    bool has_alpha = true;
    ASSERT_TRUE(read_back(file.path, &back, &w, &h, &has_alpha));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_FALSE(has_alpha) << "the file carries an alpha channel";
    for (uint32_t i = 0; i < W * H; i++) {
        const uint8_t *want = &frame[i * 4], *got = &back[i * 4];
        ASSERT_EQ(got[0], want[0]) << "blue of pixel " << i;
        ASSERT_EQ(got[1], want[1]) << "green of pixel " << i;
        ASSERT_EQ(got[2], want[2]) << "red of pixel " << i;
        ASSERT_EQ(got[3], 255) << "alpha of pixel " << i << ", which the frame gave " << (int)want[3];
    }
}

TEST(PngFile, AWrongPathIsNamed) {
    uint8_t pixel[4] = {1, 2, 3, 4};
    std::string why;
    EXPECT_FALSE(png_write_bgra("/nonexistent-folder/last.png", pixel, 1, 1, &why));
    EXPECT_EQ(why, "can't write /nonexistent-folder/last.png: No such file or directory");
}
