// sandbox/frame_copy.h: copying a frame's rows into the mapping (frame_copy.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// From this many bytes on, a frame is copied with streaming stores.
constexpr size_t STREAM_MIN_BYTES = 256 * 1024;

// How rows are copied: memcpy, or whole 64-byte lines of the destination with
// streaming stores of 16 or 32 bytes. A processor that runs one runs those before it.
enum stream_writer { STREAM_MEMCPY, STREAM_SSE2, STREAM_AVX };

// The best way this processor runs (STREAM_MEMCPY where there are no streaming stores).
stream_writer best_stream_writer();

// Copies `rows` rows of `row` bytes, source rows `stride` bytes apart, to one
// packed run of row x rows bytes at dst (no overlap); stride == row is one block.
// `how` is at most best_stream_writer(). Streaming stores are fenced on both sides, so the copy keeps its place among
// ordinary stores: after every store before the call, before every store after it.
void copy_rows(stream_writer how, uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride);

// copy_rows for a frame: the best streaming stores from STREAM_MIN_BYTES on, memcpy below.
void copy_frame_rows(uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride);

}  // namespace mallowbox
