/* examples/demo/demo.c: the bundled demo guest. It draws a moving pattern on the
 * processor at 60 updates per second, follows IN_DELTA records (mouse motion)
 * with a square, counts its runs in the save store, logs what it does, and keeps
 * a worker thread that works out the frame's colour palette. */
#include "ollix_rt.h"

#define WIDTH 320
#define HEIGHT 240

static uint32_t pixels[WIDTH * HEIGHT];
static uint32_t palette[256];
static volatile int32_t palette_ready;
static int32_t cursor_x = WIDTH / 2, cursor_y = HEIGHT / 2;
static uint32_t frame;
static uint32_t runs;

/* Pixels are bytes B, G, R, A in memory: 0xAARRGGBB as a little-endian word. */
static uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | (r & 255) << 16 | (g & 255) << 8 | (b & 255);
}

/* A triangle wave 0..255 over a period of 512. */
static uint32_t wave(int32_t v) {
    v &= 511;
    return (uint32_t)(v < 256 ? v : 511 - v);
}

static void make_palette(void* unused) {
    (void)unused;
    for (int i = 0; i < 256; i++) palette[i] = rgb(wave(i * 2), wave(i * 2 + 170), wave(i * 2 + 340));
    __atomic_store_n(&palette_ready, 1, __ATOMIC_RELEASE);
}

int32_t ollix_init(void) {
    uint32_t saved = 0;
    if (ollix_store_read(&saved, 4) == 4) runs = saved;
    runs++;
    ollix_store_write(&runs, 4);
    ollix_logf("demo: started, run %u", runs);
    if (ollix_thread_spawn(make_palette, 0, 0) < 0) make_palette(0);
    ollix_set_tick(60);
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len;
    if (type == OLLIX_IN_DELTA) {
        cursor_x += a;
        cursor_y += b;
        if (cursor_x < 0) cursor_x = 0;
        if (cursor_x >= WIDTH) cursor_x = WIDTH - 1;
        if (cursor_y < 0) cursor_y = 0;
        if (cursor_y >= HEIGHT) cursor_y = HEIGHT - 1;
        ollix_logf("demo: cursor at %d, %d", cursor_x, cursor_y);
    }
}

void ollix_update(void) {
    if (!__atomic_load_n(&palette_ready, __ATOMIC_ACQUIRE)) return;
    int32_t t = (int32_t)frame * 3;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            uint32_t v = (wave(x * 3 + t) + wave(y * 4 - t) + wave((x + y) * 2 + t / 2)) / 3;
            pixels[y * WIDTH + x] = palette[v & 255];
        }
    }
    for (int y = cursor_y - 6; y <= cursor_y + 6; y++)
        for (int x = cursor_x - 6; x <= cursor_x + 6; x++)
            if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) pixels[y * WIDTH + x] = rgb(255, 255, 255);
    ollix_present(pixels, WIDTH, HEIGHT, 0);
    frame++;
    if (frame % 60 == 0) ollix_logf("demo: frame %u", frame);
}
