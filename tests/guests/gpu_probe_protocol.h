/* tests/guests/gpu_probe_protocol.h: the GPU probe guest (gpu_probe.c) speaks the
 * probe's command layout (probe_protocol.h: PROBE_POKE, PROBE_PEEK, PROBE_CALL,
 * PROBE_INFO), and PROBE_CALL reaches the gpu_* functions by these numbers, their
 * registration order. */
#ifndef GPU_PROBE_PROTOCOL_H
#define GPU_PROBE_PROTOCOL_H

enum gpu_probe_fn {
    GPU_AVAILABLE = 1, GPU_ERROR, GPU_BUFFER, GPU_BUFFER_WRITE, GPU_BUFFER_READ, GPU_TEXTURE,
    GPU_TEXTURE_WRITE, GPU_SAMPLER, GPU_SHADER, GPU_RENDER_PIPELINE, GPU_COMPUTE_PIPELINE,
    GPU_BIND_GROUP, GPU_RELEASE, GPU_SCREEN, GPU_PASS, GPU_COMPUTE_PASS, GPU_PIPELINE, GPU_BIND,
    GPU_VERTICES, GPU_INDICES, GPU_DRAW, GPU_DRAW_INDEXED, GPU_DISPATCH, GPU_END, GPU_SUBMIT,
    GPU_PRESENT
};

#endif
