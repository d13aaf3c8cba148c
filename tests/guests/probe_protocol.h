/* tests/guests/probe_protocol.h: the commands of the probe guest, shared by the
 * probe (C, wasm32) and the tests (C++). A command is one IN_DATA record:
 *   byte 0: the operation; bytes 4..35: eight little-endian int32 arguments;
 *   bytes 36..: a blob of bytes.
 * The probe answers with log lines (OUT_LOG): "r=<int>" after PROBE_CALL,
 * the raw bytes after PROBE_PEEK, and the texts named below. */
#ifndef PROBE_PROTOCOL_H
#define PROBE_PROTOCOL_H

#include "import_list.h"

enum probe_op {
    PROBE_POKE = 1,        /* copy the blob to address arg0 */
    PROBE_PEEK = 2,        /* log arg1 bytes at address arg0 as they are */
    PROBE_CALL = 3,        /* call host function arg0 with arg1..arg7; log "r=<result>" */
    PROBE_INFO = 4,        /* log "scratch=<address> memory=<bytes>" */
    PROBE_GROW = 5,        /* memory.grow by arg0 pages; log "r=<old pages or -1>" */
    PROBE_SPIN = 6,        /* log "spin", busy-wait arg0 ms (or while the word at arg1
                              is non-zero when arg1 != 0), then log "spun" */
    PROBE_UPDATE_MODE = 7, /* ollix_update: arg0 0 quiet, 1 log "update <n>", 2 trap,
                              3 log "tick <time_ms>", 4 like 3 but the next update
                              then spins arg1 ms (and mode 3 follows) */
    PROBE_ALLOC_MODE = 8,  /* ollix_alloc: arg0 0 normal, 1 return 0, 2 return arg1 */
    PROBE_THREADS = 9,     /* spawn arg0 threads of behaviour arg1 (probe_thread) with
                              start argument arg2 (+ index); log "r=<first id or -1>"
                              per spawn as "spawn=<id>" */
    PROBE_PRESENT_LOOP = 10, /* arg0 threads each present arg1 frames of arg2 x arg3
                                pixels stamped with their frame count; log "presented" */
    PROBE_SET_WORD = 11,   /* store arg1 at address arg0 (atomically) */
    PROBE_INPUT_LOG = 12,  /* ollix_on_input logging: arg0 1 on, 0 off */
};

/* What a probe thread does with its (id, argument). */
enum probe_thread {
    PROBE_THREAD_RETURN = 0,  /* log "thread <id> <argument>" and return */
    PROBE_THREAD_WAIT = 1,    /* wait while the word at the probe's hold address is non-zero */
    PROBE_THREAD_TRAP = 2,    /* trap at once */
    PROBE_THREAD_FOREVER = 3, /* loop without end */
    PROBE_THREAD_PRESENT = 4, /* present argument x argument frames without end */
    PROBE_THREAD_LOG = 5,     /* log 4096-byte lines without end */
    PROBE_THREAD_QUIT = 6,    /* quit with the argument as the status */
};

/* Host functions PROBE_CALL can reach, by number: the sandbox's own from 1 in
 * their registration order (FN_PRESENT, ..., FN_THREAD_SPAWN; import_list.h). */
#define PROBE_FUNCTION_ID(id, name, ...) FN_##id,
enum probe_fn {
    FN_NONE = 0, /* no host function */
    SANDBOX_IMPORTS(PROBE_FUNCTION_ID)
    FN_GPU_FIRST = 100 /* the gpu_* functions follow in their registration order */
};

#define PROBE_HEADER_BYTES 36
#define PROBE_SCRATCH_BYTES (1 << 20)

#endif
