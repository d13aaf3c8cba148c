// bench/gpu_bench.cpp: the GPU present read-back of 1280 x 1024 on software Vulkan.
// The baseline is mallowbox-bench-gpu (the library alone); the sandbox side needs
// mallowbox-gpu-test, the test-only build that accepts a software adapter, and
// gpu_guest.wasm. Without them the row says it was not measured.
#include <stdlib.h>
#include <unistd.h>

#include "bench.h"
#include "bench_protocol.h"
#include "support.h"

constexpr int GPU_WARM = 10;
constexpr int GPU_FRAMES = 100;

int bench_gpu() {
    std::string baseline = bin_path("mallowbox-bench-gpu");
    if (file_exists(baseline)) {
        std::string text;
        raw_run({baseline}, &text);
        fputs(text.c_str(), stdout);  // its result lines are ours
        fflush(stdout);
    } else {
        result_text("gpu_bare", "not built (no wgpu-native)");
    }

    std::string program = bin_path("mallowbox-gpu-test");
    if (!file_exists(program) || !file_exists(guest_path("gpu_guest"))) {
        result_text("gpu_sandbox", "not measured: needs the GPU bridge");
        return 0;
    }
    bench_sandbox* b = start_sandbox(program, guest_path("gpu_guest"), "gpu bench ready", 0, 0);
    if (!b) {
        result_text("gpu_sandbox", "not measured: the GPU build did not start");
        return 1;
    }
    send_command(b->s, BENCH_GPU_PRESENT, GPU_WARM + GPU_FRAMES);
    std::vector<int64_t> v = numbers_after(wait_log_prefix(b->s, "gpu", 120000), 1);
    delete b;
    if ((int)v.size() != GPU_WARM + GPU_FRAMES) {
        result_text("gpu_sandbox", "not measured: the guest got no screen (is the software adapter accepted?)");
        return 1;
    }
    std::vector<double> samples(v.begin() + GPU_WARM, v.end());
    result("gpu_sandbox_p50_us", percentile(samples, 50));
    result("gpu_sandbox_p99_us", percentile(samples, 99));
    return 0;
}
