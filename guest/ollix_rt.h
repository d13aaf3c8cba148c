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

/* printf's conversions (the compiler checks them): d i u x X o c s p % and f e g
 * with a precision, the flags - 0 + space #, widths, hh h l ll j z t. One it does
 * not know is written as it stands. */
#define OLLIX_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* Formats into buf (at most size - 1 characters, always NUL-ended) and returns
 * the length written. */
int ollix_format(char* buf, size_t size, const char* format, ...) OLLIX_PRINTF(3, 4);

/* Formats one log line and sends it with ollix_log, all of it: a line longer
 * than a log record (4096 bytes) goes on in the next. */
void ollix_logf(const char* format, ...) OLLIX_PRINTF(1, 2);

/* A spin lock for guest threads. */
typedef struct { volatile int32_t held; } ollix_lock;
void ollix_lock_take(ollix_lock* lock);
void ollix_lock_give(ollix_lock* lock);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_RT_H */
