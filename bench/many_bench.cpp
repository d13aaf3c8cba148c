// bench/many_bench.cpp: many sandboxes side by side. 1, 4 and 16 guests draw and
// present 640 x 480 at 60 per second; per guest we read its CPU time (every
// thread of the process) and count the frames that reached the parent against
// the ticks of the window.
#include <stdio.h>

#include <memory>

#include "bench.h"
#include "bench_protocol.h"
#include "support.h"

constexpr int MANY_RATE = 60;
constexpr int MANY_WARM_MS = 1000;
constexpr int MANY_WINDOW_MS = 5000;

// Frames announced so far: the OUT_FRAME records the parent library has read.
static int64_t count_frames(sandbox* s) {
    return (int64_t)sandbox_counts(s).frames;
}

int bench_many() {
    const int counts[3] = {1, 4, 16};
    for (int n : counts) {
        std::vector<std::unique_ptr<bench_sandbox>> guests;
        for (int i = 0; i < n; i++) {
            bench_sandbox* b = start_sandbox(bin_path("mallowbox"), guest_path("bench_guest"), "bench ready",
                                             BENCH_ANIMATE_W, BENCH_ANIMATE_H);
            if (!b) return 1;
            guests.emplace_back(b);
        }
        for (auto& g : guests) send_command(g->s, BENCH_ANIMATE, MANY_RATE);
        sleep_ms(MANY_WARM_MS);
        // Each guest's window runs from its first reading to its second, so the
        // time spent reading the others is counted for nobody.
        std::vector<int64_t> cpu0, t0;
        std::vector<int64_t> frames0;
        for (auto& g : guests) {
            frames0.push_back(count_frames(g->s));
            cpu0.push_back(process_cpu_ns(g->s->pid));
            t0.push_back(now_ns());
        }
        sleep_ms(MANY_WINDOW_MS);
        std::vector<double> cpu_pct, missed;
        double expected_sum = 0;
        for (size_t i = 0; i < guests.size(); i++) {
            int64_t frames = count_frames(guests[i]->s) - frames0[i];
            int64_t cpu = process_cpu_ns(guests[i]->s->pid) - cpu0[i];
            double seconds = (double)(now_ns() - t0[i]) / 1e9;
            cpu_pct.push_back((double)cpu / 1e9 / seconds * 100.0);
            // A frame still in the pipe at either reading moves one tick between windows.
            double expected = seconds * MANY_RATE;
            expected_sum += expected;
            missed.push_back(expected - (double)frames > 1.0 ? expected - (double)frames : 0);
        }
        double expected = expected_sum / n;
        std::string tag = "many" + std::to_string(n);
        result(tag + "_cpu_pct", median(cpu_pct));
        result(tag + "_cpu_pct_max", percentile(cpu_pct, 100));
        double total_missed = 0;
        for (double m : missed) total_missed += m;
        result(tag + "_missed_per_guest", total_missed / n);
        result(tag + "_ticks_per_guest", expected);
    }
    return 0;
}
