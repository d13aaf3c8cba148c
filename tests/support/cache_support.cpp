// tests/support/cache_support.cpp: runs on a cache folder, and its entries.
#include "cache_support.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "digest.h"
#include "harness.h"
#include "little_endian.h"
#include "module_cache.h"

// Runs a sandbox on a cache folder and notes, while it is alive, which files it has mapped as
// code. run_on_cache waits for the ready line, reads the process's maps, lets new temporary files
// disappear, and only then closes the input and collects the status. Files are named by device and
// inode, written as the maps file writes them, so that an id from file_id can be compared as text.
// The other functions list the folder and fit an entry's stamp to changed bytes.
std::string file_id(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "";
    char id[64];
    snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev), (unsigned long)st.st_ino);
    return id;
}

bool cache_run::maps(const std::string& path) const {
    std::string id = file_id(path);
    // A path that cannot be looked up has an empty id and counts as not mapped.
    return !id.empty() && std::find(code.begin(), code.end(), id) != code.end();
}

// The files `pid` maps executable, as "dev:inode" and as their paths
// (/proc/<pid>/maps: "start-end perms offset dev inode path").
static void code_files(pid_t pid, cache_run* run) {
    std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        char perms[8] = "", dev[32] = "";
        unsigned long offset = 0, inode = 0;
        // Filled by %n with the offset where the path starts. sscanf does not count %n, so four
        // conversions are a full match, and taking the rest of the line keeps paths with spaces
        // whole.
        int path_at = 0;
        if (sscanf(line.c_str(), "%*s %7s %lx %31s %lu %n", perms, &offset, dev, &inode, &path_at) < 4 ||
            perms[2] != 'x' || inode == 0)
            continue;
        // Both lists grow together, so one index means the same mapping in each. A file with
        // several executable mappings appears several times.
        run->code.push_back(std::string(dev) + ":" + std::to_string(inode));
        run->code_paths.push_back(path_at > 0 ? line.substr((size_t)path_at) : "");
    }
}

// The temporary entries in the folder.
static size_t temporary_files(const std::string& cache) {
    size_t n = 0;
    for (const std::string& name : names_in(cache)) n += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    return n;
}

cache_run run_on_cache(const std::string& module, const std::string& cache, const std::vector<std::string>& wrapper,
                       const std::string& ready) {
    cache_run run;
    // Counted before the spawn, so that temporary files already lying in the folder are not waited
    // for below.
    const size_t temporary_before = cache.empty() ? 0 : temporary_files(cache);
    temp_dir dir;
    frame_file frame;
    if (!frame_file_create(&frame, dir.file("frame"), 8, 8)) return run;
    spawn_options options;
    options.argv = wrapper;
    for (const std::string& a : sandbox_args(bin_path("mallowbox"), frame.path, module, "", "", cache))
        options.argv.push_back(a);
    sandbox* s = sandbox_spawn(options);
    if (s) {
        // With an empty `ready`, `started` stays false: the mappings are not read and the wait for
        // temporary files is skipped.
        run.started = !ready.empty() && sandbox_wait_log(s, ready, 60000);
        if (run.started) code_files(s->pid, &run);
        // A new entry is put in place soon after the start; its end would wait for
        // it a second at most, which a loaded machine may need more than.
        for (int waited = 0; run.started && !cache.empty() && temporary_files(cache) > temporary_before &&
                             waited < 30000;
             waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sandbox_close_input(s);
        run.status = sandbox_wait(s, 30000);
        run.err = sandbox_stderr(s);
        sandbox_free(s);
    }
    frame_file_close(&frame);
    return run;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes lists comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> entries_in(const std::string& cache) {
    std::vector<std::string> entries;
    // A key of 64 characters and the 9 of ".compiled"; what the key's characters are is not
    // checked.
    for (const std::string& name : names_in(cache))
        if (name.size() == 64 + 9 && name.compare(64, 9, ".compiled") == 0) entries.push_back(name);
    return entries;
}

bool restamp(const std::string& entry) {
    std::string bytes = read_file(entry);
    // An entry no longer than a stamp has no payload to sum and is left as it was.
    if (bytes.size() <= sizeof(mallowbox::cache_stamp)) return false;
    size_t payload = bytes.size() - sizeof(mallowbox::cache_stamp);
    uint8_t* stamp = (uint8_t*)&bytes[payload];
    store_u64le(stamp + offsetof(mallowbox::cache_stamp, payload_bytes), payload);
    // The sum covers only the bytes before the stamp, so the size just stored does not affect it.
    store_u64le(stamp + offsetof(mallowbox::cache_stamp, checksum),
                mallowbox::checksum64((const uint8_t*)bytes.data(), payload));
    return write_file(entry, bytes);
}

std::vector<std::string> without_new_processes() {
    return {bin_path("no_new_processes")};
}
