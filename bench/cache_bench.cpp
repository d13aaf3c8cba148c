// bench/cache_bench.cpp: start-up from the compiled-module cache. Breakout to
// its first frame and the generated 16 MiB module to ollix_init, warm (the
// entry mapped), cold (an empty folder: compiled, the entry written once the
// game runs) and without -cache, against wasmtime_module_deserialize_file of the
// same entry alone in a fresh process; and eight warm sandboxes of the 16 MiB
// module, whose code is one shared mapping of its entry: their total Pss
// against one sandbox that holds its code alone (and one warm one alone).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <wasmtime.h>

#include "bench.h"
#include "startup.h"
#include "support.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

// deserialize <entry>: the time of wasmtime_module_deserialize_file alone, in a fresh process.
int helper_deserialize(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    wasm_engine_t* engine = make_engine();
    wasmtime_module_t* module = nullptr;
    int64_t start = now_ns();
    wasmtime_error_t* error = wasmtime_module_deserialize_file(engine, args[0].c_str(), &module);
    int64_t took = now_ns() - start;
    if (error) {
        wasm_name_t message;
        wasmtime_error_message(error, &message);
        fprintf(stderr, "bench: deserialize: %.*s\n", (int)message.size, message.data);
        return 1;
    }
    result("deserialize_ms", (double)took / 1e6);
    return 0;
}

// What a start is timed to: the first frame's notice (breakout, stepped once at
// once, parent-clocked) or a log line (the generated module's ollix_init).
struct start_target {
    std::string module, assets;
    const char* ready;  // null: the first frame
};

// A sandbox started on the target with -cache `cache` ("" for none), left
// running; the ms it took to be ready in *ms. Null when it did not start. With
// `own_copy` no file may be written (RLIMIT_FSIZE 0): the compiler's result then
// comes through its socket and the sandbox holds a copy of its own, as every
// sandbox did before the cache.
static bench_sandbox* start_timed(const start_target& t, const std::string& cache, double* ms,
                                  bool own_copy = false) {
    std::unique_ptr<bench_sandbox> b(new bench_sandbox);
    if (b->dir.path.empty() || !frame_file_create(&b->frame, b->dir.file("frame"), 320, 240)) return nullptr;
    spawn_options options;
    options.argv = sandbox_args(bin_path("mallowbox"), b->frame.path, t.module, t.assets, "", cache);
    if (!t.ready) options.argv.insert(options.argv.begin() + 1, {"-clock", "parent"});
    if (own_copy) options.file_size_limit = 0;
    int64_t start = now_ns();
    b->s = sandbox_spawn(options);
    if (!b->s) return nullptr;
    bool ready;
    if (t.ready) {
        ready = sandbox_wait_log(b->s, t.ready, 120000);
    } else {
        out_record r;
        ready = sandbox_send(b->s, IN_STEP, 0, 16, 0, 0) && sandbox_next_of_type(b->s, OUT_FRAME, &r, 120000);
    }
    *ms = (double)(now_ns() - start) / 1e6;
    if (!ready) {
        fprintf(stderr, "bench: %s did not start: %s\n", t.module.c_str(), sandbox_stderr(b->s).c_str());
        return nullptr;
    }
    return b.release();
}

// One timed start, ended at once: its end waits for a new entry to be in place.
static double start_once(const start_target& t, const std::string& cache) {
    double ms = -1;
    bench_sandbox* b = start_timed(t, cache, &ms);
    if (!b) return -1;
    sandbox_close_input(b->s);
    sandbox_wait(b->s, 30000);
    delete b;
    return ms;
}

// The folder's one entry, or "".
static std::string only_entry(const std::string& cache) {
    std::vector<std::string> found;
    if (DIR* d = opendir(cache.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".compiled")) found.push_back(e->d_name);
        closedir(d);
    }
    return found.size() == 1 ? cache + "/" + found[0] : "";
}

// Proportional set size of a process in KiB (smaps_rollup), or -1.
static long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    while (in >> key) {
        if (key == "Pss:" && in >> value) return value;
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

// Cold, warm and uncached starts of one target, and the baseline, as result lines `tag`_*.
static bool measure_starts(const start_target& t, const std::string& tag, int cold_repeats, int warm_repeats,
                           const scratch_dir& dir) {
    std::vector<double> cold, warm, none;
    const std::string cache = dir.file(tag + "-cache");
    for (int rep = 0; rep < cold_repeats; rep++) {
        if (system(("rm -rf " + cache).c_str()) != 0) return false;
        cold.push_back(start_once(t, cache));
        none.push_back(start_once(t, ""));
    }
    std::string entry = only_entry(cache);
    if (entry.empty()) return false;
    for (int rep = 0; rep < 2; rep++) start_once(t, cache);  // warm: the files and the processor too
    for (int rep = 0; rep < warm_repeats; rep++) warm.push_back(start_once(t, cache));
    std::vector<double> alone;
    for (int rep = 0; rep < warm_repeats; rep++) alone.push_back(helper_result({"deserialize", entry}, "deserialize_ms"));
    struct stat st;
    stat(entry.c_str(), &st);
    result(tag + "_warm_ms", median(warm));
    result(tag + "_warm_max_ms", percentile(warm, 100));
    result(tag + "_cold_ms", median(cold));
    result(tag + "_uncached_ms", median(none));
    result(tag + "_deserialize_ms", median(alone));
    result(tag + "_entry_mib", (double)st.st_size / (1 << 20));
    return percentile(warm, 0) > 0 && percentile(cold, 0) > 0 && percentile(none, 0) > 0;
}

int bench_cache() {
    scratch_dir dir;
    const std::string big = dir.file("cache_16m.wasm");
    if (!write_bytes(big, generate_module(16u << 20))) return 1;
    const start_target breakout = {guest_path("breakout"), BENCH_ASSETS_DIR, nullptr};
    const start_target generated = {big, "", "gen ready"};
    bool ok = measure_starts(breakout, "cache_breakout", 5, 15, dir);
    ok &= measure_starts(generated, "cache_16m", 2, 7, dir);

    // Eight warm sandboxes side by side, one alone, and one that holds a copy of
    // its code of its own, each once it has settled.
    const std::string cache = dir.file("cache_16m-cache");
    auto settled_pss = [&](bool own_copy) {
        double ms;
        std::unique_ptr<bench_sandbox> b(start_timed(generated, own_copy ? "" : cache, &ms, own_copy));
        if (!b) return -1L;
        sleep_ms(300);
        return pss_kib(b->s->pid);
    };
    long alone = settled_pss(false), own = settled_pss(true);
    std::vector<std::unique_ptr<bench_sandbox>> eight;
    for (int i = 0; i < 8; i++) {
        double ms;
        eight.emplace_back(start_timed(generated, cache, &ms));
        if (!eight.back()) return 1;
    }
    sleep_ms(300);
    long total = 0;
    for (auto& b : eight) total += pss_kib(b->s->pid);
    result("cache_share_one_mib", (double)alone / 1024);
    result("cache_share_own_copy_mib", (double)own / 1024);
    result("cache_share_eight_mib", (double)total / 1024);
    return ok && alone > 0 && own > 0 ? 0 : 1;
}
