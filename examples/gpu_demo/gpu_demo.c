/* examples/gpu_demo/gpu_demo.c: the GPU demo guest. It draws a turning triangle
 * with a checkered texture over a dark blue background: with the GPU through a
 * WGSL pipeline (a vertex buffer, a uniform buffer in a bind group, a texture and
 * a sampler) into the screen texture, presented each frame; or, when
 * ollix_gpu_available says there is no GPU, the same scene on the processor with
 * ollix_present, after logging why. */
#include "ollix_rt.h"

#define WIDTH 320
#define HEIGHT 240
#define CHECKS 8
#define BACKGROUND 0xFF182040u /* 0xAARRGGBB */

static const char SHADER[] =
    "struct U { rot: vec4<f32>, tint: vec4<f32> };\n"
    "@group(0) @binding(0) var<uniform> u: U;\n"
    "@group(0) @binding(1) var t: texture_2d<f32>;\n"
    "@group(0) @binding(2) var s: sampler;\n"
    "struct V { @builtin(position) pos: vec4<f32>, @location(0) uv: vec2<f32> };\n"
    "@vertex fn vs(@location(0) p: vec2<f32>, @location(1) uv: vec2<f32>) -> V {\n"
    "    let r = vec2<f32>(p.x * u.rot.x - p.y * u.rot.y, p.x * u.rot.y + p.y * u.rot.x);\n"
    "    var o: V;\n"
    "    o.pos = vec4<f32>(r.x * u.rot.z, r.y, 0.0, 1.0);\n"
    "    o.uv = uv;\n"
    "    return o;\n"
    "}\n"
    "@fragment fn fs(v: V) -> @location(0) vec4<f32> {\n"
    "    return textureSample(t, s, v.uv) * u.tint;\n"
    "}\n";

/* The triangle in model space: x, y, u, v per corner. */
static const float CORNERS[3][4] = {{0.0f, 0.8f, 0.5f, 0.0f}, {-0.7f, -0.5f, 0.0f, 1.0f}, {0.7f, -0.5f, 1.0f, 1.0f}};
static const float ASPECT = (float)HEIGHT / (float)WIDTH;
static const uint8_t CHECK_COLOURS[2][3] = {{255, 208, 64}, {64, 96, 255}}; /* r, g, b */

static uint32_t frame;
static int32_t use_gpu;
static int32_t screen, pipeline, group, vertices, uniforms;
static uint32_t pixels[WIDTH * HEIGHT];

/* sin and cos without a C library: a short series after folding into [-pi, pi]. */
static float sine(float x) {
    const float pi = 3.14159265f;
    while (x > pi) x -= 2 * pi;
    while (x < -pi) x += 2 * pi;
    float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110)))));
}
static float cosine(float x) {
    return sine(x + 1.5707963f);
}

/* The checker texel at texture coordinates (u, v), as the nearest sampler picks it. */
static const uint8_t* checker(float u, float v) {
    int32_t tx = (int32_t)(u * CHECKS), ty = (int32_t)(v * CHECKS);
    if (tx < 0) tx = 0;
    if (tx >= CHECKS) tx = CHECKS - 1;
    if (ty < 0) ty = 0;
    if (ty >= CHECKS) ty = CHECKS - 1;
    return CHECK_COLOURS[(tx + ty) & 1];
}

static float angle_now(void) {
    return (float)frame * 0.02f;
}

/* ---- on the GPU --------------------------------------------------------------------- */

static int32_t gpu_setup(void) {
    static char names[] = "vs\0fs";
    int32_t shader = ollix_gpu_shader(SHADER, (int32_t)sizeof SHADER - 1);
    static ollix_vertex_buffer layout[1] = {{16, 0}};
    static ollix_vertex_attribute attributes[2] = {{0, 1, 0, 0}, {1, 1, 8, 0}};
    static ollix_pipeline_desc desc;
    desc.color_format = OLLIX_FORMAT_BGRA8;
    desc.vertex_buffer_count = 1;
    desc.attribute_count = 2;
    desc.vertex_buffers = (uint32_t)(uintptr_t)layout;
    desc.attributes = (uint32_t)(uintptr_t)attributes;
    pipeline = ollix_gpu_render_pipeline(shader, names, names + 3, &desc);

    vertices = ollix_gpu_buffer((int32_t)sizeof CORNERS, OLLIX_BUFFER_VERTEX);
    ollix_gpu_buffer_write(vertices, 0, CORNERS, (int32_t)sizeof CORNERS);
    uniforms = ollix_gpu_buffer(32, OLLIX_BUFFER_UNIFORM);

    static uint8_t texels[CHECKS * CHECKS * 4];
    for (int y = 0; y < CHECKS; y++)
        for (int x = 0; x < CHECKS; x++) {
            const uint8_t* c = CHECK_COLOURS[(x + y) & 1];
            uint8_t* t = &texels[(y * CHECKS + x) * 4];
            t[0] = c[0], t[1] = c[1], t[2] = c[2], t[3] = 255;
        }
    int32_t texture = ollix_gpu_texture(CHECKS, CHECKS, OLLIX_FORMAT_RGBA8, OLLIX_TEXTURE_SAMPLED);
    ollix_gpu_texture_write(texture, 0, 0, CHECKS, CHECKS, texels, 0);
    int32_t sampler = ollix_gpu_sampler(0, 0);

    static ollix_binding bindings[3];
    bindings[0] = (ollix_binding){0, 0, uniforms, 0, 0};
    bindings[1] = (ollix_binding){1, 1, texture, 0, 0};
    bindings[2] = (ollix_binding){2, 2, sampler, 0, 0};
    group = ollix_gpu_bind_group(pipeline, 0, bindings, 3);
    screen = ollix_gpu_screen(WIDTH, HEIGHT);
    return shader && pipeline && vertices && uniforms && texture && sampler && group && screen;
}

static void gpu_frame(void) {
    float a = angle_now();
    float u[8] = {cosine(a), sine(a), ASPECT, 0, 1, 1, 1, 1};
    ollix_gpu_buffer_write(uniforms, 0, u, (int32_t)sizeof u);
    ollix_gpu_pass(screen, 0, BACKGROUND, 1);
    ollix_gpu_pipeline(pipeline);
    ollix_gpu_bind(0, group);
    ollix_gpu_vertices(0, vertices, 0);
    ollix_gpu_draw(3, 1, 0, 0);
    ollix_gpu_present(0);
}

/* ---- on the processor: the same scene, pixel by pixel ---------------------------------- */

static void cpu_frame(void) {
    float a = angle_now(), c = cosine(a), s = sine(a);
    const float* p0 = CORNERS[0];
    const float* p1 = CORNERS[1];
    const float* p2 = CORNERS[2];
    float area = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1]);
    for (int py = 0; py < HEIGHT; py++) {
        for (int px = 0; px < WIDTH; px++) {
            /* The pixel's centre in clip space, taken back into model space. */
            float x = ((float)px + 0.5f) / WIDTH * 2 - 1, y = 1 - ((float)py + 0.5f) / HEIGHT * 2;
            x /= ASPECT;
            float mx = x * c + y * s, my = -x * s + y * c;
            float w1 = ((mx - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (my - p0[1])) / area;
            float w2 = ((p1[0] - p0[0]) * (my - p0[1]) - (mx - p0[0]) * (p1[1] - p0[1])) / area;
            float w0 = 1 - w1 - w2;
            uint32_t colour = BACKGROUND;
            if (w0 >= 0 && w1 >= 0 && w2 >= 0) {
                const uint8_t* t = checker(w0 * p0[2] + w1 * p1[2] + w2 * p2[2], w0 * p0[3] + w1 * p1[3] + w2 * p2[3]);
                colour = 0xFF000000u | (uint32_t)t[0] << 16 | (uint32_t)t[1] << 8 | t[2];
            }
            pixels[py * WIDTH + px] = colour;
        }
    }
    ollix_present(pixels, WIDTH, HEIGHT, 0);
}

/* ---- the guest's entry points ---------------------------------------------------------- */

int32_t ollix_init(void) {
    use_gpu = ollix_gpu_available();
    if (use_gpu && !gpu_setup()) use_gpu = 0;
    if (use_gpu) {
        ollix_logf("gpu demo: drawing with the GPU");
    } else {
        char reason[256];
        int32_t n = ollix_gpu_error(reason, (int32_t)sizeof reason - 1);
        reason[n > 0 ? n : 0] = 0;
        ollix_logf("gpu demo: no GPU (%s), drawing on the processor", reason);
    }
    ollix_set_tick(60);
    return 0;
}

void ollix_update(void) {
    if (use_gpu)
        gpu_frame();
    else
        cpu_frame();
    frame++;
    if (frame % 60 == 0) ollix_logf("gpu demo: frame %u", frame);
}
