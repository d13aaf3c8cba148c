/* sandbox/host_list.h: the sandbox's own host functions, in one table, for C and
 * C++ alike. The registry's rows and the callbacks' declarations (guest.cpp,
 * host_functions.h), the probe guests' numbers and the fuzz target's model
 * (tests/guests/import_list.h) are all made from it. The GPU bridge's functions
 * are in its own table (gpu/).
 *
 * X(ID, "name", "module", params, results, callback), one row a function, in
 * registration order: the import name byte for byte, its i32 parameters and
 * results (0 or 1), and the callback, defined by the file named beside it. */
#ifndef SANDBOX_HOST_LIST_H
#define SANDBOX_HOST_LIST_H

#define SANDBOX_HOST_FUNCTIONS(X)                                                             \
    /* services.cpp: frames, clock, logging, input modes, data and audio to the parent */     \
    X(PRESENT, "present", "ollix", 4, 0, host_present)                                        \
    X(INPUT_PENDING, "input_pending", "ollix", 0, 1, host_input_pending)                      \
    X(CPU_COUNT, "cpu_count", "ollix", 0, 1, host_cpu_count)                                  \
    X(FRAME_CAPACITY, "frame_capacity", "ollix", 2, 0, host_frame_capacity)                   \
    X(LOG, "log", "ollix", 2, 0, host_log)                                                    \
    X(QUIT, "quit", "ollix", 1, 0, host_quit)                                                 \
    X(TIME_MS, "time_ms", "ollix", 0, 1, host_time_ms)                                        \
    X(SET_TICK, "set_tick", "ollix", 1, 0, host_set_tick)                                     \
    X(TEXT_INPUT, "text_input", "ollix", 1, 0, host_text_input)                               \
    X(MOUSE_MODE, "mouse_mode", "ollix", 1, 0, host_mouse_mode)                               \
    X(PAD_RUMBLE, "pad_rumble", "ollix", 4, 0, host_pad_rumble)                               \
    X(SEND, "send", "ollix", 2, 1, host_send)                                                 \
    X(SEND_ROOM, "send_room", "ollix", 0, 1, host_send_room)                                  \
    X(AUDIO_WRITE, "audio_write", "ollix", 2, 1, host_audio_write)                            \
    X(AUDIO_ROOM, "audio_room", "ollix", 0, 1, host_audio_room)                               \
    /* storage.cpp: assets by hash and the save store */                                      \
    X(ASSET_SIZE, "asset_size", "ollix", 1, 1, host_asset_size)                               \
    X(ASSET_READ, "asset_read", "ollix", 4, 1, host_asset_read)                               \
    X(STORE_READ, "store_read", "ollix", 2, 1, host_store_read)                               \
    X(STORE_WRITE, "store_write", "ollix", 2, 1, host_store_write)                            \
    /* threads.cpp: a guest thread */                                                         \
    X(THREAD_SPAWN, "thread-spawn", "wasi", 1, 1, host_thread_spawn)

#endif /* SANDBOX_HOST_LIST_H */
