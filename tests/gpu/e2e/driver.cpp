// tests/gpu/e2e/driver.cpp: starting and driving the GPU probe.
#include "driver.h"

#include <stdio.h>

// The environment goes in through the spawn options, because it has to be set before the sandbox
// starts.
bool gpu_probe::begin_on(const std::string& sandbox_path, const std::vector<std::string>& env, uint32_t cap_w,
                         uint32_t cap_h) {
    program = sandbox_path;
    spawn_options options;
    options.env = env;
    return begin({}, cap_w, cap_h, options);
}

// Folds a missing answer into -999, so callers can compare one plain number.
int32_t gpu_probe::gpu(int fn, const std::vector<int32_t>& args, int timeout_ms) {
    std::optional<int32_t> r = call(fn, args, timeout_ms);
    return r ? *r : -999;
}

// Sends the call without waiting for its answer, then waits up to 10 seconds for the trap text on
// standard error.
bool gpu_probe::traps(int fn, const std::vector<int32_t>& args, const std::string& text) {
    std::vector<int32_t> all = {fn};
    all.insert(all.end(), args.begin(), args.end());
    if (!sandbox_send_data(s, probe_command(PROBE_CALL, all))) return false;
    if (!sandbox_wait_stderr(s, text, 10000)) return false;
    // The trap ended the call before its answer; the next command proves the guest goes on.
    std::optional<std::string> info = command(PROBE_INFO, {}, "", "scratch=");
    // An answer line begins with "r="; finding one means that the call returned instead of
    // trapping.
    for (const out_record& r : seen)
        if (r.header.type == OUT_LOG && r.text().rfind("r=", 0) == 0) return false;
    return info.has_value();
}

std::vector<std::string> gpu_probe::logs() const {
    std::vector<std::string> out;
    for (const out_record& r : seen)
        if (r.header.type == OUT_LOG) out.push_back(r.text());
    return out;
}

// Borrows the last 1024 bytes of the scratch area for the message, so tests must keep nothing
// there. A length of zero or less reads as no message.
std::string gpu_probe::error() {
    uint32_t at = scratch + PROBE_SCRATCH_BYTES - 1024;
    int32_t n = gpu(GPU_ERROR, {(int32_t)at, 1024});
    if (n <= 0) return "";
    return peek(at, (uint32_t)n).value_or("<no answer>");
}

std::string library_path(const std::string& folder) {
    return "LD_LIBRARY_PATH=" + folder;
}
