// examples/front_end/tiny_front_end.cpp: the smallest useful front end, the one
// the README walks through: it starts a game, taps space once, prints its log,
// plays its audio into a queue that drains in real time, and stops after 300
// frames, reading the last one under the sequence counter.
//
//   tiny_front_end build/bin/mallowbox game.wasm [assets-dir]
#include <stdio.h>

#include <chrono>
#include <thread>

#include <mallowbox/input.h>
#include <mallowbox/parent.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: tiny_front_end path/to/mallowbox game.wasm [assets-dir]\n", stderr);
        return 2;
    }
    frame_file frame;
    if (!frame_file_create(&frame, "/tmp/tiny-front-end.frame", 640, 480)) return 1;
    sandbox_command command;  // every option of the sandbox's command line
    command.program = argv[1];
    command.frame = frame.path;
    command.module = argv[2];
    if (argc > 3) command.assets = argv[3];
    spawn_options options;
    options.argv = sandbox_command_line(command);
    options.queue_frames = false;  // we only need to know how many came
    sandbox* s = sandbox_spawn(options);
    if (!s) return 1;

    input_state keys;
    uint64_t queued = 0;  // audio frames we hold, played at 48 per millisecond
    auto last = std::chrono::steady_clock::now();
    bool tapped = false;
    while (sandbox_counts(s).frames < 300 && !sandbox_output_done(s)) {
        out_record r;
        while (sandbox_poll(s, &r)) {  // never waits
            if (r.header.type == OUT_LOG) printf("%s\n", r.text().c_str());
            if (r.header.type == OUT_AUDIO) queued += r.header.len;  // a real one plays r.payload
        }
        auto now = std::chrono::steady_clock::now();
        uint64_t played = (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() * 48;
        if (played) {
            queued = queued > played ? queued - played : 0;
            last = now;
        }
        sandbox_grant_audio(s, queued, 4096);  // the room the queue has left
        sandbox_grant_send(s, 0);              // we take no data
        if (!tapped && sandbox_counts(s).frames >= 60) {
            for (bool down : {true, false}) {
                record_header k = input_key(&keys, OLLIX_DEV_KEYBOARD, OLLIX_KEY_SPACE, down);
                sandbox_send(s, k.type, k.sub, k.len, k.a, k.b);
            }
            tapped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a real one waits for its display
    }
    frame_copy last_frame;
    if (frame_file_read_within(&frame, &last_frame, 100))
        printf("frame %u: %ux%u\n", last_frame.frame_number, last_frame.width, last_frame.height);
    sandbox_send(s, IN_QUIT, 0, 0, 0, 0);
    sandbox_close_input(s);
    exit_status status = sandbox_wait(s, 5000);
    fputs(sandbox_stderr(s).c_str(), stderr);
    sandbox_free(s);
    frame_file_close(&frame);
    return status.exited ? status.code : 1;
}
