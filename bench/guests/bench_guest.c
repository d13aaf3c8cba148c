/* bench/guests/bench_guest.c: the guest the benchmark driver steers with
 * pass-through input records (bench_protocol.h). Each command exercises one hot
 * path of the sandbox and answers with log lines; times come from the WASI
 * monotonic clock, which reads in nanoseconds. */
#include "ollix_rt.h"
#include "bench_protocol.h"
#include "draw.h"
#include "wasi_clock.h"

/* The real-time clock is the host's, which the parent reads too (the monotonic
 * one counts from the sandbox's start). */
static uint64_t realtime_ns(void) {
    uint64_t t = 0;
    wasi_clock_time_get(0, 1, &t); /* 0: real time */
    return t;
}

/* ---- log lines with 64-bit numbers ------------------------------------------------ */

typedef struct { char text[4096]; int32_t n; } line;

static void put_text(line* l, const char* s) {
    while (*s && l->n < (int32_t)sizeof l->text) l->text[l->n++] = *s++;
}

static void put_i64(line* l, int64_t v) {
    char digits[24];
    int d = 0;
    uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    do digits[d++] = (char)('0' + u % 10), u /= 10; while (u);
    if (v < 0) digits[d++] = '-';
    if (l->n + d + 1 > (int32_t)sizeof l->text) return;
    l->text[l->n++] = ' ';
    while (d) l->text[l->n++] = digits[--d];
}

static void send_line(line* l) {
    ollix_log(l->text, l->n);
    l->n = 0;
}

/* ---- present ------------------------------------------------------------------------ */

static uint32_t frame_pixels[BENCH_FRAME_W * BENCH_FRAME_H];
static int32_t frame_filled;

/* The real-time clock as each present's command came and as its call returned,
 * kept, not sent, so that the round trip carries the frame's notice alone. */
static uint64_t present_came[BENCH_PRESENT_MAX], present_done[BENCH_PRESENT_MAX];
static int32_t presents;

static void bench_present(void) {
    uint64_t came = realtime_ns();
    /* Filled on first use, so an idle guest touches none of it. */
    if (!frame_filled) {
        for (int32_t i = 0; i < BENCH_FRAME_W * BENCH_FRAME_H; i++) frame_pixels[i] = 0xFF000000u | (uint32_t)i;
        frame_filled = 1;
    }
    frame_pixels[0]++;
    ollix_present(frame_pixels, BENCH_FRAME_W, BENCH_FRAME_H, 0);
    present_came[presents % BENCH_PRESENT_MAX] = came;
    present_done[presents % BENCH_PRESENT_MAX] = realtime_ns();
    presents++;
}

/* "stamps <index> <came> <done> ..." for the presents asked for, 80 to a line. */
static void bench_present_stamps(int32_t first, int32_t count) {
    line l = {0};
    for (int32_t i = first; i < first + count && i < presents; i++) {
        if (l.n == 0) {
            put_text(&l, "stamps");
            put_i64(&l, i);
        }
        put_i64(&l, (int64_t)present_came[i % BENCH_PRESENT_MAX]);
        put_i64(&l, (int64_t)present_done[i % BENCH_PRESENT_MAX]);
        if ((i - first) % 80 == 79) send_line(&l);
    }
    if (l.n) send_line(&l);
}

/* ---- pacing: lateness of each update against its grid deadline ------------------------
 * set_tick wakes the loop, so the first update after the command's own pass runs at
 * once, one period before the first deadline: it anchors the grid. A pass that
 * starts past the next deadline re-bases the grid one period after itself. */

static int32_t mode;           /* 0 idle, 1 pacing, 2 animating */
static int32_t pace_state;     /* 0 the command's pass, 1 the anchor, 2 timing */
static int64_t pace_period;    /* ns */
static int32_t pace_wanted, pace_count, pace_rebases;
static uint64_t pace_deadline, pace_first, pace_last, pace_end_prev;
static int32_t pace_late[BENCH_PACE_MAX];

static void pace_update(void) {
    uint64_t t = now_ns();
    if (pace_state == 0) {
        pace_state = 1;
        pace_end_prev = now_ns();
        return;
    }
    if (pace_state == 1) {
        pace_deadline = t + (uint64_t)pace_period;
        pace_state = 2;
        pace_end_prev = now_ns();
        return;
    }
    int64_t late = (int64_t)(t - pace_deadline);
    if (pace_count == 0) pace_first = t;
    pace_last = t;
    pace_late[pace_count++] = (int32_t)(late > 2000000000 ? 2000000000 : late);
    if (pace_end_prev >= pace_deadline) {
        /* The last update ended past this deadline, so this pass ran at once and
         * the loop restarted its grid one period after it. */
        pace_rebases++;
        pace_deadline = t + (uint64_t)pace_period;
    } else {
        pace_deadline += (uint64_t)pace_period;
    }
    if (pace_count == pace_wanted) {
        ollix_set_tick(0);
        mode = 0;
        line l;
        l.n = 0;
        for (int32_t i = 0; i < pace_count; i++) {
            if (l.n == 0) put_text(&l, "pace late");
            put_i64(&l, pace_late[i]);
            if (l.n > 3900) send_line(&l);
        }
        if (l.n) send_line(&l);
        put_text(&l, "pace done");
        put_i64(&l, pace_count);
        put_i64(&l, (int64_t)(pace_last - pace_first));
        put_i64(&l, pace_rebases);
        send_line(&l);
    }
    pace_end_prev = now_ns();
}

/* ---- host-call cost ----------------------------------------------------------------- */

static volatile int32_t sink;

__attribute__((noinline)) static void empty_call(void) {
    __asm__ volatile("");
}

static void bench_hostcall(int32_t which, int32_t thousands) {
    int32_t calls = thousands * 1000;
    uint64_t start = now_ns();
    if (which == 0) {
        for (int32_t i = 0; i < calls; i++) empty_call();
    } else if (which == 1) {
        int32_t s = 0;
        for (int32_t i = 0; i < calls; i++) s += ollix_time_ms();
        sink = s;
    } else {
        for (int32_t i = 0; i < calls; i++) ollix_log("", 0);
    }
    uint64_t took = now_ns() - start;
    line l;
    l.n = 0;
    put_text(&l, "hostcall");
    put_i64(&l, which);
    put_i64(&l, calls);
    put_i64(&l, (int64_t)took);
    send_line(&l);
}

static void bench_clock(void) {
    const int32_t reads = 100000;
    uint64_t start = now_ns(), last = start;
    for (int32_t i = 0; i < reads; i++) last = now_ns();
    line l;
    l.n = 0;
    put_text(&l, "clock");
    put_i64(&l, (int64_t)(last - start) / reads);
    send_line(&l);
}

/* ---- output from several threads ------------------------------------------------------- */

static volatile int32_t output_stop;
static volatile int32_t output_running;
static volatile int32_t output_refused;   /* calls that found no allowance */
static unsigned char output_bytes[BENCH_SEND_BYTES];

static void output_thread(void* unused) {
    (void)unused;
    int32_t refused = 0;
    while (!__atomic_load_n(&output_stop, __ATOMIC_RELAXED)) {
        if (ollix_audio_write(output_bytes, BENCH_AUDIO_FRAMES) == 0) refused++;
        if (ollix_send(output_bytes, BENCH_SEND_BYTES) == 0) refused++;
        ollix_log((const char*)output_bytes, BENCH_LOG_BYTES);
    }
    __atomic_fetch_add(&output_refused, refused, __ATOMIC_RELAXED);
    __atomic_fetch_sub(&output_running, 1, __ATOMIC_RELEASE);
}

static void bench_output(int32_t threads) {
    line l;
    l.n = 0;
    if (threads > 0) {
        for (int32_t i = 0; i < BENCH_SEND_BYTES; i++) output_bytes[i] = (unsigned char)('a' + i % 26);
        output_stop = 0;
        output_refused = 0;
        for (int32_t i = 0; i < threads; i++) {
            __atomic_fetch_add(&output_running, 1, __ATOMIC_RELAXED);
            if (ollix_thread_spawn(output_thread, 0, 0) < 0) __atomic_fetch_sub(&output_running, 1, __ATOMIC_RELAXED);
        }
        put_text(&l, "output started");
        put_i64(&l, output_running);
    } else {
        __atomic_store_n(&output_stop, 1, __ATOMIC_RELAXED);
        while (__atomic_load_n(&output_running, __ATOMIC_ACQUIRE) > 0) {
        }
        put_text(&l, "output stopped");
        put_i64(&l, output_refused);
    }
    send_line(&l);
}

/* ---- idle threads ------------------------------------------------------------------------ */

static int32_t idle_hold = 1;
static volatile int32_t idle_alive;

static void idle_thread(void* unused) {
    (void)unused;
    __atomic_fetch_add(&idle_alive, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&idle_hold, __ATOMIC_ACQUIRE))
        __builtin_wasm_memory_atomic_wait32(&idle_hold, 1, -1);
}

static void bench_threads(int32_t count) {
    int32_t started = 0;
    for (int32_t i = 0; i < count; i++)
        if (ollix_thread_spawn(idle_thread, 0, 0) >= 0) started++;
    uint64_t give_up = now_ns() + 10000000000ull;
    while (__atomic_load_n(&idle_alive, __ATOMIC_ACQUIRE) < started && now_ns() < give_up) {
    }
    line l;
    l.n = 0;
    put_text(&l, "threads");
    put_i64(&l, idle_alive);
    send_line(&l);
}

/* ---- compute ------------------------------------------------------------------------------- */

static uint32_t compute_pixels[BENCH_COMPUTE_W * BENCH_COMPUTE_H];

static void bench_compute(int32_t frames) {
    line l;
    l.n = 0;
    put_text(&l, "compute");
    for (int32_t f = 0; f < frames; f++) {
        uint64_t start = now_ns();
        draw_frame(compute_pixels, BENCH_COMPUTE_W, BENCH_COMPUTE_H, f);
        put_i64(&l, (int64_t)(now_ns() - start));
    }
    put_i64(&l, (int64_t)compute_pixels[BENCH_COMPUTE_W * 100 + 100]);
    send_line(&l);
}

/* ---- animation: what a simple CPU-drawn game does each tick ---------------------------------- */

static uint32_t animate_pixels[BENCH_ANIMATE_W * BENCH_ANIMATE_H];
static uint32_t animate_frame;

static void animate_update(void) {
    uint32_t shift = animate_frame++;
    for (int32_t y = 0; y < BENCH_ANIMATE_H; y++)
        for (int32_t x = 0; x < BENCH_ANIMATE_W; x++)
            animate_pixels[y * BENCH_ANIMATE_W + x] =
                0xFF000000u | ((uint32_t)(x + shift) & 255) << 16 | ((uint32_t)(y + shift) & 255) << 8 | (shift & 255);
    ollix_present(animate_pixels, BENCH_ANIMATE_W, BENCH_ANIMATE_H, 0);
}

/* ---- the exports ------------------------------------------------------------------------------ */

int32_t ollix_init(void) {
    ollix_logf("bench ready");
    return 0;
}

void ollix_update(void) {
    if (mode == 1) pace_update();
    if (mode == 2) animate_update();
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    switch (type) {
    case BENCH_PRESENT:
        bench_present();
        break;
    case BENCH_ECHO: {
        int16_t echo[4] = {(int16_t)a, (int16_t)b, (int16_t)len, (int16_t)sub};
        ollix_send(echo, 8);
        break;
    }
    case BENCH_PACE:
        pace_period = 1000000000 / (a > 0 ? a : 1);
        pace_wanted = len < 1 ? 1 : len > BENCH_PACE_MAX ? BENCH_PACE_MAX : len;
        pace_state = 0;
        pace_count = 0;
        pace_rebases = 0;
        mode = 1;
        ollix_set_tick(a);
        break;
    case BENCH_HOSTCALL:
        bench_hostcall(sub, len);
        break;
    case BENCH_OUTPUT:
        bench_output(a);
        break;
    case BENCH_THREADS:
        bench_threads(a);
        break;
    case BENCH_COMPUTE:
        bench_compute(a);
        break;
    case BENCH_ANIMATE:
        mode = 2;
        ollix_set_tick(a);
        break;
    case BENCH_CLOCK:
        bench_clock();
        break;
    case BENCH_PRESENT_STAMPS:
        bench_present_stamps(a, len);
        break;
    case BENCH_LONE: {
        uint64_t stamp = realtime_ns();
        ollix_log((const char*)&stamp, 8);
        break;
    }
    case BENCH_IDLE:
        mode = 0;
        ollix_set_tick(a);
        break;
    }
}
