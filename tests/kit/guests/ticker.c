/* tests/kit/guests/ticker.c: a guest that says which update it is in, then
 * presents that update's 2 x 2 frame: its lines and its frames alternate in
 * the stream, one of each an update. */
#include "ollix_rt.h"

static uint32_t pixels[4];
static uint32_t updates;

int32_t ollix_init(void) {
    ollix_set_tick(60);
    return 0;
}

void ollix_update(void) {
    updates++;
    ollix_logf("ticker: update %u", updates);
    pixels[0] = updates;
    ollix_present(pixels, 2, 2, 0);
}
