// tests/toolchain/front_end.cpp: a front end as one is written outside the tree,
// which front_end_test.sh builds from an empty folder every way a front end
// takes the library in: the installed CMake package, pkg-config, the tree as a
// subproject. It starts the demo game on the parent's clock, steps it, moves its
// cursor, reads the last frame and ends it. What it prints on standard output is
// the same for every build and every run; the sandbox it ran is on standard error.
//   front_end demo.wasm [mallowbox]   (no path: sandbox_program's rule finds it)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <mallowbox/input.h>
#include <mallowbox/parent.h>

#ifndef FRONT_END_PROGRAM
#define FRONT_END_PROGRAM ""  // a build may name the sandbox it was built with
#endif

namespace {

constexpr int FRAMES = 12;     // frames the game shows in all
constexpr int MOVE_AT = 5;     // after this many frames the cursor moves
constexpr int WAIT_MS = 20000;  // for anything the sandbox does

// Steps the game until it has shown `frames` frames. An update may show none
// (the demo draws once its palette is made), so each step waits a moment for
// its frame and then steps again.
bool step_until(sandbox* s, uint64_t frames) {
    for (int steps = 0; sandbox_counts(s).frames < frames; steps++) {
        if (steps > 1000 || !sandbox_send(s, IN_STEP, 0, 0, 0, 0)) return false;
        out_record r;
        sandbox_next_of_type(s, OUT_FRAME, &r, 200);
    }
    return true;
}

uint64_t pixels_hash(const frame_copy& f) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (uint8_t byte : f.pixels) h = (h ^ byte) * 1099511628211ull;
    return h;
}

int fail(const char* what, sandbox* s) {
    fprintf(stderr, "front_end: %s\n", what);
    if (s) fputs(sandbox_stderr(s).c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: front_end demo.wasm [mallowbox]\n", stderr);
        return 2;
    }
    char folder[] = "/tmp/front-end-XXXXXX";
    if (!mkdtemp(folder)) return fail("no scratch folder", nullptr);
    std::string frame_path = std::string(folder) + "/frame";
    frame_file frame;
    if (!frame_file_create(&frame, frame_path, 320, 240)) return fail("cannot make the frame-buffer file", nullptr);

    sandbox_command command;
    command.program = sandbox_program(argc > 2 ? argv[2] : FRONT_END_PROGRAM);
    command.frame = frame.path;
    command.module = argv[1];
    command.parent_clock = true;
    command.watchdog_ms = 60000;
    fprintf(stderr, "sandbox: %s\n", command.program.c_str());
    spawn_options options;
    options.argv = sandbox_command_line(command);
    options.queue_frames = false;
    sandbox* s = sandbox_spawn(options);
    if (!s) return fail("cannot start the sandbox", nullptr);

    int status = 1;
    frame_copy last;
    if (!sandbox_wait_log(s, "demo: started, run 1", WAIT_MS)) {
        status = fail("the game did not start", s);
    } else if (!step_until(s, MOVE_AT)) {
        status = fail("the game did not show its first frames", s);
    } else {
        record_header move = input_motion(40, -30);
        sandbox_send(s, move.type, move.sub, move.len, move.a, move.b);
        sandbox_send(s, IN_STEP, 0, 0, 0, 0);
        if (!sandbox_wait_log(s, "demo: cursor at 200, 90", WAIT_MS)) {
            status = fail("the game did not see its input", s);
        } else if (!step_until(s, FRAMES) || !frame_file_read_within(&frame, &last, WAIT_MS)) {
            status = fail("no frame to read", s);
        } else {
            const uint8_t* at = &last.pixels[((size_t)90 * last.width + 200) * 4];
            printf("frame %u: %ux%u, pixels %016llx\n", last.frame_number, last.width, last.height,
                   (unsigned long long)pixels_hash(last));
            printf("the cursor is %s\n", at[0] == 255 && at[1] == 255 && at[2] == 255 ? "white" : "not there");
            sandbox_send(s, IN_QUIT, 0, 0, 0, 0);
            sandbox_close_input(s);
            exit_status end = sandbox_wait(s, WAIT_MS);
            printf("ended: %s %d\n", end.exited ? "status" : "not", end.code);
            status = end.exited && end.code == 0 ? 0 : 1;
        }
    }
    sandbox_free(s);
    frame_file_close(&frame);
    unlink(frame_path.c_str());
    rmdir(folder);
    return status;
}
