/* tests/guests/hostile_gpu.c: a guest that races its own threads against the GPU
 * bridge. Each input record (ollix_on_input, type below) is one step; its
 * results come back as log lines that the test checks:
 *   80  set-up: a buffer, a texture, a sampler, a shader, a compute pipeline,
 *       the records and a page of its own at the end of memory; then a thread
 *       starts rewriting a pipeline description, binding entries and an
 *       entry-point name at the memory's last byte. Logs "ready".
 *   81  one read of the rewritten records, len = 0 bind group, 1 compute
 *       pipeline, 2 render pipeline, 3 render pipeline with 4 vertex buffers
 *       and 16 attributes whose buffer slots are rewritten: logs
 *       "r <len> <result>" (a trap ends the call before that), and releases
 *       what was made.
 *   82  stops the rewriting thread: logs "flips <n>".
 *   83  gpu_present racing present: 2 threads draw the screen (a w x h texture
 *       cleared to one colour per frame) and present it, 2 threads present
 *       frames of the same size filled with one stamp; len frames each, a = w,
 *       b = h. Logs "presented <gpu> <cpu>".
 *   84  4 threads each make, fill, read back and check a buffer of their own,
 *       draw into a texture of their own, read the last error and release it
 *       all, len rounds each. Logs "threads bad=<n> made=<n>".
 * Nothing here traps unless a step above says so; a trap shows on stderr.
 * A trap leaves the frames it cuts short without their epilogues, so the calls
 * that may trap sit in functions that keep nothing on the shadow stack (no
 * varargs, no locals in memory) and nothing is inlined into ollix_on_input:
 * a few thousand traps would otherwise walk the stack pointer out of memory. */
#include "ollix_rt.h"

static const char SHADER[] =
    "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
    "@compute @workgroup_size(1) fn main() { data[0] = 1u; }\n"
    "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }\n"
    "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\n";

static int32_t buffer, texture, sampler, shader, compute;
static ollix_pipeline_desc desc;
static ollix_vertex_buffer vertex_buffers[1] = {{16, 0}};
static ollix_vertex_attribute attributes[1] = {{0, 3, 0, 0}};
static ollix_binding bindings[2];
static ollix_pipeline_desc wide_desc;  /* 4 vertex buffers, 16 attributes */
static ollix_vertex_buffer wide_buffers[4] = {{16, 0}, {16, 0}, {16, 0}, {16, 1}};
static ollix_vertex_attribute wide_attributes[16];
static volatile char* last_byte;  /* the last byte of memory: an entry-point name */
static uint32_t memory_end;
static volatile int32_t stop_flipping, flipper_done, flips;

int32_t ollix_init(void) {
    ollix_logf("hostile gpu ready");
    return 0;
}

void ollix_update(void) {}

/* ---- 80 to 82: records rewritten while the bridge reads them ------------------ */

static void store(volatile uint32_t* word, uint32_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

/* Flips every field that decides how far the bridge reads, and what: the
 * counts across their limits, the vertex buffer array between memory and its
 * last 4 bytes, an entry-point name between "" and an "x" with no NUL before
 * the end of memory, and the binding entries between kinds and handles that
 * fit and ones that do not. */
static void flipper(void* unused) {
    (void)unused;
    for (uint32_t round = 0; !__atomic_load_n(&stop_flipping, __ATOMIC_ACQUIRE); round++) {
        int odd = round & 1;
        store(&desc.vertex_buffer_count, odd ? 0xFFFFFFFFu : 1);
        store(&desc.attribute_count, (round >> 1) & 1 ? 17 : 1);
        store(&desc.vertex_buffers, (round >> 2) & 1 ? memory_end - 4 : (uint32_t)(uintptr_t)vertex_buffers);
        *last_byte = (char)((round >> 3) & 1 ? 'x' : 0);
        store(&bindings[0].kind, odd);
        store((volatile uint32_t*)&bindings[0].handle, (uint32_t)((round >> 1) & 1 ? texture : buffer));
        store((volatile uint32_t*)&bindings[1].handle, (uint32_t)((round >> 2) & 1 ? buffer : sampler));
        /* Every attribute moves to the next vertex buffer: a bridge that read a
         * slot number more than once would take an attribute twice. */
        for (int k = 0; k < 16; k++) store(&wide_attributes[k].buffer, round % 4);
        __atomic_fetch_add(&flips, 1, __ATOMIC_RELAXED);
    }
    __atomic_store_n(&flipper_done, 1, __ATOMIC_RELEASE);
}

__attribute__((noinline)) static void set_up(void) {
    buffer = ollix_gpu_buffer(256, OLLIX_BUFFER_STORAGE);
    texture = ollix_gpu_texture(4, 4, OLLIX_FORMAT_RGBA8, 1);
    sampler = ollix_gpu_sampler(0, 0);
    shader = ollix_gpu_shader(SHADER, (int32_t)sizeof SHADER - 1);
    compute = ollix_gpu_compute_pipeline(shader, "main");
    desc.color_format = OLLIX_FORMAT_BGRA8;
    desc.attributes = (uint32_t)(uintptr_t)attributes;
    bindings[0] = (ollix_binding){0, 0, buffer, 0, 0};
    bindings[1] = (ollix_binding){1, 2, sampler, 0, 0};
    wide_desc.color_format = OLLIX_FORMAT_BGRA8;
    wide_desc.vertex_buffer_count = 4;
    wide_desc.attribute_count = 16;
    wide_desc.vertex_buffers = (uint32_t)(uintptr_t)wide_buffers;
    wide_desc.attributes = (uint32_t)(uintptr_t)wide_attributes;
    for (uint32_t k = 0; k < 16; k++) wide_attributes[k] = (ollix_vertex_attribute){k, 0, 0, 0};
    flips = stop_flipping = flipper_done = 0;
    if (ollix_thread_spawn(flipper, 0, 0) < 0) {
        ollix_logf("no thread");
        return;
    }
    /* A page of our own after the flipper's stack: nothing else grows memory
     * until the test ends, so its last byte stays the memory's last byte. */
    __builtin_wasm_memory_grow(0, 1);
    memory_end = (uint32_t)__builtin_wasm_memory_size(0) * 65536u;
    last_byte = (volatile char*)(uintptr_t)(memory_end - 1);
    ollix_logf("ready %d %d %d %d %d", buffer, texture, sampler, shader, compute);
}

__attribute__((noinline)) static void report(int32_t kind, int32_t made) {
    ollix_logf("r %d %d", kind, made);
    if (made) ollix_gpu_release(made);
}

__attribute__((noinline)) static void read_rewritten(int32_t kind) {
    int32_t made = 0;
    if (kind == 0) made = ollix_gpu_bind_group(compute, 0, bindings, 2);
    if (kind == 1) made = ollix_gpu_compute_pipeline(shader, (const char*)last_byte);
    if (kind == 2) made = ollix_gpu_render_pipeline(shader, "vs", (const char*)last_byte, &desc);
    if (kind == 3) made = ollix_gpu_render_pipeline(shader, "vs", "fs", &wide_desc);
    report(kind, made);
}

/* ---- 83: gpu_present racing present ---------------------------------------------- */

static volatile int32_t racers_left, gpu_frames, cpu_frames;
static int32_t race_frames, race_w, race_h, screen;

static void gpu_racer(void* which) {
    uint32_t thread = (uint32_t)(uintptr_t)which;
    for (int32_t i = 0; i < race_frames; i++) {
        ollix_gpu_pass(screen, 0, 0xFF000000u | thread << 16 | (uint32_t)(i & 0xFFFF), 1);
        ollix_gpu_present(0);
        __atomic_fetch_add(&gpu_frames, 1, __ATOMIC_RELAXED);
    }
    __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
}

static void cpu_racer(void* which) {
    uint32_t thread = (uint32_t)(uintptr_t)which;
    uint32_t* pixels = (uint32_t*)ollix_malloc((size_t)race_w * race_h * 4);
    for (int32_t i = 0; pixels && i < race_frames; i++) {
        uint32_t stamp = 0x80000000u | thread << 16 | (uint32_t)(i & 0xFFFF);
        for (int32_t p = 0; p < race_w * race_h; p++) pixels[p] = stamp;
        ollix_present(pixels, race_w, race_h, 0);
        __atomic_fetch_add(&cpu_frames, 1, __ATOMIC_RELAXED);
    }
    __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
}

__attribute__((noinline)) static void present_race(int32_t frames, int32_t w, int32_t h) {
    race_frames = frames, race_w = w, race_h = h;
    gpu_frames = cpu_frames = 0;
    screen = ollix_gpu_screen(w, h);
    racers_left = 4;
    for (uintptr_t t = 0; t < 2; t++) {
        if (ollix_thread_spawn(gpu_racer, (void*)(t + 1), 0) < 0) __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
        if (ollix_thread_spawn(cpu_racer, (void*)(t + 3), 0) < 0) __atomic_fetch_sub(&racers_left, 1, __ATOMIC_RELEASE);
    }
    while (__atomic_load_n(&racers_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("presented %d %d", gpu_frames, cpu_frames);
}

/* ---- 84: threads calling the bridge at once --------------------------------------- */

static volatile int32_t workers_left, worker_bad, worker_made;
static int32_t worker_rounds;

static void worker(void* which) {
    uint32_t thread = (uint32_t)(uintptr_t)which;
    uint32_t mine[16], back[16];
    char text[64];
    for (int32_t i = 0; i < worker_rounds; i++) {
        for (int k = 0; k < 16; k++) mine[k] = thread << 24 | (uint32_t)i << 8 | (uint32_t)k;
        int32_t b = ollix_gpu_buffer(64, OLLIX_BUFFER_STORAGE);
        int32_t t = ollix_gpu_texture(8, 8, OLLIX_FORMAT_BGRA8, OLLIX_TEXTURE_TARGET);
        if (b && t) __atomic_fetch_add(&worker_made, 1, __ATOMIC_RELAXED);
        ollix_gpu_buffer_write(b, 0, mine, 64);
        memset(back, 0, sizeof back);
        if (ollix_gpu_buffer_read(b, 0, back, 64) != 64 || memcmp(mine, back, 64) != 0)
            __atomic_fetch_add(&worker_bad, 1, __ATOMIC_RELAXED);
        ollix_gpu_pass(t, 0, 0xFF204060u, 1);
        ollix_gpu_end();
        ollix_gpu_submit();
        ollix_gpu_error(text, (int32_t)sizeof text);
        ollix_gpu_release(b);
        ollix_gpu_release(t);
    }
    __atomic_fetch_sub(&workers_left, 1, __ATOMIC_RELEASE);
}

__attribute__((noinline)) static void threads_at_once(int32_t rounds) {
    worker_rounds = rounds;
    worker_bad = worker_made = 0;
    workers_left = 4;
    for (uintptr_t t = 0; t < 4; t++)
        if (ollix_thread_spawn(worker, (void*)(t + 1), 0) < 0) __atomic_fetch_sub(&workers_left, 1, __ATOMIC_RELEASE);
    while (__atomic_load_n(&workers_left, __ATOMIC_ACQUIRE) > 0) {
    }
    ollix_logf("threads bad=%d made=%d", worker_bad, worker_made);
}

__attribute__((noinline)) static void stop_flipper(void) {
    __atomic_store_n(&stop_flipping, 1, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&flipper_done, __ATOMIC_ACQUIRE)) {
    }
    ollix_logf("flips %d", flips);
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub;
    if (type == 80) set_up();
    if (type == 81) read_rewritten(len);
    if (type == 82) stop_flipper();
    if (type == 83) present_race(len, a, b);
    if (type == 84) threads_at_once(len);
}
