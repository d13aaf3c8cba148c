// tools/printable.h: text from the game made safe for the user's terminal. A game
// must not be able to move the cursor, retitle the window, clear the screen or
// fake a line of the tool's own by what it logs. The same rule keeps the text that
// a recording or a replay hint holds on its one line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The bytes as they are where they are printable UTF-8, and escaped where they
// are not: \n, \r and \t by those names, every other control character (below
// 0x20, 0x7f, the C1 controls U+0080..U+009F), the bidirectional overrides and
// isolates (U+202A..U+202E, U+2066..U+2069), the line and paragraph separators
// (U+2028, U+2029) and every byte that is not part of valid UTF-8 as \xHH, byte
// by byte. A backslash stays as it is: the result is for reading, not for
// reading back. With keep_newlines, \n stays a line break (for text of many
// lines, each made safe).
std::string printable(const uint8_t* bytes, size_t count, bool keep_newlines = false);
std::string printable(const std::string& bytes, bool keep_newlines = false);

// The same escapes with a backslash before each character of `backslashed` too
// (which holds the backslash itself), for text that is read back: a script's
// "quoted text" ("\"\\"), a shell's $'...' ("'\\"). Every byte reads back,
// and no line break or terminal control is left in the result.
std::string escaped_text(const std::string& bytes, const char* backslashed);
