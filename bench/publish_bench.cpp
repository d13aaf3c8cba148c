// bench/publish_bench.cpp: mallowbox-bench-publish, publish_frame against memcpy of
// the same bytes into the same mapped frame-buffer file (Google Benchmark), each
// in two states of the mapping: written over and over with nobody reading it, and
// read after every frame by another thread, as the parent reads it. The OUT_FRAME
// record each publish writes goes into a pipe that a thread drains.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "frame_copy.h"
#include "frame_file.h"
#include "parent.h"
#include "standard_output.h"
#include "startup.h"
#include "support.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

constexpr int32_t WIDTH = 1280, HEIGHT = 1024;

static std::vector<uint8_t> s_source;  // a padded source: rows of up to 4096 + 1024 bytes
static frame_file s_parent_side;       // the parent's own mapping of the frame file

// The row pitch of the GPU read-back: width x 4 raised to a multiple of 256.
static uint32_t padded_pitch(int32_t width) {
    return ((uint32_t)width * 4 + 255) & ~255u;
}

// ---- what one frame does to the mapping -----------------------------------------------

typedef void (*frame_step)(int32_t width);

static void memcpy_picture(int32_t width) {
    memcpy(g_frame_pixels, s_source.data(), (size_t)width * HEIGHT * 4);
}

// The copy publish_frame makes of a padded source, row by row, with memcpy and
// without the rest of publish_frame: what the layout alone costs.
static void memcpy_rows(int32_t width) {
    size_t row = (size_t)width * 4, pitch = padded_pitch(width);
    for (int32_t y = 0; y < HEIGHT; y++) memcpy(g_frame_pixels + y * row, s_source.data() + y * pitch, row);
}

// memcpy and the 8-byte OUT_FRAME record: the least a publish has to do.
static void memcpy_notice(int32_t width) {
    memcpy_picture(width);
    write_record_full(OUT_FRAME, 0, 0, 0, 0, nullptr, 0);
}

// The streaming copy publish_frame makes of a large frame, alone.
static void stream_picture(int32_t width) {
    size_t row = (size_t)width * 4;
    copy_rows(best_stream_writer(), g_frame_pixels, s_source.data(), row, HEIGHT, row);
}

static void publish_packed(int32_t width) {
    publish_frame(s_source.data(), width, HEIGHT, 0, (uint32_t)width * 4);
}

static void publish_padded(int32_t width) {
    publish_frame(s_source.data(), width, HEIGHT, 0, padded_pitch(width));
}

// ---- the two states of the mapping ----------------------------------------------------

// Frame after frame into a mapping nobody reads: its lines stay in this
// processor's caches, the best case for memcpy.
static void unread(benchmark::State& state, frame_step step) {
    int32_t width = (int32_t)state.range(0);
    for (auto _ : state) {
        step(width);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * width * HEIGHT * 4);
}

// After every frame another thread copies it out of the parent's mapping, and
// the next frame starts when it is done, so each frame is written over lines
// that another processor has just read. Only the frame is timed; the reader's
// copy is the counter read_us.
static void read_by_parent(benchmark::State& state, frame_step step) {
    int32_t width = (int32_t)state.range(0);
    size_t bytes = (size_t)width * HEIGHT * 4;
    std::atomic<int64_t> handed{0}, read{0};  // frames given to the reader, frames it has copied
    std::atomic<bool> stop{false};
    int64_t read_ns = 0;
    std::thread reader([&] {
        std::vector<uint8_t> copy(bytes);
        for (int64_t seen = 0;; seen++) {
            while (handed.load() == seen)
                if (stop.load()) return;
            int64_t start = now_ns();
            memcpy(copy.data(), s_parent_side.map + FRAME_HEADER_BYTES, bytes);
            read_ns += now_ns() - start;
            read.store(seen + 1);
        }
    });
    int64_t frames = 0;
    for (auto _ : state) {
        int64_t start = now_ns();
        step(width);
        state.SetIterationTime((double)(now_ns() - start) / 1e9);
        handed.store(++frames);
        while (read.load() != frames) std::this_thread::yield();
    }
    stop = true;
    reader.join();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    state.counters["read_us"] = benchmark::Counter((double)read_ns / 1000.0, benchmark::Counter::kAvgIterations);
}

// ---- the table ------------------------------------------------------------------------

struct publish_bench {
    const char* name;  // reported as <name>/<width>, and <name>_read/<width> when read
    frame_step step;
    std::vector<int64_t> unread_widths, read_widths;
};

static const publish_bench BENCHES[] = {
    {"memcpy_picture", memcpy_picture, {1280, 1000, 320}, {1280, 1000, 320}},
    {"memcpy_rows", memcpy_rows, {1000}, {1000}},
    {"memcpy_notice", memcpy_notice, {1280}, {}},
    {"stream_picture", stream_picture, {1280, 320}, {}},
    {"publish_packed", publish_packed, {1280}, {1280, 320}},
    {"publish_padded", publish_padded, {1000, 1280}, {1000, 1280}},
};

static void register_benches() {
    for (const publish_bench& b : BENCHES) {
        for (int64_t width : b.unread_widths)
            benchmark::RegisterBenchmark(b.name, unread, b.step)
                ->Arg(width)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.2)->UseRealTime();
        for (int64_t width : b.read_widths)
            benchmark::RegisterBenchmark((std::string(b.name) + "_read").c_str(), read_by_parent, b.step)
                ->Arg(width)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.2)->UseManualTime();
    }
}

// Runs the benchmarks; the scratch folder with the frame file goes at its end.
static int run_benches(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    scratch_dir dir;
    if (!frame_file_create(&s_parent_side, dir.file("frame"), WIDTH, HEIGHT)) {
        fprintf(stderr, "bench: can't make the frame file\n");
        return 1;
    }
    // The sandbox's own start-up, as far as its process state and the frame buffer.
    sandbox_config config = {};
    config.frame_path = s_parent_side.path.c_str();
    if (!sandbox_init(&config)) return 1;
    s_source.assign((size_t)padded_pitch(WIDTH) * HEIGHT, 0x5A);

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
    register_benches();
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&std::cerr);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}

int main(int argc, char** argv) {
    int status = run_benches(argc, argv);
    fflush(stderr);
    _exit(status);  // the drain thread is still reading
}
