// tools/session.cpp: steps sent with the input that belongs before them, script
// lines played at their stamps, recordings written as the records go out, and
// the game's clock of steps (session.h says when a line is due).
#include "session.h"

#include <math.h>
#include <time.h>

#include "printable.h"

namespace {

// Half a millisecond of slack where the game's time is compared with an offset
// in seconds: the clock counts whole nanoseconds of whole steps.
constexpr int64_t TIME_SLACK_NS = 500000;

// Sends one record and writes it to the recording, stamped with the steps sent
// before it. Caller holds ss->lock.
void send_now(session* ss, const record_header& r, const std::string& payload) {
    if (!ss->s) return;
    trace_send(ss->trace, ss->s, r, payload);
    ss->sent++;
    if (!ss->record) return;
    script_line l;
    l.step = ss->steps_sent;
    l.record = r;
    l.payload = payload;
    fputs(script_format_line(l).c_str(), ss->record);
}

// Merges r into the last held record where the sandbox would merge them.
bool merge_held(session* ss, const record_header& r) {
    return !ss->held.empty() && merge_record(&ss->held.back().header, r);
}

void send_held(session* ss) {
    for (const session::held_record& h : ss->held) send_now(ss, h.header, h.payload);
    ss->held.clear();
}

// True when script line `l` is due before the next step. Caller holds ss->lock.
bool line_due(const session* ss, const script_line& l) {
    uint64_t taken = ss->clock.steps;
    if (taken < l.step) return false;
    if (l.offset <= 0) return true;
    int64_t want = llround(l.offset * 1e9);  // fits: a script's offsets are at most SCRIPT_MOST_SECONDS
    return ss->times[taken] - ss->times[l.step] + TIME_SLACK_NS >= want;
}

// Sends every script line that is due, in file order, up to an "end" line.
// Caller holds ss->lock.
void play_due_lines(session* ss) {
    while (!ss->ended && ss->next < ss->script.size()) {
        const script_line& l = ss->script[ss->next];
        if (!line_due(ss, l)) return;
        ss->next++;
        if (l.end) {
            ss->ended = true;
            return;
        }
        send_now(ss, l.record, l.payload);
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
    // Each stays on its comment line whatever the paths hold (the hint comes
    // quoted on one line already, and is then written as it is).
    fprintf(ss->record, "# mallowbox session of %s, recorded %s\n", printable(module).c_str(), when);
    fprintf(ss->record, "# replay: %s\n", printable(replay).c_str());
    fflush(ss->record);
    return true;
}

void session_record_store(session* ss, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(ss->lock);
    if (!ss->record) return;
    fputs(script_format_store(bytes).c_str(), ss->record);
    fflush(ss->record);
}

void session_on_record(session* ss, sandbox*, const out_record& r, uint64_t) {
    if (r.header.type == OUT_TICK) ss->rate.store(r.header.a < 0 ? 0 : r.header.a);
}

void session_start(session* ss, sandbox* s) {
    std::lock_guard<std::mutex> hold(ss->lock);
    ss->s = s;
    ss->times.assign(1, 0);
}

void session_input(session* ss, const record_header& r, const std::string& payload) {
    std::lock_guard<std::mutex> hold(ss->lock);
    if (!merge_held(ss, r)) ss->held.push_back({r, payload});
}

bool session_step(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    play_due_lines(ss);
    if (ss->ended || !ss->s) return false;
    send_held(ss);
    ss->steps_sent++;
    trace_send(ss->trace, ss->s, record_header{IN_STEP, 0, step_length_ms(ss->steps_sent), 0, 0});
    if (ss->record) fflush(ss->record);
    return true;
}

void session_stepped(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    if (ss->clock.steps >= ss->steps_sent) return;
    int32_t rate = ss->rate.load();
    step_clock_advance(&ss->clock, ss->next_rate >= 0 ? ss->next_rate : rate);
    ss->times.push_back(ss->clock.ns);
    ss->next_rate = rate < 0 ? 0 : rate;
}

void session_flush(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    send_held(ss);
}

int32_t session_rate(session* ss) {
    int32_t rate = ss->rate.load();
    return rate < 0 ? 0 : rate;
}

uint64_t session_steps(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    return ss->clock.steps;
}

double session_seconds(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    return ss->clock.ns / 1e9;
}

bool session_ended(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    return ss->ended;
}

void session_finish(session* ss) {
    std::lock_guard<std::mutex> hold(ss->lock);
    if (!ss->record) return;
    script_line l;
    l.step = ss->steps_sent;
    l.end = true;
    fputs(script_format_line(l).c_str(), ss->record);
    fclose(ss->record);
    ss->record = nullptr;
}
