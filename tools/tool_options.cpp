// tools/tool_options.cpp: the options of mallowbox-run and mallowbox-play, one
// row each, with the line --help shows for it.
#include "tool_options.h"

namespace {

// Builds the two tools' option tables as data: nothing is parsed here, each row only ties an
// option to the address of a field in the caller's settings. Both builders start from
// game_command_line, which gives the program name, the module operand and the shared rows, then
// add their own rows, conflicts, summary and epilogue. Because the rows write through those
// addresses when the line is parsed later, the settings must stay in place and outlive the
// returned table. A default named in a help text is only words; the value itself is the
// initializer in tool_options.h, so the two have to change together.
constexpr long MOST_FRAMES = 1000000000;
constexpr double MOST_SECONDS = 1e6;
// At 8192x8192 the frame-buffer file takes 8192 * 8192 * 4 + 64 = 268435520 bytes
// (frame_file_bytes).
constexpr uint32_t MOST_CAPACITY = 8192;  // a side of the frame buffer
constexpr long MOST_SCALE = 16;
constexpr long MOST_WATCHDOG_MS = 2147483647;  // the sandbox's -watchdog takes up to 2^31 - 1

// What both tools share: the game module and its assets, which a replay of a
// recording needs again, its store (a recording carries the store it started
// from, so its replay needs none), the sandbox's watchdog and its cache.
command_line game_command_line(const char* program, game_options* g) {
    command_line c;
    c.program = program;
    c.operand = "game.wasm";
    c.operand_to = &g->module;
    c.options = {
        replayed(opt_text("--assets", "DIR", &g->assets, "the game's asset folder (default: game.assets beside game.wasm)")),
        opt_text("--store", "FILE", &g->store, "the game's save store (a replay: the one to start from)"),
        opt_whole("--watchdog", "MS", &g->watchdog, 0, MOST_WATCHDOG_MS,
                  "end the game when a call of it runs over MS ms (default 0: never)"),
        opt_text("--cache", "DIR", &g->cache, "keep the game's compiled code in DIR (default ~/.cache/mallowbox)"),
        opt_switch("--no-cache", &g->no_cache, "compile the game every time, keeping nothing"),
    };
    // The two options fill separate fields, cache and no_cache, so the settings alone could hold
    // both; this row names the pair as exclusive.
    c.conflicts = {{"--cache", "--no-cache", "compiled code is kept in one folder or in none"}};
    return c;
}

}  // namespace

command_line run_command_line(run_options* o) {
    command_line c = game_command_line("mallowbox-run", &o->game);
    c.summary =
        "Runs a game without a window, one step after another as fast as it goes, until\n"
        "N frames were published or S seconds of its time passed, the script's end line\n"
        "or the game's own end; prints the game's log lines and a summary, and writes the\n"
        "pictures and sound asked for.\n";
    // Put in front of the shared rows, so the limits of a run lead the table. Both ranges start at
    // 0 because 0 is the value for no limit.
    c.options.insert(c.options.begin(), {
        opt_whole("--frames", "N", &o->frames, 0, MOST_FRAMES, "stop after N published frames (default 120; 0: no limit)"),
        opt_number("--seconds", "S", &o->seconds, 0, MOST_SECONDS, "stop after S seconds of game time (default 10; 0: no limit)"),
        opt_switch("--realtime", &o->realtime, "step at the game's rate, as the viewer does"),
    });
    // These follow the shared rows. The lower bound of 1 keeps 0 out of --capacity: cap_w and
    // cap_h are 0 while the option is not given, and that stands for the default size. --replay,
    // --record and --verbose write into o->game, not into fields of the run, because the steps in
    // tool_state.cpp see only the game_options part.
    c.options.insert(c.options.end(), {
        replayed(opt_size("--capacity", "WxH", &o->cap_w, &o->cap_h, 1, MOST_CAPACITY,
                          "the largest frame the game may show (default 1280x1024)")),
        opt_text("--script", "FILE", &o->script, "send the input of a script, each line at its stamp"),
        opt_text("--replay", "FILE", &o->game.replay, "play a recording back: its input, and its end"),
        opt_text("--record", "FILE", &o->game.record, "write every input record sent, for --replay"),
        opt_text("--png", "FILE", &o->png, "write the last frame counted as a PNG file"),
        opt_text("--png-every", "DIR", &o->png_every, "write every frame counted as DIR/frame-NNNNNN.png"),
        opt_text("--gif", "FILE", &o->gif, "write the frames counted as an animated GIF, for bug reports"),
        opt_text("--wav", "FILE", &o->wav, "write all the game's audio as a 16-bit stereo WAV file"),
        opt_switch("--hashes", &o->hashes, "print 'frame N HASH' for every frame (FNV-1a of size and pixels)"),
        opt_text("--check", "FILE", &o->check, "fail at the first frame whose hash is not FILE's (from --hashes)"),
        opt_switch("--quiet", &o->quiet, "print none of the game's log lines"),
        opt_switch("--verbose", &o->game.verbose, "print every record in and out, decoded, on standard error"),
    });
    // Added to the list, not assigned, so that the cache conflict from game_command_line stays.
    // Both options name a file for tool_read_input, which takes a single path.
    c.conflicts.push_back({"--script", "--replay", "a run takes its input from one file"});
    c.epilogue =
        "Ctrl-C or SIGTERM ends the run as its own end would (a second signal ends it at\n"
        "once). Exit status: 0 when the game ran and ended well; the sandbox's own status\n"
        "when it was not 0 (1 for a failed start or update, or the status the game quit\n"
        "with); 1 when an output could not be written, a frame is not as --check's file\n"
        "has it or the game's update never returned; 2 for a bad command line, script,\n"
        "recording or --check file.\n";
    return c;
}

command_line play_command_line(play_options* o) {
    command_line c = game_command_line("mallowbox-play", &o->game);
    c.summary =
        "Plays a game in a window: its frames scaled by whole numbers, its sound, the\n"
        "keyboard, mouse and game controllers as its input. F12 takes a screenshot.\n";
    // --record and --replay have their own wording here but fill the same game_options fields as
    // the run's rows, so tool_prepare_store finds the recording's path in the same place for both
    // tools.
    c.options.insert(c.options.end(), {
        opt_whole("--scale", "N", &o->scale, 0, MOST_SCALE, "show frames N times their size (default 0: the most that fits)"),
        opt_text("--record", "FILE", &o->game.record, "write the session, for mallowbox-run --replay"),
        opt_text("--replay", "FILE", &o->game.replay, "play a recording in the window (typing is then not sent)"),
        opt_text("--frame", "FILE", &o->frame, "keep the frame-buffer file at FILE, for tools that watch it"),
        opt_text("--screenshots", "DIR", &o->screenshots, "where F12 writes mallowbox-play-NNNNNN.png (default: here)"),
        opt_switch("--verbose", &o->game.verbose, "print every record in and out, and the libraries' messages"),
    });
    // The run's table has no such pair: there a replay may be recorded again.
    c.conflicts.push_back({"--record", "--replay", "a replay sends its recording, so there is nothing new to record"});
    c.epilogue =
        "Closing the window, Ctrl-C or SIGTERM ends the game cleanly (a second signal ends\n"
        "it at once). Exit status: 0 when the game ended well; the sandbox's own status\n"
        "when it was not 0; 1 when there is no display, the game did not end or its\n"
        "update never returned; 2 for a bad command line or recording.\n";
    return c;
}
