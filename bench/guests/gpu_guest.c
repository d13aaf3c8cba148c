/* bench/guests/gpu_guest.c: the GPU half of the read-back benchmark. On a
 * BENCH_GPU_PRESENT record it clears the screen texture in a render pass and
 * presents it, frame after frame, timing each present with the WASI clock. It
 * runs only under a sandbox that offers the gpu_* host functions. */
#include "ollix_rt.h"
#include "bench_protocol.h"
#include "wasi_clock.h"

__attribute__((import_module("ollix"), import_name("gpu_screen"))) int32_t gpu_screen(int32_t width, int32_t height);
__attribute__((import_module("ollix"), import_name("gpu_pass")))
void gpu_pass(int32_t target, int32_t depth, int32_t color, int32_t flags);
__attribute__((import_module("ollix"), import_name("gpu_present"))) void gpu_present(int32_t flags);

int32_t ollix_init(void) {
    ollix_logf("gpu bench ready");
    return 0;
}

void ollix_update(void) {
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len, (void)b;
    if (type != BENCH_GPU_PRESENT) return;
    int32_t screen = gpu_screen(BENCH_FRAME_W, BENCH_FRAME_H);
    if (!screen) {
        ollix_logf("gpu no screen");
        return;
    }
    /* One line of per-frame times in microseconds. */
    char text[4096];
    int32_t n = ollix_format(text, sizeof text, "gpu");
    for (int32_t f = 0; f < a; f++) {
        uint64_t start = now_ns();
        gpu_pass(screen, 0, (int32_t)(0xFF000000u | (uint32_t)(f * 0x010203)), 1);
        gpu_present(0);
        uint32_t us = (uint32_t)((now_ns() - start) / 1000);
        if (n < 4000) n += ollix_format(text + n, sizeof text - (size_t)n, " %u", us);
    }
    ollix_log(text, n);
}
