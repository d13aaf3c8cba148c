// tests/unit/frame_copy_test.cpp: copy_rows in every way this processor runs
// (memcpy, 16- and 32-byte streaming stores) against memcpy, byte for byte: every
// size up to a few lines, sizes off the 16/64 grid, large runs, sources and
// destinations at every offset within a line, padded rows, and nothing written
// outside the destination.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "frame_copy.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

constexpr size_t GUARD = 256;  // bytes checked untouched on either side of the destination

// Every way to copy that this processor can run, with its name for the messages.
std::vector<std::pair<stream_writer, const char*>> usable_writers() {
    const std::pair<stream_writer, const char*> all[] = {
        {STREAM_MEMCPY, "memcpy"}, {STREAM_SSE2, "sse2"}, {STREAM_AVX, "avx"}};
    std::vector<std::pair<stream_writer, const char*>> out;
    for (const auto& w : all)
        if (w.first <= best_stream_writer()) out.push_back(w);
    return out;
}

// A source of `bytes` bytes that differ from their neighbours and from the
// destination's fill, so a byte out of place or missed shows.
std::vector<uint8_t> pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; i++) v[i] = (uint8_t)(i * 7 + i / 251 + 1);
    return v;
}

// Copies with copy_rows into a buffer that puts dst at `dst_offset` past a
// 64-byte boundary and compares the whole buffer with what memcpy row by row
// makes of the same one. Empty when equal, otherwise what differed.
std::string compare_copy(stream_writer how, size_t row, size_t rows, size_t stride, size_t src_offset,
                         size_t dst_offset) {
    size_t out_bytes = row * rows, in_bytes = rows ? (rows - 1) * stride + row : 0;
    std::vector<uint8_t> source = pattern(in_bytes + 64);
    const uint8_t* src = source.data() + src_offset;
    std::vector<uint8_t> got(out_bytes + 2 * GUARD + 64, 0xC3), want(got);
    uint8_t* base = got.data() + ((64 - ((uintptr_t)got.data() & 63)) & 63);
    size_t at = (size_t)(base - got.data()) + GUARD + dst_offset;
    copy_rows(how, got.data() + at, src, row, rows, stride);
    for (size_t y = 0; y < rows; y++) memcpy(want.data() + at + y * row, src + y * stride, row);
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] != want[i]) {
            long offset = (long)i - (long)at;
            return "byte " + std::to_string(offset) + " of the destination is " + std::to_string(got[i]) +
                   ", memcpy wrote " + std::to_string(want[i]);
        }
    }
    return "";
}

}  // namespace

TEST(FrameCopy, OneRunOfEverySmallSizeAtEveryAlignment) {
    for (const auto& w : usable_writers()) {
        for (size_t bytes = 0; bytes <= 200; bytes++) {
            for (size_t dst_offset : {0, 1, 4, 15, 16, 33, 48, 63}) {
                for (size_t src_offset : {0, 1, 4, 8, 16, 31, 32, 63}) {
                    std::string diff = compare_copy(w.first, bytes, 1, bytes, src_offset, dst_offset);
                    ASSERT_EQ(diff, "") << w.second << ": " << bytes << " bytes, dst +" << dst_offset << ", src +"
                                        << src_offset;
                }
            }
        }
    }
}

TEST(FrameCopy, LargeRunsOffTheLineGrid) {
    const size_t sizes[] = {4095, 4096, 4097, 65536 + 17, STREAM_MIN_BYTES - 1, STREAM_MIN_BYTES + 3,
                            (size_t)1280 * 1024 * 4};
    for (const auto& w : usable_writers()) {
        for (size_t bytes : sizes) {
            for (size_t dst_offset : {0, 4, 63}) {
                for (size_t src_offset : {0, 16, 1}) {
                    std::string diff = compare_copy(w.first, bytes, 1, bytes, src_offset, dst_offset);
                    ASSERT_EQ(diff, "") << w.second << ": " << bytes << " bytes, dst +" << dst_offset << ", src +"
                                        << src_offset;
                }
            }
        }
    }
}

TEST(FrameCopy, PaddedRowsLandPacked) {
    struct rows_case {
        size_t row, rows, stride;
    };
    // Rows shorter than a line, rows that end mid-line so that the next one starts
    // there, the GPU's 256-byte pitch, a 1000-pixel frame with a 4096-byte pitch.
    const rows_case cases[] = {{12, 2, 256}, {4, 100, 8}, {60, 33, 64}, {68, 40, 256},
                               {200, 17, 256}, {4000, 300, 4096}, {4000, 1, 4096}};
    for (const auto& w : usable_writers()) {
        for (const rows_case& c : cases) {
            for (size_t dst_offset : {0, 20, 63}) {
                for (size_t src_offset : {0, 4, 13}) {
                    std::string diff = compare_copy(w.first, c.row, c.rows, c.stride, src_offset, dst_offset);
                    ASSERT_EQ(diff, "") << w.second << ": " << c.rows << " rows of " << c.row << " bytes, pitch "
                                        << c.stride << ", dst +" << dst_offset << ", src +" << src_offset;
                }
            }
        }
    }
}

TEST(FrameCopy, AFrameCopiesTheSameBytesOnEitherSideOfTheStreamingSize) {
    // copy_frame_rows picks memcpy below STREAM_MIN_BYTES and streaming from it on.
    const size_t rows_of_1000 = STREAM_MIN_BYTES / 4000;
    const size_t rows_cases[] = {rows_of_1000, rows_of_1000 + 1};
    for (size_t rows : rows_cases) {
        std::vector<uint8_t> source = pattern(rows * 4096), got(rows * 4000 + 1, 0), want(got);
        copy_frame_rows(got.data() + 1, source.data(), 4000, rows, 4096);
        for (size_t y = 0; y < rows; y++) memcpy(want.data() + 1 + y * 4000, source.data() + y * 4096, 4000);
        EXPECT_EQ(got, want) << rows << " rows";
        copy_frame_rows(got.data() + 1, source.data() + 3, 4000, rows, 4000);
        memcpy(want.data() + 1, source.data() + 3, rows * 4000);
        EXPECT_EQ(got, want) << rows << " packed rows";
    }
}
