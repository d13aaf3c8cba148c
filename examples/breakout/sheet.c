/* examples/breakout/sheet.c: reading the breakout sheet from its asset, a text
 * file named by its SHA-256: "glyph C" with five rows of three, and "level"
 * with up to eight rows of ten bricks, closed by "end". */
#include "breakout.h"
#include "ollix_rt.h"

#define SHEET_MAX 16384

static char text[SHEET_MAX + 1];

/* The next line of text at *at (without its newline), or 0 at the end. */
static const char* next_line(int* at, int size, int* length) {
    if (*at >= size) return 0;
    const char* line = text + *at;
    int n = 0;
    while (*at + n < size && line[n] != '\n') n++;
    *at += n + 1;
    *length = n;
    return line;
}

static int starts_with(const char* line, int length, const char* word) {
    int i = 0;
    for (; word[i]; i++)
        if (i >= length || line[i] != word[i]) return 0;
    return 1;
}

int sheet_load(sheet* out) {
    int size = ollix_asset_size(SHEET_HASH);
    if (size <= 0 || size > SHEET_MAX) return 0;
    if (ollix_asset_read(SHEET_HASH, 0, text, size) != size) return 0;
    memset(out, 0, sizeof *out);
    int at = 0, length = 0;
    const char* line;
    while ((line = next_line(&at, size, &length))) {
        if (starts_with(line, length, "glyph ") && length == 7) {
            unsigned char c = (unsigned char)line[6];
            uint16_t bits = 0;
            for (int row = 0; row < 5; row++) {
                const char* r = next_line(&at, size, &length);
                if (!r || length != 3) return 0;
                for (int col = 0; col < 3; col++) bits = (uint16_t)(bits << 1 | (r[col] == '#'));
            }
            if (c < 128) out->glyphs[c] = bits;
        } else if (starts_with(line, length, "level")) {
            if (out->level_count == MAX_LEVELS) return 0;
            char (*level)[BRICK_COLS] = out->levels[out->level_count++];
            memset(level, '.', sizeof out->levels[0]);
            for (int row = 0;; row++) {
                const char* r = next_line(&at, size, &length);
                if (!r) return 0;
                if (starts_with(r, length, "end")) break;
                if (row >= BRICK_ROWS || length != BRICK_COLS) return 0;
                memcpy(level[row], r, BRICK_COLS);
            }
        }
    }
    return out->level_count > 0;
}
