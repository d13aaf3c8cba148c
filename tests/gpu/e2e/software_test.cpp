// tests/gpu/e2e/software_test.cpp: real WebGPU judging what the bridge builds.
// mallowbox-gpu-test is the sandbox with a bridge that lets the software (CPU)
// adapter through, so wgpu-native on software Vulkan validates every buffer,
// texture, upload, read-back and shader the bridge makes.
#include <gtest/gtest.h>

#include <string.h>

#include "driver.h"

namespace {

const std::string SOFTWARE_SUFFIX = " -- software rendering, not a graphics card";

// compare() stops at the end of s, so a string shorter than the prefix is simply unequal.
bool has_prefix(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A GPU probe on the software-accepting sandbox, started and ready.
struct soft_probe : gpu_probe {
    // Asking for availability is part of getting ready: the log lines of that call are what the
    // first test looks at, and the other tests need its answer to be 1.
    bool ready() {
        if (!begin_on(bin_path("mallowbox-gpu-test"))) return false;
        return gpu(GPU_AVAILABLE) == 1;
    }
};

}  // namespace

TEST(GpuSoftware, StartsOnTheSoftwareAdapterAndSaysSo) {
    soft_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    std::vector<std::string> logs = p.logs();
    ASSERT_FALSE(logs.empty());
    // The adapter line is the last one logged before the availability answer.
    const std::string& info = logs.back();
    EXPECT_TRUE(has_prefix(info, "OLLIX GPU: ")) << info;
    EXPECT_EQ(info.substr(info.size() - SOFTWARE_SUFFIX.size()), SOFTWARE_SUFFIX);
    EXPECT_EQ(p.error(), "");
}

TEST(GpuSoftware, BuffersAndTexturesOfEveryKindAreValid) {
    soft_probe p;
    ASSERT_TRUE(p.ready());
    // The values 0 to 15 cover each combination of four flag bits, the empty one included.
    for (int32_t flags = 0; flags < 16; flags++) EXPECT_GT(p.gpu(GPU_BUFFER, {256, flags}), 0) << flags;
    // Seven formats with four flag values each make 28 textures. The number printed on failure is
    // the format.
    for (int32_t format = 0; format < 7; format++)
        for (int32_t flags : {0, 1, 2, 3}) EXPECT_GT(p.gpu(GPU_TEXTURE, {32, 16, format, flags}), 0) << format;
    EXPECT_GT(p.gpu(GPU_TEXTURE, {64, 64, 0, 7}), 0);  // RGBA8 can be a storage texture too
    EXPECT_GT(p.gpu(GPU_TEXTURE, {16, 16, 6, 1}), 0);  // depth: the flags are ignored
    EXPECT_GT(p.gpu(GPU_SAMPLER, {1, 2}), 0);
    EXPECT_GT(p.gpu(GPU_SAMPLER, {0, 0}), 0);
    EXPECT_EQ(p.error(), "") << "WebGPU accepted every one";
}

TEST(GpuSoftware, UploadsAndAReadBack) {
    soft_probe p;
    ASSERT_TRUE(p.ready());
    int32_t buffer = p.gpu(GPU_BUFFER, {16, 0});
    ASSERT_TRUE(p.poke(p.scratch, "ABCDEFGHIJKLMNOP"));
    p.gpu(GPU_BUFFER_WRITE, {buffer, 0, (int32_t)p.scratch, 16});
    // The dots mark memory the read-back must leave alone: after a read of 3 bytes the other five
    // are still dots.
    ASSERT_TRUE(p.poke(p.scratch + 100, "........"));
    // A length that is not a multiple of 4 is allowed for a read, and exactly that many bytes are
    // delivered.
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 0, (int32_t)p.scratch + 100, 3}), 3);
    EXPECT_EQ(p.peek(p.scratch + 100, 8), "ABC.....");
    // Offset 8 of the sixteen letters starts at I.
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 8, (int32_t)p.scratch + 100, 8}), 8);
    EXPECT_EQ(p.peek(p.scratch + 100, 8), "IJKLMNOP");

    int32_t texture = p.gpu(GPU_TEXTURE, {4, 4, 0, 1});
    int32_t r8 = p.gpu(GPU_TEXTURE, {10, 3, 2, 1});
    p.gpu(GPU_TEXTURE_WRITE, {texture, 0, 0, 4, 4, (int32_t)p.scratch, 0});
    // A 3x3 rectangle at (1, 1) just reaches the far edge of the 4x4 texture. With 100 bytes from
    // row to row it reads 2 * 100 + 12 = 212 bytes of scratch.
    p.gpu(GPU_TEXTURE_WRITE, {texture, 1, 1, 3, 3, (int32_t)p.scratch, 100});
    // One byte per texel gives rows of 10 bytes, which shows that an upload needs no row
    // alignment.
    p.gpu(GPU_TEXTURE_WRITE, {r8, 0, 0, 10, 3, (int32_t)p.scratch, 0});
    EXPECT_EQ(p.error(), "");
    EXPECT_TRUE(p.logs().empty());
}

TEST(GpuSoftware, WhatWebGPURefusesIsReportedAndTheModuleGoesOn) {
    soft_probe p;
    ASSERT_TRUE(p.ready());
    int32_t buffer = p.gpu(GPU_BUFFER, {16, 0});
    // 8 + 12 = 20 bytes would be needed, and the buffer has 16.
    p.gpu(GPU_BUFFER_WRITE, {buffer, 8, (int32_t)p.scratch, 12});  // past the end
    std::string past_end = p.error();
    EXPECT_TRUE(has_prefix(past_end, "GPU: ")) << past_end;

    int32_t depth = p.gpu(GPU_TEXTURE, {16, 16, 6, 1});
    p.gpu(GPU_TEXTURE_WRITE, {depth, 0, 0, 16, 16, (int32_t)p.scratch, 0});  // no CopyDst
    std::string into_depth = p.error();
    EXPECT_TRUE(has_prefix(into_depth, "GPU: ")) << into_depth;
    // error() returns the latest message, so a different text proves that the second refusal was
    // reported in its own right.
    EXPECT_NE(into_depth, past_end);

    // After two refusals the device still answers and still creates buffers.
    EXPECT_EQ(p.gpu(GPU_AVAILABLE), 1);
    EXPECT_GT(p.gpu(GPU_BUFFER, {16, 0}), 0);
}

TEST(GpuSoftware, AReadBackOutsideTheBufferIsRefused) {
    soft_probe p;
    ASSERT_TRUE(p.ready());
    int32_t buffer = p.gpu(GPU_BUFFER, {16, 0});
    ASSERT_TRUE(p.poke(p.scratch, "ABCDEFGHIJKLMNOP"));
    p.gpu(GPU_BUFFER_WRITE, {buffer, 0, (int32_t)p.scratch, 16});
    // Offset 2 lies inside the buffer but is not a multiple of 4; 12 + 5 = 17 ends one byte too
    // far; 16 starts at the very end.
    for (auto& args : std::vector<std::vector<int32_t>>{{2, 4}, {12, 5}, {16, 4}}) {
        // Refilled on each turn, so that the check below shows a refused read writing nothing to
        // the guest.
        ASSERT_TRUE(p.poke(p.scratch + 100, "........"));
        EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, args[0], (int32_t)p.scratch + 100, args[1]}), 0);
        EXPECT_EQ(p.error(), "gpu_buffer_read: outside the buffer");
        EXPECT_EQ(p.peek(p.scratch + 100, 8), "........");
    }
    // 12 + 4 = 16 ends exactly at the buffer's end and is accepted.
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 12, (int32_t)p.scratch + 100, 4}), 4);
    EXPECT_EQ(p.peek(p.scratch + 100, 4), "MNOP");
}

TEST(GpuSoftware, AShaderThatDoesNotCompileGivesTheCompilersMessage) {
    soft_probe p;
    ASSERT_TRUE(p.ready());
    // The valid shader goes first, so that the failure after it can be put down to the source text
    // alone.
    const std::string good = "@compute @workgroup_size(1) fn main() {}";
    ASSERT_TRUE(p.poke(p.scratch, good));
    EXPECT_GT(p.gpu(GPU_SHADER, {(int32_t)p.scratch, (int32_t)good.size()}), 0);

    const std::string bad = "fn main( {";
    ASSERT_TRUE(p.poke(p.scratch, bad));
    EXPECT_EQ(p.gpu(GPU_SHADER, {(int32_t)p.scratch, (int32_t)bad.size()}), 0);
    // Read before error(), whose own call would replace the records that logs() looks at.
    std::vector<std::string> logs = p.logs();
    std::string error = p.error();
    EXPECT_TRUE(has_prefix(error, "GPU: ")) << error;
    EXPECT_NE(error.find("expected"), std::string::npos) << error;
    // Exactly two lines are expected: the library's message, then the bridge's line naming what
    // failed and repeating that message.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0], error);
    EXPECT_EQ(logs[1], "OLLIX GPU: shader failed -- " + error);
}
