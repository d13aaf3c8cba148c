/* bench/real/real_main.c: what runs a real-code workload (real_work.h), in each
 * build. As a guest: at every BENCH_REAL_RUN command it runs the workload once and
 * logs "real <FNV-1a of the result>"; natively, `<program> RUNS [SCRIPT]` runs it
 * RUNS times and prints "real <CPU ns> <FNV-1a of the result>" for each. */
#include <stdint.h>
#include <stdio.h>

#include "real_work.h"

static char s_result[1 << 16];

static uint64_t fnv1a(const char* text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (; *text; text++) h = (h ^ (uint8_t)*text) * 0x100000001b3ull;
    return h;
}

#ifdef __wasm__
#include "bench_protocol.h"
#include "ollix_api.h"

/* The workload's file, as the build packed it. */
#ifndef REAL_SCRIPT
#define REAL_SCRIPT ""
#endif

int32_t ollix_init(void) {
    printf("real ready\n");
    return 0;
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len, (void)a, (void)b;
    if (type != BENCH_REAL_RUN) return;
    if (run_work(REAL_SCRIPT, s_result, sizeof s_result))
        printf("real failed: %s\n", s_result);
    else
        printf("real %016llx\n", (unsigned long long)fnv1a(s_result));
}

void ollix_update(void) {}
#else
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    int runs = argc > 1 ? atoi(argv[1]) : 1;
    const char* script = argc > 2 ? argv[2] : "";
    for (int i = 0; i < runs; i++) {
        struct timespec a, b;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
        int failed = run_work(script, s_result, sizeof s_result);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
        if (failed) {
            printf("real failed: %s\n", s_result);
            return 1;
        }
        long long ns = (long long)(b.tv_sec - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec);
        printf("real %lld %016llx\n", ns, (unsigned long long)fnv1a(s_result));
    }
    return 0;
}
#endif
