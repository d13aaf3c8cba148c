/* guest/freestanding/stdlib.h: the little of the C library's stdlib.h that the
 * PNG decoder asks for (ollix_image.c), for guests without the C library. Only
 * ollix_image.c is compiled with this folder on its path. */
#ifndef OLLIX_FREESTANDING_STDLIB_H
#define OLLIX_FREESTANDING_STDLIB_H

#include <stddef.h>

static inline int abs(int v) {
    return v < 0 ? -v : v;
}

#endif
