// sandbox/watch.h: guest calls that do not return (watch.cpp).
#pragma once

#include <stdint.h>

namespace mallowbox {

// How long a guest call on the main thread may go on after the parent asked for
// the end (IN_QUIT read, or the end of input) before the process ends anyway.
constexpr int64_t END_GRACE_NS = 1000000000;

// Sets the watchdog (0: none) and the watcher's clock. Start-up, before anything
// may ask for the end.
void init_watch(int32_t watchdog_ms);

// Starts the watcher thread. False when it cannot start.
bool start_watch();

// Around every guest call on the main thread (`name` lives for the process).
void watch_call_begins(const char* name);
void watch_call_ends();

// The parent asked for the end: IN_QUIT was read, or its input ended. The first
// call counts. Any thread.
void end_asked();

// Whether the end was asked and a piece of work that began at `started` (ns) has
// gone on past the grace since the later of the two.
bool end_overdue(int64_t started, int64_t now);

}  // namespace mallowbox
