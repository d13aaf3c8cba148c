// tests/kit/unit/frame_check_test.cpp: golden files of frame hashes: the lines
// read from what --hashes printed, and a run's frames held against them, each
// kind of difference named with its frame.
#include <gtest/gtest.h>

#include "frame_check.h"

namespace {

// The frame lines stand between a log line and two summary lines that resemble them ("frames: 4",
// "last frame: ..."), so a loose reader would find more than four. Frame n has the hash 0xa0 + n,
// which the tests below count on.
const char GOLDEN[] =
    "log: game: ready\n"
    "frame 1 00000000000000a1\n"
    "frame 2 00000000000000a2\n"
    "frame 3 00000000000000a3\n"
    "frame 4 00000000000000a4\n"
    "frames: 4\n"
    "last frame: 320x240, number 4\n";

// The path set here is the name that the failure texts below give the file. A failed parse is
// reported with EXPECT, since gtest's ASSERT macros can't be used in a function that returns a
// value.
frame_check golden() {
    frame_check c;
    c.path = "expected";
    std::string why;
    EXPECT_TRUE(frame_check_parse(GOLDEN, &c, &why)) << why;
    return c;
}

}  // namespace

TEST(FrameCheck, ReadsOnlyTheFrameLines) {
    frame_check c = golden();
    ASSERT_EQ(c.want.size(), 4u);
    // The wanted hashes are looked up by frame number: a list counted from 0 would give 0xa4 here.
    EXPECT_EQ(c.want[3], 0xa3u);
    frame_check none;
    none.path = "log.txt";
    std::string why;
    // Three near misses: a log line that mentions a frame, a hash of three digits, and a whole
    // line with a word after it. None counts, so the parse fails.
    EXPECT_FALSE(frame_check_parse("log: frame 1 of 3\nframe 1 abc\nframe 1 00000000000000a1 extra\n", &none, &why));
    EXPECT_EQ(why, "log.txt holds no 'frame N HASH' lines (write it with --hashes)");
}

TEST(FrameCheck, ARunAsTheFileHasItPasses) {
    frame_check c = golden();
    for (uint32_t n = 1; n <= 4; n++) EXPECT_TRUE(frame_check_frame(&c, n, 0xa0 + n));
    EXPECT_TRUE(frame_check_end(&c));
    EXPECT_EQ(c.checked, 4u);
    EXPECT_EQ(c.failure, "");
}

TEST(FrameCheck, TheFirstDifferenceIsNamedAndStays) {
    struct row {
        std::vector<std::pair<uint32_t, uint64_t>> run;
        std::string failure;
    } rows[] = {
        {{{1, 0xa1}, {2, 0xbad}, {3, 0xbad}},
         "frame 2 differs from expected: 0000000000000bad where it has 00000000000000a2"},
        {{{1, 0xa1}, {3, 0xa3}}, "frame 2 of expected never came (the next was 3)"},
        {{{1, 0xa1}, {2, 0xa2}, {3, 0xa3}, {4, 0xa4}, {5, 0xa5}}, "frame 5 is not in expected (it ends at frame 4)"},
        {{{1, 0xa1}, {2, 0xa2}}, "frame 3 of expected never came (the run ended after frame 2)"},
        {{}, "frame 1 of expected never came (the run published none)"},
    };
    for (const row& r : rows) {
        frame_check c = golden();
        // The result is ignored on purpose: the first row goes on to a wrong frame 3 after its
        // wrong frame 2, and the text must still name frame 2.
        for (auto& [n, hash] : r.run) frame_check_frame(&c, n, hash);
        // The last two rows hold no wrong frame, so only the end of the run can show what is
        // missing.
        EXPECT_FALSE(frame_check_end(&c));
        EXPECT_EQ(c.failure, r.failure);
    }
}
