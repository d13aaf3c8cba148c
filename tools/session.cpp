// tools/session.cpp: scripts played at their stamps, recordings written as the
// records go out, and frame-locked sending (session.h says why).
#include "session.h"

#include <time.h>

#include <limits>

namespace {

using clock_type = session::clock;

constexpr auto HOLD_LIMIT = std::chrono::milliseconds(100);  // a frame that never comes

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// When frame `n`'s notice came (the start for frame 0). Caller holds ss->lock.
clock_type::time_point notice_time(session* ss, uint64_t n) {
    if (n == 0 || ss->notices.empty()) return ss->start;
    if (n > ss->notices.size()) return ss->notices.back();
    return ss->notices[n - 1];
}

// Sends one record and writes it to the recording, stamped with the frames seen
// and the time since the last of them. Caller holds ss->lock.
void send_now(session* ss, const record_header& r, const std::string& payload) {
    if (!ss->s) return;
    trace_send(ss->trace, ss->s, r, payload);
    ss->sent++;
    if (!ss->record) return;
    script_line l;
    l.frame = ss->notices.size();
    double offset = seconds_between(notice_time(ss, l.frame), clock_type::now());
    l.offset = offset < 0.0005 ? 0 : offset;
    l.record = r;
    l.payload = payload;
    fputs(script_format_line(l).c_str(), ss->record);
    fflush(ss->record);
}

// Merges r into the last held record where the sandbox would merge them.
bool merge_held(session* ss, const record_header& r) {
    if (ss->held.empty()) return false;
    record_header& t = ss->held.back().header;
    if (t.type != r.type) return false;
    if (r.type == IN_DELTA) {
        int sa = t.a + r.a, sb = t.b + r.b;
        if (sa < -32768 || sa > 32767 || sb < -32768 || sb > 32767) return false;
        t.a = (int16_t)sa;
        t.b = (int16_t)sb;
        return true;
    }
    if (r.type == IN_KEYED_VALUE && t.len == r.len && t.b == r.b) {
        t.a = r.a;
        return true;
    }
    if (r.type == IN_KEYED_PAIR && t.len == r.len && t.sub == r.sub) {
        t.a = r.a;
        t.b = r.b;
        return true;
    }
    return false;
}

// Hands a record on: held while frame-locked, else sent. Caller holds ss->lock.
void hand_on(session* ss, const record_header& r, const std::string& payload) {
    if (!ss->frame_locked) {
        send_now(ss, r, payload);
        return;
    }
    if (merge_held(ss, r)) return;
    ss->held.push_back({r, payload, clock_type::now()});
}

void release_one(session* ss) {
    if (ss->held.empty()) return;
    session::held_record h = std::move(ss->held.front());
    ss->held.pop_front();
    send_now(ss, h.header, h.payload);
}

// Seconds until script line `l` is due (0 or less: it is), counted from the
// start for a time stamp and from its frame's notice for a frame stamp; a line
// whose frame has not come yet is not due at any time we can name. Caller
// holds ss->lock.
double seconds_until_due(session* ss, const script_line& l, clock_type::time_point now) {
    if (l.at_time) return l.offset - seconds_between(ss->start, now);
    if (ss->notices.size() < l.frame) return std::numeric_limits<double>::infinity();
    return l.offset - seconds_between(notice_time(ss, l.frame), now);
}

// Hands on every script line whose stamp has come. Caller holds ss->lock.
void play_due_lines(session* ss) {
    auto now = clock_type::now();
    uint64_t frames = ss->notices.size();
    while (!ss->ended && ss->next < ss->script.size()) {
        const script_line& l = ss->script[ss->next];
        if (seconds_until_due(ss, l, now) > 0) return;
        ss->next++;
        if (l.end) {
            ss->ended = true;
            ss->end_frame = frames;
            return;
        }
        hand_on(ss, l.record, l.payload);
    }
}

}  // namespace

bool session_record_to(session* ss, const std::string& path, const std::string& module,
                       const std::string& replay) {
    std::lock_guard<std::mutex> hold(ss->lock);
    ss->record = fopen(path.c_str(), "w");
    if (!ss->record) return false;
    time_t t = time(nullptr);
    char when[64];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime(&t));
    fprintf(ss->record, "# mallowbox session of %s, recorded %s\n", module.c_str(), when);
    fprintf(ss->record, "# replay: %s\n", replay.c_str());
    ss->frame_locked = true;
    return true;
}

void session_on_record(session* ss, sandbox* s, const out_record& r, uint64_t frames) {
    if (r.header.type != OUT_FRAME) return;
    std::lock_guard<std::mutex> hold(ss->lock);
    if (!ss->s) ss->s = s;  // the first notice can come before session_start
    while (ss->notices.size() < frames) ss->notices.push_back(clock_type::now());
    play_due_lines(ss);
    if (ss->frame_locked) release_one(ss);
}

void session_start(session* ss, sandbox* s) {
    std::lock_guard<std::mutex> hold(ss->lock);
    ss->s = s;
    ss->start = clock_type::now();
    play_due_lines(ss);
}

void session_input(session* ss, const record_header& r, const std::string& payload) {
    std::lock_guard<std::mutex> hold(ss->lock);
    hand_on(ss, r, payload);
}

void session_pump(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    play_due_lines(ss);
    // A guest that publishes nothing until it gets input must still get it.
    if (!ss->held.empty()) {
        auto last = std::max(notice_time(ss, ss->notices.size()), ss->held.front().since);
        if (clock_type::now() - last >= HOLD_LIMIT) release_one(ss);
    }
}

int session_wait_ms(session* ss, int cap) {
    std::lock_guard<std::mutex> hold(ss->lock);
    auto now = clock_type::now();
    double wait = cap / 1000.0;
    if (!ss->ended && ss->next < ss->script.size())
        wait = std::min(wait, seconds_until_due(ss, ss->script[ss->next], now));
    if (!ss->held.empty()) wait = std::min(wait, 0.1);
    return wait <= 0 ? 0 : (int)(wait * 1000) + 1;
}

void session_flush(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    while (!ss->held.empty()) release_one(ss);
}

bool session_ended(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    return ss->ended;
}

uint64_t session_end_frame(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    return ss->ended ? ss->end_frame : UINT64_MAX;
}

void session_finish(session* ss, uint64_t frames) {
    std::lock_guard<std::mutex> hold(ss->lock);
    if (!ss->record) return;
    script_line l;
    l.frame = frames;
    l.end = true;
    fputs(script_format_line(l).c_str(), ss->record);
    fclose(ss->record);
    ss->record = nullptr;
}
