/* tests/kit/guests/steps.c: a single-threaded deterministic guest for replays.
 * It updates 20 times a second; every update and every input record (but type
 * 20, below) stirs its state, and every update presents a 4 x 4 frame made of
 * that state, so the frames follow from the input and the updates it came
 * before, and nothing else. A record of type 20 with a = N makes it present only
 * every N-th update; it is no part of the state, so those frames are every N-th
 * of the same game presenting after every update. */
#include "ollix_rt.h"

static uint32_t state = 2166136261u;
static uint32_t pixels[16];
static int32_t present_every = 1, updates;

static void stir(uint32_t v) {
    state = (state ^ v) * 16777619u;
}

int32_t ollix_init(void) {
    ollix_set_tick(20);
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    if (type == 20) {
        if (a > 0) present_every = a;
        return;
    }
    stir((uint32_t)type);
    stir((uint32_t)sub);
    stir((uint32_t)len);
    stir((uint32_t)a);
    stir((uint32_t)b);
}

void ollix_on_data(int32_t pointer, int32_t length) {
    const unsigned char* bytes = (const unsigned char*)(uintptr_t)pointer;
    for (int32_t i = 0; i < length; i++) stir(bytes[i]);
}

void ollix_update(void) {
    stir(0x5bd1e995u);
    if (++updates % present_every) return;
    for (int i = 0; i < 16; i++) pixels[i] = 0xFF000000u | ((state >> (i % 8)) & 0xFFFFFFu);
    ollix_present(pixels, 4, 4, 0);
}
