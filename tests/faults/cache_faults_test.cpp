// tests/faults/cache_faults_test.cpp: faults of the compiled-module cache's
// folder. One that cannot be written (a full disk, a read-only file system, a
// file-size limit that takes no byte or the code but not its stamp) only loses
// the speed-up: the game starts, the line says why, nothing is left behind, and
// a read-only folder still serves what it holds; one mounted noexec still works. Many sandboxes missing at once
// leave one good entry; the folder is cut back to its bound, oldest first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "cache_support.h"
#include "harness.h"
#include "module_cache.h"

namespace {

// A run's outcome as one text: whether it started, its status, its standard
// error and what the folder holds after it, for runs made in a child process.
std::string outcome(const cache_run& run, const std::string& folder) {
    std::string names;
    for (const std::string& n : names_in(folder)) names += n + " ";
    return std::string(run.started ? "started" : "did not start") + ", status " + std::to_string(run.status.code) +
           ", folder [" + names + "]\n" + run.err;
}

// Runs `body` in a child process of its own mount namespace (root only) and
// returns what it wrote, or "skip" where no such namespace can be made.
std::string in_mount_namespace(const std::function<std::string()>& body) {
    int answer[2];
    if (pipe(answer) != 0) return "no pipe";
    pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        close(answer[0]);
        std::string result = "skip";
        if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            result = body();
        if (write(answer[1], result.data(), result.size()) < 0) _exit(2);
        _exit(0);
    }
    close(answer[1]);
    std::string result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(answer[0], buffer, sizeof buffer)) > 0) result.append(buffer, (size_t)got);
    close(answer[0]);
    waitpid(child, nullptr, 0);
    return result;
}

// The probe's good entry, made in a folder of its own: its path.
std::string probe_entry(const temp_dir& dir) {
    const std::string folder = dir.file("made");
    mkdir(folder.c_str(), 0700);
    cache_run run = run_on_cache(guest_path("probe"), folder);
    std::vector<std::string> entries = entries_in(folder);
    return run.started && entries.size() == 1 ? folder + "/" + entries[0] : "";
}

}  // namespace

TEST(CacheFaults, AFolderThatCannotBeWrittenOnlyLosesTheSpeedUp) {
    temp_dir dir;
    const std::string entry = probe_entry(dir);
    ASSERT_FALSE(entry.empty());
    const std::string payload = std::to_string(read_file(entry).size() - sizeof(mallowbox::cache_stamp));
    const std::string cache = dir.file("cache");
    const std::string line = "mallowbox: cache: can't write an entry in " + cache;

    // A file-size limit: no byte of a file, or the code but not its stamp. The
    // compiler's file then goes into memory, or the code through its socket.
    for (const std::string& limit : {std::string("4096"), payload}) {
        temp_dir fresh;
        const std::string folder = fresh.file("cache");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        cache_run run = run_on_cache(guest_path("probe"), folder, {"/usr/bin/prlimit", "--fsize=" + limit});
        EXPECT_EQ(outcome(run, folder), "started, status 0, folder []\nmallowbox: cache: can't write an entry in " +
                                            folder + " (File too large)\n")
            << "RLIMIT_FSIZE " << limit;
    }

    // A full disk and a read-only one: small file systems in a mount namespace.
    std::string full = in_mount_namespace([&] {
        if (mkdir(cache.c_str(), 0700) != 0 || mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
            return std::string("skip");
        return outcome(run_on_cache(guest_path("probe"), cache), cache);
    });
    if (full == "skip") GTEST_SKIP() << "no private mount namespace with a small tmpfs here (root only)";
    EXPECT_EQ(full, "started, status 0, folder []\n" + line + " (No space left on device)\n");

    std::string read_only = in_mount_namespace([&] {
        if (mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0 ||
            mount(nullptr, cache.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("skip");
        return outcome(run_on_cache(guest_path("probe"), cache), cache);
    });
    EXPECT_EQ(read_only, "started, status 0, folder []\n" + line + " (Read-only file system)\n");

    // What a read-only folder holds it still serves, without compiling.
    std::string served = in_mount_namespace([&] {
        const std::string copy = cache + entry.substr(entry.rfind('/'));
        if (mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0 ||
            !write_file(copy, read_file(entry)) || chmod(copy.c_str(), 0600) != 0 ||
            mount(nullptr, cache.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("skip");
        cache_run run = run_on_cache(guest_path("probe"), cache, without_new_processes());
        return outcome(run, cache) + (run.maps(copy) ? "mapped" : "not mapped");
    });
    EXPECT_EQ(served, "started, status 0, folder [" + entry.substr(entry.rfind('/') + 1) + " ]\nmapped");
}

TEST(CacheFaults, AFolderMountedNoexecStillStartsTheGame) {
    // Its files' pages may not run: the engine takes a copy of the code instead
    // of mapping it, on a miss and on a hit alike.
    temp_dir dir;
    const std::string cache = dir.file("cache");
    std::string runs = in_mount_namespace([&] {
        if (mkdir(cache.c_str(), 0700) != 0 ||
            mount("tmpfs", cache.c_str(), "tmpfs", MS_NOEXEC, "size=64m,mode=0700") != 0)
            return std::string("skip");
        cache_run miss = run_on_cache(guest_path("probe"), cache);
        std::string entries = std::to_string(entries_in(cache).size());
        cache_run hit = run_on_cache(guest_path("probe"), cache, without_new_processes());
        return outcome(miss, cache).substr(0, 17) + " | " + entries + " entry | " + outcome(hit, cache).substr(0, 17) +
               " | " + miss.err + hit.err;
    });
    if (runs == "skip") GTEST_SKIP() << "no private mount namespace with a tmpfs here (root only)";
    EXPECT_EQ(runs, "started, status 0 | 1 entry | started, status 0 | ");
}

TEST(CacheFaults, ManySandboxesMissingAtOnceLeaveOneGoodEntry) {
    temp_dir dir;
    const std::string cache = dir.file("cache");
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    std::vector<cache_run> runs(8);
    std::vector<std::thread> starts;
    for (cache_run& run : runs) starts.emplace_back([&] { run = run_on_cache(guest_path("probe"), cache); });
    for (std::thread& t : starts) t.join();
    for (const cache_run& run : runs) {
        EXPECT_TRUE(run.started) << run.err;
        EXPECT_EQ(run.err, "");
    }
    std::vector<std::string> entries = entries_in(cache);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(names_in(cache), entries) << "a temporary file was left behind";
    cache_run hit = run_on_cache(guest_path("probe"), cache, without_new_processes());
    EXPECT_TRUE(hit.started && hit.maps(cache + "/" + entries[0])) << hit.err;
}

TEST(CacheFaults, TheFolderIsCutBackToItsBoundTheOldestFirst) {
    temp_dir dir;
    const std::string cache = dir.file("cache");
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    // Entries of 600 MiB (sparse) used a day and two days ago, temporary files
    // left two hours ago and being written now, and a file that is no entry.
    const std::string older(64, 'a'), newer(64, 'b');
    struct planted {
        std::string name;
        off_t bytes;
        time_t age;
    } files[] = {
        {older + ".compiled", (off_t)600 << 20, 2 * 86400}, {newer + ".compiled", (off_t)600 << 20, 86400},
        {newer + ".1234.tmp", 4096, 2 * 3600},           {newer + ".5678.tmp", 4096, 0},
        {"notes.txt", (off_t)2 << 30, 3 * 86400},
    };
    for (const planted& f : files) {
        const std::string path = cache + "/" + f.name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << f.name;
        ASSERT_EQ(ftruncate(fd, f.bytes), 0) << f.name;
        struct timespec when[2] = {{time(nullptr) - f.age, 0}, {time(nullptr) - f.age, 0}};
        ASSERT_EQ(futimens(fd, when), 0) << f.name;
        close(fd);
    }
    cache_run run = run_on_cache(guest_path("probe"), cache);
    ASSERT_TRUE(run.started) << run.err;
    std::vector<std::string> entries = entries_in(cache);
    ASSERT_EQ(entries.size(), 2u);
    std::string made = entries[0] == newer + ".compiled" ? entries[1] : entries[0];
    std::vector<std::string> kept = {made, newer + ".5678.tmp", newer + ".compiled", "notes.txt"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(cache), kept) << "the oldest entry and the temporary file left behind should be gone, nothing else";
}
