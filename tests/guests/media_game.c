/* tests/guests/media_game.c: a small game on the SDK's drawing, PNG loader and
 * mixer, built freestanding and with the C library, and natively on a stand-in
 * host (tests/toolchain/native_host.cpp), so that the three can be compared frame
 * for frame and sample for sample. At start it reads its three assets (a chime,
 * a hum and a sprite, named in media_assets.h), logs what the loaders said of
 * them and of three broken files, and starts the hum looping; at 60 updates a
 * second it draws shapes, text and the sprite (plain, scaled, cut at the edges)
 * over a gradient and plays the chime every 20 updates, panned across. */
#include "media_assets.h"
#include "ollix_api.h"
#include "ollix_draw.h"
#include "ollix_image.h"
#include "ollix_sound.h"

#define W 160
#define H 120
#define ASSET_MAX 16384

static uint32_t s_frame[W * H];
static uint8_t s_chime_bytes[ASSET_MAX], s_hum_bytes[ASSET_MAX];
static ollix_sound s_chime, s_hum;
static ollix_image s_sprite;
static ollix_mixer s_mixer;
static int32_t s_updates;

static int32_t read_asset(const char* hash, uint8_t* buffer) {
    int32_t size = ollix_asset_size(hash);
    if (size <= 0 || size > ASSET_MAX) return 0;
    return ollix_asset_read(hash, 0, buffer, size);
}

/* A line of text and numbers, without a C library. */
static char s_line[256];
static int s_at;
static void put_text(const char* t) {
    while (*t && s_at < (int)sizeof s_line - 1) s_line[s_at++] = *t++;
}
static void put_number(int32_t v) {
    char digits[12];
    int n = 0;
    uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do digits[n++] = (char)('0' + u % 10), u /= 10; while (u);
    if (v < 0) digits[n++] = '-';
    while (n && s_at < (int)sizeof s_line - 1) s_line[s_at++] = digits[--n];
}

int32_t ollix_init(void) {
    int32_t chime = ollix_wav_read(&s_chime, s_chime_bytes, read_asset(MEDIA_CHIME, s_chime_bytes));
    int32_t hum_size = read_asset(MEDIA_HUM, s_hum_bytes);
    int32_t hum = ollix_wav_read(&s_hum, s_hum_bytes, hum_size);
    static uint8_t png[ASSET_MAX];
    int32_t png_size = read_asset(MEDIA_SPRITE, png);
    int32_t sprite = ollix_image_load_png(&s_sprite, png, png_size);
    /* Broken files are refused in a word, in the module as natively. */
    ollix_image broken;
    int32_t cut = ollix_image_load_png(&broken, png, png_size / 2);
    int32_t not_png = ollix_image_load_png(&broken, s_chime_bytes, 64);
    ollix_sound odd;
    s_hum_bytes[20] = 3; /* float samples, in a copy of the hum's header */
    int32_t float_wav = ollix_wav_read(&odd, s_hum_bytes, hum_size);
    s_hum_bytes[20] = 1;

    put_text("media: chime ");
    put_number(chime);
    put_text(" (");
    put_number(s_chime.frames);
    put_text(" frames, ");
    put_number(s_chime.rate);
    put_text(" Hz), hum ");
    put_number(hum);
    put_text(" (");
    put_number(s_hum.channels);
    put_text(" channels, ");
    put_number(s_hum.bits);
    put_text(" bits), sprite ");
    put_number(sprite);
    put_text(" (");
    put_number(s_sprite.width);
    put_text("x");
    put_number(s_sprite.height);
    put_text("), cut png ");
    put_number(cut);
    put_text(", not png ");
    put_number(not_png);
    put_text(", float wav ");
    put_number(float_wav);
    ollix_log(s_line, s_at);
    if (chime || hum || sprite) return 1;

    ollix_mixer_play(&s_mixer, &s_hum, 96, -128, 1);
    ollix_set_tick(60);
    return 0;
}

void ollix_update(void) {
    int32_t n = s_updates++;
    ollix_image screen = ollix_image_of(s_frame, W, H);
    for (int32_t y = 0; y < H; y++)
        ollix_draw_fill_rect(&screen, 0, y, W, 1, OLLIX_RGB(10, y * 2, 60 + y));
    ollix_draw_fill_circle(&screen, (n * 3) % (W + 40) - 20, 60, 18, OLLIX_RGB(230, 120, 20));
    ollix_draw_circle(&screen, 80, 60, 30 + n % 20, OLLIX_RGB(255, 255, 255));
    ollix_draw_line(&screen, -10, n % H, W + 10, H - n % H, OLLIX_RGB(0, 255, 128));
    ollix_draw_rect(&screen, 4, 4, W - 8, H - 8, OLLIX_RGB(200, 200, 0));
    ollix_draw_blend_rect(&screen, 10, 80, 100, 30, OLLIX_RGBA(0, 0, 0, 140));
    ollix_draw_blit(&screen, 20 + n % 50, 20, &s_sprite);
    ollix_draw_blit(&screen, W - 12, H - 8, &s_sprite);                    /* cut at two edges */
    ollix_draw_blit_scaled(&screen, -7, 70, 48 + n % 16, 32, &s_sprite);  /* cut at the left */
    ollix_image part = ollix_image_part(&s_sprite, 6, 4, 12, 8);
    ollix_draw_blit_scaled(&screen, 110, 10, 36, 24, &part);
    s_at = 0;
    put_text("Update ");
    put_number(n);
    s_line[s_at] = 0;
    ollix_draw_text(&screen, 14, 84, s_line, 1, OLLIX_RGB(255, 255, 255));
    ollix_draw_text(&screen, 14, 94, "gjpqy {}~", 1, OLLIX_RGB(255, 200, 200));
    ollix_draw_text(&screen, W - 30, 2, "Hi", 3, OLLIX_RGBA(255, 64, 64, 0));

    /* The update's sound before its frame, so that a front end that stops at a
     * frame has had the sound up to it. */
    if (n % 20 == 0) ollix_mixer_play(&s_mixer, &s_chime, OLLIX_VOLUME_FULL, (n * 37) % 513 - 256, 0);
    ollix_mixer_update(&s_mixer, 60);
    ollix_present(s_frame, W, H, 0);
}
