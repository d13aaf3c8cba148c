// tests/fuzz/fuzz_support.h: what the host-function and GPU fuzz targets share:
// the reader of a fuzz input, the scratch frame file and the drained standard
// output, a module that re-exports a table of imports, and
// calls through it over guest memory fenced with ASan poisoning, so that a call
// touching bytes outside its ranges is reported at the instruction that does it.
#pragma once
#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame.h"
#include "frame_file.h"
#include "guest.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

// The fuzz input, read byte by byte; past its end every byte is 0.
struct input {
    const uint8_t* data;
    size_t size, at;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)byte() << (8 * i);
        return v;
    }
    bool done() const { return at >= size; }
};

// A zeroed frame-buffer file of that capacity at `path`, for start-up to open.
inline void write_frame_file(const std::string& path, uint32_t cap_w, uint32_t cap_h) {
    std::string frame(frame_file_bytes(cap_w, cap_h), '\0');
    frame_header* h = (frame_header*)&frame[0];
    frame_store(&h->cap_w, cap_w);
    frame_store(&h->cap_h, cap_h);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, frame.data(), frame.size()) != (ssize_t)frame.size()) abort();
    close(fd);
}

// A field of the frame file's header, as another process would read it.
inline uint32_t frame_u32(uint32_t frame_header::*field) {
    return frame_load(&(g_frame->*field));
}

// Makes standard output a pipe that the harness drains after every call, and
// returns its end of it (never blocking).
inline int stdout_to_pipe() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (dup2(fds[1], 1) < 0) abort();
    close(fds[1]);
    return fds[0];
}

// Every row a registration handed to recording_define, in its order.
inline std::vector<host_row>& recorded_rows() {
    static std::vector<host_row> rows;
    return rows;
}

// The sandbox's define_func, keeping each row as it passes.
inline bool recording_define(const char* module, const char* name, int params, int results,
                             wasmtime_func_callback_t callback) {
    recorded_rows().push_back(host_row{module, name, params, results, callback});
    return define_func(module, name, params, results, callback);
}

// The recorded row of each of `names`, in their order, into `out`: the fuzz
// targets know their functions by name and take every arity from the registry.
// Aborts, naming it, at a name nobody registered.
inline void rows_named(const char* const* names, int count, host_row* out) {
    for (int i = 0; i < count; i++) {
        const host_row* found = nullptr;
        for (const host_row& row : recorded_rows())
            if (strcmp(row.name, names[i]) == 0) found = &row;
        if (!found) {
            fprintf(stderr, "fuzz: %s is not a registered host function\n", names[i]);
            abort();
        }
        out[i] = *found;
    }
}

// A module that imports each row and exports it again unchanged, so a call
// through wasmtime_func_call reaches the host as a guest's would.
inline std::string reexport_module(const host_row* fns, int count) {
    std::string wat = "(module\n";
    for (int i = 0; i < count; i++) {
        wat += "  (import \"" + std::string(fns[i].module) + "\" \"" + std::string(fns[i].name) + "\" (func $f" +
               std::to_string(i);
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

// Compiles the re-export module into g_module, instantiates it through the
// linker in a guest's store of its own, and fills `funcs` with its exports in
// the table's order. Returns the store's context.
inline wasmtime_context_t* instantiate_reexport(const host_row* fns, int count, wasmtime_func_t* funcs) {
    std::string wat = reexport_module(fns, count);
    wasm_byte_vec_t wasm;
    if (wasmtime_wat2wasm(wat.data(), wat.size(), &wasm)) abort();
    if (wasmtime_module_new(g_engine, (const uint8_t*)wasm.data, wasm.size, &g_module)) abort();
    wasm_byte_vec_delete(&wasm);
    wasmtime_store_t* store = new_guest_store();
    if (!store) abort();
    wasmtime_context_t* context = wasmtime_store_context(store);
    wasmtime_instance_t instance;
    wasm_trap_t* trapped = nullptr;
    if (wasmtime_linker_instantiate(g_linker, context, g_module, &instance, &trapped) || trapped) abort();
    for (int i = 0; i < count; i++)
        if (!get_func(context, &instance, fns[i].name, &funcs[i])) abort();
    return context;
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

// What one call through the module came to.
struct call_outcome {
    bool stopped = false;  // it trapped
    std::string text;      // the trap's text
    int32_t value = 0;     // its result (0 when it has none or trapped)
};

// Calls `func` with `args` while guest memory outside `may_touch` is fenced off.
// A host function's trap comes back as a trap or, with no wasm frame between us
// and it, as an error carrying the same text; the sandbox's call treats both
// alike, and so does this.
inline call_outcome fenced_call(wasmtime_context_t* context, const wasmtime_func_t* func, const host_row& row,
                                const int32_t* args, const std::vector<range>& may_touch) {
    wasmtime_val_t vals[8], result = i32_val(0);
    for (int i = 0; i < row.params; i++) vals[i] = i32_val(args[i]);
    wasm_trap_t* trapped = nullptr;
    fence_memory(may_touch);
    wasmtime_error_t* error =
        wasmtime_func_call(context, func, vals, (size_t)row.params, &result, (size_t)row.results, &trapped);
    open_memory();
    call_outcome o;
    o.stopped = error || trapped;
    if (o.stopped) {
        wasm_byte_vec_t message;
        if (error)
            wasmtime_error_message(error, &message);
        else
            wasm_trap_message(trapped, &message);
        o.text.assign(message.data, strnlen(message.data, message.size));
        wasm_byte_vec_delete(&message);
        if (error) wasmtime_error_delete(error);
        if (trapped) wasm_trap_delete(trapped);
    } else if (row.results) {
        o.value = result.of.i32;
    }
    return o;
}

// What is wrong with the outcome against the trap that was due (null: none
// was), or null when nothing is.
inline const char* trap_problem(const char* due, const call_outcome& o) {
    if (due && !o.stopped) return "no trap where one was due";
    if (due && o.text.find(due) == std::string::npos) return "the trap carries the wrong text";
    if (!due && o.stopped) return "a trap where none was due";
    return nullptr;
}
