/* tests/guests/import_list.h: the host functions by import name, as X(ID, "name")
 * in registration order: the sandbox's own, then the GPU bridge's. The probe
 * guests number them from 1 in this order (probe_protocol.h,
 * gpu_probe_protocol.h), the fuzz targets and their seeds (make_seeds.py) by
 * their place; tests/unit/host_table_test.cpp holds both lists to the registry. */
#ifndef IMPORT_LIST_H
#define IMPORT_LIST_H

#define SANDBOX_IMPORTS(X)                                                                        \
    X(PRESENT, "present") X(INPUT_PENDING, "input_pending") X(CPU_COUNT, "cpu_count")             \
    X(FRAME_CAPACITY, "frame_capacity") X(LOG, "log") X(QUIT, "quit") X(TIME_MS, "time_ms")       \
    X(SET_TICK, "set_tick") X(TEXT_INPUT, "text_input") X(MOUSE_MODE, "mouse_mode")               \
    X(PAD_RUMBLE, "pad_rumble") X(SEND, "send") X(SEND_ROOM, "send_room")                         \
    X(AUDIO_WRITE, "audio_write") X(AUDIO_ROOM, "audio_room") X(ASSET_SIZE, "asset_size")         \
    X(ASSET_READ, "asset_read") X(STORE_READ, "store_read") X(STORE_WRITE, "store_write")         \
    X(THREAD_SPAWN, "thread-spawn")

#define GPU_IMPORTS(X)                                                                            \
    X(AVAILABLE, "gpu_available") X(ERROR, "gpu_error") X(BUFFER, "gpu_buffer")                   \
    X(BUFFER_WRITE, "gpu_buffer_write") X(BUFFER_READ, "gpu_buffer_read")                         \
    X(TEXTURE, "gpu_texture") X(TEXTURE_WRITE, "gpu_texture_write") X(SAMPLER, "gpu_sampler")     \
    X(SHADER, "gpu_shader") X(RENDER_PIPELINE, "gpu_render_pipeline")                             \
    X(COMPUTE_PIPELINE, "gpu_compute_pipeline") X(BIND_GROUP, "gpu_bind_group")                   \
    X(RELEASE, "gpu_release") X(SCREEN, "gpu_screen") X(PASS, "gpu_pass")                         \
    X(COMPUTE_PASS, "gpu_compute_pass") X(PIPELINE, "gpu_pipeline") X(BIND, "gpu_bind")           \
    X(VERTICES, "gpu_vertices") X(INDICES, "gpu_indices") X(DRAW, "gpu_draw")                     \
    X(DRAW_INDEXED, "gpu_draw_indexed") X(DISPATCH, "gpu_dispatch") X(END, "gpu_end")             \
    X(SUBMIT, "gpu_submit") X(PRESENT, "gpu_present")

#endif
