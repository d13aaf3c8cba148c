/* tests/guests/import_list.h: the host functions by import name in registration
 * order: the sandbox's own, from its table (sandbox/host_list.h, rows
 * X(ID, "name", "module", params, results, callback)), then the GPU bridge's, as
 * X(ID, "name"). A list's users take X(id, name, ...) so that one macro serves
 * both. The probe guests number them from 1 in this order (probe_protocol.h,
 * gpu_probe_protocol.h); the host fuzz target's seeds name them by name
 * (make_seeds.py), the GPU one's by their place; tests/unit/host_table_test.cpp
 * holds the bridge's list to its registry. */
#ifndef IMPORT_LIST_H
#define IMPORT_LIST_H

#include "../../sandbox/host_list.h"

#define SANDBOX_IMPORTS(X) SANDBOX_HOST_FUNCTIONS(X)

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
