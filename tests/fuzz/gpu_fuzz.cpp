// tests/fuzz/gpu_fuzz.cpp: libFuzzer target for the GPU bridge over the scripted
// stand-in WebGPU library. gpu_register runs with a recording define that
// registers every callback for real; a module re-exports them all, and each fuzz
// input is a sequence of gpu_* calls through wasmtime_func_call with random
// handles, sizes, formats and records over a real shared memory, mixed with
// records placed in memory, memory growth and scripted refusals of the library.
// After every call, against a model of the bridge's rules:
//   - the trap when one is due, with its text, and no trap otherwise;
//   - guest memory read or written only inside the ranges the call was given
//     (ASan poisoning fences off the rest) and written exactly as it should be;
//   - results: a handle names a slot of the right type and size, and what
//     WebGPU would make is made unless a refusal was scripted;
//   - g_total_bytes is the sum of the live slots' bytes (a shader's charged for
//     its source), within the budget;
//   - at most one pass is open, only inside the encoder, and the recording
//     state moves as its state table says;
//   - no call on a released object reached the library, and the library holds
//     exactly the objects that the table and the bridge's globals hold.
// Each input ends by taking the table and the recording state back to those of
// a fresh device, as gpu_stop would without closing it, so inputs stand alone.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../guests/import_list.h"
#include "frame_file.h"
#include "fuzz_support.h"
#include "gpu_host.h"
#include "guest.h"
#include "internal.h"
#include "records.h"
#include "standard_output.h"
#include "standin.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;
using namespace gpu_bridge;

namespace {

constexpr uint32_t MAX_PAGES = 4;
constexpr int32_t CAP_W = 37, CAP_H = 23;  // odd, so the screen's rows are padded
constexpr int CALLS_PER_INPUT = 64;
constexpr int64_t BUFFER_MAX = 256ll << 20;
constexpr int32_t SHADER_MAX = 1 << 20;

// The imports in registration order (import_list.h); their rows, arities
// and callbacks included, are the ones the bridge registers, taken at set-up.
#define FN_ID(id, name) F_##id,
#define FN_NAME(id, name) name,
enum fn_id { GPU_IMPORTS(FN_ID) FN_COUNT };
const char* const FN_NAMES[FN_COUNT] = {GPU_IMPORTS(FN_NAME)};
host_row FNS[FN_COUNT];

// Library calls the input may script a refusal for, and the refusals. Silences
// ("never", "late") cost 5 s each and a lost device ends the bridge for good:
// the unit tests cover those.
const char* const SCRIPTED_CALLS[] = {
    "wgpuDeviceCreateBuffer", "wgpuDeviceCreateTexture", "wgpuDeviceCreateSampler",
    "wgpuDeviceCreateShaderModule", "wgpuDeviceCreateRenderPipeline", "wgpuDeviceCreateComputePipeline",
    "wgpuDeviceCreateBindGroup", "wgpuBufferMapAsync", "wgpuBufferGetConstMappedRange", "wgpuQueueWriteBuffer",
    "wgpuQueueWriteTexture", "wgpuRenderPassEncoderSetPipeline", "wgpuRenderPassEncoderDraw",
    "wgpuComputePassEncoderDispatchWorkgroups", "wgpuDevicePopErrorScope", "wgpuSetLogLevel",
};
const char* const ACTIONS[] = {"scope_error", "uncaptured", "null", "map_fail", "invalid", "log_error", "log_warn"};
// Messages around the 448 bytes of a detail that g_error keeps.
const std::string MESSAGES[] = {"", "x", "Validation Error: scripted", std::string(447, 'm'),
                                std::string(448, 'n'), std::string(449, 'o'), std::string(700, 'p')};

template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

struct harness_state {
    wasmtime_context_t* context;
    wasmtime_func_t funcs[FN_COUNT];
    int out_read;  // our end of the pipe that is the sandbox's standard output
    std::string dir;
};
harness_state S;

// Straight to descriptor 2: once the device has started, stdio's stderr is the
// bridge's, and its lines go to the log.
void die(const char* fn, const char* what) {
    dprintf(2, "gpu_fuzz: %s: %s\n", fn, what);
    abort();
}

void check(bool ok, const char* fn, const char* what) {
    if (!ok) die(fn, what);
}

void remove_scratch() {
    unlink((S.dir + "/frame").c_str());
    rmdir(S.dir.c_str());
}

// Every record on the pipe since the last drain: OUT_FRAME notices counted,
// and nothing but log lines and frame notices allowed.
int drain_output(const char* fn) {
    static std::vector<uint8_t> pending;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = read(S.out_read, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.insert(pending.end(), buffer, buffer + got);
    }
    int frames = 0;
    size_t at = 0;
    while (pending.size() - at >= (size_t)RECORD_HEADER_BYTES) {
        record_header h = header_unpack(&pending[at]);
        size_t payload = h.type == OUT_LOG ? h.len : 0;
        check(h.type == OUT_LOG || h.type == OUT_FRAME, fn, "an output record that is neither a log line nor a frame");
        check(!h.sub && !h.a && !h.b, fn, "an output record with stray fields");
        if (pending.size() - at < RECORD_HEADER_BYTES + payload) break;
        if (h.type == OUT_LOG) {
            const uint8_t* text = &pending[at + RECORD_HEADER_BYTES];
            check(h.len > 0 && h.len < 600 && !memchr(text, 0, h.len), fn, "a log line of the wrong shape");
        } else {
            frames++;
        }
        at += RECORD_HEADER_BYTES + payload;
    }
    check(at == pending.size(), fn, "a record cut short on the output");
    pending.clear();
    return frames;
}

wasm_trap_t* call_callback(int fn, const int32_t* a, int32_t* result) {
    wasmtime_val_t vals[8], out;
    for (int i = 0; i < FNS[fn].params; i++) vals[i] = i32_val(a[i]);
    out = i32_val(0);
    wasm_trap_t* trapped =
        FNS[fn].callback(nullptr, nullptr, vals, (size_t)FNS[fn].params, &out, (size_t)FNS[fn].results);
    *result = out.of.i32;
    return trapped;
}

void set_up() {
    char pattern[] = "/dev/shm/mallowbox-gpu-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    S.dir = pattern;
    atexit(remove_scratch);

    std::string frame_path = S.dir + "/frame";
    write_frame_file(frame_path, CAP_W, CAP_H);

    // Standard output becomes a pipe that we drain after every call.
    S.out_read = stdout_to_pipe();

    // The sandbox's start-up as far as the linker; the bridge's functions are
    // registered here, through the recording define.
    sandbox_config config = {};
    config.frame_path = frame_path.c_str();
    config.stage = START_LINKER;
    if (!sandbox_init(&config)) abort();
    if (!gpu_register(&g_gpu_host, recording_define) || recorded_rows().size() != FN_COUNT) abort();
    for (int i = 0; i < FN_COUNT; i++)
        if (strcmp(recorded_rows()[i].name, FN_NAMES[i]) != 0) die(FN_NAMES[i], "registered out of order");
    rows_named(FN_NAMES, FN_COUNT, FNS);

    S.context = instantiate_reexport(FNS, FN_COUNT, S.funcs);

    // The device starts once, on the stand-in, and stays up: every input runs on
    // it. Its record of calls is not looked at here, and would cost a third of the time.
    standin_set("record", "off");
    int32_t ready = 0;
    if (call_callback(F_AVAILABLE, nullptr, &ready) || ready != 1) die("gpu_available", "no device on the stand-in");
    drain_output("gpu_available");
    standin_clear_calls();
}

// ---- reading the input ---------------------------------------------------------------

// Where the input last put each kind of record, and what it has done.
struct input_state {
    uint32_t places[5] = {0, 0, 0, 0, 0};  // name, description, bindings, vertex buffers, attributes
    bool scripted = false;                 // a refusal was scripted: success is no longer owed
    std::vector<int32_t> handles;          // handles the bridge gave, newest last
};

// An argument: a handle given before, a handle at the table's edges, a format,
// a size at a limit, the end of memory, small and negative values, values near
// the i32 limits, a placed record, a pointer that wraps, or raw.
int32_t next_arg(input& in, const input_state& st) {
    uint32_t size = (uint32_t)memory_size();
    uint8_t tag = in.byte(), k = in.byte();
    switch (tag % 12) {
    case 0: return st.handles.empty() ? k : st.handles[st.handles.size() - 1 - k % st.handles.size()];
    case 1: {
        const int32_t EDGES[] = {0, 1, 4094, 4095, 4096, -1, g_screen};
        return EDGES[k % count_of(EDGES)];
    }
    case 2: return (int32_t)(k % 9) - 1;  // formats -1 .. 7
    case 3: {
        static const int32_t SIZES[] = {1, 3, 4, 16, 64, 256, 8192, 8193, 268435456, 268435457, 0x7FFFFFFF,
                                        CAP_W, CAP_H, CAP_W + 1, CAP_H + 1, 1 << 20, (1 << 20) + 1};
        return SIZES[k % count_of(SIZES)];
    }
    case 4: return (int32_t)(size - k);
    case 5: return k;
    case 6: return -(int32_t)k - 1;
    case 7: return (int32_t)(0x7FFFFFFFu - k);
    case 8: return (int32_t)(0x80000000u + k);
    case 9: return (int32_t)(st.places[k % 5] + k / 5 % 4);
    case 10: return (int32_t)(0xFFFFFF00u + k);
    default: return (int32_t)in.word();
    }
}

void store_u32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        if (usable(at + i, 1) && at + i >= at) memory_base()[at + i] = (uint8_t)(v >> (8 * i));
}

uint32_t load_u32(uint32_t at) {
    const uint8_t* p = memory_base() + at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Bytes poked into memory; whatever falls outside it is dropped.
void place_bytes(input& in, input_state& st) {
    uint32_t at = (uint32_t)next_arg(in, st), n = in.byte();
    for (uint32_t i = 0; i < n; i++) {
        uint8_t b = in.byte();
        if (usable(at + i, 1) && at + i >= at) memory_base()[at + i] = b;
    }
}

// An entry-point name, or bytes without a NUL up to the end of memory.
void place_name(input& in, input_state& st) {
    uint32_t at = (uint32_t)next_arg(in, st);
    static const char* const NAMES[] = {"main", "vs", "fs"};
    uint8_t which = in.byte() % 4;
    if (!usable(at, 1)) return;
    st.places[0] = at;
    uint8_t* p = memory_base() + at;
    size_t room = memory_size() - at;
    if (which == 3) {
        memset(p, 'x', room);
        return;
    }
    size_t n = strlen(NAMES[which]) + 1;
    memcpy(p, NAMES[which], n < room ? n : room);
}

// A pipeline description: small codes, counts across their limits, any pointers.
void place_description(input& in, input_state& st) {
    uint32_t at = (uint32_t)next_arg(in, st);
    uint32_t f[10];
    f[0] = in.byte() % 5, f[1] = in.byte() % 4, f[2] = in.byte() % 5, f[3] = in.byte() % 6, f[4] = in.byte() % 2;
    f[5] = in.byte() % 9, f[6] = in.byte() % 7, f[7] = in.byte() % 19;
    f[8] = (uint32_t)next_arg(in, st), f[9] = (uint32_t)next_arg(in, st);
    if (in.byte() & 1) f[6] = 0xFFFFFFFFu - in.byte();  // a count that is negative as an i32
    st.places[1] = at;
    for (int i = 0; i < 10; i++) store_u32(at + 4 * i, f[i]);
}

// Binding entries naming recent handles or anything else.
void place_bindings(input& in, input_state& st) {
    uint32_t at = (uint32_t)next_arg(in, st);
    int count = 1 + in.byte() % 4;
    static const uint32_t OFFSETS[] = {0, 4, 256, 0xFFFFFFFFu};
    static const int32_t SIZES[] = {0, 4, 16, -1, 1 << 20};
    st.places[2] = at;
    for (int i = 0; i < count; i++) {
        uint32_t e = at + 20 * i;
        store_u32(e, in.byte() % 8);
        store_u32(e + 4, in.byte() % 3);
        store_u32(e + 8, (uint32_t)next_arg(in, st));
        store_u32(e + 12, OFFSETS[in.byte() % 4]);
        store_u32(e + 16, (uint32_t)SIZES[in.byte() % 5]);
    }
}

// Vertex buffer entries (4) followed by attribute entries (16).
void place_layout(input& in, input_state& st) {
    uint32_t at = (uint32_t)next_arg(in, st);
    st.places[3] = at;
    st.places[4] = at + 32;
    for (int i = 0; i < 4; i++) {
        store_u32(at + 8 * i, (uint32_t)in.byte() * 4);
        store_u32(at + 8 * i + 4, in.byte() % 2);
    }
    for (int i = 0; i < 16; i++) {
        uint32_t e = at + 32 + 16 * i;
        store_u32(e, in.byte() % 8);
        store_u32(e + 4, in.byte() % 7);
        store_u32(e + 8, in.byte());
        store_u32(e + 12, in.byte() % 6);
    }
}

void script_refusal(input& in, input_state& st) {
    const char* call = SCRIPTED_CALLS[in.byte() % count_of(SCRIPTED_CALLS)];
    const char* action = ACTIONS[in.byte() % count_of(ACTIONS)];
    const std::string& message = MESSAGES[in.byte() % count_of(MESSAGES)];
    standin_on(call, action, message.c_str(), 1 + in.byte() % 3);
    st.scripted = true;
}

int free_slots() {
    int n = 0;
    for (int32_t h = 1; h < GPU_MAX_OBJECTS; h++) n += g_objects[h].type == OBJ_FREE;
    return n;
}

// Fills the table with samplers until `leave` slots are free, so that the
// next creations meet a full table. The slots are filled directly, as
// gpu_sampler fills them: through gpu_sampler itself each creation would scan
// the table from slot 1, and a full table would cost a second of fuzzing.
void fill_table(input& in) {
    int leave = in.byte() % 3;
    WGPUSamplerDescriptor descriptor = {};
    descriptor.maxAnisotropy = 1;
    pthread_mutex_lock(&g_lock);
    for (int32_t h = GPU_MAX_OBJECTS - 1, left = free_slots(); h >= 1 && left > leave; h--) {
        if (g_objects[h].type != OBJ_FREE) continue;
        WGPUSampler sampler = p_wgpuDeviceCreateSampler(g_device, &descriptor);
        if (!sampler) break;  // a scripted refusal
        g_objects[h] = gpu_object{OBJ_SAMPLER, sampler, nullptr, 0, 0, 0, 0};
        left--;
    }
    pthread_mutex_unlock(&g_lock);
}

// ---- the model of one call ------------------------------------------------------------------

struct expectation {
    const char* trap = nullptr;   // the trap text due, or none
    std::vector<range> may_touch;  // guest ranges the call may read or write
    range writes = {0, 0};         // the one range it may write
};

// An entry-point name that the bridge must accept: its first byte and a NUL
// after it inside memory.
bool name_inside(uint32_t at) {
    return usable(at, 1) && memchr(memory_base() + at, 0, memory_size() - at) != nullptr;
}

// Bytes per texel of a format index, 4 outside 2..5 (as the bridge counts them).
uint64_t texel_bytes(int32_t format) {
    switch (format) {
    case 2: return 1;
    case 4: return 8;
    case 5: return 16;
    default: return 4;
    }
}

// What a shader of the source at `at` (up to `length` bytes, or its NUL) counts
// in the byte budget, as the bridge charges it: 128 a byte of what is compiled,
// and every "fn" times every "var" in it.
uint64_t shader_charge(const uint8_t* memory, uint32_t at, int32_t length) {
    const char* text = (const char*)memory + at;
    size_t n = strnlen(text, (size_t)length);
    uint64_t functions = 0, variables = 0;
    for (size_t i = 0; i + 2 <= n; i++) functions += memcmp(text + i, "fn", 2) == 0;
    for (size_t i = 0; i + 3 <= n; i++) variables += memcmp(text + i, "var", 3) == 0;
    return 128 * (uint64_t)n + functions * variables;
}

expectation expect(int fn, const int32_t* a) {
    expectation e;
    uint64_t size = memory_size();
    switch (fn) {
    case F_ERROR:
        if (a[1] > 0) {
            uint64_t n = strnlen(g_error, GPU_ERROR_BYTES);
            if (n > (uint64_t)a[1]) n = (uint64_t)a[1];
            if (!usable((uint32_t)a[0], n))
                e.trap = "gpu_error: buffer out of bounds";
            else
                e.writes = {(uint32_t)a[0], n};
        }
        break;
    case F_BUFFER_WRITE:
    case F_BUFFER_READ:
        if (a[3] > 0 && a[1] >= 0) {
            if (!usable((uint32_t)a[2], (uint64_t)a[3]))
                e.trap = fn == F_BUFFER_WRITE ? "gpu_buffer_write: data out of bounds"
                                              : "gpu_buffer_read: buffer out of bounds";
            else if (fn == F_BUFFER_WRITE)
                e.may_touch.push_back({(uint32_t)a[2], (uint64_t)a[3]});
            else
                e.writes = {(uint32_t)a[2], (uint64_t)a[3]};
        }
        break;
    case F_TEXTURE_WRITE: {
        gpu_object* t = slot_of(a[0], OBJ_TEXTURE);
        int32_t x = a[1], y = a[2], w = a[3], h = a[4];
        if (t && w > 0 && h > 0 && x >= 0 && y >= 0 && (int64_t)x + w <= t->width && (int64_t)y + h <= t->height) {
            uint64_t row = a[6] > 0 ? (uint64_t)a[6] : (uint64_t)w * texel_bytes(t->format);
            if (!usable((uint32_t)a[5], (uint64_t)h * row))
                e.trap = "gpu_texture_write: pixels out of bounds";
            else
                e.may_touch.push_back({(uint32_t)a[5], (uint64_t)h * row});
        }
        break;
    }
    case F_SHADER:
        if (a[1] >= 1 && a[1] <= SHADER_MAX) {
            if (!usable((uint32_t)a[0], (uint64_t)a[1]))
                e.trap = "gpu_shader: source out of bounds";
            else
                e.may_touch.push_back({(uint32_t)a[0], (uint64_t)a[1]});
        }
        break;
    case F_RENDER_PIPELINE: {
        // The names are read up to their NUL (or the end of memory) in any case.
        uint32_t d = (uint32_t)a[3];
        for (int i : {1, 2})
            if (usable((uint32_t)a[i], 1)) e.may_touch.push_back({(uint32_t)a[i], size - (uint32_t)a[i]});
        if (!usable(d, 40) || !name_inside((uint32_t)a[1]) || !name_inside((uint32_t)a[2])) {
            e.trap = "gpu_render_pipeline: description out of bounds";
            break;
        }
        e.may_touch.push_back({d, 40});
        uint32_t buffers = load_u32(d + 24), attributes = load_u32(d + 28);
        if (buffers > 4 || attributes > 16) {
            e.trap = "gpu_render_pipeline: too many vertex buffers or attributes";
            break;
        }
        if (!slot_of(a[0], OBJ_SHADER)) break;
        bool inside = (buffers == 0 || usable(load_u32(d + 32), 8ull * buffers)) &&
                      (attributes == 0 || usable(load_u32(d + 36), 16ull * attributes));
        if (!inside) {
            e.trap = "gpu_render_pipeline: vertex layout out of bounds";
            break;
        }
        if (buffers) e.may_touch.push_back({load_u32(d + 32), 8ull * buffers});
        if (attributes) e.may_touch.push_back({load_u32(d + 36), 16ull * attributes});
        break;
    }
    case F_COMPUTE_PIPELINE:
        if (usable((uint32_t)a[1], 1)) e.may_touch.push_back({(uint32_t)a[1], size - (uint32_t)a[1]});
        if (!name_inside((uint32_t)a[1])) e.trap = "gpu_compute_pipeline: entry point out of bounds";
        break;
    case F_BIND_GROUP:
        if (a[3] >= 1 && a[3] <= 16 && (uint32_t)a[1] <= 3) {
            if (!usable((uint32_t)a[2], 20ull * a[3]))
                e.trap = "gpu_bind_group: bindings out of bounds";
            else
                e.may_touch.push_back({(uint32_t)a[2], 20ull * a[3]});
        }
        break;
    default: break;
    }
    if (e.writes.length) e.may_touch.push_back(e.writes);
    return e;
}

// Whether binding entries in memory would all translate: each handle names an
// object of its kind.
bool bindings_fit(uint32_t at, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        uint32_t kind = load_u32(at + 20 * i + 4);
        int32_t handle = (int32_t)load_u32(at + 20 * i + 8);
        int32_t type = kind == 0 ? OBJ_BUFFER : kind == 1 ? OBJ_TEXTURE : OBJ_SAMPLER;
        if (!slot_of(handle, type)) return false;
    }
    return true;
}

// memcmp's answer for equality, without libFuzzer's memcmp hook, which would
// take every whole-memory comparison for a hint about the input, and without
// ASan's check of every word (the whole memory is open when it runs).
__attribute__((no_sanitize("address"))) bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

// ---- the invariants ------------------------------------------------------------------------

int live(const char* kind) {
    return standin_live(kind);
}

void check_invariants(const char* fn) {
    check(g_state == GPU_READY, fn, "the device went away");
    check(g_objects[0].type == OBJ_FREE, fn, "slot 0 was handed out");
    uint64_t sum = 0;
    int count[8] = {0};
    int views = 0;
    for (int32_t h = 1; h < GPU_MAX_OBJECTS; h++) {
        const gpu_object& o = g_objects[h];
        check(o.type >= OBJ_FREE && o.type <= OBJ_BIND_GROUP, fn, "a slot of no known type");
        if (o.type == OBJ_FREE) {
            check(!o.object && !o.view && !o.bytes, fn, "a free slot that is not empty");
            continue;
        }
        check(o.object != nullptr, fn, "a used slot without its object");
        check(o.type == OBJ_TEXTURE || (!o.view && !o.width && !o.height && !o.format), fn,
              "texture fields on another kind of slot");
        check(o.type == OBJ_BUFFER || o.type == OBJ_TEXTURE || o.type == OBJ_SHADER || o.bytes == 0, fn,
              "bytes counted for a slot that has none");
        sum += o.bytes;
        count[o.type]++;
        views += o.view != nullptr;
    }
    check(sum == g_total_bytes, fn, "g_total_bytes is not the sum of the live slots");
    check(g_total_bytes <= GPU_BYTE_BUDGET, fn, "over the byte budget");
    check(!(g_render_pass && g_compute_pass), fn, "two passes open at once");
    check(g_encoder || (!g_render_pass && !g_compute_pass), fn, "a pass open without an encoder");
    check(g_screen == 0 || slot_of(g_screen, OBJ_TEXTURE), fn, "the screen names no texture");
    check(memchr(g_error, 0, GPU_ERROR_BYTES) != nullptr, fn, "g_error lost its NUL");
    check(standin_released_uses() == 0, fn, standin_first_released_use());

    // The library holds what the bridge holds: every object it made is owned by
    // exactly one slot or global, and nothing made along the way was left behind.
    check(live("buffer") == count[OBJ_BUFFER] + (g_readback ? 1 : 0), fn, "buffers the bridge does not hold");
    check(live("texture") == count[OBJ_TEXTURE] && live("view") == views, fn, "textures the bridge does not hold");
    check(live("sampler") == count[OBJ_SAMPLER] && live("shader") == count[OBJ_SHADER], fn,
          "samplers or shaders the bridge does not hold");
    check(live("render pipeline") == count[OBJ_RENDER_PIPELINE] &&
              live("compute pipeline") == count[OBJ_COMPUTE_PIPELINE] && live("bind group") == count[OBJ_BIND_GROUP],
          fn, "pipelines or bind groups the bridge does not hold");
    check(live("layout") == 0 && live("command buffer") == 0, fn, "a layout or command buffer left alive");
    check(live("encoder") == (g_encoder ? 1 : 0) && live("render pass") == (g_render_pass ? 1 : 0) &&
              live("compute pass") == (g_compute_pass ? 1 : 0),
          fn, "encoders or passes the bridge does not hold");
}

// ---- one call ------------------------------------------------------------------------------

void call_one(int fn, input& in, input_state& st) {
    const char* name = FNS[fn].name;
    int32_t a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < FNS[fn].params; i++) a[i] = next_arg(in, st);

    // What the model needs from before the call.
    expectation e = expect(fn, a);
    static std::vector<uint8_t> before;  // kept between calls: a fresh one costs page faults
    before.assign(memory_base(), memory_base() + memory_size());
    std::string error_before(g_error, strnlen(g_error, GPU_ERROR_BYTES));
    WGPUCommandEncoder encoder = g_encoder;
    WGPURenderPassEncoder render_pass = g_render_pass;
    WGPUComputePassEncoder compute_pass = g_compute_pass;
    int32_t screen = g_screen;
    gpu_object screen_slot = screen ? g_objects[screen] : gpu_object{};
    uint64_t total = g_total_bytes;
    int free_before = free_slots();
    gpu_object target = a[0] >= 1 && a[0] < GPU_MAX_OBJECTS ? g_objects[a[0]] : gpu_object{};
    bool fit = fn == F_BIND_GROUP && !e.trap && a[3] >= 1 && a[3] <= 16 && (uint32_t)a[1] <= 3 &&
               bindings_fit((uint32_t)a[2], a[3]);
    uint32_t frame_number = frame_u32(&frame_header::frame_number);

    call_outcome o = fenced_call(S.context, &S.funcs[fn], FNS[fn], a, e.may_touch);
    if (const char* problem = trap_problem(e.trap, o)) {
        if (o.stopped) dprintf(2, "gpu_fuzz: %s: %s\n", name, o.text.c_str());
        die(name, problem);
    }
    int32_t r = o.value;

    // Guest memory: nothing changed outside the one range the call may write.
    const uint8_t* now = memory_base();
    size_t lo = e.writes.length ? e.writes.offset : before.size(), hi = lo + e.writes.length;
    if (hi > before.size()) hi = before.size();
    check(same_bytes(now, before.data(), lo) && same_bytes(now + hi, before.data() + hi, before.size() - hi), name,
          "guest memory changed outside the range the call may write");

    int frames = drain_output(name);
    check(frames == 0 || fn == F_PRESENT, name, "a frame published by a call that does not present");
    bool owed = !st.scripted;  // with nothing scripted, what WebGPU would do is owed
    bool room = free_before > 0;

    switch (fn) {
    case F_AVAILABLE: check(r == 1, name, "the device is no longer available"); break;
    case F_ERROR:
        check(r == (int32_t)e.writes.length, name, "the wrong length");
        check(memcmp(now + e.writes.offset, error_before.data(), e.writes.length) == 0, name,
              "not the text of the last error");
        break;
    case F_BUFFER: {
        bool valid = a[0] >= 1 && a[0] <= BUFFER_MAX && total + (uint64_t)a[0] <= GPU_BYTE_BUDGET;
        if (r) {
            gpu_object* slot = slot_of(r, OBJ_BUFFER);
            check(valid && slot && slot->bytes == (uint64_t)a[0], name, "the handle names no buffer of that size");
        } else {
            check(!(valid && owed && room), name, "a buffer WebGPU would make was refused");
        }
        break;
    }
    case F_TEXTURE: {
        bool valid = a[0] >= 1 && a[0] <= 8192 && a[1] >= 1 && a[1] <= 8192 && a[2] >= 0 && a[2] <= 6 &&
                     total + (uint64_t)a[0] * a[1] * texel_bytes(a[2]) <= GPU_BYTE_BUDGET;
        if (r) {
            gpu_object* slot = slot_of(r, OBJ_TEXTURE);
            check(valid && slot && slot->width == a[0] && slot->height == a[1] && slot->format == a[2] &&
                      slot->bytes == (uint64_t)a[0] * a[1] * texel_bytes(a[2]) && slot->view,
                  name, "the handle names no texture of that size and format");
        } else {
            check(!(valid && owed && room), name, "a texture WebGPU would make was refused");
        }
        break;
    }
    case F_SAMPLER:
    case F_SHADER:
    case F_RENDER_PIPELINE:
    case F_COMPUTE_PIPELINE:
    case F_BIND_GROUP: {
        const int32_t TYPES[] = {OBJ_SAMPLER, OBJ_SHADER, OBJ_RENDER_PIPELINE, OBJ_COMPUTE_PIPELINE, OBJ_BIND_GROUP};
        int32_t type = TYPES[fn == F_SAMPLER ? 0 : fn - F_SHADER + 1];
        if (r) check(slot_of(r, type) != nullptr, name, "the handle names no object of its kind");
        bool valid = !o.stopped;
        if (fn == F_SHADER) {
            valid = valid && a[1] >= 1 && a[1] <= SHADER_MAX;
            uint64_t charge = valid ? shader_charge(before.data(), (uint32_t)a[0], a[1]) : 0;
            valid = valid && total + charge <= GPU_BYTE_BUDGET;
            if (r) check(valid && g_objects[r].bytes == charge, name, "the shader does not count its source");
        }
        if (fn == F_RENDER_PIPELINE || fn == F_COMPUTE_PIPELINE) valid = valid && target.type == OBJ_SHADER;
        if (fn == F_BIND_GROUP)
            valid = valid && fit && (target.type == OBJ_RENDER_PIPELINE || target.type == OBJ_COMPUTE_PIPELINE);
        if (!r) check(!(valid && owed && room), name, "an object WebGPU would make was refused");
        break;
    }
    case F_BUFFER_READ: {
        check(r == 0 || r == a[3], name, "neither 0 nor the length");
        const gpu_object* slot = target.type == OBJ_BUFFER ? &target : nullptr;
        if (r) {
            uint64_t size = 0;
            const uint8_t* bytes = standin_buffer_bytes(standin_buffer_id(slot ? slot->object : nullptr), &size);
            check(slot && bytes && (uint64_t)a[1] + r <= size, name, "a read of a buffer that is not there");
            check(memcmp(now + (uint32_t)a[2], bytes + a[1], (size_t)r) == 0, name, "the bytes read are not the buffer's");
        } else {
            bool valid = !o.stopped && slot && a[3] > 0 && a[1] >= 0 && a[1] % 4 == 0 &&
                         (uint64_t)a[1] + (((uint64_t)a[3] + 3) & ~3ull) <= slot->bytes;
            check(!(valid && owed), name, "a read WebGPU would do was refused");
            check(same_bytes(now, before.data(), before.size()), name, "a refused read wrote guest memory");
        }
        break;
    }
    case F_RELEASE:
        if (target.type != OBJ_FREE && a[0] != screen)
            check(g_objects[a[0]].type == OBJ_FREE, name, "the released slot is still used");
        if (a[0] == screen && screen)
            check(slot_of(screen, OBJ_TEXTURE) != nullptr, name, "the screen was released");
        break;
    case F_SCREEN: {
        bool fits = a[0] >= 1 && a[0] <= CAP_W && a[1] >= 1 && a[1] <= CAP_H;
        if (!fits) {
            check(r == 0 && g_screen == screen, name, "a screen that does not fit changed the screen");
        } else if (screen && screen_slot.width == a[0] && screen_slot.height == a[1]) {
            check(r == screen && g_screen == screen, name, "the same size did not give the same screen");
        } else {
            check(g_screen == r, name, "g_screen is not the result");
            if (r) {
                gpu_object* slot = slot_of(r, OBJ_TEXTURE);
                check(slot && slot->width == a[0] && slot->height == a[1] && slot->format == 1, name,
                      "the screen is not a texture of that size");
            } else {
                uint64_t after_old = total - (screen ? screen_slot.bytes : 0);
                bool valid = after_old + (uint64_t)a[0] * a[1] * 4 <= GPU_BYTE_BUDGET && (room || screen);
                check(!(valid && owed), name, "a screen WebGPU would make was refused");
            }
        }
        break;
    }
    case F_PRESENT:
        if (!slot_of(screen, OBJ_TEXTURE)) {
            check(frames == 0, name, "a frame without a screen");
            check(g_encoder == encoder && g_render_pass == render_pass && g_compute_pass == compute_pass, name,
                  "a present without a screen changed the recording state");
        } else {
            check(!g_render_pass && !g_compute_pass, name, "a pass still open after a present");
            check(frames <= 1, name, "more than one frame for one present");
            if (owed) check(frames == 1 && !g_encoder, name, "a present that published nothing");
            if (frames) {
                check(frame_u32(&frame_header::width) == (uint32_t)screen_slot.width &&
                          frame_u32(&frame_header::height) == (uint32_t)screen_slot.height,
                      name, "the frame is not the screen's size");
                check(frame_u32(&frame_header::flags) == ((uint32_t)a[0] & 1), name, "the frame's flag");
                check(frame_u32(&frame_header::frame_number) == frame_number + 1, name, "the frame number");
            }
        }
        break;
    case F_PASS:
        if (target.type == OBJ_TEXTURE)
            check(g_render_pass && !g_compute_pass && g_encoder && (!encoder || g_encoder == encoder), name,
                  "no render pass in the encoder");
        else
            check(!g_render_pass && !g_compute_pass && g_encoder == encoder, name,
                  "a pass into no texture left a pass or changed the encoder");
        break;
    case F_COMPUTE_PASS:
        check(g_compute_pass && !g_render_pass && g_encoder && (!encoder || g_encoder == encoder), name,
              "no compute pass in the encoder");
        break;
    case F_END:
        check(!g_render_pass && !g_compute_pass && g_encoder == encoder, name, "a pass left open or the encoder lost");
        break;
    case F_SUBMIT: check(!g_encoder && !g_render_pass && !g_compute_pass, name, "not idle after a submit"); break;
    default: break;
    }
    if (fn != F_PASS && fn != F_COMPUTE_PASS && fn != F_END && fn != F_SUBMIT && fn != F_PRESENT)
        check(g_encoder == encoder && g_render_pass == render_pass && g_compute_pass == compute_pass, name,
              "a call that records nothing changed the recording state");

    if (FNS[fn].results && r > 0 && r < GPU_MAX_OBJECTS && fn != F_ERROR && fn != F_BUFFER_READ &&
        fn != F_AVAILABLE) {
        st.handles.push_back(r);
        if (st.handles.size() > 64) st.handles.erase(st.handles.begin());
    }
    check_invariants(name);
}

// Back to a fresh device: what gpu_stop releases, released, with the device kept.
void reset_bridge() {
    pthread_mutex_lock(&g_lock);
    release_work();
    g_error[0] = 0;
    pthread_mutex_unlock(&g_lock);
    check_invariants("the end of the input");
    check(g_total_bytes == 0 && live("buffer") == 0 && live("texture") == 0, "the end of the input",
          "objects outlived the table");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    return 0;
}

// Byte 0: the memory's pages (1 to 4). Then operations: below 0xD0 a call of
// function op % FN_COUNT, each argument two bytes (tag, k) and four more for a raw
// one; from 0xD0 bytes, 0xD8 a name, 0xE0 a description, 0xE8 binding
// entries, 0xF0 vertex layouts, 0xF4 memory.grow, 0xF8 a scripted refusal, and
// 0xFF a table filled up to 0 to 2 free slots.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size, 0};
    input_state st;
    wasm_memorytype_t* type = nullptr;
    if (wasmtime_memorytype_new(1 + in.byte() % MAX_PAGES, true, MAX_PAGES, false, true, 16, &type)) abort();
    if (wasmtime_sharedmemory_new(g_engine, type, &g_memory)) abort();
    wasm_memorytype_delete(type);
    static const std::vector<uint8_t> PATTERN = [] {
        std::vector<uint8_t> p(MAX_PAGES * 65536);
        for (size_t i = 0; i < p.size(); i++) p[i] = (uint8_t)(i * 131 + (i >> 9) + 7);
        return p;
    }();
    memcpy(memory_base(), PATTERN.data(), memory_size());

    for (int calls = 0; calls < CALLS_PER_INPUT && !in.done(); calls++) {
        uint8_t op = in.byte();
        if (op < 0xD0) {
            call_one(op % FN_COUNT, in, st);
        } else if (op < 0xD8) {
            place_bytes(in, st);
        } else if (op < 0xE0) {
            place_name(in, st);
        } else if (op < 0xE8) {
            place_description(in, st);
        } else if (op < 0xF0) {
            place_bindings(in, st);
        } else if (op < 0xF4) {
            place_layout(in, st);
        } else if (op < 0xF8) {
            uint64_t pages = 0;
            wasmtime_error_t* refused = wasmtime_sharedmemory_grow(g_memory, 1 + in.byte() % 2, &pages);
            if (refused) wasmtime_error_delete(refused);  // past the maximum: the memory stays as it is
        } else if (op < 0xFF) {
            script_refusal(in, st);
        } else {
            fill_table(in);
            check_invariants("a full table");
        }
    }
    reset_bridge();
    standin_clear_triggers();
    standin_clear_calls();
    standin_forget_released();  // nothing refers to them now; and libFuzzer sees no leak
    drain_output("the end of the input");
    wasmtime_sharedmemory_delete(g_memory);
    g_memory = nullptr;
    return 0;
}
