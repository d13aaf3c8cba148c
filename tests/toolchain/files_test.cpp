// tests/toolchain/files_test.cpp: a guest with the C library reading its packed
// folder (tests/toolchain/files/data, packed by mallowbox_add_guest's ASSETS) with
// the C library's own calls (files_probe.c): fopen, fread, fgetc, fgets on long
// lines, getline, fscanf, fseek and ftell past the end, open, read, lseek, pread,
// stat, fstat, opendir, scandir, chdir, many descriptors and threads at once; writing fails with EROFS
// and a name not packed with ENOENT. A file of more than 64 MiB is read whole, a
// module run without its asset folder says so, and system() fails cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mallowbox_cc.h"
#include "harness.h"

namespace {

const std::string DATA = SOURCE_DIR "/tests/toolchain/files/data/";

// A files_probe that said it is ready; `module` empty: the one the build made.
struct files_probe : running {
    std::string ready;                // its line
    std::vector<std::string> before;  // the lines before it
    bool begin(const std::string& assets, const std::string& module = "") {
        if (!frame_file_create(&frame, dir.file("frame"), 64, 64)) return false;
        spawn_options options;
        options.argv = sandbox_args(program, frame.path, module.empty() ? guest_path("files_probe") : module, assets);
        s = sandbox_spawn(options);
        if (!s) return false;
        for (ready = next_log(); ready.rfind("files probe ready: ", 0) != 0; ready = next_log()) {
            if (ready == "<none>") return false;
            before.push_back(ready);
        }
        return true;
    }
    std::string ask(const std::string& command) {
        sandbox_send_data(s, command);
        return next_log(20000);
    }
};

uint32_t fnv(const std::string& bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// What "cat" says of these bytes.
std::string cat_of(const std::string& bytes) {
    char text[64];
    snprintf(text, sizeof text, "%zu bytes fnv %08x", bytes.size(), fnv(bytes));
    return text;
}

// The lengths fgets gives with a buffer of n bytes, as "fgets N" says them.
std::string fgets_of(const std::string& bytes, size_t n) {
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        size_t line = end == std::string::npos ? bytes.size() - at : end + 1 - at;
        size_t got = std::min(line, n - 1);
        out += (out.empty() ? "" : " ") + std::to_string(got);
        at += got;
    }
    return out;
}

}  // namespace

TEST(LibcFiles, EveryCallReadsThePackedFolderAndNothingWrites) {
    const std::string level = read_file(DATA + "level1.txt"), lines = read_file(DATA + "long lines.txt"),
                      map = read_file(DATA + "maps/e1/m1.map");
    ASSERT_EQ(level.size(), 27u);
    ASSERT_EQ(map.size(), 1024u);
    struct {
        std::string command, answer;
    } cases[] = {
        // Names: relative ones start at "/", and paths are taken as a file system takes them.
        {"fopen r data/level1.txt", "opened"},
        {"fopen rb /data/level1.txt", "opened"},
        {"fopen r ./data//maps/../level1.txt", "opened"},
        {"fopen r data/copy of level1.txt", "opened"},
        {"fopen r ../../data/level1.txt", "opened"},  // not above the root
        {"fopen r data/missing.txt", "ENOENT"},
        {"fopen r Data/level1.txt", "ENOENT"},
        {"fopen r data/maps/e", "ENOENT"},  // the start of a folder's name
        {"fopen r data/level1.txt/x", "ENOTDIR"},
        {"fopen r data/level1.txt/", "ENOTDIR"},
        {"fopen r data/level1.txt/../level1.txt", "ENOTDIR"},
        {"fopen r /etc/passwd", "ENOENT"},
        // Writing, as on a read-only file system.
        {"fopen w data/level1.txt", "EROFS"},
        {"fopen a data/level1.txt", "EROFS"},
        {"fopen r+ data/level1.txt", "EROFS"},
        {"fopen a+ data/level1.txt", "EROFS"},
        {"fopen w data/new.txt", "EROFS"},
        {"fopen r+ data/new.txt", "ENOENT"},
        {"fopen w nowhere/new.txt", "ENOENT"},
        {"open r data/level1.txt", "opened"},
        {"open w data/level1.txt", "EROFS"},
        {"open b data/level1.txt", "EROFS"},
        {"open wc data/new.txt", "EROFS"},
        {"open rc data/new.txt", "EROFS"},
        {"open rc data/level1.txt", "opened"},
        {"open rcx data/level1.txt", "EEXIST"},
        {"open rt data/level1.txt", "EROFS"},
        {"open wa data/level1.txt", "EROFS"},
        {"open rd data/maps", "opened"},
        {"open rd data/level1.txt", "ENOTDIR"},
        {"open w data/maps", "EISDIR"},
        {"mkdir data/new", "EROFS"},
        {"mkdir data/maps", "EEXIST"},
        {"remove data/level1.txt", "EROFS"},
        {"remove data/missing.txt", "ENOENT"},
        {"rmdir data/maps", "EROFS"},
        {"rename data/level1.txt", "EROFS"},
        {"access f data/level1.txt", "0"},
        {"access r data/maps", "0"},
        {"access f data/missing.txt", "ENOENT"},
        // Reading.
        {"cat data/level1.txt", cat_of(level)},
        {"cat data/copy of level1.txt", cat_of(level)},
        {"cat data/maps/e1/m1.map", cat_of(map)},
        {"cat data/empty", cat_of("")},
        {"cat data/long lines.txt", cat_of(lines)},
        {"cat data", "EISDIR"},
        {"fgetc data/long lines.txt", cat_of(lines) + " eof 1"},
        {"fgetc data/maps/e1/m1.map", cat_of(map) + " eof 1"},
        {"fgets 64 data/long lines.txt", fgets_of(lines, 64)},
        {"fgets 5000 data/long lines.txt", "3001 6 1101 21"},
        {"fgets 2 data/level1.txt", fgets_of(level, 2)},
        {"fgets 100 data/empty", ""},
        {"getline data/long lines.txt", "3001 6 1101 21"},
        {"words data/level1.txt", "6 words, the last 3"},
        {"scandir data/maps", "5 names, . to readme.txt"},
        // Seeking: past the end reads nothing and says so; before the start fails.
        {"seek 0 end data/level1.txt", "fseek 0 ftell 27 fgetc -1 eof 1"},
        {"seek 100 set data/level1.txt", "fseek 0 ftell 100 fgetc -1 eof 1"},
        {"seek -1 end data/level1.txt", "fseek 0 ftell 26 fgetc 10 eof 0"},
        {"seek 2 cur data/level1.txt", "fseek 0 ftell 3 fgetc 101 eof 0"},
        {"seek -5 set data/level1.txt", "fseek EINVAL ftell 1 fgetc 101 eof 0"},
        {"seek 0 set data/empty", "fseek 0 ftell 0 fgetc -1 eof 1"},
        {"lseek 0 end data/level1.txt", "read 1 lseek 27 read 0"},
        {"lseek 20 set data/level1.txt", "read 1 lseek 20 read 7"},
        {"lseek 1000 set data/level1.txt", "read 1 lseek 1000 read 0"},
        {"lseek -3 cur data/level1.txt", "read 1 lseek -1 EINVAL read 8"},
        {"lseek 0 set data/maps", "read -1 lseek -1 ESPIPE read -1"},
        {"pread 1000 100 data/maps/e1/m1.map", cat_of(map.substr(1000))},
        {"pread 5000 10 data/maps/e1/m1.map", cat_of("")},
        // What files and folders there are.
        {"stat data/level1.txt", "file 27"},
        {"stat data/empty", "file 0"},
        {"stat data", "folder"},
        {"stat /", "folder"},
        {"stat .", "folder"},
        {"stat data/maps/e1", "folder"},
        {"stat data/maps/e1/", "folder"},
        {"stat data/missing", "ENOENT"},
        {"fstat data/maps/e1/m2.map", "file 11"},
        {"fstat data/maps", "folder"},
        {"ls data", "./ ../ copy of level1.txt empty level1.txt long lines.txt maps/"},
        {"ls data/maps", "./ ../ e1.txt e1/ readme.txt"},  // "e1.txt" sorts before "e1/m1.map"
        {"ls data/maps/e1", "./ ../ m1.map m2.map"},
        {"ls /", "./ ../ data/"},
        {"ls data/level1.txt", "ENOTDIR"},
        {"ls data/missing", "ENOENT"},
        {"chdir data", "level1.txt " + cat_of(level)},
        {"chdir data/level1.txt", "ENOTDIR"},
        // Descriptors run out as a process's do, and the lowest free one comes again.
        {"many 1100 data/level1.txt", "opened 1024 EMFILE reused yes"},
        // No shell.
        {"system NULL", "system 0 -"},
        {"system ls -l", "system -1 ENOSYS"},
    };
    files_probe p;
    ASSERT_TRUE(p.begin(GUEST_DIR "/files_probe.assets")) << p.ready;
    EXPECT_EQ(p.ready, "files probe ready: data/level1.txt opened");
    for (auto& c : cases) EXPECT_EQ(p.ask(c.command), c.answer) << c.command;
    EXPECT_EQ(p.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(p.s), "");
}

TEST(LibcFiles, ThreadsOpenAndReadByRelativeNamesAtOnce) {
    // 16 threads read two files by relative name after a chdir: each gets its own
    // name (the C library turns relative names into absolute ones in one buffer
    // unless the SDK gives each thread its own).
#ifdef MALLOWBOX_TSAN
    // TSan sees none of the guest's own locks (wasm atomics): the C library's heap
    // handing a buffer freed by one thread to another reads as a race here.
    GTEST_SKIP() << "the guest's locks are invisible to TSan";
#endif
    files_probe p;
    ASSERT_TRUE(p.begin(GUEST_DIR "/files_probe.assets")) << p.ready;
    EXPECT_EQ(p.ask("threads 8 data/long lines.txt"), "same");
    EXPECT_EQ(p.finish().code, 0);
    EXPECT_EQ(sandbox_stderr(p.s), "");
}

TEST(LibcFiles, WithoutItsAssetFolderTheNamesAreThereAndTheFilesSaySo) {
    temp_dir empty;
    files_probe p;
    ASSERT_TRUE(p.begin(empty.path)) << p.ready;
    EXPECT_EQ(p.ready, "files probe ready: data/level1.txt ENOENT");
    // The SDK's line came before, naming the file and its asset; only once.
    ASSERT_EQ(p.before.size(), 1u);
    EXPECT_EQ(p.before[0], "ollix: the asset of data/level1.txt (" + sha256_of(DATA + "level1.txt") +
                               ".bin) is missing: give the game its asset folder (-assets DIR; the tools find "
                               "GAME.assets beside GAME.wasm)");
    EXPECT_EQ(p.ask("fopen r data/maps/e1/m1.map"), "ENOENT");
    EXPECT_EQ(p.ask("stat data/level1.txt"), "file 27");  // the table knows it
    EXPECT_EQ(p.ask("cat data/empty"), cat_of(""));         // nothing to miss
    EXPECT_EQ(p.finish().code, 0);
}

TEST(LibcFiles, AFileOfMoreThan64MiBIsReadWhole) {
    // asset_size says 0 above 64 MiB and one asset_read takes 64 MiB at most.
    temp_dir dir;
    std::string big(64 * 1024 * 1024 + 3, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 % 251);
    ASSERT_EQ(mkdir(dir.file("big").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(dir.file("big/huge.bin"), big));
    command_result built = mallowbox_cc({"--libc", "--sysroot", LIBC_SYSROOT, "--wasm-opt", LIBC_WASM_OPT,
                                         SOURCE_DIR "/tests/guests/files_probe.c", "--assets", dir.file("big"), "-o",
                                         dir.file("probe.wasm")});
    ASSERT_EQ(built.status, 0) << built.output;
    files_probe p;
    ASSERT_TRUE(p.begin(dir.file("probe.assets"), dir.file("probe.wasm"))) << p.ready;
    EXPECT_EQ(p.ready, "files probe ready: data/level1.txt ENOENT");
    EXPECT_EQ(p.ask("stat big/huge.bin"), "file 67108867");
    EXPECT_EQ(p.ask("pread 0 67108867 big/huge.bin"), cat_of(big));
    EXPECT_EQ(p.ask("pread 67108860 100 big/huge.bin"), cat_of(big.substr(67108860)));
    EXPECT_EQ(p.ask("cat big/huge.bin"), cat_of(big));
    EXPECT_EQ(p.ask("seek -2 end big/huge.bin"),
              "fseek 0 ftell 67108865 fgetc " + std::to_string((unsigned char)big[67108865]) + " eof 0");
    EXPECT_EQ(p.finish().code, 0);
}
