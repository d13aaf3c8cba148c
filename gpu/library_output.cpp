// gpu/library_output.cpp: what the libraries under wgpu-native (the Vulkan loader,
// its layers, mesa and the display libraries they open) print on the C library's
// stderr. From the first start of the device, stdio's stderr is a stream of the
// bridge's own: each line a library writes there reaches the parent's log as one
// of the library's lines ("OLLIX GPU: ..."), so that standard error keeps only
// the sandbox's lines.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

namespace gpu_bridge {

namespace {

constexpr char OWN_PREFIX[] = "mallowbox: ";  // how the sandbox's own lines begin
constexpr size_t OWN_PREFIX_BYTES = sizeof OWN_PREFIX - 1;
constexpr size_t LINE_BYTES = 4096;  // a library's line is cut here (and again in the log)

// The line being put together. The stream's writes come from any thread, each
// with the stream's own lock held; this lock is ours, so that the sanitizers
// see it too. The order is the stream's lock, s_lock, then the sandbox's
// output lock inside send_log.
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
enum line_kind {
    LINE_START,  // nothing of the line has gone out yet
    LINE_OWN,    // the sandbox's own, partly written through already
    LINE_SKIP,   // a library's, logged already and cut there
};
char s_line[LINE_BYTES + 1];  // under s_lock; room for the newline of a line of our own
size_t s_used;                // under s_lock
line_kind s_rest;             // under s_lock

// Writes every byte to descriptor 2, as the stream the sandbox had would have.
void write_through(const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t wrote = write(2, bytes, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        bytes += wrote;
        n -= (size_t)wrote;
    }
}

// The line is one of the sandbox's own reports through stdio (its start-up and
// loop messages): those are its lines already, and go out as they are. Caller
// holds s_lock.
bool own_line() {
    return s_rest == LINE_OWN ||
           (s_rest == LINE_START && s_used >= OWN_PREFIX_BYTES && memcmp(s_line, OWN_PREFIX, OWN_PREFIX_BYTES) == 0);
}

// Sends off what s_line holds: the end of a line when `ended`, else as much of
// it as has come. Caller holds s_lock.
void flush_line(bool ended) {
    if (own_line()) {
        if (ended) s_line[s_used++] = '\n';  // in the same write, so no other report comes between
        write_through(s_line, s_used);
        s_rest = ended ? LINE_START : LINE_OWN;
    } else if (s_rest == LINE_START) {
        size_t n = s_used;
        if (n > 0 && s_line[n - 1] == '\r') n--;
        if (n > 0) log_library_line(s_line, n);
        s_rest = ended ? LINE_START : LINE_SKIP;  // the rest of a long line is cut
    } else if (ended) {
        s_rest = LINE_START;
    }
    s_used = 0;
}

// The stream's write: takes every byte, whatever comes of it.
ssize_t on_write(void*, const char* bytes, size_t n) {
    pthread_mutex_lock(&s_lock);
    for (size_t i = 0; i < n; i++) {
        if (bytes[i] == '\n') {
            flush_line(true);
            continue;
        }
        if (s_used == LINE_BYTES) flush_line(false);
        s_line[s_used++] = bytes[i];
    }
    // A line of the sandbox's own goes out as it comes, as the unbuffered stream
    // it replaced would have written it.
    if (s_used > 0 && own_line()) flush_line(false);
    pthread_mutex_unlock(&s_lock);
    return (ssize_t)n;
}

}  // namespace

void catch_library_output() {
    static bool caught;  // under g_lock, like every start
    if (caught) return;
    caught = true;
    cookie_io_functions_t io = {};
    io.write = on_write;
    FILE* stream = fopencookie(nullptr, "w", io);
    if (!stream) return;  // the libraries' lines then go where they always went
    setvbuf(stream, nullptr, _IONBF, 0);
    fflush(stderr);
    stderr = stream;
}

}  // namespace gpu_bridge
