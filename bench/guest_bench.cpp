// bench/guest_bench.cpp: what running inside the sandbox costs guest code. The
// price of a host call against a plain wasm call, and a CPU-drawn frame in wasm
// against the same C source built natively (draw.c, linked into this program).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <wasmtime.h>

#include "bench.h"
#include "bench_protocol.h"
#include "draw.h"
#include "startup.h"
#include "support.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

// Separates the cost of a host call into layers by timing similar loops in the sandboxed
// bench_guest, in a bare wasmtime instance and, for the clock alone, natively. It also times
// draw_frame natively and in the guest, and compares one pixel of the last picture. The guest is
// driven by one command at a time, and its answer is read from a log line before the next command
// goes out. Reported times are medians, and a missing or short answer makes the benchmark return
// 1.
constexpr int HOSTCALL_REPEATS = 9;

// ---- the same calls in a bare wasmtime program --------------------------------------
// How much of a host call is the embedding API's calling convention: one import
// defined with wasmtime_linker_define_func (typed wasmtime_val_t arguments, as the
// sandbox defines every host function), one with the raw unchecked variant, one
// that also reads the clock as time_ms does, against a call of a wasm function.

static const char BARE_WAT[] = R"((module
  (import "h" "checked" (func $checked (result i32)))
  (import "h" "unchecked" (func $unchecked (result i32)))
  (import "h" "clock" (func $clock (result i32)))
  (func $empty (result i32) i32.const 0)
  (func (export "empty") (param $n i32) (result i32) (local $s i32)
    (loop $l (local.set $s (i32.add (local.get $s) (call $empty)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1))))) (local.get $s))
  (func (export "checked") (param $n i32) (result i32) (local $s i32)
    (loop $l (local.set $s (i32.add (local.get $s) (call $checked)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1))))) (local.get $s))
  (func (export "unchecked") (param $n i32) (result i32) (local $s i32)
    (loop $l (local.set $s (i32.add (local.get $s) (call $unchecked)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1))))) (local.get $s))
  (func (export "clock") (param $n i32) (result i32) (local $s i32)
    (loop $l (local.set $s (i32.add (local.get $s) (call $clock)))
      (br_if $l (local.tee $n (i32.sub (local.get $n) (i32.const 1))))) (local.get $s))
))";

// In the typed convention each result is a tagged value, so kind has to be set to match the i32 of
// the declared function type. A null return means no trap.
static wasm_trap_t* bare_checked(void*, wasmtime_caller_t*, const wasmtime_val_t*, size_t, wasmtime_val_t* results,
                                 size_t) {
    results[0].kind = WASMTIME_I32;
    results[0].of.i32 = 0;
    return nullptr;
}

// Arguments and results share one array of untagged values, so the result goes into slot 0 and
// nothing checks that its type fits the signature.
static wasm_trap_t* bare_unchecked(void*, wasmtime_caller_t*, wasmtime_val_raw_t* args_and_results, size_t) {
    args_and_results[0].i32 = 0;
    return nullptr;
}

// Differs from bare_checked only by the clock read and the conversion to milliseconds, so clock
// minus checked is the price of those two. The cast keeps the low 32 bits, enough for a loop that
// merely sums them.
static wasm_trap_t* bare_clock(void*, wasmtime_caller_t*, const wasmtime_val_t*, size_t, wasmtime_val_t* results,
                               size_t) {
    results[0].kind = WASMTIME_I32;
    results[0].of.i32 = (int32_t)(now_ns() / 1000000);
    return nullptr;
}

// Defines h.name as a function of no arguments returning an i32. Pass one callback and null for
// the other: a non-null checked one is taken first.
static bool define_i32_result(wasmtime_linker_t* linker, const char* name, wasmtime_func_callback_t checked,
                              wasmtime_func_unchecked_callback_t unchecked) {
    wasm_valtype_vec_t params, results;
    wasm_valtype_vec_new_empty(&params);
    wasm_valtype_t* i32 = wasm_valtype_new(WASM_I32);
    wasm_valtype_vec_new(&results, 1, &i32);
    // Takes over both vectors, and the results vector has already taken over i32, so the type is
    // the only thing left to delete.
    wasm_functype_t* type = wasm_functype_new(&params, &results);
    wasmtime_error_t* error =
        checked ? wasmtime_linker_define_func(linker, "h", 1, name, strlen(name), type, checked, nullptr, nullptr)
                : wasmtime_linker_define_func_unchecked(linker, "h", 1, name, strlen(name), type, unchecked, nullptr,
                                                         nullptr);
    wasm_functype_delete(type);
    if (error) wasmtime_error_delete(error);
    return !error;
}

// Nanoseconds per call of each loop body, the median of HOSTCALL_REPEATS runs.
static bool bare_hostcalls(double out[4]) {
    wasm_engine_t* engine = make_engine();
    wasm_byte_vec_t wasm;
    // The length leaves out the literal's closing zero byte, which is no part of the text. A
    // non-null return is an error.
    if (wasmtime_wat2wasm(BARE_WAT, sizeof BARE_WAT - 1, &wasm)) return false;
    wasmtime_module_t* module = nullptr;
    wasmtime_error_t* error = wasmtime_module_new(engine, (const uint8_t*)wasm.data, wasm.size, &module);
    // Freed ahead of the error test, so that both outcomes release it; the compiled module does
    // not need the bytes.
    wasm_byte_vec_delete(&wasm);
    if (error) return false;
    wasmtime_linker_t* linker = wasmtime_linker_new(engine);
    if (!define_i32_result(linker, "checked", bare_checked, nullptr) ||
        !define_i32_result(linker, "unchecked", nullptr, bare_unchecked) ||
        !define_i32_result(linker, "clock", bare_clock, nullptr))
        return false;
    wasmtime_store_t* store = wasmtime_store_new(engine, nullptr, nullptr);
    wasmtime_context_t* context = wasmtime_store_context(store);
    wasmtime_instance_t instance;
    wasm_trap_t* trap = nullptr;
    if (wasmtime_linker_instantiate(linker, context, module, &instance, &trap) || trap) return false;
    // This order fixes what out[0] to out[3] mean, and bench_hostcall prints them by the same
    // positions.
    const char* names[4] = {"empty", "checked", "unchecked", "clock"};
    const int32_t calls = 5000000;
    for (int k = 0; k < 4; k++) {
        wasmtime_extern_t item;
        if (!wasmtime_instance_export_get(context, &instance, names[k], strlen(names[k]), &item)) return false;
        std::vector<double> per_call;
        for (int rep = 0; rep < HOSTCALL_REPEATS; rep++) {
            wasmtime_val_t arg, res;
            arg.kind = WASMTIME_I32;
            // The loops test the count after the body, so it must be at least 1: a count of 1
            // makes one call, while 0 would step to -1 and go on for 2^32 calls. With 5000000
            // calls the single entry from native code hardly shows in the quotient, but the loop's
            // own adds and branch are in all four figures.
            arg.of.i32 = calls;
            int64_t start = now_ns();
            if (wasmtime_func_call(context, &item.of.func, &arg, 1, &res, 1, &trap) || trap) return false;
            per_call.push_back((double)(now_ns() - start) / calls);
        }
        out[k] = median(per_call);
    }
    return true;
}

int bench_hostcall() {
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return 1;
    // Calls per measurement, in thousands: enough for ~100 ms each.
    const int thousands[3] = {20000, 5000, 200};
    std::vector<double> per_call[3];
    for (int rep = 0; rep < HOSTCALL_REPEATS; rep++) {
        // The three kinds take turns within each repeat, so that a slow change in the machine's
        // speed touches them all alike.
        for (int which = 0; which < 3; which++) {
            // The count travels in 16 bits, hence thousands: 20000 fits, and the guest multiplies
            // it back to 20000000 calls.
            send_command(b->s, BENCH_HOSTCALL, 0, (uint16_t)thousands[which], (uint8_t)which);
            std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "hostcall", 60000), 1);
            // The guest answers with the kind, the number of calls and the nanoseconds taken. The
            // test on v[1] also keeps the division below from dividing by zero.
            if (v.size() != 3 || v[1] <= 0) {
                delete b;
                return 1;
            }
            per_call[which].push_back((double)v[2] / (double)v[1]);
        }
    }
    delete b;
    double empty = median(per_call[0]), time_ms = median(per_call[1]), log0 = median(per_call[2]);
    result("hostcall_empty_ns", empty);
    result("hostcall_time_ms_ns", time_ms);
    result("hostcall_log_ns", log0);
    // Subtracting the empty wasm call takes out the loop and the plain call, leaving what crossing
    // to the host and its work add.
    result("hostcall_time_ms_over_ns", time_ms - empty);
    result("hostcall_log_over_ns", log0 - empty);

    double bare[4];
    if (!bare_hostcalls(bare)) return 1;
    result("hostcall_bare_empty_ns", bare[0]);
    result("hostcall_bare_checked_ns", bare[1]);
    result("hostcall_bare_unchecked_ns", bare[2]);
    result("hostcall_bare_clock_ns", bare[3]);
    std::vector<double> clock_reads;
    // The same clock read with no wasm around it, to set beside the clock import. A run makes a
    // million reads, so its nanoseconds divided by 1e6 are nanoseconds per read.
    for (int rep = 0; rep < HOSTCALL_REPEATS; rep++) {
        int64_t start = now_ns(), sum = 0;
        for (int i = 0; i < 1000000; i++) sum += now_ns();
        clock_reads.push_back((double)(now_ns() - start - (sum & 1)) / 1e6);
    }
    result("hostcall_native_clock_ns", median(clock_reads));
    return 0;
}

constexpr int COMPUTE_FRAMES = 9;

int bench_compute() {
    static uint32_t pixels[BENCH_COMPUTE_W * BENCH_COMPUTE_H];
    std::vector<double> native;
    for (int f = 0; f < COMPUTE_FRAMES; f++) {
        int64_t start = now_ns();
        // The frame number is passed on because the guest also counts from 0, which makes both
        // sides draw the same series of pictures.
        draw_frame(pixels, BENCH_COMPUTE_W, BENCH_COMPUTE_H, f);
        native.push_back((double)(now_ns() - start) / 1e6);
    }
    // Row 100, column 100 of the last frame drawn. The guest reports the same position after its
    // own last frame, so the two compare only if both draw COMPUTE_FRAMES frames.
    uint32_t native_check = pixels[BENCH_COMPUTE_W * 100 + 100];

    // Started after the native loop is done, so the two measurements do not compete for the
    // processor.
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return 1;
    send_command(b->s, BENCH_COMPUTE, COMPUTE_FRAMES);
    std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "compute", 120000), 1);
    delete b;
    // One time per frame and then the pixel, so 9 frames give 10 numbers, with the pixel at index
    // 9.
    if ((int)v.size() != COMPUTE_FRAMES + 1) return 1;
    std::vector<double> wasm;
    for (int f = 0; f < COMPUTE_FRAMES; f++) wasm.push_back((double)v[(size_t)f] / 1e6);
    result("compute_native_ms", median(native));
    result("compute_wasm_ms", median(wasm));
    // Both builds run the same float operations, so the pictures agree exactly.
    result("compute_same_pixels", (uint32_t)v[COMPUTE_FRAMES] == native_check ? 1 : 0);
    return 0;
}
