// tools/stop_signal.h: Ctrl-C and SIGTERM for the tools. The first asks the tool
// to end as it would at its own end (the game told to quit, the recording
// closed with its end line, temporary files removed); a second ends the tool at
// once, and the sandbox with it.
#pragma once

#include <sys/types.h>

// Installs the handlers for SIGINT and SIGTERM.
void stop_signals_install();

// The signal that asked the tool to stop, or 0.
int stop_requested();

// The sandbox that a second signal kills before the tool ends; -1 for none.
void stop_signals_child(pid_t pid);

// Marks the start of a child that must not see the terminal's Ctrl-C (which
// goes to the whole process group): SIGINT is ignored from here to
// stop_signals_spawned, and a child started between the two keeps ignoring it.
void stop_signals_spawning();
void stop_signals_spawned();
