/* bench/guests/bench_protocol.h: the commands the benchmark driver sends the bench
 * guest as pass-through input records, and the sizes both sides agree on. The
 * guest answers with log lines that start with the command's word. */
#ifndef BENCH_PROTOCOL_H
#define BENCH_PROTOCOL_H

enum {
    BENCH_PRESENT = 32,   /* present one BENCH_FRAME_W x BENCH_FRAME_H frame from wasm memory */
    BENCH_ECHO = 33,      /* send the 8 bytes {a, b, len, sub} back with "send" */
    BENCH_PACE = 34,      /* a: rate; len: updates to time; answers "pace ..." lines */
    BENCH_HOSTCALL = 35,  /* sub: 0 empty wasm call, 1 time_ms, 2 log of 0 bytes; len: calls / 1000 */
    BENCH_OUTPUT = 36,    /* a > 0: start a writer threads; a = 0: stop them ("output stopped") */
    BENCH_THREADS = 37,   /* a: idle threads to start ("threads <n>") */
    BENCH_COMPUTE = 38,   /* a: frames of draw_frame to time ("compute <ns> ...") */
    BENCH_ANIMATE = 39,   /* a: rate; draw and present BENCH_ANIMATE_W x BENCH_ANIMATE_H per update */
    BENCH_CLOCK = 40,     /* the cost of the guest's nanosecond clock ("clock <ns per read>") */
    BENCH_GPU_PRESENT = 41, /* gpu guest: a: frames of clear + gpu_present to time ("gpu <us> ...") */
    BENCH_LONE = 42,      /* log one line of 8 bytes: the WASI real-time clock in ns, little-endian */
    BENCH_IDLE = 43,      /* a: rate; updates that do nothing */
    BENCH_PRESENT_STAMPS = 44, /* a: the first present; len: how many: their stamps ("stamps <n> ...") */
    BENCH_REAL_RUN = 45,  /* the real-code guests: run the workload once ("real <hash of its result>") */
};

#define BENCH_FRAME_W 1280
#define BENCH_FRAME_H 1024
#define BENCH_ANIMATE_W 640
#define BENCH_ANIMATE_H 480
#define BENCH_COMPUTE_W 320
#define BENCH_COMPUTE_H 240

/* What each writer thread of BENCH_OUTPUT sends per round, in this order. */
#define BENCH_AUDIO_FRAMES 512   /* OUT_AUDIO: 8 + 2048 bytes */
#define BENCH_SEND_BYTES 2048    /* OUT_SEND: 8 + 2048 bytes */
#define BENCH_LOG_BYTES 256      /* OUT_LOG: 8 + 256 bytes */

#define BENCH_PACE_MAX 4096      /* most updates one BENCH_PACE can time */
#define BENCH_PRESENT_MAX 1024   /* presents whose stamps the guest keeps */

#endif
