// tests/fuzz/gpu_fuzz.cpp: libFuzzer target for the GPU bridge over the scripted
// stand-in library. Built only once gpu/ is on the branch (tests/fuzz/CMakeLists.txt).
// gpu_register runs with a recording define that registers each callback for
// real and keeps it by name; a module re-exports all 26, and the fuzz input is
// a sequence of gpu_* calls with random handles, sizes, formats and records
// over a real shared memory. After every call:
//   - a trap's text begins with the function's import name;
//   - guest memory changed only inside the output range the call was given;
//   - g_total_bytes equals the sum of `bytes` over the live slots, within budget;
//   - at most one pass (render or compute) is open;
//   - no call on a released object reached the library (the stand-in's word).
// Each input ends by releasing every handle, so inputs do not build on each other.
// The bridge's private state is read through gpu/internal.h; the stand-in's
// record of calls through standin_released_object_used(), when it has one.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gpu.h"
#include "mallowbox.h"

#if __has_include("internal.h")
#include "internal.h"
#define HAVE_BRIDGE_INTERNALS 1
#endif

// The stand-in library may say whether any call named an object it had
// already seen released; without it that check is skipped.
extern "C" __attribute__((weak)) bool standin_released_object_used(void);

namespace {

constexpr uint32_t PAGE = 65536;
constexpr int ROWS = 26;

// The 26 imports in registration order, and which argument pair (pointer,
// length) names guest memory the call may write; -1 when none.
struct gpu_row {
    const char* name;
    int params, results;
    int out_pointer, out_length;
};
const gpu_row ROWS_TABLE[ROWS] = {
    {"gpu_available", 0, 1, -1, -1},  {"gpu_error", 2, 1, 0, 1},
    {"gpu_buffer", 2, 1, -1, -1},     {"gpu_buffer_write", 4, 0, -1, -1},
    {"gpu_buffer_read", 4, 1, 2, 3},  {"gpu_texture", 4, 1, -1, -1},
    {"gpu_texture_write", 7, 0, -1, -1}, {"gpu_sampler", 2, 1, -1, -1},
    {"gpu_shader", 2, 1, -1, -1},     {"gpu_render_pipeline", 4, 1, -1, -1},
    {"gpu_compute_pipeline", 2, 1, -1, -1}, {"gpu_bind_group", 4, 1, -1, -1},
    {"gpu_release", 1, 0, -1, -1},    {"gpu_screen", 2, 1, -1, -1},
    {"gpu_pass", 4, 0, -1, -1},       {"gpu_compute_pass", 0, 0, -1, -1},
    {"gpu_pipeline", 1, 0, -1, -1},   {"gpu_bind", 2, 0, -1, -1},
    {"gpu_vertices", 3, 0, -1, -1},   {"gpu_indices", 3, 0, -1, -1},
    {"gpu_draw", 4, 0, -1, -1},       {"gpu_draw_indexed", 5, 0, -1, -1},
    {"gpu_dispatch", 3, 0, -1, -1},   {"gpu_end", 0, 0, -1, -1},
    {"gpu_submit", 0, 0, -1, -1},     {"gpu_present", 1, 0, -1, -1},
};

struct recorded {
    std::string name;
    host_callback callback;
};
std::vector<recorded> g_recorded;

// The sandbox's define_func, recording what the bridge registers.
bool recording_define(const char* module, const char* name, int params, int results,
                      wasmtime_func_callback_t callback) {
    g_recorded.push_back({name, callback});
    return strcmp(module, "ollix") == 0 && define_func(module, name, params, results, callback);
}

const gpu_host HOST = {wasm_ptr, trap, publish_frame, gpu_capacity, gpu_log};

wasmtime_context_t* s_context;
wasmtime_func_t s_funcs[ROWS];
std::vector<int32_t> s_handles;  // handles the bridge returned, for reuse as arguments

void die(const char* fn, const char* what) {
    fprintf(stderr, "gpu_fuzz: %s: %s\n", fn, what);
    abort();
}

void set_up() {
    pthread_mutex_init(&g_out_lock, nullptr);
    wasm_config_t* config = wasm_config_new();
    wasmtime_config_wasm_threads_set(config, true);
    wasmtime_config_shared_memory_set(config, true);
    g_engine = wasm_engine_new_with_config(config);
    g_linker = wasmtime_linker_new(g_engine);
    if (!gpu_register(&HOST, recording_define) || g_recorded.size() != ROWS) abort();
    for (int i = 0; i < ROWS; i++)
        if (g_recorded[i].name != ROWS_TABLE[i].name) die(ROWS_TABLE[i].name, "registered out of order");

    std::string wat = "(module\n";
    for (int i = 0; i < ROWS; i++) {
        wat += "  (import \"ollix\" \"" + std::string(ROWS_TABLE[i].name) + "\" (func $f" + std::to_string(i);
        if (ROWS_TABLE[i].params) {
            wat += " (param";
            for (int p = 0; p < ROWS_TABLE[i].params; p++) wat += " i32";
            wat += ")";
        }
        if (ROWS_TABLE[i].results) wat += " (result i32)";
        wat += "))\n";
    }
    for (int i = 0; i < ROWS; i++)
        wat += "  (export \"" + std::string(ROWS_TABLE[i].name) + "\" (func $f" + std::to_string(i) + "))\n";
    wat += ")\n";
    wasm_byte_vec_t wasm;
    if (wasmtime_wat2wasm(wat.data(), wat.size(), &wasm)) abort();
    if (wasmtime_module_new(g_engine, (const uint8_t*)wasm.data, wasm.size, &g_module)) abort();
    wasm_byte_vec_delete(&wasm);
    s_context = wasmtime_store_context(wasmtime_store_new(g_engine, nullptr, nullptr));
    wasmtime_instance_t instance;
    wasm_trap_t* trapped = nullptr;
    if (wasmtime_linker_instantiate(g_linker, s_context, g_module, &instance, &trapped) || trapped) abort();
    for (int i = 0; i < ROWS; i++)
        if (!get_func(s_context, &instance, ROWS_TABLE[i].name, &s_funcs[i])) abort();

    wasm_memorytype_t* type = nullptr;
    if (wasmtime_memorytype_new(2, true, 2, false, true, 16, &type)) abort();
    if (wasmtime_sharedmemory_new(g_engine, type, &g_memory)) abort();
    wasm_memorytype_delete(type);
}

struct input {
    const uint8_t* data;
    size_t size, at;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)byte() << (8 * i);
        return v;
    }
};

// An argument: a handle seen before, a handle near the table's edges, a
// texture format near 0..6, a size near the limits, a memory edge, or raw.
int32_t next_arg(input& in) {
    uint32_t size = (uint32_t)wasmtime_sharedmemory_data_size(g_memory);
    uint8_t tag = in.byte(), k = in.byte();
    switch (tag % 8) {
    case 0: return s_handles.empty() ? k : s_handles[k % s_handles.size()];
    case 1: {
        static const int32_t EDGES[] = {0, 1, 4094, 4095, 4096, -1};
        return EDGES[k % 6];
    }
    case 2: return (int32_t)(k % 9) - 1;  // formats -1 .. 7
    case 3: {
        static const int32_t SIZES[] = {1, 4, 256, 8192, 8193, 268435456, 268435457, 0x7FFFFFFF};
        return SIZES[k % 8];
    }
    case 4: return (int32_t)(size - k);
    case 5: return k;
    case 6: return -(int32_t)k - 1;
    default: return (int32_t)in.word();
    }
}

void check_bridge_invariants(const char* fn) {
#ifdef HAVE_BRIDGE_INTERNALS
    constexpr uint64_t BYTE_BUDGET = 536870912;
    uint64_t sum = 0;
    for (int h = 1; h < 4096; h++)
        if (g_objects[h].type != 0) sum += g_objects[h].bytes;
    if (g_objects[0].type != 0) die(fn, "slot 0 was handed out");
    if (sum != g_total_bytes) die(fn, "g_total_bytes is not the sum of the live slots");
    if (g_total_bytes > BYTE_BUDGET) die(fn, "over the byte budget");
    if (g_render_pass && g_compute_pass) die(fn, "two passes open at once");
#else
    (void)fn;
#endif
    if (standin_released_object_used && standin_released_object_used())
        die(fn, "a call on a released object reached the library");
}

void call_one(int row, input& in) {
    const gpu_row& r = ROWS_TABLE[row];
    int32_t args[8] = {0};
    wasmtime_val_t vals[8], result;
    for (int i = 0; i < r.params; i++) vals[i] = i32_val(args[i] = next_arg(in));

    uint8_t* base = wasmtime_sharedmemory_data(g_memory);
    size_t size = wasmtime_sharedmemory_data_size(g_memory);
    std::vector<uint8_t> before(base, base + size);
    wasm_trap_t* trapped = nullptr;
    wasmtime_error_t* error = wasmtime_func_call(s_context, &s_funcs[row], vals, (size_t)r.params, &result,
                                                 (size_t)r.results, &trapped);
    if (error || trapped) {
        wasm_byte_vec_t message;
        if (error)
            wasmtime_error_message(error, &message);
        else
            wasm_trap_message(trapped, &message);
        std::string text(message.data, strnlen(message.data, message.size));
        wasm_byte_vec_delete(&message);
        if (error) wasmtime_error_delete(error);
        if (trapped) wasm_trap_delete(trapped);
        if (text.find(std::string(r.name) + ": ") == std::string::npos) die(r.name, "a trap that does not name its function");
    } else if (r.results && result.of.i32 > 0 && result.of.i32 < 4096 && row != 0 && row != 1 && row != 4) {
        s_handles.push_back(result.of.i32);
        if (s_handles.size() > 64) s_handles.erase(s_handles.begin());
    }

    // Only the output range may have changed.
    uint64_t lo = 0, hi = 0;
    if (r.out_pointer >= 0) {
        lo = (uint32_t)args[r.out_pointer];
        hi = lo + (uint32_t)args[r.out_length];
    }
    for (size_t i = 0; i < size; i++)
        if (before[i] != base[i] && (i < lo || i >= hi)) die(r.name, "wrote guest memory outside its range");
    check_bridge_invariants(r.name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size, 0};
    uint8_t* base = wasmtime_sharedmemory_data(g_memory);
    for (uint32_t i = 0; i < 2 * PAGE; i++) base[i] = (uint8_t)(i * 131 + 7);
    for (int calls = 0; calls < 48 && in.at < in.size; calls++) {
        // A few bytes of shader or record text placed in memory, or a call.
        uint8_t op = in.byte();
        if (op >= 0xF0) {
            uint32_t at = in.word() % (2 * PAGE), n = in.byte();
            for (uint32_t i = 0; i < n && at + i < 2 * PAGE; i++) base[at + i] = in.byte();
        } else {
            call_one(op % ROWS, in);
        }
    }
    // The next input starts from an empty table and no recording: end and
    // submit what is open and release every handle (gpu_stop would end the
    // bridge for good).
    input none{nullptr, 0, 0};
    call_one(23, none);  // gpu_end
    call_one(24, none);  // gpu_submit
    for (int32_t h = 1; h < 4096; h++) {
        wasmtime_val_t arg = i32_val(h);
        wasm_trap_t* trapped = nullptr;
        wasmtime_error_t* error = wasmtime_func_call(s_context, &s_funcs[12], &arg, 1, nullptr, 0, &trapped);
        if (error) wasmtime_error_delete(error);
        if (trapped) wasm_trap_delete(trapped);
    }
    check_bridge_invariants("gpu_release");
    s_handles.clear();
    return 0;
}
