// parent/input.cpp: input records in the kit's convention (guest/ollix_input.h),
// with the press counts that keep a tap visible through the sandbox's merging.
#include "input.h"

// The device in the key keeps equal codes on two devices apart: device 1, code 30 gives 65566,
// device 0 gives 30.
static uint32_t key_id(uint8_t device, uint16_t code) {
    return (uint32_t)device << 16 | code;
}

// The code travels in the header's len, the value in a and the device in b.
static record_header keyed_value(uint8_t device, uint16_t code, int32_t value) {
    return record_header{IN_KEYED_VALUE, 0, code, (int16_t)value, (int16_t)device};
}

record_header input_key(input_state* st, uint8_t device, uint16_t code, bool down) {
    uint32_t id = key_id(device, code);
    // A key not seen before starts at count 0 and up, so its first press counts 1.
    uint16_t& presses = st->presses[id];
    bool& was_down = st->down[id];
    // Only the change from up to down counts: down, down, up carries 1, 1, 1. After 16383 the
    // count wraps to 0.
    if (down && !was_down) presses = (uint16_t)((presses + 1) & 0x3FFF);
    was_down = down;
    return keyed_value(device, code, OLLIX_KEY_VALUE(down, presses));
}

record_header input_key_counted(input_state* st, uint8_t device, uint16_t code, bool down, uint16_t presses) {
    uint32_t id = key_id(device, code);
    st->presses[id] = presses & 0x3FFF;
    // Kept so that a later input_key goes on from here: after a press given as 5, a repeat stays
    // at 5 and a release and new press give 6.
    st->down[id] = down;
    return keyed_value(device, code, OLLIX_KEY_VALUE(down, presses));
}

// Leaves input_state alone, so a pad that returns goes on from its old press counts.
record_header input_pad_present(int pad, bool present) {
    return keyed_value(input_pad_device(pad), OLLIX_PAD_PRESENT, present ? 1 : 0);
}

record_header input_pad_stick(int pad, uint16_t stick, int16_t x, int16_t y) {
    // x and y fill a and b, so the device goes in sub here.
    return record_header{IN_KEYED_PAIR, input_pad_device(pad), stick, x, y};
}

record_header input_pointer(int16_t x, int16_t y) {
    return record_header{IN_KEYED_PAIR, 0, OLLIX_PAIR_POINTER, x, y};  // sub 0: the mouse's pairs
}

record_header input_motion(int16_t dx, int16_t dy) {
    return record_header{IN_DELTA, 0, 0, dx, dy};
}

record_header input_wheel(int16_t dx, int16_t dy) {
    return record_header{IN_WHEEL, 0, 0, dx, dy};
}
