/* tests/guests/main_loop.c: a game written as main() with its own loop (built
 * with mallowbox-cc --main, with the C library as main_loop.wasm and
 * freestanding as main_loop_rt.wasm). Before its loop it reads what to do from
 * the save store, four int32s (mode, rate, b, c; without a store: mode 1 at 60,
 * wait 0), asks for the rate and logs "mode <mode> rate <rate>". Then, each
 * iteration of its loop:
 *   1 logs "i=<n> t=<time_ms>" and, with the C library, " c=<clock_gettime>
 *     g=<gettimeofday> s=<time>" (ms, ms, s), presents a 4 x 4 frame made of
 *     the iteration and the time, and waits as b says:
 *       0 usleep(1/rate s)   1 nanosleep   2 clock_nanosleep to an absolute
 *       deadline a period on each time   3 ollix_next_update   4 ollix_sleep_ms
 *       of 1000 / rate   5 sleep(1)   6 select with a time-out   7 usleep of two
 *       periods   8 reads clock_gettime until a period has passed
 *   2 counts tics at the rate from gettimeofday, polled with usleep(1000):
 *     logs "tics <ran> at <tic>" and presents
 *   3 after one update, waits on nothing: b 0 an endless loop, b 1 reads
 *     ollix_time_ms() until it moves
 *   4 returns b from main after c updates (0: at once, while starting)
 *   5 exit(b) after c updates
 *   6 logs "input <type> <sub> <len> <a> <b>" for every record it polls, then
 *     "polled at <time_ms>", and waits for the next update
 *   7 a thread of its own sleeps b ms and logs "worker woke"; the loop waits
 *     for updates
 * Freestanding, the waits of the C library are not there (mode 1 takes waits
 * 3 and 4 only), and neither are modes 2, 5 and 7. Built with OWN_INPUT
 * (main_loop_own_input.wasm) it has an ollix_on_input of its own, which calls
 * ollix_next_update (that must return at once there) and logs "own input <a>". */
#include "ollix_main.h"

#ifdef __wasi__
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#define SAY(...) printf(__VA_ARGS__), printf("\n")
#else
#include "ollix_rt.h"
#define SAY(...) ollix_logf(__VA_ARGS__)
#endif

static uint32_t s_pixels[16];

static void present(int32_t iteration) {
    uint32_t v = 2166136261u;
    v = (v ^ (uint32_t)iteration) * 16777619u;
    v = (v ^ (uint32_t)ollix_time_ms()) * 16777619u;
    for (int i = 0; i < 16; i++) s_pixels[i] = (v = v * 16777619u + (uint32_t)i) | 0xFF000000u;
    ollix_present(s_pixels, 4, 4, 0);
}

#ifdef OWN_INPUT
/* Its line goes out from a buffer of its own, not through stdout's, which the
 * loop writes: they take turns through wasm atomics, which TSan cannot see, so
 * the two threads' copies into one FILE's buffer would read as a race in the
 * sandbox's memmove. */
void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)type, (void)sub, (void)len, (void)b;
    ollix_next_update();
    char line[32];
    int n = snprintf(line, sizeof line, "own input %d", a);
    ollix_log(line, n);
}
#endif

#ifdef __wasi__

static int64_t clock_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int64_t day_ms(void) {
    struct timeval t;
    gettimeofday(&t, 0);
    return (int64_t)t.tv_sec * 1000 + t.tv_usec / 1000;
}

static void log_iteration(int32_t i) {
    SAY("i=%d t=%d c=%lld g=%lld s=%lld", i, ollix_time_ms(), (long long)clock_ms(), (long long)day_ms(),
        (long long)time(0));
}

static struct timespec s_next;  /* the absolute deadline of wait 2 */

static void wait_period(int kind, int32_t rate) {
    long period_ns = 1000000000L / rate;
    switch (kind) {
    case 0: usleep((useconds_t)(1000000 / rate)); break;
    case 1: {
        struct timespec t = {0, period_ns};
        nanosleep(&t, 0);
        break;
    }
    case 2:
        s_next.tv_nsec += period_ns;
        if (s_next.tv_nsec >= 1000000000L) s_next.tv_nsec -= 1000000000L, s_next.tv_sec++;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &s_next, 0);
        break;
    case 3: ollix_next_update(); break;
    case 4: ollix_sleep_ms(1000 / rate); break;
    case 5: sleep(1); break;
    case 6: {
        struct timeval t = {0, 1000000 / rate};
        select(0, 0, 0, 0, &t);
        break;
    }
    case 7: usleep((useconds_t)(2000000 / rate)); break;
    case 8: {
        int64_t start = clock_ms();
        while (clock_ms() - start < 1000 / rate) {
        }
        break;
    }
    }
}

static void count_tics(int32_t rate) {
    int64_t last = day_ms() * rate / 1000;
    for (;;) {
        int64_t now;
        while ((now = day_ms() * rate / 1000) == last) usleep(1000);
        SAY("tics %d at %d", (int)(now - last), (int)now);
        present((int32_t)now);
        last = now;
    }
}

static void* worker(void* ms) {
    usleep((useconds_t)(intptr_t)ms * 1000);
    SAY("worker woke");
    return 0;
}

#else

static void log_iteration(int32_t i) {
    SAY("i=%d t=%d", i, ollix_time_ms());
}

static void wait_period(int kind, int32_t rate) {
    if (kind == 4)
        ollix_sleep_ms(1000 / rate);
    else
        ollix_next_update();
}

#endif

#ifdef __wasi__
int main(int argc, char** argv) {  /* the SDK gives it its name */
#else
int main(void) {  /* freestanding, main takes nothing */
#endif
    int32_t order[4] = {1, 60, 0, 0};
    ollix_store_read(order, (int32_t)sizeof order);
    int32_t mode = order[0], rate = order[1] > 0 ? order[1] : 60, b = order[2], c = order[3];
    ollix_set_tick(rate);
#ifdef __wasi__
    SAY("mode %d rate %d, %d argument %s", mode, rate, argc, argc == 1 && argv[1] == 0 ? argv[0] : "?");
#else
    SAY("mode %d rate %d", mode, rate);
#endif
#ifdef __wasi__
    clock_gettime(CLOCK_MONOTONIC, &s_next);
#endif
    for (int32_t i = 1;; i++) {
        switch (mode) {
        case 1:
            log_iteration(i);
            present(i);
            wait_period(b, rate);
            break;
        case 3:
            ollix_next_update();
            SAY("waiting on nothing");
            if (b == 0)
                for (volatile int spin = 0;; spin++) {
                }
            for (int32_t t = ollix_time_ms(); ollix_time_ms() == t;) {
            }
            SAY("the time moved");
            break;
        case 4:
            if (i > c) {
                SAY("returning %d", b);
                return b;
            }
            ollix_next_update();
            break;
        case 6: {
            ollix_input_record r;
            while (ollix_poll_input(&r)) SAY("input %d %d %d %d %d", r.type, r.sub, r.len, r.a, r.b);
            SAY("polled at %d", ollix_time_ms());
            ollix_next_update();
            break;
        }
#ifdef __wasi__
        case 2: count_tics(rate); break;
        case 5:
            if (i > c) exit(b);
            ollix_next_update();
            break;
        case 7:
            if (i == 1) {
                pthread_t t;
                pthread_create(&t, 0, worker, (void*)(intptr_t)b);
            }
            ollix_next_update();
            break;
#endif
        default: SAY("no mode %d", mode); return 2;
        }
    }
}
