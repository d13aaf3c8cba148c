// tools/script.h: input scripts and session recordings, one text format for both:
// reading a whole script, writing a line.

// A line is a stamp (when to send) and one input record in the kit's convention:
//
//   frame 30        key space down       after the 30th published frame
//   frame 30 +0.5   move 4 -2            half a second after it
//   time 2.25       text "hi\n"          2.25 s after the start
//   frame 90        end                  stop the run here
//
// Recordings write the press count of every key value, so that a replay sends
// the very records that were sent.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "input.h"
#include "records.h"

struct script_line {
    int line = 0;            // line number in its file, from 1
    bool at_time = false;    // stamped with "time": `offset` counts from the start
    uint64_t frame = 0;      // send once this many frames were published
    double offset = 0;       // seconds after that frame's notice (or the start)
    bool end = false;        // "end": no record, the run stops here
    record_header record{};  // the record to send
    std::string payload;     // its payload (IN_DATA only)
};

// Parses a whole script. Blank lines and "#" comments are skipped; every other
// line becomes a script_line. A key line without a press count takes the next
// count of its key. False with "line N: ..." in *error at the first bad line.
bool script_parse(const std::string& text, std::vector<script_line>* out, std::string* error);

// The record as script words ("key space down 1", "raw 20 0 0 1 2", ...).
std::string script_format_record(const record_header& r, const std::string& payload);

// A whole line: the stamp, then the record or "end", then a newline.
std::string script_format_line(const script_line& l);

// Reads a whole file into *out; false (with errno set) when it cannot be read.
bool read_text_file(const std::string& path, std::string* out);

// Reads and parses a script file. False with "can't read PATH: REASON" or
// "PATH: line N: ..." in *why.
bool script_read(const std::string& path, std::vector<script_line>* out, std::string* why);
