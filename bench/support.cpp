// bench/support.cpp: the drivers' shared helpers: clock, statistics, paths,
// sandboxes through the parent library, raw child processes, /proc readings.
#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "frame_file.h"

int64_t now_ns() {
    // The monotonic clock does not jump when the wall clock is set, so differences between two
    // readings are usable as durations and deadlines. The cast comes before the multiply so the
    // product is formed in 64 bits.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// The samples come in by value, so sorting here leaves the caller's order alone.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Adding just under one and truncating rounds the rank up. With 5 samples and p = 50, 2.5
    // becomes 3.499999 and rank 3, the middle one; with 4 samples, 2.0 becomes 2.999999 and rank
    // 2, so the lower of the two middle samples is returned, not their mean. At p = 0 the rank
    // truncates to 0, which the clamp below lifts to 1.
    size_t rank = (size_t)(p / 100.0 * (double)samples.size() + 0.999999);
    if (rank < 1) rank = 1;
    if (rank > samples.size()) rank = samples.size();
    return samples[rank - 1];
}

void result(const std::string& name, double value) {
    // Six significant digits are kept, so 1234567 is printed as 1.23457e+06. helper_result parses
    // this same "name value" form.
    printf("%s %.6g\n", name.c_str(), value);
    fflush(stdout);
}

void result_text(const std::string& name, const std::string& text) {
    printf("%s %s\n", name.c_str(), text.c_str());
    fflush(stdout);
}

std::string bin_path(const std::string& name) {
    return std::string(BENCH_BIN_DIR) + "/" + name;
}

std::string guest_path(const std::string& name) {
    return std::string(BENCH_GUEST_DIR) + "/" + name + ".wasm";
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- scratch folders ----------------------------------------------------------------

scratch_dir::scratch_dir() {
    // Frame files live in memory, as a front end would keep them.
    const char* base = file_exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/mallowbox-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer. On
    // failure path stays empty, which start_sandbox checks and the destructor takes to mean there
    // is nothing to remove.
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) path = buffer.data();
}

static void remove_tree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir) {
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow symbolic links, so a link to a folder is unlinked itself and
            // the folder it points to is not entered.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    // rmdir only removes an empty folder, so this has to follow the loop that deletes the
    // contents.
    rmdir(path.c_str());
}

scratch_dir::~scratch_dir() {
    if (!path.empty()) remove_tree(path);
}

// ---- sandboxes through the parent library ----------------------------------------------

bench_sandbox::~bench_sandbox() {
    // The sandbox is released before the frame file it was started with is closed. The folder goes
    // last, because the member dir is destroyed after this body has run.
    if (s) sandbox_free(s);
    frame_file_close(&frame);
}

bench_sandbox* start_sandbox(const std::string& program, const std::string& guest, const std::string& ready,
                             uint32_t cap_w, uint32_t cap_h, const std::string& assets) {
    bench_sandbox* b = new bench_sandbox;
    if (b->dir.path.empty() || !frame_file_create(&b->frame, b->dir.file("frame"), cap_w, cap_h)) {
        delete b;
        return nullptr;
    }
    spawn_options options;
    options.argv = sandbox_args(program, b->frame.path, guest, assets);
    b->s = sandbox_spawn(options);
    // Waits up to a minute for the ready line. On failure the sandbox's standard error is printed
    // before the delete, which frees the sandbox holding it.
    if (!b->s || !sandbox_wait_log(b->s, ready, 60000)) {
        if (b->s) fprintf(stderr, "bench: %s did not start: %s\n", guest.c_str(), sandbox_stderr(b->s).c_str());
        delete b;
        return nullptr;
    }
    return b;
}

bool send_command(sandbox* s, uint8_t type, int16_t a, uint16_t len, uint8_t sub) {
    // sandbox_send takes sub and len ahead of a, unlike this function's own parameters; its last
    // argument is fixed at 0.
    return sandbox_send(s, type, sub, len, a, 0);
}

std::string wait_log_prefix(sandbox* s, const std::string& prefix, int timeout_ms) {
    int64_t until = now_ns() + (int64_t)timeout_ms * 1000000;
    out_record r;
    for (;;) {
        // The time left is worked out again on each pass, so a stream of other log lines cannot
        // stretch the total wait. Lines that do not match are dropped, so a later call will not
        // see them.
        int left = (int)((until - now_ns()) / 1000000);
        if (left < 0) return "";
        if (!sandbox_next_of_type(s, OUT_LOG, &r, left)) return "";
        std::string text = r.text();
        if (text.compare(0, prefix.size(), prefix) == 0) return text;
    }
}

std::vector<int64_t> numbers_after(const std::string& text, int skip) {
    std::istringstream in(text);
    std::string word;
    std::vector<int64_t> values;
    // The count is tested before the read, so no word beyond the skipped ones is consumed. "ready
    // 3 7" with skip 1 gives 3 and 7; a word that does not start with a number gives 0.
    for (int i = 0; i < skip && in >> word; i++) {
    }
    while (in >> word) values.push_back(strtoll(word.c_str(), nullptr, 10));
    return values;
}

// ---- raw children ---------------------------------------------------------------------

bool raw_spawn(const std::vector<std::string>& argv, raw_child* out) {
    int in[2], outp[2];
    // Close-on-exec keeps these ends out of other programs started later, where a stray copy would
    // hold back end of file. The copies dup2 makes on 0 and 1 do not carry the flag, so the child
    // keeps those.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(outp, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return false;
    }
    // The argument array is built before the fork so the child need not allocate memory, which may
    // deadlock if another thread held the allocator's lock. It points into argv's strings.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    // Process-wide and left in place: writing to a child that has ended then fails with an error,
    // which write_full returns as false, rather than killing the driver.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]), close(in[1]), close(outp[0]), close(outp[1]);
        return false;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(outp[1], 1);
        // An ignored signal stays ignored across exec, so the child restores the default first.
        signal(SIGPIPE, SIG_DFL);
        // execv does not search PATH, so argv[0] must be a path. If it fails the child exits with
        // 127, which raw_finish returns like any other exit status.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends; while it held the write end, reading
    // out_fd would never reach end of file.
    close(in[0]);
    close(outp[1]);
    out->pid = pid;
    out->in_fd = in[1];
    out->out_fd = outp[0];
    return true;
}

int raw_finish(raw_child* child, int timeout_ms) {
    // Closing the child's input first lets a program that reads until end of file finish by
    // itself.
    if (child->in_fd >= 0) close(child->in_fd);
    child->in_fd = -1;
    int status = -1;
    int64_t until = now_ns() + (int64_t)timeout_ms * 1000000;
    for (;;) {
        int raw = 0;
        pid_t got = waitpid(child->pid, &raw, WNOHANG);
        if (got == child->pid) {
            // A child ended by a signal gives -1, the same as one killed here at the deadline.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        if (now_ns() > until) {
            kill(child->pid, SIGKILL);
            // This blocking wait reaps the killed child so that it does not remain as a zombie.
            waitpid(child->pid, &raw, 0);
            break;
        }
        // Keep draining so a writer blocked on a full pipe can end.
        char buffer[65536];
        // The one-millisecond poll also paces the loop while the pipe is quiet. Drained bytes are
        // thrown away, so a caller that wants the output must read it before calling raw_finish.
        struct pollfd p = {child->out_fd, POLLIN, 0};
        if (child->out_fd >= 0 && poll(&p, 1, 1) > 0 && read(child->out_fd, buffer, sizeof buffer) <= 0) {
            close(child->out_fd);
            child->out_fd = -1;
        }
    }
    if (child->out_fd >= 0) close(child->out_fd);
    child->out_fd = -1;
    return status;
}

int raw_run(const std::vector<std::string>& argv, std::string* out) {
    raw_child child;
    if (!raw_spawn(argv, &child)) return -1;
    char buffer[4096];
    // Appends to whatever *out already holds and reads until the child closes its output;
    // raw_finish's minute starts only after that. The child's input stays open meanwhile, so argv
    // must not be a program that waits for end of input.
    for (ssize_t got; (got = read(child.out_fd, buffer, sizeof buffer)) > 0;) out->append(buffer, (size_t)got);
    return raw_finish(&child, 60000);
}

double helper_result(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {bin_path("mallowbox-bench")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    int status = raw_run(argv, &text);
    size_t at = text.find(name + " ");
    // A nonzero exit discards the value even if the result line was printed.
    return status == 0 && at != std::string::npos ? atof(text.c_str() + at + name.size() + 1) : -1;
}

bool write_full(int fd, const void* bytes, size_t n) {
    const uint8_t* p = (const uint8_t*)bytes;
    while (n > 0) {
        ssize_t wrote = write(fd, p, n);
        // A call interrupted by a signal before moving any data is retried, and a short write
        // continues from where it stopped. On false, part of the data may already have gone out.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        p += wrote;
        n -= (size_t)wrote;
    }
    return true;
}

bool read_full(int fd, void* bytes, size_t n) {
    uint8_t* p = (uint8_t*)bytes;
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        // End of file part way through also returns false, with the bytes read so far left in the
        // buffer.
        if (got <= 0) return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

// ---- /proc ------------------------------------------------------------------------------

long rss_kib(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    char text[256];
    long kib = -1;
    // kib keeps its -1 if no VmRSS line is found, as for a process that has exited but is not yet
    // reaped.
    while (fgets(text, sizeof text, f))
        if (sscanf(text, "VmRSS: %ld", &kib) == 1) break;
    fclose(f);
    return kib;
}

// The sum of `read_one` over the file `name` of every thread of `pid`; -1 when
// the process is gone.
static int64_t sum_over_threads(pid_t pid, const char* name, int64_t (*read_one)(FILE*)) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    int64_t total = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = fopen((tasks + "/" + e->d_name + "/" + name).c_str(), "r");
        // A thread can end between the listing and the open; it is skipped. Only threads still
        // listed count, so the total can drop between two readings when threads exit.
        if (!f) continue;
        total += read_one(f);
        fclose(f);
    }
    closedir(dir);
    return total;
}

int64_t process_cpu_ns(pid_t pid) {
    return sum_over_threads(pid, "schedstat", [](FILE* f) -> int64_t {
        long long on_cpu = 0;
        // The first field of schedstat is the time spent on the processor, in nanoseconds.
        return fscanf(f, "%lld", &on_cpu) == 1 ? on_cpu : 0;
    });
}

int64_t process_switches(pid_t pid) {
    return sum_over_threads(pid, "status", [](FILE* f) -> int64_t {
        char text[256];
        long long n = 0;
        int64_t switches = 0;
        // sscanf matches from the start of the line, so the first pattern cannot match the
        // "nonvoluntary" line and neither count is added twice. A thread with 12 and 3 adds 15.
        while (fgets(text, sizeof text, f))
            if (sscanf(text, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                sscanf(text, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                switches += n;
        return switches;
    });
}

void on_one_cpu(void (*fn)(void*), void* data) {
    cpu_set_t all, one;
    // Pid 0 means the calling thread. Threads and children started inside fn inherit the narrowed
    // mask and keep it after the restore below; threads already running are not affected.
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    // Takes the lowest processor the current mask allows, since processor 0 may be outside it.
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    fn(data);
    sched_setaffinity(0, sizeof all, &all);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
