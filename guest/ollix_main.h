/* guest/ollix_main.h: a game written as main() with a loop of its own
 * (mallowbox-cc --main, mallowbox_add_guest(... MAIN)), freestanding or with the
 * C library. The SDK then defines ollix_init and ollix_update, and main() runs
 * on a guest thread of its own, the loop, which takes turns with the sandbox's
 * calls: ollix_init runs it until it first waits or shows a frame (the game's
 * start), and each update until it waits again. The loop runs only inside
 * them, so the game advances one update's worth per update.
 *
 * What waits, on the loop's thread:
 * - ollix_next_update(): for the next update.
 * - ollix_sleep_ms() and, with the C library, sleep, usleep, nanosleep,
 *   clock_nanosleep (and select or poll with a time-out alone): for the update
 *   nearest the sleep's end on the game's clock, the next at the soonest. At a
 *   rate r a sleep of k/r s ends k updates on; 0, or a time passed, returns at once.
 * - ollix_present and ollix_gpu_present: for the next update when this one has
 *   shown a frame already (one frame an update; the one shown while the game
 *   starts is the first update's).
 * - With the C library, the 10,001st clock read in one update: for the next, so
 *   that a busy wait on clock_gettime, gettimeofday or time advances as a sleep.
 * On other threads a sleep waits in real time.
 *
 * The game's clock is ollix_time_ms() (with -clock parent, as the kit's tools run
 * games, the time of the parent's steps). With the C library every clock follows
 * it, in whole milliseconds from 0 at start: clock_gettime (any clock),
 * gettimeofday, time (the dates are 1970's), on every thread.
 *
 * A loop that waits on nothing (for (;;) {}, or reading ollix_time_ms() itself
 * until it moves) never gives the turn back, and its update never returns: the
 * sandbox ends it as any such call (-watchdog, the tools' --watchdog; a second
 * after the parent's IN_QUIT or the end of its input).
 *
 * Input: the sandbox delivers it between updates, on the main thread, while the
 * loop waits, so the game's own ollix_on_input, ollix_on_data and ollix_on_resize
 * may change the game's state as they are; without an ollix_on_input of its own
 * the SDK queues the records for ollix_poll_input in the loop.
 *
 * The end: returning from main ends the game with main's status, as exit(n) and
 * ollix_quit(n) do; the parent's IN_QUIT ends it where it waits.
 *
 * Freestanding, main takes no arguments; with the C library it may take argc
 * and argv (argc 1, argv[0] "game"). The SDK asks for 60 updates a second before
 * main() starts: call ollix_set_tick for another rate, best before the loop. */
#ifndef OLLIX_MAIN_H
#define OLLIX_MAIN_H

#include <stdint.h>

#include "ollix_api.h"
#include "ollix_input.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OLLIX_MAIN_RATE 60                 /* the updates a second asked for at start */
#define OLLIX_MAIN_CLOCK_READS 10000       /* clock reads in one turn taken for a busy wait */
#define OLLIX_MAIN_INPUT_RECORDS 1024      /* input records queued for ollix_poll_input */

/* On the loop's thread: ends its turn; returns at the start of the next update.
 * On another thread of the game's: waits until the next update begins. In the
 * game's own ollix_on_input (and the other exports) it returns at once. */
void ollix_next_update(void);

/* Sleeps `ms` milliseconds of the game's time: on the loop's thread until the
 * update nearest that time (the next at the soonest), elsewhere in real time.
 * 0 or less returns at once. */
void ollix_sleep_ms(int32_t ms);

/* One input record, as the sandbox delivered it (ollix_input.h says what they mean). */
typedef struct {
    int32_t type, sub, len, a, b;
} ollix_input_record;

/* The oldest input record not yet taken, into *out: 1, or 0 when none waits.
 * From the loop. Records come only while the game has no ollix_on_input of its
 * own; when more than OLLIX_MAIN_INPUT_RECORDS wait, the oldest are dropped. */
int32_t ollix_poll_input(ollix_input_record* out);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_MAIN_H */
