// gpu/pipelines.cpp: render and compute pipelines from the guest's compact records
// (guest_records.h: the 40-byte description, vertex buffer and attribute entries;
// small integer codes mapped onto fixed WebGPU states), and bind groups made
// against the layout a pipeline reports.
#include <string.h>

#include "guest_records.h"
#include "internal.h"

namespace gpu_bridge {

namespace {

// These limits size the fixed arrays on the stack below, so each count from the guest is checked
// against its limit before an array is filled.
constexpr uint32_t MAX_VERTEX_BUFFERS = 4;
constexpr uint32_t MAX_ATTRIBUTES = 16;
constexpr int32_t MAX_BINDINGS = 16;

// Code 0 and unknown codes fall back to a triangle list, so a bad code changes the drawing but
// raises no error here.
WGPUPrimitiveTopology topology_of(uint32_t code) {
    switch (code) {
    case 1: return WGPUPrimitiveTopology_TriangleStrip;
    case 2: return WGPUPrimitiveTopology_LineList;
    case 3: return WGPUPrimitiveTopology_PointList;
    default: return WGPUPrimitiveTopology_TriangleList;
    }
}

WGPUCullMode cull_of(uint32_t code) {
    return code == 1 ? WGPUCullMode_Back : code == 2 ? WGPUCullMode_Front : WGPUCullMode_None;
}

// Code 0 also reaches the default, but the render pipeline then leaves out its depth state and the
// value goes unused. Codes from 4 up do test with Always.
WGPUCompareFunction depth_compare_of(uint32_t code) {
    switch (code) {
    case 1: return WGPUCompareFunction_Less;
    case 2: return WGPUCompareFunction_LessEqual;
    case 3: return WGPUCompareFunction_Greater;
    default: return WGPUCompareFunction_Always;
    }
}

// Code 0 and codes above 5 mean a single 32-bit float.
WGPUVertexFormat vertex_format_of(uint32_t code) {
    switch (code) {
    case 1: return WGPUVertexFormat_Float32x2;
    case 2: return WGPUVertexFormat_Float32x3;
    case 3: return WGPUVertexFormat_Float32x4;
    case 4: return WGPUVertexFormat_Unorm8x4;
    case 5: return WGPUVertexFormat_Uint32;
    default: return WGPUVertexFormat_Float32;
    }
}

// The blend presets: 1 alpha blending, 2 additive, 3 and up replace (0 has none).
constexpr WGPUBlendState BLEND_ALPHA = {
    {WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
    {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};
// Source and destination are summed unscaled, alpha included: 0.25 drawn over 0.5 gives 0.75. The
// source's alpha does not weaken its colour.
constexpr WGPUBlendState BLEND_ADD = {{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One},
                                      {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_One}};
// Source times one plus destination times zero, which leaves just the source, as if there were no
// blending.
constexpr WGPUBlendState BLEND_REPLACE = {{WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero},
                                          {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};

// The result points at constants that live as long as the program, so a descriptor can hold it
// without owning it.
const WGPUBlendState* blend_of(uint32_t code) {
    return code == 0 ? nullptr : code == 1 ? &BLEND_ALPHA : code == 2 ? &BLEND_ADD : &BLEND_REPLACE;
}

// An entry-point name in guest memory: its first byte and its NUL must both lie
// inside the memory, and nothing past the memory's end is ever read. Null when
// they do not; otherwise the name, with its length (without the NUL) in *length.
const char* guest_name(uint32_t offset, size_t* length) {
    const uint8_t* name = H->wasm_ptr(offset, 1);
    if (!name) return nullptr;
    // The scan moves in windows, and both numbers are 64-bit so that offset plus scanned cannot
    // wrap round to the start of guest memory.
    uint64_t scanned = 0, window = 256;
    for (;;) {
        uint64_t at = (uint64_t)offset + scanned;
        if (at > UINT32_MAX) return nullptr;
        const uint8_t* p = H->wasm_ptr((uint32_t)at, window);
        // A refused window is halved and tried again at the same place, and it never grows back.
        // With 100 bytes left and no NUL, 256 and 128 fail, 64 fits, then 32 and 4 cover the rest,
        // and at the end even a window of 1 is refused.
        if (!p) {
            if (window == 1) return nullptr;  // the memory ends before any NUL
            window /= 2;
            continue;
        }
        const uint8_t* nul = (const uint8_t*)memchr(p, 0, (size_t)window);
        if (nul) {
            *length = (size_t)(scanned + (uint64_t)(nul - p));
            return (const char*)name;
        }
        scanned += window;
    }
}

// Builds the vertex buffer layouts and gathers each buffer's attributes together
// in the guest's order; attributes of a buffer slot that does not exist are left out.
void distribute_attributes(const guest_pipeline_description& d, const uint8_t* buffers,
                           const uint8_t* guest_attributes, WGPUVertexBufferLayout* layouts,
                           WGPUVertexAttribute* out) {
    // Every buffer slot scans the attribute entries, and another guest thread may
    // rewrite them meanwhile: all scans read one copy, so each entry lands in at
    // most one slot and out never takes more than attribute_count.
    guest_vertex_attribute attributes[MAX_ATTRIBUTES];
    for (uint32_t a = 0; a < d.attribute_count; a++)
        attributes[a] = load_guest_record<guest_vertex_attribute>(guest_attributes + a * sizeof attributes[0]);
    // Counts the entries of out filled so far, across all the buffers, so each buffer's attributes
    // form one unbroken run as WebGPU wants them.
    size_t used = 0;
    for (uint32_t i = 0; i < d.vertex_buffer_count; i++) {
        auto entry = load_guest_record<guest_vertex_buffer>(buffers + i * sizeof(guest_vertex_buffer));
        WGPUVertexBufferLayout& layout = layouts[i];
        layout = WGPUVertexBufferLayout{};
        layout.stepMode = entry.per_instance ? WGPUVertexStepMode_Instance : WGPUVertexStepMode_Vertex;
        layout.arrayStride = entry.stride;
        layout.attributes = out + used;
        size_t first = used;
        for (uint32_t a = 0; a < d.attribute_count; a++) {
            const guest_vertex_attribute& attribute = attributes[a];
            // For two buffers and attributes naming buffers 1, 0, 1, slot 0 takes the second entry
            // into out[0], and slot 1 takes the first and third into out[1] and out[2]. An
            // attribute naming buffer 7 matches no slot.
            if (attribute.buffer != i) continue;
            WGPUVertexAttribute& v = out[used++];
            v = WGPUVertexAttribute{};
            v.format = vertex_format_of(attribute.format);
            v.offset = attribute.offset;
            v.shaderLocation = attribute.location;
        }
        // This can be 0: a buffer no attribute refers to still keeps its slot, so the later slots
        // do not move.
        layout.attributeCount = used - first;
    }
}

}  // namespace

// (shader, vertex entry, fragment entry, description) -> render pipeline handle, or 0.
HOST_CALLBACK(host_gpu_render_pipeline) {
    // Set first, so that each early return below leaves the guest with handle 0.
    set_result(results, 0);
    int32_t shader = arg(args, 0);
    uint32_t vertex_name = (uint32_t)arg(args, 1), fragment_name = (uint32_t)arg(args, 2);
    uint32_t description = (uint32_t)arg(args, 3);
    // The description and names are checked before the gate is opened, so these traps can return
    // without closing it.
    const uint8_t* record = H->wasm_ptr(description, sizeof(guest_pipeline_description));
    size_t vertex_length = 0, fragment_length = 0;
    const char* vertex_entry = guest_name(vertex_name, &vertex_length);
    const char* fragment_entry = guest_name(fragment_name, &fragment_length);
    if (!record || !vertex_entry || !fragment_entry)
        return H->trap("gpu_render_pipeline: description out of bounds");
    // The record is copied once, so the counts checked next are the same ones used later, even if
    // the guest rewrites its memory meanwhile.
    guest_pipeline_description d = load_guest_record<guest_pipeline_description>(record);
    if (d.vertex_buffer_count > MAX_VERTEX_BUFFERS || d.attribute_count > MAX_ATTRIBUTES)
        return H->trap("gpu_render_pipeline: too many vertex buffers or attributes");

    int32_t handle = 0;
    if (gate_open()) {
        gpu_object* module = slot_of(shader, OBJ_SHADER);
        if (!module) {
            post_error("gpu_render_pipeline: not a shader");
            // This return skips the common exit, so it has to close the gate itself. The result is
            // still the 0 set at the top.
            gate_close();
            return nullptr;
        }
        const uint8_t* buffers = nullptr;
        const uint8_t* attributes = nullptr;
        // A table is looked up only when its count is above zero, so the guest may leave any
        // address in the field of an empty one.
        bool inside = true;
        if (d.vertex_buffer_count > 0) {
            uint64_t bytes = (uint64_t)d.vertex_buffer_count * sizeof(guest_vertex_buffer);
            buffers = H->wasm_ptr(d.vertex_buffers, bytes);
            inside = buffers != nullptr;
        }
        if (d.attribute_count > 0) {
            uint64_t bytes = (uint64_t)d.attribute_count * sizeof(guest_vertex_attribute);
            attributes = H->wasm_ptr(d.attributes, bytes);
            inside = inside && attributes != nullptr;
        }
        if (!inside) {
            // The gate must be closed before trapping, or it would stay held after the call.
            gate_close();
            return H->trap("gpu_render_pipeline: vertex layout out of bounds");
        }
        WGPUVertexBufferLayout layouts[MAX_VERTEX_BUFFERS];
        WGPUVertexAttribute vertex_attributes[MAX_ATTRIBUTES];
        distribute_attributes(d, buffers, attributes, layouts, vertex_attributes);

        WGPUDepthStencilState depth = {};
        // The depth format is fixed, so a pipeline with a depth state fits only passes whose depth
        // texture is Depth32Float.
        depth.format = WGPUTextureFormat_Depth32Float;
        depth.depthWriteEnabled = d.depth_write ? WGPUOptionalBool_True : WGPUOptionalBool_False;
        depth.depthCompare = depth_compare_of(d.depth);
        // Depth32Float has no stencil part, so the stencil tests are set to let everything
        // through.
        depth.stencilFront.compare = WGPUCompareFunction_Always;
        depth.stencilBack.compare = WGPUCompareFunction_Always;

        WGPUColorTargetState target = {};
        // A colour format index outside the table becomes Undefined and is left for pipeline
        // creation to judge.
        target.format = texture_format(d.color_format);
        target.blend = blend_of(d.blend);
        target.writeMask = WGPUColorWriteMask_All;

        WGPUFragmentState fragment = {};
        // Both stages come from the same shader module and differ only in their entry points.
        fragment.module = (WGPUShaderModule)module->object;
        fragment.entryPoint = {fragment_entry, fragment_length};
        fragment.targetCount = 1;
        fragment.targets = &target;

        // The layout is left null, so WebGPU derives the bind group layouts from the shader.
        // host_gpu_bind_group later asks the pipeline for them.
        WGPURenderPipelineDescriptor descriptor = {};
        descriptor.vertex.module = (WGPUShaderModule)module->object;
        descriptor.vertex.entryPoint = {vertex_entry, vertex_length};
        descriptor.vertex.bufferCount = d.vertex_buffer_count;
        descriptor.vertex.buffers = d.vertex_buffer_count ? layouts : nullptr;
        descriptor.primitive.topology = topology_of(d.topology);
        descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
        // Counter-clockwise triangles face front, so cull code 1 (back) drops the clockwise ones.
        descriptor.primitive.frontFace = WGPUFrontFace_CCW;
        descriptor.primitive.cullMode = cull_of(d.cull);
        // Depth code 0 leaves out the depth state altogether, depth_write included. WebGPU accepts
        // such a pipeline only in a pass without a depth attachment.
        descriptor.depthStencil = d.depth ? &depth : nullptr;
        // One sample per pixel, matching the textures made by make_texture.
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFF;
        descriptor.fragment = &fragment;

        // The scope must enclose just the creation call, so that the error it collects belongs to
        // this pipeline. keep_created then gets both the object and the verdict. The final 0
        // stands where buffers and shaders pass their size in bytes.
        error_scope_begin();
        WGPURenderPipeline pipeline = p_wgpuDeviceCreateRenderPipeline(g_device, &descriptor);
        handle = keep_created(OBJ_RENDER_PIPELINE, pipeline, error_scope_end("render pipeline"), 0);
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

// (shader, entry point) -> compute pipeline handle, or 0.
HOST_CALLBACK(host_gpu_compute_pipeline) {
    set_result(results, 0);
    int32_t shader = arg(args, 0);
    uint32_t entry_name = (uint32_t)arg(args, 1);
    size_t entry_length = 0;
    const char* entry = guest_name(entry_name, &entry_length);
    if (!entry) return H->trap("gpu_compute_pipeline: entry point out of bounds");
    int32_t handle = 0;
    if (gate_open()) {
        gpu_object* module = slot_of(shader, OBJ_SHADER);
        if (!module) {
            post_error("gpu_compute_pipeline: not a shader");
        } else {
            // As for render pipelines, the null layout means that it is derived from the shader.
            WGPUComputePipelineDescriptor descriptor = {};
            descriptor.compute.module = (WGPUShaderModule)module->object;
            descriptor.compute.entryPoint = {entry, entry_length};
            error_scope_begin();
            WGPUComputePipeline pipeline = p_wgpuDeviceCreateComputePipeline(g_device, &descriptor);
            handle = keep_created(OBJ_COMPUTE_PIPELINE, pipeline, error_scope_end("compute pipeline"), 0);
        }
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

namespace {

// Translates the guest's binding entries; false (with the message of the first
// entry whose handle does not fit its kind) when one does not.
bool translate_bindings(const uint8_t* entries, int32_t count, WGPUBindGroupEntry* out) {
    for (int32_t i = 0; i < count; i++) {
        // Each entry is copied before use, so its kind and handle are read from the same snapshot.
        guest_binding b = load_guest_record<guest_binding>(entries + i * sizeof(guest_binding));
        WGPUBindGroupEntry& entry = out[i];
        entry = WGPUBindGroupEntry{};
        entry.binding = b.binding;
        // Kind 0 is a buffer, 1 a texture, and any other value is taken as a sampler. On false,
        // out may be partly filled, and the caller then makes no bind group.
        if (b.kind == 0) {
            gpu_object* buffer = slot_of(b.handle, OBJ_BUFFER);
            if (!buffer) {
                post_error("gpu_bind_group: not a buffer");
                return false;
            }
            entry.buffer = (WGPUBuffer)buffer->object;
            entry.offset = b.offset;
            // A size of 0 or less means the rest of the buffer: 1024 bytes at offset 256 bind 768.
            entry.size = b.size > 0 ? (uint64_t)b.size : buffer->bytes - entry.offset;
        } else if (b.kind == 1) {
            gpu_object* texture = slot_of(b.handle, OBJ_TEXTURE);
            if (!texture) {
                post_error("gpu_bind_group: not a texture");
                return false;
            }
            // Shaders bind a view, so this uses the one made along with the texture, not the
            // texture object.
            entry.textureView = texture->view;
        } else {
            gpu_object* sampler = slot_of(b.handle, OBJ_SAMPLER);
            if (!sampler) {
                post_error("gpu_bind_group: not a sampler");
                return false;
            }
            entry.sampler = (WGPUSampler)sampler->object;
        }
    }
    return true;
}

}  // namespace

// (pipeline, group index, bindings, count) -> bind group handle, or 0.
HOST_CALLBACK(host_gpu_bind_group) {
    set_result(results, 0);
    int32_t pipeline = arg(args, 0), count = arg(args, 3);
    uint32_t group = (uint32_t)arg(args, 1), bindings = (uint32_t)arg(args, 2);
    // These cases return 0 with neither a message nor a trap. The check also keeps count within
    // the translated array below, and a negative group fails as a huge unsigned number.
    if (count < 1 || count > MAX_BINDINGS || group > 3) return nullptr;
    const uint8_t* entries = H->wasm_ptr(bindings, (uint64_t)count * sizeof(guest_binding));
    if (!entries) return H->trap("gpu_bind_group: bindings out of bounds");
    int32_t handle = 0;
    if (gate_open()) {
        // Either kind of pipeline will do, and whichever lookup succeeds decides which call
        // fetches the layout.
        gpu_object* render = slot_of(pipeline, OBJ_RENDER_PIPELINE);
        gpu_object* compute = slot_of(pipeline, OBJ_COMPUTE_PIPELINE);
        WGPUBindGroupEntry translated[MAX_BINDINGS];
        if (!render && !compute) {
            post_error("gpu_bind_group: not a pipeline");
        } else if (translate_bindings(entries, count, translated)) {
            WGPUBindGroupLayout layout =
                render ? p_wgpuRenderPipelineGetBindGroupLayout((WGPURenderPipeline)render->object, group)
                       : p_wgpuComputePipelineGetBindGroupLayout((WGPUComputePipeline)compute->object, group);
            WGPUBindGroupDescriptor descriptor = {};
            descriptor.layout = layout;
            // WebGPU wants exactly the bindings of the layout. A derived layout holds only those
            // the shader uses, so an entry for an unused binding makes creation fail.
            descriptor.entryCount = (size_t)count;
            descriptor.entries = translated;
            error_scope_begin();
            WGPUBindGroup bind_group = p_wgpuDeviceCreateBindGroup(g_device, &descriptor);
            handle = keep_created(OBJ_BIND_GROUP, bind_group, error_scope_end("bind group"), 0);
            // Fetching the layout gave us a reference of our own. It is released whether or not
            // the bind group was made, since a bind group keeps what it needs itself.
            if (layout) p_wgpuBindGroupLayoutRelease(layout);
        }
    }
    gate_close();
    set_result(results, handle);
    return nullptr;
}

}  // namespace gpu_bridge
