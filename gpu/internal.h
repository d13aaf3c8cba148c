// gpu/internal.h: what the bridge's files share and nobody else sees: the state
// machine, the lock, the library's entry points, the object table, the last-error
// text, the wait record and the host callbacks of the gpu_* functions.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include "gpu.h"

// The bridge's own names live in namespace gpu_bridge, so that its short ones
// (drop, submit, H) never meet the sandbox's or another library's; only gpu.h's
// entry points are outside it.
namespace gpu_bridge {

// ---- bridge.cpp: state, lock, device ------------------------------------------------

constexpr int32_t GPU_NOT_STARTED = 0;
constexpr int32_t GPU_READY = 1;
constexpr int32_t GPU_UNAVAILABLE = -1;  // final: no second start, no recovery

extern const gpu_host* H;               // the sandbox's services; null until gpu_register
extern pthread_mutex_t g_lock;          // every gpu_* call holds it for all its work
extern bool g_lock_ready;               // g_lock was initialised (by the first gpu_register)
extern std::atomic<int32_t> g_state;    // under g_lock, except gpu_stop's test and device loss
extern WGPUInstance g_instance;         // under g_lock, like everything below
extern WGPUAdapter g_adapter;
extern WGPUDevice g_device;
extern WGPUQueue g_queue;

// Opens a gated gpu_* call: takes g_lock, starts the device when it was never
// started, and says whether the bridge is ready. Whatever it answers, the caller
// ends with gate_close().
bool gate_open();
void gate_close();

// Takes the bridge back to a fresh device: the open pass ended, the encoder's
// recorded work dropped unsubmitted, every object released, no screen and no
// read-back buffer. The device stays. Caller holds g_lock.
void release_work();

// ---- loader.cpp: the library --------------------------------------------------------

// Opens libwgpu_native.so and fills every p_ pointer. False when the library or
// any of its entry points is missing; the handle is never closed.
bool load_library();

// The library's entry points the bridge calls, in the order they are resolved;
// each has a pointer p_wgpu<name> of the type of the function webgpu.h or
// wgpu.h declares.
#define GPU_ENTRY_POINTS(X) \
    X(CreateInstance) X(InstanceRelease) X(InstanceProcessEvents) X(InstanceRequestAdapter) \
    X(AdapterRequestDevice) X(AdapterRelease) X(AdapterGetInfo) X(AdapterInfoFreeMembers) X(DeviceRelease) \
    X(DeviceGetQueue) X(DevicePoll) X(DevicePushErrorScope) X(DevicePopErrorScope) X(DeviceCreateBuffer) \
    X(DeviceCreateTexture) X(DeviceCreateSampler) X(DeviceCreateShaderModule) X(DeviceCreateRenderPipeline) \
    X(DeviceCreateComputePipeline) X(DeviceCreateBindGroup) X(DeviceCreateCommandEncoder) X(QueueRelease) \
    X(QueueSubmit) X(QueueWriteBuffer) X(QueueWriteTexture) X(BufferRelease) X(BufferMapAsync) \
    X(BufferGetConstMappedRange) X(BufferUnmap) X(TextureRelease) X(TextureCreateView) X(TextureViewRelease) \
    X(SamplerRelease) X(ShaderModuleRelease) X(RenderPipelineRelease) X(RenderPipelineGetBindGroupLayout) \
    X(ComputePipelineRelease) X(ComputePipelineGetBindGroupLayout) X(BindGroupRelease) X(BindGroupLayoutRelease) \
    X(CommandEncoderRelease) X(CommandEncoderFinish) X(CommandEncoderBeginRenderPass) \
    X(CommandEncoderBeginComputePass) X(CommandEncoderCopyBufferToBuffer) X(CommandEncoderCopyTextureToBuffer) \
    X(CommandBufferRelease) X(RenderPassEncoderEnd) X(RenderPassEncoderRelease) X(RenderPassEncoderSetPipeline) \
    X(RenderPassEncoderSetBindGroup) X(RenderPassEncoderSetVertexBuffer) X(RenderPassEncoderSetIndexBuffer) \
    X(RenderPassEncoderDraw) X(RenderPassEncoderDrawIndexed) X(ComputePassEncoderEnd) \
    X(ComputePassEncoderRelease) X(ComputePassEncoderSetPipeline) X(ComputePassEncoderSetBindGroup) \
    X(ComputePassEncoderDispatchWorkgroups) X(SetLogCallback) X(SetLogLevel)

#define GPU_DECLARE_ENTRY_POINT(name) extern decltype(&wgpu##name) p_wgpu##name;
GPU_ENTRY_POINTS(GPU_DECLARE_ENTRY_POINT)
#undef GPU_DECLARE_ENTRY_POINT

// ---- library_output.cpp: the libraries' lines on stderr ---------------------------------

// From here on, every line written to stdio's stderr goes to the log as one of
// the library's lines, except those that begin "mallowbox: " (the sandbox's own
// reports), which go to descriptor 2 as they are. Writes straight to descriptor
// 2 (the sandbox's trap reports, a sanitizer's or a panic's) are not touched.
// Once per process, the first time the device is started; caller holds g_lock.
void catch_library_output();

// ---- objects.cpp: the object table, errors and waiting ---------------------------------

enum gpu_object_type : int32_t {
    OBJ_FREE = 0,
    OBJ_BUFFER = 1,
    OBJ_TEXTURE = 2,
    OBJ_SAMPLER = 3,
    OBJ_SHADER = 4,
    OBJ_RENDER_PIPELINE = 5,
    OBJ_COMPUTE_PIPELINE = 6,
    OBJ_BIND_GROUP = 7,
};

constexpr int32_t GPU_MAX_OBJECTS = 4096;               // slot 0 is never handed out
constexpr uint64_t GPU_BYTE_BUDGET = 512ull << 20;      // buffers, textures and shaders together
constexpr int64_t GPU_WAIT_MS = 5000;                   // every wait for the library
constexpr size_t GPU_ERROR_BYTES = 512;

// One slot of the table; the slot owns one reference to `object` (and `view`).
struct gpu_object {
    int32_t type;          // OBJ_FREE, or what `object` is
    void* object;          // the WebGPU object
    WGPUTextureView view;  // a texture's default view, else null
    int32_t width;         // a texture's size in texels, else 0
    int32_t height;
    int32_t format;        // a texture's format index 0..6, else 0
    uint64_t bytes;        // what the slot counts in g_total_bytes: a buffer's size, a
                           // texture's texels x bytes per texel, a shader's shader_bytes
};

extern gpu_object g_objects[GPU_MAX_OBJECTS];  // under g_lock
extern uint64_t g_total_bytes;                 // sum of the used slots' bytes, under g_lock
extern char g_error[GPU_ERROR_BYTES];          // the last error, NUL-ended, under g_lock

// The slot of `handle` when it names an object of `type`, else null.
gpu_object* slot_of(int32_t handle, int32_t type);

// Enters an object in the first free slot; 0 (with a message) when the table is
// full, and the caller still owns the object.
int32_t new_handle(int32_t type, void* object, uint64_t bytes);

// Releases the object of a used slot and frees the slot; anything else is ignored.
void drop(int32_t handle);

// Releases a library object of slot type `type` (not a texture's view).
void release_object(int32_t type, void* object);

// What a creation gave, `clean` when its validation scope held no error: a
// handle for it, or 0 with the object released (refused, or the table full).
// Null gives 0.
int32_t keep_created(int32_t type, void* object, bool clean, uint64_t bytes);

// g_error = "<what>: <the library's message>" (detail cut at 448 bytes), logged.
void set_error(const char* what, WGPUStringView message);

// g_error = text, logged.
void post_error(const char* text);

// A line to the parent's log through the sandbox (nothing before gpu_register).
void log_line(const char* text);

// One of the library's lines to the log: "OLLIX GPU: " and at most 500 bytes of
// `text` (it stops at a NUL byte).
void log_library_line(const char* text, size_t length);

// A string view's text and length for printf's "%.*s", at most `cap` bytes; a
// null view prints as empty, and one of length WGPU_STRLEN stops at its NUL.
const char* view_text(WGPUStringView view);
int view_length(WGPUStringView view, size_t cap);

// One outstanding request to the library: an adapter or device request, an error
// scope or a buffer mapping. The one record lives in static storage and is
// re-armed under g_lock for every request; each arming gets a new generation,
// which travels with the request as its second user-data pointer. A completion
// whose generation is not the current one belongs to a waiter that gave up, and
// is ignored, so a late callback can never disturb a later wait.
struct wait_record {
    std::atomic<uint32_t> generation;
    uint8_t done;    // the callback has run
    uint8_t failed;  // it reported an error (set before done)
    void* object;    // the adapter or device it delivered
};

// Arms the wait record for a new request and fills the request's two user-data
// pointers: the record and its new generation.
wait_record* wait_arm(void** userdata1, void** userdata2);
// Closes the current request: whatever arrives for it later is ignored.
void wait_close();
// The record a callback may write, or null for a late or foreign completion.
wait_record* wait_current(void* userdata1, void* userdata2);

// Waits for the current request's callback: blocking device polls, then the
// due callbacks. False (with "the GPU stopped answering") after 5000 ms.
bool wait_for(wait_record* wait);

// Pops the validation scope pushed before a creation and waits for its verdict.
// False when the creation failed validation (logged with `what`) or the library
// did not answer.
bool error_scope_end(const char* what);

// Pushes the validation scope that every creation runs in.
void error_scope_begin();

// Finishes an encoder, submits the commands when WebGPU accepts them, and
// releases both; true when they were submitted. wgpu-native ends the whole
// process when it is asked to submit commands that failed validation, so the
// finish runs in a validation scope: a refusal is reported as "GPU: <the
// library's message>", like any error of recorded work, and the commands are
// dropped instead of submitted.
bool submit_commands(WGPUCommandEncoder encoder);

// Monotonic clock in whole milliseconds.
int64_t monotonic_ms();

// Library callbacks installed at start.
void on_wgpu_log(WGPULogLevel level, WGPUStringView message, void* userdata);
void on_uncaptured_error(WGPUDevice const* device, WGPUErrorType type, WGPUStringView message,
                         void* userdata1, void* userdata2);
void on_device_lost(WGPUDevice const* device, WGPUDeviceLostReason reason, WGPUStringView message,
                    void* userdata1, void* userdata2);
void on_map(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2);

// Maps `size` bytes of a MapRead buffer and waits for it. False when the
// mapping failed (its message is in g_error) or timed out (*timed_out set).
bool map_and_wait(WGPUBuffer buffer, uint64_t size, bool* timed_out);

// ---- resources.cpp ---------------------------------------------------------------------

// The one maker of textures (gpu_texture, gpu_screen); 0 with a message on
// refusal. Caller holds g_lock with the bridge ready.
int32_t make_texture(int32_t width, int32_t height, int32_t format, WGPUTextureUsage usage);

// What a shader module of this WGSL text counts in the byte budget, in
// proportion to the text and to its functions times its variables.
uint64_t shader_bytes(const char* text, size_t length);

// Bytes per texel of a format index: 4 outside 2..5.
uint32_t bytes_per_texel(int32_t format);

// The WebGPU format of a format index 0..6, Undefined for any other.
WGPUTextureFormat texture_format(uint32_t format);

// The WebGPU usage of the guest's buffer and texture flags.
WGPUBufferUsage buffer_usage(int32_t flags);
WGPUTextureUsage texture_usage(int32_t format, int32_t flags);

// ---- passes.cpp --------------------------------------------------------------------------

extern WGPUCommandEncoder g_encoder;           // the one current encoder, under g_lock
extern WGPURenderPassEncoder g_render_pass;    // the open render pass, under g_lock
extern WGPUComputePassEncoder g_compute_pass;  // the open compute pass, under g_lock

// Ends and releases the open pass, if any.
void end_pass();
// Ends the open pass, then finishes, submits and releases the encoder, if any.
// Commands that fail validation are dropped, with their message: false then.
bool submit();
// The current encoder, made when there is none.
WGPUCommandEncoder current_encoder();

// ---- screen.cpp ----------------------------------------------------------------------------

extern int32_t g_screen;              // the screen texture's handle, or 0; under g_lock
extern WGPUBuffer g_readback;         // the read-back buffer, kept between presents
extern uint64_t g_readback_bytes;     // the size it was made with

// Bytes per row of a read-back picture: width * 4 rounded up to 256.
uint32_t readback_row_bytes(int32_t width);
// Releases the read-back buffer, if any; the next present makes a new one.
void release_readback();

// ---- the host callbacks, one per import (registration order) ---------------------------------

HOST_CALLBACK(host_gpu_available);
HOST_CALLBACK(host_gpu_error);
HOST_CALLBACK(host_gpu_buffer);
HOST_CALLBACK(host_gpu_buffer_write);
HOST_CALLBACK(host_gpu_buffer_read);
HOST_CALLBACK(host_gpu_texture);
HOST_CALLBACK(host_gpu_texture_write);
HOST_CALLBACK(host_gpu_sampler);
HOST_CALLBACK(host_gpu_shader);
HOST_CALLBACK(host_gpu_render_pipeline);
HOST_CALLBACK(host_gpu_compute_pipeline);
HOST_CALLBACK(host_gpu_bind_group);
HOST_CALLBACK(host_gpu_release);
HOST_CALLBACK(host_gpu_screen);
HOST_CALLBACK(host_gpu_pass);
HOST_CALLBACK(host_gpu_compute_pass);
HOST_CALLBACK(host_gpu_pipeline);
HOST_CALLBACK(host_gpu_bind);
HOST_CALLBACK(host_gpu_vertices);
HOST_CALLBACK(host_gpu_indices);
HOST_CALLBACK(host_gpu_draw);
HOST_CALLBACK(host_gpu_draw_indexed);
HOST_CALLBACK(host_gpu_dispatch);
HOST_CALLBACK(host_gpu_end);
HOST_CALLBACK(host_gpu_submit);
HOST_CALLBACK(host_gpu_present);

}  // namespace gpu_bridge
