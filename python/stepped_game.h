// python/stepped_game.h: one game run parent-clocked for a script, the C++ half
// of the Python package: the sandbox and its frame-buffer file, input records of
// the kit's convention (written down as a script that mallowbox-run replays),
// steps sent and waited for as mallowbox-run waits for them, and what came out
// kept until the script takes it. Plain calls over the
// parent library; python/module.cpp makes them Python's. Not thread-safe: the
// binding holds the game's lock around every call.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "input.h"
#include "parent.h"
#include "pretend_audio.h"
#include "step_clock.h"

// Records kept for the script at most; past this the oldest go (and are counted),
// so that a game that logs without end while nobody reads cannot grow our memory.
constexpr size_t GAME_RECORDS_KEPT = 65536;
// Audio kept at most, in bytes (about 87 s at 48,000 frames a second).
constexpr size_t GAME_AUDIO_KEPT = 16u << 20;

struct stepped_game {
    std::mutex lock;                 // held by the binding around every call below
    frame_file frame;                // the frame-buffer file, mapped
    sandbox* s = nullptr;            // null before the start and after the end
    input_state keys;                // press counts of the keys sent so far
    step_watch watch;                // when a step is done (mallowbox-run's rules)
    step_clock clock;                // the steps taken and the game's time after them
    int32_t rate = -1;               // the rate of the game's last OUT_TICK, -1 before the first
    int32_t next_rate = -1;          // the rate known when the last step was taken
    std::vector<uint8_t> held;       // input records for the next step, as they go on the wire
    uint64_t steps_sent = 0;         // IN_STEP records sent
    bool step_pending = false;       // a step was sent and is not done yet
    int64_t step_sent_ns = 0;        // when it was sent (monotonic)
    int64_t last_out_ns = 0;         // when the last record came out since then
    pretend_audio audio;             // plays the game's audio in its time, for the grants
    bool keep_audio = false;         // keep the audio frames for the script
    std::vector<uint8_t> audio_bytes;  // the frames kept, 4 bytes each (at most GAME_AUDIO_KEPT)
    std::deque<out_record> records;  // records for the script: all but frames, audio and ticks
    uint64_t records_dropped = 0;    // records that went because GAME_RECORDS_KEPT were waiting
    uint64_t frames = 0;             // OUT_FRAME records seen
    FILE* script = nullptr;          // the input written down as a script, or null
    bool ended = false;              // its standard output has ended
    exit_status status;              // how it ended, once it has
};

// What a step's wait ended with.
enum step_end {
    STEP_FRAMED,       // the step's frame came
    STEP_UNFRAMED,     // the step passed without one (step_watch's limit)
    STEP_ENDED,        // the game ended
    STEP_INTERRUPTED,  // `interrupted` said so; the step is still pending
};

// Creates the frame-buffer file at `frame_path` (cap 0: the default), opens the
// script to write when `script_path` is not empty, and starts `argv` (the
// sandbox's whole command line) on pipes, ignoring SIGINT so that a Ctrl-C at
// the terminal reaches only the script, which ends the game itself. False with
// the reason in *why; nothing is left open then.
bool stepped_game_start(stepped_game* g, const std::vector<std::string>& argv, const std::string& frame_path,
                        uint32_t cap_w, uint32_t cap_h, const std::string& script_path, const std::string& header,
                        std::string* why);

// One input record (with its payload, IN_DATA's) for the game, written to the
// script stamped with the steps sent before it. It goes out with the next step,
// in one write with it: the game sees the same records before the same update
// as had each gone out at once (with -clock parent nothing reaches it between
// steps), and a step costs the sandbox's input thread one wake-up instead of
// one a record. False when the game has ended.
bool stepped_game_send(stepped_game* g, const record_header& r, const std::string& payload = "");

// A key, mouse button or pad button going down or up (input_key: its press
// count kept); `presses` >= 0 sets the count instead.
bool stepped_game_key(stepped_game* g, uint8_t device, uint16_t code, bool down, int presses = -1);

// Sends the input held, the grants of the room the game's audio and data may
// take, and the next step, in one write. False when the game has ended (or
// its input is closed). A step already pending is left as it is.
bool stepped_game_send_step(stepped_game* g);

// Waits for the pending step to be done: its frame, or step_watch's limit, or
// the end of the game, taking the records that come on the way. Every 50 ms
// without a record `interrupted` is asked (it may be empty); when it says true
// the wait returns STEP_INTERRUPTED and the step stays pending.
step_end stepped_game_await_step(stepped_game* g, const std::function<bool()>& interrupted);

// Takes the kept records whose type is in `types` (all of them when empty), in
// the order they came.
std::vector<out_record> stepped_game_take(stepped_game* g, const std::vector<uint8_t>& types);

// Takes the audio frames kept so far.
std::vector<uint8_t> stepped_game_take_audio(stepped_game* g);

// Where the last frame lies in the mapping, read under seq: its size, number,
// flags and the even seq it was read at. False when no frame has been published,
// the file is not this build's, or no whole read came in `timeout_ms`.
struct frame_place {
    uint32_t width = 0, height = 0, frame_number = 0, flags = 0, seq = 0;
    const uint8_t* pixels = nullptr;  // width * height * 4 bytes of B, G, R, A in the mapping
};
bool stepped_game_frame_place(const stepped_game* g, frame_place* out, int timeout_ms);

// True while the frame read at `seq` is still the one in the mapping.
bool stepped_game_frame_still(const stepped_game* g, uint32_t seq);

// Copies the last frame as R, G, B into `rgb` (room for width * height * 3
// bytes given by `capacity`), reading under seq as frame_file_read does: the
// pixels are converted as they are copied and kept only when seq did not move.
// Fills *out with what was read; false as stepped_game_frame_place, or when the
// frame does not fit in `capacity`.
bool stepped_game_read_rgb(const stepped_game* g, uint8_t* rgb, size_t capacity, frame_place* out, int timeout_ms);

// Ends the game: the input held and IN_QUIT, its input closed, up to `timeout_ms` for it to end
// (then it is killed), the script closed with its "end" line. Keeps the exit
// status and what it said on standard error; the mapping stays until
// stepped_game_release. Idempotent.
exit_status stepped_game_end(stepped_game* g, int timeout_ms, std::string* errors);

// Kills the game at once (no quit), for a clean-up that cannot wait. Idempotent.
void stepped_game_kill(stepped_game* g);

// Unmaps the frame-buffer file: after the end, once no view of it is left.
void stepped_game_release(stepped_game* g);

// Converts `count` pixels of B, G, R, A into R, G, B (3 bytes each).
void bgra_to_rgb(const uint8_t* from, uint8_t* to, size_t count);

// 64-bit FNV-1a over width, height and pixels: mallowbox-run's --hashes.
uint64_t stepped_game_hash(const uint8_t* pixels, uint32_t width, uint32_t height);
