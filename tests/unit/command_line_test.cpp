// tests/unit/command_line_test.cpp: the argument walk, case by case; and the parent
// library's command lines read back by that walk as the front end meant them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "parent.h"
#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

// A null in one of the path or name fields means that the walk must leave that setting null, not
// that the field goes unchecked. The settings are compared even where ok is false.
struct walk_case {
    const char* what;
    std::vector<std::string> args;  // after the program name
    bool ok;
    const char *frame, *module, *engine, *assets, *store;
};

// The walk moves one argument at a time and takes the next one as an option's value without
// skipping it. With -frame -module m.wasm, step 1 sets the frame to "-module", and step 2 reads
// that same word as an option and sets the module to m.wasm. Success needs both a frame and a
// module.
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
    // An unset setting needs its own branch, as it is checked for being null; the others are
    // compared by their text, since the pointers lead into different storage.
    if (!want)
        EXPECT_EQ(got, nullptr) << what << ": " << name;
    else
        EXPECT_STREQ(got, want) << what << ": " << name;
}

// parse_command_line on "mallowbox" and `args` (argv ends in a null, as a
// process's does); the settings point into `storage`, which lives as long.
struct parsed_args {
    std::vector<std::string> storage;
    // Its strings are pointers into storage, so they can be read only while this object lives.
    sandbox_config got;
    bool ok;
    explicit parsed_args(const std::vector<std::string>& args) : storage{"mallowbox"} {
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken only now that storage is complete: adding a string later could
        // move the others and leave these dangling. The argv array itself may go when the
        // constructor ends, because the settings point at the strings.
        for (std::string& s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        // The count comes from storage and not from argv, so the closing null is not counted as an
        // argument.
        ok = parse_command_line((int)storage.size(), argv.data(), &got);
    }
    // A copy would have its own strings while its settings still pointed into the first object's,
    // so copying is ruled out.
    parsed_args(const parsed_args&) = delete;
};

}  // namespace

TEST(CommandLine, WalksArgumentsOneStepAtATime) {
    for (const walk_case& c : CASES) {
        parsed_args p(c.args);
        const sandbox_config& got = p.got;
        EXPECT_EQ(p.ok, c.ok) << c.what;
        // With fewer than two arguments the walk looks at nothing, so only the return value is
        // checked.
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
        // The clock is compared only where the line is accepted; for a refused one such as "wall"
        // the setting's value is left open.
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
        // The word after the value means that the value is not the last argument, so the walk
        // compares it with the option names too. None of these values matches one, so only the
        // number's own check decides.
        parsed_args p({"-frame", "f", "-module", "m", "-watchdog", c.value, "end"});
        // The whole text must be digits for a number from 1 to 2147483647, the largest int32_t.
        // One more is refused and does not wrap to a negative time; signs, spaces, units and an
        // empty value are refused as well.
        EXPECT_EQ(p.ok, c.ok) << "'" << c.value << "'";
        if (c.ok) {
            EXPECT_EQ(p.got.watchdog_ms, c.ms) << c.value;
        }
    }
    parsed_args none({"-frame", "f", "-module", "m"});
    ASSERT_TRUE(none.ok);
    // Without the option the setting is 0, a value that the option itself refuses, so 0 can only
    // mean that no watchdog was asked for.
    EXPECT_EQ(none.got.watchdog_ms, 0);
}

TEST(CommandLine, UsageLineNamesThreeOptions) {
    // The text is compared whole, with its closing newline. It names only three of the options,
    // though the walk also takes -assets, -store, -clock, -watchdog and -cache.
    EXPECT_STREQ(USAGE_LINE, "usage: mallowbox -frame <file> [-engine <name>] -module <file.wasm>\n");
}

namespace {

// What the sandbox should read from a command line the parent library wrote.
struct read_back {
    // Null again means not set. There is no field for success, because every line the parent
    // library writes must be accepted.
    const char *frame, *module, *engine, *assets, *store;
    bool parent_clock;
    int32_t watchdog_ms;
    const char* cache;
};

void expect_reads(const std::vector<std::string>& argv, const read_back& want, const std::string& what) {
    // An ASSERT in a helper returns from the helper only, so a failing case is reported and the
    // caller goes on to the next.
    ASSERT_FALSE(argv.empty()) << what;
    EXPECT_EQ(argv[0], "prog") << what << ": the program comes first";
    // The program name is dropped here because parsed_args puts its own in front; kept, it would
    // be walked as an argument.
    parsed_args p(std::vector<std::string>(argv.begin() + 1, argv.end()));
    ASSERT_TRUE(p.ok) << what;
    expect_setting(want.frame, p.got.frame_path, "frame", what.c_str());
    expect_setting(want.module, p.got.module_path, "module", what.c_str());
    expect_setting(want.engine, p.got.engine_name, "engine", what.c_str());
    expect_setting(want.assets, p.got.assets_dir, "assets", what.c_str());
    expect_setting(want.store, p.got.store_path, "store", what.c_str());
    EXPECT_EQ(p.got.parent_clock, want.parent_clock) << what;
    EXPECT_EQ(p.got.watchdog_ms, want.watchdog_ms) << what;
    expect_setting(want.cache, p.got.cache_dir, "cache", what.c_str());
}

}  // namespace

TEST(CommandLine, WhatTheParentLibraryWritesTheSandboxReadsAsMeant) {
    struct {
        const char* what;
        // An empty string, a false or a 0 in the command stands for an option not asked for, and
        // must read back as null, false or 0. A value that is itself an option's name comes back
        // with "./" in front: it is the same path, but the walk no longer mistakes it for the
        // option.
        sandbox_command c;
        read_back want;
    } cases[] = {
        {"the two files", {"prog", "f", "m", "", "", "", false, 0, ""}, {"f", "m", nullptr, nullptr, nullptr, false, 0, nullptr}},
        {"every option", {"prog", "f", "m", "arcade", "a", "s", true, 250, "c"},
         {"f", "m", "arcade", "a", "s", true, 250, "c"}},
        {"the longest watchdog", {"prog", "f", "m", "", "", "", false, 2147483647, ""},
         {"f", "m", nullptr, nullptr, nullptr, false, 2147483647, nullptr}},
        // Each value below is an option's name, which the walk would read as
        // that option at its next step.
        {"paths that are option names", {"prog", "-module", "-store", "", "-frame", "-assets", true, 0, "-cache"},
         {"./-module", "./-store", nullptr, "./-frame", "./-assets", true, 0, "./-cache"}},
        {"a path that is an option name before the option it names", {"prog", "f", "m", "", "-module", "s", false, 0, ""},
         {"f", "m", nullptr, "./-module", "s", false, 0, nullptr}},
        {"a path with a dash further in", {"prog", "/tmp/-module", "m-1.wasm", "", "", "", false, 0, ""},
         {"/tmp/-module", "m-1.wasm", nullptr, nullptr, nullptr, false, 0, nullptr}},
    };
    for (auto& c : cases) expect_reads(sandbox_command_line(c.c), c.want, c.what);
    // The old call is the same line with fewer fields.
    expect_reads(sandbox_args("prog", "f", "m", "-module", "s", "c"),
                 {"f", "m", nullptr, "./-module", "s", false, 0, "c"}, "sandbox_args with an assets folder named -module");
    expect_reads(sandbox_args("prog", "f", "m"), {"f", "m", nullptr, nullptr, nullptr, false, 0, nullptr},
                 "sandbox_args");
}

TEST(CommandLine, TheSandboxIsThePathGivenElseMallowboxElseTheInstalledOne) {
    const char* before = getenv("MALLOWBOX");
    // The value is copied before the environment is changed, as setenv and unsetenv may make the
    // pointer from getenv useless. Afterwards the pointer serves only to tell whether the variable
    // was set.
    std::string kept = before ? before : "";
    unsetenv("MALLOWBOX");
    std::string installed = sandbox_program();
    // 14 is the length of "/bin/mallowbox", so only the end of the path is compared and the folder
    // it is installed in may vary.
    EXPECT_EQ(installed.substr(installed.size() - 14), "/bin/mallowbox") << installed;
    EXPECT_EQ(sandbox_program("/given/mallowbox"), "/given/mallowbox");
    setenv("MALLOWBOX", "/named/mallowbox", 1);
    EXPECT_EQ(sandbox_program(), "/named/mallowbox");
    EXPECT_EQ(sandbox_program("/given/mallowbox"), "/given/mallowbox") << "a path passed comes first";
    sandbox_command c;
    // The program is left at its default, so building the command line must fall back on the same
    // choice as sandbox_program().
    c.frame = "f", c.module = "m";
    EXPECT_EQ(sandbox_command_line(c)[0], "/named/mallowbox") << "a command without a program";
    setenv("MALLOWBOX", "", 1);
    EXPECT_EQ(sandbox_program(), installed) << "an empty variable names nothing";
    // The environment belongs to the whole test process, so it is put back as it was: a variable
    // that was unset is removed again, not set to an empty string.
    if (before)
        setenv("MALLOWBOX", kept.c_str(), 1);
    else
        unsetenv("MALLOWBOX");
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
        // The third case is traced like the others: -cache takes "-module" as its folder, then the
        // next step reads "-module" as an option and takes "m", so the line is still accepted.
        parsed_args p(c.args);
        EXPECT_TRUE(p.ok);
        expect_setting(c.cache, p.got.cache_dir, "cache", c.args.back().c_str());
    }
}
