// Fixtures that bring the engine up on the recording test device and down again.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "tests/support/test_device.h"

// Init, open and start on a fresh test device; false at the first failing step (the
// steps that succeeded stay done: EngineShutDown undoes them).
bool EngineStartOnTestDevice(uint32_t initFlags = 0, const MemoryFunctions* memory = nullptr);
// Stops, closes and terminates from whatever state the engine is in.
void EngineShutDown();

// A test with a started engine.
class StartedEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EngineStartOnTestDevice()); }
    void TearDown() override { EngineShutDown(); }
    // The pending error, read (and so cleared).
    static ErrorRecord TakeError() {
        ErrorRecord error;
        ErrorGet(&error);
        return error;
    }
};
