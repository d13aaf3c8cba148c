// tests/kit/unit/trace_test.cpp: the decoder of --verbose: each record in and out
// as its one line, the game's text in it made printable.
#include <gtest/gtest.h>

#include "ollix_input.h"
#include "trace.h"

// Runs record_describe over a table in which each row holds a direction, a header, a payload and
// the one line expected for them. The flag `output` tells which way the record travels, and a type
// number without a name still gives a line, with its raw fields in it. The rows also cover control
// bytes made printable, a payload cut after 32 bytes, and a mode number that has no name.
TEST(RecordDescribe, EachRecordInWords) {
    struct row {
        bool output;
        // `len` is no byte count for every type: the audio row has 800 with a payload of 3200
        // bytes, four to a frame, so the payload's size is passed separately.
        record_header h;
        // The payload holding a zero byte is built with its length, 5; from the bare literal the
        // string would end after "ab".
        std::string payload, want;
    } rows[] = {
        {true, {OUT_LOG, 0, 11, 0, 0}, "hi \x1b[31mred", "log hi \\x1b[31mred"},
        {true, {OUT_LOG, 0, 0, 0, 0}, "", "log "},
        {true, {OUT_SEND, 0, 5, 0, 0}, std::string("ab\0\n\xff", 5), "send 5 bytes \"ab\\x00\\n\\xff\""},
        {true, {OUT_SEND, 0, 40, 0, 0}, std::string(40, 'x'), "send 40 bytes \"" + std::string(32, 'x') + "\"..."},
        {true, {OUT_AUDIO, 0, 800, 0, 0}, std::string(3200, '\0'), "audio 800 frames"},
        {true, {OUT_TICK, 0, 0, 60, 0}, "", "tick 60 per second"},
        {true, {OUT_FRAME, 0, 65535, 0, 0}, "", "frame 65535"},
        {true, {OUT_TEXT_INPUT, 0, 0, 1, 0}, "", "text-input on"},
        {true, {OUT_TEXT_INPUT, 0, 0, 0, 0}, "", "text-input off"},
        {true, {OUT_MOUSE_MODE, 0, 0, OLLIX_MOUSE_RELATIVE, 0}, "", "mouse-mode 2 relative"},
        {true, {OUT_MOUSE_MODE, 0, 0, 9, 0}, "", "mouse-mode 9 unknown"},
        {true, {OUT_RUMBLE, 1, 300, 1000, 2000}, "", "rumble pad 1 low 1000 high 2000 for 300 ms"},
        {true, {200, 1, 2, -3, 4}, "", "type 200 sub 1 len 2 a -3 b 4"},
        {false, {IN_KEYED_VALUE, 0, OLLIX_KEY_SPACE, OLLIX_KEY_VALUE(1, 3), OLLIX_DEV_KEYBOARD}, "", "key space down 3"},
        {false, {IN_KEYED_PAIR, 0, OLLIX_PAIR_POINTER, 10, -1}, "", "point 10 -1"},
        {false, {IN_DATA, 0, 4, 0, 0}, "h\xc3\xa9\x1b", "text \"h\xc3\xa9\\x1b\""},
        {false, {IN_RESIZE, 0, 0, 640, 480}, "", "resize 640 480"},
        {false, {IN_QUIT, 0, 0, 0, 0}, "", "quit"},
        {false, {IN_AUDIO_ROOM, 0, 4096, 0, 0}, "", "audio-room 4096 frames"},
        {false, {IN_SEND_ROOM, 0, 1024, 0, 0}, "", "send-room 1024 x 64 bytes"},
        {false, {IN_STEP, 0, 17, 0, 0}, "", "step of 17 ms"},
        {false, {99, 1, 2, 3, 4}, "", "raw 99 1 2 3 4"},
    };
    for (const row& r : rows)
        EXPECT_EQ(record_describe(r.output, r.h, (const uint8_t*)r.payload.data(), r.payload.size()), r.want)
            << r.want;
}
