// Render states: the cache, capability checks, derived states and fog tables.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/d3d/camera_device.h"
#include "engine/d3d/deferred_list.h"
#include "engine/d3d/render_states.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Holds the engine, one camera and the saved globals for a case. Most cases call Begin, which
// leaves the camera rendering; TearDown then undoes the steps in reverse order.
class DriverRenderStatesTest : public ::testing::Test {
  protected:
    // The cache and the fog tables outlive the engine (a reset keeps the border colour and
    // the fog), so each case puts back what it found for the cases after it in the process.
    void SetUp() override {
        foundStates_ = driverGlobals.renderStates;
        foundFog_ = driverGlobals.fog;
    }
    void TearDown() override {
        // A case that ends or restarts rendering itself must keep rendering_ in step, or the
        // camera is ended twice or not at all.
        if (rendering_)
            CameraEndRender(camera_.camera);
        DriverDestroyCamera(&camera_);
        DriverEngineShutDown();
        // Restored after the shutdown, so that nothing the shutdown writes to these globals
        // reaches the next case.
        driverGlobals.renderStates = foundStates_;
        driverGlobals.fog = foundFog_;
    }

    // Starts the display and begins rendering a camera.
    void Begin(const DisplayConfig* display = nullptr, float farClip = 10.0f) {
        ASSERT_TRUE(DriverEngineStart({display}));
        camera_ = DriverMakeCamera(64, 64);
        ASSERT_NE(camera_.camera, nullptr);
        // Set before rendering begins, because the start of rendering takes the far distance into
        // the fog state.
        CameraSetFarClip(camera_.camera, farClip);
        const uint8_t black[4] = {0, 0, 0, 255};
        ASSERT_NE(CameraClear(camera_.camera, black, CameraClearImage | CameraClearZ), nullptr);
        ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
        // Set only when every step above has succeeded, so TearDown does not end a rendering that
        // did not begin.
        rendering_ = true;
    }
    static uintptr_t Get(uint32_t state) {
        // A marker value: a getter that answers 1 without storing anything is caught by the
        // caller's comparison.
        uintptr_t value = 0xDEAD;
        EXPECT_EQ(RenderStateGet(state, &value), 1) << "state " << state;
        return value;
    }
    // The counts run on from call to call, so the cases note one first and compare the difference.
    static uint64_t StateCalls() { return InstrumentCallCount(PlatformCall::DeviceSetRenderState); }
    static uint64_t StageCalls() {
        return InstrumentCallCount(PlatformCall::DeviceSetTextureStageState);
    }

    DriverTestCamera camera_{};
    bool rendering_ = false;
    DriverRenderStateStore foundStates_{};
    DriverFogState foundFog_{};
};

// The engine runs here but no camera is rendering: a set must return 0 and leave the cache as it
// was, while a get still answers from the cache.
TEST_F(DriverRenderStatesTest, SetNeedsARenderingCameraGetAnswersAlways) {
    ASSERT_TRUE(DriverEngineStart());
    const DriverRenderStateStore before = driverGlobals.renderStates;
    EXPECT_EQ(DriverSetRenderState(RenderStateSrcBlend, BlendOne), 0);
    EXPECT_EQ(DriverSetRenderState(RenderStateVertexAlpha, 1), 0);
    EXPECT_EQ(driverGlobals.renderStates.srcBlend, before.srcBlend);
    EXPECT_EQ(driverGlobals.renderStates.vertexAlpha, before.vertexAlpha);
    uintptr_t value = 0;
    EXPECT_EQ(DriverGetRenderState(RenderStateSrcBlend, &value), 1);
    EXPECT_EQ(value, before.srcBlend);
    // Before any reset the ranged states have no answer.
    driverGlobals.renderStates = DriverRenderStateStore{};
    // These states and the numbers 0 and 18 are refused with 0, but the shade mode below is
    // answered from the same fresh store: the refusal belongs to the single state, not to the
    // store as a whole.
    for (uint32_t state :
         {uint32_t{RenderStateTextureAddress}, uint32_t{RenderStateTextureFilter},
          uint32_t{RenderStateSrcBlend}, uint32_t{RenderStateDestBlend}, 0u, 18u}) {
        EXPECT_EQ(DriverGetRenderState(state, &value), 0) << "state " << state;
    }
    EXPECT_EQ(DriverGetRenderState(RenderStateShadeMode, &value), 1);
    EXPECT_EQ(value, ShadeModeFlat);
}

TEST_F(DriverRenderStatesTest, AnUnchangedValueCostsNoDeviceCall) {
    Begin();
    EXPECT_EQ(Get(RenderStateSrcBlend), BlendSrcAlpha);
    // Taken after Begin, whose own state calls would otherwise be counted.
    uint64_t calls = StateCalls();
    EXPECT_EQ(RenderStateSet(RenderStateSrcBlend, BlendInvSrcAlpha), 1);
    EXPECT_EQ(StateCalls(), calls + 1);
    EXPECT_EQ(Get(RenderStateSrcBlend), BlendInvSrcAlpha);
    EXPECT_EQ(RenderStateSet(RenderStateSrcBlend, BlendInvSrcAlpha), 1);
    EXPECT_EQ(StateCalls(), calls + 1);
    // Each of these sends one state, once.
    struct Case {
        uint32_t state;
        uintptr_t value;
        // Says which device call carries the state: true for the texture stage call, false for the
        // render state call.
        bool stage;
    };
    const Case cases[] = {
        {RenderStateDestBlend, BlendOne, false},
        {RenderStateZTest, 1, false},
        {RenderStateZWrite, 0, false},
        {RenderStateShadeMode, ShadeModeFlat, false},
        {RenderStateTexturePerspective, 0, false},
        {RenderStateFogEnable, 1, false},
        {RenderStateFogColour, 0x00102030, false},
        {RenderStateTextureAddress, 3, true},
        {RenderStateBorderColour, 0xFF00FF00, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const uint64_t states = StateCalls();
        const uint64_t stages = StageCalls();
        // Each value is set twice. The first call may reach the device; the second must be
        // answered by the cache alone, yet still return 1.
        EXPECT_EQ(RenderStateSet(c.state, c.value), 1);
        EXPECT_EQ(RenderStateSet(c.state, c.value), 1);
        const uint64_t sent = (StateCalls() - states) + (StageCalls() - stages);
        // Z test is already on after the reset: nothing to send.
        EXPECT_EQ(sent, c.state == RenderStateZTest ? 0u : 1u);
        // The whole of sent must show in the expected counter, which proves that the other one did
        // not move.
        EXPECT_EQ(c.stage ? StageCalls() - stages : StateCalls() - states, sent);
    }
    EXPECT_EQ(Get(RenderStateDestBlend), BlendOne);
    EXPECT_EQ(Get(RenderStateZWrite), 0u);
    EXPECT_EQ(Get(RenderStateShadeMode), ShadeModeFlat);
    EXPECT_EQ(Get(RenderStateTextureAddress), 3u);
    EXPECT_EQ(Get(RenderStateBorderColour), 0xFF00FF00u);
    EXPECT_EQ(Get(RenderStateFogColour), 0x00102030u);
    // A shade mode outside the known values is accepted and becomes Gouraud, unlike the blend
    // factors and filters, whose unknown values are refused.
    EXPECT_EQ(RenderStateSet(RenderStateShadeMode, 7), 1);
    EXPECT_EQ(Get(RenderStateShadeMode), ShadeModeGouraud);
}

TEST_F(DriverRenderStatesTest, UnknownValuesAndMissingCapabilitiesChangeNothing) {
    DisplayConfig display = DisplayDefaultConfig();
    // A reference into the local configuration, so the bits cleared below are in place when Begin
    // hands it to the engine.
    D3DPRIMCAPS& caps = display.drivers[0].devices[0].software.dpcTriCaps;
    // Blend factor n is bit n - 1 of the capability word, so factor 1 is bit 0.
    caps.dwSrcBlendCaps &= ~(1u << (BlendDestColour - 1));
    caps.dwTextureAddressCaps &= ~D3DPTADDRESSCAPS_MIRROR;
    caps.dwTextureCaps &= ~D3DPTEXTURECAPS_BORDER;
    Begin(&display);
    // Both counters are summed, since the states tried below go out by either call.
    const uint64_t calls = StateCalls() + StageCalls();
    // Two kinds of refusal are mixed here: known values whose capability was cleared (this one,
    // mirror and the border colour) and numbers outside a state's range, such as 12 or 5.
    EXPECT_EQ(RenderStateSet(RenderStateSrcBlend, BlendDestColour), 0);
    EXPECT_EQ(RenderStateSet(RenderStateSrcBlend, 12), 0);
    EXPECT_EQ(RenderStateSet(RenderStateDestBlend, 0), 0);
    EXPECT_EQ(RenderStateSet(RenderStateTextureAddress, TextureAddressMirror), 0);
    EXPECT_EQ(RenderStateSet(RenderStateTextureAddress, 5), 0);
    EXPECT_EQ(RenderStateSet(RenderStateBorderColour, 1), 0);
    EXPECT_EQ(RenderStateSet(RenderStateTextureFilter, 7), 0);
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 4), 0);
    EXPECT_EQ(RenderStateSet(RenderStateFogDensity, 0), 0) << "a null density address";
    EXPECT_EQ(RenderStateSet(RenderStateFogTable, 0), 0) << "a null table address";
    // Here the state number itself is out of range. It goes straight to the driver function, as in
    // the case without a rendering camera.
    EXPECT_EQ(DriverSetRenderState(RenderStateCount, 1), 0);
    EXPECT_EQ(StateCalls() + StageCalls(), calls);
    // The values left by the reset must still stand, so a refusal touches neither the device nor
    // the cache.
    EXPECT_EQ(Get(RenderStateSrcBlend), BlendSrcAlpha);
    EXPECT_EQ(Get(RenderStateTextureAddress), TextureAddressWrap);
    EXPECT_EQ(Get(RenderStateFogType), 0u);
}

TEST_F(DriverRenderStatesTest, FilterDegradesAlongTheDeviceCaps) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].software.dpcTriCaps.dwTextureFilterCaps =
        D3DPTFILTERCAPS_LINEAR | D3DPTFILTERCAPS_MIPNEAREST;
    Begin(&display);
    // The reset picked (point, point, point mip) from these caps.
    EXPECT_EQ(Get(RenderStateTextureFilter), 3u);
    struct Case {
        uintptr_t requested;
        uintptr_t given;
    };
    // Modes 4 to 6 fall back to 3 and still return 1: a filter the device lacks is replaced, not
    // refused. Modes 1 to 3 are given as asked.
    const Case cases[] = {{6, 3}, {5, 3}, {4, 3}, {3, 3}, {2, 2}, {1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(RenderStateSet(RenderStateTextureFilter, c.requested), 1);
        EXPECT_EQ(Get(RenderStateTextureFilter), c.given) << "mode " << c.requested;
    }
    // These checks describe mode 1, the last one requested above; a case added after it would
    // change what they see.
    const DriverRenderStateStore& cache = driverGlobals.renderStates;
    EXPECT_EQ(cache.magFilter, D3DTFG_POINT);
    EXPECT_EQ(cache.mipFilter, D3DTFP_NONE);
}

TEST_F(DriverRenderStatesTest, FilterModesOnTheDefaultDevice) {
    Begin();
    // The reset prefers bilinear between levels.
    EXPECT_EQ(Get(RenderStateTextureFilter), 6u);
    // With the full capabilities no mode is replaced, so each reads back as it was set.
    for (uintptr_t mode = 1; mode <= 6; ++mode) {
        EXPECT_EQ(RenderStateSet(RenderStateTextureFilter, mode), 1);
        EXPECT_EQ(Get(RenderStateTextureFilter), mode);
    }
    // The loop ended on mode 6, so 5 is set again: point sampling within a level, linear between
    // levels.
    EXPECT_EQ(RenderStateSet(RenderStateTextureFilter, 5), 1);
    EXPECT_EQ(driverGlobals.renderStates.magFilter, D3DTFG_POINT);
    EXPECT_EQ(driverGlobals.renderStates.mipFilter, D3DTFP_LINEAR);
}

TEST_F(DriverRenderStatesTest, VertexAlphaIsKeptWithoutBlendCapsAndLaterEnablesBlending) {
    DisplayConfig display = DisplayDefaultConfig();
    // Both alpha shading bits must go, for flat and for Gouraud shading, to leave the device
    // without vertex alpha blending.
    display.drivers[0].devices[0].software.dpcTriCaps.dwShadeCaps &=
        ~(D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND);
    Begin(&display);
    const uint64_t calls = StateCalls();
    // Returns 0 and sends nothing, yet the request is remembered in the cache, as the next checks
    // show.
    EXPECT_EQ(RenderStateSet(RenderStateVertexAlpha, 1), 0);
    EXPECT_EQ(StateCalls(), calls);
    EXPECT_EQ(driverGlobals.renderStates.vertexAlpha, 1u);
    // The getter reports whether blending is in force, not the kept flag, so the two differ at
    // this point.
    EXPECT_EQ(Get(RenderStateVertexAlpha), 0u) << "not blending yet";
    // A texture change derives the blending from the kept flag.
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, 0), 1);
    EXPECT_EQ(Get(RenderStateVertexAlpha), 1u);
    EXPECT_EQ(driverGlobals.renderStates.alphaBlend, 1u);
    EXPECT_EQ(driverGlobals.renderStates.alphaTest, 1u);
    // No texture is bound, so alpha comes from the vertices alone, the second argument.
    EXPECT_EQ(driverGlobals.renderStates.alphaOp, D3DTOP_SELECTARG2);
}

TEST_F(DriverRenderStatesTest, TextureRasterDerivesKeyingAndAlpha) {
    Begin();
    // The two rasters differ in having alpha bits, which decides between colour keying and alpha
    // blending.
    Raster* opaque = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat565);
    Raster* alpha = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat1555);
    ASSERT_NE(opaque, nullptr);
    ASSERT_NE(alpha, nullptr);
    const uint64_t textures = InstrumentCallCount(PlatformCall::DeviceSetTexture);
    // Bound twice on purpose: unlike the states counted in the earlier case, the same texture is
    // sent again.
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(opaque)), 1);
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(opaque)), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceSetTexture), textures + 2)
        << "the texture goes out on every call";
    // A reference, so every check below reads the cache as the latest call left it.
    const DriverRenderStateStore& cache = driverGlobals.renderStates;
    EXPECT_EQ(cache.colourOp, D3DTOP_MODULATE);
    EXPECT_EQ(cache.colourKey, 1u) << "565 textures carry a source key";
    EXPECT_EQ(cache.alphaBlend, 0u);
    EXPECT_EQ(Get(RenderStateTextureRaster), reinterpret_cast<uintptr_t>(opaque));

    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(alpha)), 1);
    EXPECT_EQ(cache.colourKey, 0u);
    EXPECT_EQ(cache.textureHasAlpha, 1u);
    EXPECT_EQ(cache.alphaBlend, 1u);
    EXPECT_EQ(cache.alphaTest, 1u);
    // The alpha operation follows its sources: the texture alone selects argument 1, texture and
    // vertices together modulate, and the vertices alone select argument 2. The next steps walk
    // through these in turn.
    EXPECT_EQ(cache.alphaOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(RenderStateSet(RenderStateVertexAlpha, 1), 1);
    EXPECT_EQ(cache.alphaOp, D3DTOP_MODULATE);
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, 0), 1);
    EXPECT_EQ(cache.alphaOp, D3DTOP_SELECTARG2);
    // Without a texture the colour also comes from argument 2 alone.
    EXPECT_EQ(cache.colourOp, D3DTOP_SELECTARG2);
    EXPECT_EQ(cache.alphaBlend, 1u) << "the vertex alpha still blends";

    // Destroying the bound raster forgets it.
    EXPECT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(alpha)), 1);
    // Destroyed while still bound: the cache must drop the pointer, or the next get would hand out
    // a raster that is gone.
    RasterDestroy(alpha);
    EXPECT_EQ(Get(RenderStateTextureRaster), 0u);
    RasterDestroy(opaque);
}

// Shared with the callback at file level, so a case that counts must set it to 0 first.
int32_t flushedRecords = 0;
void CountFlushed(void*) {
    ++flushedRecords;
}

TEST_F(DriverRenderStatesTest, ZTestOffAndDeferralOffFlushTheDeferredDrawing) {
    Begin();
    DriverDeferredList* list = driverGlobals.draw2D.deferred;
    ASSERT_NE(list, nullptr);
    flushedRecords = 0;
    ASSERT_NE(DriverDeferredListAppend(list, 16, CountFlushed), nullptr);
    // The z test was on after the reset; turning it off draws the waiting record first and empties
    // the list.
    EXPECT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
    EXPECT_EQ(flushedRecords, 1);
    EXPECT_EQ(list->count, 0u);
    // Already off: flushed again all the same.
    ASSERT_NE(DriverDeferredListAppend(list, 16, CountFlushed), nullptr);
    EXPECT_EQ(RenderStateSet(RenderStateZTest, 0), 1);
    EXPECT_EQ(flushedRecords, 2);

    ASSERT_NE(DriverDeferredListAppend(list, 16, CountFlushed), nullptr);
    EXPECT_EQ(RenderStateSet(RenderStateDeferTranslucent, 0), 1);
    EXPECT_EQ(flushedRecords, 2) << "off to off flushes nothing";
    // Turning deferral on leaves the waiting record in the list. Turning it off again is what
    // draws it and brings the count to 3.
    EXPECT_EQ(RenderStateSet(RenderStateDeferTranslucent, 1), 1);
    EXPECT_EQ(Get(RenderStateDeferTranslucent), 1u);
    EXPECT_EQ(RenderStateSet(RenderStateDeferTranslucent, 0), 1);
    EXPECT_EQ(flushedRecords, 3);
    EXPECT_EQ(Get(RenderStateDeferTranslucent), 0u);
}

TEST_F(DriverRenderStatesTest, ExponentialFogTablesFollowDensityAndFarDistance) {
    Begin(nullptr, 255.0f);
    const float density = 1.0f;
    // The density is passed by address because the value argument is an integer; the getter gives
    // back the bits of the float itself, not the address.
    EXPECT_EQ(RenderStateSet(RenderStateFogDensity, reinterpret_cast<uintptr_t>(&density)), 1);
    EXPECT_EQ(Get(RenderStateFogDensity), std::bit_cast<uint32_t>(density));
    // k = far * density / 255 = 1: entry i = 255 - trunc(255 e^-i).
    const DriverFogState& fog = driverGlobals.fog;
    EXPECT_EQ(fog.exponential[0], 0);
    // 255 e^-1 is 93.8, cut to 93, which leaves 162.
    EXPECT_EQ(fog.exponential[1], 162);
    EXPECT_EQ(fog.exponential[2], 255 - 34);
    EXPECT_EQ(fog.exponentialSquared[1], 162);
    // The squared table uses e^-(i * i): at i = 2, 255 e^-4 is 4.67, cut to 4. At i = 1 both
    // tables agree.
    EXPECT_EQ(fog.exponentialSquared[2], 255 - 4);
    EXPECT_EQ(fog.exponential[255], 255);
    // The active table follows at the next fog type.
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 2), 1);
    const auto* active = reinterpret_cast<const uint8_t*>(Get(RenderStateFogTable));
    EXPECT_EQ(active[1], 162);
    // Each specular entry holds 255 minus the fog value in its top byte: 255 - 162 = 93, so
    // 0x5D000000.
    EXPECT_EQ(fog.specular[1], static_cast<uint32_t>(255 - 162) << 24);
    EXPECT_EQ(fog.specular[0], 0xFF000000u);
    EXPECT_EQ(Get(RenderStateFogType), 2u);
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 4), 0);
    EXPECT_EQ(Get(RenderStateFogType), 2u);

    // A caller's table: fog type 0.
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(255 - i);
    // The table runs backwards, 255 down to 0, so the specular entries come out rising: 0 at index
    // 0 and full at index 255.
    EXPECT_EQ(RenderStateSet(RenderStateFogTable, reinterpret_cast<uintptr_t>(table)), 1);
    EXPECT_EQ(Get(RenderStateFogType), 0u);
    EXPECT_EQ(fog.specular[0], 0u);
    EXPECT_EQ(fog.specular[255], 0xFF000000u);

    // Linear fog: start at the fog distance, scale 255 / (far - start).
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 1), 1);
    EXPECT_EQ(fog.start, 5.0f);
    EXPECT_EQ(fog.cachedFar, 255.0f);
    // With a start of 5 and a far distance of 255 the scale is 255 / 250 = 1.02.
    EXPECT_FLOAT_EQ(fog.linearScale, 255.0f / 250.0f);
}

TEST_F(DriverRenderStatesTest, BeginRenderRebuildsTheTablesOnlyForANewFarDistance) {
    Begin(nullptr, 255.0f);
    const float density = 1.0f;
    EXPECT_EQ(RenderStateSet(RenderStateFogDensity, reinterpret_cast<uintptr_t>(&density)), 1);
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 3), 1);
    ASSERT_NE(CameraEndRender(camera_.camera), nullptr);
    // Cleared at once, so that a failed assertion before the next begin does not make TearDown end
    // the rendering again.
    rendering_ = false;
    // Same far distance: kept (a marker survives), and exponential fog starts at 0.
    driverGlobals.fog.exponential[7] = 99;
    ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
    rendering_ = true;
    EXPECT_EQ(driverGlobals.fog.exponential[7], 99);
    EXPECT_EQ(driverGlobals.fog.start, 0.0f);
    EXPECT_FLOAT_EQ(driverGlobals.fog.linearScale, 1.0f);
    ASSERT_NE(CameraEndRender(camera_.camera), nullptr);
    rendering_ = false;
    // A new far distance: rebuilt with k = 510 / 255 = 2.
    CameraSetFarClip(camera_.camera, 510.0f);
    ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
    rendering_ = true;
    EXPECT_EQ(driverGlobals.fog.cachedFar, 510.0f);
    // 255 e^-2 is 34.5, cut to 34, so entry 1 becomes 221 where it was 162.
    EXPECT_EQ(driverGlobals.fog.exponential[1], 255 - static_cast<int>(255.0 * std::exp(-2.0)));
}

TEST_F(DriverRenderStatesTest, ResetPutsTheDefaultsBackButKeepsTheFog) {
    Begin();
    // Four states are moved off their defaults: the fog type and the border colour must survive
    // the reset, z write and deferral must not.
    EXPECT_EQ(RenderStateSet(RenderStateFogType, 2), 1);
    EXPECT_EQ(RenderStateSet(RenderStateBorderColour, 0x123), 1);
    EXPECT_EQ(RenderStateSet(RenderStateZWrite, 0), 1);
    EXPECT_EQ(RenderStateSet(RenderStateDeferTranslucent, 1), 1);
    // Called in the middle of rendering, while the current camera still supplies the device.
    DriverResetRenderStates(driverGlobals.currentCameraExt->device);
    EXPECT_EQ(Get(RenderStateZWrite), 1u);
    EXPECT_EQ(Get(RenderStateZTest), 1u);
    EXPECT_EQ(Get(RenderStateShadeMode), ShadeModeGouraud);
    EXPECT_EQ(Get(RenderStateDestBlend), BlendInvSrcAlpha);
    EXPECT_EQ(Get(RenderStateTexturePerspective), 1u);
    EXPECT_EQ(Get(RenderStateDeferTranslucent), 0u);
    EXPECT_EQ(Get(RenderStateFogType), 2u);
    EXPECT_EQ(Get(RenderStateBorderColour), 0x123u);
    EXPECT_TRUE(driverGlobals.alphaTestUsable);
    // The snapshot is checked too, since it copies the states out by a way of its own; it must
    // agree with the getters above.
    DriverRenderStateSnapshot snapshot{};
    DriverSnapshotRenderStates(&snapshot);
    EXPECT_EQ(snapshot.zWrite, 1u);
    EXPECT_EQ(snapshot.borderColour, 0x123u);
    EXPECT_EQ(snapshot.colourOp, D3DTOP_SELECTARG2);
}

}  // namespace
