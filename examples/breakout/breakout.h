/* examples/breakout/breakout.h: what the parts of the breakout demo share: the
 * screen, the sheet read from the asset (font and levels), drawing, and the
 * sound events handed to the audio worker. */
#ifndef BREAKOUT_H
#define BREAKOUT_H

#include <stdint.h>

#define SCREEN_W 320
#define SCREEN_H 240

/* The sheet: named by the SHA-256 of its bytes (assets/<hash>.bin). */
#define SHEET_HASH "dcd1c7b8e063d5ee44357bf08d855b2e6702586e1a71e701abf4ba28fc11ab05"

#define BRICK_COLS 10
#define BRICK_ROWS 8
#define MAX_LEVELS 8

typedef struct {
    uint16_t glyphs[128];                       /* 15 bits a glyph: rows top down, 3 bits each */
    char levels[MAX_LEVELS][BRICK_ROWS][BRICK_COLS]; /* '.', '1'..'6' or '#' */
    int level_count;
} sheet;

/* Reads the sheet from its asset; 0 when missing or malformed. */
int sheet_load(sheet* out);

/* ---- drawing (draw.c) ----------------------------------------------------------- */

extern uint32_t g_pixels[SCREEN_W * SCREEN_H];  /* the frame being drawn */

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b);
void fill_rect(int x, int y, int w, int h, uint32_t color);
/* Text in the sheet's font, each font pixel `scale` screen pixels; returns the width. */
int draw_text(const sheet* sh, int x, int y, int scale, uint32_t color, const char* text);
int text_width(const char* text, int scale);

/* ---- sound (sound.c) ------------------------------------------------------------- */

enum { SND_PADDLE, SND_WALL, SND_BRICK, SND_LOSE, SND_START, SND_CLEAR, SND_STEEL };

/* Starts the audio worker (or falls back to mixing on the main thread). */
void sound_start(void);
/* Queues a sound; `pitch` moves it up (the brick's row). Any thread. */
void sound_play(int which, int pitch);
/* Called once per update: wakes the worker (or mixes here without one). */
void sound_update(void);

#endif
