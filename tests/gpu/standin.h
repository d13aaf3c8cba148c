// tests/gpu/standin.h: the scripting side of the stand-in libwgpu_native.so, a
// test-only WebGPU library that records what the bridge passes and answers as a
// test scripts it. Tests that link the stand-in call these directly; a sandbox
// started on it is scripted through the STANDIN_SCRIPT environment variable, a
// ';'-separated list of the settings below written as name=value
// ("adapter=cpu;device=fail:no luck").
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// How the instance, adapter and device requests answer:
//   instance: "ok" | "null"
//   adapter:  "ok" | "cpu" (a software adapter) | "fail:<message>" | "never" | "null"
//   device:   "ok" | "fail:<message>" | "never" | "null"
//   info:     "ok" | "fail" (wgpuAdapterGetInfo fails)
//   answers:  "events" (callbacks run in wgpuInstanceProcessEvents, the default)
//             | "inline" (inside the call that made the request)
//   record:   "on" (the default) | "off" (calls are counted, not recorded)
void standin_set(const char* name, const char* value);

// One scripted reaction, armed for the next `count` calls of `call` (a WebGPU
// name such as "wgpuDeviceCreateBuffer"):
//   "scope_error"  a validation error with `message`, caught by the open error
//                  scope or else reported as uncaptured
//   "uncaptured"   the uncaptured-error callback runs with `message`
//   "lose_device"  the device-lost callback runs with `message`
//   "log_error", "log_warn", "log_info"  the log callback runs with `message`
//   "stderr"       `message` is written to the C library's stderr, as the
//                  libraries under wgpu-native write their complaints
//   "stderr_thread"  the same from a thread of the library's own
//   "null"         the call returns null
//   "never"        the request it makes (a map, an error-scope pop) never answers
//   "map_fail"     the mapping it starts fails with `message`
//   "invalid"      the recorded command is refused: its encoder's finish then
//                  reports `message` as a validation error, and submitting the
//                  commands ends the process, as wgpu-native does
//   "late"         the request is answered only after standin_release_late(),
//                  at the next wgpuInstanceProcessEvents, with status `message`
//                  ("ok" or "fail")
void standin_on(const char* call, const char* action, const char* message, int count);

// Lets the answers held by "late" go out at the next wgpuInstanceProcessEvents.
void standin_release_late();

// Forgets every reaction standin_on armed, used up or not.
void standin_clear_triggers();

// Frees the released objects kept so far: a later call naming one of them is
// then no longer told. For a harness that knows nothing refers to them.
void standin_forget_released();

// Calls that named an object after its release (a second release included),
// and the first of them as "<call> on #<id>" ("" while there is none).
size_t standin_released_uses();
const char* standin_first_released_use();

// The record: one line per call, "<name> <fields>", in call order.
size_t standin_call_count();
const char* standin_call(size_t index);
void standin_clear_calls();

// How many calls of `name` were made (also for the unrecorded, frequent ones:
// wgpuInstanceProcessEvents and wgpuDevicePoll).
size_t standin_count(const char* name);

// Objects of a kind ("buffer", "texture", "view", "sampler", "shader", "render
// pipeline", "compute pipeline", "bind group", "layout", "encoder", "command
// buffer", "render pass", "compute pass", "instance", "adapter", "device",
// "queue") made and not yet released.
int standin_live(const char* kind);

// The stand-in id of a WGPUBuffer the bridge holds (0 for null).
int standin_buffer_id(const void* buffer);

// The bytes of the buffer with stand-in id `id` (ids appear in the record as #n),
// or null; *size gets its size.
const uint8_t* standin_buffer_bytes(int id, uint64_t* size);
}
