// tests/gpu/e2e/startup_test.cpp: the bridge inside the real sandbox. On the
// stand-in library (found through LD_LIBRARY_PATH before the run path): the
// wiring of the host services, and a library lacking one entry point. On the real
// wgpu-native with software Vulkan, as shipped: the guest learns why it has no GPU,
// the memory traps still fire, a sandbox without the library says so, and what
// the libraries under it print reaches the log, not standard error.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "driver.h"

namespace {

const std::string NO_SUPPORT = "this mallowbox has no GPU support installed (libwgpu_native.so)";
const std::string SOFTWARE_ONLY = "only software rendering here, so the module draws on the processor";
const std::string SOFTWARE_SUFFIX = " -- software rendering, not a graphics card";

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(GpuOnStandIn, HostServicesReachTheBridge) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox"), {library_path(STANDIN_DIR)}));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 1);
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"OLLIX GPU: Stand-in Device (scripted)"}));

    // Guest memory both ways, through wasm_ptr.
    int32_t buffer = p.gpu(GPU_BUFFER, {64, 0});
    ASSERT_EQ(buffer, 1);
    ASSERT_TRUE(p.poke(p.scratch, "sixteen bytes!!!"));
    p.gpu(GPU_BUFFER_WRITE, {buffer, 0, (int32_t)p.scratch, 16});
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 0, (int32_t)p.scratch + 64, 16}), 16);
    EXPECT_EQ(p.peek(p.scratch + 64, 16), "sixteen bytes!!!");

    // A message reaches the parent's log and the guest's buffer.
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 2, (int32_t)p.scratch, 4}), 0);
    EXPECT_EQ(p.logs(), (std::vector<std::string>{"gpu_buffer_read: outside the buffer"}));
    EXPECT_EQ(p.error(), "gpu_buffer_read: outside the buffer");

    // A trap ends the guest's call (and only that call).
    EXPECT_TRUE(p.traps(GPU_BUFFER_READ, {buffer, 0, (int32_t)p.memory - 2, 4}, "gpu_buffer_read: buffer out of bounds"))
        << sandbox_stderr(p.s);
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 1);
}

TEST(GpuOnStandIn, ALibraryLackingOneEntryPointIsNoLibrary) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox"), {library_path(STANDIN_NOPOLL_DIR)}));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    EXPECT_EQ(p.logs(), (std::vector<std::string>{NO_SUPPORT}));
    EXPECT_EQ(p.error(), NO_SUPPORT);
}

TEST(GpuOnStandIn, TheScriptTravelsInTheEnvironment) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox"), {library_path(STANDIN_DIR), "STANDIN_SCRIPT=adapter=fail:x"}));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    EXPECT_EQ(p.error(), "no graphics adapter: x");
}

TEST(GpuShipped, SoftwareVulkanIsRefusedWithItsReasons) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox")));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    std::vector<std::string> logs = p.logs();
    ASSERT_GE(logs.size(), 2u) << sandbox_stderr(p.s);
    std::string info = logs[logs.size() - 2];
    EXPECT_EQ(info.rfind("OLLIX GPU: ", 0), 0u) << info;
    EXPECT_TRUE(ends_with(info, SOFTWARE_SUFFIX)) << info;
    EXPECT_EQ(logs.back(), SOFTWARE_ONLY);
    EXPECT_EQ(p.error(), SOFTWARE_ONLY);

    // Unavailable: the rest do nothing and report nothing.
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    EXPECT_EQ(p.gpu(GPU_BUFFER, {64, 1}), 0);
    EXPECT_EQ(p.gpu(GPU_TEXTURE, {4, 4, 0, 1}), 0);
    EXPECT_EQ(p.gpu(GPU_SCREEN, {64, 64}), 0);
    EXPECT_TRUE(p.logs().empty());
    EXPECT_EQ(p.error(), SOFTWARE_ONLY);
}

TEST(GpuShipped, MemoryIsTestedBeforeTheGate) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox")));
    ASSERT_EQ(p.gpu(GPU_AVAILABLE), 0);
    const int32_t beyond = (int32_t)p.memory - 2;
    // A description with five vertex buffers, and the names "vs" and "fs".
    const uint32_t description = p.scratch, names = p.scratch + 64;
    std::string five(40, '\0');
    five[24] = 5;
    ASSERT_TRUE(p.poke(description, five));
    ASSERT_TRUE(p.poke(names, std::string("vs\0fs\0", 6)));
    const int32_t d = (int32_t)description, vs = (int32_t)names, fs = (int32_t)names + 3;
    struct {
        int fn;
        std::vector<int32_t> args;
        const char* trap;
    } cases[] = {
        {GPU_BUFFER_WRITE, {1, 0, beyond, 4}, "gpu_buffer_write: data out of bounds"},
        {GPU_BUFFER_READ, {1, 0, beyond, 4}, "gpu_buffer_read: buffer out of bounds"},
        {GPU_SHADER, {beyond, 4}, "gpu_shader: source out of bounds"},
        {GPU_ERROR, {beyond, 100}, "gpu_error: buffer out of bounds"},
        {GPU_RENDER_PIPELINE, {1, vs, fs, beyond}, "gpu_render_pipeline: description out of bounds"},
        {GPU_RENDER_PIPELINE, {1, vs, fs, d}, "gpu_render_pipeline: too many vertex buffers or attributes"},
        {GPU_COMPUTE_PIPELINE, {1, (int32_t)p.memory}, "gpu_compute_pipeline: entry point out of bounds"},
        {GPU_BIND_GROUP, {1, 0, beyond, 1}, "gpu_bind_group: bindings out of bounds"},
    };
    for (auto& c : cases) EXPECT_TRUE(p.traps(c.fn, c.args, c.trap)) << c.trap << "\n" << sandbox_stderr(p.s);
    // Nothing to move: no trap, whatever the pointer.
    EXPECT_EQ(p.gpu(GPU_BUFFER_WRITE, {1, 0, beyond, 0}), 0);
}

TEST(GpuShipped, NoLibraryBesideTheSandboxSaysSo) {
    temp_dir alone;
    for (const char* name : {"mallowbox", "libwasmtime.so"}) {
        std::string command = "cp '" + bin_path(name) + "' '" + alone.file(name) + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(alone.file("mallowbox")));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    EXPECT_EQ(p.logs(), (std::vector<std::string>{NO_SUPPORT}));
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 0);
    EXPECT_TRUE(p.logs().empty()) << "one attempt only";
    EXPECT_EQ(p.error(), NO_SUPPORT);
}

TEST(GpuShipped, WhatTheLibrariesPrintStaysOffStandardError) {
    // Without a session, the display library that the Vulkan loader's layer opens
    // complains on stderr while the adapters are counted.
    const std::string XDG = "OLLIX GPU: error: XDG_RUNTIME_DIR is invalid or not set in the environment.";
    for (const char* program : {"mallowbox", "mallowbox-gpu-test"}) {
        SCOPED_TRACE(program);
        gpu_probe p;
        ASSERT_TRUE(p.begin_on(bin_path(program), {"XDG_RUNTIME_DIR="}));
        p.gpu(GPU_AVAILABLE);
        std::vector<std::string> logs = p.logs();
        EXPECT_GE(std::count(logs.begin(), logs.end(), XDG), 1) << "it reaches the log";
        // The sandbox's own report after the start still reaches stderr.
        EXPECT_TRUE(p.traps(GPU_SHADER, {(int32_t)p.memory - 2, 4}, "gpu_shader: source out of bounds"));
        EXPECT_EQ(p.finish().code, 0);
        const std::string err = sandbox_stderr(p.s);
        std::string reports;
        for (const std::string& report : stderr_reports(err)) reports += report;
        EXPECT_EQ(reports, err) << "a line on stderr that is not the sandbox's";
        EXPECT_NE(err.find("gpu_shader: source out of bounds"), std::string::npos) << err;
    }
}

TEST(GpuShipped, TheSandboxHasNoLinkTimeDependencyOnTheLibrary) {
    for (const char* program : {"mallowbox", "mallowbox-gpu-test"}) {
        std::string command = "readelf -d '" + bin_path(program) + "'";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string dynamic;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) dynamic.append(chunk, n);
        ASSERT_EQ(pclose(out), 0) << command;
        EXPECT_NE(dynamic.find("libwasmtime.so"), std::string::npos) << program;
        EXPECT_EQ(dynamic.find("wgpu"), std::string::npos) << program << ":\n" << dynamic;
    }
}
