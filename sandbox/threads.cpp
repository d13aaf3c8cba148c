// sandbox/threads.cpp: guest threads. "wasi" "thread-spawn" admits at most 64 at
// once and starts a detached native thread that instantiates the module again in
// a store of its own, over the same shared memory, and runs wasi_thread_start.
#include <pthread.h>
#include <stdlib.h>

#include <atomic>

#include "threads.h"
#include "guest.h"
#include "guest_memory.h"
#include "host_functions.h"
#include "report.h"
#include "startup.h"

namespace mallowbox {

constexpr size_t THREAD_STACK_BYTES = 8 * 1024 * 1024;

static std::atomic<int32_t> g_threads{0};   // admitted and not yet ended, set-up included
static std::atomic<uint32_t> g_next_tid{1};  // the last id handed out; never goes down
// Guest threads instantiate one at a time.
static pthread_mutex_t g_instantiate_lock = PTHREAD_MUTEX_INITIALIZER;

// What the spawn hands to the new thread, which frees it first thing.
struct start_record {
    int32_t id;
    int32_t argument;  // the guest's start argument, unchanged
};

static void* wasm_thread(void* data) {
    start_record start = *(start_record*)data;
    free(data);

    wasmtime_store_t* store = new_guest_store();  // the main store's limits and an empty WASI
    if (store) {
        wasmtime_context_t* context = wasmtime_store_context(store);
        wasmtime_instance_t instance;
        wasm_trap_t* trapped = nullptr;
        pthread_mutex_lock(&g_instantiate_lock);
        wasmtime_error_t* error = wasmtime_linker_instantiate(g_linker, context, g_module, &instance, &trapped);
        pthread_mutex_unlock(&g_instantiate_lock);
        wasmtime_func_t entry;
        if (error || trapped) {
            fail("instantiate", error, error ? nullptr : trapped);
        } else if (get_func(context, &instance, "wasi_thread_start", &entry)) {
            wasmtime_val_t args[2] = {i32_val(start.id), i32_val(start.argument)};
            call(context, &entry, "thread", args, 2, nullptr, 0);
        }
        wasmtime_store_delete(store);
    }
    release_store_tables();  // before the count: a spawn admitted next finds them free
    g_threads.fetch_sub(1);
    return nullptr;
}

// "wasi" "thread-spawn"(argument) -> the new thread's id, or -1
HOST_CALLBACK(host_thread_spawn) {
    set_result(results, -1);
    int32_t argument = arg(args, 0);
    // Add first, then test: concurrent spawns can never admit a 65th thread.
    if (g_threads.fetch_add(1) + 1 > THREADS_MAX) {
        g_threads.fetch_sub(1);
        return nullptr;
    }
    // The new store's tables come out of the guest's budget: a guest that holds
    // all of it gets no more threads, as at the limit of 64.
    if (!reserve_store_tables()) {
        g_threads.fetch_sub(1);
        return nullptr;
    }
    start_record* start = (start_record*)malloc(sizeof(start_record));
    if (!start) {
        release_store_tables();
        g_threads.fetch_sub(1);
        return nullptr;
    }
    int32_t id = (int32_t)((g_next_tid.fetch_add(1) + 1) & 0x1FFFFFFF);
    start->id = id;
    start->argument = argument;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
    pthread_t thread;
    int started = pthread_create(&thread, &attr, wasm_thread, start);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        free(start);
        release_store_tables();
        g_threads.fetch_sub(1);  // the id stays spent
        return nullptr;
    }
    set_result(results, id);
    return nullptr;
}

}  // namespace mallowbox
