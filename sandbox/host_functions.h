// sandbox/host_functions.h: the host callbacks the guest imports, by the file that
// defines them. guest.cpp registers them in one table, in their fixed order; their
// form and argument helpers are those of every host function (host_call.h).
#pragma once

#include "host_call.h"

namespace mallowbox {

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

}  // namespace mallowbox
