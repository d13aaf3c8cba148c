// bench/replay_bench.cpp: a 100 s session of breakout (6,000 steps at 60 a
// second, generated) replayed headless by mallowbox-run, parent-clocked, with
// --hashes as a golden test runs it and without, every process of it on one
// processor: the frames per second (start-up included) and the speed-up against
// real time, beside the game's own cost of an update measured inside the same
// run (bench/guests/breakout_timed.c).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "support.h"

constexpr int REPLAY_RATE = 60;
constexpr int REPLAY_STEPS = 6000;  // 100 s of the game's time
constexpr int REPLAY_RUNS = 3;

// A session of play that goes on for REPLAY_STEPS steps: every 300 steps a
// press of space (which starts, serves or goes on after a lost game), the
// paddle pushed left and right, and the pointer put somewhere.
static std::string generated_session() {
    std::ostringstream s;
    s << "# " << REPLAY_STEPS << " steps of breakout for bench/replay_bench.cpp\n";
    for (int base = 0; base < REPLAY_STEPS; base += 300) {
        const struct {
            int at;
            const char* record;
        } lines[] = {{10, "key space down"}, {12, "key space up"},  {40, "key right down"}, {70, "key right up"},
                     {100, "key left down"}, {140, "key left up"},  {170, "key right down"}, {200, "key right up"},
                     {230, "key left down"}, {260, "key left up"}};
        for (const auto& l : lines) s << "step " << base + l.at << " " << l.record << "\n";
        s << "step " << base + 280 << " point " << (base / 300 * 37) % 300 << " 120\n";
    }
    s << "step " << REPLAY_STEPS << " end\n";
    return s.str();
}

struct timed_command {
    std::vector<std::string> argv;
    std::string out_path;  // its standard output
    double seconds = -1;   // the wall time, or -1 when it did not run or ended badly
};

// Runs the command to its end (called on one processor: the child inherits it).
static void run_command(void* data) {
    timed_command* c = (timed_command*)data;
    std::vector<char*> args;
    for (const std::string& a : c->argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    int64_t start = now_ns();
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        int fd = open(c->out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) c->seconds = (now_ns() - start) / 1e9;
}

// Runs argv with every thread of it on one processor (as taskset -c 0 does),
// its standard output into `out_path`. The wall time in seconds, or -1.
static double timed_run(const std::vector<std::string>& argv, const std::string& out_path) {
    timed_command c;
    c.argv = argv;
    c.out_path = out_path;
    on_one_cpu(run_command, &c);
    return c.seconds;
}

static std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The frames the run counted and the game's own time in ollix_update (the last
// "breakout-timed:" line); false when the output lacks either.
static bool read_run(const std::string& out, long* frames, long* updates, double* update_us) {
    size_t at = out.find("\nframes: ");
    size_t timed = out.rfind("log: breakout-timed: ");
    if (at == std::string::npos || timed == std::string::npos) return false;
    *frames = atol(out.c_str() + at + 9);
    unsigned long n = 0, us = 0;
    if (sscanf(out.c_str() + timed, "log: breakout-timed: %lu updates, %lu us", &n, &us) != 2) return false;
    *updates = (long)n;
    *update_us = (double)us;
    return true;
}

// One kind of replay, REPLAY_RUNS times: its median figures under `tag`.
static bool measure(const std::string& tag, const std::vector<std::string>& replay, const scratch_dir& dir) {
    std::vector<std::string> start_only = replay;
    start_only.insert(start_only.end(), {"--frames", "1"});
    std::vector<double> walls, starts, fps, update_us_each, shares;
    long frames = 0;
    for (int i = 0; i < REPLAY_RUNS; i++) {
        double start_s = timed_run(start_only, dir.file("start.out"));
        double wall = timed_run(replay, dir.file("replay.out"));
        long updates = 0;
        double update_us = 0;
        if (start_s < 0 || wall < 0 || !read_run(read_all(dir.file("replay.out")), &frames, &updates, &update_us) ||
            updates <= 0) {
            fprintf(stderr, "replay: the run failed (output in %s)\n", dir.file("replay.out").c_str());
            return false;
        }
        walls.push_back(wall);
        starts.push_back(start_s);
        fps.push_back((double)frames / wall);
        update_us_each.push_back(update_us / (double)updates);
        shares.push_back(update_us / 1e6 / wall);
    }
    result(tag + "_frames", (double)frames);
    result(tag + "_wall_s", median(walls));
    result(tag + "_startup_s", median(starts));
    result(tag + "_fps", median(fps));
    result(tag + "_speedup", (double)REPLAY_STEPS / REPLAY_RATE / median(walls));
    result(tag + "_update_us", median(update_us_each));
    result(tag + "_update_share_pct", 100 * median(shares));
    return true;
}

int bench_replay() {
    scratch_dir dir;
    std::string session = dir.file("session");
    {
        std::ofstream out(session);
        out << generated_session();
    }
    std::vector<std::string> replay = {bin_path("mallowbox-run"), guest_path("breakout_timed"), "--assets",
                                       BENCH_ASSETS_DIR, "--replay", session};
    result("replay_steps", REPLAY_STEPS);
    // As a golden test runs it (every frame hashed), and the replay alone.
    std::vector<std::string> hashed = replay;
    hashed.push_back("--hashes");
    if (!measure("replay", hashed, dir)) return 1;
    return measure("replay_plain", replay, dir) ? 0 : 1;
}
