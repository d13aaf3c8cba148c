// tests/toolchain/draw_test.cpp: the SDK's drawing library (guest/ollix_draw.c),
// built natively. Every shape is drawn across every edge of a small picture that
// sits inside a larger buffer, and must equal the same shape drawn whole on a
// bigger picture and cut, with the buffer around the small picture untouched;
// circles against a brute-force oracle, lines pixel for pixel, blending by its
// rounding rule, scaled pictures by their nearest pixels, and the font's text.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ollix_draw.h"

namespace {

constexpr uint32_t GUARD = 0xDEADBEEFu;

// A width x height picture inside a buffer with `margin` guard pixels on every side.
struct canvas {
    int32_t width, height, margin;
    std::vector<uint32_t> buffer;
    ollix_image image;
    canvas(int32_t w, int32_t h, int32_t m = 3, uint32_t fill = 0xFF000000u)
        : width(w), height(h), margin(m), buffer((size_t)(w + 2 * m) * (h + 2 * m), GUARD) {
        image = ollix_image{&buffer[(size_t)m * (w + 2 * m) + m], w, h, w + 2 * m};
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) pixel(x, y) = fill;
    }
    uint32_t& pixel(int32_t x, int32_t y) { return image.pixels[(size_t)y * image.stride + x]; }
    // Guard pixels that were written.
    int spoiled() const {
        int n = 0, row = width + 2 * margin;
        for (int32_t y = 0; y < height + 2 * margin; y++)
            for (int32_t x = 0; x < row; x++) {
                bool inside = x >= margin && x < margin + width && y >= margin && y < margin + height;
                n += !inside && buffer[(size_t)y * row + x] != GUARD;
            }
        return n;
    }
    std::set<std::pair<int, int>> lit(uint32_t colour) {
        std::set<std::pair<int, int>> s;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                if (pixel(x, y) == colour) s.insert({x, y});
        return s;
    }
};

constexpr uint32_t INK = 0xFF20C040u;

// A 5 x 4 sprite with every kind of alpha, for the blits.
std::vector<uint32_t> sprite_pixels() {
    std::vector<uint32_t> p;
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 5; x++) p.push_back(OLLIX_RGBA(40 * x, 60 * y, 200, x == 0 ? 0 : x == 4 ? 255 : 64 * x));
    return p;
}

struct shape {
    const char* name;
    std::function<void(const ollix_image*, int32_t x, int32_t y)> draw;  // around (x, y)
};

std::vector<uint32_t> g_sprite = sprite_pixels();
ollix_image g_sprite_image = {g_sprite.data(), 5, 4, 5};

const shape SHAPES[] = {
    {"fill_rect", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_fill_rect(t, x - 3, y - 2, 7, 5, INK); }},
    {"rect", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_rect(t, x - 3, y - 2, 7, 5, INK); }},
    {"blend_rect",
     [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_blend_rect(t, x - 3, y - 2, 7, 5, 0x80FFFFFFu); }},
    {"line", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_line(t, x - 6, y - 2, x + 5, y + 3, INK); }},
    {"steep line", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_line(t, x + 1, y + 6, x - 2, y - 5, INK); }},
    {"circle", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_circle(t, x, y, 5, INK); }},
    {"fill_circle", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_fill_circle(t, x, y, 5, INK); }},
    {"pixel", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_pixel(t, x, y, INK); }},
    {"blit", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_blit(t, x - 2, y - 2, &g_sprite_image); }},
    {"blit_scaled",
     [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_blit_scaled(t, x - 5, y - 3, 13, 7, &g_sprite_image); }},
    {"text", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_text(t, x - 4, y - 3, "g@\nW", 1, INK); }},
    {"text x2", [](const ollix_image* t, int32_t x, int32_t y) { ollix_draw_text(t, x - 6, y - 8, "Ay", 2, INK); }},
};

}  // namespace

TEST(Draw, EveryShapeIsCutAtEveryEdgeAsIfDrawnWholeAndCut) {
    constexpr int32_t W = 16, H = 12, PAD = 40;
    // Centres inside, on, just past and far past each edge and corner.
    const int32_t xs[] = {-30, -12, -5, -1, 0, 1, 7, W - 2, W - 1, W, W + 4, W + 12, W + 30};
    const int32_t ys[] = {-30, -9, -3, -1, 0, 1, 6, H - 2, H - 1, H, H + 3, H + 9, H + 30};
    for (const shape& s : SHAPES)
        for (int32_t x : xs)
            for (int32_t y : ys) {
                canvas small(W, H, 4, 0xFF102030u), big(W + 2 * PAD, H + 2 * PAD, 0, 0xFF102030u);
                s.draw(&small.image, x, y);
                s.draw(&big.image, x + PAD, y + PAD);
                ASSERT_EQ(small.spoiled(), 0) << s.name << " at " << x << "," << y << " wrote outside the picture";
                for (int32_t py = 0; py < H; py++)
                    for (int32_t px = 0; px < W; px++)
                        ASSERT_EQ(small.pixel(px, py), big.pixel(px + PAD, py + PAD))
                            << s.name << " at " << x << "," << y << ": pixel " << px << "," << py;
            }
}

TEST(Draw, FarCoordinatesAndUnusablePicturesDrawNothingAndDoNotOverrun) {
    canvas c(8, 6);
    const int32_t far[] = {INT32_MIN, -(1 << 29) - 5, 1 << 30, INT32_MAX};
    for (int32_t a : far)
        for (int32_t b : far) {
            ollix_draw_fill_rect(&c.image, a, b, INT32_MAX, INT32_MAX, INK);
            ollix_draw_circle(&c.image, a, b, INT32_MAX, INK);
            ollix_draw_blit_scaled(&c.image, a, b, INT32_MAX, 3, &g_sprite_image);
            ollix_draw_text(&c.image, a, b, "far", INT32_MAX, INK);
        }
    EXPECT_EQ(c.spoiled(), 0);
    // A line from far outside across the picture still crosses it.
    canvas d(8, 6);
    ollix_draw_line(&d.image, INT32_MIN, 2, INT32_MAX, 2, INK);
    EXPECT_EQ(d.lit(INK).size(), 8u);
    EXPECT_EQ(d.spoiled(), 0);
    // A picture without pixels, of no size, or of a stride below its width.
    uint32_t px[4] = {1, 2, 3, 4};
    const ollix_image bad[] = {{nullptr, 2, 2, 2}, {px, 0, 2, 2}, {px, 2, -1, 2}, {px, 2, 2, 1}};
    for (const ollix_image& b : bad) {
        ollix_draw_clear(&b, INK);
        ollix_draw_fill_rect(&b, 0, 0, 2, 2, INK);
        ollix_draw_line(&b, 0, 0, 1, 1, INK);
        ollix_draw_text(&b, 0, 0, "x", 1, INK);
        ollix_draw_blit(&c.image, 0, 0, &b);
    }
    EXPECT_EQ(px[0], 1u);
    EXPECT_EQ(px[3], 4u);
}

TEST(Draw, RectanglesCoverTheirPixelsAndTheirBorderOnly) {
    struct {
        int32_t w, h;
        size_t filled, border;
    } cases[] = {{1, 1, 1, 1}, {2, 1, 2, 2}, {1, 3, 3, 3}, {2, 2, 4, 4}, {3, 3, 9, 8}, {5, 4, 20, 14}, {0, 4, 0, 0}, {-2, 3, 0, 0}};
    for (auto k : cases) {
        canvas f(10, 10), b(10, 10);
        ollix_draw_fill_rect(&f.image, 2, 3, k.w, k.h, INK);
        ollix_draw_rect(&b.image, 2, 3, k.w, k.h, INK);
        EXPECT_EQ(f.lit(INK).size(), k.filled) << k.w << "x" << k.h;
        EXPECT_EQ(b.lit(INK).size(), k.border) << k.w << "x" << k.h;
        for (auto p : b.lit(INK)) {
            EXPECT_TRUE(f.lit(INK).count(p)) << k.w << "x" << k.h;
            bool edge = p.first == 2 || p.first == 2 + k.w - 1 || p.second == 3 || p.second == 3 + k.h - 1;
            EXPECT_TRUE(edge) << "inside the border at " << p.first << "," << p.second;
        }
    }
    // clear reaches every pixel and nothing else.
    canvas c(7, 5);
    ollix_draw_clear(&c.image, 0x00ABCDEFu);
    EXPECT_EQ(c.lit(0x00ABCDEFu).size(), 35u);
    EXPECT_EQ(c.spoiled(), 0);
}

TEST(Draw, LinesHaveTheirNearestPixelsBothEndsAndEitherWay) {
    using pixels = std::set<std::pair<int, int>>;
    struct {
        int x0, y0, x1, y1;
        pixels want;
    } cases[] = {
        {1, 1, 1, 1, {{1, 1}}},
        {0, 2, 4, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {3, 0, 3, 3, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        // A slope of 1/2: the halfway columns go down a row (ties go up the axis).
        {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {0, 0, 6, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
        // Steep: one pixel a row.
        {1, 0, 2, 4, {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}}},
    };
    for (auto& k : cases) {
        canvas a(8, 8), b(8, 8);
        ollix_draw_line(&a.image, k.x0, k.y0, k.x1, k.y1, INK);
        ollix_draw_line(&b.image, k.x1, k.y1, k.x0, k.y0, INK);
        EXPECT_EQ(a.lit(INK), k.want) << k.x0 << "," << k.y0 << " - " << k.x1 << "," << k.y1;
        EXPECT_EQ(b.lit(INK), k.want) << "backwards " << k.x0 << "," << k.y0 << " - " << k.x1 << "," << k.y1;
    }
}

TEST(Draw, CirclesAreTheDiscAndItsEdgeByTheRule) {
    for (int r = -1; r <= 20; r++) {
        constexpr int C = 24;
        canvas disc(2 * C, 2 * C), edge(2 * C, 2 * C);
        ollix_draw_fill_circle(&disc.image, C, C, r, INK);
        ollix_draw_circle(&edge.image, C, C, r, INK);
        std::set<std::pair<int, int>> want_disc, want_edge;
        auto inside = [r](int dx, int dy) { return r >= 0 && dx * dx + dy * dy <= r * r + r; };
        for (int dy = -C; dy < C; dy++)
            for (int dx = -C; dx < C; dx++) {
                if (!inside(dx, dy)) continue;
                want_disc.insert({C + dx, C + dy});
                if (!inside(dx - 1, dy) || !inside(dx + 1, dy) || !inside(dx, dy - 1) || !inside(dx, dy + 1))
                    want_edge.insert({C + dx, C + dy});
            }
        EXPECT_EQ(disc.lit(INK), want_disc) << "radius " << r;
        EXPECT_EQ(edge.lit(INK), want_edge) << "radius " << r;
    }
}

TEST(Draw, BlendingRoundsEachChannelAndKeepsAlphaOver) {
    struct {
        uint32_t under, over, want;
    } cases[] = {
        {0xFF102030u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // alpha 255: the colour
        {0xFF102030u, 0x00FFFFFFu, 0xFF102030u},  // alpha 0: untouched
        {0xFF000000u, 0x80FFFFFFu, 0xFF808080u},  // 255 * 128 / 255
        {0xFF0000FFu, 0x80FF0000u, 0xFF80007Fu},  // (255 * 128 + 127) / 255 = 128; (255 * 127 + 127) / 255 = 127
        {0x00000000u, 0x40C0C0C0u, 0x40303030u},  // alpha 64 over transparent black
        {0x80000000u, 0x80000000u, 0xC0000000u},  // alpha over alpha: 128 + 128 * 127 / 255
        {0xFF646464u, 0x01FFFFFFu, 0xFF656565u},  // the least alpha still counts
    };
    for (auto k : cases) {
        canvas c(1, 1, 1, k.under);
        uint32_t over = k.over;
        ollix_image one = {&over, 1, 1, 1};
        ollix_draw_blit(&c.image, 0, 0, &one);
        EXPECT_EQ(c.pixel(0, 0), k.want) << std::hex << k.under << " under " << k.over;
        canvas r(1, 1, 1, k.under);
        ollix_draw_blend_rect(&r.image, 0, 0, 1, 1, k.over);
        EXPECT_EQ(r.pixel(0, 0), k.want) << "blend_rect " << std::hex << k.under << " under " << k.over;
    }
    // Shapes write their colour as it is, alpha included.
    canvas c(2, 1, 1, 0xFFFFFFFFu);
    ollix_draw_fill_rect(&c.image, 0, 0, 2, 1, 0x00123456u);
    EXPECT_EQ(c.lit(0x00123456u).size(), 2u);
}

TEST(Draw, AScaledPictureTakesTheSourcePixelUnderEachCentre) {
    uint32_t src[4 * 2];
    for (uint32_t i = 0; i < 8; i++) src[i] = 0xFF000000u | i;
    ollix_image s = {src, 4, 2, 4};
    struct {
        int32_t w, h;
        std::vector<int> columns, rows;  // the source column of each target column, row of each row
    } cases[] = {
        {4, 2, {0, 1, 2, 3}, {0, 1}},
        {8, 4, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1}},
        {6, 3, {0, 1, 1, 2, 3, 3}, {0, 1, 1}},
        {2, 1, {1, 3}, {1}},
        {1, 1, {2}, {1}},
        {12, 2, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1}},
    };
    for (auto& k : cases) {
        canvas c(12, 4);
        ollix_draw_blit_scaled(&c.image, 0, 0, k.w, k.h, &s);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 12; x++) {
                uint32_t want = x < k.w && y < k.h ? 0xFF000000u | (uint32_t)(k.rows[y] * 4 + k.columns[x]) : 0xFF000000u;
                ASSERT_EQ(c.pixel(x, y), want) << k.w << "x" << k.h << " at " << x << "," << y;
            }
    }
    // A part of a sheet scales as a picture of its own.
    ollix_image right = ollix_image_part(&s, 2, 0, 5, 9);  // cut to 2 x 2
    EXPECT_EQ(right.width, 2);
    EXPECT_EQ(right.height, 2);
    canvas c(4, 4);
    ollix_draw_blit_scaled(&c.image, 0, 0, 4, 4, &right);
    EXPECT_EQ(c.pixel(0, 0), src[2]);
    EXPECT_EQ(c.pixel(3, 0), src[3]);
    EXPECT_EQ(c.pixel(3, 3), src[7]);
    EXPECT_EQ(ollix_image_part(&s, 4, 0, 1, 1).pixels, nullptr);  // nothing left of it
}

TEST(Draw, TextUsesTheFontAndItsMetrics) {
    // Every printable glyph stays in its 5 x 8 cell, all but the space show,
    // no two are alike, and only the descenders reach the last row.
    std::set<std::vector<uint32_t>> seen;
    for (int ch = 32; ch <= 126; ch++) {
        canvas c(8, 10);
        char text[2] = {(char)ch, 0};
        EXPECT_EQ(ollix_draw_text(&c.image, 1, 1, text, 1, INK), 5);
        std::vector<uint32_t> cell;
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 8; x++) {
                bool in_cell = x >= 1 && x < 6 && y >= 1 && y < 9;
                if (in_cell)
                    cell.push_back(c.pixel(x, y));
                else
                    EXPECT_NE(c.pixel(x, y), INK) << "'" << text << "' leaves its cell";
            }
        EXPECT_EQ(c.lit(INK).empty(), ch == ' ') << "'" << text << "'";
        EXPECT_TRUE(seen.insert(cell).second) << "'" << text << "' looks like another";
        bool low = false;
        for (int x = 1; x < 6; x++) low |= c.pixel(x, 8) == INK;
        EXPECT_EQ(low, std::string("gjpqy,;_").find((char)ch) != std::string::npos) << "'" << text << "'";
    }
    // Scale 3 is scale 1 with every pixel 3 x 3; a second character 6 on, a line 9 down.
    canvas one(12, 18), three(36, 54), two_lines(12, 18), pair(12, 18);
    ollix_draw_text(&one.image, 0, 0, "R", 1, INK);
    ollix_draw_text(&three.image, 0, 0, "R", 3, INK);
    for (int y = 0; y < 54; y++)
        for (int x = 0; x < 36; x++) ASSERT_EQ(three.pixel(x, y), one.pixel(x / 3, y / 3)) << x << "," << y;
    ollix_draw_text(&pair.image, 0, 0, "RR", 1, INK);
    ollix_draw_text(&two_lines.image, 0, 0, "R\nR", 1, INK);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(pair.pixel(x + 6, y), one.pixel(x, y));
            EXPECT_EQ(two_lines.pixel(x, y + 9), one.pixel(x, y));
        }
    // A byte outside printable ASCII shows as '?'.
    canvas q(8, 10), odd(8, 10);
    ollix_draw_text(&q.image, 0, 0, "?", 1, INK);
    ollix_draw_text(&odd.image, 0, 0, "\x7f", 1, INK);
    EXPECT_EQ(odd.lit(INK), q.lit(INK));

    struct {
        const char* text;
        int32_t scale, w, h;
    } sizes[] = {{"", 1, 0, 0},       {"A", 1, 5, 8},     {"AB", 1, 11, 8},   {"AB", 2, 22, 16},
                 {"A\nBCD", 1, 17, 17}, {"\n", 1, 0, 17}, {"A", 0, 5, 8},     {"A", -4, 5, 8},
                 {"A", 5000, 5 * 1024, 8 * 1024}};
    for (auto k : sizes) {
        int32_t w = -1, h = -1;
        ollix_draw_text_size(k.text, k.scale, &w, &h);
        EXPECT_EQ(w, k.w) << "'" << k.text << "' at " << k.scale;
        EXPECT_EQ(h, k.h) << "'" << k.text << "' at " << k.scale;
    }
}
