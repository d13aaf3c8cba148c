// bench/gpu_baseline.cpp: mallowbox-bench-gpu, the bare-library baseline of the GPU
// read-back. With wgpu-native alone it clears a 1280 x 1024 BGRA texture in a
// render pass, copies it into a mappable buffer, submits, waits for the map and
// copies the rows into a mapped frame file: what one GPU present has to do.
#include <stdio.h>
#include <string.h>

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include "bench_protocol.h"
#include "frame_file.h"
#include "support.h"

// Gets an adapter, then a device, by asynchronous requests that wait_request turns into blocking
// steps, each needing the handle from the one before. One texture, one read-back buffer and one
// frame file are then reused for every round, so the timing holds no resource creation beyond the
// command encoder and its pass. The callbacks report through a request_state on main's stack,
// passed as userdata1. A failed step ends the program with 1, and the gpu_bare percentiles are
// printed only after every round has succeeded.
constexpr int WARM_FRAMES = 10;
constexpr int FRAMES = 100;
// In nanoseconds, the unit of now_ns. Each request gets the full time anew; it is no limit on the
// whole run.
constexpr int64_t WAIT_NS = 5000000000;

// One request's outcome, written by its callback. It must stay in place until the callback has
// run, and serves one request only, since nothing resets done.
struct request_state {
    bool done = false;
    bool ok = false;
    void* object = nullptr;
};

// The message is a pointer with a length and need not end in a zero byte, hence the %.*s; a null
// pointer is printed as an empty text.
static void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* u1, void*) {
    request_state* r = (request_state*)u1;
    r->done = true;
    r->ok = status == WGPURequestAdapterStatus_Success;
    r->object = adapter;
    if (!r->ok) fprintf(stderr, "bench: no adapter: %.*s\n", (int)message.length, message.data ? message.data : "");
}

static void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* u1, void*) {
    request_state* r = (request_state*)u1;
    r->done = true;
    r->ok = status == WGPURequestDeviceStatus_Success;
    r->object = device;
    if (!r->ok) fprintf(stderr, "bench: no device: %.*s\n", (int)message.length, message.data ? message.data : "");
}

// Leaves object null, because the caller already holds the buffer that was mapped.
static void on_map(WGPUMapAsyncStatus status, WGPUStringView, void* u1, void*) {
    request_state* r = (request_state*)u1;
    r->done = true;
    r->ok = status == WGPUMapAsyncStatus_Success;
}

// Spins on the instance's events until the request is done or 5 s have passed.
static bool wait_request(WGPUInstance instance, request_state* r) {
    int64_t until = now_ns() + WAIT_NS;
    while (!r->done && now_ns() < until) wgpuInstanceProcessEvents(instance);
    // A timeout and a refusal both give false; only a refusal has had its message printed by the
    // callback.
    return r->done && r->ok;
}

int main() {
    WGPUInstance instance = wgpuCreateInstance(nullptr);
    if (!instance) return 1;
    request_state adapter_request;
    // Asks for no particular kind of adapter, so the type reported below is what tells whether the
    // numbers come from hardware.
    WGPURequestAdapterOptions options = {};
    WGPURequestAdapterCallbackInfo adapter_info = {};
    adapter_info.mode = WGPUCallbackMode_AllowProcessEvents;
    adapter_info.callback = on_adapter;
    adapter_info.userdata1 = &adapter_request;
    wgpuInstanceRequestAdapter(instance, &options, adapter_info);
    if (!wait_request(instance, &adapter_request)) return 1;
    WGPUAdapter adapter = (WGPUAdapter)adapter_request.object;

    WGPUAdapterInfo info = {};
    if (wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
        result("gpu_adapter_type", (double)info.adapterType);  // 3: CPU, software rendering
        // The name is copied into a std::string here because wgpuAdapterInfoFreeMembers releases
        // the text it points to.
        result_text("gpu_adapter", std::string(info.device.data ? info.device.data : "", info.device.data ? info.device.length : 0));
        wgpuAdapterInfoFreeMembers(info);
    }

    request_state device_request;
    WGPURequestDeviceCallbackInfo device_info = {};
    device_info.mode = WGPUCallbackMode_AllowProcessEvents;
    device_info.callback = on_device;
    device_info.userdata1 = &device_request;
    wgpuAdapterRequestDevice(adapter, nullptr, device_info);
    if (!wait_request(instance, &device_request)) return 1;
    WGPUDevice device = (WGPUDevice)device_request.object;
    WGPUQueue queue = wgpuDeviceGetQueue(device);

    const uint32_t width = BENCH_FRAME_W, height = BENCH_FRAME_H;
    // WebGPU wants bytesPerRow in multiples of 256. 1280 pixels take 5120 bytes, which is 20 x
    // 256, so nothing is added; 1300 pixels would take 5200 and be rounded up to 5376.
    const uint32_t row = (width * 4 + 255) & ~255u;  // the copy's required row pitch
    WGPUTextureDescriptor texture_desc = {};
    texture_desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
    texture_desc.dimension = WGPUTextureDimension_2D;
    texture_desc.size = {width, height, 1};
    texture_desc.format = WGPUTextureFormat_BGRA8Unorm;
    texture_desc.mipLevelCount = 1;
    texture_desc.sampleCount = 1;
    WGPUTexture texture = wgpuDeviceCreateTexture(device, &texture_desc);
    WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);
    WGPUBufferDescriptor buffer_desc = {};
    // WebGPU lets MapRead be combined with CopyDst alone, so the picture has to reach this buffer
    // by a copy.
    buffer_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    buffer_desc.size = (uint64_t)row * height;
    WGPUBuffer readback = wgpuDeviceCreateBuffer(device, &buffer_desc);

    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), width, height)) return 1;
    uint8_t* pixels = frame.map + FRAME_HEADER_BYTES;

    std::vector<double> samples;
    for (int f = 0; f < WARM_FRAMES + FRAMES; f++) {
        int64_t start = now_ns();
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassColorAttachment color = {};
        color.view = view;
        // A 2D view has no depth slices, and validation rejects the slice 0 that zero
        // initialisation would leave here.
        color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        color.loadOp = WGPULoadOp_Clear;
        color.storeOp = WGPUStoreOp_Store;
        // Red changes with the frame number, for example f = 51 gives 51 / 255 = 0.2, so
        // successive frames differ. The order is red, green, blue, alpha whatever the texture's
        // format.
        color.clearValue = {(f & 255) / 255.0, 0.4, 0.6, 1.0};
        WGPURenderPassDescriptor pass_desc = {};
        pass_desc.colorAttachmentCount = 1;
        pass_desc.colorAttachments = &color;
        // The pass draws nothing: loadOp does the clear as it begins, and storeOp keeps the result
        // for the copy that follows.
        WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &pass_desc);
        wgpuRenderPassEncoderEnd(pass);
        wgpuRenderPassEncoderRelease(pass);
        WGPUTexelCopyTextureInfo source = {};
        source.texture = texture;
        source.aspect = WGPUTextureAspect_All;
        WGPUTexelCopyBufferInfo target = {};
        target.layout.bytesPerRow = row;
        target.layout.rowsPerImage = height;
        target.buffer = readback;
        WGPUExtent3D extent = {width, height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &target, &extent);
        WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
        wgpuQueueSubmit(queue, 1, &commands);
        wgpuCommandBufferRelease(commands);
        wgpuCommandEncoderRelease(encoder);

        request_state map_request;
        WGPUBufferMapCallbackInfo map_info = {};
        map_info.mode = WGPUCallbackMode_AllowProcessEvents;
        map_info.callback = on_map;
        map_info.userdata1 = &map_request;
        // Asked for after the submit, so the map completes only once the copy into the buffer has
        // finished.
        wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, (size_t)buffer_desc.size, map_info);
        int64_t until = now_ns() + WAIT_NS;
        while (!map_request.done && now_ns() < until) {
            // Waits in the library for the submitted work where wait_request would spin; the
            // deadline is therefore looked at only between polls.
            wgpuDevicePoll(device, true, nullptr);
            wgpuInstanceProcessEvents(instance);
        }
        // ok is still false after a timeout, so this one test covers that and a failed map.
        if (!map_request.ok) return 1;
        const uint8_t* mapped = (const uint8_t*)wgpuBufferGetConstMappedRange(readback, 0, (size_t)buffer_desc.size);
        if (row == width * 4) {
            memcpy(pixels, mapped, (size_t)row * height);
        } else {
            // Drops the padding at the end of each buffer row, as the rows in the frame file
            // follow one another without gaps.
            for (uint32_t y = 0; y < height; y++) memcpy(pixels + (size_t)y * width * 4, mapped + (size_t)y * row, width * 4);
        }
        // The next round's submit writes to this buffer, which WebGPU refuses while it is mapped.
        // The mapped pointer is invalid from here on.
        wgpuBufferUnmap(readback);
        if (f >= WARM_FRAMES) samples.push_back((double)(now_ns() - start) / 1000.0);
    }
    result("gpu_bare_p50_us", percentile(samples, 50));
    result("gpu_bare_p99_us", percentile(samples, 99));
    frame_file_close(&frame);
    return 0;
}
