// gpu/objects.cpp: the object table behind the guest's handles and its byte count,
// the last-error text and how it reaches the log, the library's callbacks, the
// waits for the library (wait_for, error scopes, mappings), "gpu_release" and
// "gpu_error".
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "internal.h"

namespace gpu_bridge {

gpu_object g_objects[GPU_MAX_OBJECTS];  // under g_lock; slot 0 stays free
uint64_t g_total_bytes;                 // under g_lock
char g_error[GPU_ERROR_BYTES];          // under g_lock (on_wgpu_log aside)

namespace {

wait_record g_wait;  // the one outstanding request; static, so a late callback finds it

constexpr size_t DETAIL_MAX = 448;  // of a library message inside g_error

void on_error_scope(WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message, void* userdata1,
                    void* userdata2) {
    wait_record* wait = wait_current(userdata1, userdata2);
    if (!wait) return;
    if (type != WGPUErrorType_NoError) {
        wait->failed = 1;
        set_error("GPU", message);
    }
    wait->done = 1;
}

}  // namespace

int64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// ---- the table -----------------------------------------------------------------------------

gpu_object* slot_of(int32_t handle, int32_t type) {
    if (handle < 1 || handle >= GPU_MAX_OBJECTS || g_objects[handle].type != type) return nullptr;
    return &g_objects[handle];
}

int32_t new_handle(int32_t type, void* object, uint64_t bytes) {
    for (int32_t handle = 1; handle < GPU_MAX_OBJECTS; handle++) {
        gpu_object& slot = g_objects[handle];
        if (slot.type != OBJ_FREE) continue;
        g_total_bytes += bytes;
        slot = gpu_object{type, object, nullptr, 0, 0, 0, bytes};
        return handle;
    }
    post_error("too many GPU objects at once");
    return 0;
}

void release_object(int32_t type, void* object) {
    switch (type) {
    case OBJ_BUFFER: p_wgpuBufferRelease((WGPUBuffer)object); break;
    case OBJ_TEXTURE: p_wgpuTextureRelease((WGPUTexture)object); break;
    case OBJ_SAMPLER: p_wgpuSamplerRelease((WGPUSampler)object); break;
    case OBJ_SHADER: p_wgpuShaderModuleRelease((WGPUShaderModule)object); break;
    case OBJ_RENDER_PIPELINE: p_wgpuRenderPipelineRelease((WGPURenderPipeline)object); break;
    case OBJ_COMPUTE_PIPELINE: p_wgpuComputePipelineRelease((WGPUComputePipeline)object); break;
    case OBJ_BIND_GROUP: p_wgpuBindGroupRelease((WGPUBindGroup)object); break;
    }
}

int32_t keep_created(int32_t type, void* object, bool clean, uint64_t bytes) {
    if (!object) return 0;
    int32_t handle = clean ? new_handle(type, object, bytes) : 0;
    if (!handle) release_object(type, object);
    return handle;
}

void drop(int32_t handle) {
    if (handle < 1 || handle >= GPU_MAX_OBJECTS) return;
    gpu_object& slot = g_objects[handle];
    if (slot.type == OBJ_FREE) return;
    if (slot.view) p_wgpuTextureViewRelease(slot.view);
    release_object(slot.type, slot.object);
    g_total_bytes -= slot.bytes < g_total_bytes ? slot.bytes : g_total_bytes;
    slot = gpu_object{};
}

// ---- errors ------------------------------------------------------------------------------------

void log_line(const char* text) {
    if (H && H->send_log) H->send_log(text);
}

const char* view_text(WGPUStringView view) {
    return view.data ? view.data : "";
}

int view_length(WGPUStringView view, size_t cap) {
    if (!view.data) return 0;
    return (int)(view.length < cap ? view.length : cap);
}

void set_error(const char* what, WGPUStringView message) {
    snprintf(g_error, sizeof g_error, "%s: %.*s", what, view_length(message, DETAIL_MAX), view_text(message));
    log_line(g_error);
}

void post_error(const char* text) {
    snprintf(g_error, sizeof g_error, "%s", text);
    log_line(g_error);
}

void log_library_line(const char* text, size_t length) {
    char line[600];
    snprintf(line, sizeof line, "OLLIX GPU: %.*s", (int)(length < 500 ? length : 500), text);
    log_line(line);
}

void on_wgpu_log(WGPULogLevel level, WGPUStringView message, void*) {
    if (!message.data || level > WGPULogLevel_Warn) return;
    log_library_line(message.data, (size_t)view_length(message, 500));
    if (level == WGPULogLevel_Error)
        snprintf(g_error, sizeof g_error, "%.*s", view_length(message, GPU_ERROR_BYTES - 1), message.data);
}

void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message, void*, void*) {
    set_error("GPU", message);
}

void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason, WGPUStringView message, void*, void*) {
    set_error("the GPU went away", message);
    g_state = GPU_UNAVAILABLE;  // nothing is released: the slots stay as they are
}

void on_map(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2) {
    wait_record* wait = wait_current(userdata1, userdata2);
    if (!wait) return;
    if (status != WGPUMapAsyncStatus_Success) {
        wait->failed = 1;
        set_error("reading from the GPU", message);
    }
    wait->done = 1;
}

// ---- waiting ------------------------------------------------------------------------------------

wait_record* wait_arm(void** userdata1, void** userdata2) {
    uint32_t generation = g_wait.generation.fetch_add(1) + 1;
    g_wait.done = 0;
    g_wait.failed = 0;
    g_wait.object = nullptr;
    *userdata1 = &g_wait;
    *userdata2 = (void*)(uintptr_t)generation;
    return &g_wait;
}

void wait_close() {
    g_wait.generation.fetch_add(1);
}

wait_record* wait_current(void* userdata1, void* userdata2) {
    if (userdata1 != &g_wait || (uint32_t)(uintptr_t)userdata2 != g_wait.generation.load()) return nullptr;
    return &g_wait;
}

bool wait_for(wait_record* wait) {
    int64_t deadline = monotonic_ms() + GPU_WAIT_MS;
    for (;;) {
        if (wait->done) {
            wait_close();
            return true;
        }
        p_wgpuDevicePoll(g_device, true, nullptr);
        p_wgpuInstanceProcessEvents(g_instance);
        // Past the deadline counts even when the last poll brought the answer.
        if (monotonic_ms() > deadline) {
            wait_close();
            post_error("the GPU stopped answering");
            return false;
        }
    }
}

void error_scope_begin() {
    p_wgpuDevicePushErrorScope(g_device, WGPUErrorFilter_Validation);
}

// Pops the validation scope and waits for its verdict: true when it caught
// nothing; *answered is false when the library did not answer in time.
static bool error_scope_clean(bool* answered) {
    WGPUPopErrorScopeCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = on_error_scope;
    wait_record* wait = wait_arm(&info.userdata1, &info.userdata2);
    p_wgpuDevicePopErrorScope(g_device, info);
    *answered = wait_for(wait);
    return *answered && !wait->failed;
}

bool error_scope_end(const char* what) {
    bool answered = false;
    if (error_scope_clean(&answered)) return true;
    if (!answered) return false;  // g_error reads "the GPU stopped answering"
    char line[600];
    snprintf(line, sizeof line, "OLLIX GPU: %s failed -- %s", what, g_error);
    log_line(line);
    return false;
}

bool submit_commands(WGPUCommandEncoder encoder) {
    error_scope_begin();
    WGPUCommandBuffer commands = p_wgpuCommandEncoderFinish(encoder, nullptr);
    bool answered = false;
    bool accepted = error_scope_clean(&answered) && commands;
    if (accepted) p_wgpuQueueSubmit(g_queue, 1, &commands);
    if (commands) p_wgpuCommandBufferRelease(commands);
    p_wgpuCommandEncoderRelease(encoder);
    return accepted;
}

bool map_and_wait(WGPUBuffer buffer, uint64_t size, bool* timed_out) {
    WGPUBufferMapCallbackInfo info = {};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = on_map;
    wait_record* wait = wait_arm(&info.userdata1, &info.userdata2);
    p_wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, (size_t)size, info);
    *timed_out = !wait_for(wait);
    return !*timed_out && !wait->failed;
}

// ---- "gpu_release" and "gpu_error" ------------------------------------------------------------------

// (handle) -> nothing. Never starts the device; the screen and bad handles are ignored.
HOST_CALLBACK(host_gpu_release) {
    int32_t handle = arg(args, 0);
    pthread_mutex_lock(&g_lock);
    if (g_state == GPU_READY && handle != g_screen) drop(handle);
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

// (buffer, capacity) -> bytes of the last error copied, without a NUL byte. Does
// not look at the state and does not clear the text.
HOST_CALLBACK(host_gpu_error) {
    set_result(results, 0);
    uint32_t buffer = (uint32_t)arg(args, 0);
    int32_t capacity = arg(args, 1);
    if (capacity <= 0) return nullptr;
    pthread_mutex_lock(&g_lock);
    // Bounded: the library's log callback may be rewriting the text from a thread
    // of its own, and a reader must never run past the buffer's end.
    size_t n = strnlen(g_error, sizeof g_error - 1);
    if (n > (size_t)capacity) n = (size_t)capacity;
    uint8_t* p = H->wasm_ptr(buffer, n);
    if (!p) {
        pthread_mutex_unlock(&g_lock);
        return H->trap("gpu_error: buffer out of bounds");
    }
    memcpy(p, g_error, n);
    pthread_mutex_unlock(&g_lock);
    set_result(results, (int32_t)n);
    return nullptr;
}

}  // namespace gpu_bridge
