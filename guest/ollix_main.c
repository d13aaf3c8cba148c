/* guest/ollix_main.c: games written as main() with a loop of their own
 * (ollix_main.h; mallowbox-cc --main links it). main() runs on a guest thread,
 * the loop, which holds the turn only inside ollix_init and the updates: each
 * hands it over and waits until the loop waits again. mallowbox-cc wraps
 * ollix_present and ollix_gpu_present, so that the loop shows one frame an
 * update, and with the C library __wasi_clock_time_get and __wasi_poll_oneoff,
 * so that the clocks and the sleeps follow the game's time. */
#include <stdint.h>

#include "ollix_main.h"

#ifdef __wasi__
#include <pthread.h>
#include <stdlib.h>
#include <wasi/api.h>
#else
#include "ollix_rt.h"
#endif

#ifndef OLLIX_MAIN_STACK
#define OLLIX_MAIN_STACK (1024 * 1024)  /* mallowbox-cc gives the loop the main stack's size */
#endif

#define MS ((int64_t)1000000)
#define WAKE_NEXT INT64_MIN  /* the parked loop waits for the next update, whatever its time */

enum { TURN_UPDATE = 0, TURN_LOOP = 1 };

/* The turn. The loop runs only while give_turn waits (in ollix_init and
 * ollix_update), so what the loop and the main thread's exports share is
 * theirs in turn, ordered by the stores of s_turn, and needs no lock. */
static int32_t s_turn = TURN_UPDATE;  /* who runs; atomic, waited on */
static int64_t s_wake_ns = WAKE_NEXT;  /* the game's time the parked loop waits for; the turn's */
static int64_t s_update_ns;            /* the game's time at this update; the turn's */
static int64_t s_last_update_ns;       /* and at the update before; the turn's */
static int32_t s_clock_reads;          /* the loop's clock reads in this turn; the turn's */
static int32_t s_shown;                /* the loop has shown its frame of this turn; the turn's */
static int32_t s_updates;              /* updates begun; atomic, waited on by other threads */
static _Thread_local int s_on_loop;    /* set on the loop's own thread */
static _Thread_local int s_on_main;    /* set on the thread of the sandbox's calls */
static int64_t s_clock_ms;             /* the last time_ms read, widened to 64 bits; atomic, any thread */

static void wait_while(int32_t* word, int32_t value) {
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == value) __builtin_wasm_memory_atomic_wait32(word, value, -1);
}

static void store_and_wake(int32_t* word, int32_t value) {
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
    __builtin_wasm_memory_atomic_notify(word, 0x7FFFFFFF);
}

/* The game's clock in milliseconds, without time_ms's wrap after 2^32 ms. */
static int64_t game_ms(void) {
    uint32_t now = (uint32_t)ollix_time_ms();
    int64_t last = __atomic_load_n(&s_clock_ms, __ATOMIC_RELAXED);
    int64_t ms = (last & ~(int64_t)0xFFFFFFFF) | now;
    if (ms < last - 0x80000000LL) ms += 0x100000000LL;       /* time_ms wrapped */
    else if (ms > last + 0x80000000LL) ms -= 0x100000000LL;  /* read before the wrap another thread saw */
    while (ms > last && !__atomic_compare_exchange_n(&s_clock_ms, &last, ms, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return ms;
}

/* The loop's side: parks until the update at which a sleep to wake_ns ends
 * (sleep_is_over; WAKE_NEXT: the next update), and returns in its turn. */
static void hand_over(int64_t wake_ns) {
    s_wake_ns = wake_ns;
    store_and_wake(&s_turn, TURN_UPDATE);
    wait_while(&s_turn, TURN_UPDATE);
}

/* The update's side (ollix_init's too): the loop runs until it waits again.
 * `shown`: the turn shows no frame of its own (ollix_init's). */
static void give_turn(int32_t shown) {
    s_clock_reads = 0;
    s_shown = shown;
    store_and_wake(&s_turn, TURN_LOOP);
    wait_while(&s_turn, TURN_LOOP);
}

/* Whether the parked loop's sleep ends at this update: the update nearest its
 * end, judging the next by the step just taken (this one, when the next would be
 * later than the end by more than this one is early). Under the parent's clock
 * the steps are exact, so a sleep of k periods ends k updates on. */
static int sleep_is_over(void) {
    if (s_wake_ns == WAKE_NEXT) return 1;
    return s_update_ns + (s_update_ns - s_last_update_ns) / 2 >= s_wake_ns;
}

/* ---- the exports ------------------------------------------------------------------ */

static int start_loop(void);

#ifdef __wasi__
/* The compiler names main by its parameters; the game has one of them. */
int __main_argc_argv(int argc, char** argv) __attribute__((weak));  /* main(int, char**) */
int __main_void(void) __attribute__((weak));                          /* main(void) */

static char s_name[] = "game";
static char* s_argv[] = {s_name, 0};

static int has_main(void) {
    return __main_argc_argv || __main_void;
}
static int call_main(void) {
    return __main_argc_argv ? __main_argc_argv(1, s_argv) : __main_void();
}
#else
/* Freestanding, main keeps its name whatever its parameters: it takes none here. */
int main(void);

static int has_main(void) {
    return 1;
}
static int call_main(void) {
    return main();
}
#endif

int32_t ollix_init(void) {
    static const char no_main[] = "ollix: this game was built to run its main(), and it has none";
    static const char no_loop[] = "ollix: the game's main loop could not start (no thread or no memory left)";
    if (!has_main()) {
        ollix_log(no_main, (int32_t)sizeof no_main - 1);
        return 1;
    }
    /* The game's own start comes first, and may ask for another rate before the first step. */
    s_on_main = 1;
    ollix_set_tick(OLLIX_MAIN_RATE);
    s_update_ns = s_last_update_ns = game_ms() * MS;
    if (!start_loop()) {
        ollix_log(no_loop, (int32_t)sizeof no_loop - 1);
        return 1;
    }
    give_turn(1);
    return 0;
}

void ollix_update(void) {
    s_last_update_ns = s_update_ns;
    s_update_ns = game_ms() * MS;
    __atomic_fetch_add(&s_updates, 1, __ATOMIC_SEQ_CST);
    __builtin_wasm_memory_atomic_notify(&s_updates, 0x7FFFFFFF);
    if (sleep_is_over()) give_turn(0);
}

/* The loop's frames: one an update, as a display shows them. A frame shown
 * while the game starts waits for the first update, and a second frame in one
 * turn for the next update, so that a loop paced by its frames alone runs one
 * iteration an update. */
__attribute__((import_module("ollix"), import_name("present"))) void __real_ollix_present(const void* pixels,
                                                                                        int32_t width, int32_t height,
                                                                                        int32_t flags);
__attribute__((import_module("ollix"), import_name("gpu_present"))) void __real_ollix_gpu_present(int32_t flags);

static void before_frame(void) {
    if (!s_on_loop) return;
    if (s_shown) hand_over(WAKE_NEXT);
    s_shown = 1;
}

void __wrap_ollix_present(const void* pixels, int32_t width, int32_t height, int32_t flags) {
    before_frame();
    __real_ollix_present(pixels, width, height, flags);
}

void __wrap_ollix_gpu_present(int32_t flags) {
    before_frame();
    __real_ollix_gpu_present(flags);
}

/* ---- input for the loop ----------------------------------------------------------- */

static ollix_input_record s_inputs[OLLIX_MAIN_INPUT_RECORDS];
static uint32_t s_input_first, s_input_count;  /* the turn's: the main thread adds while the loop waits */

__attribute__((weak)) void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    if (s_input_count == OLLIX_MAIN_INPUT_RECORDS) {  /* the oldest makes room */
        s_input_first = (s_input_first + 1) % OLLIX_MAIN_INPUT_RECORDS;
        s_input_count--;
    }
    ollix_input_record r = {type, sub, len, a, b};
    s_inputs[(s_input_first + s_input_count++) % OLLIX_MAIN_INPUT_RECORDS] = r;
}

int32_t ollix_poll_input(ollix_input_record* out) {
    if (s_input_count == 0) return 0;
    *out = s_inputs[s_input_first];
    s_input_first = (s_input_first + 1) % OLLIX_MAIN_INPUT_RECORDS;
    s_input_count--;
    return 1;
}

/* ---- waiting ------------------------------------------------------------------------ */

void ollix_next_update(void) {
    if (s_on_loop) {
        hand_over(WAKE_NEXT);
        return;
    }
    if (s_on_main) return;  /* the game's own event exports: no update comes while they run */
    int32_t seen = __atomic_load_n(&s_updates, __ATOMIC_SEQ_CST);
    wait_while(&s_updates, seen);
}

void ollix_sleep_ms(int32_t ms) {
    if (ms <= 0) return;
    if (s_on_loop) {
        hand_over((game_ms() + ms) * MS);
        return;
    }
    int32_t never = 0;  /* nothing wakes it: the wait's time-out is the sleep */
    __builtin_wasm_memory_atomic_wait32(&never, 0, ms * MS);
}

/* ---- the loop's thread -------------------------------------------------------------- */

static void run_loop(void) {
    s_on_loop = 1;
    wait_while(&s_turn, TURN_UPDATE);  /* its first turn is ollix_init's */
    int status = call_main();
#ifdef __wasi__
    exit(status);  /* the C library's exit: atexit, the streams, then the sandbox's end */
#else
    ollix_quit(status);
#endif
}

#ifdef __wasi__

static void* loop_thread(void* unused) {
    (void)unused;
    run_loop();
    return 0;
}

static int start_loop(void) {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0) return 0;
    pthread_attr_setstacksize(&attributes, OLLIX_MAIN_STACK);
    int started = pthread_create(&thread, &attributes, loop_thread, 0) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_detach(thread);
    return started;
}

/* ---- the C library's clocks and sleeps ---------------------------------------------- */

/* A clock read on the loop's thread: the many of a busy wait hand the turn on. */
static void count_clock_read(void) {
    if (s_on_loop && ++s_clock_reads > OLLIX_MAIN_CLOCK_READS) hand_over(WAKE_NEXT);
}

/* Every clock of the C library reads the game's time (clock_gettime, gettimeofday,
 * time; the process's and thread's processor time too, so that nothing measured
 * tells one run from another). */
__wasi_errno_t __wrap___wasi_clock_time_get(__wasi_clockid_t id, __wasi_timestamp_t precision,
                                            __wasi_timestamp_t* time) {
    (void)precision;
    if (id > __WASI_CLOCKID_THREAD_CPUTIME_ID) return __WASI_ERRNO_INVAL;
    count_clock_read();
    *time = (__wasi_timestamp_t)game_ms() * (__wasi_timestamp_t)MS;
    return __WASI_ERRNO_SUCCESS;
}

__wasi_errno_t __real___wasi_poll_oneoff(const __wasi_subscription_t* in, __wasi_event_t* out,
                                         __wasi_size_t subscriptions, __wasi_size_t* events);

/* Every sleep of the C library (sleep, usleep, nanosleep, clock_nanosleep, and
 * poll or select with a time-out alone) is one clock subscription: on the loop's
 * thread it waits for its update; elsewhere it waits in real time, as long as
 * the game's clock has to go. Anything else is WASI's. */
__wasi_errno_t __wrap___wasi_poll_oneoff(const __wasi_subscription_t* in, __wasi_event_t* out,
                                         __wasi_size_t subscriptions, __wasi_size_t* events) {
    if (subscriptions != 1 || in->u.tag != __WASI_EVENTTYPE_CLOCK)
        return __real___wasi_poll_oneoff(in, out, subscriptions, events);
    const __wasi_subscription_clock_t* clock = &in->u.u.clock;
    int64_t now = game_ms() * MS;
    int64_t timeout = clock->timeout > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)clock->timeout;
    int64_t end = (clock->flags & __WASI_SUBCLOCKFLAGS_SUBSCRIPTION_CLOCK_ABSTIME) ? timeout
                  : timeout > INT64_MAX - now                                    ? INT64_MAX
                                                                                 : now + timeout;
    if (end > now) {
        if (!s_on_loop) {
            __wasi_subscription_t relative = *in;
            relative.u.u.clock.id = __WASI_CLOCKID_MONOTONIC;
            relative.u.u.clock.timeout = (__wasi_timestamp_t)(end - now);
            relative.u.u.clock.flags = 0;
            return __real___wasi_poll_oneoff(&relative, out, 1, events);
        }
        hand_over(end);
    }
    out->userdata = in->userdata;
    out->error = __WASI_ERRNO_SUCCESS;
    out->type = __WASI_EVENTTYPE_CLOCK;
    *events = 1;
    return __WASI_ERRNO_SUCCESS;
}

#else

static void loop_thread(void* unused) {
    (void)unused;
    run_loop();
}

static int start_loop(void) {
    return ollix_thread_spawn(loop_thread, 0, OLLIX_MAIN_STACK) >= 0;
}

#endif
