/* guest/ollix_mixer.c: the mixer of ollix_sound.h. Each voice walks its sound at
 * the sound's rate in steps of exact fractions (rate / 48,000 of a frame, kept
 * as a whole frame and a remainder in 48,000ths), so that no rounding piles up
 * however long a sound plays; between two frames the sample is interpolated
 * linearly. Integer arithmetic only: the same frames in the module and natively. */
#include "ollix_api.h"
#include "ollix_input.h"
#include "ollix_sound.h"

#define RATE OLLIX_AUDIO_RATE
#define CHUNK 256  /* frames mixed at a time */

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

static int usable(const ollix_sound* s) {
    return s && s->samples && s->frames > 0 && (s->channels == 1 || s->channels == 2) &&
           (s->bits == 8 || s->bits == 16) && s->rate >= OLLIX_SOUND_RATE_MIN && s->rate <= OLLIX_SOUND_RATE_MAX;
}

/* Channel c of frame i as a signed 16-bit value. */
static int32_t sample(const ollix_sound* s, int64_t i, int32_t c) {
    int64_t at = i * s->channels + c;
    if (s->bits == 8) return ((int32_t)s->samples[at] - 128) * 256;
    const uint8_t* p = s->samples + at * 2;
    return (int16_t)(uint16_t)(p[0] | p[1] << 8);
}

static void set_gains(ollix_voice* v, int32_t volume, int32_t pan) {
    volume = clamp(volume, 0, OLLIX_VOLUME_FULL);
    pan = clamp(pan, OLLIX_PAN_LEFT, OLLIX_PAN_RIGHT);
    v->left = volume * (256 - (pan > 0 ? pan : 0)) / 256;
    v->right = volume * (256 + (pan < 0 ? pan : 0)) / 256;
}

static ollix_voice* voice_of(const ollix_mixer* m, int32_t handle) {
    if (!m || handle <= 0) return 0;
    const ollix_voice* v = &m->voices[handle % OLLIX_MIXER_VOICES];
    return v->handle == handle ? (ollix_voice*)v : 0;
}

int32_t ollix_mixer_play(ollix_mixer* m, const ollix_sound* sound, int32_t volume, int32_t pan, int32_t loop) {
    if (!m || !usable(sound)) return 0;
    int chosen = -1;
    for (int i = 0; i < OLLIX_MIXER_VOICES && chosen < 0; i++)
        if (!m->voices[i].handle) chosen = i;
    if (chosen < 0) {
        /* Every voice busy: the oldest sound that does not loop gives way. */
        for (int i = 0; i < OLLIX_MIXER_VOICES; i++) {
            const ollix_voice* v = &m->voices[i];
            if (!v->loop && (chosen < 0 || m->plays - v->started > m->plays - m->voices[chosen].started)) chosen = i;
        }
        if (chosen < 0) return 0;
    }
    m->plays++;
    /* The handle names the voice and this play of it: a handle kept after its
     * sound ended never reaches the next sound on that voice. */
    uint32_t serial = m->plays & 0x07FFFFFFu;
    if (!serial) serial = 1;
    ollix_voice* v = &m->voices[chosen];
    v->sound = *sound;
    v->handle = (int32_t)(serial * OLLIX_MIXER_VOICES + (uint32_t)chosen);
    v->loop = loop != 0;
    v->frame = 0;
    v->fraction = 0;
    v->started = m->plays;
    set_gains(v, volume, pan);
    return v->handle;
}

int32_t ollix_mixer_playing(const ollix_mixer* m, int32_t handle) {
    return voice_of(m, handle) != 0;
}

void ollix_mixer_set(ollix_mixer* m, int32_t handle, int32_t volume, int32_t pan) {
    ollix_voice* v = voice_of(m, handle);
    if (v) set_gains(v, volume, pan);
}

void ollix_mixer_stop(ollix_mixer* m, int32_t handle) {
    ollix_voice* v = voice_of(m, handle);
    if (v) v->handle = 0;
}

void ollix_mixer_stop_all(ollix_mixer* m) {
    for (int i = 0; m && i < OLLIX_MIXER_VOICES; i++) m->voices[i].handle = 0;
}

/* Adds `frames` frames of the voice into the sums, and advances it. */
static void mix_voice(ollix_voice* v, int32_t* sums, int32_t frames) {
    const ollix_sound* s = &v->sound;
    int32_t right_channel = s->channels == 2;
    for (int32_t f = 0; f < frames; f++) {
        int64_t next = v->frame + 1;
        if (next >= s->frames) next = v->loop ? 0 : v->frame;  /* the last frame held, or the loop closed */
        int32_t weight = v->fraction, rest = RATE - weight;
        int32_t l = (sample(s, v->frame, 0) * rest + sample(s, next, 0) * weight) / RATE;
        int32_t r = right_channel ? (sample(s, v->frame, 1) * rest + sample(s, next, 1) * weight) / RATE : l;
        sums[f * 2] += l * v->left / 256;
        sums[f * 2 + 1] += r * v->right / 256;
        v->fraction += s->rate;
        if (v->fraction >= RATE) {
            v->fraction -= RATE;
            v->frame++;
        }
        if (v->frame >= s->frames) {
            if (!v->loop) {
                v->handle = 0;
                return;
            }
            v->frame = 0;
        }
    }
}

void ollix_mixer_mix(ollix_mixer* m, int16_t* out, int32_t frames) {
    int32_t sums[CHUNK * 2];
    while (m && frames > 0) {
        int32_t n = frames < CHUNK ? frames : CHUNK;
        for (int32_t i = 0; i < n * 2; i++) sums[i] = 0;
        for (int i = 0; i < OLLIX_MIXER_VOICES; i++)
            if (m->voices[i].handle) mix_voice(&m->voices[i], sums, n);
        if (out) {
            for (int32_t i = 0; i < n * 2; i++) out[i] = (int16_t)clamp(sums[i], -32768, 32767);
            out += n * 2;
        }
        frames -= n;
    }
}

/* ---- making frames and sending them ------------------------------------------------ */

static void send(ollix_mixer* m);

/* Makes `frames` frames, in order, into the backlog; whenever it is full the
 * parent is offered what waits, and what it does not take gives way, oldest
 * first, so that at most OLLIX_MIXER_BACKLOG frames ever wait. */
static void make(ollix_mixer* m, int32_t frames) {
    m->made += (uint64_t)frames;
    while (frames > 0) {
        if (m->backlog_frames == OLLIX_MIXER_BACKLOG) send(m);
        if (m->backlog_frames == OLLIX_MIXER_BACKLOG) {
            int32_t n = frames < OLLIX_MIXER_BACKLOG ? frames : OLLIX_MIXER_BACKLOG;
            m->backlog_start = (m->backlog_start + n) % OLLIX_MIXER_BACKLOG;
            m->backlog_frames -= n;
            m->dropped += (uint64_t)n;
        }
        int32_t end = (m->backlog_start + m->backlog_frames) % OLLIX_MIXER_BACKLOG;
        int32_t n = OLLIX_MIXER_BACKLOG - end;
        if (n > OLLIX_MIXER_BACKLOG - m->backlog_frames) n = OLLIX_MIXER_BACKLOG - m->backlog_frames;
        if (n > frames) n = frames;
        ollix_mixer_mix(m, &m->backlog[end * 2], n);
        m->backlog_frames += n;
        frames -= n;
    }
}

/* Hands the parent what its allowance takes, oldest first. */
static void send(ollix_mixer* m) {
    while (m->backlog_frames > 0) {
        int32_t n = OLLIX_MIXER_BACKLOG - m->backlog_start;
        if (n > m->backlog_frames) n = m->backlog_frames;
        int32_t taken = ollix_audio_write(&m->backlog[m->backlog_start * 2], n);
        if (taken <= 0) return;
        if (taken > n) taken = n;
        m->backlog_start = (m->backlog_start + taken) % OLLIX_MIXER_BACKLOG;
        m->backlog_frames -= taken;
        m->sent += (uint64_t)taken;
        if (taken < n) return;
    }
}

int32_t ollix_mixer_update(ollix_mixer* m, int32_t rate) {
    if (!m || rate <= 0) return 0;
    if (rate != m->rate) {
        m->rate = rate;
        m->updates = 0;
    }
    /* Whole seconds are taken out first, so that the products stay small however
     * long the game runs. */
    uint64_t k = m->updates % (uint64_t)rate;
    int32_t frames = (int32_t)((k + 1) * RATE / (uint64_t)rate - k * RATE / (uint64_t)rate);
    m->updates++;
    make(m, frames);
    send(m);
    return frames;
}

int32_t ollix_mixer_update_ms(ollix_mixer* m, int32_t now_ms) {
    if (!m) return 0;
    uint32_t elapsed = m->has_time ? (uint32_t)now_ms - (uint32_t)m->last_ms : 0;
    m->has_time = 1;
    m->last_ms = now_ms;
    if (elapsed > 0x80000000u) elapsed = 0;  /* a clock that went back */
    if (elapsed > OLLIX_MIXER_MOST_MS) elapsed = OLLIX_MIXER_MOST_MS;
    int32_t frames = (int32_t)elapsed * (RATE / 1000);
    make(m, frames);
    send(m);
    return frames;
}
