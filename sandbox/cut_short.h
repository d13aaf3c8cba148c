// sandbox/cut_short.h: mappings of files that others may cut short (cut_short.cpp).
#pragma once

#include <stddef.h>

namespace mallowbox {

// Until forgotten, an access to [start, start + length) that faults because the
// file under the mapping was cut short (SIGBUS) ends the process with status 1
// and `line` (copied) on standard error, instead of a silent signal; a SIGBUS
// anywhere else keeps its default meaning. At most three mappings at a time; false
// when every place is taken. Main thread, or before any other thread exists.
bool end_if_cut_short(const void* start, size_t length, const char* line);
void forget_cut_short(const void* start);

}  // namespace mallowbox
