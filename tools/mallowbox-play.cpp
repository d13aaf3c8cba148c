// tools/mallowbox-play.cpp: the interactive viewer. Starts mallowbox on a game,
// shows its frames in an SDL window (whole-number scaling, letterboxing), sends
// keyboard, mouse and controller input in the kit's convention, plays its audio,
// honours its requests, prints its log lines, and takes screenshots (F12).
//
//   mallowbox-play game.wasm [--assets DIR] [--store FILE] [--scale N]
//                  [--record FILE | --replay FILE] [--frame FILE] [--screenshots DIR]
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>

#include "frame_file.h"
#include "launch.h"
#include "ollix_input.h"
#include "parent.h"
#include "play_input.h"
#include "png_write.h"
#include "pretend_audio.h"
#include "session.h"
#include "view.h"

using clock_type = std::chrono::steady_clock;

constexpr SDL_Scancode SCREENSHOT_KEY = SDL_SCANCODE_F12;  // kept by the viewer, not sent

struct play_options {
    std::string module, assets, store, record, replay, frame, screenshots = ".";
    int scale = 0;  // 0: the largest that fits the display
};

static void usage() {
    fputs("usage: mallowbox-play game.wasm [--assets DIR] [--store FILE] [--scale N]\n"
          "                      [--record FILE | --replay FILE] [--frame FILE] [--screenshots DIR]\n",
          stderr);
}

static bool parse(int argc, char** argv, play_options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--assets" && has_value) o->assets = argv[++i];
        else if (a == "--store" && has_value) o->store = argv[++i];
        else if (a == "--record" && has_value) o->record = argv[++i];
        else if (a == "--replay" && has_value) o->replay = argv[++i];
        else if (a == "--frame" && has_value) o->frame = argv[++i];
        else if (a == "--screenshots" && has_value) o->screenshots = argv[++i];
        else if (a == "--scale" && has_value) o->scale = atoi(argv[++i]);
        else if (a[0] != '-' && o->module.empty()) o->module = a;
        else return false;
    }
    return !o->module.empty() && o->scale >= 0 && (o->record.empty() || o->replay.empty());
}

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
    if (!frame_file_read_within(file, &f, 50)) return false;
    if (sc->have_frame && f.frame_number == sc->frame.frame_number) return false;
    bool new_size = !sc->have_frame || f.width != sc->frame.width || f.height != sc->frame.height;
    if (new_size) {
        if (sc->texture) SDL_DestroyTexture(sc->texture);
        // ARGB8888 is B, G, R, A in memory on a little-endian machine: the kit's order.
        sc->texture = SDL_CreateTexture(sc->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        (int)f.width, (int)f.height);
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
    if (png_write_bgra(path, sc->frame.pixels.data(), sc->frame.width, sc->frame.height))
        printf("screenshot: %s\n", path.c_str());
    else
        fprintf(stderr, "mallowbox-play: can't write %s\n", path.c_str());
    fflush(stdout);
}

// ---- the loop ------------------------------------------------------------------------

static Uint32 g_wake_event;                 // an SDL event type of our own
static std::atomic<bool> g_wake_pending;    // one wake-up event in the queue at most

int main(int argc, char** argv) {
    play_options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    session ss;
    if (!o.replay.empty()) {
        std::string text, error;
        if (!read_text_file(o.replay, &text) || !script_parse(text, &ss.script, &error)) {
            fprintf(stderr, "mallowbox-play: %s: %s\n", o.replay.c_str(), error.empty() ? "can't read" : error.c_str());
            return 2;
        }
    }
    if (!o.record.empty() && !session_record_to(&ss, o.record, o.module)) {
        perror(("mallowbox-play: " + o.record).c_str());
        return 1;
    }

    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest: whole pixels stay sharp
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "mallowbox-play: SDL: %s\n", SDL_GetError());
        return 1;
    }
    g_wake_event = SDL_RegisterEvents(1);
    screen sc;
    sc.scale = o.scale;
    std::string title = "mallowbox-play: " + base_name(o.module);
    sc.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    sc.renderer = sc.window ? SDL_CreateRenderer(sc.window, -1, 0) : nullptr;
    if (!sc.renderer) {
        fprintf(stderr, "mallowbox-play: SDL window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_StopTextInput();  // on until the guest asks for it

    // Audio: 2 x int16 at 48,000 Hz. Without a device the audio is dropped at
    // the rate a device would play it, so the game runs the same.
    SDL_AudioDeviceID audio = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{}, have{};
        want.freq = OLLIX_AUDIO_RATE;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.samples = 1024;
        audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (audio) SDL_PauseAudioDevice(audio, 0);
    }
    if (!audio) fprintf(stderr, "mallowbox-play: no audio (%s); playing silently\n", SDL_GetError());

    scratch_dir dir("mallowbox-play");
    std::string frame_path = o.frame.empty() ? dir.file("frame") : o.frame;
    frame_file frame;
    if (!frame_file_create(&frame, frame_path, 0, 0)) {
        perror("mallowbox-play: frame-buffer file");
        return 1;
    }
    spawn_options spawn;
    spawn.argv = sandbox_args(program_beside("mallowbox"), frame.path, o.module, o.assets, o.store);
    spawn.queue_frames = false;  // the loop looks at the frame count instead
    spawn.on_record = [&ss](sandbox* s, const out_record& r, uint64_t frames) {
        session_on_record(&ss, s, r, frames);
        if (!g_wake_pending.exchange(true)) {
            SDL_Event wake{};
            wake.type = g_wake_event;
            SDL_PushEvent(&wake);
        }
    };
    sandbox* s = sandbox_spawn(spawn);
    if (!s) {
        perror("mallowbox-play: starting mallowbox");
        return 1;
    }
    session_start(&ss, s);
    bool live = o.replay.empty();  // a replay sends the recording, not what is typed
    printf("mallowbox-play: %s%s; F12 takes a screenshot\n", base_name(o.module).c_str(),
           live ? "" : " (replaying; typing is not sent)");
    fflush(stdout);

    play_input in;
    std::vector<input_record> records;
    uint64_t shown_frames = 0;
    pretend_audio pretend;  // keeps time when there is no device
    bool quitting = false, redraw = true;
    exit_status status;
    int sent_w = -1, sent_h = -1;  // the window size the game was last told
    while (!quitting) {
        SDL_Event e;
        bool got = SDL_WaitEventTimeout(&e, session_wait_ms(&ss, 10)) != 0;
        while (got) {
            if (e.type == g_wake_event) g_wake_pending = false;
            records.clear();
            if (e.type == SDL_QUIT) {
                quitting = true;
            } else if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SCREENSHOT_KEY) {
                if (!e.key.repeat) screenshot(&sc, o.screenshots);
            } else if (e.type == SDL_KEYUP && e.key.keysym.scancode == SCREENSHOT_KEY) {
            } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                if (e.window.data1 != sc.asked_w || e.window.data2 != sc.asked_h) sc.user_sized |= sc.have_frame;
                redraw = true;
            } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                redraw = true;
            } else {
                play_translate(&in, e, current_view(&sc), (int)sc.frame.width, (int)sc.frame.height, &records);
            }
            if (live)
                for (const input_record& r : records) session_input(&ss, r.header, r.payload);
            got = SDL_PollEvent(&e) != 0;
        }

        out_record r;
        while (sandbox_poll(s, &r)) {
            switch (r.header.type) {
            case OUT_LOG: printf("log: %s\n", r.text().c_str()); break;
            case OUT_SEND: printf("send: %u bytes\n", r.header.len); break;
            case OUT_AUDIO:
                if (audio) SDL_QueueAudio(audio, r.payload.data(), (Uint32)r.payload.size());
                else pretend.queue(r.header.len);
                break;
            default: play_request(&in, sc.window, r.header);
            }
        }
        fflush(stdout);
        uint64_t queued = audio ? SDL_GetQueuedAudioSize(audio) / OLLIX_AUDIO_FRAME_BYTES
                                : pretend.drain(clock_type::now());
        sandbox_grant_audio(s, queued, AUDIO_QUEUE_FRAMES);
        sandbox_grant_send(s, SEND_ROOM_BYTES);
        session_pump(&ss);

        uint64_t frames = sandbox_counts(s).frames;
        if (frames != shown_frames) {
            shown_frames = frames;
            redraw |= take_frame(&sc, &frame);
        }
        // Told from the size itself: SDL reports no event for a size it was asked for.
        int w = 0, h = 0;
        SDL_GetWindowSize(sc.window, &w, &h);
        if (w != sent_w || h != sent_h) {
            sent_w = w, sent_h = h;
            if (live) session_input(&ss, record_header{IN_RESIZE, 0, 0, (int16_t)w, (int16_t)h});
            redraw = true;
        }
        if (redraw) draw(&sc);
        redraw = false;
        if (session_ended(&ss)) quitting = true;
        if (sandbox_output_done(s)) {
            status = sandbox_wait(s, 2000);
            if (status.exited) break;
        }
    }

    if (!status.exited) {
        // The window was closed: tell the game, then give it a moment to end.
        session_flush(&ss);
        session_input(&ss, record_header{IN_QUIT, 0, 0, 0, 0});
        session_flush(&ss);
        sandbox_close_input(s);
        status = sandbox_wait(s, 3000);
        out_record r;
        while (sandbox_poll(s, &r))
            if (r.header.type == OUT_LOG) printf("log: %s\n", r.text().c_str());
    }
    session_finish(&ss, sandbox_counts(s).frames);
    std::string errors = sandbox_stderr(s);
    if (!errors.empty()) fputs(errors.c_str(), stderr);
    int result = 0;
    if (!status.exited) {
        fprintf(stderr, "mallowbox-play: the game did not end; killing it\n");
        result = 1;
    } else if (status.code != 0) {
        printf("mallowbox exited with status %d\n", status.code);
        result = status.code > 0 ? status.code : 1;
    }
    if (!o.record.empty()) printf("recorded %s\n", o.record.c_str());
    sandbox_free(s);
    frame_file_close(&frame);
    play_input_close(&in);
    if (audio) SDL_CloseAudioDevice(audio);
    if (sc.texture) SDL_DestroyTexture(sc.texture);
    SDL_DestroyRenderer(sc.renderer);
    SDL_DestroyWindow(sc.window);
    SDL_Quit();
    return result;
}
