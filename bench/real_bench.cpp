// bench/real_bench.cpp: well-known C programs in the sandbox against their native
// builds: Lua 5.4 running bench/real/bench.lua and SQLite's inserts, index and
// queries (bench/real/), both from the sources their crates on crates.io carry,
// built once as a guest with the C library (mallowbox-cc's defaults) and once
// natively by the same compiler at the same level. Each run's CPU time, the guest
// and the native build in turns, every process on one processor.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.h"
#include "bench_protocol.h"
#include "support.h"

constexpr int REAL_RUNS = 5;  // counted runs of each build, after one that warms up

struct real_program {
    const char* name;    // of its result lines
    const char* guest;   // guests/<guest>.wasm, its packed files in guests/<guest>.assets
    const char* native;  // bin/<native>
    const char* script;  // what the native build reads (the guest has it packed)
};

static const real_program REAL_PROGRAMS[] = {
    {"lua", "real_lua", "real_lua_native", BENCH_REAL_DIR "/bench.lua"},
    {"sqlite", "real_sqlite", "real_sqlite_native", ""},
};

struct real_runs {
    const real_program* program;
    std::vector<double> native_ms, wasm_ms;
    bool same = true;  // every run of both builds computed the same result
    std::string failure;
};

// One run of the native build: its CPU ms and its result's hash; false when it failed.
static bool native_run(const real_program& p, double* ms, std::string* hash) {
    std::string command = bin_path(p.native) + " 1 '" + p.script + "'";
    FILE* f = popen(command.c_str(), "r");
    if (!f) return false;
    char line[256] = "";
    long long ns = -1;
    char text[64] = "";
    bool read = fgets(line, sizeof line, f) && sscanf(line, "real %lld %63s", &ns, text) == 2;
    bool ended = pclose(f) == 0;
    *ms = (double)ns / 1e6;
    *hash = text;
    return read && ended && ns > 0;
}

static void measure(void* data) {
    real_runs* r = (real_runs*)data;
    const real_program& p = *r->program;
    std::string guest = guest_path(p.guest);
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest, "real ready", 64, 64,
                                     guest.substr(0, guest.size() - 5) + ".assets");
    if (!b) {
        r->failure = "the guest did not start";
        return;
    }
    std::string first;
    for (int i = 0; i <= REAL_RUNS && r->failure.empty(); i++) {
        double native_ms = 0;
        std::string native_hash;
        if (!native_run(p, &native_ms, &native_hash)) {
            r->failure = "the native build failed";
            break;
        }
        int64_t before = process_cpu_ns(b->s->pid);
        if (!send_command(b->s, BENCH_REAL_RUN)) break;
        std::string line = wait_log_prefix(b->s, "real ", 600000);
        double wasm_ms = (double)(process_cpu_ns(b->s->pid) - before) / 1e6;
        if (line.compare(0, 5, "real ") != 0 || line.compare(0, 12, "real failed:") == 0) {
            r->failure = line.empty() ? "the guest gave no result" : line;
            break;
        }
        std::string wasm_hash = line.substr(5);
        if (first.empty()) first = native_hash;
        r->same &= native_hash == first && wasm_hash == first;
        if (i == 0) continue;  // the warm-up
        r->native_ms.push_back(native_ms);
        r->wasm_ms.push_back(wasm_ms);
    }
    delete b;
}

int bench_real() {
    int status = 0;
    for (const real_program& p : REAL_PROGRAMS) {
        std::string name = p.name;
        if (!file_exists(guest_path(p.guest)) || !file_exists(bin_path(p.native))) {
            // The build found no sources (no cargo, or no registry to fetch them from).
            result_text(name + "_missing", "its sources were not fetched when the bench was built");
            continue;
        }
        real_runs r;
        r.program = &p;
        on_one_cpu(measure, &r);
        if (!r.failure.empty() || r.wasm_ms.size() != (size_t)REAL_RUNS) {
            fprintf(stderr, "bench: %s: %s\n", p.name, r.failure.empty() ? "a run did not finish" : r.failure.c_str());
            status = 1;
            continue;
        }
        result(name + "_native_ms", median(r.native_ms));
        result(name + "_wasm_ms", median(r.wasm_ms));
        result(name + "_same_result", r.same ? 1 : 0);
    }
    return status;
}
