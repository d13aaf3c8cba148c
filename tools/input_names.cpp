// tools/input_names.cpp: name tables for keys, mouse buttons, pad buttons and
// sticks (guest/ollix_input.h), in both directions.
#include "input_names.h"

#include <stdlib.h>

#include <vector>

#include "ollix_input.h"

namespace {

// One row of a name table. The tables are scanned from the top in both directions, so if two rows
// shared a name or a code, the first would win.
struct named {
    const char* name;
    uint16_t code;
};

// Letters, digits and F-keys are worked out; the rest are listed.
const named KEYS[] = {
    {"enter", OLLIX_KEY_ENTER},         {"escape", OLLIX_KEY_ESCAPE},     {"backspace", OLLIX_KEY_BACKSPACE},
    {"tab", OLLIX_KEY_TAB},             {"space", OLLIX_KEY_SPACE},       {"minus", OLLIX_KEY_MINUS},
    {"equals", OLLIX_KEY_EQUALS},       {"insert", OLLIX_KEY_INSERT},     {"home", OLLIX_KEY_HOME},
    {"pageup", OLLIX_KEY_PAGE_UP},      {"delete", OLLIX_KEY_DELETE},     {"end", OLLIX_KEY_END},
    {"pagedown", OLLIX_KEY_PAGE_DOWN},  {"right", OLLIX_KEY_RIGHT},       {"left", OLLIX_KEY_LEFT},
    {"down", OLLIX_KEY_DOWN},           {"up", OLLIX_KEY_UP},             {"lctrl", OLLIX_KEY_LEFT_CTRL},
    {"lshift", OLLIX_KEY_LEFT_SHIFT},   {"lalt", OLLIX_KEY_LEFT_ALT},     {"lgui", OLLIX_KEY_LEFT_GUI},
    {"rctrl", OLLIX_KEY_RIGHT_CTRL},    {"rshift", OLLIX_KEY_RIGHT_SHIFT}, {"ralt", OLLIX_KEY_RIGHT_ALT},
    {"rgui", OLLIX_KEY_RIGHT_GUI},
};

// Each kind of input has a table of its own because names repeat across them: "left" is a key, a
// mouse button, a pad button and a stick.
const named MOUSE_BUTTONS[] = {
    {"left", OLLIX_MOUSE_LEFT}, {"middle", OLLIX_MOUSE_MIDDLE}, {"right", OLLIX_MOUSE_RIGHT},
    {"x1", OLLIX_MOUSE_X1},     {"x2", OLLIX_MOUSE_X2},
};

const named PAD_BUTTONS[] = {
    {"a", OLLIX_PAD_A},
    {"b", OLLIX_PAD_B},
    {"x", OLLIX_PAD_X},
    {"y", OLLIX_PAD_Y},
    {"back", OLLIX_PAD_BACK},
    {"guide", OLLIX_PAD_GUIDE},
    {"start", OLLIX_PAD_START},
    {"leftstick", OLLIX_PAD_LEFT_STICK},
    {"rightstick", OLLIX_PAD_RIGHT_STICK},
    {"leftshoulder", OLLIX_PAD_LEFT_SHOULDER},
    {"rightshoulder", OLLIX_PAD_RIGHT_SHOULDER},
    {"up", OLLIX_PAD_UP},
    {"down", OLLIX_PAD_DOWN},
    {"left", OLLIX_PAD_LEFT},
    {"right", OLLIX_PAD_RIGHT},
};

const named STICKS[] = {
    {"left", OLLIX_STICK_LEFT}, {"right", OLLIX_STICK_RIGHT}, {"triggers", OLLIX_STICK_TRIGGERS}};

// A decimal number 0..65535 and nothing else.
bool plain_number(const std::string& text, uint16_t* code) {
    // Five digits are enough for 65535 and keep atol far from overflow. Leading zeros pass within
    // that length, so "007" gives 7.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = atol(text.c_str());
    // Five digits can still say too much: 65536 to 99999 are refused here, before the cast would
    // wrap them.
    if (v > 65535) return false;
    *code = (uint16_t)v;
    return true;
}

// Looks the name up in the table, whose length N comes from the array's own type, so a new row
// needs no count changed. *code is written only when the result is true.
template <size_t N>
bool find_code(const named (&table)[N], const std::string& name, uint16_t* code) {
    for (const named& n : table)
        if (name == n.name) {
            *code = n.code;
            return true;
        }
    // A number is taken whether or not the table has that code, so what find_name writes for a
    // nameless code reads back as the same code.
    return plain_number(name, code);
}

template <size_t N>
std::string find_name(const named (&table)[N], uint16_t code) {
    for (const named& n : table)
        if (n.code == code) return n.name;
    return std::to_string(code);
}

}  // namespace

// Single characters are settled first, then F-keys, then "#" numbers, then the table. A bare
// number is never a code here: "7" is the digit key, "#7" is code 7.
bool key_code(const std::string& name, uint16_t* code) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        *code = (uint16_t)(OLLIX_KEY_A + (name[0] - 'a'));
        return true;
    }
    if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
        *code = (uint16_t)(OLLIX_KEY_1 + (name[0] - '1'));
        return true;
    }
    // The digit 0 has a constant of its own and is not reckoned from the one for 1, here or in
    // key_name.
    if (name == "0") {
        *code = OLLIX_KEY_0;
        return true;
    }
    // "f" alone has already been taken as the letter. "f12" gives n = 12 and so OLLIX_KEY_F1 + 11;
    // "f13" falls through to the table and is unknown.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        uint16_t n;
        // n is set only when plain_number succeeds, so that call must stay first in the condition.
        if (plain_number(name.substr(1), &n) && n >= 1 && n <= 12) {
            *code = (uint16_t)(OLLIX_KEY_F1 + n - 1);
            return true;
        }
    }
    // A lone "#" goes on to the table and fails there; "#65536" fails in plain_number.
    if (name.size() > 1 && name[0] == '#') return plain_number(name.substr(1), code);
    for (const named& n : KEYS)
        if (name == n.name) {
            *code = n.code;
            return true;
        }
    return false;
}

// The reverse of key_code: the same runs of 26 letters, nine digits and twelve F-keys, tested by
// range. A change to a run or its spelling must be made in both, or recorded names stop reading
// back.
std::string key_name(uint16_t code) {
    if (code >= OLLIX_KEY_A && code < OLLIX_KEY_A + 26) return std::string(1, (char)('a' + code - OLLIX_KEY_A));
    if (code >= OLLIX_KEY_1 && code < OLLIX_KEY_1 + 9) return std::string(1, (char)('1' + code - OLLIX_KEY_1));
    if (code == OLLIX_KEY_0) return "0";
    if (code >= OLLIX_KEY_F1 && code < OLLIX_KEY_F1 + 12) return "f" + std::to_string(code - OLLIX_KEY_F1 + 1);
    for (const named& n : KEYS)
        if (n.code == code) return n.name;
    return "#" + std::to_string(code);  // "#" keeps a number apart from the digit keys
}

bool mouse_button_code(const std::string& name, uint16_t* code) {
    return find_code(MOUSE_BUTTONS, name, code);
}
bool pad_button_code(const std::string& name, uint16_t* code) {
    return find_code(PAD_BUTTONS, name, code);
}
bool stick_code(const std::string& name, uint16_t* code) {
    return find_code(STICKS, name, code);
}
std::string mouse_button_name(uint16_t code) {
    return find_name(MOUSE_BUTTONS, code);
}
std::string pad_button_name(uint16_t code) {
    return find_name(PAD_BUTTONS, code);
}
std::string stick_name(uint16_t code) {
    return find_name(STICKS, code);
}
