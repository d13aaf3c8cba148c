// gpu/passes.cpp: recording GPU work: the one command encoder made on demand, at
// most one open render or compute pass in it, the commands of a pass, end_pass and
// submit. Misuse is reported as a message; what only WebGPU can judge is left to
// its validation.
#include "internal.h"

namespace gpu_bridge {

// At most one of the two pass pointers is set, because each callback that begins a pass runs
// end_pass() first. The encoder outlives its passes: several can be recorded into it one after
// another before submit() hands it over.
WGPUCommandEncoder g_encoder;           // under g_lock
WGPURenderPassEncoder g_render_pass;    // under g_lock
WGPUComputePassEncoder g_compute_pass;  // under g_lock

// Does nothing when no pass is open, so callers need not check first. WebGPU locks an encoder
// while a pass in it is open, so this must run before another pass begins or the encoder is
// submitted. Clearing the pointers is what tells the other callbacks that no pass is open.
void end_pass() {
    if (g_render_pass) {
        p_wgpuRenderPassEncoderEnd(g_render_pass);
        p_wgpuRenderPassEncoderRelease(g_render_pass);
        g_render_pass = nullptr;
    }
    if (g_compute_pass) {
        p_wgpuComputePassEncoderEnd(g_compute_pass);
        p_wgpuComputePassEncoderRelease(g_compute_pass);
        g_compute_pass = nullptr;
    }
}

bool submit() {
    end_pass();
    // With nothing recorded there is nothing to send, which counts as success.
    if (!g_encoder) return true;
    bool submitted = submit_commands(g_encoder);
    // Cleared whether or not the submission worked: the encoder is spent, and the next pass gets a
    // new one from current_encoder().
    g_encoder = nullptr;
    return submitted;
}

WGPUCommandEncoder current_encoder() {
    if (!g_encoder) g_encoder = p_wgpuDeviceCreateCommandEncoder(g_device, nullptr);
    return g_encoder;
}

// (target, depth, colour 0xAARRGGBB, flags) -> nothing. Flags bit 0 clears the
// colour target, bit 1 the depth target; otherwise their contents are loaded.
HOST_CALLBACK(host_gpu_pass) {
    int32_t target = arg(args, 0), depth = arg(args, 1), flags = arg(args, 3);
    uint32_t colour = (uint32_t)arg(args, 2);
    // gate_close() below runs even when gate_open() refuses, so the two calls stay paired on each
    // path.
    if (gate_open()) {
        // The old pass ends before the target is checked. After a bad target no pass is open, and
        // the draws that follow are dropped instead of landing in the previous target.
        end_pass();
        gpu_object* colour_slot = slot_of(target, OBJ_TEXTURE);
        if (!colour_slot) {
            post_error("gpu_pass: not a texture to draw into");
        } else {
            // A depth handle that is not a texture is no error: the pass simply has no depth
            // attachment.
            gpu_object* depth_slot = slot_of(depth, OBJ_TEXTURE);
            WGPURenderPassColorAttachment attachment = {};
            attachment.view = colour_slot->view;
            // A 2D view needs the "undefined" marker here, since the zero left by the initialiser
            // would name slice 0 of a 3D texture.
            attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
            attachment.loadOp = (flags & 1) ? WGPULoadOp_Clear : WGPULoadOp_Load;
            attachment.storeOp = WGPUStoreOp_Store;
            // Each byte is scaled to 0..1, in the order red, green, blue, alpha. For example
            // 0x80FF4000 gives red 1.0, green 64/255 (about 0.25), blue 0 and alpha 128/255 (about
            // 0.5).
            attachment.clearValue = {((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                                     (colour & 0xFF) / 255.0, ((colour >> 24) & 0xFF) / 255.0};
            WGPURenderPassDepthStencilAttachment depth_attachment = {};
            if (depth_slot) {
                depth_attachment.view = depth_slot->view;
                depth_attachment.depthLoadOp = (flags & 2) ? WGPULoadOp_Clear : WGPULoadOp_Load;
                depth_attachment.depthStoreOp = WGPUStoreOp_Store;
                // 1.0 is the far end of the depth range, so after a clear anything nearer passes a
                // Less test.
                depth_attachment.depthClearValue = 1.0f;
            }
            WGPURenderPassDescriptor descriptor = {};
            descriptor.colorAttachmentCount = 1;
            descriptor.colorAttachments = &attachment;
            descriptor.depthStencilAttachment = depth_slot ? &depth_attachment : nullptr;
            g_render_pass = p_wgpuCommandEncoderBeginRenderPass(current_encoder(), &descriptor);
        }
    }
    gate_close();
    return nullptr;
}

// () -> nothing.
HOST_CALLBACK(host_gpu_compute_pass) {
    if (gate_open()) {
        end_pass();
        g_compute_pass = p_wgpuCommandEncoderBeginComputePass(current_encoder(), nullptr);
    }
    gate_close();
    return nullptr;
}

// (pipeline) -> nothing. The pipeline's kind must match the open pass.
HOST_CALLBACK(host_gpu_pipeline) {
    int32_t pipeline = arg(args, 0);
    if (gate_open()) {
        // The handle is looked up as both kinds, and the open pass decides which result is used. A
        // render pipeline inside a compute pass therefore ends in the error branch.
        gpu_object* render = slot_of(pipeline, OBJ_RENDER_PIPELINE);
        gpu_object* compute = slot_of(pipeline, OBJ_COMPUTE_PIPELINE);
        if (g_render_pass && render)
            p_wgpuRenderPassEncoderSetPipeline(g_render_pass, (WGPURenderPipeline)render->object);
        else if (g_compute_pass && compute)
            p_wgpuComputePassEncoderSetPipeline(g_compute_pass, (WGPUComputePipeline)compute->object);
        else
            post_error("gpu_pipeline: no pass, or the wrong kind of pipeline");
    }
    gate_close();
    return nullptr;
}

// (group index 0..3, bind group) -> nothing. Outside a pass a good group does nothing.
HOST_CALLBACK(host_gpu_bind) {
    // The cast turns a negative index into a huge one, so the single test against 3 refuses both
    // ends: -1 becomes 4294967295.
    uint32_t index = (uint32_t)arg(args, 0);
    int32_t group = arg(args, 1);
    if (gate_open()) {
        gpu_object* slot = slot_of(group, OBJ_BIND_GROUP);
        if (!slot || index > 3)
            post_error("gpu_bind: not a bind group");
        else if (g_render_pass)
            p_wgpuRenderPassEncoderSetBindGroup(g_render_pass, index, (WGPUBindGroup)slot->object, 0, nullptr);
        else if (g_compute_pass)
            p_wgpuComputePassEncoderSetBindGroup(g_compute_pass, index, (WGPUBindGroup)slot->object, 0, nullptr);
    }
    gate_close();
    return nullptr;
}

// (slot 0..3, buffer, offset) -> nothing. Binds from the offset to the buffer's end.
HOST_CALLBACK(host_gpu_vertices) {
    uint32_t index = (uint32_t)arg(args, 0);
    int32_t buffer = arg(args, 1), offset = arg(args, 2);
    if (gate_open()) {
        gpu_object* slot = slot_of(buffer, OBJ_BUFFER);
        // One message covers four cases: a bad handle, no render pass, a slot above 3 and a
        // negative offset. The size passed is what remains after the offset, so a 256-byte buffer
        // at offset 64 binds 192 bytes.
        if (!slot || !g_render_pass || index > 3 || offset < 0)
            post_error("gpu_vertices: no pass, or not a buffer");
        else
            p_wgpuRenderPassEncoderSetVertexBuffer(g_render_pass, index, (WGPUBuffer)slot->object,
                                                   (uint64_t)offset, slot->bytes - (uint64_t)offset);
    }
    gate_close();
    return nullptr;
}

// (buffer, format 1 = 32-bit else 16-bit, offset) -> nothing.
HOST_CALLBACK(host_gpu_indices) {
    int32_t buffer = arg(args, 0), format = arg(args, 1), offset = arg(args, 2);
    if (gate_open()) {
        gpu_object* slot = slot_of(buffer, OBJ_BUFFER);
        if (!slot || !g_render_pass || offset < 0)
            post_error("gpu_indices: no pass, or not a buffer");
        else
            p_wgpuRenderPassEncoderSetIndexBuffer(g_render_pass, (WGPUBuffer)slot->object,
                                                  format == 1 ? WGPUIndexFormat_Uint32 : WGPUIndexFormat_Uint16,
                                                  (uint64_t)offset, slot->bytes - (uint64_t)offset);
    }
    gate_close();
    return nullptr;
}

// (vertexCount, instanceCount, firstVertex, firstInstance) -> nothing.
HOST_CALLBACK(host_gpu_draw) {
    uint32_t vertex_count = (uint32_t)arg(args, 0), instance_count = (uint32_t)arg(args, 1);
    uint32_t first_vertex = (uint32_t)arg(args, 2), first_instance = (uint32_t)arg(args, 3);
    // gate_open() must stay on the left of the &&, so that it runs before the gate_close() below
    // in each case. Without a render pass the draw is dropped with no message, unlike a dispatch
    // outside a compute pass.
    if (gate_open() && g_render_pass)
        p_wgpuRenderPassEncoderDraw(g_render_pass, vertex_count, instance_count, first_vertex, first_instance);
    gate_close();
    return nullptr;
}

// (indexCount, instanceCount, firstIndex, baseVertex, firstInstance) -> nothing.
HOST_CALLBACK(host_gpu_draw_indexed) {
    uint32_t index_count = (uint32_t)arg(args, 0), instance_count = (uint32_t)arg(args, 1);
    uint32_t first_index = (uint32_t)arg(args, 2), first_instance = (uint32_t)arg(args, 4);
    // Kept signed because it is added to each index fetched and may be negative: index 5 with a
    // base of 100 reads vertex 105.
    int32_t base_vertex = arg(args, 3);
    if (gate_open() && g_render_pass)
        p_wgpuRenderPassEncoderDrawIndexed(g_render_pass, index_count, instance_count, first_index, base_vertex,
                                           first_instance);
    gate_close();
    return nullptr;
}

// (x, y, z workgroups) -> nothing.
HOST_CALLBACK(host_gpu_dispatch) {
    // These count workgroups, not invocations: 8 groups of a shader with a workgroup size of 64
    // run 512 invocations.
    uint32_t x = (uint32_t)arg(args, 0), y = (uint32_t)arg(args, 1), z = (uint32_t)arg(args, 2);
    if (gate_open()) {
        if (g_compute_pass)
            p_wgpuComputePassEncoderDispatchWorkgroups(g_compute_pass, x, y, z);
        else
            post_error("gpu_dispatch: not in a compute pass");
    }
    gate_close();
    return nullptr;
}

// () -> nothing.
HOST_CALLBACK(host_gpu_end) {
    // Only the pass ends here. The encoder keeps the recorded commands until submit().
    if (gate_open()) end_pass();
    gate_close();
    return nullptr;
}

// () -> nothing.
HOST_CALLBACK(host_gpu_submit) {
    // The outcome of submit() is dropped, as this call has no result to give the guest.
    if (gate_open()) submit();
    gate_close();
    return nullptr;
}

}  // namespace gpu_bridge
