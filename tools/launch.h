// tools/launch.h: what both front ends do to start a sandbox and to end with it:
// find mallowbox beside themselves, keep the frame-buffer file in a folder of
// its own, start the process out of reach of the terminal's Ctrl-C, and turn how
// it ended into the tool's exit status.
#pragma once

#include <string>
#include <vector>

#include "parent.h"

// The path of `name` in the folder of the running executable.
std::string program_beside(const std::string& name);

// A fresh folder under $TMPDIR (or /tmp), removed (with the files named in it)
// at the end.
struct scratch_dir {
    std::string path;  // empty when it could not be made
    explicit scratch_dir(const std::string& prefix);
    ~scratch_dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The game's asset folder: the one given, else GAME.assets beside GAME.wasm when
// there is one (where mallowbox-cc --assets packs a game's files), else none.
std::string game_assets(const std::string& module, const std::string& given);

// The sandbox's command line for a tool: mallowbox beside the tool, parent-clocked,
// with the asset folder of game_assets, -watchdog when `watchdog_ms` is not 0,
// and -cache with the folder tool_cache_dir gives.
std::vector<std::string> tool_sandbox_args(const std::string& frame_path, const std::string& module,
                                           const std::string& assets, const std::string& store, long watchdog_ms,
                                           const std::string& cache, bool no_cache);

// The folder of compiled modules for a tool's sandbox: `given` (--cache) as it
// is, none with `none` (--no-cache), else the user's own, $XDG_CACHE_HOME/mallowbox
// (an absolute $XDG_CACHE_HOME), else $HOME/.cache/mallowbox, with the folders on
// its way made (mode 0700) where they are missing. "" for none, also when the
// user's own cannot be made: the game then compiles, as it would without.
std::string tool_cache_dir(const std::string& given, bool none);

// sandbox_spawn, with the sandbox ignoring SIGINT: a Ctrl-C at the terminal goes
// to the whole process group, and the tool passes it on as a quit instead. A
// second signal to the tool kills the sandbox (stop_signal.h). Null when it
// could not start.
sandbox* launch_sandbox(const spawn_options& options);

// Prints what the sandbox wrote on standard error, as the parent library keeps
// it (its last 64 KiB, sandbox_stderr), made printable (it may quote the game's
// names), and, where it is not 0, how it ended. Returns the tool's exit
// status for it: 0, the sandbox's own status, or 1 when it was killed, did not
// end in time (then it is killed) or had to end without the game's update,
// which had not returned (said as such).
int sandbox_ending(const char* program, sandbox* s, const exit_status& status);
