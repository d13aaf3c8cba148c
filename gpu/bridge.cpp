// gpu/bridge.cpp: the bridge's life: registration of the gpu_* functions, the
// state machine and the gate every gated call opens with, the one lazy start of
// the device (library, instance, adapter, device, queue), "gpu_available" and
// gpu_stop.
#include <stdio.h>
#include <string.h>

#include "internal.h"

namespace gpu_bridge {

const gpu_host* H;                                  // kept for the process, never copied
pthread_mutex_t g_lock;                             // the bridge's one mutex
bool g_lock_ready;                                  // main thread, at registration
std::atomic<int32_t> g_state{GPU_NOT_STARTED};      // under g_lock (see internal.h)
WGPUInstance g_instance;                            // under g_lock, from gpu_start on
WGPUAdapter g_adapter;
WGPUDevice g_device;
WGPUQueue g_queue;

namespace {

// ---- registration ---------------------------------------------------------------------

// The import surface of the bridge, in registration order.
const host_row GPU_FUNCTIONS[] = {
    {"ollix", "gpu_available", 0, 1, host_gpu_available},
    {"ollix", "gpu_error", 2, 1, host_gpu_error},
    {"ollix", "gpu_buffer", 2, 1, host_gpu_buffer},
    {"ollix", "gpu_buffer_write", 4, 0, host_gpu_buffer_write},
    {"ollix", "gpu_buffer_read", 4, 1, host_gpu_buffer_read},
    {"ollix", "gpu_texture", 4, 1, host_gpu_texture},
    {"ollix", "gpu_texture_write", 7, 0, host_gpu_texture_write},
    {"ollix", "gpu_sampler", 2, 1, host_gpu_sampler},
    {"ollix", "gpu_shader", 2, 1, host_gpu_shader},
    {"ollix", "gpu_render_pipeline", 4, 1, host_gpu_render_pipeline},
    {"ollix", "gpu_compute_pipeline", 2, 1, host_gpu_compute_pipeline},
    {"ollix", "gpu_bind_group", 4, 1, host_gpu_bind_group},
    {"ollix", "gpu_release", 1, 0, host_gpu_release},
    {"ollix", "gpu_screen", 2, 1, host_gpu_screen},
    {"ollix", "gpu_pass", 4, 0, host_gpu_pass},
    {"ollix", "gpu_compute_pass", 0, 0, host_gpu_compute_pass},
    {"ollix", "gpu_pipeline", 1, 0, host_gpu_pipeline},
    {"ollix", "gpu_bind", 2, 0, host_gpu_bind},
    {"ollix", "gpu_vertices", 3, 0, host_gpu_vertices},
    {"ollix", "gpu_indices", 3, 0, host_gpu_indices},
    {"ollix", "gpu_draw", 4, 0, host_gpu_draw},
    {"ollix", "gpu_draw_indexed", 5, 0, host_gpu_draw_indexed},
    {"ollix", "gpu_dispatch", 3, 0, host_gpu_dispatch},
    {"ollix", "gpu_end", 0, 0, host_gpu_end},
    {"ollix", "gpu_submit", 0, 0, host_gpu_submit},
    {"ollix", "gpu_present", 1, 0, host_gpu_present},
};
static_assert(sizeof(GPU_FUNCTIONS) / sizeof(GPU_FUNCTIONS[0]) == 26, "the bridge offers 26 functions");

// ---- the start --------------------------------------------------------------------------

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message,
                void* userdata1, void* userdata2) {
    wait_record* wait = wait_current(userdata1, userdata2);
    if (!wait) return;
    if (status != WGPURequestAdapterStatus_Success) set_error("no graphics adapter", message);
    wait->object = adapter;
    wait->done = 1;
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
               void* userdata1, void* userdata2) {
    wait_record* wait = wait_current(userdata1, userdata2);
    if (!wait) return;
    if (status != WGPURequestDeviceStatus_Success) set_error("no graphics device", message);
    wait->object = device;
    wait->done = 1;
}

// The start-up waits spin on the instance's events, at most 5000 ms each; the
// request is closed afterwards, so a late answer is ignored. Gives what the
// callback delivered, or null.
void* wait_for_request(wait_record* wait) {
    int64_t deadline = monotonic_ms() + GPU_WAIT_MS;
    while (!wait->done) {
        if (monotonic_ms() >= deadline) break;
        p_wgpuInstanceProcessEvents(g_instance);
    }
    void* object = wait->done ? wait->object : nullptr;
    wait_close();
    return object;
}

// The one start attempt. Caller holds g_lock and g_state is GPU_NOT_STARTED.
bool gpu_start() {
    g_state = GPU_UNAVAILABLE;  // stays so unless the very end is reached
    catch_library_output();     // before the library and what it loads can print
    if (!load_library()) {
        post_error("this mallowbox has no GPU support installed (libwgpu_native.so)");
        return false;
    }
    p_wgpuSetLogCallback(on_wgpu_log, nullptr);
    p_wgpuSetLogLevel(WGPULogLevel_Warn);

    g_instance = p_wgpuCreateInstance(nullptr);
    if (!g_instance) {
        post_error("WebGPU wouldn't start");
        return false;
    }

    WGPURequestAdapterOptions options = {};
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    WGPURequestAdapterCallbackInfo adapter_info = {};
    adapter_info.mode = WGPUCallbackMode_AllowProcessEvents;
    adapter_info.callback = on_adapter;
    wait_record* adapter_wait = wait_arm(&adapter_info.userdata1, &adapter_info.userdata2);
    p_wgpuInstanceRequestAdapter(g_instance, &options, adapter_info);
    g_adapter = (WGPUAdapter)wait_for_request(adapter_wait);
    if (!g_adapter) {
        if (!g_error[0]) post_error("there is no graphics card here that WebGPU can use");
        return false;
    }

    WGPUDeviceDescriptor descriptor = {};
    descriptor.label = {"OLLIX module", 12};
    descriptor.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    descriptor.deviceLostCallbackInfo.callback = on_device_lost;
    descriptor.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
    WGPURequestDeviceCallbackInfo device_info = {};
    device_info.mode = WGPUCallbackMode_AllowProcessEvents;
    device_info.callback = on_device;
    wait_record* device_wait = wait_arm(&device_info.userdata1, &device_info.userdata2);
    p_wgpuAdapterRequestDevice(g_adapter, &descriptor, device_info);
    g_device = (WGPUDevice)wait_for_request(device_wait);
    if (!g_device) {
        if (!g_error[0]) post_error("the graphics card wouldn't open a device");
        return false;
    }
    g_queue = p_wgpuDeviceGetQueue(g_device);

    WGPUAdapterInfo info = {};
    if (p_wgpuAdapterGetInfo(g_adapter, &info) == WGPUStatus_Success) {
        bool software = info.adapterType == WGPUAdapterType_CPU;
        char line[256];
        snprintf(line, sizeof line, "OLLIX GPU: %.*s (%.*s)%s", view_length(info.device, 255),
                 view_text(info.device), view_length(info.description, 255), view_text(info.description),
                 software ? " -- software rendering, not a graphics card" : "");
        log_line(line);
        p_wgpuAdapterInfoFreeMembers(info);
#ifndef GPU_ACCEPT_SOFTWARE_ADAPTER
        // A processor drawing through WebGPU is slower than the guest drawing on
        // its own, so the guest is told to do that.
        if (software) {
            post_error("only software rendering here, so the module draws on the processor");
            p_wgpuAdapterRelease(g_adapter);
            g_adapter = nullptr;
            return false;
        }
#endif
    }
    g_error[0] = 0;
    g_state = GPU_READY;
    return true;
}

}  // namespace

// ---- the gate ------------------------------------------------------------------------------

bool gate_open() {
    pthread_mutex_lock(&g_lock);
    if (g_state == GPU_NOT_STARTED && !gpu_start()) return false;
    return g_state == GPU_READY;
}

void gate_close() {
    pthread_mutex_unlock(&g_lock);
}

void release_work() {
    end_pass();
    if (g_encoder) {
        p_wgpuCommandEncoderRelease(g_encoder);  // recorded work is dropped, not submitted
        g_encoder = nullptr;
    }
    for (int32_t handle = 1; handle < GPU_MAX_OBJECTS; handle++) drop(handle);
    g_screen = 0;
    release_readback();
}

// ---- "gpu_available" ----------------------------------------------------------------------------

// () -> 1 when the device is ready. The first call makes the one start attempt.
HOST_CALLBACK(host_gpu_available) {
    bool ready = gate_open();
    gate_close();
    set_result(results, ready ? 1 : 0);
    return nullptr;
}

}  // namespace gpu_bridge

// ---- the public entry points ------------------------------------------------------------------
// gpu.h's two functions are the bridge's face, outside its namespace.

using namespace gpu_bridge;

bool gpu_register(const gpu_host* host, host_define define) {
    H = host;
    if (!g_lock_ready) {
        pthread_mutex_init(&g_lock, nullptr);
        g_lock_ready = true;
    }
    return define_rows(GPU_FUNCTIONS, sizeof GPU_FUNCTIONS / sizeof GPU_FUNCTIONS[0], define);
}

void gpu_stop() {
    if (!g_lock_ready || g_state != GPU_READY) return;
    pthread_mutex_lock(&g_lock);
    release_work();
    if (g_queue) p_wgpuQueueRelease(g_queue);
    if (g_device) p_wgpuDeviceRelease(g_device);
    if (g_adapter) p_wgpuAdapterRelease(g_adapter);
    if (g_instance) p_wgpuInstanceRelease(g_instance);
    g_queue = nullptr;
    g_device = nullptr;
    g_adapter = nullptr;
    g_instance = nullptr;
    g_state = GPU_UNAVAILABLE;
    pthread_mutex_unlock(&g_lock);
}
