// gpu/screen.cpp: the screen texture the guest renders into ("gpu_screen") and
// "gpu_present", which copies it into a read-back buffer kept between frames,
// submits the frame's work with the copy, waits for the mapping and publishes the
// rows into the frame buffer through the host.
#include "internal.h"

namespace gpu_bridge {

int32_t g_screen;           // under g_lock; 0 or a live texture made by gpu_screen
WGPUBuffer g_readback;      // under g_lock; outside the table and the byte budget
uint64_t g_readback_bytes;  // under g_lock

namespace {

// BGRA8Unorm, drawn into, sampled and copied out.
constexpr int32_t SCREEN_FORMAT = 1;
constexpr WGPUTextureUsage SCREEN_USAGE =
    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
static_assert(SCREEN_USAGE == 21, "the screen's usage");

}  // namespace

uint32_t readback_row_bytes(int32_t width) {
    // Texture-to-buffer copies need rows aligned to 256 bytes.
    return ((uint32_t)width * 4 + 255) & ~(uint32_t)255;
}

void release_readback() {
    if (!g_readback) return;
    p_wgpuBufferRelease(g_readback);
    g_readback = nullptr;
    g_readback_bytes = 0;
}

// (width, height) -> the screen texture's handle, or 0. The same size gives the
// same texture back; another size replaces it.
HOST_CALLBACK(host_gpu_screen) {
    set_result(results, 0);
    int32_t width = arg(args, 0), height = arg(args, 1);
    int32_t handle = 0;
    if (gate_open()) {
        int32_t cap_w = 0, cap_h = 0;
        H->frame_capacity(&cap_w, &cap_h);
        if (width <= 0 || height <= 0 || width > cap_w || height > cap_h) {
            post_error("gpu_screen: bigger than the frame buffer holds");
        } else {
            gpu_object* screen = slot_of(g_screen, OBJ_TEXTURE);
            if (screen && screen->width == width && screen->height == height) {
                handle = g_screen;
            } else {
                drop(g_screen);  // nothing when there is none
                g_screen = make_texture(width, height, SCREEN_FORMAT, SCREEN_USAGE);
                handle = g_screen;
            }
        }
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

namespace {

// Ends the recording with a copy of the screen, submits it, reads the picture
// back and publishes it. Caller holds g_lock, bridge ready.
void present(uint32_t flags) {
    gpu_object* screen = slot_of(g_screen, OBJ_TEXTURE);
    if (!screen) {
        post_error("gpu_present: ask for the screen with gpu_screen first");
        return;
    }
    end_pass();
    int32_t width = screen->width, height = screen->height;
    uint32_t row_bytes = readback_row_bytes(width);
    uint64_t size = (uint64_t)height * row_bytes;
    if (!g_readback || g_readback_bytes < size) {
        release_readback();
        WGPUBufferDescriptor descriptor = {};
        descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        descriptor.size = size;
        g_readback = p_wgpuDeviceCreateBuffer(g_device, &descriptor);
        g_readback_bytes = g_readback ? size : 0;
        if (!g_readback) {
            post_error("gpu_present: no room to read the picture back");
            return;
        }
    }
    WGPUTexelCopyTextureInfo source = {};
    source.texture = (WGPUTexture)screen->object;
    source.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferInfo destination = {};
    destination.layout = {0, row_bytes, (uint32_t)height};
    destination.buffer = g_readback;
    WGPUExtent3D copy_size = {(uint32_t)width, (uint32_t)height, 1};
    p_wgpuCommandEncoderCopyTextureToBuffer(current_encoder(), &source, &destination, &copy_size);
    // Refused work carried the copy too: the read-back buffer holds an older
    // picture, and publishing it would pass that off as this frame.
    if (!submit()) return;
    bool timed_out = false;
    if (!map_and_wait(g_readback, size, &timed_out)) {
        // A mapping that never answered may still be pending on this buffer:
        // the next present makes a fresh one rather than map it twice.
        if (timed_out) release_readback();
        return;
    }
    const uint8_t* pixels = (const uint8_t*)p_wgpuBufferGetConstMappedRange(g_readback, 0, (size_t)size);
    if (pixels) H->publish_frame(pixels, width, height, flags & 1, row_bytes);
    p_wgpuBufferUnmap(g_readback);
}

}  // namespace

// (flags) -> nothing. Bit 0 of flags travels with the frame.
HOST_CALLBACK(host_gpu_present) {
    uint32_t flags = (uint32_t)arg(args, 0);
    if (gate_open()) present(flags);
    gate_close();
    return nullptr;
}

}  // namespace gpu_bridge
