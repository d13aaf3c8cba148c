// tests/toolchain/toolchain_test.cpp: what mallowbox-cc makes of a guest: the main
// stack placed first, so that an overflow traps instead of overwriting data; the
// SDK's line for a memory that cannot grow; and the command's checks of the
// contract, on modules it builds and on modules built some other way, malformed
// ones too (check_fuzz_test.py cuts and corrupts a real module throughout).
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "mallowbox_cc.h"
#include "tool_run.h"

namespace {

// Module bytes by hand: a LEB128 number, a name, a section.
std::string leb(uint32_t n) {
    // Numbers are written seven bits at a time, lowest first. For 300 the first pass takes 0x2C
    // and leaves 2, so 0xAC goes out, and the second pass writes 0x02. Since the test comes after
    // the body, 0 still gives one byte.
    std::string out;
    do {
        uint8_t byte = n & 0x7F;
        n >>= 7;
        // The shift has to come before this line: the top bit tells a reader that more bytes
        // follow, and it depends on what is left of n after these seven bits are gone.
        out += (char)(byte | (n ? 0x80 : 0));
    } while (n);
    return out;
}
std::string wasm_name(const std::string& s) { return leb((uint32_t)s.size()) + s; }
// The length is worked out from the body, so a section made here has a true size. A case that
// needs a false size, like the 127-byte type section further down, writes its bytes by hand.
std::string section(uint8_t id, const std::string& body) { return std::string(1, (char)id) + leb((uint32_t)body.size()) + body; }
// The length is passed because the first byte is a NUL: built from the bare literal, the string
// would come out empty.
const std::string WASM_HEADER("\0asm\1\0\0\0", 8);

// The attribute makes the compiler check each call's arguments against its format, as it would for
// printf.
__attribute__((format(printf, 1, 2))) std::string host_format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char line[1024];
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer, so
    // the count is held to the 1023 characters that fit before the NUL. A negative return, a
    // failed conversion, gives an empty string.
    return std::string(line, n < 0 ? 0 : std::min<size_t>((size_t)n, sizeof line - 1));
}

}  // namespace

TEST(StackFirst, AMainStackOverflowTrapsBeforeItReachesData) {
    running r;
    ASSERT_TRUE(r.start("stack_guard"));
    ASSERT_EQ(r.next_log().rfind("stack guard ready", 0), 0u);
    // The fifth argument is the number of levels, at 16 KiB of stack each: 8 levels use 128 KiB
    // and come back. The 1 MiB stack has room for fewer than 64, so the 100 sent next must run off
    // its end.
    sandbox_send(r.s, 150, 0, 0, 8, 0);  // 128 KiB of the 1 MiB stack
    EXPECT_EQ(r.next_log().rfind("recursed 8 levels", 0), 0u);
    sandbox_send(r.s, 150, 0, 0, 100, 0);  // 1.6 MiB
    // The report reaches stderr at its own pace, so the test first waits for the two marks it must
    // contain. Searching straight after the send could look at an empty or half-written report.
    ASSERT_TRUE(sandbox_wait_stderr(r.s, "mallowbox: ollix_on_input: ", 5000));
    ASSERT_TRUE(sandbox_wait_stderr(r.s, "overflowed", 5000)) << sandbox_stderr(r.s);
    EXPECT_NE(sandbox_stderr(r.s).find("out of bounds memory access"), std::string::npos) << sandbox_stderr(r.s);
    // The report says what to do, with the stack's size as the module was built.
    EXPECT_NE(sandbox_stderr(r.s).find("\nmallowbox: the main stack (1048576 bytes) overflowed: build with a "
                                       "larger --stack\n"),
              std::string::npos)
        << sandbox_stderr(r.s);
    // Every level checked the data and nothing said it was overwritten, nor did
    // the recursion come back as if all were well.
    EXPECT_EQ(r.next_log(500), "<none>");
    // The trap ends only the handling of that one event; the guest goes on and still finishes with
    // code 0.
    EXPECT_EQ(r.finish().code, 0);
}

// The list of expected lines is built first, in the order the guest logs them, and then compared
// line by line. A line that is missing, added or split puts every later comparison out of step.
TEST(Logf, FormatsAsTheHostsPrintfAndSendsWholeLines) {
    std::vector<std::string> expected;
// The included list expands through this macro, so it must be defined before the include. Each
// case is formatted here by the host's vsnprintf, and that text becomes the expected line.
#define CASE(...) expected.push_back(host_format(__VA_ARGS__));
#include "logf_cases.h"
#undef CASE
    // This line and the next are spelled out by hand, because the guest is to keep conversions it
    // does not take as plain text, while the host's printf would act on %Lf and %n or leave the
    // result undefined.
    expected.push_back("50% done; %y, %Lf and %n stay; 7 goes on");
    expected.push_back("unfinished at the end %");
    // The 5000 letters repeat the alphabet, so a lost or doubled piece at the cut would show. They
    // must arrive as two lines, one of 4096 characters and one of the remaining 904.
    std::string alphabet;
    for (int i = 0; i < 5000; i++) alphabet += (char)('a' + i % 26);
    expected.push_back(alphabet.substr(0, 4096));  // a log record's most; the rest follows
    expected.push_back(alphabet.substr(4096));
    expected.push_back("logf done");
    running r;
    ASSERT_TRUE(r.start("logf_probe"));
    for (const std::string& want : expected) EXPECT_EQ(r.next_log(), want);
    EXPECT_EQ(r.finish().code, 0);
}

TEST(Logf, TheCompilerChecksTheFormat) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("game.c"), "#include \"ollix_rt.h\"\n"
                                               "int32_t ollix_init(void) { ollix_logf(\"%d\", 1.5); return 0; }\n"
                                               "void ollix_update(void) {}\n"));
    command_result r = mallowbox_cc({dir.file("game.c"), "-o", dir.file("game.wasm")});
    // A wrong format is a warning and not an error: the build still succeeds, and only the output
    // tells of the mismatch.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning: format specifies type 'int' but the argument has type 'double'"),
              std::string::npos) << r.output;
}

TEST(StackFirst, AFaultInTheGuardBelowTheMainStackIsNamedAnOverflow) {
    const std::string main_hint = "mallowbox: the main stack (65536 bytes) overflowed: build with a larger --stack\n";
    const std::string thread_hint = "mallowbox: a thread's stack overflowed (it ran through all memory below it): "
                                    "give it a larger stack (--thread-stack, or the size it is started with)\n";
    struct {
        const char* what;
        const char* guest;
        // Worked through, -1 and -16 give -65552, which as a 32-bit address lies just under 4 GiB.
        // -1024 and 0 give exactly 64 MiB below zero, the furthest store still named an overflow;
        // -1025 and -16 lie beyond it. 0x4000 and 0 give 1 GiB, an address above zero.
        int16_t type, a, b;  // stack_marks.wat: stores at a * 65536 + b
        const std::string* hint;  // null: the engine's report alone
    } cases[] = {
        {"just below address 0", "stack_marks", 30, -1, -16, &main_hint},
        {"64 MiB below it", "stack_marks", 30, -1024, 0, &main_hint},
        {"past the guard", "stack_marks", 30, -1025, -16, nullptr},
        {"past 2^32 with an offset", "stack_marks", 32, -1, -16, &main_hint},
        {"a wild address", "stack_marks", 30, 0x4000, 0, nullptr},
        {"from a guest thread", "stack_marks", 31, -1, -16, &thread_hint},
        {"a module that does not say where its stack lies", "stack_unmarked", 30, -1, -16, nullptr},
    };
    for (auto& c : cases) {
        // Each case starts its own sandbox, so the stderr read below holds the report of this
        // store alone.
        running r;
        ASSERT_TRUE(r.start(c.guest)) << c.what;
        sandbox_send(r.s, c.type, 0, 0, c.a, c.b);
        ASSERT_TRUE(sandbox_wait_stderr(r.s, "out of bounds memory access", 5000)) << c.what << ": " << sandbox_stderr(r.s);
        EXPECT_EQ(r.finish().code, 0) << c.what;  // an event's trap does not end the game
        // stderr is read only after the game has finished. The wait above returns as soon as the
        // engine's message appears, and the hint comes after that message, so an earlier copy
        // could lack it.
        std::string err = sandbox_stderr(r.s);
        EXPECT_EQ(err.find("memory fault at wasm address 0x") != std::string::npos, true) << c.what << ": " << err;
        if (c.hint) {
            // The hint must be the very last thing written, so the tail of the text is compared.
            // The size is tested first because the subtraction would wrap on a shorter report and
            // compare would throw.
            EXPECT_EQ(err.size() >= c.hint->size() && err.compare(err.size() - c.hint->size(), std::string::npos, *c.hint) == 0, true)
                << c.what << ": " << err;
        } else {
            // Without a hint no form of the word may appear: a wild address, or a module that does
            // not say where its stack lies, must not be blamed on the stack.
            EXPECT_EQ(err.find("overflowed"), std::string::npos) << c.what << ": " << err;
        }
    }
}

TEST(Backtrace, AModuleWithDebugInformationNamesTheFileAndLineOfEachFrame) {
    temp_dir dir;
    // The source in a folder whose name would drive a terminal: debug
    // information carries it, and the report must show it escaped.
    std::string folder = dir.file("src \x1b]0;title\x07\n");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const char* source =
        "#include \"ollix_rt.h\"\n"
        "__attribute__((noinline)) static void fall(volatile int* p) {\n"
        "    *p = 1;\n"
        "    __builtin_trap();\n"  // line 4
        "}\n"
        "int32_t ollix_init(void) {\n"
        "    static int x;\n"
        "    fall(&x);\n"  // line 8
        "    return 0;\n"
        "}\n"
        "void ollix_update(void) {}\n";
    ASSERT_TRUE(write_file(folder + "/game.c", source));
    // The same source is built twice. Both reports must name the functions; only the build with
    // debug information may add a file and line under each frame.
    for (bool debug : {true, false}) {
        std::string module = dir.file(debug ? "game_g.wasm" : "game.wasm");
        std::vector<std::string> args = {folder + "/game.c", "-o", module};
        // Without -g, wasm-opt's inliner (which knows nothing of noinline) would fold
        // fall into ollix_init: that build is the one the optimiser does not touch.
        args.push_back(debug ? "-g" : "--no-wasm-opt");
        command_result built = mallowbox_cc(args);
        ASSERT_EQ(built.status, 0) << built.output;
        frame_file frame;
        ASSERT_TRUE(frame_file_create(&frame, dir.file("frame"), 8, 8));
        run_result r = run_to_end(sandbox_args(bin_path("mallowbox"), frame.path, module));
        frame_file_close(&frame);
        // Here the trap happens inside ollix_init, so the sandbox itself ends with code 1, unlike
        // a trap in an event, after which the game goes on.
        EXPECT_EQ(r.status.code, 1) << r.err;
        EXPECT_NE(r.err.find("!fall\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("!ollix_init\n"), std::string::npos) << r.err;
        // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative. Only
        // newlines and printable ASCII may pass, so the escape and bell characters of the folder's
        // name cannot reach the terminal raw.
        for (unsigned char c : r.err) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << r.err;
        // This is the folder as the report must print it, with escape, bell and newline each
        // turned into a backslash, an x and two hex digits. The source's line number follows the
        // colon.
        std::string shown = dir.path + "/src \\x1b]0;title\\x07\\x0a/game.c:";
        // The searches for file and line start at these positions, so a location counts only when
        // it comes after the frame it belongs to. Were a frame missing, its position would be npos
        // and the search from there would fail too.
        size_t fall = r.err.find("!fall\n"), init = r.err.find("!ollix_init\n");
        if (debug) {
            EXPECT_NE(r.err.find("mallowbox:                    at " + shown + "4:", fall), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("mallowbox:                    at " + shown + "8:", init), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("                 at "), std::string::npos) << r.err;
        }
    }
}

TEST(MemoryCheck, AModuleWhoseMemoryCannotGrowSaysSoAtStart) {
    running fixed;
    ASSERT_TRUE(fixed.start("memory_fixed"));
    // The warning has to be the first line logged, ahead of the guest's own greeting, which is
    // read next.
    std::string line = fixed.next_log();
    EXPECT_EQ(line.rfind("ollix: this module's memory cannot grow", 0), 0u) << line;
    EXPECT_NE(line.find("--max-memory"), std::string::npos) << line;
    EXPECT_EQ(fixed.next_log().rfind("stack guard ready, memory 2048 KiB", 0), 0u);
    EXPECT_EQ(fixed.finish().code, 0);

    running grows;
    // The counterpart: this guest's memory can grow, so its greeting must be the very first line.
    ASSERT_TRUE(grows.start("stack_guard"));
    EXPECT_EQ(grows.next_log().rfind("stack guard ready", 0), 0u);  // no word about memory
    EXPECT_EQ(grows.finish().code, 0);
}

TEST(ContractCheck, ModulesBuiltElsewhereAreCheckedRuleByRule) {
    struct {
        const char* module;
        const char* problem;  // null: it keeps the contract
    } cases[] = {
        {"contract_good", nullptr},
        {"hostile_wasi", nullptr},
        {"stack_guard", nullptr},
        {"memory_not_shared", "its memory is not shared: the sandbox says \"the module's memory must be shared"},
        {"memory_max_16385", "its memory's maximum is above 1 GiB"},
        {"memory_own", "it imports no memory"},
        {"import_unknown", "it imports ollix.no_such_function, which the sandbox does not give"},
        {"contract_no_update", "it does not export the function ollix_update"},
        {"contract_init_no_result", "its export ollix_init has the wrong type"},
        {"threads_no_entry", "it starts threads but does not export wasi_thread_start"},
        {"contract_wasi_no_export", "it calls WASI but does not export its memory as \"memory\""},
        {"contract_features", nullptr},  // every proposal the sandbox's engine takes
    };
    for (auto& c : cases) {
        command_result r = mallowbox_cc({"--check", guest_path(c.module)});
        EXPECT_EQ(r.status, c.problem ? 1 : 0) << c.module << ": " << r.output;
        // Were the engine's check skipped, a good module could pass on the reader's word alone, so
        // every case insists that it ran.
        EXPECT_EQ(r.output.find("the engine's own check was skipped"), std::string::npos) << r.output;
        // Both sides are truth values, so one line covers both directions: the phrase must appear
        // for a module with a problem and must be absent for one that keeps the contract.
        EXPECT_EQ(r.output.find("breaks the contract with the sandbox") != std::string::npos, c.problem != nullptr)
            << c.module;
        if (c.problem) {
            EXPECT_NE(r.output.find(c.problem), std::string::npos) << c.module << ": " << r.output;
        }
    }
}

TEST(ContractCheck, ABuildThatBreaksTheContractFailsAndLeavesNoModule) {
    temp_dir dir;
    struct {
        const char* what;
        const char* source;
        const char* problem;
    } cases[] = {
        {"a misspelt import",
         "#include \"ollix_rt.h\"\n"
         "__attribute__((import_module(\"ollix\"), import_name(\"presnt\"))) void presnt(int);\n"
         "int32_t ollix_init(void) { presnt(1); return 0; }\nvoid ollix_update(void) {}\n",
         "it imports ollix.presnt, which the sandbox does not give"},
        {"an import of the wrong type",
         "#include \"ollix_rt.h\"\n"
         "__attribute__((import_module(\"ollix\"), import_name(\"log\"))) void log3(int, int, int);\n"
         "int32_t ollix_init(void) { log3(1, 2, 3); return 0; }\nvoid ollix_update(void) {}\n",
         "it imports ollix.log with the wrong type (2 i32 parameters and 0 results expected)"},
        {"no ollix_update", "#include \"ollix_rt.h\"\nint32_t ollix_init(void) { return 0; }\n",
         "it does not export the function ollix_update"},
    };
    for (auto& c : cases) {
        // All cases use the same two paths, so each build writes over the source of the one before
        // and aims at the same module path.
        std::string source = dir.file("game.c"), module = dir.file("game.wasm");
        ASSERT_TRUE(write_file(source, c.source));
        command_result r = mallowbox_cc({source, "-o", module});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.output.find(c.problem), std::string::npos) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find("game.wasm breaks the contract with the sandbox"), std::string::npos) << r.output;
        // A failed check must not leave a module behind: a file still there would look like the
        // result of a good build.
        EXPECT_FALSE(file_exists(module)) << c.what;
    }
}

TEST(Freestanding, AHeaderOfTheCLibraryNamesLibcAndTheRuntime) {
    temp_dir dir;
    struct {
        const char* include;
        bool library;  // a header of the C library: the line names --libc and ollix_logf
    } cases[] = {{"<stdio.h>", true}, {"<sys/time.h>", true}, {"<math.h>", true}, {"\"my_own.h\"", false}};
    for (auto& c : cases) {
        ASSERT_TRUE(write_file(dir.file("game.c"), std::string("#include ") + c.include +
                                                       "\n#include \"ollix_rt.h\"\n"
                                                       "int32_t ollix_init(void) { return 0; }\nvoid ollix_update(void) {}\n"));
        // No --libc is passed, so the C library's headers cannot be found. The quoted header is
        // missing too, but it is the user's own, and advice about the C library would mislead
        // there.
        command_result r = mallowbox_cc({dir.file("game.c"), "-o", dir.file("game.wasm")});
        EXPECT_EQ(r.status, 1) << c.include << ": " << r.output;
        EXPECT_NE(r.output.find("file not found"), std::string::npos) << r.output;  // clang's own words stay
        std::vector<std::string> lines = said(r.output);
        ASSERT_FALSE(lines.empty());
        // The command's own line must come last, after clang's error, where a user looks first.
        const std::string& last = lines.back();
        EXPECT_EQ(last.rfind("mallowbox-cc: ", 0), 0u) << last;
        EXPECT_EQ(last.find("--libc") != std::string::npos, c.library) << last;
        EXPECT_EQ(last.find("ollix_logf") != std::string::npos, c.library) << last;
        // For the user's own header the last line only says that the build failed.
        if (!c.library) {
            EXPECT_NE(last.find("failed"), std::string::npos) << last;
        }
    }
}

TEST(NewGame, TheHintsCommandsWorkPastedAsTheyAreAndBuildIntoTheGamesFolder) {
    temp_dir dir;
    // The space in the name is deliberate work for the quoting: a hint that printed the path bare
    // would break into two words when pasted.
    std::string game = dir.file("my game");
    // Called as a user calls it: by a relative path, into a folder named relative to here.
    ASSERT_EQ(symlink(MALLOWBOX_CC, dir.file("mallowbox-cc").c_str()), 0);
    tool_result made = run_shell("./mallowbox-cc --new 'my game'", dir.path, dir.path);
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    std::vector<std::string> commands;
    // The hint's commands are recognised by their indent of two spaces, which is cut off so that
    // each can be run as it stands.
    for (const std::string& line : said(made.out))
        if (line.rfind("  ", 0) == 0) commands.push_back(line.substr(2));
    ASSERT_EQ(commands.size(), 3u) << made.out;  // freestanding, with the C library, and in C++
    for (const std::string& command : commands)
        EXPECT_NE(command.find("-o '" + game + "/game.wasm'"), std::string::npos) << command;
    // Pasted in another folder, with no mallowbox-cc on the PATH.
    std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // The command runs from another folder and with a short PATH, so it works only if it names the
    // tool and the game by paths that do not depend on where it is pasted. Only the first of the
    // three is built.
    tool_result built = run_shell("PATH=/usr/bin:/bin " + commands[0], elsewhere, dir.path);
    EXPECT_EQ(built.code, 0) << commands[0] << "\n" << built.out << built.err;
    EXPECT_TRUE(file_exists(game + "/game.wasm")) << commands[0];
}

TEST(ContractCheck, SizesOutsideTheSandboxsBoundsAreRefused) {
    temp_dir dir;
    // The source includes nothing and is no game, so status 1 alone would prove little. The
    // message naming the option is what shows that the size was refused.
    ASSERT_TRUE(write_file(dir.file("game.c"), "int32_t x;\n"));
    struct {
        const char* option;
        const char* bytes;
    } cases[] = {{"--max-memory", "1073807360"}, {"--max-memory", "100000"}, {"--stack", "1000"}, {"--thread-stack", "4097"}};
    // The first size is 1 GiB plus one 64 KiB page (1073741824 + 65536), just over the limit. The
    // second, 100000, is not a whole number of pages.
    for (auto& c : cases) {
        command_result r = mallowbox_cc({c.option, c.bytes, dir.file("game.c"), "-o", dir.file("game.wasm")});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.bytes;
        EXPECT_NE(r.output.find(std::string(c.option) + " must be"), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(dir.file("game.wasm")));
    }
}

TEST(ContractCheck, MalformedModulesAreNamedInOneLineWithOrWithoutTheEngine) {
    temp_dir dir;
    std::string good = read_file(guest_path("stack_guard"));
    ASSERT_GT(good.size(), 1000u);
    // The export case gets this import of env.memory because the contract asks for one; its
    // complaint should be about the function index.
    std::string memory = section(2, leb(1) + wasm_name("env") + wasm_name("memory") + "\x02\x03\x01\x10");
    struct {
        const char* what;
        std::string bytes;        // empty: no file at all
        // The offsets can be counted by hand. The header takes 8 bytes, and a section's id and
        // size 2 more, so the overlong section fails at 10, or 0xa. The count case adds a 4-byte
        // body and runs out at 14, or 0xe.
        const char* engine_says;  // with the engine
        const char* reader_says;  // with the command's own reader alone
    } cases[] = {
        {"a module cut inside its code", good.substr(0, good.size() / 2),
         "the engine refuses it, as the sandbox would: unexpected end-of-file",
         "not a valid module: the code section says"},
        {"a section longer than the file", WASM_HEADER + std::string("\x01\x7f\x01\x60\x00\x00", 6),
         "unexpected end-of-file (at offset 0xa)", "the type section says 127 bytes and the file has 4 more"},
        {"an export naming no function", WASM_HEADER + memory + section(7, leb(1) + wasm_name("ollix_init") + '\0' + leb(7)),
         "unknown function 7: exported function index out of bounds",
         "its export ollix_init names the function 7, and it has 0 functions"},
        {"a count past the end", WASM_HEADER + section(1, leb(5) + std::string("\x60\x00\x00", 3)), "unexpected end-of-file (at offset 0xe)",
         "the type section is shorter than what it holds"},
        {"no module at all", "#include <stdio.h>\n", "magic header not detected", "not a WebAssembly module"},
        {"no file", "", "cannot read ", "cannot read "},
    };
    for (auto& c : cases) {
        std::string module = dir.file("module.wasm");
        // The path is shared by all cases, so the last module is removed first; otherwise the case
        // with no file would find it. On the first pass there is nothing to remove, and the result
        // is ignored.
        unlink(module.c_str());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(write_file(module, c.bytes));
        }
        for (bool engine : {true, false}) {
            command_result r = mallowbox_cc({"--check", module}, engine);
            std::string where = std::string(c.what) + (engine ? ", with the engine: " : ", the reader alone: ") + r.output;
            EXPECT_EQ(r.status, 1) << where;
            // A malformed module must be answered by the command's own line and not by a Python
            // traceback.
            EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << where;
            std::vector<std::string> lines = said(r.output);
            EXPECT_EQ(lines.size(), 1u) << where;
            // The count above is an EXPECT and does not stop the test, so an empty list must not
            // be indexed here.
            std::string line = lines.empty() ? "" : lines[0];
            EXPECT_EQ(line.rfind("mallowbox-cc: ", 0), 0u) << where;
            EXPECT_NE(line.find(engine ? c.engine_says : c.reader_says), std::string::npos) << where;
            bool skipped = r.output.find("note: the engine's own check was skipped") != std::string::npos;
            // The note belongs to runs without the engine, and only when there was a file to
            // check. It is sought in the whole output, since said() must give one line even in
            // runs that print the note.
            EXPECT_EQ(skipped, !engine && !c.bytes.empty()) << where;
        }
    }
}

TEST(ContractCheck, TheCheckRefusesWhatTheSandboxCannotCompile) {
    // Legacy exception instructions: the reader takes the module; the engine
    // refuses it in the check's one line, as in the sandbox's compile.
    command_result checked = mallowbox_cc({"--check", guest_path("legacy_try")});
    EXPECT_EQ(checked.status, 1) << checked.output;
    std::vector<std::string> lines = said(checked.output);
    ASSERT_EQ(lines.size(), 1u) << checked.output;
    const std::string engine_says = "legacy_exceptions feature required for try instruction";
    EXPECT_NE(lines[0].find("the engine refuses it, as the sandbox would: " + engine_says), std::string::npos) << lines[0];
    // With the engine left out, the same module passes: the command's own reader does not object
    // to these instructions, so the refusal above is the engine's alone.
    EXPECT_EQ(mallowbox_cc({"--check", guest_path("legacy_try")}, false).status, 0);

    running refused;
    ASSERT_TRUE(refused.start("legacy_try"));
    // The sandbox must agree with the check: it ends with code 1 and gives the engine's same
    // reason on its stderr.
    EXPECT_EQ(refused.finish().code, 1);
    EXPECT_NE(sandbox_stderr(refused.s).find(engine_says), std::string::npos) << sandbox_stderr(refused.s);

    running taken;  // and a module of every proposal that the check takes runs
    ASSERT_TRUE(taken.start("contract_features"));
    EXPECT_EQ(taken.finish().code, 0) << sandbox_stderr(taken.s);
}
