// tools/script.cpp: reading and writing input scripts and recordings: stamps,
// the record words of the kit's input convention, quoted text.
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

// ---- one record --------------------------------------------------------------------

// Parses the record words at words[at...]. *error says what is wrong.
bool parse_record(const std::vector<std::string>& w, const std::vector<bool>& quoted, size_t at,
                  input_state* keys, script_line* out, std::string* error) {
    size_t n = w.size() - at;
    const std::string& verb = w[at];
    auto arg = [&](size_t i) -> const std::string& { return w[at + i]; };
    auto want = [&](size_t count, const char* form) {
        if (n == count) return true;
        *error = std::string("'") + verb + "' takes: " + form;
        return false;
    };
    record_header& r = out->record;
    if (verb == "key" || verb == "mouse" || (verb == "pad" && n >= 3 && arg(2) != "connected" && arg(2) != "removed")) {
        // key NAME down|up [COUNT] / mouse BUTTON ... / pad N BUTTON ...
        size_t first = verb == "pad" ? 2 : 1;
        if (n != first + 2 && n != first + 3) {
            *error = "'" + verb + "' takes: " + (verb == "pad" ? "PAD BUTTON down|up [COUNT]" : "NAME down|up [COUNT]");
            return false;
        }
        uint8_t device = OLLIX_DEV_KEYBOARD;
        uint16_t code = 0;
        bool known = false;
        if (verb == "key") known = key_code(arg(1), &code);
        if (verb == "mouse") {
            device = OLLIX_DEV_MOUSE;
            known = mouse_button_code(arg(1), &code);
        }
        if (verb == "pad") {
            long pad;
            if (!to_long(arg(1), 0, OLLIX_PADS - 1, &pad)) {
                *error = "a pad is 0..3";
                return false;
            }
            device = input_pad_device((int)pad);
            known = pad_button_code(arg(2), &code);
        }
        if (!known) {
            *error = "unknown " + verb + " name '" + arg(first) + "'";
            return false;
        }
        bool down;
        if (!to_state(arg(first + 1), &down)) {
            *error = "'" + arg(first + 1) + "' is neither down nor up";
            return false;
        }
        if (n == first + 3) {
            long count;
            if (!to_long(arg(first + 2), 0, 0x3FFF, &count)) {
                *error = "a press count is 0..16383";
                return false;
            }
            r = input_key_counted(keys, device, code, down, (uint16_t)count);
        } else
            r = input_key(keys, device, code, down);
        return true;
    }
    if (verb == "pad") {  // pad N connected|removed
        long pad;
        if (!want(3, "PAD connected|removed")) return false;
        if (!to_long(arg(1), 0, OLLIX_PADS - 1, &pad)) {
            *error = "a pad is 0..3";
            return false;
        }
        r = input_pad_present((int)pad, arg(2) == "connected");
        return true;
    }
    int16_t x, y;
    if (verb == "stick") {  // stick PAD left|right|triggers X Y
        long pad;
        uint16_t stick;
        if (!want(5, "PAD left|right|triggers X Y")) return false;
        if (!to_long(arg(1), 0, OLLIX_PADS - 1, &pad) || !stick_code(arg(2), &stick) || !to_i16(arg(3), &x) ||
            !to_i16(arg(4), &y)) {
            *error = "'stick' takes: PAD left|right|triggers X Y";
            return false;
        }
        r = input_pad_stick((int)pad, stick, x, y);
        return true;
    }
    if (verb == "point" || verb == "move" || verb == "wheel" || verb == "resize") {
        if (!want(3, "X Y")) return false;
        if (!to_i16(arg(1), &x) || !to_i16(arg(2), &y)) {
            *error = "'" + verb + "' takes two numbers -32768..32767";
            return false;
        }
        if (verb == "point") r = input_pointer(x, y);
        if (verb == "move") r = input_motion(x, y);
        if (verb == "wheel") r = input_wheel(x, y);
        if (verb == "resize") r = record_header{IN_RESIZE, 0, 0, x, y};
        return true;
    }
    if (verb == "text") {
        if (!want(2, "\"TEXT\"")) return false;
        if (!quoted[at + 1]) {
            *error = "text is written in double quotes";
            return false;
        }
        if (arg(1).size() > 65535) {
            *error = "text of at most 65,535 bytes";
            return false;
        }
        out->payload = arg(1);
        r = record_header{IN_DATA, 0, (uint16_t)arg(1).size(), 0, 0};
        return true;
    }
    if (verb == "quit") {
        if (!want(1, "nothing")) return false;
        r = record_header{IN_QUIT, 0, 0, 0, 0};
        return true;
    }
    if (verb == "end") {
        if (!want(1, "nothing")) return false;
        out->end = true;
        return true;
    }
    if (verb == "raw") {  // raw TYPE SUB LEN A B
        long t, s, l;
        if (!want(6, "TYPE SUB LEN A B") || !to_long(arg(1), 0, 255, &t) || !to_long(arg(2), 0, 255, &s) ||
            !to_long(arg(3), 0, 65535, &l) || !to_i16(arg(4), &x) || !to_i16(arg(5), &y)) {
            if (error->empty()) *error = "'raw' takes: TYPE 0..255 SUB 0..255 LEN 0..65535 A B";
            return false;
        }
        if (t == IN_DATA) {
            *error = "a data record is written as text \"...\"";
            return false;
        }
        if (t == IN_STEP) {
            *error = "steps are made by the stamps (step N), not written as records";
            return false;
        }
        r = record_header{(uint8_t)t, (uint8_t)s, (uint16_t)l, x, y};
        return true;
    }
    *error = "unknown record '" + verb + "'";
    return false;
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
    std::string a = std::to_string(r.a), b = std::to_string(r.b);
    auto key_words = [&](const std::string& head) {
        return head + (OLLIX_KEY_IS_DOWN(r.a) ? " down " : " up ") + std::to_string(OLLIX_KEY_PRESSES(r.a));
    };
    switch (r.type) {
    case IN_KEYED_VALUE:
        if (r.sub != 0 || r.a < 0) break;
        if (r.b == OLLIX_DEV_KEYBOARD) return key_words("key " + key_name(r.len));
        if (r.b == OLLIX_DEV_MOUSE) return key_words("mouse " + mouse_button_name(r.len));
        if (r.b >= OLLIX_DEV_PAD0 && r.b < OLLIX_DEV_PAD0 + OLLIX_PADS) {
            std::string pad = std::to_string(r.b - OLLIX_DEV_PAD0);
            if (r.len == OLLIX_PAD_PRESENT && (r.a == 0 || r.a == 1))
                return "pad " + pad + (r.a ? " connected" : " removed");
            if (r.len != OLLIX_PAD_PRESENT) return key_words("pad " + pad + " " + pad_button_name(r.len));
        }
        break;
    case IN_KEYED_PAIR:
        if (r.sub == 0 && r.len == OLLIX_PAIR_POINTER) return "point " + a + " " + b;
        if (r.sub >= OLLIX_DEV_PAD0 && r.sub < OLLIX_DEV_PAD0 + OLLIX_PADS && r.len <= OLLIX_STICK_TRIGGERS)
            return "stick " + std::to_string(r.sub - OLLIX_DEV_PAD0) + " " + stick_name(r.len) + " " + a + " " + b;
        break;
    case IN_DELTA:
        if (r.sub == 0 && r.len == 0) return "move " + a + " " + b;
        break;
    case IN_WHEEL:
        if (r.sub == 0 && r.len == 0) return "wheel " + a + " " + b;
        break;
    case IN_RESIZE:
        if (r.sub == 0 && r.len == 0) return "resize " + a + " " + b;
        break;
    case IN_DATA: return "text " + quote(payload);  // only the payload reaches the guest
    case IN_QUIT:
        if (r.sub == 0 && r.len == 0 && r.a == 0 && r.b == 0) return "quit";
        break;
    }
    return "raw " + std::to_string(r.type) + " " + std::to_string(r.sub) + " " + std::to_string(r.len) + " " + a +
           " " + b;
}

std::string script_format_line(const script_line& l) {
    char stamp[64];
    if (l.offset > 0)
        snprintf(stamp, sizeof stamp, "step %llu +%.3f", (unsigned long long)l.step, l.offset);
    else
        snprintf(stamp, sizeof stamp, "step %llu", (unsigned long long)l.step);
    return std::string(stamp) + " " + (l.end ? std::string("end") : script_format_record(l.record, l.payload)) + "\n";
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
