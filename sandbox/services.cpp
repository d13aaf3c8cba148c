// sandbox/services.cpp: the core host functions of the "ollix" module: showing a
// frame, the clock and processor count, logging, the tick rate, input-mode and
// rumble requests, and data and audio to the parent within its grants.
// Any guest thread may call any of them.
#include <stdio.h>
#include <unistd.h>

#include "host_functions.h"

constexpr uint32_t LOG_MAX_BYTES = 4096;
constexpr int32_t SEND_MAX_BYTES = 4096;
constexpr int32_t AUDIO_MAX_FRAMES = 8192;
constexpr int32_t TICK_MAX_HZ = 240;

static int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : value > high ? high : value;
}

static void store_i32le(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

HOST_CALLBACK(host_present) {
    int32_t width = arg_i32(args, 1), height = arg_i32(args, 2);
    if (width <= 0 || height <= 0 || (uint32_t)width > g_cap_w || (uint32_t)height > g_cap_h)
        return trap("present: size out of range");
    uint8_t* pixels = wasm_ptr((uint32_t)arg_i32(args, 0), (uint64_t)width * (uint64_t)height * 4);
    if (!pixels) return trap("present: pixels out of bounds");
    publish_frame(pixels, width, height, (uint32_t)arg_i32(args, 3), (uint32_t)width * 4);
    return nullptr;
}

HOST_CALLBACK(host_input_pending) {
    set_result(results, g_pending.load() > 0 || g_eof.load() ? 1 : 0);
    return nullptr;
}

HOST_CALLBACK(host_cpu_count) {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    set_result(results, count < 1 ? 1 : count > 64 ? 64 : (int32_t)count);
    return nullptr;
}

HOST_CALLBACK(host_frame_capacity) {
    uint8_t* width_out = wasm_ptr((uint32_t)arg_i32(args, 0), 4);
    uint8_t* height_out = width_out ? wasm_ptr((uint32_t)arg_i32(args, 1), 4) : nullptr;
    if (!height_out) return trap("frame_capacity: pointer out of bounds");
    store_i32le(width_out, g_cap_w);
    store_i32le(height_out, g_cap_h);  // with both offsets equal the height wins
    return nullptr;
}

HOST_CALLBACK(host_log) {
    uint32_t length = (uint32_t)arg_i32(args, 1);
    if (length > LOG_MAX_BYTES) return nullptr;
    uint8_t* text = wasm_ptr((uint32_t)arg_i32(args, 0), length);
    if (!text) return nullptr;
    write_record_full(OUT_LOG, 0, (uint16_t)length, 0, 0, text, length);
    return nullptr;
}

HOST_CALLBACK(host_quit) {
    end_as_guest_asked(arg_i32(args, 0));
}

HOST_CALLBACK(host_time_ms) {
    if (g_parent_clock) {
        set_result(results, virtual_time_ms());
        return nullptr;
    }
    uint32_t now_ms = (uint32_t)(monotonic_ns() / 1000000);
    set_result(results, (int32_t)(now_ms - (uint32_t)g_start_ms));
    return nullptr;
}

HOST_CALLBACK(host_set_tick) {
    int32_t rate = clamp(arg_i32(args, 0), 0, TICK_MAX_HZ);
    g_tick_hz.exchange(rate);
    write_record_full(OUT_TICK, 0, 0, (int16_t)rate, 0, nullptr, 0);
    event_signal();  // the main loop applies the new rate at its next pass
    return nullptr;
}

HOST_CALLBACK(host_text_input) {
    write_record_full(OUT_TEXT_INPUT, 0, 0, arg_i32(args, 0) != 0 ? 1 : 0, 0, nullptr, 0);
    return nullptr;
}

HOST_CALLBACK(host_mouse_mode) {
    int32_t mode = arg_i32(args, 0);
    write_record_full(OUT_MOUSE_MODE, 0, 0, (int16_t)(mode >= 0 && mode <= 3 ? mode : 0), 0, nullptr, 0);
    return nullptr;
}

HOST_CALLBACK(host_pad_rumble) {
    write_record_full(OUT_RUMBLE, (uint8_t)clamp(arg_i32(args, 0), 0, 3),
                      (uint16_t)clamp(arg_i32(args, 3), 0, 65535), (int16_t)clamp(arg_i32(args, 1), 0, 32767),
                      (int16_t)clamp(arg_i32(args, 2), 0, 32767), nullptr, 0);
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
HOST_CALLBACK(host_send) {
    set_result(results, 0);
    int32_t length = arg_i32(args, 1);
    if (length < 1 || length > SEND_MAX_BYTES) return nullptr;
    if (g_send_room.load() < length) return nullptr;
    uint8_t* data = wasm_ptr((uint32_t)arg_i32(args, 0), (uint64_t)length);
    if (!data) return trap("send: data out of bounds");
    if (!take_room(&g_send_room, length)) return nullptr;
    if (write_record_full(OUT_SEND, 0, (uint16_t)length, 0, 0, data, (size_t)length))
        set_result(results, length);
    else
        g_send_room.fetch_add(length);
    return nullptr;
}

HOST_CALLBACK(host_send_room) {
    set_result(results, clamp(g_send_room.load(), 0, SEND_MAX_BYTES));
    return nullptr;
}

// As many frames as the allowance holds, taken in one atomic step like send's.
HOST_CALLBACK(host_audio_write) {
    set_result(results, 0);
    int32_t count = arg_i32(args, 1);
    if (count <= 0) return nullptr;
    int32_t room = g_audio_room.load(), n;
    uint8_t* frames;
    do {
        if (room <= 0) return nullptr;
        n = count < room ? count : room;
        if (n > AUDIO_MAX_FRAMES) n = AUDIO_MAX_FRAMES;
        frames = wasm_ptr((uint32_t)arg_i32(args, 0), (uint64_t)n * 4);
        if (!frames) return trap("audio_write: frames out of bounds");
    } while (!g_audio_room.compare_exchange_weak(room, room - n));
    if (write_record_full(OUT_AUDIO, 0, (uint16_t)n, 0, 0, frames, (size_t)n * 4))
        set_result(results, n);
    else
        g_audio_room.fetch_add(n);
    return nullptr;
}

HOST_CALLBACK(host_audio_room) {
    int32_t room = g_audio_room.load();
    set_result(results, room < 0 ? 0 : room);
    return nullptr;
}
