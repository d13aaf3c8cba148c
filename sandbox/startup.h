// sandbox/startup.h: start-up (startup.cpp).
#pragma once

#include <stdint.h>
#include <wasmtime.h>

namespace mallowbox {

// How far sandbox_init goes; each stage includes those before it. The sandbox
// goes all the way; a harness stops where what it exercises is ready.
enum startup_stage {
    START_STATE,           // the frame buffer, the signals, the queue event and the clock origin
    START_ENGINE,          // then the engine, and the module compiled when one is named
    START_LINKER,          // then the linker with WASI
    START_HOST_FUNCTIONS,  // then every host function: all a guest's instance needs
};

// What start-up is given: the command line's settings (pointing into argv, never
// copied) and how far to go. Zero-filled, it asks for the process state alone.
struct sandbox_config {
    const char* frame_path;   // -frame; null (harnesses only): no frame buffer is opened
    const char* module_path;  // -module; null (harnesses only): no module is read
    const char* engine_name;  // -engine, shown in the frame-buffer failure only
    const char* assets_dir;   // -assets, or null
    const char* store_path;   // -store, or null
    bool parent_clock;        // -clock parent: the parent's IN_STEP records pace the loop
    int32_t watchdog_ms;      // -watchdog: the longest a guest call on the main thread may run; 0: no bound
    const char* cache_dir;    // -cache: the folder of compiled modules, or null (compile every time)
    startup_stage stage;      // how far sandbox_init goes; the command line asks for all of it
};

// The command line's settings, kept for the run: set by sandbox_init, read-only after.
extern const char* g_assets_dir;  // -assets, or null
extern const char* g_store_path;  // -store, or null
extern bool g_parent_clock;       // -clock parent

// What start-up makes, once, on the main thread; never released.
extern int64_t g_start_ms;           // monotonic clock at start-up, whole ms
extern wasm_engine_t* g_engine;      // the one engine, from make_engine
extern wasmtime_module_t* g_module;  // the compiled guest module
extern wasmtime_linker_t* g_linker;  // WASI, every host function, the shared memory

// Start-up in the sandbox's fixed order, as far as config->stage: opens the frame
// buffer (when named), ignores SIGPIPE and SIGXFSZ, clears a store's leftover
// temporary file, maps the module (when named), makes the queue event and the
// clock origin, then the engine and the module's code (the cache's entry, or
// compiled), the linker with WASI and the host functions. False when start-up must end with status 1; its line
// is printed. Once per process, on its only thread.
bool sandbox_init(const sandbox_config* config);

// A new engine as the sandbox runs guests: threads and shared memory for the
// guest's threads, the proposals a current clang emits, and Cranelift
// optimising for speed. No fuel, no epochs. (The benchmarks' bare programs use
// it too, so that they compare like with like.)
wasm_engine_t* make_engine();

// Adds the names of make_engine's settings to a hash: the module cache's key.
struct sha256_state;
void hash_engine_settings(sha256_state* s);

// A store for one instance of the guest, bounded by limit_store, with a WASI
// context that hands the guest nothing of ours. Null when the WASI context is
// refused (its line is printed, as "wasi").
wasmtime_store_t* new_guest_store();

// Runs the whole sandbox; returns the exit status of a start-up failure (the
// other ends of the process leave through _exit).
int mallowbox_main(int argc, char** argv);

// Reads the monotonic clock in nanoseconds.
int64_t monotonic_ns();

}  // namespace mallowbox
