// tests/hostile/stream_check.h: what the hostile and fault tests ask of the
// sandbox's output, whatever the guest did: every record is one the protocol
// knows, with its fields inside their ranges, and nothing is left over that is
// not a whole record. output_records reads a raw stream for the tests that
// read the pipe themselves.
#pragma once

#include <string>
#include <vector>

#include "parent.h"

// Empty when `r` is a well-formed output record, else what is wrong with it.
inline std::string record_problem(const out_record& r) {
    const record_header& h = r.header;
    auto fail = [&](const char* what) { return std::string(what) + " (type " + std::to_string(h.type) + ")"; };
    switch ((output_type)h.type) {  // no default: a row without its ranges fails the build
    case OUT_SEND: return h.len >= 1 && h.len <= 4096 && !h.sub && !h.a && !h.b ? "" : fail("OUT_SEND fields");
    case OUT_AUDIO: return h.len >= 1 && h.len <= 8192 && !h.sub && !h.a && !h.b ? "" : fail("OUT_AUDIO fields");
    case OUT_TICK: return h.a >= 0 && h.a <= 240 && !h.sub && !h.len && !h.b ? "" : fail("OUT_TICK fields");
    case OUT_LOG: return !h.sub && !h.a && !h.b ? "" : fail("OUT_LOG fields");
    case OUT_FRAME: return !h.sub && !h.a && !h.b ? "" : fail("OUT_FRAME fields");
    case OUT_TEXT_INPUT: return (h.a == 0 || h.a == 1) && !h.sub && !h.len && !h.b ? "" : fail("OUT_TEXT_INPUT");
    case OUT_MOUSE_MODE: return h.a >= 0 && h.a <= 3 && !h.sub && !h.len && !h.b ? "" : fail("OUT_MOUSE_MODE");
    case OUT_RUMBLE: return h.sub <= 3 && h.a >= 0 && h.b >= 0 ? "" : fail("OUT_RUMBLE fields");
    }
    return fail("no such output record");
}

// After the process ended: the bytes that did not make a whole record.
inline size_t leftover_bytes(sandbox* s) {
    std::lock_guard<std::mutex> hold(s->lock);
    return s->partial.size();
}

// The whole records at the front of a raw output stream, as the parent reads
// them; `leftover` gets the bytes after them that make no whole record.
inline std::vector<out_record> output_records(const std::string& bytes, size_t* leftover) {
    std::vector<out_record> records;
    size_t at = 0;
    while (bytes.size() - at >= RECORD_HEADER_BYTES) {
        out_record r;
        r.header = header_unpack((const uint8_t*)bytes.data() + at);
        size_t payload = output_payload_bytes(r.header);
        if (bytes.size() - at - RECORD_HEADER_BYTES < payload) break;
        const char* p = bytes.data() + at + RECORD_HEADER_BYTES;
        r.payload.assign(p, p + payload);
        records.push_back(std::move(r));
        at += RECORD_HEADER_BYTES + payload;
    }
    *leftover = bytes.size() - at;
    return records;
}
