// sandbox/module_look.cpp: what a module file looks like when it is no binary
// WebAssembly module: a C source, a text module, a native program or library, an
// archive, a script, a compressed file, text. Named in one line in place of the
// engine's account of the bytes it expected, which says nothing of what to do.
#include <string.h>

#include "module_look.h"

namespace mallowbox {

constexpr size_t LOOK_BYTES = 4096;  // of the start of the file: enough to tell text from code

// Whether `word` occurs in the first n bytes of text.
static bool holds(const uint8_t* text, size_t n, const char* word) {
    size_t k = strlen(word);
    for (size_t at = 0; at + k <= n; at++)
        if (memcmp(text + at, word, k) == 0) return true;
    return false;
}

static bool starts(const uint8_t* bytes, size_t size, const char* magic, size_t n) {
    return size >= n && memcmp(bytes, magic, n) == 0;
}

// True when the bytes are text: no NUL and no control but the usual layout ones.
static bool is_text(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (bytes[i] == 0 || (bytes[i] < 0x20 && !strchr("\t\n\r\f\v", bytes[i]))) return false;
    return true;
}

// The first byte of text after blanks and the comments of C and of the text format.
static size_t first_word(const uint8_t* text, size_t n) {
    size_t at = 0;
    while (at < n) {
        if (strchr(" \t\n\r\f\v", text[at])) {
            at++;
        } else if (at + 1 < n && text[at] == ';' && text[at + 1] == ';') {
            while (at < n && text[at] != '\n') at++;
        } else if (at + 1 < n && text[at] == '(' && text[at + 1] == ';') {
            const uint8_t* end = (const uint8_t*)memmem(text + at, n - at, ";)", 2);
            at = end ? (size_t)(end - text) + 2 : n;
        } else {
            break;
        }
    }
    return at;
}

const char* module_look(const uint8_t* bytes, size_t size) {
    if (starts(bytes, size, "\0asm", 4)) return nullptr;  // the engine's to judge
    if (starts(bytes, size, "\x7f" "ELF", 4))
        return "this is a native program, library or object (ELF), not a module: build the game with mallowbox-cc";
    if (starts(bytes, size, "!<arch>\n", 8))
        return "this is an archive of objects, not a module: link the game with mallowbox-cc";
    if (starts(bytes, size, "\x1f\x8b", 2) || starts(bytes, size, "PK\x03\x04", 4) ||
        starts(bytes, size, "\xfd" "7zXZ", 5) || starts(bytes, size, "(\xb5/\xfd", 4))
        return "this is a compressed file, not a module: unpack it first";
    size_t n = size < LOOK_BYTES ? size : LOOK_BYTES;
    if (!is_text(bytes, n)) return "this is not a WebAssembly module (it does not begin with \"\\0asm\")";
    size_t at = first_word(bytes, n);
    if (starts(bytes + at, n - at, "(module", 7) || starts(bytes + at, n - at, "(component", 10))
        return "this is WebAssembly text, not a module: make it a binary module (wat2wasm, or wasm-tools parse)";
    if (starts(bytes, n, "#!", 2)) return "this is a script, not a module";
    static const char* const C_WORDS[] = {"#include", "#define", "#pragma", "#ifndef", "void ", "int32_t ", "/*"};
    for (const char* word : C_WORDS)
        if (holds(bytes, n, word)) return "this is C source, not a module: build it with mallowbox-cc";
    return "this is text, not a module";
}

}  // namespace mallowbox
