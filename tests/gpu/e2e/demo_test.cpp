// tests/gpu/e2e/demo_test.cpp: the GPU demo guest in both of its modes: as shipped
// on software Vulkan it says why it has no GPU and draws on the processor; on the
// software-accepting sandbox it draws with the GPU. Either way the picture has
// the background at its corner and the triangle at its centre.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs the demo on `program` until it has published a few frames; its log lines
// and the frame it shows then.
struct demo_run {
    std::vector<std::string> logs;
    frame_copy frame;
};

demo_run run_demo(const std::string& program) {
    demo_run out;
    running run;
    run.program = program;
    if (!run.start("gpu_demo", {}, 320, 240)) return out;
    out_record r;
    int frames = 0;
    while (frames < 3 && sandbox_next_record(run.s, &r, 20000)) {
        if (r.header.type == OUT_LOG) out.logs.push_back(r.text());
        if (r.header.type == OUT_FRAME) frames++;
    }
    frame_file_read(&run.frame, &out.frame);
    return out;
}

std::vector<int> pixel(const frame_copy& f, uint32_t x, uint32_t y) {
    const uint8_t* p = &f.pixels[((size_t)y * f.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool logged(const demo_run& run, const std::string& line) {
    for (const std::string& l : run.logs)
        if (l == line) return true;
    return false;
}

void expect_the_scene(const frame_copy& f) {
    ASSERT_EQ(f.width, 320u);
    ASSERT_EQ(f.height, 240u);
    const std::vector<int> background = {0x40, 0x20, 0x18, 0xFF};
    EXPECT_EQ(pixel(f, 2, 2), background);
    EXPECT_EQ(pixel(f, 317, 237), background);
    EXPECT_NE(pixel(f, 160, 120), background);
}

}  // namespace

TEST(GpuShipped, TheGpuDemoSaysWhyAndDrawsOnTheProcessor) {
    demo_run run = run_demo(bin_path("mallowbox"));
    EXPECT_TRUE(logged(run, "gpu demo: no GPU (only software rendering here, so the module draws on the "
                            "processor), drawing on the processor"));
    expect_the_scene(run.frame);
}

TEST(GpuDrawing, TheGpuDemoDrawsWithTheGpu) {
    demo_run run = run_demo(bin_path("mallowbox-gpu-test"));
    EXPECT_TRUE(logged(run, "gpu demo: drawing with the GPU"));
    expect_the_scene(run.frame);
}
