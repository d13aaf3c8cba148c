/* guest/ollix_wav.c: ollix_wav_read (ollix_sound.h): a WAV file in memory as a
 * sound. Every read is bounded by the bytes given, so that a file cut short or
 * lying about its chunks is refused in a word, never read past its end. */
#include "ollix_sound.h"

/* The rest of the GUID of a WAVE_FORMAT_EXTENSIBLE sub-format after its first
 * two bytes, the format tag: 0000-0010-8000-00aa00389b71. */
static const uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                      0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

#define FORMAT_PCM 1
#define FORMAT_EXTENSIBLE 0xFFFE

static uint32_t u16_at(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t u32_at(const uint8_t* p) {
    return u16_at(p) | u16_at(p + 2) << 16;
}

static int same4(const uint8_t* p, const char* id) {
    return p[0] == (uint8_t)id[0] && p[1] == (uint8_t)id[1] && p[2] == (uint8_t)id[2] && p[3] == (uint8_t)id[3];
}

static int fail(ollix_sound* sound, int32_t result) {
    sound->samples = 0;
    sound->frames = sound->channels = sound->bits = sound->rate = 0;
    return result;
}

/* The format chunk's word on the samples; OLLIX_WAV_OK when they can be played. */
static int32_t read_format(ollix_sound* sound, const uint8_t* f, uint32_t size) {
    if (size < 16) return OLLIX_WAV_MALFORMED;
    uint32_t tag = u16_at(f), channels = u16_at(f + 2), rate = u32_at(f + 4);
    uint32_t align = u16_at(f + 12), bits = u16_at(f + 14);
    if (tag == FORMAT_EXTENSIBLE) {
        /* cbSize, valid bits, channel mask, then the sub-format's GUID. */
        if (size < 40 || u16_at(f + 16) < 22) return OLLIX_WAV_MALFORMED;
        tag = u16_at(f + 24);
        for (int i = 0; i < 14; i++)
            if (f[26 + i] != GUID_TAIL[i]) return OLLIX_WAV_UNSUPPORTED;
    }
    if (tag != FORMAT_PCM || (bits != 8 && bits != 16) || (channels != 1 && channels != 2) ||
        rate < OLLIX_SOUND_RATE_MIN || rate > OLLIX_SOUND_RATE_MAX)
        return OLLIX_WAV_UNSUPPORTED;
    if (align != channels * bits / 8) return OLLIX_WAV_MALFORMED;
    sound->channels = (int32_t)channels;
    sound->bits = (int32_t)bits;
    sound->rate = (int32_t)rate;
    return OLLIX_WAV_OK;
}

int32_t ollix_wav_read(ollix_sound* sound, const void* bytes, int32_t length) {
    const uint8_t* b = (const uint8_t*)bytes;
    if (!sound) return OLLIX_WAV_MALFORMED;
    if (!b || length < 12 || !same4(b, "RIFF") || !same4(b + 8, "WAVE")) return fail(sound, OLLIX_WAV_NOT_WAV);
    /* Chunks up to the end of the bytes given: the RIFF size of many writers is
     * wrong, and a chunk that runs past the end is caught below either way. */
    uint32_t end = (uint32_t)length, at = 12;
    const uint8_t* data = 0;
    uint32_t data_bytes = 0;
    int32_t format = OLLIX_WAV_MALFORMED;  /* until a format chunk says otherwise */
    int have_format = 0;
    while (end - at >= 8) {
        uint32_t size = u32_at(b + at + 4);
        const uint8_t* body = b + at + 8;
        if (size > end - at - 8) return fail(sound, OLLIX_WAV_MALFORMED);
        if (same4(b + at, "fmt ") && !have_format) {
            have_format = 1;
            format = read_format(sound, body, size);
        } else if (same4(b + at, "data") && !data) {
            data = body;
            data_bytes = size;
        }
        if (have_format && data) break;
        /* Chunks are padded to an even length; a last odd one may lack its pad. */
        uint32_t next = size + (size & 1);
        if (next > end - at - 8) break;
        at += 8 + next;
    }
    if (!have_format || !data) return fail(sound, OLLIX_WAV_MALFORMED);
    if (format != OLLIX_WAV_OK) return fail(sound, format);
    sound->samples = data;
    sound->frames = (int32_t)(data_bytes / (uint32_t)(sound->channels * sound->bits / 8));
    return OLLIX_WAV_OK;
}
