// bench/main.cpp: mallowbox-bench, the benchmark driver. `mallowbox-bench <name>`
// runs one measurement and prints its result lines; bench/run runs them all and
// writes the table.
#include <stdio.h>
#include <string.h>

#include "bench.h"

// A measurement takes no arguments, and what run returns becomes the exit status of the process.
struct command_row {
    const char* name;
    int (*run)();
};

static const command_row COMMANDS[] = {
    {"input", bench_input},     {"present", bench_present},
    {"output", bench_output},   {"pacing", bench_pacing},   {"hostcall", bench_hostcall},
    {"compute", bench_compute}, {"startup", bench_startup}, {"memory", bench_memory},
    {"many", bench_many},       {"gpu", bench_gpu},         {"replay", bench_replay},
    {"lone", bench_lone},       {"cache", bench_cache},
    {"real", bench_real},
};

struct helper_row {
    const char* name;
    int (*run)(const std::vector<std::string>&);
};

// These names are matched like the measurements, but the usage text leaves them out because it
// walks COMMANDS alone.
static const helper_row HELPERS[] = {
    {"compile", helper_compile},
    {"bare-instance", helper_bare_instance},
    {"peak-startup", helper_peak_startup},
    {"deserialize", helper_deserialize},
};

int main(int argc, char** argv) {
    if (argc >= 2) {
        // COMMANDS is searched first, so a name present in both tables would run the measurement;
        // words after the name are ignored here.
        for (const command_row& c : COMMANDS)
            if (strcmp(argv[1], c.name) == 0) return c.run();
        // With argc at least 2 this range is valid: "compile a b" gives {"a", "b"}, and a lone
        // name gives an empty vector.
        std::vector<std::string> args(argv + 2, argv + argc);
        for (const helper_row& h : HELPERS)
            if (strcmp(argv[1], h.name) == 0) return h.run(args);
    }
    fprintf(stderr, "usage: mallowbox-bench <measurement>\n  measurements:");
    for (const command_row& c : COMMANDS) fprintf(stderr, " %s", c.name);
    fprintf(stderr, "\n");
    // Reached with no name or an unknown one; 2 keeps this apart from the 1 that bench_many and
    // bench_pacing return on failure.
    return 2;
}
