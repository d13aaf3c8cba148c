// tools/mallowbox-run.cpp: the headless runner. Starts mallowbox parent-clocked
// on a guest module and steps it as fast as it goes (or at its rate, with
// --realtime), for a number of frames or seconds of its time; feeds it a
// script (or replays a recording), records what it sent, prints log lines and
// frame hashes or holds them against a golden file, and writes the last frame
// (or every frame) as PNG, the frames as an animated GIF and the audio as WAV.
// Its options are in tool_options.cpp (--help lists them).
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "frame_check.h"
#include "frame_file.h"
#include "frame_hash.h"
#include "gif_write.h"
#include "ollix_input.h"
#include "output_files.h"
#include "parent.h"
#include "png_write.h"
#include "pretend_audio.h"
#include "printable.h"
#include "session.h"
#include "step_clock.h"
#include "stop_signal.h"
#include "tool_state.h"
#include "trace.h"
#include "wav_write.h"

using clock_type = std::chrono::steady_clock;

// ---- frames, copied by the output hook ------------------------------------------
// A frame is read from the file the moment its notice is decoded, before the
// sandbox can overwrite it; the main thread hashes and writes the copies. The
// next step goes out only once the last one's frame is copied, so the sandbox
// never publishes over a frame that has not been read. A copy waits until the
// main thread has taken its notice from the queue, so that the hashes and the
// game's lines print in the order the game made them, however the threads run.
// Each frame is copied once: into a buffer that an earlier frame left (a new one
// would cost its pages' faults and its zeroing), shared by the queue and the
// last frame.

using frame_ref = std::shared_ptr<frame_copy>;

struct timed_frame {
    frame_ref frame;
    double seconds = -1;  // the game's time of the step that published it; -1: not yet told
    uint64_t notice = 0;  // its notice's place among the frame notices
};

constexpr size_t SPARE_FRAMES = 4;  // buffers kept for the frames to come

struct capture {
    std::mutex lock;                  // guards all below
    const frame_file* file = nullptr;
    uint64_t limit = UINT64_MAX;      // frames counted at most
    bool keep_all = false;            // queue every frame (hashes, --check, --png-every, --gif)
    uint32_t last_number = 0;         // frame_number of the last copy
    uint64_t copied = 0;              // frames copied
    std::deque<timed_frame> ready;    // copies for the main thread
    uint64_t taken = 0;               // frame notices the main thread has taken from the queue
    frame_ref last;                   // the last frame counted; null before one
    std::vector<frame_ref> spare;     // buffers nobody else holds, to read frames into
};

// A buffer to read a frame into: a spare one, else a new one. Caller holds c->lock.
static frame_ref take_buffer(capture* c) {
    if (c->spare.empty()) return std::make_shared<frame_copy>();
    frame_ref f = std::move(c->spare.back());
    c->spare.pop_back();
    return f;
}

// Keeps a frame's buffer for a later frame when nothing else holds it. Caller holds c->lock.
static void give_back(capture* c, frame_ref f) {
    if (f && f.use_count() == 1 && c->spare.size() < SPARE_FRAMES) c->spare.push_back(std::move(f));
}

static void capture_frame(capture* c, uint64_t frames) {
    std::lock_guard<std::mutex> hold(c->lock);
    if (frames > c->limit) return;
    frame_ref f = take_buffer(c);
    // Already past this notice: that frame is lost; a later one counts once only.
    if (!frame_file_read_within(c->file, f.get(), 100) || f->frame_number <= c->last_number ||
        f->frame_number > c->limit) {
        give_back(c, std::move(f));
        return;
    }
    c->last_number = f->frame_number;
    c->copied++;
    if (c->keep_all) c->ready.push_back(timed_frame{f, -1, frames});
    give_back(c, std::exchange(c->last, std::move(f)));
}

// What the run writes, and the first failure of each output.
struct outputs {
    gif_film gif;
    std::string png_every_error;  // once one frame failed, no more are tried
    frame_check check;            // --check; its path is empty without it
    frame_ref checked_last;       // the last frame that matched the file
};

// A frame is not as --check's file has it: the run counts up to the last frame
// held against the file (this one, or the one before a frame that never came),
// and the summary and --png show that frame, not one the sandbox made after it.
static void end_at_check_failure(capture* c, outputs* out, const frame_ref& f) {
    std::lock_guard<std::mutex> hold(c->lock);
    c->limit = out->check.last;
    const frame_ref& last = out->check.last == f->frame_number ? f : out->checked_last;
    bool have = last && last->frame_number == out->check.last && out->check.last > 0;
    give_back(c, std::exchange(c->last, have ? last : nullptr));
}

// Hashes, checks and writes the copies that are ready; `seconds` is the game's
// time of the step just taken, which published them.
static void handle_frames(capture* c, const run_options& o, outputs* out, double seconds) {
    std::deque<timed_frame> ready;
    uint64_t limit;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        while (!c->ready.empty() && c->ready.front().notice <= c->taken) {
            ready.push_back(std::move(c->ready.front()));
            c->ready.pop_front();
        }
        limit = c->limit;
    }
    for (timed_frame& t : ready) {
        const frame_copy& f = *t.frame;
        if (f.frame_number > limit) break;  // after the end of the run
        if (t.seconds < 0) t.seconds = seconds;
        bool matched = false;
        if (o.hashes || !o.check.empty()) {
            uint64_t hash = frame_hash(f.pixels.data(), f.width, f.height);
            if (o.hashes) printf("frame %u %016llx\n", f.frame_number, (unsigned long long)hash);
            if (!o.check.empty() && out->check.failure.empty()) {
                if (!frame_check_frame(&out->check, f.frame_number, hash)) {
                    end_at_check_failure(c, out, t.frame);
                    limit = out->check.last;
                    if (f.frame_number > limit) break;
                } else {
                    matched = true;
                }
            }
        }
        if (!o.png_every.empty() && out->png_every_error.empty()) {
            char name[64];
            snprintf(name, sizeof name, "/frame-%06u.png", f.frame_number);
            png_write_bgra(o.png_every + name, f.pixels.data(), f.width, f.height, &out->png_every_error);
        }
        if (!o.gif.empty()) gif_add(&out->gif, f.pixels.data(), f.width, f.height, t.seconds);
        if (matched) out->checked_last = t.frame;
    }
    std::lock_guard<std::mutex> hold(c->lock);
    for (timed_frame& t : ready) give_back(c, std::move(t.frame));
}

// ---- the run ------------------------------------------------------------------------

struct run_audio {
    pretend_audio device;      // plays in the game's time, a step at a time
    std::vector<uint8_t> all;  // everything received, for --wav
};

static void handle_record(const out_record& r, const run_options& o, run_audio* audio, capture* c) {
    switch (r.header.type) {
    case OUT_FRAME: {
        std::lock_guard<std::mutex> hold(c->lock);
        c->taken++;  // its copy, if it has one, may be handled now
        break;
    }
    case OUT_LOG:
        if (!o.quiet) printf("log: %s\n", printable(r.text()).c_str());
        break;
    case OUT_AUDIO:
        audio->device.queue(r.header.len);
        if (!o.wav.empty()) audio->all.insert(audio->all.end(), r.payload.begin(), r.payload.end());
        break;
    case OUT_SEND:
        if (!o.quiet) printf("send: %u bytes\n", r.header.len);
        break;
    default: break;
    }
}

// Takes what the queue holds now; each frame's copy is handled once its notice is.
static void take_queued(sandbox* s, capture* c, const run_options& o, outputs* out, run_audio* audio,
                        double seconds) {
    out_record r;
    while (sandbox_poll(s, &r)) {
        handle_record(r, o, audio, c);
        if (r.header.type == OUT_FRAME) handle_frames(c, o, out, seconds);
    }
}

// Checks every output before the run, and opens those that are written as it
// goes. False (having said why) when one cannot be written.
static bool open_outputs(const run_options& o, const std::string& replay, session* ss, outputs* out) {
    std::string why;
    for (const std::string* path : {&o.png, &o.wav, &o.gif, &o.game.record})
        if (!path->empty() && !can_write(*path, &why)) break;
    if (why.empty() && !o.png_every.empty()) make_folder(o.png_every, &why);
    if (why.empty() && !o.gif.empty()) gif_open(&out->gif, o.gif, &why);
    if (why.empty() && !o.game.record.empty() && !session_record_to(ss, o.game.record, o.game.module, replay))
        why = write_error(o.game.record, errno);
    if (why.empty()) return true;
    fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
    return false;
}

// How a wait for the game ended.
enum wait_end { WAIT_DONE, WAIT_ENDED, WAIT_STOPPED };

// Takes the records that come until the step just sent is done (step_watch
// says when); handles them as they come.
static wait_end await_step(sandbox* s, step_watch* watch, uint64_t taken, const run_options& o, run_audio* audio,
                           capture* c) {
    int64_t sent = monotonic_now_ns(), last_out = sent;
    for (;;) {
        if (stop_requested()) return WAIT_STOPPED;
        int64_t now = monotonic_now_ns();
        int64_t deadline = std::max(sent, last_out) + step_watch_limit_ns(watch, taken);
        if (now >= deadline) {
            step_watch_unframed(watch);
            return WAIT_DONE;
        }
        // A short wait at most, to see a signal in time.
        int ms = (int)std::min<int64_t>(50, (deadline - now + 999999) / 1000000);
        out_record r;
        if (sandbox_next_record(s, &r, ms)) {
            last_out = monotonic_now_ns();
            watch->heard = true;
            handle_record(r, o, audio, c);
            if (r.header.type == OUT_FRAME) {
                step_watch_framed(watch, last_out - sent);
                return WAIT_DONE;
            }
        } else if (sandbox_output_done(s)) {
            return WAIT_ENDED;
        }
    }
}

// --realtime: takes the records that come until `due` (monotonic ns).
static wait_end await_time(sandbox* s, int64_t due, const run_options& o, run_audio* audio, capture* c) {
    for (;;) {
        if (stop_requested()) return WAIT_STOPPED;
        int64_t now = monotonic_now_ns();
        if (now >= due) return WAIT_DONE;
        out_record r;
        if (sandbox_next_record(s, &r, (int)std::min<int64_t>(50, (due - now + 999999) / 1000000)))
            handle_record(r, o, audio, c);
        else if (sandbox_output_done(s))
            return WAIT_ENDED;
    }
}

// ---- set-up, the loop, the report ----------------------------------------------------

// The whole run: what both tools have, and the runner's own.
struct run_state {
    run_options o;
    tool_state t;
    outputs out;
    capture cap;
    run_audio audio;
    clock_type::time_point start;  // when the sandbox was started, for the progress lines
};

// Everything before the first step: -1 to go on, else the exit status.
static int set_up(run_state* r, int argc, char** argv) {
    run_options& o = r->o;
    tool_state& t = r->t;
    int done = tool_take_command_line(&t, "mallowbox-run", run_command_line(&o), &o.game, argc, argv);
    if (done >= 0) return done;
    if (!tool_read_input(&t, o.script.empty() ? o.game.replay : o.script)) return 2;
    // A script that ends itself runs to its end unless limits were given.
    bool has_end = false;
    for (const script_line& l : t.ss.script) has_end |= l.end;
    if (has_end && !option_given(t.given, "--frames")) o.frames = 0;
    if (has_end && !option_given(t.given, "--seconds")) o.seconds = 0;
    if (!o.check.empty()) {
        std::string why;
        r->out.check.path = o.check;
        if (!frame_check_read(&r->out.check, &why)) {
            fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
            return 2;
        }
    }
    // A replay and a golden run play on a private copy of the store they start from.
    if (!tool_prepare_store(&t, !o.game.replay.empty() || o.hashes || !o.check.empty())) return 2;
    if (!open_outputs(o, replay_command(argv[0], t.line, t.given, o.game.record), &t.ss, &r->out)) return 1;
    if (t.store.known) session_record_store(&t.ss, t.store.start);

    stop_signals_install();
    if (!frame_file_create(&t.frame, t.dir->file("frame"), o.cap_w, o.cap_h)) {
        fprintf(stderr, "mallowbox-run: can't make the frame-buffer file in %s: %s\n", t.dir->path.c_str(),
                strerror(errno));
        return 1;
    }
    r->start = clock_type::now();
    capture& cap = r->cap;
    cap.file = &t.frame;
    if (o.frames > 0) cap.limit = (uint64_t)o.frames;
    cap.keep_all = o.hashes || !o.check.empty() || !o.png_every.empty() || !o.gif.empty();

    spawn_options spawn;
    // Frame notices are queued too: the main loop waits for them, step by step.
    spawn.on_record = [ss = &t.ss, c = &cap, trace = &t.trace](sandbox* s, const out_record& rec, uint64_t frames) {
        trace_output(trace, rec);
        session_on_record(ss, s, rec, frames);
        if (rec.header.type == OUT_FRAME) capture_frame(c, frames);
    };
    return tool_launch(&t, spawn) ? -1 : 1;
}

// Steps the game until a limit, the script's end, a frame that is not as
// --check's file has it, or the game's own end. True when a signal stopped it.
static bool run_loop(run_state* r) {
    const run_options& o = r->o;
    session* ss = &r->t.ss;
    sandbox* s = r->t.s;
    // Progress is for a person watching; in a file it would only sit between the lines.
    bool show_progress = !o.quiet && isatty(2) && (o.seconds == 0 || o.seconds > 5 || o.frames == 0 || o.frames > 300);
    auto next_progress = r->start + std::chrono::seconds(5);
    step_watch watch;
    step_pacer pacer;
    for (;;) {
        uint64_t frames = sandbox_counts(s).frames;
        if (o.frames > 0 && frames >= (uint64_t)o.frames) return false;
        if (o.seconds > 0 && session_seconds(ss) >= o.seconds - 1e-9) return false;
        if (!r->out.check.failure.empty()) return false;
        wait_end w = WAIT_DONE;
        if (o.realtime)
            w = await_time(s, step_pacer_due(&pacer, session_rate(ss), monotonic_now_ns()), o, &r->audio, &r->cap);
        if (w == WAIT_DONE) {
            // The pretend device has played the last step; the game may fill what it left.
            sandbox_grant_audio(s, (uint64_t)r->audio.device.queued, AUDIO_QUEUE_FRAMES);
            sandbox_grant_send(s, SEND_ROOM_BYTES);
            if (!session_step(ss)) return false;  // the script's end
            if (o.realtime) step_pacer_sent(&pacer, session_rate(ss), monotonic_now_ns());
            // The last step's frames are copies: hashed and written while this one runs.
            handle_frames(&r->cap, o, &r->out, session_seconds(ss));
            w = await_step(s, &watch, session_steps(ss), o, &r->audio, &r->cap);
        }
        if (w == WAIT_ENDED) return false;  // the game's own end
        if (w == WAIT_STOPPED) return true;
        double before = session_seconds(ss);
        session_stepped(ss);
        r->audio.device.play(session_seconds(ss) - before);
        auto now = clock_type::now();
        if (show_progress && now >= next_progress) {
            fprintf(stderr, "mallowbox-run: %.0f s, %llu frames\n",
                    std::chrono::duration<double>(now - r->start).count(), (unsigned long long)frames);
            next_progress += std::chrono::seconds(5);
        }
    }
}

// Freezes what counts before telling the guest to stop (a frame that is not as
// --check's file has it is the last), then tells it and takes what it sends as
// it ends. Returns the frames counted; *status, how the sandbox ended.
static uint64_t end_run(run_state* r, exit_status* status) {
    session* ss = &r->t.ss;
    sandbox* s = r->t.s;
    take_queued(s, &r->cap, r->o, &r->out, &r->audio, session_seconds(ss));
    handle_frames(&r->cap, r->o, &r->out, session_seconds(ss));
    uint64_t counted;
    {
        std::lock_guard<std::mutex> hold(r->cap.lock);
        counted = std::min(sandbox_counts(s).frames, r->cap.limit);
        if (!r->out.check.failure.empty()) counted = std::min<uint64_t>(counted, r->out.check.last);
        r->cap.limit = counted;
    }
    session_finish(ss);
    trace_send(&r->t.trace, s, record_header{IN_QUIT, 0, 0, 0, 0});
    sandbox_close_input(s);
    *status = sandbox_wait(s, 5000);
    take_queued(s, &r->cap, r->o, &r->out, &r->audio, session_seconds(ss));
    {
        std::lock_guard<std::mutex> hold(r->cap.lock);
        r->cap.taken = UINT64_MAX;  // whatever was copied, its notice or not
    }
    handle_frames(&r->cap, r->o, &r->out, session_seconds(ss));
    return counted;
}

// The summary, and the files written at the end: the exit status.
static int report(run_state* r, uint64_t counted, const exit_status& status) {
    const run_options& o = r->o;
    outputs& out = r->out;
    capture& cap = r->cap;
    std::vector<std::string> failures;
    std::string frame_problem = frame_file_problem(&r->t.frame);
    if (!frame_problem.empty()) failures.push_back(frame_problem);
    if (!out.png_every_error.empty()) failures.push_back(out.png_every_error);
    printf("frames: %llu\n", (unsigned long long)counted);
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        if (cap.keep_all && cap.copied < counted)
            printf("missed frames: %llu (overwritten before they were read)\n",
                   (unsigned long long)(counted - cap.copied));
        if (cap.last)
            printf("last frame: %ux%u, number %u\n", cap.last->width, cap.last->height, cap.last->frame_number);
        else
            printf("no frame was published\n");
        std::string why;
        if (!o.png.empty() && cap.last) {
            if (png_write_bgra(o.png, cap.last->pixels.data(), cap.last->width, cap.last->height, &why))
                printf("wrote %s\n", o.png.c_str());
            else
                failures.push_back(why);
        }
    }
    std::string why;
    if (!o.gif.empty()) {
        if (!gif_close(&out.gif, session_seconds(&r->t.ss), &why))
            failures.push_back(why);
        else if (out.gif.frames)
            printf("wrote %s (%llu pictures%s)\n", o.gif.c_str(), (unsigned long long)out.gif.frames,
                   out.gif.other_size ? ", leaving out the frames of another size" : "");
    }
    if (!o.wav.empty()) {
        const std::vector<uint8_t>& audio = r->audio.all;
        if (wav_write(o.wav, audio, OLLIX_AUDIO_RATE, &why))
            printf("wrote %s (%.2f s of audio)\n", o.wav.c_str(), audio.size() / 4.0 / OLLIX_AUDIO_RATE);
        else
            failures.push_back(why);
    }
    if (!o.game.record.empty()) printf("recorded %s\n", o.game.record.c_str());
    if (!o.check.empty()) {
        if (frame_check_end(&out.check))
            printf("checked %llu frames against %s\n", (unsigned long long)out.check.checked, o.check.c_str());
        else
            failures.push_back(out.check.failure);
    }
    for (const std::string& f : failures) fprintf(stderr, "mallowbox-run: %s\n", f.c_str());
    int result = sandbox_ending("mallowbox-run", r->t.s, status);
    if (result == 0 && !failures.empty()) result = 1;
    return result;
}

int main(int argc, char** argv) {
    run_state r;
    int done = set_up(&r, argc, argv);
    if (done >= 0) return done;
    if (run_loop(&r))
        fprintf(stderr, "mallowbox-run: stopped by a signal; ending the run (a second one ends it at once)\n");
    exit_status status;
    uint64_t counted = end_run(&r, &status);
    return tool_end(&r.t, report(&r, counted, status));
}
