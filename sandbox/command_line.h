// sandbox/command_line.h: the argument walk (command_line.cpp).
#pragma once

#include "startup.h"

namespace mallowbox {

extern const char USAGE_LINE[];  // printed on standard error for a wrong command line

// Walks argv the sandbox's way into `out`, which then asks for the whole of
// start-up. False when the usage line is due (too few arguments, no frame or
// module path after the walk, a -clock other than "parent" or "sandbox", or a
// -watchdog that is not a whole number of milliseconds from 1 to 2^31 - 1).
bool parse_command_line(int argc, char** argv, sandbox_config* out);

}  // namespace mallowbox
