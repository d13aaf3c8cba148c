/* tests/kit/guests/alpha.c: a guest whose pixels carry every kind of alpha: a
 * 64 x 48 picture of colours in which each column has an alpha of its own (0,
 * 1, ... 252, 255 along the row), presented every update at 10 a second. The
 * tools show frames opaque: the window, the screenshots, the PNG and the GIF
 * must show its colours whatever the alpha. */
#include "ollix_rt.h"

#define W 64
#define H 48

static uint32_t pixels[W * H];

int32_t ollix_init(void) {
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            uint32_t alpha = x == W - 1 ? 255 : x * 4;
            pixels[y * W + x] = alpha << 24 | (x * 4) << 16 | (y * 5) << 8 | ((x ^ y) * 3 & 255);
        }
    ollix_set_tick(10);
    return 0;
}

void ollix_update(void) {
    ollix_present(pixels, W, H, 0);
}
