// sandbox/report.h: reports on standard error (report.cpp).
#pragma once

#include <wasmtime.h>

namespace mallowbox {

// Reports a failed wasmtime operation or a guest trap on standard error:
// "mallowbox: <what>[: <message>]", the message's further lines (its backtrace,
// its causes) each as "mallowbox:   <line>". Guest names in it are escaped and
// cut short; so is every byte that is not printable ASCII. Takes ownership of
// error and trap (callers pass at most one). One write, safe on any thread.
// Only the first 32 reports are printed in full; after them a line at most
// once a second says how many more were left out.
void fail(const char* what, wasmtime_error_t* error, wasm_trap_t* trap);

// Says how many reports were left out since the last such line, if any. The
// ends of the process call it, so that no count goes untold.
void tell_reports_left_out();

}  // namespace mallowbox
