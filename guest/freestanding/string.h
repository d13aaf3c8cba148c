/* guest/freestanding/string.h: the memory functions of the C library's string.h,
 * which ollix_rt.c defines, for the PNG decoder (ollix_image.c) in guests without
 * the C library. Only ollix_image.c is compiled with this folder on its path. */
#ifndef OLLIX_FREESTANDING_STRING_H
#define OLLIX_FREESTANDING_STRING_H

#include <stddef.h>

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);

#endif
