/* bench/real/real_work.h: the real-code rows' workloads, each built twice from
 * the same sources, as a guest and natively: run_work runs one whole workload
 * (Lua's bench.lua, or SQLite's inserts, index and queries) and writes what it
 * computed into `out`, which the two builds must agree on. */
#ifndef REAL_WORK_H
#define REAL_WORK_H

#include <stddef.h>

/* 0 on success; else a message in `out`. `script` is the Lua workload's file
 * (the SQLite one takes none). */
int run_work(const char* script, char* out, size_t size);

#endif
