// tests/unit/sandbox_env.cpp: the sandbox's own start-up, once for each process
// of the unit tests, as far as the engine: the locks, the queue event, the clock
// origin and the engine are those the sandbox runs with.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "startup.h"

// The sandbox's own names, as its tests and benchmarks use them.
using namespace mallowbox;

namespace {

struct sandbox_env : ::testing::Environment {
    void SetUp() override {
        sandbox_config config = {};
        config.stage = START_ENGINE;
        if (!sandbox_init(&config)) abort();
    }
};

::testing::Environment* const SANDBOX_ENV = ::testing::AddGlobalTestEnvironment(new sandbox_env);

}  // namespace
