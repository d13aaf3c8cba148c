// tools/tool_options.h: what each tool takes on its command line: the settings of
// mallowbox-run and mallowbox-play, and their tables of options (options.h), so
// that --help, the parser and the README's copy of --help come from one place.
#pragma once

#include <stdint.h>

#include <string>

#include "options.h"

// What both tools take: the game, how the sandbox runs it, what the session
// plays back or records, and --verbose.
struct game_options {
    std::string module, assets, store, record, replay;
    bool verbose = false;
    long watchdog = 0;      // the sandbox's -watchdog in ms (0: none)
    std::string cache;      // --cache: the folder of compiled modules ("": the user's own)
    bool no_cache = false;  // --no-cache: compile the game every time
};

struct run_options {
    game_options game;
    std::string script, png, png_every, gif, wav, check;
    long frames = 120;      // stop after this many published frames (0: no limit)
    double seconds = 10.0;  // or after this much of the game's time (0: no limit), whichever comes first
    bool realtime = false;  // step at the game's rate, not as fast as it goes
    bool hashes = false, quiet = false;
    uint32_t cap_w = 0, cap_h = 0;  // 0: the sandbox's default
};

struct play_options {
    game_options game;
    std::string frame, screenshots = ".";
    long scale = 0;  // 0: the largest that fits the display
};

// The tables, writing into *o.
command_line run_command_line(run_options* o);
command_line play_command_line(play_options* o);
