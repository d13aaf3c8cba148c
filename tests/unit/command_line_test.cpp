// tests/unit/command_line_test.cpp: the argument walk, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mallowbox.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

struct walk_case {
    const char* what;
    std::vector<std::string> args;  // after the program name
    bool ok;
    const char *frame, *module, *engine, *assets, *store;
};

const walk_case CASES[] = {
    {"program name alone", {}, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"one argument", {"-frame"}, false, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"two arguments: only position 1 is compared", {"-frame", "f"}, false, "f", nullptr, nullptr, nullptr, nullptr},
    {"the last argument is never compared", {"-frame", "f", "-module"}, false, "f", nullptr, nullptr, nullptr, nullptr},
    {"a value is compared at the next step", {"-frame", "-module", "m.wasm"}, true, "-module", "m.wasm", nullptr,
     nullptr, nullptr},
    {"every option", {"-frame", "f", "-engine", "e", "-module", "m", "-assets", "a", "-store", "s"}, true, "f", "m",
     "e", "a", "s"},
    {"the last occurrence wins", {"-frame", "f", "-module", "m", "-assets", "one", "-assets", "two"}, true, "f", "m",
     nullptr, "two", nullptr},
    {"unknown arguments are skipped", {"junk", "-frame", "f", "-x", "-module", "m"}, true, "f", "m", nullptr,
     nullptr, nullptr},
    {"a value that names an option is taken and then compared", {"-frame", "-engine", "x", "-module", "m"}, true,
     "-engine", "m", "x", nullptr, nullptr},
    {"names are case-sensitive", {"-Frame", "f", "-module", "m"}, false, nullptr, "m", nullptr, nullptr, nullptr},
    {"no frame path", {"-module", "m", "-store", "s"}, false, nullptr, "m", nullptr, nullptr, "s"},
};

void expect_setting(const char* want, const char* got, const char* name, const char* what) {
    if (!want)
        EXPECT_EQ(got, nullptr) << what << ": " << name;
    else
        EXPECT_STREQ(got, want) << what << ": " << name;
}

// parse_command_line on "mallowbox" and `args` (argv ends in a null, as a
// process's does); the settings point into `storage`, which lives as long.
struct parsed_args {
    std::vector<std::string> storage;
    sandbox_config got;
    bool ok;
    explicit parsed_args(const std::vector<std::string>& args) : storage{"mallowbox"} {
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        ok = parse_command_line((int)storage.size(), argv.data(), &got);
    }
    parsed_args(const parsed_args&) = delete;
};

}  // namespace

TEST(CommandLine, WalksArgumentsOneStepAtATime) {
    for (const walk_case& c : CASES) {
        parsed_args p(c.args);
        const sandbox_config& got = p.got;
        EXPECT_EQ(p.ok, c.ok) << c.what;
        if (c.args.size() < 2) continue;  // nothing is looked at
        expect_setting(c.frame, got.frame_path, "frame", c.what);
        expect_setting(c.module, got.module_path, "module", c.what);
        expect_setting(c.engine, got.engine_name, "engine", c.what);
        expect_setting(c.assets, got.assets_dir, "assets", c.what);
        expect_setting(c.store, got.store_path, "store", c.what);
    }
}

TEST(CommandLine, TheClockIsTheSandboxsUnlessTheParentsIsAskedFor) {
    struct {
        std::vector<std::string> args;
        bool ok, parent;
    } cases[] = {
        {{"-frame", "f", "-module", "m"}, true, false},
        {{"-frame", "f", "-module", "m", "-clock", "parent"}, true, true},
        {{"-frame", "f", "-clock", "parent", "-module", "m"}, true, true},
        {{"-frame", "f", "-module", "m", "-clock", "sandbox"}, true, false},
        {{"-frame", "f", "-module", "m", "-clock", "wall"}, false, false},
        {{"-frame", "f", "-module", "m", "-clock"}, true, false},  // the last argument is never compared
    };
    for (auto& c : cases) {
        parsed_args p(c.args);
        EXPECT_EQ(p.ok, c.ok) << c.args.back();
        if (c.ok) {
            EXPECT_EQ(p.got.parent_clock, c.parent) << c.args.back();
        }
    }
}

TEST(CommandLine, TheWatchdogTakesWholeMillisecondsOnly) {
    struct {
        const char* value;
        bool ok;
        int32_t ms;
    } cases[] = {
        {"1", true, 1},          {"250", true, 250},     {"2147483647", true, 2147483647},
        {"0", false, 0},         {"-5", false, 0},       {"+5", false, 0},
        {" 5", false, 0},        {"5ms", false, 0},      {"2147483648", false, 0},
        {"", false, 0},          {"1e3", false, 0},
    };
    for (auto& c : cases) {
        parsed_args p({"-frame", "f", "-module", "m", "-watchdog", c.value, "end"});
        EXPECT_EQ(p.ok, c.ok) << "'" << c.value << "'";
        if (c.ok) EXPECT_EQ(p.got.watchdog_ms, c.ms) << c.value;
    }
    parsed_args none({"-frame", "f", "-module", "m"});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.got.watchdog_ms, 0);
}

TEST(CommandLine, UsageLineNamesThreeOptions) {
    EXPECT_STREQ(USAGE_LINE, "usage: mallowbox -frame <file> [-engine <name>] -module <file.wasm>\n");
}

TEST(CommandLine, TheCacheFolderIsTakenAsGivenAndWalkedLikeTheRest) {
    struct {
        std::vector<std::string> args;
        const char* cache;
    } cases[] = {
        {{"-frame", "f", "-module", "m"}, nullptr},
        {{"-frame", "f", "-module", "m", "-cache", "/c"}, "/c"},
        {{"-cache", "/c", "-frame", "f", "-module", "m"}, "/c"},
        {{"-frame", "f", "-cache", "-module", "m"}, "-module"},  // a value is compared at the next step
        {{"-frame", "f", "-module", "m", "-cache"}, nullptr},    // the last argument is never compared
        {{"-frame", "f", "-module", "m", "-cache", "a", "-cache", "b"}, "b"},
    };
    for (auto& c : cases) {
        parsed_args p(c.args);
        EXPECT_TRUE(p.ok);
        expect_setting(c.cache, p.got.cache_dir, "cache", c.args.back().c_str());
    }
}
