/* examples/spheres/spheres.c: a demo written against the C library. It traces a
 * scene of spheres at 60 frames a second, each frame's rows spread over a pool of
 * threads (as many as the sandbox has processors), says what it does with
 * printf, and takes a new scene as IN_DATA text: a scene with a mistake is
 * refused (scene.c recovers with longjmp) and the old one stays. Each frame
 * follows from the frame count alone, so a native build draws the same. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ollix_libc.h"
#include "spheres.h"

#define BAND_ROWS 8  /* the rows of one job of the pool */

static scene g_scene;
static ollix_pool* g_pool;
static uint32_t* g_pixels;  /* FRAME_WIDTH x FRAME_HEIGHT */
static uint32_t g_frames;   /* frames drawn so far */
static double g_turn;       /* the camera's orbit in the frame being drawn */

static void trace_band(void* unused, int band) {
    (void)unused;
    render_rows(&g_scene, g_turn, g_pixels, band * BAND_ROWS, BAND_ROWS);
}

int32_t ollix_init(void) {
    g_pixels = malloc(FRAME_WIDTH * FRAME_HEIGHT * sizeof *g_pixels);
    g_pool = ollix_pool_new(0);
    if (!g_pixels || !g_pool || !scene_parse(SCENE_DEFAULT, &g_scene)) return 1;
    printf("spheres: %d spheres, drawn by %d threads\n", g_scene.count, ollix_pool_threads(g_pool));
    ollix_set_tick(60);
    return 0;
}

void ollix_update(void) {
    g_turn = g_frames * (3.14159265358979323846 / 180);  /* a degree a frame */
    ollix_pool_run(g_pool, trace_band, NULL, (FRAME_HEIGHT + BAND_ROWS - 1) / BAND_ROWS);
    ollix_present(g_pixels, FRAME_WIDTH, FRAME_HEIGHT, 0);
    g_frames++;
    if (g_frames % 600 == 0) printf("spheres: %u frames\n", g_frames);
}

void ollix_on_data(int32_t pointer, int32_t length) {
    char* text = malloc((size_t)length + 1);
    if (!text) return;
    memcpy(text, (const void*)(uintptr_t)pointer, (size_t)length);
    text[length] = 0;
    if (scene_parse(text, &g_scene)) printf("spheres: a new scene of %d spheres\n", g_scene.count);
    free(text);
}
