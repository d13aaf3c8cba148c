/* guest/ollix_libc.h: what a game built with the C library includes (mallowbox-cc
 * --libc, or mallowbox_add_guest(... LIBC)): the host functions and exports of
 * ollix_api.h, the worker pool of ollix_pool.h, and what the C library does here.
 *
 * - malloc, free, calloc, realloc: dlmalloc on the shared memory, any thread. The
 *   SDK defines the exports ollix_alloc and ollix_free on them (and no-op
 *   ollix_on_data and ollix_on_resize) unless the game defines its own.
 * - printf, puts, fprintf(stderr, ...) and write(1 or 2, ...) reach the parent as
 *   log lines: one OUT_LOG record per '\n', a longer line cut every 4096 bytes.
 *   stdout is line-buffered; a last line without '\n' is sent when the game exits.
 * - exit(n), from any thread, ends the whole sandbox with status n, as ollix_quit
 *   does: 0..125 as given, anything else 1. Returning from a thread's function
 *   ends the thread; there is no pthread_exit.
 * - pthread_create, mutexes, condition variables, thread-local storage: real
 *   threads of the sandbox (at most 64 at once). A thread made without a stack
 *   size gets 256 KiB (mallowbox-cc --thread-stack); the main thread has 1 MiB
 *   (--stack), placed first in memory, so that overflowing it traps ("out of
 *   bounds memory access") instead of overwriting data. A thread's stack lies on
 *   the heap: overflowing it is not caught, so give big locals a bigger stack.
 * - setjmp and longjmp work (the build translates them for the engine).
 * - sysconf(_SC_NPROCESSORS_ONLN) (and C++'s std::thread::hardware_concurrency())
 *   answers what ollix_cpu_count() does: the processors the sandbox has
 *   (ollix_pool_new(0) makes a thread of each).
 * - abort(), a failed assert and libc++'s end of a throw without exceptions
 *   send the line begun on stdout or stderr, and then trap: the call that
 *   aborted ends (on a guest thread, that thread). C++ guests: see the README.
 * - The game's packed files (mallowbox-cc --assets DIR, ollix_assets.h) are a
 *   read-only folder at "/" by their names: fopen(..., "r"/"rb"), fread, fgetc,
 *   fgets, fseek, ftell, rewind, fclose, open(O_RDONLY), read, pread, lseek,
 *   close, stat, fstat, access(F_OK/R_OK), opendir, readdir, closedir, chdir.
 *   Relative names start at "/" ("data/level1.txt" is "/data/level1.txt").
 *   Writing fails with EROFS: fopen "w", "a" or with "+", open with O_WRONLY,
 *   O_RDWR, O_TRUNC or O_CREAT, mkdir, remove, rename; a name not packed gives
 *   ENOENT. No other files: fopen("/etc/passwd") fails. The save store is
 *   ollix_store_read / ollix_store_write.
 * - system() answers 0 for NULL (there is no shell) and -1 with ENOSYS for a
 *   command.
 * - No environment, no arguments, no standard input: getenv gives null.
 * - clock_gettime and time() work; ollix_time_ms() is the sandbox's own clock.
 *   A game built as main() with its own loop (mallowbox-cc --main, ollix_main.h)
 *   finds every clock on the game's time, and its sleeps waiting for updates.
 */
#ifndef OLLIX_LIBC_H
#define OLLIX_LIBC_H

#include "ollix_api.h"
#include "ollix_assets.h"
#include "ollix_pool.h"

#endif /* OLLIX_LIBC_H */
