// tests/gpu/e2e/driver.h: a sandbox running the GPU probe guest (gpu_probe.c),
// started as mallowbox, as mallowbox-gpu-test or from a folder of its own, with
// the environment a test gives it (LD_LIBRARY_PATH for the stand-in).
#pragma once

#include <string>
#include <vector>

#include "gpu_probe_protocol.h"
#include "probe.h"

struct gpu_probe : probe {
    gpu_probe() { guest = "gpu_probe"; }

    // Starts `program` (a path) on the GPU probe with a frame buffer of
    // cap_w x cap_h; false when it did not come up.
    bool begin_on(const std::string& program, const std::vector<std::string>& env = {}, uint32_t cap_w = 64,
                  uint32_t cap_h = 64);

    // Calls gpu function `fn` (gpu_probe_protocol.h); its result, or -999 when
    // no answer came (the call trapped).
    int32_t gpu(int fn, const std::vector<int32_t>& args = {}, int timeout_ms = 20000);

    // Calls gpu function `fn` and expects it to trap with `text` (seen on
    // standard error) and give no answer.
    bool traps(int fn, const std::vector<int32_t>& args, const std::string& text);

    // The log lines among the records that came before the last answer.
    std::vector<std::string> logs() const;

    // The last GPU message, read through "gpu_error" into the probe's memory.
    std::string error();
};

// LD_LIBRARY_PATH set to a folder, for spawn options.
std::string library_path(const std::string& folder);
