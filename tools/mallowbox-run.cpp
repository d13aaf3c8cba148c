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
#include "game_store.h"
#include "gif_write.h"
#include "launch.h"
#include "ollix_input.h"
#include "output_files.h"
#include "parent.h"
#include "png_write.h"
#include "pretend_audio.h"
#include "printable.h"
#include "session.h"
#include "step_clock.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "trace.h"
#include "wav_write.h"

using clock_type = std::chrono::steady_clock;

// ---- frames, copied by the output hook ------------------------------------------
// A frame is read from the file the moment its notice is decoded, before the
// sandbox can overwrite it; the main thread hashes and writes the copies. The
// next step goes out only once the last one's frame is copied, so the sandbox
// never publishes over a frame that has not been read. Each frame is copied
// once: into a buffer that an earlier frame left (a new one would cost its
// pages' faults and its zeroing), shared by the queue and the last frame.

using frame_ref = std::shared_ptr<frame_copy>;

struct timed_frame {
    frame_ref frame;
    double seconds = -1;  // the game's time of the step that published it; -1: not yet told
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
    if (c->keep_all) c->ready.push_back(timed_frame{f, -1});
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
        ready.swap(c->ready);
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

static void handle_record(const out_record& r, const run_options& o, run_audio* audio) {
    switch (r.header.type) {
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
    default: break;  // frames are copied by the hook
    }
}

// Checks every output before the run, and opens those that are written as it
// goes. False (having said why) when one cannot be written.
static bool open_outputs(const run_options& o, const std::string& replay, session* ss, outputs* out) {
    std::string why;
    for (const std::string* path : {&o.png, &o.wav, &o.gif, &o.record})
        if (!path->empty() && !can_write(*path, &why)) break;
    if (why.empty() && !o.png_every.empty()) make_folder(o.png_every, &why);
    if (why.empty() && !o.gif.empty()) gif_open(&out->gif, o.gif, &why);
    if (why.empty() && !o.record.empty() && !session_record_to(ss, o.record, o.module, replay))
        why = write_error(o.record, errno);
    if (why.empty()) return true;
    fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
    return false;
}

// How a wait for the game ended.
enum wait_end { WAIT_DONE, WAIT_ENDED, WAIT_STOPPED };

// Takes the records that come until the step just sent is done (step_watch
// says when); handles them as they come.
static wait_end await_step(sandbox* s, step_watch* watch, uint64_t taken, const run_options& o, run_audio* audio) {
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
            if (r.header.type == OUT_FRAME) {
                step_watch_framed(watch, last_out - sent);
                return WAIT_DONE;
            }
            handle_record(r, o, audio);
        } else if (sandbox_output_done(s)) {
            return WAIT_ENDED;
        }
    }
}

// --realtime: takes the records that come until `due` (monotonic ns).
static wait_end await_time(sandbox* s, int64_t due, const run_options& o, run_audio* audio) {
    for (;;) {
        if (stop_requested()) return WAIT_STOPPED;
        int64_t now = monotonic_now_ns();
        if (now >= due) return WAIT_DONE;
        out_record r;
        if (sandbox_next_record(s, &r, (int)std::min<int64_t>(50, (due - now + 999999) / 1000000)))
            handle_record(r, o, audio);
        else if (sandbox_output_done(s))
            return WAIT_ENDED;
    }
}

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // whole lines, also when 2>&1 goes to a file
    run_options o;
    command_line c = run_command_line(&o);
    parsed_command p;
    int done = options_take(c, argc, argv, &p);
    if (done >= 0) return done;

    session ss;
    record_trace trace;
    trace.on = o.verbose;
    ss.trace = &trace;
    std::string input = o.script.empty() ? o.replay : o.script;
    script_store recorded;
    if (!input.empty()) {
        std::string why;
        if (!script_read(input, &ss.script, &why, &recorded)) {
            fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
            return 2;
        }
        // A script that ends itself runs to its end unless limits were given.
        bool has_end = false;
        for (const script_line& l : ss.script) has_end |= l.end;
        if (has_end && !option_given(p, "--frames")) o.frames = 0;
        if (has_end && !option_given(p, "--seconds")) o.seconds = 0;
    }
    outputs out;
    if (!o.check.empty()) {
        std::string why;
        out.check.path = o.check;
        if (!frame_check_read(&out.check, &why)) {
            fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
            return 2;
        }
    }
    // A replay and a golden run play on a private copy of the store they start from.
    scratch_dir dir("mallowbox-run");
    game_store store;
    {
        std::string why;
        bool private_run = !o.replay.empty() || o.hashes || !o.check.empty();
        if (dir.path.empty()) why = "can't make a folder in the temporary folder: " + std::string(strerror(errno));
        if (!why.empty() ||
            !game_store_prepare(o.store, recorded, private_run, !o.record.empty(), dir.file("store"), &store, &why)) {
            fprintf(stderr, "mallowbox-run: %s\n", why.c_str());
            return 2;
        }
    }
    if (!open_outputs(o, replay_command(argv[0], c, p, o.record), &ss, &out)) return 1;
    if (store.known) session_record_store(&ss, store.start);

    stop_signals_install();
    frame_file frame;
    if (dir.path.empty() || !frame_file_create(&frame, dir.file("frame"), o.cap_w, o.cap_h)) {
        fprintf(stderr, "mallowbox-run: can't make the frame-buffer file in %s: %s\n",
                dir.path.empty() ? "the temporary folder" : dir.path.c_str(), strerror(errno));
        return 1;
    }
    auto start = clock_type::now();
    capture cap;
    cap.file = &frame;
    if (o.frames > 0) cap.limit = (uint64_t)o.frames;
    cap.keep_all = o.hashes || !o.check.empty() || !o.png_every.empty() || !o.gif.empty();

    spawn_options spawn;
    spawn.argv = tool_sandbox_args(frame.path, o.module, o.assets, store.path, o.watchdog);
    // Frame notices are queued too: the main loop waits for them, step by step.
    spawn.on_record = [&ss, &cap, &trace](sandbox* s, const out_record& r, uint64_t frames) {
        trace_output(&trace, r);
        session_on_record(&ss, s, r, frames);
        if (r.header.type == OUT_FRAME) capture_frame(&cap, frames);
    };
    sandbox* s = launch_sandbox(spawn);
    if (!s) {
        fprintf(stderr, "mallowbox-run: can't start %s: %s\n", spawn.argv[0].c_str(), strerror(errno));
        return 1;
    }
    run_audio audio;
    session_start(&ss, s);

    // Progress is for a person watching; in a file it would only sit between the lines.
    bool show_progress = !o.quiet && isatty(2) && (o.seconds == 0 || o.seconds > 5 || o.frames == 0 || o.frames > 300);
    auto next_progress = start + std::chrono::seconds(5);
    step_watch watch;
    step_pacer pacer;
    bool stopped = false;
    uint64_t frames = 0;
    for (;;) {
        frames = sandbox_counts(s).frames;
        if (o.frames > 0 && frames >= (uint64_t)o.frames) break;
        if (o.seconds > 0 && session_seconds(&ss) >= o.seconds - 1e-9) break;
        if (!out.check.failure.empty()) break;
        wait_end w = WAIT_DONE;
        if (o.realtime) w = await_time(s, step_pacer_due(&pacer, session_rate(&ss), monotonic_now_ns()), o, &audio);
        if (w == WAIT_DONE) {
            // The pretend device has played the last step; the game may fill what it left.
            sandbox_grant_audio(s, (uint64_t)audio.device.queued, AUDIO_QUEUE_FRAMES);
            sandbox_grant_send(s, SEND_ROOM_BYTES);
            if (!session_step(&ss)) break;  // the script's end
            if (o.realtime) step_pacer_sent(&pacer, session_rate(&ss), monotonic_now_ns());
            // The last step's frames are copies: hashed and written while this one runs.
            handle_frames(&cap, o, &out, session_seconds(&ss));
            w = await_step(s, &watch, session_steps(&ss), o, &audio);
        }
        if (w == WAIT_ENDED) break;  // the game's own end
        if (w == WAIT_STOPPED) {
            stopped = true;
            break;
        }
        double before = session_seconds(&ss);
        session_stepped(&ss);
        audio.device.play(session_seconds(&ss) - before);
        auto now = clock_type::now();
        if (show_progress && now >= next_progress) {
            fprintf(stderr, "mallowbox-run: %.0f s, %llu frames\n",
                    std::chrono::duration<double>(now - start).count(), (unsigned long long)frames);
            next_progress += std::chrono::seconds(5);
        }
    }
    if (stopped)
        fprintf(stderr, "mallowbox-run: stopped by a signal; ending the run (a second one ends it at once)\n");

    // Freeze what counts before telling the guest to stop: a frame that is not
    // as --check's file has it is the last.
    handle_frames(&cap, o, &out, session_seconds(&ss));
    uint64_t counted;
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        counted = std::min(sandbox_counts(s).frames, cap.limit);
        if (!out.check.failure.empty()) counted = std::min<uint64_t>(counted, out.check.last);
        cap.limit = counted;
    }
    session_finish(&ss);
    trace_send(&trace, s, record_header{IN_QUIT, 0, 0, 0, 0});
    sandbox_close_input(s);
    exit_status status = sandbox_wait(s, 5000);
    out_record r;
    while (sandbox_poll(s, &r)) handle_record(r, o, &audio);
    handle_frames(&cap, o, &out, session_seconds(&ss));

    std::vector<std::string> failures;
    std::string frame_problem = frame_file_problem(&frame);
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
        if (!gif_close(&out.gif, session_seconds(&ss), &why))
            failures.push_back(why);
        else if (out.gif.frames)
            printf("wrote %s (%llu pictures%s)\n", o.gif.c_str(), (unsigned long long)out.gif.frames,
                   out.gif.other_size ? ", leaving out the frames of another size" : "");
    }
    if (!o.wav.empty()) {
        if (wav_write(o.wav, audio.all, OLLIX_AUDIO_RATE, &why))
            printf("wrote %s (%.2f s of audio)\n", o.wav.c_str(), audio.all.size() / 4.0 / OLLIX_AUDIO_RATE);
        else
            failures.push_back(why);
    }
    if (!o.record.empty()) printf("recorded %s\n", o.record.c_str());
    if (!o.check.empty()) {
        if (frame_check_end(&out.check))
            printf("checked %llu frames against %s\n", (unsigned long long)out.check.checked, o.check.c_str());
        else
            failures.push_back(out.check.failure);
    }
    for (const std::string& f : failures) fprintf(stderr, "mallowbox-run: %s\n", f.c_str());
    int result = sandbox_ending("mallowbox-run", s, status);
    if (result == 0 && !failures.empty()) result = 1;
    sandbox_free(s);
    frame_file_close(&frame);
    return result;
}
