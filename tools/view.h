// tools/view.h: where a frame goes in a window: the largest whole-number scale
// that fits, centred with black bars (letterboxing), and the way back from a
// window position to a frame pixel.
#pragma once

#include <stdint.h>

struct view_rect {
    int x = 0, y = 0, w = 0, h = 0;  // in window pixels
    int scale = 0;                   // the whole-number scale, 0 when the frame is shrunk to fit
};

// The place of a frame_w x frame_h frame in a window_w x window_h window: scaled
// by the largest whole number that fits, or shrunk (keeping its shape) when not
// even scale 1 fits. An empty rect when either size is 0.
view_rect view_fit(int frame_w, int frame_h, int window_w, int window_h);

// The frame pixel under window position (x, y); false (and -1, -1) outside the picture.
bool view_to_frame(const view_rect& v, int frame_w, int frame_h, int x, int y, int* fx, int* fy);
