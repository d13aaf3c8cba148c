// sandbox/exit.cpp: the ends of the process. Any thread may end it while guest
// threads are writing records or publishing frames; the process ends only
// between records and between frames, so the parent always reads whole records
// and a frame file whose seq is even.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "exit.h"
#include "compile.h"
#include "frame.h"
#include "report.h"
#include "standard_output.h"

namespace mallowbox {

// A writer blocked on a pipe that nobody reads never gives its lock back; after
// this long the process ends without waiting for it.
constexpr int STOP_WAIT_SECONDS = 1;

void stop_writers() {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);  // pthread_mutex_timedlock's clock
    deadline.tv_sec += STOP_WAIT_SECONDS;
    // New records wait from here on, so the publisher whose frame is in the file
    // gets g_out_lock for its notice. Then the publish lock: a publish takes it
    // before g_out_lock, so this order never waits on a publisher that waits on
    // us. Both stay held: whoever comes next waits until the process is gone.
    refuse_new_records();
    hold_publishing(&deadline);
    drain_output(&deadline);  // what is in the ring goes out first
    tell_reports_left_out();
    finish_compile_at_end(&deadline);  // a new cache entry is whole in a moment
}

void end_process(int status) {
    stop_writers();
    _exit(status);
}

void end_as_guest_asked(int32_t status) {
    fflush(stdout);
    end_process(status >= 0 && status <= 125 ? status : 1);
}

}  // namespace mallowbox
