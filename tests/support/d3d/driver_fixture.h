// The engine on the Direct3D driver over the headless platform: a fresh platform, the
// display description a test chooses, an 800 x 600 window, the driver's binding, and
// EngineInit, EngineOpen, EngineSetVideoMode, EngineStart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/driver_state.h"
#include "platform/base/instrument.h"
#include "platform/directx/display.h"
#include "platform/directx/testing.h"
#include "platform/win32/win32_testing.h"

struct DriverEngineOptions {
    const DisplayConfig* display = nullptr;  // null: the default software display
    int32_t mode = 0;                        // set before start; -1 leaves the current one
    const MemoryFunctions* memory = nullptr;
    uint32_t initFlags = 0;  // EngineInit flags (EngineInitPlainAllocation)
    // Run between EngineInit and EngineOpen (WorldLibraryAttach); its 0 fails the open.
    int32_t (*afterInit)() = nullptr;
    // The reference device ("RefRast" 1) instead of the display's own.
    bool referenceDevice = false;
};

// A fresh headless platform with the display, and a new 800 x 600 window.
void DriverPlatformReset(const DisplayConfig* display = nullptr);
HWND DriverTestWindow();
// The handle EngineOpen was given (the window made by DriverPlatformReset).
HWND* DriverTestWindowHandle();

// EngineInit and EngineOpen on the driver; false at the first failing step.
bool DriverEngineOpen(const DriverEngineOptions& options = {});
// Open, the video mode, EngineStart.
bool DriverEngineStart(const DriverEngineOptions& options = {});
// Stops, closes and terminates from whatever state the engine is in.
void DriverEngineShutDown();

// The pending error, read (and so cleared), and the detail text of the last stored one.
ErrorRecord DriverTakeError();
std::string DriverLastErrorText();

// A display with one primary driver whose device also has a hardware description.
DisplayConfig DriverHardwareDisplay();

// A camera on a frame with a frame buffer and a z buffer of its own (a started engine).
struct DriverTestCamera {
    Camera* camera;
    Frame* frame;
    Raster* frameBuffer;
    Raster* zBuffer;  // null when made without one
};
DriverTestCamera DriverMakeCamera(int32_t width, int32_t height, bool zBuffer = true);
void DriverDestroyCamera(DriverTestCamera* camera);
// The index of a video mode, or -1.
int32_t DriverFindVideoMode(uint32_t width, uint32_t height, uint32_t depth, uint32_t flags);

// A test with the engine started on the default display.
class DriverEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(DriverEngineStart()); }
    void TearDown() override { DriverEngineShutDown(); }
};
