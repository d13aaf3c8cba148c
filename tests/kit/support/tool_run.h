// tests/kit/support/tool_run.h: running the kit's tools from a test: a process
// whose standard output and error go to files, waited for with a time limit, a
// command run through the shell, the frame lines that mallowbox-run --hashes
// prints, its summary's counts and the replay hint of a recording.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A started process, killed (if still running) at the end of scope.
struct tool_process {
    pid_t pid = -1;
    std::string out_path, err_path;  // where its standard output and error go
    int code = -1;                   // exit status once it ended, -1 before
    bool ended = false;

    tool_process() = default;
    tool_process(const tool_process&) = delete;
    ~tool_process();

    // Starts argv with `env` (NAME=value) added; false when it could not start.
    // The same path for both streams shares one descriptor, like 2>&1.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out_path, const std::string& err_path);
    // Waits up to timeout_ms; false when it is still running.
    bool wait(int timeout_ms);
    std::string out() const;
    std::string err() const;
    // Waits up to timeout_ms for its standard output (or error) to hold `text`.
    bool wait_for(const std::string& text, int timeout_ms, bool in_err = false) const;
};

struct tool_result {
    bool ended = false;
    int code = -1;
    std::string out, err;
};

// Runs a tool to its end (at most timeout_ms) in `dir`'s files.
tool_result run_tool(const std::vector<std::string>& argv, const std::string& dir, int timeout_ms = 60000,
                     const std::vector<std::string>& env = {});

// The "frame N HASH" lines of mallowbox-run --hashes, by frame number.
std::map<unsigned, std::string> frame_hashes(const std::string& out);

// mallowbox-run's summary: the frames counted ("frames: N", -1 without it) and
// those of them it could not copy ("missed frames: N", 0 without it).
long counted_frames(const std::string& out);
long missed_frames(const std::string& out);

// The command of a recording's "# replay: ..." line, or "" when it has none.
std::string replay_hint(const std::string& recording);

// Runs a command line through `shell` in `cwd`, as a person pastes it.
tool_result run_shell(const std::string& command, const std::string& cwd, const std::string& dir,
                      int timeout_ms = 60000, const std::string& shell = "/bin/sh");
