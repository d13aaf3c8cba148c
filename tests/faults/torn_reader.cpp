// tests/faults/torn_reader.cpp: a reader process for the torn-frame stress. It
// maps the frame-buffer file and reads frames under the sequence counter as a
// parent would, as fast as it can, until its standard input ends. Every pixel of
// a frame the guest presents carries the same stamp (thread << 24 | frame), so
// an accepted frame whose rows disagree was torn. Prints one line of counts.
//   torn_reader <frame file> <width> <height>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "frame_file.h"
#include "parent.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: torn_reader <frame file> <width> <height>\n");
        return 2;
    }
    uint32_t width = (uint32_t)atoi(argv[2]), height = (uint32_t)atoi(argv[3]);
    frame_file f;
    f.fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return 1;
    f.bytes = (size_t)st.st_size;
    f.map = (uint8_t*)mmap(nullptr, f.bytes, PROT_READ, MAP_SHARED, f.fd, 0);
    if (f.map == MAP_FAILED) return 1;
    f.cap_w = frame_file_field(&f, &frame_header::cap_w);
    f.cap_h = frame_file_field(&f, &frame_header::cap_h);

    unsigned long reads = 0, accepted = 0, retried = 0, torn = 0, wrong_size = 0;
    std::set<uint32_t> stamps;
    frame_copy frame;
    struct pollfd in = {0, POLLIN, 0};
    for (;;) {
        // Look at standard input now and then: its end is the signal to stop.
        if ((reads & 1023) == 0 && poll(&in, 1, 0) > 0) break;
        reads++;
        if (!frame_file_read(&f, &frame, 1)) {
            retried++;
            continue;
        }
        accepted++;
        if (frame.width != width || frame.height != height) {
            wrong_size++;
            continue;
        }
        const uint32_t* px = (const uint32_t*)frame.pixels.data();
        size_t n = (size_t)width * height;
        for (size_t i = 1; i < n; i++) {
            if (px[i] != px[0]) {
                torn++;
                break;
            }
        }
        stamps.insert(px[0]);
    }
    printf("reads=%lu accepted=%lu retried=%lu torn=%lu wrong_size=%lu distinct=%zu\n", reads, accepted, retried,
           torn, wrong_size, stamps.size());
    return 0;
}
