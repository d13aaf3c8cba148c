/* game.c: a new mallowbox game, freestanding: the SDK's own runtime (ollix_rt.h:
 * a heap, threads, ollix_logf), no C library. The arrow keys move the square,
 * space changes its colour. Build: mallowbox-cc game.c -o game.wasm */
#include "ollix_input.h"
#include "ollix_rt.h"

#define WIDTH 320
#define HEIGHT 240
#define SIZE 24

static uint32_t pixels[WIDTH * HEIGHT];  /* 0xAARRGGBB words */
static int32_t x = WIDTH / 2, y = HEIGHT / 2;
static int32_t held[4];                  /* right, left, down, up */
static uint16_t space_seen;
static uint32_t colour = 0xFFE0A030;

int32_t ollix_init(void) {
    ollix_logf("game: hello from a freestanding guest on %d processors", ollix_cpu_count());
    ollix_set_tick(60);
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub;
    if (type != OLLIX_IN_KEYED_VALUE || b != OLLIX_DEV_KEYBOARD) return;
    if (len >= OLLIX_KEY_RIGHT && len <= OLLIX_KEY_UP) held[len - OLLIX_KEY_RIGHT] = OLLIX_KEY_IS_DOWN(a);
    if (len == OLLIX_KEY_SPACE && ollix_key_new_presses(a, &space_seen)) {
        colour = 0xFF000000u | (colour * 2654435761u >> 8);
        ollix_logf("game: colour %x", colour);
    }
}

void ollix_update(void) {
    x += 3 * (held[0] - held[1]);
    y += 3 * (held[2] - held[3]);
    x = x < 0 ? 0 : x > WIDTH - SIZE ? WIDTH - SIZE : x;
    y = y < 0 ? 0 : y > HEIGHT - SIZE ? HEIGHT - SIZE : y;
    for (int32_t i = 0; i < WIDTH * HEIGHT; i++) pixels[i] = 0xFF102030u + (uint32_t)(i / WIDTH / 8);
    for (int32_t r = y; r < y + SIZE; r++)
        for (int32_t c = x; c < x + SIZE; c++) pixels[r * WIDTH + c] = colour;
    ollix_present(pixels, WIDTH, HEIGHT, 0);
}
