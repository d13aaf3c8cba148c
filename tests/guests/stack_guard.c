/* tests/guests/stack_guard.c: a freestanding guest for the stack placement that
 * mallowbox-cc gives. ollix_on_input(150, 0, 0, levels, 0) recurses with 16 KiB
 * frames `levels` deep (the main stack is 1 MiB) and checks at every level that
 * the data written at start is still there; it logs "guard overwritten" at the
 * first level where it is not, and "recursed N levels" when it returns. It logs
 * its memory's size at start. */
#include "ollix_rt.h"

#define GUARD_WORDS 4096

static uint32_t guard[GUARD_WORDS];  /* the data nearest the stack, whichever side it lies */
static const char overwritten[] = "guard overwritten";
static int32_t reported;

int32_t ollix_init(void) {
    for (uint32_t i = 0; i < GUARD_WORDS; i++) guard[i] = 0x5A5A0000u + i;
    ollix_logf("stack guard ready, memory %u KiB", (uint32_t)__builtin_wasm_memory_size(0) * 64);
    return 0;
}

void ollix_update(void) {
}

/* Checks the guard without using the stack, so that it still reports when the
 * stack has run into the data. */
static void check_guard(void) {
    for (uint32_t i = 0; i < GUARD_WORDS; i++)
        if (guard[i] != 0x5A5A0000u + i && !reported) {
            reported = 1;
            ollix_log(overwritten, (int32_t)sizeof overwritten - 1);
        }
}

/* Fills a 16 KiB frame and returns a sum over it, so that none of it is left out. */
__attribute__((noinline)) static uint32_t deep(int32_t levels) {
    volatile uint8_t frame[16384];
    for (uint32_t i = 0; i < sizeof frame; i++) frame[i] = (uint8_t)(i + (uint32_t)levels);
    check_guard();
    uint32_t sum = levels > 0 ? deep(levels - 1) : 0;
    return sum + frame[levels & 1023];
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len, (void)b;
    if (type == 150) {
        uint32_t sum = deep(a);
        ollix_logf("recursed %d levels (%u)", a, sum);
    }
}
