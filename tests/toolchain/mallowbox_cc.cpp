// tests/toolchain/mallowbox_cc.cpp: running the build command from a test.
#include "mallowbox_cc.h"

#include "harness.h"
#include "tool_run.h"

// Each variable is added only when its configured path is non-empty, so an empty setting never
// reaches the command as an empty value.
std::vector<std::string> libc_environment() {
    std::vector<std::string> env;
    if (*LIBC_SYSROOT) env.push_back(std::string("MALLOWBOX_WASI_SYSROOT=") + LIBC_SYSROOT);
    if (*LIBC_WASM_OPT) env.push_back(std::string("MALLOWBOX_WASM_OPT=") + LIBC_WASM_OPT);
    return env;
}

command_result mallowbox_cc(const std::vector<std::string>& arguments, bool engine) {
    temp_dir dir;
    std::vector<std::string> argv = {PYTHON, MALLOWBOX_CC};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Without the engine the variable is still set, to a name in the new temporary folder where
    // nothing has been written.
    std::string library = engine ? MALLOWBOX_BIN_DIR "/libwasmtime.so" : dir.file("no-libwasmtime.so");
    std::vector<std::string> env = libc_environment();
    env.push_back("MALLOWBOX_WASMTIME=" + library);
    tool_result r = run_tool(argv, dir.path, 60000, env);
    // Standard error follows all of standard output, so the order of lines across the two is lost.
    return {r.code, r.out + r.err};
}

std::vector<std::string> said(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // A last line without a newline still counts: "a\nb" gives "a" and "b".
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        if (line.find(": note: ") == std::string::npos) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string sha256_of(const std::string& path) {
    temp_dir dir;
    tool_result r = run_tool({"/usr/bin/env", "sha256sum", path}, dir.path);
    // The digest's 64 digits come first, before the file name; a failure gives text that can't
    // equal a hash.
    return r.code == 0 ? r.out.substr(0, 64) : "sha256sum failed: " + r.err;
}
