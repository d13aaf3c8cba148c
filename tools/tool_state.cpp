// tools/tool_state.cpp: the set-up and end that mallowbox-run and mallowbox-play
// share.
#include "tool_state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Carries one tool_state through the set-up and end of a tool. The command line comes first, as it
// sets the program name and settings that later steps read; then the input, whose store line the
// choice of store uses; then the store, whose path the launch passes on; and tool_end last. say
// prints the reason and returns false, so a failing step can return its result directly.
bool say(const tool_state* t, const std::string& why) {
    fprintf(stderr, "%s: %s\n", t->program, why.c_str());
    return false;
}

}  // namespace

int tool_take_command_line(tool_state* t, const char* program, command_line line, const game_options* game,
                           int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // whole lines, also when 2>&1 goes to a file
    t->program = program;
    t->line = std::move(line);
    t->game = game;
    int done = options_take(t->line, argc, argv, &t->given);
    // Read only after options_take, which is what fills game->verbose.
    t->trace.on = game->verbose;
    t->ss.trace = &t->trace;
    return done;
}

bool tool_read_input(tool_state* t, const std::string& path) {
    std::string why;
    return path.empty() || script_read(path, &t->ss.script, &why, &t->recorded) || say(t, why);
}

bool tool_prepare_store(tool_state* t, bool private_run) {
    std::string why;
    t->dir.reset(new scratch_dir(t->program));
    if (t->dir->path.empty()) return say(t, "can't make a folder in the temporary folder: " + std::string(strerror(errno)));
    return game_store_prepare(t->game->store, t->recorded, private_run, !t->game->record.empty(),
                              t->dir->file("store"), &t->store, &why) ||
           say(t, why);
}

bool tool_launch(tool_state* t, spawn_options spawn) {
    const game_options& g = *t->game;
    spawn.argv = tool_sandbox_args(t->frame.path, g.module, g.assets, t->store.path, g.watchdog, g.cache, g.no_cache);
    t->s = launch_sandbox(spawn);
    // Saved before the message is put together, since building its strings may change errno.
    int error = errno;
    if (!t->s) return say(t, "can't start " + spawn.argv[0] + ": " + strerror(error));
    session_start(&t->ss, t->s);
    return true;
}

int tool_end(tool_state* t, int result) {
    sandbox_free(t->s);
    // Leaves no pointer to the freed sandbox in the state.
    t->s = nullptr;
    frame_file_close(&t->frame);
    return result;
}
