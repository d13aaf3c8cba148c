/* bench/guests/breakout_timed.c: breakout (examples/breakout), its update timed
 * from inside, for the replay benchmark: the game's own cost of an update,
 * measured in the same run as the replay around it. Every 600 updates it logs
 * "breakout-timed: N updates, T us in ollix_update" with the sums so far, read
 * from WASI's monotonic clock. */
#include "breakout.h"
#include "ollix_input.h"
#include "ollix_rt.h"

/* The game's update under another name: its export stays the one below. */
#define ollix_update breakout_update
#include "game.c"
#undef ollix_update

#include "wasi_clock.h"

static uint64_t g_update_ns;
static uint32_t g_updates;

void ollix_update(void) {
    uint64_t start = now_ns();
    breakout_update();
    g_update_ns += now_ns() - start;
    if (++g_updates % 600 == 0)
        ollix_logf("breakout-timed: %u updates, %u us in ollix_update", g_updates, (uint32_t)(g_update_ns / 1000));
}
