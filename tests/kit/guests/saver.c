/* tests/kit/guests/saver.c: a game that keeps a counter in its save store. At
 * start it reads the counter (0 without a save), logs "saver: started at N" and
 * saves N + 1 at once; every update (20 a second) presents a 4 x 4 frame made of
 * the counter it started from, the updates since and the keys pressed, so the
 * frames tell which save a run started from. */
#include "ollix_rt.h"

static uint32_t counter, updates, keys, pixels[16];

int32_t ollix_init(void) {
    uint32_t saved = 0;
    if (ollix_store_read(&saved, sizeof saved) != sizeof saved) saved = 0;
    counter = saved;
    ollix_logf("saver: started at %u", counter);
    saved = counter + 1;
    ollix_store_write(&saved, sizeof saved);
    ollix_set_tick(20);
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len, (void)b;
    if (type == 12) keys = keys * 31u + (uint32_t)a;
}

void ollix_update(void) {
    updates++;
    for (uint32_t i = 0; i < 16; i++) pixels[i] = 0xFF000000u | ((counter * 2654435761u + updates * 40503u + keys + i) & 0xFFFFFFu);
    ollix_present(pixels, 4, 4, 0);
}
