// tests/fuzz/fuzz_functions.h: the host functions each fuzz target calls, as
// X(id, import name) in registration order. A fuzz input names a function by its
// place in its target's list, so make_seeds.py reads these lists to write the
// seeds; the targets take every arity from the registry itself, and the unit
// tests check these lists against it, so that no host function goes unfuzzed.
#pragma once

// host_fuzz: the sandbox's own functions.
#define HOST_FUZZ_FUNCTIONS(X)                                                                     \
    X(PRESENT, "present") X(INPUT_PENDING, "input_pending") X(CPU_COUNT, "cpu_count")              \
    X(FRAME_CAPACITY, "frame_capacity") X(LOG, "log") X(TIME_MS, "time_ms") X(SET_TICK, "set_tick") \
    X(TEXT_INPUT, "text_input") X(MOUSE_MODE, "mouse_mode") X(PAD_RUMBLE, "pad_rumble")            \
    X(SEND, "send") X(SEND_ROOM, "send_room") X(AUDIO_WRITE, "audio_write")                        \
    X(AUDIO_ROOM, "audio_room") X(ASSET_SIZE, "asset_size") X(ASSET_READ, "asset_read")            \
    X(STORE_READ, "store_read") X(STORE_WRITE, "store_write")

// The sandbox's functions host_fuzz leaves to the end-to-end tests: "quit" ends
// the process and "thread-spawn" starts threads.
#define HOST_FUZZ_LEFT_OUT "quit", "thread-spawn"

// gpu_fuzz: every function of the bridge.
#define GPU_FUZZ_FUNCTIONS(X)                                                                        \
    X(F_AVAILABLE, "gpu_available") X(F_ERROR, "gpu_error") X(F_BUFFER, "gpu_buffer")                \
    X(F_BUFFER_WRITE, "gpu_buffer_write") X(F_BUFFER_READ, "gpu_buffer_read")                        \
    X(F_TEXTURE, "gpu_texture") X(F_TEXTURE_WRITE, "gpu_texture_write") X(F_SAMPLER, "gpu_sampler")  \
    X(F_SHADER, "gpu_shader") X(F_RENDER_PIPELINE, "gpu_render_pipeline")                            \
    X(F_COMPUTE_PIPELINE, "gpu_compute_pipeline") X(F_BIND_GROUP, "gpu_bind_group")                  \
    X(F_RELEASE, "gpu_release") X(F_SCREEN, "gpu_screen") X(F_PASS, "gpu_pass")                      \
    X(F_COMPUTE_PASS, "gpu_compute_pass") X(F_PIPELINE, "gpu_pipeline") X(F_BIND, "gpu_bind")        \
    X(F_VERTICES, "gpu_vertices") X(F_INDICES, "gpu_indices") X(F_DRAW, "gpu_draw")                  \
    X(F_DRAW_INDEXED, "gpu_draw_indexed") X(F_DISPATCH, "gpu_dispatch") X(F_END, "gpu_end")          \
    X(F_SUBMIT, "gpu_submit") X(F_PRESENT, "gpu_present")

#define FUZZ_FUNCTION_ID(id, name) id,
#define FUZZ_FUNCTION_NAME(id, name) name,
