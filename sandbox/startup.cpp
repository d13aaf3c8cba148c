// sandbox/startup.cpp: start-up, in its fixed order: sandbox_init, which the
// unit tests, fuzzers and benchmarks call too, as far as they need it, and the
// sandbox's own entry. Everything here runs once on the main thread before any
// other thread exists; nothing created here is ever released.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "mallowbox.h"

namespace mallowbox {

const char* g_assets_dir;
const char* g_store_path;
bool g_parent_clock;

int64_t g_start_ms;
wasm_engine_t* g_engine;
wasmtime_module_t* g_module;
wasmtime_linker_t* g_linker;

constexpr long MODULE_MAX_BYTES = 16 * 1024 * 1024;

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Reads the whole module file, 1 byte to 16 MiB, a regular file only. Null on
// any failure.
static uint8_t* read_module(const char* path, size_t* size_out) {
    int fd = open_regular(path, O_RDONLY);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    uint8_t* bytes = nullptr;
    long size = -1;
    if (!file) goto failed;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    // One unsigned test refuses an empty file, a failed ftell (-1) and a large file.
    if ((unsigned long)size - 1 > (unsigned long)MODULE_MAX_BYTES - 1 || fseek(file, 0, SEEK_SET) != 0)
        goto failed;
    bytes = (uint8_t*)malloc((size_t)size);
    if (!bytes) goto failed;
    if (fread(bytes, 1, (size_t)size, file) != (size_t)size) goto failed;
    fclose(file);
    *size_out = (size_t)size;
    return bytes;
failed:
    free(bytes);
    if (file)
        fclose(file);  // and fd with it
    else if (fd >= 0)
        close(fd);
    return nullptr;
}

// The engine takes whether to read the guest's debug information, for the file
// and line of each frame of a trap's backtrace, from WASMTIME_BACKTRACE_DETAILS
// when its configuration is made: the C API has no setting of its own for it.
// It is set for that moment and the environment then given back as it was. A
// module without debug information costs nothing by it; the compiler's process
// is forked with the engine, so what it compiles deserializes here.
constexpr char BACKTRACE_DETAILS[] = "WASMTIME_BACKTRACE_DETAILS";

static wasm_config_t* config_with_backtrace_details() {
    const char* was = getenv(BACKTRACE_DETAILS);
    char* saved = was ? strdup(was) : nullptr;
    setenv(BACKTRACE_DETAILS, "1", 1);
    wasm_config_t* config = wasm_config_new();
    if (saved)
        setenv(BACKTRACE_DETAILS, saved, 1);
    else
        unsetenv(BACKTRACE_DETAILS);
    free(saved);
    return config;
}

wasm_engine_t* make_engine() {
    wasm_config_t* config = config_with_backtrace_details();
    wasmtime_config_wasm_threads_set(config, true);
    wasmtime_config_shared_memory_set(config, true);
    wasmtime_config_wasm_simd_set(config, true);
    wasmtime_config_wasm_exceptions_set(config, true);
    wasmtime_config_wasm_tail_call_set(config, true);
    wasmtime_config_wasm_relaxed_simd_set(config, true);
    wasmtime_config_cranelift_opt_level_set(config, WASMTIME_OPT_LEVEL_SPEED);
    budget_guest_memories(config);
    return wasm_engine_new_with_config(config);
}

// A parent may start us with descriptor 0, 1 or 2 closed. The next file we open
// would take that number: log records would go into the save, or an asset be
// read as input. /dev/null in each gap gives the link an empty input or an
// output that goes nowhere, which it handles like any other.
static void fill_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = open("/dev/null", O_RDWR);  // the lowest free number: fd itself
        if (null > 2) close(null);
    }
}

bool sandbox_init(const sandbox_config* config) {
    g_assets_dir = config->assets_dir;
    g_store_path = config->store_path;
    g_parent_clock = config->parent_clock;

    if (config->frame_path && !open_frame_buffer(config->frame_path)) {
        int error = errno;
        fprintf(stderr, "mallowbox: can't open the frame buffer %s for '%s' (%s)\n", config->frame_path,
                config->engine_name ? config->engine_name : "", strerror(error));
        return false;
    }

    // A parent that closes its end must give us write errors, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit must make a store write fail, not end the process.
    signal(SIGXFSZ, SIG_IGN);
    if (g_store_path) store_clean_up(g_store_path);

    size_t module_size = 0;
    uint8_t* module_bytes = nullptr;
    if (config->module_path) {
        module_bytes = read_module(config->module_path, &module_size);
        if (!module_bytes) {
            fprintf(stderr, "mallowbox: can't read module %s\n", config->module_path);
            return false;
        }
    }

    // The locks are ready from the start (static initialisers); of the queue event
    // only its condition variable's clock is left to set.
    init_queue_event();
    init_watch(config->watchdog_ms);
    g_start_ms = monotonic_ns() / 1000000;
    if (config->stage < START_ENGINE && !module_bytes) return true;

    if (const char* look = module_bytes ? module_look(module_bytes, module_size) : nullptr) {
        fprintf(stderr, "mallowbox: compile: %s\n", look);
        free(module_bytes);
        return false;
    }
    g_engine = make_engine();
    if (module_bytes) {
        bool compiled = compile_module(module_bytes, module_size);
        free(module_bytes);
        if (!compiled) return false;
    }
    if (config->stage < START_LINKER) return true;

    g_linker = wasmtime_linker_new(g_engine);
    wasmtime_error_t* error = wasmtime_linker_define_wasi(g_linker);
    if (error) {
        fail("define wasi", error, nullptr);
        return false;
    }
    if (config->stage < START_HOST_FUNCTIONS) return true;
    return register_host_functions();
}

// The guest's WASI sees nothing of ours: no arguments, environment or
// directories, and its standard streams are not ours (stdout carries records).
wasmtime_store_t* new_guest_store() {
    wasmtime_store_t* store = wasmtime_store_new(g_engine, nullptr, nullptr);
    limit_store(store);
    wasmtime_error_t* error = wasmtime_context_set_wasi(wasmtime_store_context(store), wasi_config_new());
    if (!error) return store;
    fail("wasi", error, nullptr);
    wasmtime_store_delete(store);
    return nullptr;
}

int mallowbox_main(int argc, char** argv) {
    fill_standard_descriptors();
    sandbox_config config;
    if (!parse_command_line(argc, argv, &config)) {
        fputs(USAGE_LINE, stderr);
        return 2;
    }
    if (!sandbox_init(&config)) return 1;
    wasmtime_store_t* store = new_guest_store();  // the main store, for the rest of the run
    if (!store) return 1;

    // The threads only now: the compiler's process is forked from a process of
    // one thread. The watcher and the input thread are there before the guest's
    // first call, which may never return.
    start_output();
    if (!start_watch()) {
        fputs("mallowbox: can't start the watcher thread\n", stderr);
        return 1;
    }
    // _initialize and ollix_init may have started guest threads that are writing.
    if (!start_reading_input() || !start_guest(wasmtime_store_context(store))) {
        stop_writers();
        return 1;
    }
    return run_main_loop();
}

}  // namespace mallowbox
