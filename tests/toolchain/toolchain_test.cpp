// tests/toolchain/toolchain_test.cpp: what mallowbox-cc makes of a guest: the main
// stack placed first, so that an overflow traps instead of overwriting data; the
// SDK's line for a memory that cannot grow; and the command's checks of the
// contract, on modules it builds and on modules built some other way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "tool_run.h"

namespace {

struct command_result {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs mallowbox-cc with these arguments.
command_result mallowbox_cc(const std::vector<std::string>& arguments) {
    temp_dir dir;
    std::vector<std::string> argv = {PYTHON, MALLOWBOX_CC};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    tool_result r = run_tool(argv, dir.path);
    return {r.code, r.out + r.err};
}

}  // namespace

TEST(StackFirst, AMainStackOverflowTrapsBeforeItReachesData) {
    running r;
    ASSERT_TRUE(r.start("stack_guard"));
    ASSERT_EQ(r.next_log().rfind("stack guard ready", 0), 0u);
    sandbox_send(r.s, 150, 0, 0, 8, 0);  // 128 KiB of the 1 MiB stack
    EXPECT_EQ(r.next_log().rfind("recursed 8 levels", 0), 0u);
    sandbox_send(r.s, 150, 0, 0, 100, 0);  // 1.6 MiB
    ASSERT_TRUE(sandbox_wait_stderr(r.s, "mallowbox: ollix_on_input: ", 5000));
    EXPECT_NE(sandbox_stderr(r.s).find("out of bounds memory access"), std::string::npos) << sandbox_stderr(r.s);
    // Every level checked the data and nothing said it was overwritten, nor did
    // the recursion come back as if all were well.
    EXPECT_EQ(r.next_log(500), "<none>");
    EXPECT_EQ(r.finish().code, 0);
}

TEST(MemoryCheck, AModuleWhoseMemoryCannotGrowSaysSoAtStart) {
    running fixed;
    ASSERT_TRUE(fixed.start("memory_fixed"));
    std::string line = fixed.next_log();
    EXPECT_EQ(line.rfind("ollix: this module's memory cannot grow", 0), 0u) << line;
    EXPECT_NE(line.find("--max-memory"), std::string::npos) << line;
    EXPECT_EQ(fixed.next_log().rfind("stack guard ready, memory 2048 KiB", 0), 0u);
    EXPECT_EQ(fixed.finish().code, 0);

    running grows;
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
    };
    for (auto& c : cases) {
        command_result r = mallowbox_cc({"--check", guest_path(c.module)});
        EXPECT_EQ(r.status, c.problem ? 1 : 0) << c.module << ": " << r.output;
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
        std::string source = dir.file("game.c"), module = dir.file("game.wasm");
        ASSERT_TRUE(write_file(source, c.source));
        command_result r = mallowbox_cc({source, "-o", module});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.output.find(c.problem), std::string::npos) << c.what << ": " << r.output;
        EXPECT_NE(r.output.find("game.wasm breaks the contract with the sandbox"), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(module)) << c.what;
    }
}

TEST(ContractCheck, SizesOutsideTheSandboxsBoundsAreRefused) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("game.c"), "int32_t x;\n"));
    struct {
        const char* option;
        const char* bytes;
    } cases[] = {{"--max-memory", "1073807360"}, {"--max-memory", "100000"}, {"--stack", "1000"}, {"--thread-stack", "4097"}};
    for (auto& c : cases) {
        command_result r = mallowbox_cc({c.option, c.bytes, dir.file("game.c"), "-o", dir.file("game.wasm")});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.bytes;
        EXPECT_NE(r.output.find(std::string(c.option) + " must be"), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(dir.file("game.wasm")));
    }
}
