// sandbox/gpu_host.h: what the GPU bridge may call (gpu_host.cpp).
#pragma once

#include "gpu.h"

namespace mallowbox {

// The host-services table handed to gpu_register; it lives for the process.
extern const gpu_host g_gpu_host;

}  // namespace mallowbox
