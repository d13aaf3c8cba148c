/* tests/kit/guests/flood.c: a guest that floods its parent with output records.
 * An IN_DATA record "N T" makes the main thread and T guest threads write N
 * numbered log lines each ("<thread> <i>"), the main thread presenting a 1 x 1
 * frame after every 100th; then it logs "flood done". Every pass-through record
 * is answered with the line "pong <a>", for request/answer loops. */
#include "ollix_rt.h"

static volatile int32_t finished;  /* threads that wrote all their lines */
static int32_t lines_each;
static uint32_t pixel = 0xFF000000u;

static void write_lines(int thread, int present) {
    for (int32_t i = 0; i < lines_each; i++) {
        ollix_logf("%d %d", thread, i);
        if (present && i % 100 == 99) ollix_present(&pixel, 1, 1, 0);
    }
}

static void flood_thread(void* arg) {
    write_lines((int)(intptr_t)arg, 0);
    __atomic_add_fetch(&finished, 1, __ATOMIC_RELEASE);
}

int32_t ollix_init(void) {
    ollix_logf("flood ready");
    return 0;
}

static int32_t parse_int(const char** p) {
    int32_t v = 0;
    while (**p == ' ') (*p)++;
    while (**p >= '0' && **p <= '9') v = v * 10 + (*(*p)++ - '0');
    return v;
}

void ollix_on_data(int32_t pointer, int32_t length) {
    char command[32];
    if (length <= 0 || length >= (int32_t)sizeof command) return;
    memcpy(command, (const void*)(uintptr_t)pointer, (size_t)length);
    command[length] = 0;
    const char* p = command;
    lines_each = parse_int(&p);
    int32_t threads = parse_int(&p);
    finished = 0;
    int32_t started = 0;
    for (int32_t t = 1; t <= threads; t++)
        if (ollix_thread_spawn(flood_thread, (void*)(intptr_t)t, 0) >= 0) started++;
    write_lines(0, 1);
    while (__atomic_load_n(&finished, __ATOMIC_ACQUIRE) < started) {
    }
    ollix_logf("flood done %d", started);
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)type, (void)sub, (void)len, (void)b;
    ollix_logf("pong %d", a);
}

void ollix_update(void) {
}
