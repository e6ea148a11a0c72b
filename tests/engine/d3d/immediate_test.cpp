// The immediate-3D module (levels, buffers, stages, hooks), the transform stage and the
// 2D entries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/pipelines.h"
#include "engine/d3d/device_table.h"
#include "engine/d3d/immediate2d.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/render_states.h"
#include "engine/d3d/transform_stage.h"
#include "tests/engine/d3d/immediate_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Follows vertices from the input array through the transform stage to the device's draw calls,
// and checks the driver's tables and registration around that path. The fixture's Transform pushes
// a level, which owns a run of the shared camera and screen arrays; Immediate3DEnd or PipelinePop
// gives it back, so each Transform needs its pop before the places are reused. Draws are observed
// by counting platform calls, since the entries can answer 1 without drawing. Tests that replace
// parts of driverGlobals put them back themselves, because that state outlives a test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Perspective points are inside while 0 <= x <= z and 0 <= y <= z; parallel ones are compared with
// 1 in place of z. Near is 0.05 and far is 10 in each row.
TEST(DriverTransformStage, ClipCodes) {
    struct Case {
        float x, y, z;
        uint32_t projection;
        uint8_t code;
    };
    // Negative zero counts as outside on the left or top although it compares equal to 0, and a
    // NaN in x or z sets all the codes. For (-3, -6, -5) x is both below 0 and above z, so left
    // and right are set together.
    const Case cases[] = {
        {0.5f, 0.5f, 1.0f, CameraProjectionPerspective, 0},
        {1.2f, 0.5f, 1.0f, CameraProjectionPerspective, ClipCodeRight},
        // Below the near plane, still right of and below the view: x > z, y > z.
        {0.5f, 0.5f, 0.01f, CameraProjectionPerspective,
         ClipCodeNear | ClipCodeRight | ClipCodeBottom},
        {0.005f, 0.005f, 0.01f, CameraProjectionPerspective, ClipCodeNear},
        {0.5f, 0.5f, 20.0f, CameraProjectionPerspective, ClipCodeFar},
        {-0.0f, 0.5f, 1.0f, CameraProjectionPerspective, ClipCodeLeft},
        {0.5f, -0.0f, 1.0f, CameraProjectionPerspective, ClipCodeTop},
        {0.5f, 1.5f, 1.0f, CameraProjectionPerspective, ClipCodeBottom},
        {1.0f, 1.0f, 1.0f, CameraProjectionPerspective, 0},  // on the planes: inside
        {0.0f, 0.0f, 0.05f, CameraProjectionPerspective, 0},
        {0.0f, 0.0f, 10.0f, CameraProjectionPerspective, 0},
        // Below the near plane with a negative z: x > z and y > z as floats.
        {-10.0f, 0.5f, -5.0f, CameraProjectionPerspective,
         ClipCodeLeft | ClipCodeBottom | ClipCodeNear},
        {-3.0f, -6.0f, -5.0f, CameraProjectionPerspective,
         ClipCodeLeft | ClipCodeRight | ClipCodeTop | ClipCodeNear},
        {kNaN, 0.5f, 1.0f, CameraProjectionPerspective, ClipCodeAll},
        {0.5f, 0.5f, kNaN, CameraProjectionPerspective, ClipCodeAll},
        {1.5f, 0.5f, 1.0f, CameraProjectionParallel, ClipCodeRight},
        {1.5f, 0.5f, 3.0f, CameraProjectionParallel, ClipCodeRight},
        {0.5f, 0.5f, 0.3f, CameraProjectionParallel, 0},
        {0.5f, 1.0f, 1.0f, CameraProjectionParallel, 0},
        {0.5f, 1.01f, 20.0f, CameraProjectionParallel, ClipCodeBottom | ClipCodeFar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.x << ", " << c.y << ", " << c.z << " projection " << c.projection);
        EXPECT_EQ(DriverComputeClipCode(c.x, c.y, c.z, c.projection, 0.05f, 10.0f), c.code);
    }
}

TEST(DriverTransformStage, FogIndices) {
    // This test runs without an engine and writes the global fog state directly, so it keeps a
    // copy to restore at the end.
    const DriverFogState saved = driverGlobals.fog;
    driverGlobals.fog.start = 5.0f;
    driverGlobals.fog.cachedFar = 10.0f;
    // 255 entries over the 5 units between start and far make 51 per unit.
    driverGlobals.fog.linearScale = 255.0f / 5.0f;
    EXPECT_EQ(DriverFogIndex(4.0f), 0u);
    EXPECT_EQ(DriverFogIndex(5.0f), 0u);
    // (7.5 - 5) * 51 is 127.5, and the fraction is cut off.
    EXPECT_EQ(DriverFogIndex(7.5f), 127u);
    EXPECT_EQ(DriverFogIndex(9.999f), 254u);
    EXPECT_EQ(DriverFogIndex(10.0f), 255u);
    // A distance far past the end must stop at the last entry, as the plain product would be much
    // too large for the table.
    EXPECT_EQ(DriverFogIndex(1e30f), 255u);
    // A fog start beyond the far distance or a NaN scale stays inside the table.
    driverGlobals.fog.start = 20.0f;
    // 15 is beyond the cached far distance of 10 but before the start of 20: the start decides, so
    // the answer is 0 and not 255.
    EXPECT_EQ(DriverFogIndex(15.0f), 0u);
    driverGlobals.fog.start = 5.0f;
    driverGlobals.fog.linearScale = kNaN;
    EXPECT_EQ(DriverFogIndex(7.0f), 0u);
    // The checks above are all EXPECTs, which do not leave the test, so this restore is reached
    // even when one fails.
    driverGlobals.fog = saved;
}

TEST_F(DriverImmediateTest, ModuleIsOpenWithItsEntriesAndWorkContext) {
    // A registered module has an offset of 0 or more; a negative one means it is not there.
    EXPECT_GE(EngineGetPluginOffset(ModuleIdImmediate3DDriver), 0);
    const DeviceTable& table = EngineGetInstance()->deviceTable;
    EXPECT_EQ(table.immediate3DLine, Immediate3DDrawLine);
    EXPECT_EQ(table.immediate3DIndexedPrimitive, Immediate3DDrawIndexedPrimitive);
    EXPECT_EQ(table.immediate2DPrimitive, DriverDrawPrimitive2D);
    ASSERT_NE(State().workContext, nullptr);
    EXPECT_EQ(State().workContext->vertexStride, InstancedTexturedVertexStride);
    // The index buffers begin with room for one index, so the first triangle already makes them
    // grow.
    EXPECT_EQ(State().triangles.capacity, 1u);
    EXPECT_EQ(State().lines.capacity, 1u);
    Pipeline* pipeline = Immediate3DGetPipeline();
    ASSERT_NE(pipeline, nullptr);
    // Stage 0 takes the input vertices in, stage 1 transforms and clips them, and stage 5 packs
    // their colours.
    EXPECT_EQ(pipeline->stage0, Immediate3DInstanceStage);
    EXPECT_EQ(pipeline->stage1, DriverTransformVertices);
    EXPECT_EQ(pipeline->stage5, Immediate3DPackColoursStage);
    // Every new pipeline gets the transform stage.
    Pipeline* other = PipelineCreate();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->stage1, DriverTransformVertices);
    PipelineDestroy(other);
    // Both installers answer 0 for a null pipeline instead of writing stages into it.
    EXPECT_EQ(DriverInitPipeline(nullptr), 0);
    EXPECT_EQ(Immediate3DInstallStages(nullptr), 0);
}

// The hook has already run when the body starts, through CameraBeginRender in the fixture's SetUp,
// so the test only compares the state it left with the camera.
TEST_F(DriverImmediateTest, TheCameraHookCopiesTheProjectionAndTurnsZOn) {
    const Camera* camera = camera_.camera;
    EXPECT_EQ(State().width, 640.0f);
    EXPECT_EQ(State().height, 480.0f);
    EXPECT_EQ(State().zScale, camera->depthScale);
    EXPECT_EQ(State().zShift, camera->depthShift);
    EXPECT_EQ(State().nearClip, 0.05f);
    EXPECT_EQ(State().farClip, 10.0f);
    EXPECT_EQ(State().zBufferNear, 0.0f);
    EXPECT_EQ(State().zBufferFar, EngineGetZBufferFar());
    uintptr_t value = 0;
    ASSERT_EQ(RenderStateGet(RenderStateZTest, &value), 1);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(RenderStateGet(RenderStateZWrite, &value), 1);
    EXPECT_EQ(value, 1u);
}

TEST_F(DriverImmediateTest, TheRenderStateHookFollowsTheShadeMode) {
    const Immediate3DHookTable* hooks = Immediate3DGetHookTable();
    // The hook hands back the value it was given and updates the Gouraud flag on the side.
    EXPECT_EQ(hooks->renderStateHook(RenderStateShadeMode, ShadeModeFlat), ShadeModeFlat);
    EXPECT_EQ(Immediate3DGouraudFlag, 0);
    EXPECT_EQ(hooks->renderStateHook(RenderStateShadeMode, ShadeModeGouraud), ShadeModeGouraud);
    EXPECT_EQ(Immediate3DGouraudFlag, 1);
    // A state other than the shade mode must pass through without touching the flag, which stays
    // at 1 from the line before.
    EXPECT_EQ(hooks->renderStateHook(RenderStateZTest, 0), 0u);
    EXPECT_EQ(Immediate3DGouraudFlag, 1);
    // The core's wrappers set the flag from RenderStateShadeMode before each draw.
    ASSERT_EQ(RenderStateSet(RenderStateShadeMode, ShadeModeFlat), 1);
    std::vector<Immediate3DInputVertex> vertices = {Vertex(0.5f, 0.5f, 1.0f)};
    Transform(vertices, 0);
    // One vertex is not a whole triangle, but the flag has to follow the shade mode all the same.
    // It was still 1 from the direct hook calls, so the 0 checked next shows the update.
    EXPECT_EQ(Immediate3DRenderPrimitive(PrimitiveTypeTriList), 1);
    EXPECT_EQ(Immediate3DGouraudFlag, 0);
    Immediate3DEnd();
}

// Levels share one pair of vertex arrays: each new level starts where the one below ends, and
// currentScreen and currentCamera point at the start of the top one.
TEST_F(DriverImmediateTest, LevelsStackAfterEachOtherUpToTen) {
    Pipeline* pipeline = Immediate3DGetPipeline();
    std::vector<Immediate3DInputVertex> first(5, Vertex(0.5f, 0.5f, 1.0f));
    Immediate3DTransformLevel* level = Transform(first, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->firstVertex, 0u);
    EXPECT_EQ(level->vertexCount, 5u);
    std::vector<Immediate3DInputVertex> second(3, Vertex(0.5f, 0.5f, 1.0f));
    level = Transform(second, 0);
    // The first level holds 5 vertices, so this one begins at index 5.
    EXPECT_EQ(level->firstVertex, 5u);
    EXPECT_EQ(State().currentScreen, State().screenVertices + 5);
    EXPECT_EQ(State().currentCamera, State().cameraVertices + 5);
    // Two levels exist already from the two transforms, so the loop adds eight to reach ten.
    for (int i = 2; i < Immediate3DMaxLevels; ++i)
        ASSERT_NE(PipelinePush(pipeline), nullptr) << "push " << i + 1;
    EXPECT_EQ(State().levelCount, 10u);
    EXPECT_EQ(PipelinePush(pipeline), nullptr) << "the 11th level is refused";
    // The level push refuses by itself when the stack is full, apart from the refusal seen through
    // PipelinePush.
    EXPECT_EQ(Immediate3DPushTransformLevel(pipeline), 0);
    EXPECT_EQ(Immediate3DPushTransformLevel(nullptr), 0);
    // Exactly as many pops as pushes empty the stack, after which the current pointers are null
    // and a further pop answers 0.
    for (int i = 0; i < Immediate3DMaxLevels; ++i)
        ASSERT_NE(PipelinePop(), nullptr);
    EXPECT_EQ(State().currentLevel, nullptr);
    EXPECT_EQ(State().currentScreen, nullptr);
    EXPECT_EQ(Immediate3DPopTransformLevel(), 0);
}

// Three points cover the cases: inside without fog, inside with fog, and outside on the right. The
// input colour 10, 20, 30 with alpha 40 packs to alpha, red, green, blue, or 28, 0A, 14, 1E in
// hex.
TEST_F(DriverImmediateTest, TheTransformFillsCameraAndScreenVertices) {
    std::vector<Immediate3DInputVertex> vertices = {
        Vertex(0.5f, 0.5f, 1.0f, 0.25f, 0.75f),
        Vertex(0.25f, 0.5f, 7.5f, 0.5f, 0.5f),
        Vertex(1.2f, 0.5f, 1.0f, 0.125f, 0.375f),
    };
    Immediate3DTransformLevel* level = Transform(vertices, Immediate3DTexCoords);
    ASSERT_NE(level, nullptr);
    // Read after the transform, because pushing its level is what sets these two pointers.
    const Immediate3DVertex* camera = State().currentCamera;
    const Immediate2DVertex* screen = State().currentScreen;
    EXPECT_NEAR(camera[0].x, 0.5f, 1e-5f);
    EXPECT_NEAR(camera[0].z, 1.0f, 1e-5f);
    EXPECT_EQ(camera[0].clipCode, 0);
    EXPECT_EQ(camera[2].clipCode, ClipCodeRight);
    // clipOr joins the codes of the run and clipAnd keeps what they share. With two points inside,
    // only the first can show the third point's code.
    EXPECT_EQ(level->clipOr, ClipCodeRight);
    EXPECT_EQ(level->clipAnd, 0u);
    // Perspective: x = width * x / z, y = height * y / z; z = scale / z + shift.
    const Camera* cam = camera_.camera;
    EXPECT_NEAR(screen[0].x, 640.0f * 0.5f, 1e-3f);
    EXPECT_NEAR(screen[0].y, 480.0f * 0.5f, 1e-3f);
    EXPECT_NEAR(screen[0].reciprocalW, 1.0f, 1e-5f);
    EXPECT_NEAR(screen[0].z, cam->depthScale + cam->depthShift, 1e-5f);
    EXPECT_NEAR(screen[1].x, 640.0f * 0.25f / 7.5f, 1e-3f);
    EXPECT_NEAR(screen[1].reciprocalW, 1.0f / 7.5f, 1e-6f);
    // Fog: start 5, end 10; z = 1 has none, z = 7.5 is entry 127 of the linear table.
    EXPECT_EQ(screen[0].specular, 0xFF000000u);
    // The fog value is stored inverted in the top byte, so 255 stands for no fog and 128 for this
    // vertex.
    EXPECT_EQ(screen[1].specular, static_cast<uint32_t>(255 - 127) << 24);
    // Stage 5 packed the colours, the copy took u and v where the screen vertex is used.
    EXPECT_EQ(screen[0].colour, 0x280A141Eu);
    EXPECT_EQ(screen[0].u, 0.25f);
    EXPECT_EQ(screen[0].v, 0.75f);
    // The third vertex lies outside the view, yet its coordinates are still copied to the camera
    // vertex.
    EXPECT_EQ(camera[2].u, 0.125f);
    Immediate3DEnd();
}

// The first run leaves 0.7 and 0.9 in the arrays. After its pop the second run gets the same
// places, so without an explicit clear it would show those old values.
TEST_F(DriverImmediateTest, CoordinatesWithoutTexCoordsAreZeroOnReusedArrays) {
    std::vector<Immediate3DInputVertex> textured(4, Vertex(0.5f, 0.5f, 1.0f, 0.7f, 0.9f));
    Transform(textured, Immediate3DTexCoords);
    EXPECT_EQ(State().currentScreen[3].u, 0.7f);
    Immediate3DEnd();
    // The same places of the arrays, now for vertices without coordinates.
    std::vector<Immediate3DInputVertex> plain(4, Vertex(0.5f, 0.5f, 1.0f, 0.7f, 0.9f));
    Transform(plain, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(State().currentScreen[i].u, 0.0f);
        EXPECT_EQ(State().currentScreen[i].v, 0.0f);
        EXPECT_EQ(State().currentCamera[i].u, 0.0f);
    }
    Immediate3DEnd();
}

// When all the vertices share an outside code, nothing of the run can be visible and the
// coordinate copy is left out.
TEST_F(DriverImmediateTest, ARunEntirelyBeyondTheFarPlaneIsSkipped) {
    std::vector<Immediate3DInputVertex> near(2, Vertex(0.5f, 0.5f, 1.0f, 0.3f, 0.3f));
    Transform(near, Immediate3DTexCoords);
    // The pop lets the next run start at the same place, so the 0.3 written here shows whether
    // that run copied its own 0.6.
    Immediate3DEnd();
    std::vector<Immediate3DInputVertex> far(2, Vertex(0.5f, 0.5f, 20.0f, 0.6f, 0.6f));
    Immediate3DTransformLevel* level = Transform(far, Immediate3DTexCoords);
    EXPECT_EQ(level->clipAnd, ClipCodeFar);
    EXPECT_EQ(State().currentCamera[0].u, 0.3f) << "coordinates are not copied";
    Immediate3DEnd();
    // An empty run counts as outside everything.
    std::vector<Immediate3DInputVertex> none;
    // Gives the empty vector storage, so that data() has something to point to when it is passed
    // on.
    none.reserve(1);
    level = Transform(none, 0);
    // With no vertex to change them, both stay at their starting values: no bits for the OR, all
    // bits for the AND. A test for clipAnd != 0 then skips the empty run as well.
    EXPECT_EQ(level->clipOr, 0u);
    EXPECT_EQ(level->clipAnd, static_cast<uint32_t>(ClipCodeAll));
    Immediate3DEnd();
}

TEST_F(DriverImmediateTest, ParallelProjection) {
    // The camera hook copies the projection when rendering begins, so the change is made between
    // an end and a new begin.
    ASSERT_EQ(CameraEndRender(camera_.camera), camera_.camera);
    CameraSetProjection(camera_.camera, CameraProjectionParallel);
    ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
    std::vector<Immediate3DInputVertex> vertices = {Vertex(0.5f, 0.25f, 2.0f),
                                                    Vertex(1.5f, 0.5f, 1.0f)};
    Transform(vertices, 0);
    const Immediate2DVertex* screen = State().currentScreen;
    EXPECT_EQ(State().currentCamera[1].clipCode, ClipCodeRight);
    // There is no division by z: 640 * 0.5 = 320 and 480 * 0.25 = 120, although the point is at z
    // = 2.
    EXPECT_NEAR(screen[0].x, 320.0f, 1e-3f);
    EXPECT_NEAR(screen[0].y, 120.0f, 1e-3f);
    EXPECT_EQ(screen[0].reciprocalW, 1.0f);
    // Depth is linear here, scale * z + shift, where perspective uses scale / z + shift.
    EXPECT_NEAR(screen[0].z, camera_.camera->depthScale * 2.0f + camera_.camera->depthShift, 1e-5f);
    Immediate3DEnd();
}

TEST_F(DriverImmediateTest, DrawSlotsHandCollectedIndicesToThe2DEntry) {
    std::vector<Immediate3DInputVertex> vertices(4, Vertex(0.5f, 0.5f, 1.0f));
    vertices[1].x = 0.7f;
    vertices[2].y = 0.8f;
    Transform(vertices, 0);
    // Counts are compared with their value before the draw, as earlier calls may have raised them
    // already.
    const uint64_t draws = InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive);
    // Begin works on the level the transform pushed and takes its 4 vertices as the ones the
    // indices refer to.
    Immediate3DTransformLevel* level = Immediate3DBegin();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->usedCount, 4u);
    for (int i = 0; i < 30; ++i)
        Immediate3DAppendTriangle(0, 1, 2);
    Immediate3DAppendLine(0, 3);
    // 30 triangles of 3 indices each. The buffer has to grow from its single starting index while
    // keeping what was collected.
    EXPECT_EQ(State().triangles.count, 90u);
    EXPECT_GE(State().triangles.capacity, 90u);
    EXPECT_EQ(State().lines.count, 2u);
    Immediate3DFlush();
    // Triangles and lines are kept in separate buffers and go out as one draw call each, however
    // many were appended.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), draws + 2);
    // A new draw starts empty.
    Immediate3DBegin();
    EXPECT_EQ(State().triangles.count, 0u);
    Immediate3DFlush();
    // An empty buffer must not reach the device, so flushing right after Begin adds no call.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), draws + 2);
    Immediate3DEnd();
}

// Each grow function must leave its old buffer and capacity in place when the allocation fails,
// and the callers must then drop the work instead of writing past the end.
TEST_F(DriverImmediateTest, BufferGrowthFailuresKeepWhatWasThere) {
    std::vector<Immediate3DInputVertex> vertices(8, Vertex(0.5f, 0.5f, 1.0f));
    Transform(vertices, 0);
    const uint32_t capacity = State().capacity;
    const MemoryFunctions* saved = driverGlobals.memory;
    driverGlobals.memory = CountingMemoryInstall();
    // From a size of 1 byte upwards each allocation fails, which covers all the growth attempted
    // below.
    CountingMemoryGet()->failSizeAtLeast = 1;
    EXPECT_EQ(Immediate3DGrowVertexBuffers(capacity + 100), 0);
    EXPECT_EQ(State().capacity, capacity);
    EXPECT_EQ(State().currentScreen, State().screenVertices);
    // A copy of the pointer and capacity, to compare with after the failed growth.
    Immediate3DIndexBuffer buffer = State().triangles;
    EXPECT_EQ(Immediate3DGrowIndexBuffer(&State().triangles, 500), 0);
    EXPECT_EQ(State().triangles.data, buffer.data);
    EXPECT_EQ(State().triangles.capacity, buffer.capacity);
    EXPECT_EQ(Immediate3DGrowClipFlags(64), 0);
    // A triangle the buffer cannot grow for is dropped.
    Immediate3DBegin();
    // Needs three indices where there is room for one. The append reports nothing, so the count
    // staying at 0 is the only sign of the drop.
    Immediate3DAppendTriangle(0, 1, 2);
    EXPECT_EQ(State().triangles.count, 0u);
    driverGlobals.memory = saved;
    // A run that cannot have its vertices is skipped.
    driverGlobals.memory = CountingMemoryInstall();
    CountingMemoryGet()->failSizeAtLeast = 1;
    // 50 more than the arrays hold, so this run cannot go on without growing them.
    std::vector<Immediate3DInputVertex> many(capacity + 50, Vertex(0.5f, 0.5f, 1.0f));
    Immediate3DTransformLevel* level = Transform(many, 0);
    // The level is pushed all the same, but with no vertices and all the clip bits set, so it
    // looks like an empty run and later steps skip it.
    EXPECT_EQ(level->vertexCount, 0u);
    EXPECT_EQ(level->clipAnd, static_cast<uint32_t>(ClipCodeAll));
    // The saved functions must be back before the levels are popped and the fixture shuts the
    // engine down, as the engine's own buffers were made with them.
    driverGlobals.memory = saved;
    Immediate3DEnd();
    // Two pops for two levels: the first transform's and that of the run without vertices.
    Immediate3DEnd();
    EXPECT_EQ(Immediate3DGrowClipFlags(64), 1);
    EXPECT_EQ(State().clipFlagCapacity, 64u);
}

TEST_F(DriverImmediateTest, The2DEntriesDrawAtOnce) {
    Immediate2DVertex vertices[7]{};
    for (int i = 0; i < 7; ++i) {
        vertices[i] = Immediate2DVertex{static_cast<float>(10 * i),
                                        static_cast<float>(5 * i),
                                        0.5f,
                                        1.0f,
                                        0xFFFFFFFF,
                                        0xFF000000,
                                        0.0f,
                                        0.0f};
    }
    const uint64_t plain = InstrumentCallCount(PlatformCall::DeviceDrawPrimitive);
    const uint64_t indexed = InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive);
    // Seven vertices hold two whole triangles; the one left over does not make the call fail.
    EXPECT_EQ(Immediate2DRenderPrimitive(PrimitiveTypeTriList, vertices, 7), 1);
    EXPECT_EQ(Immediate2DRenderPrimitive(PrimitiveTypeTriFan, vertices, 5), 1);
    // Types 0 and 6 lie outside the known range and answer 0 without a draw, so the count below
    // rises only by the two valid calls.
    EXPECT_EQ(Immediate2DRenderPrimitive(0, vertices, 3), 0);
    EXPECT_EQ(Immediate2DRenderPrimitive(6, vertices, 3), 0);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawPrimitive), plain + 2);
    // Single lines and triangles also go through the indexed device call, which is why this and
    // the next two draws raise that count by 3.
    EXPECT_EQ(Immediate2DRenderLine(vertices, 7, 0, 6), 1);
    EXPECT_EQ(Immediate2DRenderTriangle(vertices, 7, 0, 1, 2), 1);
    uint16_t indices[6] = {0, 1, 2, 2, 3, 4};
    EXPECT_EQ(Immediate2DRenderIndexedPrimitive(PrimitiveTypeTriStrip, vertices, 7, indices, 6), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), indexed + 3);
    // An index not below the vertex count drops the primitive.
    EXPECT_EQ(Immediate2DRenderLine(vertices, 7, 0, 7), 1);
    // A negative index is dropped like one that is too large. The answer is still 1, so only the
    // call count tells a dropped primitive from a drawn one.
    EXPECT_EQ(Immediate2DRenderTriangle(vertices, 7, -1, 1, 2), 1);
    indices[5] = 9;
    EXPECT_EQ(Immediate2DRenderIndexedPrimitive(PrimitiveTypeTriList, vertices, 7, indices, 6), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), indexed + 3);
    // Past 65535 an index no longer fits the device's 16-bit list: dropped, not wrapped to 0.
    std::vector<Immediate2DVertex> many(65537, vertices[0]);
    EXPECT_EQ(Immediate2DRenderLine(many.data(), 65537, 0, 65536), 1);
    EXPECT_EQ(Immediate2DRenderTriangle(many.data(), 65537, 65536, 1, 2), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), indexed + 3);
    // 65535 is the largest index that fits in 16 bits and must still be drawn.
    EXPECT_EQ(Immediate2DRenderLine(many.data(), 65537, 0, 65535), 1);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawIndexedPrimitive), indexed + 4);
    // Primitive counts: a count below a whole primitive draws nothing.
    DWORD type = 0;
    int32_t primitives = -1;
    ASSERT_TRUE(DriverMapPrimitive(PrimitiveTypePolyLine, 1, &type, &primitives));
    EXPECT_EQ(type, D3DPT_LINESTRIP);
    // A line strip has one line fewer than its points, so a single point gives 0 and not a
    // failure.
    EXPECT_EQ(primitives, 0);
    ASSERT_TRUE(DriverMapPrimitive(PrimitiveTypeTriList, 7, &type, &primitives));
    // 7 / 3 rounded down.
    EXPECT_EQ(primitives, 2);
    ASSERT_TRUE(DriverMapPrimitive(PrimitiveTypeTriStrip, 5, &type, &primitives));
    EXPECT_EQ(type, D3DPT_TRIANGLESTRIP);
    // Each vertex after the first two adds a triangle to a strip: 5 - 2 = 3.
    EXPECT_EQ(primitives, 3);
    EXPECT_FALSE(DriverMapPrimitive(6, 5, &type, &primitives));
}

TEST(DriverDeviceTable, StaticTableAndRequests) {
    const DeviceTable* table = DriverGetDeviceTable();
    EXPECT_EQ(table->gamma, 1.0f);
    EXPECT_EQ(table->zBufferNear, 0.0f);
    // Compared by its bits, since this value just below 1 has to be exact and a tolerance would
    // hide a change.
    EXPECT_EQ(std::bit_cast<uint32_t>(table->zBufferFar), 0x3F7FF972u);
    EXPECT_EQ(table->immediate3DLine, nullptr);
    EXPECT_EQ(table->immediate2DLine(nullptr, 0, 0, 0), 1) << "a stub until start";
    // The stubs answer 1 without looking at their arguments, so null vertices and indices are fine
    // here.
    EXPECT_EQ(table->immediate2DIndexedPrimitive(1, nullptr, 0, nullptr, 0), 1);
    for (uint32_t request : {uint32_t{DeviceRequestAfterStart}, uint32_t{DeviceRequestBeforeStop},
                             uint32_t{DeviceRequestCount}, 1000u})
        EXPECT_EQ(DriverDispatchRequest(request, nullptr, nullptr, 0), 0) << request;
    // The standard functions into a short array: the slots it holds are filled, slot 0
    // answers 0.
    StandardFunction slots[10]{};
    // The last argument is the number of slots in the array, and the dispatcher must not write
    // past it even though it knows more functions.
    EXPECT_EQ(DriverDispatchRequest(DeviceRequestGetStandardFunctions, slots, nullptr, 10), 1);
    EXPECT_EQ(slots[0], DriverNoOp);
    // Inside the array, slots with a function of the driver must not keep the DriverNoOp filler.
    EXPECT_NE(slots[StandardFunctionRasterCreate], DriverNoOp);
    EXPECT_NE(slots[StandardFunctionRasterFormatFromImage], DriverNoOp);
    EXPECT_NE(slots[StandardFunctionImageFromRaster], DriverNoOp);
    EXPECT_EQ(slots[0](nullptr, nullptr, 0), 0);
    const DeviceBinding* binding = DriverGetDeviceBinding();
    EXPECT_EQ(binding->getDeviceTable(), table);
    // The binding hands out the flag's address, so the core and the driver share one variable and
    // not two copies.
    EXPECT_EQ(binding->gouraudFlag, &Immediate3DGouraudFlag);
    EXPECT_EQ(binding->getObjectPipelines(), DriverGetObjectPipelines());
    EXPECT_NE(binding->getObjectPipelines(), nullptr);
}

TEST(DriverDeviceTable, RegisterCopiesTheTableAndFailsWithoutExtensions) {
    ASSERT_TRUE(DriverEngineOpen());
    // After register the engine's copy has the 2D stubs and no 3D entries yet.
    const DeviceTable& copy = EngineGetInstance()->deviceTable;
    EXPECT_EQ(copy.requestDispatcher, DriverDispatchRequest);
    // The 3D entries stay null until the engine starts, so nothing may call them between open and
    // start.
    EXPECT_EQ(copy.immediate3DTriangle, nullptr);
    EXPECT_EQ(copy.immediate2DTriangle(nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(driverGlobals.engineTable, &EngineGetInstance()->deviceTable);
    ASSERT_EQ(EngineStart(), 1);
    // Registries refuse extensions once their objects exist: register answers 0.
    const DriverGlobals saved = driverGlobals;
    DeviceTable scratch{};
    EXPECT_EQ(DriverRegister(&scratch, const_cast<MemoryFunctions*>(saved.memory)), 0);
    // The table is filled before the extensions are registered, so a failed register still leaves
    // its entries in the caller's copy.
    EXPECT_EQ(scratch.requestDispatcher, DriverDispatchRequest);
    // These three fields must be right again before the shutdown. Otherwise engineTable would
    // point at the local scratch table, and the two offsets would be those of the failed attempt.
    driverGlobals.engineTable = saved.engineTable;
    driverGlobals.rasterExtOffset = saved.rasterExtOffset;
    driverGlobals.cameraExtOffset = saved.cameraExtOffset;
    DriverEngineShutDown();
}

// A camera registry with no room left for the driver's 32 bytes: register answers 0 and
// the engine does not open.
TEST(DriverDeviceTable, AFullExtensionRegistryFailsEngineOpen) {
    // The steps to open are made one by one here, because the plugins below have to be registered
    // after EngineInit and before EngineOpen.
    DriverPlatformReset();
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // A plugin of size 0 takes no room, and its offset tells how many bytes are used already.
    const int32_t used = CameraRegisterPlugin(0, 0x7F001, nullptr, nullptr, nullptr);
    ASSERT_GE(used, 0);
    // Fills the registry up to 16 bytes below INT32_MAX, which leaves half of what the driver asks
    // for.
    ASSERT_GE(CameraRegisterPlugin(INT32_MAX - 16 - used, 0x7F002, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(EngineOpen(DriverTestWindowHandle()), 0);
    EXPECT_LT(CameraGetPluginOffset(ModuleIdDriverExtension), 0);
    // The failed open must fall back to the initialised state, so that the shutdown has only the
    // init to undo.
    EXPECT_EQ(EngineGetState(), EngineStateInitialised);
    DriverEngineShutDown();
    // No platform object may survive, including any made before the open gave up.
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
}

}  // namespace
