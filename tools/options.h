// tools/options.h: the command line of the kit's tools. Each tool describes its
// options once, in one table (name, argument, meaning, how its value is read and
// where it goes); the same table parses the command line strictly and writes
// --help. A recording's replay hint is made from it too.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum option_rule {
    OPT_SWITCH,  // no value: sets a bool
    OPT_TEXT,    // any text (a path, a folder)
    OPT_WHOLE,   // a whole number within [lo, hi]
    OPT_NUMBER,  // a decimal number within [lo, hi]
    OPT_SIZE,    // WxH, each a whole number within [lo, hi]
};

// One option. Build rows with the opt_* helpers below.
struct option_spec {
    const char* name = "";         // "--frames"
    const char* argument = "";     // "N", as --help shows it; "" for a switch
    const char* meaning = "";      // one line for --help
    option_rule rule = OPT_SWITCH;
    double lo = 0, hi = 0;         // the range of a number, or of each side of a size
    bool* flag = nullptr;          // OPT_SWITCH
    std::string* text = nullptr;   // OPT_TEXT
    long* whole = nullptr;         // OPT_WHOLE
    double* number = nullptr;      // OPT_NUMBER
    uint32_t* width = nullptr;     // OPT_SIZE
    uint32_t* height = nullptr;
    bool replayed = false;         // given again in the replay hint of a recording
};

option_spec opt_switch(const char* name, bool* to, const char* meaning);
option_spec opt_text(const char* name, const char* argument, std::string* to, const char* meaning);
option_spec opt_whole(const char* name, const char* argument, long* to, long lo, long hi, const char* meaning);
option_spec opt_number(const char* name, const char* argument, double* to, double lo, double hi,
                       const char* meaning);
option_spec opt_size(const char* name, const char* argument, uint32_t* width, uint32_t* height, uint32_t lo,
                     uint32_t hi, const char* meaning);
// The same row, marked to be given again when a recording of the run is replayed.
option_spec replayed(option_spec row);

// Two options that cannot be given together, and why.
struct option_conflict {
    const char* a;
    const char* b;
    const char* why;
};

// A tool's whole command line: the one argument that is not an option (the game)
// and the table of options.
struct command_line {
    const char* program = "";      // "mallowbox-run"
    const char* operand = "";      // "game.wasm", as the usage line shows it
    std::string* operand_to = nullptr;
    const char* summary = "";      // what the tool does, for --help (lines end in \n)
    std::vector<option_spec> options;
    std::vector<option_conflict> conflicts;
    const char* epilogue = "";     // after the options in --help: the exit statuses
};

// What the command line gave, in order, as it was written.
struct given_option {
    std::string name;
    std::string text;  // the value as written ("" for a switch)
};
struct parsed_command {
    std::vector<given_option> given;
    std::string operand;
};

enum parse_result { PARSE_OK, PARSE_HELP, PARSE_ERROR };

// Reads args (without the program name) into the table's targets. An option's
// value follows it as the next argument or after "=" (--frames=10); "--" ends
// the options. PARSE_HELP for -h or --help anywhere; PARSE_ERROR with one line
// in *error (naming the option and the value) for an unknown option, a missing
// or malformed value, a value out of range, an option given twice, two options
// that conflict, or a missing or second operand.
parse_result options_parse(const command_line& c, const std::vector<std::string>& args, parsed_command* out,
                           std::string* error);

// The --help text: the usage line, the summary, every option with its meaning,
// the epilogue.
std::string options_help(const command_line& c);

// The one usage line, "usage: PROGRAM OPERAND [OPTION]...".
std::string options_usage(const command_line& c);

// For a tool's main: parses argv and checks that the operand (the game module)
// can be read; prints --help (to standard output) or the error, with the usage
// line after a parse error (to standard error). -1 to go on, else the exit
// status to return at once: 0 after --help, 2 for a bad command line.
int options_take(const command_line& c, int argc, char** argv, parsed_command* out);

// True when the option `name` was given.
bool option_given(const parsed_command& p, const std::string& name);

// A word as a shell reads it back, on one line: as it is when it holds only
// safe characters, else in single quotes; a word with a byte that printable()
// escapes (a line break, a control, bytes that are not UTF-8) as $'...' with
// those escapes, as bash, zsh and ksh read it (a POSIX sh of before 2024 may not).
std::string shell_quote(const std::string& word);

// The command that replays a recording of this run: mallowbox-run from the
// folder of argv0 (the tool as it was called), the operand, every given option
// marked replayed, and --replay `recording`, each word quoted for a shell.
std::string replay_command(const std::string& argv0, const command_line& c, const parsed_command& p,
                           const std::string& recording);
