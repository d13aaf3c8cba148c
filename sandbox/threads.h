// sandbox/threads.h: guest threads (threads.cpp).
#pragma once

#include <stdint.h>

namespace mallowbox {

constexpr int32_t THREADS_MAX = 64;  // guest threads at once, each with a store of its own

}  // namespace mallowbox
