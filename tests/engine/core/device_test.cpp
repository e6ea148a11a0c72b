// The device contract seen from the engine: wrapper answers when the device refuses,
// registration after open and start, render states and the immediate 2D entries.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/driver_state.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

using DeviceContractTest = StartedEngineTest;

// One wrapper called with its request refused: its answer and the error it leaves.
struct RefusalCase {
    // Shown through SCOPED_TRACE, so a failed check names its row.
    const char* name;
    // Serves twice: it indexes refuseRequest, and a reported error must carry it as its detail
    // number.
    DeviceRequest request;
    // A plain function pointer, so the lambdas in the table must capture nothing; a row that needs
    // a buffer takes it from namespace scope or declares its own.
    int32_t (*call)();
    int32_t answer;
    // True when the refusal must leave CoreErrorDeviceRefused pending under ErrorPluginCore, false
    // when the wrapper answers in the device's place and no error may be left.
    bool reportsError;
};

// Kept outside the table because a lambda without captures cannot reach a local of the test.
SubSystemInfo info;

// The rows split in two. For sub systems the engine falls back to a single one at index 0, so
// index 0 succeeds silently while index 1 fails with an error. The remaining requests have no
// fallback: the numeric queries answer -1, the setters 0 and the mode info a null pointer, each
// with an error pending.
const RefusalCase kRefusals[] = {
    {"NumSubSystems", DeviceRequestGetNumSubSystems, [] { return EngineGetNumSubSystems(); }, 1,
     false},
    {"SubSystemInfo0", DeviceRequestGetSubSystemInfo,
     [] {
         // Cleared first so that a name left by an earlier call cannot satisfy the strcmp.
         std::memset(&info, 0, sizeof(info));
         return EngineGetSubSystemInfo(&info, 0) == &info &&
                        std::strcmp(info.name, "Only rendering sub system") == 0
                    ? 1
                    : 0;
     },
     1, false},
    {"SubSystemInfo1", DeviceRequestGetSubSystemInfo,
     [] { return EngineGetSubSystemInfo(&info, 1) == nullptr ? 1 : 0; }, 1, true},
    {"CurrentSubSystem", DeviceRequestGetCurrentSubSystem,
     [] { return EngineGetCurrentSubSystem(); }, 0, false},
    {"SetSubSystem0", DeviceRequestSetSubSystem, [] { return EngineSetSubSystem(0); }, 1, false},
    {"SetSubSystem1", DeviceRequestSetSubSystem, [] { return EngineSetSubSystem(1); }, 0, true},
    {"NumVideoModes", DeviceRequestGetNumModes, [] { return EngineGetNumVideoModes(); }, -1, true},
    {"VideoModeInfo", DeviceRequestGetModeInfo,
     [] {
         // Left uninitialised because the row looks at the returned pointer alone, never at the
         // contents.
         VideoModeInfo mode;
         return EngineGetVideoModeInfo(&mode, 0) == nullptr ? 1 : 0;
     },
     1, true},
    {"CurrentVideoMode", DeviceRequestGetCurrentMode, [] { return EngineGetCurrentVideoMode(); },
     -1, true},
    {"SetVideoMode", DeviceRequestSetMode, [] { return EngineSetVideoMode(0); }, 0, true},
    {"TextureMemory", DeviceRequestGetTextureMemory, [] { return EngineGetTextureMemorySize(); },
     -1, true},
    {"MaxTextureSize", DeviceRequestGetMaxTextureSize, [] { return EngineGetMaxTextureSize(); }, -1,
     true},
    {"Focus", DeviceRequestSetFocus, [] { return EngineSetFocus(true); }, 0, true},
};

// Refuses one request at a time, calls its wrapper and compares the answer, then the pending error
// and its detail. The error is taken in every row, silent ones included, because a pending error
// would hide the next row's.
TEST_F(DeviceContractTest, QueryWrappersAnswerForARefusingDevice) {
    RecordingDeviceState* device = RecordingDeviceGet();
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        device->refuseRequest[c.request] = true;
        EXPECT_EQ(c.call(), c.answer);
        const ErrorRecord error = TakeError();
        if (c.reportsError) {
            EXPECT_EQ(error.pluginId, ErrorPluginCore);
            EXPECT_EQ(error.code, CoreErrorDeviceRefused);
            // Read after TakeError has emptied the record, so the test also relies on the detail
            // outliving the record it came with.
            ErrorDetail detail;
            ErrorGetLastDetail(&detail);
            EXPECT_EQ(detail.number, c.request);
        } else {
            EXPECT_EQ(error.code, ErrorNone);
        }
        // Lifted before the next row, so that each row runs with just its own request refused.
        device->refuseRequest[c.request] = false;
    }
}

// With nothing refused, each wrapper must give what the driver gives. Comparing with the driver
// shows that the value passes through; the literals beside it fix the value itself, which the
// first comparison alone would let drift.
TEST_F(DeviceContractTest, QueryWrappersPassTheDeviceAnswers) {
    EXPECT_EQ(EngineGetNumSubSystems(), 1);
    SubSystemInfo subSystem{};
    ASSERT_EQ(EngineGetSubSystemInfo(&subSystem, 0), &subSystem);
    // What the driver answers for the headless display, asked directly.
    const DeviceRequestFunction driver = DriverGetDeviceTable()->requestDispatcher;
    SubSystemInfo driverSubSystem{};
    ASSERT_EQ(driver(DeviceRequestGetSubSystemInfo, &driverSubSystem, nullptr, 0), 1);
    EXPECT_STREQ(subSystem.name, driverSubSystem.name);
    EXPECT_STREQ(subSystem.name, "Korvel software display (display) S/W");
    // Mode starts at -2, which is neither the wrapper's failure answer -1 nor the expected mode 0,
    // so a driver that left it unwritten would fail the comparison.
    int32_t mode = -2, maxSize = 0, memory = 0;
    ASSERT_EQ(driver(DeviceRequestGetCurrentMode, &mode, nullptr, 0), 1);
    ASSERT_EQ(driver(DeviceRequestGetMaxTextureSize, &maxSize, nullptr, 0), 1);
    ASSERT_EQ(driver(DeviceRequestGetTextureMemory, &memory, nullptr, 0), 1);
    EXPECT_EQ(EngineGetCurrentVideoMode(), mode);
    EXPECT_EQ(EngineGetCurrentVideoMode(), 0);  // set before the start
    EXPECT_EQ(EngineGetMaxTextureSize(), maxSize);
    EXPECT_EQ(EngineGetMaxTextureSize(), 2048);
    EXPECT_EQ(EngineGetTextureMemorySize(), memory);
    EXPECT_EQ(EngineSetFocus(false), 1);
    // The last recorded call is the focus request only while no other recorded call follows, so it
    // is looked up straight after EngineSetFocus. The flag false must arrive as 0.
    const RecordedCall& focus = RecordingDeviceGet()->calls.back();
    EXPECT_EQ(focus.id, DeviceRequestSetFocus);
    EXPECT_EQ(focus.in, 0);
    EXPECT_EQ(EngineGetZBufferNear(), 0.0f);
    // Compared as a bit pattern, about 0.9999 as a float, so a change in the last bit fails too.
    EXPECT_EQ(std::bit_cast<uint32_t>(EngineGetZBufferFar()), 0x3F7FF972u);
}

// Sends requests through EngineDeviceRequest itself instead of the wrappers, to show that the
// fallbacks also hold at this level and that a request without one gives 0 and an error.
TEST_F(DeviceContractTest, GeneralRequestAnswersForTheDevice) {
    RecordingDeviceState* device = RecordingDeviceGet();
    const DeviceTable* table = &EngineGetInstance()->deviceTable;
    // After start and before stop are honoured whatever the device says (it refuses both).
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestAfterStart, nullptr, nullptr, 0), 1);
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestBeforeStop, nullptr, nullptr, 0), 1);
    // With these four refused, the successes below can come only from the engine's own fallback.
    for (DeviceRequest request : {DeviceRequestGetNumSubSystems, DeviceRequestGetSubSystemInfo,
                                  DeviceRequestGetCurrentSubSystem, DeviceRequestSetSubSystem})
        device->refuseRequest[request] = true;
    // Neither expected answer is -7, so the first query must really write through the pointer. The
    // second starts from the 1 left there and must change it to 0.
    int32_t value = -7;
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestGetNumSubSystems, &value, nullptr, 0), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestGetCurrentSubSystem, &value, nullptr, 0), 1);
    EXPECT_EQ(value, 0);
    SubSystemInfo subSystem{};
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestGetSubSystemInfo, &subSystem, nullptr, 0), 1);
    EXPECT_STREQ(subSystem.name, "Only rendering sub system");
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestSetSubSystem, nullptr, nullptr, 0), 1);
    EXPECT_EQ(TakeError().code, ErrorNone);
    // The fallback accepts index 0 alone. Index 2 goes back to being a refusal, with the error the
    // wrappers leave.
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestSetSubSystem, nullptr, nullptr, 2), 0);
    // Taking the error empties the record, so the check after the unknown request sees that
    // request's own error.
    EXPECT_EQ(TakeError().code, CoreErrorDeviceRefused);
    // A request no device knows.
    EXPECT_EQ(EngineDeviceRequest(table, DeviceRequestGetMaxTextureSize + 6, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(TakeError().code, CoreErrorDeviceRefused);
}

// Brings the engine up by hand because the refusal has to be seen in the state between open and
// start, which a fixture that has already started the engine is past.
TEST(DeviceRegistration, PluginsRegisteredAfterOpenAreRefused) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    EXPECT_EQ(EngineRegisterPlugin(8, 0x9100, nullptr, nullptr), -1);
    ASSERT_EQ(EngineStart(), 1);
    ErrorRecord error;
    EXPECT_EQ(ErrorGet(&error)->code, ErrorNone);  // the open-time error had no record
    // The same refusal as before the start, but now a record exists to hold the error. It is
    // stored with plugin id 0, not the core plugin's.
    EXPECT_EQ(EngineRegisterPlugin(8, 0x9100, nullptr, nullptr), -1);
    ErrorGet(&error);
    EXPECT_EQ(error.pluginId, 0);
    EXPECT_EQ(error.code, ErrorPluginAfterOpen);
    EngineShutDown();
}

// Setting a state without a rendering camera must fail in the engine, before the device is
// reached, while reading one needs no camera.
TEST_F(DeviceContractTest, RenderStateSetNeedsARenderingCamera) {
    RecordingDeviceState* device = RecordingDeviceGet();
    // Drops the calls made during start-up; otherwise the check for an empty list would fail
    // whatever RenderStateSet did.
    RecordingDeviceClearCalls();
    EXPECT_EQ(RenderStateSet(RenderStateZTest, 0), 0);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorNoCameraRendering);
    EXPECT_TRUE(device->calls.empty());  // the device was not called
    uintptr_t value = 0;
    // Written straight into the driver's state, since the set path is refused here. The read must
    // turn the initial 0 into this 1.
    driverGlobals.renderStates.zTest = 1;
    EXPECT_EQ(RenderStateGet(RenderStateZTest, &value), 1);  // get works at any time
    EXPECT_EQ(value, 1u);
}

// Follows values through set and get while a camera renders: a pointer, a float passed by address,
// a mode that is normalised, and a blend value and a state id that are refused.
TEST_F(DeviceContractTest, RenderStateValuesCarryPointersIntact) {
    // A camera renders: the instance's current camera and the device's begin render.
    Camera* camera = CameraCreate();
    ASSERT_NE(camera, nullptr);
    Raster* frameBuffer = RasterCreate(8, 8, 0, RasterTypeCamera);
    CameraSetFrameBuffer(camera, frameBuffer);
    EngineGetInstance()->currentCamera = camera;
    ASSERT_EQ(EngineCallStandardFunction(StandardFunctionCameraBeginRender, nullptr, camera, 0), 1);

    Raster* texture = RasterCreate(4, 4, 0, RasterTypeTexture);
    // The pointer travels as uintptr_t, so any narrowing to 32 bits on the way could lose its
    // upper half on a 64-bit build and break the comparison.
    const uintptr_t raster = reinterpret_cast<uintptr_t>(texture);
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, raster), 1);
    uintptr_t value = 0;
    EXPECT_EQ(RenderStateGet(RenderStateTextureRaster, &value), 1);
    EXPECT_EQ(value, raster);

    const float density = 0.25f;
    // Set and get are not symmetrical here: the set takes the address of a float, the get returns
    // the float's bits. For 0.25 that is 0x3E800000, not the address.
    EXPECT_EQ(RenderStateSet(RenderStateFogDensity, reinterpret_cast<uintptr_t>(&density)), 1);
    EXPECT_EQ(RenderStateGet(RenderStateFogDensity, &value), 1);
    EXPECT_EQ(value, std::bit_cast<uint32_t>(density));

    // Shade mode: any value other than 1 reads back as Gouraud.
    EXPECT_EQ(RenderStateSet(RenderStateShadeMode, 7), 1);
    EXPECT_EQ(RenderStateGet(RenderStateShadeMode, &value), 1);
    EXPECT_EQ(value, ShadeModeGouraud);
    EXPECT_EQ(RenderStateSet(RenderStateShadeMode, ShadeModeFlat), 1);
    EXPECT_EQ(RenderStateGet(RenderStateShadeMode, &value), 1);
    EXPECT_EQ(value, ShadeModeFlat);

    EXPECT_EQ(RenderStateSet(RenderStateSrcBlend, 12), 0);  // out of range
    EXPECT_EQ(RenderStateGet(RenderStateSrcBlend, &value), 1);
    // The refused 12 has left the state as it was, so the read still succeeds and gives
    // BlendSrcAlpha.
    EXPECT_EQ(value, BlendSrcAlpha);
    EXPECT_EQ(RenderStateGet(RenderStateDeferTranslucent + 1, &value), 0);

    ASSERT_EQ(EngineCallStandardFunction(StandardFunctionCameraEndRender, nullptr, camera, 0), 1);
    // Undone by hand as it was set by hand, before the camera is destroyed, so the instance is not
    // left pointing at it.
    EngineGetInstance()->currentCamera = nullptr;
    RasterDestroy(texture);
    CameraDestroy(camera);
    RasterDestroy(frameBuffer);
}

// Checks that each immediate call reaches the device with the caller's own pointers and that its
// result comes back unaltered.
TEST_F(DeviceContractTest, Immediate2DWrappersPassArgumentsUnchanged) {
    RecordingDeviceState* device = RecordingDeviceGet();
    Immediate2DVertex vertices[4] = {};
    // Two triangles, 0-1-2 and 0-2-3, sharing the edge from 0 to 2.
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    RecordingDeviceClearCalls();
    // No camera renders: the driver answers 0 to each, and the wrappers pass that on.
    const int32_t answers[] = {
        Immediate2DRenderLine(vertices, 4, 0, 1), Immediate2DRenderTriangle(vertices, 4, 0, 1, 2),
        Immediate2DRenderPrimitive(PrimitiveTypeTriFan, vertices, 4),
        Immediate2DRenderIndexedPrimitive(PrimitiveTypeTriList, vertices, 4, indices, 6)};
    // In the order of the calls above. A braced initialiser runs left to right, so answers[i],
    // entries[i] and calls[i] describe the same draw.
    const RecordedDraw entries[] = {RecordedDrawLine, RecordedDrawTriangle, RecordedDrawPrimitive,
                                    RecordedDrawIndexedPrimitive};
    // An ASSERT, because the loop and the checks after it index four recorded calls.
    ASSERT_EQ(device->calls.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(answers[i], device->calls[i].result);
        EXPECT_EQ(device->calls[i].kind, RecordedCallKind::Draw2D);
        EXPECT_EQ(device->calls[i].id, entries[i]);
        EXPECT_EQ(device->calls[i].out, vertices);
    }
    // For an indexed draw the recorder keeps the indices in inOut, their number in in and the
    // primitive type in value.
    EXPECT_EQ(device->calls[3].inOut, indices);
    EXPECT_EQ(device->calls[3].in, 6);
    EXPECT_EQ(device->calls[3].value, PrimitiveTypeTriList);
}

// After the start each slot holds a function, slot 0 too, yet a call by id still answers 0 for an
// id outside the callable range or when the device refuses.
TEST_F(DeviceContractTest, StandardFunctionsFollowTheDeviceFill) {
    const EngineInstance* instance = EngineGetInstance();
    for (int32_t id = 0; id < StandardFunctionCount; ++id)
        EXPECT_NE(instance->standardFunctions[id], nullptr);
    // Slot 0 and the slots past the array are never called.
    EXPECT_EQ(EngineCallStandardFunction(0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionCount, nullptr, nullptr, 0), 0);
    RecordingDeviceGet()->refuseStandard[StandardFunctionCameraBeginRender] = true;
    EXPECT_EQ(EngineCallStandardFunction(StandardFunctionCameraBeginRender, nullptr, nullptr, 0),
              0);
}

}  // namespace
