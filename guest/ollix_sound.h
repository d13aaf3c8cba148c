/* guest/ollix_sound.h: sound for games: sounds read from WAV files in memory, and
 * a mixer that plays them on a fixed set of voices, with volume, pan and loops,
 * resampled to the kit's 48,000 frames a second, and sends the frames each
 * update makes within the parent's audio allowance. For every guest,
 * freestanding or with the C library: it needs no heap and no C library.
 *
 *   static ollix_mixer mixer;               // all zero: ready, silent
 *   static ollix_sound jump;
 *   ollix_wav_read(&jump, bytes, size);     // bytes from ollix_asset_read, kept
 *   ollix_mixer_play(&mixer, &jump, OLLIX_VOLUME_FULL, 0, 0);
 *   ... in every ollix_update: ollix_mixer_update(&mixer, 60);
 *
 * What is heard depends on the game's own time alone, never on the allowance:
 * each update makes its share of a second (by the game's rate, or by the time
 * since the last update from ollix_time_ms), and the sounds advance by that
 * much, so a replay makes the very same frames. The allowance only decides when
 * they leave: what audio_write does not take now waits in a backlog of up to
 * OLLIX_MIXER_BACKLOG frames and goes first next time; beyond that the oldest
 * waiting frames are dropped (the player hears a skip, never a delay that
 * grows). An update may make more than the backlog holds when the allowance
 * takes them as they come. Nothing here ever waits.
 *
 * A mixer is for one thread at a time: play, stop and update it from one thread,
 * or under the game's own lock. */
#ifndef OLLIX_SOUND_H
#define OLLIX_SOUND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A sound: `frames` frames of `channels` samples, interleaved as a WAV file keeps
 * them (8-bit unsigned, or 16-bit signed little-endian), `rate` frames a second.
 * The samples are not copied: they must stay while the sound plays. */
typedef struct {
    const uint8_t* samples;
    int32_t frames;
    int32_t channels;  /* 1 or 2 */
    int32_t bits;      /* 8 or 16 */
    int32_t rate;      /* OLLIX_SOUND_RATE_MIN..OLLIX_SOUND_RATE_MAX */
} ollix_sound;

#define OLLIX_SOUND_RATE_MIN 8000
#define OLLIX_SOUND_RATE_MAX 48000

/* ollix_wav_read's results. */
enum {
    OLLIX_WAV_OK = 0,
    OLLIX_WAV_NOT_WAV = -1,     /* no "RIFF" ... "WAVE" header */
    OLLIX_WAV_MALFORMED = -2,   /* a chunk runs past the end, or no "fmt " or "data" chunk */
    OLLIX_WAV_UNSUPPORTED = -3, /* not PCM of 8 or 16 bits, 1 or 2 channels, 8,000..48,000 Hz */
};

/* Reads a WAV file of `length` bytes (PCM, plain or WAVE_FORMAT_EXTENSIBLE, as
 * common tools write it) into *sound, whose samples then point into `bytes`:
 * keep them. OLLIX_WAV_OK, or one of the failures above, *sound then zero. */
int32_t ollix_wav_read(ollix_sound* sound, const void* bytes, int32_t length);

/* ---- the mixer -------------------------------------------------------------------- */

#define OLLIX_MIXER_VOICES 16
#define OLLIX_MIXER_BACKLOG 9600  /* frames waiting for room at most: 200 ms */
#define OLLIX_MIXER_MOST_MS 250   /* the most one ollix_mixer_update_ms makes */
#define OLLIX_VOLUME_FULL 256     /* volume 0..256: 256 plays the sound as it was recorded */
#define OLLIX_PAN_LEFT (-256)     /* pan -256..256: 0 both sides at full volume; */
#define OLLIX_PAN_RIGHT 256       /* towards a side, the other side fades out */

typedef struct {
    ollix_sound sound;
    int32_t handle;          /* 0: the voice is free */
    int32_t loop;
    int32_t left, right;     /* gains, 0..256 */
    int64_t frame;           /* the sound's frame it plays now */
    int32_t fraction;        /* and how far past it, in 1/48,000 of a frame */
    uint32_t started;        /* the mixer's play count when it began */
} ollix_voice;

/* Zero it to make it ready (a static mixer is). */
typedef struct {
    ollix_voice voices[OLLIX_MIXER_VOICES];
    uint32_t plays;                            /* sounds started so far */
    int16_t backlog[OLLIX_MIXER_BACKLOG * 2];  /* made, not yet taken: a ring */
    int32_t backlog_start, backlog_frames;
    int32_t rate;                              /* ollix_mixer_update's rate, and */
    uint64_t updates;                          /* its updates so far at that rate */
    int32_t last_ms, has_time;                 /* ollix_mixer_update_ms's last time */
    uint64_t made, sent, dropped;              /* frames so far: for the game to watch */
} ollix_mixer;

/* Starts `sound` on a free voice (or, when all are busy, on the one that has
 * played longest of those that do not loop) at the next frame made. volume
 * 0..256, pan -256..256 (clamped); loop != 0 plays it again and again until
 * stopped. Returns the voice's handle (above 0), or 0 when the sound is unusable
 * or every voice plays a loop. */
int32_t ollix_mixer_play(ollix_mixer* mixer, const ollix_sound* sound, int32_t volume, int32_t pan, int32_t loop);

/* 1 while the handle's sound plays; 0 once it ended, was stopped or lost its voice. */
int32_t ollix_mixer_playing(const ollix_mixer* mixer, int32_t handle);

/* A new volume and pan for the handle's sound, from the next frame made. */
void ollix_mixer_set(ollix_mixer* mixer, int32_t handle, int32_t volume, int32_t pan);

/* Ends the handle's sound (a handle that no longer plays is left alone), or all. */
void ollix_mixer_stop(ollix_mixer* mixer, int32_t handle);
void ollix_mixer_stop_all(ollix_mixer* mixer);

/* One update of a game that updates `rate` times a second (ollix_set_tick's):
 * makes its share of a second, 48,000 / rate frames (update k of the rate the
 * frames from floor((k - 1) * 48,000 / rate) to floor(k * 48,000 / rate), so
 * nothing drifts), then sends what the allowance takes. Returns the frames
 * made; a rate of 0 or less makes none. */
int32_t ollix_mixer_update(ollix_mixer* mixer, int32_t rate);

/* The same for a game whose updates come unevenly: makes 48 frames for every
 * millisecond since the last call (now_ms: ollix_time_ms(); the first call makes
 * none), at most OLLIX_MIXER_MOST_MS worth (the time beyond is skipped). */
int32_t ollix_mixer_update_ms(ollix_mixer* mixer, int32_t now_ms);

/* Mixes the next `frames` frames (2 x int16 each, at 48,000 Hz) into `out`,
 * advancing the voices, without sending: for a game that sends its own audio. */
void ollix_mixer_mix(ollix_mixer* mixer, int16_t* out, int32_t frames);

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_SOUND_H */
