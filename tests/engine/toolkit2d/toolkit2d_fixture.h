// A started engine on the recording device with one camera on a frame, ready to
// render: what the character set and the toolkit's mapping need; and the same with the
// toolkit open on that camera, for paths and brushes.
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
#include "engine/toolkit2d/toolkit2d.h"
#include "platform/directx/ddraw.h"
#include "tests/support/d3d/recording_device.h"

struct ToolkitEngineOptions {
    int32_t width = 640;  // the frame buffer
    int32_t height = 480;
    Vec2 viewWindow{0.5f, 0.375f};
    const MemoryFunctions* memory = nullptr;
    bool heapEntries = false;  // free-list entries from the memory functions, one by one
    std::vector<DDPIXELFORMAT> textureFormats;  // empty: the display's defaults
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
    RecordingDeviceState* device = nullptr;
    Frame* frame = nullptr;
    Camera* camera = nullptr;
    Raster* frameBuffer = nullptr;
};

// The toolkit open on the camera (its path and brush modules with it) from SetUp to
// TearDown; tests that restart the engine with other options open it again.
class ToolkitOpenTest : public ToolkitEngineTest {
  protected:
    void SetUp() override {
        ToolkitEngineTest::SetUp();
        Toolkit2DOpen(camera);
    }
    void TearDown() override {
        Toolkit2DClose();
        ToolkitEngineTest::TearDown();
    }
    void Restart(const ToolkitEngineOptions& options) {
        Toolkit2DClose();
        Start(options);
        Toolkit2DOpen(camera);
    }
};
