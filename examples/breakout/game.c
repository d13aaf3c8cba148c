/* examples/breakout/game.c: breakout, the kit's demo game. Keys, mouse and
 * gamepads in the kit's convention (guest/ollix_input.h), one step of the game
 * per update at 60 a second, a frame drawn on the processor and presented after
 * every step, levels and font from an asset named by its hash, the high score
 * in the save store, and sound synthesised on a worker thread (sound.c). The
 * state follows from the input and the updates alone; the clock only makes the
 * pause sign blink, so the same input before the same step gives the same frames. */
#include "breakout.h"
#include "ollix_input.h"
#include "ollix_rt.h"

#define PADDLE_W 40
#define PADDLE_H 6
#define PADDLE_Y 222
#define PADDLE_SPEED 5
#define BALL 4
#define FIELD_TOP 16
#define BRICKS_TOP 32
#define BRICK_W 32
#define BRICK_H 10
#define LIVES 3
#define STEPS_PER_SECOND 60
#define SAVE_MAGIC 0x314b5242u /* "BRK1" */
#define KEY(letter) (OLLIX_KEY_A + ((letter) - 'a'))

enum { TITLE, SERVE, PLAY, PAUSED, OVER };

static sheet g_sheet;
static int g_state = TITLE;
static uint32_t g_steps;                /* steps of the game so far: one per update */
static uint32_t g_state_since;          /* g_steps when the state was entered */
static int g_level, g_lives;
static uint32_t g_score, g_high;
static char g_bricks[BRICK_ROWS][BRICK_COLS];
static int g_bricks_left;
static float g_paddle_x;                /* left edge */
static float g_ball_x, g_ball_y, g_ball_vx, g_ball_vy, g_speed;

/* Input, as the records left it. */
static int g_left, g_right;             /* keys or d-pad held */
static int16_t g_stick_x;               /* pad 0's left stick */
static int g_pointer_x = -1, g_pointer_moved;
static uint16_t g_seen_launch[4], g_seen_pause[2];
static int g_launch, g_pause;           /* presses not yet handled */

static const uint32_t BRICK_COLORS[7] = {0, 0xFF3FA9F5u, 0xFF4CD964u, 0xFFFFCC00u,
                                         0xFFFF9500u, 0xFFFF3B30u, 0xFFAF52DEu};

static void enter(int state) {
    g_state = state;
    g_state_since = g_steps;
}

static void load_level(int level) {
    g_level = level;
    memcpy(g_bricks, g_sheet.levels[level % g_sheet.level_count], sizeof g_bricks);
    g_bricks_left = 0;
    for (int r = 0; r < BRICK_ROWS; r++)
        for (int c = 0; c < BRICK_COLS; c++) g_bricks_left += g_bricks[r][c] != '.';
}

static void serve(void) {
    g_ball_vx = g_ball_vy = 0;
    g_speed = 2.5f + 0.4f * (float)(g_level / g_sheet.level_count + g_level);
    if (g_speed > 4.5f) g_speed = 4.5f;
    enter(SERVE);
}

static void save_high(void) {
    uint32_t save[2] = {SAVE_MAGIC, g_high};
    if (ollix_store_write(save, sizeof save) != 0) ollix_logf("breakout: the high score could not be saved");
}

int32_t ollix_init(void) {
    if (!sheet_load(&g_sheet)) {
        ollix_logf("breakout: the sheet asset %s is missing; run with --assets build/assets", SHEET_HASH);
        return 1;
    }
    uint32_t save[2];
    if (ollix_store_read(save, sizeof save) == sizeof save && save[0] == SAVE_MAGIC) g_high = save[1];
    ollix_logf("breakout: ready, %d levels, high score %u", g_sheet.level_count, g_high);
    sound_start();
    g_paddle_x = (SCREEN_W - PADDLE_W) / 2;
    load_level(0);
    ollix_set_tick(STEPS_PER_SECOND);
    return 0;
}

/* ---- input ---------------------------------------------------------------------------- */

static void key(int device, int code, int32_t value) {
    int down = OLLIX_KEY_IS_DOWN(value);
    if (device == OLLIX_DEV_KEYBOARD) {
        if (code == OLLIX_KEY_LEFT || code == KEY('a')) g_left = down;
        if (code == OLLIX_KEY_RIGHT || code == KEY('d')) g_right = down;
        if (code == OLLIX_KEY_SPACE) g_launch += (int)ollix_key_new_presses(value, &g_seen_launch[0]);
        if (code == OLLIX_KEY_ENTER) g_launch += (int)ollix_key_new_presses(value, &g_seen_launch[1]);
        if (code == KEY('p')) g_pause += (int)ollix_key_new_presses(value, &g_seen_pause[0]);
        if (code == OLLIX_KEY_ESCAPE) g_pause += (int)ollix_key_new_presses(value, &g_seen_pause[1]);
    } else if (device == OLLIX_DEV_MOUSE) {
        if (code == OLLIX_MOUSE_LEFT) g_launch += (int)ollix_key_new_presses(value, &g_seen_launch[2]);
    } else if (device == OLLIX_DEV_PAD0) {
        if (code == OLLIX_PAD_LEFT) g_left = down;
        if (code == OLLIX_PAD_RIGHT) g_right = down;
        if (code == OLLIX_PAD_A) g_launch += (int)ollix_key_new_presses(value, &g_seen_launch[3]);
        if (code == OLLIX_PAD_START && down) g_pause++;
    }
}

void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    if (type == OLLIX_IN_KEYED_VALUE) key(b, len, a);
    if (type == OLLIX_IN_KEYED_PAIR && sub == 0 && len == OLLIX_PAIR_POINTER && a >= 0) {
        g_pointer_x = a;
        g_pointer_moved = 1;
    }
    if (type == OLLIX_IN_KEYED_PAIR && sub == OLLIX_DEV_PAD0 && len == OLLIX_STICK_LEFT) g_stick_x = (int16_t)a;
}

/* ---- the game ------------------------------------------------------------------------- */

static int overlaps(float x, float y, float w, float h, float x2, float y2, float w2, float h2) {
    return x < x2 + w2 && x2 < x + w && y < y2 + h2 && y2 < y + h;
}

/* Hits the first brick under the ball; 1 when one was hit. */
static int hit_brick(void) {
    for (int r = 0; r < BRICK_ROWS; r++)
        for (int c = 0; c < BRICK_COLS; c++) {
            char* b = &g_bricks[r][c];
            if (*b == '.') continue;
            if (!overlaps(g_ball_x, g_ball_y, BALL, BALL, (float)(c * BRICK_W), (float)(BRICKS_TOP + r * BRICK_H),
                          BRICK_W, BRICK_H))
                continue;
            if (*b == '#') {
                *b = '0'; /* a cracked steel brick takes one more */
                sound_play(SND_STEEL, 0);
                return 1;
            }
            *b = '.';
            g_bricks_left--;
            g_score += (uint32_t)(10 * (BRICK_ROWS - r));
            if (g_speed < 4.5f) g_speed += 0.03f;
            sound_play(SND_BRICK, BRICK_ROWS - r);
            return 1;
        }
    return 0;
}

static void set_speed(float vx_share) {
    g_ball_vx = g_speed * vx_share;
    float vy = g_speed * g_speed - g_ball_vx * g_ball_vx;
    g_ball_vy = -__builtin_sqrtf(vy > 0.5f ? vy : 0.5f);
}

/* Moves the ball one axis at a time in steps of at most a pixel. */
static void move_ball(void) {
    int steps = (int)(g_speed + 1);
    for (int i = 0; i < steps; i++) {
        g_ball_x += g_ball_vx / (float)steps;
        if (g_ball_x < 0 || g_ball_x > SCREEN_W - BALL) {
            g_ball_x = g_ball_x < 0 ? 0 : SCREEN_W - BALL;
            g_ball_vx = -g_ball_vx;
            sound_play(SND_WALL, 0);
        } else if (hit_brick()) {
            g_ball_x -= g_ball_vx / (float)steps;
            g_ball_vx = -g_ball_vx;
        }
        g_ball_y += g_ball_vy / (float)steps;
        if (g_ball_y < FIELD_TOP) {
            g_ball_y = FIELD_TOP;
            g_ball_vy = -g_ball_vy;
            sound_play(SND_WALL, 0);
        } else if (hit_brick()) {
            g_ball_y -= g_ball_vy / (float)steps;
            g_ball_vy = -g_ball_vy;
        } else if (g_ball_vy > 0 &&
                   overlaps(g_ball_x, g_ball_y, BALL, BALL, g_paddle_x, PADDLE_Y, PADDLE_W, PADDLE_H)) {
            /* Where it lands on the paddle sets the angle. */
            float share = (g_ball_x + BALL / 2 - (g_paddle_x + PADDLE_W / 2)) / (PADDLE_W / 2 + BALL / 2);
            set_speed(share * 0.8f);
            g_ball_y = PADDLE_Y - BALL;
            sound_play(SND_PADDLE, 0);
        }
    }
}

static void move_paddle(void) {
    if (g_left) g_paddle_x -= PADDLE_SPEED;
    if (g_right) g_paddle_x += PADDLE_SPEED;
    if (g_stick_x < -8000 || g_stick_x > 8000) g_paddle_x += (float)g_stick_x * PADDLE_SPEED / 32768;
    if (g_pointer_moved) g_paddle_x = (float)(g_pointer_x - PADDLE_W / 2);
    g_pointer_moved = 0;
    if (g_paddle_x < 0) g_paddle_x = 0;
    if (g_paddle_x > SCREEN_W - PADDLE_W) g_paddle_x = SCREEN_W - PADDLE_W;
}

static void step(void) {
    int launch = g_launch > 0, pause = g_pause > 0;
    g_launch = g_pause = 0;
    switch (g_state) {
    case TITLE:
        if (!launch) return;
        g_score = 0;
        g_lives = LIVES;
        load_level(0);
        ollix_logf("breakout: game started");
        sound_play(SND_START, 0);
        serve();
        return;
    case PAUSED:
        if (pause || launch) enter(PLAY);
        return;
    case OVER:
        if (g_steps - g_state_since > 120 && launch) enter(TITLE);
        return;
    }
    if (pause && g_state == PLAY) {
        enter(PAUSED);
        return;
    }
    move_paddle();
    if (g_state == SERVE) {
        g_ball_x = g_paddle_x + (PADDLE_W - BALL) / 2;
        g_ball_y = PADDLE_Y - BALL;
        if (launch) {
            /* A start that leans the way the paddle was last pushed. */
            set_speed(g_right ? 0.45f : g_left ? -0.45f : 0.3f);
            enter(PLAY);
        }
        return;
    }
    move_ball();
    if (g_bricks_left == 0) {
        ollix_logf("breakout: level %d cleared, score %u", g_level + 1, g_score);
        sound_play(SND_CLEAR, 0);
        load_level(g_level + 1);
        serve();
    } else if (g_ball_y > SCREEN_H) {
        g_lives--;
        sound_play(SND_LOSE, 0);
        if (g_lives > 0) {
            serve();
            return;
        }
        ollix_logf("breakout: game over, score %u", g_score);
        if (g_score > g_high) {
            g_high = g_score;
            ollix_logf("breakout: a new high score");
            save_high();
        }
        enter(OVER);
    }
}

/* ---- the picture ------------------------------------------------------------------------ */

static void centred(int y, int scale, uint32_t color, const char* text) {
    draw_text(&g_sheet, (SCREEN_W - text_width(text, scale)) / 2, y, scale, color, text);
}

static void draw(void) {
    fill_rect(0, 0, SCREEN_W, SCREEN_H, rgb(16, 18, 32));
    fill_rect(0, 0, SCREEN_W, FIELD_TOP - 2, rgb(36, 40, 64));
    char line[48];
    ollix_format(line, sizeof line, "SCORE %05u", g_score);
    draw_text(&g_sheet, 4, 2, 2, rgb(255, 255, 255), line);
    ollix_format(line, sizeof line, "HI %05u", g_high);
    centred(2, 2, rgb(255, 214, 90), line);
    ollix_format(line, sizeof line, "LV %d  %d", g_level + 1, g_state == TITLE ? LIVES : g_lives);
    draw_text(&g_sheet, SCREEN_W - 4 - text_width(line, 2), 2, 2, rgb(255, 255, 255), line);

    for (int r = 0; r < BRICK_ROWS; r++)
        for (int c = 0; c < BRICK_COLS; c++) {
            char b = g_bricks[r][c];
            if (b == '.') continue;
            uint32_t color = b == '#' ? rgb(200, 200, 210) : b == '0' ? rgb(120, 120, 130) : BRICK_COLORS[b - '0'];
            fill_rect(c * BRICK_W + 1, BRICKS_TOP + r * BRICK_H + 1, BRICK_W - 2, BRICK_H - 2, color);
        }
    fill_rect((int)g_paddle_x, PADDLE_Y, PADDLE_W, PADDLE_H, rgb(240, 240, 250));
    if (g_state == SERVE || g_state == PLAY || g_state == PAUSED)
        fill_rect((int)g_ball_x, (int)g_ball_y, BALL, BALL, rgb(255, 255, 255));

    if (g_state == TITLE) {
        fill_rect(40, 118, SCREEN_W - 80, 70, rgb(16, 18, 32));
        centred(124, 5, rgb(255, 214, 90), "BREAKOUT");
        centred(160, 2, rgb(255, 255, 255), "PRESS SPACE");
        centred(176, 1, rgb(160, 170, 200), "ARROWS OR MOUSE MOVE - P PAUSES");
    } else if (g_state == PAUSED) {
        /* Blinks by the clock: what is shown, never what happens. */
        if ((uint32_t)ollix_time_ms() / 500 % 2 == 0) centred(150, 4, rgb(255, 255, 255), "PAUSED");
    } else if (g_state == OVER) {
        centred(140, 4, rgb(255, 80, 80), "GAME OVER");
        if (g_steps - g_state_since > 120) centred(170, 2, rgb(255, 255, 255), "PRESS SPACE");
    }
}

/* One step per update. In the parent-clocked mode (the kit's tools) updates
 * come only with the parent's steps, so a replay of the same input before the
 * same steps gives the same frames; in the sandbox's own pacing an input record
 * between two ticks gives an extra update, and the game runs that much faster. */
void ollix_update(void) {
    sound_update();
    g_steps++;
    step();
    draw();
    ollix_present(g_pixels, SCREEN_W, SCREEN_H, 0);
}
