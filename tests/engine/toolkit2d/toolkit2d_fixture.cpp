#include "tests/engine/toolkit2d/toolkit2d_fixture.h"

#include "engine/core/memory.h"
#include "tests/support/engine_fixture.h"

void ToolkitEngineTest::Start(const ToolkitEngineOptions& options) {
    Stop();
    device = TestDeviceInstall();
    if (!options.textureFormats.empty())
        device->offeredTextureFormats = options.textureFormats;
    FreeListSetHeapEntries(options.heapEntries);
    ASSERT_TRUE(EngineStartOnInstalledTestDevice(0, options.memory));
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
    FreeListSetHeapEntries(false);
}
