// parent/input.h: the kit's input convention on the front end's side (the guest's
// side is guest/ollix_input.h): input records for keys, buttons, sticks, the
// pointer, motion, the wheel and text, and the press counts keys carry.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "ollix_input.h"
#include "records.h"

// Press counts per (device, key), so that every key value carries how often its
// key went down. One per session: counts start at 0. One thread at a time.
struct input_state {
    std::map<uint32_t, uint16_t> presses;  // device << 16 | code -> presses so far
    std::map<uint32_t, bool> down;         // device << 16 | code -> last state sent
};

// An IN_KEYED_VALUE for a key, mouse button or pad button going down or up on
// `device` (OLLIX_DEV_*). A press counts one more; a repeated state (a key held
// down that reports again) counts nothing and gives the same value.
record_header input_key(input_state* st, uint8_t device, uint16_t code, bool down);

// The same with the press count given, for replays: the state's count follows it.
record_header input_key_counted(input_state* st, uint8_t device, uint16_t code, bool down, uint16_t presses);

// Gamepad `pad` (0..3) connected or removed.
record_header input_pad_present(int pad, bool present);

// A pad's stick (OLLIX_STICK_*) at x, y.
record_header input_pad_stick(int pad, uint16_t stick, int16_t x, int16_t y);

// The pointer at x, y in frame pixels (-1, -1: outside the picture).
record_header input_pointer(int16_t x, int16_t y);

// Mouse motion in window pixels.
record_header input_motion(int16_t dx, int16_t dy);

// Wheel steps, right and away from the user.
record_header input_wheel(int16_t dx, int16_t dy);

// A device number for a pad (0..3).
inline uint8_t input_pad_device(int pad) {
    return (uint8_t)(OLLIX_DEV_PAD0 + pad);
}
