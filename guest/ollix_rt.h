/* guest/ollix_rt.h: a small runtime for guests written in C without a C library:
 * the memory functions the compiler expects, a thread-safe heap on the shared
 * memory, threads with stacks of their own, formatted log lines, and the packed
 * files by name (ollix_assets.h). Link guest/ollix_rt.c, guest/ollix_thread.s
 * and guest/ollix_assets.c into the module. */
#ifndef OLLIX_RT_H
#define OLLIX_RT_H

#include <stddef.h>
#include <stdint.h>

#include "ollix_api.h"
#include "ollix_assets.h"

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);

/* The heap: 16-byte aligned blocks; null when memory cannot grow. Any thread. */
void* ollix_malloc(size_t size);
void* ollix_calloc(size_t count, size_t size);
void ollix_mfree(void* block);

/* Starts fn(arg) on a new guest thread with a stack of `stack_bytes` (0: 256 KiB,
 * or what mallowbox-cc --thread-stack says).
 * Returns the thread's id, or -1 when the sandbox refused (64 running) or no
 * memory was left. The stack is reclaimed after fn returns. */
int32_t ollix_thread_spawn(void (*fn)(void*), void* arg, size_t stack_bytes);

/* Formats into buf (at most size - 1 characters, always NUL-ended) and returns
 * the length written: %d %u %x %s %c %% with an optional width and 0 flag. */
int ollix_format(char* buf, size_t size, const char* format, ...);

/* Formats one log line (up to 512 bytes) and sends it with ollix_log. */
void ollix_logf(const char* format, ...);

/* A spin lock for guest threads. */
typedef struct { volatile int32_t held; } ollix_lock;
void ollix_lock_take(ollix_lock* lock);
void ollix_lock_give(ollix_lock* lock);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_RT_H */
