// wire/host_call.h: the shape of a host function, shared by the sandbox and the
// GPU bridge: one row of the import table, the one callback form, how a callback
// reads its arguments and writes its result, and the walk that registers rows.
// Every parameter and result is an i32; a guest pointer is one read as unsigned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <wasmtime.h>

// One import the guest may name, with its all-i32 type and its callback.
struct host_row {
    const char* module;  // the import module: "ollix", or "wasi" for thread-spawn
    const char* name;    // the import name, byte for byte
    int params;          // i32 parameters
    int results;         // i32 results, 0 or 1
    wasmtime_func_callback_t callback;
};

// Registers one host function with all-i32 types; false when it was refused.
typedef bool (*host_define)(const char* module, const char* name, int params, int results,
                            wasmtime_func_callback_t callback);

// Hands each row to `define` in order; false at the first it refuses, and the
// rows after that one are not handed on.
inline bool define_rows(const host_row* rows, size_t count, host_define define) {
    for (size_t i = 0; i < count; i++)
        if (!define(rows[i].module, rows[i].name, rows[i].params, rows[i].results, rows[i].callback))
            return false;
    return true;
}

// Every host callback has the linker's form; most use only args and results.
#define HOST_CALLBACK(name)                                                                        \
    wasm_trap_t* name([[maybe_unused]] void* env, [[maybe_unused]] wasmtime_caller_t* caller,      \
                      [[maybe_unused]] const wasmtime_val_t* args, [[maybe_unused]] size_t nargs, \
                      [[maybe_unused]] wasmtime_val_t* results, [[maybe_unused]] size_t nresults)

// The i32 argument i, as the guest passed it. A callback names its arguments
// once, at its top, in the order of its row.
inline int32_t arg(const wasmtime_val_t* args, size_t i) {
    return args[i].of.i32;
}

// Sets the one i32 result.
inline void set_result(wasmtime_val_t* results, int32_t value) {
    results[0].kind = WASMTIME_I32;
    results[0].of.i32 = value;
}
