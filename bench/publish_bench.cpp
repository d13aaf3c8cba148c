// bench/publish_bench.cpp: mallowbox-bench-publish, publish_frame against memcpy of
// the same bytes into the same mapped frame-buffer file (Google Benchmark). The
// OUT_FRAME record each publish writes goes into a pipe that a thread drains.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <thread>
#include <vector>

#include "frame_file.h"
#include "mallowbox.h"
#include "parent.h"
#include "support.h"

constexpr int32_t WIDTH = 1280, HEIGHT = 1024;

static std::vector<uint8_t> g_source;  // a padded source: rows of up to 4096 + 1024 bytes

// The row pitch of the GPU read-back: width x 4 raised to a multiple of 256.
static uint32_t padded_pitch(int32_t width) {
    return ((uint32_t)width * 4 + 255) & ~255u;
}

static void memcpy_picture(benchmark::State& state) {
    size_t bytes = (size_t)state.range(0) * HEIGHT * 4;
    for (auto _ : state) {
        memcpy(g_frame_pixels, g_source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

// The copy publish_frame must make of a padded source, row by row, without the
// rest of publish_frame: what the layout alone costs.
static void memcpy_rows(benchmark::State& state) {
    int32_t width = (int32_t)state.range(0);
    size_t row = (size_t)width * 4, pitch = padded_pitch(width);
    for (auto _ : state) {
        for (int32_t y = 0; y < HEIGHT; y++) memcpy(g_frame_pixels + y * row, g_source.data() + y * pitch, row);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * width * HEIGHT * 4);
}

static void publish_packed(benchmark::State& state) {
    int32_t width = (int32_t)state.range(0);
    for (auto _ : state) {
        publish_frame(g_source.data(), width, HEIGHT, 0, (uint32_t)width * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * width * HEIGHT * 4);
}

static void publish_padded(benchmark::State& state) {
    int32_t width = (int32_t)state.range(0);
    for (auto _ : state) {
        publish_frame(g_source.data(), width, HEIGHT, 0, padded_pitch(width));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * width * HEIGHT * 4);
}

#define BENCH_OPTIONS ->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime()
BENCHMARK(memcpy_picture)->Arg(1280)->Arg(1000) BENCH_OPTIONS;
BENCHMARK(memcpy_rows)->Arg(1000) BENCH_OPTIONS;
BENCHMARK(publish_packed)->Arg(1280) BENCH_OPTIONS;
BENCHMARK(publish_padded)->Arg(1000)->Arg(1280) BENCH_OPTIONS;

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scratch_dir dir;
    frame_file parent_side;
    if (!frame_file_create(&parent_side, dir.file("frame"), WIDTH, HEIGHT) || !open_frame_buffer(parent_side.path.c_str())) {
        fprintf(stderr, "bench: can't make the frame file\n");
        return 1;
    }
    g_source.assign((size_t)padded_pitch(WIDTH) * HEIGHT, 0x5A);
    pthread_mutex_init(&g_out_lock, nullptr);

    // publish_frame writes OUT_FRAME to standard output: make that a drained pipe,
    // and keep the report on standard error.
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) return 1;
    std::thread drain([fd = fds[0]] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    drain.detach();
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&std::cerr);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    fflush(stderr);
    _exit(0);
}
