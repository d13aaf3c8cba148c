// tools/png_write.h: writing a frame as a PNG file (through libpng).
#pragma once

#include <stdint.h>
#include <string>

// Writes width x height pixels of 4 bytes each, in the kit's byte order
// B, G, R, A, as an 8-bit RGB PNG: opaque, the fourth byte left out. False when the file cannot be written, with
// "can't write PATH: REASON" in *why.
bool png_write_bgra(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
                    std::string* why);
