// tools/script.cpp: reading and writing input scripts and recordings: stamps,
// quoted text, and the verbs of the kit's input convention, one table of word,
// parse and format (SCRIPT_VERBS).
#include "script.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "input_names.h"
#include "ollix_input.h"
#include "printable.h"

namespace {

// ---- words -------------------------------------------------------------------------

// Splits a line into words: runs of non-blanks, or "quoted text" with \" \\ \n
// \t \r and \xHH escapes. A "#" that starts a word starts a comment. False on a
// bad quote or escape.
bool split_words(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        if (c == '#' && (i + 1 >= line.size() || !isdigit((unsigned char)line[i + 1]))) break;
        std::string word;
        if (c == '"') {
            i++;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    word += d;
                    continue;
                }
                if (i >= line.size()) return false;
                char e = line[i++];
                if (e == 'n') word += '\n';
                else if (e == 't') word += '\t';
                else if (e == 'r') word += '\r';
                else if (e == '"' || e == '\\') word += e;
                else if (e == 'x' && i + 2 <= line.size() && isxdigit((unsigned char)line[i]) &&
                         isxdigit((unsigned char)line[i + 1])) {
                    word += (char)strtol(line.substr(i, 2).c_str(), nullptr, 16);
                    i += 2;
                } else
                    return false;
            }
            if (!closed) return false;
            words->push_back(word);
            quoted->push_back(true);
            continue;
        }
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
        words->push_back(word);
        quoted->push_back(false);
    }
    return true;
}

// Text as split_words reads it back, byte for byte, on one line.
std::string quote(const std::string& bytes) {
    return "\"" + escaped_text(bytes, "\"\\") + "\"";
}

bool to_long(const std::string& word, long lo, long hi, long* out) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = strtol(word.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A number of seconds, with or without an "s": any number from 0 up, however
// large (even one past a double), for the caller to bound.
bool to_seconds(std::string word, double* out) {
    if (!word.empty() && word.back() == 's') word.pop_back();
    if (word.empty()) return false;
    char* end = nullptr;
    double v = strtod(word.c_str(), &end);
    if (*end || !(v >= 0)) return false;
    *out = v;
    return true;
}

bool all_digits(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

bool to_i16(const std::string& w, int16_t* out) {
    long v;
    if (!to_long(w, -32768, 32767, &v)) return false;
    *out = (int16_t)v;
    return true;
}

// "down" or "up".
bool to_state(const std::string& w, bool* down) {
    if (w == "down" || w == "up") {
        *down = w == "down";
        return true;
    }
    return false;
}

// ---- the verbs ---------------------------------------------------------------------

// The words of one record: words[at] is its verb, the rest its arguments.
struct record_words {
    const std::vector<std::string>& words;
    const std::vector<bool>& quoted;
    size_t at;
};

size_t count(const record_words& r) {
    return r.words.size() - r.at;
}

const std::string& word(const record_words& r, size_t i) {
    return r.words[r.at + i];
}

bool refuse(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// "'VERB' takes: FORM", said when the words are not the verb's.
std::string form_error(const record_words& r, const char* form) {
    return "'" + word(r, 0) + "' takes: " + form;
}

// True when the record has `least` to `most` words, its verb counted.
bool takes(const record_words& r, size_t least, size_t most, const char* form, std::string* error) {
    return (count(r) >= least && count(r) <= most) || refuse(error, form_error(r, form));
}

bool to_pad(const std::string& w, long* pad, std::string* error) {
    return to_long(w, 0, OLLIX_PADS - 1, pad) || refuse(error, "a pad is 0..3");
}

// The end of a button's line: NAME down|up [COUNT], NAME being word `at`, looked
// up already (`known`, `code`) on `device`.
bool parse_press(const record_words& r, size_t at, uint8_t device, uint16_t code, bool known, input_state* keys,
                 script_line* out, std::string* error) {
    if (!known) return refuse(error, "unknown " + word(r, 0) + " name '" + word(r, at) + "'");
    bool down;
    if (!to_state(word(r, at + 1), &down)) return refuse(error, "'" + word(r, at + 1) + "' is neither down nor up");
    if (count(r) == at + 2) {
        out->record = input_key(keys, device, code, down);
        return true;
    }
    long presses;
    if (!to_long(word(r, at + 2), 0, 0x3FFF, &presses)) return refuse(error, "a press count is 0..16383");
    out->record = input_key_counted(keys, device, code, down, (uint16_t)presses);
    return true;
}

bool parse_key(const record_words& r, input_state* keys, script_line* out, std::string* error) {
    if (!takes(r, 3, 4, "NAME down|up [COUNT]", error)) return false;
    uint16_t code = 0;
    bool known = key_code(word(r, 1), &code);
    return parse_press(r, 1, OLLIX_DEV_KEYBOARD, code, known, keys, out, error);
}

bool parse_mouse(const record_words& r, input_state* keys, script_line* out, std::string* error) {
    if (!takes(r, 3, 4, "NAME down|up [COUNT]", error)) return false;
    uint16_t code = 0;
    bool known = mouse_button_code(word(r, 1), &code);
    return parse_press(r, 1, OLLIX_DEV_MOUSE, code, known, keys, out, error);
}

// pad N BUTTON down|up [COUNT], or pad N connected|removed.
bool parse_pad(const record_words& r, input_state* keys, script_line* out, std::string* error) {
    long pad;
    if (count(r) < 3 || word(r, 2) == "connected" || word(r, 2) == "removed") {
        if (!takes(r, 3, 3, "PAD connected|removed", error) || !to_pad(word(r, 1), &pad, error)) return false;
        out->record = input_pad_present((int)pad, word(r, 2) == "connected");
        return true;
    }
    if (!takes(r, 4, 5, "PAD BUTTON down|up [COUNT]", error) || !to_pad(word(r, 1), &pad, error)) return false;
    uint16_t code = 0;
    bool known = pad_button_code(word(r, 2), &code);
    return parse_press(r, 2, input_pad_device((int)pad), code, known, keys, out, error);
}

bool parse_stick(const record_words& r, input_state*, script_line* out, std::string* error) {
    const char* form = "PAD left|right|triggers X Y";
    long pad;
    uint16_t stick;
    int16_t x, y;
    if (!takes(r, 5, 5, form, error)) return false;
    if (!to_long(word(r, 1), 0, OLLIX_PADS - 1, &pad) || !stick_code(word(r, 2), &stick) || !to_i16(word(r, 3), &x) ||
        !to_i16(word(r, 4), &y))
        return refuse(error, form_error(r, form));
    out->record = input_pad_stick((int)pad, stick, x, y);
    return true;
}

record_header resize_record(int16_t w, int16_t h) {
    return record_header{IN_RESIZE, 0, 0, w, h};
}

// A verb of two numbers, X Y: the record `make` makes of them.
template <record_header (*make)(int16_t, int16_t)>
bool parse_pair(const record_words& r, input_state*, script_line* out, std::string* error) {
    int16_t x, y;
    if (!takes(r, 3, 3, "X Y", error)) return false;
    if (!to_i16(word(r, 1), &x) || !to_i16(word(r, 2), &y))
        return refuse(error, "'" + word(r, 0) + "' takes two numbers -32768..32767");
    out->record = make(x, y);
    return true;
}

bool parse_text(const record_words& r, input_state*, script_line* out, std::string* error) {
    if (!takes(r, 2, 2, "\"TEXT\"", error)) return false;
    if (!r.quoted[r.at + 1]) return refuse(error, "text is written in double quotes");
    if (word(r, 1).size() > 65535) return refuse(error, "text of at most 65,535 bytes");
    out->payload = word(r, 1);
    out->record = record_header{IN_DATA, 0, (uint16_t)word(r, 1).size(), 0, 0};
    return true;
}

bool parse_quit(const record_words& r, input_state*, script_line* out, std::string* error) {
    if (!takes(r, 1, 1, "nothing", error)) return false;
    out->record = record_header{IN_QUIT, 0, 0, 0, 0};
    return true;
}

bool parse_end(const record_words& r, input_state*, script_line* out, std::string* error) {
    if (!takes(r, 1, 1, "nothing", error)) return false;
    out->end = true;
    return true;
}

// raw TYPE SUB LEN A B
bool parse_raw(const record_words& r, input_state*, script_line* out, std::string* error) {
    long t, s, l;
    int16_t x, y;
    if (!takes(r, 6, 6, "TYPE SUB LEN A B", error)) return false;
    if (!to_long(word(r, 1), 0, 255, &t) || !to_long(word(r, 2), 0, 255, &s) || !to_long(word(r, 3), 0, 65535, &l) ||
        !to_i16(word(r, 4), &x) || !to_i16(word(r, 5), &y))
        return refuse(error, "'raw' takes: TYPE 0..255 SUB 0..255 LEN 0..65535 A B");
    if (t == IN_DATA) return refuse(error, "a data record is written as text \"...\"");
    if (t == IN_STEP) return refuse(error, "steps are made by the stamps (step N), not written as records");
    out->record = record_header{(uint8_t)t, (uint8_t)s, (uint16_t)l, x, y};
    return true;
}

// The formats: each writes the lines of its verb, as `word` and its arguments,
// and "" for any other.

// A button's press: "WORD NAME down|up COUNT" (a key, a mouse button), or a pad's.
std::string press_words(const std::string& head, const record_header& r) {
    return head + (OLLIX_KEY_IS_DOWN(r.a) ? " down " : " up ") + std::to_string(OLLIX_KEY_PRESSES(r.a));
}

bool is_press(const record_header& r) {
    return r.type == IN_KEYED_VALUE && r.sub == 0 && r.a >= 0;
}

bool is_pad(int device) {
    return device >= OLLIX_DEV_PAD0 && device < OLLIX_DEV_PAD0 + OLLIX_PADS;
}

std::string numbers(const record_header& r) {
    return " " + std::to_string(r.a) + " " + std::to_string(r.b);
}

std::string format_key(const char* word, const script_line& l) {
    const record_header& r = l.record;
    return is_press(r) && r.b == OLLIX_DEV_KEYBOARD ? press_words(word + (" " + key_name(r.len)), r) : "";
}

std::string format_mouse(const char* word, const script_line& l) {
    const record_header& r = l.record;
    return is_press(r) && r.b == OLLIX_DEV_MOUSE ? press_words(word + (" " + mouse_button_name(r.len)), r) : "";
}

std::string format_pad(const char* word, const script_line& l) {
    const record_header& r = l.record;
    if (!is_press(r) || !is_pad(r.b)) return "";
    std::string pad = word + (" " + std::to_string(r.b - OLLIX_DEV_PAD0));
    if (r.len != OLLIX_PAD_PRESENT) return press_words(pad + " " + pad_button_name(r.len), r);
    if (r.a == 0 || r.a == 1) return pad + (r.a ? " connected" : " removed");
    return "";
}

std::string format_stick(const char* word, const script_line& l) {
    const record_header& r = l.record;
    if (r.type != IN_KEYED_PAIR || !is_pad(r.sub) || r.len > OLLIX_STICK_TRIGGERS) return "";
    return word + (" " + std::to_string(r.sub - OLLIX_DEV_PAD0)) + " " + stick_name(r.len) + numbers(r);
}

std::string format_point(const char* word, const script_line& l) {
    const record_header& r = l.record;
    bool pointer = r.type == IN_KEYED_PAIR && r.sub == 0 && r.len == OLLIX_PAIR_POINTER;
    return pointer ? word + numbers(r) : "";
}

// A record of `type` whose sub and len are 0: "WORD A B".
template <uint8_t type>
std::string format_pair(const char* word, const script_line& l) {
    const record_header& r = l.record;
    return r.type == type && r.sub == 0 && r.len == 0 ? word + numbers(r) : "";
}

// Text is the payload alone: only the payload reaches the guest.
std::string format_text(const char* word, const script_line& l) {
    return l.record.type == IN_DATA ? word + (" " + quote(l.payload)) : "";
}

std::string format_quit(const char* word, const script_line& l) {
    const record_header& r = l.record;
    return r.type == IN_QUIT && r.sub == 0 && r.len == 0 && r.a == 0 && r.b == 0 ? word : "";
}

std::string format_end(const char* word, const script_line& l) {
    return l.end ? word : "";
}

std::string format_raw(const char* word, const script_line& l) {
    const record_header& r = l.record;
    return word + (" " + std::to_string(r.type)) + " " + std::to_string(r.sub) + " " + std::to_string(r.len) +
           numbers(r);
}

// One verb: the word a record starts with, how its words are read, and how a
// line is written in them. A row takes all three: one without its parse or
// format does not build.
struct script_verb {
    using parse_fn = bool (*)(const record_words& r, input_state* keys, script_line* out, std::string* error);
    using format_fn = std::string (*)(const char* word, const script_line& l);
    const char* word;
    parse_fn parse;
    format_fn format;
    constexpr script_verb(const char* w, parse_fn p, format_fn f) : word(w), parse(p), format(f) {}
};

// A line is written by the first verb whose format takes it: "end" comes first,
// as an end line carries no record, and "raw", which writes any record, last.
constexpr script_verb SCRIPT_VERBS[] = {
    {"end", parse_end, format_end},
    {"key", parse_key, format_key},
    {"mouse", parse_mouse, format_mouse},
    {"pad", parse_pad, format_pad},
    {"stick", parse_stick, format_stick},
    {"point", parse_pair<input_pointer>, format_point},
    {"move", parse_pair<input_motion>, format_pair<IN_DELTA>},
    {"wheel", parse_pair<input_wheel>, format_pair<IN_WHEEL>},
    {"resize", parse_pair<resize_record>, format_pair<IN_RESIZE>},
    {"text", parse_text, format_text},
    {"quit", parse_quit, format_quit},
    {"raw", parse_raw, format_raw},
};

constexpr bool same_word(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

// Each word is one verb's, and the two ends of the order hold.
constexpr bool verbs_hold() {
    size_t n = sizeof SCRIPT_VERBS / sizeof SCRIPT_VERBS[0];
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < i; j++)
            if (same_word(SCRIPT_VERBS[i].word, SCRIPT_VERBS[j].word)) return false;
    return same_word(SCRIPT_VERBS[0].word, "end") && same_word(SCRIPT_VERBS[n - 1].word, "raw");
}
static_assert(verbs_hold(), "a script verb's word twice, or end and raw out of their places");

// Parses the record words at words[at...]. *error says what is wrong.
bool parse_record(const std::vector<std::string>& words, const std::vector<bool>& quoted, size_t at,
                  input_state* keys, script_line* out, std::string* error) {
    record_words r{words, quoted, at};
    for (const script_verb& v : SCRIPT_VERBS)
        if (word(r, 0) == v.word) return v.parse(r, keys, out, error);
    return refuse(error, "unknown record '" + word(r, 0) + "'");
}

// The line's record (or its end) in the words of its verb.
std::string format_record(const script_line& l) {
    for (const script_verb& v : SCRIPT_VERBS) {
        std::string words = v.format(v.word, l);
        if (!words.empty()) return words;
    }
    return "";  // not reached: raw writes any record
}

}  // namespace

bool script_parse(const std::string& text, std::vector<script_line>* out, std::string* error,
                  script_store* store) {
    script_store seen;
    std::istringstream in(text);
    std::string line;
    input_state keys;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        std::vector<std::string> w;
        std::vector<bool> quoted;
        std::string why;
        auto fail = [&](const std::string& what) {
            *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (!split_words(line, &w, &quoted)) return fail("a bad quote or escape");
        if (w.empty()) continue;
        if (w[0] == "store" && !quoted[0]) {
            if (w.size() != 2 || !quoted[1]) return fail("'store' takes: \"BYTES\"");
            if (seen.given) return fail("a second store line");
            if (w[1].size() > SCRIPT_STORE_MOST_BYTES) return fail("a store of at most 65,536 bytes");
            seen.given = true;
            seen.bytes = w[1];
            continue;
        }
        script_line l;
        l.line = number;
        size_t at = 0;
        long step;
        // A stamp past its bound is refused, not wrapped or rounded into one
        // that comes at once.
        std::string most_seconds = std::to_string((long long)SCRIPT_MOST_SECONDS) + " seconds";
        if ((w[0] == "step" || w[0] == "frame") && w.size() >= 2 && all_digits(w[1])) {
            if (!to_long(w[1], 0, SCRIPT_MOST_STEP, &step))
                return fail("a step is 0.." + std::to_string(SCRIPT_MOST_STEP));
            l.step = (uint64_t)step;
            at = 2;
            if (w.size() > 2 && w[2].size() > 1 && w[2][0] == '+') {
                if (!to_seconds(w[2].substr(1), &l.offset)) return fail("a bad offset '" + w[2] + "'");
                if (l.offset > SCRIPT_MOST_SECONDS) return fail("an offset is 0.." + most_seconds);
                at = 3;
            }
        } else if (w[0] == "time" && w.size() >= 2 && to_seconds(w[1], &l.offset)) {
            if (l.offset > SCRIPT_MOST_SECONDS) return fail("a time is 0.." + most_seconds);
            at = 2;  // step 0 +T
        } else
            return fail("a line starts with 'step N', 'frame N' or 'time SECONDS'");
        if (at >= w.size()) return fail("a stamp without a record");
        if (!parse_record(w, quoted, at, &keys, &l, &why)) return fail(why);
        out->push_back(l);
    }
    if (store) *store = seen;
    return true;
}

std::string script_format_store(const std::string& bytes) {
    return "store " + quote(bytes) + "\n";
}

std::string script_format_record(const record_header& r, const std::string& payload) {
    script_line l;
    l.record = r;
    l.payload = payload;
    return format_record(l);
}

std::vector<std::string> script_verbs() {
    std::vector<std::string> words;
    for (const script_verb& v : SCRIPT_VERBS) words.push_back(v.word);
    return words;
}

std::string script_format_line(const script_line& l) {
    char stamp[64];
    if (l.offset > 0)
        snprintf(stamp, sizeof stamp, "step %llu +%.3f", (unsigned long long)l.step, l.offset);
    else
        snprintf(stamp, sizeof stamp, "step %llu", (unsigned long long)l.step);
    return std::string(stamp) + " " + format_record(l) + "\n";
}

bool read_text_file(const std::string& path, std::string* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, got);
    bool ok = !ferror(f);
    int error = errno;
    fclose(f);
    errno = error;
    return ok;
}

bool script_read(const std::string& path, std::vector<script_line>* out, std::string* why, script_store* store) {
    std::string text, error;
    if (!read_text_file(path, &text)) {
        *why = "can't read " + path + ": " + strerror(errno);
        return false;
    }
    if (script_parse(text, out, &error, store)) return true;
    *why = path + ": " + error;
    return false;
}
