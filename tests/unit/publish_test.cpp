// tests/unit/publish_test.cpp: publish_frame into a real mapped frame-buffer file:
// the header fields, the sequence counter, packed and padded sources, and the
// OUT_FRAME record it writes (standard output is a pipe here).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame.h"
#include "frame_file.h"
#include "records.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

// Checks what publish_frame leaves in the mapped file and on standard output. Each test starts on
// a new temporary file made for 32 x 32 pixels, which open_frame_buffer puts behind g_frame and
// g_frame_pixels, and with a pipe in place of descriptor 1. The tests publish frames, load header
// fields through field, compare pixels directly in g_frame_pixels and take the records off the
// pipe in the order they were written.
uint32_t field(uint32_t frame_header::*f) {
    return frame_load(&(g_frame->*f));
}

struct publish_fixture : ::testing::Test {
    // mkstemp replaces the X's in place, so this array then holds the real name that
    // open_frame_buffer and unlink need.
    char path[64] = "/tmp/mallowbox-publish-XXXXXX";
    int out_pipe[2] = {-1, -1};
    int saved_stdout = -1;

    void SetUp() override {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> file(frame_file_bytes(32, 32), 0);
        frame_header* h = (frame_header*)file.data();
        frame_store(&h->cap_w, 32);
        frame_store(&h->cap_h, 32);
        ASSERT_EQ(write(fd, file.data(), file.size()), (ssize_t)file.size());
        close(fd);
        ASSERT_TRUE(open_frame_buffer(path));  // a fresh file for each test
        ASSERT_EQ(pipe(out_pipe), 0);
        saved_stdout = dup(1);
        dup2(out_pipe[1], 1);
    }
    void TearDown() override {
        dup2(saved_stdout, 1);
        close(saved_stdout);
        close(out_pipe[0]);
        close(out_pipe[1]);
        unlink(path);
    }
    // The pipe blocks and its write end stays open here, so call this at most once for each
    // published frame: one call more would wait forever.
    record_header next_record() {
        uint8_t bytes[8];
        EXPECT_EQ(read(out_pipe[0], bytes, 8), 8);
        return header_unpack(bytes);
    }
};

}  // namespace

TEST_F(publish_fixture, PackedAndPaddedSourcesLandRowByRow) {
    // 3 x 2 pixels; the padded source has a 256-byte row pitch.
    std::vector<uint8_t> packed(24), padded(512, 0xEE);
    for (int i = 0; i < 24; i++) packed[i] = (uint8_t)(i + 1);
    memcpy(&padded[0], &packed[0], 12);
    // The second row starts at 256, leaving 244 bytes of 0xEE after the first; they would show up
    // in the pixels if the padding were copied too.
    memcpy(&padded[256], &packed[12], 12);

    uint32_t seq = field(&frame_header::seq);
    publish_frame(packed.data(), 3, 2, 0, 12);
    EXPECT_EQ(memcmp(g_frame_pixels, packed.data(), 24), 0);
    // Cleared so that the next comparison can't pass on pixels left by the first publish.
    memset(g_frame_pixels, 0, 24);
    publish_frame(padded.data(), 3, 2, 0, 256);
    EXPECT_EQ(memcmp(g_frame_pixels, packed.data(), 24), 0);  // rows at 0 and 12, no padding
    EXPECT_EQ(g_frame_pixels[24], 0);
    // Each publish moves the counter by 2, so two of them make 4.
    EXPECT_EQ(field(&frame_header::seq), seq + 4);
    EXPECT_EQ(field(&frame_header::frame_number), 2u);
    EXPECT_EQ(field(&frame_header::width), 3u);
    EXPECT_EQ(field(&frame_header::height), 2u);
    record_header first = next_record(), second = next_record();
    EXPECT_EQ(first.type, OUT_FRAME);
    EXPECT_EQ(first.len, 1);
    EXPECT_EQ(second.len, 2);
    EXPECT_EQ(second.sub, 0);
    EXPECT_EQ(second.a, 0);
    EXPECT_EQ(second.b, 0);
}

TEST_F(publish_fixture, FlagsKeepBitZeroAndTheFrameNumberWrapsTheRecord) {
    std::vector<uint8_t> pixels(4 * 4 * 4, 7);
    publish_frame(pixels.data(), 4, 4, 3, 16);
    EXPECT_EQ(field(&frame_header::flags), 1u);
    publish_frame(pixels.data(), 4, 4, 2, 16);
    EXPECT_EQ(field(&frame_header::flags), 0u);
    // Takes the records of the two frames above off the pipe, so that the last read gets the
    // record of frame 65536.
    next_record();
    next_record();

    uint32_t number = 65535;
    frame_store(&g_frame->frame_number, number);
    publish_frame(pixels.data(), 4, 4, 0, 16);
    EXPECT_EQ(field(&frame_header::frame_number), 65536u);
    EXPECT_EQ(next_record().len, 0);  // the low 16 bits
}

TEST_F(publish_fixture, ASmallerFrameChangesOnlyItsOwnBytes) {
    std::vector<uint8_t> big(20 * 20 * 4, 0xAA), small(10 * 10 * 4, 0x55);
    publish_frame(big.data(), 20, 20, 0, 80);
    publish_frame(small.data(), 10, 10, 0, 40);
    for (size_t i = 0; i < big.size(); i++) {
        // Rows are stored without gaps at the frame's own width, so the small frame covers bytes 0
        // to 399 and bytes 400 to 1599 keep the big one's 0xAA.
        uint8_t want = i < small.size() ? 0x55 : 0xAA;
        ASSERT_EQ(g_frame_pixels[i], want) << i;
    }
    EXPECT_EQ(field(&frame_header::width), 10u);
}
