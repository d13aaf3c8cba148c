// sandbox/frame.h: the frame-buffer file and frame publishing (frame.cpp).
#pragma once

#include <stdint.h>

#include "frame_file.h"

namespace mallowbox {

extern frame_header* g_frame;    // the shared mapping of the whole required length: its header first
extern uint8_t* g_frame_pixels;  // the pixel area, 64 bytes into it
extern uint32_t g_cap_w;         // effective capacity width, fixed at start-up
extern uint32_t g_cap_h;         // effective capacity height, fixed at start-up

// Opens, checks, allocates, maps and stamps the frame-buffer file, and ends the
// process with a line of its own if the file is later cut short under the
// mapping. False with errno set (EINVAL for a file too short for its capacity,
// ENOSPC when its blocks cannot be allocated).
bool open_frame_buffer(const char* path);

// Copies one frame into the frame buffer under the sequence counter and sends
// OUT_FRAME; returns whether that record was written (the frame is in the file
// either way). The caller guarantees 1 <= width <= g_cap_w, 1 <= height <= g_cap_h,
// stride >= width * 4 and height source rows. Publishes never overlap.
bool publish_frame(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags,
                   uint32_t stride);

// Takes the publish lock for good, waiting until `deadline` (CLOCK_REALTIME) at
// most, so that no frame is half written when the process ends.
void hold_publishing(const struct timespec* deadline);

// The frame buffer's capacity, for the GPU bridge.
void frame_capacity(int32_t* out_width, int32_t* out_height);

}  // namespace mallowbox
