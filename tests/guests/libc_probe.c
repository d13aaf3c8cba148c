/* tests/guests/libc_probe.c: a guest built with the C library that the toolchain
 * tests drive with pass-through records, ollix_on_input(type, sub, len, a, b):
 *   140 exit(a) on the main thread, after an unfinished printf line
 *   141 exit(a) on a new POSIX thread; the main thread goes on logging "update"
 *   142 standard output and error: short, cut, split and raw lines
 *   143 what the C library says about processors, threads, files and environment
 *   144 longjmp out of nested calls, and malloc of a bytes
 * Each answers with log lines, most of them through printf. */
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ollix_libc.h"

static int32_t exit_status;  /* for the thread of 141 */
static volatile int32_t thread_exiting;
static jmp_buf recovery;

int32_t ollix_init(void) {
    printf("libc probe ready\n");
    return 0;
}

void ollix_update(void) {
    /* Not through stdout, which the exiting thread writes: the C library's lock
     * is wasm atomics, which TSan cannot see, so two threads in one FILE's buffer
     * read as a race in the sandbox's memmove. */
    if (thread_exiting) ollix_log("update", 6);
}

static void* exit_from_thread(void* unused) {
    (void)unused;
    printf("thread exits with %d\n", exit_status);
    exit(exit_status);
}

static void nested(int depth) {
    if (depth == 0) longjmp(recovery, 7);
    nested(depth - 1);
    printf("not reached\n");
}

static void stdio_lines(void) {
    printf("printf %d %s\n", 42, "words");
    printf("two\nlines\n");
    fprintf(stderr, "stderr in ");
    fprintf(stderr, "three ");
    fprintf(stderr, "parts\n");
    static char long_line[5001];
    memset(long_line, 'x', 5000);
    puts(long_line);
    write(1, "raw write\n", 10);
    fflush(stdout);
}

static void library_report(void) {
    pthread_attr_t attr;
    size_t stack = 0;
    pthread_attr_init(&attr);
    pthread_attr_getstacksize(&attr, &stack);
    ollix_pool* pool = ollix_pool_new(0);
    FILE* f = fopen("/etc/passwd", "r");
    printf("sysconf %ld cpu_count %d pool %d stack %zu fopen %s home %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           ollix_cpu_count(), ollix_pool_threads(pool), stack, f ? "opened" : "failed",
           getenv("HOME") ? "set" : "unset");
    ollix_pool_free(pool);
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub, (void)len, (void)b;
    if (type == 140) {
        printf("main exits with %d", a);
        exit(a);
    } else if (type == 141) {
        pthread_t thread;
        exit_status = a;
        thread_exiting = 1;
        ollix_set_tick(100);
        if (pthread_create(&thread, NULL, exit_from_thread, NULL) != 0) printf("no thread\n");
    } else if (type == 142) {
        stdio_lines();
    } else if (type == 143) {
        library_report();
    } else if (type == 144) {
        int value = setjmp(recovery);
        if (value == 0) nested(a);
        size_t bytes = (size_t)b * 1024 * 1024;
        char* volatile block = malloc(bytes);  /* used, or the compiler takes it for granted */
        if (block) block[bytes - 1] = 1;
        printf("longjmp %d malloc %s\n", value, block ? "ok" : "failed");
        free(block);
    }
}
