// sandbox/compile.cpp: compiling the guest module under a memory bound. The
// engine needs memory in proportion to what a module asks of it, and a hostile
// module of 16 MiB can ask for many gigabytes (a few functions of millions of
// calls, or millions of functions). The compile runs in a child process that
// we watch and stop at the bound; the compiled module comes back serialized
// through a pipe (a file-size limit of the parent's would refuse a file).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "mallowbox.h"

namespace mallowbox {

// The most the compiler may hold; a module that needs more is refused. Real
// modules of 16 MiB need a few hundred MiB.
constexpr uint64_t COMPILE_MAX_BYTES = (uint64_t)1536 << 20;
constexpr char COMPILE_MAX_TEXT[] = "1.5 GB";
constexpr int64_t COMPILE_POLL_NS = 2000000;  // how often the child's memory is looked at

// The first byte of the child's answer, before the module or the error text.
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

// The child's answer as it comes through the pipe.
struct answer_buffer {
    uint8_t* bytes;
    size_t length, capacity;
};

// Reads what the pipe holds into `answer`; false once it has ended.
static bool drain(int fd, answer_buffer* answer) {
    for (;;) {
        if (answer->capacity - answer->length < 65536) {
            size_t capacity = answer->capacity ? answer->capacity * 2 : 1 << 20;
            uint8_t* grown = (uint8_t*)realloc(answer->bytes, capacity);
            if (!grown) return false;
            answer->bytes = grown;
            answer->capacity = capacity;
        }
        ssize_t got = read(fd, answer->bytes + answer->length, answer->capacity - answer->length);
        if (got > 0) {
            answer->length += (size_t)got;
        } else if (got == 0) {
            return false;
        } else {
            return errno == EINTR || errno == EAGAIN;
        }
    }
}

// Takes the child's answer until its end, stopping the child once it holds
// more than `bound` bytes, and closes the pipe. The status from waitpid, or -1
// after it was stopped for its memory.
static int watch_child(pid_t pid, int from_child, uint64_t bound, answer_buffer* answer) {
    bool open_pipe = true, stopped = false;
    while (open_pipe) {
        if (resident_bytes(pid) > bound) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
        struct pollfd ready = {from_child, POLLIN, 0};
        if (poll(&ready, 1, (int)(COMPILE_POLL_NS / 1000000)) > 0) open_pipe = drain(from_child, answer);
    }
    close(from_child);  // a child still writing (we ran out of memory) now fails and ends
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return stopped ? -1 : status;
}

// Forks the compiler's process; our end of the pipe it answers through goes into
// *from_child (non-blocking). -1 with errno set when it cannot start.
static pid_t start_compiler(const uint8_t* bytes, size_t size, int* from_child) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        compile_child(pipe_fds[1], bytes, size);
    }
    close(pipe_fds[1]);
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    *from_child = pipe_fds[0];
    return child;
}

bool compile_module(const uint8_t* bytes, size_t size) {
    int from_child = -1;
    pid_t child = start_compiler(bytes, size, &from_child);
    if (child < 0) {
        fprintf(stderr, "mallowbox: compile: can't start the compiler (%s)\n", strerror(errno));
        return false;
    }
    answer_buffer answer = {nullptr, 0, 0};
    int status = watch_child(child, from_child, COMPILE_MAX_BYTES, &answer);
    bool compiled = false;
    if (status == -1) {
        fprintf(stderr, "mallowbox: compile: the module takes more than %s of memory to compile\n",
                COMPILE_MAX_TEXT);
    } else if (WIFSIGNALED(status)) {
        fprintf(stderr, "mallowbox: compile: the compiler ended by signal %d\n", WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0 || answer.length < 1) {
        fputs("mallowbox: compile: the compiler ended without an answer\n", stderr);
    } else {
        wasmtime_error_t* error;
        if (answer.bytes[0] == COMPILED) {
            error = wasmtime_module_deserialize(g_engine, answer.bytes + 1, answer.length - 1, &g_module);
        } else {
            // The child's error as the engine worded it, NUL-ended in place.
            memmove(answer.bytes, answer.bytes + 1, answer.length - 1);
            answer.bytes[answer.length - 1] = 0;
            error = wasmtime_error_new((const char*)answer.bytes);
        }
        if (error)
            fail("compile", error, nullptr);
        else
            compiled = true;
    }
    free(answer.bytes);
    return compiled;
}

}  // namespace mallowbox
