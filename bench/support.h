// bench/support.h: what the benchmark drivers share: the clock, statistics over
// repeated samples, where the built programs and guests are, a child process on
// raw pipes, a plain record reader, and per-process memory and CPU readings.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "parent.h"

// Monotonic clock in nanoseconds.
int64_t now_ns();

// The p-th percentile (0..100) of the samples, nearest rank; 0 for none.
double percentile(std::vector<double> samples, double p);
inline double median(const std::vector<double>& samples) { return percentile(samples, 50); }

// Prints one result line "<name> <value>" on standard output, which the report reads.
void result(const std::string& name, double value);
void result_text(const std::string& name, const std::string& text);

// Paths of what the bench build made (bin/ and guests/ of the build folder).
std::string bin_path(const std::string& name);
std::string guest_path(const std::string& name);
bool file_exists(const std::string& path);

// A scratch folder in /dev/shm (or /tmp), removed with its contents at scope end.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A sandbox on `guest` with a frame file of cap_w x cap_h, started through the
// parent library, that has said "<ready>" (its ollix_init log line). Null on failure.
struct bench_sandbox {
    scratch_dir dir;
    frame_file frame;
    sandbox* s = nullptr;
    ~bench_sandbox();
};
bench_sandbox* start_sandbox(const std::string& program, const std::string& guest, const std::string& ready,
                             uint32_t cap_w, uint32_t cap_h, const std::string& assets = "");

// Sends one pass-through command record.
bool send_command(sandbox* s, uint8_t type, int16_t a = 0, uint16_t len = 0, uint8_t sub = 0);

// Waits for the next log line that starts with `prefix`; "" on timeout.
std::string wait_log_prefix(sandbox* s, const std::string& prefix, int timeout_ms);

// The whitespace-separated integers after the first `skip` words of a line.
std::vector<int64_t> numbers_after(const std::string& text, int skip);

// A child process whose standard input and output are pipes we hold; its
// standard error is ours. For paths that must be read without the parent
// library's decoding thread in the way.
struct raw_child {
    pid_t pid = -1;
    int in_fd = -1;   // we write its standard input
    int out_fd = -1;  // we read its standard output
};
bool raw_spawn(const std::vector<std::string>& argv, raw_child* out);
// Closes both pipes and waits up to timeout_ms, then kills; the exit status or -1.
int raw_finish(raw_child* child, int timeout_ms);
// Runs argv to its end with its standard output read whole into *out; the exit
// status (raw_finish's, within a minute), or -1 when it could not start.
int raw_run(const std::vector<std::string>& argv, std::string* out);
// Runs this program as a helper (mallowbox-bench ARGS...) and returns the value
// of its result line `name`, or -1 when it failed or gave none.
double helper_result(const std::vector<std::string>& args, const std::string& name);

// Writes or reads exactly n bytes; false on end of file or error.
bool write_full(int fd, const void* bytes, size_t n);
bool read_full(int fd, void* bytes, size_t n);

// Resident memory of a process in KiB (VmRSS), or -1.
long rss_kib(pid_t pid);

// CPU time of every thread of a process so far, in nanoseconds, or -1.
int64_t process_cpu_ns(pid_t pid);

// Context switches of every thread of a process so far (voluntary and not), or -1.
int64_t process_switches(pid_t pid);

// Runs fn with this process (and the children it starts) on one processor only.
void on_one_cpu(void (*fn)(void*), void* data);

// Sleeps for ms milliseconds.
void sleep_ms(int ms);
