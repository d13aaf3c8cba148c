// sandbox/compile.cpp: compiling the guest module under a memory and a time
// bound. The engine needs memory and time in proportion to what a module asks
// of it, and a hostile module of 16 MiB can ask for many gigabytes (a few
// functions of millions of calls, or millions of functions) or for minutes (one
// function that keeps tens of thousands of values live). The compile runs in a
// child process that we watch and stop at the bounds; the compiled module comes
// back serialized through a pipe (a file-size limit of the parent's would refuse
// a file). While it compiles we read standard input, so that the parent's
// IN_QUIT or the end of its input ends us as it would a running game.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
// The processor time the compiler may take (all its threads together); the
// largest real modules of 16 MiB take about 25 s. A lower RLIMIT_CPU of ours
// is the bound instead.
constexpr rlim_t COMPILE_MAX_SECONDS = 60;

// The first byte of the child's answer, before the module or the error text.
enum : uint8_t { COMPILED = 1, REFUSED = 2 };

// The processor seconds the compiler may take: ours, or a lower RLIMIT_CPU.
static rlim_t compile_seconds() {
    struct rlimit cpu;
    if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY && cpu.rlim_cur < COMPILE_MAX_SECONDS)
        return cpu.rlim_cur;
    return COMPILE_MAX_SECONDS;
}

// The child: compiles, then writes its answer into `out` and ends at once.
[[noreturn]] static void compile_child(int out, pid_t parent, const uint8_t* bytes, size_t size) {
    // It dies with us, whatever kills us (and we may have died already).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // It holds none of our standard descriptors: the parent's stream ends when we
    // do, and nothing of the engine's reaches our standard error.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; fd++)
        if (null >= 0) dup2(null, fd);
    // The kernel stops it at the time bound (SIGXCPU, then SIGKILL a second on),
    // and a compiler stopped so leaves no core file of its gigabytes behind.
    rlim_t seconds = compile_seconds();
    struct rlimit cpu, no_core = {0, 0};
    getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_max = cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > seconds ? seconds + 1 : cpu.rlim_max;
    cpu.rlim_cur = seconds;
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_CORE, &no_core);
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

// Waits for the child's end: its status, and the processor seconds it took.
static int reap(pid_t pid, double* seconds = nullptr) {
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (seconds)
        *seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return status;
}

// Takes the child's answer until its end, stopping the child once it holds
// more than `bound` bytes, and closes the pipe. Meanwhile standard input is
// read as the main loop would read it; once the parent has asked for the end
// and the compile has not finished within the grace, the process ends with 0
// here. The status from waitpid (with the processor seconds the child took in
// *seconds), or -1 after it was stopped for its memory.
static int watch_child(pid_t pid, int from_child, uint64_t bound, answer_buffer* answer, double* seconds) {
    bool open_pipe = true, stopped = false;
    int64_t started = monotonic_ns();
    while (open_pipe) {
        if (resident_bytes(pid) > bound) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
        if (end_overdue(started, monotonic_ns())) {
            kill(pid, SIGKILL);
            reap(pid);
            end_process(0);
        }
        // Past the input bound the pipe holds the parent up, as it does later.
        bool reads = !g_eof.load() && !queue_is_full();
        struct pollfd ready[2] = {{from_child, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(ready, reads ? 2 : 1, (int)(COMPILE_POLL_NS / 1000000)) > 0) {
            if (ready[0].revents) open_pipe = drain(from_child, answer);
            if (reads && ready[1].revents) read_ready_input();
        }
    }
    close(from_child);  // a child still writing (we ran out of memory) now fails and ends
    int status = reap(pid, seconds);
    return stopped ? -1 : status;
}

// Forks the compiler's process; our end of the pipe it answers through goes into
// *from_child (non-blocking). -1 with errno set when it cannot start.
static pid_t start_compiler(const uint8_t* bytes, size_t size, int* from_child) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t parent = getpid();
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
        compile_child(pipe_fds[1], parent, bytes, size);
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
    double seconds = 0;
    int status = watch_child(child, from_child, COMPILE_MAX_BYTES, &answer, &seconds);
    bool compiled = false;
    if (status == -1) {
        fprintf(stderr, "mallowbox: compile: the module takes more than %s of memory to compile\n",
                COMPILE_MAX_TEXT);
    } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                                       (WTERMSIG(status) == SIGKILL && seconds + 0.5 >= (double)compile_seconds()))) {
        // SIGXCPU at the bound, or SIGKILL where a hard limit leaves no second beyond
        // it (the time the kernel reports may fall a little short of the limit).
        fprintf(stderr, "mallowbox: compile: the module takes more than %lu s of processor time to compile\n",
                (unsigned long)compile_seconds());
    } else if (WIFSIGNALED(status)) {
        // The engine aborts when it cannot start its threads, one per processor:
        // a process limit is the likely cause, so name it.
        struct rlimit processes;
        if (WTERMSIG(status) == SIGABRT && getrlimit(RLIMIT_NPROC, &processes) == 0 &&
            processes.rlim_cur != RLIM_INFINITY)
            fprintf(stderr,
                    "mallowbox: compile: the compiler ended by signal %d (RLIMIT_NPROC is %lu: the compiler "
                    "starts a thread for each processor)\n",
                    WTERMSIG(status), (unsigned long)processes.rlim_cur);
        else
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
