// tools/game_store.h: the save store a tool's game runs on. A live session runs
// on the user's file (--store). A replay, and a run that prints or checks frame
// hashes, runs on a private copy of the store its session started from: the
// recording's store line, or the file --store names when it is given; the
// user's file is only read, and the same recording gives the same frames
// whatever that file holds now. A recording writes the store it started from.
#pragma once

#include <string>

#include "script.h"

struct game_store {
    std::string path;   // the sandbox's -store: the user's file, the private copy, or "" for none
    bool known = false; // the content the game starts from is known (there is a store)
    std::string start;  // that content, for a recording's store line
};

// `given`: the file --store names ("" without it); `recorded`: a recording's
// store line; `private_run`: a replay or a run of hashes; `need_start`: the start
// is wanted (a recording is written); `copy`: where a private copy goes. False
// with "can't read the store PATH: REASON" or "can't write ..." in *why.
bool game_store_prepare(const std::string& given, const script_store& recorded, bool private_run, bool need_start,
                        const std::string& copy, game_store* out, std::string* why);
