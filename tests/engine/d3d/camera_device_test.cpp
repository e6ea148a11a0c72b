// Cameras on the device: binding and sharing devices, clears, begin and end, show.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/core/images.h"
#include "engine/core/math.h"
#include "engine/d3d/camera_device.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/temp_files.h"

namespace {

// Drives cameras through the public camera calls and checks the driver state and the Direct3D
// calls behind them. A camera starts with a material but no device; its first clear or begin binds
// it to the raster at the root of its frame buffer, and cameras on the same root share one device
// through a ring. The tests read call counts and live object counts, and make chosen calls fail to
// see that binding, clearing and presenting recover. Many of them also move the current camera in
// the driver globals, so a scene that fails to begin has to be reset by hand before the camera is
// destroyed.
const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kBlue[4] = {0, 0, 255, 255};

class DriverCamerasTest : public DriverEngineTest {
  protected:
    static DriverCameraExt* Ext(const DriverTestCamera& camera) {
        return DriverCameraExtOf(camera.camera);
    }
    // The count is a running total, so the tests save it and compare against the saved value plus
    // the devices they expect.
    static uint64_t Devices() { return InstrumentCallCount(PlatformCall::D3DCreateDevice); }
};

TEST_F(DriverCamerasTest, ACameraBindsItsOwnDeviceAtItsFirstClear) {
    DriverTestCamera camera = DriverMakeCamera(64, 48);
    ASSERT_NE(camera.camera, nullptr);
    DriverCameraExt* ext = Ext(camera);
    EXPECT_NE(ext->material, nullptr);
    EXPECT_EQ(ext->device, nullptr);
    // The cameras sharing a root form a circular list, so an unbound camera is a ring of one that
    // points to itself.
    EXPECT_EQ(ext->next, ext);
    const uint64_t devices = Devices();
    // Binding is put off until the first use that needs a device, and this clear is that use.
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage | CameraClearZ), nullptr);
    EXPECT_EQ(Devices(), devices + 1);
    EXPECT_NE(ext->device, nullptr);
    // The extension keeps the surfaces it was bound to. Together with the owner and the root's
    // firstCamera they tie camera and raster to each other in both directions.
    EXPECT_EQ(ext->renderTarget, DriverRasterExtOf(camera.frameBuffer)->surface);
    EXPECT_EQ(ext->zBuffer, DriverRasterExtOf(camera.zBuffer)->surface);
    EXPECT_EQ(ext->owner, DriverRasterExtOf(camera.frameBuffer));
    EXPECT_EQ(DriverRasterExtOf(camera.frameBuffer)->firstCamera, ext);
    // Bound: begin, end and clear again make no device.
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    EXPECT_EQ(Devices(), devices + 1);
    DriverDestroyCamera(&camera);
    // Destroying the last camera on the root must release the device and the material with it.
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DMaterial), 0u);
}

// Follows a shared device through its life: made by the first clear, joined by the second camera,
// and released only when the last of the two has gone.
TEST_F(DriverCamerasTest, TwoCamerasSharingARootShareOneDevice) {
    DriverTestCamera first = DriverMakeCamera(64, 64);
    DriverTestCamera second = DriverMakeCamera(64, 64, false);
    ASSERT_NE(first.camera, nullptr);
    ASSERT_NE(second.camera, nullptr);
    // The second camera draws into the lower half of the first one's frame buffer.
    Raster* half = RasterCreate(0, 0, 0, RasterTypeCamera | RasterDontAllocate);
    // The rectangle is x, y, width, height: rows 32 to 63 of the 64 by 64 buffer.
    const Rect rect{0, 32, 64, 32};
    ASSERT_NE(RasterSubRaster(half, first.frameBuffer, &rect), nullptr);
    CameraSetFrameBuffer(second.camera, half);
    CameraSetDepthBuffer(second.camera, first.zBuffer);
    const uint64_t devices = Devices();
    ASSERT_NE(CameraClear(first.camera, kRed, CameraClearImage), nullptr);
    ASSERT_NE(CameraClear(second.camera, kRed, CameraClearImage), nullptr);
    // One device for two clears: the second camera finds the root already bound and joins it.
    EXPECT_EQ(Devices(), devices + 1);
    DriverCameraExt* a = Ext(first);
    DriverCameraExt* b = Ext(second);
    EXPECT_EQ(a->device, b->device);
    EXPECT_EQ(a->viewport, b->viewport);
    // Each camera had a material of its own from creation, but after joining, the second uses the
    // first one's, as it does the viewport.
    EXPECT_EQ(a->material, b->material);
    // The ring now has two members, each pointing to the other.
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, a);
    DriverRasterExt* root = DriverRasterExtOf(first.frameBuffer);
    // The owner is the root raster, not the sub-raster the camera draws into. That is how two
    // cameras with different frame buffers find each other.
    EXPECT_EQ(b->owner, root);
    EXPECT_EQ(root->firstCamera, a);
    ASSERT_NE(CameraBeginRender(second.camera), nullptr);
    ASSERT_NE(CameraEndRender(second.camera), nullptr);

    // Destroying the first makes the second the root's first camera.
    CameraDestroy(first.camera);
    // Cleared because the struct is still passed to DriverDestroyCamera below for its remaining
    // parts, and must not hold a destroyed camera.
    first.camera = nullptr;
    EXPECT_EQ(root->firstCamera, b);
    // The survivor closes the ring on itself; a pointer still leading to the destroyed camera
    // would be followed at the next walk.
    EXPECT_EQ(b->next, b);
    // The device outlives the camera that caused it to be made, as the second one still renders
    // with it.
    EXPECT_NE(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
    ASSERT_NE(CameraBeginRender(second.camera), nullptr);
    ASSERT_NE(CameraEndRender(second.camera), nullptr);
    CameraDestroy(second.camera);
    second.camera = nullptr;
    EXPECT_EQ(root->firstCamera, nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
    // The sub-raster goes before the frame buffer it is part of.
    RasterDestroy(half);
    DriverDestroyCamera(&second);
    DriverDestroyCamera(&first);
}

// Counts a new device for each change of frame buffer: one for the other raster, one for going
// back, and one after the bound raster was destroyed.
TEST_F(DriverCamerasTest, ChangingTheFrameBufferRebindsAtTheNextBegin) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage | CameraClearZ), nullptr);
    const uint64_t devices = Devices();
    Raster* other = RasterCreate(32, 32, 0, RasterTypeCamera);
    CameraSetFrameBuffer(camera.camera, other);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    // The changed raster is noticed at begin, which binds the camera again without a clear before
    // it.
    EXPECT_EQ(Devices(), devices + 1);
    EXPECT_EQ(Ext(camera)->renderTarget, DriverRasterExtOf(other)->surface);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    // Destroying the bound frame buffer unbinds the camera.
    CameraSetFrameBuffer(camera.camera, camera.frameBuffer);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    // Going back to the first raster costs another device, so the earlier binding is not kept for
    // reuse.
    EXPECT_EQ(Devices(), devices + 2);
    RasterDestroy(other);
    RasterDestroy(camera.frameBuffer);
    // The raster clears the camera's owner as it goes. Otherwise the camera would keep a pointer
    // into freed memory.
    EXPECT_EQ(Ext(camera)->owner, nullptr);
    camera.frameBuffer = RasterCreate(32, 32, 0, RasterTypeCamera);
    CameraSetFrameBuffer(camera.camera, camera.frameBuffer);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    EXPECT_EQ(Devices(), devices + 3);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, AnAttachedZBufferBindsAgainWithoutError) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage | CameraClearZ), nullptr);
    // A second camera on the same rasters, once the first has gone: the z buffer is still
    // attached to the render target.
    CameraDestroy(camera.camera);
    // A bare camera has no frame or rasters, so they are handed over from the old one by hand.
    camera.camera = CameraCreate();
    CameraSetFrame(camera.camera, camera.frame);
    CameraSetFrameBuffer(camera.camera, camera.frameBuffer);
    CameraSetDepthBuffer(camera.camera, camera.zBuffer);
    const uint64_t attaches = InstrumentCallCount(PlatformCall::SurfaceAddAttachedSurface);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage | CameraClearZ), nullptr);
    // The bind does call attach again. DirectDraw reports an error for a surface that is already
    // attached, and the bind has to accept it as success.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceAddAttachedSurface), attaches + 1);
    EXPECT_NE(Ext(camera)->device, nullptr);
    DriverDestroyCamera(&camera);
}

// Each listed call is one step of the bind. Whichever step fails, what the earlier steps made must
// be released and the camera put back to its unbound state.
TEST_F(DriverCamerasTest, FailedBindsLeaveTheCameraUnbound) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    for (PlatformCall call :
         {PlatformCall::D3DCreateDevice, PlatformCall::D3DCreateViewport,
          PlatformCall::ViewportSetBackground, PlatformCall::SurfaceAddAttachedSurface}) {
        SCOPED_TRACE(PlatformCallName(call));
        // Failures are chosen by call number, so the current count plus one means the next call.
        InstrumentFailCall(call, InstrumentCallCount(call) + 1, E_FAIL);
        EXPECT_EQ(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
        EXPECT_EQ(Ext(camera)->device, nullptr);
        EXPECT_EQ(Ext(camera)->renderTarget, nullptr);
        EXPECT_EQ(Ext(camera)->owner, nullptr);
        // The material belongs to the camera from its creation, not to the bind, so a failed bind
        // leaves it in place.
        EXPECT_NE(Ext(camera)->material, nullptr);
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DViewport), 0u);
    }
    // The same camera binds once nothing fails, so the four failed attempts left nothing behind
    // that blocks it.
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, CamerasWithoutAFrameBufferOrSurfaceDoNotBind) {
    DriverTestCamera camera = DriverMakeCamera(32, 32, false);
    CameraSetFrameBuffer(camera.camera, nullptr);
    // Calls the driver's clear directly, which answers 0 where CameraClear answers null.
    EXPECT_EQ(DriverCameraClear(camera.camera, kRed, CameraClearImage), 0);
    // A raster of zero size has no surface to render to, so the bind must give up before it makes
    // a device.
    Raster* empty = RasterCreate(0, 0, 0, RasterTypeCamera);
    CameraSetFrameBuffer(camera.camera, empty);
    EXPECT_EQ(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    const uint64_t devices = Devices();
    EXPECT_EQ(CameraBeginRender(camera.camera), nullptr);
    EXPECT_EQ(Devices(), devices);
    // Begin has failed, so both current camera pointers are reset by hand. The driver's end is
    // then called with no current camera and has to return without touching one; its answer is not
    // checked.
    EngineGetInstance()->currentCamera = nullptr;
    driverGlobals.currentCamera = nullptr;
    DriverCameraEndRender();
    RasterDestroy(empty);
    DriverDestroyCamera(&camera);
}

// Follows the number of material updates, as the clear colour reaches Direct3D through the
// background material.
TEST_F(DriverCamerasTest, TheBackgroundChangesOnlyWithTheColour) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    const uint64_t materials = InstrumentCallCount(PlatformCall::MaterialSetMaterial);
    ASSERT_NE(CameraClear(camera.camera, kBlue, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_NE(CameraClear(camera.camera, kBlue, CameraClearImage | CameraClearZ), nullptr);
    // The two blue clears cost one update: the first changes the colour from red, the second finds
    // it unchanged.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::MaterialSetMaterial), materials + 1);
    // The colour is remembered in both the raster's and the camera's extension; index 2 is the
    // blue channel.
    EXPECT_EQ(DriverRasterExtOf(camera.frameBuffer)->background[2], 255);
    EXPECT_EQ(Ext(camera)->background[2], 255);
    // A depth-only clear leaves the background alone.
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearZ), nullptr);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::MaterialSetMaterial), materials + 1);
    // A failing update keeps the old colour: the next clear tries again.
    InstrumentFailCall(PlatformCall::MaterialGetHandle,
                       InstrumentCallCount(PlatformCall::MaterialGetHandle) + 1, E_FAIL);
    // The clear itself still succeeds when the colour update fails, so the failure shows only in
    // the remembered colour.
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    // Red is still 0, so the camera remembers blue. Had it stored the new colour before the update
    // succeeded, the next red clear would have skipped the update.
    EXPECT_EQ(Ext(camera)->background[0], 0);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    EXPECT_EQ(Ext(camera)->background[0], 255);
    // One update for blue, one for the red attempt that failed later at the handle, and one for
    // the retry make three.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::MaterialSetMaterial), materials + 3);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, ClearWithoutFlagsClearsNothingButResetsTheStates) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    // Turns depth writing off during a scene, so that the state differs from the 1 expected after
    // the clear.
    ASSERT_EQ(RenderStateSet(RenderStateZWrite, 0), 1);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    const uint64_t clears = InstrumentCallCount(PlatformCall::ViewportClear);
    ASSERT_NE(CameraClear(camera.camera, kRed, 0), nullptr);
    // With no flags no viewport clear is issued, yet the call above reports success.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::ViewportClear), clears);
    uintptr_t zWrite = 0;
    ASSERT_EQ(RenderStateGet(RenderStateZWrite, &zWrite), 1);
    // The state is back at 1 even though nothing was cleared, so the reset does not depend on the
    // flags.
    EXPECT_EQ(zWrite, 1u);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, ASubRasterCameraClearsItsRectangleOfTheRoot) {
    DriverTestCamera camera = DriverMakeCamera(64, 64);
    Raster* part = RasterCreate(0, 0, 0, RasterTypeCamera | RasterDontAllocate);
    const Rect rect{10, 20, 30, 16};
    ASSERT_NE(RasterSubRaster(part, camera.frameBuffer, &rect), nullptr);
    CameraSetFrameBuffer(camera.camera, part);
    DrawLogEnable(true);
    // Empties the log, so that the first entry is the clear below.
    DrawLogClear();
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage | CameraClearZ), nullptr);
    // Image and depth are cleared by one viewport call, not one each.
    ASSERT_EQ(DrawLog().size(), 1u);
    const DrawLogEntry& clear = DrawLog()[0];
    EXPECT_EQ(clear.call, PlatformCall::ViewportClear);
    EXPECT_EQ(clear.destination.left, 10);
    EXPECT_EQ(clear.destination.top, 20);
    // The log holds edges where the rectangle holds sizes: right is 10 + 30 = 40 and bottom is 20
    // + 16 = 36, both in the root's coordinates.
    EXPECT_EQ(clear.destination.right, 40);
    EXPECT_EQ(clear.destination.bottom, 36);
    DrawLogEnable(false);
    RasterDestroy(part);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, BeginAndEndRenderSwitchTheFpuAndTheCurrentCamera) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    MatrixSetMultiplyFunction(nullptr);
    // Saved before the scene because begin switches the FPU to single precision and end must
    // restore this exact word, or double arithmetic elsewhere in the program would lose precision.
    const uint16_t controlWord = FpuGetControlWord();
    const uint64_t begins = InstrumentCallCount(PlatformCall::DeviceBeginScene);
    const uint64_t ends = InstrumentCallCount(PlatformCall::DeviceEndScene);
    // No clear came before, so this begin also binds the camera.
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    EXPECT_TRUE(driverGlobals.fpuSinglePrecision);
    EXPECT_NE(FpuGetControlWord(), controlWord);
    EXPECT_EQ(driverGlobals.currentCamera, camera.camera);
    EXPECT_EQ(driverGlobals.currentCameraExt, Ext(camera));
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceBeginScene), begins + 1);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    EXPECT_FALSE(driverGlobals.fpuSinglePrecision);
    EXPECT_EQ(FpuGetControlWord(), controlWord);
    EXPECT_EQ(driverGlobals.currentCamera, nullptr);
    EXPECT_EQ(driverGlobals.currentCameraExt, nullptr);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceEndScene), ends + 1);
    // A failing scene begin answers 0.
    InstrumentFailCall(PlatformCall::DeviceBeginScene, begins + 2, E_FAIL);
    EXPECT_EQ(CameraBeginRender(camera.camera), nullptr);
    // No scene was opened, so ending it must fail as well.
    EXPECT_EQ(DriverCameraEndRender(), 0);
    // The failed begin and end are not relied on to reset these pointers; they are cleared before
    // the camera they may refer to is destroyed.
    EngineGetInstance()->currentCamera = nullptr;
    driverGlobals.currentCameraExt = nullptr;
    DriverDestroyCamera(&camera);
}

// The driver stores the argument plus one: 0 is kept as 1, and 1 as 2.
TEST_F(DriverCamerasTest, RenderOrderFollowsItsStandardFunction) {
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionSetRenderOrder, nullptr, nullptr, 0), 1);
    EXPECT_EQ(driverGlobals.renderOrder, 1);
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionSetRenderOrder, nullptr, nullptr, 1), 1);
    EXPECT_EQ(driverGlobals.renderOrder, 2);
}

// Follows a colour from the clear through the blit to a picture file, and reads the pixels back
// from there.
TEST_F(DriverCamerasTest, TheProgramsCameraIsClearedAndPresentedIntoTheWindow) {
    TempFolder scratch("korvel-present");
    const std::string capture = scratch.Path("frame%d.png");
    PlatformSetCapturePath(capture);
    // One pixel larger each way than the 800 by 600 picture expected below, so the camera's size
    // and the size of the capture cannot be confused.
    DriverTestCamera camera = DriverMakeCamera(801, 601);
    ASSERT_NE(camera.camera, nullptr);
    const uint8_t background[4] = {0, 0, 25, 255};
    ASSERT_NE(CameraClear(camera.camera, background, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    ASSERT_NE(CameraEndRender(camera.camera), nullptr);
    const uint64_t blits = InstrumentCallCount(PlatformCall::SurfaceBlt);
    ASSERT_NE(CameraPresent(camera.camera, *DriverTestWindowHandle(), 1), nullptr);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceBlt), blits + 1);
    // An absolute count: the clipper is given the window once in this whole test.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::ClipperSetHWnd), 1u);
    ASSERT_EQ(PlatformCapturesWritten().size(), 1u);
    Image* image = ImageReadPng(PlatformCapturesWritten()[0].c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 800);
    EXPECT_EQ(image->height, 600);
    // Asserted, not just expected, because the pixel addressing below assumes four bytes per
    // pixel.
    ASSERT_EQ(image->depth, 32);
    // Two opposite corners and the centre show that the picture is covered as a whole.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{799, 599}, std::pair{400, 300}}) {
        // Rows are stride bytes apart, which may be more than 4 * width; pixel (799, 599) starts
        // at 599 * stride + 3196.
        const uint8_t* pixel = image->pixels + y * image->stride + 4 * x;
        EXPECT_EQ(pixel[0], 0) << x << "," << y;
        EXPECT_EQ(pixel[1], 0);
        EXPECT_EQ(pixel[2], 25);
    }
    ImageDestroy(image);
    // Ends the capturing, so that later presents do not write into the scratch folder.
    PlatformSetCapturePath("");
    DriverDestroyCamera(&camera);
}

int32_t droppedRecords = 0;
// Given to the deferred list as the record's callback. It counts the times a record is run, so a
// record dropped without drawing leaves the count at zero.
void CountDropped(void*) {
    ++droppedRecords;
}

// The camera is destroyed between begin and end. The destruction has to do the work of the missing
// end: close the scene, restore the FPU and clear the current camera in both driver and core.
TEST_F(DriverCamerasTest, DestroyingTheRenderingCameraEndsItsScene) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    const uint16_t controlWord = FpuGetControlWord();
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    const uint64_t ends = InstrumentCallCount(PlatformCall::DeviceEndScene);
    ASSERT_NE(CameraBeginRender(camera.camera), nullptr);
    droppedRecords = 0;
    ASSERT_NE(DriverDeferredListAppend(driverGlobals.draw2D.deferred, 8, CountDropped), nullptr);
    CameraDestroy(camera.camera);
    camera.camera = nullptr;
    EXPECT_EQ(droppedRecords, 0) << "deferred records are dropped, not drawn";
    EXPECT_EQ(driverGlobals.draw2D.deferred->count, 0u);
    // The scene must be ended while the device still exists, as the device goes with this last
    // camera.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceEndScene), ends + 1);
    EXPECT_FALSE(driverGlobals.fpuSinglePrecision);
    EXPECT_EQ(FpuGetControlWord(), controlWord);
    EXPECT_EQ(driverGlobals.currentCamera, nullptr);
    EXPECT_EQ(driverGlobals.currentCameraExt, nullptr);
    EXPECT_EQ(CameraGetCurrent(), nullptr);
    // Later state sets fail in the core instead of reaching a released device.
    DriverTakeError();
    // With no camera current, the state set is refused with an error before it gets to the driver.
    EXPECT_EQ(RenderStateSet(RenderStateZWrite, 0), 0);
    EXPECT_EQ(DriverTakeError().code, CoreErrorNoCameraRendering);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DDevice), 0u);
    // Another camera renders as usual.
    DriverTestCamera next = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(next.camera, kRed, CameraClearImage), nullptr);
    ASSERT_NE(CameraBeginRender(next.camera), nullptr);
    // The same call works again inside a new scene, so the interrupted one left no lasting state.
    EXPECT_EQ(RenderStateSet(RenderStateZWrite, 0), 1);
    ASSERT_NE(CameraEndRender(next.camera), nullptr);
    DriverDestroyCamera(&next);
    DriverDestroyCamera(&camera);
}

TEST_F(DriverCamerasTest, TheExtensionNeedsAStartedDevice) {
    // Raw storage with the size and alignment of the extension, so the constructor can be called
    // without creating a camera.
    alignas(DriverCameraExt) uint8_t block[sizeof(DriverCameraExt)];
    IDirect3D3* saved = driverGlobals.direct3D;
    // Stands for a driver whose device is not started. The pointer is put back right after the
    // call, as the rest of the test and the fixture need it.
    driverGlobals.direct3D = nullptr;
    EXPECT_EQ(DriverCameraExtConstruct(block, 0, sizeof(block)), nullptr);
    driverGlobals.direct3D = saved;
    InstrumentFailCall(PlatformCall::MaterialSetMaterial,
                       InstrumentCallCount(PlatformCall::MaterialSetMaterial) + 1, E_FAIL);
    // The material was created before this step failed, so it has to be released again; the count
    // below shows that it was.
    EXPECT_EQ(CameraCreate(), nullptr);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Direct3DMaterial), 0u);
    InstrumentFailCall(PlatformCall::D3DCreateMaterial,
                       InstrumentCallCount(PlatformCall::D3DCreateMaterial) + 1, E_FAIL);
    EXPECT_EQ(CameraCreate(), nullptr);
}

TEST_F(DriverCamerasTest, ShowFailsWhenTheBlitOrClipperFails) {
    DriverTestCamera camera = DriverMakeCamera(32, 32);
    ASSERT_NE(CameraClear(camera.camera, kRed, CameraClearImage), nullptr);
    // Number 1 is the first such call of the test, since the clear above gives no window to the
    // clipper.
    InstrumentFailCall(PlatformCall::ClipperSetHWnd, 1, E_FAIL);
    EXPECT_EQ(CameraPresent(camera.camera, *DriverTestWindowHandle(), 0), nullptr);
    InstrumentFailCall(PlatformCall::SurfaceBlt, InstrumentCallCount(PlatformCall::SurfaceBlt) + 1,
                       E_FAIL);
    EXPECT_EQ(CameraPresent(camera.camera, *DriverTestWindowHandle(), 0), nullptr);
    // Nothing fails now and the same camera presents, so neither failure left it or the clipper
    // unusable.
    EXPECT_NE(CameraPresent(camera.camera, *DriverTestWindowHandle(), 0), nullptr);
    DriverDestroyCamera(&camera);
}

}  // namespace
