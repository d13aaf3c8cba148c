// sandbox/frame_copy.cpp: copying a frame's rows into the shared mapping. Large
// frames go with streaming (non-temporal) stores, which write whole cache lines
// without first taking them from the cache of the processor that last read them
// (the parent's) and leave the caches to the guest; small ones go with memcpy.
#include <string.h>

#include "frame_copy.h"

#if defined(__x86_64__)  // where SSE2 is always there
#include <immintrin.h>

namespace mallowbox {
#define HAVE_STREAMING_STORES 1
#endif

// Writes n bytes of whole 64-byte lines at dst (n a multiple of 64, dst aligned
// to 64) from src, which may stand anywhere.
typedef void (*line_writer)(uint8_t* dst, const uint8_t* src, size_t n);

#ifdef HAVE_STREAMING_STORES
static void stream_lines_sse2(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i += 64) {
        __m128i a = _mm_loadu_si128((const __m128i*)(src + i));
        __m128i b = _mm_loadu_si128((const __m128i*)(src + i + 16));
        __m128i c = _mm_loadu_si128((const __m128i*)(src + i + 32));
        __m128i d = _mm_loadu_si128((const __m128i*)(src + i + 48));
        _mm_stream_si128((__m128i*)(dst + i), a);
        _mm_stream_si128((__m128i*)(dst + i + 16), b);
        _mm_stream_si128((__m128i*)(dst + i + 32), c);
        _mm_stream_si128((__m128i*)(dst + i + 48), d);
    }
}

__attribute__((target("avx"))) static void stream_lines_avx(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i += 64) {
        __m256i a = _mm256_loadu_si256((const __m256i*)(src + i));
        __m256i b = _mm256_loadu_si256((const __m256i*)(src + i + 32));
        _mm256_stream_si256((__m256i*)(dst + i), a);
        _mm256_stream_si256((__m256i*)(dst + i + 32), b);
    }
}

// Streaming stores are weakly ordered even on x86: they may pass the stores
// before them and be passed by the stores after them. An sfence on either side
// keeps them between the odd and the even seq whatever the fences around the
// copy compile to (a seq_cst fence may be a locked instruction, which is not
// documented to order streaming stores as sfence and mfence are).
static void store_fence() {
    _mm_sfence();
}
#else
static void store_fence() {
}
#endif

stream_writer best_stream_writer() {
#ifdef HAVE_STREAMING_STORES
    // Asks the processor, and whether the kernel saves the 32-byte registers.
    return __builtin_cpu_supports("avx") ? STREAM_AVX : STREAM_SSE2;
#else
    return STREAM_MEMCPY;
#endif
}

static line_writer writer_of(stream_writer how) {
#ifdef HAVE_STREAMING_STORES
    if (how == STREAM_AVX) return stream_lines_avx;
    if (how == STREAM_SSE2) return stream_lines_sse2;
#endif
    (void)how;
    return nullptr;
}

// One contiguous run: the partial lines at either end by memcpy, every whole
// line of dst between them by `lines` (all of it by memcpy when null).
static void copy_run(line_writer lines, uint8_t* dst, const uint8_t* src, size_t n) {
    size_t head = (size_t)(-(uintptr_t)dst & 63);
    if (!lines || n < head + 64) {
        memcpy(dst, src, n);
        return;
    }
    size_t body = (n - head) & ~(size_t)63;
    memcpy(dst, src, head);
    lines(dst + head, src + head, body);
    memcpy(dst + head + body, src + head + body, n - head - body);
}

void copy_rows(stream_writer how, uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride) {
    line_writer lines = writer_of(how);
    if (lines) store_fence();
    if (stride == row) {
        copy_run(lines, dst, src, row * rows);
    } else {
        for (size_t y = 0; y < rows; y++) copy_run(lines, dst + y * row, src + y * stride, row);
    }
    if (lines) store_fence();
}

void copy_frame_rows(uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride) {
    stream_writer how = row * rows >= STREAM_MIN_BYTES ? best_stream_writer() : STREAM_MEMCPY;
    copy_rows(how, dst, src, row, rows, stride);
}

}  // namespace mallowbox
