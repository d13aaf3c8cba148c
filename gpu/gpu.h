// gpu/gpu.h: the GPU bridge's public face. The sandbox hands the bridge a table of
// host services and its host-function registration, and the bridge registers
// the gpu_* functions of the "ollix" module. Everything else of it is private.
#pragma once

#include <stdint.h>

#include <wasmtime.h>

#include "host_call.h"

// What the sandbox does for the bridge; the bridge keeps the pointer it is given
// and never copies the table. The first four are always present; send_log may be
// null, and the bridge's messages then live only in its last-error text.
struct gpu_host {
    // Host address of guest range [offset, offset + length), or null.
    uint8_t* (*wasm_ptr)(uint32_t offset, uint64_t length);
    // A trap carrying message; returned from a host callback it ends the guest's call.
    wasm_trap_t* (*trap)(const char* message);
    // Publishes height rows of width 4-byte pixels, `stride` bytes apart, into the
    // frame buffer with flag bit 0; the pixels need stay valid only during the call.
    bool (*publish_frame)(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags,
                          uint32_t stride);
    // The frame buffer's capacity in pixels.
    void (*frame_capacity)(int32_t* out_width, int32_t* out_height);
    // One log line to the parent.
    void (*send_log)(const char* text);
};

// Registers the gpu_* functions through `define`, in their fixed order;
// false at the first that fails (the rows after it are not registered).
bool gpu_register(const gpu_host* host, host_define define);

// Releases every GPU object and the device; the bridge is unavailable afterwards.
// Call from any thread, outside every gpu_* call.
void gpu_stop();
