/* guest/ollix_draw.c: the drawing library of ollix_draw.h. Plain C over the
 * caller's pixels, no allocation and no C library, so that freestanding guests,
 * guests with the C library and native builds of a game's code draw alike.
 * Every shape is cut to the target before its loops, so a loop never runs over
 * pixels that are not there, whatever the coordinates. */
#include "ollix_draw.h"

#include "ollix_font.h"

#define COORD_LIMIT ((int64_t)1 << 29)
#define SCALE_MAX 1024

static int usable(const ollix_image* im) {
    return im && im->pixels && im->width > 0 && im->height > 0 && im->stride >= im->width;
}

static int64_t clamp_coord(int64_t v) {
    return v < -COORD_LIMIT ? -COORD_LIMIT : v > COORD_LIMIT ? COORD_LIMIT : v;
}

static uint32_t* at(const ollix_image* im, int64_t x, int64_t y) {
    return im->pixels + (uint64_t)y * (uint32_t)im->stride + (uint64_t)x;
}

/* d blended with s by s's alpha. */
static uint32_t blend(uint32_t d, uint32_t s) {
    uint32_t a = s >> 24;
    if (a == 255) return s;
    if (a == 0) return d;
    uint32_t keep = 255 - a, out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = s >> shift & 255, dc = d >> shift & 255;
        out |= ((sc * a + dc * keep + 127) / 255) << shift;
    }
    return out | (a + ((d >> 24) * keep + 127) / 255) << 24;
}

/* The rows y0..y1-1 and columns x0..x1-1 of the rectangle, cut to the picture;
 * false when nothing is left. */
static int clip(const ollix_image* im, int64_t x, int64_t y, int64_t w, int64_t h, int32_t* x0, int32_t* y0,
                int32_t* x1, int32_t* y1) {
    if (!usable(im) || w <= 0 || h <= 0) return 0;
    int64_t l = x < 0 ? 0 : x, t = y < 0 ? 0 : y;
    int64_t r = x + w > im->width ? im->width : x + w, b = y + h > im->height ? im->height : y + h;
    if (l >= r || t >= b) return 0;
    *x0 = (int32_t)l, *y0 = (int32_t)t, *x1 = (int32_t)r, *y1 = (int32_t)b;
    return 1;
}

static void fill(const ollix_image* im, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t colour, int blended) {
    int32_t x0, y0, x1, y1;
    if (!clip(im, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    if (blended && colour >> 24 == 0) return;
    if (blended && colour >> 24 == 255) blended = 0;
    for (int32_t row = y0; row < y1; row++) {
        uint32_t* p = at(im, 0, row);
        if (blended)
            for (int32_t col = x0; col < x1; col++) p[col] = blend(p[col], colour);
        else
            for (int32_t col = x0; col < x1; col++) p[col] = colour;
    }
}

ollix_image ollix_image_of(uint32_t* pixels, int32_t width, int32_t height) {
    ollix_image im = {pixels, width, height, width};
    return im;
}

ollix_image ollix_image_part(const ollix_image* image, int32_t x, int32_t y, int32_t width, int32_t height) {
    ollix_image part = {0, 0, 0, 0};
    int32_t x0, y0, x1, y1;
    if (!clip(image, x, y, width, height, &x0, &y0, &x1, &y1)) return part;
    part.pixels = at(image, x0, y0);
    part.width = x1 - x0;
    part.height = y1 - y0;
    part.stride = image->stride;
    return part;
}

void ollix_draw_clear(const ollix_image* target, uint32_t colour) {
    if (usable(target)) fill(target, 0, 0, target->width, target->height, colour, 0);
}

void ollix_draw_pixel(const ollix_image* target, int32_t x, int32_t y, uint32_t colour) {
    if (usable(target) && x >= 0 && y >= 0 && x < target->width && y < target->height) *at(target, x, y) = colour;
}

void ollix_draw_fill_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t colour) {
    fill(target, x, y, width, height, colour, 0);
}

void ollix_draw_blend_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t colour) {
    fill(target, x, y, width, height, colour, 1);
}

void ollix_draw_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour) {
    if (width <= 0 || height <= 0) return;
    int64_t w = width, h = height;
    fill(target, x, y, w, 1, colour, 0);
    if (h > 1) fill(target, x, (int64_t)y + h - 1, w, 1, colour, 0);
    if (h > 2) {
        fill(target, x, (int64_t)y + 1, 1, h - 2, colour, 0);
        if (w > 1) fill(target, (int64_t)x + w - 1, (int64_t)y + 1, 1, h - 2, colour, 0);
    }
}

/* ---- lines ---------------------------------------------------------------------
 * Along the longer axis every column (or row) t from the first end has one pixel,
 * at floor((2 * t * d + n) / (2 * n)) on the other axis: the nearest, a tie going
 * up. The ends are put in order along the longer axis first, so that a line
 * drawn backwards is the same line. Only the visible stretch of t is walked. */

static int64_t floor_div(int64_t a, int64_t b) { /* b > 0 */
    int64_t q = a / b;
    return q * b > a ? q - 1 : q;
}

void ollix_draw_line(const ollix_image* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    if (!usable(target)) return;
    int64_t ax = clamp_coord(x0), ay = clamp_coord(y0), bx = clamp_coord(x1), by = clamp_coord(y1);
    int64_t dx = bx - ax, dy = by - ay;
    int steep = (dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx);
    /* Major axis u, minor axis v. */
    int64_t u0 = steep ? ay : ax, v0 = steep ? ax : ay, u1 = steep ? by : bx, v1 = steep ? bx : by;
    if (u0 > u1) {
        int64_t t = u0;
        u0 = u1, u1 = t, t = v0, v0 = v1, v1 = t;
    }
    int64_t n = u1 - u0, d = v1 - v0;
    int64_t u_size = steep ? target->height : target->width, v_size = steep ? target->width : target->height;
    int64_t first = u0 < 0 ? -u0 : 0, last = u1 >= u_size ? u_size - 1 - u0 : n;
    for (int64_t t = first; t <= last; t++) {
        int64_t v = n ? v0 + floor_div(2 * t * d + n, 2 * n) : v0;
        if (v < 0 || v >= v_size) continue;
        int64_t u = u0 + t;
        *at(target, steep ? v : u, steep ? u : v) = colour;
    }
}

/* ---- circles ------------------------------------------------------------------- */

/* The largest s with s * s <= v, for 0 <= v < 2^62. */
static int64_t isqrt(int64_t v) {
    int64_t s = 0;
    for (int64_t bit = (int64_t)1 << 30; bit; bit >>= 1)
        if ((s + bit) * (s + bit) <= v) s += bit;
    return s;
}

/* The half-width of the disc's row dy: the largest |dx| inside, or -1 outside. */
static int64_t half_width(int64_t r, int64_t dy) {
    int64_t room = r * r + r - dy * dy;
    return room < 0 ? -1 : isqrt(room);
}

static void circle(const ollix_image* im, int32_t cx, int32_t cy, int32_t radius, uint32_t colour, int filled) {
    if (!usable(im) || radius < 0) return;
    int64_t x = clamp_coord(cx), y = clamp_coord(cy), r = clamp_coord(radius);
    int64_t top = -r > -y ? -r : -y, bottom = r < im->height - 1 - y ? r : im->height - 1 - y;
    for (int64_t dy = top; dy <= bottom; dy++) {
        int64_t w = half_width(r, dy);
        if (filled) {
            fill(im, x - w, y + dy, 2 * w + 1, 1, colour, 0);
            continue;
        }
        /* The edge: the row's ends, and what lies beyond the row above or below. */
        int64_t above = half_width(r, dy - 1), below = half_width(r, dy + 1);
        int64_t inner = (above < below ? above : below) + 1;
        if (inner > w) inner = w;
        if (inner == 0) {
            fill(im, x - w, y + dy, 2 * w + 1, 1, colour, 0);
        } else {
            fill(im, x - w, y + dy, w - inner + 1, 1, colour, 0);
            fill(im, x + inner, y + dy, w - inner + 1, 1, colour, 0);
        }
    }
}

void ollix_draw_circle(const ollix_image* target, int32_t cx, int32_t cy, int32_t r, uint32_t colour) {
    circle(target, cx, cy, r, colour, 0);
}

void ollix_draw_fill_circle(const ollix_image* target, int32_t cx, int32_t cy, int32_t r, uint32_t colour) {
    circle(target, cx, cy, r, colour, 1);
}

/* ---- pictures over pictures ---------------------------------------------------- */

void ollix_draw_blit(const ollix_image* target, int32_t x, int32_t y, const ollix_image* source) {
    if (!usable(source)) return;
    int32_t x0, y0, x1, y1;
    if (!clip(target, x, y, source->width, source->height, &x0, &y0, &x1, &y1)) return;
    for (int32_t row = y0; row < y1; row++) {
        uint32_t* d = at(target, 0, row);
        const uint32_t* s = at(source, 0, (int64_t)row - y);
        for (int32_t col = x0; col < x1; col++) d[col] = blend(d[col], s[(int64_t)col - x]);
    }
}

void ollix_draw_blit_scaled(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                            const ollix_image* source) {
    if (!usable(source)) return;
    int32_t x0, y0, x1, y1;
    if (!clip(target, x, y, width, height, &x0, &y0, &x1, &y1)) return;
    /* Target pixel i of the rectangle (its centre at i + 1/2) takes source pixel
     * floor((2i + 1) * source width / (2 * width)), counted from the rectangle's
     * own corner whatever was cut, so that clipping never shifts the picture. */
    int64_t sw = source->width, sh = source->height;
    for (int32_t row = y0; row < y1; row++) {
        int64_t j = (int64_t)row - y;
        const uint32_t* s = at(source, 0, (2 * j + 1) * sh / (2 * (int64_t)height));
        uint32_t* d = at(target, 0, row);
        for (int32_t col = x0; col < x1; col++) {
            int64_t i = (int64_t)col - x;
            d[col] = blend(d[col], s[(2 * i + 1) * sw / (2 * (int64_t)width)]);
        }
    }
}

/* ---- text ------------------------------------------------------------------------ */

static int32_t scale_of(int32_t scale) {
    return scale < 1 ? 1 : scale > SCALE_MAX ? SCALE_MAX : scale;
}

void ollix_draw_text_size(const char* text, int32_t scale, int32_t* width, int32_t* height) {
    int64_t widest = 0, line = 0, lines = 1, s = scale_of(scale);
    if (!text || !*text) lines = 0;
    for (const char* c = text; c && *c; c++) {
        if (*c == '\n') {
            lines++;
            line = 0;
        } else if (++line > widest) {
            widest = line;
        }
    }
    /* A text long enough to overflow is clamped: it is far wider than any picture. */
    int64_t w = widest ? (widest * OLLIX_FONT_ADVANCE - 1) * s : 0;
    int64_t h = lines ? (lines * OLLIX_FONT_LINE - 1) * s : 0;
    if (width) *width = w > INT32_MAX ? INT32_MAX : (int32_t)w;
    if (height) *height = h > INT32_MAX ? INT32_MAX : (int32_t)h;
}

int32_t ollix_draw_text(const ollix_image* target, int32_t x, int32_t y, const char* text, int32_t scale,
                        uint32_t colour) {
    int32_t width = 0;
    ollix_draw_text_size(text, scale, &width, 0);
    if (!usable(target) || !text) return width;
    int64_t s = scale_of(scale), left = clamp_coord(x), cx = left, cy = clamp_coord(y);
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        if (*c == '\n') {
            cx = left;
            cy += OLLIX_FONT_LINE * s;
            continue;
        }
        unsigned char ch = *c >= OLLIX_FONT_FIRST && *c <= OLLIX_FONT_LAST ? *c : '?';
        /* Glyphs wholly outside the picture cost nothing but this test. */
        int visible = cx + OLLIX_FONT_WIDTH * s > 0 && cx < target->width && cy + OLLIX_FONT_HEIGHT * s > 0 &&
                      cy < target->height;
        for (int row = 0; visible && row < OLLIX_FONT_HEIGHT; row++) {
            uint8_t bits = s_font[ch - OLLIX_FONT_FIRST][row];
            for (int col = 0; bits && col < OLLIX_FONT_WIDTH; col++)
                if (bits & (0x10 >> col)) fill(target, cx + col * s, cy + row * s, s, s, colour, 0);
        }
        cx += OLLIX_FONT_ADVANCE * s;
    }
    return width;
}
