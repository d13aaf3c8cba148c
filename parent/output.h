// parent/output.h: what the library's two halves share, privately: the output
// thread that parent.cpp starts and output.cpp runs, and the clock of deadlines.
#pragma once

#include <chrono>

struct sandbox;

using clock_type = std::chrono::steady_clock;

inline clock_type::time_point deadline_after(int timeout_ms) {
    return clock_type::now() + std::chrono::milliseconds(timeout_ms);
}

// The output thread's epoll set, watching the wake pipe's reading end and the
// stream; -1 on failure.
int output_watch_open(int wake_fd, int stream_fd);

// The body of the output thread: reads standard output while no caller waits for
// a record, until the stream ends or is closed.
void output_thread(sandbox* s);
