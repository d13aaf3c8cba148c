// tests/toolchain/pack_test.cpp: mallowbox-cc --assets and --pack on folders made
// by the test: every file lands in the asset folder as <its SHA-256>.bin, once
// for the same bytes twice, and the table compiled into the module (said by the
// asset_names guest, freestanding) names each by its path, nested folders, spaces
// and empty files too; a folder rebuilt keeps only its files' assets; what cannot
// be packed is said in one line and builds nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mallowbox_cc.h"
#include "harness.h"

namespace {

const std::string NAMES_SOURCE = SOURCE_DIR "/tests/guests/asset_names.c";

// Writes the files (path under `root` -> bytes), making their folders.
void make_files(const std::string& root, const std::map<std::string, std::string>& files) {
    for (auto& [path, bytes] : files) {
        std::string full = root + "/" + path;
        for (size_t at = root.size() + 1; (at = full.find('/', at)) != std::string::npos; at++)
            mkdir(full.substr(0, at).c_str(), 0755);
        ASSERT_TRUE(write_file(full, bytes)) << full;
    }
}

// What the module says of its table: its "NAME|HASH|SIZE|WHAT" lines, up to "names N".
std::vector<std::string> table_of(const std::string& module, const std::string& assets) {
    running r;
    std::vector<std::string> lines;
    if (!frame_file_create(&r.frame, r.dir.file("frame"), 64, 64)) return {"no frame file"};
    spawn_options options;
    options.argv = sandbox_args(bin_path("mallowbox"), r.frame.path, module, assets);
    r.s = sandbox_spawn(options);
    if (!r.s) return {"no sandbox"};
    for (std::string line = r.next_log(); line != "<none>"; line = r.next_log()) {
        lines.push_back(line);
        if (line.rfind("names ", 0) == 0) break;
    }
    r.finish();
    return lines;
}

// The line the module should say of a packed file.
std::string entry(const std::string& name, const std::string& bytes, const std::string& what = "present") {
    temp_dir dir;
    write_file(dir.file("f"), bytes);
    return name + "|" + sha256_of(dir.file("f")) + "|" + std::to_string(bytes.size()) + "|" + what;
}

// The names of the asset folder's files.
std::set<std::string> folder_files(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(Pack, EveryFileByItsNameAndEveryAssetByItsBytes) {
    const std::string level = "level 1\nwalls 12\n", map(256, 'm');
    std::string binary;
    for (int i = 0; i < 256; i++) binary += (char)i;
    struct {
        const char* what;
        std::map<std::string, std::string> files;  // under the test's folder
        std::vector<std::string> packed;           // the paths given to --assets
        std::vector<std::string> table;            // what the module says, in order
    } cases[] = {
        {"nested folders, spaces, an empty file, the same bytes twice",
         {{"data/level1.txt", level}, {"data/copy of level1.txt", level}, {"data/empty", ""},
          {"data/maps/e1/m1.map", binary}, {"data/maps/e1.txt", map}, {"data/maps/e1/m 2.map", map}},
         {"data"},
         {entry("data/copy of level1.txt", level), entry("data/empty", "", "empty"), entry("data/level1.txt", level),
          entry("data/maps/e1.txt", map), entry("data/maps/e1/m 2.map", map), entry("data/maps/e1/m1.map", binary)}},
        {"a file alone is named by its own name; two folders side by side",
         {{"readme.txt", "read me\n"}, {"data/a", "a"}, {"sounds/a", "a"}, {"sounds/b", "b"}},
         {"sounds", "readme.txt", "data"},
         {entry("data/a", "a"), entry("readme.txt", "read me\n"), entry("sounds/a", "a"), entry("sounds/b", "b")}},
        {"a folder given with a slash, and dot-files",
         {{"data/.hidden", "h"}, {"data/x", "x"}},
         {"data/"},
         {entry("data/.hidden", "h"), entry("data/x", "x")}},
        {"an empty folder packs nothing", {}, {"data"}, {}},
    };
    for (auto& c : cases) {
        temp_dir dir;
        make_files(dir.path, c.files);
        mkdir(dir.file("data").c_str(), 0755);
        std::vector<std::string> arguments = {NAMES_SOURCE, "-o", dir.file("game.wasm")};
        for (const std::string& p : c.packed) arguments.insert(arguments.end(), {"--assets", dir.file(p)});
        command_result built = mallowbox_cc(arguments);
        ASSERT_EQ(built.status, 0) << c.what << ": " << built.output;
        std::vector<std::string> want = c.table;
        want.push_back("names " + std::to_string(c.table.size()));
        EXPECT_EQ(table_of(dir.file("game.wasm"), dir.file("game.assets")), want) << c.what;
        // One asset a distinct content, each named by its bytes' hash.
        std::set<std::string> assets;
        for (auto& [path, bytes] : c.files) assets.insert(sha256_of(dir.path + "/" + path) + ".bin");
        EXPECT_EQ(folder_files(dir.file("game.assets")), assets) << c.what;
        for (const std::string& a : assets)
            EXPECT_EQ(sha256_of(dir.file("game.assets/" + a)) + ".bin", a) << c.what;
    }
}

TEST(Pack, ARebuildFollowsTheFolderAndAStandalonePackGivesTheSameTable) {
    temp_dir dir;
    make_files(dir.path, {{"data/one", "1"}, {"data/two", "2"}});
    std::vector<std::string> build = {NAMES_SOURCE, "--assets", dir.file("data"), "-o", dir.file("out/game.wasm")};
    ASSERT_EQ(mallowbox_cc(build).status, 0);
    ASSERT_EQ(table_of(dir.file("out/game.wasm"), dir.file("out/game.assets")),
              (std::vector<std::string>{entry("data/one", "1"), entry("data/two", "2"), "names 2"}));
    // A file added, one changed and one removed: no source changes, and the folder
    // keeps only what the module names (a stranger's file stays).
    make_files(dir.path, {{"data/three", "3"}, {"data/one", "one"}});
    unlink(dir.file("data/two").c_str());
    write_file(dir.file("out/game.assets/notes.txt"), "mine");
    ASSERT_EQ(mallowbox_cc(build).status, 0);
    std::vector<std::string> table = {entry("data/one", "one"), entry("data/three", "3"), "names 2"};
    EXPECT_EQ(table_of(dir.file("out/game.wasm"), dir.file("out/game.assets")), table);
    EXPECT_EQ(folder_files(dir.file("out/game.assets")),
              (std::set<std::string>{sha256_of(dir.file("data/one")) + ".bin",
                                     sha256_of(dir.file("data/three")) + ".bin", "notes.txt"}));

    // --pack writes the folder and the table's source, built in by hand.
    command_result packed =
        mallowbox_cc({"--pack", dir.file("data"), "-o", dir.file("packed"), "--table", dir.file("table.c")});
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(packed.output, "packed 2 files, 4 bytes, into " + dir.file("packed") + "; build " +
                                 dir.file("table.c") + " into the module\n");
    ASSERT_EQ(mallowbox_cc({NAMES_SOURCE, dir.file("table.c"), "-o", dir.file("by_hand.wasm")}).status, 0);
    EXPECT_EQ(table_of(dir.file("by_hand.wasm"), dir.file("packed")), table);
    // Without the asset folder the names are there and the files are not.
    EXPECT_EQ(table_of(dir.file("by_hand.wasm"), dir.file("nowhere")),
              (std::vector<std::string>{entry("data/one", "one", "missing"), entry("data/three", "3", "missing"),
                                        "names 2"}));
}

TEST(Pack, ModulesLookNamesUpExactly) {
    temp_dir dir;
    make_files(dir.path, {{"data/a b", "1"}, {"data/a/b", "2"}});
    command_result built =
        mallowbox_cc({NAMES_SOURCE, "--assets", dir.file("data/a"), "--assets", dir.file("data/a b"), "-o",
                      dir.file("game.wasm")});
    ASSERT_EQ(built.status, 0) << built.output;
    running r;
    ASSERT_TRUE(frame_file_create(&r.frame, r.dir.file("frame"), 64, 64));
    spawn_options options;
    options.argv = sandbox_args(bin_path("mallowbox"), r.frame.path, dir.file("game.wasm"));
    r.s = sandbox_spawn(options);
    ASSERT_TRUE(r.s);
    while (r.next_log().rfind("names ", 0) != 0) {
    }
    struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"a b", "found " + sha256_of(dir.file("data/a b"))},
        {"a/b", "found " + sha256_of(dir.file("data/a/b"))},
        {"a", "none"},     // a folder
        {"a/", "none"},    // no path tidied: the table's own names only
        {"./a/b", "none"},
        {"A/b", "none"},
        {"a/b/", "none"},
        {"", "none"},
        {"b", "none"},
    };
    for (auto& c : cases) {
        sandbox_send_data(r.s, c.name);
        EXPECT_EQ(r.next_log(), c.answer) << "'" << c.name << "'";
    }
    EXPECT_EQ(r.finish().code, 0);
}

TEST(Pack, WhatCannotBePackedIsSaidInOneLineAndNothingIsBuilt) {
    temp_dir dir;
    make_files(dir.path, {{"a/data/x", "1"}, {"b/data/x", "2"}, {"c/data", "a file"}, {"d/data/y", "3"}});
    mkdir(dir.file("fifo").c_str(), 0755);
    mkdir(dir.file("fifo/data").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file("fifo/data/pipe").c_str(), 0600), 0);
    struct {
        const char* what;
        std::vector<std::string> packed;
        std::string line;
    } cases[] = {
        {"a folder that is not there", {"nowhere"},
         "mallowbox-cc: --assets " + dir.file("nowhere") + ": no such file or folder"},
        {"two files of one name", {"a/data", "b/data"},
         "mallowbox-cc: --assets: two files are named data/x: " + dir.file("a/data/x") + " and " +
             dir.file("b/data/x")},
        {"a name that is a file and a folder", {"c/data", "d/data"},
         "mallowbox-cc: --assets: data is a file and a folder (" + dir.file("c/data") + ")"},
        {"a pipe", {"fifo/data"},
         "mallowbox-cc: --assets: " + dir.file("fifo/data/pipe") + " is not a file (a device, a pipe or a broken link)"},
    };
    for (auto& c : cases) {
        std::vector<std::string> arguments = {NAMES_SOURCE, "-o", dir.file("game.wasm")};
        for (const std::string& p : c.packed) arguments.insert(arguments.end(), {"--assets", dir.file(p)});
        command_result r = mallowbox_cc(arguments);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.output, c.line + "\n") << c.what;
        EXPECT_FALSE(file_exists(dir.file("game.wasm"))) << c.what;
    }
    command_result r = mallowbox_cc({"--pack", dir.file("a/data"), "-o", dir.file("packed")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "mallowbox-cc: --pack takes the paths to pack, -o FOLDER and --table FILE.c "
                        "(mallowbox-cc --help)\n");
}
