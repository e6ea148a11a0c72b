// A started engine on the recording test device with one camera on a frame, ready to
// render: what the character set and the toolkit's mapping need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/core/cameras.h"
#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "tests/support/test_device.h"

struct ToolkitEngineOptions {
    int32_t width = 640;  // the frame buffer
    int32_t height = 480;
    Vec2 viewWindow{0.5f, 0.375f};
    const MemoryFunctions* memory = nullptr;
    bool heapEntries = false;  // free-list entries from the memory functions, one by one
    std::vector<TestPixelFormat> textureFormats;  // empty: the device's defaults
};

class ToolkitEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(ToolkitEngineOptions{}); }
    void TearDown() override { Stop(); }
    // Starts the engine and makes the camera; a started engine is stopped first.
    void Start(const ToolkitEngineOptions& options);
    void Stop();
    void BeginRender() { ASSERT_EQ(CameraBeginRender(camera), camera); }
    void EndRender() { ASSERT_EQ(CameraEndRender(camera), camera); }
    // The pending error, read (and so cleared).
    static ErrorRecord TakeError() {
        ErrorRecord error;
        ErrorGet(&error);
        return error;
    }
    TestDeviceState* device = nullptr;
    Frame* frame = nullptr;
    Camera* camera = nullptr;
    Raster* frameBuffer = nullptr;
};
