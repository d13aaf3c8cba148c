/* bench/guests/draw.c: a ray-marched scene over a plasma sky, drawn on the
 * processor. No C library and no platform calls, so the wasm32 build and the
 * native build run exactly the same arithmetic. */
#include "draw.h"

/* Draws each pixel on its own: a ray from the origin steps forward by the distance the scene
   function reports until it touches a surface or gives up. A hit is shaded by a normal taken from
   that same function and faded into fog; a miss takes the plasma colour. Nothing is kept between
   calls, so size and frame number alone decide the picture. */
#define PI 3.14159265f
#define MARCH_STEPS 64

/* sin on [-pi, pi] by a fifth-order polynomial after range reduction. */
static float sin_approx(float x) {
    float turns = x * (1.0f / (2.0f * PI));
    /* The cast truncates toward zero, so the signed half makes it round to the nearest whole turn:
       x = 7 gives 1.114 turns, leaving 0.114, or t of about 0.717. The turn count must fit an
       int32_t. */
    turns -= (float)(int32_t)(turns + (turns >= 0 ? 0.5f : -0.5f));
    float t = turns * 2.0f * PI;
    float t2 = t * t;
    return t * (1.0f - t2 * (1.0f / 6.0f - t2 * (1.0f / 120.0f - t2 * (1.0f / 5040.0f))));
}

static float cos_approx(float x) {
    return sin_approx(x + PI * 0.5f);
}

static float clamp01(float v) {
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

typedef struct { float x, y, z; } vec3;

static vec3 v3(float x, float y, float z) {
    vec3 v = {x, y, z};
    return v;
}

static float length3(vec3 v) {
    return __builtin_sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
}

static vec3 normalize3(vec3 v) {
    float inv = 1.0f / length3(v);
    return v3(v.x * inv, v.y * inv, v.z * inv);
}

/* The scene: two moving spheres over a floor plane; distance to the nearest. */
static float scene(vec3 p, float t) {
    vec3 a = v3(p.x - sin_approx(t) * 0.8f, p.y - 0.2f, p.z - 3.0f);
    vec3 b = v3(p.x + 0.7f, p.y - 0.1f - 0.3f * sin_approx(t * 1.7f), p.z - 3.6f + cos_approx(t) * 0.5f);
    float da = length3(a) - 0.5f;
    float db = length3(b) - 0.4f;
    float floor = p.y + 0.5f;
    float d = da < db ? da : db;
    return d < floor ? d : floor;
}

static float plasma(float x, float y, float t) {
    /* Three sines sum to about -3..3, which the scale and offset bring to about 0..1. */
    return (sin_approx(x * 10.0f + t) + sin_approx(y * 8.0f - t * 1.3f) + sin_approx((x + y) * 6.0f + t * 0.7f)) *
               (1.0f / 6.0f) + 0.5f;
}

void draw_frame(uint32_t* pixels, int32_t width, int32_t height, int32_t frame) {
    float t = (float)frame * 0.05f;
    vec3 light = normalize3(v3(0.6f, 0.8f, -0.4f));
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            /* Dividing both axes by height keeps pixels square: at 320x240, x = 0 gives u = -0.667
               and y = 0 gives v = 0.5, the top row. */
            float u = ((float)x - width * 0.5f) / (float)height;
            float v = ((float)(height - y) - height * 0.5f) / (float)height;
            vec3 dir = normalize3(v3(u, v, 1.0f));
            float travelled = 0.0f;
            int hit = 0;
            vec3 p = v3(0, 0, 0);
            for (int i = 0; i < MARCH_STEPS; i++) {
                p = v3(dir.x * travelled, dir.y * travelled, dir.z * travelled);
                float d = scene(p, t);
                if (d < 0.001f) {
                    hit = 1;
                    break;
                }
                /* No surface is nearer than d, so this step cannot pass through one. Running out
                   of steps leaves hit at 0, and the pixel becomes sky. */
                travelled += d;
                if (travelled > 20.0f) break;
            }
            float r, g, b;
            if (hit) {
                const float e = 0.001f;
                /* Central differences give the distance's gradient, which points away from the
                   surface; normalizing removes the 2e factor. */
                vec3 n = normalize3(v3(scene(v3(p.x + e, p.y, p.z), t) - scene(v3(p.x - e, p.y, p.z), t),
                                       scene(v3(p.x, p.y + e, p.z), t) - scene(v3(p.x, p.y - e, p.z), t),
                                       scene(v3(p.x, p.y, p.z + e), t) - scene(v3(p.x, p.y, p.z - e), t)));
                float diffuse = clamp01(n.x * light.x + n.y * light.y + n.z * light.z);
                /* Fog is full from a distance of 12.5, where only the fog colour remains. */
                float fog = clamp01(travelled * 0.08f);
                r = diffuse * 0.9f * (1.0f - fog) + fog * 0.3f;
                g = diffuse * 0.6f * (1.0f - fog) + fog * 0.3f;
                b = diffuse * 0.4f * (1.0f - fog) + fog * 0.4f;
            } else {
                float s = plasma(u, v, t);
                r = 0.2f * s;
                g = 0.3f * s;
                b = 0.5f + 0.5f * s;
            }
            uint32_t ri = (uint32_t)(clamp01(r) * 255.0f), gi = (uint32_t)(clamp01(g) * 255.0f);
            uint32_t bi = (uint32_t)(clamp01(b) * 255.0f);
            pixels[y * width + x] = 0xFF000000u | ri << 16 | gi << 8 | bi;
        }
    }
}
