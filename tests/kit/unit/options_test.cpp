// tests/kit/unit/options_test.cpp: the tools' command lines: a table of options
// read strictly (each wrong argument named with its value), values landing in
// their targets, the replay hint as a shell reads it back from one line, and
// the README holding the tools' --help as they print it.
#include <gtest/gtest.h>
#include <stdio.h>

#include "options.h"
#include "printable.h"
#include "script.h"
#include "tool_options.h"

namespace {

// Where the parsed values go. The numbers start at values of their own, and a settings must
// outlive the command_line made from it, which keeps pointers to these fields.
struct settings {
    std::string game, file;
    long count = 7;
    double seconds = 1;
    uint32_t w = 0, h = 0;
    bool loud = false, soft = false;
};

// A small table with one or more options of each kind, so that a test can reach each kind's
// messages without a real tool's options. The limits given here (0 to 100, 0 to 60, 1 to 4096)
// come back word for word in the expected errors.
command_line test_line(settings* s) {
    command_line c;
    c.program = "tool";
    c.operand = "game.wasm";
    c.operand_to = &s->game;
    c.options = {
        opt_whole("--count", "N", &s->count, 0, 100, "how many"),
        opt_number("--seconds", "S", &s->seconds, 0, 60, "how long"),
        replayed(opt_size("--size", "WxH", &s->w, &s->h, 1, 4096, "how big")),
        replayed(opt_text("--file", "FILE", &s->file, "where")),
        opt_switch("--loud", &s->loud, "louder"),
        opt_switch("--soft", &s->soft, "softer"),
    };
    // The third text is the reason, which the error puts after its colon.
    c.conflicts = {{"--loud", "--soft", "one volume at a time"}};
    return c;
}

// Splits at spaces alone and knows no quotes, so a row of the table can't hold an argument with a
// space in it; a test that needs one passes its own list.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        // Two spaces in a row, or one at the end, make no empty argument: "--count= " gives just
        // "--count=", an option with an empty value.
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// What `shell` makes of `quoted` as one word (popen's own sh hands it the
// command in the plain quotes).
std::string read_back(const char* shell, const std::string& quoted) {
    // printf '%s' adds no newline and reads no backslash in its argument, so what comes back is
    // the word exactly as the shell understood it.
    FILE* f = popen((std::string(shell) + " -c " + shell_quote("printf '%s' " + quoted)).c_str(), "r");
    if (!f) return "<no shell>";
    std::string back;
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) back.append(buffer, got);
    // A shell that ends with an error gives a text that equals none of the tested words, so the
    // comparison fails instead of passing on partial output.
    return pclose(f) == 0 ? back : "<failed>";
}

}  // namespace

// Some rows turn on a fine distinction. "--file --loud" lacks a value, as an option's name is not
// taken for one, but "-5" is taken and then found out of range. "0x5" is a size of width 0, below
// the minimum of 1, and the twenty nines are more than a 64-bit long holds. --help wins even after
// an unknown option, but behind "--" it is an ordinary argument. The last row sits on the limits
// 0, 60, 4096 and 1, which are all allowed.
TEST(Options, EveryWrongArgumentIsNamedWithItsValue) {
    struct row {
        const char* args;
        parse_result want;
        const char* error;
    } rows[] = {
        {"g.wasm --frobnicate", PARSE_ERROR, "unknown option --frobnicate"},
        {"g.wasm -x", PARSE_ERROR, "unknown option -x"},
        {"g.wasm --count", PARSE_ERROR, "--count needs a value: --count N"},
        {"g.wasm --file --loud", PARSE_ERROR, "--file needs a value: --file FILE"},
        {"g.wasm --count abc", PARSE_ERROR, "--count takes a whole number from 0 to 100, not 'abc'"},
        {"g.wasm --count 10abc", PARSE_ERROR, "--count takes a whole number from 0 to 100, not '10abc'"},
        {"g.wasm --count -5", PARSE_ERROR, "--count takes a whole number from 0 to 100, not '-5'"},
        {"g.wasm --count 101", PARSE_ERROR, "--count takes a whole number from 0 to 100, not '101'"},
        {"g.wasm --count 99999999999999999999", PARSE_ERROR,
         "--count takes a whole number from 0 to 100, not '99999999999999999999'"},
        {"g.wasm --count 1.5", PARSE_ERROR, "--count takes a whole number from 0 to 100, not '1.5'"},
        {"g.wasm --count= ", PARSE_ERROR, "--count takes a whole number from 0 to 100, not ''"},
        {"g.wasm --seconds abc", PARSE_ERROR, "--seconds takes a number from 0 to 60, not 'abc'"},
        {"g.wasm --seconds inf", PARSE_ERROR, "--seconds takes a number from 0 to 60, not 'inf'"},
        {"g.wasm --seconds 0x10", PARSE_ERROR, "--seconds takes a number from 0 to 60, not '0x10'"},
        {"g.wasm --seconds 60.5", PARSE_ERROR, "--seconds takes a number from 0 to 60, not '60.5'"},
        {"g.wasm --size 0x5", PARSE_ERROR, "--size takes WxH, each a whole number from 1 to 4096, not '0x5'"},
        {"g.wasm --size 640", PARSE_ERROR, "--size takes WxH, each a whole number from 1 to 4096, not '640'"},
        {"g.wasm --size 640x480x2", PARSE_ERROR,
         "--size takes WxH, each a whole number from 1 to 4096, not '640x480x2'"},
        {"g.wasm --loud=yes", PARSE_ERROR, "--loud takes no value"},
        {"g.wasm --count 1 --count 2", PARSE_ERROR, "--count is given twice"},
        {"g.wasm --loud --soft", PARSE_ERROR, "--loud and --soft can't be given together: one volume at a time"},
        {"--count 3", PARSE_ERROR, "no game given (game.wasm)"},
        {"g.wasm other.wasm", PARSE_ERROR, "unexpected argument 'other.wasm' (the game is g.wasm)"},
        {"g.wasm --frobnicate --help", PARSE_HELP, ""},
        {"-h", PARSE_HELP, ""},
        {"g.wasm -- --help", PARSE_ERROR, "unexpected argument '--help' (the game is g.wasm)"},
        {"g.wasm --count 0 --seconds 60 --size 4096x1 --file f --loud", PARSE_OK, ""},
    };
    for (const row& r : rows) {
        // Fresh targets and a fresh result for each row, so nothing that one row set can pass for
        // another's.
        settings s;
        command_line c = test_line(&s);
        parsed_command p;
        std::string error;
        EXPECT_EQ(options_parse(c, words(r.args), &p, &error), r.want) << r.args << ": " << error;
        // Compared for the rows that succeed or ask for help too: there the error must stay empty.
        EXPECT_EQ(error, r.error) << r.args;
    }
}

TEST(Options, ValuesLandInTheirTargetsAndTheReplayHintKeepsWhatChangesTheGame) {
    settings s;
    command_line c = test_line(&s);
    parsed_command p;
    std::string error;
    // Given as a list because two of the arguments hold spaces. It mixes "--count=42" with values
    // in an argument of their own, and puts the game after an option, so neither the form nor the
    // order may matter.
    ASSERT_EQ(options_parse(c, {"--count=42", "my game.wasm", "--seconds", "2.5", "--size", "640x480", "--file",
                                "it's here", "--loud"},
                            &p, &error),
              PARSE_OK)
        << error;
    EXPECT_EQ(s.game, "my game.wasm");
    EXPECT_EQ(s.count, 42);
    EXPECT_DOUBLE_EQ(s.seconds, 2.5);
    EXPECT_EQ(s.w, 640u);
    EXPECT_EQ(s.h, 480u);
    EXPECT_EQ(s.file, "it's here");
    EXPECT_TRUE(s.loud);
    EXPECT_FALSE(s.soft);
    // Whether an option was given is asked of the parse result by name, apart from the value in
    // its target.
    EXPECT_TRUE(option_given(p, "--seconds"));
    EXPECT_FALSE(option_given(p, "--soft"));
    // Only the options marked replayed come again, as they were written.
    EXPECT_EQ(replay_command("build/bin/tool", c, p, "a session"),
              "build/bin/mallowbox-run 'my game.wasm' --size 640x480 --file 'it'\\''s here' --replay 'a session'");
    // Without a folder in the program's name the hint has none either, and a plain word such as s
    // gets no quotes.
    EXPECT_EQ(replay_command("tool", c, p, "s"),
              "mallowbox-run 'my game.wasm' --size 640x480 --file 'it'\\''s here' --replay s");
}

// The words cover what a shell would expand, split or run, the empty word, control characters, a
// Unicode line separator and bytes that are not UTF-8. Within this test the array hides the
// function words().
TEST(Options, AQuotedWordReadsBackThroughAShellFromOneLine) {
    const char* words[] = {"plain/path-1.wasm", "with space", "it's", "$HOME", "a\"b", "*", "", "x;rm -rf y",
                           "back\\slash", "tab\there", "new\nline", "it's\nback\\slash\r", "\x1b]0;t\x07",
                           "line\xe2\x80\xa8 separator", "not \xff utf-8", "caf\xc3\xa9"};
    for (const char* w : words) {
        std::string quoted = shell_quote(w);
        // The hint is one comment line of a recording, so a raw line break in a quoted word would
        // cut it in two.
        EXPECT_EQ(quoted.find_first_of("\n\r"), std::string::npos) << quoted;
        // printable() must find nothing to change in the quoted form, even for the word that holds
        // an escape sequence.
        EXPECT_EQ(printable(quoted), quoted) << "a terminal control in the hint";
        // bash reads all of the words back, as it knows the $'...' form that some plain sh shells
        // don't.
        EXPECT_EQ(read_back("bash", quoted), w) << quoted;
        // The plain forms read back in any POSIX shell.
        if (printable(w) == w) {
            EXPECT_EQ(read_back("sh", quoted), w) << quoted;
        }
    }
    // Letters, slashes, dots and the like need no quotes, which keeps the usual hint easy to read.
    EXPECT_EQ(shell_quote("build/guests/breakout.wasm"), "build/guests/breakout.wasm");
    // Valid UTF-8 that can be printed stays as it is, inside ordinary quotes.
    EXPECT_EQ(shell_quote("caf\xc3\xa9"), "'caf\xc3\xa9'");
    // The newline calls for the $'...' form, where a quote is written \' and not as the '\'' of
    // ordinary quotes.
    EXPECT_EQ(shell_quote("a\nb's"), "$'a\\nb\\'s'");
}

TEST(Options, TheReadmeShowsEachToolsHelpAsItIsPrinted) {
    std::string readme;
    // Stops the test here if the README can't be read; otherwise each tool would be reported as
    // missing from it.
    ASSERT_TRUE(read_text_file(SOURCE_DIR "/README.md", &readme));
    run_options run;
    play_options play;
    for (const command_line& c : {run_command_line(&run), play_command_line(&play)}) {
        std::string help = options_help(c);
        // The fences are part of the text searched for, so the block must hold the help and
        // nothing else: one changed space or an added line fails the test. The message prints the
        // whole help, ready to be pasted into the README.
        EXPECT_NE(readme.find("```\n" + help + "```\n"), std::string::npos)
            << "README.md should hold, in a block of its own, what " << c.program << " --help prints:\n"
            << help;
    }
}
