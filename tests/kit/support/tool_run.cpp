// tests/kit/support/tool_run.cpp: tool processes with their output in files.
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "harness.h"

// Runs a command-line tool as a child process whose stdout and stderr go to files, so its output
// can be read while it runs and after it ends. A process is started once, then polled through wait
// or wait_for, both of which give up at a deadline. run_tool does the whole round and returns the
// exit code and both texts. The functions at the end pick frame hashes and summary counts out of
// such a text.
extern char** environ;

// Kills and reaps a child that wait has not seen end, so none outlives its object. Once ended is
// set the pid is already reaped and must not be signalled, as the system may reuse it.
tool_process::~tool_process() {
    if (pid > 0 && !ended) {
        kill(pid, SIGKILL);
        int raw;
        waitpid(pid, &raw, 0);
    }
}

bool tool_process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& out_file, const std::string& err_file) {
    out_path = out_file;
    err_path = err_file;
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back((char*)a.c_str());
    args.push_back(nullptr);
    // Ours first: getenv takes the first entry of a name.
    for (const std::string& e : env) envp.push_back((char*)e.c_str());
    for (char** e = environ; *e; e++) envp.push_back(*e);
    envp.push_back(nullptr);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed outright leaves no tool behind
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // One file for both is one descriptor, as 2>&1 makes it.
        int err = err_path == out_path ? dup(out) : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = open("/dev/null", O_RDONLY);
        // The child leaves by _exit, so it neither runs the parent's exit handlers nor flushes its
        // copied buffers. start has returned true by then; a failure here shows only as code 126,
        // or 127 if execve fails.
        if (out < 0 || err < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return true;
}

// Polls without blocking. A timeout returns false and leaves the child running, so wait can be
// called again. Death by signal gives 128 plus its number: SIGKILL, 9, gives 137.
bool tool_process::wait(int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ended) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            ended = true;
            code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string tool_process::out() const {
    return read_file(out_path);
}

std::string tool_process::err() const {
    return read_file(err_path);
}

bool tool_process::wait_for(const std::string& text, int timeout_ms, bool in_err) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if ((in_err ? err() : out()).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

tool_result run_tool(const std::vector<std::string>& argv, const std::string& dir, int timeout_ms,
                     const std::vector<std::string>& env) {
    static int runs = 0;
    std::string base = dir + "/run" + std::to_string(runs++);
    tool_result result;
    tool_process p;
    if (!p.start(argv, env, base + ".out", base + ".err")) return result;
    // After a timeout the result holds what was written so far, and p's destructor kills the tool
    // on return.
    result.ended = p.wait(timeout_ms);
    result.code = p.code;
    result.out = p.out();
    result.err = p.err();
    return result;
}

std::string replay_hint(const std::string& recording) {
    const std::string mark = "# replay: ";
    size_t at = recording.find(mark);
    if (at == std::string::npos) return "";
    at += mark.size();
    // Without a newline the count is huge and substr stops at the end of the text.
    return recording.substr(at, recording.find('\n', at) - at);
}

tool_result run_shell(const std::string& command, const std::string& cwd, const std::string& dir, int timeout_ms,
                      const std::string& shell) {
    // The shell takes cwd as $0, so spaces or quotes in the path need no escaping.
    return run_tool({shell, "-c", "cd \"$0\" && " + command, cwd}, dir, timeout_ms);
}

std::map<unsigned, std::string> frame_hashes(const std::string& out) {
    std::map<unsigned, std::string> hashes;
    std::istringstream in(out);
    std::string word, hash;
    unsigned number;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (words >> word >> number >> hash && word == "frame" && hash.size() == 16) hashes[number] = hash;
    }
    return hashes;
}

// The number after `label` at the start of a line of out, or `none`.
static long summary_count(const std::string& out, const std::string& label, long none) {
    // The added newline lets a label match on the first line too, and shifts positions by one, so
    // at is where the label starts in out itself.
    size_t at = ("\n" + out).find("\n" + label);
    return at == std::string::npos ? none : atol(out.c_str() + at + label.size());
}

long counted_frames(const std::string& out) {
    return summary_count(out, "frames: ", -1);
}

long missed_frames(const std::string& out) {
    return summary_count(out, "missed frames: ", 0);
}
