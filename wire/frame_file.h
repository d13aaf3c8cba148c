// wire/frame_file.h: the frame-buffer file that the parent creates and the
// sandbox maps: a 64-byte header, then the pixel area of cap_w x cap_h x 4
// bytes. The header is one struct, read and written field by field through
// frame_load and frame_store by the sandbox (the writer) and the parent library
// (the reader) alike, so that a change to it does not build until both agree.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "little_endian.h"

constexpr char FRAME_MAGIC[4] = {'Q', 'O', 'F', 'B'};
constexpr uint32_t FRAME_VERSION = 1;           // the layout below; another is another version
constexpr uint32_t FRAME_DEFAULT_CAP_W = 1280;  // a cap_w of 0 means this
constexpr uint32_t FRAME_DEFAULT_CAP_H = 1024;  // a cap_h of 0 means this

// The header as it lies in the file; every field little-endian.
struct frame_header {
    char magic[4];          // "QOFB", written by the sandbox at start-up
    uint32_t version;       // FRAME_VERSION, written with the magic
    uint32_t width;         // width of the last published frame
    uint32_t height;        // its height
    uint32_t seq;           // odd while a frame is being written
    uint32_t flags;         // bit 0: the presenter's flag
    uint32_t frame_number;  // raised by 1 per published frame
    uint32_t cap_w;         // written by the parent; 0 means 1280
    uint32_t cap_h;         // written by the parent; 0 means 1024
    uint8_t reserved[28];   // left as the parent wrote them
};
constexpr uint32_t FRAME_HEADER_BYTES = 64;
static_assert(sizeof(frame_header) == FRAME_HEADER_BYTES, "the header is 64 bytes; the pixels follow it");
static_assert(offsetof(frame_header, magic) == 0 && offsetof(frame_header, version) == 4 &&
                  offsetof(frame_header, width) == 8 && offsetof(frame_header, height) == 12 &&
                  offsetof(frame_header, seq) == 16 && offsetof(frame_header, flags) == 20 &&
                  offsetof(frame_header, frame_number) == 24 && offsetof(frame_header, cap_w) == 28 &&
                  offsetof(frame_header, cap_h) == 32 && offsetof(frame_header, reserved) == 36,
              "the header's layout is version 1's: a change to it is a new FRAME_VERSION");

// A field of a mapped header as the other process sees it: one aligned 32-bit
// access, never torn, in wire order. The accesses are relaxed: what orders them
// against the pixels is the writer's fences around seq and the reader's (see
// publish_frame and frame_file_read), so these cost a plain load or store.
inline uint32_t frame_load(const uint32_t* field) {
    return u32_from_le(__atomic_load_n(field, __ATOMIC_RELAXED));
}

inline void frame_store(uint32_t* field, uint32_t value) {
    __atomic_store_n(field, u32_to_le(value), __ATOMIC_RELAXED);
}

// Stamps the header as this layout's: the magic, then the version.
inline void frame_stamp(frame_header* h) {
    for (int i = 0; i < 4; i++) __atomic_store_n(&h->magic[i], FRAME_MAGIC[i], __ATOMIC_RELAXED);
    frame_store(&h->version, FRAME_VERSION);
}

// What the stamp of a header says.
enum frame_stamp_state {
    FRAME_UNSTAMPED,      // no magic yet: the sandbox has not started on it
    FRAME_OURS,           // "QOFB" and FRAME_VERSION
    FRAME_OTHER_VERSION,  // "QOFB" and another version
    FRAME_NOT_A_FRAME,    // some other bytes where the magic belongs
};

inline frame_stamp_state frame_stamp_of(const frame_header* h) {
    bool zero = true, magic = true;
    for (int i = 0; i < 4; i++) {
        char c = __atomic_load_n(&h->magic[i], __ATOMIC_RELAXED);
        zero = zero && c == 0;
        magic = magic && c == FRAME_MAGIC[i];
    }
    if (zero) return FRAME_UNSTAMPED;
    if (!magic) return FRAME_NOT_A_FRAME;
    return frame_load(&h->version) == FRAME_VERSION ? FRAME_OURS : FRAME_OTHER_VERSION;
}

// The bytes a frame-buffer file needs for the given effective capacity,
// or 0 when that does not fit in 64 bits.
inline uint64_t frame_file_bytes(uint32_t cap_w, uint32_t cap_h) {
    uint64_t pixels = (uint64_t)cap_w * cap_h;  // at most (2^32-1)^2, no overflow
    if (pixels > (UINT64_MAX - FRAME_HEADER_BYTES) / 4) return 0;
    return pixels * 4 + FRAME_HEADER_BYTES;
}
