// Fixtures that bring the engine up with the world library attached, on the
// recording device with the recording object pipelines, and down again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/world/recording_pipelines.h"

// How to bring the engine up: EngineInit's arguments, and what to do between the
// attach and EngineOpen (plugin registrations; false fails the start).
struct WorldStartSteps {
    uint32_t initFlags = 0;
    const MemoryFunctions* memory = nullptr;
    bool (*beforeOpen)() = nullptr;
};

// Init, WorldLibraryAttach, open and start on a fresh recording device with fresh recording
// pipelines; false at the first failing step (EngineShutDown undoes the others).
bool WorldEngineStart(const WorldStartSteps& steps = {});
// The same on the devices as they are now: installed (and configured) by the caller.
bool WorldEngineStartOnInstalledDevices(const WorldStartSteps& steps = {});

// A test with a started engine and the world library open.
class StartedWorldTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(WorldEngineStart()); }
    void TearDown() override { EngineShutDown(); }
    // The pending error, read (and so cleared).
    static ErrorRecord TakeError() {
        ErrorRecord error;
        ErrorGet(&error);
        return error;
    }
};
