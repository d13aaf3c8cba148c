// tools/play_input.h: SDL events of mallowbox-play as input records in the kit's
// convention (keys, mouse, wheel, text, game controllers), and the requests that
// come back (rumble, mouse mode, text input).
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "input.h"
#include "view.h"

struct input_record {
    record_header header;
    std::string payload;
};

struct play_input {
    input_state keys;                              // press counts
    SDL_GameController* pads[OLLIX_PADS] = {};     // open controllers by pad number
    SDL_JoystickID pad_ids[OLLIX_PADS] = {};       // their joystick instance ids
    int16_t axes[OLLIX_PADS][6] = {};              // last value of every axis
    int pointer_x = -2, pointer_y = -2;            // last pointer position sent
    bool relative = false;                         // relative mouse mode is on
};

// Appends the records for one SDL event. `view` is where the frame sits in the
// window, for pointer positions in frame pixels.
void play_translate(play_input* in, const SDL_Event& e, const view_rect& view, int frame_w, int frame_h,
                    std::vector<input_record>* out);

// Applies an OUT_RUMBLE, OUT_MOUSE_MODE or OUT_TEXT_INPUT request.
void play_request(play_input* in, SDL_Window* window, const record_header& r);

// Closes the controllers.
void play_input_close(play_input* in);
