// wire/little_endian.h: the one set of little-endian helpers. Everything that
// crosses a boundary (link records, the frame-buffer file, guest memory) is
// little-endian whatever the host is: bytes at any address are packed and
// unpacked here, and aligned words shared with another process are turned
// to and from their wire order here.
#pragma once

#include <stdint.h>

inline uint16_t load_u16le(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

inline uint32_t load_u32le(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void store_u16le(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

inline void store_u32le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

inline uint64_t load_u64le(const uint8_t* p) {
    return (uint64_t)load_u32le(p) | (uint64_t)load_u32le(p + 4) << 32;
}

inline void store_u64le(uint8_t* p, uint64_t v) {
    store_u32le(p, (uint32_t)v);
    store_u32le(p + 4, (uint32_t)(v >> 32));
}

// An aligned 32-bit word in wire order from the host's and back: nothing on a
// little-endian host, a byte swap on a big-endian one.
inline uint32_t u32_to_le(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

inline uint32_t u32_from_le(uint32_t v) {
    return u32_to_le(v);
}
