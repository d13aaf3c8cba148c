// sandbox/digest.cpp: the two hashes of the module cache. SHA-256 names an
// entry by what went into its code (a module made to collide with another must
// not get that other's code), with the processor's SHA instructions where it has
// them: 16 MiB in about 12 ms instead of 100. A 64-bit checksum in four lanes
// (XXH64's rounds) sees an entry's every byte at memory speed; it finds damage,
// not forgery, as only the folder's owner can write there.
#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "digest.h"

namespace mallowbox {

// ---- SHA-256 ----------------------------------------------------------------------

static const uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1..31, since a shift by 32 is undefined for a 32-bit value; the rounds here
// pass 2 to 25.
static inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds whole 64-byte blocks into h in plain C++; zero blocks leave h as it was. It must give the
// same h as sha256_blocks_sha_ni, because sha256_blocks picks either one for the same data.
static void sha256_blocks_portable(uint32_t h[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; blocks--, data += 64) {
        uint32_t w[64];
        // Words are big-endian whatever the machine: bytes 61 62 63 80 become 0x61626380.
        for (int i = 0; i < 16; i++)
            w[i] = (uint32_t)data[4 * i] << 24 | (uint32_t)data[4 * i + 1] << 16 | (uint32_t)data[4 * i + 2] << 8 |
                   data[4 * i + 3];
        // Each later word draws on those 16, 15, 7 and 2 places back, so the array fills in rising
        // order; the sums wrap modulo 2^32 as the hash requires.
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 = k + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + SHA256_K[i] + w[i];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The commas run left to right, so each variable is read before it is overwritten: e
            // takes the old d, and a is replaced last.
            k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
}

#if defined(__x86_64__)
// The SHA extensions keep the state as two vectors, ABEF and CDGH, and run two
// rounds an instruction; the message schedule takes two more.
__attribute__((target("sha,sse4.1"))) static void sha256_blocks_sha_ni(uint32_t h[8], const uint8_t* data,
                                                                         size_t blocks) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // The load puts h[0] in the lowest lane, while the round instructions want A and C in the
    // highest. These four steps regroup the words; the four after the loop undo them.
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[0]), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; blocks > 0; blocks--, data += 64) {
        __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];
#pragma GCC unroll 16
        // Each pass does four rounds. w is a ring of the last four vectors, sixteen words, and w[i
        // & 3] is the oldest, replaced by the new one.
        for (int i = 0; i < 16; i++) {
            __m128i words;
            if (i < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * i)), byte_swap);
            } else {
                words = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                // Adds the words 7 places back, which straddle two vectors: at i = 4, for words 16
                // to 19, the shift by one lane picks words 9 to 12.
                words = _mm_add_epi32(words, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                words = _mm_sha256msg2_epu32(words, w[(i + 3) & 3]);
            }
            w[i & 3] = words;
            __m128i with_k = _mm_add_epi32(words, _mm_loadu_si128((const __m128i*)&SHA256_K[4 * i]));
            // The instruction returns the new ABEF, and the old ABEF serves as the new CDGH. So
            // the two variables swap roles here and swap back on the next line, which needs the
            // upper two sums moved down by 0x0E.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, with_k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(with_k, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i*)&h[0], _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i*)&h[4], _mm_alignr_epi8(dchg, feba, 8));
}

// Must hold before sha256_blocks_sha_ni runs, or its instructions would be illegal. SSSE3 is asked
// for too because the byte shuffle and alignr belong to it.
static bool has_sha_ni() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;  // SHA
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 19)) && (c & (1u << 9));   // SSE4.1, SSSE3
}
#endif

void sha256_blocks(uint32_t h[8], const uint8_t* data, size_t blocks, bool portable) {
#if defined(__x86_64__)
    // The processor is asked once, at the first call; later calls reuse the answer.
    static const bool s_sha_ni = has_sha_ni();
    if (s_sha_ni && !portable) {
        sha256_blocks_sha_ni(h, data, blocks);
        return;
    }
#endif
    (void)portable;
    sha256_blocks_portable(h, data, blocks);
}

void sha256_begin(sha256_state* s) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, initial, sizeof initial);
    s->length = 0;
    s->used = 0;
    // A caller that wants the portable path sets this after sha256_begin, which resets it.
    s->portable = false;
}

// Between calls used stays below 64. With 60 bytes held and 100 added, 4 complete the held block,
// 64 are hashed straight from the input and 32 are kept.
void sha256_add(sha256_state* s, const void* bytes, size_t size) {
    const uint8_t* p = (const uint8_t*)bytes;
    s->length += size;
    if (s->used > 0) {
        size_t take = size < 64 - s->used ? size : 64 - s->used;
        memcpy(s->block + s->used, p, take);
        s->used += take, p += take, size -= take;
        // Still short of a block: going on would reset used to 0 and lose the held bytes.
        if (s->used < 64) return;
        sha256_blocks(s->h, s->block, 1, s->portable);
        s->used = 0;
    }
    sha256_blocks(s->h, p, size / 64, s->portable);
    p += size / 64 * 64;
    s->used = size % 64;
    memcpy(s->block, p, s->used);
}

void sha256_end(sha256_state* s, uint8_t out[32]) {
    // Taken before the padding goes through sha256_add, which raises length as well.
    uint64_t bits = s->length * 8;
    uint8_t tail[72] = {0x80};
    // Zeros run up to the last 8 bytes of a block, where the bit count goes. With 3 bytes held pad
    // is 53, and 3 + 53 + 8 = 64; with 60 held the count no longer fits, so pad is 60 and a second
    // block ends at 128. pad is at most 64, which tail's 72 bytes allow for.
    size_t pad = (s->used < 56 ? 56 : 120) - s->used;
    for (int i = 0; i < 8; i++) tail[pad + i] = (uint8_t)(bits >> (56 - 8 * i));
    sha256_add(s, tail, pad + 8);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) out[4 * i + j] = (uint8_t)(s->h[i] >> (24 - 8 * j));
}

// ---- the payload checksum -------------------------------------------------------------

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull,
                   P4 = 0x85EBCA77C2B2AE63ull, P5 = 0x27D4EB2F165667C5ull;

static inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }
// memcpy lets p have any alignment.
static inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;  // the cache is of this machine: its byte order is the only one
}
static inline uint64_t round64(uint64_t acc, uint64_t input) { return rotl64(acc + input * P2, 31) * P1; }
static inline uint64_t merge64(uint64_t acc, uint64_t lane) { return (acc ^ round64(0, lane)) * P1 + P4; }

// Takes 32-byte stripes in four independent lanes, then the rest in steps of 8, 4 and 1: 45 bytes
// are one stripe, one 8, one 4 and one single byte. Under 32 bytes the lanes are skipped.
uint64_t checksum64(const uint8_t* p, size_t size) {
    const uint8_t* end = p + size;
    uint64_t h;
    if (size >= 32) {
        uint64_t v1 = P1 + P2, v2 = P2, v3 = 0, v4 = 0 - P1;
        for (; end - p >= 32; p += 32) {
            v1 = round64(v1, load64(p));
            v2 = round64(v2, load64(p + 8));
            v3 = round64(v3, load64(p + 16));
            v4 = round64(v4, load64(p + 24));
        }
        h = rotl64(v1, 1) + rotl64(v2, 7) + rotl64(v3, 12) + rotl64(v4, 18);
        // The lanes are merged one after another, so the result depends on which lane held what.
        h = merge64(merge64(merge64(merge64(h, v1), v2), v3), v4);
    } else {
        h = P5;
    }
    h += (uint64_t)size;
    for (; end - p >= 8; p += 8) h = rotl64(h ^ round64(0, load64(p)), 27) * P1 + P4;
    if (end - p >= 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        h = rotl64(h ^ (uint64_t)v * P1, 23) * P2 + P3;
        p += 4;
    }
    for (; p < end; p++) h = rotl64(h ^ *p * P5, 11) * P1;
    // Multiplying carries changes only towards higher bits; the right shifts bring them back down,
    // so late input reaches the low bits too.
    h ^= h >> 33, h *= P2, h ^= h >> 29, h *= P3, h ^= h >> 32;
    return h;
}

}  // namespace mallowbox
