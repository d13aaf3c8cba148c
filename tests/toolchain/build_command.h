// tests/toolchain/build_command.h: running mallowbox-cc from a test, as a game's
// build runs it, and the hash it names a packed file's asset by.
#pragma once

#include <string>
#include <vector>

struct command_result {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs mallowbox-cc with these arguments, with the engine of this build for its
// check or (engine false) with no engine to be found.
command_result mallowbox_cc(const std::vector<std::string>& arguments, bool engine = true);

// The SHA-256 of a file in hexadecimal, as coreutils' sha256sum says it.
std::string sha256_of(const std::string& path);
