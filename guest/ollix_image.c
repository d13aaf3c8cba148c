/* guest/ollix_image.c: the PNG loader of ollix_image.h over stb_image, which
 * mallowbox-cc finds where Debian's libstb-dev puts it (/usr/include/stb) and
 * compiles in here, PNG alone. Guests with the C library give it malloc; others
 * the SDK's heap, and guest/freestanding/ the few declarations of the C library
 * it includes. Built without the header, every load says OLLIX_IMAGE_NO_DECODER. */
#include "ollix_image.h"

#if __has_include(<stb_image.h>)

#if !__STDC_HOSTED__
#include "ollix_rt.h"

/* stb_image tells the old size when it grows a block; the SDK's heap has no realloc. */
static void* grow(void* block, size_t old_size, size_t new_size) {
    void* bigger = ollix_malloc(new_size);
    if (bigger && block) memcpy(bigger, block, old_size < new_size ? old_size : new_size);
    if (bigger) ollix_mfree(block);
    return bigger;
}
#define STBI_MALLOC(size) ollix_malloc(size)
#define STBI_FREE(block) ollix_mfree(block)
#define STBI_REALLOC_SIZED(block, old_size, new_size) grow(block, old_size, new_size)
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_ASSERT(x) ((void)0)
#define STBI_MAX_DIMENSIONS OLLIX_IMAGE_MAX_SIDE
#include <stb_image.h>

static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

/* Whether stb_image's last failure, on this thread, was `reason`. */
static int failed_for(const char* reason) {
    const char* why = stbi_failure_reason();
    while (why && *why && *why == *reason) why++, reason++;
    return why && *why == *reason;
}

static int32_t fail(ollix_image* image, int32_t result) {
    image->pixels = 0;
    image->width = image->height = image->stride = 0;
    return result;
}

int32_t ollix_image_load_png(ollix_image* image, const void* bytes, int32_t length) {
    if (!image) return OLLIX_IMAGE_MALFORMED;
    const stbi_uc* b = (const stbi_uc*)bytes;
    if (!b || length < 8) return fail(image, OLLIX_IMAGE_NOT_PNG);
    for (int i = 0; i < 8; i++)
        if (b[i] != SIGNATURE[i]) return fail(image, OLLIX_IMAGE_NOT_PNG);
    /* The size from the header, which comes first, before anything is decoded
     * (stb_image's own word on a size is lost among its other formats'). */
    if (length >= 24 && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R') {
        uint32_t fw = (uint32_t)b[16] << 24 | (uint32_t)b[17] << 16 | (uint32_t)b[18] << 8 | b[19];
        uint32_t fh = (uint32_t)b[20] << 24 | (uint32_t)b[21] << 16 | (uint32_t)b[22] << 8 | b[23];
        if (fw > OLLIX_IMAGE_MAX_SIDE || fh > OLLIX_IMAGE_MAX_SIDE || (uint64_t)fw * fh > OLLIX_IMAGE_MAX_PIXELS)
            return fail(image, OLLIX_IMAGE_TOO_BIG);
    }
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(b, length, &w, &h, &channels) || w < 1 || h < 1 || w > OLLIX_IMAGE_MAX_SIDE ||
        h > OLLIX_IMAGE_MAX_SIDE || (int64_t)w * h > OLLIX_IMAGE_MAX_PIXELS)
        return fail(image, OLLIX_IMAGE_MALFORMED);
    stbi_uc* rgba = stbi_load_from_memory(b, length, &w, &h, &channels, 4);
    if (!rgba) return fail(image, failed_for("outofmem") ? OLLIX_IMAGE_NO_MEMORY : OLLIX_IMAGE_MALFORMED);
    /* R, G, B, A bytes become the kit's B, G, R, A, in place. */
    size_t count = (size_t)w * (size_t)h;
    for (size_t i = 0; i < count; i++) {
        stbi_uc r = rgba[i * 4];
        rgba[i * 4] = rgba[i * 4 + 2];
        rgba[i * 4 + 2] = r;
    }
    image->pixels = (uint32_t*)(void*)rgba;
    image->width = image->stride = w;
    image->height = h;
    return OLLIX_IMAGE_OK;
}

void ollix_image_free(ollix_image* image) {
    if (!image) return;
    if (image->pixels) stbi_image_free(image->pixels);
    fail(image, 0);
}

#else /* built without stb_image.h */

int32_t ollix_image_load_png(ollix_image* image, const void* bytes, int32_t length) {
    (void)bytes, (void)length;
    if (image) {
        image->pixels = 0;
        image->width = image->height = image->stride = 0;
    }
    return OLLIX_IMAGE_NO_DECODER;
}

void ollix_image_free(ollix_image* image) {
    (void)image;
}

#endif
