// tools/play_input.cpp: SDL events to the kit's input records, and the guest's
// requests (rumble, mouse mode, text input) back to SDL.
#include "play_input.h"

namespace {

int16_t clamp16(int v) {
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Maps SDL's instance id to a pad number, or -1 for a controller that isn't open. The null test
// matters because a closed slot keeps its old id in pad_ids.
int pad_of(const play_input* in, SDL_JoystickID id) {
    for (int p = 0; p < OLLIX_PADS; p++)
        if (in->pads[p] && in->pad_ids[p] == id) return p;
    return -1;
}

void add(std::vector<input_record>* out, const record_header& h, const std::string& payload = "") {
    out->push_back({h, payload});
}

void pad_added(play_input* in, int device_index, std::vector<input_record>* out) {
    // The "added" event carries a device index, while the later events of a controller carry its
    // instance id, so the id is fetched here and kept.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (pad_of(in, id) >= 0) return;  // SDL reports pads found at start twice
    // The lowest free slot is taken, so a number freed by a removal is used again. With all the
    // slots full, the controller is left unopened and no record is sent.
    for (int p = 0; p < OLLIX_PADS; p++) {
        if (in->pads[p]) continue;
        in->pads[p] = SDL_GameControllerOpen(device_index);
        if (!in->pads[p]) return;
        in->pad_ids[p] = id;
        // The slot may still hold the axis values of the controller that was there before.
        for (int16_t& a : in->axes[p]) a = 0;
        add(out, input_pad_present(p, true));
        return;
    }
}

void pad_axis(play_input* in, const SDL_ControllerAxisEvent& e, std::vector<input_record>* out) {
    int p = pad_of(in, e.which);
    // Each pad has room for six axes, so a higher index must be turned away before the write
    // below.
    if (p < 0 || e.axis >= 6) return;
    // SDL reports one axis at a time, but a stick record carries a pair. Storing the value first
    // lets the record join it with the last value of its partner: after X = 1000, a move to Y =
    // 500 sends (1000, 500).
    in->axes[p][e.axis] = e.value;
    const int16_t* a = in->axes[p];
    switch (e.axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
    case SDL_CONTROLLER_AXIS_LEFTY:
        add(out, input_pad_stick(p, OLLIX_STICK_LEFT, a[SDL_CONTROLLER_AXIS_LEFTX], a[SDL_CONTROLLER_AXIS_LEFTY]));
        break;
    case SDL_CONTROLLER_AXIS_RIGHTX:
    case SDL_CONTROLLER_AXIS_RIGHTY:
        add(out,
            input_pad_stick(p, OLLIX_STICK_RIGHT, a[SDL_CONTROLLER_AXIS_RIGHTX], a[SDL_CONTROLLER_AXIS_RIGHTY]));
        break;
    // Only the two triggers are left here, as the sticks have their cases and higher axes were
    // refused above.
    default:
        add(out, input_pad_stick(p, OLLIX_STICK_TRIGGERS, a[SDL_CONTROLLER_AXIS_TRIGGERLEFT],
                                 a[SDL_CONTROLLER_AXIS_TRIGGERRIGHT]));
    }
}

void pointer_at(play_input* in, int fx, int fy, std::vector<input_record>* out) {
    // The pointer starts at (-2, -2), not (-1, -1), so leaving the window is sent even when no
    // position came before it.
    if (fx == in->pointer_x && fy == in->pointer_y) return;
    in->pointer_x = fx;
    in->pointer_y = fy;
    add(out, input_pointer(clamp16(fx), clamp16(fy)));
}

}  // namespace

void play_translate(play_input* in, const SDL_Event& e, const view_rect& view, int frame_w, int frame_h,
                    std::vector<input_record>* out) {
    int fx, fy;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (e.key.repeat) break;  // a held key is still one press
        add(out, input_key(&in->keys, OLLIX_DEV_KEYBOARD, (uint16_t)e.key.keysym.scancode, e.type == SDL_KEYDOWN));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // SDL also makes mouse events out of touches; these are skipped here and in the motion
        // case.
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        add(out, input_key(&in->keys, OLLIX_DEV_MOUSE, e.button.button, e.type == SDL_MOUSEBUTTONDOWN));
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        // Relative motion is sent in both mouse modes, the position only outside relative mode.
        if (e.motion.xrel || e.motion.yrel) add(out, input_motion(clamp16(e.motion.xrel), clamp16(e.motion.yrel)));
        if (!in->relative) {
            view_to_frame(view, frame_w, frame_h, e.motion.x, e.motion.y, &fx, &fy);
            pointer_at(in, fx, fy, out);
        }
        break;
    case SDL_MOUSEWHEEL: {
        // With a flipped direction SDL gives the wheel values with the opposite sign, so -1 turns
        // them back.
        int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        add(out, input_wheel(clamp16(e.wheel.x * flip), clamp16(e.wheel.y * flip)));
        break;
    }
    case SDL_TEXTINPUT: {
        std::string text = e.text.text;
        if (!text.empty()) add(out, record_header{IN_DATA, 0, (uint16_t)text.size(), 0, 0}, text);
        break;
    }
    case SDL_WINDOWEVENT:
        // (-1, -1) is sent as the position when the pointer leaves the window.
        if (e.window.event == SDL_WINDOWEVENT_LEAVE && !in->relative) pointer_at(in, -1, -1, out);
        break;
    case SDL_CONTROLLERDEVICEADDED: pad_added(in, e.cdevice.which, out); break;
    case SDL_CONTROLLERDEVICEREMOVED: {
        int p = pad_of(in, e.cdevice.which);
        if (p < 0) break;
        SDL_GameControllerClose(in->pads[p]);
        // Null marks the slot as free for pad_added and makes pad_of pass over its old id.
        in->pads[p] = nullptr;
        add(out, input_pad_present(p, false));
        break;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        int p = pad_of(in, e.cbutton.which);
        // Buttons of a controller that got no slot are dropped.
        if (p >= 0)
            add(out, input_key(&in->keys, input_pad_device(p), e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN));
        break;
    }
    case SDL_CONTROLLERAXISMOTION: pad_axis(in, e.caxis, out); break;
    default: break;
    }
}

void play_request(play_input* in, SDL_Window* window, const record_header& r) {
    switch (r.type) {
    case OUT_RUMBLE:
        // first: the low-frequency motor, second: the high one, third: milliseconds.
        if (r.sub < OLLIX_PADS && in->pads[r.sub])
            SDL_GameControllerRumble(in->pads[r.sub], (Uint16)(r.a * 2), (Uint16)(r.b * 2), r.len);
        break;
    case OUT_TEXT_INPUT:
        if (r.a) SDL_StartTextInput();
        else SDL_StopTextInput();
        break;
    case OUT_MOUSE_MODE:
        // play_translate reads this flag to stop sending pointer positions.
        in->relative = r.a == OLLIX_MOUSE_RELATIVE;
        SDL_SetRelativeMouseMode(in->relative ? SDL_TRUE : SDL_FALSE);
        // The cursor shows in normal and confined mode and is hidden for any other value; only
        // confined mode grabs the window.
        SDL_ShowCursor(r.a == OLLIX_MOUSE_NORMAL || r.a == OLLIX_MOUSE_CONFINED ? SDL_ENABLE : SDL_DISABLE);
        SDL_SetWindowGrab(window, r.a == OLLIX_MOUSE_CONFINED ? SDL_TRUE : SDL_FALSE);
        break;
    default: break;
    }
}

void play_input_close(play_input* in) {
    // The loop variable is a reference so that the null reaches the array itself; a second call
    // then finds nothing to close.
    for (SDL_GameController*& pad : in->pads) {
        if (pad) SDL_GameControllerClose(pad);
        pad = nullptr;
    }
}
