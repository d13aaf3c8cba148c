/* examples/nectar/nectar.c: nectar, a small game written as a game for a desktop
 * is: a plain main() with a loop that sleeps to its next frame, its levels,
 * sprites and sounds read with fopen from its data folder (packed by the build),
 * sound through the SDK's mixer and pictures through its drawing library.
 *
 * The bee flies over every flower of a garden and then home to the hive before
 * the time runs out; wasps wander the paths, and three stings end the game. The
 * state follows from the keys and the steps alone (one step a turn of the loop,
 * the wasps' turns from a seeded generator), so a session replays frame for frame. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ollix_draw.h"
#include "ollix_image.h"
#include "ollix_main.h"
#include "ollix_sound.h"

#define W 320
#define H 240
#define HUD 16               /* the bar at the top; the garden is below it */
#define TILE 16
#define RATE 60              /* steps a second */
#define BEE_TICKS 8          /* steps the bee takes for a tile */
#define LIVES 3
#define SAFE_TICKS 90        /* steps a stung bee cannot be stung again */
#define CLEARED_TICKS 120    /* steps the "level done" message stays */
#define MAX_LEVELS 8
#define MAX_SIDE 64
#define MAX_WASPS 16
#define SEED 0x6e656374u     /* the wasps' generator starts here in every game */

enum { GRASS, HEDGE, FLOWER, HIVE, BEE_UP, BEE_DOWN, WASP_UP, WASP_DOWN, STEM, SPRITES };
enum { TITLE, PLAY, CLEARED, OVER, WON };
enum { RIGHT, LEFT, DOWN, UP, START, QUIT, ACTIONS };
#define STILL (-1)
static const int DX[4] = {1, -1, 0, 0}, DY[4] = {0, 0, 1, -1};

typedef struct {
    char name[32];
    int seconds, wasp_ticks, width, height;
    char map[MAX_SIDE][MAX_SIDE + 1];
} level;

/* Something that goes from tile to tile: where it is, where it goes (STILL, or a
 * direction) and how many steps of its way there it has gone. */
typedef struct {
    int x, y, dir, moved;
} mover;

/* What was loaded. */
static level g_levels[MAX_LEVELS];
static int g_level_count;
static ollix_image g_sheet, g_sprites[SPRITES], g_mirrored[SPRITES];  /* facing right, and left */
static ollix_sound g_pickup, g_sting, g_done, g_hum;
static ollix_mixer g_mixer;
static uint32_t g_frame[W * H];

/* The game. */
static int g_state, g_since, g_steps;      /* the state, steps in it, steps in all */
static int g_level, g_lives, g_score, g_ticks_left, g_games;
static char g_map[MAX_SIDE][MAX_SIDE + 1];  /* '#', '.', '*' a flower, ',' one picked, 'H' */
static int g_flowers, g_flowers_left;
static mover g_bee, g_wasps[MAX_WASPS];
static int g_wasp_count, g_start_x, g_start_y, g_safe, g_facing_left, g_hum_voice;
static uint32_t g_random;

/* The keys: each held, and the presses of each action not yet taken. */
static const struct {
    int key, action;
} KEYS[] = {
    {OLLIX_KEY_RIGHT, RIGHT}, {OLLIX_KEY_A + 'd' - 'a', RIGHT}, {OLLIX_KEY_LEFT, LEFT}, {OLLIX_KEY_A, LEFT},
    {OLLIX_KEY_DOWN, DOWN},   {OLLIX_KEY_A + 's' - 'a', DOWN},  {OLLIX_KEY_UP, UP},     {OLLIX_KEY_A + 'w' - 'a', UP},
    {OLLIX_KEY_SPACE, START}, {OLLIX_KEY_ENTER, START},         {OLLIX_KEY_ESCAPE, QUIT},
};
#define KEY_COUNT (int)(sizeof KEYS / sizeof KEYS[0])
static int g_down[KEY_COUNT], g_held[ACTIONS], g_pressed[ACTIONS];
static uint16_t g_seen[KEY_COUNT];

/* ---- loading ------------------------------------------------------------------------ */

static unsigned char* read_file(const char* name, long* size) {
    FILE* f = fopen(name, "rb");
    if (!f) {
        printf("nectar: can't open %s: %s\n", name, strerror(errno));
        return NULL;
    }
    unsigned char* bytes = NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (bytes = malloc((size_t)*size)) && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    if (!bytes) printf("nectar: can't read %s\n", name);
    fclose(f);
    return bytes;
}

/* The bytes stay: the sound plays from them. */
static int load_sound(const char* name, ollix_sound* sound) {
    long size = 0;
    unsigned char* bytes = read_file(name, &size);
    int result = bytes ? ollix_wav_read(sound, bytes, (int32_t)size) : OLLIX_WAV_NOT_WAV;
    if (bytes && result != OLLIX_WAV_OK) printf("nectar: %s is no sound I can play (%d)\n", name, result);
    return result == OLLIX_WAV_OK;
}

/* The sheet, cut into its sprites, and each sprite mirrored for flying left. */
static int load_sprites(const char* name) {
    long size = 0;
    unsigned char* bytes = read_file(name, &size);
    int result = bytes ? ollix_image_load_png(&g_sheet, bytes, (int32_t)size) : OLLIX_IMAGE_NOT_PNG;
    free(bytes);
    if (result != OLLIX_IMAGE_OK || g_sheet.width < TILE * SPRITES || g_sheet.height < TILE) {
        printf("nectar: %s is no sheet of %d sprites (%d)\n", name, SPRITES, result);
        return 0;
    }
    static uint32_t mirrored[SPRITES][TILE * TILE];
    for (int s = 0; s < SPRITES; s++) {
        g_sprites[s] = ollix_image_part(&g_sheet, s * TILE, 0, TILE, TILE);
        for (int y = 0; y < TILE; y++)
            for (int x = 0; x < TILE; x++)
                mirrored[s][y * TILE + x] = g_sprites[s].pixels[y * g_sprites[s].stride + TILE - 1 - x];
        g_mirrored[s] = ollix_image_of(mirrored[s], TILE, TILE);
    }
    return 1;
}

static int count(const level* l, char c) {
    int n = 0;
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++) n += l->map[y][x] == c;
    return n;
}

/* Whether hedges close the garden all round, so that every tile has four neighbours. */
static int walled(const level* l) {
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++)
            if ((x == 0 || y == 0 || x == l->width - 1 || y == l->height - 1) && l->map[y][x] != '#') return 0;
    return l->height > 2 && l->width > 2;
}

/* levels.txt: "level NAME", "time SECONDS", "wasps STEPS", the map's rows, "end". */
static int load_levels(const char* name) {
    FILE* f = fopen(name, "r");
    if (!f) {
        printf("nectar: can't open %s: %s\n", name, strerror(errno));
        return 0;
    }
    char line[256];
    level* l = NULL;
    int number = 0, ok = 1;
    while (ok && fgets(line, sizeof line, f)) {
        number++;
        line[strcspn(line, "\r\n")] = 0;
        if (!l) {
            if (strncmp(line, "level ", 6) == 0 && g_level_count < MAX_LEVELS) {
                l = &g_levels[g_level_count];
                snprintf(l->name, sizeof l->name, "%s", line + 6);
            } else if (line[0] && line[0] != '#') {
                ok = 0;
            }
        } else if (sscanf(line, "time %d", &l->seconds) == 1 || sscanf(line, "wasps %d", &l->wasp_ticks) == 1) {
        } else if (strcmp(line, "end") == 0) {
            ok = walled(l) && count(l, '@') == 1 && count(l, 'H') == 1 && count(l, '*') > 0 &&
                 count(l, 'w') <= MAX_WASPS && l->seconds > 0 && (l->wasp_ticks > 0 || count(l, 'w') == 0);
            g_level_count += ok;
            l = NULL;
        } else {
            int width = (int)strlen(line);
            ok = width > 0 && width <= MAX_SIDE && l->height < MAX_SIDE && (l->height == 0 || width == l->width);
            if (ok) memcpy(l->map[l->height++], line, (size_t)width + 1), l->width = width;
        }
    }
    fclose(f);
    if (!ok || l || g_level_count == 0) {
        printf("nectar: %s: a level I can't read, at line %d\n", name, number);
        return 0;
    }
    return 1;
}

/* ---- the game ----------------------------------------------------------------------- */

static uint32_t random_below(uint32_t n) {
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random % n;
}

static void enter(int state) {
    g_state = state;
    g_since = 0;
    memset(g_pressed, 0, sizeof g_pressed);  /* a key pressed before counts for nothing here */
}

static void start_level(int n) {
    const level* l = &g_levels[n];
    g_level = n;
    memcpy(g_map, l->map, sizeof g_map);
    g_flowers = g_flowers_left = count(l, '*');
    g_wasp_count = 0;
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++) {
            if (g_map[y][x] == '@') g_start_x = x, g_start_y = y;
            if (g_map[y][x] == 'w') g_wasps[g_wasp_count++] = (mover){x, y, STILL, 0};
            if (g_map[y][x] == '@' || g_map[y][x] == 'w') g_map[y][x] = '.';
        }
    g_bee = (mover){g_start_x, g_start_y, STILL, 0};
    g_ticks_left = l->seconds * RATE;
    g_safe = 0;
    g_random = SEED ^ ((uint32_t)g_games * 0x9E3779B9u) ^ (uint32_t)n;
    ollix_mixer_stop(&g_mixer, g_hum_voice);
    g_hum_voice = ollix_mixer_play(&g_mixer, &g_hum, 48, 0, 1);
    printf("nectar: level %d, %s: %d flowers, %d wasps\n", n + 1, l->name, g_flowers, g_wasp_count);
    enter(PLAY);
}

static void new_game(void) {
    g_games++;
    g_lives = LIVES;
    g_score = 0;
    printf("nectar: game %d started\n", g_games);
    start_level(0);
}

/* The pan of a sound made at the bee's place on the screen. */
static int bee_pan(void) {
    return (g_bee.x * TILE - g_levels[g_level].width * TILE / 2) * OLLIX_PAN_RIGHT / (g_levels[g_level].width * TILE);
}

static void hurt(const char* why) {
    g_lives--;
    ollix_mixer_play(&g_mixer, &g_sting, OLLIX_VOLUME_FULL, bee_pan(), 0);
    printf("nectar: %s at step %d, %d %s left\n", why, g_steps, g_lives, g_lives == 1 ? "life" : "lives");
    if (g_lives == 0) {
        ollix_mixer_stop(&g_mixer, g_hum_voice);
        printf("nectar: game over, score %d\n", g_score);
        enter(OVER);
        return;
    }
    g_bee = (mover){g_start_x, g_start_y, STILL, 0};
    g_safe = SAFE_TICKS;
}

static void arrive(void) {
    char* tile = &g_map[g_bee.y][g_bee.x];
    if (*tile == '*') {
        *tile = ',';
        g_flowers_left--;
        g_score += 10;
        ollix_mixer_play(&g_mixer, &g_pickup, OLLIX_VOLUME_FULL, bee_pan(), 0);
        printf("nectar: flower %d of %d at step %d, score %d\n", g_flowers - g_flowers_left, g_flowers, g_steps,
               g_score);
    } else if (*tile == 'H' && g_flowers_left == 0) {
        int bonus = (g_ticks_left + RATE - 1) / RATE * 5;
        g_score += bonus;
        ollix_mixer_stop(&g_mixer, g_hum_voice);
        ollix_mixer_play(&g_mixer, &g_done, OLLIX_VOLUME_FULL, 0, 0);
        printf("nectar: level %d done at step %d, bonus %d, score %d\n", g_level + 1, g_steps, bonus, g_score);
        enter(CLEARED);
    }
}

static int open_for(const mover* m, int dir, int wasp) {
    char c = g_map[m->y + DY[dir]][m->x + DX[dir]];
    return c != '#' && !(wasp && c == 'H');  /* the map is walled: a neighbour is always in it */
}

/* The way the bee sets off: one pressed since it last arrived, else an open one held. */
static int bee_wants(void) {
    for (int d = RIGHT; d <= UP; d++)
        if (g_pressed[d]) {
            memset(g_pressed, 0, sizeof g_pressed[0] * 4);
            return d;
        }
    for (int d = RIGHT; d <= UP; d++)
        if (g_held[d] && open_for(&g_bee, d, 0)) return d;
    return STILL;
}

static void move_bee(void) {
    if (g_bee.dir == STILL) {
        int d = bee_wants();
        if (d != STILL && open_for(&g_bee, d, 0)) g_bee.dir = d, g_bee.moved = 0;
        if (d == LEFT || d == RIGHT) g_facing_left = d == LEFT;
    }
    if (g_bee.dir != STILL && ++g_bee.moved == BEE_TICKS) {
        g_bee.x += DX[g_bee.dir];
        g_bee.y += DY[g_bee.dir];
        g_bee.dir = STILL;
        arrive();
    }
}

/* At each tile a wasp goes on, mostly, or turns to a way it did not come from. */
static void move_wasp(mover* w, int ticks) {
    if (w->dir != STILL && ++w->moved < ticks) return;
    int back = STILL;
    if (w->dir != STILL) {
        w->x += DX[w->dir];
        w->y += DY[w->dir];
        back = w->dir ^ 1;
    }
    int ways[4], n = 0, ahead = 0;
    for (int d = RIGHT; d <= UP; d++)
        if (d != back && open_for(w, d, 1)) ways[n++] = d, ahead |= d == w->dir;
    if (ahead && random_below(4) != 0) {
    } else if (n > 0) {
        w->dir = ways[random_below((uint32_t)n)];
    } else {
        w->dir = back != STILL && open_for(w, back, 1) ? back : STILL;
    }
    w->moved = 0;
}

/* Where a mover is drawn, in the garden's pixels. */
static int place_x(const mover* m, int ticks) {
    return m->x * TILE + (m->dir == STILL ? 0 : DX[m->dir] * m->moved * TILE / ticks);
}
static int place_y(const mover* m, int ticks) {
    return m->y * TILE + (m->dir == STILL ? 0 : DY[m->dir] * m->moved * TILE / ticks);
}

static void play_step(void) {
    const level* l = &g_levels[g_level];
    if (g_safe) g_safe--;
    move_bee();
    if (g_state != PLAY) return;
    if (--g_ticks_left == 0) {
        g_ticks_left = l->seconds * RATE;
        hurt("out of time");
        return;
    }
    int bx = place_x(&g_bee, BEE_TICKS), by = place_y(&g_bee, BEE_TICKS);
    for (int i = 0; i < g_wasp_count; i++) {
        move_wasp(&g_wasps[i], l->wasp_ticks);
        int dx = place_x(&g_wasps[i], l->wasp_ticks) - bx, dy = place_y(&g_wasps[i], l->wasp_ticks) - by;
        if (!g_safe && dx > -12 && dx < 12 && dy > -12 && dy < 12) {
            hurt("stung");
            if (g_state != PLAY) return;
        }
    }
}

static void step(void) {
    g_steps++;
    g_since++;
    switch (g_state) {
    case OVER:
    case WON:
        if (g_since <= RATE) g_pressed[START] = 0;  /* a second to see the end */
        /* fall through */
    case TITLE:
        if (g_pressed[START]) new_game();
        break;
    case PLAY:
        play_step();
        break;
    case CLEARED:
        if (g_since < CLEARED_TICKS) break;
        if (g_level + 1 < g_level_count) {
            start_level(g_level + 1);
        } else {
            printf("nectar: every garden done, score %d\n", g_score);
            enter(WON);
        }
        break;
    }
}

static void read_input(void) {
    ollix_input_record r;
    while (ollix_poll_input(&r)) {
        if (r.type != OLLIX_IN_KEYED_VALUE || r.b != OLLIX_DEV_KEYBOARD) continue;
        for (int i = 0; i < KEY_COUNT; i++)
            if (KEYS[i].key == r.len) {
                g_down[i] = OLLIX_KEY_IS_DOWN(r.a);
                g_pressed[KEYS[i].action] += (int)ollix_key_new_presses(r.a, &g_seen[i]);
            }
    }
    memset(g_held, 0, sizeof g_held);
    for (int i = 0; i < KEY_COUNT; i++) g_held[KEYS[i].action] |= g_down[i];
}

/* ---- drawing ------------------------------------------------------------------------ */

static void text_centred(const ollix_image* to, int y, const char* text, int scale, uint32_t colour) {
    int width = 0;
    ollix_draw_text_size(text, scale, &width, NULL);
    ollix_draw_text(to, (to->width - width) / 2, y, text, scale, colour);
}

static void message(const ollix_image* to, const char* big, const char* small) {
    ollix_draw_blend_rect(to, 40, 84, W - 80, 64, OLLIX_RGBA(0, 0, 0, 160));
    ollix_draw_rect(to, 40, 84, W - 80, 64, OLLIX_RGB(250, 204, 40));
    text_centred(to, 96, big, 3, OLLIX_RGB(250, 204, 40));
    text_centred(to, 128, small, 1, OLLIX_RGB(255, 255, 255));
}

static void draw_title(const ollix_image* screen) {
    for (int x = 0; x < W; x += TILE) {
        ollix_draw_blit(screen, x, H - TILE, &g_sprites[GRASS]);
        ollix_draw_blit(screen, x, H - TILE, &g_sprites[x / TILE % 3 ? STEM : FLOWER]);
    }
    int wings = g_steps / 6 % 2 ? BEE_DOWN : BEE_UP;
    ollix_draw_blit_scaled(screen, W / 2 - 32, 36 + (g_steps / 20 % 2) * 2, 64, 64, &g_sprites[wings]);
    text_centred(screen, 112, "NECTAR", 5, OLLIX_RGB(250, 204, 40));
    text_centred(screen, 160, "Fly over every flower, then home to the hive.", 1, OLLIX_RGB(230, 240, 230));
    text_centred(screen, 174, "Arrows or WASD fly; wasps sting. Esc quits.", 1, OLLIX_RGB(170, 200, 170));
    if (g_steps / 30 % 2 == 0) text_centred(screen, 196, "Press space", 2, OLLIX_RGB(255, 255, 255));
}

/* Where the view starts so that it follows `at` (a pixel of the garden) and stops
 * at the garden's edge; a garden smaller than the view is centred in it. */
static int follow(int at, int garden, int view) {
    if (garden <= view) return (garden - view) / 2;
    int from = at + TILE / 2 - view / 2;
    return from < 0 ? 0 : from > garden - view ? garden - view : from;
}

static void draw_garden(const ollix_image* view) {
    const level* l = &g_levels[g_level];
    int bx = place_x(&g_bee, BEE_TICKS), by = place_y(&g_bee, BEE_TICKS);
    int cx = follow(bx, l->width * TILE, view->width), cy = follow(by, l->height * TILE, view->height);
    for (int y = 0; y < l->height; y++)
        for (int x = 0; x < l->width; x++) {
            int px = x * TILE - cx, py = y * TILE - cy;
            if (px <= -TILE || py <= -TILE || px >= view->width || py >= view->height) continue;
            char c = g_map[y][x];
            ollix_draw_blit(view, px, py, &g_sprites[c == '#' ? HEDGE : GRASS]);
            int on = c == '*' ? FLOWER : c == ',' ? STEM : c == 'H' ? HIVE : -1;
            if (on >= 0) ollix_draw_blit(view, px, py, &g_sprites[on]);
        }
    int flap = g_steps / 3 % 2;
    for (int i = 0; i < g_wasp_count; i++) {
        const mover* w = &g_wasps[i];
        const ollix_image* sprites = w->dir == LEFT ? g_mirrored : g_sprites;
        ollix_draw_blit(view, place_x(w, l->wasp_ticks) - cx, place_y(w, l->wasp_ticks) - cy,
                        &sprites[flap ? WASP_DOWN : WASP_UP]);
    }
    if (g_state == OVER || (g_safe / 4) % 2) return;  /* a stung bee blinks */
    const ollix_image* sprites = g_facing_left ? g_mirrored : g_sprites;
    ollix_draw_blit(view, bx - cx, by - cy, &sprites[flap ? BEE_DOWN : BEE_UP]);
}

static void draw_bar(const ollix_image* screen) {
    char text[64];
    ollix_draw_fill_rect(screen, 0, 0, W, HUD, OLLIX_RGB(28, 22, 12));
    snprintf(text, sizeof text, "SCORE %d", g_score);
    ollix_draw_text(screen, 4, 4, text, 1, OLLIX_RGB(255, 255, 255));
    snprintf(text, sizeof text, "LEVEL %d  FLOWERS %d/%d  TIME %d", g_level + 1, g_flowers - g_flowers_left,
             g_flowers, (g_ticks_left + RATE - 1) / RATE);
    uint32_t colour = g_ticks_left < 10 * RATE ? OLLIX_RGB(255, 90, 70) : OLLIX_RGB(250, 204, 40);
    ollix_draw_text(screen, 76, 4, text, 1, colour);
    for (int i = 0; i < g_lives; i++) ollix_draw_blit(screen, W - 14 - i * 14, 0, &g_sprites[BEE_UP]);
}

static void draw(void) {
    ollix_image screen = ollix_image_of(g_frame, W, H);
    ollix_draw_clear(&screen, OLLIX_RGB(22, 44, 26));
    if (g_state == TITLE) {
        draw_title(&screen);
        return;
    }
    ollix_image garden = ollix_image_part(&screen, 0, HUD, W, H - HUD);
    draw_garden(&garden);
    draw_bar(&screen);
    char text[64];
    if (g_state == CLEARED) {
        snprintf(text, sizeof text, "every flower home: %d points", g_score);
        message(&screen, "LEVEL DONE", text);
    } else if (g_state == OVER || g_state == WON) {
        snprintf(text, sizeof text, "score %d - press space to play again", g_score);
        message(&screen, g_state == OVER ? "GAME OVER" : "YOU WIN!", text);
    } else if (g_safe > SAFE_TICKS - RATE) {
        message(&screen, "OUCH!", g_lives == 1 ? "one life left" : "back to the start");
    }
}

/* ---- the loop ----------------------------------------------------------------------- */

int main(void) {
    if (!load_levels("data/levels.txt") || !load_sprites("data/sheet.png") ||
        !load_sound("data/pickup.wav", &g_pickup) || !load_sound("data/sting.wav", &g_sting) ||
        !load_sound("data/done.wav", &g_done) || !load_sound("data/hum.wav", &g_hum))
        return 1;
    ollix_set_tick(RATE);
    printf("nectar: ready, %d levels\n", g_level_count);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        read_input();
        if (g_pressed[QUIT]) break;
        step();
        ollix_mixer_update(&g_mixer, RATE);
        draw();
        ollix_present(g_frame, W, H, 0);
        /* Sleep to the next frame's time, a period after the last one's. */
        next.tv_nsec += 1000000000L / RATE;
        if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, next.tv_sec++;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
    printf("nectar: bye, score %d\n", g_score);
    return 0;
}
