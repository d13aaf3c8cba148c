// bench/link_bench.cpp: the link's hot paths between two processes. The input round
// trip through the guest against a raw pipe echo, with the CPU it costs and the CPU
// of an idle sandbox; the present round trip until the parent holds the frame; the
// output throughput of several guest threads against raw pipe writes; and the
// latency of one lone record against a raw write.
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
#include <initializer_list>
#include <thread>

#include "bench.h"
#include "bench_protocol.h"
#include "frame_file.h"
#include "records.h"
#include "support.h"

constexpr int ROUND_TRIPS = 3000;
constexpr int ROUND_TRIP_GAP_US = 300;  // idle time between round trips, as between real input events
constexpr int WARM_UP = 100;            // requests to each answerer before the counted ones
constexpr int TURNS = 6;                // the counted ones come in this many turns of each answerer

// ---- raw processes and records ----------------------------------------------------------

// A forked process that runs serve(in, out) on two pipes until its input ends;
// the pipes' other ends go to *to_child and *from_child. -1 when it could not start.
// A server forked later holds this one's pipes too, so they end in reverse order.
static pid_t fork_server(void (*serve)(int in, int out), int* to_child, int* from_child) {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0) return -1;
    if (pipe2(up, O_CLOEXEC) != 0) {
        close(down[0]), close(down[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        serve(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
        close(down[1]), close(up[0]);
        return -1;
    }
    *to_child = down[1];
    *from_child = up[0];
    return pid;
}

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

// The real-time clock, which a guest reads too (its monotonic clock counts from
// the sandbox's start).
static int64_t realtime_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A lone record: an OUT_LOG of 8 bytes holding the writer's real-time stamp.
constexpr size_t STAMPED_BYTES = RECORD_HEADER_BYTES + 8;

// ---- answerers, asked in turns ----------------------------------------------------------
// A figure and its baseline come from processes that run side by side and are
// asked in turns, a block of requests each, so that both meet the same moments of
// a shared machine: a raw echo, a raw process that stamps and writes a lone
// record, a sandbox whose output is read straight off the pipe, and a sandbox
// through the parent library (both on the bench guest).

enum { ECHO, STAMPER, DIRECT, LIBRARY, ANSWERERS };

struct answerers {
    pid_t pid[ANSWERERS] = {-1, -1, -1, -1};
    int to[ANSWERERS] = {-1, -1, -1, -1};    // our end of its input (but the library's)
    int from[ANSWERERS] = {-1, -1, -1, -1};  // our end of its output (but the library's)
    scratch_dir dir;
    frame_file frame;
    raw_child direct;
    bench_sandbox* library = nullptr;
};

static void serve_echo(int in, int out) {
    uint8_t bytes[8];
    while (read_full(in, bytes, 8) && write_full(out, bytes, 8)) {
    }
}

// At each byte asked, stamps a lone record and writes it in one write.
static void serve_stamps(int in, int out) {
    uint8_t go, bytes[STAMPED_BYTES];
    header_pack(record_header{OUT_LOG, 0, 8, 0, 0}, bytes);
    while (read_full(in, &go, 1)) {
        int64_t stamp = realtime_ns();
        memcpy(bytes + RECORD_HEADER_BYTES, &stamp, 8);
        if (!write_full(out, bytes, sizeof bytes)) break;
    }
}

// Ends whatever runs of them; they can be started again.
static void answerers_stop(answerers* a) {
    delete a->library;
    a->library = nullptr;
    if (a->direct.pid >= 0) raw_finish(&a->direct, 5000);
    a->direct.pid = -1;
    frame_file_close(&a->frame);
    for (int w : {STAMPER, ECHO}) {
        if (a->pid[w] < 0) continue;
        close(a->to[w]);
        close(a->from[w]);
        waitpid(a->pid[w], nullptr, 0);
    }
    for (int w = 0; w < ANSWERERS; w++) a->pid[w] = a->to[w] = a->from[w] = -1;
}

// Starts the answerers named in `which`; false (with all stopped) when one did not start.
static bool answerers_start(answerers* a, std::initializer_list<int> which) {
    bool ok = true;
    for (int w : which) {
        if (w == ECHO || w == STAMPER) {
            a->pid[w] = fork_server(w == ECHO ? serve_echo : serve_stamps, &a->to[w], &a->from[w]);
            ok &= a->pid[w] >= 0;
        } else if (w == DIRECT) {
            ok &= frame_file_create(&a->frame, a->dir.file("frame"), 64, 64) &&
                  raw_spawn(sandbox_args(bin_path("mallowbox"), a->frame.path, guest_path("bench_guest")),
                            &a->direct) &&
                  raw_wait_log(a->direct.out_fd, "bench ready") &&
                  raw_send(a->direct.in_fd, IN_SEND_ROOM, 0, 65535, 0, 0);
            a->pid[w] = a->direct.pid;
            a->to[w] = a->direct.in_fd;
            a->from[w] = a->direct.out_fd;
        } else if (w == LIBRARY) {
            a->library = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
            ok &= a->library && sandbox_send(a->library->s, IN_SEND_ROOM, 0, 65535, 0, 0);
            if (a->library) a->pid[w] = a->library->s->pid;
        }
    }
    if (!ok) answerers_stop(a);
    return ok;
}

// One input round trip through `who` (ECHO, DIRECT or LIBRARY), the `i`th: µs, or -1.
static double round_trip(answerers* a, int who, int i) {
    int64_t start = now_ns();
    if (who == ECHO) {
        uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        if (!write_full(a->to[ECHO], bytes, 8) || !read_full(a->from[ECHO], bytes, 8)) return -1;
    } else if (who == DIRECT) {
        record_header h = {};
        std::vector<uint8_t> payload;
        if (!raw_send(a->to[DIRECT], BENCH_ECHO, 0, 0, (int16_t)i, 0)) return -1;
        while (h.type != OUT_SEND)
            if (!read_record(a->from[DIRECT], &h, &payload)) return -1;
    } else {
        out_record r;
        if (!send_command(a->library->s, BENCH_ECHO, (int16_t)i) ||
            !sandbox_next_of_type(a->library->s, OUT_SEND, &r, 5000))
            return -1;
    }
    return (double)(now_ns() - start) / 1000.0;
}

// Reads one lone record off fd; its age in ns, or -1.
static double read_stamped(int fd) {
    uint8_t bytes[STAMPED_BYTES];
    if (!read_full(fd, bytes, sizeof bytes)) return -1;
    int64_t now = realtime_ns(), stamp;
    record_header h = header_unpack(bytes);
    if (h.type != OUT_LOG || h.len != 8) return -1;
    memcpy(&stamp, bytes + RECORD_HEADER_BYTES, 8);
    return (double)(now - stamp);
}

// One lone record from `who` (STAMPER, DIRECT or LIBRARY), asked for and waited
// for: ns from its stamp until we hold it, or -1.
static double lone_age(answerers* a, int who, int) {
    if (who == LIBRARY) {
        out_record r;
        int64_t stamp;
        if (!send_command(a->library->s, BENCH_LONE) || !sandbox_next_of_type(a->library->s, OUT_LOG, &r, 5000) ||
            r.payload.size() != 8)
            return -1;
        int64_t now = realtime_ns();
        memcpy(&stamp, r.payload.data(), 8);
        return (double)(now - stamp);
    }
    uint8_t go = 1;
    bool asked = who == STAMPER ? write_full(a->to[STAMPER], &go, 1) : raw_send(a->to[DIRECT], BENCH_LONE, 0, 0, 0, 0);
    return asked ? read_stamped(a->from[who]) : -1;
}

struct sampled {
    std::vector<double> values;
    double cpu_us = 0;  // the answering process's CPU per request, all its threads
};

// What the parent itself spent per request of the library's turns: the waiting
// caller and the library's threads.
struct parent_cost {
    double cpu_us = 0;
    double switches = 0;
};

// `count` samples of each answerer of `who`, `ROUND_TRIP_GAP_US` apart, in TURNS
// turns after a warm-up. False when an answer did not come.
static bool take_turns(answerers* a, std::initializer_list<int> who, int count,
                       double (*sample)(answerers*, int who, int i), sampled out[ANSWERERS],
                       parent_cost* parent = nullptr) {
    for (int turn = -1; turn < TURNS; turn++) {  // -1: the warm-up
        for (int w : who) {
            int n = turn < 0 ? WARM_UP : count / TURNS;
            int64_t cpu = process_cpu_ns(a->pid[w]), mine = process_cpu_ns(getpid());
            int64_t switches = process_switches(getpid());
            for (int i = 0; i < n; i++) {
                double v = sample(a, w, i);
                if (v < 0) return false;
                if (turn >= 0) out[w].values.push_back(v);
                usleep(ROUND_TRIP_GAP_US);
            }
            if (turn < 0) continue;
            out[w].cpu_us += (double)(process_cpu_ns(a->pid[w]) - cpu) / 1000.0;
            if (w == LIBRARY && parent) {
                parent->cpu_us += (double)(process_cpu_ns(getpid()) - mine) / 1000.0;
                parent->switches += (double)(process_switches(getpid()) - switches);
            }
        }
    }
    for (int w : who)
        if (!out[w].values.empty()) out[w].cpu_us /= (double)out[w].values.size();
    if (parent && !out[LIBRARY].values.empty()) {
        parent->cpu_us /= (double)out[LIBRARY].values.size();
        parent->switches /= (double)out[LIBRARY].values.size();
    }
    return true;
}

// Starts the answerers of `who`, takes their turns and stops them.
static bool in_turns(std::initializer_list<int> who, int count, double (*sample)(answerers*, int who, int i),
                     sampled out[ANSWERERS], parent_cost* parent = nullptr) {
    answerers a;
    bool ok = answerers_start(&a, who) && take_turns(&a, who, count, sample, out, parent);
    answerers_stop(&a);
    return ok;
}

struct figure_name {
    const char* tag;  // the result lines are <tag>_p50<unit> and <tag>_p99<unit>
    int who;
};

static void result_percentiles(const sampled out[ANSWERERS], std::initializer_list<figure_name> names,
                               const std::string& unit) {
    for (const figure_name& f : names) {
        result(f.tag + ("_p50" + unit), percentile(out[f.who].values, 50));
        result(f.tag + ("_p99" + unit), percentile(out[f.who].values, 99));
    }
}

// Round trips of 8 bytes to a raw echo process, microseconds.
static std::vector<double> pipe_echo(int count) {
    sampled rt[ANSWERERS];
    in_turns({ECHO}, count, round_trip, rt);
    return rt[ECHO].values;
}

// ---- the input round trip -----------------------------------------------------------------

// CPU a sandbox uses over a second with no input, microseconds: with no tick rate
// and at 60 updates a second (a guest whose update does nothing).
static bool idle_cpu(double* unpaced_us, double* paced_us) {
    answerers a;
    if (!answerers_start(&a, {DIRECT})) return false;
    pid_t pid = a.pid[DIRECT];
    sleep_ms(200);  // past the start-up
    int64_t before = process_cpu_ns(pid);
    sleep_ms(1000);
    *unpaced_us = (double)(process_cpu_ns(pid) - before) / 1000.0;
    raw_send(a.to[DIRECT], BENCH_IDLE, 0, 0, 60, 0);
    sleep_ms(200);
    before = process_cpu_ns(pid);
    sleep_ms(1000);
    *paced_us = (double)(process_cpu_ns(pid) - before) / 1000.0;
    answerers_stop(&a);
    return true;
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
    // The echo, the sandbox read directly (what the sandbox itself adds) and the
    // sandbox through the parent library, in turns.
    sampled rt[ANSWERERS];
    parent_cost parent;
    bool ok = in_turns({ECHO, DIRECT, LIBRARY}, ROUND_TRIPS, round_trip, rt, &parent);
    result_percentiles(rt, {{"echo", ECHO}, {"input_direct", DIRECT}, {"input", LIBRARY}}, "_us");
    result("echo_cpu_us", rt[ECHO].cpu_us);
    result("input_direct_cpu_us", rt[DIRECT].cpu_us);
    result("input_cpu_us", rt[LIBRARY].cpu_us);
    result("input_samples", (double)rt[LIBRARY].values.size());
    result("input_parent_cpu_us", parent.cpu_us);
    result("input_parent_switches", parent.switches);

    double unpaced = -1, paced = -1;
    idle_cpu(&unpaced, &paced);
    result("idle_unpaced_cpu_us", unpaced);
    result("idle_paced_cpu_us", paced);
    result("idle_bare_paced_cpu_us", bare_paced_cpu_us());

    // The echo and the direct round trip again with every process on one
    // processor: a hand-off between threads then costs a context switch but no
    // wake-up of an idle processor.
    sampled one[ANSWERERS];
    on_one_cpu([](void* data) { in_turns({ECHO, DIRECT}, ROUND_TRIPS, round_trip, (sampled*)data); }, one);
    result("input_one_cpu_echo_p50_us", percentile(one[ECHO].values, 50));
    result("input_one_cpu_direct_p50_us", percentile(one[DIRECT].values, 50));
    result("input_one_cpu_direct_cpu_us", one[DIRECT].cpu_us);
    return ok ? 0 : 1;
}

// ---- the present round trip -----------------------------------------------------------

constexpr int PRESENTS = 300;
constexpr int PRESENT_WARM_UP = 20;

// Where a present round trip's time goes, per sample, microseconds: from the
// command's write until the guest's present begins (the input thread's read and
// the main loop's wake-up); from there until the parent holds the notice (the
// copy into the mapping, the notice's write and the parent's wake-up); the
// parent's read. And the guest's present call whole, which returns after the
// notice is written (the parent may hold it first).
struct present_phases {
    std::vector<double> total, deliver, notice, read, call;
};

// Present round trips: the command, the guest's present, OUT_FRAME, the read
// under seq, until the parent holds the copy; the guest's stamps of each then
// split them. Empty when a round trip failed.
static present_phases present_round_trips() {
    const size_t bytes = (size_t)BENCH_FRAME_W * BENCH_FRAME_H * 4;
    present_phases out;
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 0, 0);
    if (!b) return out;
    frame_copy copy;
    out_record r;
    std::vector<int64_t> sent, noticed, held;  // real-time clock, which the guest reads too
    for (int i = 0; i < PRESENTS + PRESENT_WARM_UP; i++) {
        int64_t start = realtime_ns();
        if (!send_command(b->s, BENCH_PRESENT) || !sandbox_next_of_type(b->s, OUT_FRAME, &r, 5000)) break;
        int64_t notice = realtime_ns();
        if (!frame_file_read(&b->frame, &copy) || copy.pixels.size() != bytes) break;
        int64_t done = realtime_ns();
        if (i >= PRESENT_WARM_UP) sent.push_back(start), noticed.push_back(notice), held.push_back(done);
        usleep(ROUND_TRIP_GAP_US);
    }
    std::vector<int64_t> stamps;  // the guest's came, done of each counted present
    if (sent.size() == (size_t)PRESENTS && send_command(b->s, BENCH_PRESENT_STAMPS, PRESENT_WARM_UP, PRESENTS)) {
        while (stamps.size() < 2 * sent.size()) {
            std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "stamps", 5000), 1);
            if (v.size() < 3) break;
            stamps.insert(stamps.end(), v.begin() + 1, v.end());
        }
    }
    delete b;
    if (stamps.size() != 2 * sent.size()) return out;
    for (size_t i = 0; i < sent.size(); i++) {
        int64_t came = stamps[2 * i], called = stamps[2 * i + 1];
        out.total.push_back((double)(held[i] - sent[i]) / 1000.0);
        out.deliver.push_back((double)(came - sent[i]) / 1000.0);
        out.notice.push_back((double)(noticed[i] - came) / 1000.0);
        out.call.push_back((double)(called - came) / 1000.0);
        out.read.push_back((double)(held[i] - noticed[i]) / 1000.0);
    }
    return out;
}

int bench_present() {
    const size_t bytes = (size_t)BENCH_FRAME_W * BENCH_FRAME_H * 4;
    present_phases samples = present_round_trips();
    // Again with both processes on one processor, where the 5 MiB stay in its caches.
    present_phases pinned;
    on_one_cpu([](void* data) { *(present_phases*)data = present_round_trips(); }, &pinned);

    // The baseline: the two copies of the path (wasm memory into the mapping, the
    // mapping into the parent's buffer) and one raw round trip, each measured here.
    scratch_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 0, 0)) return 1;
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    uint8_t* pixels = frame.map + FRAME_HEADER_BYTES;
    std::vector<double> copy_in, copy_out;
    for (int i = 0; i < PRESENTS + PRESENT_WARM_UP; i++) {
        source[0] = (uint8_t)i;
        int64_t t0 = now_ns();
        memcpy(pixels, source.data(), bytes);
        int64_t t1 = now_ns();
        memcpy(target.data(), pixels, bytes);
        int64_t t2 = now_ns();
        if (i >= PRESENT_WARM_UP) {
            copy_in.push_back((double)(t1 - t0) / 1000.0);
            copy_out.push_back((double)(t2 - t1) / 1000.0);
        }
        usleep(ROUND_TRIP_GAP_US);
    }
    frame_file_close(&frame);
    std::vector<double> rt = pipe_echo(1000);
    double baseline = median(copy_in) + median(copy_out) + median(rt);
    result("present_p50_us", percentile(samples.total, 50));
    result("present_p99_us", percentile(samples.total, 99));
    result("present_deliver_us", median(samples.deliver));
    result("present_call_us", median(samples.call));
    result("present_notice_us", median(samples.notice));
    result("present_read_us", median(samples.read));
    result("present_copy_in_us", median(copy_in));
    result("present_copy_out_us", median(copy_out));
    result("present_echo_us", median(rt));
    result("present_baseline_us", baseline);
    result("present_one_cpu_p50_us", percentile(pinned.total, 50));
    result("present_one_cpu_deliver_us", median(pinned.deliver));
    result("present_one_cpu_call_us", median(pinned.call));
    result("present_one_cpu_notice_us", median(pinned.notice));
    result("present_one_cpu_read_us", median(pinned.read));
    return samples.total.empty() ? 1 : 0;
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
// The parent waits blocked in its read, as a parent does, or (through the
// library) in sandbox_next_of_type.

constexpr int LONE_RECORDS = 2000;

int bench_lone() {
    sampled ages[ANSWERERS];
    bool ok = in_turns({STAMPER, DIRECT, LIBRARY}, LONE_RECORDS, lone_age, ages);
    result_percentiles(ages, {{"lone_raw", STAMPER}, {"lone", DIRECT}, {"lone_library", LIBRARY}}, "_ns");
    return ok ? 0 : 1;
}
