/* tests/guests/probe.c: a guest the tests drive record by record. Every IN_DATA
 * record is a command (probe_protocol.h) that pokes or peeks its memory, calls a
 * host function with the arguments the test chose, spins, spawns threads or
 * changes how the other exports behave; it answers with log lines. */
#include "ollix_rt.h"
#include "probe_protocol.h"

/* Turns byte records into memory accesses, host calls and threads, with log lines as the only
   answers. A record passes through ollix_alloc, ollix_on_data and ollix_free; run_command decodes
   it in between, and nothing is decoded while alloc_mode is non-zero. Mode variables set by one
   command steer later exports, so commands act beyond their own record. Threads take their job
   from the heap and are coordinated through two atomic words, hold and presenters_left. */
static unsigned char scratch[PROBE_SCRATCH_BYTES] __attribute__((aligned(16)));
static volatile int32_t hold;          /* PROBE_THREAD_WAIT threads wait while non-zero */
static int32_t update_mode;            /* PROBE_UPDATE_MODE */
static int32_t update_spin_ms;         /* mode 4: how long the next update takes */
static int32_t alloc_mode, alloc_value; /* PROBE_ALLOC_MODE */
/* Kept apart from alloc_mode because the command that changes the mode itself sits in a buffer
   allocated under the old one. */
static int32_t alloc_traced;           /* the buffer in flight came from a non-zero mode */
static int32_t alloc_heap;             /* the buffer in flight came from the heap */
static int32_t input_log = 1;          /* PROBE_INPUT_LOG */
static uint32_t updates;

/* The wall clock in ms, for spinning: time_ms stands still during a pass when
 * the parent keeps the clock. */
__attribute__((import_module("wasi_snapshot_preview1"), import_name("clock_time_get")))
int32_t wasi_clock_time_get(int32_t clock_id, int64_t precision, uint64_t* time);

static int32_t wall_ms(void) {
    uint64_t t = 0;
    wasi_clock_time_get(1, 1, &t); /* 1: monotonic */
    return (int32_t)(t / 1000000);
}

static int32_t load_i32(const unsigned char* p) {
    /* Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more is well
       defined. Bytes 04 01 00 00 give 260, FF FF FF FF give -1. Reading by bytes also needs no
       alignment. */
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int32_t ollix_init(void) {
    ollix_logf("probe ready");
    return 0;
}

void ollix_update(void) {
    /* Counted in quiet modes too: after five quiet updates, the first one logged in mode 1 says
       "update 6". */
    updates++;
    if (update_mode == 1) ollix_logf("update %u", updates);
    if (update_mode == 2) __builtin_trap();
    if (update_mode == 3 || update_mode == 4) ollix_logf("tick %d", ollix_time_ms());
    if (update_mode == 4) {
        int32_t start = wall_ms();
        while (wall_ms() - start < update_spin_ms) {
        }
        /* Back to mode 3, so only one update spins per command. */
        update_mode = 3;
    }
}

int32_t ollix_alloc(int32_t length) {
    alloc_traced = alloc_mode != 0;
    /* Modes 1 and 2 return a number that no allocation stands behind, so ollix_free must not pass
       it to the heap. Mode 3 allocates normally but is still traced. */
    alloc_heap = alloc_mode == 0 || alloc_mode == 3;
    if (alloc_mode == 1) return 0;
    if (alloc_mode == 2) return alloc_value;
    /* A length of zero or less asks for one byte, so the result doesn't hang on what the allocator
       does with size 0. */
    return (int32_t)(uintptr_t)ollix_malloc(length > 0 ? (size_t)length : 1);
}

void ollix_free(int32_t pointer) {
    if (alloc_traced) ollix_logf("free");
    if (alloc_heap) ollix_mfree((void*)(uintptr_t)pointer);
}

void ollix_on_resize(int32_t a, int32_t b) {
    ollix_logf("resize %d %d", a, b);
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    /* A command can't undo a non-zero alloc_mode, since ollix_on_data then returns before
       run_command. This stands ahead of the input_log test so that it works with logging off. */
    if (type == 200) { /* the way back to normal when ollix_alloc is broken */
        alloc_mode = 0;
        ollix_logf("reset");
        return;
    }
    if (input_log) ollix_logf("input %d %d %d %d %d", type, sub, len, a, b);
}

/* ---- threads ------------------------------------------------------------------------ */

typedef struct {
    int32_t behaviour, argument;
} thread_job;

static void thread_body(void* data) {
    thread_job job = *(thread_job*)data;
    /* Copied and freed first, because several behaviours never come back to a later free. */
    ollix_mfree(data);
    switch (job.behaviour) {
    case PROBE_THREAD_RETURN: ollix_logf("thread %d", job.argument); break;
    case PROBE_THREAD_WAIT:
        /* The acquire load pairs with the release store of PROBE_SET_WORD, which a test aims at
           the hold address that PROBE_INFO logs. */
        while (__atomic_load_n(&hold, __ATOMIC_ACQUIRE)) {
        }
        break;
    case PROBE_THREAD_TRAP: __builtin_trap();
    case PROBE_THREAD_FOREVER:
        /* Adding 0 touches shared memory on each turn yet leaves the count that ollix_update logs
           unchanged. */
        for (;;) __atomic_fetch_add(&updates, 0, __ATOMIC_RELAXED);
    case PROBE_THREAD_PRESENT: {
        int32_t side = job.argument;
        uint32_t* pixels = (uint32_t*)ollix_malloc((size_t)side * side * 4);
        if (!pixels) break;
        for (uint32_t f = 0;; f++) {
            for (int32_t i = 0; i < side * side; i++) pixels[i] = f;
            ollix_present(pixels, side, side, 0);
        }
    }
    case PROBE_THREAD_LOG: {
        char line[4096];  /* each thread's own: threads never write what another's log reads */
        memset(line, 'L', sizeof line);
        for (;;) ollix_log(line, (int32_t)sizeof line);
    }
    case PROBE_THREAD_QUIT: ollix_quit(job.argument);
    }
}

static void spawn_threads(int32_t count, int32_t behaviour, int32_t argument) {
    for (int32_t i = 0; i < count; i++) {
        thread_job* job = (thread_job*)ollix_malloc(sizeof(thread_job));
        job->behaviour = behaviour;
        /* Count 3 with argument 10 gives the threads 10, 11 and 12. */
        job->argument = argument + i;
        int32_t id = ollix_thread_spawn(thread_body, job, 64 * 1024);
        /* A started thread owns its job and frees it; after a failed spawn thread_body never runs,
           so the job is freed here. */
        if (id < 0) ollix_mfree(job);
        ollix_logf("spawn=%d", id);
    }
}

/* Threads that present frames as fast as they can. Every pixel of a frame holds
 * the same stamp (thread << 24 | frame), so a reader can tell a torn frame. */
typedef struct {
    int32_t thread, frames, width, height;
} present_job;

static volatile int32_t presenters_left;

static void present_body(void* data) {
    present_job job = *(present_job*)data;
    ollix_mfree(data);
    uint32_t* pixels = (uint32_t*)ollix_malloc((size_t)job.width * job.height * 4);
    /* Without a buffer the loop is skipped, but the count below still drops, or present_loop would
       wait forever. */
    for (int32_t f = 0; pixels && f < job.frames; f++) {
        /* Thread 2 at frame 5 stamps 0x02000005. The mask keeps the frame number out of the
           thread's byte, so it starts again at 0 after 0xFFFFFF. */
        uint32_t stamp = (uint32_t)job.thread << 24 | (uint32_t)(f & 0xFFFFFF);
        for (int32_t i = 0; i < job.width * job.height; i++) pixels[i] = stamp;
        ollix_present(pixels, job.width, job.height, 0);
    }
    ollix_mfree(pixels);
    __atomic_fetch_sub(&presenters_left, 1, __ATOMIC_RELEASE);
}

static void present_loop(int32_t threads, int32_t frames, int32_t width, int32_t height) {
    /* Set before the first spawn, since a thread may finish and count itself off while others are
       still being started. */
    presenters_left = threads;
    for (int32_t t = 0; t < threads; t++) {
        present_job* job = (present_job*)ollix_malloc(sizeof(present_job));
        job->thread = t + 1;
        job->frames = frames;
        job->width = width;
        job->height = height;
        if (ollix_thread_spawn(present_body, job, 64 * 1024) < 0) {
            ollix_mfree(job);
            /* Counts off the thread that never ran, in place of present_body. */
            __atomic_fetch_sub(&presenters_left, 1, __ATOMIC_RELEASE);
        }
    }
    /* Holds up the calling export until the last presenter is done, so "presented" follows all
       their frames. */
    while (__atomic_load_n(&presenters_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("presented");
}

/* ---- host calls --------------------------------------------------------------------- */

static int32_t call_host(int32_t fn, const int32_t* a) {
    /* Here a[0] is the command's arg1, as run_command passes a + 1. Addresses and lengths go to
       the host exactly as the test chose them. Functions without a result yield 0, so PROBE_CALL
       logs "r=0" for them. */
    switch (fn) {
    case FN_PRESENT: ollix_present((void*)(uintptr_t)a[0], a[1], a[2], a[3]); return 0;
    case FN_INPUT_PENDING: return ollix_input_pending();
    case FN_CPU_COUNT: return ollix_cpu_count();
    case FN_FRAME_CAPACITY: ollix_frame_capacity((int32_t*)(uintptr_t)a[0], (int32_t*)(uintptr_t)a[1]); return 0;
    case FN_LOG: ollix_log((const char*)(uintptr_t)a[0], a[1]); return 0;
    case FN_QUIT: ollix_quit(a[0]);
    case FN_TIME_MS: return ollix_time_ms();
    case FN_SET_TICK: ollix_set_tick(a[0]); return 0;
    case FN_TEXT_INPUT: ollix_text_input(a[0]); return 0;
    case FN_MOUSE_MODE: ollix_mouse_mode(a[0]); return 0;
    case FN_PAD_RUMBLE: ollix_pad_rumble(a[0], a[1], a[2], a[3]); return 0;
    case FN_SEND: return ollix_send((const void*)(uintptr_t)a[0], a[1]);
    case FN_SEND_ROOM: return ollix_send_room();
    case FN_AUDIO_WRITE: return ollix_audio_write((const void*)(uintptr_t)a[0], a[1]);
    case FN_AUDIO_ROOM: return ollix_audio_room();
    case FN_ASSET_SIZE: return ollix_asset_size((const char*)(uintptr_t)a[0]);
    case FN_ASSET_READ: return ollix_asset_read((const char*)(uintptr_t)a[0], a[1], (void*)(uintptr_t)a[2], a[3]);
    case FN_STORE_READ: return ollix_store_read((void*)(uintptr_t)a[0], a[1]);
    case FN_STORE_WRITE: return ollix_store_write((const void*)(uintptr_t)a[0], a[1]);
    case FN_THREAD_SPAWN: return ollix_wasi_thread_spawn(a[0]);
    default: ollix_logf("no function %d", fn); return 0;
    }
}

/* ---- commands ----------------------------------------------------------------------- */

static void run_command(const unsigned char* cmd, int32_t length) {
    /* Below 36 bytes the argument reads would pass the record's end and blob_bytes would turn
       negative. Exactly 36 is valid, with an empty blob. */
    if (length < PROBE_HEADER_BYTES) {
        ollix_logf("short command %d", length);
        return;
    }
    int32_t a[8];
    /* Argument 0 lies at bytes 4..7 and argument 7 at 32..35. */
    for (int i = 0; i < 8; i++) a[i] = load_i32(cmd + 4 + 4 * i);
    const unsigned char* blob = cmd + PROBE_HEADER_BYTES;
    int32_t blob_bytes = length - PROBE_HEADER_BYTES;
    switch (cmd[0]) {
    /* The record's length sets the size: 40 bytes poke 4. */
    case PROBE_POKE: memcpy((void*)(uintptr_t)a[0], blob, (size_t)blob_bytes); ollix_logf("poked"); break;
    case PROBE_PEEK: ollix_log((const char*)(uintptr_t)a[0], a[1]); break;
    case PROBE_CALL: ollix_logf("r=%d", call_host(a[0], a + 1)); break;
    case PROBE_INFO:
        ollix_logf("scratch=%u memory=%u hold=%u", (uint32_t)(uintptr_t)scratch,
                   (uint32_t)__builtin_wasm_memory_size(0) * 65536u, (uint32_t)(uintptr_t)&hold);
        break;
    case PROBE_GROW: ollix_logf("r=%d", (int32_t)__builtin_wasm_memory_grow(0, (size_t)a[0])); break;
    case PROBE_SPIN: {
        ollix_logf("spin");
        /* A non-zero a[1] makes the word decide alone; a[0] is then ignored. */
        if (a[1]) {
            while (__atomic_load_n((volatile int32_t*)(uintptr_t)a[1], __ATOMIC_ACQUIRE)) {
            }
        } else {
            int32_t start = wall_ms();
            while (wall_ms() - start < a[0]) {
            }
        }
        ollix_logf("spun");
        break;
    }
    case PROBE_UPDATE_MODE: update_mode = a[0]; update_spin_ms = a[1]; ollix_logf("ok"); break;
    case PROBE_ALLOC_MODE: alloc_mode = a[0]; alloc_value = a[1]; ollix_logf("ok"); break;
    case PROBE_THREADS: spawn_threads(a[0], a[1], a[2]); break;
    case PROBE_PRESENT_LOOP: present_loop(a[0], a[1], a[2], a[3]); break;
    case PROBE_SET_WORD: __atomic_store_n((int32_t*)(uintptr_t)a[0], a[1], __ATOMIC_RELEASE); ollix_logf("ok"); break;
    case PROBE_INPUT_LOG: input_log = a[0]; ollix_logf("ok"); break;
    default: ollix_logf("no command %d", cmd[0]);
    }
}

void ollix_on_data(int32_t pointer, int32_t length) {
    /* The pointer may be 0 or a made-up address in these modes, so only the length is logged and
       the data is left unread. */
    if (alloc_mode != 0) {
        ollix_logf("data %d", length);
        return;
    }
    if (length == 0) {
        ollix_logf("empty data");
        return;
    }
    run_command((const unsigned char*)(uintptr_t)pointer, length);
}
