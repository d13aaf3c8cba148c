// tests/kit/e2e/command_line_test.cpp: the tools' command lines as a user meets
// them: --help, and every wrong argument, missing file and unwritable output
// named in one line with exit status 2 (the command line) or 1 (an output),
// before anything runs.
#include <gtest/gtest.h>

#include "harness.h"
#include "tool_options.h"
#include "tool_run.h"

namespace {

// Text without a newline comes back whole, since find then gives npos and substr takes everything;
// empty text stays empty.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

// The expected text is built in this process from the same option tables the tools are described
// by, so a new option needs no change here. What the test pins is that each binary prints exactly
// that text, to standard output, and exits with 0.
TEST(ToolCommandLines, HelpListsEveryOptionAndEndsWell) {
    temp_dir dir;
    run_options run;
    play_options play;
    struct row {
        std::string tool, want;
    } rows[] = {
        {"mallowbox-run", options_help(run_command_line(&run))},
        {"mallowbox-play", options_help(play_command_line(&play))},
    };
    // Both spellings must give the same bytes, and no game is named, so help has to work without
    // the otherwise required argument.
    for (const row& r : rows)
        for (const char* flag : {"--help", "-h"}) {
            tool_result got = run_tool({bin_path(r.tool), flag}, dir.path);
            EXPECT_EQ(got.code, 0) << r.tool << " " << flag;
            EXPECT_EQ(got.out, r.want) << r.tool << " " << flag;
            // Help that was asked for is no error, so standard error stays empty.
            EXPECT_EQ(got.err, "") << r.tool << " " << flag;
        }
}

// Each row breaks one thing and leaves the rest usable, so the message can only come from that
// one. The texts are compared whole: rewording a message or changing an option's range in the
// tools means changing its row here.
TEST(ToolCommandLines, AWrongArgumentIsNamedInOneLine) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("bad.script"), "frame 1 key space down\nframe 2 key spacebar up\n"));
    // A plain file where --png-every wants a folder.
    ASSERT_TRUE(write_file(dir.file("a-file"), "x"));
    ASSERT_TRUE(write_file(dir.file("far.script"), "# far ahead\ntime 10000000000 key a down\nstep 5 end\n"));
    std::string game = guest_path("kit_steps"), d = dir.path;
    std::string usage_run = "usage: mallowbox-run game.wasm [OPTION]... (--help lists the options)";
    std::string usage_play = "usage: mallowbox-play game.wasm [OPTION]... (--help lists the options)";
    // The usage line follows only mistakes in the arguments themselves. A file that can't be read
    // or parsed also exits with 2, but its message stands alone, as does that of an output that
    // can't be written.
    struct row {
        std::string tool;
        std::vector<std::string> args;
        int code;
        // `line` leaves out the "tool: " prefix, which the loop adds.
        std::string line, then;  // the first line on standard error, and the next ("" for none)
    } rows[] = {
        {"mallowbox-run", {"--frobnicate"}, 2, "unknown option --frobnicate", usage_run},
        {"mallowbox-run", {game, "--frames", "abc"}, 2, "--frames takes a whole number from 0 to 1000000000, not 'abc'", usage_run},
        {"mallowbox-run", {game, "--frames", "10abc"}, 2, "--frames takes a whole number from 0 to 1000000000, not '10abc'", usage_run},
        {"mallowbox-run", {game, "--frames", "-5"}, 2, "--frames takes a whole number from 0 to 1000000000, not '-5'", usage_run},
        {"mallowbox-run", {game, "--seconds", "abc"}, 2, "--seconds takes a number from 0 to 1000000, not 'abc'", usage_run},
        {"mallowbox-run", {game, "--capacity", "0x480"}, 2, "--capacity takes WxH, each a whole number from 1 to 8192, not '0x480'", usage_run},
        {"mallowbox-run", {game, "--png"}, 2, "--png needs a value: --png FILE", usage_run},
        {"mallowbox-run", {game, "--script", d + "/bad.script", "--replay", d + "/bad.script"}, 2,
         "--script and --replay can't be given together: a run takes its input from one file", usage_run},
        {"mallowbox-run", {}, 2, "no game given (game.wasm)", usage_run},
        {"mallowbox-run", {d + "/none.wasm"}, 2, "can't read " + d + "/none.wasm: No such file or directory", ""},
        {"mallowbox-run", {d}, 2, "can't read " + d + ": Is a directory", ""},
        {"mallowbox-run", {game, "--script", d + "/none.script"}, 2, "can't read " + d + "/none.script: No such file or directory", ""},
        {"mallowbox-run", {game, "--replay", d + "/bad.script"}, 2, d + "/bad.script: line 2: unknown key name 'spacebar'", ""},
        {"mallowbox-run", {game, "--script", d + "/far.script"}, 2, d + "/far.script: line 2: a time is 0..9223372036 seconds", ""},
        {"mallowbox-run", {game, "--png", d + "/no/last.png"}, 1, "can't write " + d + "/no/last.png: No such file or directory", ""},
        {"mallowbox-run", {game, "--wav", d}, 1, "can't write " + d + ": Is a directory", ""},
        {"mallowbox-run", {game, "--gif", d + "/no/run.gif"}, 1, "can't write " + d + "/no/run.gif: No such file or directory", ""},
        {"mallowbox-run", {game, "--record", d + "/no/session"}, 1, "can't write " + d + "/no/session: No such file or directory", ""},
        {"mallowbox-run", {game, "--png-every", d + "/a-file"}, 1, "can't make the folder " + d + "/a-file: Not a directory", ""},
        {"mallowbox-play", {"--frobnicate"}, 2, "unknown option --frobnicate", usage_play},
        {"mallowbox-play", {game, "--scale", "17"}, 2, "--scale takes a whole number from 0 to 16, not '17'", usage_play},
        {"mallowbox-play", {game, "--record", d + "/s", "--replay", d + "/bad.script"}, 2,
         "--record and --replay can't be given together: a replay sends its recording, so there is nothing new to record",
         usage_play},
        {"mallowbox-play", {d + "/none.wasm"}, 2, "can't read " + d + "/none.wasm: No such file or directory", ""},
        {"mallowbox-play", {game, "--replay", d + "/none.script"}, 2, "can't read " + d + "/none.script: No such file or directory", ""},
    };
    for (const row& r : rows) {
        std::vector<std::string> argv = {bin_path(r.tool)};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // Labels a failure with the row's last argument, usually the wrong one.
        std::string shown = r.tool + (r.args.empty() ? "" : " " + r.args.back());
        tool_result got = run_tool(argv, dir.path, 20000);
        // Stops the whole test, as the exit code and output of a tool that didn't end mean
        // nothing.
        ASSERT_TRUE(got.ended) << shown;
        EXPECT_EQ(got.code, r.code) << shown << "\n" << got.err;
        EXPECT_EQ(first_line(got.err), r.tool + ": " + r.line) << shown;
        // What follows the first newline: "a\nb\n" gives "b\n", and "a\n" gives "". With no
        // newline npos + 1 wraps to 0, so the rest is the whole text and a message lacking its
        // newline fails the next check.
        std::string rest = got.err.substr(std::min(got.err.size(), got.err.find('\n') + 1));
        // Compares everything left, so a stray third line fails too.
        EXPECT_EQ(rest, r.then.empty() ? "" : r.then + "\n") << shown;
        EXPECT_EQ(got.out, "") << shown << ": nothing ran";
    }
}
