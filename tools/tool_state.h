// tools/tool_state.h: what mallowbox-run and mallowbox-play both do around their
// loop, on one state: the command line, the script or recording they send, the
// store the game runs on, the sandbox's start with its session, and their end.
// Each step says why it failed on standard error, the tool's name first.
#pragma once

#include <memory>
#include <string>

#include "game_store.h"
#include "launch.h"
#include "options.h"
#include "parent.h"
#include "script.h"
#include "session.h"
#include "tool_options.h"
#include "trace.h"

struct tool_state {
    const char* program = "";          // "mallowbox-run": the first word of its messages
    command_line line;                 // its table of options, writing into its settings
    const game_options* game = nullptr;  // the settings both tools have
    parsed_command given;              // what the command line gave
    session ss;                        // the steps and the input sent
    record_trace trace;                // --verbose
    script_store recorded;             // the store line of the file played back
    std::unique_ptr<scratch_dir> dir;  // the frame file and a private store; made with the store
    game_store store;                  // the store the game runs on
    frame_file frame;                  // made by the tool itself
    sandbox* s = nullptr;              // once started
};

// Reads the command line into `line`'s targets (whole lines on standard output
// from here on): -1 to go on, else the exit status to return at once (0 after
// --help, 2 for a bad command line; options_take).
int tool_take_command_line(tool_state* t, const char* program, command_line line, const game_options* game,
                           int argc, char** argv);

// Reads the script or recording at `path` (none when empty) into the session's
// lines. False (having said why) when it cannot be read or has a bad line.
bool tool_read_input(tool_state* t, const std::string& path);

// Makes the scratch folder and chooses the store the game runs on: a private
// copy of the one it starts from for a `private_run` (game_store_prepare).
// False (having said why) when either cannot be made.
bool tool_prepare_store(tool_state* t, bool private_run);

// Starts the sandbox on the frame file, with the game's settings in its
// command line, and the session on it. False (having said why) when it did not start.
bool tool_launch(tool_state* t, spawn_options spawn);

// Frees the sandbox (its hook is not called after this) and closes the frame
// file; returns `result`.
int tool_end(tool_state* t, int result);
