// tests/toolchain/sound_test.cpp: the SDK's sound (guest/ollix_wav.c and
// ollix_mixer.c), built natively over a stand-in for audio_write whose allowance
// each test sets: the WAV reader on good and malformed files, the frames each
// update makes at any rate without drift, resampling that ends a sound on time
// and loops it without a slip over minutes, volume and pan, voices that end,
// are taken over or are stopped by a stale handle, and the allowance: only what
// it takes is sent, the rest waits or (the oldest) is dropped, and what is made
// never depends on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ollix_sound.h"

namespace {

// The stand-in's allowance (frames it will still take) and what it took.
int64_t g_room = 0;
std::vector<int16_t> g_sent;
int g_writes = 0;

}  // namespace

extern "C" int32_t ollix_audio_write(const void* frames, int32_t count) {
    int64_t n = std::min<int64_t>({count, g_room, 8192});
    g_writes++;
    if (n <= 0) return 0;
    const int16_t* f = (const int16_t*)frames;
    g_sent.insert(g_sent.end(), f, f + n * 2);
    g_room -= n;
    return (int32_t)n;
}

namespace {

void reset_audio(int64_t room) {
    g_room = room;
    g_sent.clear();
    g_writes = 0;
}

// ---- WAV files, written here field by field ------------------------------------------

void put16(std::string* s, uint32_t v) {
    s->push_back((char)(v & 255));
    s->push_back((char)(v >> 8 & 255));
}
void put32(std::string* s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
std::string chunk(const char* id, const std::string& body, bool pad = true) {
    std::string c(id, 4);
    put32(&c, (uint32_t)body.size());
    c += body;
    if (pad && body.size() % 2) c.push_back('\0');
    return c;
}
std::string fmt_body(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, int align_off = 0) {
    std::string f;
    put16(&f, tag);
    put16(&f, channels);
    put32(&f, rate);
    put32(&f, rate * channels * bits / 8);
    put16(&f, channels * bits / 8 + align_off);
    put16(&f, bits);
    return f;
}
std::string extensible_body(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t sub_tag) {
    std::string f = fmt_body(0xFFFE, channels, rate, bits);
    put16(&f, 22);
    put16(&f, bits);
    put32(&f, channels == 2 ? 3 : 4);
    put16(&f, sub_tag);
    f += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return f;
}
std::string riff(const std::string& chunks, const char* kind = "WAVE") {
    std::string r = "RIFF";
    put32(&r, (uint32_t)(4 + chunks.size()));
    return r + kind + chunks;
}
std::string samples(size_t bytes) {
    std::string s;
    for (size_t i = 0; i < bytes; i++) s.push_back((char)(i * 7 + 1));
    return s;
}

}  // namespace

TEST(Wav, ReadsWhatCommonToolsWriteAndRefusesTheRestInAWord) {
    std::string data12 = samples(12);
    struct {
        const char* what;
        std::string file;
        int32_t result, channels = 0, bits = 0, rate = 0, frames = 0;
        size_t data_at = 0;  // where the samples begin in the file
    } cases[] = {
        {"8-bit mono", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + chunk("data", data12)), 0, 1, 8, 11025, 12, 44},
        {"16-bit stereo", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)) + chunk("data", data12)), 0, 2, 16, 44100, 3, 44},
        {"16-bit mono, a LIST chunk between",
         riff(chunk("fmt ", fmt_body(1, 1, 48000, 16)) + chunk("LIST", samples(5)) + chunk("data", data12)), 0, 1, 16,
         48000, 6, 58},
        {"extensible PCM", riff(chunk("fmt ", extensible_body(2, 22050, 16, 1)) + chunk("data", data12)), 0, 2, 16,
         22050, 3, 68},
        {"data before fmt", riff(chunk("data", data12) + chunk("fmt ", fmt_body(1, 1, 8000, 16))), 0, 1, 16, 8000, 6, 20},
        {"a fmt of 18 bytes (cbSize 0)",
         riff(chunk("fmt ", fmt_body(1, 1, 16000, 8) + std::string(2, '\0')) + chunk("data", data12)), 0, 1, 8, 16000,
         12, 46},
        {"an odd data chunk, last, without its pad",
         riff(chunk("fmt ", fmt_body(1, 2, 32000, 16)) + chunk("data", samples(9), false)), 0, 2, 16, 32000, 2, 44},
        {"a RIFF size that lies", [&] {
             std::string f = riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + chunk("data", data12));
             f[4] = 2, f[5] = f[6] = f[7] = 0;
             return f;
         }(), 0, 1, 8, 11025, 12, 44},

        {"empty", "", OLLIX_WAV_NOT_WAV},
        {"11 bytes", riff("").substr(0, 11), OLLIX_WAV_NOT_WAV},
        {"RIFX", "RIFX" + riff(chunk("fmt ", fmt_body(1, 1, 11025, 8))).substr(4), OLLIX_WAV_NOT_WAV},
        {"AVI", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + chunk("data", data12), "AVI "), OLLIX_WAV_NOT_WAV},
        {"no chunks", riff(""), OLLIX_WAV_MALFORMED},
        {"no data chunk", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8))), OLLIX_WAV_MALFORMED},
        {"no fmt chunk", riff(chunk("data", data12)), OLLIX_WAV_MALFORMED},
        {"a fmt of 14 bytes", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8).substr(0, 14)) + chunk("data", data12)),
         OLLIX_WAV_MALFORMED},
        {"data cut short", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + chunk("data", data12)).substr(0, 50),
         OLLIX_WAV_MALFORMED},
        {"a chunk of 4 GiB", [&] {
             std::string c = "LIST";
             put32(&c, 0xFFFFFFFFu);
             return riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + c + chunk("data", data12));
         }(), OLLIX_WAV_MALFORMED},
        {"a cut chunk header", riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + "dat"), OLLIX_WAV_MALFORMED},
        {"a block align that lies", riff(chunk("fmt ", fmt_body(1, 2, 11025, 16, 2)) + chunk("data", data12)),
         OLLIX_WAV_MALFORMED},
        {"extensible, cut", riff(chunk("fmt ", extensible_body(2, 22050, 16, 1).substr(0, 30)) + chunk("data", data12)),
         OLLIX_WAV_MALFORMED},
        {"float", riff(chunk("fmt ", fmt_body(3, 1, 48000, 32)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
        {"extensible float", riff(chunk("fmt ", extensible_body(2, 48000, 16, 3)) + chunk("data", data12)),
         OLLIX_WAV_UNSUPPORTED},
        {"A-law", riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
        {"24-bit", riff(chunk("fmt ", fmt_body(1, 1, 48000, 24)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
        {"3 channels", riff(chunk("fmt ", fmt_body(1, 3, 48000, 16)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
        {"96 kHz", riff(chunk("fmt ", fmt_body(1, 2, 96000, 16)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
        {"4 kHz", riff(chunk("fmt ", fmt_body(1, 1, 4000, 8)) + chunk("data", data12)), OLLIX_WAV_UNSUPPORTED},
    };
    for (auto& k : cases) {
        // Exactly the file's bytes, in a buffer of their own, so that ASan sees a read past them.
        std::vector<uint8_t> bytes(k.file.begin(), k.file.end());
        ollix_sound s = {(const uint8_t*)1, 1, 1, 1, 1};
        int32_t result = ollix_wav_read(&s, bytes.empty() ? nullptr : bytes.data(), (int32_t)bytes.size());
        EXPECT_EQ(result, k.result) << k.what;
        if (k.result != OLLIX_WAV_OK) {
            EXPECT_EQ(s.samples, nullptr) << k.what;
            EXPECT_EQ(s.frames, 0) << k.what;
            continue;
        }
        EXPECT_EQ(s.channels, k.channels) << k.what;
        EXPECT_EQ(s.bits, k.bits) << k.what;
        EXPECT_EQ(s.rate, k.rate) << k.what;
        EXPECT_EQ(s.frames, k.frames) << k.what;
        EXPECT_EQ(s.samples, bytes.data() + k.data_at) << k.what;
    }
    // Every cut of a good file is refused or read within it.
    std::string good = riff(chunk("fmt ", extensible_body(2, 22050, 16, 1)) + chunk("LIST", samples(3)) +
                            chunk("data", samples(40)));
    for (size_t n = 0; n <= good.size(); n++) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + (long)n);
        ollix_sound s;
        int32_t result = ollix_wav_read(&s, bytes.data(), (int32_t)n);
        if (result == OLLIX_WAV_OK) {
            EXPECT_LE(s.samples + s.frames * 4, bytes.data() + n) << n;
        }
        EXPECT_EQ(result == OLLIX_WAV_OK, n == good.size()) << n;
    }
}

namespace {

// A sound of 16-bit samples made from a rule: channel c of frame i.
struct made_sound {
    std::vector<uint8_t> bytes;
    ollix_sound sound;
    template <typename F>
    made_sound(int32_t frames, int32_t channels, int32_t rate, F value) : bytes((size_t)frames * channels * 2) {
        for (int32_t i = 0; i < frames; i++)
            for (int32_t c = 0; c < channels; c++) {
                uint16_t v = (uint16_t)(int16_t)value(i, c);
                bytes[((size_t)i * channels + c) * 2] = (uint8_t)v;
                bytes[((size_t)i * channels + c) * 2 + 1] = (uint8_t)(v >> 8);
            }
        sound = {bytes.data(), frames, channels, 16, rate};
    }
};

std::vector<int16_t> mix(ollix_mixer* m, int32_t frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    ollix_mixer_mix(m, out.data(), frames);
    return out;
}

// How many frames the voice plays before it ends (at most `limit`).
int64_t frames_played(ollix_mixer* m, int32_t handle, int64_t limit) {
    int64_t n = 0;
    while (n < limit && ollix_mixer_playing(m, handle)) {
        ollix_mixer_mix(m, nullptr, 1);
        n++;
    }
    return n;
}

}  // namespace

TEST(Mixer, EachUpdateMakesItsShareOfASecondWithoutDrift) {
    for (int32_t rate : {60, 35, 30, 50, 144, 240, 7, 1, 1000}) {
        static ollix_mixer m;
        m = ollix_mixer{};
        reset_audio(INT64_MAX);
        uint64_t total = 0;
        int32_t low = 48000 / rate, high = (48000 + rate - 1) / rate;
        for (uint64_t n = 1; n <= (uint64_t)rate * 10; n++) {
            int32_t made = ollix_mixer_update(&m, rate);
            ASSERT_TRUE(made == low || made == high) << rate << ": update " << n << " made " << made;
            total += (uint64_t)made;
            ASSERT_EQ(total, n * 48000 / (uint64_t)rate) << rate << ": after update " << n;
        }
        EXPECT_EQ(m.made, 10u * 48000);
        EXPECT_EQ(m.sent, m.made);
        EXPECT_EQ(g_sent.size(), 10u * 48000 * 2);
    }
    // A new rate starts its own count; 0 or less makes nothing.
    static ollix_mixer m;
    m = ollix_mixer{};
    reset_audio(INT64_MAX);
    EXPECT_EQ(ollix_mixer_update(&m, 35), 1371);
    EXPECT_EQ(ollix_mixer_update(&m, 35), 1371);
    EXPECT_EQ(ollix_mixer_update(&m, 35), 1372);
    EXPECT_EQ(ollix_mixer_update(&m, 0), 0);
    EXPECT_EQ(ollix_mixer_update(&m, -60), 0);
    EXPECT_EQ(ollix_mixer_update(&m, 60), 800);
}

TEST(Mixer, UpdatesByTheClockMake48FramesAMillisecond) {
    // The parent's clock at 35 steps a second: 1000 n / 35 ms at step n, rounded down.
    static ollix_mixer m;
    m = ollix_mixer{};
    reset_audio(INT64_MAX);
    EXPECT_EQ(ollix_mixer_update_ms(&m, 0), 0);  // the first call only starts the clock
    uint64_t total = 0;
    for (uint64_t n = 1; n <= 35 * 120; n++) {
        total += (uint64_t)ollix_mixer_update_ms(&m, (int32_t)(1000 * n / 35));
        ASSERT_EQ(total, 48 * (1000 * n / 35)) << "step " << n;
    }
    struct {
        uint32_t from, to;
        int32_t frames;
    } cases[] = {
        {1000, 1016, 768},
        {0xFFFFFFF0u, 0x00000010u, 32 * 48},  // the clock wraps at 2^32
        {5000, 4000, 0},                      // a clock that went back makes nothing
        {0, 250, 12000},
        {0, 10000, 12000},                    // a long pause: at most 250 ms
        {7, 7, 0},
    };
    for (auto k : cases) {
        m = ollix_mixer{};
        ollix_mixer_update_ms(&m, (int32_t)k.from);
        EXPECT_EQ(ollix_mixer_update_ms(&m, (int32_t)k.to), k.frames) << k.from << " -> " << k.to;
    }
}

TEST(Mixer, ResamplingEndsEachSoundOnItsFrameAndLoopsWithoutASlip) {
    // A sound of n frames at rate r plays ceil(n * 48,000 / r) frames.
    struct {
        int32_t rate, frames;
        int64_t played;
    } cases[] = {{11025, 11025, 48000}, {11025, 1, 5},       {11025, 7, 31},      {22050, 12345, 26874},
                 {44100, 44100, 48000}, {48000, 3, 3},       {8000, 800, 4800},   {32000, 5, 8},
                 {16000, 1, 3}};
    for (auto k : cases) {
        static ollix_mixer m;
        m = ollix_mixer{};
        made_sound s(k.frames, 1, k.rate, [](int32_t i, int32_t) { return i; });
        int32_t h = ollix_mixer_play(&m, &s.sound, OLLIX_VOLUME_FULL, 0, 0);
        ASSERT_GT(h, 0);
        EXPECT_EQ(frames_played(&m, h, 10 * 48000), k.played) << k.frames << " frames at " << k.rate;
    }
    // Looped for 100 seconds, a one-second sound at 11,025 Hz is back at its start.
    static ollix_mixer m;
    m = ollix_mixer{};
    made_sound s(11025, 1, 11025, [](int32_t i, int32_t) { return i; });
    int32_t h = ollix_mixer_play(&m, &s.sound, OLLIX_VOLUME_FULL, 0, 1);
    ollix_mixer_mix(&m, nullptr, 100 * 48000);
    ASSERT_TRUE(ollix_mixer_playing(&m, h));
    const ollix_voice& v = m.voices[h % OLLIX_MIXER_VOICES];
    EXPECT_EQ(v.frame, 0);
    EXPECT_EQ(v.fraction, 0);
    // At half the kit's rate every other frame lies halfway between two samples.
    m = ollix_mixer{};
    made_sound ramp(4, 1, 24000, [](int32_t i, int32_t) { return 1000 * (i + 1); });
    ollix_mixer_play(&m, &ramp.sound, OLLIX_VOLUME_FULL, 0, 0);
    std::vector<int16_t> out = mix(&m, 9);
    std::vector<int16_t> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    EXPECT_EQ(left, (std::vector<int16_t>{1000, 1500, 2000, 2500, 3000, 3500, 4000, 4000, 0}));
}

TEST(Mixer, VolumeAndPanSetEachSideAndSumsAreClipped) {
    struct {
        int32_t volume, pan;
        int16_t left, right;
    } cases[] = {
        {256, 0, 10000, 10000}, {128, 0, 5000, 5000},   {0, 0, 0, 0},         {256, -256, 10000, 0},
        {256, 256, 0, 10000},   {256, 128, 5000, 10000}, {256, -64, 10000, 7500}, {64, 256, 0, 2500},
        {999, 0, 10000, 10000}, {256, -999, 10000, 0},   {-5, 0, 0, 0},
    };
    for (auto k : cases) {
        static ollix_mixer m;
        m = ollix_mixer{};
        made_sound mono(10, 1, 48000, [](int32_t, int32_t) { return 10000; });
        ollix_mixer_play(&m, &mono.sound, k.volume, k.pan, 0);
        std::vector<int16_t> out = mix(&m, 1);
        EXPECT_EQ(out[0], k.left) << "volume " << k.volume << ", pan " << k.pan;
        EXPECT_EQ(out[1], k.right) << "volume " << k.volume << ", pan " << k.pan;
    }
    // A stereo sound keeps its sides; a new volume and pan apply from the next frame.
    static ollix_mixer m;
    m = ollix_mixer{};
    made_sound stereo(10, 2, 48000, [](int32_t, int32_t c) { return c ? -2000 : 1000; });
    int32_t h = ollix_mixer_play(&m, &stereo.sound, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_EQ(mix(&m, 1), (std::vector<int16_t>{1000, -2000}));
    ollix_mixer_set(&m, h, 128, OLLIX_PAN_RIGHT);
    EXPECT_EQ(mix(&m, 1), (std::vector<int16_t>{0, -1000}));
    // 8-bit samples are unsigned: 0 is the lowest, 128 silence.
    m = ollix_mixer{};
    uint8_t eight[] = {0, 128, 255};
    ollix_sound s8 = {eight, 3, 1, 8, 48000};
    ollix_mixer_play(&m, &s8, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_EQ(mix(&m, 3), (std::vector<int16_t>{-32768, -32768, 0, 0, 32512, 32512}));
    // Loud sounds together are clipped, not wrapped.
    m = ollix_mixer{};
    made_sound loud(4, 1, 48000, [](int32_t, int32_t) { return 30000; });
    made_sound low(4, 1, 48000, [](int32_t, int32_t) { return -30000; });
    ollix_mixer_play(&m, &loud.sound, OLLIX_VOLUME_FULL, 0, 0);
    ollix_mixer_play(&m, &loud.sound, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_EQ(mix(&m, 1), (std::vector<int16_t>{32767, 32767}));
    m = ollix_mixer{};
    ollix_mixer_play(&m, &low.sound, OLLIX_VOLUME_FULL, 0, 0);
    ollix_mixer_play(&m, &low.sound, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_EQ(mix(&m, 1), (std::vector<int16_t>{-32768, -32768}));
}

TEST(Mixer, LoopsStopsAndVoicesThatEnd) {
    static ollix_mixer m;
    m = ollix_mixer{};
    made_sound three(3, 1, 48000, [](int32_t i, int32_t) { return 100 * (i + 1); });
    int32_t loop = ollix_mixer_play(&m, &three.sound, OLLIX_VOLUME_FULL, 0, 1);
    std::vector<int16_t> out = mix(&m, 7);
    std::vector<int16_t> left;
    for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
    EXPECT_EQ(left, (std::vector<int16_t>{100, 200, 300, 100, 200, 300, 100}));
    ollix_mixer_stop(&m, loop);
    EXPECT_FALSE(ollix_mixer_playing(&m, loop));
    EXPECT_EQ(mix(&m, 2), (std::vector<int16_t>{0, 0, 0, 0}));

    // A sound that ends frees its voice; the next sound there is not the old
    // handle's: stopping or changing by the old handle leaves it alone.
    m = ollix_mixer{};
    int32_t once = ollix_mixer_play(&m, &three.sound, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_EQ(frames_played(&m, once, 100), 3);
    EXPECT_EQ(m.voices[once % OLLIX_MIXER_VOICES].handle, 0);
    int32_t next = ollix_mixer_play(&m, &three.sound, OLLIX_VOLUME_FULL, 0, 1);
    EXPECT_EQ(next % OLLIX_MIXER_VOICES, once % OLLIX_MIXER_VOICES) << "the freed voice is taken again";
    EXPECT_NE(next, once);
    ollix_mixer_stop(&m, once);
    ollix_mixer_set(&m, once, 0, 0);
    EXPECT_TRUE(ollix_mixer_playing(&m, next));
    EXPECT_EQ(mix(&m, 1)[0], 100);
    for (int32_t bad : {0, -1, 5, 1 << 30}) {
        ollix_mixer_stop(&m, bad);
        EXPECT_FALSE(ollix_mixer_playing(&m, bad));
    }
    EXPECT_TRUE(ollix_mixer_playing(&m, next));
    ollix_mixer_stop_all(&m);
    EXPECT_FALSE(ollix_mixer_playing(&m, next));

    // A sound that cannot be played takes no voice.
    ollix_sound broken[] = {{nullptr, 3, 1, 16, 48000}, {three.bytes.data(), 0, 1, 16, 48000},
                            {three.bytes.data(), 3, 3, 16, 48000}, {three.bytes.data(), 3, 1, 12, 48000},
                            {three.bytes.data(), 3, 1, 16, 96000}};
    for (const ollix_sound& b : broken) EXPECT_EQ(ollix_mixer_play(&m, &b, OLLIX_VOLUME_FULL, 0, 0), 0);
    EXPECT_EQ(ollix_mixer_play(nullptr, &three.sound, OLLIX_VOLUME_FULL, 0, 0), 0);
}

TEST(Mixer, MoreSoundsThanVoicesTakeTheOldestOneShotNeverALoop) {
    static ollix_mixer m;
    m = ollix_mixer{};
    made_sound long_sound(48000, 1, 48000, [](int32_t, int32_t) { return 1; });
    std::vector<int32_t> handles;
    for (int i = 0; i < OLLIX_MIXER_VOICES; i++)
        handles.push_back(ollix_mixer_play(&m, &long_sound.sound, OLLIX_VOLUME_FULL, 0, i % 4 == 0));
    // The first one-shot (the second sound) gives way, then the next oldest.
    int32_t extra = ollix_mixer_play(&m, &long_sound.sound, OLLIX_VOLUME_FULL, 0, 0);
    ASSERT_GT(extra, 0);
    EXPECT_FALSE(ollix_mixer_playing(&m, handles[1]));
    int32_t another = ollix_mixer_play(&m, &long_sound.sound, OLLIX_VOLUME_FULL, 0, 0);
    EXPECT_FALSE(ollix_mixer_playing(&m, handles[2]));
    for (int i = 0; i < OLLIX_MIXER_VOICES; i++)
        EXPECT_EQ(ollix_mixer_playing(&m, handles[i]), i != 1 && i != 2) << "sound " << i;
    EXPECT_TRUE(ollix_mixer_playing(&m, extra));
    EXPECT_TRUE(ollix_mixer_playing(&m, another));
    // Sixteen loops: no voice for another sound.
    m = ollix_mixer{};
    for (int i = 0; i < OLLIX_MIXER_VOICES; i++) ollix_mixer_play(&m, &long_sound.sound, OLLIX_VOLUME_FULL, 0, 1);
    EXPECT_EQ(ollix_mixer_play(&m, &long_sound.sound, OLLIX_VOLUME_FULL, 0, 0), 0);
}

namespace {

// A sound whose every frame says its number, to follow frames through the backlog.
made_sound g_counter(480000, 2, 48000, [](int32_t i, int32_t c) { return c ? i >> 15 : i & 0x7FFF; });

int64_t frame_number(const std::vector<int16_t>& f, size_t i) {
    return (int64_t)f[i * 2] | (int64_t)f[i * 2 + 1] << 15;
}

}  // namespace

TEST(Mixer, SendsOnlyWhatTheAllowanceTakesAndDropsTheOldestBeyondTheBacklog) {
    static ollix_mixer m;
    m = ollix_mixer{};
    ollix_mixer_play(&m, &g_counter.sound, OLLIX_VOLUME_FULL, 0, 0);
    // No room: nothing is sent and the frames wait, up to the backlog.
    reset_audio(0);
    for (int i = 0; i < 10; i++) ollix_mixer_update(&m, 60);  // 8,000 frames
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(m.backlog_frames, 8000);
    EXPECT_EQ(m.dropped, 0u);
    for (int i = 0; i < 5; i++) ollix_mixer_update(&m, 60);   // 12,000: the oldest 2,400 go
    EXPECT_EQ(m.backlog_frames, OLLIX_MIXER_BACKLOG);
    EXPECT_EQ(m.dropped, 2400u);
    // Room for 100: exactly 100 go, the oldest waiting, in order; the next 700
    // oldest give way to the update's 800.
    reset_audio(100);
    ollix_mixer_update(&m, 60);
    ASSERT_EQ(g_sent.size(), 200u);
    for (size_t i = 0; i < 100; i++) ASSERT_EQ(frame_number(g_sent, i), 2400 + (int64_t)i);
    EXPECT_EQ(g_room, 0);
    EXPECT_EQ(m.dropped, 3100u);
    // Ample room: the backlog (which wraps round its ring) and the new frames
    // go, 8,192 at most a call, every frame once and in order.
    reset_audio(INT64_MAX);
    ollix_mixer_update(&m, 60);
    EXPECT_EQ(m.backlog_frames, 0);
    EXPECT_EQ(m.made, m.sent + m.dropped);
    ASSERT_EQ(g_sent.size() % 2, 0u);
    for (size_t i = 0; i < g_sent.size() / 2; i++) ASSERT_EQ(frame_number(g_sent, i), 3200 + (int64_t)i) << i;
    EXPECT_EQ(frame_number(g_sent, g_sent.size() / 2 - 1), (int64_t)m.made - 1);
    EXPECT_GE(g_writes, 2);
    // A single update of more than the backlog keeps its newest frames only
    // when nothing is taken, and passes whole when all is.
    m = ollix_mixer{};
    ollix_mixer_play(&m, &g_counter.sound, OLLIX_VOLUME_FULL, 0, 0);
    reset_audio(0);
    ollix_mixer_update_ms(&m, 0);
    ollix_mixer_update_ms(&m, 250);
    EXPECT_EQ(m.backlog_frames, OLLIX_MIXER_BACKLOG);
    EXPECT_EQ(m.dropped, 12000u - OLLIX_MIXER_BACKLOG);
    reset_audio(INT64_MAX);
    ollix_mixer_update_ms(&m, 250);
    EXPECT_EQ(frame_number(g_sent, 0), 12000 - OLLIX_MIXER_BACKLOG);
    ollix_mixer_update_ms(&m, 500);
    EXPECT_EQ(g_sent.size(), (size_t)(OLLIX_MIXER_BACKLOG + 12000) * 2);
    EXPECT_EQ(m.dropped, 12000u - OLLIX_MIXER_BACKLOG);
}

TEST(Mixer, WhatIsMadeNeverDependsOnTheAllowanceAndReplaysTheSame) {
    // A game's sounds and updates, played against three allowances.
    made_sound blip(2000, 1, 11025, [](int32_t i, int32_t) { return (i * 37) % 20000 - 10000; });
    made_sound hum(3000, 2, 22050, [](int32_t i, int32_t c) { return c ? i * 5 : -i * 3; });
    auto play = [&](ollix_mixer* m, const std::vector<int64_t>& rooms, std::vector<std::string>* states) {
        *m = ollix_mixer{};
        reset_audio(0);
        int32_t music = 0;
        for (size_t u = 0; u < rooms.size(); u++) {
            g_room += rooms[u];
            if (u == 3) music = ollix_mixer_play(m, &hum.sound, 200, -100, 1);
            if (u % 7 == 0) ollix_mixer_play(m, &blip.sound, OLLIX_VOLUME_FULL, (int32_t)(u * 40 % 512) - 256, 0);
            if (u == 40) ollix_mixer_set(m, music, 100, 256);
            if (u == 70) ollix_mixer_stop(m, music);
            ollix_mixer_update(m, 60);
            std::string state;
            for (const ollix_voice& v : m->voices) state += std::to_string(v.handle) + ":" + std::to_string(v.frame) + " ";
            states->push_back(state);
        }
        return g_sent;
    };
    static ollix_mixer a, b, c;
    std::vector<int64_t> ample(100, 100000), uneven, same;
    for (size_t u = 0; u < 100; u++) uneven.push_back(u % 3 == 0 ? 0 : u % 3 == 1 ? 350 : 2500);
    std::vector<std::string> sa, sb, sc;
    std::vector<int16_t> wa = play(&a, ample, &sa), wb = play(&b, uneven, &sb), wc = play(&c, uneven, &sc);
    EXPECT_EQ(sa, sb) << "the voices moved otherwise under another allowance";
    EXPECT_EQ(b.made, a.made);
    EXPECT_EQ(b.dropped, 0u);
    ASSERT_LE(wb.size(), wa.size());
    EXPECT_GT(wb.size(), wa.size() / 2);
    EXPECT_TRUE(std::equal(wb.begin(), wb.end(), wa.begin())) << "what was sent is not what was made";
    EXPECT_EQ(wb, wc) << "the same allowances sent other frames";
    EXPECT_EQ(sb, sc);
}
