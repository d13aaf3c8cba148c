// tests/support/harness.h: what the end-to-end tests share: temporary folders,
// the paths of the built binaries and guests, and a running sandbox that is
// cleaned up with its test.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "frame_file.h"
#include "parent.h"

// Where the build put the binaries and the guest modules.
std::string bin_path(const std::string& name);
std::string guest_path(const std::string& name);  // guests/<name>.wasm

// A fresh folder under /tmp, removed with everything in it at the end of scope.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Writes bytes to a file; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A sandbox on a guest, with its own frame-buffer file, ended with the test.
struct running {
    temp_dir dir;
    frame_file frame;
    sandbox* s = nullptr;
    std::string program = bin_path("mallowbox");  // the sandbox that start runs (a path)

    running() = default;
    running(const running&) = delete;
    ~running();

    // Starts `program` on guests/<guest>.wasm with extra command-line arguments
    // appended; capacity as in frame_file_create. False when it could not start.
    bool start(const std::string& guest, const std::vector<std::string>& extra = {},
               uint32_t cap_w = 64, uint32_t cap_h = 64, const spawn_options& base = {});

    // Ends its input and waits for the exit status (5 s).
    exit_status finish();

    // The next log line's text, or "<none>" after timeout_ms.
    std::string next_log(int timeout_ms = 5000);
};

// The reports on a sandbox's standard error, in order: each a line of its own
// ("mallowbox: <what>...") with the lines that continue it ("mallowbox:   ..."),
// newlines included. Lines of others (a library's) are left out.
std::vector<std::string> stderr_reports(const std::string& err);

// Runs mallowbox with these arguments to its end and returns its status and
// standard error. Its input is closed at once (the parent has nothing to say)
// or, with close_input false, left open until the process has ended by itself.
struct run_result {
    exit_status status;
    std::string err;
    std::vector<out_record> records;
};
run_result run_to_end(const std::vector<std::string>& args, int timeout_ms = 20000,
                      const spawn_options& base = {}, bool close_input = true);
