// python/stepped_game.cpp: a game run parent-clocked for a script (stepped_game.h):
// its start and end, input and steps, the records kept, frames read in place.
#include "stepped_game.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "frame_file.h"
#include "frame_hash.h"
#include "printable.h"
#include "script.h"

namespace {

constexpr int64_t MS = 1000000;

// sandbox_spawn with SIGINT ignored across the exec, so that the sandbox keeps
// it ignored: the terminal's Ctrl-C goes to the whole process group, and the
// script's own handler (Python's KeyboardInterrupt) ends the game in order.
sandbox* spawn_ignoring_interrupt(const spawn_options& options) {
    struct sigaction ignore, before;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &before);
    sandbox* s = sandbox_spawn(options);
    int error = errno;
    sigaction(SIGINT, &before, nullptr);
    errno = error;
    return s;
}

// Keeps a record for the script, the oldest going first when too many wait.
void keep(stepped_game* g, out_record&& r) {
    if (g->records.size() >= GAME_RECORDS_KEPT) {
        g->records.pop_front();
        g->records_dropped++;
    }
    g->records.push_back(std::move(r));
}

// One record out of the game, as the wait for a step takes it.
void take_record(stepped_game* g, out_record&& r) {
    switch (r.header.type) {
    case OUT_TICK: g->rate = r.header.a < 0 ? 0 : r.header.a; return;
    case OUT_AUDIO:
        g->audio.queue(r.header.len);
        if (g->keep_audio && g->audio_bytes.size() + r.payload.size() <= GAME_AUDIO_KEPT)
            g->audio_bytes.insert(g->audio_bytes.end(), r.payload.begin(), r.payload.end());
        return;
    case OUT_FRAME: g->frames++; return;
    default: keep(g, std::move(r));
    }
}

// The step sent last is done: the game's clock moves on by one step at the rate
// it had asked for when the step before was taken (session_stepped's rule),
// and the pretend device plays that much of its audio.
void stepped(stepped_game* g) {
    g->step_pending = false;
    double before = g->clock.ns / 1e9;
    int32_t rate = g->rate < 0 ? 0 : g->rate;
    step_clock_advance(&g->clock, g->next_rate >= 0 ? g->next_rate : rate);
    g->next_rate = rate;
    g->audio.play(g->clock.ns / 1e9 - before);
}

// Appends one record to the input held for the next write.
void hold(stepped_game* g, const record_header& r, const void* payload = nullptr, size_t count = 0) {
    size_t at = g->held.size();
    g->held.resize(at + RECORD_HEADER_BYTES + count);
    header_pack(r, g->held.data() + at);
    if (count) memcpy(g->held.data() + at + RECORD_HEADER_BYTES, payload, count);
}

// Writes the input held in one write. False when the pipe is closed.
bool write_held(stepped_game* g) {
    bool ok = sandbox_write(g->s, g->held.data(), g->held.size());
    g->held.clear();
    return ok;
}

void close_script(stepped_game* g) {
    if (!g->script) return;
    script_line l;
    l.step = g->steps_sent;
    l.end = true;
    fputs(script_format_line(l).c_str(), g->script);
    fclose(g->script);
    g->script = nullptr;
}

// The header of the last frame read whole under seq, as frame_file_read reads it,
// with `copy` run on the pixels between the two reads of seq (it may be empty).
// The pixels are only good when this returns true.
bool read_under_seq(const stepped_game* g, frame_place* out, int timeout_ms,
                    const std::function<bool(const frame_place&)>& copy) {
    const frame_file* f = &g->frame;
    if (!f->map) return false;
    const frame_header* h = (const frame_header*)f->map;
    if (frame_stamp_of(h) != FRAME_OURS) return false;
    int64_t until = monotonic_now_ns() + (int64_t)timeout_ms * MS;
    for (;;) {
        uint32_t before = frame_load(&h->seq);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        frame_place p;
        p.width = frame_load(&h->width);
        p.height = frame_load(&h->height);
        if (!(before & 1)) {
            if (p.width == 0 || p.height == 0) return false;  // nothing published yet
            if (p.width <= f->cap_w && p.height <= f->cap_h) {
                p.flags = frame_load(&h->flags);
                p.frame_number = frame_load(&h->frame_number);
                p.seq = before;
                p.pixels = f->map + FRAME_HEADER_BYTES;
                bool copied = !copy || copy(p);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (frame_load(&h->seq) == before) {
                    *out = p;
                    return copied;
                }
            }
        }
        if (monotonic_now_ns() >= until) return false;
        sched_yield();
    }
}

}  // namespace

// Written as the plain loop for the compiler to vectorise: with SSSE3's byte
// shuffle (chosen at load time where the processor has it) a 320 x 240 frame
// takes about 15 us, against 130 us byte by byte.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("default", "ssse3"), optimize("tree-vectorize")))
#endif
void bgra_to_rgb(const uint8_t* __restrict from, uint8_t* __restrict to, size_t count) {
    for (size_t i = 0; i < count; i++) {
        to[3 * i] = from[4 * i + 2];
        to[3 * i + 1] = from[4 * i + 1];
        to[3 * i + 2] = from[4 * i];
    }
}

bool stepped_game_start(stepped_game* g, const std::vector<std::string>& argv, const std::string& frame_path,
                        uint32_t cap_w, uint32_t cap_h, const std::string& script_path, const std::string& header,
                        std::string* why) {
    if (!frame_file_create(&g->frame, frame_path, cap_w, cap_h)) {
        *why = "can't make the frame-buffer file " + frame_path + ": " + strerror(errno);
        return false;
    }
    if (!script_path.empty()) {
        g->script = fopen(script_path.c_str(), "w");
        if (!g->script) {
            *why = "can't write " + script_path + ": " + strerror(errno);
            frame_file_close(&g->frame);
            return false;
        }
        time_t t = time(nullptr);
        char when[64];
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", localtime(&t));
        // Each stays a comment line whatever the paths hold.
        fprintf(g->script, "# mallowbox session of %s, recorded %s\n", printable(header).c_str(), when);
        fflush(g->script);
    }
    spawn_options options;
    options.argv = argv;
    g->s = spawn_ignoring_interrupt(options);
    if (!g->s) {
        *why = "can't start " + (argv.empty() ? std::string("the sandbox") : argv[0]) + ": " + strerror(errno);
        if (g->script) fclose(g->script);
        g->script = nullptr;
        frame_file_close(&g->frame);
        return false;
    }
    return true;
}

bool stepped_game_send(stepped_game* g, const record_header& r, const std::string& payload) {
    if (!g->s || g->ended) return false;
    hold(g, r, payload.data(), payload.size());
    if (g->script) {
        script_line l;
        l.step = g->steps_sent;
        l.record = r;
        l.payload = payload;
        fputs(script_format_line(l).c_str(), g->script);
    }
    return true;
}

bool stepped_game_key(stepped_game* g, uint8_t device, uint16_t code, bool down, int presses) {
    record_header r = presses >= 0 ? input_key_counted(&g->keys, device, code, down, (uint16_t)presses)
                                   : input_key(&g->keys, device, code, down);
    return stepped_game_send(g, r);
}

bool stepped_game_send_step(stepped_game* g) {
    if (!g->s || g->ended) return false;
    if (g->step_pending) return true;
    hold(g, record_header{IN_AUDIO_ROOM, 0, audio_room_grant((uint64_t)g->audio.queued, AUDIO_QUEUE_FRAMES), 0, 0});
    hold(g, record_header{IN_SEND_ROOM, 0, send_room_grant(SEND_ROOM_BYTES), 0, 0});
    hold(g, record_header{IN_STEP, 0, step_length_ms(g->steps_sent + 1), 0, 0});
    if (!write_held(g)) return false;
    g->steps_sent++;
    if (g->script) fflush(g->script);
    g->step_pending = true;
    g->step_sent_ns = g->last_out_ns = monotonic_now_ns();
    return true;
}

step_end stepped_game_await_step(stepped_game* g, const std::function<bool()>& interrupted) {
    if (!g->s || g->ended) return STEP_ENDED;
    if (!g->step_pending) return STEP_FRAMED;
    for (;;) {
        int64_t now = monotonic_now_ns();
        int64_t deadline = std::max(g->step_sent_ns, g->last_out_ns) + step_watch_limit_ns(&g->watch, g->clock.steps);
        if (now >= deadline) {
            step_watch_unframed(&g->watch);
            stepped(g);
            return STEP_UNFRAMED;
        }
        // A short wait at most, to ask about interruptions in time.
        int ms = (int)std::min<int64_t>(50, (deadline - now + MS - 1) / MS);
        out_record r;
        if (sandbox_next_record(g->s, &r, ms)) {
            g->last_out_ns = monotonic_now_ns();
            g->watch.heard = true;
            bool frame = r.header.type == OUT_FRAME;
            take_record(g, std::move(r));
            if (frame) {
                step_watch_framed(&g->watch, g->last_out_ns - g->step_sent_ns);
                stepped(g);
                return STEP_FRAMED;
            }
            continue;
        }
        if (sandbox_output_done(g->s)) {
            g->ended = true;
            g->step_pending = false;
            return STEP_ENDED;
        }
        if (interrupted && interrupted()) return STEP_INTERRUPTED;
    }
}

std::vector<out_record> stepped_game_take(stepped_game* g, const std::vector<uint8_t>& types) {
    // What came while nobody waited for a step is taken too.
    if (g->s) {
        out_record r;
        while (sandbox_poll(g->s, &r)) take_record(g, std::move(r));
    }
    std::vector<out_record> taken;
    std::deque<out_record> left;
    for (out_record& r : g->records) {
        if (types.empty() || std::find(types.begin(), types.end(), r.header.type) != types.end())
            taken.push_back(std::move(r));
        else
            left.push_back(std::move(r));
    }
    g->records.swap(left);
    return taken;
}

std::vector<uint8_t> stepped_game_take_audio(stepped_game* g) {
    std::vector<uint8_t> taken;
    taken.swap(g->audio_bytes);
    return taken;
}

bool stepped_game_frame_place(const stepped_game* g, frame_place* out, int timeout_ms) {
    return read_under_seq(g, out, timeout_ms, nullptr);
}

bool stepped_game_frame_still(const stepped_game* g, uint32_t seq) {
    if (!g->frame.map) return false;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return frame_load(&((const frame_header*)g->frame.map)->seq) == seq;
}

bool stepped_game_read_rgb(const stepped_game* g, uint8_t* rgb, size_t capacity, frame_place* out, int timeout_ms) {
    return read_under_seq(g, out, timeout_ms, [rgb, capacity](const frame_place& p) {
        size_t count = (size_t)p.width * p.height;
        if (count * 3 > capacity) return false;
        bgra_to_rgb(p.pixels, rgb, count);
        return true;
    });
}

exit_status stepped_game_end(stepped_game* g, int timeout_ms, std::string* errors) {
    if (g->s) {
        hold(g, record_header{IN_QUIT, 0, 0, 0, 0});
        write_held(g);
        sandbox_close_input(g->s);
        g->status = sandbox_wait(g->s, timeout_ms);
        out_record r;
        while (sandbox_poll(g->s, &r)) take_record(g, std::move(r));
        if (errors) *errors = sandbox_stderr(g->s);
        sandbox_free(g->s);  // kills it when it did not end in time
        g->s = nullptr;
        g->ended = true;
        g->step_pending = false;
    }
    close_script(g);
    return g->status;
}

void stepped_game_kill(stepped_game* g) {
    g->held.clear();
    if (g->s) {
        sandbox_free(g->s);
        g->s = nullptr;
        g->ended = true;
        g->step_pending = false;
    }
    close_script(g);
}

void stepped_game_release(stepped_game* g) {
    frame_file_close(&g->frame);
}

uint64_t stepped_game_hash(const uint8_t* pixels, uint32_t width, uint32_t height) {
    return frame_hash(pixels, width, height);
}
