// tools/gif_write.h: an animated GIF of a run's frames (through giflib), for bug
// reports: each frame shown for as long as it was on screen, a frame that came
// within 2/100 s of the last taking its place (a GIF cannot show faster), a
// frame of the same colours as the last one only lengthening it, looping
// forever. Opaque, as the tools show frames: the fourth byte is not shown.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct GifFileType;

struct gif_film {
    GifFileType* gif = nullptr;
    std::string path;
    uint32_t width = 0, height = 0;  // the first frame's size, the film's
    std::vector<uint8_t> pending;    // the last frame, waiting for its length to be known
    long pending_at = -1;            // when it was first shown, in 1/100 s; -1: none yet
    uint64_t frames = 0;             // pictures in the file
    uint64_t other_size = 0;         // frames left out: not of the film's size
    std::string error;               // the first failure; nothing more is written after it
};

// Creates the file. False with "can't write PATH: REASON" in *why.
bool gif_open(gif_film* g, const std::string& path, std::string* why);

// A frame (B, G, R, A per pixel, rows packed) shown from `seconds` after the
// start. False once writing has failed (g->error says why).
bool gif_add(gif_film* g, const uint8_t* bgra, uint32_t width, uint32_t height, double seconds);

// Writes the last frame, shown until `seconds`, and closes the file (removed
// when no frame came: g->frames is then 0). False with the first failure in *why.
bool gif_close(gif_film* g, double seconds, std::string* why);
