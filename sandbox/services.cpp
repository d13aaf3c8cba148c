// sandbox/services.cpp: the core host functions of the "ollix" module: showing a
// frame, the clock and processor count, logging, the tick rate, input-mode and
// rumble requests, and data and audio to the parent within its grants.
// Any guest thread may call any of them.
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "exit.h"
#include "frame.h"
#include "guest.h"
#include "host_functions.h"
#include "standard_input.h"
#include "loop.h"
#include "standard_output.h"
#include "startup.h"

namespace mallowbox {

constexpr uint32_t LOG_MAX_BYTES = 4096;
constexpr int32_t SEND_MAX_BYTES = 4096;
constexpr int32_t AUDIO_MAX_FRAMES = 8192;
constexpr int32_t TICK_MAX_HZ = 240;

static int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

// present(pixels, width, height, flags)
HOST_CALLBACK(host_present) {
    uint32_t pixels = (uint32_t)arg(args, 0);
    int32_t width = arg(args, 1), height = arg(args, 2);
    uint32_t flags = (uint32_t)arg(args, 3);
    if (width <= 0 || height <= 0 || (uint32_t)width > g_cap_w || (uint32_t)height > g_cap_h)
        return trap("present: size out of range");
    uint8_t* rows = wasm_ptr(pixels, (uint64_t)width * (uint64_t)height * 4);
    if (!rows) return trap("present: pixels out of bounds");
    publish_frame(rows, width, height, flags, (uint32_t)width * 4);
    return nullptr;
}

// input_pending() -> 1 when records wait or input has ended
HOST_CALLBACK(host_input_pending) {
    set_result(results, g_pending.load() > 0 || g_eof.load() ? 1 : 0);
    return nullptr;
}

// cpu_count() -> 1..64
HOST_CALLBACK(host_cpu_count) {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    set_result(results, count < 1 ? 1 : count > 64 ? 64 : (int32_t)count);
    return nullptr;
}

// frame_capacity(width_out, height_out)
HOST_CALLBACK(host_frame_capacity) {
    uint32_t width_out = (uint32_t)arg(args, 0), height_out = (uint32_t)arg(args, 1);
    uint8_t* width_at = wasm_ptr(width_out, 4);
    uint8_t* height_at = width_at ? wasm_ptr(height_out, 4) : nullptr;
    if (!height_at) return trap("frame_capacity: pointer out of bounds");
    store_u32le(width_at, g_cap_w);
    store_u32le(height_at, g_cap_h);  // with both offsets equal the height wins
    return nullptr;
}

// log(text, length): never traps
HOST_CALLBACK(host_log) {
    uint32_t text = (uint32_t)arg(args, 0), length = (uint32_t)arg(args, 1);
    if (length > LOG_MAX_BYTES) return nullptr;
    uint8_t* bytes = wasm_ptr(text, length);
    if (!bytes) return nullptr;
    write_record_full(OUT_LOG, 0, (uint16_t)length, 0, 0, bytes, length);
    return nullptr;
}

// quit(status): does not return
HOST_CALLBACK(host_quit) {
    int32_t status = arg(args, 0);
    end_as_guest_asked(status);
}

// time_ms() -> milliseconds since start-up, modulo 2^32
HOST_CALLBACK(host_time_ms) {
    if (g_parent_clock) {
        set_result(results, virtual_time_ms());
        return nullptr;
    }
    uint32_t now_ms = (uint32_t)(monotonic_ns() / 1000000);
    set_result(results, (int32_t)(now_ms - (uint32_t)g_start_ms));
    return nullptr;
}

// set_tick(rate)
HOST_CALLBACK(host_set_tick) {
    int32_t rate = arg(args, 0);
    int32_t clamped = clamp(rate, 0, TICK_MAX_HZ);
    g_tick_hz.exchange(clamped);
    write_record_full(OUT_TICK, 0, 0, (int16_t)clamped, 0, nullptr, 0);
    event_signal();  // the main loop applies the new rate at its next pass
    return nullptr;
}

// text_input(on)
HOST_CALLBACK(host_text_input) {
    int32_t on = arg(args, 0);
    write_record_full(OUT_TEXT_INPUT, 0, 0, on != 0 ? 1 : 0, 0, nullptr, 0);
    return nullptr;
}

// mouse_mode(mode)
HOST_CALLBACK(host_mouse_mode) {
    int32_t mode = arg(args, 0);
    write_record_full(OUT_MOUSE_MODE, 0, 0, (int16_t)(mode >= 0 && mode <= 3 ? mode : 0), 0, nullptr, 0);
    return nullptr;
}

// pad_rumble(pad, first, second, third): sub, a, b and len of the record
HOST_CALLBACK(host_pad_rumble) {
    int32_t pad = arg(args, 0), first = arg(args, 1), second = arg(args, 2), third = arg(args, 3);
    write_record_full(OUT_RUMBLE, (uint8_t)clamp(pad, 0, 3), (uint16_t)clamp(third, 0, 65535),
                      (int16_t)clamp(first, 0, 32767), (int16_t)clamp(second, 0, 32767), nullptr, 0);
    return nullptr;
}

// Takes `amount` out of an allowance in one atomic step, all or nothing, so
// that threads racing for the last of a grant never take more than it holds.
static bool take_room(std::atomic<int32_t>* room, int32_t amount) {
    int32_t have = room->load();
    while (have >= amount)
        if (room->compare_exchange_weak(have, have - amount)) return true;
    return false;
}

// Length and allowance are tested before memory, so a call with no allowance
// answers 0 whatever its range. The allowance is taken before the record is
// written and given back when the write fails.
// send(data, length) -> bytes sent
HOST_CALLBACK(host_send) {
    set_result(results, 0);
    uint32_t data = (uint32_t)arg(args, 0);
    int32_t length = arg(args, 1);
    if (length < 1 || length > SEND_MAX_BYTES) return nullptr;
    if (g_send_room.load() < length) return nullptr;
    uint8_t* bytes = wasm_ptr(data, (uint64_t)length);
    if (!bytes) return trap("send: data out of bounds");
    if (!take_room(&g_send_room, length)) return nullptr;
    if (write_record_full(OUT_SEND, 0, (uint16_t)length, 0, 0, bytes, (size_t)length))
        set_result(results, length);
    else
        g_send_room.fetch_add(length);
    return nullptr;
}

// send_room() -> 0..4096
HOST_CALLBACK(host_send_room) {
    set_result(results, clamp(g_send_room.load(), 0, SEND_MAX_BYTES));
    return nullptr;
}

// As many frames as the allowance holds, taken in one atomic step like send's.
// audio_write(frames, count) -> frames taken
HOST_CALLBACK(host_audio_write) {
    set_result(results, 0);
    uint32_t frames = (uint32_t)arg(args, 0);
    int32_t count = arg(args, 1);
    if (count <= 0) return nullptr;
    int32_t room = g_audio_room.load(), n;
    uint8_t* bytes;
    do {
        if (room <= 0) return nullptr;
        n = count < room ? count : room;
        if (n > AUDIO_MAX_FRAMES) n = AUDIO_MAX_FRAMES;
        bytes = wasm_ptr(frames, (uint64_t)n * 4);
        if (!bytes) return trap("audio_write: frames out of bounds");
    } while (!g_audio_room.compare_exchange_weak(room, room - n));
    if (write_record_full(OUT_AUDIO, 0, (uint16_t)n, 0, 0, bytes, (size_t)n * 4))
        set_result(results, n);
    else
        g_audio_room.fetch_add(n);
    return nullptr;
}

// audio_room() -> 0 or more
HOST_CALLBACK(host_audio_room) {
    int32_t room = g_audio_room.load();
    set_result(results, room < 0 ? 0 : room);
    return nullptr;
}

}  // namespace mallowbox
