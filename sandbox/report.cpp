// sandbox/report.cpp: reports on standard error. fail prints a failed wasmtime
// operation or a guest trap; the engine's messages span several lines and carry
// what the guest wrote (function and module names from its name section, import
// names), so every line is made safe before it goes out: each starts with
// "mallowbox: ", continuation lines are indented, bytes that are not printable
// ASCII are escaped, and names and lines are cut to a sane length.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "report.h"
#include "guest.h"
#include "startup.h"
#include "write_all.h"

namespace mallowbox {

constexpr size_t REPORT_NAME_BYTES = 128;   // of a guest's name, before escaping
constexpr size_t REPORT_LINE_BYTES = 1024;  // of one line, after escaping
constexpr size_t REPORT_FRAMES = 100;       // backtrace lines; the rest are counted
constexpr char CONTINUED[] = "mallowbox:   ";
// A guest can make reports without end (threads that trap, respawned every
// update): the first REPORTS_IN_FULL are printed, then one line a second at
// most says how many more were left out.
constexpr uint64_t REPORTS_IN_FULL = 32;
constexpr int64_t LEFT_OUT_EVERY_NS = 1000000000;

// How many reports there were, and of those left out, how many are not yet told.
static pthread_mutex_t s_report_lock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t s_reports;           // under s_report_lock
static uint64_t s_untold;            // under s_report_lock
static int64_t s_told_ns;            // when the last such line went out (0: never); under s_report_lock

// A report being put together, grown as needed; on a failed allocation it keeps
// what it has.
struct report {
    char* bytes;
    size_t length, capacity;
};

static void put(report* r, const char* text, size_t n) {
    if (r->length + n + 1 > r->capacity) {
        size_t capacity = r->capacity ? r->capacity : 4096;
        while (capacity < r->length + n + 1) capacity *= 2;
        char* grown = (char*)realloc(r->bytes, capacity);
        if (!grown) return;
        r->bytes = grown;
        r->capacity = capacity;
    }
    memcpy(r->bytes + r->length, text, n);
    r->length += n;
}

static void put_text(report* r, const char* text) {
    put(r, text, strlen(text));
}

// Appends `n` bytes that may hold anything, escaping every byte that is not
// printable ASCII as \xHH and stopping after `limit` bytes of input ("...").
static void put_escaped(report* r, const char* text, size_t n, size_t limit) {
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        if (i == limit) {
            put_text(r, "...");
            return;
        }
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7F) {
            put(r, (const char*)&c, 1);
        } else {
            char escaped[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            put(r, escaped, 4);
        }
    }
}

// Appends the lines of `text` (n bytes), each behind the continuation prefix;
// empty lines are left out.
static void put_lines(report* r, const char* text, size_t n) {
    while (n > 0) {
        const char* end = (const char*)memchr(text, '\n', n);
        size_t line = end ? (size_t)(end - text) : n;
        if (line > 0) {
            put_text(r, CONTINUED);
            // An escaped byte takes four: cut the line where its output would pass the bound.
            put_escaped(r, text, line, REPORT_LINE_BYTES / 4);
            put_text(r, "\n");
        }
        text += line + (end ? 1 : 0);
        n -= line + (end ? 1 : 0);
    }
}

static void put_name(report* r, const wasm_name_t* name, const char* missing) {
    if (name && name->size > 0)
        put_escaped(r, name->data, name->size, REPORT_NAME_BYTES);
    else
        put_text(r, missing);
}

// Where the engine's backtrace text puts each of the first REPORT_FRAMES frames'
// lines of source ("at game.c:12:5", from the module's debug information):
// [begin, end) of the lines after the frame's own. The text is walked once; a
// frame is taken only as the one after the last, so that a guest's name that
// holds a line break cannot move the lines to another frame.
struct frame_sources {
    size_t begin[REPORT_FRAMES], end[REPORT_FRAMES];
};

static void find_frame_sources(const char* text, size_t n, frame_sources* out) {
    memset(out, 0, sizeof *out);
    size_t frame = REPORT_FRAMES;  // none yet
    size_t at = 0;
    while (at < n) {
        const char* end = (const char*)memchr(text + at, '\n', n - at);
        size_t line_end = end ? (size_t)(end - text) : n;
        size_t word = at;
        while (word < line_end && text[word] == ' ') word++;
        size_t digits = word;
        while (digits < line_end && text[digits] >= '0' && text[digits] <= '9') digits++;
        if (digits > word && digits < line_end && text[digits] == ':') {
            size_t index = (size_t)strtoul(text + word, nullptr, 10);
            if (index != (frame == REPORT_FRAMES ? 0 : frame + 1)) break;
            if (index >= REPORT_FRAMES) break;
            frame = index;
            out->begin[frame] = out->end[frame] = line_end + 1;
        } else if (frame < REPORT_FRAMES) {
            out->end[frame] = line_end;
        }
        at = line_end + 1;
    }
}

// The "at FILE:LINE:COLUMN" lines among text[begin, end), each behind the
// prefix. The engine prints a file's name as it is: a line of the frame's that
// is neither a source nor an inlined function's name ("- name") goes on the
// name before it, its line break escaped with the rest.
static void put_sources(report* r, const char* text, size_t begin, size_t end) {
    bool open = false;
    while (begin < end) {
        const char* stop = (const char*)memchr(text + begin, '\n', end - begin);
        size_t line_end = stop ? (size_t)(stop - text) : end;
        size_t word = begin;
        while (word < line_end && text[word] == ' ') word++;
        if (line_end - word > 3 && memcmp(text + word, "at ", 3) == 0) {
            if (open) put_text(r, "\n");
            put_text(r, CONTINUED);
            put_text(r, "                 at ");
            put_escaped(r, text + word + 3, line_end - word - 3, REPORT_LINE_BYTES / 4);
            open = true;
        } else if (word - begin >= 8 && line_end - word >= 2 && memcmp(text + word, "- ", 2) == 0) {
            if (open) put_text(r, "\n");
            open = false;
        } else if (open) {
            put_escaped(r, "\n", 1, 1);
            put_escaped(r, text + begin, line_end - begin, REPORT_LINE_BYTES / 4);
        }
        begin = line_end + 1;
    }
    if (open) put_text(r, "\n");
}

// The backtrace, one line a frame, from the frames themselves rather than from
// the engine's text, which prints the guest's names as they are; after each, the
// lines of source that the engine's text gives it (a module with debug information).
static void put_frames(report* r, const wasm_frame_vec_t* frames, const char* text, size_t n) {
    frame_sources* sources = (frame_sources*)malloc(sizeof(frame_sources));
    if (sources) find_frame_sources(text, n, sources);
    for (size_t i = 0; i < frames->size && i < REPORT_FRAMES; i++) {
        const wasm_frame_t* frame = frames->data[i];
        char line[96];
        int n = snprintf(line, sizeof line, "%s%5zu: %#8zx - ", CONTINUED, i, wasm_frame_module_offset(frame));
        put(r, line, n > 0 ? (size_t)n : 0);
        put_name(r, wasmtime_frame_module_name(frame), "<unknown>");
        put_text(r, "!");
        snprintf(line, sizeof line, "<wasm function %u>", wasm_frame_func_index(frame));
        put_name(r, wasmtime_frame_func_name(frame), line);
        put_text(r, "\n");
        if (sources) put_sources(r, text, sources->begin[i], sources->end[i]);
    }
    free(sources);
    if (frames->size > REPORT_FRAMES) {
        char line[96];
        int n = snprintf(line, sizeof line, "%s       ... and %zu frames more\n", CONTINUED, frames->size - REPORT_FRAMES);
        put(r, line, n > 0 ? (size_t)n : 0);
    }
}

// Finds the last occurrence of `needle` in text[from, n), or n.
static size_t find_last(const char* text, size_t n, size_t from, const char* needle) {
    size_t k = strlen(needle), found = n;
    for (size_t at = from; at + k <= n; at++)
        if (memcmp(text + at, needle, k) == 0) found = at;
    return found;
}

// How far below the main stack's bottom a fault still counts as its overflow:
// the stack pointer runs past the bottom by at most the frame being made.
constexpr uint64_t STACK_GUARD_BYTES = 64 << 20;
constexpr char MEMORY_FAULT[] = "memory fault at wasm address 0x";

// The address of the engine's "memory fault at wasm address 0x..." in text[0, n).
static bool fault_address(const char* text, size_t n, uint64_t* address) {
    size_t at = find_last(text, n, 0, MEMORY_FAULT);
    if (at == n) return false;
    at += sizeof MEMORY_FAULT - 1;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < n && digits < 16; at++, digits++) {
        char c = text[at];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) break;
        value = value << 4 | (uint64_t)v;
    }
    *address = value;
    return digits > 0;
}

// The line that says what to do when a fault lies in the guard below the main
// stack: with the stack first in memory (the SDK places it so) an overflow runs
// below address 0 and wraps to the top of the 32-bit space, or past it with an
// offset. Nothing for a module that does not say where its stack lies.
static void put_stack_hint(report* r, const char* what, const char* text, size_t n) {
    uint64_t low = g_main_stack_low.load(std::memory_order_relaxed);
    uint64_t high = g_main_stack_high.load(std::memory_order_relaxed);
    uint64_t address;
    if (high <= low || !fault_address(text, n, &address)) return;
    uint64_t bottom = low == 0 ? (uint64_t)1 << 32 : low;  // where the guard ends, as the fault reads
    bool below = address < bottom && bottom - address <= STACK_GUARD_BYTES;
    bool wrapped_past = low == 0 && address >= bottom && address - bottom < STACK_GUARD_BYTES;
    if (!below && !wrapped_past) return;
    char line[192];
    int k = strcmp(what, "thread") == 0
                ? snprintf(line, sizeof line,
                           "mallowbox: a thread's stack overflowed (it ran through all memory below it): give it "
                           "a larger stack (--thread-stack, or the size it is started with)\n")
                : snprintf(line, sizeof line,
                           "mallowbox: the main stack (%llu bytes) overflowed: build with a larger --stack\n",
                           (unsigned long long)(high - low));
    put(r, line, k > 0 ? (size_t)k : 0);
}

// Writes the line that says how many reports were left out since the last one.
// Caller holds s_report_lock.
static void tell_left_out(int64_t now) {
    char line[96];
    int n = snprintf(line, sizeof line, "mallowbox: %llu more report%s left out\n", (unsigned long long)s_untold,
                     s_untold == 1 ? "" : "s");
    write_all_fd(2, (const uint8_t*)line, n > 0 ? (size_t)n : 0);
    s_untold = 0;
    s_told_ns = now;
}

// Whether the next report goes out in full; otherwise it is counted, and told
// of within a second.
static bool report_in_full() {
    pthread_mutex_lock(&s_report_lock);
    bool full = ++s_reports <= REPORTS_IN_FULL;
    if (!full) {
        s_untold++;
        int64_t now = monotonic_ns();
        if (s_told_ns == 0 || now - s_told_ns >= LEFT_OUT_EVERY_NS) tell_left_out(now);
    }
    pthread_mutex_unlock(&s_report_lock);
    return full;
}

void tell_reports_left_out() {
    pthread_mutex_lock(&s_report_lock);
    if (s_untold) tell_left_out(monotonic_ns());
    pthread_mutex_unlock(&s_report_lock);
}

void fail(const char* what, wasmtime_error_t* error, wasm_trap_t* trap) {
    if (!report_in_full()) {
        if (error) wasmtime_error_delete(error);
        else if (trap) wasm_trap_delete(trap);
        return;
    }
    wasm_name_t message = {0, nullptr};
    wasm_frame_vec_t frames = {0, nullptr};
    // The frames read their names from the error or trap: both live to the end.
    if (error) {
        wasmtime_error_message(error, &message);
        wasmtime_error_wasm_trace(error, &frames);
    } else if (trap) {
        wasm_trap_message(trap, &message);
        wasm_trap_trace(trap, &frames);
    }
    // Trap messages count their NUL byte; take what comes before it.
    const char* text = message.data ? message.data : "";
    size_t n = message.data ? strnlen(message.data, message.size) : 0;

    report r = {nullptr, 0, 0};
    put_text(&r, "mallowbox: ");
    put_text(&r, what);
    const char* first_end = (const char*)memchr(text, '\n', n);
    size_t first = first_end ? (size_t)(first_end - text) : n;
    if (n > 0) {
        put_text(&r, ": ");
        put_escaped(&r, text, first, REPORT_LINE_BYTES / 4);
    }
    put_text(&r, "\n");
    size_t rest = first_end ? first + 1 : n;
    // The engine's backtrace sits between its first line and the last "Caused
    // by:" (the causes after it are the engine's and ours, never the guest's).
    size_t causes = find_last(text, n, rest, "\nCaused by:");
    if (frames.size > 0 && causes < n) {
        put_frames(&r, &frames, text + rest, causes - rest);
        rest = causes;
    }
    put_lines(&r, text + rest, n - rest);
    put_stack_hint(&r, what, text, n);
    if (r.bytes) write_all_fd(2, (const uint8_t*)r.bytes, r.length);  // one write, so reports never mix
    free(r.bytes);
    if (message.data) wasm_byte_vec_delete(&message);
    if (frames.data) wasm_frame_vec_delete(&frames);
    if (error) wasmtime_error_delete(error);
    else if (trap) wasm_trap_delete(trap);
}

}  // namespace mallowbox
