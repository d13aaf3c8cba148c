// tests/toolchain/cxx_test.cpp: C++ guests. What mallowbox-cc makes of C++ sources
// and objects beside C (flags of one language kept from the other, the libc++
// with or without exceptions picked by the flags), modules that run; and, in a
// guest built without exceptions (cxx_probe.cpp), std::thread's processors and
// the last words of every way to abort reaching the log before the trap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "mallowbox_cc.h"
#include "tool_run.h"

namespace {

// The host's online processors held to 1..64, as the guest is expected to see them: 128 gives 64,
// and a failed sysconf (-1) gives 1.
int sandbox_processors() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1 : online > 64 ? 64 : (int)online;
}

// Sources for the cases: each logs what it is and presents a frame. Few headers:
// <string> or <vector> alone takes clang a second.
const char* const FRAME = "extern \"C\" void ollix_update(void) { static uint32_t p; ollix_present(&p, 1, 1, 0); }\n";

// Puts init_body, whole statements, into ollix_init of a complete C++ source. c_standard is only
// declared here, so a body that calls it must be built together with C_PART, while one that does
// not can be built alone.
std::string cxx_game(const std::string& init_body) {
    return std::string("#include <cstdio>\n#include <stdexcept>\n#include \"ollix_libc.h\"\n"
                       "extern \"C\" int c_standard(void);\n"
                       "extern \"C\" int32_t ollix_init(void) {\n") +
           init_body + "    return 0;\n}\n" + FRAME;
}

// Reports the standard the C compiler was given, so that a run's log shows which -std reached the
// C source: 201112 for -std=c11.
const char* const C_PART = "int c_standard(void) { return (int)__STDC_VERSION__; }\n";
// Sums 1 to n, so cxx_sum(10) is 55. The extern "C" keeps the name unmangled, which lets C_MAIN
// link to it.
const char* const CXX_PART =
    "#include <numeric>\n#include <vector>\n"
    "extern \"C\" int cxx_sum(int n) { std::vector<int> v(n); std::iota(v.begin(), v.end(), 1);\n"
    "    return std::accumulate(v.begin(), v.end(), 0); }\n";
// Writes its own ollix_update instead of using FRAME, whose extern "C" is not valid in C.
const char* const C_MAIN =
    "#include <stdio.h>\n#include \"ollix_libc.h\"\nint cxx_sum(int n);\n"
    "int32_t ollix_init(void) { printf(\"c calls c++: %d\\n\", cxx_sum(10)); return 0; }\n"
    "void ollix_update(void) { static uint32_t p; ollix_present(&p, 1, 1, 0); }\n";

// Needs exceptions to compile at all, and logs both languages' standards, so one run shows whether
// the throw was caught and which -std each source got.
const std::string CATCHES = cxx_game(
    "    try { throw std::runtime_error(\"a level with a mistake\"); }\n"
    "    catch (const std::exception& e) { std::printf(\"caught: %s\\n\", e.what()); }\n"
    "    std::printf(\"c++ %ld, c %d\\n\", (long)__cplusplus, c_standard());\n");

}  // namespace

TEST(CxxBuild, FlagsGoToTheirLanguageAndExceptionsPickTheirLibraries) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("catches.cpp"), CATCHES));
    ASSERT_TRUE(write_file(dir.file("part.c"), C_PART));
    ASSERT_TRUE(write_file(dir.file("main.c"), C_MAIN));
    ASSERT_TRUE(write_file(dir.file("part.cpp"), CXX_PART));
    // The volatile read keeps the compiler from knowing that the throw is always reached. Nothing
    // catches it, so it leaves through the exported ollix_init.
    ASSERT_TRUE(write_file(dir.file("uncaught.cpp"),
                           cxx_game("    static volatile int levels;\n"
                                    "    if (levels == 0) throw std::runtime_error(\"no level\");\n")));
    // Here the exception meets the noexcept boundary of load, which calls std::terminate instead
    // of letting it travel on to ollix_init.
    ASSERT_TRUE(write_file(dir.file("noexcept.cpp"),
                           "#include <stdexcept>\nvoid load() noexcept { throw std::runtime_error(\"no level\"); }\n" +
                               cxx_game("    load();\n")));
    // Has no call to c_standard, so its case can build a single C++ source and pass only flags
    // that matter to C++.
    ASSERT_TRUE(write_file(dir.file("plain.cpp"), cxx_game("    std::printf(\"c++ %ld\\n\", (long)__cplusplus);\n")));
    // A C++ object built elsewhere, without the command, for the case that mixes objects.
    tool_result object = run_tool({CLANG, "--target=wasm32-wasip1-threads", std::string("--sysroot=") + LIBC_SYSROOT,
                                   "-pthread", "-O2", "-fno-exceptions", "-c", dir.file("part.cpp"), "-o",
                                   dir.file("part.o")},
                                  dir.path);
    ASSERT_EQ(object.code, 0) << object.err;

    struct {
        const char* what;
        std::vector<std::string> arguments;  // sources as names in dir
        const char* refused;                 // what the build says when it fails, else null
        std::vector<std::string> logs;       // the run's log lines
        int status;                          // the run's
        const char* err = "";                // what its standard error holds
    } cases[] = {
        {"C++20 with exceptions, C beside it",
         {"catches.cpp", "part.c", "-std=c++20", "-fwasm-exceptions"},
         nullptr,
         {"caught: a level with a mistake", "c++ 202002, c 201710"},
         0},
        {"a standard for each language", {"catches.cpp", "part.c", "-std=c11", "-std=c++17", "-fexceptions"},
         nullptr, {"caught: a level with a mistake", "c++ 201703, c 201112"}, 0},
        {"a C++-only flag under -Werror stays off the C sources",
         {"plain.cpp", "-std=c++20", "-stdlib=libc++", "-Werror"}, nullptr, {"c++ 202002"}, 0},
        {"without a word, no exceptions", {"catches.cpp", "part.c"}, "cannot use 'throw' with exceptions disabled", {}, 0},
        {"the last word wins", {"catches.cpp", "part.c", "-fwasm-exceptions", "-fno-exceptions"},
         "cannot use 'throw' with exceptions disabled", {}, 0},
        {"an object of C++ beside a C source", {"main.c", "part.o", "--libc"}, nullptr, {"c calls c++: 55"}, 0},
        {"an exception out of a noexcept function", {"noexcept.cpp", "-fwasm-exceptions", "-Wno-exceptions"}, nullptr,
         {"ollix: std::terminate while an exception was thrown (out of a noexcept function?)"}, 1,
         "wasm `unreachable` instruction executed"},
        {"an exception out of an export leaves the module", {"uncaught.cpp", "-fwasm-exceptions"}, nullptr, {}, 1,
         "thrown Wasm exception"},
    };
    for (auto& c : cases) {
        std::vector<std::string> arguments;
        // Anything not starting with a dash becomes a path in dir: part.c is rewritten, -std=c11
        // is passed as it is. An option in the table must therefore carry its value in the same
        // word.
        for (const std::string& a : c.arguments) arguments.push_back(a[0] == '-' ? a : dir.file(a));
        std::string module = dir.file("game.wasm");
        // The cases share one output name. A module left by the case before would make a refused
        // build seem to have written one.
        unlink(module.c_str());
        // binaryen's optimiser would double each build's time; optimise_test.cpp runs
        // exceptions through it.
        arguments.insert(arguments.end(), {"--no-wasm-opt", "-o", module});
        command_result built = mallowbox_cc(arguments);
        // A refused build must fail with the compiler's message and leave no module. There is
        // nothing to run then, so logs and status of such a case are not looked at.
        if (c.refused) {
            EXPECT_EQ(built.status, 1) << c.what << ": " << built.output;
            EXPECT_NE(built.output.find(c.refused), std::string::npos) << c.what << ": " << built.output;
            EXPECT_FALSE(file_exists(module)) << c.what;
            continue;
        }
        // An assertion, since the run below needs the module: a failed build here ends the test
        // and skips the cases after it.
        ASSERT_EQ(built.status, 0) << c.what << ": " << built.output;
        // A good build must also be quiet. That is why the noexcept case passes -Wno-exceptions:
        // clang warns of a throw inside a noexcept function.
        EXPECT_EQ(said(built.output), std::vector<std::string>{}) << c.what << ": " << built.output;
        // One frame is enough, because the sources log and throw in ollix_init.
        tool_result run = run_tool({bin_path("mallowbox-run"), module, "--frames", "1", "--seconds", "30"}, dir.path);
        EXPECT_EQ(run.code, c.status) << c.what << ": " << run.out << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
        // Each search starts where the last line was found, so the lines must come in the table's
        // order. After a miss, at is npos and the searches that follow fail too.
        size_t at = 0;
        for (const std::string& line : c.logs) {
            at = run.out.find("log: " + line + "\n", at);
            EXPECT_NE(at, std::string::npos) << c.what << ": no '" << line << "' in order in " << run.out;
        }
    }
}

TEST(CxxBuild, TheReadmesCommandLineBuildsLanternsWhichEqualsItsNativeBuild) {
    temp_dir dir;
    // The command names game.cpp without a folder, so the sources are copied to its working
    // directory, and game.wasm is written there and not into the source tree.
    for (const char* name : {"game.cpp", "levels.h", "band_pool.h"})
        ASSERT_TRUE(write_file(dir.file(name), read_file(std::string(SOURCE_DIR) + "/examples/lanterns/" + name)));
    // Settings written before the command as NAME=value words hold for that command alone; the
    // space after each keeps it apart from the next.
    std::string environment = "MALLOWBOX_WASMTIME=" MALLOWBOX_BIN_DIR "/libwasmtime.so ";
    for (const std::string& e : libc_environment()) environment += e + " ";
    tool_result built = run_shell(environment + MALLOWBOX_CC + " game.cpp -std=c++20 -fwasm-exceptions -o game.wasm",
                                  dir.path, dir.path, 120000);
    ASSERT_EQ(built.code, 0) << built.out << built.err;
    // Compared without said(), so a single warning or note from the build fails the test.
    EXPECT_EQ(built.out + built.err, "");

    tool_result native = run_tool({bin_path("lanterns_native"), "60"}, dir.path);
    ASSERT_EQ(native.code, 0) << native.err;
    tool_result run = run_tool({bin_path("mallowbox-run"), dir.file("game.wasm"), "--frames", "60", "--seconds", "0",
                                "--hashes"},
                               dir.path, 120000);
    ASSERT_EQ(run.code, 0) << run.err;
    // Both runs draw 60 frames, and the hashes are compared under their frame numbers, so a
    // mismatch tells which frame differs.
    std::map<unsigned, std::string> want = frame_hashes(native.out), got = frame_hashes(run.out);
    // Equality alone would also hold if both outputs had no hashes or stopped early; the count
    // rules that out.
    EXPECT_EQ(got.size(), 60u);
    EXPECT_EQ(got, want);
}

TEST(CxxLibrary, HardwareConcurrencyIsTheSandboxsProcessors) {
    running r;
    ASSERT_TRUE(r.start("cxx_probe"));
    // Reading the ready line first also takes it out of the way, so that the next log line is the
    // answer to the message.
    ASSERT_EQ(r.next_log(), "cxx probe ready");
    sandbox_send(r.s, 160, 0, 0, 0, 0);
    std::string n = std::to_string(sandbox_processors());
    // The guest finds the number in three ways, and all of them must agree with the count worked
    // out on the host.
    EXPECT_EQ(r.next_log(), "hardware_concurrency " + n + " sysconf " + n + " cpu_count " + n);
    EXPECT_EQ(r.finish().code, 0);
}

// Each case gets a sandbox of its own, because the abort it asks for ends the guest. The number in
// how picks the way to abort, and the log line is read before the trap is waited for.
TEST(CxxAbort, TheLastWordsReachTheLogBeforeTheTrap) {
    struct {
        const char* what;
        int16_t how;
        // Only the start of the line: the assert's text stops at the bracket, before the place in
        // the source that would change with every edit.
        const char* line;
    } cases[] = {
        {"vector::at without exceptions", 0, "out_of_range was thrown in -fno-exceptions mode with message \"vector\""},
        {"abort after a line without its end", 1, "a line without its end"},
        {"a failed assert", 2, "Assertion failed: position == 3 ("},
        {"a joinable std::thread destroyed", 3,
         "ollix: std::terminate was called with no exception (as when a joinable std::thread is destroyed)"},
        {"vector::at on a std::thread", 4, "out_of_range was thrown in -fno-exceptions mode with message \"vector\""},
    };
    for (auto& c : cases) {
        running r;
        ASSERT_TRUE(r.start("cxx_probe")) << c.what;
        ASSERT_EQ(r.next_log(), "cxx probe ready") << c.what;
        sandbox_send(r.s, 161, 0, 0, c.how, 0);
        std::string line = r.next_log();
        // rfind from position 0 can match only at the very start, so this is a prefix test; text
        // before the expected words fails it.
        EXPECT_EQ(line.rfind(c.line, 0), 0u) << c.what << ": " << line;
        // The trap that follows, in the sandbox's words.
        EXPECT_TRUE(sandbox_wait_stderr(r.s, "unreachable", 5000)) << c.what << ": " << sandbox_stderr(r.s);
        // Other traps can say unreachable as well; the word abort shows that this one came by way
        // of abort.
        EXPECT_NE(sandbox_stderr(r.s).find("abort"), std::string::npos) << c.what << ": " << sandbox_stderr(r.s);
        // The exit code is not checked, unlike in the test above, as this guest has trapped and
        // does not end normally.
        r.finish();
    }
}
