// bench/bench.h: the subcommands of mallowbox-bench, one per measurement, each
// printing "<name> <value>" result lines and returning 0 when it measured.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

int bench_input();     // link_bench.cpp: input round trip through ollix_on_input and send vs a pipe echo
int bench_present();   // present of 1280 x 1024 until the parent holds a copy
int bench_output();    // output records from several guest threads vs raw writes
int bench_lone();      // one small record on an idle pipe vs a raw write
int bench_pacing();    // pacing_bench.cpp: tick lateness at 60 and 240 per second
int bench_hostcall();  // guest_bench.cpp: cost of a host call against a wasm call
int bench_compute();   // a CPU-drawn frame in wasm and native
int bench_startup();   // startup_bench.cpp: start-up to ollix_init vs compilation alone
int bench_memory();    // resident memory, idle and with 64 threads, vs a bare instance
int bench_cache();     // cache_bench.cpp: start-up from the module cache, cold and warm; 8 sandboxes sharing code
int bench_many();      // many_bench.cpp: 1, 4 and 16 sandboxes at 60 per second
int bench_gpu();       // gpu_bench.cpp: GPU present read-back, when the GPU build exists
int bench_replay();    // replay_bench.cpp: a 100 s session replayed by mallowbox-run on one processor
int bench_real();      // real_bench.cpp: Lua and SQLite as guests against their native builds

// Helpers run as child processes, so that each measures a fresh process.
int helper_compile(const std::vector<std::string>& args);       // compile <module>: time wasmtime_module_new
int helper_bare_instance(const std::vector<std::string>& args); // bare-instance <module>: RSS of one instance
int helper_peak_startup(const std::vector<std::string>& args);  // peak-startup <module>: peak RSS of a start-up
int helper_deserialize(const std::vector<std::string>& args);   // deserialize <entry>: time deserialize_file

// startup_bench.cpp: a valid guest of close to `target` bytes of generated code,
// whose ollix_init logs "gen ready"; and writing it out.
std::vector<uint8_t> generate_module(size_t target);
bool write_bytes(const std::string& path, const std::vector<uint8_t>& data);
