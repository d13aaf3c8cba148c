// tools/trace.cpp: records decoded into words for --verbose, and the send path
// that traces them.
#include "trace.h"

#include <stdio.h>

#include "ollix_input.h"
#include "printable.h"
#include "script.h"

namespace {

// Turns records into one line of words each on standard error while tracing is on. trace_send and
// trace_output are the two ways in; both leave the decoding to record_describe and the direction
// to print_line, where "in" means towards the sandbox. A mouse mode outside 0 to 3 reads as
// "unknown", so a value from the game can't index past the names.
const char* mouse_mode_name(int mode) {
    static const char* const names[] = {"normal", "hidden", "relative", "confined"};
    return mode >= 0 && mode < 4 ? names[mode] : "unknown";
}

constexpr size_t SHOWN_SEND_BYTES = 32;  // of a send's payload

void print_line(bool output, const std::string& words) {
    fprintf(stderr, "trace %s: %s\n", output ? "out" : "in", words.c_str());
}

}  // namespace

std::string record_describe(bool output, const record_header& h, const uint8_t* payload, size_t count) {
    auto n = [](long v) { return std::to_string(v); };
    if (!output) {
        if (h.type == IN_AUDIO_ROOM) return "audio-room " + n(h.len) + " frames";
        if (h.type == IN_SEND_ROOM) return "send-room " + n(h.len) + " x 64 bytes";
        if (h.type == IN_STEP) return "step of " + n(h.len) + " ms";
        std::string bytes((const char*)payload, count);
        return printable(script_format_record(h, bytes));
    }
    switch ((output_type)h.type) {  // no default: a row without its words fails the build
    case OUT_SEND: {
        // A payload of 100 bytes shows its first 32 and then dots, while one of 32 or fewer is
        // shown whole; the length printed before it comes from the header either way.
        size_t shown = count < SHOWN_SEND_BYTES ? count : SHOWN_SEND_BYTES;
        return "send " + n(h.len) + " bytes \"" + printable(payload, shown) + (shown < count ? "\"..." : "\"");
    }
    case OUT_AUDIO: return "audio " + n(h.len) + " frames";
    case OUT_TICK: return "tick " + n(h.a) + " per second";
    case OUT_LOG: return "log " + printable(payload, count);
    case OUT_FRAME: return "frame " + n(h.len);  // the frame number's low 16 bits
    case OUT_TEXT_INPUT: return std::string("text-input ") + (h.a ? "on" : "off");
    case OUT_MOUSE_MODE: return "mouse-mode " + n(h.a) + " " + mouse_mode_name(h.a);
    case OUT_RUMBLE:
        return "rumble pad " + n(h.sub) + " low " + n(h.a) + " high " + n(h.b) + " for " + n(h.len) + " ms";
    }
    // Reached by a type that matches no case, since the cast accepts values outside the enum's
    // names.
    return "type " + n(h.type) + " sub " + n(h.sub) + " len " + n(h.len) + " a " + n(h.a) + " b " + n(h.b);
}

bool trace_send(record_trace* t, sandbox* s, const record_header& r, const std::string& payload) {
    bool sent = sandbox_send(s, r.type, r.sub, r.len, r.a, r.b, payload.data(), payload.size());
    // Printed whether or not the send worked, so a line here doesn't prove delivery; the caller
    // learns that from the result.
    if (t && t->on) print_line(false, record_describe(false, r, (const uint8_t*)payload.data(), payload.size()));
    return sent;
}

void trace_output(record_trace* t, const out_record& r) {
    if (t && t->on) print_line(true, record_describe(true, r.header, r.payload.data(), r.payload.size()));
}
