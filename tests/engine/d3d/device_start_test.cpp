// Device start, stop, focus and texture memory; the device type.
#include <gtest/gtest.h>

#include <string>

#include "engine/d3d/device_start.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Starts and stops the driver's device on an instrumented platform and checks what exists
// afterwards, both when all goes well and when a chosen call or allocation fails. Tests open the
// engine, pick a video mode if they need full screen, and then start; the mode has to be current
// before the start. Results are read from driverGlobals, from counts of live platform objects and
// from per-call counters, which accumulate, so many checks compare against a count taken just
// before the action. Teardown shuts the engine down even where a test has already done so.
class DriverStartTest : public ::testing::Test {
  protected:
    void TearDown() override { DriverEngineShutDown(); }

    // Opens the engine and makes the first full-screen 640 x 480 x 16 mode current.
    static void OpenFullScreen(const DisplayConfig* display = nullptr) {
        // A fatal assertion leaves only this helper, not the calling test, so callers still assert
        // the result of EngineStart themselves.
        ASSERT_TRUE(DriverEngineOpen({display}));
        const int32_t mode = DriverFindVideoMode(640, 480, 16, VideoModeFullScreen);
        ASSERT_GE(mode, 0);
        ASSERT_EQ(EngineSetVideoMode(mode), 1);
    }

    // Nothing of a device remains.
    static void ExpectNothingStarted() {
        // The object count catches anything not released, while the pointer checks below catch
        // globals still naming something that was released. Both are needed, because either fault
        // can occur without the other.
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
        EXPECT_EQ(driverGlobals.directDraw, nullptr);
        EXPECT_EQ(driverGlobals.direct3D, nullptr);
        EXPECT_EQ(driverGlobals.primary, nullptr);
        EXPECT_EQ(driverGlobals.clipper, nullptr);
        EXPECT_EQ(driverGlobals.screenCameraExt.device, nullptr);
        EXPECT_EQ(driverGlobals.screenCameraExt.renderTarget, nullptr);
        EXPECT_EQ(driverGlobals.screenCameraExt.zBuffer, nullptr);
        EXPECT_EQ(driverGlobals.currentCameraExt, nullptr);
        EXPECT_FALSE(driverGlobals.displayModeChanged);
        EXPECT_FALSE(driverGlobals.exclusiveMode);
        EXPECT_EQ(driverGlobals.textureFormatFreeList, nullptr);
        EXPECT_EQ(driverGlobals.textureFormats, nullptr);
        EXPECT_EQ(driverGlobals.draw2D.deferred, nullptr);
    }
};

// One way for a start to fail: which call, at which occurrence, in which kind of start, and the
// error text expected from it.
struct StartStep {
    bool fullScreen;
    PlatformCall call;
    uint64_t nth;      // the call's number within the start
    const char* text;  // "" when the step records nothing of its own
};

// The occurrence number separates steps that share a call. In a full-screen start, the first
// DDrawCreateSurface makes the primary and the second the Z buffer; in a windowed start, the
// second belongs to the temporary device. A step added to the driver that repeats one of these
// calls earlier shifts the numbers here.
const StartStep kStartSteps[] = {
    {false, PlatformCall::DirectDrawCreate, 1, "Failed to create Direct Draw"},
    {false, PlatformCall::DDrawQueryInterface, 1, "Failed to create Direct Draw4"},
    {false, PlatformCall::DDrawQueryInterface, 2, "Failed to create D3D3"},
    {false, PlatformCall::DDrawSetCooperativeLevel, 1, "Failed to set cooperative level"},
    {false, PlatformCall::DDrawCreateSurface, 1, "Failed to create Primary Surface"},
    {false, PlatformCall::DDrawCreateClipper, 1, "Failed to create Direct Draw clipper"},
    {false, PlatformCall::DDrawCreateSurface, 2, ""},  // the temporary device's surface
    {false, PlatformCall::D3DCreateDevice, 1, ""},
    {false, PlatformCall::D3DCreateViewport, 1, ""},
    {false, PlatformCall::DeviceAddViewport, 1, ""},
    {false, PlatformCall::ViewportSetViewport2, 1, ""},
    {false, PlatformCall::DeviceSetCurrentViewport, 1, ""},
    {false, PlatformCall::DeviceEnumTextureFormats, 1, "Unable to enumerate D3D Texture formats"},
    {true, PlatformCall::DDrawSetCooperativeLevel, 1,
     "Failed to set Direct Draw Cooperative Level"},
    {true, PlatformCall::DDrawSetDisplayMode, 1, "Failed to set Display Mode"},
    {true, PlatformCall::DDrawCreateSurface, 1, "Failed to create Primary Surface"},
    {true, PlatformCall::DDrawCreateSurface, 2, "Failed to create Z buffer Surface"},
    {true, PlatformCall::SurfaceAddAttachedSurface, 1, "Failed to attach Z buffer surface"},
    {true, PlatformCall::D3DCreateDevice, 1, "Failed to create D3D3 Device"},
    {true, PlatformCall::D3DCreateViewport, 1, "Failed to create viewport"},
    {true, PlatformCall::DeviceAddViewport, 1, "Failed to add viewport"},
    {true, PlatformCall::ViewportSetViewport2, 1, "Failed to set the viewport"},
    {true, PlatformCall::DeviceSetCurrentViewport, 1, "Failed to set the viewport"},
    {true, PlatformCall::D3DCreateMaterial, 1, "Failed to create background material"},
    {true, PlatformCall::MaterialSetMaterial, 1, "Failed to create background material"},
    {true, PlatformCall::MaterialGetHandle, 1, "Failed to create background material"},
    {true, PlatformCall::ViewportSetBackground, 1, "Failed to set Background"},
    {true, PlatformCall::DeviceEnumTextureFormats, 1, "Unable to enumerate D3D Texture formats"},
};

TEST_F(DriverStartTest, EachStartStepFailingLeavesNothingAndRecordsItsText) {
    for (const StartStep& step : kStartSteps) {
        SCOPED_TRACE(std::string(PlatformCallName(step.call)) + " #" + std::to_string(step.nth) +
                     (step.fullScreen ? " full screen" : " windowed"));
        if (step.fullScreen)
            OpenFullScreen();
        else
            ASSERT_TRUE(DriverEngineOpen());
        // The error record exists from the first start on: fail a restart.
        ASSERT_EQ(EngineStart(), 1);
        ASSERT_EQ(EngineStop(), 1);
        // Empties the record, so that whatever is read after the failing start was put there by
        // that start.
        DriverTakeError();
        // Failures are armed by absolute call number, so the calls already counted are added. With
        // 2 calls counted so far and nth 2, the 4th call fails, which is the second one of the
        // coming start.
        InstrumentFailCall(step.call, InstrumentCallCount(step.call) + step.nth, E_FAIL);
        EXPECT_EQ(EngineStart(), 0);
        // Checked before anything else can start or stop, so the cleanup seen here is the failing
        // start's own and not that of a later shutdown.
        ExpectNothingStarted();
        const ErrorRecord error = DriverTakeError();
        if (step.text[0] != '\0') {
            EXPECT_EQ(error.pluginId, ErrorPluginCore);
            EXPECT_EQ(error.code, CoreErrorDeviceFailed);
            EXPECT_EQ(DriverLastErrorText(), step.text);
        } else {
            // The core's refusal of the start request is all that is recorded.
            EXPECT_EQ(error.code, CoreErrorDeviceRefused);
        }
        // The failure passed: the device starts again.
        EXPECT_EQ(EngineStart(), 1);
        DriverEngineShutDown();
        EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    }
}

TEST_F(DriverStartTest, AFirstFailingStartRecordsNothingYetLeavesNothing) {
    ASSERT_TRUE(DriverEngineOpen());
    // No earlier start has made a clipper here, so the absolute number 1 hits the first attempt.
    // The primary surface already exists by then and must be released again.
    InstrumentFailCall(PlatformCall::DDrawCreateClipper, 1, E_FAIL);
    EXPECT_EQ(EngineStart(), 0);
    ExpectNothingStarted();
    EXPECT_FALSE(ErrorRecordExists());
}

TEST_F(DriverStartTest, EveryAllocationFailingDuringStartLeavesNothingBehind) {
    const MemoryFunctions* memory = CountingMemoryInstall();
    CountingMemory* counters = CountingMemoryGet();
    // Fails one allocation later on each round: k = 0 refuses the first allocation of the start, k
    // = 1 the second, and so on. Once k passes the last allocation, nothing is refused, the start
    // succeeds and the loop ends.
    for (int64_t k = 0;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        ASSERT_TRUE(DriverEngineOpen({nullptr, 0, memory}));
        ASSERT_EQ(EngineSetVideoMode(0), 1);
        // Taken after opening and choosing the mode, so the engine's own blocks are in the
        // baseline and only what the start allocates is compared.
        const int64_t liveBefore = counters->live;
        counters->failAfter = counters->allocations + k;
        const int32_t started = EngineStart();
        // Failing is switched off before any shutdown or assertion, so that it affects the start
        // alone.
        counters->failAfter = -1;
        if (started == 1) {
            DriverEngineShutDown();
            EXPECT_EQ(PlatformLiveObjectCount(), 0u);
            break;
        }
        ExpectNothingStarted();
        EXPECT_EQ(counters->live, liveBefore);
        DriverEngineShutDown();
        // Bounds the loop, which would otherwise run forever if the start kept failing for some
        // reason other than memory.
        ASSERT_LT(k, 1000);
    }
}

TEST_F(DriverStartTest, StartWithoutAVideoModeIsRefused) {
    DisplayConfig display = DisplayDefaultConfig();
    // The mode list and the desktop both have to go, since a primary driver would still offer the
    // desktop as a mode. With neither, the current mode is -1 and the start has nothing to work
    // from.
    display.drivers[0].modes.clear();
    display.drivers[0].primary = false;  // no desktop either
    ASSERT_TRUE(DriverEngineOpen({&display}));
    EXPECT_EQ(EngineGetNumVideoModes(), 0);
    EXPECT_EQ(EngineGetCurrentVideoMode(), -1);
    EXPECT_EQ(EngineStart(), 0);
    ExpectNothingStarted();
}

TEST_F(DriverStartTest, WindowedStartLeavesNoDeviceButTheFormats) {
    ASSERT_TRUE(DriverEngineStart());
    const DriverCameraExt& screen = driverGlobals.screenCameraExt;
    // A windowed start needs a device only to enumerate texture formats. It makes a temporary one
    // and releases it, so the shared camera fields stay null while the format table is filled.
    EXPECT_EQ(screen.device, nullptr);
    EXPECT_EQ(screen.renderTarget, nullptr);
    EXPECT_EQ(screen.viewport, nullptr);
    EXPECT_NE(driverGlobals.clipper, nullptr);
    EXPECT_NE(driverGlobals.primary, nullptr);
    EXPECT_EQ(driverGlobals.currentCameraExt, nullptr);
    EXPECT_NE(driverGlobals.formatTable.default16, nullptr);
    // In a window the primary surface is the desktop itself, so its width is the desktop's 800 and
    // not that of any render target.
    EXPECT_EQ(driverGlobals.primaryDescription.dwWidth, 800u);
    // DirectDraw, primary, clipper: the temporary device went again.
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 1u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Clipper), 1u);
    // After start, before stop and unknown requests are refused; the texture memory
    // answers once started.
    EXPECT_EQ(
        driverGlobals.engineTable->requestDispatcher(DeviceRequestAfterStart, nullptr, nullptr, 0),
        0);
    EXPECT_EQ(driverGlobals.engineTable->requestDispatcher(DeviceRequestCount, nullptr, nullptr, 0),
              0);
    uint32_t memoryFree = 0;
    EXPECT_EQ(DriverGetTextureMemorySize(&memoryFree), 1);
    EXPECT_GT(memoryFree, 0u);
    // The upper bound is 256 MB in bytes, 268435456.
    EXPECT_LE(memoryFree, 256u << 20);
}

TEST_F(DriverStartTest, TextureMemoryBeforeStartIsRefused) {
    ASSERT_TRUE(DriverEngineOpen());
    uint32_t memoryFree = 0;
    EXPECT_EQ(DriverGetTextureMemorySize(&memoryFree), 0);
    // The two levels signal refusal differently: the driver function returns 0 and leaves the size
    // to its out parameter, while the engine function returns the size itself and so uses -1.
    EXPECT_EQ(EngineGetTextureMemorySize(), -1);
    EXPECT_EQ(DriverSetFocus(1), 0);
}

TEST_F(DriverStartTest, FullScreenStartMakesTheSharedDeviceAndUndoesTheModeAtStop) {
    OpenFullScreen();
    ASSERT_EQ(EngineStart(), 1);
    const DriverCameraExt& screen = driverGlobals.screenCameraExt;
    EXPECT_NE(screen.renderTarget, nullptr);
    EXPECT_NE(screen.zBuffer, nullptr);
    EXPECT_NE(screen.device, nullptr);
    EXPECT_NE(screen.viewport, nullptr);
    EXPECT_NE(screen.material, nullptr);
    // The clipper belongs to windowed presentation; a full-screen start presents by flipping and
    // makes none.
    EXPECT_EQ(driverGlobals.clipper, nullptr);
    EXPECT_TRUE(driverGlobals.displayModeChanged);
    EXPECT_TRUE(driverGlobals.exclusiveMode);
    EXPECT_EQ(driverGlobals.primaryDescription.dwWidth, 640u);
    EXPECT_EQ(driverGlobals.zBufferDescription.ddpfPixelFormat.dwRGBBitCount, 16u);
    // The render states were reset on the shared device.
    uintptr_t value = 0;
    EXPECT_EQ(DriverGetRenderState(RenderStateSrcBlend, &value), 1);
    EXPECT_EQ(value, BlendSrcAlpha);
    // Stop must put the desktop mode back exactly once, hence the comparison with a count taken
    // just before it.
    const uint64_t restores = InstrumentCallCount(PlatformCall::DDrawRestoreDisplayMode);
    EXPECT_EQ(EngineStop(), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawRestoreDisplayMode), restores + 1);
    ExpectNothingStarted();
}

TEST_F(DriverStartTest, FullScreenWithoutZBufferNeedMakesNoZSurface) {
    DisplayConfig display = DisplayDefaultConfig();
    // This capability says the device removes hidden surfaces without a Z buffer. It has to be set
    // before the engine opens, because the start decides from it whether to create the surface.
    display.drivers[0].devices[0].software.dpcTriCaps.dwRasterCaps |= D3DPRASTERCAPS_ZBUFFERLESSHSR;
    OpenFullScreen(&display);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_TRUE(driverGlobals.noZBuffer);
    EXPECT_EQ(driverGlobals.screenCameraExt.zBuffer, nullptr);
    // The format code is still filled in although no Z surface exists, so a valid code does not
    // imply a surface.
    EXPECT_EQ(driverGlobals.zBufferFormatCode, RasterFormatOther16);
}

TEST_F(DriverStartTest, FocusLostAndRegainedRestoresAndSetsTheModeOnceEach) {
    OpenFullScreen();
    ASSERT_EQ(EngineStart(), 1);
    const uint64_t restores = InstrumentCallCount(PlatformCall::DDrawRestoreDisplayMode);
    const uint64_t modes = InstrumentCallCount(PlatformCall::DDrawSetDisplayMode);
    const uint64_t evictions = InstrumentCallCount(PlatformCall::D3DEvictManagedTextures);
    EXPECT_EQ(EngineSetFocus(false), 1);
    EXPECT_FALSE(driverGlobals.displayModeChanged);
    EXPECT_FALSE(driverGlobals.exclusiveMode);
    // A repeated loss must do nothing: the mode was already restored, so the counter below rises
    // by one for the two calls. The same holds for the two regains that follow.
    EXPECT_EQ(EngineSetFocus(false), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawRestoreDisplayMode), restores + 1);
    EXPECT_EQ(EngineSetFocus(true), 1);
    EXPECT_EQ(EngineSetFocus(true), 1);
    EXPECT_TRUE(driverGlobals.displayModeChanged);
    EXPECT_TRUE(driverGlobals.exclusiveMode);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawSetDisplayMode), modes + 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawRestoreAllSurfaces), 1u);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::D3DEvictManagedTextures), evictions + 1);
    // A failing call answers 0 and leaves the state as far as it got.
    EXPECT_EQ(EngineSetFocus(false), 1);
    InstrumentFailCall(PlatformCall::DDrawSetDisplayMode,
                       InstrumentCallCount(PlatformCall::DDrawSetDisplayMode) + 1, E_FAIL);
    EXPECT_EQ(DriverSetFocus(1), 0);
    // Regaining focus takes exclusive mode first and sets the display mode second. With the second
    // step refused, the first is not undone, so the two flags differ and each has to be tested
    // separately.
    EXPECT_TRUE(driverGlobals.exclusiveMode);
    EXPECT_FALSE(driverGlobals.displayModeChanged);
}

TEST_F(DriverStartTest, FocusInAWindowChangesNothing) {
    ASSERT_TRUE(DriverEngineStart());
    EXPECT_EQ(EngineSetFocus(false), 1);
    EXPECT_EQ(EngineSetFocus(true), 1);
    // A window never changed the display mode, so focus has nothing to restore and no textures to
    // evict.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawRestoreDisplayMode), 0u);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::D3DEvictManagedTextures), 0u);
}

TEST_F(DriverStartTest, BeginRenderWaitsForAPendingFlip) {
    DisplayConfig display = DisplayDefaultConfig();
    // After a flip, the platform reports it as still drawing for three status queries before it
    // reports completion.
    display.flipStillDrawing = 3;
    OpenFullScreen(&display);
    ASSERT_EQ(EngineStart(), 1);
    DriverTestCamera camera = DriverMakeCamera(640, 480);
    ASSERT_NE(camera.camera, nullptr);
    const uint8_t black[4] = {0, 0, 0, 255};
    ASSERT_NE(CameraClear(camera.camera, black, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    // Nothing has been flipped yet, so beginning to render asks for no status at all.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceGetFlipStatus), 0u);
    DrawLogEnable(true);
    DrawLogClear();
    ASSERT_NE(CameraPresent(camera.camera, *DriverTestWindowHandle(), 0), nullptr);
    ASSERT_NE(CameraPresent(camera.camera, *DriverTestWindowHandle(), 1), nullptr);
    DrawLogEnable(false);
    // Without bit 0 the flip does not wait for the retrace; with it, it does.
    ASSERT_EQ(DrawLog().size(), 2u);
    EXPECT_EQ(DrawLog()[0].call, PlatformCall::SurfaceFlip);
    EXPECT_EQ(DrawLog()[0].flags, DDFLIP_WAIT | DDFLIP_NOVSYNC);
    EXPECT_EQ(DrawLog()[1].flags, DDFLIP_WAIT);
    EXPECT_TRUE(driverGlobals.flipPending);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    // Three times still drawing after the last flip, then done.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceGetFlipStatus), 4u);
    EXPECT_FALSE(driverGlobals.flipPending);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    // The camera's rasters are the flip chain's surfaces.
    EXPECT_EQ(DriverRasterExtOf(camera.frameBuffer)->surface,
              driverGlobals.screenCameraExt.renderTarget);
    EXPECT_EQ(DriverRasterExtOf(camera.zBuffer)->surface, driverGlobals.screenCameraExt.zBuffer);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverStartTest, DeviceTypeFollowsTheRefRastValue) {
    struct Case {
        const char* seed;  // null: the value is missing
        bool failKey;
        bool hardware;
        const CLSID* expected;
    };
    // Hardware decides first and gives the HAL device whatever the registry holds. For software,
    // only a readable value of 1 selects the reference device; every other case here falls back to
    // the RGB device.
    const Case cases[] = {
        {"1", false, false, &IID_IDirect3DRefDevice},
        {"0", false, false, &IID_IDirect3DRGBDevice},
        {"yes", false, false, &IID_IDirect3DRGBDevice},  // a string counts as missing
        {nullptr, false, false, &IID_IDirect3DRGBDevice},
        {"1", true, false, &IID_IDirect3DRGBDevice},  // an unreadable key
        {"1", false, true, &IID_IDirect3DHALDevice},
        {nullptr, false, true, &IID_IDirect3DHALDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seed != nullptr ? c.seed : "(missing)") +
                     (c.failKey ? " key fails" : "") + (c.hardware ? " hardware" : ""));
        // Each case starts from a reset platform, so the key failure armed for one does not reach
        // the next, and call number 1 means the first call of the current case.
        PlatformTestReset();
        RegistryResetForTest(c.seed);
        if (c.failKey)
            InstrumentFailCall(PlatformCall::RegCreateKeyExA, 1, E_FAIL);
        DriverSubSystem subSystem{};
        subSystem.hardware = c.hardware ? 1 : 0;
        EXPECT_EQ(DriverSelectDeviceType(&subSystem), *c.expected);
    }
}

TEST_F(DriverStartTest, TheFirstSoftwareStartCreatesTheMissingKey) {
    DriverPlatformReset();
    RegistryResetForTest(nullptr);
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Engine3D\\Driver", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // The binding is set before EngineInit, then open and start follow. No mode is chosen, so this
    // start uses the default one.
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(DriverTestWindowHandle()), 1);
    ASSERT_EQ(EngineStart(), 1);
    // The same open that failed above now succeeds, so the key was created in between. Only this
    // handle needs closing, as the first attempt yielded none.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Engine3D\\Driver", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_NE(RegQueryValueExA(key, "RefRast", nullptr, &type, nullptr, &size), ERROR_SUCCESS)
        << "the value is never written";
    RegCloseKey(key);
}

}  // namespace
