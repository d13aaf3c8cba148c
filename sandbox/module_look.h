// sandbox/module_look.h: a module file that is no module (module_look.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// What a module file looks like when it is no binary module ("this is C source,
// not a module: ..."), for the compile's one line; null when it begins as one.
const char* module_look(const uint8_t* bytes, size_t size);

}  // namespace mallowbox
