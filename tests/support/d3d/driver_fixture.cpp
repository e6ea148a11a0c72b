/*
 * Brings the engine up over a headless platform in steps and takes it down again.
 * DriverPlatformReset clears the platform, applies the display and makes the window whose handle
 * is kept in testWindow; DriverEngineOpen then sets the binding, initialises and opens, and
 * DriverEngineStart adds the video mode and the start. A failed step returns false and undoes
 * nothing, so DriverEngineShutDown looks at the state reached and unwinds from there. The rest are
 * helpers for errors, displays, cameras and video modes.
 */
#include "tests/support/d3d/driver_fixture.h"

#include <string>

#include "engine/core/math.h"

namespace {

HWND testWindow = nullptr;

LRESULT CALLBACK TestWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND DriverTestWindow() {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = TestWindowProcedure;
    windowClass.lpszClassName = "DRIVERTEST";
    RegisterClassExA(&windowClass);  // fails harmlessly when already registered
    return CreateWindowExA(0, "DRIVERTEST", "Driver test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, 800, 600, nullptr, nullptr, nullptr, nullptr);
}

HWND* DriverTestWindowHandle() {
    return &testWindow;
}

void DriverPlatformReset(const DisplayConfig* display) {
    PlatformTestReset();
    if (display != nullptr)
        DisplaySetConfig(*display);
    testWindow = DriverTestWindow();
}

bool DriverEngineOpen(const DriverEngineOptions& options) {
    DriverPlatformReset(options.display);
    if (options.referenceDevice)
        RegistryResetForTest("1");
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    if (EngineInit(options.memory, options.initFlags) != 1)
        return false;
    if (options.afterInit != nullptr && options.afterInit() == 0)
        return false;
    return EngineOpen(&testWindow) == 1;
}

bool DriverEngineStart(const DriverEngineOptions& options) {
    if (!DriverEngineOpen(options))
        return false;
    if (options.mode >= 0 && EngineSetVideoMode(options.mode) != 1)
        return false;
    return EngineStart() == 1;
}

void DriverEngineShutDown() {
    // A clear switches the FPU model to single precision until the next end render;
    // a test that ends on a clear puts it back.
    if (driverGlobals.fpuSinglePrecision) {
        FpuRestore();
        driverGlobals.fpuSinglePrecision = false;
    }
    // These are separate tests, not a chain of else: stopping a started engine leaves it opened
    // and closing that leaves it initialised, so one call can run all three.
    if (EngineGetState() == EngineStateStarted)
        EngineStop();
    if (EngineGetState() == EngineStateOpened)
        EngineClose();
    if (EngineGetState() == EngineStateInitialised)
        EngineTerm();
}

ErrorRecord DriverTakeError() {
    ErrorRecord error;
    ErrorGet(&error);
    return error;
}

std::string DriverLastErrorText() {
    ErrorDetail detail{};
    ErrorGetLastDetail(&detail);
    // An error stored without a text gives an empty string.
    return detail.hasText != 0 ? std::string(detail.text) : std::string();
}

DisplayConfig DriverHardwareDisplay() {
    DisplayConfig config = DisplayDefaultConfig();
    // Bound by reference, so the description lands in config itself.
    DisplayDeviceConfig& device = config.drivers[0].devices[0];
    device.hardware = DisplayDefaultDeviceDescription();
    return config;
}

DriverTestCamera DriverMakeCamera(int32_t width, int32_t height, bool zBuffer) {
    DriverTestCamera made{};
    made.camera = CameraCreate();
    made.frame = FrameCreate();
    made.frameBuffer = RasterCreate(width, height, 0, RasterTypeCamera);
    made.zBuffer = zBuffer ? RasterCreate(width, height, 0, RasterTypeZBuffer) : nullptr;
    // The parts are returned as they were created, null where one failed, and are attached only
    // when there is a camera to attach them to.
    if (made.camera != nullptr) {
        CameraSetFrame(made.camera, made.frame);
        CameraSetFrameBuffer(made.camera, made.frameBuffer);
        CameraSetDepthBuffer(made.camera, made.zBuffer);
    }
    return made;
}

void DriverDestroyCamera(DriverTestCamera* camera) {
    // The camera goes before the frame and rasters it points to. Null parts are skipped and the
    // struct is emptied afterwards, so a second call does nothing.
    if (camera->camera != nullptr)
        CameraDestroy(camera->camera);
    if (camera->frame != nullptr)
        FrameDestroy(camera->frame);
    if (camera->frameBuffer != nullptr)
        RasterDestroy(camera->frameBuffer);
    if (camera->zBuffer != nullptr)
        RasterDestroy(camera->zBuffer);
    *camera = DriverTestCamera{};
}

int32_t DriverFindVideoMode(uint32_t width, uint32_t height, uint32_t depth, uint32_t flags) {
    const int32_t count = EngineGetNumVideoModes();
    for (int32_t i = 0; i < count; ++i) {
        VideoModeInfo mode{};
        // All four values have to match exactly; the first such index is returned.
        if (EngineGetVideoModeInfo(&mode, i) != nullptr && mode.width == width &&
            mode.height == height && mode.depth == depth && mode.flags == flags) {
            return i;
        }
    }
    return -1;
}
