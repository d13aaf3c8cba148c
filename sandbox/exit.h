// sandbox/exit.h: the ends of the process (exit.cpp).
#pragma once

#include <stdint.h>

namespace mallowbox {

// Waits (a second at most) until no record is being written and no frame is
// being published, and keeps every writer out from then on. For the ends that
// leave through the normal exit path.
void stop_writers();

// Ends the process with `status` (without exit handlers) after stop_writers.
// Any thread.
[[noreturn]] void end_process(int status);

// The end the guest asks for, through quit or WASI's proc_exit (a C guest's
// exit): end_process with status 0..125 as given, anything else 1. Any thread.
[[noreturn]] void end_as_guest_asked(int32_t status);

}  // namespace mallowbox
