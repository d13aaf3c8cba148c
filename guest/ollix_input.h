/* guest/ollix_input.h: the input and audio convention of the kit's front ends
 * (mallowbox-play, mallowbox-run) and its games: constants and inline decoders
 * only, so front ends written in C++ include it too. The sandbox gives these
 * records no meaning; this header is the agreement between parent and guest. */

/* Every input is sent as state, not as an event, so that the sandbox's merging of
 * a burst behind a busy guest loses nothing:
 *
 *   what                 record          key                          values
 *   key                  IN_KEYED_VALUE  len = key code, b = 0        a = key value (below)
 *   mouse button         IN_KEYED_VALUE  len = 1..5, b = 1            a = key value
 *   gamepad button       IN_KEYED_VALUE  len = button, b = 16 + pad   a = key value
 *   gamepad present      IN_KEYED_VALUE  len = 255, b = 16 + pad      a = 1 connected, 0 removed
 *   pointer position     IN_KEYED_PAIR   sub = 0, len = 0             a, b = frame pixels (-1, -1: outside)
 *   gamepad stick        IN_KEYED_PAIR   sub = 16 + pad, len = 0..2   a, b = -32768..32767 (triggers 0..32767)
 *   mouse motion         IN_DELTA                                     a, b = window pixels (raw when relative)
 *   mouse wheel          OLLIX_IN_WHEEL                               a, b = steps right, steps away
 *   text typed           IN_DATA                                      UTF-8 bytes, while text input is on
 *   window size          IN_RESIZE                                    a, b = the window's size in pixels
 *   window closed        IN_QUIT
 *
 * A key value keeps the state in bit 0 (1: down) and, in bits 1..14, how many
 * times the key has gone down so far (modulo 16,384). A tap that is merged into
 * its own release still shows as a changed count. The wheel has a pass-through
 * type of its own, never merged: only IN_DELTA sums, and it belongs to motion.
 *
 * Requests to the parent: ollix_mouse_mode(OLLIX_MOUSE_*), ollix_text_input(1)
 * while typing is wanted, ollix_pad_rumble(pad, low motor, high motor, ms).
 *
 * Audio frames are 2 x int16 little-endian (left, right) at 48,000 Hz. The parent
 * grants the room its queue has left (IN_AUDIO_ROOM): write what audio_room()
 * allows, a few updates ahead at most. ollix_sound.h's mixer does all of this.
 */
#ifndef OLLIX_INPUT_H
#define OLLIX_INPUT_H

#include <stdint.h>

/* The link's table of records: installed beside this header, in the tree in wire/. */
#if __has_include("record_types.h")
#include "record_types.h"
#else
#include "../wire/record_types.h"
#endif

#define OLLIX_AUDIO_RATE 48000  /* frames per second */
#define OLLIX_AUDIO_FRAME_BYTES 4

/* The pass-through type of the wheel, OLLIX_IN_WHEEL (14), comes with the other
 * record types from record_types.h. */

/* Devices: the `b` of an IN_KEYED_VALUE, the `sub` of an IN_KEYED_PAIR. */
enum {
    OLLIX_DEV_KEYBOARD = 0,
    OLLIX_DEV_MOUSE = 1,
    OLLIX_DEV_PAD0 = 16, /* pads 0..3 are 16..19 */
    OLLIX_PADS = 4,
};

/* IN_KEYED_PAIR keys (len) of the mouse device 0 and of each pad. */
enum {
    OLLIX_PAIR_POINTER = 0,      /* sub 0 */
    OLLIX_STICK_LEFT = 0,        /* sub 16 + pad */
    OLLIX_STICK_RIGHT = 1,
    OLLIX_STICK_TRIGGERS = 2,    /* a: left trigger, b: right trigger */
};

/* Key codes: the USB HID keyboard usage ids, by position on a US keyboard. */
enum {
    OLLIX_KEY_A = 4, /* ... OLLIX_KEY_A + 25 is Z */
    OLLIX_KEY_1 = 30, /* ... OLLIX_KEY_1 + 8 is 9 */
    OLLIX_KEY_0 = 39,
    OLLIX_KEY_ENTER = 40,
    OLLIX_KEY_ESCAPE = 41,
    OLLIX_KEY_BACKSPACE = 42,
    OLLIX_KEY_TAB = 43,
    OLLIX_KEY_SPACE = 44,
    OLLIX_KEY_MINUS = 45,
    OLLIX_KEY_EQUALS = 46,
    OLLIX_KEY_F1 = 58, /* ... OLLIX_KEY_F1 + 11 is F12 */
    OLLIX_KEY_INSERT = 73,
    OLLIX_KEY_HOME = 74,
    OLLIX_KEY_PAGE_UP = 75,
    OLLIX_KEY_DELETE = 76,
    OLLIX_KEY_END = 77,
    OLLIX_KEY_PAGE_DOWN = 78,
    OLLIX_KEY_RIGHT = 79,
    OLLIX_KEY_LEFT = 80,
    OLLIX_KEY_DOWN = 81,
    OLLIX_KEY_UP = 82,
    OLLIX_KEY_LEFT_CTRL = 224,
    OLLIX_KEY_LEFT_SHIFT = 225,
    OLLIX_KEY_LEFT_ALT = 226,
    OLLIX_KEY_LEFT_GUI = 227,
    OLLIX_KEY_RIGHT_CTRL = 228,
    OLLIX_KEY_RIGHT_SHIFT = 229,
    OLLIX_KEY_RIGHT_ALT = 230,
    OLLIX_KEY_RIGHT_GUI = 231,
};

/* Mouse buttons (len, device OLLIX_DEV_MOUSE). */
enum {
    OLLIX_MOUSE_LEFT = 1,
    OLLIX_MOUSE_MIDDLE = 2,
    OLLIX_MOUSE_RIGHT = 3,
    OLLIX_MOUSE_X1 = 4,
    OLLIX_MOUSE_X2 = 5,
};

/* Gamepad buttons (len, device OLLIX_DEV_PAD0 + pad), the usual layout names. */
enum {
    OLLIX_PAD_A = 0,
    OLLIX_PAD_B = 1,
    OLLIX_PAD_X = 2,
    OLLIX_PAD_Y = 3,
    OLLIX_PAD_BACK = 4,
    OLLIX_PAD_GUIDE = 5,
    OLLIX_PAD_START = 6,
    OLLIX_PAD_LEFT_STICK = 7,
    OLLIX_PAD_RIGHT_STICK = 8,
    OLLIX_PAD_LEFT_SHOULDER = 9,
    OLLIX_PAD_RIGHT_SHOULDER = 10,
    OLLIX_PAD_UP = 11,
    OLLIX_PAD_DOWN = 12,
    OLLIX_PAD_LEFT = 13,
    OLLIX_PAD_RIGHT = 14,
    OLLIX_PAD_PRESENT = 255, /* a: 1 connected, 0 removed */
};

/* Mouse modes for ollix_mouse_mode. */
enum {
    OLLIX_MOUSE_NORMAL = 0,   /* pointer shown; positions and motion */
    OLLIX_MOUSE_HIDDEN = 1,   /* pointer hidden over the window */
    OLLIX_MOUSE_RELATIVE = 2, /* pointer hidden and held: motion only */
    OLLIX_MOUSE_CONFINED = 3, /* pointer shown and kept inside the window */
};

/* A key value: down state and press count. */
#define OLLIX_KEY_VALUE(down, presses) ((int32_t)((((uint32_t)(presses) & 0x3FFFu) << 1) | ((down) ? 1u : 0u)))
#define OLLIX_KEY_IS_DOWN(value) (((value) & 1) != 0)
#define OLLIX_KEY_PRESSES(value) ((((uint32_t)(value)) >> 1) & 0x3FFFu)

/* Presses of a key since `*seen` (the count last looked at), which it updates.
 * Nonzero for a tap even when its release was merged into it. */
static inline uint32_t ollix_key_new_presses(int32_t value, uint16_t* seen) {
    uint32_t now = OLLIX_KEY_PRESSES(value);
    uint32_t fresh = (now - *seen) & 0x3FFFu;
    *seen = (uint16_t)now;
    return fresh;
}

#endif /* OLLIX_INPUT_H */
