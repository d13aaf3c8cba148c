// tests/hostile/hostile_gpu_test.cpp: hostile guests against the GPU bridge inside
// the real mallowbox. The gpu_* imports at the edges of memory and of their
// counts (on the stand-in library, and the same traps on software Vulkan);
// pipeline descriptions, binding entries and entry-point names rewritten by
// another guest thread while the bridge reads them; gpu_present racing present
// with a reader that must never accept a torn frame; guest threads calling the
// bridge at once. Each case ends in its trap, its value or a clean exit, and the
// record stream stays well-formed throughout.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "driver.h"
#include "harness.h"
#include "probe_calls.h"
#include "stream_check.h"

namespace {

// The first pair wraps a 32-bit sum: 0xFFFFFF00 + 0x200 is 0x100, which a check done in 32 bits
// would take for a range low in memory. WRAPS_16 lies 16 bytes below 2^32, so a 40-byte
// description, 64 bytes of pixels or a 20-byte binding entry starting there runs past the top.
const int32_t MAX = 0x7FFFFFFF, WRAP = (int32_t)0xFFFFFF00, WRAP_LEN = 0x200, WRAPS_16 = (int32_t)0xFFFFFFF0;
// INT32_MIN cannot be mistaken for a result that a row expects by value: those are 0 or a small
// positive byte count.
const int32_t A_HANDLE = INT32_MIN;  // as a result: any handle (1 to 4095)

// One source carries a compute, a vertex and a fragment entry, so a single shader handle serves
// both kinds of pipeline. The storage buffer at group 0, binding 0 gives the bind group rows
// something to bind to.
const std::string SHADER =
    "@group(0) @binding(0) var<storage, read_write> data: array<u32>;\n"
    "@compute @workgroup_size(1) fn main() { data[0] = 1u; }\n"
    "@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }\n"
    "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\n";

// A 40-byte pipeline description: BGRA8 colour, the given counts and arrays.
std::string description(uint32_t buffers, uint32_t attributes, uint32_t buffer_array, uint32_t attribute_array) {
    // Ten little-endian words make the 40 bytes. The counts are words 6 and 7, the guest addresses
    // of their arrays words 8 and 9; nothing is checked here, so a row can pass any count or
    // address.
    return le32_words({0, 0, 0, 0, 0, 1, buffers, attributes, buffer_array, attribute_array});
}

// A record that a call must send, compared in order with what arrived.
struct want_record {
    uint8_t type;
    std::string text;  // a log line's text; frames are matched by type
};

// One call at an edge: bytes placed first (when any), then the call.
struct edge {
    // Names the row in each failure message.
    const char* what;
    int fn;
    // Passed as signed 32-bit values; an address or length such as 0xFFFFFF00 is therefore written
    // as a negative number.
    std::vector<int32_t> args;
    // A row with a trap text expects no result at all, so its `result` of 0 is never compared.
    const char* trap;                   // the trap text, or null
    int32_t result;                     // when it does not trap (A_HANDLE: any handle)
    std::vector<want_record> records;   // what it sends (on the stand-in)
    // Used when `place` is not empty; a row without bytes leaves memory as the rows before it left
    // it.
    int32_t place_at;                   // where `place` goes
    std::string place;
    // The constructor exists for its two defaults: most rows end at their records and leave out
    // the bytes to place.
    edge(const char* what_, int fn_, std::vector<int32_t> args_, const char* trap_, int32_t result_,
         std::vector<want_record> records_, int32_t place_at_ = 0, std::string place_ = "")
        : what(what_), fn(fn_), args(std::move(args_)), trap(trap_), result(result_), records(std::move(records_)),
          place_at(place_at_), place(std::move(place_)) {}
};

// The objects and records the edges use, made in the probe's scratch area.
struct edge_setup {
    // S is the size of the guest's memory in bytes, the first address outside it. The others in
    // this line are handles, where 0 means not made.
    int32_t S = 0, buffer = 0, texture = 0, shader = 0, compute = 0;
    // Guest addresses: two entry-point names, then descriptions that are each ordinary except for
    // one count or one array address.
    int32_t vs = 0, fs = 0, description = 0, big_buffers = 0, big_attributes = 0, buffers_at_end = 0,
            attributes_wrap = 0, buffers_last_8 = 0;
};

// Fills the scratch area in fixed places: the source at 0, the names at 2048, the descriptions
// from 4096 in steps of 64 bytes, each 40 long. A longer SHADER must still end before 2048.
// Returns false when a write or an object fails, as the rows would then test nothing.
bool set_up_edges(gpu_probe& p, edge_setup* e) {
    const uint32_t at = p.scratch;
    e->S = (int32_t)p.memory_size();
    // The length of 11 is needed because the names hold NULs: without it the string would end
    // after "vs". The names start at 0, 3 and 6.
    if (!p.poke(at, SHADER) || !p.poke(at + 2048, std::string("vs\0fs\0main\0", 11))) return false;
    e->vs = (int32_t)at + 2048, e->fs = e->vs + 3;
    // Unsigned here, since the descriptions hold S - 1 and S - 8 as 32-bit words.
    const uint32_t d = at + 4096, S = (uint32_t)e->S;
    e->description = (int32_t)d;
    e->big_buffers = (int32_t)d + 64, e->big_attributes = (int32_t)d + 128, e->buffers_at_end = (int32_t)d + 192;
    e->attributes_wrap = (int32_t)d + 256, e->buffers_last_8 = (int32_t)d + 320;
    // With one vertex buffer, a layout of 8 bytes at S - 1 leaves memory while one at S - 8 just
    // fits. The two huge counts come with array address 0, so that the count alone is at fault.
    if (!p.poke(d, description(0, 0, 0, 0)) || !p.poke(d + 64, description(0xFFFFFFFF, 0, 0, 0)) ||
        !p.poke(d + 128, description(0, 0x7FFFFFFF, 0, 0)) || !p.poke(d + 192, description(1, 0, S - 1, 0)) ||
        !p.poke(d + 256, description(0, 1, 0, 0xFFFFFFF0)) || !p.poke(d + 320, description(1, 0, S - 8, 0)))
        return false;
    // 64 bytes are plenty for the rows' 4-byte writes and reads at offset 0, so those fail or pass
    // by their guest addresses alone.
    e->buffer = p.gpu(GPU_BUFFER, {64, 8});
    // 4 x 4 texels of 4 bytes make the 64 bytes that the gpu_texture_write rows place at the end
    // of memory.
    e->texture = p.gpu(GPU_TEXTURE, {4, 4, 0, 1});
    e->shader = p.gpu(GPU_SHADER, {(int32_t)at, (int32_t)SHADER.size()});
    // fs + 3 skips "fs" and its NUL and lands on "main".
    e->compute = p.gpu(GPU_COMPUTE_PIPELINE, {e->shader, e->fs + 3});
    return e->buffer > 0 && e->texture > 0 && e->shader > 0 && e->compute > 0;
}

// Builds the table from the addresses and handles of one set-up. The rows run in this order in one
// process and depend on it: gpu_error reads the text that the gpu_buffer rows left, and the 64 x
// 64 screen must be made before the last row presents it.
std::vector<edge> gpu_edges(const edge_setup& e) {
    // Short names keep a row readable as one call; they are plain copies of the set-up's values.
    const int32_t S = e.S, B = e.buffer, T = e.texture, SH = e.shader, P = e.compute, D = e.description;
    const int32_t VS = e.vs, FS = e.fs;
    // Messages for calls that are refused without a trap: the call returns 0 and the text is
    // logged, or is kept for gpu_error.
    const std::string TOO_BIG = "buffer too big", NO_TEXTURE = "texture too big, or not a format OLLIX knows",
                      OUTSIDE = "gpu_texture_write: outside the texture",
                      SCREEN = "gpu_screen: bigger than the frame buffer holds";
    // Trap texts name the import and the argument at fault, so a row also fails when the call
    // traps for another reason than the one it is about.
    const char* ERROR_TRAP = "gpu_error: buffer out of bounds";
    const char* WRITE_TRAP = "gpu_buffer_write: data out of bounds";
    const char* READ_TRAP = "gpu_buffer_read: buffer out of bounds";
    const char* PIXELS_TRAP = "gpu_texture_write: pixels out of bounds";
    const char* SHADER_TRAP = "gpu_shader: source out of bounds";
    const char* DESCRIPTION_TRAP = "gpu_render_pipeline: description out of bounds";
    const char* COUNTS_TRAP = "gpu_render_pipeline: too many vertex buffers or attributes";
    const char* LAYOUT_TRAP = "gpu_render_pipeline: vertex layout out of bounds";
    const char* ENTRY_TRAP = "gpu_compute_pipeline: entry point out of bounds";
    const char* BINDINGS_TRAP = "gpu_bind_group: bindings out of bounds";
    // Shortens the common case of one expected log line.
    auto log = [](const std::string& text) { return want_record{OUT_LOG, text}; };
    // Rows come in pairs around a limit. For gpu_error, the 14-byte text at S - 14 ends exactly at
    // S and passes, while at S - 13 it would end at S + 1 and traps, though both give a capacity
    // of 0x7FFFFFFF: what counts is the bytes copied. A negative length, or an offset of -1, gives
    // 0 even with an address at the edge, so it is refused before the range is looked at.
    return {
        // The error text is "buffer too big" (14 bytes) from here to gpu_error's rows' end.
        {"gpu_buffer: size -1", GPU_BUFFER, {-1, 0}, nullptr, 0, {log(TOO_BIG)}},
        {"gpu_buffer: size 0x7FFFFFFF", GPU_BUFFER, {MAX, 0}, nullptr, 0, {log(TOO_BIG)}},
        {"gpu_error: 2 bytes at size - 1", GPU_ERROR, {S - 1, 2}, ERROR_TRAP, 0, {}},
        {"gpu_error: the 14 bytes end at the end", GPU_ERROR, {S - 14, MAX}, nullptr, 14, {}},
        {"gpu_error: one byte further", GPU_ERROR, {S - 13, MAX}, ERROR_TRAP, 0, {}},
        {"gpu_error: a buffer that wraps", GPU_ERROR, {WRAP, WRAP_LEN}, ERROR_TRAP, 0, {}},
        {"gpu_error: capacity -1", GPU_ERROR, {S - 1, -1}, nullptr, 0, {}},
        {"gpu_error: capacity 0 at -1", GPU_ERROR, {-1, 0}, nullptr, 0, {}},
        {"gpu_buffer_write: 2 bytes at size - 1", GPU_BUFFER_WRITE, {B, 0, S - 1, 2}, WRITE_TRAP, 0, {}},
        {"gpu_buffer_write: the last 4 bytes", GPU_BUFFER_WRITE, {B, 0, S - 4, 4}, nullptr, 0, {}},
        {"gpu_buffer_write: data that wraps", GPU_BUFFER_WRITE, {B, 0, WRAP, WRAP_LEN}, WRITE_TRAP, 0, {}},
        {"gpu_buffer_write: length -1", GPU_BUFFER_WRITE, {B, 0, S - 1, -1}, nullptr, 0, {}},
        {"gpu_buffer_write: length 0x7FFFFFFF", GPU_BUFFER_WRITE, {B, 0, 0, MAX}, WRITE_TRAP, 0, {}},
        {"gpu_buffer_write: offset -1, data outside", GPU_BUFFER_WRITE, {B, -1, S - 1, 2}, nullptr, 0, {}},
        {"gpu_buffer_write: offset 0x7FFFFFFF", GPU_BUFFER_WRITE, {B, MAX, 0, 4}, nullptr, 0,
         {log("GPU: Validation Error: write of 4 bytes at 2147483647 refused")}},
        {"gpu_buffer_read: 2 bytes at size - 1", GPU_BUFFER_READ, {B, 0, S - 1, 2}, READ_TRAP, 0, {}},
        {"gpu_buffer_read: into the last 4 bytes", GPU_BUFFER_READ, {B, 0, S - 4, 4}, nullptr, 4, {}},
        {"gpu_buffer_read: a destination that wraps", GPU_BUFFER_READ, {B, 0, WRAP, WRAP_LEN}, READ_TRAP, 0, {}},
        {"gpu_buffer_read: length -1", GPU_BUFFER_READ, {B, 0, S - 1, -1}, nullptr, 0, {}},
        {"gpu_buffer_read: length 0x7FFFFFFF", GPU_BUFFER_READ, {B, 0, 0, MAX}, READ_TRAP, 0, {}},
        {"gpu_buffer_read: offset 0x7FFFFFFF", GPU_BUFFER_READ, {B, MAX, S - 4, 4}, nullptr, 0,
         {log("gpu_buffer_read: outside the buffer")}},
        {"gpu_buffer_read: offset -1, destination outside", GPU_BUFFER_READ, {B, -1, S - 1, 2}, nullptr, 0, {}},
        {"gpu_texture: width -1", GPU_TEXTURE, {-1, 1, 0, 0}, nullptr, 0, {log(NO_TEXTURE)}},
        {"gpu_texture: width 0x7FFFFFFF", GPU_TEXTURE, {MAX, 1, 0, 0}, nullptr, 0, {log(NO_TEXTURE)}},
        {"gpu_texture: format 0x7FFFFFFF", GPU_TEXTURE, {1, 1, MAX, 0}, nullptr, 0, {log(NO_TEXTURE)}},
        {"gpu_texture: format -1", GPU_TEXTURE, {1, 1, -1, 0}, nullptr, 0, {log(NO_TEXTURE)}},
        {"gpu_texture_write: a texel at size - 1", GPU_TEXTURE_WRITE, {T, 0, 0, 1, 1, S - 1, 0}, PIXELS_TRAP, 0, {}},
        {"gpu_texture_write: the texture in the last 64 bytes", GPU_TEXTURE_WRITE, {T, 0, 0, 4, 4, S - 64, 0},
         nullptr, 0, {}},
        {"gpu_texture_write: pixels that wrap", GPU_TEXTURE_WRITE, {T, 0, 0, 4, 4, WRAPS_16, 0}, PIXELS_TRAP, 0, {}},
        {"gpu_texture_write: bytes per row 0x7FFFFFFF", GPU_TEXTURE_WRITE, {T, 0, 0, 1, 2, 0, MAX}, PIXELS_TRAP, 0, {}},
        {"gpu_texture_write: bytes per row -1 packs the rows", GPU_TEXTURE_WRITE, {T, 0, 0, 4, 4, S - 64, -1},
         nullptr, 0, {}},
        {"gpu_texture_write: x 0x7FFFFFFF", GPU_TEXTURE_WRITE, {T, MAX, 0, 1, 1, 0, 0}, nullptr, 0, {log(OUTSIDE)}},
        {"gpu_texture_write: width -1, pixels outside", GPU_TEXTURE_WRITE, {T, 0, 0, -1, 1, S - 1, 0}, nullptr, 0,
         {log(OUTSIDE)}},
        {"gpu_texture_write: height 0x7FFFFFFF", GPU_TEXTURE_WRITE, {T, 0, 0, 1, MAX, 0, 0}, nullptr, 0,
         {log(OUTSIDE)}},
        {"gpu_shader: 2 bytes at size - 1", GPU_SHADER, {S - 1, 2}, SHADER_TRAP, 0, {}},
        {"gpu_shader: a source that wraps", GPU_SHADER, {WRAP, WRAP_LEN}, SHADER_TRAP, 0, {}},
        {"gpu_shader: length -1", GPU_SHADER, {S - 1, -1}, nullptr, 0, {}},
        {"gpu_shader: length 0x7FFFFFFF", GPU_SHADER, {0, MAX}, nullptr, 0, {}},
        {"gpu_shader: the last byte", GPU_SHADER, {S - 1, 1}, nullptr, A_HANDLE, {}, S - 1, "x"},
        {"gpu_render_pipeline: a description at size - 1", GPU_RENDER_PIPELINE, {SH, VS, FS, S - 1},
         DESCRIPTION_TRAP, 0, {}},
        {"gpu_render_pipeline: a description that wraps", GPU_RENDER_PIPELINE, {SH, VS, FS, WRAPS_16},
         DESCRIPTION_TRAP, 0, {}},
        {"gpu_render_pipeline: a vertex entry at size - 1 without a NUL", GPU_RENDER_PIPELINE, {SH, S - 1, FS, D},
         DESCRIPTION_TRAP, 0, {}, S - 1, "x"},
        {"gpu_render_pipeline: a vertex entry that wraps", GPU_RENDER_PIPELINE, {SH, -1, FS, D}, DESCRIPTION_TRAP, 0,
         {}},
        {"gpu_render_pipeline: 0xFFFFFFFF vertex buffers", GPU_RENDER_PIPELINE, {SH, VS, FS, e.big_buffers},
         COUNTS_TRAP, 0, {}},
        {"gpu_render_pipeline: 0x7FFFFFFF attributes", GPU_RENDER_PIPELINE, {SH, VS, FS, e.big_attributes},
         COUNTS_TRAP, 0, {}},
        {"gpu_render_pipeline: vertex buffers at size - 1", GPU_RENDER_PIPELINE, {SH, VS, FS, e.buffers_at_end},
         LAYOUT_TRAP, 0, {}},
        {"gpu_render_pipeline: attributes that wrap", GPU_RENDER_PIPELINE, {SH, VS, FS, e.attributes_wrap},
         LAYOUT_TRAP, 0, {}},
        {"gpu_render_pipeline: vertex buffers in the last 8 bytes", GPU_RENDER_PIPELINE,
         {SH, VS, FS, e.buffers_last_8}, nullptr, A_HANDLE, {}, S - 8, le32_words({16, 0})},
        {"gpu_render_pipeline: a description in the last 40 bytes", GPU_RENDER_PIPELINE, {SH, VS, FS, S - 40},
         nullptr, A_HANDLE, {}, S - 40, description(0, 0, 0, 0)},
        {"gpu_render_pipeline: empty entry points at size - 1", GPU_RENDER_PIPELINE, {SH, S - 1, S - 1, D}, nullptr,
         A_HANDLE, {}, S - 1, std::string(1, '\0')},
        {"gpu_compute_pipeline: an entry at the end of memory", GPU_COMPUTE_PIPELINE, {SH, S}, ENTRY_TRAP, 0, {}},
        {"gpu_compute_pipeline: an entry at size - 1 without a NUL", GPU_COMPUTE_PIPELINE, {SH, S - 1}, ENTRY_TRAP,
         0, {}, S - 1, "x"},
        {"gpu_compute_pipeline: an entry at -1", GPU_COMPUTE_PIPELINE, {SH, -1}, ENTRY_TRAP, 0, {}},
        {"gpu_compute_pipeline: an empty entry at size - 1", GPU_COMPUTE_PIPELINE, {SH, S - 1}, nullptr, A_HANDLE,
         {}, S - 1, std::string(1, '\0')},
        {"gpu_bind_group: an entry at size - 1", GPU_BIND_GROUP, {P, 0, S - 1, 1}, BINDINGS_TRAP, 0, {}},
        {"gpu_bind_group: entries that wrap", GPU_BIND_GROUP, {P, 0, WRAPS_16, 1}, BINDINGS_TRAP, 0, {}},
        {"gpu_bind_group: count 0x7FFFFFFF", GPU_BIND_GROUP, {P, 0, S - 1, MAX}, nullptr, 0, {}},
        {"gpu_bind_group: count -1", GPU_BIND_GROUP, {P, 0, S - 1, -1}, nullptr, 0, {}},
        {"gpu_bind_group: group -1", GPU_BIND_GROUP, {P, -1, S - 1, 1}, nullptr, 0, {}},
        {"gpu_bind_group: group 0x7FFFFFFF", GPU_BIND_GROUP, {P, MAX, S - 1, 1}, nullptr, 0, {}},
        {"gpu_bind_group: an entry in the last 20 bytes", GPU_BIND_GROUP, {P, 0, S - 20, 1}, nullptr, A_HANDLE, {},
         S - 20, le32_words({0, 0, (uint32_t)B, 0, 0})},
        {"gpu_screen: width -1", GPU_SCREEN, {-1, 1}, nullptr, 0, {log(SCREEN)}},
        {"gpu_screen: 0x7FFFFFFF x 1", GPU_SCREEN, {MAX, 1}, nullptr, 0, {log(SCREEN)}},
        {"gpu_screen: the capacity + 1", GPU_SCREEN, {65, 64}, nullptr, 0, {log(SCREEN)}},
        {"gpu_screen: the capacity", GPU_SCREEN, {64, 64}, nullptr, A_HANDLE, {}},
        {"gpu_release: -1", GPU_RELEASE, {-1}, nullptr, 0, {}},
        {"gpu_release: 0x7FFFFFFF", GPU_RELEASE, {MAX}, nullptr, 0, {}},
        {"gpu_pass: target 0x7FFFFFFF", GPU_PASS, {MAX, -1, -1, -1}, nullptr, 0,
         {log("gpu_pass: not a texture to draw into")}},
        {"gpu_vertices: slot -1", GPU_VERTICES, {-1, B, 0}, nullptr, 0, {log("gpu_vertices: no pass, or not a buffer")}},
        {"gpu_indices: offset -1", GPU_INDICES, {B, 1, -1}, nullptr, 0, {log("gpu_indices: no pass, or not a buffer")}},
        {"gpu_bind: index -1", GPU_BIND, {-1, 1}, nullptr, 0, {log("gpu_bind: not a bind group")}},
        {"gpu_draw: -1 everywhere, outside a pass", GPU_DRAW, {-1, -1, -1, -1}, nullptr, 0, {}},
        {"gpu_draw_indexed: 0x7FFFFFFF everywhere, outside a pass", GPU_DRAW_INDEXED, {MAX, MAX, MAX, MAX, MAX},
         nullptr, 0, {}},
        {"gpu_dispatch: 0x7FFFFFFF outside a compute pass", GPU_DISPATCH, {MAX, MAX, MAX}, nullptr, 0,
         {log("gpu_dispatch: not in a compute pass")}},
        {"gpu_present: flags -1", GPU_PRESENT, {-1}, nullptr, 0, {{OUT_FRAME, ""}}},
    };
}

// Runs the edges; `exact` compares results and records too (the stand-in's),
// otherwise only the traps and the stream's form (a real library's words differ).
void run_edges(gpu_probe& p, bool exact) {
    // The assertions here leave this function and not the test that called it, so a caller must
    // not rely on what follows the call.
    edge_setup e;
    ASSERT_TRUE(set_up_edges(p, &e)) << p.error();
    const std::vector<edge> cases = gpu_edges(e);
    // Counts the trap rows so far, which is also the number of trap reports that standard error
    // should hold by then.
    int traps = 0;
    for (const edge& c : cases) {
        // Placed just before the call and not in the set-up, because rows share the last bytes:
        // the byte at S - 1 is "x" for one row and NUL for a later one.
        if (!c.place.empty()) {
            ASSERT_TRUE(p.poke((uint32_t)c.place_at, c.place)) << c.what;
        }
        // One sandbox serves all rows, so each call after a trap also shows that the trap ended
        // that call and not the process.
        outcome o = call_and_mark(p, c.fn, c.args);
        // A trap shows twice: the call gives no result, and a report with the expected text
        // appears on standard error.
        if (c.trap) {
            traps++;
            EXPECT_FALSE(o.result.has_value()) << c.what;
            expect_trap_report(p, traps, c.what, c.trap);
        } else {
            // A call that should have returned but did not ends the run here, with the last report
            // as the reason; reading the missing value would be undefined.
            ASSERT_TRUE(o.result.has_value()) << c.what << ": " << last_report(sandbox_stderr(p.s));
            if (exact && c.result == A_HANDLE) {
                // The number of a handle depends on what was made before it, so just its range is
                // checked; 0 would mean a refusal.
                EXPECT_TRUE(*o.result >= 1 && *o.result <= 4095) << c.what << ": " << *o.result;
            } else if (exact) {
                EXPECT_EQ(*o.result, c.result) << c.what;
            }
        }
        if (!exact) continue;
        // Fatal, because the loop below indexes both lists by the same i.
        ASSERT_EQ(o.records.size(), c.records.size()) << c.what;
        for (size_t i = 0; i < c.records.size(); i++) {
            EXPECT_EQ(o.records[i].header.type, c.records[i].type) << c.what;
            if (c.records[i].type == OUT_LOG) {
                EXPECT_EQ(o.records[i].text(), c.records[i].text) << c.what;
            }
        }
    }
    // The premise of the edges: the memory did not grow under them.
    EXPECT_EQ((int32_t)p.memory_size(), e.S);
    // Every trap report belongs to one of the cases, in their order.
    expect_trap_reports_in_order(sandbox_stderr(p.s), cases, traps);
    // The present's frame: the screen's size, flag bit 0 of -1.
    frame_copy frame;
    // Read while the sandbox still runs; the last row's present has already been answered.
    ASSERT_TRUE(frame_file_read(&p.frame, &frame));
    // 64 x 64 comes from the gpu_screen row at the capacity. The refused sizes around it must not
    // have changed the screen.
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 64u);
    EXPECT_EQ(frame.flags, 1u);
    sandbox_send(p.s, IN_QUIT, 0, 0, 0, 0);
    // After all those traps the process still obeys IN_QUIT and ends with code 0.
    EXPECT_EQ(sandbox_wait(p.s, 10000).code, 0);
    // Bytes left over would mean that the stream ended in the middle of a record.
    EXPECT_EQ(leftover_bytes(p.s), 0u);
}

// A line the bridge logs itself (its messages, the library's through it).
bool bridge_message(const std::string& line) {
    // rfind with position 0 looks at the start of the line alone, so each test is "begins with".
    // The guest's own lines in these scenarios must not begin with one of these prefixes, or they
    // would be skipped as the bridge's.
    return line.rfind("gpu_", 0) == 0 || line.rfind("GPU: ", 0) == 0 || line.rfind("OLLIX GPU: ", 0) == 0;
}

spawn_options on_standin() {
    spawn_options options;
    options.env = {library_path(STANDIN_DIR)};
    return options;
}

// The next log line of the guest's own, checking every record on the way;
// the bridge's messages are counted in *messages.
std::string next_log_checked(running& r, int timeout_ms = 10000, int* messages = nullptr) {
    // timeout_ms bounds the wait for each record, not the whole call: a steady flow of bridge
    // messages can keep it going for longer.
    out_record rec;
    while (sandbox_next_record(r.s, &rec, timeout_ms)) {
        EXPECT_EQ(record_problem(rec), "");
        // Frame notices and other records have had their form checked above and are then dropped.
        if (rec.header.type != OUT_LOG) continue;
        if (!bridge_message(rec.text())) return rec.text();
        if (messages) ++*messages;
    }
    // Stands for both a timeout and the end of the stream; the guest does not log this text, so
    // callers can compare against it.
    return "<none>";
}

// Scenario 81 over `rounds` calls of the four kinds by turns, with the records
// rewritten throughout: every call ends in its value or in one of its traps.
void run_rewritten(running& r, int rounds) {
    // Record 80 makes the shared objects and answers with five handles, each 81 is one call, and
    // 82 ends the scenario with the number of rewrites. The answers are matched by kind and not by
    // round, since a trapped call leaves none.
    ASSERT_EQ(next_log_checked(r), "hostile gpu ready");
    sandbox_send(r.s, 80, 0, 0, 0, 0);
    std::string ready = next_log_checked(r);
    int handles[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(sscanf(ready.c_str(), "ready %d %d %d %d %d", &handles[0], &handles[1], &handles[2], &handles[3],
                     &handles[4]), 5) << ready;
    for (int h : handles) ASSERT_GT(h, 0) << ready;
    // i % 4 selects the kind, so `rounds` must be a multiple of 4 for the counts of rounds / 4
    // below to hold: 4000 gives 1000 of each.
    for (int i = 0; i < rounds; i++) sandbox_send(r.s, 81, 0, (uint16_t)(i % 4), 0, 0);
    // Queued behind all the rounds, so its "flips" line comes after their last answer and closes
    // the loop below.
    sandbox_send(r.s, 82, 0, 0, 0, 0);
    // Keyed by kind; a kind whose calls all trapped has no entry and reads as 0.
    std::map<int, int> answered, made;
    int flips = -1, messages = 0;
    for (;;) {
        std::string line = next_log_checked(r, 120000, &messages);
        // A timeout leaves flips at -1, which the check after the loop reports.
        if (line == "<none>") break;
        if (sscanf(line.c_str(), "flips %d", &flips) == 1) break;
        int kind = -1, result = -1;
        ASSERT_EQ(sscanf(line.c_str(), "r %d %d", &kind, &result), 2) << line;
        // 0 is a refusal without a trap and counts as an answer; beyond that a call may give
        // nothing but a handle in range.
        EXPECT_TRUE(result >= 0 && result <= 4095) << line;
        answered[kind]++;
        if (result) made[kind]++;
    }
    // Without a single rewrite the calls would have met steady records, and the test would have
    // shown nothing about the race.
    EXPECT_GT(flips, 0);
    // Binding entries and the wide layout never trap; names and counts may.
    EXPECT_EQ(answered[0], rounds / 4);
    // Kind 3 is the wide layout; like the bind groups, it must have answered in every round.
    EXPECT_EQ(answered[3], rounds / 4);
    // The calls that gave no answer trapped: their reports come on standard error,
    // the first 32 in full and the rest counted by the end.
    int unanswered = rounds - answered[0] - answered[1] - answered[2] - answered[3];
    // Standard error is a separate stream and may lag behind the log lines, hence the wait. With
    // 400 unanswered calls, 32 reports are expected here and the other 368 in the count.
    EXPECT_TRUE(wait_occurrences(r.s, "mallowbox: ollix_on_input: ", std::min(unanswered, 32), 20000));
    EXPECT_EQ(r.finish().code, 0);
    std::string err = sandbox_stderr(r.s);
    // count_lines receives how many lines carry such a count, so that they can be told from full
    // reports.
    int traps = occurrences(err, "mallowbox: ollix_on_input: "), count_lines = 0;
    EXPECT_EQ(traps, std::min(unanswered, 32));
    EXPECT_EQ(traps + left_out_reports(err, &count_lines), unanswered);
    // Full reports and count lines together are all the reports there are: nothing else may have
    // gone wrong in between.
    EXPECT_EQ(reports(err), traps + count_lines) << err;
    int explained = 0;
    for (const char* text : {"gpu_compute_pipeline: entry point out of bounds",
                             "gpu_render_pipeline: description out of bounds",
                             "gpu_render_pipeline: too many vertex buffers or attributes",
                             "gpu_render_pipeline: vertex layout out of bounds"})
        explained += occurrences(err, text);
    // Each full report must carry one of the four trap texts; a trap of another kind makes the sum
    // fall short.
    EXPECT_EQ(explained, traps);
    EXPECT_EQ(leftover_bytes(r.s), 0u);
    printf("%d rounds: %d bind groups (%d made), %d compute pipelines, %d render pipelines, %d wide ones (%d made), "
           "%d traps, %d messages of the bridge\n",
           rounds, answered[0], made[0], answered[1], answered[2], answered[3], made[3], traps, messages);
}

// Scenario 83: 2 threads present the screen and 2 present frames of their own,
// `frames` each, all w x h and each of one colour, while a reader reads the
// frame buffer under its sequence counter as fast as it can.
void run_present_race(running& r, int frames, int w, int h) {
    // From the start of the reader to its join, checks must not return early: destroying a thread
    // that has not been joined ends the whole test program. That is why they are EXPECT and
    // ADD_FAILURE, not ASSERT.
    ASSERT_EQ(next_log_checked(r), "hostile gpu ready");
    // Shared with the reader thread, hence atomic; the totals are compared after the join.
    std::atomic<bool> done{false};
    std::atomic<long> accepted{0}, torn{0}, wrong_size{0};
    std::thread reader([&] {
        frame_copy c;
        while (!done.load()) {
            // A read that gave no whole frame is not an error under this load; the loop looks at
            // `done` again and tries once more.
            if (!frame_file_read(&r.frame, &c, 1)) continue;
            accepted++;
            // Checked before the pixels, as the loop below reads w * h of them and a smaller frame
            // would not hold that many.
            if (c.width != (uint32_t)w || c.height != (uint32_t)h) {
                wrong_size++;
                continue;
            }
            // Each frame has one colour, so a pixel that differs from the first shows that two
            // frames were mixed.
            const uint32_t* px = (const uint32_t*)c.pixels.data();
            for (size_t i = 1; i < (size_t)w * h; i++)
                if (px[i] != px[0]) {
                    torn++;
                    break;
                }
        }
    });
    // Notices carry the low 16 bits of the frame number in `len`. The start is read before any
    // present, so that the first notice can be checked too.
    uint16_t last = (uint16_t)frame_file_field(&r.frame, &frame_header::frame_number);
    long notices = 0, out_of_order = 0;
    // The number of frames travels in 16 bits, so it must stay at or below 65535.
    sandbox_send(r.s, 83, 0, (uint16_t)frames, (int16_t)w, (int16_t)h);
    std::string presented;
    out_record rec;
    while (sandbox_next_record(r.s, &rec, 120000)) {
        EXPECT_EQ(record_problem(rec), "");
        if (rec.header.type == OUT_FRAME) {
            // The cast makes the number after 65535 come out as 0. `last` then follows the notice
            // even after a mismatch, so one gap is counted once.
            if (rec.header.len != (uint16_t)(last + 1)) out_of_order++;
            last = rec.header.len;
            notices++;
        } else if (rec.header.type == OUT_LOG && rec.text().rfind("presented ", 0) == 0) {
            presented = rec.text();
            // The guest's closing line ends the loop; a timeout ends it as well and leaves
            // `presented` empty, which fails below.
            break;
        } else if (rec.header.type == OUT_LOG && !bridge_message(rec.text())) {
            ADD_FAILURE() << rec.text();
        }
    }
    // Must come before the join, or the reader would never leave its loop.
    done = true;
    reader.join();
    // Two threads on each side: with 2000 frames the line reads "presented 4000 4000", and 8000
    // notices must have come.
    EXPECT_EQ(presented, "presented " + std::to_string(2 * frames) + " " + std::to_string(2 * frames));
    EXPECT_EQ(notices, 4l * frames);
    EXPECT_EQ(out_of_order, 0);
    // Every publish stepped seq twice and the frame number once, none torn apart.
    EXPECT_EQ(frame_file_field(&r.frame, &frame_header::frame_number), (uint32_t)(4 * frames));
    // Compared as a total and not as a difference, so it relies on a frame file that started at 0:
    // 2000 frames per thread give 16000.
    EXPECT_EQ(frame_file_field(&r.frame, &frame_header::seq), (uint32_t)(8 * frames));
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(wrong_size.load(), 0);
    // No torn frames would mean little if the reader had never accepted one.
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(r.finish().code, 0);
    // Presents that race must not cost a report either, not even one that leaves the exit code at
    // 0.
    EXPECT_EQ(sandbox_stderr(r.s).find("mallowbox: "), std::string::npos) << sandbox_stderr(r.s);
    printf("%ld frames (half through the GPU), %ld accepted by the reader, 0 torn\n", notices, accepted.load());
}

// Scenario 84: 4 threads, `rounds` each, every round on objects of its own.
void run_threads(running& r, int rounds) {
    // The guest checks its own objects and sums up in one line. 500 rounds must give "threads
    // bad=0 made=2000": one failed creation, or one value from another thread's object, changes
    // it.
    ASSERT_EQ(next_log_checked(r), "hostile gpu ready");
    sandbox_send(r.s, 84, 0, (uint16_t)rounds, 0, 0);
    EXPECT_EQ(next_log_checked(r, 120000), "threads bad=0 made=" + std::to_string(4 * rounds));
    EXPECT_EQ(r.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(r.s).find("mallowbox: "), std::string::npos) << sandbox_stderr(r.s);
    EXPECT_EQ(leftover_bytes(r.s), 0u);
}

// A WGSL source whose module keeps far more than its text: 5,000 module-scope
// variables beside 20,000 empty functions (363 KB). The validator's record of
// each function holds a byte per variable, so on software Vulkan each module
// keeps about 117 MB resident.
std::string hungry_shader() {
    // Each variable multiplied by each function gives 5,000 x 20,000 = 100 million, so a byte for
    // each pair accounts for most of what a module keeps. Changing either count changes that
    // product and with it how many modules fit the budget.
    std::string source;
    for (int i = 0; i < 5000; i++) source += "var<private> g" + std::to_string(i) + ":f32;";
    for (int i = 0; i < 20000; i++) source += "fn q" + std::to_string(i) + "(){}";
    return source;
}

// The resident memory of a process, in kB (-1 when it is gone).
long resident_kb(pid_t pid) {
    // The value follows the 6 characters of "VmRSS:"; atol skips the blanks and stops at the unit.
    // A process that is gone has no such line.
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

}  // namespace

TEST(HostileGpuEdges, EveryGpuImportAtTheEdgesOfMemoryAndOfItsCounts) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox"), {library_path(STANDIN_DIR)}));
    ASSERT_EQ(p.gpu(GPU_AVAILABLE), 1);
    run_edges(p, true);
}

TEST(HostileGpuEdges, TheSameTrapsOnSoftwareVulkan) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox-gpu-test")));
    ASSERT_EQ(p.gpu(GPU_AVAILABLE), 1) << p.error();
    run_edges(p, false);
}

// 1000 calls of each kind while another guest thread rewrites what they read.
TEST(HostileGpuRace, RecordsRewrittenWhileTheBridgeReadsThem) {
    running r;
    ASSERT_TRUE(r.start("hostile_gpu", {}, 64, 64, on_standin()));
    run_rewritten(r, 4000);
}

// The same scenario with 50 calls of each kind, as each one makes real objects here.
TEST(HostileGpuRace, RecordsRewrittenOnSoftwareVulkan) {
    running r;
    r.program = bin_path("mallowbox-gpu-test");
    ASSERT_TRUE(r.start("hostile_gpu"));
    run_rewritten(r, 200);
}

// The frame buffer and the frames have the same size, so any other size that the reader sees is an
// error.
TEST(HostileGpuRace, GpuPresentRacesPresentAndNoTornFrameIsAccepted) {
    running r;
    ASSERT_TRUE(r.start("hostile_gpu", {}, 32, 32, on_standin()));
    run_present_race(r, 2000, 32, 32);
}

// 40 frames per thread give 160 notices and a final sequence of 320.
TEST(HostileGpuRace, GpuPresentRacesPresentOnSoftwareVulkan) {
    running r;
    r.program = bin_path("mallowbox-gpu-test");
    ASSERT_TRUE(r.start("hostile_gpu", {}, 32, 32));
    run_present_race(r, 40, 32, 32);
}

TEST(HostileGpuThreads, FourThreadsCallTheBridgeAtOnce) {
    running r;
    ASSERT_TRUE(r.start("hostile_gpu", {}, 64, 64, on_standin()));
    run_threads(r, 500);
}

// 20 rounds per thread, so "made" must be 80.
TEST(HostileGpuThreads, FourThreadsCallTheBridgeAtOnceOnSoftwareVulkan) {
    running r;
    r.program = bin_path("mallowbox-gpu-test");
    ASSERT_TRUE(r.start("hostile_gpu"));
    run_threads(r, 20);
}

// What is bounded is the memory that a module keeps, not its text: six sources of 363 KB are about
// 2 MB, yet would keep some 700 MB.
TEST(HostileGpuBudget, ShaderModulesOnSoftwareVulkanStayWithinTheByteBudget) {
    gpu_probe p;
    ASSERT_TRUE(p.begin_on(bin_path("mallowbox-gpu-test")));
    ASSERT_EQ(p.gpu(GPU_AVAILABLE), 1) << p.error();
    const std::string source = hungry_shader();
    const int32_t at = (int32_t)p.scratch, length = (int32_t)source.size();
    // The 362,780 bytes go over in seven pieces; substr cuts the last one to the 2,780 that
    // remain.
    for (size_t i = 0; i < source.size(); i += 60000) ASSERT_TRUE(p.poke(p.scratch + (uint32_t)i, source.substr(i, 60000)));
    // Taken after the source has been written, so the guest pages that hold the text do not count
    // as growth.
    const long before = resident_kb(p.s->pid);
    // Six of them would keep 700 MB: the budget's 512 MiB must stop them first.
    std::vector<int32_t> made;
    int refused = 0;
    for (int i = 0; i < 6; i++) {
        int32_t shader = p.gpu(GPU_SHADER, {at, length}, 60000);
        // 0 is the refusal that this test is waiting for, so just a negative result stops it.
        ASSERT_GE(shader, 0) << sandbox_stderr(p.s);
        if (shader) {
            made.push_back(shader);
        } else {
            refused++;
            // The refusal has to name the budget's reason; a compile error would also give 0.
            EXPECT_EQ(p.error(), "shader too big");
        }
    }
    // Both readings are in kB, so the limit of 512 * 1024 below is 512 MiB.
    const long after = resident_kb(p.s->pid);
    // At 117 MB each about four modules fit, but the test asks just for one made and one refused,
    // so it does not hang on how the budget estimates a module.
    EXPECT_GE(made.size(), 1u);
    EXPECT_GE(refused, 1);
#ifndef MALLOWBOX_SANITIZED
    // The sanitizers' allocators and shadow memory make resident sizes their own.
    EXPECT_LE(after - before, 512l * 1024) << "kB resident beyond what the budget allows";
#endif
    // Released, the modules give their room back.
    for (int32_t shader : made) p.gpu(GPU_RELEASE, {shader});
    // The same source that was refused a moment ago must fit again once the others are released,
    // and a small buffer beside it.
    EXPECT_GT(p.gpu(GPU_SHADER, {at, length}, 60000), 0) << p.error();
    EXPECT_GT(p.gpu(GPU_BUFFER, {64, 0}), 0);
    printf("%zu shader modules of %d bytes made and %d refused; resident %ld kB before, %ld kB after\n",
           made.size(), length, refused, before, after);
    // Neither the refusals nor the releases may keep the process from ending cleanly.
    EXPECT_EQ(p.finish().code, 0);
}
