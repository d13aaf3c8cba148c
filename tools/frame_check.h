// tools/frame_check.h: golden tests of games (mallowbox-run --check FILE): the
// "frame N HASH" lines that a run with --hashes printed, read back, and each
// frame of a later run held against them in order, to the first difference.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

struct frame_check {
    std::string path;                   // the file, as named on the command line
    std::map<uint32_t, uint64_t> want;  // frame number -> hash
    uint32_t last = 0;                  // the number of the last frame held against it
    uint64_t checked = 0;               // frames that matched
    std::string failure;                // the first difference, "" while there is none
};

// Reads the frame lines of a text (every other line is skipped: the game's log
// lines, the summary). False with the reason in *why when it holds none.
bool frame_check_parse(const std::string& text, frame_check* c, std::string* why);

// Reads and parses the file at c->path. False with "can't read PATH: REASON"
// or the reason it holds no frames in *why.
bool frame_check_read(frame_check* c, std::string* why);

// Holds the next frame of the run against the file. False (and c->failure
// set, naming the frame) at the first frame that differs, is not in the file,
// or comes after a frame of the file that never came.
bool frame_check_frame(frame_check* c, uint32_t number, uint64_t hash);

// At the end of the run: false (c->failure set) when the file has frames after
// the last one the run published.
bool frame_check_end(frame_check* c);
