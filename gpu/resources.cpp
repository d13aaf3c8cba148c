// gpu/resources.cpp: the guest's GPU resources and data moves: buffers, 2D textures
// (make_texture), samplers and WGSL shader modules as handles, uploads into buffers
// and textures through the queue, and read-back of a buffer through a staging
// buffer on a private encoder.
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace gpu_bridge {

namespace {

constexpr int64_t BUFFER_MAX_BYTES = 256ll << 20;
constexpr int32_t TEXTURE_MAX_SIDE = 8192;
constexpr int32_t SHADER_MAX_BYTES = 1 << 20;
// What a shader module keeps resident while it lives, measured on wgpu-native
// over software Vulkan (lavapipe): the module holds its parsed program and the
// validator's record of every function. The densest source measured, 1 MiB of
// 100,000 empty functions with names of 1 to 3 characters, kept 96 MiB, so a
// byte of source is charged 128. Each function's record also holds a byte for
// every module-scope variable, which grows with functions x variables: 45,000
// functions beside 20,000 variables in 1 MiB kept 930 MiB. Every "fn" in the
// text counts as a function and every "var" as a variable (more than there can
// be), and their product is charged on top.
constexpr uint64_t SHADER_BYTES_PER_SOURCE_BYTE = 128;
constexpr int32_t FORMAT_COUNT = 7;
constexpr int32_t FORMAT_DEPTH = 6;  // Depth32Float: a depth attachment and nothing else

// The guest's format index -> WebGPU format and bytes per texel.
constexpr struct {
    WGPUTextureFormat format;
    uint32_t bytes;
} FORMATS[FORMAT_COUNT] = {
    {WGPUTextureFormat_RGBA8Unorm, 4}, {WGPUTextureFormat_BGRA8Unorm, 4},   {WGPUTextureFormat_R8Unorm, 1},
    {WGPUTextureFormat_R32Float, 4},   {WGPUTextureFormat_RGBA16Float, 8},  {WGPUTextureFormat_RGBA32Float, 16},
    {WGPUTextureFormat_Depth32Float, 4},
};

// The guest's buffer flag bits, in bit order.
constexpr WGPUBufferUsage BUFFER_FLAGS[] = {WGPUBufferUsage_Vertex, WGPUBufferUsage_Index,
                                            WGPUBufferUsage_Uniform, WGPUBufferUsage_Storage};
// The guest's texture flag bits, in bit order.
constexpr WGPUTextureUsage TEXTURE_FLAGS[] = {WGPUTextureUsage_TextureBinding, WGPUTextureUsage_RenderAttachment,
                                              WGPUTextureUsage_StorageBinding};

}  // namespace

uint32_t bytes_per_texel(int32_t format) {
    return format >= 2 && format <= 5 ? FORMATS[format].bytes : 4;
}

WGPUTextureFormat texture_format(uint32_t format) {
    return format < (uint32_t)FORMAT_COUNT ? FORMATS[format].format : WGPUTextureFormat_Undefined;
}

uint64_t shader_bytes(const char* text, size_t length) {
    uint64_t functions = 0, variables = 0;
    for (size_t i = 0; i + 1 < length; i++) {
        if (text[i] == 'f' && text[i + 1] == 'n') functions++;
        if (i + 2 < length && text[i] == 'v' && text[i + 1] == 'a' && text[i + 2] == 'r') variables++;
    }
    return SHADER_BYTES_PER_SOURCE_BYTE * length + functions * variables;
}

WGPUBufferUsage buffer_usage(int32_t flags) {
    WGPUBufferUsage usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    for (int bit = 0; bit < 4; bit++)
        if (flags & (1 << bit)) usage |= BUFFER_FLAGS[bit];
    return usage;
}

WGPUTextureUsage texture_usage(int32_t format, int32_t flags) {
    if (format == FORMAT_DEPTH) return WGPUTextureUsage_RenderAttachment;
    WGPUTextureUsage usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    for (int bit = 0; bit < 3; bit++)
        if (flags & (1 << bit)) usage |= TEXTURE_FLAGS[bit];
    return usage;
}

// ---- buffers --------------------------------------------------------------------------------

// (size, flags) -> buffer handle, or 0.
HOST_CALLBACK(host_gpu_buffer) {
    set_result(results, 0);
    int32_t size = arg(args, 0), flags = arg(args, 1);
    int32_t handle = 0;
    if (gate_open()) {
        if (size < 1 || size > BUFFER_MAX_BYTES || g_total_bytes + (uint64_t)size > GPU_BYTE_BUDGET) {
            post_error("buffer too big");
        } else {
            WGPUBufferDescriptor descriptor = {};
            descriptor.usage = buffer_usage(flags);
            descriptor.size = (uint64_t)size;
            error_scope_begin();
            WGPUBuffer buffer = p_wgpuDeviceCreateBuffer(g_device, &descriptor);
            handle = keep_created(OBJ_BUFFER, buffer, error_scope_end("buffer"), (uint64_t)size);
        }
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

// (handle, offset, data, length) -> nothing. The queue copies the bytes during the
// call; the library itself reports a range it refuses.
HOST_CALLBACK(host_gpu_buffer_write) {
    int32_t handle = arg(args, 0), offset = arg(args, 1), length = arg(args, 3);
    uint32_t data = (uint32_t)arg(args, 2);
    if (length <= 0 || offset < 0) return nullptr;
    const uint8_t* p = H->wasm_ptr(data, (uint64_t)length);
    if (!p) return H->trap("gpu_buffer_write: data out of bounds");
    if (gate_open()) {
        gpu_object* slot = slot_of(handle, OBJ_BUFFER);
        if (!slot)
            post_error("gpu_buffer_write: not a buffer");
        else
            p_wgpuQueueWriteBuffer(g_queue, (WGPUBuffer)slot->object, (uint64_t)offset, p, (size_t)length);
    }
    gate_close();
    return nullptr;
}

namespace {

// Copies `length` bytes at `offset` of `source` into `destination` through a
// staging buffer; the copy is submitted after all the guest's submitted work.
// False (with a message) on any failure. Caller holds g_lock, bridge ready.
bool read_buffer(gpu_object* source, int32_t offset, uint8_t* destination, int32_t length) {
    uint64_t size = ((uint64_t)length + 3) & ~(uint64_t)3;  // copies move whole words
    // WebGPU would refuse this copy and leave the staging buffer as it was made,
    // so the guest would take zeros for data: refuse it here instead.
    if (offset % 4 != 0 || (uint64_t)offset + size > source->bytes) {
        post_error("gpu_buffer_read: outside the buffer");
        return false;
    }
    WGPUBufferDescriptor descriptor = {};
    descriptor.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    descriptor.size = size;
    error_scope_begin();
    WGPUBuffer staging = p_wgpuDeviceCreateBuffer(g_device, &descriptor);
    if (!error_scope_end("read buffer") || !staging) {
        if (staging) p_wgpuBufferRelease(staging);
        return false;
    }

    WGPUCommandEncoder encoder = p_wgpuDeviceCreateCommandEncoder(g_device, nullptr);
    p_wgpuCommandEncoderCopyBufferToBuffer(encoder, (WGPUBuffer)source->object, (uint64_t)offset, staging, 0,
                                           size);
    if (!submit_commands(encoder)) {
        p_wgpuBufferRelease(staging);
        return false;
    }

    bool timed_out = false;
    if (!map_and_wait(staging, size, &timed_out)) {
        p_wgpuBufferRelease(staging);
        return false;
    }
    const void* range = p_wgpuBufferGetConstMappedRange(staging, 0, (size_t)size);
    if (range) memcpy(destination, range, (size_t)length);  // never the padding
    p_wgpuBufferUnmap(staging);
    p_wgpuBufferRelease(staging);
    return range != nullptr;
}

}  // namespace

// (handle, offset, destination, length) -> length, or 0.
HOST_CALLBACK(host_gpu_buffer_read) {
    set_result(results, 0);
    int32_t handle = arg(args, 0), offset = arg(args, 1), length = arg(args, 3);
    uint32_t destination = (uint32_t)arg(args, 2);
    if (length <= 0 || offset < 0) return nullptr;
    uint8_t* p = H->wasm_ptr(destination, (uint64_t)length);
    if (!p) return H->trap("gpu_buffer_read: buffer out of bounds");
    bool read = false;
    if (gate_open()) {
        gpu_object* slot = slot_of(handle, OBJ_BUFFER);
        if (!slot)
            post_error("gpu_buffer_read: not a buffer");
        else
            read = read_buffer(slot, offset, p, length);
    }
    gate_close();
    set_result(results, read ? length : 0);
    return nullptr;
}

// ---- textures ----------------------------------------------------------------------------------

int32_t make_texture(int32_t width, int32_t height, int32_t format, WGPUTextureUsage usage) {
    uint64_t bytes = (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0) *
                     bytes_per_texel(format);
    if (width <= 0 || height <= 0 || width > TEXTURE_MAX_SIDE || height > TEXTURE_MAX_SIDE || format < 0 ||
        format >= FORMAT_COUNT || g_total_bytes + bytes > GPU_BYTE_BUDGET) {
        post_error("texture too big, or not a format OLLIX knows");
        return 0;
    }
    WGPUTextureDescriptor descriptor = {};
    descriptor.usage = usage;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {(uint32_t)width, (uint32_t)height, 1};
    descriptor.format = FORMATS[format].format;
    descriptor.mipLevelCount = 1;
    descriptor.sampleCount = 1;
    error_scope_begin();
    WGPUTexture texture = p_wgpuDeviceCreateTexture(g_device, &descriptor);
    if (!error_scope_end("texture")) {
        if (texture) p_wgpuTextureRelease(texture);
        return 0;
    }
    if (!texture) return 0;
    WGPUTextureView view = p_wgpuTextureCreateView(texture, nullptr);
    int32_t handle = new_handle(OBJ_TEXTURE, texture, bytes);
    if (!handle) {
        if (view) p_wgpuTextureViewRelease(view);
        p_wgpuTextureRelease(texture);
        return 0;
    }
    gpu_object& slot = g_objects[handle];
    slot.view = view;
    slot.width = width;
    slot.height = height;
    slot.format = format;
    return handle;
}

// (width, height, format index, flags) -> texture handle, or 0.
HOST_CALLBACK(host_gpu_texture) {
    set_result(results, 0);
    int32_t width = arg(args, 0), height = arg(args, 1), format = arg(args, 2), flags = arg(args, 3);
    int32_t handle = 0;
    if (gate_open()) handle = make_texture(width, height, format, texture_usage(format, flags));
    gate_close();
    set_result(results, handle);
    return nullptr;
}

// (handle, x, y, width, height, data, bytes per row) -> nothing. A bytes per row of
// 0 or less means packed rows.
HOST_CALLBACK(host_gpu_texture_write) {
    int32_t handle = arg(args, 0), x = arg(args, 1), y = arg(args, 2), width = arg(args, 3),
            height = arg(args, 4), row_bytes = arg(args, 6);
    uint32_t data = (uint32_t)arg(args, 5);
    if (gate_open()) {
        gpu_object* slot = slot_of(handle, OBJ_TEXTURE);
        // Sums in 64 bits: a huge x must not wrap round into the texture.
        if (!slot || width <= 0 || x < 0 || y < 0 || height <= 0 || (int64_t)x + width > slot->width ||
            (int64_t)y + height > slot->height) {
            post_error("gpu_texture_write: outside the texture");
        } else {
            if (row_bytes <= 0) row_bytes = width * (int32_t)bytes_per_texel(slot->format);
            uint64_t length = (uint64_t)height * (uint64_t)row_bytes;
            const uint8_t* p = H->wasm_ptr(data, length);
            if (!p) {
                gate_close();
                return H->trap("gpu_texture_write: pixels out of bounds");
            }
            WGPUTexelCopyTextureInfo destination = {};
            destination.texture = (WGPUTexture)slot->object;
            destination.origin = {(uint32_t)x, (uint32_t)y, 0};
            destination.aspect = WGPUTextureAspect_All;
            WGPUTexelCopyBufferLayout layout = {0, (uint32_t)row_bytes, (uint32_t)height};
            WGPUExtent3D size = {(uint32_t)width, (uint32_t)height, 1};
            p_wgpuQueueWriteTexture(g_queue, &destination, p, (size_t)length, &layout, &size);
        }
    }
    gate_close();
    return nullptr;
}

// ---- samplers and shaders ------------------------------------------------------------------------

// (filter, address) -> sampler handle, or 0. Filter 1 is linear; address 1
// repeats, 2 mirrors, anything else clamps.
HOST_CALLBACK(host_gpu_sampler) {
    set_result(results, 0);
    int32_t filter = arg(args, 0), address = arg(args, 1);
    int32_t handle = 0;
    if (gate_open()) {
        WGPUAddressMode mode = address == 1   ? WGPUAddressMode_Repeat
                               : address == 2 ? WGPUAddressMode_MirrorRepeat
                                              : WGPUAddressMode_ClampToEdge;
        WGPUFilterMode filtering = filter == 1 ? WGPUFilterMode_Linear : WGPUFilterMode_Nearest;
        WGPUSamplerDescriptor descriptor = {};
        descriptor.addressModeU = descriptor.addressModeV = descriptor.addressModeW = mode;
        descriptor.magFilter = descriptor.minFilter = filtering;
        descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
        descriptor.lodMinClamp = 0.0f;
        descriptor.lodMaxClamp = 1.0f;
        descriptor.compare = WGPUCompareFunction_Undefined;
        descriptor.maxAnisotropy = 1;
        error_scope_begin();
        WGPUSampler sampler = p_wgpuDeviceCreateSampler(g_device, &descriptor);
        handle = keep_created(OBJ_SAMPLER, sampler, error_scope_end("sampler"), 0);
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

// (source, length) -> shader handle, or 0. The WGSL text ends at its first NUL,
// and what is compiled is what counts in the byte budget.
HOST_CALLBACK(host_gpu_shader) {
    set_result(results, 0);
    uint32_t source = (uint32_t)arg(args, 0);
    int32_t length = arg(args, 1);
    if (length < 1 || length > SHADER_MAX_BYTES) return nullptr;
    const uint8_t* p = H->wasm_ptr(source, (uint64_t)length);
    if (!p) return H->trap("gpu_shader: source out of bounds");
    int32_t handle = 0;
    if (gate_open()) {
        // A copy of our own: the guest's memory may change under the compiler.
        char* text = (char*)malloc((size_t)length + 1);
        if (text) {
            memcpy(text, p, (size_t)length);
            text[length] = 0;
            size_t compiled = strlen(text);
            uint64_t bytes = shader_bytes(text, compiled);
            if (g_total_bytes + bytes > GPU_BYTE_BUDGET) {
                post_error("shader too big");
            } else {
                WGPUShaderSourceWGSL wgsl = {};
                wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
                wgsl.code = {text, compiled};
                WGPUShaderModuleDescriptor descriptor = {};
                descriptor.nextInChain = &wgsl.chain;
                error_scope_begin();
                WGPUShaderModule module = p_wgpuDeviceCreateShaderModule(g_device, &descriptor);
                handle = keep_created(OBJ_SHADER, module, error_scope_end("shader"), bytes);
            }
            free(text);
        }
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

}  // namespace gpu_bridge
