/* bench/guests/draw.h: the CPU-drawn frame that the compute benchmark builds twice,
 * for wasm32 and natively, from the same source and with the same optimisation. */
#ifndef BENCH_DRAW_H
#define BENCH_DRAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Ray-marches a small scene over a plasma sky into width x height pixels
 * (0xAARRGGBB words); `frame` moves the scene. Uses no C library. */
void draw_frame(uint32_t* pixels, int32_t width, int32_t height, int32_t frame);

#ifdef __cplusplus
}
#endif

#endif
