/* guest/ollix_start.h: what both runtimes (ollix_rt.c, ollix_libc.c) give alike:
 * the exports a game need not write, the default stack of new threads and a check
 * at start that the memory can grow. Private to the SDK: each runtime includes it
 * once, and a module links one runtime. */
#ifndef OLLIX_START_H
#define OLLIX_START_H

#include <stddef.h>

#include "ollix_api.h"

/* The runtime's heap: each runtime defines these two. */
static void* runtime_alloc(size_t bytes);
static void runtime_free(void* block);

/* Defaults for the exports a game need not write itself. */
__attribute__((weak)) int32_t ollix_alloc(int32_t length) {
    return (int32_t)(uintptr_t)runtime_alloc(length > 0 ? (size_t)length : 1);
}
__attribute__((weak)) void ollix_free(int32_t pointer) {
    runtime_free((void*)(uintptr_t)pointer);
}
__attribute__((weak)) void ollix_on_data(int32_t pointer, int32_t length) {
    (void)pointer, (void)length;
}
__attribute__((weak)) void ollix_on_resize(int32_t a, int32_t b) {
    (void)a, (void)b;
}

/* The stack of a thread started without a size; mallowbox-cc --thread-stack sets it. */
#ifndef OLLIX_THREAD_STACK
#define OLLIX_THREAD_STACK (256 * 1024)
#endif

/* A module linked without --max-memory gets a maximum equal to its initial size:
 * then the heap and new threads fail, and nothing else says why. One page is grown
 * to find out (the heap uses it later); a failure costs one log line. */
static void ollix_check_memory_grows(void) {
    static const char line[] =
        "ollix: this module's memory cannot grow (its maximum is its initial size), so malloc and new threads "
        "fail once it is used: link with -Wl,--max-memory=<bytes> (mallowbox-cc and mallowbox_add_guest "
        "give 256 MiB unless told)";
    if (__builtin_wasm_memory_size(0) < 16384 && __builtin_wasm_memory_grow(0, 1) == (__SIZE_TYPE__)-1)
        ollix_log(line, (int32_t)sizeof line - 1);
}

#endif /* OLLIX_START_H */
