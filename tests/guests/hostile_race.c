/* tests/guests/hostile_race.c: a guest that races its own threads against the
 * host. Each scenario starts from an input record (ollix_on_input, type below)
 * and ends with one log line of counts that the test checks:
 *   60  names, texts and saves rewritten by a thread while the host reads them
 *   61  memory.grow on one thread while three others call the host at the end
 *       of the memory they last saw
 *   62  a spawn storm: 8 threads spawn until the sandbox refuses, at 64 threads
 *   63  let the storm's threads end
 *   64  4 threads read assets A and B by turns (so the one cached descriptor
 *       keeps changing hands) and log numbered lines, all at once
 *   65  32 threads call send (64 bytes) and audio_write (16 frames) without
 *       pause, racing for every grant; 66 stops them
 * Nothing here traps unless the host breaks a rule; a trap shows on stderr. */
#include "ollix_rt.h"

#define NAME_A "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
#define NAME_B "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"

static volatile int32_t stop_flipping;
static volatile int32_t flipper_done;
static char name[64];
static char text[64];
static unsigned char save[256];
static unsigned char buffer[256];

int32_t ollix_init(void) {
    ollix_logf("hostile ready");
    return 0;
}

void ollix_update(void) {}

/* ---- 60: rewritten while read ---------------------------------------------------- */

/* Rewrites the name between A and B, the text between all 'A' and all 'B' and
 * the save between two fills, one byte at a time, until told to stop. */
static void flipper(void* unused) {
    (void)unused;
    const char* a = NAME_A;
    const char* b = NAME_B;
    for (uint32_t round = 0; !__atomic_load_n(&stop_flipping, __ATOMIC_ACQUIRE); round++) {
        const char* to = round & 1 ? b : a;
        for (int i = 0; i < 64; i++) {
            ((volatile char*)name)[i] = to[i];
            ((volatile char*)text)[i] = round & 1 ? 'B' : 'A';
        }
        for (int i = 0; i < 256; i++) ((volatile unsigned char*)save)[i] = (unsigned char)(round & 1 ? 0xBB : 0xAA);
    }
    __atomic_store_n(&flipper_done, 1, __ATOMIC_RELEASE);
}

static int all_are(const unsigned char* p, int n, unsigned char v) {
    for (int i = 0; i < n; i++)
        if (p[i] != v) return 0;
    return 1;
}

static void rewritten_while_read(int32_t rounds) {
    int32_t size_a = 0, size_b = 0, size_none = 0, size_bad = 0, read_bad = 0, store_calls = 0, store_fail = 0;
    memcpy(name, NAME_A, 64);
    memset(text, 'A', 64);
    memset(save, 0xAA, 256);
    stop_flipping = 0;
    flipper_done = 0;
    if (ollix_thread_spawn(flipper, 0, 0) < 0) {
        ollix_logf("race no thread");
        return;
    }
    for (int32_t i = 0; i < rounds; i++) {
        int32_t size = ollix_asset_size(name);
        if (size == 100) size_a++;
        else if (size == 200) size_b++;
        else if (size == 0) size_none++;
        else size_bad++;
        /* The host reads the name once: the bytes it read belong to the asset
         * whose size it answers. */
        int32_t got = ollix_asset_read(name, 0, buffer, 256);
        if (!(got == 0 || (got == 100 && all_are(buffer, 100, 'x')) || (got == 200 && all_are(buffer, 200, 'y'))))
            read_bad++;
        if (i % 16 == 0) ollix_log(text, 64);
        if (i % 64 == 0) {
            store_calls++;
            if (ollix_store_write(save, 256) != 0) store_fail++;
        }
    }
    __atomic_store_n(&stop_flipping, 1, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&flipper_done, __ATOMIC_ACQUIRE)) {
    }
    ollix_logf("race a=%d b=%d none=%d bad=%d readbad=%d stores=%d storefail=%d", size_a, size_b, size_none,
               size_bad, read_bad, store_calls, store_fail);
}

/* ---- 61: memory.grow against host calls ------------------------------------------- */

static volatile int32_t growing;
static volatile int32_t callers_left;
static volatile int32_t host_calls;

static uint32_t memory_bytes(void) {
    return (uint32_t)__builtin_wasm_memory_size(0) * 65536u;
}

static void grower(void* unused) {
    (void)unused;
    while (__builtin_wasm_memory_grow(0, 1) != (size_t)-1) {
    }
    __atomic_store_n(&growing, 0, __ATOMIC_RELEASE);
}

/* Calls the host with ranges that end exactly at the end of the memory as this
 * thread last saw it: they stay inside whatever the grower does meanwhile. */
static void edge_caller(void* unused) {
    (void)unused;
    int32_t w = 0, h = 0;
    for (;;) {
        int more = __atomic_load_n(&growing, __ATOMIC_ACQUIRE);
        uint32_t end = memory_bytes();
        ollix_log((const char*)(uintptr_t)(end - 16), 16);
        ollix_frame_capacity((int32_t*)(uintptr_t)(end - 4), (int32_t*)(uintptr_t)(end - 8));
        w = *(int32_t*)(uintptr_t)(end - 4);
        h = *(int32_t*)(uintptr_t)(end - 8);
        if (w > 0 && h > 0) ollix_present((const void*)(uintptr_t)(end - (uint32_t)(w * h * 4)), w, h, 0);
        ollix_store_write((const void*)(uintptr_t)(end - 64), 64);
        __atomic_fetch_add(&host_calls, 4, __ATOMIC_RELAXED);
        if (!more) break;
    }
    __atomic_fetch_sub(&callers_left, 1, __ATOMIC_RELEASE);
}

static void grow_against_calls(void) {
    growing = 1;
    callers_left = 3;
    host_calls = 0;
    for (int i = 0; i < 3; i++)
        if (ollix_thread_spawn(edge_caller, 0, 0) < 0) __atomic_fetch_sub(&callers_left, 1, __ATOMIC_RELEASE);
    if (ollix_thread_spawn(grower, 0, 0) < 0) growing = 0;
    while (__atomic_load_n(&callers_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("grow pages=%u calls=%d", memory_bytes() / 65536u, host_calls);
}

/* ---- 62, 63: the spawn storm ---------------------------------------------------------- */

#define SPAWNERS 8
static volatile int32_t hold = 1;
static volatile int32_t go;  /* no spawner starts before all have their places */
static volatile int32_t spawners_done;
static volatile int32_t spawn_ok, spawn_refused, ids_seen;
static int32_t ids[128];

static void child(void* unused) {
    (void)unused;
    while (__atomic_load_n(&hold, __ATOMIC_ACQUIRE)) {
    }
}

static void record_id(int32_t id) {
    int32_t at = __atomic_fetch_add(&ids_seen, 1, __ATOMIC_RELAXED);
    if (at < 128) ids[at] = id;
}

/* Spawns until refused, then tries a few more times (all must be refused while
 * the 64 are alive), and waits for the other spawners so that none ends early. */
static void spawner(void* unused) {
    (void)unused;
    while (!__atomic_load_n(&go, __ATOMIC_ACQUIRE)) {
    }
    int32_t refused = 0;
    while (refused < 20) {
        int32_t id = ollix_thread_spawn(child, 0, 16 * 1024);
        if (id < 0) {
            refused++;
            __atomic_fetch_add(&spawn_refused, 1, __ATOMIC_RELAXED);
        } else {
            __atomic_fetch_add(&spawn_ok, 1, __ATOMIC_RELAXED);
            record_id(id);
        }
    }
    __atomic_fetch_add(&spawners_done, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&hold, __ATOMIC_ACQUIRE)) {
    }
}

static void spawn_storm(void) {
    hold = 1;
    go = 0;
    spawners_done = spawn_ok = spawn_refused = ids_seen = 0;
    int32_t started = 0;
    for (int i = 0; i < SPAWNERS; i++) {
        int32_t id = ollix_thread_spawn(spawner, 0, 16 * 1024);
        if (id >= 0) {
            started++;
            record_id(id);
        }
    }
    __atomic_store_n(&go, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&spawners_done, __ATOMIC_ACQUIRE) < started) {
    }
    /* Every id once, and no gap: a refused spawn spends none. */
    int32_t n = ids_seen < 128 ? ids_seen : 128, low = 0x7FFFFFFF, high = 0, repeats = 0;
    for (int i = 0; i < n; i++) {
        if (ids[i] < low) low = ids[i];
        if (ids[i] > high) high = ids[i];
        for (int j = 0; j < i; j++)
            if (ids[j] == ids[i]) repeats++;
    }
    ollix_logf("storm spawners=%d ok=%d refused=%d ids=%d low=%d high=%d repeats=%d", started, spawn_ok,
               spawn_refused, n, low, high, repeats);
}

/* ---- 64: the asset cache and the output shared by threads ----------------------- */

#define SHARERS 4
static volatile int32_t sharers_left, shared_bad;

static void sharer(void* data) {
    int32_t index = (int32_t)(uintptr_t)data;
    unsigned char mine[256];
    for (int32_t i = 0; i < 2000; i++) {
        int b = (i + index) & 1;
        int32_t got = ollix_asset_read(b ? NAME_B : NAME_A, 0, mine, 256);
        if (!(b ? got == 200 && all_are(mine, 200, 'y') : got == 100 && all_are(mine, 100, 'x')))
            __atomic_fetch_add(&shared_bad, 1, __ATOMIC_RELAXED);
        if (i % 10 == 0) ollix_logf("sharer %d line %d of the shared output", index, i);
    }
    __atomic_fetch_sub(&sharers_left, 1, __ATOMIC_RELEASE);
}

static void share_cache_and_output(void) {
    sharers_left = SHARERS;
    shared_bad = 0;
    for (int32_t i = 0; i < SHARERS; i++)
        if (ollix_thread_spawn(sharer, (void*)(uintptr_t)i, 0) < 0) __atomic_fetch_sub(&sharers_left, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&sharers_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("shared bad=%d", shared_bad);
}

/* ---- 65, 66: racing for the allowances ------------------------------------------ */

#define RACERS 32
static volatile int32_t racers_stop, racers_left;

static void racer(void* unused) {
    (void)unused;
    unsigned char data[64] = {0};
    while (!__atomic_load_n(&racers_stop, __ATOMIC_ACQUIRE)) {
        ollix_send(data, 64);
        ollix_audio_write(data, 16);
    }
    __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
}

static void start_racers(void) {
    racers_stop = 0;
    racers_left = RACERS;
    for (int32_t i = 0; i < RACERS; i++)
        if (ollix_thread_spawn(racer, 0, 16 * 1024) < 0) __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
    ollix_logf("racing");
}

static void stop_racers(void) {
    __atomic_store_n(&racers_stop, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&racers_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("stopped");
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)a, (void)b;
    if (type == 60) rewritten_while_read(len);
    if (type == 61) grow_against_calls();
    if (type == 62) spawn_storm();
    if (type == 64) share_cache_and_output();
    if (type == 65) start_racers();
    if (type == 66) stop_racers();
    if (type == 63) {
        __atomic_store_n(&hold, 0, __ATOMIC_RELEASE);
        ollix_logf("released");
    }
}
