// sandbox/loop.h: the main loop (loop.cpp).
#pragma once

#include <atomic>
#include <stdint.h>

namespace mallowbox {

extern std::atomic<int32_t> g_tick_hz;  // updates per second asked for, 0..240; 0: unpaced; any thread

// The clock of the parent-clocked mode: the steps so far, each as long as the
// period of the rate set at that step (or its own len in ms, without a rate),
// in ms mod 2^32. Any thread.
int32_t virtual_time_ms();

// Starts the readers of standard input, the main loop's and the input thread
// (which reads from the first millisecond on, while the guest starts). False,
// with its line printed, when the input thread cannot start.
bool start_reading_input();

// Runs passes until the process ends. Returns the status of the exits that go
// through the normal path (1: ollix_update failed); the others _exit at once.
int run_main_loop();

}  // namespace mallowbox
