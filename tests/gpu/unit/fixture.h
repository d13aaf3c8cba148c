// tests/gpu/unit/fixture.h: the bridge in a test's own process. gpu_register runs
// with a recording define, so every host function can be called by its import
// name with i32 arguments; a fake host gives it a guest memory of 1 MiB, traps
// that keep their text, frames and log lines to look at. The stand-in WebGPU
// library (standin.h) is linked in, so the bridge's dlopen finds it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu.h"
#include "standin.h"

// The answer of one host call.
struct call_result {
    int32_t value = 0;       // the i32 result, or 0 for functions without one
    bool trapped = false;
    std::string trap;        // the trap's text
};

// A frame the bridge published.
struct published_frame {
    int32_t width, height;
    uint32_t flags, stride;
    std::vector<uint8_t> rows;  // height * stride bytes as given
};

struct fake_host {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);  // the guest memory
    std::vector<std::string> logs;                                  // send_log lines in order
    std::vector<published_frame> frames;
    int32_t cap_w = 1280, cap_h = 1024;                             // frame_capacity
    std::vector<std::string> registered;                            // define's rows in order
};
extern fake_host g_host;

// A test over a fresh bridge: registers it (with send_log unless `quiet`).
class Bridge : public ::testing::Test {
protected:
    void SetUp() override;
    // Whatever the test did, no call named an object after its release.
    void TearDown() override;
    void register_bridge(bool with_log = true);

    // Calls the host function `name` with these arguments.
    call_result call(const std::string& name, std::vector<int32_t> args = {});
    int32_t value(const std::string& name, std::vector<int32_t> args = {}) { return call(name, args).value; }

    // The last error as "gpu_error" copies it.
    std::string error();
    // Log lines since the last take, and forgets them.
    std::vector<std::string> take_logs();
    // Record lines of the stand-in starting with `prefix` since the last clear.
    std::vector<std::string> calls(const std::string& prefix);
    // Bytes of guest memory.
    void poke(uint32_t at, const std::string& bytes);
    std::string peek(uint32_t at, size_t count);
    // Starts the device (through "gpu_available") and forgets the start's lines.
    void start_ready();
};

// A field "name=value" of a record line, or "" when the line has none.
std::string field(const std::string& line, const std::string& name);
