/* tests/guests/cxx_probe.cpp: a C++ guest built without exceptions (mallowbox-cc's
 * default) that the toolchain tests drive with pass-through records,
 * ollix_on_input(type, sub, len, a, b):
 *   160 what std::thread::hardware_concurrency() and sysconf say of processors
 *   161 an ending of case a, each with its last words unfinished or on the way:
 *       0 std::vector::at out of range (libc++'s message, which has no '\n')
 *       1 printf without '\n', then abort()
 *       2 a failed assert
 *       3 a joinable std::thread destroyed (std::terminate)
 *       4 std::vector::at out of range on a std::thread
 * Each answers with log lines through printf. */
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ollix_libc.h"

namespace {
std::vector<int> three(3);
volatile int position = 7;  // out of range, and not known to the compiler
}  // namespace

extern "C" int32_t ollix_init(void) {
    std::printf("cxx probe ready\n");
    return 0;
}

extern "C" void ollix_update(void) {
}

extern "C" void ollix_on_input(int32_t type, int32_t, int32_t, int32_t a, int32_t) {
    if (type == 160) {
        std::printf("hardware_concurrency %u sysconf %ld cpu_count %d\n", std::thread::hardware_concurrency(),
                    sysconf(_SC_NPROCESSORS_ONLN), ollix_cpu_count());
    } else if (type == 161 && a == 0) {
        std::printf("at %d\n", three.at(position));
    } else if (type == 161 && a == 1) {
        std::printf("a line without its end");
        std::abort();
    } else if (type == 161 && a == 2) {
        assert(position == 3);
    } else if (type == 161 && a == 3) {
        std::thread forgotten([] {});
    } else if (type == 161 && a == 4) {
        std::thread([] { std::printf("at %d\n", three.at(position)); }).join();
    }
}
