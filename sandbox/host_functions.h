// sandbox/host_functions.h: the host callbacks the guest imports, declared from
// their table (host_list.h), which guest.cpp registers in its order; their form
// and argument helpers are those of every host function (host_call.h).
#pragma once

#include "host_call.h"
#include "host_list.h"

namespace mallowbox {

#define HOST_DECLARE(id, name, module, params, results, callback) HOST_CALLBACK(callback);
SANDBOX_HOST_FUNCTIONS(HOST_DECLARE)
#undef HOST_DECLARE

}  // namespace mallowbox
