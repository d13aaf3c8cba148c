// sandbox/gpu_host.cpp: the host services the sandbox hands the GPU bridge, in the
// order of gpu_host: guest memory, traps, frame publishing, the frame buffer's
// capacity and log lines.
#include "gpu_host.h"
#include "frame.h"
#include "guest.h"
#include "standard_output.h"

namespace mallowbox {

const gpu_host g_gpu_host = {wasm_ptr, trap, publish_frame, frame_capacity, send_log};

}  // namespace mallowbox
