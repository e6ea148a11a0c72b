/*
 * Builds and tears down the engine, camera, frame and frame buffer that the toolkit tests share,
 * with Stop undoing Start in reverse so that either can be called repeatedly.
 */
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"

#include "engine/core/memory.h"
#include "platform/directx/display.h"
#include "tests/support/d3d/engine_fixture.h"

void ToolkitEngineTest::Start(const ToolkitEngineOptions& options) {
    Stop();
    DisplayConfig display = RecordingDeviceDisplay();
    if (!options.textureFormats.empty())
        display.drivers[0].devices[0].textureFormats = options.textureFormats;
    device = RecordingDeviceInstall(&display);
    FreeListSetHeapEntries(options.heapEntries);
    // A failed assertion leaves only Start; Stop has already nulled the pointers, so a later Stop
    // destroys just what was made.
    ASSERT_TRUE(EngineStartOnInstalledRecordingDevice(0, options.memory));
    frame = FrameCreate();
    camera = CameraCreate();
    frameBuffer = RasterCreate(options.width, options.height, 0, RasterTypeCamera);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(frameBuffer, nullptr);
    CameraSetFrame(camera, frame);
    CameraSetFrameBuffer(camera, frameBuffer);
    CameraSetViewWindow(camera, &options.viewWindow);
}

void ToolkitEngineTest::Stop() {
    if (CameraGetCurrent() != nullptr)
        CameraEndRender(CameraGetCurrent());
    // The camera goes before the frame buffer and frame it was given.
    if (camera != nullptr)
        CameraDestroy(camera);
    if (frameBuffer != nullptr)
        RasterDestroy(frameBuffer);
    if (frame != nullptr)
        FrameDestroy(frame);
    camera = nullptr;
    frameBuffer = nullptr;
    frame = nullptr;
    EngineShutDown();
    // Put back after the shutdown, so a test's heapEntries choice does not carry over.
    FreeListSetHeapEntries(false);
}
