// tests/hostile/hostile_cache_test.cpp: the compiled-module cache against what
// others may leave in it. An entry is native code the engine runs unchecked, so
// each spoiled entry (a byte flipped, cut short, another module's, of another
// stamp or engine version, writable by others, a symbolic or a hard link, a
// FIFO) and each folder that is not the user's alone must be refused: the game
// starts all the same, compiled anew, the spoiled file is never mapped, and a
// refused entry is replaced by a good one. A hit maps its entry and starts no
// compiler at all (the runs under no_new_processes could start none).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "cache_support.h"
#include "harness.h"
#include "module_cache.h"

#include <wasmtime.h>

namespace {

// A folder of the user's alone, and in it the probe's good entry, made by a first run.
struct cache_folder {
    temp_dir dir;
    std::string path = dir.file("cache");
    std::string entry;  // the probe's entry, once made

    bool make_entry() {
        if (mkdir(path.c_str(), 0700) != 0) return false;
        cache_run first = run_on_cache(guest_path("probe"), path);
        std::vector<std::string> entries = entries_in(path);
        EXPECT_TRUE(first.started) << first.err;
        EXPECT_EQ(first.err, "");
        if (entries.size() != 1) return false;
        entry = path + "/" + entries[0];
        return true;
    }
};

// What a good entry is: one, a regular file of one link that only its owner may write.
void expect_good_entry(const std::string& cache, const std::string& what) {
    std::vector<std::string> entries = entries_in(cache);
    ASSERT_EQ(entries.size(), 1u) << what;
    EXPECT_EQ(names_in(cache), entries) << what << ": a temporary file was left behind";
    struct stat st;
    ASSERT_EQ(lstat((cache + "/" + entries[0]).c_str(), &st), 0) << what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
    EXPECT_EQ(st.st_nlink, 1u) << what;
    EXPECT_EQ(st.st_mode & 022, 0u) << what;
}

}  // namespace

TEST(HostileCache, AHitMapsTheEntryAndStartsNoCompiler) {
    cache_folder cache;
    ASSERT_TRUE(cache.make_entry());
    cache_run hit = run_on_cache(guest_path("probe"), cache.path, without_new_processes());
    EXPECT_TRUE(hit.started) << hit.err;
    EXPECT_TRUE(hit.maps(cache.entry)) << "the engine does not run the entry's code";
    EXPECT_EQ(hit.err, "");
    EXPECT_EQ(hit.status.code, 0);
    // The same run without the cache must compile, which it cannot do there.
    cache_run compiled = run_on_cache(guest_path("probe"), "", without_new_processes());
    EXPECT_FALSE(compiled.started);
    EXPECT_EQ(compiled.err, "mallowbox: compile: can't start the compiler (Operation not permitted)\n");
}

TEST(HostileCache, TheCodeRunsFromTheFileTheCompilerWrote) {
    // Without a cache: an unlinked file in memory, not a copy the engine made.
    cache_run uncached = run_on_cache(guest_path("probe"), "");
    ASSERT_TRUE(uncached.started) << uncached.err;
    bool from_memfd = false;
    for (const std::string& path : uncached.code_paths) from_memfd |= path.find("/memfd:mallowbox compiled module") == 0;
    EXPECT_TRUE(from_memfd) << "the compiled code is not mapped from the compiler's file";
    // With one: the temporary entry, which is the entry once the game runs.
    cache_folder cache;
    ASSERT_EQ(mkdir(cache.path.c_str(), 0700), 0);
    cache_run miss = run_on_cache(guest_path("probe"), cache.path);
    ASSERT_TRUE(miss.started) << miss.err;
    ASSERT_EQ(entries_in(cache.path).size(), 1u);
    EXPECT_TRUE(miss.maps(cache.path + "/" + entries_in(cache.path)[0]))
        << "the code of a miss is not the file that became its entry";
}

TEST(HostileCache, AGameThatDoesNotStartLeavesNoEntry) {
    // Its ollix_init fails, or it quits inside it: the process ends within start-up.
    const char* quits =
        "(module (import \"env\" \"memory\" (memory 1 1 shared))"
        "  (import \"ollix\" \"quit\" (func $quit (param i32)))"
        "  (func (export \"ollix_init\") (result i32) (call $quit (i32.const 0)) (i32.const 0))"
        "  (func (export \"ollix_alloc\") (param i32) (result i32) (i32.const 0))"
        "  (func (export \"ollix_free\") (param i32)) (func (export \"ollix_on_resize\") (param i32 i32))"
        "  (func (export \"ollix_on_data\") (param i32 i32)) (func (export \"ollix_update\")))";
    wasm_byte_vec_t wasm;
    ASSERT_EQ(wasmtime_wat2wasm(quits, strlen(quits), &wasm), nullptr);
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("quits.wasm"), std::string(wasm.data, wasm.size)));
    wasm_byte_vec_delete(&wasm);
    for (const std::string& module : {guest_path("contract_init_returns_1"), dir.file("quits.wasm")}) {
        cache_folder cache;
        ASSERT_EQ(mkdir(cache.path.c_str(), 0700), 0);
        cache_run run = run_on_cache(module, cache.path, {}, "");
        EXPECT_TRUE(run.status.exited) << module;
        EXPECT_EQ(names_in(cache.path), std::vector<std::string>{}) << module << ": " << run.err;
    }
}

TEST(HostileCache, EverySpoiledEntryIsRefusedCompiledAgainAndReplaced) {
    // Another module's good entry, for the case that puts it under the probe's name.
    cache_folder other;
    ASSERT_EQ(mkdir(other.path.c_str(), 0700), 0);
    ASSERT_TRUE(run_on_cache(guest_path("contract_good"), other.path, {}, "ready").started);
    ASSERT_EQ(entries_in(other.path).size(), 1u);
    const std::string other_entry = other.path + "/" + entries_in(other.path)[0];

    const size_t stamp = sizeof(mallowbox::cache_stamp);
    struct spoil_case {
        const char* what;
        std::function<bool(const std::string& entry, const std::string& aside)> spoil;  // aside: a file of its own
        const char* why;  // what the refusal line says
    };
    const spoil_case cases[] = {
        {"a byte of the code flipped",
         [](const std::string& e, const std::string&) {
             std::string b = read_file(e);
             b[b.size() / 3] ^= 0x01;
             return write_file(e, b);
         },
         "its checksum differs"},
        {"the last byte of the payload flipped",
         [&](const std::string& e, const std::string&) {
             std::string b = read_file(e);
             b[b.size() - stamp - 1] ^= 0x80;
             return write_file(e, b);
         },
         "its checksum differs"},
        {"cut short at half its length",
         [](const std::string& e, const std::string&) { return truncate(e.c_str(), (off_t)read_file(e).size() / 2) == 0; },
         "it has no stamp (it was cut short, or is no entry)"},
        {"cut to less than a stamp",
         [](const std::string& e, const std::string&) { return truncate(e.c_str(), 40) == 0; }, "it is cut short"},
        {"a page cut out of the payload, the stamp kept",
         [&](const std::string& e, const std::string&) {
             std::string b = read_file(e);
             return write_file(e, b.substr(0, 4096) + b.substr(8192));
         },
         "it is shorter than its stamp says"},
        {"another module's entry under this module's name",
         [&](const std::string& e, const std::string&) { return write_file(e, read_file(other_entry)); },
         "it is another module's"},
        {"a stamp of another version",
         [&](const std::string& e, const std::string&) {
             std::string b = read_file(e);
             b[b.size() - stamp + 15] = '2';  // "mallowbox code 1" -> "... 2"
             return write_file(e, b);
         },
         "its stamp is of another version"},
        {"the code of another engine version, its stamp made to fit",
         [](const std::string& e, const std::string&) {
             // The engine's own version, a short string near the start of its code file.
             std::string b = read_file(e);
             std::string major = std::to_string(WASMTIME_VERSION_MAJOR), other = std::to_string(WASMTIME_VERSION_MAJOR - 1);
             size_t at = b.find(std::string(1, (char)major.size()) + major);
             if (at == std::string::npos || at > 4096 || other.size() != major.size()) return false;
             b.replace(at + 1, major.size(), other);
             return write_file(e, b) && restamp(e);
         },
         "the engine refused it"},
        {"writable by its group",
         [](const std::string& e, const std::string&) { return chmod(e.c_str(), 0620) == 0; },
         "others may write it (mode 0620)"},
        {"writable by everyone",
         [](const std::string& e, const std::string&) { return chmod(e.c_str(), 0602) == 0; },
         "others may write it (mode 0602)"},
        {"another user's (root only)",
         [](const std::string& e, const std::string&) { return chown(e.c_str(), 65534, 65534) == 0; },
         "it belongs to user 65534"},
        {"a symbolic link to a good entry",
         [](const std::string& e, const std::string& aside) {
             return rename(e.c_str(), aside.c_str()) == 0 && symlink(aside.c_str(), e.c_str()) == 0;
         },
         "it is a symbolic link"},
        {"a hard link of a good entry",
         [](const std::string& e, const std::string& aside) { return link(e.c_str(), aside.c_str()) == 0; },
         "it has 2 links"},
        {"a FIFO in its place",
         [](const std::string& e, const std::string&) { return unlink(e.c_str()) == 0 && mkfifo(e.c_str(), 0600) == 0; },
         "it is not a regular file"},
    };
    for (const spoil_case& c : cases) {
        if (strstr(c.what, "root only") && geteuid() != 0) continue;
        cache_folder cache;
        ASSERT_TRUE(cache.make_entry()) << c.what;
        const std::string aside = cache.dir.file("aside");
        if (!c.spoil(cache.entry, aside)) {
            ADD_FAILURE() << c.what << ": could not be set up";
            continue;
        }
        const std::string spoiled = file_id(cache.entry);
        const std::string target = file_id(aside);  // what a link leads to, or ""
        cache_run run = run_on_cache(guest_path("probe"), cache.path);
        EXPECT_TRUE(run.started) << c.what << ": " << run.err;
        EXPECT_EQ(run.status.code, 0) << c.what;
        // One line, which says why (the engine's own words follow its refusal in brackets).
        const std::string line = "mallowbox: cache: refused " + cache.entry + ": " + c.why;
        const std::string end = "; compiling the module\n";
        EXPECT_TRUE(run.err.rfind(line, 0) == 0 && run.err.size() >= line.size() + end.size() &&
                    run.err.compare(run.err.size() - end.size(), end.size(), end) == 0 &&
                    std::count(run.err.begin(), run.err.end(), '\n') == 1)
            << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.code.begin(), run.code.end(), spoiled), 0) << c.what << ": the spoiled entry was run";
        if (!target.empty()) {
            EXPECT_EQ(std::count(run.code.begin(), run.code.end(), target), 0) << c.what << ": the link's file was run";
        }
        // Replaced by a good entry, which the next start maps without compiling.
        expect_good_entry(cache.path, c.what);
        EXPECT_NE(file_id(cache.entry), spoiled) << c.what << ": the spoiled entry is still in place";
        cache_run hit = run_on_cache(guest_path("probe"), cache.path, without_new_processes());
        EXPECT_TRUE(hit.started && hit.maps(cache.entry)) << c.what << ": the new entry is no hit: " << hit.err;
    }
}

TEST(HostileCache, AFolderThatIsNotTheUsersAloneIsNotUsed) {
    struct folder_case {
        const char* what;
        std::function<bool(const std::string& folder, const std::string& aside)> spoil;
        const char* why;
    };
    const folder_case cases[] = {
        {"writable by its group", [](const std::string& f, const std::string&) { return chmod(f.c_str(), 0770) == 0; },
         "its mode is 0770: nobody but its owner may have access"},
        {"readable by everyone", [](const std::string& f, const std::string&) { return chmod(f.c_str(), 0755) == 0; },
         "its mode is 0755: nobody but its owner may have access"},
        {"another user's (root only)",
         [](const std::string& f, const std::string&) { return chown(f.c_str(), 65534, 65534) == 0; },
         "it belongs to user 65534, not to this one"},
        {"a symbolic link to a good folder",
         [](const std::string& f, const std::string& aside) {
             return rename(f.c_str(), aside.c_str()) == 0 && symlink(aside.c_str(), f.c_str()) == 0;
         },
         "it is a symbolic link"},
    };
    for (const folder_case& c : cases) {
        if (strstr(c.what, "root only") && geteuid() != 0) continue;
        // A good entry in it: a folder that is refused is not read either.
        cache_folder cache;
        ASSERT_TRUE(cache.make_entry()) << c.what;
        const std::string aside = cache.dir.file("aside");
        ASSERT_TRUE(c.spoil(cache.path, aside)) << c.what;
        const std::string folder = file_id(aside).empty() ? cache.path : aside;
        const std::vector<std::string> before = names_in(folder);
        const std::string entry = folder + "/" + entries_in(folder).at(0);
        cache_run run = run_on_cache(guest_path("probe"), cache.path);
        EXPECT_TRUE(run.started) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, "mallowbox: cache: not using " + cache.path + ": " + c.why + "\n") << c.what;
        EXPECT_FALSE(run.maps(entry)) << c.what << ": an entry of a refused folder was run";
        EXPECT_EQ(names_in(folder), before) << c.what << ": something was written into a refused folder";
    }
    // A file where the folder should be.
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("cache"), "not a folder"));
    cache_run run = run_on_cache(guest_path("probe"), dir.file("cache"));
    EXPECT_TRUE(run.started) << run.err;
    EXPECT_EQ(run.err, "mallowbox: cache: not using " + dir.file("cache") + ": it is not a folder\n");
}
