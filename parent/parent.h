// parent/parent.h: the front-end side of the link, for front ends, tools and tests.
// Create a frame-buffer file, spawn mallowbox on pipes, write input records, read
// its output records (the sandbox's standard output is read at all times: by a
// caller waiting for a record, else by a thread of the library, so a slow front
// end never stalls the sandbox), read frames consistently under the sequence
// counter, and collect the exit status.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_file.h"
#include "records.h"

// ---- the frame-buffer file ----------------------------------------------------------

struct frame_file {
    int fd = -1;
    uint8_t* map = nullptr;  // the whole file, shared
    size_t bytes = 0;        // bytes mapped
    uint32_t cap_w = 0;      // effective capacity (0 in the file means 1280 x 1024)
    uint32_t cap_h = 0;
    std::string path;
};

// Creates (or truncates) the file at `path` for a capacity of cap_w x cap_h pixels
// and writes the capacity fields; pass 0 to leave a field 0 (the sandbox then
// uses 1280 or 1024). `extra` bytes are added past the required length. The
// file's blocks are allocated, so a full file system shows here and not as a
// SIGBUS in the sandbox. False with errno set on failure (ENOSPC among others).
bool frame_file_create(frame_file* f, const std::string& path, uint32_t cap_w, uint32_t cap_h,
                       size_t extra = 0);

// Unmaps and closes; the file stays on disk.
void frame_file_close(frame_file* f);

// One frame as the parent read it.
struct frame_copy {
    uint32_t width = 0, height = 0, flags = 0, frame_number = 0, seq = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// Reads the last published frame: seq, then the header fields and pixels, then
// seq again; accepted only when both reads give the same even value. Tries up
// to `attempts` times; false when no consistent read came (or no frame yet), and
// when the file is stamped with another magic or version than this library's
// (frame_file_problem then says so).
bool frame_file_read(const frame_file* f, frame_copy* out, int attempts = 1000);

// Like frame_file_read, but keeps trying (yielding the processor between tries)
// for up to timeout_ms: frame_file_read's tries can all fall inside one publish,
// which takes far longer than a try. False when no frame has been published or
// none was read whole in time.
bool frame_file_read_within(const frame_file* f, frame_copy* out, int timeout_ms);

// A header field of the file, as the sandbox last wrote it:
// frame_file_field(&f, &frame_header::frame_number).
uint32_t frame_file_field(const frame_file* f, uint32_t frame_header::*field);

// What keeps frames from being read from the file, one line, or "" when
// nothing does: a sandbox of another build stamped it with another version
// (or it is no frame-buffer file at all).
std::string frame_file_problem(const frame_file* f);

// ---- the sandbox process --------------------------------------------------------------

// One output record with its payload.
struct out_record {
    record_header header{};
    std::vector<uint8_t> payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

struct sandbox;

// Runs for every record as it is decoded, once, in stream order, before the record
// is queued (or dropped); `frames` counts the OUT_FRAME records so far, this one
// included. It runs on the thread that is reading the stream: the library's output
// thread, or a caller of sandbox_next_record, sandbox_next_of_type or
// sandbox_wait_log, which reads the stream itself while it waits; never on two
// threads at once. It must be quick and must never wait for the front end: while
// it runs nothing is drained. It may call sandbox_send, sandbox_poll and
// sandbox_counts, but not the waiting calls, and it must not take a lock that a
// caller of the waiting calls holds while it waits.
using record_hook = std::function<void(sandbox* s, const out_record& r, uint64_t frames)>;

// What the library keeps of the sandbox's standard error by default: its last
// 64 KiB, so that a sandbox (or a guest through it) that writes without end
// cannot make the front end's memory grow without end (sandbox_stderr).
constexpr size_t SANDBOX_STDERR_KEPT = 64 * 1024;

struct spawn_options {
    std::vector<std::string> argv;   // argv[0] is the program to run
    std::vector<std::string> env;    // NAME=value entries added to the environment
    long file_size_limit = -1;       // RLIMIT_FSIZE for the child, -1: unchanged
    record_hook on_record;           // optional, see record_hook
    bool queue_frames = true;        // false: OUT_FRAME records are counted, not queued
    size_t queue_limit = 0;          // records kept waiting at most (0: no limit); the
                                     // reader drops (and counts) what comes beyond it
    size_t stderr_kept = SANDBOX_STDERR_KEPT;  // bytes of standard error's tail kept (SIZE_MAX: all)
};

// What has come out of the sandbox so far (sandbox_counts).
struct output_counts {
    uint64_t records = 0;         // every record decoded
    uint64_t frames = 0;          // OUT_FRAME records
    uint16_t last_frame = 0;      // `len` of the last OUT_FRAME: frame_number's low 16 bits
    uint64_t audio_frames = 0;    // 4-byte frames carried by OUT_AUDIO records
    uint64_t dropped = 0;         // records not queued because the queue was full
    uint64_t by_type[256] = {};   // records decoded, per type
};

// How a sandbox process ended.
struct exit_status {
    bool exited = false;   // false: still running, or the wait timed out
    int code = -1;         // exit status when it exited normally
    int signal = 0;        // the signal that ended it, or 0
};

// Standard output has one reader at a time, the holder of the reader role: it
// waits for the stream, reads, decodes, runs the hook and queues. A caller that
// waits for a record while none is queued takes the role itself, so an answer
// reaches it without a hand-off between threads. The output thread reads only
// while no caller waits: the first caller to wait turns its watch of the stream
// off and the last one to leave turns it back on, so a record that comes while a
// caller waits never wakes it, and one that comes while none waits wakes it at
// once. It holds the role only while it reads, never while it waits.
struct sandbox {
    pid_t pid = -1;
    int in_fd = -1;   // our end of its standard input
    int out_fd = -1;  // our end of its standard output (-1 once closed)
    int err_fd = -1;  // our end of its standard error
    int wake_fd[2] = {-1, -1};  // a byte here: let go of the stream, or it was let go
    int watch_fd = -1;          // the output thread's epoll set: the wake pipe and the stream

    std::mutex lock;                 // guards everything below
    std::condition_variable changed; // records came, the reader role or the stream came free, a stream ended
    std::deque<out_record> records;  // decoded output records not yet taken
    output_counts counts;            // what came out, per kind
    record_hook on_record;           // from spawn_options; called by the reader
    bool queue_frames = true;        // from spawn_options
    size_t queue_limit = 0;          // from spawn_options
    bool reading = false;            // someone holds the reader role
    int waiters = 0;                 // callers waiting while nothing is queued
    bool stream_watched = true;      // the output thread's set watches the stream (nobody waits)
    std::mutex write_lock;           // one writer of standard input at a time
    bool out_ended = false;          // standard output reached its end, or was closed
    bool err_ended = false;          // standard error reached its end
    size_t err_kept = SANDBOX_STDERR_KEPT;  // from spawn_options::stderr_kept
    std::string err_text;            // the last of standard error: at most 2 * err_kept and a read
    uint64_t err_bytes = 0;          // bytes written to standard error in all
    exit_status status;

    // Owned by the holder of the reader role, used without the lock.
    std::vector<uint8_t> partial;     // bytes of an output record not yet complete
    std::vector<uint8_t> read_buffer; // what one read brings
    std::vector<out_record> decoded;  // the records of one read, on their way to the queue

    std::thread out_reader, err_reader;
};

// Starts argv[0] (a path, not looked up) with pipes on its standard streams and
// the library's two reading threads; `options` is copied. Null when it could not
// start (no argv, no pipe, no process); a program that cannot be run exits with
// 127. Sets SIGPIPE to be ignored in this process: a write to a sandbox that
// ended is then false. The child inherits descriptors opened without O_CLOEXEC.
sandbox* sandbox_spawn(const spawn_options& options);

// ---- the sandbox's command line ---------------------------------------------------------

// Where the mallowbox executable is, by one rule: `given` when it is not empty;
// else $MALLOWBOX when it is set and not empty; else the mallowbox installed with
// this library: the shared library looks in the bin/ beside the lib/ that holds
// it (wherever the prefix was put), the static one in bin/ of the prefix it was
// built for (CMAKE_INSTALL_PREFIX; it has no file of its own to look beside).
// The path is not checked: with nothing there, sandbox_spawn's child exits with 127.
std::string sandbox_program(const std::string& given = "");

// Every option of the sandbox's command line; an empty text, a false and a 0
// leave their option out.
struct sandbox_command {
    std::string program;        // the mallowbox executable; empty: sandbox_program()
    std::string frame;          // -frame: the frame-buffer file (frame_file_create); required
    std::string module;         // -module: the guest module; required
    std::string engine;         // -engine: a name the frame-buffer error message shows
    std::string assets;         // -assets: the folder of asset files <64 hex digits>.bin
    std::string store;          // -store: the save-store file (up to 64 KiB)
    bool parent_clock = false;  // -clock parent: IN_STEP records pace the main loop
    long watchdog_ms = 0;       // -watchdog: a guest call on the main thread that runs
                                // longer (1 to 2^31 - 1 ms) ends the sandbox, status 1
    std::string cache;          // -cache: the folder of compiled modules (README: the cache)
};

// The argv of sandbox_spawn for `c`. The sandbox reads every argument but the
// last as a possible option name, so a path that begins with '-' is written as
// ./path; an engine name is written as given.
std::vector<std::string> sandbox_command_line(const sandbox_command& c);

// sandbox_command_line with the program (as given), the two files, the assets
// folder, the store file and the cache folder.
std::vector<std::string> sandbox_args(const std::string& program, const std::string& frame_path,
                                      const std::string& module_path, const std::string& assets_dir = "",
                                      const std::string& store_path = "", const std::string& cache_dir = "");

// Writes raw bytes to the sandbox's standard input (partial records and garbage
// included). False when the pipe is closed. Any thread, one writer at a time
// (this call and the sends below); each blocks while the pipe is full.
bool sandbox_write(sandbox* s, const void* bytes, size_t count);

// Writes one input record with its payload (only IN_DATA has one, of `len`
// bytes; neither is checked against the other). False when the pipe is closed.
bool sandbox_send(sandbox* s, uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b,
                  const void* payload = nullptr, size_t count = 0);

// Writes one IN_DATA record carrying `data`. False when the pipe is closed, and
// when `data` is longer than a record carries (65,535 bytes): nothing is sent then.
bool sandbox_send_data(sandbox* s, const std::string& data);

// Closes the sandbox's standard input: its end of input.
void sandbox_close_input(sandbox* s);

// Closes our end of its standard output: later writes of the sandbox fail. Records
// not yet read are lost; a caller waiting for one returns false. Waits for a
// caller reading the stream to let go of it: never from the hook.
void sandbox_close_output(sandbox* s);

// Takes the next output record, waiting up to timeout_ms. While nothing is queued
// the caller reads the stream itself (one reader at a time; others wait for it),
// and the hook may run on its thread. With 0 it takes what is queued or can be
// read at once. False when none came in time or the stream ended. Any thread,
// several at once, but not the hook; likewise the two calls below.
bool sandbox_next_record(sandbox* s, out_record* out, int timeout_ms);

// Takes records until one of `type` arrives (the others are dropped). False on
// timeout or end of stream.
bool sandbox_next_of_type(sandbox* s, uint8_t type, out_record* out, int timeout_ms);

// Takes records until an OUT_LOG whose text is `text` (the others are dropped).
// False on timeout or end of stream.
bool sandbox_wait_log(sandbox* s, const std::string& text, int timeout_ms);

// Waits up to timeout_ms for the process to end (and its output to be drained);
// `exited` is false when it had not. One thread at a time, never beside sandbox_free.
exit_status sandbox_wait(sandbox* s, int timeout_ms);

// Everything it wrote to standard error so far, while that is at most
// spawn_options::stderr_kept bytes (64 KiB unless set). Past that, its tail:
// the last whole lines that fit in those bytes (the last of them when no line
// starts in them), after a first line of the library's own that says how many
// bytes came before them:
//   [... 23456789 bytes of standard error left out ...]
std::string sandbox_stderr(sandbox* s);

// Waits until standard error holds `needle` (in what the library keeps of it);
// false on timeout.
bool sandbox_wait_stderr(sandbox* s, const std::string& needle, int timeout_ms);

// Kills the process (if still running), reaps it and frees everything; null is
// allowed. Once, when no other thread is in a call on `s`.
void sandbox_free(sandbox* s);

// ---- a front end's loop ---------------------------------------------------------------
// None of these wait: a game loop calls them once per pass. Any thread, the hook too.

// Takes the next output record if one is waiting; false when none is.
bool sandbox_poll(sandbox* s, out_record* out);

// Appends up to `max` waiting records to `out` (0: all of them); returns how many.
size_t sandbox_poll_all(sandbox* s, std::vector<out_record>* out, size_t max = 0);

// The counters of everything that came out so far.
output_counts sandbox_counts(sandbox* s);

// True once standard output has ended (the process ended or closed it) and
// every queued record has been taken.
bool sandbox_output_done(sandbox* s);

// ---- flow-control grants ------------------------------------------------------------
// A grant replaces the guest's allowance; it does not add to it. Records already
// on their way when a grant lands come on top of it, so grant again every pass
// of the front end from what it can take at that moment, and keep a little
// headroom in the queue behind it.

// The IN_AUDIO_ROOM value for an audio queue holding `queued` frames that should
// hold at most `capacity`: the free room, 0 when full, at most 65,535.
uint16_t audio_room_grant(uint64_t queued, uint64_t capacity);

// The IN_SEND_ROOM value for `free_bytes` bytes of room: whole units of 64
// bytes, at most 65,535.
uint16_t send_room_grant(uint64_t free_bytes);

// Sends IN_AUDIO_ROOM / IN_SEND_ROOM computed as above. False when the pipe is closed.
bool sandbox_grant_audio(sandbox* s, uint64_t queued, uint64_t capacity);
bool sandbox_grant_send(sandbox* s, uint64_t free_bytes);
