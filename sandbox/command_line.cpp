// sandbox/command_line.cpp: the argument walk of the sandbox's command line.
//   mallowbox -frame <file> [-engine <name>] -module <file.wasm> [-assets <dir>] [-store <file>]
//             [-clock parent|sandbox] [-watchdog <ms>] [-cache <dir>]
#include <stdlib.h>
#include <string.h>

#include "command_line.h"
#include "startup.h"

namespace mallowbox {

const char USAGE_LINE[] = "usage: mallowbox -frame <file> [-engine <name>] -module <file.wasm>\n";

// Positions 1 to argc - 2 are compared in turn, and the walk always moves on by one,
// so an option's value is itself compared at the next step and the last argument
// is never compared. Front ends rely on exactly this reading; keep its quirks.
bool parse_command_line(int argc, char** argv, sandbox_config* out) {
    *out = sandbox_config{};
    out->stage = START_HOST_FUNCTIONS;
    if (argc < 3) return false;
    const char *clock = nullptr, *watchdog = nullptr;
    static const char* const names[] = {"-engine", "-module", "-assets",   "-store",
                                        "-frame",  "-clock",  "-watchdog", "-cache"};
    const char** slots[] = {&out->engine_name, &out->module_path, &out->assets_dir, &out->store_path,
                            &out->frame_path,  &clock,            &watchdog,        &out->cache_dir};
    constexpr int NAMES = sizeof names / sizeof names[0];
    for (int i = 1; i <= argc - 2; i++) {
        for (int n = 0; n < NAMES; n++) {
            if (strcmp(argv[i], names[n]) == 0) {
                *slots[n] = argv[i + 1];
                break;
            }
        }
    }
    if (clock && strcmp(clock, "parent") != 0 && strcmp(clock, "sandbox") != 0) return false;
    out->parent_clock = clock && strcmp(clock, "parent") == 0;
    if (watchdog) {
        // Digits only: no sign, no space, no unit.
        char* end = nullptr;
        long ms = watchdog[0] >= '0' && watchdog[0] <= '9' ? strtol(watchdog, &end, 10) : 0;
        if (!end || *end || ms < 1 || ms > INT32_MAX) return false;
        out->watchdog_ms = (int32_t)ms;
    }
    return out->frame_path && out->module_path;
}

}  // namespace mallowbox
