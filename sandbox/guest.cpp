// sandbox/guest.cpp: the guest module contract. The host-function registry, the
// shared memory made from the module's own memory import, the main instance and
// its exports, and the helpers every host function uses: wasm_ptr, trap, call.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include <new>

#include "guest.h"
#include "exit.h"
#include "gpu_host.h"
#include "guest_memory.h"
#include "host_functions.h"
#include "report.h"
#include "startup.h"
#include "watch.h"

namespace mallowbox {

wasmtime_sharedmemory_t* g_memory;
wasmtime_context_t* g_main_context;
guest_exports g_exports;
std::atomic<uint32_t> g_main_stack_low, g_main_stack_high;

constexpr uint64_t MEMORY_MAX_PAGES = 16384;  // the shared memory's rule: 1 GiB of 64 KiB pages

// What a registered host function needs to be called through the raw convention.
struct host_binding {
    wasmtime_func_callback_t callback;
    int params;
    int results;
};

// More parameters or results than any host function has (the most is 7, a bridge's).
constexpr int HOST_MAX_VALUES = 8;

// Calls a host callback from wasmtime's raw, unchecked convention. The typed
// convention costs about 45 ns a call in conversions and checks; every value here
// is an i32, so building the wasmtime_val_t arrays ourselves is all it takes.
static wasm_trap_t* call_host(void* env, wasmtime_caller_t* caller, wasmtime_val_raw_t* args_and_results,
                              size_t count) {
    (void)count;
    const host_binding* binding = (const host_binding*)env;
    wasmtime_val_t args[HOST_MAX_VALUES], results[HOST_MAX_VALUES];
    for (int i = 0; i < binding->params; i++) args[i] = i32_val(args_and_results[i].i32);
    for (int i = 0; i < binding->results; i++) results[i] = i32_val(0);
    wasm_trap_t* trapped =
        binding->callback(nullptr, caller, args, (size_t)binding->params, results, (size_t)binding->results);
    if (!trapped)
        for (int i = 0; i < binding->results; i++) args_and_results[i].i32 = results[i].of.i32;
    return trapped;
}

bool define_func(const char* module, const char* name, int params, int results,
                 wasmtime_func_callback_t callback) {
    // A row past the raw call's arrays is refused at start-up, so every test sees it.
    if (params < 0 || results < 0 || params > HOST_MAX_VALUES || results > HOST_MAX_VALUES) {
        fprintf(stderr, "mallowbox: host function %s has more than %d parameters or results\n", name,
                HOST_MAX_VALUES);
        return false;
    }
    host_binding* binding = new (std::nothrow) host_binding{callback, params, results};  // lives as long as the linker
    if (!binding) {
        fprintf(stderr, "mallowbox: host function %s: out of memory\n", name);
        return false;
    }
    wasm_valtype_vec_t param_types, result_types;
    wasm_valtype_vec_new_uninitialized(&param_types, (size_t)params);
    for (int i = 0; i < params; i++) param_types.data[i] = wasm_valtype_new(WASM_I32);
    wasm_valtype_vec_new_uninitialized(&result_types, (size_t)results);
    for (int i = 0; i < results; i++) result_types.data[i] = wasm_valtype_new(WASM_I32);
    wasm_functype_t* type = wasm_functype_new(&param_types, &result_types);
    wasmtime_error_t* error = wasmtime_linker_define_func_unchecked(
        g_linker, module, strlen(module), name, strlen(name), type, call_host, binding, nullptr);
    wasm_functype_delete(type);
    if (error) {
        delete binding;
        fail(name, error, nullptr);
        return false;
    }
    return true;
}

// The sandbox's own host functions, in registration order (host_list.h); the bridge's follow.
#define HOST_ROW(id, name, module, params, results, callback) {module, name, params, results, callback},
static const host_row HOST_FUNCTIONS[] = {SANDBOX_HOST_FUNCTIONS(HOST_ROW)};
#undef HOST_ROW

#define HOST_FITS(id, name, module, params, results, callback) \
    static_assert(params <= HOST_MAX_VALUES && (results == 0 || results == 1), name " has too many values");
SANDBOX_HOST_FUNCTIONS(HOST_FITS)
#undef HOST_FITS

bool define_host_functions(host_define define) {
    return define_rows(HOST_FUNCTIONS, sizeof HOST_FUNCTIONS / sizeof HOST_FUNCTIONS[0], define) &&
           gpu_register(&g_gpu_host, define);
}

bool register_host_functions() {
    return define_host_functions(define_func);
}

uint8_t* wasm_ptr(uint32_t offset, uint64_t length) {
    if (!g_memory) return nullptr;
    // Read afresh on every check: another guest thread may grow the memory.
    return guest_range(wasmtime_sharedmemory_data(g_memory), wasmtime_sharedmemory_data_size(g_memory),
                       offset, length);
}

wasm_trap_t* trap(const char* message) {
    return wasmtime_trap_new(message, strlen(message));
}

bool get_func(wasmtime_context_t* context, const wasmtime_instance_t* instance, const char* name,
              wasmtime_func_t* out) {
    wasmtime_extern_t item;
    if (!wasmtime_instance_export_get(context, instance, name, strlen(name), &item)) return false;
    if (item.kind != WASMTIME_EXTERN_FUNC) {
        wasmtime_extern_delete(&item);
        return false;
    }
    *out = item.of.func;
    return true;
}

bool call(wasmtime_context_t* context, const wasmtime_func_t* function, const char* name,
          const wasmtime_val_t* args, size_t arg_count, wasmtime_val_t* results, size_t result_count) {
    wasm_trap_t* trapped = nullptr;
    // The main thread's calls are timed by the watcher; guest threads run free.
    bool watched = context == g_main_context;
    if (watched) watch_call_begins(name);
    wasmtime_error_t* error =
        wasmtime_func_call(context, function, args, arg_count, results, result_count, &trapped);
    if (watched) watch_call_ends();
    // WASI's proc_exit comes back as an error that carries its status: the guest
    // ended the process on purpose, from whichever thread made the call.
    int exit_status;
    if (error && wasmtime_error_exit_status(error, &exit_status)) end_as_guest_asked(exit_status);
    if (error || trapped) {
        fail(name, error, error ? nullptr : trapped);
        return false;
    }
    return true;
}

// The value of an exported i32 global, or false.
static bool get_i32_global(wasmtime_context_t* context, const wasmtime_instance_t* instance, const char* name,
                           uint32_t* out) {
    wasmtime_extern_t item;
    if (!wasmtime_instance_export_get(context, instance, name, strlen(name), &item)) return false;
    bool found = false;
    if (item.kind == WASMTIME_EXTERN_GLOBAL) {
        wasmtime_val_t value;
        wasmtime_global_get(context, &item.of.global, &value);
        if (value.kind == WASMTIME_I32) {
            *out = (uint32_t)value.of.i32;
            found = true;
        }
    }
    wasmtime_extern_delete(&item);
    return found;
}

// Notes the main stack's bounds where the module exports them, so that a fault
// in the guard below it is reported as the overflow it is.
static void note_main_stack(wasmtime_context_t* context, const wasmtime_instance_t* instance) {
    uint32_t low, high;
    if (!get_i32_global(context, instance, "__stack_low", &low) ||
        !get_i32_global(context, instance, "__stack_high", &high) || high <= low)
        return;
    g_main_stack_low.store(low, std::memory_order_relaxed);
    g_main_stack_high.store(high, std::memory_order_relaxed);
}

// The first memory import decides: it must be shared and bounded by 1 GiB. The
// memory is made from the import's own type and defined under its own names, so
// every instance, the guest threads' too, gets the same one.
static bool bind_memory(wasmtime_context_t* context) {
    wasm_importtype_vec_t imports;
    wasmtime_module_imports(g_module, &imports);
    bool bound = false;
    for (size_t i = 0; i < imports.size; i++) {
        const wasm_externtype_t* type = wasm_importtype_type(imports.data[i]);
        if (wasm_externtype_kind(type) != WASM_EXTERN_MEMORY) continue;
        const wasm_memorytype_t* memory_type = wasm_externtype_as_memorytype_const(type);
        uint64_t maximum = 0;
        if (!wasmtime_memorytype_isshared(memory_type)) {
            fputs("mallowbox: the module's memory must be shared (build with -pthread)\n", stderr);
        } else if (!wasmtime_memorytype_maximum(memory_type, &maximum) || maximum > MEMORY_MAX_PAGES) {
            fputs("mallowbox: the module asks for more than 1 GB of memory\n", stderr);
        } else {
            wasmtime_error_t* error = wasmtime_sharedmemory_new(g_engine, memory_type, &g_memory);
            if (error) {
                g_memory = nullptr;
                fail("shared memory", error, nullptr);
            } else {
                const wasm_name_t* module = wasm_importtype_module(imports.data[i]);
                const wasm_name_t* name = wasm_importtype_name(imports.data[i]);
                wasmtime_extern_t item;
                item.kind = WASMTIME_EXTERN_SHAREDMEMORY;
                item.of.sharedmemory = g_memory;
                error = wasmtime_linker_define(g_linker, context, module->data, module->size, name->data,
                                               name->size, &item);
                if (error)
                    fail("define memory", error, nullptr);
                else
                    bound = true;
            }
        }
        break;
    }
    wasm_importtype_vec_delete(&imports);
    if (!bound && !g_memory) fputs("mallowbox: the module doesn't import a shared memory\n", stderr);
    return bound;
}

bool start_guest(wasmtime_context_t* context) {
    g_main_context = context;
    // The main store's tables, the budget's first charge: always covered.
    reserve_store_tables();
    if (!bind_memory(context)) return false;

    static wasmtime_instance_t instance;
    wasm_trap_t* trapped = nullptr;
    watch_call_begins("instantiate");  // the module's start function is guest code
    wasmtime_error_t* error = wasmtime_linker_instantiate(g_linker, context, g_module, &instance, &trapped);
    watch_call_ends();
    if (error || trapped) {
        fail("instantiate", error, error ? nullptr : trapped);
        return false;
    }
    note_main_stack(context, &instance);

    wasmtime_func_t initialize;
    if (get_func(context, &instance, "_initialize", &initialize) &&
        !call(context, &initialize, "_initialize", nullptr, 0, nullptr, 0))
        return false;

    guest_exports& e = g_exports;
    if (!get_func(context, &instance, "ollix_init", &e.init) ||
        !get_func(context, &instance, "ollix_alloc", &e.alloc) ||
        !get_func(context, &instance, "ollix_free", &e.free) ||
        !get_func(context, &instance, "ollix_on_resize", &e.on_resize) ||
        !get_func(context, &instance, "ollix_on_data", &e.on_data) ||
        !get_func(context, &instance, "ollix_update", &e.update)) {
        fputs("mallowbox: the module is missing a ollix_* export (see ollix_api)\n", stderr);
        return false;
    }
    e.has_on_input = get_func(context, &instance, "ollix_on_input", &e.on_input);

    wasmtime_val_t result;
    if (!call(context, &e.init, "ollix_init", nullptr, 0, &result, 1) || result.kind != WASMTIME_I32 ||
        result.of.i32 != 0) {
        fputs("mallowbox: ollix_init failed\n", stderr);
        return false;
    }
    return true;
}

}  // namespace mallowbox
