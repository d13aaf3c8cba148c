// parent/command.cpp: the sandbox's command line on the parent's side: where the
// mallowbox executable is (sandbox_program) and the argv for a sandbox_command.
// Compiled into the static and the shared library apart (parent/CMakeLists.txt):
// only the shared one has a file of its own to look beside.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "parent.h"

// The install's layout (cmake/package.cmake), which the build folder mirrors:
// the executable in bin/, the libraries in lib/ beside it.
static const char FROM_LIBRARY_TO_PROGRAM[] = "/../bin/mallowbox";

// The mallowbox installed with this library.
static std::string installed_program() {
#if MALLOWBOX_PARENT_SHARED
    Dl_info self;
    if (dladdr((void*)&installed_program, &self) && self.dli_fname) {
        std::string library = self.dli_fname;
        size_t slash = library.rfind('/');
        std::string folder = slash == std::string::npos ? "." : library.substr(0, slash);
        std::string program = folder + FROM_LIBRARY_TO_PROGRAM;
        char real[PATH_MAX];
        // Said without the detour when the file is there.
        return realpath(program.c_str(), real) ? std::string(real) : program;
    }
#endif
    return MALLOWBOX_INSTALLED_PROGRAM;
}

std::string sandbox_program(const std::string& given) {
    if (!given.empty()) return given;
    const char* named = getenv("MALLOWBOX");
    if (named && *named) return named;
    return installed_program();
}

// The options that take a text, in the order they are written.
static const struct {
    const char* name;
    std::string sandbox_command::*field;
    bool path;      // a file or folder: may be written as ./path
    bool required;  // written even when empty
} TEXT_OPTIONS[] = {
    {"-frame", &sandbox_command::frame, true, true},    {"-module", &sandbox_command::module, true, true},
    {"-engine", &sandbox_command::engine, false, false}, {"-assets", &sandbox_command::assets, true, false},
    {"-store", &sandbox_command::store, true, false},   {"-cache", &sandbox_command::cache, true, false},
};

std::vector<std::string> sandbox_command_line(const sandbox_command& c) {
    std::vector<std::string> argv = {sandbox_program(c.program)};
    for (const auto& option : TEXT_OPTIONS) {
        const std::string& value = c.*option.field;
        if (value.empty() && !option.required) continue;
        // A value that is itself an option's name would be read as that option
        // at the next step of the sandbox's walk.
        argv.insert(argv.end(), {option.name, option.path && value[0] == '-' ? "./" + value : value});
    }
    if (c.parent_clock) argv.insert(argv.end(), {"-clock", "parent"});
    if (c.watchdog_ms > 0) argv.insert(argv.end(), {"-watchdog", std::to_string(c.watchdog_ms)});
    return argv;
}

std::vector<std::string> sandbox_args(const std::string& program, const std::string& frame_path,
                                      const std::string& module_path, const std::string& assets_dir,
                                      const std::string& store_path, const std::string& cache_dir) {
    sandbox_command c;
    c.program = program;
    c.frame = frame_path;
    c.module = module_path;
    c.assets = assets_dir;
    c.store = store_path;
    c.cache = cache_dir;
    return sandbox_command_line(c);
}
