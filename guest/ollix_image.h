/* guest/ollix_image.h: PNG files into pictures for ollix_draw.h, decoded by
 * stb_image (Debian's libstb-dev, compiled into the module by mallowbox-cc). For
 * every guest: with the C library the pictures live on malloc's heap, without it
 * on the SDK's own (ollix_malloc). Any PNG: grey, RGB, palette, with or without
 * alpha (a transparent colour included), 8 or 16 bits (16 are cut to 8),
 * interlaced or not; the file's gamma is not applied.
 *
 *   ollix_image sprite;
 *   if (ollix_image_load_png(&sprite, bytes, size) == OLLIX_IMAGE_OK)
 *       ollix_draw_blit(&screen, x, y, &sprite);
 *   ...
 *   ollix_image_free(&sprite);
 *
 * Each load decodes on its own: any thread may load at any time. */
#ifndef OLLIX_IMAGE_H
#define OLLIX_IMAGE_H

#include <stdint.h>

#include "ollix_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ollix_image_load_png's results. */
enum {
    OLLIX_IMAGE_OK = 0,
    OLLIX_IMAGE_NOT_PNG = -1,     /* the bytes do not begin with the PNG signature */
    OLLIX_IMAGE_MALFORMED = -2,   /* cut short or corrupt */
    OLLIX_IMAGE_TOO_BIG = -3,     /* a side above OLLIX_IMAGE_MAX_SIDE, or above OLLIX_IMAGE_MAX_PIXELS in all */
    OLLIX_IMAGE_NO_MEMORY = -4,   /* the heap could not hold it */
    OLLIX_IMAGE_NO_DECODER = -5,  /* the module was built without stb_image: install libstb-dev and rebuild */
};

#define OLLIX_IMAGE_MAX_SIDE 16384
#define OLLIX_IMAGE_MAX_PIXELS (16 * 1024 * 1024)  /* 64 MiB of pixels */

/* Decodes the PNG file of `length` bytes into *image: packed rows (stride =
 * width) of 0xAARRGGBB pixels on the heap, alpha 255 where the file has none.
 * OLLIX_IMAGE_OK, or one of the failures above with *image all zero. The bytes
 * may be freed afterwards. */
int32_t ollix_image_load_png(ollix_image* image, const void* bytes, int32_t length);

/* Gives back the pixels of a picture that ollix_image_load_png loaded (never a
 * part of one, nor a picture of the game's own) and zeroes it; a zero one is
 * left alone. */
void ollix_image_free(ollix_image* image);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_IMAGE_H */
