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
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "startup.h"
#include "command_line.h"
#include "compile.h"
#include "cut_short.h"
#include "digest.h"
#include "exit.h"
#include "frame.h"
#include "guest.h"
#include "guest_memory.h"
#include "standard_input.h"
#include "loop.h"
#include "module_cache.h"
#include "module_look.h"
#include "report.h"
#include "standard_output.h"
#include "storage.h"
#include "watch.h"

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

// Maps the whole module file, 1 byte to 16 MiB, a regular file only: a warm
// start only hashes it, and reading it into memory would cost more than the rest
// of such a start. Null on any failure.
static const uint8_t* map_module(const char* path, size_t* size_out) {
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat st;
    void* map = MAP_FAILED;
    // One unsigned test refuses an empty file and a large one.
    if (fstat(fd, &st) == 0 && (unsigned long)st.st_size - 1 <= (unsigned long)MODULE_MAX_BYTES - 1)
        map = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);  // the mapping keeps the file
    if (map == MAP_FAILED) return nullptr;
    *size_out = (size_t)st.st_size;
    return (const uint8_t*)map;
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

// The engine's settings, each a row: make_engine applies them in this order, and
// the module cache's key hashes their names, so that code made under other
// settings is never looked up. Change a setting's effect, change its name.
struct engine_setting {
    const char* name;
    void (*apply)(wasm_config_t* config);
};
static const engine_setting ENGINE_SETTINGS[] = {
    {"threads", [](wasm_config_t* c) { wasmtime_config_wasm_threads_set(c, true); }},
    {"shared memory", [](wasm_config_t* c) { wasmtime_config_shared_memory_set(c, true); }},
    {"simd", [](wasm_config_t* c) { wasmtime_config_wasm_simd_set(c, true); }},
    {"exceptions", [](wasm_config_t* c) { wasmtime_config_wasm_exceptions_set(c, true); }},
    {"tail calls", [](wasm_config_t* c) { wasmtime_config_wasm_tail_call_set(c, true); }},
    {"relaxed simd", [](wasm_config_t* c) { wasmtime_config_wasm_relaxed_simd_set(c, true); }},
    {"cranelift for speed", [](wasm_config_t* c) { wasmtime_config_cranelift_opt_level_set(c, WASMTIME_OPT_LEVEL_SPEED); }},
    {"guest memory budget", budget_guest_memories},
    {"backtrace details", nullptr},  // set as the configuration is made: config_with_backtrace_details
};

wasm_engine_t* make_engine() {
    wasm_config_t* config = config_with_backtrace_details();
    for (const engine_setting& setting : ENGINE_SETTINGS)
        if (setting.apply) setting.apply(config);
    return wasm_engine_new_with_config(config);
}

void hash_engine_settings(sha256_state* s) {
    for (const engine_setting& setting : ENGINE_SETTINGS) sha256_add(s, setting.name, strlen(setting.name) + 1);
}

// The module's code into g_module: the cache's entry when it holds one for these
// bytes, else compiled (and the entry written after start-up).
static bool make_module(const uint8_t* mapped, size_t size, const char* cache_dir) {
    bool cached = cache_dir && open_cache(cache_dir);
    cache_key key;
    if (cached) {
        module_key(mapped, size, &key);
        if (load_cached_module(&key)) return true;
    }
    // A copy of our own: what is compiled is what the key names, whatever the file
    // does now, and the child never reads a mapping that may be cut short.
    uint8_t* copy = (uint8_t*)malloc(size);
    if (!copy) {
        fputs("mallowbox: compile: no memory for the module\n", stderr);
        return false;
    }
    memcpy(copy, mapped, size);
    if (cached) module_key(copy, size, &key);
    bool compiled = compile_module(copy, size, cached ? &key : nullptr);
    free(copy);
    return compiled;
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
    const uint8_t* module = nullptr;
    if (config->module_path) {
        module = map_module(config->module_path, &module_size);
        char line[4200];
        snprintf(line, sizeof line, "mallowbox: can't read module %s\n", config->module_path);
        if (!module) {
            fputs(line, stderr);
            return false;
        }
        end_if_cut_short(module, module_size, line);
    }

    // The locks are ready from the start (static initialisers); of the queue event
    // only its condition variable's clock is left to set.
    init_wake_flag();
    init_watch(config->watchdog_ms);
    g_start_ms = monotonic_ns() / 1000000;
    if (config->stage < START_ENGINE && !module) return true;

    if (const char* look = module ? module_look(module, module_size) : nullptr) {
        fprintf(stderr, "mallowbox: compile: %s\n", look);
        return false;
    }
    g_engine = make_engine();
    if (module) {
        bool made = make_module(module, module_size, config->cache_dir);
        forget_cut_short(module);
        unmap_after_start(module, module_size);
        if (!made) return false;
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

// What follows sandbox_init: the main store, the threads and the guest's start.
// False when start-up must end with status 1 (its line is printed).
static bool start_game() {
    wasmtime_store_t* store = new_guest_store();  // the main store, for the rest of the run
    if (!store) return false;

    // The threads only now: the compiler's process is forked from a process of
    // one thread. The watcher and the input thread are there before the guest's
    // first call, which may never return.
    start_output();
    if (!start_watch()) {
        fputs("mallowbox: can't start the watcher thread\n", stderr);
        return false;
    }
    // _initialize and ollix_init may have started guest threads that are writing.
    if (!start_reading_input() || !start_guest(wasmtime_store_context(store))) {
        stop_writers();
        return false;
    }
    return true;
}

int mallowbox_main(int argc, char** argv) {
    fill_standard_descriptors();
    sandbox_config config;
    if (!parse_command_line(argc, argv, &config)) {
        fputs(USAGE_LINE, stderr);
        return 2;
    }
    if (!sandbox_init(&config)) return 1;
    bool started = start_game();
    compile_after_start(started);
    if (!started) return 1;
    return run_main_loop();
}

}  // namespace mallowbox
