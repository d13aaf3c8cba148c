// tests/gpu/e2e/drawing_test.cpp: real WebGPU on software Vulkan drawing what the
// bridge records (mallowbox-gpu-test): a cleared screen and a textured triangle
// reach the frame-buffer file, a compute pass fills a buffer that reads back, and
// what does not fit its shader or layout, or recorded work WebGPU refuses, is
// reported with the library's message while the sandbox goes on.
#include <gtest/gtest.h>

#include <string.h>

#include "driver.h"

namespace {

// Packs the values as their raw 4-byte images, the form poke() takes: six floats make the 24 bytes
// of a three-vertex buffer.
std::string floats(std::vector<float> values) {
    std::string out(values.size() * 4, '\0');
    memcpy(&out[0], values.data(), out.size());
    return out;
}

// One module serves the render and the compute tests. Binding 0 of group 0 is declared twice, as u
// and as out, which WGSL allows because no entry point uses both: fs reads u, t and s, while fill
// writes only out.
const char* SHADER = R"(
struct U { tint: vec4<f32> };
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var t: texture_2d<f32>;
@group(0) @binding(2) var s: sampler;
@vertex fn vs(@location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> {
    return vec4<f32>(p, 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> {
    let c = textureSample(t, s, vec2<f32>(0.5, 0.5));
    return vec4<f32>(c.r, u.tint.g, 0.0, 1.0);
}
@group(0) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(4) fn fill(@builtin(global_invocation_id) id: vec3<u32>) {
    out[id.x] = id.x * 3u + 1u;
}
)";

// The probe's scratch area, laid out for these tests.
struct layout {
    // Byte addresses inside the guest, counted from scratch. The shader source is poked at scratch
    // itself, so it has to stay under 4096 bytes or it would run into names; each later area
    // likewise ends where the next begins.
    uint32_t names, description, buffers, attributes, bindings, vertices, uniforms, texels, out;
    explicit layout(uint32_t s)
        : names(s + 4096), description(s + 4200), buffers(s + 4300), attributes(s + 4400), bindings(s + 4500),
          vertices(s + 4700), uniforms(s + 4800), texels(s + 4900), out(s + 8192) {}
};

// ready() must succeed before pipeline() is called, since the pipeline is built from the shader
// handle that ready() stores.
struct drawing_probe : gpu_probe {
    int32_t shader = 0;
    bool ready() {
        if (!begin_on(bin_path("mallowbox-gpu-test")) || gpu(GPU_AVAILABLE) != 1) return false;
        layout at(scratch);
        // The explicit length of 16 keeps the embedded NULs; without it the string would stop
        // after "vs". The names then start at offsets 0 (vs), 3 (fs), 6 (fill) and 11 (nope),
        // which the tests add to at.names.
        if (!poke(scratch, SHADER) || !poke(at.names, std::string("vs\0fs\0fill\0nope\0", 16))) return false;
        shader = gpu(GPU_SHADER, {(int32_t)scratch, (int32_t)strlen(SHADER)});
        return shader > 0;
    }
    // Builds the pipeline from the tables it pokes into scratch. The offset picks the vertex entry
    // point out of names: 0 gives "vs", 11 gives "nope"; the fragment entry is "fs" either way.
    int32_t pipeline(uint32_t vertex_name_offset = 0) {
        layout at(scratch);
        // The last two words are guest addresses of the two tables poked next, so all three pokes
        // have to be done before the call that follows them.
        poke(at.description, le32_words({0, 0, 0, 0, 0, 1, 1, 1, at.buffers, at.attributes}));
        poke(at.buffers, le32_words({8, 0}));
        poke(at.attributes, le32_words({0, 1, 0, 0}));
        return gpu(GPU_RENDER_PIPELINE,
                   {shader, (int32_t)(at.names + vertex_name_offset), (int32_t)at.names + 3, (int32_t)at.description});
    }
    // The published frame; empty when none could be read.
    frame_copy frame_now() {
        // Tests assert the width before they look at a pixel, because pixel() indexes the copy
        // without a bounds check.
        frame_copy copy;
        frame_file_read(&frame, &copy);
        return copy;
    }
};

// The 4 bytes of pixel (x, y) of a frame.
std::vector<int> pixel(const frame_copy& f, uint32_t x, uint32_t y) {
    // Widened to size_t before multiplying. Pixel (4, 4) of a 64-wide frame starts at byte (4 * 64
    // + 4) * 4 = 1040, and the bytes come as blue, green, red, alpha.
    const uint8_t* p = &f.pixels[((size_t)y * f.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(GpuDrawing, AClearedScreenReachesTheFrameBuffer) {
    drawing_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    int32_t screen = p.gpu(GPU_SCREEN, {64, 48});
    ASSERT_GT(screen, 0);
    // The colour word is alpha, red, green, blue from the top byte down, so 0xFF102030 is expected
    // in the frame as 0x30, 0x20, 0x10, 0xFF.
    p.gpu(GPU_PASS, {screen, 0, (int32_t)0xFF102030u, 1});  // left open for present to end
    p.gpu(GPU_PRESENT, {1});
    frame_copy f = p.frame_now();
    ASSERT_EQ(f.width, 64u);
    ASSERT_EQ(f.height, 48u);
    // The flag handed to GPU_PRESENT comes out in the published frame.
    EXPECT_EQ(f.flags, 1u);
    // Steps of 7 and 9 sample 7 rows and 8 columns, 56 pixels in all, with x = 63 reaching the
    // last column.
    for (uint32_t y = 0; y < 48; y += 7)
        for (uint32_t x = 0; x < 64; x += 9) ASSERT_EQ(pixel(f, x, y), (std::vector<int>{0x30, 0x20, 0x10, 0xFF}));
    EXPECT_EQ(p.error(), "");
}

TEST(GpuDrawing, ATexturedTriangleWithAUniformLandsWhereItShould) {
    drawing_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    layout at(p.scratch);
    int32_t pipeline = p.pipeline();
    ASSERT_GT(pipeline, 0) << p.error();

    // The upper-left half of the screen: (-1,-1), (-1,1), (1,1).
    int32_t vertices = p.gpu(GPU_BUFFER, {24, 1});
    p.poke(at.vertices, floats({-1, -1, -1, 1, 1, 1}));
    p.gpu(GPU_BUFFER_WRITE, {vertices, 0, (int32_t)at.vertices, 24});
    int32_t uniforms = p.gpu(GPU_BUFFER, {16, 4});
    // Green 0.5 is 127.5 of 255, which may round either way; hence the tolerance of 1 around 0x80
    // below.
    p.poke(at.uniforms, floats({0, 0.5f, 0, 0}));
    p.gpu(GPU_BUFFER_WRITE, {uniforms, 0, (int32_t)at.uniforms, 16});
    int32_t texture = p.gpu(GPU_TEXTURE, {2, 2, 0, 1});
    // Four opaque red texels. The length is given because the text holds NULs.
    p.poke(at.texels, std::string("\xFF\0\0\xFF\xFF\0\0\xFF\xFF\0\0\xFF\xFF\0\0\xFF", 16));
    p.gpu(GPU_TEXTURE_WRITE, {texture, 0, 0, 2, 2, (int32_t)at.texels, 0});
    int32_t sampler = p.gpu(GPU_SAMPLER, {0, 0});
    // Five words for each binding: its number, the kind of resource (0 buffer, 1 texture, 2
    // sampler), the handle and two words left at zero here.
    p.poke(at.bindings, le32_words({0, 0, (uint32_t)uniforms, 0, 0, 1, 1, (uint32_t)texture, 0, 0, 2, 2, (uint32_t)sampler, 0, 0}));
    // The group is made against group 0 of this pipeline, so the pipeline has to exist first.
    int32_t group = p.gpu(GPU_BIND_GROUP, {pipeline, 0, (int32_t)at.bindings, 3});
    ASSERT_GT(group, 0) << p.error();

    int32_t screen = p.gpu(GPU_SCREEN, {64, 64});
    p.gpu(GPU_PASS, {screen, 0, (int32_t)0xFF000000u, 1});
    p.gpu(GPU_PIPELINE, {pipeline});
    p.gpu(GPU_BIND, {0, group});
    p.gpu(GPU_VERTICES, {0, vertices, 0});
    p.gpu(GPU_DRAW, {3, 1, 0, 0});
    p.gpu(GPU_END);
    p.gpu(GPU_PRESENT, {0});
    EXPECT_EQ(p.error(), "");
    frame_copy f = p.frame_now();
    ASSERT_EQ(f.width, 64u);
    // Clip space has y pointing up and the frame has y pointing down. Pixel (4, 4) is about
    // (-0.86, 0.86), on the triangle's side of the diagonal; pixel (60, 60) is about (0.89,
    // -0.89), beyond it, and keeps the black clear colour.
    std::vector<int> inside = pixel(f, 4, 4), outside = pixel(f, 60, 60);
    EXPECT_EQ(inside[0], 0x00);  // blue
    EXPECT_NEAR(inside[1], 0x80, 1);  // green, from the uniform
    EXPECT_EQ(inside[2], 0xFF);  // red, from the texture
    EXPECT_EQ(inside[3], 0xFF);
    EXPECT_EQ(outside, (std::vector<int>{0, 0, 0, 0xFF}));
}

TEST(GpuDrawing, AComputePassFillsAStorageBuffer) {
    drawing_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    layout at(p.scratch);
    // Offset 6 in names is "fill".
    int32_t pipeline = p.gpu(GPU_COMPUTE_PIPELINE, {p.shader, (int32_t)at.names + 6});
    ASSERT_GT(pipeline, 0) << p.error();
    int32_t buffer = p.gpu(GPU_BUFFER, {16, 8});
    p.poke(at.bindings, le32_words({0, 0, (uint32_t)buffer, 0, 0}));
    int32_t group = p.gpu(GPU_BIND_GROUP, {pipeline, 0, (int32_t)at.bindings, 1});
    ASSERT_GT(group, 0) << p.error();
    p.gpu(GPU_COMPUTE_PASS);
    p.gpu(GPU_PIPELINE, {pipeline});
    p.gpu(GPU_BIND, {0, group});
    // One workgroup of four invocations runs ids 0 to 3, and id * 3 + 1 gives 1, 4, 7, 10: exactly
    // the four u32 values the 16-byte buffer holds.
    p.gpu(GPU_DISPATCH, {1, 1, 1});
    // The pass is still open here, and the work has to be submitted before the read-back can see
    // its result.
    p.gpu(GPU_SUBMIT);
    EXPECT_EQ(p.gpu(GPU_BUFFER_READ, {buffer, 0, (int32_t)at.out, 16}), 16);
    EXPECT_EQ(p.peek(at.out, 16), le32_words({1, 4, 7, 10}));
    EXPECT_EQ(p.error(), "");
}

TEST(GpuDrawing, WhatDoesNotFitItsShaderOrLayoutIsRefusedWithTheLibrarysMessage) {
    drawing_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    layout at(p.scratch);
    EXPECT_EQ(p.pipeline(11), 0);  // "nope": no such entry point
    // Taken before error(), which is a call of its own: logs() covers only the records that came
    // before the last answer.
    std::vector<std::string> logs = p.logs();
    std::string error = p.error();
    EXPECT_EQ(error.rfind("GPU: ", 0), 0u) << error;
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "OLLIX GPU: render pipeline failed -- " + error);

    int32_t pipeline = p.pipeline();
    int32_t sampler = p.gpu(GPU_SAMPLER, {0, 0});
    p.poke(at.bindings, le32_words({0, 2, (uint32_t)sampler, 0, 0}));  // binding 0 wants a uniform buffer
    EXPECT_EQ(p.gpu(GPU_BIND_GROUP, {pipeline, 0, (int32_t)at.bindings, 1}), 0);
    logs = p.logs();
    error = p.error();
    EXPECT_EQ(error.rfind("GPU: ", 0), 0u) << error;
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "OLLIX GPU: bind group failed -- " + error);
}

TEST(GpuDrawing, RecordedWorkWebGPURefusesIsReportedAndTheSandboxLives) {
    // wgpu-native ends the process when it is handed such work to submit.
    drawing_probe p;
    ASSERT_TRUE(p.ready()) << sandbox_stderr(p.s);
    // 64 bytes long, so the offset 128 in the first case lies past its end.
    int32_t buffer = p.gpu(GPU_BUFFER, {64, 3});
    int32_t screen = p.gpu(GPU_SCREEN, {64, 64});
    struct {
        const char* what;
        std::vector<std::vector<int32_t>> calls;  // fn, then its arguments
    } cases[] = {
        {"a vertex buffer offset past its end",
         {{GPU_PASS, screen, 0, 0, 1}, {GPU_VERTICES, 0, buffer, 128}, {GPU_SUBMIT}}},
        {"a draw without a pipeline", {{GPU_PASS, screen, 0, 0, 1}, {GPU_DRAW, 3, 1, 0, 0}, {GPU_PRESENT, 0}}},
        {"a dispatch without a pipeline", {{GPU_COMPUTE_PASS}, {GPU_DISPATCH, 1, 1, 1}, {GPU_SUBMIT}}},
        {"a colour texture as the depth target",
         {{GPU_PASS, screen, screen, 0, 3}, {GPU_END}, {GPU_SUBMIT}}},
    };
    for (auto& c : cases) {
        // The first number of each entry is the function and the rest are its arguments. A result
        // of -999 is how gpu() reports that no answer came, so anything else shows the guest still
        // running.
        for (auto& one : c.calls) {
            std::vector<int32_t> args(one.begin() + 1, one.end());
            ASSERT_NE(p.gpu(one[0], args), -999) << c.what << ": the sandbox must live\n" << sandbox_stderr(p.s);
        }
        std::string error = p.error();
        EXPECT_EQ(error.rfind("GPU: ", 0), 0u) << c.what << ": " << error;
    }
    // And the next frame is drawn as usual.
    p.gpu(GPU_PASS, {screen, 0, (int32_t)0xFF102030u, 1});
    // Presents after the four refused cases, to show that none of them leaves the screen unusable.
    p.gpu(GPU_PRESENT, {0});
    frame_copy f = p.frame_now();
    ASSERT_EQ(f.width, 64u);
    EXPECT_EQ(pixel(f, 10, 10), (std::vector<int>{0x30, 0x20, 0x10, 0xFF}));
}
