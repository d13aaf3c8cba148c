// sandbox/compile.cpp: compiling the guest module under a memory and a time
// bound. The engine needs memory and time in proportion to what a module asks
// of it, and a hostile module of 16 MiB can ask for many gigabytes (a few
// functions of millions of calls, or millions of functions) or for minutes (one
// function that keeps tens of thousands of values live). The compile runs in a
// child process that we watch and stop at the bounds. The child writes the
// serialized module into a file it makes (a temporary entry in the cache folder,
// else an unlinked one) and hands us its descriptor, so the engine maps the code
// instead of taking a copy through a pipe; where no file can be written (a full
// disk, a file-size limit) the bytes come through the socket as before. Its end
// is reaped after start-up. While it compiles we read standard input, so that
// the parent's IN_QUIT or the end of its input ends us as it would a running game.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "compile.h"
#include "exit.h"
#include "standard_input.h"
#include "module_cache.h"
#include "report.h"
#include "startup.h"
#include "watch.h"
#include "write_all.h"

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

// The child's answer: this header, then the inline module or the error text; a
// module in a file comes as the file's descriptor beside the header.
enum : uint8_t { COMPILED_FILE = 1, COMPILED_INLINE = 2, REFUSED = 3 };
struct answer_header {
    uint8_t kind;
    uint8_t in_cache;     // COMPILED_FILE: 1 when the file is the temporary entry in the cache folder
    int32_t cache_error;  // errno of a failed write into the cache folder, else 0
    uint64_t length;      // the serialized module's length, or the error text's
};

// The processor seconds the compiler may take: ours, or a lower RLIMIT_CPU.
static rlim_t compile_seconds() {
    struct rlimit cpu;
    if (getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_cur != RLIM_INFINITY && cpu.rlim_cur < COMPILE_MAX_SECONDS)
        return cpu.rlim_cur;
    return COMPILE_MAX_SECONDS;
}

// Writes the serialized module into a new file: the temporary entry named for
// `key` and our pid in the cache folder, else an unlinked one in memory. Its
// descriptor, or -1 when neither could be written (a failed cache write's errno
// in *cache_error, and *in_cache set when the file is the entry).
static int write_result_file(const wasm_byte_vec_t* module, const cache_key* key, int32_t* cache_error,
                             uint8_t* in_cache) {
    if (key && cache_folder() >= 0) {
        char name[80];
        temp_entry_name(key, (int)getpid(), name);
        const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat(cache_folder(), name, flags, 0600);
        // One of our pid can only be left by a process that ended long ago.
        if (fd < 0 && errno == EEXIST && unlinkat(cache_folder(), name, 0) == 0)
            fd = openat(cache_folder(), name, flags, 0600);
        if (fd >= 0 && write_all_fd(fd, (const uint8_t*)module->data, module->size)) {
            *in_cache = 1;
            return fd;
        }
        *cache_error = errno;
        if (fd >= 0) {
            unlinkat(cache_folder(), name, 0);
            close(fd);
        }
    }
    int fd = memfd_create("mallowbox compiled module", MFD_CLOEXEC);
    if (fd >= 0 && write_all_fd(fd, (const uint8_t*)module->data, module->size)) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Sends the header, with `fd` beside it when it is one.
static bool send_header(int out, const answer_header* header, int fd) {
    struct iovec part = {(void*)header, sizeof *header};
    union {
        struct cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(int))];
    } control = {};
    struct msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        struct cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t sent;
    do sent = sendmsg(out, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)sizeof *header;
}

// The child: compiles, then writes its answer into `out` and ends at once.
[[noreturn]] static void compile_child(int out, pid_t parent, const uint8_t* bytes, size_t size,
                                       const cache_key* key) {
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
    if (!error) error = wasmtime_module_serialize(module, &answer);
    answer_header header = {COMPILED_FILE, 0, 0, answer.size};
    int fd = -1;
    if (error) {
        header.kind = REFUSED;
        wasmtime_error_message(error, &answer);
        header.length = answer.size;
    } else {
        fd = write_result_file(&answer, key, &header.cache_error, &header.in_cache);
        if (fd < 0) header.kind = COMPILED_INLINE;
    }
    bool written = send_header(out, &header, fd) &&
                   (header.kind == COMPILED_FILE || write_all_fd(out, (const uint8_t*)answer.data, answer.size));
    // The socket ends now: tearing down the compiler's memory takes a while, and
    // the sandbox goes on without waiting for it.
    close(out);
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

// The child's answer as it comes through the socket.
struct answer_buffer {
    uint8_t* bytes;
    size_t length, capacity;
    int fd;  // the descriptor that came beside it, or -1
};

// Whether the answer is whole: its header, and the bytes or the file it announces.
static bool answer_whole(const answer_buffer* answer) {
    answer_header header;
    if (answer->length < sizeof header) return false;
    memcpy(&header, answer->bytes, sizeof header);
    if (header.kind == COMPILED_FILE) return answer->fd >= 0;
    return answer->length - sizeof header >= header.length;
}

// Reads what the socket holds into `answer`; false once it has ended.
static bool drain(int fd, answer_buffer* answer) {
    for (;;) {
        if (answer->capacity - answer->length < 65536) {
            size_t capacity = answer->capacity ? answer->capacity * 2 : 1 << 20;
            uint8_t* grown = (uint8_t*)realloc(answer->bytes, capacity);
            if (!grown) return false;
            answer->bytes = grown;
            answer->capacity = capacity;
        }
        struct iovec part = {answer->bytes + answer->length, answer->capacity - answer->length};
        union {
            struct cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(int))];
        } control;
        struct msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got > 0) {
            answer->length += (size_t)got;
            for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int)))
                    continue;
                int passed;
                memcpy(&passed, CMSG_DATA(c), sizeof passed);
                if (answer->fd < 0)
                    answer->fd = passed;
                else
                    close(passed);
            }
            if (answer_whole(answer)) return true;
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

// Takes the child's answer until it is whole or the socket ends, stopping the
// child once it holds more than `bound` bytes, and closes the socket. Meanwhile
// standard input is read as the main loop would read it; once the parent has
// asked for the end and the compile has not finished within the grace, the
// process ends with 0 here. True for a whole answer: the child, which only ends
// from then on, is left to be reaped after start-up. Else false, with the child
// reaped: its status from waitpid in *status (with the processor seconds it took
// in *seconds), or -1 after it was stopped for its memory.
static bool watch_child(pid_t pid, int from_child, uint64_t bound, answer_buffer* answer, int* status,
                        double* seconds) {
    bool open_socket = true, stopped = false;
    int64_t started = monotonic_ns();
    while (open_socket && !answer_whole(answer)) {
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
            if (ready[0].revents) open_socket = drain(from_child, answer);
            if (reads && ready[1].revents) read_ready_input();
        }
    }
    close(from_child);  // a child still writing (we ran out of memory) now fails and ends
    if (answer_whole(answer) && !stopped) return true;
    *status = reap(pid, seconds);
    if (stopped) *status = -1;
    return false;
}

// Forks the compiler's process; our end of the socket it answers through goes
// into *from_child. -1 with errno set when it cannot start.
static pid_t start_compiler(const uint8_t* bytes, size_t size, const cache_key* key, int* from_child) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        close(ends[0]);
        compile_child(ends[1], parent, bytes, size, key);
    }
    close(ends[1]);
    *from_child = ends[0];
    return child;
}

// Says why a child that gave no whole answer failed.
static void say_compiler_failed(int status, double seconds) {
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
    } else {
        fputs("mallowbox: compile: the compiler ended without an answer\n", stderr);
    }
}

// What the compile leaves for after start-up: the child to reap, and the
// temporary entry it wrote to complete. Main thread until compile_after_start
// hands them to the thread that finishes them.
static pid_t s_compiler = -1;
static int s_entry_fd = -1;
static uint64_t s_entry_bytes;  // the serialized module's length in it
static cache_key s_entry_key;

// The temporary entry's way after start-up, under s_finish_lock: the ends of
// the process wait a moment for one being written, and drop one whose game never
// started (the process ends inside start-up: a quit in ollix_init, the grace past).
enum entry_state { NO_ENTRY, ENTRY_PENDING, ENTRY_WRITING, ENTRY_DONE };
static pthread_mutex_t s_finish_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_finished = PTHREAD_COND_INITIALIZER;
static entry_state s_entry_state;

// Removes the temporary entry. The caller holds s_finish_lock.
static void drop_entry() {
    char name[80];
    temp_entry_name(&s_entry_key, (int)s_compiler, name);
    unlinkat(cache_folder(), name, 0);
    s_entry_state = ENTRY_DONE;
}

bool compile_module(const uint8_t* bytes, size_t size, const cache_key* key) {
    int from_child = -1;
    pid_t child = start_compiler(bytes, size, key, &from_child);
    if (child < 0) {
        fprintf(stderr, "mallowbox: compile: can't start the compiler (%s)\n", strerror(errno));
        return false;
    }
    answer_buffer answer = {nullptr, 0, 0, -1};
    int status = 0;
    double seconds = 0;
    if (!watch_child(child, from_child, COMPILE_MAX_BYTES, &answer, &status, &seconds)) {
        say_compiler_failed(status, seconds);
        if (answer.fd >= 0) close(answer.fd);
        free(answer.bytes);
        return false;
    }
    s_compiler = child;
    answer_header header;
    memcpy(&header, answer.bytes, sizeof header);
    if (header.cache_error) cache_write_failed(header.cache_error);
    wasmtime_error_t* error;
    if (header.kind == COMPILED_FILE) {
        error = map_serialized_module(answer.fd, header.length);
        if (!error && header.in_cache && key) {
            s_entry_fd = answer.fd;
            s_entry_bytes = header.length;
            s_entry_key = *key;
            pthread_mutex_lock(&s_finish_lock);
            s_entry_state = ENTRY_PENDING;
            pthread_mutex_unlock(&s_finish_lock);
        } else {
            if (header.in_cache && key) {
                char name[80];
                temp_entry_name(key, (int)child, name);
                unlinkat(cache_folder(), name, 0);
            }
            close(answer.fd);  // the engine holds the file open itself
        }
    } else if (header.kind == COMPILED_INLINE) {
        error = wasmtime_module_deserialize(g_engine, answer.bytes + sizeof header, header.length, &g_module);
    } else {
        // The child's error as the engine worded it, NUL-ended.
        char* text = (char*)malloc(header.length + 1);
        if (text) {
            memcpy(text, answer.bytes + sizeof header, header.length);
            text[header.length] = 0;
        }
        error = wasmtime_error_new(text ? text : "");
        free(text);
    }
    free(answer.bytes);
    if (!error) return true;
    fail("compile", error, nullptr);
    return false;
}

// Mappings start-up is done with, unmapped after it (main thread until then).
constexpr int UNMAP_LATER_MAX = 4;
struct mapping {
    void* start;
    size_t length;
};
static mapping s_unmap_later[UNMAP_LATER_MAX];
static int s_unmap_count;

void unmap_after_start(const void* start, size_t length) {
    if (s_unmap_count < UNMAP_LATER_MAX)
        s_unmap_later[s_unmap_count++] = {(void*)start, length};
    else
        munmap((void*)start, length);
}

// After start-up, off the main thread: completes the entry the compiler wrote,
// unmaps what start-up left, then reaps the compiler (its end may take a while).
static void* finish_after_start(void*) {
    if (s_entry_fd >= 0) {
        char name[80];
        temp_entry_name(&s_entry_key, (int)s_compiler, name);
        write_cache_entry(s_entry_fd, name, &s_entry_key, s_entry_bytes);
        close(s_entry_fd);
        pthread_mutex_lock(&s_finish_lock);
        s_entry_state = ENTRY_DONE;
        pthread_cond_broadcast(&s_finished);
        pthread_mutex_unlock(&s_finish_lock);
    }
    for (int i = 0; i < s_unmap_count; i++) munmap(s_unmap_later[i].start, s_unmap_later[i].length);
    if (s_compiler > 0) reap(s_compiler);
    return nullptr;
}

void compile_after_start(bool started) {
    touch_cached_module();
    pthread_mutex_lock(&s_finish_lock);  // the watcher may be ending the process
    bool write = s_entry_state == ENTRY_PENDING && started;
    if (s_entry_state == ENTRY_PENDING && !started) drop_entry();
    if (write) s_entry_state = ENTRY_WRITING;
    pthread_mutex_unlock(&s_finish_lock);
    // An entry the end dropped meanwhile is no longer ours to write.
    if (!write && s_entry_fd >= 0) {
        close(s_entry_fd);
        s_entry_fd = -1;
    }
    if (!started || (s_compiler < 0 && s_unmap_count == 0)) return;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, finish_after_start, nullptr) != 0) finish_after_start(nullptr);
    pthread_attr_destroy(&attributes);
}

void finish_compile_at_end(const struct timespec* deadline) {
    pthread_mutex_lock(&s_finish_lock);
    if (s_entry_state == ENTRY_PENDING) drop_entry();
    while (s_entry_state == ENTRY_WRITING && pthread_cond_timedwait(&s_finished, &s_finish_lock, deadline) == 0) {
    }
    pthread_mutex_unlock(&s_finish_lock);
}

}  // namespace mallowbox
