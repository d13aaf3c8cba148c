// tools/mallowbox-run.cpp: the headless runner. Starts mallowbox on a guest module,
// runs it for a number of frames or seconds, feeds it a script (or replays a
// recording), records what it sent, prints log lines and frame hashes, and
// writes the last frame (or every frame) as PNG and the audio as WAV.
//
//   mallowbox-run game.wasm [--frames N] [--seconds S] [--assets DIR] [--store FILE]
//                 [--capacity WxH] [--script FILE | --replay FILE] [--record FILE]
//                 [--png FILE] [--png-every DIR] [--wav FILE] [--hashes] [--quiet]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "frame_file.h"
#include "frame_hash.h"
#include "launch.h"
#include "ollix_input.h"
#include "parent.h"
#include "png_write.h"
#include "pretend_audio.h"
#include "session.h"
#include "wav_write.h"

using clock_type = std::chrono::steady_clock;


struct run_options {
    std::string module, assets, store, png, png_every, wav, script, record;
    long frames = 120;      // stop after this many published frames (0: no limit)
    double seconds = 10.0;  // or after this long, whichever comes first
    bool frames_given = false, seconds_given = false;
    bool hashes = false, quiet = false;
    uint32_t cap_w = 0, cap_h = 0;
};

static void usage() {
    fputs("usage: mallowbox-run game.wasm [--frames N] [--seconds S] [--assets DIR] [--store FILE]\n"
          "                     [--capacity WxH] [--script FILE | --replay FILE] [--record FILE]\n"
          "                     [--png FILE] [--png-every DIR] [--wav FILE] [--hashes] [--quiet]\n",
          stderr);
}

static bool parse(int argc, char** argv, run_options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--frames" && has_value) o->frames = atol(argv[++i]), o->frames_given = true;
        else if (a == "--seconds" && has_value) o->seconds = atof(argv[++i]), o->seconds_given = true;
        else if (a == "--png" && has_value) o->png = argv[++i];
        else if (a == "--png-every" && has_value) o->png_every = argv[++i];
        else if (a == "--wav" && has_value) o->wav = argv[++i];
        else if ((a == "--script" || a == "--replay") && has_value && o->script.empty()) o->script = argv[++i];
        else if (a == "--record" && has_value) o->record = argv[++i];
        else if (a == "--assets" && has_value) o->assets = argv[++i];
        else if (a == "--store" && has_value) o->store = argv[++i];
        else if (a == "--hashes") o->hashes = true;
        else if (a == "--quiet") o->quiet = true;
        else if (a == "--capacity" && has_value) {
            if (sscanf(argv[++i], "%ux%u", &o->cap_w, &o->cap_h) != 2) return false;
        } else if (a[0] != '-' && o->module.empty()) o->module = a;
        else return false;
    }
    return !o->module.empty() && o->frames >= 0 && o->seconds >= 0;
}

// ---- frames, copied from the output hook -------------------------------------------
// A frame is read from the file the moment its notice is decoded (on whichever
// thread reads the stream: the library's, or the main loop while it waits), before
// the sandbox can overwrite it; the main thread hashes and writes the copies.

struct capture {
    std::mutex lock;                  // guards all below
    const frame_file* file = nullptr;
    uint64_t limit = UINT64_MAX;      // frames counted at most
    bool keep_all = false;            // queue every frame (hashes, --png-every)
    uint32_t last_number = 0;         // frame_number of the last copy
    uint64_t copied = 0;              // frames copied
    std::deque<frame_copy> ready;     // copies for the main thread
    frame_copy last;                  // the last frame counted
    bool have_last = false;
};

static void capture_frame(capture* c, uint64_t frames) {
    std::lock_guard<std::mutex> hold(c->lock);
    if (frames > c->limit) return;
    frame_copy f;
    if (!frame_file_read_within(c->file, &f, 100)) return;
    // Already past this notice: that frame is lost; a later one counts once only.
    if (f.frame_number <= c->last_number || f.frame_number > c->limit) return;
    c->last_number = f.frame_number;
    c->copied++;
    if (c->keep_all) c->ready.push_back(f);
    c->last = std::move(f);
    c->have_last = true;
}

// Hashes and writes the copies that are ready. False when a PNG failed.
static bool handle_frames(capture* c, const run_options& o) {
    std::deque<frame_copy> ready;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        ready.swap(c->ready);
    }
    bool ok = true;
    for (const frame_copy& f : ready) {
        if (o.hashes)
            printf("frame %u %016llx\n", f.frame_number,
                   (unsigned long long)frame_hash(f.pixels.data(), f.width, f.height));
        if (!o.png_every.empty()) {
            char name[64];
            snprintf(name, sizeof name, "/frame-%06u.png", f.frame_number);
            if (!png_write_bgra(o.png_every + name, f.pixels.data(), f.width, f.height)) ok = false;
        }
    }
    return ok;
}

// ---- the run ------------------------------------------------------------------------

struct run_audio {
    pretend_audio device;
    std::vector<uint8_t> all;  // everything received, for --wav
};

static void handle_record(const out_record& r, const run_options& o, run_audio* audio) {
    switch (r.header.type) {
    case OUT_LOG:
        if (!o.quiet) printf("log: %s\n", r.text().c_str());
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

int main(int argc, char** argv) {
    run_options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    session ss;
    if (!o.script.empty()) {
        std::string text, error;
        if (!read_text_file(o.script, &text)) {
            fprintf(stderr, "mallowbox-run: can't read %s\n", o.script.c_str());
            return 1;
        }
        if (!script_parse(text, &ss.script, &error)) {
            fprintf(stderr, "mallowbox-run: %s: %s\n", o.script.c_str(), error.c_str());
            return 2;
        }
        // A script that ends itself runs to its end unless limits were given.
        bool has_end = false;
        for (const script_line& l : ss.script) has_end |= l.end;
        if (has_end && !o.frames_given) o.frames = 0;
        if (has_end && !o.seconds_given) o.seconds = 1e9;
    }
    if (!o.record.empty() && !session_record_to(&ss, o.record, o.module)) {
        perror(("mallowbox-run: " + o.record).c_str());
        return 1;
    }
    if (!o.png_every.empty()) mkdir(o.png_every.c_str(), 0755);

    scratch_dir dir("mallowbox-run");
    frame_file frame;
    if (dir.path.empty() || !frame_file_create(&frame, dir.file("frame"), o.cap_w, o.cap_h)) {
        perror("mallowbox-run: frame-buffer file");
        return 1;
    }
    capture cap;
    cap.file = &frame;
    if (o.frames > 0) cap.limit = (uint64_t)o.frames;
    cap.keep_all = o.hashes || !o.png_every.empty();

    spawn_options spawn;
    spawn.argv = sandbox_args(program_beside("mallowbox"), frame.path, o.module, o.assets, o.store);
    spawn.queue_frames = false;  // frames are counted; the copies come from the hook
    spawn.on_record = [&ss, &cap](sandbox* s, const out_record& r, uint64_t frames) {
        session_on_record(&ss, s, r, frames);
        if (r.header.type != OUT_FRAME) return;
        if (frames > session_end_frame(&ss)) return;  // after the script's end
        capture_frame(&cap, frames);
    };
    sandbox* s = sandbox_spawn(spawn);
    if (!s) {
        perror("mallowbox-run: starting mallowbox");
        return 1;
    }
    auto start = clock_type::now();
    run_audio audio;
    audio.device.played = start;
    sandbox_grant_audio(s, 0, AUDIO_QUEUE_FRAMES);
    sandbox_grant_send(s, SEND_ROOM_BYTES);
    session_start(&ss, s);

    bool show_progress = !o.quiet && (o.seconds > 5 || o.frames == 0 || o.frames > 300);
    auto next_progress = start + std::chrono::seconds(5);
    auto next_grant = start;
    bool ended = false, write_failed = false;
    uint64_t frames = 0;
    for (;;) {
        auto now = clock_type::now();
        double elapsed = std::chrono::duration<double>(now - start).count();
        output_counts counts = sandbox_counts(s);
        frames = counts.frames;
        if (o.frames > 0 && frames >= (uint64_t)o.frames) break;
        if (elapsed >= o.seconds || session_ended(&ss) || ended) break;

        session_pump(&ss);
        // The pretend device plays in real time; grant what its queue has left.
        if (now >= next_grant) {
            sandbox_grant_audio(s, audio.device.drain(now), AUDIO_QUEUE_FRAMES);
            sandbox_grant_send(s, SEND_ROOM_BYTES);
            next_grant = now + std::chrono::milliseconds(5);
        }
        out_record r;
        if (sandbox_next_record(s, &r, session_wait_ms(&ss, 5))) {
            handle_record(r, o, &audio);
            while (sandbox_poll(s, &r)) handle_record(r, o, &audio);
        } else if (sandbox_output_done(s)) {
            ended = sandbox_wait(s, 1000).exited;
        }
        write_failed |= !handle_frames(&cap, o);
        if (show_progress && now >= next_progress) {
            fprintf(stderr, "mallowbox-run: %.0f s, %llu frames\n", elapsed, (unsigned long long)frames);
            next_progress += std::chrono::seconds(5);
        }
    }

    // Freeze what counts before telling the guest to stop.
    uint64_t counted;
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        counted = std::min({frames, cap.limit, session_end_frame(&ss)});
        cap.limit = counted;
    }
    session_finish(&ss, counted);
    sandbox_send(s, IN_QUIT, 0, 0, 0, 0);
    sandbox_close_input(s);
    exit_status status = sandbox_wait(s, 5000);
    out_record r;
    while (sandbox_poll(s, &r)) handle_record(r, o, &audio);
    write_failed |= !handle_frames(&cap, o);
    std::string errors = sandbox_stderr(s);
    if (!errors.empty()) fputs(errors.c_str(), stderr);

    int result = 0;
    printf("frames: %llu\n", (unsigned long long)counted);
    {
        std::lock_guard<std::mutex> hold(cap.lock);
        if (cap.keep_all && cap.copied < counted)
            printf("missed frames: %llu (overwritten before they were read)\n",
                   (unsigned long long)(counted - cap.copied));
        if (cap.have_last)
            printf("last frame: %ux%u, number %u\n", cap.last.width, cap.last.height, cap.last.frame_number);
        else
            printf("no frame was published\n");
        if (!o.png.empty() && cap.have_last) {
            if (png_write_bgra(o.png, cap.last.pixels.data(), cap.last.width, cap.last.height))
                printf("wrote %s\n", o.png.c_str());
            else
                write_failed = true;
        }
    }
    if (!o.wav.empty()) {
        if (wav_write(o.wav, audio.all, OLLIX_AUDIO_RATE))
            printf("wrote %s (%.2f s of audio)\n", o.wav.c_str(), audio.all.size() / 4.0 / OLLIX_AUDIO_RATE);
        else
            write_failed = true;
    }
    if (!o.record.empty()) printf("recorded %s\n", o.record.c_str());
    if (write_failed) {
        fprintf(stderr, "mallowbox-run: an output file could not be written\n");
        result = 1;
    }
    if (!status.exited) {
        fprintf(stderr, "mallowbox-run: the sandbox did not end; killing it\n");
        result = 1;
    } else if (status.code != 0) {
        printf("mallowbox exited with status %d\n", status.code);
        result = status.code > 0 ? status.code : 1;
    }
    sandbox_free(s);
    frame_file_close(&frame);
    return result;
}
