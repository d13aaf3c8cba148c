// tools/options.cpp: strict parsing of a tool's command line from its table of
// options, the --help text made from the same table, and the replay hint.
#include "options.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "printable.h"

namespace {

// ---- values ----------------------------------------------------------------------

bool read_whole(const std::string& text, double lo, double hi, long* out) {
    // strtol skips leading white space by itself, so the first character has to be a digit or a
    // sign: " 5" is refused here. A lone "-" gets past this line, but strtol then converts nothing
    // and leaves end on the "-", which the *end test below refuses.
    if (text.empty() || !(isdigit((unsigned char)text[0]) || text[0] == '-' || text[0] == '+')) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // errno reports a number too large for a long, and *end a tail such as the "x" of "10x". Both
    // bounds are inclusive, and *out keeps its old value on every failure.
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool read_number(const std::string& text, double lo, double hi, double* out) {
    // Plain decimal only: strtod would also take "inf", "nan" and hex.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    // The character filter lets through shapes that aren't numbers, and the test of *end catches
    // them: "1-2" stops at the "-", and "e5" converts nothing. "1e999" overflows to infinity,
    // which isfinite refuses.
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (*end || !isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Fifteen significant digits keep 0.1 as "0.1" and print 100 as "100", without a tail of rounding
// digits.
std::string number_text(double v) {
    char text[64];
    snprintf(text, sizeof text, "%.15g", v);
    return text;
}

// "a whole number from 0 to 100", the words of a rule for an error line.
std::string rule_words(const option_spec& o) {
    std::string range = number_text(o.lo) + " to " + number_text(o.hi);
    switch (o.rule) {
    case OPT_WHOLE: return "a whole number from " + range;
    case OPT_NUMBER: return "a number from " + range;
    case OPT_SIZE: return std::string(o.argument) + ", each a whole number from " + range;
    // OPT_TEXT and OPT_SWITCH end here. store() accepts whatever they are given, so options_parse
    // doesn't ask for their words.
    default: return o.argument;
    }
}

// Stores one value in the row's target; false when the value breaks the rule.
bool store(const option_spec& o, const std::string& text) {
    // The rule decides which target pointer is written through. It must be the one the matching
    // opt_* helper filled in, since the other targets of the row stay null.
    switch (o.rule) {
    case OPT_SWITCH: *o.flag = true; return true;
    case OPT_TEXT: *o.text = text; return true;
    case OPT_WHOLE: return read_whole(text, o.lo, o.hi, o.whole);
    case OPT_NUMBER: return read_number(text, o.lo, o.hi, o.number);
    case OPT_SIZE: {
        // Splits at the first "x": "640x480" gives 640 and 480, while "640x480x2" leaves "480x2"
        // for the height, which read_whole refuses.
        size_t x = text.find('x');
        long w, h;
        // Both sides are read into locals before either target is written, so a bad height leaves
        // the width alone too. opt_size takes its bounds as uint32_t, so a value that passes the
        // range check fits the casts below.
        if (x == std::string::npos || !read_whole(text.substr(0, x), o.lo, o.hi, &w) ||
            !read_whole(text.substr(x + 1), o.lo, o.hi, &h))
            return false;
        *o.width = (uint32_t)w;
        *o.height = (uint32_t)h;
        return true;
    }
    }
    return false;
}

// Names match exactly, dashes included, with no abbreviations; if two rows share a name, the first
// is found. The pointer leads into c.options and lasts only as long as that vector is unchanged.
const option_spec* find_option(const command_line& c, const std::string& name) {
    for (const option_spec& o : c.options)
        if (name == o.name) return &o;
    return nullptr;
}

// Fills what all the rules have in common. The target pointers stay null and replayed stays false
// until the opt_* helper or replayed() sets them.
option_spec row(const char* name, const char* argument, option_rule rule, double lo, double hi,
                const char* meaning) {
    option_spec o;
    o.name = name;
    o.argument = argument;
    o.rule = rule;
    o.lo = lo;
    o.hi = hi;
    o.meaning = meaning;
    return o;
}

}  // namespace

// ---- the rows ----------------------------------------------------------------------

option_spec opt_switch(const char* name, bool* to, const char* meaning) {
    option_spec o = row(name, "", OPT_SWITCH, 0, 0, meaning);
    o.flag = to;
    return o;
}

option_spec opt_text(const char* name, const char* argument, std::string* to, const char* meaning) {
    option_spec o = row(name, argument, OPT_TEXT, 0, 0, meaning);
    o.text = to;
    return o;
}

option_spec opt_whole(const char* name, const char* argument, long* to, long lo, long hi, const char* meaning) {
    // The bounds are kept as doubles, which hold whole numbers exactly up to 2^53 in magnitude.
    option_spec o = row(name, argument, OPT_WHOLE, (double)lo, (double)hi, meaning);
    o.whole = to;
    return o;
}

option_spec opt_number(const char* name, const char* argument, double* to, double lo, double hi,
                       const char* meaning) {
    option_spec o = row(name, argument, OPT_NUMBER, lo, hi, meaning);
    o.number = to;
    return o;
}

option_spec opt_size(const char* name, const char* argument, uint32_t* width, uint32_t* height, uint32_t lo,
                     uint32_t hi, const char* meaning) {
    option_spec o = row(name, argument, OPT_SIZE, lo, hi, meaning);
    o.width = width;
    o.height = height;
    return o;
}

// Works on a copy, so it can wrap a helper's result right in the table, as in
// replayed(opt_whole(...)).
option_spec replayed(option_spec o) {
    o.replayed = true;
    return o;
}

// ---- parsing -----------------------------------------------------------------------

parse_result options_parse(const command_line& c, const std::vector<std::string>& args, parsed_command* out,
                           std::string* error) {
    // Help is looked for in a pass of its own, before any target is written, so a bad option
    // earlier on the line can't hide it. The search ends at "--", after which "-h" is an operand.
    for (const std::string& a : args)
        if (a == "--") break;
        else if (a == "-h" || a == "--help") return PARSE_HELP;

    bool operands_only = false, have_operand = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" count as operands, as does everything after "--". Any
        // other argument that starts with "-" must be an option in the table.
        if (operands_only || a.size() < 2 || a[0] != '-') {
            if (have_operand) {
                *error = "unexpected argument '" + a + "' (the game is " + out->operand + ")";
                return PARSE_ERROR;
            }
            have_operand = true;
            out->operand = a;
            continue;
        }
        if (a == "--") {
            operands_only = true;
            continue;
        }
        // Only the first "=" splits: "--frames=10" gives "--frames" and "10", and "--out=a=b"
        // gives the value "a=b". Without "=", eq is npos and substr returns the whole argument.
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        const option_spec* o = find_option(c, name);
        if (!o) {
            *error = "unknown option " + name;
            return PARSE_ERROR;
        }
        // Looks in out->given, so the caller must pass a parsed_command that is still empty; names
        // left from an earlier parse would count as duplicates.
        if (option_given(*out, name)) {
            *error = name + " is given twice";
            return PARSE_ERROR;
        }
        // A value in the next argument is consumed with ++i, so the loop doesn't meet it again as
        // an operand. "-5" is accepted there, but a value that starts with "--" has to be attached
        // with "=".
        std::string value;
        if (o->rule == OPT_SWITCH) {
            if (eq != std::string::npos) {
                *error = name + " takes no value";
                return PARSE_ERROR;
            }
        } else if (eq != std::string::npos) {
            // May be empty, as in "--frames=": a text option stores the empty string, while the
            // numeric rules refuse it.
            value = a.substr(eq + 1);
        } else if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
            // A value never starts with "--": "--png --hashes" lacks the file.
            value = args[++i];
        } else {
            *error = name + " needs a value: " + name + " " + o->argument;
            return PARSE_ERROR;
        }
        // Targets are written as the loop goes, so after PARSE_ERROR the options before the bad
        // one have already changed theirs.
        if (!store(*o, value)) {
            *error = name + " takes " + rule_words(*o) + ", not '" + value + "'";
            return PARSE_ERROR;
        }
        out->given.push_back({name, value});
    }
    // Checked once all the options are known, so their order on the command line doesn't matter.
    // The first matching row of c.conflicts gives the message.
    for (const option_conflict& k : c.conflicts)
        if (option_given(*out, k.a) && option_given(*out, k.b)) {
            *error = std::string(k.a) + " and " + k.b + " can't be given together: " + k.why;
            return PARSE_ERROR;
        }
    if (!have_operand) {
        *error = std::string("no game given (") + c.operand + ")";
        return PARSE_ERROR;
    }
    // operand_to is optional; the operand is in out->operand either way. Unlike the options'
    // targets, it is written only when the whole line is good.
    if (c.operand_to) *c.operand_to = out->operand;
    return PARSE_OK;
}

bool option_given(const parsed_command& p, const std::string& name) {
    for (const given_option& g : p.given)
        if (g.name == name) return true;
    return false;
}

// False with "can't read PATH: REASON" when the file can't be opened for reading.
static bool readable(const std::string& path, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a folder read-only succeeds, so fstat is needed to turn it into EISDIR. The errno
    // value is saved here because the close below may change it.
    int error = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (fd >= 0) close(fd);
    if (!error) return true;
    *why = "can't read " + path + ": " + strerror(error);
    return false;
}

int options_take(const command_line& c, int argc, char** argv, parsed_command* out) {
    std::string error;
    // argc must be at least 1, as the arguments are the range from argv + 1 to argv + argc.
    switch (options_parse(c, std::vector<std::string>(argv + 1, argv + argc), out, &error)) {
    case PARSE_OK:
        // The probe closes the file again, so the tool still has to open it itself. A failure here
        // prints no usage line, since the command line was well formed.
        if (readable(out->operand, &error)) return -1;
        fprintf(stderr, "%s: %s\n", c.program, error.c_str());
        return 2;
    case PARSE_HELP: fputs(options_help(c).c_str(), stdout); return 0;
    case PARSE_ERROR: break;
    }
    fprintf(stderr, "%s: %s\n%s (--help lists the options)\n", c.program, error.c_str(), options_usage(c).c_str());
    return 2;
}

// ---- --help ------------------------------------------------------------------------

std::string options_usage(const command_line& c) {
    return std::string("usage: ") + c.program + " " + c.operand + " [OPTION]...";
}

std::string options_help(const command_line& c) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const option_spec& o : c.options)
        lines.push_back({std::string(o.name) + (o.rule == OPT_SWITCH ? "" : std::string(" ") + o.argument), o.meaning});
    lines.push_back({"-h, --help", "print this help and end"});
    // The left column is measured first, then padded. "-h, --help" makes it at least 10 wide, and
    // at that width "--mute" gets 10 + 2 - 6 = 6 spaces. No entry is longer than width, so the
    // subtraction can't wrap.
    size_t width = 0;
    for (auto& l : lines) width = std::max(width, l.first.size());
    std::string out = options_usage(c) + "\n" + c.summary + "\nOptions:\n";
    for (auto& l : lines) out += "  " + l.first + std::string(width + 2 - l.first.size(), ' ') + l.second + "\n";
    return out + "\n" + c.epilogue;
}

// ---- the replay hint ----------------------------------------------------------------

std::string shell_quote(const std::string& word) {
    const char* safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%";
    // An empty word must be quoted, or the shell would drop it and shift the arguments after it.
    if (!word.empty() && word.find_first_not_of(safe) == std::string::npos) return word;
    // A line break (or a terminal control) inside '...' would be written as it
    // is, and the hint would spill onto lines of its own.
    if (printable(word) != word) return "$'" + escaped_text(word, "'\\") + "'";
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
    // opens it again: it's becomes 'it'\''s'.
    for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

std::string replay_command(const std::string& argv0, const command_line& c, const parsed_command& p,
                           const std::string& recording) {
    size_t slash = argv0.rfind('/');
    // "/opt/kit/tool" gives "/opt/kit/mallowbox-run". Without a slash the bare name is left for
    // the shell to find in PATH.
    std::string runner = (slash == std::string::npos ? "" : argv0.substr(0, slash + 1)) + "mallowbox-run";
    std::string out = shell_quote(runner) + " " + shell_quote(p.operand);
    for (const given_option& g : p.given) {
        const option_spec* o = find_option(c, g.name);
        if (!o || !o->replayed) continue;
        out += " " + g.name;
        // The value becomes a word of its own, even if it was written with "=": "--frames=10"
        // comes back as "--frames 10".
        if (o->rule != OPT_SWITCH) out += " " + shell_quote(g.text);
    }
    return out + " --replay " + shell_quote(recording);
}
