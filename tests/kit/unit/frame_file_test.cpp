// tests/kit/unit/frame_file_test.cpp: the parent library's frame-buffer file read
// in one process, with the sandbox's side played by hand: a frame is read whole
// only from a file stamped with this build's magic and version, and a file of
// another version or no frame-buffer file at all is named as such.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "parent.h"

namespace {

struct frame_file_fixture : ::testing::Test {
    char path[64] = "/tmp/mallowbox-frame-file-XXXXXX";
    frame_file f;

    void SetUp() override {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(frame_file_create(&f, path, 8, 4));
    }
    void TearDown() override {
        frame_file_close(&f);
        unlink(path);
    }
    frame_header* header() { return (frame_header*)f.map; }
    // A 2 x 1 frame published as the sandbox publishes one (seq even again).
    void publish() {
        frame_header* h = header();
        frame_store(&h->width, 2);
        frame_store(&h->height, 1);
        frame_store(&h->frame_number, 7);
        frame_store(&h->seq, 2);
        memset(f.map + FRAME_HEADER_BYTES, 0xAB, 8);
    }
};

}  // namespace

TEST_F(frame_file_fixture, TheCapacityIsWrittenForTheSandboxToRead) {
    EXPECT_EQ(frame_file_field(&f, &frame_header::cap_w), 8u);
    EXPECT_EQ(frame_file_field(&f, &frame_header::cap_h), 4u);
    EXPECT_EQ(frame_file_problem(&f), "");  // not stamped yet: no frame, and nothing wrong
    frame_copy copy;
    EXPECT_FALSE(frame_file_read(&f, &copy, 1));
}

TEST_F(frame_file_fixture, AFrameOfThisVersionIsRead) {
    frame_stamp(header());
    publish();
    frame_copy copy;
    ASSERT_TRUE(frame_file_read(&f, &copy, 1));
    EXPECT_EQ(copy.width, 2u);
    EXPECT_EQ(copy.frame_number, 7u);
    EXPECT_EQ(copy.pixels, std::vector<uint8_t>(8, 0xAB));
    EXPECT_EQ(frame_file_problem(&f), "");
}

TEST_F(frame_file_fixture, AnotherVersionIsRefusedAndSaysSo) {
    frame_stamp(header());
    frame_store(&header()->version, FRAME_VERSION + 1);
    publish();
    frame_copy copy;
    EXPECT_FALSE(frame_file_read(&f, &copy, 1));
    EXPECT_FALSE(frame_file_read_within(&f, &copy, 10));
    EXPECT_EQ(frame_file_problem(&f), "the frame buffer " + std::string(path) + " is of version " +
                                          std::to_string(FRAME_VERSION + 1) + ", and this front end reads version " +
                                          std::to_string(FRAME_VERSION) +
                                          ": the sandbox and the front end come from different builds");
}

TEST_F(frame_file_fixture, AnotherMagicIsNoFrameBuffer) {
    memcpy(header()->magic, "PNG\x89", 4);
    frame_store(&header()->version, FRAME_VERSION);
    publish();
    frame_copy copy;
    EXPECT_FALSE(frame_file_read(&f, &copy, 1));
    EXPECT_NE(frame_file_problem(&f).find("does not start with \"QOFB\""), std::string::npos) << frame_file_problem(&f);
}
