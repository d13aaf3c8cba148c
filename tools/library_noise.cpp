// tools/library_noise.cpp: the known noise lines, and standard error caught for a
// while (library_noise.h).
#include "library_noise.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace {

// How each kind of noise line begins.
const char* const NOISE[] = {
    "ALSA lib ",                                                    // alsa-lib without a card
    "error: XDG_RUNTIME_DIR is invalid or not set in the environment",  // a display stack without a session
};

}  // namespace

bool library_noise(const std::string& line) {
    for (const char* start : NOISE)
        if (line.compare(0, std::string(start).size(), start) == 0) return true;
    return false;
}

std::string without_library_noise(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (!library_noise(line)) out += line + "\n";
    return out;
}

stderr_catch::stderr_catch(bool on) {
    if (!on) return;
    FILE* f = tmpfile();
    if (!f) return;  // then nothing is caught
    file = dup(fileno(f));
    fclose(f);
    fflush(stderr);
    saved = dup(2);
    if (file < 0 || saved < 0 || dup2(file, 2) < 0) {
        if (saved >= 0) close(saved);
        saved = -1;
    }
}

std::string stderr_catch::release() {
    std::string caught;
    if (saved < 0) return caught;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
    char buffer[4096];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(file, buffer, sizeof buffer, at)) > 0) caught.append(buffer, (size_t)got), at += got;
    return caught;
}

stderr_catch::~stderr_catch() {
    release();
    if (file >= 0) close(file);
}
