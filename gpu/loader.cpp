// gpu/loader.cpp: opening wgpu-native at run time. One table of the entry points
// the bridge uses, {name, slot}, resolved in one loop in this order; every WebGPU
// call of the bridge goes through these p_ pointers, so the bridge has no link-time
// dependency on the library.
#include <dlfcn.h>
#include <string.h>

#include "internal.h"

namespace gpu_bridge {

#define GPU_DEFINE_ENTRY_POINT(name) decltype(&wgpu##name) p_wgpu##name;
GPU_ENTRY_POINTS(GPU_DEFINE_ENTRY_POINT)
#undef GPU_DEFINE_ENTRY_POINT

namespace {

struct entry_point {
    const char* name;
    void* slot;  // the address of its p_ pointer
};

// In the order they are resolved; the first one missing ends the search.
const entry_point ENTRY_POINTS[] = {
#define GPU_ENTRY_POINT_ROW(name) {"wgpu" #name, (void*)&p_wgpu##name},
    GPU_ENTRY_POINTS(GPU_ENTRY_POINT_ROW)
#undef GPU_ENTRY_POINT_ROW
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

}  // namespace gpu_bridge
