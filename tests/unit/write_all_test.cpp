// tests/unit/write_all_test.cpp: the one loop that writes bytes whole (wire/write_all.h),
// over a small pipe whose reader takes its time: every byte of every piece
// arrives once and in order, whether the descriptor blocks or not, and a write
// to a pipe nobody reads fails instead of waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "write_all.h"

namespace {

// Reads the pipe in small bites, with pauses, until its end; returns all of it.
std::vector<uint8_t> read_slowly(int fd) {
    std::vector<uint8_t> all;
    uint8_t bite[1000];
    for (int i = 0;; i++) {
        if (i % 8 == 0) usleep(1000);
        ssize_t n = read(fd, bite, sizeof bite);
        if (n <= 0) return all;
        all.insert(all.end(), bite, bite + n);
    }
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(i * 7 + seed + i / 251);
    return bytes;
}

}  // namespace

TEST(WriteAll, EveryPieceArrivesWholeThroughASlowReader) {
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)), 0);
        fcntl(p[1], F_SETPIPE_SZ, 4096);  // the smallest pipe: many partial writes
        if (nonblocking) fcntl(p[0], F_SETFL, 0);  // only the writer's end is non-blocking

        // Pieces of odd sizes, an empty one among them, so that partial writes
        // end inside pieces and on their edges.
        std::vector<std::vector<uint8_t>> pieces = {pattern(5, 1), pattern(0, 2), pattern(70001, 3),
                                                    pattern(4096, 4), pattern(1, 5), pattern(300000, 6)};
        std::vector<struct iovec> iov;
        std::vector<uint8_t> expected;
        for (auto& piece : pieces) {
            iov.push_back({piece.data(), piece.size()});
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        std::vector<uint8_t> got;
        std::thread reader([&] { got = read_slowly(p[0]); });
        EXPECT_TRUE(write_all_iov(p[1], iov.data(), (int)iov.size()));
        std::vector<uint8_t> tail = pattern(9999, 7);
        EXPECT_TRUE(write_all_fd(p[1], tail.data(), tail.size()));
        EXPECT_TRUE(write_all_fd(p[1], nullptr, 0));
        close(p[1]);
        reader.join();
        close(p[0]);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the bytes arrived out of order or changed";
    }
}

TEST(WriteAll, APipeNobodyReadsFails) {
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    std::vector<uint8_t> bytes = pattern(100, 0);
    EXPECT_FALSE(write_all_fd(p[1], bytes.data(), bytes.size()));
    close(p[1]);
}
