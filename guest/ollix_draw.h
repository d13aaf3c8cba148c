/* guest/ollix_draw.h: drawing on the processor, into pictures in the guest's own
 * memory: clearing, pixels, lines, rectangles, circles, pictures drawn over
 * others with their alpha (scaled too), and text in a built-in font. For every
 * guest, freestanding or with the C library; guest/ollix_image.h loads PNG files
 * into such pictures.
 *
 * A pixel is a uint32_t 0xAARRGGBB: in memory, on the little-endian guest, the
 * bytes B, G, R, A, the order that ollix_present hands to the parent and that
 * the kit's tools read. The sandbox and the frame-buffer file carry all four
 * bytes as they are; the tools show frames opaque, whatever the game puts in A.
 *
 *   static uint32_t frame[320 * 240];
 *   ollix_image screen = ollix_image_of(frame, 320, 240);
 *   ollix_draw_clear(&screen, OLLIX_RGB(0, 0, 40));
 *   ollix_draw_text(&screen, 8, 8, "Score 120", 2, OLLIX_RGB(255, 255, 255));
 *   ollix_present(frame, 320, 240, 0);
 *
 * Every call clips to the target picture, so that any coordinates are safe (a
 * coordinate beyond +-2^29 is taken as +-2^29). Shapes and text write their
 * colour as it is, alpha included; ollix_draw_blit and ollix_draw_blend_rect
 * blend ("source over"): each colour channel becomes (s * a + d * (255 - a)) / 255,
 * rounded, and alpha a + da * (255 - a) / 255. A picture whose pixels are null,
 * whose width or height is 0 or less, or whose stride is below its width, is
 * left alone (as a target) or draws nothing (as a source). One thread at a time
 * per target picture; different pictures may be drawn by different threads. */
#ifndef OLLIX_DRAW_H
#define OLLIX_DRAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture: width x height pixels, row y starting at pixels + y * stride. */
typedef struct {
    uint32_t* pixels;
    int32_t width, height;
    int32_t stride;  /* pixels from the start of one row to the next, at least width */
} ollix_image;

#define OLLIX_RGBA(r, g, b, a) \
    ((uint32_t)((a) & 255) << 24 | (uint32_t)((r) & 255) << 16 | (uint32_t)((g) & 255) << 8 | (uint32_t)((b) & 255))
#define OLLIX_RGB(r, g, b) OLLIX_RGBA(r, g, b, 255)

/* The built-in font: glyphs of 5 x 8 pixels (the last row for descenders), a
 * character 6 pixels on from the last, a line 9 pixels below the last, each
 * pixel `scale` x `scale` pixels on the picture. */
#define OLLIX_FONT_WIDTH 5
#define OLLIX_FONT_HEIGHT 8
#define OLLIX_FONT_ADVANCE 6
#define OLLIX_FONT_LINE 9

/* A picture of packed rows (stride = width) over `pixels`. */
ollix_image ollix_image_of(uint32_t* pixels, int32_t width, int32_t height);

/* The part of `image` at (x, y) of width x height, cut to the image, sharing its
 * pixels: to draw into a part of a picture, or to blit a sprite from a sheet. */
ollix_image ollix_image_part(const ollix_image* image, int32_t x, int32_t y, int32_t width, int32_t height);

/* Every pixel becomes `colour`. */
void ollix_draw_clear(const ollix_image* target, uint32_t colour);

void ollix_draw_pixel(const ollix_image* target, int32_t x, int32_t y, uint32_t colour);

/* The pixels of the line from (x0, y0) to (x1, y1), both ends included: one a
 * column (or a row, for a steep line), the same whichever end comes first. */
void ollix_draw_line(const ollix_image* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);

/* The width x height rectangle at (x, y): its border one pixel wide, or all of
 * it; nothing when width or height is 0 or less. */
void ollix_draw_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
void ollix_draw_fill_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t colour);

/* The rectangle blended with `colour` by its alpha: a shade over the picture. */
void ollix_draw_blend_rect(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t colour);

/* The disc of the pixels (x, y) with (x - cx)^2 + (y - cy)^2 <= r^2 + r (a
 * radius of r and a half), or its edge: those of its pixels with a neighbour
 * above, below, left or right outside it. r 0 is one pixel; below 0, nothing. */
void ollix_draw_circle(const ollix_image* target, int32_t cx, int32_t cy, int32_t r, uint32_t colour);
void ollix_draw_fill_circle(const ollix_image* target, int32_t cx, int32_t cy, int32_t r, uint32_t colour);

/* `source` over the target with its top left at (x, y), blended by its alpha
 * (alpha 255 copies, 0 leaves the target's pixel). */
void ollix_draw_blit(const ollix_image* target, int32_t x, int32_t y, const ollix_image* source);

/* `source` stretched (or shrunk) to width x height at (x, y), each target pixel
 * taking the source pixel under its centre (nearest, no smoothing), blended as
 * ollix_draw_blit blends. Clipping never moves the picture. */
void ollix_draw_blit_scaled(const ollix_image* target, int32_t x, int32_t y, int32_t width, int32_t height,
                            const ollix_image* source);

/* Text in the built-in font with its top left at (x, y), each font pixel `scale`
 * pixels square (1 to 1024; below 1 gives 1). '\n' starts a new line at x; a
 * byte outside the printable ASCII range 32..126 shows as '?'. Returns the width
 * of its widest line, as ollix_draw_text_size gives it. */
int32_t ollix_draw_text(const ollix_image* target, int32_t x, int32_t y, const char* text, int32_t scale,
                        uint32_t colour);

/* The size the text covers: (characters of the widest line x 6 - 1) x scale
 * wide, (lines x 9 - 1) x scale high; 0 x 0 for "". Either pointer may be null. */
void ollix_draw_text_size(const char* text, int32_t scale, int32_t* width, int32_t* height);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_DRAW_H */
