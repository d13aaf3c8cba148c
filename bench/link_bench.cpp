// bench/link_bench.cpp: the link's hot paths between two processes. A raw pipe
// echo (the baseline of the round trips), the input round trip through the guest
// with the CPU it costs and the CPU of an idle sandbox, the present round trip
// until the parent holds the frame, the output throughput of several guest threads
// against raw pipe writes, and the latency of one lone record against a raw write.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench.h"
#include "bench_protocol.h"
#include "frame_file.h"
#include "records.h"
#include "support.h"

constexpr int ROUND_TRIPS = 3000;
constexpr int ROUND_TRIP_GAP_US = 300;  // idle time between round trips, as between real input events

// ---- the raw pipe echo --------------------------------------------------------------

struct round_trips {
    std::vector<double> samples;  // round trips, microseconds
    double cpu_us = 0;            // CPU time per round trip of the answering process, all threads
};

// Round trips of 8 bytes to a forked echo process.
static round_trips pipe_echo(int count) {
    int to_child[2], to_parent[2];
    round_trips run;
    if (pipe(to_child) != 0) return run;
    if (pipe(to_parent) != 0) {
        close(to_child[0]), close(to_child[1]);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(to_child[1]);
        close(to_parent[0]);
        uint8_t bytes[8];
        while (read_full(to_child[0], bytes, 8) && write_full(to_parent[1], bytes, 8)) {
        }
        _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int64_t cpu_before = process_cpu_ns(pid);
    for (int i = 0; i < count + 100; i++) {
        int64_t start = now_ns();
        if (!write_full(to_child[1], bytes, 8) || !read_full(to_parent[0], bytes, 8)) break;
        int64_t took = now_ns() - start;
        if (i >= 100) run.samples.push_back((double)took / 1000.0);
        usleep(ROUND_TRIP_GAP_US);
    }
    run.cpu_us = (double)(process_cpu_ns(pid) - cpu_before) / 1000.0 / (count + 100);
    close(to_child[1]);
    close(to_parent[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

int bench_echo() {
    round_trips rt = pipe_echo(ROUND_TRIPS);
    result("echo_p50_us", percentile(rt.samples, 50));
    result("echo_p99_us", percentile(rt.samples, 99));
    result("echo_cpu_us", rt.cpu_us);
    return rt.samples.empty() ? 1 : 0;
}

// ---- the input round trip -----------------------------------------------------------

// Reads one output record from a raw descriptor; false at end of stream.
static bool read_record(int fd, record_header* h, std::vector<uint8_t>* payload) {
    uint8_t header[RECORD_HEADER_BYTES];
    if (!read_full(fd, header, sizeof header)) return false;
    *h = header_unpack(header);
    payload->resize(output_payload_bytes(*h));
    return payload->empty() || read_full(fd, payload->data(), payload->size());
}

// Reads records until a log line that starts with `prefix`.
static bool raw_wait_log(int fd, const std::string& prefix) {
    record_header h;
    std::vector<uint8_t> payload;
    while (read_record(fd, &h, &payload))
        if (h.type == OUT_LOG && std::string(payload.begin(), payload.end()).compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

static bool raw_send(int fd, uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b) {
    uint8_t bytes[RECORD_HEADER_BYTES];
    header_pack(record_header{type, sub, len, a, b}, bytes);
    return write_full(fd, bytes, sizeof bytes);
}

// Input round trips against a sandbox whose standard output we read ourselves.
static round_trips direct_round_trips() {
    round_trips run;
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return run;
    raw_child child;
    if (!raw_spawn(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("bench_guest")), &child)) return run;
    if (raw_wait_log(child.out_fd, "bench ready")) {
        record_header h;
        std::vector<uint8_t> payload;
        int64_t cpu_before = process_cpu_ns(child.pid);
        for (int i = 0; i < ROUND_TRIPS + 100; i++) {
            if (i % 1000 == 0) raw_send(child.in_fd, IN_SEND_ROOM, 0, 65535, 0, 0);
            int64_t start = now_ns();
            if (!raw_send(child.in_fd, BENCH_ECHO, 0, 0, (int16_t)i, 0)) break;
            bool got = false;
            while (read_record(child.out_fd, &h, &payload))
                if (h.type == OUT_SEND) {
                    got = true;
                    break;
                }
            if (!got) break;
            int64_t took = now_ns() - start;
            if (i >= 100) run.samples.push_back((double)took / 1000.0);
            usleep(ROUND_TRIP_GAP_US);
        }
        run.cpu_us = (double)(process_cpu_ns(child.pid) - cpu_before) / 1000.0 / (ROUND_TRIPS + 100);
    }
    raw_finish(&child, 5000);
    frame_file_close(&frame);
    return run;
}

// The same round trips through the parent library: `cpu_us` is the sandbox's, and
// the parent's own CPU and context switches per round trip (the library's threads
// and the waiting caller) come on top.
struct library_run {
    round_trips rt;
    double parent_cpu_us = 0;
    double parent_switches = 0;
};

static library_run library_round_trips() {
    library_run run;
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return run;
    sandbox* s = b->s;
    out_record r;
    int64_t cpu_before = process_cpu_ns(s->pid), parent_before = process_cpu_ns(getpid());
    int64_t switches_before = process_switches(getpid());
    for (int i = 0; i < ROUND_TRIPS + 100; i++) {
        if (i % 1000 == 0) sandbox_send(s, IN_SEND_ROOM, 0, 65535, 0, 0);
        int64_t start = now_ns();
        if (!send_command(s, BENCH_ECHO, (int16_t)i) || !sandbox_next_of_type(s, OUT_SEND, &r, 5000)) break;
        int64_t took = now_ns() - start;
        if (i >= 100) run.rt.samples.push_back((double)took / 1000.0);
        usleep(ROUND_TRIP_GAP_US);
    }
    const double n = ROUND_TRIPS + 100;
    run.rt.cpu_us = (double)(process_cpu_ns(s->pid) - cpu_before) / 1000.0 / n;
    run.parent_cpu_us = (double)(process_cpu_ns(getpid()) - parent_before) / 1000.0 / n;
    run.parent_switches = (double)(process_switches(getpid()) - switches_before) / n;
    delete b;
    return run;
}

// CPU a sandbox uses over a second with no input, microseconds: with no tick rate
// and at 60 updates a second (a guest whose update does nothing).
static bool idle_cpu(double* unpaced_us, double* paced_us) {
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return false;
    raw_child child;
    bool ok = raw_spawn(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("bench_guest")), &child) &&
              raw_wait_log(child.out_fd, "bench ready");
    if (ok) {
        sleep_ms(200);  // past the start-up
        int64_t before = process_cpu_ns(child.pid);
        sleep_ms(1000);
        *unpaced_us = (double)(process_cpu_ns(child.pid) - before) / 1000.0;
        raw_send(child.in_fd, BENCH_IDLE, 0, 0, 60, 0);
        sleep_ms(200);
        before = process_cpu_ns(child.pid);
        sleep_ms(1000);
        *paced_us = (double)(process_cpu_ns(child.pid) - before) / 1000.0;
    }
    raw_finish(&child, 5000);
    frame_file_close(&frame);
    return ok;
}

// The baseline of the paced figure: a bare process sleeping to a 60 Hz grid with
// clock_nanosleep, its CPU over the same second.
static double bare_paced_cpu_us() {
    pid_t pid = fork();
    if (pid == 0) {
        int64_t period = 1000000000 / 60, deadline = now_ns();
        for (int i = 0; i < 90; i++) {
            deadline += period;
            struct timespec until = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
            }
        }
        _exit(0);
    }
    sleep_ms(200);
    int64_t before = process_cpu_ns(pid);
    sleep_ms(1000);
    double cpu = (double)(process_cpu_ns(pid) - before) / 1000.0;
    waitpid(pid, nullptr, 0);
    return cpu;
}

int bench_input() {
    library_run library = library_round_trips();
    result("input_p50_us", percentile(library.rt.samples, 50));
    result("input_p99_us", percentile(library.rt.samples, 99));
    result("input_samples", (double)library.rt.samples.size());
    result("input_cpu_us", library.rt.cpu_us);
    result("input_parent_cpu_us", library.parent_cpu_us);
    result("input_parent_switches", library.parent_switches);

    // The same round trip read straight off the pipe, without the parent
    // library: what the sandbox itself adds.
    round_trips direct = direct_round_trips();
    result("input_direct_p50_us", percentile(direct.samples, 50));
    result("input_direct_p99_us", percentile(direct.samples, 99));
    result("input_direct_cpu_us", direct.cpu_us);

    double unpaced = -1, paced = -1;
    idle_cpu(&unpaced, &paced);
    result("idle_unpaced_cpu_us", unpaced);
    result("idle_paced_cpu_us", paced);
    result("idle_bare_paced_cpu_us", bare_paced_cpu_us());

    // Both again with every process on one processor: a hand-off between threads
    // then costs a context switch but no wake-up of an idle processor.
    round_trips echo_one, direct_one;
    struct both {
        round_trips* echo;
        round_trips* direct;
    } pinned = {&echo_one, &direct_one};
    on_one_cpu(
        [](void* data) {
            both* b = (both*)data;
            *b->echo = pipe_echo(ROUND_TRIPS);
            *b->direct = direct_round_trips();
        },
        &pinned);
    result("input_one_cpu_echo_p50_us", percentile(echo_one.samples, 50));
    result("input_one_cpu_direct_p50_us", percentile(direct_one.samples, 50));
    result("input_one_cpu_direct_cpu_us", direct_one.cpu_us);
    return library.rt.samples.empty() || direct.samples.empty() ? 1 : 0;
}

// ---- the present round trip -----------------------------------------------------------

constexpr int PRESENTS = 300;

// Present round trips: the command, the guest's present, OUT_FRAME, the read
// under seq, until the parent holds the copy; microseconds.
static std::vector<double> present_round_trips() {
    const size_t bytes = (size_t)BENCH_FRAME_W * BENCH_FRAME_H * 4;
    std::vector<double> samples;
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 0, 0);
    if (!b) return samples;
    frame_copy copy;
    out_record r;
    for (int i = 0; i < PRESENTS + 20; i++) {
        int64_t start = now_ns();
        if (!send_command(b->s, BENCH_PRESENT) || !sandbox_next_of_type(b->s, OUT_FRAME, &r, 5000)) break;
        if (!frame_file_read(&b->frame, &copy) || copy.pixels.size() != bytes) break;
        int64_t took = now_ns() - start;
        if (i >= 20) samples.push_back((double)took / 1000.0);
        usleep(ROUND_TRIP_GAP_US);
    }
    delete b;
    return samples;
}

int bench_present() {
    const size_t bytes = (size_t)BENCH_FRAME_W * BENCH_FRAME_H * 4;
    std::vector<double> samples = present_round_trips();
    // Again with both processes on one processor, where the 5 MiB stay in its caches.
    std::vector<double> pinned;
    on_one_cpu([](void* data) { *(std::vector<double>*)data = present_round_trips(); }, &pinned);

    // The baseline: the two copies of the path (wasm memory into the mapping, the
    // mapping into the parent's buffer) and one raw round trip, each measured here.
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 0, 0)) return 1;
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    uint8_t* pixels = frame.map + FRAME_HEADER_BYTES;
    std::vector<double> copy_in, copy_out;
    for (int i = 0; i < PRESENTS + 20; i++) {
        source[0] = (uint8_t)i;
        int64_t t0 = now_ns();
        memcpy(pixels, source.data(), bytes);
        int64_t t1 = now_ns();
        memcpy(target.data(), pixels, bytes);
        int64_t t2 = now_ns();
        if (i >= 20) {
            copy_in.push_back((double)(t1 - t0) / 1000.0);
            copy_out.push_back((double)(t2 - t1) / 1000.0);
        }
        usleep(ROUND_TRIP_GAP_US);
    }
    frame_file_close(&frame);
    std::vector<double> rt = pipe_echo(1000).samples;
    double baseline = median(copy_in) + median(copy_out) + median(rt);
    result("present_p50_us", percentile(samples, 50));
    result("present_p99_us", percentile(samples, 99));
    result("present_copy_in_us", median(copy_in));
    result("present_copy_out_us", median(copy_out));
    result("present_echo_us", median(rt));
    result("present_baseline_us", baseline);
    result("present_one_cpu_p50_us", percentile(pinned, 50));
    return samples.empty() ? 1 : 0;
}

// ---- output throughput ------------------------------------------------------------------

constexpr int OUTPUT_THREADS = 4;
constexpr int OUTPUT_WARM_MS = 300;
constexpr int OUTPUT_WINDOW_MS = 2000;
constexpr int OUTPUT_RUNS = 3;

// Reads a record stream off `fd`, counting its bytes; with grant_fd >= 0 it grants
// the audio and send allowances again after every 64 KiB of each, as a parent would.
struct stream_reader {
    int fd = -1;
    int grant_fd = -1;
    std::atomic<int64_t> bytes{0};
    std::atomic<bool> stopped_line{false};  // the guest's "output stopped" arrived
    std::atomic<int64_t> refused{0};        // calls that found no allowance, as it says
    std::thread thread;
};

static void read_stream(stream_reader* r) {
    std::vector<uint8_t> buffer(1 << 20);
    size_t have = 0;
    int64_t audio_since = 0, send_since = 0;
    for (;;) {
        ssize_t got = read(r->fd, buffer.data() + have, buffer.size() - have);
        if (got <= 0) break;
        have += (size_t)got;
        r->bytes.fetch_add(got, std::memory_order_relaxed);
        size_t at = 0;
        while (have - at >= RECORD_HEADER_BYTES) {
            record_header h = header_unpack(buffer.data() + at);
            size_t need = RECORD_HEADER_BYTES + output_payload_bytes(h);
            if (have - at < need) break;
            if (h.type == OUT_AUDIO) audio_since += (int64_t)need;
            if (h.type == OUT_SEND) send_since += (int64_t)need;
            if (h.type == OUT_LOG && h.len >= 14 && h.len < 64 &&
                memcmp(buffer.data() + at + RECORD_HEADER_BYTES, "output stopped", 14) == 0) {
                std::string line((const char*)buffer.data() + at + RECORD_HEADER_BYTES, h.len);
                std::vector<int64_t> v = numbers_after(line, 2);
                if (!v.empty()) r->refused = v[0];
                r->stopped_line = true;
            }
            at += need;
        }
        memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
        if (r->grant_fd >= 0 && audio_since >= 65536) {
            raw_send(r->grant_fd, IN_AUDIO_ROOM, 0, 65535, 0, 0);
            audio_since = 0;
        }
        if (r->grant_fd >= 0 && send_since >= 65536) {
            raw_send(r->grant_fd, IN_SEND_ROOM, 0, 65535, 0, 0);
            send_since = 0;
        }
    }
}

// Bytes per second that arrive over the window, after the warm-up.
static double window_rate(stream_reader* r) {
    sleep_ms(OUTPUT_WARM_MS);
    int64_t b0 = r->bytes.load(), t0 = now_ns();
    sleep_ms(OUTPUT_WINDOW_MS);
    int64_t b1 = r->bytes.load(), t1 = now_ns();
    return (double)(b1 - b0) / ((double)(t1 - t0) / 1e9);
}

struct output_run {
    double rate = 0;          // bytes per second over the window
    double switches_per_mb = 0;  // context switches of the writing process per MB written
    int pipe_bytes = 0;       // the size of the pipe written to
};

static double switches_per_mb(pid_t pid, int64_t switches_before, int64_t bytes) {
    int64_t after = process_switches(pid);
    return bytes > 0 && after >= 0 ? (double)(after - switches_before) / ((double)bytes / 1e6) : -1;
}

static output_run sandbox_output(int threads, int64_t* refused) {
    output_run run;
    scratch_dir dir;
    frame_file frame;
    frame_file_create(&frame, dir.file("frame"), 64, 64);
    raw_child child;
    if (!frame.map) return run;
    if (raw_spawn(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("bench_guest")), &child)) {
        if (raw_wait_log(child.out_fd, "bench ready")) {
            run.pipe_bytes = fcntl(child.out_fd, F_GETPIPE_SZ);  // as the sandbox left it
            stream_reader r;
            r.fd = child.out_fd;
            r.grant_fd = child.in_fd;
            raw_send(child.in_fd, IN_AUDIO_ROOM, 0, 65535, 0, 0);
            raw_send(child.in_fd, IN_SEND_ROOM, 0, 65535, 0, 0);
            r.thread = std::thread(read_stream, &r);
            raw_send(child.in_fd, BENCH_OUTPUT, 0, 0, (int16_t)threads, 0);
            int64_t switches = process_switches(child.pid), bytes = r.bytes.load();
            run.rate = window_rate(&r);
            run.switches_per_mb = switches_per_mb(child.pid, switches, r.bytes.load() - bytes);
            raw_send(child.in_fd, BENCH_OUTPUT, 0, 0, 0, 0);
            for (int i = 0; i < 500 && !r.stopped_line; i++) sleep_ms(10);
            if (!r.stopped_line) run.rate = 0;
            *refused = r.refused;
            int out = child.out_fd;  // the reader thread drains it to the end
            child.out_fd = -1;
            raw_finish(&child, 5000);
            r.thread.join();
            close(out);
        } else {
            raw_finish(&child, 5000);
        }
    }
    frame_file_close(&frame);
    return run;
}

// The same rounds of records written raw by `threads` threads of a forked process,
// each record one writev of header and payload, into a pipe of `pipe_bytes` (the
// size the sandbox gave its own, as far as this process may).
static output_run raw_output(int threads, int pipe_bytes) {
    output_run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    if (pipe_bytes > 0) fcntl(fds[1], F_SETPIPE_SZ, pipe_bytes);
    run.pipe_bytes = fcntl(fds[1], F_GETPIPE_SZ);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; t++)
            writers.emplace_back([&stop, fd = fds[1]] {
                static uint8_t payload[BENCH_SEND_BYTES];
                uint8_t audio[8], send[8], log[8];
                header_pack(record_header{OUT_AUDIO, 0, BENCH_AUDIO_FRAMES, 0, 0}, audio);
                header_pack(record_header{OUT_SEND, 0, BENCH_SEND_BYTES, 0, 0}, send);
                header_pack(record_header{OUT_LOG, 0, BENCH_LOG_BYTES, 0, 0}, log);
                struct iovec a[2] = {{audio, 8}, {payload, BENCH_AUDIO_FRAMES * 4}};
                struct iovec s[2] = {{send, 8}, {payload, BENCH_SEND_BYTES}};
                struct iovec l[2] = {{log, 8}, {payload, BENCH_LOG_BYTES}};
                while (!stop.load(std::memory_order_relaxed)) {
                    if (writev(fd, a, 2) < 0 || writev(fd, s, 2) < 0 || writev(fd, l, 2) < 0) break;
                }
            });
        sleep_ms(100 + OUTPUT_WARM_MS + OUTPUT_WINDOW_MS + 200);
        stop = true;
        _exit(0);  // writers blocked on the pipe end with the process
    }
    close(fds[1]);
    stream_reader r;
    r.fd = fds[0];
    r.thread = std::thread(read_stream, &r);
    sleep_ms(100);  // the writers are running before the count starts
    int64_t switches = process_switches(pid), bytes = r.bytes.load();
    run.rate = window_rate(&r);
    run.switches_per_mb = switches_per_mb(pid, switches, r.bytes.load() - bytes);
    r.thread.join();
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return run;
}

int bench_output() {
    const int thread_counts[2] = {OUTPUT_THREADS, 1};
    for (int threads : thread_counts) {
        std::vector<double> sandboxed, raw, refusals, sandbox_switches, raw_switches;
        int sandbox_pipe = 0, raw_pipe = 0;
        for (int run = 0; run < OUTPUT_RUNS; run++) {
            int64_t refused = 0;
            output_run s = sandbox_output(threads, &refused);
            output_run w = raw_output(threads, s.pipe_bytes);
            sandbox_pipe = s.pipe_bytes;
            raw_pipe = w.pipe_bytes;
            sandboxed.push_back(s.rate / 1e6);
            raw.push_back(w.rate / 1e6);
            refusals.push_back((double)refused);
            sandbox_switches.push_back(s.switches_per_mb);
            raw_switches.push_back(w.switches_per_mb);
        }
        std::string tag = threads == 1 ? "output1" : "output";
        result(tag + "_sandbox_mbps", median(sandboxed));
        result(tag + "_raw_mbps", median(raw));
        result(tag + "_sandbox_switches_per_mb", median(sandbox_switches));
        result(tag + "_raw_switches_per_mb", median(raw_switches));
        result(tag + "_refused_calls", median(refusals));
        result(tag + "_sandbox_pipe_bytes", sandbox_pipe);
        result(tag + "_raw_pipe_bytes", raw_pipe);
        if (median(sandboxed) <= 0) return 1;
    }
    result("output_threads", OUTPUT_THREADS);
    return 0;
}

// ---- one lone record ----------------------------------------------------------------------
// From the writer's call to the parent holding the record, on an idle pipe: the
// guest stamps an 8-byte log line with the real-time clock (which both processes
// share) and logs it; the raw baseline stamps the same 16 bytes and writes them.
// The parent waits blocked in its read, as a parent does.

constexpr int LONE_RECORDS = 2000;

static int64_t realtime_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Reads one stamped record (OUT_LOG of 8 bytes) off fd; its age in ns, or -1.
static double read_stamped(int fd) {
    uint8_t bytes[RECORD_HEADER_BYTES + 8];
    size_t have = 0;
    while (have < sizeof bytes) {
        ssize_t got = read(fd, bytes + have, sizeof bytes - have);
        if (got > 0)
            have += (size_t)got;
        else if (got == 0 || errno != EINTR)
            return -1;
    }
    int64_t now = realtime_ns();
    record_header h = header_unpack(bytes);
    if (h.type != OUT_LOG || h.len != 8) return -1;
    int64_t stamp;
    memcpy(&stamp, bytes + RECORD_HEADER_BYTES, 8);
    return (double)(now - stamp);
}

// `ask` makes the writer send one stamped record; the ages of LONE_RECORDS of them.
static std::vector<double> lone_ages(int ask_fd, bool (*ask)(int), int read_fd) {
    std::vector<double> ages;
    for (int i = 0; i < LONE_RECORDS + 100; i++) {
        if (!ask(ask_fd)) break;
        double age = read_stamped(read_fd);
        if (age < 0) break;
        if (i >= 100) ages.push_back(age);
        usleep(ROUND_TRIP_GAP_US);
    }
    return ages;
}

static bool ask_guest(int fd) {
    return raw_send(fd, BENCH_LONE, 0, 0, 0, 0);
}

static bool ask_raw(int fd) {
    uint8_t go = 1;
    return write_full(fd, &go, 1);
}

// The guest's records read straight off the pipe.
static std::vector<double> sandbox_lone() {
    std::vector<double> ages;
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return ages;
    raw_child child;
    if (raw_spawn(sandbox_args(bin_path("mallowbox"), frame.path, guest_path("bench_guest")), &child) &&
        raw_wait_log(child.out_fd, "bench ready"))
        ages = lone_ages(child.in_fd, ask_guest, child.out_fd);
    raw_finish(&child, 5000);
    frame_file_close(&frame);
    return ages;
}

// The same through the parent library, its caller waiting in sandbox_next_of_type.
static std::vector<double> library_lone() {
    std::vector<double> ages;
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return ages;
    out_record r;
    for (int i = 0; i < LONE_RECORDS + 100; i++) {
        if (!send_command(b->s, BENCH_LONE) || !sandbox_next_of_type(b->s, OUT_LOG, &r, 5000)) break;
        int64_t now = realtime_ns(), stamp;
        if (r.payload.size() != 8) break;
        memcpy(&stamp, r.payload.data(), 8);
        if (i >= 100) ages.push_back((double)(now - stamp));
        usleep(ROUND_TRIP_GAP_US);
    }
    delete b;
    return ages;
}

// The baseline: a forked process that stamps and writes the same record at each ask.
static std::vector<double> raw_lone() {
    int ask[2], out[2];
    std::vector<double> ages;
    if (pipe(ask) != 0) return ages;
    if (pipe(out) != 0) {
        close(ask[0]), close(ask[1]);
        return ages;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(ask[1]);
        close(out[0]);
        uint8_t go, bytes[RECORD_HEADER_BYTES + 8];
        header_pack(record_header{OUT_LOG, 0, 8, 0, 0}, bytes);
        while (read_full(ask[0], &go, 1)) {
            int64_t stamp = realtime_ns();
            memcpy(bytes + RECORD_HEADER_BYTES, &stamp, 8);
            if (!write_full(out[1], bytes, sizeof bytes)) break;
        }
        _exit(0);
    }
    close(ask[0]);
    close(out[1]);
    ages = lone_ages(ask[1], ask_raw, out[0]);
    close(ask[1]);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return ages;
}

int bench_lone() {
    std::vector<double> direct = sandbox_lone(), library = library_lone(), raw = raw_lone();
    result("lone_p50_ns", median(direct));
    result("lone_p99_ns", percentile(direct, 99));
    result("lone_library_p50_ns", median(library));
    result("lone_library_p99_ns", percentile(library, 99));
    result("lone_raw_p50_ns", median(raw));
    result("lone_raw_p99_ns", percentile(raw, 99));
    return direct.empty() || library.empty() || raw.empty() ? 1 : 0;
}
