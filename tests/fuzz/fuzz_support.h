// tests/fuzz/fuzz_support.h: what the host-function and GPU fuzz targets share:
// the module that re-exports a table of imports, and guest memory fenced with
// ASan poisoning so that a call touching bytes outside its ranges is reported
// at the instruction that does it.
#pragma once
#include <sanitizer/asan_interface.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mallowbox.h"

struct fn_row {
    const char* name;
    int params, results;  // every value an i32
};

// A module that imports each row from "ollix" and exports it again unchanged,
// so a call through wasmtime_func_call reaches the host as a guest's would.
inline std::string reexport_module(const fn_row* fns, int count) {
    std::string wat = "(module\n";
    for (int i = 0; i < count; i++) {
        wat += "  (import \"ollix\" \"" + std::string(fns[i].name) + "\" (func $f" + std::to_string(i);
        if (fns[i].params) {
            wat += " (param";
            for (int p = 0; p < fns[i].params; p++) wat += " i32";
            wat += ")";
        }
        if (fns[i].results) wat += " (result i32)";
        wat += "))\n";
    }
    for (int i = 0; i < count; i++)
        wat += "  (export \"" + std::string(fns[i].name) + "\" (func $f" + std::to_string(i) + "))\n";
    return wat + ")\n";
}

inline uint64_t memory_size() {
    return g_memory ? wasmtime_sharedmemory_data_size(g_memory) : 0;
}

inline uint8_t* memory_base() {
    return wasmtime_sharedmemory_data(g_memory);
}

inline bool usable(uint32_t offset, uint64_t length) {
    return (uint64_t)offset + length <= memory_size();
}

struct range {
    uint32_t offset;
    uint64_t length;
};

// Makes all of guest memory unaddressable but the ranges the call may use.
inline void fence_memory(const std::vector<range>& open) {
    ASAN_POISON_MEMORY_REGION(memory_base(), memory_size());
    for (const range& r : open)
        if (usable(r.offset, r.length)) ASAN_UNPOISON_MEMORY_REGION(memory_base() + r.offset, r.length);
}

inline void open_memory() {
    ASAN_UNPOISON_MEMORY_REGION(memory_base(), memory_size());
}
