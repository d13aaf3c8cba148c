/* examples/breakout/sound.c: the breakout demo's sound, synthesised on a worker
 * thread: the game queues short sounds, the worker mixes square and triangle
 * voices into 2 x int16 frames at 48,000 Hz and writes as many as the parent's
 * audio room allows. The main thread wakes it once per update. */
#include "breakout.h"
#include "ollix_input.h"
#include "ollix_rt.h"

#define VOICES 8
#define CHUNK 1024       /* frames mixed at a time */
#define AHEAD 2400       /* frames written ahead at most: 50 ms */

typedef struct {
    uint32_t phase, step;        /* 32-bit phase; step per frame */
    int32_t step_change;         /* added to step every frame: a sweep */
    int32_t delay, left;         /* frames before it starts, frames it still plays */
    int32_t length;
    int triangle;
    int32_t volume;              /* 0..8192 */
} voice;

static voice voices[VOICES];             /* the worker's alone */
static ollix_lock queue_lock;            /* guards queue and queued */
static struct { int which, pitch; } queue[16];
static int queued;
static volatile int32_t wake;            /* raised by the main thread each update */
static int have_worker;
static int16_t chunk[CHUNK * 2];

/* A phase step for a frequency in Hz. */
static uint32_t step_for(int32_t hz) {
    return (uint32_t)((uint64_t)hz * 4294967296ull / OLLIX_AUDIO_RATE);
}

static void start_voice(int32_t hz, int32_t end_hz, int32_t ms, int32_t delay_ms, int triangle, int32_t volume) {
    for (int i = 0; i < VOICES; i++) {
        voice* v = &voices[i];
        if (v->left > 0) continue;
        v->length = v->left = ms * OLLIX_AUDIO_RATE / 1000;
        v->delay = delay_ms * OLLIX_AUDIO_RATE / 1000;
        v->step = step_for(hz);
        v->step_change = (int32_t)(((int64_t)step_for(end_hz) - (int64_t)v->step) / v->left);
        v->phase = 0;
        v->triangle = triangle;
        v->volume = volume;
        return;
    }
}

static void start_sound(int which, int pitch) {
    switch (which) {
    case SND_PADDLE: start_voice(220, 220, 45, 0, 0, 3000); break;
    case SND_WALL: start_voice(330, 330, 25, 0, 0, 2000); break;
    case SND_BRICK: start_voice(440 + 70 * pitch, 440 + 70 * pitch, 55, 0, 0, 2500); break;
    case SND_STEEL: start_voice(1200, 900, 40, 0, 0, 2000); break;
    case SND_LOSE: start_voice(400, 70, 550, 0, 1, 7000); break;
    case SND_START:
        start_voice(523, 523, 80, 0, 1, 6000);
        start_voice(784, 784, 140, 80, 1, 6000);
        break;
    case SND_CLEAR:
        for (int i = 0; i < 4; i++) start_voice(523 * (4 + i) / 4, 523 * (4 + i) / 4, 90, 90 * i, 1, 6000);
        break;
    }
}

static int16_t sample(voice* v) {
    uint32_t p = v->phase;
    int32_t s;
    if (v->triangle) {
        int32_t t = (int32_t)(p >> 16);           /* 0..65535 */
        s = t < 32768 ? t * 2 - 32768 : (65535 - t) * 2 - 32768;
    } else
        s = p < 0x80000000u ? 32767 : -32768;
    /* A short fade at both ends keeps the clicks away. */
    int32_t edge = v->left < 240 ? v->left : v->length - v->left < 240 ? v->length - v->left : 240;
    return (int16_t)(s * v->volume / 32768 * edge / 240);
}

static void mix(int frames) {
    for (int i = 0; i < frames; i++) {
        int32_t sum = 0;
        for (int k = 0; k < VOICES; k++) {
            voice* v = &voices[k];
            if (v->left <= 0) continue;
            if (v->delay > 0) {
                v->delay--;
                continue;
            }
            sum += sample(v);
            v->phase += v->step;
            v->step += (uint32_t)v->step_change;
            v->left--;
        }
        if (sum > 32767) sum = 32767;
        if (sum < -32768) sum = -32768;
        chunk[i * 2] = chunk[i * 2 + 1] = (int16_t)sum;
    }
}

/* Takes the queued sounds and writes what the audio room allows. */
static void pump(void) {
    ollix_lock_take(&queue_lock);
    for (int i = 0; i < queued; i++) start_sound(queue[i].which, queue[i].pitch);
    queued = 0;
    ollix_lock_give(&queue_lock);
    int room = ollix_audio_room();
    if (room > AHEAD) room = AHEAD;
    while (room > 0) {
        int n = room < CHUNK ? room : CHUNK;
        mix(n);
        int taken = ollix_audio_write(chunk, n);
        if (taken < n) break; /* the few frames mixed and not taken are dropped */
        room -= n;
    }
}

static void worker(void* unused) {
    (void)unused;
    for (;;) {
        int32_t seen = __atomic_load_n(&wake, __ATOMIC_ACQUIRE);
        pump();
        /* Sleeps until the next update (or 50 ms, should updates stop). */
        __builtin_wasm_memory_atomic_wait32((int32_t*)&wake, seen, 50000000ll);
    }
}

void sound_start(void) {
    have_worker = ollix_thread_spawn(worker, 0, 64 * 1024) >= 0;
    if (!have_worker) ollix_logf("breakout: no audio thread; mixing on the main thread");
}

void sound_play(int which, int pitch) {
    ollix_lock_take(&queue_lock);
    if (queued < 16) {
        queue[queued].which = which;
        queue[queued].pitch = pitch;
        queued++;
    }
    ollix_lock_give(&queue_lock);
}

void sound_update(void) {
    if (!have_worker) {
        pump();
        return;
    }
    __atomic_add_fetch(&wake, 1, __ATOMIC_RELEASE);
    __builtin_wasm_memory_atomic_notify((int32_t*)&wake, 1);
}
