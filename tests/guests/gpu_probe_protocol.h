/* tests/guests/gpu_probe_protocol.h: the GPU probe guest (gpu_probe.c) speaks the
 * probe's command layout (probe_protocol.h: PROBE_POKE, PROBE_PEEK, PROBE_CALL,
 * PROBE_INFO), and PROBE_CALL reaches the gpu_* functions by these numbers, their
 * registration order. */
#ifndef GPU_PROBE_PROTOCOL_H
#define GPU_PROBE_PROTOCOL_H

/* X(id, import name) from 1; the unit tests hold this list to the registry. */
#define GPU_PROBE_FUNCTIONS(X)                                                                   \
    X(GPU_AVAILABLE, "gpu_available") X(GPU_ERROR, "gpu_error") X(GPU_BUFFER, "gpu_buffer")      \
    X(GPU_BUFFER_WRITE, "gpu_buffer_write") X(GPU_BUFFER_READ, "gpu_buffer_read")                \
    X(GPU_TEXTURE, "gpu_texture") X(GPU_TEXTURE_WRITE, "gpu_texture_write")                      \
    X(GPU_SAMPLER, "gpu_sampler") X(GPU_SHADER, "gpu_shader")                                    \
    X(GPU_RENDER_PIPELINE, "gpu_render_pipeline") X(GPU_COMPUTE_PIPELINE, "gpu_compute_pipeline") \
    X(GPU_BIND_GROUP, "gpu_bind_group") X(GPU_RELEASE, "gpu_release") X(GPU_SCREEN, "gpu_screen") \
    X(GPU_PASS, "gpu_pass") X(GPU_COMPUTE_PASS, "gpu_compute_pass") X(GPU_PIPELINE, "gpu_pipeline") \
    X(GPU_BIND, "gpu_bind") X(GPU_VERTICES, "gpu_vertices") X(GPU_INDICES, "gpu_indices")        \
    X(GPU_DRAW, "gpu_draw") X(GPU_DRAW_INDEXED, "gpu_draw_indexed") X(GPU_DISPATCH, "gpu_dispatch") \
    X(GPU_END, "gpu_end") X(GPU_SUBMIT, "gpu_submit") X(GPU_PRESENT, "gpu_present")

#define GPU_PROBE_FUNCTION_ID(id, name) id,
enum gpu_probe_fn {
    GPU_NONE = 0, /* no gpu_* function */
    GPU_PROBE_FUNCTIONS(GPU_PROBE_FUNCTION_ID)
};

#endif
