// tests/e2e/services_test.cpp: the core host functions through the probe guest:
// their clamps, traps, quiet failures and records, and frames read by the parent
// under the sequence counter while several guest threads present.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness.h"
#include "probe.h"

namespace {

// The records of `type` among those that came before the last answer.
std::vector<out_record> seen_of(const probe& p, uint8_t type) {
    std::vector<out_record> out;
    for (const out_record& r : p.seen)
        if (r.header.type == type) out.push_back(r);
    return out;
}

// True when the last command's call trapped with `text` (no answer came).
bool trapped(probe& p, const std::string& text) {
    // The probe calls host functions from inside ollix_on_data, so a trap in one shows up as that
    // export's failure line. The wait is for that line first, and only then is the service's own
    // text looked for, anywhere in stderr.
    return sandbox_wait_stderr(p.s, "mallowbox: ollix_on_data: ", 5000) &&
           sandbox_stderr(p.s).find(text) != std::string::npos;
}

}  // namespace

TEST(Present, SizesAndPixelRangesAtTheirEdges) {
    // This first probe only supplies the addresses for the table. The cases run in fresh probes
    // started with the same arguments, so scratch and the memory size must come out the same
    // there.
    probe p;
    ASSERT_TRUE(p.begin({}, 16, 8));
    uint32_t end = p.memory_size();
    // A full frame is 16 * 8 * 4 = 512 bytes, so pixels at end - 512 finish on the memory's last
    // byte and pixels at end - 511 reach one byte past it. The size cases vary one side at a time,
    // and the last case is wrong in both size and address to pin down which test comes first.
    struct {
        const char* what;
        int32_t pixels, width, height;
        const char* trap;  // null: presents
    } cases[] = {
        {"the whole capacity", (int32_t)p.scratch, 16, 8, nullptr},
        {"one pixel", (int32_t)p.scratch, 1, 1, nullptr},
        {"the last byte is the memory's last", (int32_t)(end - 16 * 8 * 4), 16, 8, nullptr},
        {"one byte further", (int32_t)(end - 16 * 8 * 4 + 1), 16, 8, "present: pixels out of bounds"},
        {"width above the capacity", (int32_t)p.scratch, 17, 8, "present: size out of range"},
        {"height above the capacity", (int32_t)p.scratch, 16, 9, "present: size out of range"},
        {"width 0", (int32_t)p.scratch, 0, 8, "present: size out of range"},
        {"negative height", (int32_t)p.scratch, 4, -1, "present: size out of range"},
        {"size tested before memory", -1, 17, 8, "present: size out of range"},
    };
    for (auto& c : cases) {
        probe q;
        ASSERT_TRUE(q.begin({}, 16, 8));
        // A call that traps sends no answer, so the cases expecting a trap get a shorter wait.
        std::optional<int32_t> r = q.call(FN_PRESENT, {c.pixels, c.width, c.height, 0}, c.trap ? 1000 : 5000);
        if (c.trap) {
            EXPECT_FALSE(r.has_value()) << c.what;
            EXPECT_TRUE(trapped(q, c.trap)) << c.what << ": " << sandbox_stderr(q.s);
        } else {
            EXPECT_TRUE(r.has_value()) << c.what << ": " << sandbox_stderr(q.s);
            EXPECT_EQ(seen_of(q, OUT_FRAME).size(), 1u) << c.what;
        }
    }
}

TEST(Present, TheParentReadsTheFrameAndItsHeader) {
    probe p;
    ASSERT_TRUE(p.begin({}, 16, 8));
    std::string pixels;
    // The 32 bytes run 0, 3, 6 up to 93, all different, so a shifted or swapped byte would show in
    // the comparison below.
    for (int i = 0; i < 4 * 2 * 4; i++) pixels += (char)(i * 3);
    ASSERT_TRUE(p.poke(p.scratch, pixels));
    ASSERT_TRUE(p.call(FN_PRESENT, {(int32_t)p.scratch, 4, 2, 3}));
    std::vector<out_record> frames = seen_of(p, OUT_FRAME);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.len, 1);
    frame_copy got;
    ASSERT_TRUE(frame_file_read(&p.frame, &got));
    EXPECT_EQ(got.width, 4u);
    EXPECT_EQ(got.height, 2u);
    EXPECT_EQ(got.flags, 1u);  // flags 3 keeps bit 0
    EXPECT_EQ(got.frame_number, 1u);
    EXPECT_EQ(std::string(got.pixels.begin(), got.pixels.end()), pixels);
    // One present moves the counter on by two; the threaded test below expects the same step for
    // each of its frames.
    EXPECT_EQ(got.seq, 2u);
}

TEST(Present, AReaderNeverAcceptsATornFrameWhileThreadsPresent) {
    probe p;
    ASSERT_TRUE(p.begin({}, 64, 64));
    const int threads = 4, frames = 1500;
    // The command is sent without waiting for its end, because the reads below have to overlap
    // with the presents.
    sandbox_send_data(p.s, probe_command(PROBE_PRESENT_LOOP, {threads, frames, 64, 64}));
    long accepted = 0, torn = 0;
    std::string last;
    for (;;) {
        frame_copy f;
        // A copy of any other size is not counted, so the pixel loop below has 64 * 64 pixels to
        // read.
        if (frame_file_read(&p.frame, &f, 100) && f.pixels.size() == 64 * 64 * 4) {
            accepted++;
            // This relies on the guest filling each frame with a single value: a copy holding two
            // different values is a mix of two frames.
            const uint32_t* px = (const uint32_t*)f.pixels.data();
            for (size_t i = 1; i < 64 * 64; i++)
                if (px[i] != px[0]) {
                    torn++;
                    break;
                }
        }
        out_record r;
        // The zero timeout keeps this a poll, so frame reads go on between records. Taking one
        // record each round also drains the output pipe while the guest presents.
        if (sandbox_next_record(p.s, &r, 0) && r.header.type == OUT_LOG && r.text() == "presented") break;
        // Without this the loop would never end if the sandbox died before logging "presented".
        if (sandbox_wait(p.s, 0).exited) break;
    }
    EXPECT_EQ(torn, 0);
    // With no accepted frame, the count of torn ones would be zero and prove nothing.
    EXPECT_GT(accepted, 0);
    // 4 threads of 1,500 frames make 6,000 frames and a counter of 12,000, so no present may be
    // lost or counted twice when threads collide.
    EXPECT_EQ(frame_file_field(&p.frame, &frame_header::frame_number), (uint32_t)(threads * frames));
    EXPECT_EQ(frame_file_field(&p.frame, &frame_header::seq), (uint32_t)(2 * threads * frames));
}

TEST(FrameCapacity, WritesBothOrTraps) {
    probe p;
    ASSERT_TRUE(p.begin({}, 300, 200));
    uint32_t end = p.memory_size();
    ASSERT_TRUE(p.call(FN_FRAME_CAPACITY, {(int32_t)p.scratch, (int32_t)p.scratch + 4}));
    std::string both = p.peek(p.scratch, 8).value_or("");
    EXPECT_EQ(from_le32(both, 0), 300);
    EXPECT_EQ(from_le32(both, 4), 200);
    ASSERT_TRUE(p.call(FN_FRAME_CAPACITY, {(int32_t)p.scratch + 1, (int32_t)p.scratch + 1}));  // unaligned
    // Both pointers are the same, so the second write covers the first. The fallback "xxxx" cannot
    // read as 200, which makes a failed peek fail the test too.
    EXPECT_EQ(from_le32(p.peek(p.scratch + 1, 4).value_or("xxxx")), 200);  // the height wins
    // end - 4 is the last address where a 4-byte value fits; the end - 3 used below leaves its
    // last byte outside.
    EXPECT_TRUE(p.call(FN_FRAME_CAPACITY, {(int32_t)end - 4, (int32_t)end - 4}).has_value());
    ASSERT_TRUE(p.poke(p.scratch, std::string(8, '\0')));
    EXPECT_FALSE(p.call(FN_FRAME_CAPACITY, {(int32_t)p.scratch, (int32_t)end - 3}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "frame_capacity: pointer out of bounds"));
}

TEST(FrameCapacity, NothingIsWrittenWhenTheSecondPointerIsOut) {
    probe p;
    ASSERT_TRUE(p.begin({}, 300, 200));
    uint32_t end = p.memory_size();
    ASSERT_TRUE(p.poke(p.scratch, "keep"));
    // The first pointer is good, so a service that wrote the width before checking the second
    // pointer would overwrite "keep". The peek afterwards also needs the guest to go on answering
    // after a trap.
    EXPECT_FALSE(p.call(FN_FRAME_CAPACITY, {(int32_t)p.scratch, (int32_t)end}, 1000).has_value());
    ASSERT_TRUE(trapped(p, "frame_capacity: pointer out of bounds"));
    EXPECT_EQ(p.peek(p.scratch, 4).value_or(""), "keep");
}

TEST(Log, LengthsAndRanges) {
    probe p;
    ASSERT_TRUE(p.begin());
    uint32_t end = p.memory_size();
    ASSERT_TRUE(p.poke(p.scratch, std::string(4096, 'L')));
    // A text of 4,096 bytes is the longest that goes out. One of 4,097 is dropped whole, not cut
    // to fit, while length 0 still makes an empty record.
    struct {
        int32_t text, length;
        int sent;  // -1: no record
    } cases[] = {
        {(int32_t)p.scratch, 4096, 4096},
        {(int32_t)p.scratch, 4097, -1},
        {(int32_t)p.scratch, -1, -1},
        {(int32_t)p.scratch, 0, 0},
        {(int32_t)end - 5, 5, 5},
        {(int32_t)end - 5, 6, -1},  // outside memory: quietly nothing
        {-1, 2, -1},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(p.call(FN_LOG, {c.text, c.length}).has_value()) << c.length;  // never traps
        // The answer to a call is itself a log line ("r=..."), which the seen records leave out;
        // that is why an empty list can mean that the call logged nothing.
        std::vector<out_record> logs = seen_of(p, OUT_LOG);
        if (c.sent < 0) {
            EXPECT_TRUE(logs.empty()) << c.length;
        } else {
            ASSERT_EQ(logs.size(), 1u) << c.length;
            EXPECT_EQ(logs[0].header.len, c.sent);
            EXPECT_EQ(logs[0].payload.size(), (size_t)c.sent);
        }
    }
}

TEST(SmallRecords, TickTextMouseAndRumbleAreClamped) {
    probe p;
    ASSERT_TRUE(p.begin());
    // Out-of-range values are not all treated alike. The tick rate is held to 0..240 and any
    // nonzero text input becomes 1, but mouse mode 4 falls back to 0, not to the nearest valid 3.
    // For rumble the arguments go to sub, a, b and len in that order: 9 becomes 3, -3 becomes 0,
    // 40000 becomes 32767 and 70000 becomes 65535.
    struct {
        int fn;
        std::vector<int32_t> args;
        record_header want;
    } cases[] = {
        {FN_SET_TICK, {-5}, {OUT_TICK, 0, 0, 0, 0}},
        {FN_SET_TICK, {1000}, {OUT_TICK, 0, 0, 240, 0}},
        {FN_SET_TICK, {0}, {OUT_TICK, 0, 0, 0, 0}},
        {FN_SET_TICK, {0}, {OUT_TICK, 0, 0, 0, 0}},  // every call writes, unchanged or not
        {FN_TEXT_INPUT, {7}, {OUT_TEXT_INPUT, 0, 0, 1, 0}},
        {FN_TEXT_INPUT, {0}, {OUT_TEXT_INPUT, 0, 0, 0, 0}},
        {FN_MOUSE_MODE, {3}, {OUT_MOUSE_MODE, 0, 0, 3, 0}},
        {FN_MOUSE_MODE, {4}, {OUT_MOUSE_MODE, 0, 0, 0, 0}},
        {FN_MOUSE_MODE, {-1}, {OUT_MOUSE_MODE, 0, 0, 0, 0}},
        {FN_PAD_RUMBLE, {9, -3, 40000, 70000}, {OUT_RUMBLE, 3, 65535, 0, 32767}},
        {FN_PAD_RUMBLE, {1, 100, 200, 300}, {OUT_RUMBLE, 1, 300, 100, 200}},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(p.call(c.fn, c.args).has_value());
        std::vector<out_record> got = seen_of(p, c.want.type);
        ASSERT_EQ(got.size(), 1u) << c.fn;
        const record_header& h = got[0].header;
        EXPECT_EQ(h.sub, c.want.sub) << c.fn;
        EXPECT_EQ(h.len, c.want.len) << c.fn;
        EXPECT_EQ(h.a, c.want.a) << c.fn;
        EXPECT_EQ(h.b, c.want.b) << c.fn;
        EXPECT_TRUE(got[0].payload.empty());
    }
}

TEST(Send, AllOrNothingWithinTheAllowance) {
    probe p;
    ASSERT_TRUE(p.begin());
    uint32_t end = p.memory_size();
    ASSERT_TRUE(p.poke(p.scratch, std::string(4096, 'S')));
    // Nothing granted: 0, even for memory outside the guest's (no trap).
    EXPECT_EQ(p.call(FN_SEND, {-1, 100}), 0);
    sandbox_send(p.s, IN_SEND_ROOM, 0, 1, 0, 0);  // 64 bytes
    // One byte over the allowance sends nothing and uses none of it up, which the full 64-byte
    // send below depends on.
    EXPECT_EQ(p.call(FN_SEND, {(int32_t)p.scratch, 65}), 0);
    EXPECT_TRUE(seen_of(p, OUT_SEND).empty());
    EXPECT_EQ(p.call(FN_SEND, {(int32_t)p.scratch, 64}), 64);
    std::vector<out_record> sent = seen_of(p, OUT_SEND);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.len, 64);
    EXPECT_EQ(sent[0].text(), std::string(64, 'S'));
    EXPECT_EQ(p.call(FN_SEND_ROOM), 0);
    // 1,000 units of 64 bytes grant 64,000, yet the room reported stops at the 4,096 one send can
    // carry. So the 4,097 bytes tried below are refused by that limit, not by the allowance.
    sandbox_send(p.s, IN_SEND_ROOM, 0, 1000, 0, 0);
    EXPECT_EQ(p.call(FN_SEND_ROOM), 4096);
    EXPECT_EQ(p.call(FN_SEND, {(int32_t)p.scratch, 0}), 0);
    EXPECT_EQ(p.call(FN_SEND, {(int32_t)p.scratch, 4097}), 0);
    EXPECT_EQ(p.call(FN_SEND, {(int32_t)end - 10, 10}), 10);
    // The allowance covers 11 bytes, so this call gets as far as the memory check and traps,
    // unlike the first call of the test, which returned 0 for a bad address.
    EXPECT_FALSE(p.call(FN_SEND, {(int32_t)end - 10, 11}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "send: data out of bounds"));
}

TEST(Audio, TakesWhatTheAllowancePermits) {
    probe p;
    ASSERT_TRUE(p.begin());
    uint32_t end = p.memory_size();
    EXPECT_EQ(p.call(FN_AUDIO_WRITE, {(int32_t)p.scratch, 10}), 0);  // nothing granted
    sandbox_send(p.s, IN_AUDIO_ROOM, 0, 20000, 0, 0);
    // Unlike send, audio_write takes a part: the smallest of the 10,000 frames asked for, the
    // 20,000 granted and the 8,192 one call can carry. At 4 bytes a frame that makes a payload of
    // 32,768 bytes, and 20,000 - 8,192 = 11,808 frames of room remain.
    EXPECT_EQ(p.call(FN_AUDIO_WRITE, {(int32_t)p.scratch, 10000}), 8192);
    std::vector<out_record> audio = seen_of(p, OUT_AUDIO);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].header.len, 8192);
    EXPECT_EQ(audio[0].payload.size(), 8192u * 4);
    EXPECT_EQ(p.call(FN_AUDIO_ROOM), 11808);
    EXPECT_EQ(p.call(FN_AUDIO_WRITE, {(int32_t)p.scratch, 0}), 0);
    EXPECT_EQ(p.call(FN_AUDIO_WRITE, {(int32_t)p.scratch, -4}), 0);
    // The grant replaces the 11,808 frames left over, so exactly 100 may be taken. They fill the
    // 400 bytes up to the end of memory.
    sandbox_send(p.s, IN_AUDIO_ROOM, 0, 100, 0, 0);
    // Only the frames taken must lie in memory: 100 of the 1000 asked for.
    EXPECT_EQ(p.call(FN_AUDIO_WRITE, {(int32_t)end - 400, 1000}), 100);
    EXPECT_EQ(p.call(FN_AUDIO_ROOM), 0);
    // One more frame granted means 404 bytes from the same address, four past the end, and the
    // same call now traps.
    sandbox_send(p.s, IN_AUDIO_ROOM, 0, 101, 0, 0);
    EXPECT_FALSE(p.call(FN_AUDIO_WRITE, {(int32_t)end - 400, 1000}, 1000).has_value());
    EXPECT_TRUE(trapped(p, "audio_write: frames out of bounds"));
}

TEST(Clock, TimeAndProcessors) {
    probe p;
    ASSERT_TRUE(p.begin());
    int32_t first = p.call(FN_TIME_MS).value_or(-1);
    usleep(200 * 1000);
    int32_t second = p.call(FN_TIME_MS).value_or(-1);
    EXPECT_GE(first, 0);
    // The upper bound is wide enough for a slow machine but still catches a wrong unit: in
    // microseconds the pause would read as about 200,000.
    EXPECT_GE(second - first, 190);
    EXPECT_LT(second - first, 5000);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(p.call(FN_CPU_COUNT), (int32_t)(online > 64 ? 64 : online));
}

TEST(Quit, EndsAtOnceWithTheGuestsStatus) {
    // Statuses 0, 7 and 125 come through unchanged, while 126 and -1 both end as 1.
    struct {
        int32_t status;
        int exit_code;
    } cases[] = {{0, 0}, {125, 125}, {126, 1}, {-1, 1}, {7, 7}};
    for (auto& c : cases) {
        probe p;
        ASSERT_TRUE(p.begin());
        // The command is sent raw because a call that quits never answers; each status needs its
        // own probe for the same reason.
        sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_QUIT, c.status}));
        exit_status status = sandbox_wait(p.s, 5000);
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, c.exit_code) << c.status;
        EXPECT_EQ(p.next_log(0), "<none>");  // no answer was written after quit
    }
}

TEST(InputPending, AnswersOneAfterTheEndOfInput) {
    probe p;
    ASSERT_TRUE(p.begin());
    EXPECT_EQ(p.call(FN_INPUT_PENDING), 0);
    // The spin holds the guest inside ollix_on_data while the call is queued and the input closed
    // behind it. When the call finally runs, the answer 1 comes from the end of input, as no
    // record is left after it.
    sandbox_send_data(p.s, probe_command(PROBE_SPIN, {300}));
    ASSERT_EQ(p.next_log(), "spin");
    sandbox_send_data(p.s, probe_command(PROBE_CALL, {FN_INPUT_PENDING}));
    sandbox_close_input(p.s);  // ends while the probe spins; the call is still delivered
    EXPECT_EQ(p.next_log(), "spun");
    EXPECT_EQ(p.next_log(), "r=1");
    EXPECT_EQ(sandbox_wait(p.s, 5000).code, 0);
}
