// tools/trace.h: --verbose: every record in and out of the sandbox as one line of
// text on standard error, but for the flow-control grants, which a tool sends
// on every pass of its loop. record_describe is the decoder; trace_send is the
// tools' send path for every other input record, trace_output the hook for the
// records that come out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "parent.h"

// One record in words: an input record (output = false) as a script line's
// record ("key space down 1", "text \"hi\"", "audio-room 4096"), an output
// record by its name and fields ("log ...", "frame 17", "mouse-mode 2 relative",
// "rumble pad 0 low 100 high 200 for 300 ms"). Text from the game is made
// printable (printable.h); a record of no known type shows its five fields.
std::string record_describe(bool output, const record_header& h, const uint8_t* payload, size_t count);

struct record_trace {
    bool on = false;  // --verbose
};

// Sends one input record (and traces it). False when the pipe is closed.
bool trace_send(record_trace* t, sandbox* s, const record_header& r, const std::string& payload = "");

// Traces a record that came out; call it from the output hook.
void trace_output(record_trace* t, const out_record& r);
