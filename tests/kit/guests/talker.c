/* tests/kit/guests/talker.c: a guest that says everything a guest can say to its
 * front end, the hostile way too. At start it logs lines with terminal escapes,
 * a C1 control, a bidirectional override, a line break and bytes that are not
 * UTF-8 beside plain UTF-8; in its first update it asks for text input, the
 * relative mouse mode and a rumble, and as soon as it may it sends 5 bytes.
 * Every update presents a 2 x 2 frame. A resize makes it stop answering (it
 * spins in ollix_on_resize), for the tools' second-signal test. */
#include "ollix_input.h"
#include "ollix_rt.h"

static const char HOSTILE[] = "talker: \x1b]0;owned\x07\x1b[2J red \xc2\x9b" "1m bidi \xe2\x80\xae" "evil plain \xc3\xa9 "
                              "\xe2\x9c\x93 bad \xff\xc3(";
static const char TWO_LINES[] = "talker: one\nmallowbox-run: a line of its own";
static uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
static int32_t updates, sent;
static volatile int32_t spin = 1;

int32_t ollix_init(void) {
    ollix_set_tick(30);
    ollix_log(HOSTILE, (int32_t)sizeof HOSTILE - 1);
    ollix_log(TWO_LINES, (int32_t)sizeof TWO_LINES - 1);
    return 0;
}

void ollix_on_resize(int32_t a, int32_t b) {
    (void)a, (void)b;
    while (spin) {
    }
}

void ollix_update(void) {
    if (updates++ == 0) {
        ollix_text_input(1);
        ollix_mouse_mode(OLLIX_MOUSE_RELATIVE);
        ollix_pad_rumble(1, 1000, 2000, 300);
    }
    if (!sent && ollix_send_room() >= 5) sent = ollix_send("hello", 5) == 5;
    ollix_present(pixels, 2, 2, 0);
}
