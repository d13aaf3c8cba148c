// tests/support/cache_support.h: what the module cache's tests share: a game
// started on a cache folder and looked at while it runs (did it start, which
// files does it map as code), the folder's entries, and an entry's stamp
// rewritten to fit bytes a test has changed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "parent.h"

// One run of mallowbox on `module` with -cache `cache` (none when it is ""),
// started through `wrapper` (programs put before it: no_new_processes, prlimit),
// its input open until the log line `ready` came (with "": until its end).
struct cache_run {
    bool started = false;  // the game's log line `ready` came
    exit_status status;
    std::string err;                 // its standard error, whole
    std::vector<std::string> code;   // "dev:inode" of every file it mapped executable once started
    std::vector<std::string> code_paths;  // and their paths, as /proc/<pid>/maps shows them
    bool maps(const std::string& path) const;  // whether `path`'s inode is among them
};
cache_run run_on_cache(const std::string& module, const std::string& cache,
                       const std::vector<std::string>& wrapper = {}, const std::string& ready = "probe ready");

// The folder's entries ("<key>.compiled"), and all its names, sorted.
std::vector<std::string> entries_in(const std::string& cache);
std::vector<std::string> names_in(const std::string& dir);

// "dev:inode" of the file at `path` (not followed), or "" when there is none.
std::string file_id(const std::string& path);

// Writes a new stamp at the end of `entry` for the bytes before it, keeping its
// magic and key: what a test changed then passes the checksum.
bool restamp(const std::string& entry);

// The wrapper that lets mallowbox start no process (tests/support/no_new_processes.cpp).
std::vector<std::string> without_new_processes();
