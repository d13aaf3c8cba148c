// tools/session.h: the input side of a front end's session, parent-clocked: the
// steps it sends, the lines of a script (or recording) and the live input that
// go out before the step they belong to, the recording of everything sent,
// stamped by step, and the game's clock and rate as the steps and its OUT_TICK
// records give them.

// A line stamped "step N" goes out after the N-th step and before the next;
// "step N +S" before the first step after which the game's clock (step_clock.h)
// stands S seconds or more past where it stood after step N. Live input waits
// for the next step, so the stream sent (and recorded) is the whole timeline:
// sent again, it gives the same updates with the same input and the same time.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "parent.h"
#include "script.h"
#include "step_clock.h"
#include "trace.h"

struct session {
    // The rate of the game's last OUT_TICK, -1 before the first; set by the
    // output hook, which takes no lock (the front end may hold the lock below
    // while a send waits for the sandbox to read).
    std::atomic<int32_t> rate{-1};
    std::mutex lock;                  // guards all below
    sandbox* s = nullptr;             // set with session_start
    record_trace* trace = nullptr;    // --verbose: every record sent is traced
    std::vector<script_line> script;  // lines to send, in order
    size_t next = 0;                  // the first line not yet sent
    bool ended = false;               // an "end" line was reached
    struct held_record {
        record_header header;
        std::string payload;
    };
    std::vector<held_record> held;    // live input for the next step
    FILE* record = nullptr;           // the recording, or null
    uint64_t sent = 0;                // records sent, steps not counted
    uint64_t steps_sent = 0;          // IN_STEP records sent
    step_clock clock;                 // the steps taken and the game's time after them
    std::vector<int64_t> times;       // the game's time (ns) after each step taken, from step 0
    int32_t next_rate = -1;           // the rate known when the last step was taken: the next one's
};

// Opens `path` for a recording, with header comments naming `module` and the
// command that replays it (replay_command in options.h), each made printable
// so that it stays on its line. False (errno set) when the file cannot be written.
bool session_record_to(session* ss, const std::string& path, const std::string& module,
                       const std::string& replay);

// Writes the recording's store line: the save store's content at the start.
void session_record_store(session* ss, const std::string& bytes);

// The hook to pass in spawn_options::on_record (any thread); call others from it too.
void session_on_record(session* ss, sandbox* s, const out_record& r, uint64_t frames);

// Call right after sandbox_spawn.
void session_start(session* ss, sandbox* s);

// Live input from the front end: held for the next step (like records that
// wait together merge as the sandbox would merge them).
void session_input(session* ss, const record_header& r, const std::string& payload = "");

// Sends the script lines due before the next step, the held input and the
// step. False when an "end" line came first: the step is not sent.
bool session_step(session* ss);

// The step sent last has been taken (its frame is in): the game's clock moves
// on by one step at the rate the game had asked for when the step before was
// taken (for the first step: the rate it has asked for by now).
void session_stepped(session* ss);

// Sends the held input now, without a step: for the end of a session.
void session_flush(session* ss);

// The rate to step at: the game's last OUT_TICK, 0 before the first.
int32_t session_rate(session* ss);

// Steps taken, and the game's time after them in seconds.
uint64_t session_steps(session* ss);
double session_seconds(session* ss);

// True once an "end" line was reached.
bool session_ended(session* ss);

// Writes the "end" line at the steps sent and closes the recording.
void session_finish(session* ss);
