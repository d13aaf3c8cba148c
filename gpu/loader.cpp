// gpu/loader.cpp: opening wgpu-native at run time. One table of the 62 entry points
// the bridge uses, {name, slot}, resolved in one loop in this order; every WebGPU
// call of the bridge goes through these p_ pointers, so the bridge has no link-time
// dependency on the library.
#include <dlfcn.h>
#include <string.h>

#include "internal.h"

WGPUProcCreateInstance p_wgpuCreateInstance;
WGPUProcInstanceRelease p_wgpuInstanceRelease;
WGPUProcInstanceProcessEvents p_wgpuInstanceProcessEvents;
WGPUProcInstanceRequestAdapter p_wgpuInstanceRequestAdapter;
WGPUProcAdapterRequestDevice p_wgpuAdapterRequestDevice;
WGPUProcAdapterRelease p_wgpuAdapterRelease;
WGPUProcAdapterGetInfo p_wgpuAdapterGetInfo;
WGPUProcAdapterInfoFreeMembers p_wgpuAdapterInfoFreeMembers;
WGPUProcDeviceRelease p_wgpuDeviceRelease;
WGPUProcDeviceGetQueue p_wgpuDeviceGetQueue;
decltype(&wgpuDevicePoll) p_wgpuDevicePoll;
WGPUProcDevicePushErrorScope p_wgpuDevicePushErrorScope;
WGPUProcDevicePopErrorScope p_wgpuDevicePopErrorScope;
WGPUProcDeviceCreateBuffer p_wgpuDeviceCreateBuffer;
WGPUProcDeviceCreateTexture p_wgpuDeviceCreateTexture;
WGPUProcDeviceCreateSampler p_wgpuDeviceCreateSampler;
WGPUProcDeviceCreateShaderModule p_wgpuDeviceCreateShaderModule;
WGPUProcDeviceCreateRenderPipeline p_wgpuDeviceCreateRenderPipeline;
WGPUProcDeviceCreateComputePipeline p_wgpuDeviceCreateComputePipeline;
WGPUProcDeviceCreateBindGroup p_wgpuDeviceCreateBindGroup;
WGPUProcDeviceCreateCommandEncoder p_wgpuDeviceCreateCommandEncoder;
WGPUProcQueueRelease p_wgpuQueueRelease;
WGPUProcQueueSubmit p_wgpuQueueSubmit;
WGPUProcQueueWriteBuffer p_wgpuQueueWriteBuffer;
WGPUProcQueueWriteTexture p_wgpuQueueWriteTexture;
WGPUProcBufferRelease p_wgpuBufferRelease;
WGPUProcBufferMapAsync p_wgpuBufferMapAsync;
WGPUProcBufferGetConstMappedRange p_wgpuBufferGetConstMappedRange;
WGPUProcBufferUnmap p_wgpuBufferUnmap;
WGPUProcTextureRelease p_wgpuTextureRelease;
WGPUProcTextureCreateView p_wgpuTextureCreateView;
WGPUProcTextureViewRelease p_wgpuTextureViewRelease;
WGPUProcSamplerRelease p_wgpuSamplerRelease;
WGPUProcShaderModuleRelease p_wgpuShaderModuleRelease;
WGPUProcRenderPipelineRelease p_wgpuRenderPipelineRelease;
WGPUProcRenderPipelineGetBindGroupLayout p_wgpuRenderPipelineGetBindGroupLayout;
WGPUProcComputePipelineRelease p_wgpuComputePipelineRelease;
WGPUProcComputePipelineGetBindGroupLayout p_wgpuComputePipelineGetBindGroupLayout;
WGPUProcBindGroupRelease p_wgpuBindGroupRelease;
WGPUProcBindGroupLayoutRelease p_wgpuBindGroupLayoutRelease;
WGPUProcCommandEncoderRelease p_wgpuCommandEncoderRelease;
WGPUProcCommandEncoderFinish p_wgpuCommandEncoderFinish;
WGPUProcCommandEncoderBeginRenderPass p_wgpuCommandEncoderBeginRenderPass;
WGPUProcCommandEncoderBeginComputePass p_wgpuCommandEncoderBeginComputePass;
WGPUProcCommandEncoderCopyBufferToBuffer p_wgpuCommandEncoderCopyBufferToBuffer;
WGPUProcCommandEncoderCopyTextureToBuffer p_wgpuCommandEncoderCopyTextureToBuffer;
WGPUProcCommandBufferRelease p_wgpuCommandBufferRelease;
WGPUProcRenderPassEncoderEnd p_wgpuRenderPassEncoderEnd;
WGPUProcRenderPassEncoderRelease p_wgpuRenderPassEncoderRelease;
WGPUProcRenderPassEncoderSetPipeline p_wgpuRenderPassEncoderSetPipeline;
WGPUProcRenderPassEncoderSetBindGroup p_wgpuRenderPassEncoderSetBindGroup;
WGPUProcRenderPassEncoderSetVertexBuffer p_wgpuRenderPassEncoderSetVertexBuffer;
WGPUProcRenderPassEncoderSetIndexBuffer p_wgpuRenderPassEncoderSetIndexBuffer;
WGPUProcRenderPassEncoderDraw p_wgpuRenderPassEncoderDraw;
WGPUProcRenderPassEncoderDrawIndexed p_wgpuRenderPassEncoderDrawIndexed;
WGPUProcComputePassEncoderEnd p_wgpuComputePassEncoderEnd;
WGPUProcComputePassEncoderRelease p_wgpuComputePassEncoderRelease;
WGPUProcComputePassEncoderSetPipeline p_wgpuComputePassEncoderSetPipeline;
WGPUProcComputePassEncoderSetBindGroup p_wgpuComputePassEncoderSetBindGroup;
WGPUProcComputePassEncoderDispatchWorkgroups p_wgpuComputePassEncoderDispatchWorkgroups;
decltype(&wgpuSetLogCallback) p_wgpuSetLogCallback;
decltype(&wgpuSetLogLevel) p_wgpuSetLogLevel;

namespace {

struct entry_point {
    const char* name;
    void* slot;  // the address of its p_ pointer
};

// In the order they are resolved; the first one missing ends the search.
const entry_point ENTRY_POINTS[] = {
    {"wgpuCreateInstance", (void*)&p_wgpuCreateInstance},
    {"wgpuInstanceRelease", (void*)&p_wgpuInstanceRelease},
    {"wgpuInstanceProcessEvents", (void*)&p_wgpuInstanceProcessEvents},
    {"wgpuInstanceRequestAdapter", (void*)&p_wgpuInstanceRequestAdapter},
    {"wgpuAdapterRequestDevice", (void*)&p_wgpuAdapterRequestDevice},
    {"wgpuAdapterRelease", (void*)&p_wgpuAdapterRelease},
    {"wgpuAdapterGetInfo", (void*)&p_wgpuAdapterGetInfo},
    {"wgpuAdapterInfoFreeMembers", (void*)&p_wgpuAdapterInfoFreeMembers},
    {"wgpuDeviceRelease", (void*)&p_wgpuDeviceRelease},
    {"wgpuDeviceGetQueue", (void*)&p_wgpuDeviceGetQueue},
    {"wgpuDevicePoll", (void*)&p_wgpuDevicePoll},
    {"wgpuDevicePushErrorScope", (void*)&p_wgpuDevicePushErrorScope},
    {"wgpuDevicePopErrorScope", (void*)&p_wgpuDevicePopErrorScope},
    {"wgpuDeviceCreateBuffer", (void*)&p_wgpuDeviceCreateBuffer},
    {"wgpuDeviceCreateTexture", (void*)&p_wgpuDeviceCreateTexture},
    {"wgpuDeviceCreateSampler", (void*)&p_wgpuDeviceCreateSampler},
    {"wgpuDeviceCreateShaderModule", (void*)&p_wgpuDeviceCreateShaderModule},
    {"wgpuDeviceCreateRenderPipeline", (void*)&p_wgpuDeviceCreateRenderPipeline},
    {"wgpuDeviceCreateComputePipeline", (void*)&p_wgpuDeviceCreateComputePipeline},
    {"wgpuDeviceCreateBindGroup", (void*)&p_wgpuDeviceCreateBindGroup},
    {"wgpuDeviceCreateCommandEncoder", (void*)&p_wgpuDeviceCreateCommandEncoder},
    {"wgpuQueueRelease", (void*)&p_wgpuQueueRelease},
    {"wgpuQueueSubmit", (void*)&p_wgpuQueueSubmit},
    {"wgpuQueueWriteBuffer", (void*)&p_wgpuQueueWriteBuffer},
    {"wgpuQueueWriteTexture", (void*)&p_wgpuQueueWriteTexture},
    {"wgpuBufferRelease", (void*)&p_wgpuBufferRelease},
    {"wgpuBufferMapAsync", (void*)&p_wgpuBufferMapAsync},
    {"wgpuBufferGetConstMappedRange", (void*)&p_wgpuBufferGetConstMappedRange},
    {"wgpuBufferUnmap", (void*)&p_wgpuBufferUnmap},
    {"wgpuTextureRelease", (void*)&p_wgpuTextureRelease},
    {"wgpuTextureCreateView", (void*)&p_wgpuTextureCreateView},
    {"wgpuTextureViewRelease", (void*)&p_wgpuTextureViewRelease},
    {"wgpuSamplerRelease", (void*)&p_wgpuSamplerRelease},
    {"wgpuShaderModuleRelease", (void*)&p_wgpuShaderModuleRelease},
    {"wgpuRenderPipelineRelease", (void*)&p_wgpuRenderPipelineRelease},
    {"wgpuRenderPipelineGetBindGroupLayout", (void*)&p_wgpuRenderPipelineGetBindGroupLayout},
    {"wgpuComputePipelineRelease", (void*)&p_wgpuComputePipelineRelease},
    {"wgpuComputePipelineGetBindGroupLayout", (void*)&p_wgpuComputePipelineGetBindGroupLayout},
    {"wgpuBindGroupRelease", (void*)&p_wgpuBindGroupRelease},
    {"wgpuBindGroupLayoutRelease", (void*)&p_wgpuBindGroupLayoutRelease},
    {"wgpuCommandEncoderRelease", (void*)&p_wgpuCommandEncoderRelease},
    {"wgpuCommandEncoderFinish", (void*)&p_wgpuCommandEncoderFinish},
    {"wgpuCommandEncoderBeginRenderPass", (void*)&p_wgpuCommandEncoderBeginRenderPass},
    {"wgpuCommandEncoderBeginComputePass", (void*)&p_wgpuCommandEncoderBeginComputePass},
    {"wgpuCommandEncoderCopyBufferToBuffer", (void*)&p_wgpuCommandEncoderCopyBufferToBuffer},
    {"wgpuCommandEncoderCopyTextureToBuffer", (void*)&p_wgpuCommandEncoderCopyTextureToBuffer},
    {"wgpuCommandBufferRelease", (void*)&p_wgpuCommandBufferRelease},
    {"wgpuRenderPassEncoderEnd", (void*)&p_wgpuRenderPassEncoderEnd},
    {"wgpuRenderPassEncoderRelease", (void*)&p_wgpuRenderPassEncoderRelease},
    {"wgpuRenderPassEncoderSetPipeline", (void*)&p_wgpuRenderPassEncoderSetPipeline},
    {"wgpuRenderPassEncoderSetBindGroup", (void*)&p_wgpuRenderPassEncoderSetBindGroup},
    {"wgpuRenderPassEncoderSetVertexBuffer", (void*)&p_wgpuRenderPassEncoderSetVertexBuffer},
    {"wgpuRenderPassEncoderSetIndexBuffer", (void*)&p_wgpuRenderPassEncoderSetIndexBuffer},
    {"wgpuRenderPassEncoderDraw", (void*)&p_wgpuRenderPassEncoderDraw},
    {"wgpuRenderPassEncoderDrawIndexed", (void*)&p_wgpuRenderPassEncoderDrawIndexed},
    {"wgpuComputePassEncoderEnd", (void*)&p_wgpuComputePassEncoderEnd},
    {"wgpuComputePassEncoderRelease", (void*)&p_wgpuComputePassEncoderRelease},
    {"wgpuComputePassEncoderSetPipeline", (void*)&p_wgpuComputePassEncoderSetPipeline},
    {"wgpuComputePassEncoderSetBindGroup", (void*)&p_wgpuComputePassEncoderSetBindGroup},
    {"wgpuComputePassEncoderDispatchWorkgroups", (void*)&p_wgpuComputePassEncoderDispatchWorkgroups},
    {"wgpuSetLogCallback", (void*)&p_wgpuSetLogCallback},
    {"wgpuSetLogLevel", (void*)&p_wgpuSetLogLevel},
};
static_assert(sizeof(ENTRY_POINTS) / sizeof(ENTRY_POINTS[0]) == 62, "the bridge uses 62 entry points");
static_assert(sizeof(void*) == sizeof(p_wgpuCreateInstance), "dlsym results fit a function pointer");

}  // namespace

bool load_library() {
    void* library = dlopen("libwgpu_native.so", RTLD_NOW);
    if (!library) return false;
    for (const entry_point& e : ENTRY_POINTS) {
        void* symbol = dlsym(library, e.name);
        memcpy(e.slot, &symbol, sizeof symbol);  // stored before it is tested
        if (!symbol) return false;
    }
    return true;
}
