// bench/startup_bench.cpp: start-up and resident memory. Generated modules of
// 1 MiB and 16 MiB are started in the sandbox until ollix_init speaks, against
// wasmtime_module_new of the same bytes in a fresh process; and the resident
// memory of an idle sandbox (and one with 64 guest threads) against a bare
// program holding the compiled module and one instance.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <wasi.h>
#include <wasmtime.h>

#include "bench.h"
#include "bench_protocol.h"
#include "startup.h"
#include "support.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

// ---- a generated module ----------------------------------------------------------------
// A valid guest: it imports the shared memory and "log", exports the six ollix_*
// functions, and carries as many generated functions of integer arithmetic,
// memory access, branches and calls as it takes to reach the size asked for.

typedef std::vector<uint8_t> bytes;

static void put_u32(bytes* out, uint32_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out->push_back(v ? (uint8_t)(b | 0x80) : b);
    } while (v);
}

static void put_s32(bytes* out, int32_t v) {
    for (;;) {
        uint8_t b = v & 0x7F;
        v >>= 7;
        bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
        out->push_back(done ? b : (uint8_t)(b | 0x80));
        if (done) return;
    }
}

static void put_name(bytes* out, const char* name) {
    put_u32(out, (uint32_t)strlen(name));
    out->insert(out->end(), name, name + strlen(name));
}

static void put_section(bytes* out, uint8_t id, const bytes& content) {
    out->push_back(id);
    put_u32(out, (uint32_t)content.size());
    out->insert(out->end(), content.begin(), content.end());
}

struct generator {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next(uint32_t bound) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return (uint32_t)(state % bound);
    }
};

enum : uint8_t {
    OP_IF = 0x04, OP_ELSE = 0x05, OP_END = 0x0B, OP_BR_IF = 0x0D, OP_BLOCK = 0x02, OP_LOOP = 0x03,
    OP_CALL = 0x10, OP_DROP = 0x1A, OP_LOCAL_GET = 0x20, OP_LOCAL_SET = 0x21, OP_LOCAL_TEE = 0x22,
    OP_I32_LOAD = 0x28, OP_I32_STORE = 0x36, OP_I32_STORE8 = 0x3A, OP_I32_CONST = 0x41, OP_I32_EQZ = 0x45,
    OP_I32_ADD = 0x6A, OP_I32_SUB = 0x6B, OP_I32_AND = 0x71,
};
static const uint8_t BINARY_OPS[] = {0x6A, 0x6B, 0x6C, 0x71, 0x72, 0x73, 0x74, 0x76, 0x77};  // add sub mul and or xor shl shr_u rotl

constexpr int GEN_LOCALS = 6;  // 2 parameters and 4 locals, all i32
constexpr uint32_t FIRST_GENERATED = 7;  // function index: 1 import + 6 exports

// An i32 expression of at most `depth` levels.
static void gen_expr(generator* g, bytes* out, int depth) {
    uint32_t pick = depth <= 0 ? g->next(3) : g->next(6);
    if (pick == 0) {
        out->push_back(OP_LOCAL_GET), put_u32(out, g->next(GEN_LOCALS));
    } else if (pick == 1) {
        out->push_back(OP_I32_CONST), put_s32(out, (int32_t)g->next(100000) - 50000);
    } else if (pick == 2) {
        // A load from the first 64 KiB above 4096: (x & 0xFFFC) + 4096.
        gen_expr(g, out, 0);
        out->push_back(OP_I32_CONST), put_s32(out, 0xFFFC);
        out->push_back(OP_I32_AND);
        out->push_back(OP_I32_LOAD), put_u32(out, 2), put_u32(out, 4096);
    } else {
        gen_expr(g, out, depth - 1);
        gen_expr(g, out, depth - 1);
        out->push_back(BINARY_OPS[g->next(sizeof BINARY_OPS)]);
    }
}

static void gen_statement(generator* g, bytes* out, uint32_t self, int depth) {
    uint32_t pick = g->next(depth > 0 ? 6 : 3);
    if (pick == 0 || pick == 1) {
        gen_expr(g, out, 3);
        out->push_back(OP_LOCAL_SET), put_u32(out, 2 + g->next(GEN_LOCALS - 3));  // local 5 counts loops
    } else if (pick == 2) {
        gen_expr(g, out, 0);
        out->push_back(OP_I32_CONST), put_s32(out, 0xFFFC);
        out->push_back(OP_I32_AND);
        gen_expr(g, out, 2);
        out->push_back(OP_I32_STORE), put_u32(out, 2), put_u32(out, 4096);
    } else if (pick == 3) {
        gen_expr(g, out, 2);
        out->push_back(OP_IF), out->push_back(0x40);
        for (uint32_t i = 0, n = 1 + g->next(3); i < n; i++) gen_statement(g, out, self, depth - 1);
        out->push_back(OP_ELSE);
        for (uint32_t i = 0, n = 1 + g->next(3); i < n; i++) gen_statement(g, out, self, depth - 1);
        out->push_back(OP_END);
    } else if (pick == 4) {
        // A counted loop on local 5: at most 8 rounds.
        out->push_back(OP_I32_CONST), put_s32(out, 1 + (int32_t)g->next(8));
        out->push_back(OP_LOCAL_SET), put_u32(out, 5);
        out->push_back(OP_LOOP), out->push_back(0x40);
        for (uint32_t i = 0, n = 1 + g->next(3); i < n; i++) gen_statement(g, out, self, 0);
        out->push_back(OP_LOCAL_GET), put_u32(out, 5);
        out->push_back(OP_I32_CONST), put_s32(out, 1);
        out->push_back(OP_I32_SUB);
        out->push_back(OP_LOCAL_TEE), put_u32(out, 5);
        out->push_back(OP_BR_IF), put_u32(out, 0);
        out->push_back(OP_END);
    } else if (self > FIRST_GENERATED) {
        // A call to an earlier generated function.
        gen_expr(g, out, 1);
        gen_expr(g, out, 1);
        out->push_back(OP_CALL), put_u32(out, FIRST_GENERATED + g->next(self - FIRST_GENERATED));
        out->push_back(OP_LOCAL_SET), put_u32(out, 2 + g->next(GEN_LOCALS - 3));  // local 5 counts loops
    } else {
        gen_expr(g, out, 1);
        out->push_back(OP_DROP);
    }
}

static bytes gen_body(generator* g, uint32_t self) {
    bytes body;
    put_u32(&body, 1), put_u32(&body, GEN_LOCALS - 2), body.push_back(0x7F);  // 4 i32 locals
    for (uint32_t i = 0, n = 4 + g->next(12); i < n; i++) gen_statement(g, &body, self, 2);
    gen_expr(g, &body, 3);
    body.push_back(OP_END);
    return body;
}

static void put_body(bytes* code, const bytes& body) {
    put_u32(code, (uint32_t)body.size());
    code->insert(code->end(), body.begin(), body.end());
}

// The whole module, close to `target` bytes in all.
bytes generate_module(size_t target) {
    generator g;
    std::vector<bytes> generated;
    size_t total = 400;
    while (total < target) {
        generated.push_back(gen_body(&g, FIRST_GENERATED + (uint32_t)generated.size()));
        total += generated.back().size() + 4;
    }

    bytes types;  // 0: ()->i32  1: (i32)->i32  2: (i32)->()  3: (i32,i32)->()  4: ()->()  5: (i32,i32)->i32
    put_u32(&types, 6);
    const uint8_t type_bytes[] = {0x60, 0, 1, 0x7F,       0x60, 1, 0x7F, 1, 0x7F, 0x60, 1, 0x7F, 0,
                                  0x60, 2, 0x7F, 0x7F, 0, 0x60, 0, 0,       0x60, 2, 0x7F, 0x7F, 1, 0x7F};
    types.insert(types.end(), type_bytes, type_bytes + sizeof type_bytes);

    bytes imports;
    put_u32(&imports, 2);
    put_name(&imports, "ollix"), put_name(&imports, "log"), imports.push_back(0x00), put_u32(&imports, 3);
    put_name(&imports, "env"), put_name(&imports, "memory"), imports.push_back(0x02), imports.push_back(0x03);
    put_u32(&imports, 2), put_u32(&imports, 16);  // shared, 2 to 16 pages

    bytes functions;
    put_u32(&functions, 6 + (uint32_t)generated.size());
    const uint8_t export_types[6] = {0, 1, 2, 3, 3, 4};
    for (uint8_t t : export_types) put_u32(&functions, t);
    for (size_t i = 0; i < generated.size(); i++) put_u32(&functions, 5);

    bytes exports;
    const char* names[6] = {"ollix_init", "ollix_alloc", "ollix_free", "ollix_on_resize", "ollix_on_data",
                            "ollix_update"};
    put_u32(&exports, 6);
    for (uint32_t i = 0; i < 6; i++) put_name(&exports, names[i]), exports.push_back(0x00), put_u32(&exports, 1 + i);

    bytes code;
    put_u32(&code, 6 + (uint32_t)generated.size());
    // ollix_init: writes "gen ready" at 1024, logs it, returns 0.
    bytes init;
    put_u32(&init, 0);
    const char* ready = "gen ready";
    for (int i = 0; i < 9; i++) {
        init.push_back(OP_I32_CONST), put_s32(&init, 1024 + i);
        init.push_back(OP_I32_CONST), put_s32(&init, ready[i]);
        init.push_back(OP_I32_STORE8), put_u32(&init, 0), put_u32(&init, 0);
    }
    init.push_back(OP_I32_CONST), put_s32(&init, 1024);
    init.push_back(OP_I32_CONST), put_s32(&init, 9);
    init.push_back(OP_CALL), put_u32(&init, 0);
    init.push_back(OP_I32_CONST), put_s32(&init, 0);
    init.push_back(OP_END);
    put_body(&code, init);
    put_body(&code, {0, OP_I32_CONST, 0, OP_END});  // ollix_alloc: always 0
    put_body(&code, {0, OP_END});                   // ollix_free
    put_body(&code, {0, OP_END});                   // ollix_on_resize
    put_body(&code, {0, OP_END});                   // ollix_on_data
    put_body(&code, {0, OP_END});                   // ollix_update
    for (const bytes& body : generated) put_body(&code, body);

    bytes module = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    put_section(&module, 1, types);
    put_section(&module, 2, imports);
    put_section(&module, 3, functions);
    put_section(&module, 7, exports);
    put_section(&module, 10, code);
    return module;
}

// A module that asks the compiler for much more than its size: `functions`
// functions of (i32) -> () whose bodies are nothing but `local.get 0; call 0`,
// up to 16 MiB in all and each within the engine's limit on a function's size.
// It imports no memory, so a sandbox that compiles it stops there.
static bytes generate_calls_module(uint32_t functions) {
    size_t per_function = (16u << 20) / functions - 16;
    if (per_function > 7600000) per_function = 7600000;
    bytes body = {0};  // no locals
    while (body.size() + 5 <= per_function) body.insert(body.end(), {OP_LOCAL_GET, 0, OP_CALL, 0});
    body.push_back(OP_END);
    bytes types = {1, 0x60, 1, 0x7F, 0}, declared, code;
    put_u32(&declared, functions);
    declared.insert(declared.end(), functions, 0);
    put_u32(&code, functions);
    for (uint32_t i = 0; i < functions; i++) put_body(&code, body);
    bytes module = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
    put_section(&module, 1, types);
    put_section(&module, 3, declared);
    put_section(&module, 10, code);
    return module;
}

bool write_bytes(const std::string& path, const bytes& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

static bool read_bytes(const std::string& path, bytes* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    out->resize(size > 0 ? (size_t)size : 0);
    bool ok = size > 0 && fread(out->data(), 1, out->size(), f) == out->size();
    fclose(f);
    return ok;
}

// ---- bare wasmtime ------------------------------------------------------------------------

static bool report_error(const char* what, wasmtime_error_t* error, wasm_trap_t* trap) {
    if (!error && !trap) return false;
    wasm_name_t message = {0, nullptr};
    if (error) wasmtime_error_message(error, &message), wasmtime_error_delete(error);
    if (trap) wasm_trap_message(trap, &message), wasm_trap_delete(trap);
    fprintf(stderr, "bench: %s: %.*s\n", what, (int)message.size, message.data);
    wasm_byte_vec_delete(&message);
    return true;
}

// compile <module>: the time of wasmtime_module_new alone, in a fresh process.
int helper_compile(const std::vector<std::string>& args) {
    bytes module;
    if (args.size() != 1 || !read_bytes(args[0], &module)) return 2;
    wasm_engine_t* engine = make_engine();
    wasmtime_module_t* compiled = nullptr;
    int64_t start = now_ns();
    wasmtime_error_t* error = wasmtime_module_new(engine, module.data(), module.size(), &compiled);
    int64_t took = now_ns() - start;
    if (report_error("compile", error, nullptr)) return 1;
    result("compile_ms", (double)took / 1e6);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    result("compile_peak_mib", (double)usage.ru_maxrss / 1024);
    return 0;
}

// peak-startup <module>: starts the sandbox on the module, waits until its
// ollix_init speaks or the start ends (a refused compile), then ends it, and
// prints the largest resident memory of it and of its compiler (they are our
// only children), and how long the start took. The input stays open meanwhile:
// its end would end the compile a second later.
int helper_peak_startup(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return 1;
    spawn_options options;
    options.argv = sandbox_args(bin_path("mallowbox"), frame.path, args[0]);
    int64_t start = now_ns();
    sandbox* s = sandbox_spawn(options);
    if (!s) return 1;
    out_record first;
    while (!sandbox_output_done(s) && !sandbox_next_record(s, &first, 100) && now_ns() - start < 120 * 1000000000LL) {
    }
    int64_t took = now_ns() - start;
    sandbox_close_input(s);
    exit_status status = sandbox_wait(s, 120000);
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    result("startup_peak_mib", (double)usage.ru_maxrss / 1024);
    result("startup_took_ms", (double)took / 1e6);
    result("startup_refused", sandbox_stderr(s).find("memory to compile") != std::string::npos ? 1 : 0);
    result("startup_status", status.code);
    sandbox_free(s);
    frame_file_close(&frame);
    return 0;
}

// The shared memory the module imports, made from its own type and defined under its names.
static bool define_memory(wasm_engine_t* engine, wasmtime_module_t* module, wasmtime_linker_t* linker,
                          wasmtime_context_t* context) {
    wasm_importtype_vec_t imports;
    wasmtime_module_imports(module, &imports);
    bool ok = false;
    for (size_t i = 0; i < imports.size && !ok; i++) {
        const wasm_externtype_t* type = wasm_importtype_type(imports.data[i]);
        if (wasm_externtype_kind(type) != WASM_EXTERN_MEMORY) continue;
        wasmtime_sharedmemory_t* memory = nullptr;
        if (report_error("memory", wasmtime_sharedmemory_new(engine, wasm_externtype_as_memorytype_const(type), &memory),
                         nullptr))
            break;
        wasmtime_extern_t item;
        item.kind = WASMTIME_EXTERN_SHAREDMEMORY;
        item.of.sharedmemory = memory;
        const wasm_name_t* m = wasm_importtype_module(imports.data[i]);
        const wasm_name_t* n = wasm_importtype_name(imports.data[i]);
        ok = !report_error("define memory",
                           wasmtime_linker_define(linker, context, m->data, m->size, n->data, n->size, &item), nullptr);
    }
    wasm_importtype_vec_delete(&imports);
    return ok;
}

// One store with WASI and one instance of the module in it.
static bool instantiate_once(wasm_engine_t* engine, wasmtime_module_t* module, wasmtime_linker_t* linker) {
    wasmtime_store_t* store = wasmtime_store_new(engine, nullptr, nullptr);
    wasmtime_context_t* context = wasmtime_store_context(store);
    if (report_error("wasi", wasmtime_context_set_wasi(context, wasi_config_new()), nullptr)) return false;
    wasmtime_instance_t instance;
    wasm_trap_t* trap = nullptr;
    wasmtime_error_t* error = wasmtime_linker_instantiate(linker, context, module, &instance, &trap);
    return !report_error("instantiate", error, trap);
}

// bare-instance <module> [threads]: resident memory of a program that compiled the
// module and made one instance (plus, when asked, that many threads with an
// instance each, as guest threads have), printed once everything exists.
int helper_bare_instance(const std::vector<std::string>& args) {
    bytes bytes_in;
    if (args.empty() || !read_bytes(args[0], &bytes_in)) return 2;
    int threads = args.size() > 1 ? atoi(args[1].c_str()) : 0;
    wasm_engine_t* engine = make_engine();
    wasmtime_module_t* module = nullptr;
    if (report_error("compile", wasmtime_module_new(engine, bytes_in.data(), bytes_in.size(), &module), nullptr))
        return 1;
    bytes_in.clear();
    bytes_in.shrink_to_fit();
    wasmtime_linker_t* linker = wasmtime_linker_new(engine);
    if (report_error("wasi", wasmtime_linker_define_wasi(linker), nullptr)) return 1;
    if (report_error("imports", wasmtime_linker_define_unknown_imports_as_traps(linker, module), nullptr)) return 1;
    wasmtime_store_t* store = wasmtime_store_new(engine, nullptr, nullptr);
    wasmtime_context_t* context = wasmtime_store_context(store);
    if (report_error("wasi", wasmtime_context_set_wasi(context, wasi_config_new()), nullptr)) return 1;
    if (!define_memory(engine, module, linker, context)) return 1;
    wasmtime_instance_t instance;
    wasm_trap_t* trap = nullptr;
    if (report_error("instantiate", wasmtime_linker_instantiate(linker, context, module, &instance, &trap), trap))
        return 1;

    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; i++)
        workers.emplace_back([&] {
            bool ok = instantiate_once(engine, module, linker);
            std::unique_lock<std::mutex> hold(lock);
            ready += ok ? 1 : 0;
            changed.notify_all();
            changed.wait(hold, [&] { return release; });
        });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return ready == threads; });
    }
    sleep_ms(300);
    result("bare_rss_kib", (double)rss_kib(getpid()));
    result("bare_threads", ready);
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    for (std::thread& t : workers) t.join();
    return 0;
}

// ---- start-up ---------------------------------------------------------------------------

int bench_startup() {
    scratch_dir dir;
    const size_t sizes[2] = {1u << 20, 16u << 20};
    const char* tags[2] = {"startup_1m", "startup_16m"};
    const int repeats[2] = {7, 3};
    int status = 0;
    for (int i = 0; i < 2; i++) {
        std::string module = dir.file(std::string(tags[i]) + ".wasm");
        if (!write_bytes(module, generate_module(sizes[i]))) return 1;
        std::vector<double> started, compiled;
        for (int rep = 0; rep < repeats[i]; rep++) {
            compiled.push_back(helper_result({"compile", module}, "compile_ms"));
            frame_file frame;
            if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return 1;
            spawn_options options;
            options.argv = sandbox_args(bin_path("mallowbox"), frame.path, module);
            int64_t start = now_ns();
            sandbox* s = sandbox_spawn(options);
            bool ok = s && sandbox_wait_log(s, "gen ready", 120000);
            int64_t took = now_ns() - start;
            if (!ok && s) fprintf(stderr, "bench: %s\n", sandbox_stderr(s).c_str());
            if (s) sandbox_free(s);
            frame_file_close(&frame);
            if (!ok) status = 1;
            started.push_back((double)took / 1e6);
        }
        result(std::string(tags[i]) + "_ms", median(started));
        result(std::string(tags[i]) + "_compile_ms", median(compiled));
        result(std::string(tags[i]) + "_compile_min_ms", percentile(compiled, 0));
        result(std::string(tags[i]) + "_compile_max_ms", percentile(compiled, 100));
        result(std::string(tags[i]) + "_bytes", (double)sizes[i]);
    }

    // Peak memory at start-up: the generated 16 MiB module against the engine
    // compiling it alone, and a hostile module whose compile would take gigabytes
    // against the engine compiling it alone (that baseline holds about 8 GiB).
    std::string module = dir.file("startup_16m.wasm");
    result("startup_16m_peak_mib", helper_result({"peak-startup", module}, "startup_peak_mib"));
    result("startup_16m_bare_peak_mib", helper_result({"compile", module}, "compile_peak_mib"));
    std::string hostile = dir.file("calls.wasm");
    if (!write_bytes(hostile, generate_calls_module(2))) return 1;
    result("startup_hostile_peak_mib", helper_result({"peak-startup", hostile}, "startup_peak_mib"));
    result("startup_hostile_ms", helper_result({"peak-startup", hostile}, "startup_took_ms"));
    result("startup_hostile_refused", helper_result({"peak-startup", hostile}, "startup_refused"));
    result("startup_hostile_bare_peak_mib", helper_result({"compile", hostile}, "compile_peak_mib"));
    result("startup_hostile_bare_ms", helper_result({"compile", hostile}, "compile_ms"));

    // What start-up costs besides compiling: the same path with the small bench guest.
    std::vector<double> tiny, tiny_compile;
    for (int rep = 0; rep < 7; rep++) {
        tiny_compile.push_back(helper_result({"compile", guest_path("bench_guest")}, "compile_ms"));
        int64_t start = now_ns();
        bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
        int64_t took = now_ns() - start;
        if (!b) return 1;
        delete b;
        tiny.push_back((double)took / 1e6);
    }
    result("startup_small_ms", median(tiny));
    result("startup_small_compile_ms", median(tiny_compile));
    return status;
}

// ---- resident memory ----------------------------------------------------------------------

int bench_memory() {
    std::vector<double> bare, bare64, idle, busy;
    for (int rep = 0; rep < 3; rep++) {
        bare.push_back(helper_result({"bare-instance", guest_path("bench_guest")}, "bare_rss_kib"));
        bare64.push_back(helper_result({"bare-instance", guest_path("bench_guest"), "64"}, "bare_rss_kib"));
        bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
        if (!b) return 1;
        sleep_ms(300);
        idle.push_back((double)rss_kib(b->s->pid));
        send_command(b->s, BENCH_THREADS, 64);
        std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "threads", 30000), 1);
        sleep_ms(300);
        busy.push_back(v.size() == 1 && v[0] == 64 ? (double)rss_kib(b->s->pid) : -1);
        delete b;
    }
    result("memory_bare_mib", median(bare) / 1024);
    result("memory_bare64_mib", median(bare64) / 1024);
    result("memory_idle_mib", median(idle) / 1024);
    result("memory_threads64_mib", median(busy) / 1024);
    return median(busy) > 0 ? 0 : 1;
}
