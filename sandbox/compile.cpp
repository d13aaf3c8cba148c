// sandbox/compile.cpp: compiling the guest module under a memory bound. The
// engine needs memory in proportion to what a module asks of it, and a hostile
// module of 16 MiB can ask for many gigabytes (a few functions of millions of
// calls, or millions of functions). The compile runs in a child process that
// we watch and stop at the bound; the compiled module comes back serialized.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "mallowbox.h"

// The most the compiler may hold; a module that needs more is refused. Real
// modules of 16 MiB need a few hundred MiB.
constexpr uint64_t COMPILE_MAX_BYTES = (uint64_t)1536 << 20;
constexpr char COMPILE_MAX_TEXT[] = "1.5 GB";
constexpr int64_t COMPILE_POLL_NS = 2000000;  // how often the child's memory is looked at

// What the child leaves at the start of the shared file, before the module or
// the error text.
enum : uint8_t { COMPILED = 1, REFUSED = 2 };

// The child: compiles, then writes its answer into `out` and ends at once.
[[noreturn]] static void compile_child(int out, const uint8_t* bytes, size_t size) {
    // Nothing of the engine's may reach our standard error, whatever happens.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    wasmtime_module_t* module = nullptr;
    wasmtime_error_t* error = wasmtime_module_new(g_engine, bytes, size, &module);
    wasm_byte_vec_t answer = {0, nullptr};
    uint8_t kind = COMPILED;
    if (!error) error = wasmtime_module_serialize(module, &answer);
    if (error) {
        kind = REFUSED;
        wasmtime_error_message(error, &answer);
    }
    bool written = write_all_fd(out, &kind, 1) && write_all_fd(out, (const uint8_t*)answer.data, answer.size);
    _exit(written ? 0 : 1);
}

// The child's resident bytes, or 0 when they cannot be read.
static uint64_t resident_bytes(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    unsigned long total = 0, resident = 0;
    if (sscanf(text, "%lu %lu", &total, &resident) != 2) return 0;
    return (uint64_t)resident * (uint64_t)sysconf(_SC_PAGESIZE);
}

// Waits for the child to end, stopping it once it holds more than `bound`
// bytes. The status from waitpid, or -1 after it was stopped for its memory.
static int watch_child(pid_t pid, uint64_t bound) {
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);  // wakes us the moment it ends
    int status = 0;
    for (;;) {
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (resident_bytes(pid) > bound) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            status = -1;
            break;
        }
        if (pidfd >= 0) {
            struct pollfd ready = {pidfd, POLLIN, 0};
            poll(&ready, 1, (int)(COMPILE_POLL_NS / 1000000));
        } else {
            struct timespec pause = {0, COMPILE_POLL_NS};
            nanosleep(&pause, nullptr);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return status;
}

bool compile_module(const uint8_t* bytes, size_t size) {
    int out = memfd_create("mallowbox-compiled", MFD_CLOEXEC);
    if (out < 0) {
        fprintf(stderr, "mallowbox: compile: can't start the compiler (%s)\n", strerror(errno));
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "mallowbox: compile: can't start the compiler (%s)\n", strerror(errno));
        close(out);
        return false;
    }
    if (child == 0) compile_child(out, bytes, size);

    int status = watch_child(child, COMPILE_MAX_BYTES);
    off_t length = lseek(out, 0, SEEK_END);
    if (status == -1) {
        fprintf(stderr, "mallowbox: compile: the module takes more than %s of memory to compile\n",
                COMPILE_MAX_TEXT);
        close(out);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || length < 1) {
        if (WIFSIGNALED(status))
            fprintf(stderr, "mallowbox: compile: the compiler ended by signal %d\n", WTERMSIG(status));
        else
            fputs("mallowbox: compile: the compiler ended without an answer\n", stderr);
        close(out);
        return false;
    }
    void* map = mmap(nullptr, (size_t)length, PROT_READ, MAP_PRIVATE, out, 0);
    close(out);
    if (map == MAP_FAILED) {
        fprintf(stderr, "mallowbox: compile: can't read the compiled module (%s)\n", strerror(errno));
        return false;
    }
    const uint8_t* answer = (const uint8_t*)map;
    wasmtime_error_t* error;
    if (answer[0] == COMPILED) {
        error = wasmtime_module_deserialize(g_engine, answer + 1, (size_t)length - 1, &g_module);
    } else {
        // The child's error, as the engine worded it, for fail to print.
        char* text = (char*)malloc((size_t)length);
        if (text) {
            memcpy(text, answer + 1, (size_t)length - 1);
            text[length - 1] = 0;
        }
        error = wasmtime_error_new(text ? text : "the compiler's answer could not be read");
        free(text);
    }
    munmap(map, (size_t)length);
    if (error) {
        fail("compile", error, nullptr);
        return false;
    }
    return true;
}
