// tests/toolchain/mallowbox_cc.h: running the build command from a test, with the
// engine of this build for its check (or none to be found), and the C library
// and wasm-opt that configuring found; the hash it names a packed file's asset by.
#pragma once

#include <string>
#include <vector>

struct command_result {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs mallowbox-cc with these arguments; engine false: with no engine to be found.
command_result mallowbox_cc(const std::vector<std::string>& arguments, bool engine = true);

// The environment that names this build's C library and wasm-opt to the command.
std::vector<std::string> libc_environment();

// The lines of the command's output that are not notes.
std::vector<std::string> said(const std::string& output);

// The SHA-256 of a file in hexadecimal, as coreutils' sha256sum says it.
std::string sha256_of(const std::string& path);
