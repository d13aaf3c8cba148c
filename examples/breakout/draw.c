/* examples/breakout/draw.c: the breakout demo's drawing on the processor: a
 * 320 x 240 frame of B, G, R, A bytes, rectangles, and text in the sheet's font. */
#include "breakout.h"
#include "ollix_rt.h"

uint32_t g_pixels[SCREEN_W * SCREEN_H];

/* 0xAARRGGBB as a little-endian word: bytes B, G, R, A, the kit's pixel order. */
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | (r & 255) << 16 | (g & 255) << 8 | (b & 255);
}

void fill_rect(int x, int y, int w, int h, uint32_t color) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > SCREEN_W ? SCREEN_W : x + w, y1 = y + h > SCREEN_H ? SCREEN_H : y + h;
    for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) g_pixels[yy * SCREEN_W + xx] = color;
}

int text_width(const char* text, int scale) {
    int n = (int)strlen(text);
    return n ? (n * 4 - 1) * scale : 0;
}

int draw_text(const sheet* sh, int x, int y, int scale, uint32_t color, const char* text) {
    int start = x;
    for (; *text; text++, x += 4 * scale) {
        unsigned char c = (unsigned char)*text;
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 'a' + 'A');
        uint16_t bits = c < 128 ? sh->glyphs[c] : 0;
        for (int row = 0; row < 5; row++)
            for (int col = 0; col < 3; col++)
                if (bits & (1u << (14 - (row * 3 + col))))
                    fill_rect(x + col * scale, y + row * scale, scale, scale, color);
    }
    return x - start;
}
