// tests/support/harness.cpp: temporary folders, binary paths and running sandboxes.
#include "harness.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Supplies what an end-to-end test needs around it: paths, whole-file reading and writing, a
// temporary folder, and sandboxes. A test that talks to a live sandbox uses `running`, calling
// start before finish or next_log; one that only wants the outcome uses run_to_end, which spawns,
// waits, gathers and frees in one call.
std::string bin_path(const std::string& name) {
    return std::string(MALLOWBOX_BIN_DIR) + "/" + name;
}

std::string guest_path(const std::string& name) {
    return std::string(GUEST_DIR) + "/" + name + ".wasm";
}

temp_dir::temp_dir() {
    char pattern[] = "/tmp/mallowbox-test-XXXXXX";
    // mkdtemp fills in the X's in place, so the pattern is a writable array. On failure the path
    // is /tmp itself, which the destructor recognises and does not remove.
    path = mkdtemp(pattern) ? pattern : "/tmp";
}

temp_dir::~temp_dir() {
    if (path != "/tmp") {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    all << in.rdbuf();
    return all.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// This body runs before the members are destroyed, so the sandbox is freed and the frame file
// closed before `dir` removes the folder.
running::~running() {
    sandbox_free(s);
    frame_file_close(&frame);
}

bool running::start(const std::string& guest, const std::vector<std::string>& extra, uint32_t cap_w,
                    uint32_t cap_h, const spawn_options& base) {
    if (!frame_file_create(&frame, dir.file("frame"), cap_w, cap_h)) return false;
    spawn_options options = base;
    // Replaces any argv in `base`; its other settings are kept.
    options.argv = sandbox_args(program, frame.path, guest_path(guest));
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    s = sandbox_spawn(options);
    return s != nullptr;
}

exit_status running::finish() {
    sandbox_close_input(s);
    return sandbox_wait(s, 5000);
}

std::string running::next_log(int timeout_ms) {
    out_record r;
    if (!sandbox_next_of_type(s, OUT_LOG, &r, timeout_ms)) return "<none>";
    return r.text();
}

std::vector<std::string> stderr_reports(const std::string& err) {
    std::vector<std::string> reports;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // The longer prefix is tested first because a continuation also begins with "mallowbox: ".
        // One with no report before it falls through and starts a report itself.
        if (line.rfind("mallowbox:   ", 0) == 0 && !reports.empty())
            reports.back() += line;
        else if (line.rfind("mallowbox: ", 0) == 0)
            reports.push_back(line);
        at = end;
    }
    return reports;
}

run_result run_to_end(const std::vector<std::string>& args, int timeout_ms, const spawn_options& base,
                      bool close_input) {
    spawn_options options = base;
    options.argv = args;
    run_result result;
    sandbox* s = sandbox_spawn(options);
    if (!s) return result;
    if (close_input) sandbox_close_input(s);
    result.status = sandbox_wait(s, timeout_ms);
    result.err = sandbox_stderr(s);
    // Read after the wait for the process, so a timeout of 0 takes what has already come; it must
    // precede sandbox_free.
    out_record r;
    while (sandbox_next_record(s, &r, 0)) result.records.push_back(r);
    sandbox_free(s);
    return result;
}
