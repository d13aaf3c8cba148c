// tools/session.h: the input side of a front end's session: playing a script (or
// a recording) at its stamps, writing every record sent to a recording, and
// frame-locked sending, which makes a recording replay at the same updates.

// Frame-locked: input waits for the next frame notice and goes out right after
// it, one record per notice (like records waiting merge as the sandbox would
// merge them). A record sent just after frame N's notice reaches the guest
// before its next update, in the recorded run and in the replay alike.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "parent.h"
#include "script.h"

struct session {
    using clock = std::chrono::steady_clock;

    std::mutex lock;                  // guards all below: the output hook and the front end
    sandbox* s = nullptr;             // set with session_start
    clock::time_point start = clock::now();  // when the sandbox was started
    std::vector<clock::time_point> notices;  // when each frame notice came, [0] for frame 1
    std::vector<script_line> script;  // lines to send, in order
    size_t next = 0;                  // the first line not yet sent
    bool ended = false;               // an "end" line was reached
    uint64_t end_frame = 0;           // the frames published when it was
    bool frame_locked = false;        // see above; on while recording
    struct held_record {
        record_header header;
        std::string payload;
        clock::time_point since;      // when it was handed in
    };
    std::deque<held_record> held;     // frame-locked input not yet sent
    FILE* record = nullptr;           // the recording, or null
    uint64_t sent = 0;                // records sent
};

// Opens `path` for a recording (with a header comment naming `module`) and
// turns frame-locked sending on. False when the file cannot be written.
bool session_record_to(session* ss, const std::string& path, const std::string& module);

// The hook to pass in spawn_options::on_record; call others from it too.
void session_on_record(session* ss, sandbox* s, const out_record& r, uint64_t frames);

// Call right after sandbox_spawn: the clock starts and lines stamped frame 0 go out.
void session_start(session* ss, sandbox* s);

// Live input from the front end: sent at once, or held while frame-locked.
void session_input(session* ss, const record_header& r, const std::string& payload = "");

// Call every pass of the front end: sends the lines whose time has come and
// frame-locked input that no frame notice released within 100 ms.
void session_pump(session* ss);

// Milliseconds until session_pump has something to do (at most `cap`).
int session_wait_ms(session* ss, int cap);

// Sends every held record now (before the input is closed).
void session_flush(session* ss);

// True once an "end" line was reached.
bool session_ended(session* ss);

// The frames published when an "end" line was reached; UINT64_MAX before then.
uint64_t session_end_frame(session* ss);

// Writes the "end" line with the frames published so far and closes the recording.
void session_finish(session* ss, uint64_t frames);
