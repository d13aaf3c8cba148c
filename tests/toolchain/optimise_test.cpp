// tests/toolchain/optimise_test.cpp: what mallowbox-cc does for the engine's sake
// by default (SIMD, no jump tables, binaryen's wasm-opt -O3 on the linked module)
// and how a game's flags change it: --no-wasm-opt, -O0, its own -m/-f flags after
// the defaults, -flto; and that setjmp/longjmp and exception modules stay valid and
// run through the optimiser and through LTO. The instructions a module holds are
// counted by wasm-opt --metrics.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "mallowbox_cc.h"
#include "tool_run.h"

namespace {

// Freestanding: a dense switch in a loop (a jump table unless told otherwise) and
// a byte loop that vectorises; logs what they computed.
const char* const KERNELS =
    "#include \"ollix_api.h\"\n"
    "static unsigned char bytes[4096];\n"
    "static int step(int op, int x) {\n"
    "    switch (op & 7) {\n"
    "    case 0: return x + 3;  case 1: return x * 5;  case 2: return x ^ 0x55; case 3: return x - 7;\n"
    "    case 4: return x << 1; case 5: return x >> 1; case 6: return ~x;       default: return x | 9;\n"
    "    }\n"
    "}\n"
    "int32_t ollix_init(void) {\n"
    "    for (int i = 0; i < 4096; i++) bytes[i] = (unsigned char)(i * 7);\n"
    "    for (int r = 0; r < 3; r++)\n"
    "        for (int i = 0; i < 4095; i++) bytes[i] = (unsigned char)(bytes[i] + bytes[i + 1] / 2);\n"
    "    unsigned sum = 0, x = 1;\n"
    "    for (int i = 0; i < 4096; i++) sum += bytes[i];\n"
    "    for (int i = 0; i < 1000; i++) x = (unsigned)step(i * 31 + (int)x, (int)x) & 0xffff;\n"
    "    char line[] = \"kernels 0000000 00000\";\n"
    "    for (int i = 0; i < 7; i++, sum /= 10) line[14 - i] = (char)('0' + sum % 10);\n"
    "    for (int i = 0; i < 5; i++, x /= 10) line[20 - i] = (char)('0' + x % 10);\n"
    "    ollix_log(line, sizeof line - 1);\n"
    "    return 0;\n"
    "}\n"
    "void ollix_update(void) { static uint32_t p; ollix_present(&p, 1, 1, 0); }\n";

const char* const JUMPS =
    "#include <setjmp.h>\n#include <stdio.h>\n#include \"ollix_libc.h\"\n"
    "static jmp_buf out;\n"
    "static void deep(int n) { if (n == 0) longjmp(out, 7); deep(n - 1); }\n"
    "int32_t ollix_init(void) { int j = setjmp(out); if (!j) deep(10); printf(\"jumped %d\\n\", j); return 0; }\n"
    "void ollix_update(void) { static uint32_t p; ollix_present(&p, 1, 1, 0); }\n";

const char* const CATCHES =
    "#include <cstdio>\n#include <stdexcept>\n#include \"ollix_libc.h\"\n"
    "extern \"C\" int32_t ollix_init(void) {\n"
    "    try { throw std::runtime_error(\"a level with a mistake\"); }\n"
    "    catch (const std::exception& e) { std::printf(\"caught: %s\\n\", e.what()); }\n"
    "    return 0;\n"
    "}\n"
    "extern \"C\" void ollix_update(void) { static uint32_t p; ollix_present(&p, 1, 1, 0); }\n";

// The instruction counts of wasm-opt --metrics, by kind; SIMD, every SIMD kind together.
std::map<std::string, long> metrics(const std::string& module) {
    std::map<std::string, long> counts;
    temp_dir dir;
    tool_result r = run_tool({LIBC_WASM_OPT, "--all-features", "--metrics", module}, dir.path);
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        at = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t from = line.find_first_not_of(' '), to = line.find_last_not_of(' ', colon - 1);
        if (from >= colon) continue;
        std::string kind = line.substr(from, to - from + 1);
        long n = atol(line.c_str() + colon + 1);
        counts[kind] += n;
        if (kind.rfind("SIMD", 0) == 0) counts["SIMD"] += n;
    }
    return counts;
}

struct build_case {
    const char* what;
    const char* source;               // its file name in the test's folder
    std::vector<std::string> flags;
    bool optimised;                   // wasm-opt -O3 ran: the module differs from its --no-wasm-opt twin
    int simd;                         // 1: SIMD instructions, 0: none, -1: not looked at
    int switches;                     // the same for br_table
    const char* line;                 // what the module logs at ollix_init
};

const char* const KERNELS_SAY = "kernels 0457209 58747";
const char* const CAUGHT = "caught: a level with a mistake";

const build_case CASES[] = {
    {"the defaults", "kernels.c", {}, true, 1, 0, KERNELS_SAY},
    {"-O3 from the game", "kernels.c", {"-O3"}, true, 1, 0, KERNELS_SAY},
    {"-O0: nothing for wasm-opt to do", "kernels.c", {"-O0"}, false, -1, 0, KERNELS_SAY},
    {"-g: left as clang made it, its lines true", "kernels.c", {"-g"}, false, 1, 0, KERNELS_SAY},
    {"the game's flags come after the defaults", "kernels.c", {"-mno-simd128", "-fjump-tables"}, true, 0, 1,
     KERNELS_SAY},
    {"-flto", "kernels.c", {"-flto"}, true, 1, 0, KERNELS_SAY},
    {"setjmp/longjmp", "jumps.c", {"--libc"}, true, -1, -1, "jumped 7"},
    {"setjmp/longjmp with -flto", "jumps.c", {"--libc", "-flto"}, true, -1, -1, "jumped 7"},
    {"exceptions", "catches.cpp", {"-fwasm-exceptions"}, true, -1, -1, CAUGHT},
    {"exceptions with -flto", "catches.cpp", {"-fwasm-exceptions", "-flto"}, true, -1, -1, CAUGHT},
};

struct BuildDefaults : testing::TestWithParam<build_case> {};

}  // namespace

// Builds the case and its twin with --no-wasm-opt, checks what the module holds
// and that both run and log the same.
TEST_P(BuildDefaults, TheModuleHoldsWhatTheFlagsAskAndRuns) {
    const build_case& c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("kernels.c"), KERNELS));
    ASSERT_TRUE(write_file(dir.file("jumps.c"), JUMPS));
    ASSERT_TRUE(write_file(dir.file("catches.cpp"), CATCHES));
    // The same name in two folders: a module holds its own name.
    ASSERT_EQ(mkdir(dir.file("optimised").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    std::string modules[2] = {dir.file("optimised/game.wasm"), dir.file("plain/game.wasm")};
    for (int twin = 0; twin < 2; twin++) {
        std::vector<std::string> arguments = {dir.file(c.source)};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        if (twin) arguments.push_back("--no-wasm-opt");
        arguments.insert(arguments.end(), {"-o", modules[twin]});
        command_result built = mallowbox_cc(arguments);
        ASSERT_EQ(built.status, 0) << c.what << (twin ? " --no-wasm-opt: " : ": ") << built.output;
        EXPECT_EQ(said(built.output), std::vector<std::string>{}) << c.what << ": " << built.output;
        tool_result run = run_tool({bin_path("mallowbox-run"), modules[twin], "--frames", "1", "--seconds", "30"},
                                   dir.path, 60000);
        EXPECT_EQ(run.code, 0) << c.what << ": " << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("log: ") + c.line + "\n"), std::string::npos)
            << c.what << (twin ? " --no-wasm-opt: " : ": ") << run.out << run.err;
    }
    EXPECT_EQ(read_file(modules[0]) != read_file(modules[1]), c.optimised) << c.what;
    std::map<std::string, long> m = metrics(modules[0]);
    ASSERT_GT(m["[total]"], 0) << c.what << ": wasm-opt --metrics counted nothing";
    if (c.simd >= 0) {
        EXPECT_EQ(m["SIMD"] > 0, c.simd == 1) << c.what << ": " << m["SIMD"] << " SIMD instructions";
    }
    // The linker's __wasm_init_memory has a br_table of its own.
    if (c.switches >= 0) {
        EXPECT_EQ(m["Switch"] > 1, c.switches == 1) << c.what << ": " << m["Switch"] << " br_table";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildDefaults, testing::ValuesIn(CASES));

TEST(BuildDefaults, WithoutWasmOptTheModuleIsBuiltAsClangMadeItAndANoteSaysSo) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("kernels.c"), KERNELS));
    ASSERT_EQ(mkdir(dir.file("none").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    command_result built = mallowbox_cc({dir.file("kernels.c"), "--wasm-opt", dir.file("no-wasm-opt"), "-o",
                                         dir.file("none/game.wasm")});
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_NE(built.output.find("game.wasm: note: built without binaryen's wasm-opt -O3"), std::string::npos)
        << built.output;
    EXPECT_EQ(said(built.output), std::vector<std::string>{}) << built.output;
    command_result plain = mallowbox_cc({dir.file("kernels.c"), "--no-wasm-opt", "-o", dir.file("plain/game.wasm")});
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output, "");  // meant: no note
    EXPECT_EQ(read_file(dir.file("none/game.wasm")), read_file(dir.file("plain/game.wasm")));
}
