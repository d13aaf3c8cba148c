// bench/pacing_bench.cpp: how closely ollix_update keeps to its tick grid at 60 and
// 240 per second, against a bare clock_nanosleep(TIMER_ABSTIME) loop on the same
// grid in this process, run at the same time. The guest times itself with the
// WASI clock (bench_guest.c).
#include <math.h>
#include <time.h>

#include "bench.h"
#include "bench_protocol.h"
#include "support.h"

struct pace_run {
    std::vector<double> late_us;  // lateness of each update against its deadline
    double mean_period_ns = 0;
    int rebases = 0;
};

// The bare loop: sleep to each deadline, read the clock, and re-base the grid
// after a pass that ended past the next deadline, as the sandbox's loop does.
static pace_run bare_loop(int hz, int count) {
    pace_run run;
    int64_t period = 1000000000 / hz;
    int64_t deadline = now_ns() + period, first = 0, last = 0;
    for (int i = 0; i < count; i++) {
        struct timespec until = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        }
        int64_t t = now_ns();
        if (i == 0) first = t;
        last = t;
        run.late_us.push_back((double)(t - deadline) / 1000.0);
        if (now_ns() >= deadline + period) {
            run.rebases++;
            deadline = now_ns() + period;
        } else {
            deadline += period;
        }
    }
    run.mean_period_ns = (double)(last - first) / (count - 1);
    return run;
}

// The guest's loop and the bare loop run at the same time, so that both meet the
// same neighbours on a shared machine; the bare loop runs here while the
// parent library collects the guest's lines.
static bool both_loops(int hz, int count, pace_run* run, pace_run* bare) {
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return false;
    send_command(b->s, BENCH_PACE, (int16_t)hz, (uint16_t)count);
    *bare = bare_loop(hz, count);
    int timeout_ms = count * 1000 / hz * 2 + 10000;
    bool done = false;
    for (;;) {
        std::string line = wait_log_prefix(b->s, "pace ", timeout_ms);
        if (line.empty()) break;
        if (line.compare(0, 9, "pace late") == 0) {
            for (int64_t v : numbers_after(line, 2)) run->late_us.push_back((double)v / 1000.0);
        } else if (line.compare(0, 9, "pace done") == 0) {
            std::vector<int64_t> v = numbers_after(line, 2);
            if (v.size() == 3 && v[0] > 1) {
                run->mean_period_ns = (double)v[1] / (double)(v[0] - 1);
                run->rebases = (int)v[2];
                done = true;
            }
            break;
        }
    }
    delete b;
    return done && (int)run->late_us.size() == count;
}

// The guest's clock read costs something; say how much, since its lateness includes it.
static double guest_clock_ns() {
    bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready", 64, 64);
    if (!b) return -1;
    send_command(b->s, BENCH_CLOCK);
    std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "clock", 10000), 1);
    delete b;
    return v.empty() ? -1 : (double)v[0];
}

constexpr int PACE_REPEATS = 3;  // p99 of a few hundred ticks moves with the neighbours: take the median of three

int bench_pacing() {
    const int rates[2] = {60, 240};
    const int counts[2] = {600, 1200};  // 10 s and 5 s
    int status = 0;
    for (int i = 0; i < 2; i++) {
        int hz = rates[i];
        double nominal = 1e9 / hz;
        std::vector<double> error, p50, p99, max, bare_error, bare_p50, bare_p99, bare_max, rebases;
        for (int rep = 0; rep < PACE_REPEATS; rep++) {
            pace_run bare, guest;
            if (!both_loops(hz, counts[i], &guest, &bare)) {
                status = 1;
                continue;
            }
            error.push_back(fabs(guest.mean_period_ns - nominal) / nominal * 100.0);
            p50.push_back(percentile(guest.late_us, 50));
            p99.push_back(percentile(guest.late_us, 99));
            max.push_back(percentile(guest.late_us, 100));
            rebases.push_back(guest.rebases);
            bare_error.push_back(fabs(bare.mean_period_ns - nominal) / nominal * 100.0);
            bare_p50.push_back(percentile(bare.late_us, 50));
            bare_p99.push_back(percentile(bare.late_us, 99));
            bare_max.push_back(percentile(bare.late_us, 100));
        }
        std::string tag = "pace" + std::to_string(hz);
        result(tag + "_error_pct", median(error));
        result(tag + "_p50_us", median(p50));
        result(tag + "_p99_us", median(p99));
        result(tag + "_max_us", percentile(max, 100));
        result(tag + "_rebases", median(rebases));
        result(tag + "_bare_error_pct", median(bare_error));
        result(tag + "_bare_p50_us", median(bare_p50));
        result(tag + "_bare_p99_us", median(bare_p99));
        result(tag + "_bare_max_us", percentile(bare_max, 100));
    }
    result("pace_guest_clock_ns", guest_clock_ns());
    return status;
}
