// tools/frame_check.cpp: reading the frame hashes of a golden file and holding a
// run's frames against them (frame_check.h).
#include "frame_check.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <sstream>

#include "script.h"

namespace {

// Reads frame lines into a map from number to hash and holds a run's frames against it in
// ascending order. A caller fills the map with frame_check_read or frame_check_parse, then calls
// frame_check_frame for each frame and frame_check_end after the last. These two share c->last,
// from which the next expected frame is found, and c->failure, which once set makes them return
// false, so the first difference stays the one reported.
std::string hex(uint64_t v) {
    char text[24];
    snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

// "frame N HASH", exactly as --hashes prints it.
bool frame_line(const std::string& line, uint32_t* number, uint64_t* hash) {
    unsigned long n;
    char digits[17];
    int used = 0;
    if (sscanf(line.c_str(), "frame %lu %16[0-9a-f]%n", &n, digits, &used) != 2) return false;
    // %n gives the characters used, so text after the hash, even a 17th digit, makes the lengths
    // differ and the line is refused.
    if ((size_t)used != line.size() || strlen(digits) != 16 || n > UINT32_MAX) return false;
    *number = (uint32_t)n;
    *hash = strtoull(digits, nullptr, 16);
    return true;
}

}  // namespace

bool frame_check_parse(const std::string& text, frame_check* c, std::string* why) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        uint32_t n;
        uint64_t h;
        // If a number appears twice, the later hash wins.
        if (frame_line(line, &n, &h)) c->want[n] = h;
    }
    if (!c->want.empty()) return true;
    *why = c->path + " holds no 'frame N HASH' lines (write it with --hashes)";
    return false;
}

bool frame_check_read(frame_check* c, std::string* why) {
    std::string text;
    if (!read_text_file(c->path, &text)) {
        *why = "can't read " + c->path + ": " + strerror(errno);
        return false;
    }
    return frame_check_parse(text, c, why);
}

bool frame_check_frame(frame_check* c, uint32_t number, uint64_t hash) {
    if (!c->failure.empty()) return false;
    // The first wanted frame after the last one seen: with 1, 2 and 3 in the file and last at 1, a
    // call with 3 finds 2 and reports it.
    auto skipped = c->want.upper_bound(c->last);
    if (skipped != c->want.end() && skipped->first < number) {
        c->failure = "frame " + std::to_string(skipped->first) + " of " + c->path + " never came (the next was " +
                     std::to_string(number) + ")";
        return false;
    }
    c->last = number;
    auto it = c->want.find(number);
    if (it == c->want.end()) {
        // rbegin needs a map that isn't empty, which a successful parse ensures.
        c->failure = "frame " + std::to_string(number) + " is not in " + c->path + " (it ends at frame " +
                     std::to_string(c->want.rbegin()->first) + ")";
        return false;
    }
    if (it->second != hash) {
        c->failure = "frame " + std::to_string(number) + " differs from " + c->path + ": " + hex(hash) +
                     " where it has " + hex(it->second);
        return false;
    }
    c->checked++;
    return true;
}

bool frame_check_end(frame_check* c) {
    if (!c->failure.empty()) return false;
    auto after = c->want.upper_bound(c->last);
    if (after == c->want.end()) return true;
    c->failure = "frame " + std::to_string(after->first) + " of " + c->path + " never came (the run " +
                 (c->last ? "ended after frame " + std::to_string(c->last) : std::string("published none")) + ")";
    return false;
}
