// tests/toolchain/image_test.cpp: the SDK's PNG loader (guest/ollix_image.c on
// stb_image), built natively, on PNG files that libpng writes here of every kind
// (grey, grey and alpha, RGB, RGBA, a palette with a transparent entry, 1 and 16
// bits, interlaced): each decodes to the kit's B, G, R, A pixels; and on files
// that are no PNG, claim too much, or are cut short or corrupted anywhere, each
// refused in a word (under ASan: without reading past the bytes).
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "ollix_image.h"

namespace {

struct png_kind {
    uint32_t width, height;
    int colour_type, bit_depth;
    bool interlaced = false;
};

// Channel c (0 red, 1 green, 2 blue, 3 alpha) of pixel (x, y), 0..65535, of the test picture.
uint32_t value(uint32_t x, uint32_t y, int c) {
    uint32_t v[4] = {(x * 9001u + y * 17u) & 0xFFFF, (y * 7919u + x) & 0xFFFF, ((x ^ y) * 2654u) & 0xFFFF,
                     (x * 613u + y * 4099u) & 0xFFFF};
    return v[c];
}

void write_to(png_structp png, png_bytep data, size_t length) {
    auto* out = (std::vector<uint8_t>*)png_get_io_ptr(png);
    out->insert(out->end(), data, data + length);
}

// A PNG of the test picture as libpng writes it, with the pixels a reader must
// see: 0xAARRGGBB.
std::vector<uint8_t> make_png(const png_kind& s, std::vector<uint32_t>* want) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, write_to, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{255, 0, 0}, {0, 128, 0}, {10, 20, 30}, {250, 240, 230}};
    png_byte trans[2] = {255, 0};  // entry 1 is transparent
    if (s.colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 4);
        png_set_tRNS(png, info, trans, 2, nullptr);
    }
    png_write_info(png, info);
    int channels = s.colour_type == PNG_COLOR_TYPE_GRAY || s.colour_type == PNG_COLOR_TYPE_PALETTE ? 1
                   : s.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA                                   ? 2
                   : s.colour_type == PNG_COLOR_TYPE_RGB                                          ? 3
                                                                                                  : 4;
    size_t row_bytes = (s.width * channels * s.bit_depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(s.height, std::vector<png_byte>(row_bytes, 0));
    want->assign((size_t)s.width * s.height, 0);
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++) {
            // The samples at the file's depth, and what 8 bits of them a reader keeps.
            uint32_t max = (1u << s.bit_depth) - 1, sample[4], eight[4];
            for (int c = 0; c < 4; c++) {
                sample[c] = value(x, y, c) >> (16 - s.bit_depth);
                eight[c] = s.bit_depth == 16 ? sample[c] >> 8 : sample[c] * 255 / max;
            }
            uint32_t r = eight[0], g = eight[1], b = eight[2], a = 255;
            std::vector<uint32_t> put;
            switch (s.colour_type) {
            case PNG_COLOR_TYPE_GRAY: put = {sample[0]}; g = b = r; break;
            case PNG_COLOR_TYPE_GRAY_ALPHA: put = {sample[0], sample[3]}; g = b = r, a = eight[3]; break;
            case PNG_COLOR_TYPE_RGB: put = {sample[0], sample[1], sample[2]}; break;
            case PNG_COLOR_TYPE_RGB_ALPHA: put = {sample[0], sample[1], sample[2], sample[3]}; a = eight[3]; break;
            case PNG_COLOR_TYPE_PALETTE: {
                uint32_t i = (x + 2 * y) % 4;
                put = {i};
                r = palette[i].red, g = palette[i].green, b = palette[i].blue, a = i < 2 ? trans[i] : 255;
                break;
            }
            }
            (*want)[(size_t)y * s.width + x] = a << 24 | r << 16 | g << 8 | b;
            for (size_t c = 0; c < put.size(); c++) {
                size_t bit = ((size_t)x * channels + c) * s.bit_depth;
                png_byte* row = rows[y].data();
                if (s.bit_depth == 16) {
                    row[bit / 8] = (png_byte)(put[c] >> 8);
                    row[bit / 8 + 1] = (png_byte)put[c];
                } else {
                    row[bit / 8] |= (png_byte)(put[c] << (8 - s.bit_depth - bit % 8));
                }
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG whose header claims width x height, with nothing worth decoding after it
// (a reader learns the size from the header alone).
std::vector<uint8_t> claimed(uint32_t width, uint32_t height) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int shift : {24, 16, 8, 0}) b.push_back((uint8_t)(v >> shift));
    for (uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
    for (int i = 0; i < 4; i++) b.push_back(0);  // no reader of ours checks the CRC
    const uint8_t idat[] = {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0};
    b.insert(b.end(), idat, idat + sizeof idat);
    return b;
}

int32_t load(const std::vector<uint8_t>& bytes, ollix_image* image) {
    // Exactly the bytes, in a buffer of their own, so that ASan sees a read past them.
    std::vector<uint8_t> own(bytes);
    return ollix_image_load_png(image, own.empty() ? nullptr : own.data(), (int32_t)own.size());
}

}  // namespace

TEST(Png, DecodesEveryKindThatLibpngWritesToTheKitsPixels) {
    const png_kind kinds[] = {
        {7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8},   {7, 5, PNG_COLOR_TYPE_RGB, 8},
        {7, 5, PNG_COLOR_TYPE_GRAY, 8},        {7, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {9, 4, PNG_COLOR_TYPE_PALETTE, 8},     {9, 4, PNG_COLOR_TYPE_PALETTE, 2},
        {11, 3, PNG_COLOR_TYPE_GRAY, 1},       {6, 6, PNG_COLOR_TYPE_RGB, 16},
        {6, 6, PNG_COLOR_TYPE_RGB_ALPHA, 16},  {13, 11, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
        {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8},   {300, 2, PNG_COLOR_TYPE_RGB, 8},
    };
    for (const png_kind& s : kinds) {
        std::vector<uint32_t> want;
        std::vector<uint8_t> file = make_png(s, &want);
        ASSERT_FALSE(file.empty());
        std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) + " type " +
                           std::to_string(s.colour_type) + " depth " + std::to_string(s.bit_depth) +
                           (s.interlaced ? " interlaced" : "");
        ollix_image image;
        ASSERT_EQ(load(file, &image), OLLIX_IMAGE_OK) << what;
        EXPECT_EQ(image.width, (int32_t)s.width) << what;
        EXPECT_EQ(image.height, (int32_t)s.height) << what;
        EXPECT_EQ(image.stride, (int32_t)s.width) << what;
        for (size_t i = 0; i < want.size(); i++)
            ASSERT_EQ(image.pixels[i], want[i]) << what << ", pixel " << i << std::hex << ": " << image.pixels[i];
        ollix_image_free(&image);
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
        ollix_image_free(&image);  // a zero picture is left alone
    }
}

TEST(Png, RefusesWhatIsNoPngOrTooBigOrCutOrCorrupt) {
    std::vector<uint32_t> want;
    std::vector<uint8_t> good = make_png({10, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8}, &want);
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t result;
    } cases[] = {
        {"nothing", {}, OLLIX_IMAGE_NOT_PNG},
        {"7 bytes of the signature", std::vector<uint8_t>(good.begin(), good.begin() + 7), OLLIX_IMAGE_NOT_PNG},
        {"a JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, OLLIX_IMAGE_NOT_PNG},
        {"a WAV", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, OLLIX_IMAGE_NOT_PNG},
        {"the signature alone", std::vector<uint8_t>(good.begin(), good.begin() + 8), OLLIX_IMAGE_MALFORMED},
        {"the header alone", std::vector<uint8_t>(good.begin(), good.begin() + 33), OLLIX_IMAGE_MALFORMED},
        {"cut in its pixels", std::vector<uint8_t>(good.begin(), good.begin() + (long)good.size() / 2),
         OLLIX_IMAGE_MALFORMED},
        {"a side of 16,385", claimed(16385, 1), OLLIX_IMAGE_TOO_BIG},
        {"16,384 x 1,025", claimed(16384, 1025), OLLIX_IMAGE_TOO_BIG},
        {"4 billion wide", claimed(0xFFFFFFFFu, 1), OLLIX_IMAGE_TOO_BIG},
        {"a width of 0", claimed(0, 5), OLLIX_IMAGE_MALFORMED},
        {"4,096 x 4,096 of nothing", claimed(4096, 4096), OLLIX_IMAGE_MALFORMED},
    };
    for (auto& k : cases) {
        ollix_image image = {(uint32_t*)1, 1, 1, 1};
        EXPECT_EQ(load(k.bytes, &image), k.result) << k.what;
        EXPECT_EQ(image.pixels, nullptr) << k.what;
        EXPECT_EQ(image.width, 0) << k.what;
    }
    EXPECT_EQ(ollix_image_load_png(nullptr, good.data(), (int32_t)good.size()), OLLIX_IMAGE_MALFORMED);

    // Every cut before the last chunk is refused; a cut never reads past its end.
    size_t last_chunk = good.size() - 12;  // IEND
    for (size_t n = 0; n < good.size(); n++) {
        ollix_image image;
        int32_t result = load(std::vector<uint8_t>(good.begin(), good.begin() + (long)n), &image);
        if (n < last_chunk) {
            EXPECT_NE(result, OLLIX_IMAGE_OK) << "cut at " << n;
        }
        ollix_image_free(&image);
    }
    // Any byte turned into any of a few others: a word or a picture, never a crash.
    for (size_t i = 0; i < good.size(); i++)
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            std::vector<uint8_t> bad(good);
            bad[i] ^= flip;
            ollix_image image;
            int32_t result = load(bad, &image);
            EXPECT_TRUE(result == OLLIX_IMAGE_OK || result == OLLIX_IMAGE_MALFORMED || result == OLLIX_IMAGE_NOT_PNG ||
                        result == OLLIX_IMAGE_TOO_BIG)
                << "byte " << i << " ^ " << (int)flip << ": " << result;
            if (result == OLLIX_IMAGE_OK) {
                EXPECT_GT(image.width, 0);
            }
            ollix_image_free(&image);
        }
}
