// tests/fuzz/host_fuzz.cpp: libFuzzer target for the host functions of "ollix".
// Each is reached as the guest reaches it: registered by register_host_functions,
// imported by a tiny module that exports it again, and called through
// wasmtime_func_call over a real shared memory that the fuzz input can grow.
// Every call is checked against a model of its rules: the trap text, the
// result, the records on standard output, the frame, the store file, and the
// exact bytes of guest memory it may write. While it runs, ASan poisoning makes
// every byte of guest memory outside the ranges the call was given
// unaddressable, so a read or write outside them is reported where it happens.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "../guests/import_list.h"
#include "frame.h"
#include "frame_file.h"
#include "fuzz_support.h"
#include "guest.h"
#include "standard_input.h"
#include "loop.h"
#include "standard_output.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

constexpr uint32_t PAGE = 65536;
constexpr uint32_t MAX_PAGES = 4;
constexpr uint32_t CAP_W = 37, CAP_H = 23;  // odd sizes, so the edges are not round
constexpr int64_t ASSET_MAX = 64 * 1024 * 1024;

// The sandbox's host functions, in the registry's order (import_list.h); their
// rows, arities included, are the registry's own, taken at set-up. "quit" ends
// the process and "thread-spawn" starts threads: both are proven end to end
// instead, and never called here.
#define FN_ID(id, ...) id,
#define FN_NAME(id, name, ...) name,
enum fn_id { SANDBOX_IMPORTS(FN_ID) FN_COUNT };
constexpr const char* FN_NAMES[FN_COUNT] = {SANDBOX_IMPORTS(FN_NAME)};
host_row FNS[FN_COUNT];

// A call names its function by a code made from the function's name, so that a
// function added to the table moves no seed: the FNV-1a hash of the name, below
// 0xF000, taken as two bytes, the first below 0xF0 (make_seeds.py makes the same).
// Any other code calls the function whose code is the next one up, wrapping.
constexpr uint32_t FN_CODES = 0xF000;
constexpr uint32_t fn_code(const char* name) {
    uint32_t h = 2166136261u;
    for (; *name; name++) h = (h ^ (uint8_t)*name) * 16777619u;
    return h % FN_CODES;
}
constexpr bool fn_codes_unique() {
    for (int i = 0; i < FN_COUNT; i++)
        for (int j = i + 1; j < FN_COUNT; j++)
            if (fn_code(FN_NAMES[i]) == fn_code(FN_NAMES[j])) return false;
    return true;
}
static_assert(fn_codes_unique(), "two host functions share a fuzz code: change fn_code and make_seeds.py's");

int fn_of_code(uint32_t code) {
    int best = -1, lowest = 0;
    for (int i = 0; i < FN_COUNT; i++) {
        uint32_t c = fn_code(FN_NAMES[i]);
        if (c >= code && (best < 0 || c < fn_code(FN_NAMES[best]))) best = i;
        if (c < fn_code(FN_NAMES[lowest])) lowest = i;
    }
    return best < 0 ? lowest : best;
}

// Assets the harness puts in place: a small one, an empty one and one just
// above 64 MiB (sparse), whose size query answers 0 but which still reads.
struct asset_file {
    std::string name;
    int64_t size;
};
const asset_file ASSETS[] = {
    {std::string(64, 'a'), 100},
    {std::string(63, 'b') + "0", 0},
    {std::string(60, 'c') + "1234", ASSET_MAX + 1},
};
uint8_t asset_byte(int which, int64_t at) {
    if (which == 2) return at >= ASSET_MAX - 3 ? (uint8_t)(0xE0 + (at - (ASSET_MAX - 3))) : 0;
    return (uint8_t)(at * 7 + 1);
}

struct harness_state {
    wasmtime_context_t* context;
    wasmtime_func_t funcs[FN_COUNT];
    int out_read;  // our end of the pipe that is the sandbox's standard output
    std::string dir, store_path, temp_path;
};
harness_state H;

void die(const char* fn, const char* what) {
    fprintf(stderr, "host_fuzz: %s: %s\n", fn, what);
    abort();
}

void check(bool ok, const char* fn, const char* what) {
    if (!ok) die(fn, what);
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) abort();
    close(fd);
}

// Removes the scratch folder when the fuzzer exits normally (a crash leaves it
// for a look).
void remove_scratch() {
    for (const char* name : {"/frame", "/store", "/store.mallowbox-tmp"}) unlink((H.dir + name).c_str());
    for (const asset_file& a : ASSETS) unlink((H.dir + "/" + a.name + ".bin").c_str());
    rmdir(H.dir.c_str());
}

void set_up() {
    char pattern[] = "/dev/shm/mallowbox-host-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    H.dir = pattern;
    atexit(remove_scratch);

    std::string frame_path = H.dir + "/frame";
    write_frame_file(frame_path, CAP_W, CAP_H);

    for (int i = 0; i < 3; i++) {
        std::string path = H.dir + "/" + ASSETS[i].name + ".bin";
        if (ASSETS[i].size <= 4096) {
            std::string bytes;
            for (int64_t at = 0; at < ASSETS[i].size; at++) bytes += (char)asset_byte(i, at);
            write_file(path, bytes);
        } else {
            int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            uint8_t tail[4];
            for (int k = 0; k < 4; k++) tail[k] = asset_byte(i, ASSETS[i].size - 4 + k);
            if (fd < 0 || ftruncate(fd, ASSETS[i].size) != 0 || pwrite(fd, tail, 4, ASSETS[i].size - 4) != 4)
                abort();
            close(fd);
        }
    }
    H.store_path = H.dir + "/store";
    H.temp_path = H.store_path + ".mallowbox-tmp";

    // Standard output becomes a pipe that we drain after every call.
    H.out_read = stdout_to_pipe();

    // The sandbox's start-up as far as the linker (with the frame buffer, the
    // assets and the store); every host function is registered here, through
    // the recording define.
    sandbox_config config = {};
    config.frame_path = frame_path.c_str();
    config.assets_dir = H.dir.c_str();  // H outlives the run
    config.store_path = H.store_path.c_str();
    config.stage = START_LINKER;
    if (!sandbox_init(&config)) abort();
    if (!define_host_functions(recording_define)) abort();
    rows_named(FN_NAMES, FN_COUNT, FNS);

    H.context = instantiate_reexport(FNS, FN_COUNT, H.funcs);
}

// ---- reading the fuzz input ------------------------------------------------------

// ---- the model of guest memory and the outside world ----------------------------

struct model {
    std::vector<uint8_t> memory;  // what guest memory must hold
    std::optional<std::vector<uint8_t>> store;  // the store file, or none
    int32_t send_room = 0, audio_room = 0;
    uint32_t frame_number = 0, seq = 0;
    uint32_t name_at = 0;  // where the last placed name lies
};

uint8_t pattern(uint32_t at) {
    return (uint8_t)(at * 131 + (at >> 9) + 7);
}

// An argument: raw, or near one of the edges that matter.
int32_t next_arg(input& in, const model& m) {
    uint32_t size = (uint32_t)memory_size();
    static const int32_t LIMITS[] = {1, 4, 64, 240, 241, 4095, 4096, 4097, 8191, 8192, 8193, 65535,
                                     65536, 65537, 67108864, 67108865, 125, 126, (int32_t)CAP_W,
                                     (int32_t)CAP_H, (int32_t)CAP_W + 1, (int32_t)CAP_H + 1};
    uint8_t tag = in.byte();
    uint8_t k = in.byte();
    switch (tag % 8) {
    case 0: return (int32_t)(in.word());
    case 1: return (int32_t)(size - k);                 // the end of memory, and just before
    case 2: return k;
    case 3: return -(int32_t)k - 1;
    case 4: return (int32_t)(0x7FFFFFFFu - k);
    case 5: return (int32_t)(0x80000000u + k);
    case 6: return (int32_t)(m.name_at + (int8_t)k);      // at or near a placed name
    default: return LIMITS[k % (sizeof LIMITS / sizeof LIMITS[0])];
    }
}

// ---- checking one call -----------------------------------------------------------

struct expectation {
    const char* trap = nullptr;            // the trap text, or none
    std::optional<int32_t> result;         // the result, for functions with one
    std::vector<uint8_t> record;           // the one output record expected, or empty
    std::vector<range> may_touch;          // guest ranges the call may read or write
};

std::vector<uint8_t> record_bytes(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                                  const uint8_t* payload = nullptr, size_t count = 0) {
    std::vector<uint8_t> out(RECORD_HEADER_BYTES);
    header_pack(record_header{type, sub, len, a, b}, out.data());
    if (count) out.insert(out.end(), payload, payload + count);
    return out;
}

std::vector<uint8_t> drain_output() {
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t got = read(H.out_read, buffer, sizeof buffer);
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

bool valid_name(const model& m, uint32_t at, int* which) {
    if (!usable(at, 64)) return false;
    std::string name(m.memory.begin() + at, m.memory.begin() + at + 64);
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    *which = -1;
    for (int i = 0; i < 3; i++)
        if (name == ASSETS[i].name) *which = i;
    return true;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::optional<std::vector<uint8_t>> read_store() {
    FILE* f = fopen(H.store_path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::vector<uint8_t> bytes(70000);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    return bytes;
}

// Works out what fn must do with these arguments, applying its effects on the
// model (guest memory, allowances, store, frame counters). A function of the
// registry without a case here is a warning when this builds (-Wswitch).
expectation expect(int fn, const int32_t* a, model& m) {
    expectation e;
    const uint8_t* mem = m.memory.data();
    switch ((fn_id)fn) {
    case QUIT:
    case THREAD_SPAWN:
    case FN_COUNT: break;  // never called
    case PRESENT: {
        int32_t w = a[1], h = a[2];
        if (w <= 0 || h <= 0 || (uint32_t)w > CAP_W || (uint32_t)h > CAP_H) {
            e.trap = "present: size out of range";
        } else if (!usable((uint32_t)a[0], (uint64_t)w * h * 4)) {
            e.trap = "present: pixels out of bounds";
        } else {
            e.may_touch.push_back({(uint32_t)a[0], (uint64_t)w * h * 4});
            m.frame_number++;
            m.seq += 2;
            e.record = record_bytes(OUT_FRAME, 0, (uint16_t)m.frame_number, 0, 0);
        }
        break;
    }
    case INPUT_PENDING: e.result = g_pending.load() > 0 || g_eof.load() ? 1 : 0; break;
    case CPU_COUNT: {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        e.result = n < 1 ? 1 : n > 64 ? 64 : (int32_t)n;
        break;
    }
    case FRAME_CAPACITY: {
        uint32_t w = (uint32_t)a[0], h = (uint32_t)a[1];
        if (!usable(w, 4) || !usable(h, 4)) {
            e.trap = "frame_capacity: pointer out of bounds";
        } else {
            e.may_touch = {{w, 4}, {h, 4}};
            for (int i = 0; i < 4; i++) m.memory[w + i] = (uint8_t)(CAP_W >> (8 * i));
            for (int i = 0; i < 4; i++) m.memory[h + i] = (uint8_t)(CAP_H >> (8 * i));
        }
        break;
    }
    case LOG: {
        uint32_t len = (uint32_t)a[1];
        if (len <= 4096 && usable((uint32_t)a[0], len)) {
            e.may_touch.push_back({(uint32_t)a[0], len});
            e.record = record_bytes(OUT_LOG, 0, (uint16_t)len, 0, 0, mem + (uint32_t)a[0], len);
        }
        break;
    }
    case TIME_MS: break;  // checked against the clock by the caller
    case SET_TICK: {
        int32_t rate = clamp(a[0], 0, 240);
        e.record = record_bytes(OUT_TICK, 0, 0, (int16_t)rate, 0);
        break;
    }
    case TEXT_INPUT: e.record = record_bytes(OUT_TEXT_INPUT, 0, 0, a[0] != 0 ? 1 : 0, 0); break;
    case MOUSE_MODE:
        e.record = record_bytes(OUT_MOUSE_MODE, 0, 0, (int16_t)(a[0] >= 0 && a[0] <= 3 ? a[0] : 0), 0);
        break;
    case PAD_RUMBLE:
        e.record = record_bytes(OUT_RUMBLE, (uint8_t)clamp(a[0], 0, 3), (uint16_t)clamp(a[3], 0, 65535),
                                (int16_t)clamp(a[1], 0, 32767), (int16_t)clamp(a[2], 0, 32767));
        break;
    case SEND: {
        int32_t len = a[1];
        e.result = 0;
        if (len < 1 || len > 4096 || m.send_room < len) break;
        if (!usable((uint32_t)a[0], (uint64_t)len)) {
            e.trap = "send: data out of bounds";
            break;
        }
        e.may_touch.push_back({(uint32_t)a[0], (uint64_t)len});
        e.record = record_bytes(OUT_SEND, 0, (uint16_t)len, 0, 0, mem + (uint32_t)a[0], (size_t)len);
        e.result = len;
        m.send_room -= len;
        break;
    }
    case SEND_ROOM: e.result = clamp(m.send_room, 0, 4096); break;
    case AUDIO_WRITE: {
        int32_t count = a[1];
        e.result = 0;
        if (count <= 0 || m.audio_room <= 0) break;
        int32_t n = count < m.audio_room ? count : m.audio_room;
        if (n > 8192) n = 8192;
        if (!usable((uint32_t)a[0], (uint64_t)n * 4)) {
            e.trap = "audio_write: frames out of bounds";
            break;
        }
        e.may_touch.push_back({(uint32_t)a[0], (uint64_t)n * 4});
        e.record = record_bytes(OUT_AUDIO, 0, (uint16_t)n, 0, 0, mem + (uint32_t)a[0], (size_t)n * 4);
        e.result = n;
        m.audio_room -= n;
        break;
    }
    case AUDIO_ROOM: e.result = m.audio_room < 0 ? 0 : m.audio_room; break;
    case ASSET_SIZE: {
        int which = -1;
        e.result = 0;
        if (usable((uint32_t)a[0], 64)) e.may_touch.push_back({(uint32_t)a[0], 64});
        if (valid_name(m, (uint32_t)a[0], &which) && which >= 0 && ASSETS[which].size <= ASSET_MAX)
            e.result = (int32_t)ASSETS[which].size;
        break;
    }
    case ASSET_READ: {
        int32_t offset = a[1], size = a[3];
        uint32_t buffer = (uint32_t)a[2];
        int which = -1;
        e.result = 0;
        if (size < 1 || size > ASSET_MAX || offset < 0) break;
        e.may_touch.push_back({(uint32_t)a[0], 64});
        if (!valid_name(m, (uint32_t)a[0], &which)) break;
        if (!usable(buffer, (uint64_t)size)) {
            e.trap = "asset_read: buffer out of bounds";
            break;
        }
        e.may_touch.push_back({buffer, (uint64_t)size});
        if (which < 0 || offset >= ASSETS[which].size) break;
        int64_t got = ASSETS[which].size - offset < size ? ASSETS[which].size - offset : size;
        for (int64_t i = 0; i < got; i++) m.memory[buffer + i] = asset_byte(which, offset + i);
        e.result = (int32_t)got;
        break;
    }
    case STORE_READ: {
        int32_t len = a[1];
        e.result = 0;
        if (len < 1 || len > 65536) break;
        if (!usable((uint32_t)a[0], (uint64_t)len)) {
            e.trap = "store_read: buffer out of bounds";
            break;
        }
        e.may_touch.push_back({(uint32_t)a[0], (uint64_t)len});
        if (!m.store) break;
        size_t n = m.store->size() < (size_t)len ? m.store->size() : (size_t)len;
        memcpy(m.memory.data() + (uint32_t)a[0], m.store->data(), n);
        e.result = (int32_t)n;
        break;
    }
    case STORE_WRITE: {
        uint32_t len = (uint32_t)a[1];
        e.result = -1;
        if (len > 65536) break;
        if (len == 0) {
            m.store.reset();
            e.result = 0;
            break;
        }
        if (!usable((uint32_t)a[0], len)) {
            e.trap = "store_write: data out of bounds";
            break;
        }
        e.may_touch.push_back({(uint32_t)a[0], len});
        m.store = std::vector<uint8_t>(mem + (uint32_t)a[0], mem + (uint32_t)a[0] + len);
        e.result = 0;
        break;
    }
    }
    return e;
}

void call_one(int fn, input& in, model& m) {
    const char* name = FNS[fn].name;
    int32_t args[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // as many as fenced_call passes at most
    for (int i = 0; i < FNS[fn].params; i++) args[i] = next_arg(in, m);
    g_send_room.store(m.send_room);
    g_audio_room.store(m.audio_room);
    int64_t before_ms = monotonic_ns() / 1000000 - g_start_ms;

    expectation e = expect(fn, args, m);
    // present copies the frame out of memory as it was before the call (the
    // model's memory: expect leaves it alone for present); its one range is it.
    std::vector<uint8_t> pixels;
    if (fn == PRESENT && !e.trap) {
        const range& r = e.may_touch[0];
        pixels.assign(m.memory.begin() + r.offset, m.memory.begin() + r.offset + r.length);
    }
    call_outcome o = fenced_call(H.context, &H.funcs[fn], FNS[fn], args, e.may_touch);
    if (const char* problem = trap_problem(e.trap, o)) {
        if (o.stopped) fprintf(stderr, "host_fuzz: %s: %s\n", name, o.text.c_str());
        die(name, problem);
    }
    if (!e.trap && e.result) check(o.value == *e.result, name, "the wrong result");
    if (fn == TIME_MS) {
        int64_t after_ms = monotonic_ns() / 1000000 - g_start_ms;
        check(o.value >= before_ms - 1 && o.value <= after_ms + 1, name, "the clock is off");
    }
    if (fn == SET_TICK && !e.trap) {
        check(g_tick_hz.load() == clamp(args[0], 0, 240), name, "g_tick_hz is not the clamped rate");
        check(g_queue_event->flag == 1, name, "the main loop was not woken");
        g_queue_event->flag = 0;
    }
    check(g_send_room.load() == m.send_room, name, "the send allowance was charged wrongly");
    check(g_audio_room.load() == m.audio_room, name, "the audio allowance was charged wrongly");

    check(drain_output() == e.record, name, "the output records differ");

    // Guest memory holds exactly what the model says: nothing written beyond
    // what the call was allowed to write, and that written right.
    const uint8_t* live = wasmtime_sharedmemory_data(g_memory);
    check(memcmp(live, m.memory.data(), m.memory.size()) == 0, name, "guest memory differs from the model");

    if (fn == PRESENT && !e.trap) {
        check(frame_u32(&frame_header::width) == (uint32_t)args[1] && frame_u32(&frame_header::height) == (uint32_t)args[2],
              name, "the frame's size");
        check(frame_u32(&frame_header::flags) == ((uint32_t)args[3] & 1), name, "the frame's flags");
        check(frame_u32(&frame_header::seq) == m.seq && frame_u32(&frame_header::frame_number) == m.frame_number, name,
              "the frame counters");
        check(memcmp(g_frame_pixels, pixels.data(), pixels.size()) == 0, name, "the frame's pixels");
    }
    if (fn == STORE_WRITE) {
        check(read_store() == m.store, name, "the store file differs from the model");
        check(!file_exists(H.temp_path), name, "a temporary store file was left behind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input in{data, size, 0};
    model m;
    m.seq = frame_u32(&frame_header::seq);
    m.frame_number = frame_u32(&frame_header::frame_number);
    m.store = read_store();

    wasm_memorytype_t* type = nullptr;
    if (wasmtime_memorytype_new(1, true, MAX_PAGES, false, true, 16, &type)) abort();
    if (wasmtime_sharedmemory_new(g_engine, type, &g_memory)) abort();
    wasm_memorytype_delete(type);
    uint8_t* base = wasmtime_sharedmemory_data(g_memory);
    m.memory.resize(PAGE);
    for (uint32_t i = 0; i < PAGE; i++) base[i] = m.memory[i] = pattern(i);

    g_pending.store(0);
    g_eof.store(0);
    for (int calls = 0; calls < 64 && !in.done(); calls++) {
        uint8_t op = in.byte();
        if (op < 0xF0) {
            int fn = fn_of_code((uint32_t)op << 8 | in.byte());
            if (fn != QUIT && fn != THREAD_SPAWN) call_one(fn, in, m);
        } else if (op < 0xF4) {  // memory.grow from "another thread"
            uint64_t before = 0;
            wasmtime_error_t* refused = wasmtime_sharedmemory_grow(g_memory, in.byte() % 3, &before);
            if (refused)
                wasmtime_error_delete(refused);  // past the maximum: the memory stays as it is
            else
                m.memory.resize(memory_size(), 0);
        } else if (op < 0xF8) {  // a name put into memory
            uint32_t at = (uint32_t)next_arg(in, m);
            int which = in.byte() % 4;
            std::string name = which < 3 ? ASSETS[which].name : std::string(63, 'a') + "A";
            if (usable(at, 64)) {
                memcpy(base + at, name.data(), 64);
                memcpy(m.memory.data() + at, name.data(), 64);
                m.name_at = at;
            }
        } else {  // the parent's grants and the queue's state
            m.send_room = next_arg(in, m);
            m.audio_room = next_arg(in, m);
            g_pending.store((int32_t)(in.byte() % 3) - 1);
            g_eof.store(in.byte() & 1);
        }
    }
    wasmtime_sharedmemory_delete(g_memory);
    g_memory = nullptr;
    return 0;
}
