// sandbox/guest.h: the guest module contract (guest.cpp).
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <wasmtime.h>

#include "host_call.h"

namespace mallowbox {

extern wasmtime_sharedmemory_t* g_memory;  // the guest's shared memory; it may grow under us

// Registers one host function with all-i32 types (its callback's form is
// HOST_CALLBACK's, host_call.h). On failure prints the function's name and
// returns false.
bool define_func(const char* module, const char* name, int params, int results,
                 wasmtime_func_callback_t callback);

// Registers every host function, the sandbox's own in their fixed order and then
// the GPU bridge's. False at the first that fails (its line is printed).
bool register_host_functions();

// Hands the same rows, in the same order, to `define` instead of define_func:
// the registry as a list, for those who check or fuzz it. False at the first
// that `define` refuses.
bool define_host_functions(host_define define);

// The host address of guest range [offset, offset + length), or null when it
// does not lie wholly inside the shared memory's current size. The sum is
// formed in 64 bits, so nothing wraps. Without a memory every range is refused.
uint8_t* wasm_ptr(uint32_t offset, uint64_t length);

// The pure rule behind wasm_ptr, for a memory of `size` bytes at `base`.
inline uint8_t* guest_range(uint8_t* base, uint64_t size, uint32_t offset, uint64_t length) {
    if (length > size || (uint64_t)offset > size - length) return nullptr;
    return base + offset;
}

// A trap carrying a copy of message (up to its first NUL byte).
wasm_trap_t* trap(const char* message);

// Looks up a function export; false when it is missing or no function.
bool get_func(wasmtime_context_t* context, const wasmtime_instance_t* instance,
              const char* name, wasmtime_func_t* out);

// Calls a guest function; on an error or trap reports it through fail under
// `name` and returns false. Results are valid only after true.
bool call(wasmtime_context_t* context, const wasmtime_func_t* function, const char* name,
          const wasmtime_val_t* args, size_t arg_count, wasmtime_val_t* results,
          size_t result_count);

// The exports the main loop calls, found at start-up (main thread only).
struct guest_exports {
    wasmtime_func_t init, alloc, free, on_resize, on_data, update, on_input;
    bool has_on_input;
};
extern wasmtime_context_t* g_main_context;  // the main store's context
extern guest_exports g_exports;           // found by start_guest, read by the main loop

// The main stack's bounds, [low, high), where the module says them (the SDK's
// modules export the linker's __stack_low and __stack_high); both 0 where it
// does not. Set once the main instance exists, read by the reports of any thread.
extern std::atomic<uint32_t> g_main_stack_low, g_main_stack_high;

// Creates the shared memory from the module's memory import, instantiates the
// main instance, runs _initialize and ollix_init. False when start-up must end
// with status 1 (its lines are printed).
bool start_guest(wasmtime_context_t* context);

// Makes an i32 value.
inline wasmtime_val_t i32_val(int32_t v) {
    wasmtime_val_t val;
    val.kind = WASMTIME_I32;
    val.of.i32 = v;
    return val;
}

}  // namespace mallowbox
