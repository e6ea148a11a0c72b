// Fixtures that bring the engine up on the recording device (the driver over the headless
// platform) and down again.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/memory_functions.h"
#include "tests/support/d3d/recording_device.h"

// Stops, closes and terminates from whatever state the engine is in.
void EngineShutDown();

// A test with a started engine.
class StartedEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(EngineStartOnRecordingDevice()); }
    void TearDown() override { EngineShutDown(); }
    // The pending error, read (and so cleared).
    static ErrorRecord TakeError() {
        ErrorRecord error;
        ErrorGet(&error);
        return error;
    }
};

// The little-endian bytes of 32-bit words, as streams store them.
inline std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    return bytes;
}
