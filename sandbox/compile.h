// sandbox/compile.h: compiling the module under a memory bound (compile.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// Compiles the module bytes into g_module in a child process that may hold 1.5 GiB
// at most. The child hands the serialized module over in a file: with `key`, a
// temporary entry in the cache folder that compile_after_start completes; else an
// unlinked temporary (or, when no file can be written, through its socket). False
// when that failed or the module needs more; its line is printed (the engine's
// error through fail, as "compile"). The process must have one thread.
struct cache_key;
bool compile_module(const uint8_t* bytes, size_t size, const cache_key* key);

// After start-up (`started`: the game runs; else start-up failed): the entry the
// compiler wrote is stamped and put in place, what start-up mapped is unmapped
// and the compiler's child reaped, on a thread of its own so that the game's
// first frames do not wait; a failed start drops the entry instead. A hit's
// entry has its time touched (the eviction's order).
void compile_after_start(bool started);

// Leaves a mapping start-up is done with to compile_after_start: unmapping tens
// of MiB takes milliseconds that the start need not wait for. Main thread.
void unmap_after_start(const void* start, size_t length);

// For the ends of the process: waits until the entry compile_after_start writes
// is in place, until `deadline` (CLOCK_REALTIME) at most, and drops a temporary
// entry whose game has not started. Any thread.
void finish_compile_at_end(const struct timespec* deadline);

}  // namespace mallowbox
