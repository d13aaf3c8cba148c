/* examples/spheres/render.c: a small ray tracer: spheres over a checkered floor,
 * one point light with shadows and highlights, and mirrors one bounce deep. It
 * uses only + - * / sqrt and floor in double precision, all exact by IEEE 754, so
 * the same source gives the same pixels wherever it is built (natively or for
 * the sandbox); the C libraries' sin and cos differ in their last bits, so the
 * camera's orbit uses its own. */
#include <math.h>

#include "spheres.h"

#define PI 3.14159265358979323846
#define EPSILON 1e-7
#define BOUNCES 2

static vec3 v3(double x, double y, double z) {
    vec3 v = {x, y, z};
    return v;
}
static vec3 add(vec3 a, vec3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
static vec3 sub(vec3 a, vec3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
static vec3 scale(vec3 a, double k) { return v3(a.x * k, a.y * k, a.z * k); }
static double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static vec3 cross(vec3 a, vec3 b) { return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
static vec3 unit(vec3 a) { return scale(a, 1.0 / sqrt(dot(a, a))); }
static vec3 mix(vec3 a, vec3 b, double k) { return add(scale(a, 1 - k), scale(b, k)); }

/* sin of x in [-pi, pi] by its series to x^17. */
static double series_sin(double x) {
    double term = x, sum = x;
    for (int n = 1; n <= 8; n++) {
        term *= -(x * x) / (double)((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

static double wrap_turn(double x) {
    while (x > PI) x -= 2 * PI;
    while (x < -PI) x += 2 * PI;
    return x;
}

/* The nearest sphere the ray o + t d (t > EPSILON) meets, or -1; its t in *t_out. */
static int nearest_sphere(const scene* s, vec3 o, vec3 d, double* t_out) {
    int hit = -1;
    double best = 1e30;
    for (int i = 0; i < s->count; i++) {
        vec3 oc = sub(o, s->spheres[i].centre);
        double b = dot(oc, d), c = dot(oc, oc) - s->spheres[i].radius * s->spheres[i].radius;
        double disc = b * b - c;
        if (disc < 0) continue;
        double root = sqrt(disc), t = -b - root;
        if (t < EPSILON) t = -b + root;
        if (t >= EPSILON && t < best) best = t, hit = i;
    }
    *t_out = best;
    return hit;
}

static vec3 sky(vec3 d) {
    double k = d.y < 0 ? 0 : d.y;
    return mix(v3(0.85, 0.9, 1.0), v3(0.35, 0.55, 0.9), k);
}

static vec3 trace(const scene* s, vec3 o, vec3 d, int depth) {
    double t;
    int i = nearest_sphere(s, o, d, &t);
    double floor_t = d.y < 0 ? -o.y / d.y : 1e30;
    vec3 normal, colour;
    double mirror;
    if (i >= 0 && t < floor_t) {
        normal = unit(sub(add(o, scale(d, t)), s->spheres[i].centre));
        colour = s->spheres[i].colour;
        mirror = s->spheres[i].mirror;
    } else if (floor_t < 60) {
        t = floor_t;
        vec3 p = add(o, scale(d, t));
        long cell = (long)floor(p.x) + (long)floor(p.z);
        normal = v3(0, 1, 0);
        colour = mix(cell & 1 ? s->floor_b : s->floor_a, sky(d), t / 60);
        mirror = 0.15;
    } else {
        return sky(d);
    }
    vec3 p = add(add(o, scale(d, t)), scale(normal, 1e-6));
    vec3 to_light = sub(s->light, p);
    double light_distance = sqrt(dot(to_light, to_light));
    vec3 l = scale(to_light, 1 / light_distance);
    double diffuse = dot(normal, l), blocked;
    if (diffuse < 0) diffuse = 0;
    if (diffuse > 0 && nearest_sphere(s, p, l, &blocked) >= 0 && blocked < light_distance) diffuse = 0;
    vec3 r = sub(d, scale(normal, 2 * dot(d, normal)));
    double highlight = diffuse > 0 ? dot(r, l) : 0;
    if (highlight < 0) highlight = 0;
    for (int n = 0; n < 5; n++) highlight *= highlight;  /* ^32 */
    vec3 lit = add(scale(colour, 0.15 + 0.85 * diffuse), v3(highlight * 0.6, highlight * 0.6, highlight * 0.6));
    if (mirror > 0 && depth < BOUNCES) lit = mix(lit, trace(s, p, r, depth + 1), mirror);
    return lit;
}

static uint32_t channel(double v) {
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    return (uint32_t)(v * 255 + 0.5);
}

void render_rows(const scene* s, double turn, uint32_t* pixels, int first, int count) {
    turn = wrap_turn(turn);
    double sin_turn = series_sin(turn), cos_turn = series_sin(wrap_turn(turn + PI / 2));
    vec3 eye = v3(s->orbit * sin_turn, s->height, s->orbit * cos_turn);
    vec3 forward = unit(sub(v3(0, 0.75, 0), eye));
    vec3 right = unit(cross(forward, v3(0, 1, 0)));
    vec3 up = cross(right, forward);
    double aspect = (double)FRAME_WIDTH / FRAME_HEIGHT;
    for (int y = first; y < first + count && y < FRAME_HEIGHT; y++) {
        double v = (1 - 2 * (y + 0.5) / FRAME_HEIGHT) * 0.6;
        for (int x = 0; x < FRAME_WIDTH; x++) {
            double u = (2 * (x + 0.5) / FRAME_WIDTH - 1) * 0.6 * aspect;
            vec3 c = trace(s, eye, unit(add(forward, add(scale(right, u), scale(up, v)))), 0);
            pixels[y * FRAME_WIDTH + x] = 0xFF000000u | channel(c.x) << 16 | channel(c.y) << 8 | channel(c.z);
        }
    }
}
