// sandbox/cut_short.cpp: mappings of files that another process may cut short
// (the parent's frame buffer, the module while start-up reads it). An access
// past the file's new end is a SIGBUS; for these mappings it ends the process
// with a line of its own instead of a silent signal.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "cut_short.h"

namespace mallowbox {

constexpr int WATCHED_MAPPINGS = 3;  // the frame buffer, the module, a cache entry

struct watched_mapping {
    std::atomic<const uint8_t*> start;  // null: a free place
    size_t length;
    char line[4200];  // what the process says as it ends
    size_t line_length;
};
static watched_mapping s_watched[WATCHED_MAPPINGS];

static void on_sigbus(int, siginfo_t* info, void*) {
    const uint8_t* at = (const uint8_t*)info->si_addr;
    for (watched_mapping& w : s_watched) {
        const uint8_t* start = w.start.load();
        if (start && at >= start && at < start + w.length) {
            ssize_t ignored = write(2, w.line, w.line_length);
            (void)ignored;
            _exit(1);
        }
    }
    signal(SIGBUS, SIG_DFL);  // the faulting access runs again and ends us as before
}

bool end_if_cut_short(const void* start, size_t length, const char* line) {
    for (watched_mapping& w : s_watched) {
        if (w.start.load()) continue;
        w.length = length;
        w.line_length = strlen(line) < sizeof w.line ? strlen(line) : sizeof w.line - 1;
        memcpy(w.line, line, w.line_length);
        w.start.store((const uint8_t*)start);  // the handler reads the rest only after this
        struct sigaction action = {};
        action.sa_sigaction = on_sigbus;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        return true;
    }
    return false;
}

void forget_cut_short(const void* start) {
    for (watched_mapping& w : s_watched)
        if (w.start.load() == start) w.start.store(nullptr);
}

}  // namespace mallowbox
