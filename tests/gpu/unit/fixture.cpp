// tests/gpu/unit/fixture.cpp: the fake host and the recording define.
#include "fixture.h"

#include <string.h>

#include <map>

// Stands in for the wasm host: registration stores each of the bridge's callbacks by import name,
// and tests then invoke them directly with i32 arguments. The callbacks reach guest memory, frames
// and logs through functions over g_host, which tests inspect afterwards. register_bridge has to
// come before any call, since only registration fills the function table. All of this state lasts
// as long as the process.
fake_host g_host;

namespace {

std::map<std::string, wasmtime_func_callback_t> g_functions;
std::map<std::string, int> g_results;  // result count per function
std::string g_trap_text;
int g_trap_token;  // its address stands for a trap
int g_processes;   // bridges set up in this process

uint8_t* host_wasm_ptr(uint32_t offset, uint64_t length) {
    uint64_t size = g_host.memory.size();
    // Testing length first keeps the subtraction from wrapping. With 1 MiB of memory, offset
    // 1048576 with length 0 passes, while 1048577 gets null.
    if (length > size || (uint64_t)offset > size - length) return nullptr;
    return g_host.memory.data() + offset;
}

wasm_trap_t* host_trap(const char* message) {
    // One text serves every trap, so call copies it out as soon as the callback returns.
    g_trap_text = message;
    return (wasm_trap_t*)&g_trap_token;
}

bool host_publish(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags, uint32_t stride) {
    // Copies whole rows, padding included, so the frame doesn't depend on the caller's pixels
    // afterwards.
    g_host.frames.push_back({width, height, flags, stride,
                             std::vector<uint8_t>(pixels, pixels + (size_t)height * stride)});
    return true;
}

void host_capacity(int32_t* w, int32_t* h) {
    *w = g_host.cap_w;
    *h = g_host.cap_h;
}

void host_log(const char* text) {
    g_host.logs.push_back(text);
}

const gpu_host HOST_WITH_LOG = {host_wasm_ptr, host_trap, host_publish, host_capacity, host_log};
const gpu_host HOST_QUIET = {host_wasm_ptr, host_trap, host_publish, host_capacity, nullptr};

bool recording_define(const char* module, const char* name, int params, int results,
                      wasmtime_func_callback_t callback) {
    g_host.registered.push_back(std::string(module) + " " + name + " " + std::to_string(params) + " " +
                                std::to_string(results));
    g_functions[name] = callback;
    g_results[name] = results;
    return true;
}

}  // namespace

void Bridge::SetUp() {
    if (++g_processes > 1) GTEST_SKIP() << "a bridge test needs a process of its own (ctest runs each so)";
}

void Bridge::TearDown() {
    EXPECT_EQ(standin_released_uses(), 0u) << standin_first_released_use();
}

void Bridge::register_bridge(bool with_log) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(gpu_register(with_log ? &HOST_WITH_LOG : &HOST_QUIET, recording_define));
}

call_result Bridge::call(const std::string& name, std::vector<int32_t> args) {
    call_result out;
    auto it = g_functions.find(name);
    if (it == g_functions.end()) {
        ADD_FAILURE() << name << " is not registered";
        return out;
    }
    std::vector<wasmtime_val_t> values(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        values[i].kind = WASMTIME_I32;
        values[i].of.i32 = args[i];
    }
    wasmtime_val_t result;
    result.kind = WASMTIME_I32;
    result.of.i32 = 0x5EED;  // a function with a result must overwrite this
    // Registration fills both maps together, so this lookup finds an entry and inserts nothing,
    // which matters when threads call at once.
    size_t nresults = (size_t)g_results[name];
    wasm_trap_t* trap = it->second(nullptr, nullptr, values.data(), values.size(), &result, nresults);
    if (trap) {
        EXPECT_EQ((void*)trap, (void*)&g_trap_token);
        out.trapped = true;
        out.trap = g_trap_text;
    } else if (nresults) {
        EXPECT_EQ(result.kind, WASMTIME_I32);
        out.value = result.of.i32;
    }
    return out;
}

std::string Bridge::error() {
    // 64 KiB below the end of the 1 MiB memory: the 4096 bytes fit, and the low offsets tests poke
    // stay intact.
    const uint32_t at = 0xF0000;
    int32_t n = value("gpu_error", {(int32_t)at, 4096});
    return std::string((const char*)g_host.memory.data() + at, (size_t)n);
}

std::vector<std::string> Bridge::take_logs() {
    std::vector<std::string> out;
    out.swap(g_host.logs);
    return out;
}

std::vector<std::string> Bridge::calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t i = 0; i < standin_call_count(); i++) {
        std::string line = standin_call(i);
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
}

void Bridge::poke(uint32_t at, const std::string& bytes) {
    // The range isn't checked here: at plus the size must stay within guest memory.
    memcpy(g_host.memory.data() + at, bytes.data(), bytes.size());
}

std::string Bridge::peek(uint32_t at, size_t count) {
    return std::string((const char*)g_host.memory.data() + at, count);
}

void Bridge::start_ready() {
    register_bridge();
    ASSERT_EQ(value("gpu_available"), 1) << error();
    // Drops what the start logged and recorded, so a test's expectations begin with its own calls.
    take_logs();
    standin_clear_calls();
}

std::string field(const std::string& line, const std::string& name) {
    // The leading space and the "=" force a whole-name match: "size" isn't found in " maxsize=4".
    // A value ends at the next space.
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
