// tests/toolchain/build_command.cpp: mallowbox-cc run from a test (build_command.h).
#include "build_command.h"

#include "harness.h"
#include "tool_run.h"

command_result mallowbox_cc(const std::vector<std::string>& arguments, bool engine) {
    temp_dir dir;
    std::vector<std::string> argv = {PYTHON, MALLOWBOX_CC};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Nothing creates this file in the fresh directory, so with engine false the command is
    // pointed at a library that does not exist.
    std::string library = engine ? MALLOWBOX_BIN_DIR "/libwasmtime.so" : dir.file("no-libwasmtime.so");
    tool_result r = run_tool(argv, dir.path, 60000, {"MALLOWBOX_WASMTIME=" + library});
    return {r.code, r.out + r.err};
}

std::string sha256_of(const std::string& path) {
    temp_dir dir;
    tool_result r = run_tool({"/usr/bin/env", "sha256sum", path}, dir.path);
    // The digest is the first 64 characters of the output; a failure gives a text that equals no
    // digest.
    return r.code == 0 ? r.out.substr(0, 64) : "sha256sum failed: " + r.err;
}
