/* guest/ollix_libc.c: the SDK's glue for guests built with the C library: the
 * ollix_alloc / ollix_free exports on malloc, standard output and error as log
 * lines, exit(n) under the sandbox's status rule, the last line sent before
 * abort() traps, the processors as the sandbox counts them, system() without a
 * shell, and the start-up settings. mallowbox-cc links it with
 * --wrap=__wasi_fd_write, --wrap=__wasi_proc_exit, --wrap=abort and
 * --wrap=sysconf; the packed files are ollix_files.c's. */
#define _POSIX_C_SOURCE 200809L  /* ftrylockfile, under a game's -std=c11 too */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <wasi/api.h>

#include "ollix_libc.h"
#include "ollix_start.h"

/* The heap behind the default ollix_alloc and ollix_free (ollix_start.h): malloc's. */
static void* runtime_alloc(size_t bytes) {
    return malloc(bytes);
}
static void runtime_free(void* block) {
    free(block);
}

/* ---- standard output and error as log lines -------------------------------------- */

#define LOG_LINE_BYTES 4096  /* the most one log record carries */

typedef struct {
    pthread_mutex_t lock;
    size_t used;                  /* bytes of the line so far, under lock */
    char text[LOG_LINE_BYTES];
} log_line;

static log_line s_lines[2] = {{PTHREAD_MUTEX_INITIALIZER, 0, {0}}, {PTHREAD_MUTEX_INITIALIZER, 0, {0}}};

/* Adds bytes to a line, sending it at each '\n' and whenever it is full. Caller holds its lock. */
static void line_add(log_line* line, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == '\n') {
            ollix_log(line->text, (int32_t)line->used);
            line->used = 0;
            continue;
        }
        if (line->used == LOG_LINE_BYTES) {
            ollix_log(line->text, (int32_t)line->used);
            line->used = 0;
        }
        line->text[line->used++] = (char)bytes[i];
    }
}

__wasi_errno_t __real___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t iovs_len,
                                      __wasi_size_t* written);

/* Every write of the C library ends here. The sandbox gives the guest no streams,
 * so descriptors 1 and 2 become log lines; the others go on to WASI (and fail). */
__wasi_errno_t __wrap___wasi_fd_write(__wasi_fd_t fd, const __wasi_ciovec_t* iovs, size_t iovs_len,
                                      __wasi_size_t* written) {
    if (fd != 1 && fd != 2) return __real___wasi_fd_write(fd, iovs, iovs_len, written);
    log_line* line = &s_lines[fd - 1];
    size_t total = 0;
    pthread_mutex_lock(&line->lock);
    for (size_t i = 0; i < iovs_len; i++) {
        line_add(line, iovs[i].buf, iovs[i].buf_len);
        total += iovs[i].buf_len;
    }
    pthread_mutex_unlock(&line->lock);
    *written = (__wasi_size_t)total;
    return 0;
}

/* Sends the lines begun on standard output and error, unless another thread is
 * writing one: the module is about to end. */
static void lines_flush(void) {
    for (int i = 0; i < 2; i++) {
        log_line* line = &s_lines[i];
        if (pthread_mutex_trylock(&line->lock) != 0) continue;
        if (line->used) ollix_log(line->text, (int32_t)line->used);
        line->used = 0;
        pthread_mutex_unlock(&line->lock);
    }
}

_Noreturn void __real___wasi_proc_exit(__wasi_exitcode_t status);

/* exit(n) ends here, after the C library flushed its streams: the lines begun are
 * sent, and the status follows the rule of ollix_quit, since the engine refuses
 * statuses above 125. */
_Noreturn void __wrap___wasi_proc_exit(__wasi_exitcode_t status) {
    lines_flush();
    __real___wasi_proc_exit(status <= 125 ? status : 1);
}

_Noreturn void __real_abort(void);

/* abort() traps at once, so what was said last without a '\n' would go with it:
 * libc++'s "... was thrown in -fno-exceptions mode" (it ends that way), a failed
 * assert, std::terminate, the game's own. stdout's buffer is flushed too, unless
 * another thread holds it. */
_Noreturn void __wrap_abort(void) {
    if (ftrylockfile(stdout) == 0) {
        fflush(stdout);
        funlockfile(stdout);
    }
    lines_flush();
    __real_abort();
}

/* ---- processors ------------------------------------------------------------------ */

long __real_sysconf(int name);

/* The C library knows of one processor; the sandbox says how many it has, and
 * libc++'s std::thread::hardware_concurrency() asks here too. */
long __wrap_sysconf(int name) {
    if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return ollix_cpu_count();
    return __real_sysconf(name);
}

/* ---- no shell -------------------------------------------------------------------- */

/* The C library declares system() and leaves it out. There is no shell here, which
 * system(NULL) tells as POSIX has it; a command fails at once. Weak: a game may
 * bring its own. */
__attribute__((weak)) int system(const char* command) {
    if (!command) return 0;
    errno = ENOSYS;
    return -1;
}

/* ---- start-up -------------------------------------------------------------------- */

extern unsigned __default_stacksize;  /* the C library's stack for threads made without a size */

/* Runs in _initialize before the game's own constructors. */
__attribute__((constructor(101))) static void ollix_libc_start(void) {
    setvbuf(stdout, NULL, _IOLBF, 0);  /* no terminal here: stdout would wait for 1 KiB */
    __default_stacksize = OLLIX_THREAD_STACK;
    ollix_check_memory_grows();
}
