/* tests/guests/gpu_probe_protocol.h: the GPU probe guest (gpu_probe.c) speaks the
 * probe's command layout (probe_protocol.h: PROBE_POKE, PROBE_PEEK, PROBE_CALL,
 * PROBE_INFO), and PROBE_CALL reaches the gpu_* functions by these numbers, their
 * registration order. */
#ifndef GPU_PROBE_PROTOCOL_H
#define GPU_PROBE_PROTOCOL_H

#include "import_list.h"

#define GPU_PROBE_FUNCTION_ID(id, name) GPU_##id,
enum gpu_probe_fn {
    GPU_NONE = 0, /* no gpu_* function */
    GPU_IMPORTS(GPU_PROBE_FUNCTION_ID)
};

#endif
