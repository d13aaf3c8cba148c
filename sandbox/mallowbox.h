// sandbox/mallowbox.h: the globals and helpers that the sandbox's units share.
// Each group of globals is defined in the file named above it. Globals that guest
// threads touch are atomic or guarded by the lock named beside them.
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include <wasm.h>
#include <wasi.h>
#include <wasmtime.h>

#include "frame_file.h"
#include "gpu.h"
#include "records.h"

// Every name of the sandbox lives in namespace mallowbox, so that its short ones
// (trap, call, fail) never meet another library's in the one binary.
namespace mallowbox {

// ---- startup.cpp: start-up ---------------------------------------------------------

// How far sandbox_init goes; each stage includes those before it. The sandbox
// goes all the way; a harness stops where what it exercises is ready.
enum startup_stage {
    START_STATE,           // the frame buffer, the signals, the queue event and the clock origin
    START_ENGINE,          // then the engine, and the module compiled when one is named
    START_LINKER,          // then the linker with WASI
    START_HOST_FUNCTIONS,  // then every host function: all a guest's instance needs
};

// What start-up is given: the command line's settings (pointing into argv, never
// copied) and how far to go. Zero-filled, it asks for the process state alone.
struct sandbox_config {
    const char* frame_path;   // -frame; null (harnesses only): no frame buffer is opened
    const char* module_path;  // -module; null (harnesses only): no module is read
    const char* engine_name;  // -engine, shown in the frame-buffer failure only
    const char* assets_dir;   // -assets, or null
    const char* store_path;   // -store, or null
    bool parent_clock;        // -clock parent: the parent's IN_STEP records pace the loop
    int32_t watchdog_ms;      // -watchdog: the longest a guest call on the main thread may run; 0: no bound
    const char* cache_dir;    // -cache: the folder of compiled modules, or null (compile every time)
    startup_stage stage;      // how far sandbox_init goes; the command line asks for all of it
};

// The command line's settings, kept for the run: set by sandbox_init, read-only after.
extern const char* g_assets_dir;  // -assets, or null
extern const char* g_store_path;  // -store, or null
extern bool g_parent_clock;       // -clock parent

// What start-up makes, once, on the main thread; never released.
extern int64_t g_start_ms;           // monotonic clock at start-up, whole ms
extern wasm_engine_t* g_engine;      // the one engine, from make_engine
extern wasmtime_module_t* g_module;  // the compiled guest module
extern wasmtime_linker_t* g_linker;  // WASI, every host function, the shared memory

// Start-up in the sandbox's fixed order, as far as config->stage: opens the frame
// buffer (when named), ignores SIGPIPE and SIGXFSZ, clears a store's leftover
// temporary file, maps the module (when named), makes the queue event and the
// clock origin, then the engine and the module's code (the cache's entry, or
// compiled), the linker with WASI and the host functions. False when start-up must end with status 1; its line
// is printed. Once per process, on its only thread.
bool sandbox_init(const sandbox_config* config);

// A new engine as the sandbox runs guests: threads and shared memory for the
// guest's threads, the proposals a current clang emits, and Cranelift
// optimising for speed. No fuel, no epochs. (The benchmarks' bare programs use
// it too, so that they compare like with like.)
wasm_engine_t* make_engine();

// Adds the names of make_engine's settings to a hash: the module cache's key.
struct sha256_state;
void hash_engine_settings(sha256_state* s);

// A store for one instance of the guest, bounded by limit_store, with a WASI
// context that hands the guest nothing of ours. Null when the WASI context is
// refused (its line is printed, as "wasi").
wasmtime_store_t* new_guest_store();

// Runs the whole sandbox; returns the exit status of a start-up failure (the
// other ends of the process leave through _exit).
int mallowbox_main(int argc, char** argv);

// Reads the monotonic clock in nanoseconds.
int64_t monotonic_ns();

// ---- command_line.cpp: the argument walk -------------------------------------------

extern const char USAGE_LINE[];  // printed on standard error for a wrong command line

// Walks argv the sandbox's way into `out`, which then asks for the whole of
// start-up. False when the usage line is due (too few arguments, no frame or
// module path after the walk, a -clock other than "parent" or "sandbox", or a
// -watchdog that is not a whole number of milliseconds from 1 to 2^31 - 1).
bool parse_command_line(int argc, char** argv, sandbox_config* out);

// ---- report.cpp: reports on standard error ---------------------------------------

// Reports a failed wasmtime operation or a guest trap on standard error:
// "mallowbox: <what>[: <message>]", the message's further lines (its backtrace,
// its causes) each as "mallowbox:   <line>". Guest names in it are escaped and
// cut short; so is every byte that is not printable ASCII. Takes ownership of
// error and trap (callers pass at most one). One write, safe on any thread.
// Only the first 32 reports are printed in full; after them a line at most
// once a second says how many more were left out.
void fail(const char* what, wasmtime_error_t* error, wasm_trap_t* trap);

// Says how many reports were left out since the last such line, if any. The
// ends of the process call it, so that no count goes untold.
void tell_reports_left_out();

// ---- compile.cpp: compiling the module under a memory bound ---------------------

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

// ---- module_cache.cpp: the compiled-module cache ------------------------------------

// What names an entry: SHA-256 of the engine's version, its settings, the
// processor's features and the module's bytes.
struct cache_key {
    uint8_t bytes[32];
    char hex[65];  // the same, as 64 lower-case hex digits
};

// The stamp at the end of every entry, after the engine's serialized module: its
// own format (CACHE_MAGIC, whose last character is its version), the key it was
// written under, the length of what comes before it and that payload's
// checksum64, little-endian.
constexpr char CACHE_MAGIC[17] = "mallowbox code 1";
struct cache_stamp {
    char magic[16];
    uint8_t key[32];
    uint8_t payload_bytes[8];
    uint8_t checksum[8];
};
static_assert(sizeof(cache_stamp) == 64, "the stamp is 64 bytes");

// The most the folder holds: past it the entries used longest ago are removed.
constexpr uint64_t CACHE_MAX_BYTES = (uint64_t)1 << 30;

// Opens the cache folder: it must be a folder (no symbolic link), its owner this
// process's user, and nobody else may have access (mode 0700). A missing folder
// is made so. False, with a line that says why, when it is refused: then there
// is no cache for this run.
bool open_cache(const char* path);

// The cache folder's descriptor, or -1 without one.
int cache_folder();

// The key of a module's bytes under this engine on this processor.
void module_key(const uint8_t* bytes, size_t size, cache_key* out);

// The entry's name in the folder, "<hex>.compiled", and the name a child with
// `pid` writes it under before it is complete, "<hex>.<pid>.tmp".
void entry_name(const cache_key* key, char out[80]);
void temp_entry_name(const cache_key* key, int pid, char out[80]);

// Maps the entry for `key` into g_module when the folder holds one that passes
// every check: a regular file of one link, this user's, that nobody else may
// write, whose stamp is of this format, of this key and of its length, and whose
// checksum holds; the engine then maps the very inode that was checked. False
// when there is none (quietly) or it was refused (with a line that says why);
// the caller then compiles, and the new entry replaces a refused one.
bool load_cached_module(const cache_key* key);

// Makes g_module from a serialized module in `fd` (its first `payload_bytes`
// bytes), mapped by the engine through the descriptor's own inode (a copy from
// our own mapping where /proc is missing or the file may not hold code that
// runs, on a file system mounted noexec). The engine's error, or null.
wasmtime_error_t* map_serialized_module(int fd, uint64_t payload_bytes);

// Completes an entry a child wrote as `temp_name` into the folder (its serialized
// module, `payload_bytes` long, in `fd`): the stamp is appended, the file renamed
// into place and the folder cut back to CACHE_MAX_BYTES. A failure removes the
// temporary file and says why in a line; the run goes on. Any thread.
void write_cache_entry(int fd, const char* temp_name, const cache_key* key, uint64_t payload_bytes);

// Stamps the entry that start-up mapped as just used. After start-up.
void touch_cached_module();

// Says that an entry could not be written into the folder, and why.
void cache_write_failed(int error);

// ---- digest.cpp: the module cache's hashes -----------------------------------------

// SHA-256, a piece at a time: begin, add any number of times, end.
struct sha256_state {
    uint32_t h[8];
    uint64_t length;    // bytes added so far
    uint8_t block[64];  // the bytes of a block not yet whole
    size_t used;        // how many of them
    bool portable;      // without the processor's SHA instructions (the tests compare both)
};
void sha256_begin(sha256_state* s);
void sha256_add(sha256_state* s, const void* bytes, size_t size);
void sha256_end(sha256_state* s, uint8_t out[32]);

// The payload's checksum: 64 bits of XXH64's rounds over every byte, at memory
// speed. For damage, not forgery.
uint64_t checksum64(const uint8_t* bytes, size_t size);

// ---- cut_short.cpp: mappings of files that others may cut short --------------------

// Until forgotten, an access to [start, start + length) that faults because the
// file under the mapping was cut short (SIGBUS) ends the process with status 1
// and `line` (copied) on standard error, instead of a silent signal; a SIGBUS
// anywhere else keeps its default meaning. At most three mappings at a time; false
// when every place is taken. Main thread, or before any other thread exists.
bool end_if_cut_short(const void* start, size_t length, const char* line);
void forget_cut_short(const void* start);

// ---- module_look.cpp: a module file that is no module -------------------------------

// What a module file looks like when it is no binary module ("this is C source,
// not a module: ..."), for the compile's one line; null when it begins as one.
const char* module_look(const uint8_t* bytes, size_t size);

// ---- guest.cpp: the guest module contract --------------------------------------

extern wasmtime_sharedmemory_t* g_memory;  // the guest's shared memory; it may grow under us

// Registers one host function with all-i32 types (its callback's form is
// HOST_CALLBACK's, host_call.h). On failure prints the function's name and
// returns false.
bool define_func(const char* module, const char* name, int params, int results,
                 wasmtime_func_callback_t callback);

// Registers every host function, the sandbox's own in their fixed order and then
// the GPU bridge's. False at the first that fails (its line is printed).
bool register_host_functions();

// Hands the same rows, in the same order, to `define` instead of define_func:
// the registry as a list, for those who check or fuzz it. False at the first
// that `define` refuses.
bool define_host_functions(host_define define);

// The host address of guest range [offset, offset + length), or null when it
// does not lie wholly inside the shared memory's current size. The sum is
// formed in 64 bits, so nothing wraps. Without a memory every range is refused.
uint8_t* wasm_ptr(uint32_t offset, uint64_t length);

// The pure rule behind wasm_ptr, for a memory of `size` bytes at `base`.
inline uint8_t* guest_range(uint8_t* base, uint64_t size, uint32_t offset, uint64_t length) {
    if (length > size || (uint64_t)offset > size - length) return nullptr;
    return base + offset;
}

// A trap carrying a copy of message (up to its first NUL byte).
wasm_trap_t* trap(const char* message);

// Looks up a function export; false when it is missing or no function.
bool get_func(wasmtime_context_t* context, const wasmtime_instance_t* instance,
              const char* name, wasmtime_func_t* out);

// Calls a guest function; on an error or trap reports it through fail under
// `name` and returns false. Results are valid only after true.
bool call(wasmtime_context_t* context, const wasmtime_func_t* function, const char* name,
          const wasmtime_val_t* args, size_t arg_count, wasmtime_val_t* results,
          size_t result_count);

// The exports the main loop calls, found at start-up (main thread only).
struct guest_exports {
    wasmtime_func_t init, alloc, free, on_resize, on_data, update, on_input;
    bool has_on_input;
};
extern wasmtime_context_t* g_main_context;  // the main store's context
extern guest_exports g_exports;           // found by start_guest, read by the main loop

// The main stack's bounds, [low, high), where the module says them (the SDK's
// modules export the linker's __stack_low and __stack_high); both 0 where it
// does not. Set once the main instance exists, read by the reports of any thread.
extern std::atomic<uint32_t> g_main_stack_low, g_main_stack_high;

// Creates the shared memory from the module's memory import, instantiates the
// main instance, runs _initialize and ollix_init. False when start-up must end
// with status 1 (its lines are printed).
bool start_guest(wasmtime_context_t* context);

// Makes an i32 value.
inline wasmtime_val_t i32_val(int32_t v) {
    wasmtime_val_t val;
    val.kind = WASMTIME_I32;
    val.of.i32 = v;
    return val;
}

// ---- threads.cpp: guest threads ----------------------------------------------------

constexpr int32_t THREADS_MAX = 64;  // guest threads at once, each with a store of its own

// ---- guest_memory.cpp: what a guest may hold beside its shared memory --------------

// Has every memory that `config`'s engine makes for a guest (the memories a
// module defines, in any store, and each store's GC heap) made and grown from
// the guest's one budget; a grow the budget can't cover is refused. For
// make_engine.
void budget_guest_memories(wasm_config_t* config);

// Bounds what the guest's instance in `store` may make and grow: its tables,
// memories and instances counted, no table beyond its limit of elements and no
// memory or GC heap beyond the budget.
void limit_store(wasmtime_store_t* store);

// Takes a store's tables, at their limit, from the guest's budget before the
// store is made; false, with nothing taken, when the budget can't cover them.
// release_store_tables gives them back once the store is deleted. Any thread.
bool reserve_store_tables();
void release_store_tables();

// ---- frame.cpp: the frame-buffer file and frame publishing ----------------------

extern frame_header* g_frame;    // the shared mapping of the whole required length: its header first
extern uint8_t* g_frame_pixels;  // the pixel area, 64 bytes into it
extern uint32_t g_cap_w;         // effective capacity width, fixed at start-up
extern uint32_t g_cap_h;         // effective capacity height, fixed at start-up

// Opens, checks, allocates, maps and stamps the frame-buffer file, and ends the
// process with a line of its own if the file is later cut short under the
// mapping. False with errno set (EINVAL for a file too short for its capacity,
// ENOSPC when its blocks cannot be allocated).
bool open_frame_buffer(const char* path);

// Copies one frame into the frame buffer under the sequence counter and sends
// OUT_FRAME; returns whether that record was written (the frame is in the file
// either way). The caller guarantees 1 <= width <= g_cap_w, 1 <= height <= g_cap_h,
// stride >= width * 4 and height source rows. Publishes never overlap.
bool publish_frame(const uint8_t* pixels, int32_t width, int32_t height, uint32_t flags,
                   uint32_t stride);

// Takes the publish lock for good, waiting until `deadline` (CLOCK_REALTIME) at
// most, so that no frame is half written when the process ends.
void hold_publishing(const struct timespec* deadline);

// The frame buffer's capacity, for the GPU bridge.
void gpu_capacity(int32_t* out_width, int32_t* out_height);

// ---- frame_copy.cpp: copying a frame's rows into the mapping ----------------------

// From this many bytes on, a frame is copied with streaming stores.
constexpr size_t STREAM_MIN_BYTES = 256 * 1024;

// How rows are copied: memcpy, or whole 64-byte lines of the destination with
// streaming stores of 16 or 32 bytes. A processor that runs one runs those before it.
enum stream_writer { STREAM_MEMCPY, STREAM_SSE2, STREAM_AVX };

// The best way this processor runs (STREAM_MEMCPY where there are no streaming stores).
stream_writer best_stream_writer();

// Copies `rows` rows of `row` bytes, source rows `stride` bytes apart, to one
// packed run of row x rows bytes at dst (no overlap); stride == row is one block.
// `how` is at most best_stream_writer(). Streaming stores are fenced on both sides, so the copy keeps its place among
// ordinary stores: after every store before the call, before every store after it.
void copy_rows(stream_writer how, uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride);

// copy_rows for a frame: the best streaming stores from STREAM_MIN_BYTES on, memcpy below.
void copy_frame_rows(uint8_t* dst, const uint8_t* src, size_t row, size_t rows, size_t stride);

// ---- input.cpp: records on standard input ----------------------------------------

// One queued input record. Nodes are allocated zero-filled; a node whose row
// carries a payload owns it, of header.len bytes (allocated len + 1, never NUL-ended).
struct queued_record {
    record_header header;  // as read, or as merged
    uint8_t* payload;      // null for a record without one
    queued_record* next;      // null at the tail
};

// The queue event that wakes the main loop: the flag is read and written only
// under the mutex; the condition variable measures time on CLOCK_MONOTONIC.
struct wake_flag {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t flag;  // 1: the main loop has something to look at
};
extern wake_flag* g_queue_event;  // the one queue event; init_wake_flag sets its clock

// The event list: the reader appends, the main loop takes it whole.
extern pthread_mutex_t g_queue_lock;     // guards the two below (and the list's counts)
extern queued_record* g_queue_head;         // first pending node, under g_queue_lock
extern queued_record* g_queue_tail;         // last pending node, under g_queue_lock

// Atomic, for any thread: the reader of standard input raises g_pending, sets
// g_eof and replaces the allowances; the main loop counts g_pending down; the
// host functions read them all and take from the allowances.
extern std::atomic<int32_t> g_pending;   // nodes queued and not yet taken up; may dip to -1
extern std::atomic<int32_t> g_eof;       // 1 once standard input has ended, for good
extern std::atomic<int32_t> g_audio_room;  // audio frames the parent will still take
extern std::atomic<int32_t> g_send_room;   // OUT_SEND bytes the parent will still take

// Sets the queue event's condition variable to measure time on the monotonic
// clock. Start-up, before any thread waits on it.
void init_wake_flag();

// Wakes the main loop: sets the queue event's flag under its mutex and signals
// (and wakes the main loop's poll when it reads standard input itself).
void event_signal();

// Clears the queue event's flag under its mutex: a pass that starts on its own
// time takes whatever was signalled before it.
void event_clear();

// Reads what standard input holds (the caller saw it readable, so this does not
// wait) and takes every whole record out: grants at once, the rest queued. A
// record not yet whole waits for the next read, whoever makes it. False once the
// input has ended (end of file, a read error, no memory). Only the reader of the
// moment calls it: the compile's watch before any other thread reads, then the
// main loop's wait or the input thread.
bool read_ready_input();

// Makes what the main loop needs to read standard input itself while it waits.
// False when it cannot: the input thread then does all the reading.
bool start_input();

// The main loop's wait: until the queue event's flag is set (true) or the
// monotonic clock reaches `deadline` in ns (false); with deadline 0, without a
// time limit unless input has ended. Clears the flag. While it waits it reads
// standard input itself when it may; a record it queues sets the flag, a grant
// does not. Main thread only.
bool wait_for_event(int64_t deadline);

// Around each pass of the main loop: standard input goes to the input thread
// for the pass, which reads only once the pass has run for a millisecond, and
// comes back at the next wait. Main thread only.
void input_pass_begins();
void input_pass_ends();

// Queues a record that was read (or merges it into the tail), raising g_pending
// for an appended node and signalling the main loop. Takes ownership of node.
void queue_record(queued_record* node);

// Takes the whole list (head and tail set to none) and lets an input thread
// that waits at the input bound read on. The caller owns every node from then on.
queued_record* take_queue();

// The parent-clocked mode's take: the nodes up to and including the first
// that ends a step (input_ends_step), the rest left queued; null when none waits.
queued_record* take_through_step();

// Whether the list has reached the input bound (4 MiB of payload or
// 4,096 records), where the input thread stops reading.
bool queue_is_full();

// Body of the input thread: reads records while a pass runs long (or always,
// when start_input failed) until standard input ends, then sets g_eof and wakes
// the main loop. Once the list holds more than 4 MiB of payload or 4,096
// records it reads nothing more until the main loop takes the list (merges still
// happen, nothing is dropped), so the pipe holds the parent up.
void* input_thread(void*);

// ---- output.cpp: records on standard output -----------------------------------------

// Enlarges the output pipe (1 MiB, as far as the parent's limits allow), learns
// its size and starts the drain thread behind the output ring. Without them every
// record is written by its own thread, as it comes, with plain writes.
void start_output();

// Writes one whole record to standard output, header then `count` payload bytes,
// never split by another thread's record and in the order the records came. A
// record that finds another being written is copied into the ring (it waits for
// room there as a full pipe would make it wait) and counts as written. False
// when it could not be written or the parent has gone (a write failed; the
// stream may then be cut inside a record), and when `count` is not the payload
// the record table (wire/record_types.h) gives the record: the parent would
// read such a payload as headers, so it is refused with a line on standard error.
bool write_record_full(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                       const void* payload, size_t count);

// From now on write_record_full writes only OUT_FRAME records (the notice of a
// frame being published); every other caller waits until the process ends.
void refuse_new_records();

// Waits until everything written so far has gone out (at most until `deadline`,
// CLOCK_REALTIME), then keeps g_out_lock held so that nothing more does. False
// when the deadline came first.
bool drain_output(const struct timespec* deadline);

// Sends a NUL-ended text as one OUT_LOG record; the result is not looked at.
void gpu_log(const char* text);

// ---- loop.cpp: the main loop ------------------------------------------------------

extern std::atomic<int32_t> g_tick_hz;  // updates per second asked for, 0..240; 0: unpaced; any thread

// The clock of the parent-clocked mode: the steps so far, each as long as the
// period of the rate set at that step (or its own len in ms, without a rate),
// in ms mod 2^32. Any thread.
int32_t virtual_time_ms();

// Starts the readers of standard input, the main loop's and the input thread
// (which reads from the first millisecond on, while the guest starts). False,
// with its line printed, when the input thread cannot start.
bool start_reading_input();

// Runs passes until the process ends. Returns the status of the exits that go
// through the normal path (1: ollix_update failed); the others _exit at once.
int run_main_loop();

// ---- storage.cpp: assets and the save store -----------------------------------------

// Replaces the file at `path` with `length` bytes so that it always holds either
// its old contents or the new ones in full: a temporary file in the same
// directory is written, flushed and renamed over it. False, with the old file
// untouched, on any failure.
bool store_replace(const char* path, const uint8_t* data, size_t length);

// Opens `path` with `flags` (close-on-exec) when it is a regular file, never
// waiting on a FIFO or a device. The descriptor, or -1 with errno set (EINVAL
// for anything that is not a regular file).
int open_regular(const char* path, int flags);

// Writes every byte to `fd`, continuing after partial writes and EINTR. False
// at the first failed write.
bool write_all_fd(int fd, const uint8_t* data, size_t length);

// Removes a temporary store file that a killed process may have left.
void store_clean_up(const char* path);

// ---- watch.cpp: guest calls that do not return ------------------------------------

// How long a guest call on the main thread may go on after the parent asked for
// the end (IN_QUIT read, or the end of input) before the process ends anyway.
constexpr int64_t END_GRACE_NS = 1000000000;

// Sets the watchdog (0: none) and the watcher's clock. Start-up, before anything
// may ask for the end.
void init_watch(int32_t watchdog_ms);

// Starts the watcher thread. False when it cannot start.
bool start_watch();

// Around every guest call on the main thread (`name` lives for the process).
void watch_call_begins(const char* name);
void watch_call_ends();

// The parent asked for the end: IN_QUIT was read, or its input ended. The first
// call counts. Any thread.
void end_asked();

// Whether the end was asked and a piece of work that began at `started` (ns) has
// gone on past the grace since the later of the two.
bool end_overdue(int64_t started, int64_t now);

// ---- exit.cpp: the ends of the process ----------------------------------------------

// Waits (a second at most) until no record is being written and no frame is
// being published, and keeps every writer out from then on. For the ends that
// leave through the normal exit path.
void stop_writers();

// Ends the process with `status` (without exit handlers) after stop_writers.
// Any thread.
[[noreturn]] void end_process(int status);

// The end the guest asks for, through quit or WASI's proc_exit (a C guest's
// exit): end_process with status 0..125 as given, anything else 1. Any thread.
[[noreturn]] void end_as_guest_asked(int32_t status);

// ---- gpu_host.cpp: what the GPU bridge may call -------------------------------------------

// The host-services table handed to gpu_register; it lives for the process.
extern const gpu_host g_gpu_host;

}  // namespace mallowbox
