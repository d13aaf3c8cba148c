// tools/printable.cpp: escaping what a game says before a terminal sees it
// (printable.h has the rule).
#include "printable.h"

#include <stdio.h>
#include <string.h>

namespace {

void escape_byte(uint8_t b, std::string* out) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", b);
    *out += hex;
}

// The length of the valid UTF-8 sequence at p (1..4 bytes) and its code point;
// 0 when p does not start one (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, or cut short).
size_t utf8_sequence(const uint8_t* p, size_t left, uint32_t* code) {
    uint8_t b = p[0];
    size_t n;
    uint32_t c, least;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return n;
}

// Code points that steer a terminal or the order of what it shows.
bool steers(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// printable's rule; a backslash goes before each byte of `backslashed`.
std::string escape(const uint8_t* bytes, size_t count, bool keep_newlines, const char* backslashed) {
    std::string out;
    out.reserve(count);
    size_t i = 0;
    while (i < count) {
        uint32_t c = 0;
        size_t n = utf8_sequence(bytes + i, count - i, &c);
        if (n == 0) {
            escape_byte(bytes[i++], &out);
            continue;
        }
        if (c == '\n' && keep_newlines) out += '\n';
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (steers(c))
            for (size_t k = 0; k < n; k++) escape_byte(bytes[i + k], &out);
        else if (c < 0x80 && strchr(backslashed, (int)c))
            out += '\\', out += (char)c;
        else
            out.append((const char*)bytes + i, n);
        i += n;
    }
    return out;
}

}  // namespace

std::string printable(const uint8_t* bytes, size_t count, bool keep_newlines) {
    return escape(bytes, count, keep_newlines, "");
}

std::string printable(const std::string& bytes, bool keep_newlines) {
    return printable((const uint8_t*)bytes.data(), bytes.size(), keep_newlines);
}

std::string escaped_text(const std::string& bytes, const char* backslashed) {
    return escape((const uint8_t*)bytes.data(), bytes.size(), false, backslashed);
}
