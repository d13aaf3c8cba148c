// tools/pretend_audio.h: an audio device that only keeps time, for front ends
// with no sound to play (mallowbox-run, mallowbox-play without a device): it
// plays its queue at the kit's rate, in real time or in the game's time, so the
// guest is granted room as a real device would grant it.
#pragma once

#include <stdint.h>

#include <chrono>

#include "ollix_input.h"

constexpr uint64_t AUDIO_QUEUE_FRAMES = 4096;  // the queue granted, about 85 ms
constexpr uint64_t SEND_ROOM_BYTES = 65536;    // sent data is only counted, never kept

struct pretend_audio {
    using clock = std::chrono::steady_clock;
    double queued = 0;                   // frames in the queue
    clock::time_point played = clock::now();  // up to when it has played

    void queue(uint64_t frames) { queued += (double)frames; }

    // Plays `seconds` of audio (the game's time, for a front end that steps it
    // faster than real time), and returns the frames left.
    uint64_t play(double seconds) {
        queued -= seconds * OLLIX_AUDIO_RATE;
        if (queued < 0) queued = 0;
        return (uint64_t)queued;
    }

    // Plays what the time since the last call took, and returns the frames left.
    uint64_t drain(clock::time_point now) {
        queued -= std::chrono::duration<double>(now - played).count() * OLLIX_AUDIO_RATE;
        if (queued < 0) queued = 0;
        played = now;
        return (uint64_t)queued;
    }
};
