/* examples/spheres/spheres.h: what the parts of the spheres demo share: the scene,
 * its parser (scene.c) and the ray tracer (render.c). */
#ifndef SPHERES_H
#define SPHERES_H

#include <stdbool.h>
#include <stdint.h>

#define FRAME_WIDTH 320
#define FRAME_HEIGHT 240
#define SPHERES_MAX 64

typedef struct {
    double x, y, z;
} vec3;

typedef struct {
    vec3 centre;
    double radius;
    vec3 colour;     /* 0..1 per channel */
    double mirror;   /* 0: matte .. 1: a mirror */
} sphere;

typedef struct {
    sphere* spheres;     /* malloc'ed, `count` of them */
    int count;
    vec3 light;          /* a point light */
    vec3 floor_a, floor_b;  /* the two colours of the checkered floor at y = 0 */
    double orbit, height;   /* the camera circles the origin at this distance and height */
} scene;

/* Parses a scene description into `out` (whose old spheres it frees). On an error
 * it prints the line and the reason on stderr, leaves `out` as it was and
 * returns false. */
bool scene_parse(const char* text, scene* out);

/* The scene the demo starts with. */
extern const char SCENE_DEFAULT[];

/* Traces rows [first, first + count) of the frame seen at `turn` (radians of the
 * camera's orbit) into pixels (0xAARRGGBB words, FRAME_WIDTH a row). */
void render_rows(const scene* s, double turn, uint32_t* pixels, int first, int count);

#endif /* SPHERES_H */
