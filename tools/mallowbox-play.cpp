// tools/mallowbox-play.cpp: the interactive viewer. Starts mallowbox parent-clocked
// on a game and steps it at the rate it asks for, shows its frames in an SDL
// window (whole-number scaling, letterboxing), sends keyboard, mouse and
// controller input in the kit's convention before each step, plays its audio,
// honours its requests, prints its log lines, and takes screenshots (F12). Its
// options are in tool_options.cpp (--help lists them).
#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "frame_file.h"
#include "library_noise.h"
#include "ollix_input.h"
#include "output_files.h"
#include "parent.h"
#include "play_input.h"
#include "png_write.h"
#include "pretend_audio.h"
#include "printable.h"
#include "session.h"
#include "step_clock.h"
#include "stop_signal.h"
#include "tool_state.h"
#include "trace.h"
#include "view.h"

using clock_type = std::chrono::steady_clock;

constexpr SDL_Scancode SCREENSHOT_KEY = SDL_SCANCODE_F12;  // kept by the viewer, not sent

static std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the picture ---------------------------------------------------------------------

struct screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    frame_copy frame;              // the frame shown
    bool have_frame = false;
    bool user_sized = false;       // the window was resized by hand: keep its size
    int asked_w = 0, asked_h = 0;  // the size the viewer itself last asked for
    int scale = 0;                 // --scale
    bool told_problem = false;     // the frame file's problem was printed
};

// The window size for a frame: --scale, or the largest scale that leaves room on the display.
static void size_window_for(screen* sc, int w, int h) {
    int scale = sc->scale;
    SDL_Rect usable;
    if (!scale) {
        scale = 1;
        if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(sc->window), &usable) == 0)
            while ((scale + 1) * w <= usable.w * 9 / 10 && (scale + 1) * h <= usable.h * 9 / 10) scale++;
    }
    sc->asked_w = w * scale;
    sc->asked_h = h * scale;
    SDL_SetWindowSize(sc->window, sc->asked_w, sc->asked_h);
}

// Takes the newest frame from the file into the texture. False when there was none.
static bool take_frame(screen* sc, const frame_file* file) {
    frame_copy f;
    if (!frame_file_read_within(file, &f, 50)) {
        std::string problem = frame_file_problem(file);
        if (!problem.empty() && !sc->told_problem) fprintf(stderr, "mallowbox-play: %s\n", problem.c_str());
        sc->told_problem = sc->told_problem || !problem.empty();
        return false;
    }
    if (sc->have_frame && f.frame_number == sc->frame.frame_number) return false;
    bool new_size = !sc->have_frame || f.width != sc->frame.width || f.height != sc->frame.height;
    if (new_size) {
        if (sc->texture) SDL_DestroyTexture(sc->texture);
        // ARGB8888 is B, G, R, A in memory on a little-endian machine: the kit's order.
        sc->texture = SDL_CreateTexture(sc->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        (int)f.width, (int)f.height);
        // Shown opaque, as every tool shows frames: the fourth byte is the game's.
        if (sc->texture) SDL_SetTextureBlendMode(sc->texture, SDL_BLENDMODE_NONE);
        if (!sc->user_sized) size_window_for(sc, (int)f.width, (int)f.height);
    }
    if (sc->texture) SDL_UpdateTexture(sc->texture, nullptr, f.pixels.data(), (int)f.width * 4);
    sc->frame = std::move(f);
    sc->have_frame = true;
    return true;
}

static view_rect current_view(const screen* sc) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(sc->renderer, &w, &h);
    if (!sc->have_frame) return view_rect{};
    return view_fit((int)sc->frame.width, (int)sc->frame.height, w, h);
}

static void draw(screen* sc) {
    SDL_SetRenderDrawColor(sc->renderer, 0, 0, 0, 255);
    SDL_RenderClear(sc->renderer);
    if (sc->have_frame && sc->texture) {
        view_rect v = current_view(sc);
        SDL_Rect dst = {v.x, v.y, v.w, v.h};
        SDL_RenderCopy(sc->renderer, sc->texture, nullptr, &dst);
    }
    SDL_RenderPresent(sc->renderer);
}

static void screenshot(const screen* sc, const std::string& folder) {
    if (!sc->have_frame) return;
    char name[64];
    snprintf(name, sizeof name, "/mallowbox-play-%06u.png", sc->frame.frame_number);
    std::string path = folder + name;
    std::string why;
    if (png_write_bgra(path, sc->frame.pixels.data(), sc->frame.width, sc->frame.height, &why))
        printf("screenshot: %s\n", path.c_str());
    else
        fprintf(stderr, "mallowbox-play: %s\n", why.c_str());
}

// ---- opening the window --------------------------------------------------------------

// SDL falls back to video drivers that show nothing (offscreen, dummy, and evdev,
// a dummy with input) when it finds no display, and the viewer would play
// unseen. Those only when the user names one in SDL_VIDEODRIVER.
static void choose_video_drivers() {
    for (const char* name : {"SDL_VIDEODRIVER", "SDL_VIDEO_DRIVER"}) {
        const char* named = getenv(name);
        if (named && *named) return;
    }
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
        std::string d = SDL_GetVideoDriver(i);
        if (d != "offscreen" && d != "dummy" && d != "evdev") list += (list.empty() ? "" : ",") + d;
    }
    // Over an empty SDL_VIDEODRIVER too, which SDL would read as "any".
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list.c_str(), SDL_HINT_OVERRIDE);
}

// Opens SDL's video, the window and the audio device (0 when there is none: the
// game then plays silently), with what the libraries print meanwhile kept off
// the terminal unless --verbose. False (having said why) without a display or a
// window.
static bool open_screen(screen* sc, const play_options& o, SDL_AudioDeviceID* audio) {
    stderr_catch noise(!o.game.verbose);
    std::string failure;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest: whole pixels stay sharp
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");     // Ctrl-C is the viewer's (stop_signal.h)
    choose_video_drivers();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        failure = std::string("no display (SDL: ") + SDL_GetError() + ")";
    } else {
        std::string title = "mallowbox-play: " + base_name(o.game.module);
        // Shown only once it has its renderer, which may make the window anew
        // (with OpenGL): the window a user or a test sees is the one that stays.
        sc->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
        sc->renderer = sc->window ? SDL_CreateRenderer(sc->window, -1, 0) : nullptr;
        if (sc->renderer) SDL_ShowWindow(sc->window);
        else failure = std::string("no window (SDL: ") + SDL_GetError() + ")";
    }
    // Audio: 2 x int16 at 48,000 Hz. Without a device the audio is dropped at
    // the rate a device would play it, so the game runs the same.
    std::string silent;
    if (failure.empty() && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{}, have{};
        want.freq = OLLIX_AUDIO_RATE;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        *audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (*audio) SDL_PauseAudioDevice(*audio, 0);
    }
    if (failure.empty() && !*audio) silent = SDL_GetError();
    fputs(without_library_noise(noise.release()).c_str(), stderr);
    if (!failure.empty()) {
        fprintf(stderr, "mallowbox-play: %s\n", failure.c_str());
        return false;
    }
    if (!silent.empty()) fprintf(stderr, "mallowbox-play: no audio (%s); playing silently\n", silent.c_str());
    SDL_StopTextInput();  // on until the guest asks for it
    return true;
}

static void close_screen(screen* sc, SDL_AudioDeviceID audio) {
    if (audio) SDL_CloseAudioDevice(audio);
    if (sc->texture) SDL_DestroyTexture(sc->texture);
    if (sc->renderer) SDL_DestroyRenderer(sc->renderer);
    if (sc->window) SDL_DestroyWindow(sc->window);
    SDL_Quit();
}

// ---- set-up, the loop, the end ------------------------------------------------------

static Uint32 g_wake_event;                 // an SDL event type of our own
static std::atomic<bool> g_wake_pending;    // one wake-up event in the queue at most

static void print_log(const out_record& r) {
    printf("log: %s\n", printable(r.text()).c_str());
}

// The whole session: what both tools have, and the viewer's own.
struct play_state {
    play_options o;
    tool_state t;
    screen sc;
    SDL_AudioDeviceID audio = 0;   // 0: no device
    pretend_audio pretend;         // keeps time when there is no device
    play_input in;
    bool live = true;              // what is typed is sent (not while replaying)
    bool redraw = true;
    uint64_t shown_frames = 0;     // the frame count when a frame was last taken
    int sent_w = -1, sent_h = -1;  // the window size the game was last told
};

// What comes before the window: -1 to go on, else the exit status.
static int set_up(play_state* p, int argc, char** argv) {
    play_options& o = p->o;
    tool_state& t = p->t;
    int done = tool_take_command_line(&t, "mallowbox-play", play_command_line(&o), &o.game, argc, argv);
    if (done >= 0) return done;
    if (!tool_read_input(&t, o.game.replay)) return 2;
    // A replay plays on a private copy of the store it starts from.
    if (!tool_prepare_store(&t, !o.game.replay.empty())) return 2;
    stop_signals_install();
    return -1;
}

// Opens the window, the recording and the frame file, and starts the game.
// False (having said why) when one of them fails: the caller closes the screen.
static bool start(play_state* p, const char* argv0) {
    const play_options& o = p->o;
    tool_state& t = p->t;
    p->sc.scale = (int)o.scale;
    if (!open_screen(&p->sc, o, &p->audio)) return false;
    g_wake_event = SDL_RegisterEvents(1);
    const std::string& record = o.game.record;
    if (!record.empty() &&
        !session_record_to(&t.ss, record, o.game.module, replay_command(argv0, t.line, t.given, record))) {
        fprintf(stderr, "mallowbox-play: %s\n", write_error(record, errno).c_str());
        return false;
    }
    if (t.store.known) session_record_store(&t.ss, t.store.start);

    std::string frame_path = o.frame.empty() ? t.dir->file("frame") : o.frame;
    if (!frame_file_create(&t.frame, frame_path, 0, 0)) {
        fprintf(stderr, "mallowbox-play: can't make the frame-buffer file %s: %s\n", frame_path.c_str(),
                strerror(errno));
        return false;
    }
    spawn_options spawn;
    spawn.queue_frames = false;  // the loop looks at the frame count instead
    spawn.on_record = [ss = &t.ss, trace = &t.trace](sandbox* s, const out_record& r, uint64_t frames) {
        trace_output(trace, r);
        session_on_record(ss, s, r, frames);
        if (!g_wake_pending.exchange(true)) {
            SDL_Event wake{};
            wake.type = g_wake_event;
            SDL_PushEvent(&wake);
        }
    };
    if (!tool_launch(&t, spawn)) return false;
    p->live = o.game.replay.empty();  // a replay sends the recording, not what is typed
    printf("mallowbox-play: %s%s; F12 takes a screenshot\n", base_name(o.game.module).c_str(),
           p->live ? "" : " (replaying; typing is not sent)");
    return true;
}

// Takes the events that came within `wait_ms`: the window's, the screenshot key,
// and input for the next step. False once the window was closed.
static bool take_events(play_state* p, int wait_ms) {
    screen& sc = p->sc;
    std::vector<input_record> records;
    bool open = true;
    SDL_Event e;
    bool got = SDL_WaitEventTimeout(&e, wait_ms) != 0;
    while (got) {
        if (e.type == g_wake_event) g_wake_pending = false;
        records.clear();
        if (e.type == SDL_QUIT) {
            open = false;
        } else if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SCREENSHOT_KEY) {
            if (!e.key.repeat) screenshot(&sc, p->o.screenshots);
        } else if (e.type == SDL_KEYUP && e.key.keysym.scancode == SCREENSHOT_KEY) {
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            if (e.window.data1 != sc.asked_w || e.window.data2 != sc.asked_h) sc.user_sized |= sc.have_frame;
            p->redraw = true;
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            p->redraw = true;
        } else {
            play_translate(&p->in, e, current_view(&sc), (int)sc.frame.width, (int)sc.frame.height, &records);
        }
        if (p->live)
            for (const input_record& r : records) session_input(&p->t.ss, r.header, r.payload);
        got = SDL_PollEvent(&e) != 0;
    }
    return open;
}

// The game's output records: log lines, sends, audio and its requests.
static void take_output(play_state* p) {
    out_record r;
    while (sandbox_poll(p->t.s, &r)) {
        switch (r.header.type) {
        case OUT_LOG: print_log(r); break;
        case OUT_SEND: printf("send: %u bytes\n", r.header.len); break;
        case OUT_AUDIO:
            if (p->audio) SDL_QueueAudio(p->audio, r.payload.data(), (Uint32)r.payload.size());
            else p->pretend.queue(r.header.len);
            break;
        default: play_request(&p->in, p->sc.window, r.header);
        }
    }
}

// Shows a new frame, and tells the game a new window size (read from the size
// itself: SDL reports no event for a size it was asked for).
static void show(play_state* p) {
    screen& sc = p->sc;
    uint64_t frames = sandbox_counts(p->t.s).frames;
    if (frames != p->shown_frames) {
        p->shown_frames = frames;
        p->redraw |= take_frame(&sc, &p->t.frame);
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(sc.window, &w, &h);
    if (w != p->sent_w || h != p->sent_h) {
        p->sent_w = w, p->sent_h = h;
        if (p->live) session_input(&p->t.ss, record_header{IN_RESIZE, 0, 0, (int16_t)w, (int16_t)h});
        p->redraw = true;
    }
    if (p->redraw) draw(&sc);
    p->redraw = false;
}

// Steps the game at its rate until the window is closed, a signal comes, the
// recording ends or the game ends by itself. How the sandbox ended, when it did.
static exit_status play_loop(play_state* p) {
    session* ss = &p->t.ss;
    sandbox* s = p->t.s;
    exit_status status;
    step_pacer pacer;  // the game's rate, on the monotonic clock
    bool quitting = false;
    while (!quitting) {
        int64_t now = monotonic_now_ns();
        int64_t due = step_pacer_due(&pacer, session_rate(ss), now);
        quitting = !take_events(p, due <= now ? 0 : (int)std::min<int64_t>(10, (due - now) / 1000000 + 1));
        if (stop_requested() && !quitting) {
            fprintf(stderr, "mallowbox-play: stopped by a signal; ending the game (a second one ends it at once)\n");
            quitting = true;
        }
        take_output(p);
        uint64_t queued = p->audio ? SDL_GetQueuedAudioSize(p->audio) / OLLIX_AUDIO_FRAME_BYTES
                                   : p->pretend.drain(clock_type::now());
        sandbox_grant_audio(s, queued, AUDIO_QUEUE_FRAMES);
        sandbox_grant_send(s, SEND_ROOM_BYTES);
        // The step that is due, with what was typed since the last one (or the
        // recording's lines) just before it.
        now = monotonic_now_ns();
        if (now >= due) {
            if (session_step(ss)) {
                step_pacer_sent(&pacer, session_rate(ss), now);
                session_stepped(ss);
            } else {
                quitting = true;  // the recording's end
            }
        }
        show(p);
        if (sandbox_output_done(s)) {
            status = sandbox_wait(s, 2000);
            if (status.exited) break;
        }
    }
    return status;
}

// Ends the game (the window was closed, or a signal came: it is told, then
// given a moment to end) and the session: the exit status.
static int end_play(play_state* p, exit_status status) {
    tool_state& t = p->t;
    if (!status.exited) {
        session_flush(&t.ss);
        session_input(&t.ss, record_header{IN_QUIT, 0, 0, 0, 0});
        session_flush(&t.ss);
        sandbox_close_input(t.s);
        status = sandbox_wait(t.s, 3000);
        out_record r;
        while (sandbox_poll(t.s, &r))
            if (r.header.type == OUT_LOG) print_log(r);
    }
    session_finish(&t.ss);
    int result = sandbox_ending("mallowbox-play", t.s, status);
    if (!p->o.game.record.empty()) printf("recorded %s\n", p->o.game.record.c_str());
    result = tool_end(&t, result);
    play_input_close(&p->in);
    close_screen(&p->sc, p->audio);
    return result;
}

int main(int argc, char** argv) {
    play_state p;
    int done = set_up(&p, argc, argv);
    if (done >= 0) return done;
    if (!start(&p, argv[0])) {
        close_screen(&p.sc, p.audio);
        return 1;
    }
    return end_play(&p, play_loop(&p));
}
