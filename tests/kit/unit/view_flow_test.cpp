// tests/kit/unit/view_flow_test.cpp: where the viewer puts a frame in its window
// and finds the pointer in it, and the flow-control grants of the parent library.
#include <gtest/gtest.h>

#include "parent.h"
#include "view.h"

// Checks the viewer's geometry and the flow-control sums on worked cases. view_fit turns a frame
// size and a window size into a rectangle and a scale, and view_to_frame uses that rectangle to
// lead window positions back to frame pixels, which is why the second test starts from a view_fit
// result. The grant tests turn free room into 16-bit numbers, which stop at 65535 instead of
// losing their high bits.
TEST(ViewFit, WholeScalesCentredOrShrunkToFit) {
    struct row {
        int fw, fh, ww, wh;
        view_rect want;
    } rows[] = {
        {320, 240, 960, 720, {0, 0, 960, 720, 3}},      // exactly three times
        {320, 240, 1000, 800, {20, 40, 960, 720, 3}},   // bars on all sides
        {320, 240, 700, 2000, {30, 760, 640, 480, 2}},  // the width decides
        {320, 240, 319, 240, {0, 0, 319, 239, 0}},      // smaller than the frame: shrunk, shape kept
        {100, 10, 50, 50, {0, 22, 50, 5, 0}},
        {1, 1, 7, 5, {1, 0, 5, 5, 5}},
        {0, 240, 960, 720, {0, 0, 0, 0, 0}},
        {320, 240, 0, 720, {0, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        view_rect v = view_fit(r.fw, r.fh, r.ww, r.wh);
        EXPECT_EQ(v.x, r.want.x) << r.fw << "x" << r.fh << " in " << r.ww << "x" << r.wh;
        EXPECT_EQ(v.y, r.want.y) << r.fw << "x" << r.fh << " in " << r.ww << "x" << r.wh;
        EXPECT_EQ(v.w, r.want.w) << r.fw << "x" << r.fh << " in " << r.ww << "x" << r.wh;
        EXPECT_EQ(v.h, r.want.h) << r.fw << "x" << r.fh << " in " << r.ww << "x" << r.wh;
        EXPECT_EQ(v.scale, r.want.scale) << r.fw << "x" << r.fh << " in " << r.ww << "x" << r.wh;
    }
}

TEST(ViewFit, WindowPositionsBackToFramePixels) {
    // The picture covers 960 by 720 from 20, 40, so 979, 759 is its last position: (979 - 20) / 3
    // = 319 and (759 - 40) / 3 = 239.
    view_rect v = view_fit(320, 240, 1000, 800);  // scale 3 at 20, 40
    struct row {
        int x, y;
        bool inside;
        int fx, fy;
    } rows[] = {
        {20, 40, true, 0, 0},     {22, 42, true, 0, 0},      {23, 43, true, 1, 1},
        {979, 759, true, 319, 239}, {19, 40, false, -1, -1}, {980, 100, false, -1, -1},
        {500, 39, false, -1, -1}, {500, 760, false, -1, -1},
    };
    for (const row& r : rows) {
        // Left unset on purpose of the check: view_to_frame has to write both even when it returns
        // false, and gives -1 for each although only one coordinate may lie outside.
        int fx, fy;
        EXPECT_EQ(view_to_frame(v, 320, 240, r.x, r.y, &fx, &fy), r.inside) << r.x << "," << r.y;
        EXPECT_EQ(fx, r.fx) << r.x << "," << r.y;
        EXPECT_EQ(fy, r.fy) << r.x << "," << r.y;
    }
}

TEST(Grants, AudioRoomIsTheFreeRoomOfTheQueue) {
    struct row {
        uint64_t queued, capacity;
        uint16_t want;
    } rows[] = {
        {0, 4096, 4096}, {1000, 4096, 3096}, {4096, 4096, 0}, {5000, 4096, 0},  // over full: nothing, not a wrap
        {0, 1 << 20, 65535}, {(1 << 20) - 10, 1 << 20, 10},
    };
    for (const row& r : rows) EXPECT_EQ(audio_room_grant(r.queued, r.capacity), r.want) << r.queued << "/" << r.capacity;
}

TEST(Grants, SendRoomIsWholeUnitsOf64Bytes) {
    struct row {
        // A part of a unit is not granted: 65535 / 64 gives 1023. The last row is 1 << 34 units,
        // whose low 16 bits are zero, so cutting the number instead of limiting it would grant
        // nothing.
        uint64_t free_bytes;
        uint16_t want;
    } rows[] = {{0, 0}, {63, 0}, {64, 1}, {65535, 1023}, {65536, 1024}, {64ull * 65535, 65535}, {1ull << 40, 65535}};
    for (const row& r : rows) EXPECT_EQ(send_room_grant(r.free_bytes), r.want) << r.free_bytes;
}
