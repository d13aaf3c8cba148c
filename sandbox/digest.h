// sandbox/digest.h: the module cache's hashes (digest.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// SHA-256, a piece at a time: begin, add any number of times, end.
struct sha256_state {
    uint32_t h[8];
    uint64_t length;    // bytes added so far
    uint8_t block[64];  // the bytes of a block not yet whole
    size_t used;        // how many of them
    bool portable;      // without the processor's SHA instructions (the tests compare both)
};
void sha256_begin(sha256_state* s);
void sha256_add(sha256_state* s, const void* bytes, size_t size);
void sha256_end(sha256_state* s, uint8_t out[32]);

// The payload's checksum: 64 bits of XXH64's rounds over every byte, at memory
// speed. For damage, not forgery.
uint64_t checksum64(const uint8_t* bytes, size_t size);

}  // namespace mallowbox
