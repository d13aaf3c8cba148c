// sandbox/command_line.cpp: the argument walk of the sandbox's command line.
//   mallowbox -frame <file> [-engine <name>] -module <file.wasm> [-assets <dir>] [-store <file>]
#include <string.h>

#include "mallowbox.h"

const char USAGE_LINE[] = "usage: mallowbox -frame <file> [-engine <name>] -module <file.wasm>\n";

// Positions 1 to argc - 2 are compared in turn, and the walk always moves on by one,
// so an option's value is itself compared at the next step and the last argument
// is never compared. Front ends rely on exactly this reading; keep its quirks.
bool parse_command_line(int argc, char** argv, command_line* out) {
    *out = command_line{};
    if (argc < 3) return false;
    static const char* const names[] = {"-engine", "-module", "-assets", "-store", "-frame"};
    const char** slots[] = {&out->engine_name, &out->module_path, &out->assets_dir,
                            &out->store_path, &out->frame_path};
    for (int i = 1; i <= argc - 2; i++) {
        for (int n = 0; n < 5; n++) {
            if (strcmp(argv[i], names[n]) == 0) {
                *slots[n] = argv[i + 1];
                break;
            }
        }
    }
    return out->frame_path && out->module_path;
}
