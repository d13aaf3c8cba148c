// tests/e2e/startup_test.cpp: start-up of the real mallowbox: the command line,
// the frame-buffer file, the module file, the memory import, the exports and
// ollix_init, each with its exact lines on standard error and its status.
#include <gtest/gtest.h>

#include <string.h>

#include "harness.h"

namespace {

// Runs the real binary as a child process with good and bad command lines, frame files and
// modules, and compares its exit status and standard error with the expected text. The cases
// follow the order of start-up: wrong options end with 2, a frame, module or contract failure with
// 1, a good start with 0. To reach a later stage a test must first satisfy the earlier ones, so
// the module and contract tests pass a valid small frame. Most tests let the process run to its
// end; the last one holds it open to read what the guest logs.
const std::string USAGE = "usage: mallowbox -frame <file> [-engine <name>] -module <file.wasm>\n";

// A frame-buffer file of exactly `bytes` bytes with the given capacity fields.
std::string frame_of_size(const temp_dir& dir, uint64_t bytes, uint32_t cap_w = 0, uint32_t cap_h = 0,
                          const std::string& first8 = "") {
    // The name is fixed, so a second call with the same dir overwrites the frame of the case
    // before.
    std::string path = dir.file("frame");
    std::string content(bytes, '\0');
    // The two fields fill bytes 28 to 35, so a shorter string has no room for them. The 63-byte
    // case still gets both.
    if (bytes >= 36) {
        memcpy(&content[28], &cap_w, 4);
        memcpy(&content[32], &cap_h, 4);
    }
    // Replaces as many bytes as it inserts, so the file keeps its exact size as long as it is at
    // least as long as first8.
    if (!first8.empty()) content.replace(0, first8.size(), first8);
    write_file(path, content);
    return path;
}

std::string small_frame(const temp_dir& dir) {
    // 64 bytes of header plus 16 * 16 pixels of 4 bytes: 1088 bytes, exactly what the stated
    // capacity needs.
    return frame_of_size(dir, 64 + 16 * 16 * 4, 16, 16);
}

run_result run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {bin_path("mallowbox")};
    all.insert(all.end(), args.begin(), args.end());
    return run_to_end(all);
}

}  // namespace

TEST(CommandLine, WrongCommandLinesPrintTheUsageLine) {
    temp_dir dir;
    std::string frame = small_frame(dir), module = guest_path("contract_good");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-frame"},
        {"-frame", frame},
        {"-frame", frame, "-module"},             // -module is last: never compared
        {"-module", module, "-store", "x"},       // no frame
        {"-frame", frame, "-Module", module},     // names are case-sensitive
    };
    for (const auto& args : cases) {
        run_result r = run(args);
        EXPECT_TRUE(r.status.exited);
        // The number of arguments is printed to tell which case failed.
        EXPECT_EQ(r.status.code, 2) << args.size();
        EXPECT_EQ(r.err, USAGE) << args.size();
    }
}

TEST(CommandLine, AValueIsComparedAsAnOptionAtTheNextStep) {
    // -frame -module m: the frame path becomes "-module", the module path m.
    temp_dir dir;
    // Both paths end up set, so this gets past the usage check and fails with 1 on opening, not
    // with 2. The name is relative: no file called "-module" may exist in the working directory.
    // The empty quotes in the message are the engine name, as no -engine was given.
    run_result r = run({"-frame", "-module", guest_path("contract_good")});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, "mallowbox: can't open the frame buffer -module for '' (No such file or directory)\n");
}

TEST(FrameFile, RefusedFilesNameTheReason) {
    temp_dir dir;
    std::string module = guest_path("contract_good");
    // A capacity of 0 stands for the default, 1280 x 1024, which needs 64 + 5242880 bytes, so 64
    // are too few. 10 x 10 needs 464 and gets 463. The last case needs nearly 2^66 bytes, more
    // than a 64-bit size can hold.
    struct {
        const char* what;
        uint64_t bytes;
        uint32_t cap_w, cap_h;
        const char* reason;
    } cases[] = {
        {"63 bytes", 63, 0, 0, "Invalid argument"},
        {"64 bytes with the default capacity", 64, 0, 0, "Invalid argument"},
        {"one byte short of its capacity", 64 + 10 * 10 * 4 - 1, 10, 10, "Invalid argument"},
        {"a capacity that does not fit", 64, 0xFFFFFFFFu, 0xFFFFFFFFu, "Invalid argument"},
    };
    for (auto& c : cases) {
        std::string frame = frame_of_size(dir, c.bytes, c.cap_w, c.cap_h);
        // The module is a good one, so the frame is the one thing that can stop the start.
        run_result r = run({"-frame", frame, "-module", module});
        EXPECT_EQ(r.status.code, 1) << c.what;
        EXPECT_EQ(r.err, "mallowbox: can't open the frame buffer " + frame + " for '' (" + c.reason + ")\n")
            << c.what;
    }
}

TEST(FrameFile, AMissingFileIsNotCreatedAndTheEngineNameIsShown) {
    temp_dir dir;
    std::string frame = dir.file("nothing-here");
    run_result r = run({"-frame", frame, "-engine", "wasm3", "-module", guest_path("contract_good")});
    EXPECT_EQ(r.status.code, 1);
    EXPECT_EQ(r.err, "mallowbox: can't open the frame buffer " + frame + " for 'wasm3' (No such file or directory)\n");
    // Opening must not create the file, or a mistyped path would leave a new file behind.
    EXPECT_FALSE(file_exists(frame));
}

TEST(FrameFile, AcceptedFilesAreStampedAndKeepTheirCapacity) {
    temp_dir dir;
    // The sizes sit at or above the need: 5242944 is 64 + 1280 * 1024 * 4, and the third case
    // shows that each zero field gets its default separately, 3 x 1024 here.
    struct {
        const char* what;
        uint64_t bytes;
        uint32_t cap_w, cap_h;
    } cases[] = {
        {"exactly the default capacity", 5242944, 0, 0},
        {"a file longer than needed", 64 + 8 * 8 * 4 + 1000, 8, 8},
        {"a width of its own and the default height", 64 + 3 * 1024 * 4, 3, 0},
    };
    for (auto& c : cases) {
        // The eight X's make sure that the stamp checked below was written by this run.
        std::string frame = frame_of_size(dir, c.bytes, c.cap_w, c.cap_h, "XXXXXXXX");
        run_result r = run({"-frame", frame, "-module", guest_path("contract_good")});
        EXPECT_EQ(r.status.code, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        std::string after = read_file(frame);
        // Shows that the file was neither cut nor grown, and guards the reads up to byte 35 below.
        ASSERT_EQ(after.size(), c.bytes) << c.what;
        // The length is given because the stamp contains zero bytes; without it the string would
        // end after five.
        EXPECT_EQ(after.substr(0, 8), std::string("QOFB\x01\0\0\0", 8)) << c.what;
        uint32_t w, h;
        memcpy(&w, &after[28], 4);
        memcpy(&h, &after[32], 4);
        EXPECT_EQ(w, c.cap_w) << c.what;  // never written by the sandbox
        EXPECT_EQ(h, c.cap_h) << c.what;
    }
}

TEST(ModuleFile, SizesFromOneByteTo16MiB) {
    temp_dir dir;
    std::string frame = small_frame(dir);
    std::string good = read_file(guest_path("contract_good"));
    ASSERT_FALSE(good.empty());

    // A valid module padded to exactly 16 MiB with a custom section.
    const size_t limit = 16 * 1024 * 1024;
    // Whatever the fixture's size, the total comes to the limit: for a module of 1000 bytes the
    // section body is 16777216 - 1000 - 5 = 16776211 bytes.
    size_t section = limit - good.size() - 5;  // id byte + 4-byte LEB size
    std::string padded = good + '\0';
    // LEB128 puts the low seven bits first and sets the top bit on every byte but the last.
    // 16776211 (0xFFFC13) becomes 93 F8 FF 07.
    for (int i = 0; i < 4; i++) padded += (char)(((section >> (7 * i)) & 0x7F) | (i < 3 ? 0x80 : 0));
    // A custom section starts with its name, here a length byte of 3 and "pad". Those 4 bytes
    // count as part of the body, hence section - 4 zeros. Engines ignore the content, so the
    // module still starts as before.
    padded += std::string("\x03pad", 4) + std::string(section - 4, '\0');
    ASSERT_EQ(padded.size(), limit);

    struct {
        const char* what;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"empty", "", false},
        {"16 MiB + 1", padded + '\0', false},
        {"exactly 16 MiB", padded, true},
    };
    for (auto& c : cases) {
        std::string module = dir.file("module.wasm");
        write_file(module, c.bytes);
        run_result r = run({"-frame", frame, "-module", module});
        if (c.readable) {
            EXPECT_EQ(r.status.code, 0) << c.what << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            EXPECT_EQ(r.status.code, 1) << c.what;
            EXPECT_EQ(r.err, "mallowbox: can't read module " + module + "\n") << c.what;
        }
    }
    // An absent file gives the same message as an empty or oversized one.
    run_result missing = run({"-frame", frame, "-module", dir.file("absent.wasm")});
    EXPECT_EQ(missing.err, "mallowbox: can't read module " + dir.file("absent.wasm") + "\n");
}

TEST(ModuleFile, ABadModuleFailsToCompile) {
    temp_dir dir;
    std::string module = dir.file("bad.wasm");
    // The magic and version are right, so the file passes for a module and the engine itself has
    // to reject the 13 bytes after them.
    write_file(module, std::string("\0asm\x01\0\0\0 not a module", 21));
    run_result r = run({"-frame", small_frame(dir), "-module", module});
    EXPECT_EQ(r.status.code, 1);
    // rfind from position 0 can match only at the start, so this tests for a prefix; the rest is
    // the engine's own wording.
    EXPECT_EQ(r.err.rfind("mallowbox: compile: ", 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), strlen("mallowbox: compile: \n"));  // the engine says why
}

TEST(ModuleFile, AFileThatIsNoModuleIsNamedInOneLine) {
    temp_dir dir;
    struct {
        const char* what;
        // Contents with zero bytes are built with an explicit length, as a plain literal would
        // stop at the first zero.
        std::string bytes;
        const char* says;
    } cases[] = {
        {"C source", read_file(SOURCE_DIR "/tests/guests/stack_guard.c"),
         "this is C source, not a module: build it with mallowbox-cc"},
        {"a text module", read_file(SOURCE_DIR "/tests/guests/contract_good.wat"),
         "this is WebAssembly text, not a module: make it a binary module (wat2wasm, or wasm-tools parse)"},
        {"a native program", read_file(bin_path("mallowbox")),
         "this is a native program, library or object (ELF), not a module: build the game with mallowbox-cc"},
        {"an archive", "!<arch>\n/               0           0     0     0       4         `\n",
         "this is an archive of objects, not a module: link the game with mallowbox-cc"},
        {"a gzip file", std::string("\x1f\x8b\x08\0\0\0\0\0", 8), "this is a compressed file, not a module: unpack it first"},
        {"a script", "#!/bin/sh\necho hi\n", "this is a script, not a module"},
        {"text", "a note to self\n", "this is text, not a module"},
        {"other bytes", std::string("\x01\x02\x03\0\xff", 5),
         "this is not a WebAssembly module (it does not begin with \"\\0asm\")"},
    };
    for (auto& c : cases) {
        // A fixture that could not be read would come back empty and test the "can't read module"
        // path instead.
        ASSERT_FALSE(c.bytes.empty()) << c.what;
        std::string module = dir.file("game.wasm");
        ASSERT_TRUE(write_file(module, c.bytes));
        run_result r = run({"-frame", small_frame(dir), "-module", module});
        EXPECT_EQ(r.status.code, 1) << c.what;
        EXPECT_EQ(r.err, std::string("mallowbox: compile: ") + c.says + "\n") << c.what;
    }
}

namespace {

struct contract_case {
    const char* fixture;
    int status;
    // An empty list means that standard error must be empty.
    std::vector<std::string> lines;  // exact lines, or a prefix ending in "*"
};

// Splits standard error into its reports (a wasmtime message continues over
// lines of its own) and checks them against the expected ones.
void expect_lines(const std::string& err, const std::vector<std::string>& want, const char* what) {
    std::vector<std::string> got = stderr_reports(err);
    // The expected lines are written without their newline, so one is taken off each report.
    for (std::string& report : got)
        if (!report.empty() && report.back() == '\n') report.pop_back();
    // The loop indexes got by want's positions, so the counts must agree first. A failure leaves
    // this function only; the caller goes on with its next case.
    ASSERT_EQ(got.size(), want.size()) << what << ":\n" << err;
    for (size_t i = 0; i < want.size(); i++) {
        const std::string& w = want[i];
        // The star is left out of the comparison: "mallowbox: instantiate: *" checks the first 24
        // characters. A report shorter than the prefix does not match.
        if (!w.empty() && w.back() == '*')
            EXPECT_EQ(got[i].compare(0, w.size() - 1, w, 0, w.size() - 1), 0) << what << ": " << got[i];
        else
            EXPECT_EQ(got[i], w) << what;
    }
}

}  // namespace

TEST(GuestContract, MemoryImportAndExportsAndInit) {
    // Where two lines are expected, the specific reason comes first and the general failure
    // follows, so their order matters. The memory limit is tested on both sides: 16384 pages of 64
    // KiB are exactly 1 GiB and start, 16385 are refused.
    const contract_case cases[] = {
        {"memory_not_shared", 1,
         {"mallowbox: the module's memory must be shared (build with -pthread)",
          "mallowbox: the module doesn't import a shared memory"}},
        {"memory_max_16385", 1,
         {"mallowbox: the module asks for more than 1 GB of memory",
          "mallowbox: the module doesn't import a shared memory"}},
        {"memory_second_import", 1,
         {"mallowbox: the module's memory must be shared (build with -pthread)",
          "mallowbox: the module doesn't import a shared memory"}},
        {"memory_own", 1, {"mallowbox: the module doesn't import a shared memory"}},
        {"memory_name_taken", 1, {"mallowbox: define memory: *"}},
        {"import_unknown", 1, {"mallowbox: instantiate: *"}},
        {"contract_initialize_trap", 1, {"mallowbox: _initialize: *"}},
        {"contract_no_update", 1, {"mallowbox: the module is missing a ollix_* export (see ollix_api)"}},
        {"contract_update_global", 1, {"mallowbox: the module is missing a ollix_* export (see ollix_api)"}},
        {"contract_init_returns_1", 1, {"mallowbox: ollix_init failed"}},
        {"contract_init_traps", 1, {"mallowbox: ollix_init: *", "mallowbox: ollix_init failed"}},
        {"contract_init_no_result", 1, {"mallowbox: ollix_init: *", "mallowbox: ollix_init failed"}},
        {"memory_max_16384", 0, {}},
        {"contract_good", 0, {}},
    };
    temp_dir dir;
    std::string frame = small_frame(dir);
    for (const contract_case& c : cases) {
        run_result r = run({"-frame", frame, "-module", guest_path(c.fixture)});
        EXPECT_TRUE(r.status.exited) << c.fixture;
        EXPECT_EQ(r.status.code, c.status) << c.fixture << ": " << r.err;
        if (c.lines.empty())
            EXPECT_EQ(r.err, "") << c.fixture;
        else
            expect_lines(r.err, c.lines, c.fixture);
    }
}

TEST(GuestContract, InitializeRunsBeforeInitAndInitRunsOnce) {
    for (const char* fixture : {"contract_good", "contract_initialize"}) {
        running r;
        ASSERT_TRUE(r.start(fixture));
        // Each fixture logs its own text from ollix_init, and it must be the first line to arrive.
        std::string expect = std::string(fixture) == "contract_good" ? "ready" : "!";
        EXPECT_EQ(r.next_log(), expect) << fixture;
        exit_status status = r.finish();
        EXPECT_EQ(status.code, 0) << fixture;
        // Asked only after finish, when the process has ended and can log no more.
        EXPECT_EQ(r.next_log(0), "<none>") << fixture;  // ollix_init ran once, nothing more was logged
    }
}
