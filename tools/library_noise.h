// tools/library_noise.h: what the libraries under SDL print on standard error while
// the viewer opens its window and its sound (ALSA's lines when there is no sound
// card, the XDG_RUNTIME_DIR line of a graphics stack looking for a session): not
// the user's business, since the viewer says in one line of its own what failed.
// Caught while SDL starts, and let through unless it is known noise (or the
// user asked for everything with --verbose).
#pragma once

#include <string>

// True for a line known to be such noise.
bool library_noise(const std::string& line);

// The text without its noise lines.
std::string without_library_noise(const std::string& text);

// Standard error caught in a temporary file from construction until release(),
// which puts it back and returns what was caught. With on = false nothing is
// caught and release() returns "".
struct stderr_catch {
    int saved = -1;      // the real standard error, while caught
    int file = -1;       // where it goes meanwhile
    explicit stderr_catch(bool on = true);
    stderr_catch(const stderr_catch&) = delete;
    ~stderr_catch();
    std::string release();
};
