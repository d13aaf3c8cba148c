// tools/mallowbox-run.cpp: the headless runner. Starts mallowbox on a guest module,
// lets it run for a number of frames or seconds, prints its log lines and writes
// the last frame as a PNG.
//
//   mallowbox-run game.wasm [--frames N] [--seconds S] [--png FILE]
//                 [--assets DIR] [--store FILE] [--capacity WxH]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "frame_file.h"
#include "parent.h"
#include "png_write.h"

struct run_options {
    std::string module, assets, store, png;
    long frames = 120;      // stop after this many published frames (0: no limit)
    double seconds = 10.0;  // or after this long, whichever comes first
    uint32_t cap_w = 0, cap_h = 0;
};

static void usage() {
    fputs("usage: mallowbox-run game.wasm [--frames N] [--seconds S] [--png FILE]\n"
          "                     [--assets DIR] [--store FILE] [--capacity WxH]\n",
          stderr);
}

static bool parse(int argc, char** argv, run_options* o) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--frames" && has_value) o->frames = atol(argv[++i]);
        else if (a == "--seconds" && has_value) o->seconds = atof(argv[++i]);
        else if (a == "--png" && has_value) o->png = argv[++i];
        else if (a == "--assets" && has_value) o->assets = argv[++i];
        else if (a == "--store" && has_value) o->store = argv[++i];
        else if (a == "--capacity" && has_value) {
            if (sscanf(argv[++i], "%ux%u", &o->cap_w, &o->cap_h) != 2) return false;
        } else if (a[0] != '-' && o->module.empty()) o->module = a;
        else return false;
    }
    return !o->module.empty();
}

// The mallowbox executable that sits beside this one.
static std::string sandbox_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "mallowbox";
    self[n] = 0;
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + "mallowbox";
}

int main(int argc, char** argv) {
    run_options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 2;
    }
    char dir_template[] = "/tmp/mallowbox-run-XXXXXX";
    if (!mkdtemp(dir_template)) {
        perror("mallowbox-run: temporary directory");
        return 1;
    }
    std::string frame_path = std::string(dir_template) + "/frame";
    frame_file frame;
    if (!frame_file_create(&frame, frame_path, o.cap_w, o.cap_h)) {
        perror("mallowbox-run: frame-buffer file");
        return 1;
    }

    spawn_options spawn;
    spawn.argv = sandbox_args(sandbox_path(), frame_path, o.module, o.assets, o.store);
    sandbox* s = sandbox_spawn(spawn);
    if (!s) {
        perror("mallowbox-run: starting mallowbox");
        return 1;
    }
    // Take whatever the guest sends: the runner plays no audio and forwards no data.
    sandbox_send(s, IN_AUDIO_ROOM, 0, 65535, 0, 0);
    sandbox_send(s, IN_SEND_ROOM, 0, 65535, 0, 0);

    auto start = std::chrono::steady_clock::now();
    long frames = 0;
    bool ended = false;
    while (!ended) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= o.seconds || (o.frames > 0 && frames >= o.frames)) break;
        out_record r;
        if (!sandbox_next_record(s, &r, 50)) {
            ended = sandbox_wait(s, 0).exited;
            continue;
        }
        switch (r.header.type) {
        case OUT_LOG: printf("log: %s\n", r.text().c_str()); break;
        case OUT_FRAME: frames++; break;
        case OUT_AUDIO:
            // Grant the frames back: the runner "plays" as fast as the guest writes.
            sandbox_send(s, IN_AUDIO_ROOM, 0, 65535, 0, 0);
            break;
        case OUT_SEND: sandbox_send(s, IN_SEND_ROOM, 0, 65535, 0, 0); break;
        default: break;
        }
    }

    frame_copy last;
    bool have_frame = frame_file_read(&frame, &last);
    sandbox_send(s, IN_QUIT, 0, 0, 0, 0);
    sandbox_close_input(s);
    exit_status status = sandbox_wait(s, 5000);
    out_record r;
    while (sandbox_next_record(s, &r, 0))
        if (r.header.type == OUT_LOG) printf("log: %s\n", r.text().c_str());
    std::string errors = sandbox_stderr(s);
    if (!errors.empty()) fputs(errors.c_str(), stderr);

    printf("frames: %ld\n", frames);
    if (have_frame)
        printf("last frame: %ux%u, number %u\n", last.width, last.height, last.frame_number);
    else
        printf("no frame was published\n");
    int result = 0;
    if (!o.png.empty() && have_frame) {
        if (png_write_bgra(o.png, last.pixels.data(), last.width, last.height))
            printf("wrote %s\n", o.png.c_str());
        else {
            fprintf(stderr, "mallowbox-run: can't write %s\n", o.png.c_str());
            result = 1;
        }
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
    unlink(frame_path.c_str());
    rmdir(dir_template);
    return result;
}
