// tests/toolchain/native_host.cpp: a stand-in for the sandbox, so that a guest's
// source built natively can be compared with its module frame by frame: the host
// functions the spheres demo and the media game call, natively, and a loop that
// calls ollix_init and then ollix_update N times, printing each frame as
// mallowbox-run --hashes does ("frame <number> <hash>") and each log line as
// "log: <text>". Assets come from the folder given second; the audio, all of it
// taken at once, goes to the file given third, as raw frames.
//   <native game> UPDATES [ASSETS_DIR [AUDIO_FILE]]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>  // frame_hash.h loops over a braced list
#include <string>

#include "frame_hash.h"
#include "ollix_api.h"

static uint32_t g_frames;  // frames presented so far
static const char* g_assets = ".";
static FILE* g_audio;

// The asset's bytes, or an empty string when it is missing.
static std::string asset(const char* hash64) {
    std::string path = std::string(g_assets) + "/" + std::string(hash64, 64) + ".bin", bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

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

int32_t ollix_asset_size(const char* hash64) {
    return (int32_t)asset(hash64).size();
}

int32_t ollix_asset_read(const char* hash64, int32_t offset, void* buffer, int32_t size) {
    std::string bytes = asset(hash64);
    if (offset < 0 || (size_t)offset >= bytes.size() || size <= 0) return 0;
    size_t n = std::min(bytes.size() - (size_t)offset, (size_t)size);
    memcpy(buffer, bytes.data() + offset, n);
    return (int32_t)n;
}

int32_t ollix_audio_write(const void* frames, int32_t count) {
    if (count <= 0) return 0;
    if (g_audio) fwrite(frames, 4, (size_t)count, g_audio);
    return count;
}

int32_t ollix_audio_room(void) {
    return 1 << 30;
}

}  // extern "C"

int main(int argc, char** argv) {
    int updates = argc > 1 ? atoi(argv[1]) : 60;
    if (argc > 2) g_assets = argv[2];
    if (argc > 3 && !(g_audio = fopen(argv[3], "wb"))) {
        fprintf(stderr, "native host: can't write %s\n", argv[3]);
        return 1;
    }
    if (ollix_init() != 0) {
        fprintf(stderr, "native host: ollix_init failed\n");
        return 1;
    }
    for (int i = 0; i < updates; i++) ollix_update();
    if (g_audio) fclose(g_audio);
    return 0;
}
