/* game_libc.c: a new mallowbox game with the C library (ollix_libc.h says what it
 * does here): malloc, printf as log lines, POSIX threads through a worker pool.
 * The square follows the mouse, a click changes its colour; the pool draws the
 * background in bands. Build: mallowbox-cc --libc game_libc.c -o game.wasm */
#include <stdio.h>
#include <stdlib.h>

#include "ollix_input.h"
#include "ollix_libc.h"

#define WIDTH 320
#define HEIGHT 240
#define SIZE 24
#define BAND 16  /* rows a job of the pool draws */

static uint32_t* pixels;  /* 0xAARRGGBB words */
static ollix_pool* pool;
static int x = WIDTH / 2, y = HEIGHT / 2, frame;
static uint16_t clicks_seen;
static uint32_t colour = 0xFF30A0E0;

int32_t ollix_init(void) {
    pixels = malloc(WIDTH * HEIGHT * sizeof *pixels);
    pool = ollix_pool_new(0);
    if (!pixels || !pool) return 1;
    printf("game: hello from a guest with the C library, drawing on %d threads\n", ollix_pool_threads(pool));
    ollix_set_tick(60);
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    if (type == OLLIX_IN_KEYED_PAIR && sub == 0 && len == OLLIX_PAIR_POINTER && a >= 0) {
        x = a - SIZE / 2;  /* the pointer, in frame pixels */
        y = b - SIZE / 2;
    }
    if (type == OLLIX_IN_KEYED_VALUE && b == OLLIX_DEV_MOUSE && len == OLLIX_MOUSE_LEFT &&
        ollix_key_new_presses(a, &clicks_seen)) {
        colour = 0xFF000000u | (colour * 2654435761u >> 8);
        printf("game: colour %08x\n", colour);
    }
}

static void draw_band(void* unused, int band) {
    (void)unused;
    for (int r = band * BAND; r < (band + 1) * BAND && r < HEIGHT; r++)
        for (int c = 0; c < WIDTH; c++) pixels[r * WIDTH + c] = 0xFF102030u + (uint32_t)((r + frame) / 8 % 32);
}

void ollix_update(void) {
    x = x < 0 ? 0 : x > WIDTH - SIZE ? WIDTH - SIZE : x;
    y = y < 0 ? 0 : y > HEIGHT - SIZE ? HEIGHT - SIZE : y;
    frame++;
    ollix_pool_run(pool, draw_band, NULL, (HEIGHT + BAND - 1) / BAND);
    for (int r = y; r < y + SIZE; r++)
        for (int c = x; c < x + SIZE; c++) pixels[r * WIDTH + c] = colour;
    ollix_present(pixels, WIDTH, HEIGHT, 0);
}
