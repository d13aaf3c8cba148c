// sandbox/host_functions.h: the host callbacks the guest imports, by the file that
// defines them. guest.cpp registers them in one table, in their fixed order.
#pragma once

#include "mallowbox.h"

#define HOST_CALLBACK(name)                                                                  \
    wasm_trap_t* name([[maybe_unused]] void* env, [[maybe_unused]] wasmtime_caller_t* caller,        \
                      [[maybe_unused]] const wasmtime_val_t* args, [[maybe_unused]] size_t nargs,   \
                      [[maybe_unused]] wasmtime_val_t* results, [[maybe_unused]] size_t nresults)

// services.cpp: frames, clock, logging, input modes, data and audio to the parent.
HOST_CALLBACK(host_present);
HOST_CALLBACK(host_input_pending);
HOST_CALLBACK(host_cpu_count);
HOST_CALLBACK(host_frame_capacity);
HOST_CALLBACK(host_log);
HOST_CALLBACK(host_quit);
HOST_CALLBACK(host_time_ms);
HOST_CALLBACK(host_set_tick);
HOST_CALLBACK(host_text_input);
HOST_CALLBACK(host_mouse_mode);
HOST_CALLBACK(host_pad_rumble);
HOST_CALLBACK(host_send);
HOST_CALLBACK(host_send_room);
HOST_CALLBACK(host_audio_write);
HOST_CALLBACK(host_audio_room);

// storage.cpp: assets by hash and the save store.
HOST_CALLBACK(host_asset_size);
HOST_CALLBACK(host_asset_read);
HOST_CALLBACK(host_store_read);
HOST_CALLBACK(host_store_write);

// threads.cpp: "wasi" "thread-spawn".
HOST_CALLBACK(host_thread_spawn);

// The i32 argument i, as the guest passed it.
inline int32_t arg_i32(const wasmtime_val_t* args, size_t i) {
    return args[i].of.i32;
}

// Sets the one i32 result.
inline void set_result(wasmtime_val_t* results, int32_t value) {
    results[0] = i32_val(value);
}
