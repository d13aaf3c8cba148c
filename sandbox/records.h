// sandbox/records.h: the wire format of the link between the sandbox and its parent.
// Every record starts with the same 8-byte little-endian header in both directions;
// this header names the record types and packs and unpacks the header. It has no
// dependency on the rest of the sandbox, so front ends include it too.
#pragma once

#include <stdint.h>
#include <string.h>

// Input records, parent to sandbox. Only IN_DATA carries a payload (len bytes);
// every other input record is 8 bytes long whatever its len says.
enum {
    IN_DELTA = 3,        // a, b: signed deltas; merged with a waiting IN_DELTA by summing
    IN_QUIT = 6,         // the main loop stops after the batch that holds it
    IN_DATA = 7,         // len bytes of payload for ollix_on_data
    IN_RESIZE = 8,       // a, b: the new size, for ollix_on_resize
    IN_AUDIO_ROOM = 9,   // len: audio frames the parent will accept (replaces the grant)
    IN_SEND_ROOM = 10,   // len: send allowance in units of 64 bytes (replaces the grant)
    IN_KEYED_VALUE = 12, // key (len, b), value a; a waiting one with the same key takes the new a
    IN_KEYED_PAIR = 13,  // key (sub, len), values a, b; a waiting one with the same key takes both
    // Parent-clocked mode (-clock parent) only: one pass of the main loop. len:
    // how many milliseconds the step lasts for a guest that set no rate. In the
    // default mode it is a pass-through record like any other.
    IN_STEP = 15,
};

// Output records, sandbox to parent. OUT_SEND and OUT_LOG carry len bytes,
// OUT_AUDIO len x 4 bytes; the others are 8 bytes long.
enum {
    OUT_SEND = 1,        // len: bytes of guest data, 1..4096
    OUT_AUDIO = 2,       // len: 4-byte audio frames, 1..8192
    OUT_TICK = 3,        // a: the update rate asked for, 0..240
    OUT_LOG = 4,         // len: bytes of text, no trailing NUL
    OUT_FRAME = 5,       // len: low 16 bits of frame_number after the publish
    OUT_TEXT_INPUT = 6,  // a: 1 to ask for text input, 0 to end it
    OUT_MOUSE_MODE = 7,  // a: mouse mode 0..3
    OUT_RUMBLE = 8,      // sub: pad 0..3, a: first, b: second, len: third
};

constexpr int RECORD_HEADER_BYTES = 8;

// One record header as its five fields.
struct record_header {
    uint8_t type;   // record type
    uint8_t sub;    // small per-type value (pad number, key part)
    uint16_t len;   // payload length, or a per-type value
    int16_t a;      // first signed value
    int16_t b;      // second signed value
};
static_assert(sizeof(record_header) == 8, "a record header is 8 bytes");

// Packs a header into its 8 wire bytes, little-endian.
inline void header_pack(const record_header& h, uint8_t out[RECORD_HEADER_BYTES]) {
    uint16_t a = (uint16_t)h.a, b = (uint16_t)h.b;
    out[0] = h.type;
    out[1] = h.sub;
    out[2] = (uint8_t)(h.len & 0xFF);
    out[3] = (uint8_t)(h.len >> 8);
    out[4] = (uint8_t)(a & 0xFF);
    out[5] = (uint8_t)(a >> 8);
    out[6] = (uint8_t)(b & 0xFF);
    out[7] = (uint8_t)(b >> 8);
}

// Unpacks 8 wire bytes into a header.
inline record_header header_unpack(const uint8_t in[RECORD_HEADER_BYTES]) {
    record_header h;
    h.type = in[0];
    h.sub = in[1];
    h.len = (uint16_t)(in[2] | (in[3] << 8));
    h.a = (int16_t)(uint16_t)(in[4] | (in[5] << 8));
    h.b = (int16_t)(uint16_t)(in[6] | (in[7] << 8));
    return h;
}

// Payload bytes that follow an output record's header.
inline uint32_t output_payload_bytes(const record_header& h) {
    if (h.type == OUT_SEND || h.type == OUT_LOG) return h.len;
    if (h.type == OUT_AUDIO) return (uint32_t)h.len * 4;
    return 0;
}
