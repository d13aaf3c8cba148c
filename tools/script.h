// tools/script.h: input scripts and session recordings, one text format for both:
// reading a whole script, writing a line.

// A line is a stamp (when to send) and one input record in the kit's convention:
//
//   step 30         key space down       after the 30th step, before the 31st
//   step 30 +0.5    move 4 -2            half a second of the game's time after it
//   frame 30        key space up         the same as step 30 (read so at load)
//   time 2.25       text "hi\n"          as step 0 +2.25
//   step 90         end                  stop the run here
//
// Stamps count the steps of the parent-clocked mode. The older ones are read
// as steps when the file is read: "frame N" as "step N" (a game that presents
// once per step publishes frame N in step N), "time T" as "step 0 +T". Every
// stamp is then a step and an offset in the game's time (session.h says when
// that is). Recordings write the press count of every key value, so that a
// replay sends the very records that were sent.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "input.h"
#include "records.h"

// The bounds of a stamp: a step number, and seconds (of "time T" and "+S")
// whose nanoseconds the game's clock holds in 64 bits. A line past them is
// refused when the script is read.
constexpr long SCRIPT_MOST_STEP = 0x7fffffff;
constexpr double SCRIPT_MOST_SECONDS = 9223372036;

struct script_line {
    int line = 0;            // line number in its file, from 1
    uint64_t step = 0;       // send after this many steps (at most SCRIPT_MOST_STEP)
    double offset = 0;       // and this many seconds of the game's time after them (at most SCRIPT_MOST_SECONDS)
    bool end = false;        // "end": no record, the run stops here
    record_header record{};  // the record to send
    std::string payload;     // its payload (IN_DATA only)
};

// A recording's save store: its content when the session started, written on
// a line of its own without a stamp, `store "..."` (the bytes with the escapes of
// a text record), at most once, after the header. A file without one (an older
// recording, a script) says nothing of the store.
constexpr size_t SCRIPT_STORE_MOST_BYTES = 65536;  // the sandbox's largest save
struct script_store {
    bool given = false;  // the file has a store line
    std::string bytes;   // the store's content then
};

// Parses a whole script. Blank lines and "#" comments are skipped; every other
// line becomes a script_line, but a store line, which goes into *store (when it
// is not null). A key line without a press count takes the next count of its
// key. False with "line N: ..." in *error at the first bad line.
bool script_parse(const std::string& text, std::vector<script_line>* out, std::string* error,
                  script_store* store = nullptr);

// The store line of a recording, with its newline.
std::string script_format_store(const std::string& bytes);

// The record as script words ("key space down 1", "raw 20 0 0 1 2", ...).
std::string script_format_record(const record_header& r, const std::string& payload);

// The words a record may start with ("key", "text", "end", ...), a verb each of
// the table in script.cpp, in its order.
std::vector<std::string> script_verbs();

// A whole line: the stamp, then the record or "end", then a newline.
std::string script_format_line(const script_line& l);

// Reads a whole file into *out; false (with errno set) when it cannot be read.
bool read_text_file(const std::string& path, std::string* out);

// Reads and parses a script file. False with "can't read PATH: REASON" or
// "PATH: line N: ..." in *why.
bool script_read(const std::string& path, std::vector<script_line>* out, std::string* why,
                 script_store* store = nullptr);
