// tools/view.cpp: whole-number scaling with letterboxing, and window positions
// back to frame pixels.
#include "view.h"

// Places a frame in a window and maps positions back; view_to_frame needs the rectangle view_fit
// gave for the same frame size.
view_rect view_fit(int frame_w, int frame_h, int window_w, int window_h) {
    view_rect v;
    if (frame_w <= 0 || frame_h <= 0 || window_w <= 0 || window_h <= 0) return v;
    // 800x600 in 1920x1080 gives 2 and 1, so scale 1 with bars of 560 and 240 pixels.
    int sx = window_w / frame_w, sy = window_h / frame_h;
    int scale = sx < sy ? sx : sy;
    if (scale >= 1) {
        v.scale = scale;
        v.w = frame_w * scale;
        v.h = frame_h * scale;
    } else if ((long long)window_w * frame_h <= (long long)window_h * frame_w) {
        v.w = window_w;  // the width decides
        v.h = (int)((long long)frame_h * window_w / frame_w);
    } else {
        // 1280x1024 in 640x480: 655360 exceeds 614400, so w becomes 1280 * 480 / 1024 = 600.
        v.h = window_h;
        v.w = (int)((long long)frame_w * window_h / frame_h);
    }
    // The division can round a very thin frame to 0, which view_to_frame would take as empty.
    if (v.w < 1) v.w = 1;
    if (v.h < 1) v.h = 1;
    v.x = (window_w - v.w) / 2;
    v.y = (window_h - v.h) / 2;
    return v;
}

bool view_to_frame(const view_rect& v, int frame_w, int frame_h, int x, int y, int* fx, int* fy) {
    *fx = *fy = -1;
    if (v.w <= 0 || v.h <= 0 || x < v.x || y < v.y || x >= v.x + v.w || y >= v.y + v.h) return false;
    *fx = (int)((long long)(x - v.x) * frame_w / v.w);
    *fy = (int)((long long)(y - v.y) * frame_h / v.h);
    return true;
}
