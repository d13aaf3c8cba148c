// tests/toolchain/native_host.cpp: a stand-in for the sandbox, so that a guest's
// source built natively can be compared with its module frame by frame: the host
// functions the spheres demo calls, natively, and a loop that calls ollix_init
// and then ollix_update N times, printing each frame as mallowbox-run --hashes
// does ("frame <number> <hash>") and each log line as "log: <text>".
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>  // frame_hash.h loops over a braced list

#include "frame_hash.h"
#include "ollix_api.h"

static uint32_t g_frames;  // frames presented so far

extern "C" {

void ollix_present(const void* pixels, int32_t width, int32_t height, int32_t) {
    g_frames++;
    printf("frame %u %016llx\n", g_frames,
           (unsigned long long)frame_hash((const uint8_t*)pixels, (uint32_t)width, (uint32_t)height));
}

void ollix_log(const char* text, int32_t length) {
    printf("log: %.*s\n", (int)length, text);
}

int32_t ollix_cpu_count(void) {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count < 1 ? 1 : count > 64 ? 64 : (int32_t)count;
}

void ollix_set_tick(int32_t) {
}

}  // extern "C"

int main(int argc, char** argv) {
    int updates = argc > 1 ? atoi(argv[1]) : 60;
    if (ollix_init() != 0) {
        fprintf(stderr, "native host: ollix_init failed\n");
        return 1;
    }
    for (int i = 0; i < updates; i++) ollix_update();
    return 0;
}
