/* tests/guests/logf_probe.c: ollix_logf of every case in logf_cases.h, then the
 * lines whose expectation the host's printf cannot give: conversions the runtime
 * does not know, written as they stand, and a line longer than a log record,
 * sent whole in two. Everything at start, then "logf done". */
#include <stdint.h>

#include "ollix_rt.h"

#define CASE(...) ollix_logf(__VA_ARGS__);

static char long_line[5001];

int32_t ollix_init(void) {
#include "logf_cases.h"
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat"
#pragma clang diagnostic ignored "-Wformat-extra-args"
    ollix_logf("%d%% done; %y, %Lf and %n stay; %d goes on", 50, 7);
    ollix_logf("unfinished at the end %");
#pragma clang diagnostic pop
    for (int i = 0; i < 5000; i++) long_line[i] = (char)('a' + i % 26);
    ollix_logf("%s", long_line);
    ollix_logf("logf done");
    return 0;
}

void ollix_update(void) {
}
