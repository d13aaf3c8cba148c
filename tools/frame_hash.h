// tools/frame_hash.h: the hash that mallowbox-run prints for every frame, for
// golden tests of games: 64-bit FNV-1a over the width and height (little-endian
// u32 each) and then the pixel bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint64_t frame_hash(const uint8_t* pixels, uint32_t width, uint32_t height) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001b3ull; };
    for (uint32_t v : {width, height})
        for (int i = 0; i < 4; i++) mix((uint8_t)(v >> (8 * i)));
    size_t bytes = (size_t)width * height * 4;
    for (size_t i = 0; i < bytes; i++) mix(pixels[i]);
    return h;
}
