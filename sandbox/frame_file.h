// sandbox/frame_file.h: the layout of the frame-buffer file that the parent creates
// and the sandbox maps. A 64-byte little-endian header, then the pixel area of
// cap_w x cap_h x 4 bytes. Front ends include it too.
#pragma once

#include <stdint.h>

constexpr uint32_t FRAME_HEADER_BYTES = 64;
constexpr char FRAME_MAGIC[4] = {'Q', 'O', 'F', 'B'};
constexpr uint32_t FRAME_VERSION = 1;
constexpr uint32_t FRAME_DEFAULT_CAP_W = 1280;  // a cap_w of 0 means this
constexpr uint32_t FRAME_DEFAULT_CAP_H = 1024;  // a cap_h of 0 means this

// Byte offsets of the header fields.
enum {
    FRAME_OFF_MAGIC = 0,          // "QOFB", written by the sandbox at start-up
    FRAME_OFF_VERSION = 4,        // u32 1, written with the magic
    FRAME_OFF_WIDTH = 8,          // u32, width of the last published frame
    FRAME_OFF_HEIGHT = 12,        // u32, its height
    FRAME_OFF_SEQ = 16,           // u32, odd while a frame is being written
    FRAME_OFF_FLAGS = 20,         // u32, bit 0: the presenter's flag
    FRAME_OFF_FRAME_NUMBER = 24,  // u32, raised by 1 per published frame
    FRAME_OFF_CAP_W = 28,         // u32, written by the parent; 0 means 1280
    FRAME_OFF_CAP_H = 32,         // u32, written by the parent; 0 means 1024
    FRAME_OFF_RESERVED = 36,      // 28 bytes left as the parent wrote them
};

// The bytes a frame-buffer file needs for the given effective capacity,
// or 0 when that does not fit in 64 bits.
inline uint64_t frame_file_bytes(uint32_t cap_w, uint32_t cap_h) {
    uint64_t pixels = (uint64_t)cap_w * cap_h;  // at most (2^32-1)^2, no overflow
    if (pixels > (UINT64_MAX - FRAME_HEADER_BYTES) / 4) return 0;
    return pixels * 4 + FRAME_HEADER_BYTES;
}
