// The immediate-3D front end against the recording device (the driver's immediate-3D
// module behind it).
#include <gtest/gtest.h>

#include <vector>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/math.h"
#include "engine/core/pipelines.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/driver_state.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/d3d/recording_device.h"

namespace {

// Drives the immediate-3D calls and checks what reaches the device by reading the recorded calls.
// Immediate3DTransform pushes the module's pipeline, hands over the vertices and runs the stages;
// draws then refer to those vertices by index, and Immediate3DEnd pops the pipeline again. A
// successful transform therefore needs one matching end, even if no stage produced a context. The
// recording device holds the shared state, namely the call list, the number of pushed levels and
// the switches that force failures, so the tests clear the list just before the calls they want to
// count.
class Immediate3DTest : public StartedEngineTest {
  protected:
    void SetUp() override {
        // The base starts the engine and must come first. The device pointer is fetched after it,
        // and the calls recorded during startup are dropped.
        StartedEngineTest::SetUp();
        device = RecordingDeviceGet();
        RecordingDeviceClearCalls();
    }
    RecordingDeviceState* device = nullptr;
    Immediate3DInputVertex vertices[6]{};
};

TEST(Immediate3DModule, OpeningCreatesThePipelineAndLetsTheDeviceFillIt) {
    // The device is installed before the engine starts so that the calls made while the modules
    // open are recorded.
    RecordingDeviceState* device = RecordingDeviceInstall();
    ASSERT_TRUE(EngineStartOnRecordingDevice());
    Pipeline* pipeline = Immediate3DGetPipeline();
    ASSERT_NE(pipeline, nullptr);

    // The device's module opened first; then the init-pipeline request for the new
    // pipeline, then the device installed its stages through its hook table's
    // installStages.
    size_t moduleOpen = 0, initPipeline = 0, install = 0;
    // Positions are stored as i + 1, which leaves 0 to mean that the call was not seen. The
    // comparisons below then check presence and order together.
    for (size_t i = 0; i < device->calls.size(); ++i) {
        const RecordedCall& call = device->calls[i];
        if (call.kind == RecordedCallKind::ModuleOpen)
            moduleOpen = i + 1;
        if (call.kind == RecordedCallKind::Request && call.id == DeviceRequestInitPipeline) {
            EXPECT_EQ(call.inOut, pipeline);
            initPipeline = i + 1;
        }
        if (call.kind == RecordedCallKind::Hook && call.id == RecordedHookInstallStages) {
            EXPECT_EQ(call.inOut, pipeline);
            install = i + 1;
        }
    }
    EXPECT_GT(moduleOpen, 0u);
    EXPECT_GT(initPipeline, moduleOpen);
    EXPECT_GT(install, initPipeline);
    // The transform stage being in the pipeline shows that the device's hook really filled it in,
    // beyond having been called.
    EXPECT_EQ(pipeline->stage1, RecordingDeviceTransformStage);
    EngineShutDown();
    EXPECT_EQ(Immediate3DGetPipeline(), nullptr);
}

// Flags pass through to the device untouched (bit 0: texture coordinates).
class Immediate3DFlags : public Immediate3DTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Immediate3DFlags, TransformDrawEndReachTheDeviceInOrder) {
    const uint32_t flags = GetParam();
    // The driver's stages run while a camera renders.
    DriverTestCamera camera = DriverMakeCamera(64, 48);
    ASSERT_EQ(CameraBeginRender(camera.camera), camera.camera);
    const Matrix matrix{};  // the device uses it; the front end only passes it on
    // The cast gives both list elements the same type, which the braced list needs. The second
    // round also shows that the pipeline can be pushed again after an end.
    for (const Matrix* m : {static_cast<const Matrix*>(nullptr), &matrix}) {
        SCOPED_TRACE(m == nullptr ? "no matrix" : "matrix");
        RecordingDeviceClearCalls();
        ASSERT_EQ(Immediate3DTransform(vertices, 5, m, flags), vertices);
        EXPECT_EQ(PipelineGetCurrent(), Immediate3DGetPipeline());
        ASSERT_EQ(device->levels, 1);
        // The request for level 1 is kept at index 0. The vertex and matrix pointers must be the
        // caller's own, not copies made on the way.
        const Immediate3DTransformRequest& request = device->levelVertices[0];
        EXPECT_EQ(request.vertices, vertices);
        EXPECT_EQ(request.count, 5);
        EXPECT_EQ(request.flags, flags);
        EXPECT_EQ(request.matrix, m);

        // The device's stages ran on the context its stage 0 made; 3 and 4 are the core's.
        const std::vector<RecordedCall> stages = RecordingDeviceCallsOf(RecordedCallKind::Stage);
        const std::vector<uint32_t> expected{0, 1, 2, 5, 6};
        ASSERT_EQ(stages.size(), expected.size());
        for (size_t i = 0; i < stages.size(); ++i) {
            EXPECT_EQ(stages[i].id, expected[i]);
            if (i > 0) {
                // The value recorded for stage 0 is the context it returned, and each later stage
                // must have been handed that same pointer.
                EXPECT_EQ(stages[i].inOut, reinterpret_cast<void*>(stages[0].value));
            }
        }

        uint16_t indices[4] = {0, 2, 1, 3};
        EXPECT_EQ(Immediate3DRenderLine(0, 1), 1);
        EXPECT_EQ(Immediate3DRenderTriangle(2, 3, 4), 1);
        EXPECT_EQ(Immediate3DRenderPrimitive(PrimitiveTypeTriFan), 1);
        EXPECT_EQ(Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriStrip, indices, 4), 1);
        const std::vector<RecordedCall> draws = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
        const RecordedDraw entries[] = {RecordedDrawLine, RecordedDrawTriangle,
                                        RecordedDrawPrimitive, RecordedDrawIndexedPrimitive};
        ASSERT_EQ(draws.size(), 4u);
        for (size_t i = 0; i < draws.size(); ++i) {
            EXPECT_EQ(draws[i].id, entries[i]);
            // The draws carry no flags of their own; level and flags come from the transform they
            // belong to.
            EXPECT_EQ(draws[i].level, 1);
            EXPECT_EQ(draws[i].levelFlags, flags);
        }
        EXPECT_EQ(draws[0].indices[0], 0);
        EXPECT_EQ(draws[0].indices[1], 1);
        EXPECT_EQ(draws[1].indices[0], 2);
        EXPECT_EQ(draws[1].indices[1], 3);
        EXPECT_EQ(draws[1].indices[2], 4);
        EXPECT_EQ(draws[2].value, PrimitiveTypeTriFan);
        EXPECT_EQ(draws[3].value, PrimitiveTypeTriStrip);
        EXPECT_EQ(draws[3].inOut, indices);
        // For the indexed draw, the recorded input is the number of indices.
        EXPECT_EQ(draws[3].in, 4);

        EXPECT_EQ(Immediate3DEnd(), 1);
        EXPECT_EQ(device->levels, 0);
        // With nothing else pushed, the end leaves no current pipeline, so the next round starts
        // from an empty stack.
        EXPECT_EQ(PipelineGetCurrent(), nullptr);
    }
    CameraEndRender(camera.camera);
    DriverDestroyCamera(&camera);
}

INSTANTIATE_TEST_SUITE_P(Flags, Immediate3DFlags, ::testing::Values(0u, Immediate3DTexCoords));

// The recording device keeps copies of what each draw was handed, so that a caller's
// buffers may be freed or reused before the test looks; the switch turns them off.
TEST_F(Immediate3DTest, DrawsKeepCopiesOfTheirDataUnlessSwitchedOff) {
    // Vertices get values that differ by index, so vertex 3 has u = 0.25 * 3 = 0.75, which is
    // checked in the copy below.
    for (int32_t i = 0; i < 4; ++i) {
        vertices[i].x = static_cast<float>(i);
        vertices[i].u = 0.25f * static_cast<float>(i);
    }
    Matrix matrix{};
    matrix.pos = {1.0f, 2.0f, 3.0f};
    uint16_t indices[3] = {3, 1, 2};
    Immediate2DVertex screen[2]{};
    screen[1].x = 7.0f;
    const uint32_t zTest = driverGlobals.renderStates.zTest;
    for (bool copies : {true, false}) {
        SCOPED_TRACE(copies ? "copies" : "no copies");
        device->copyDraws = copies;
        RecordingDeviceClearCalls();
        ASSERT_EQ(Immediate3DTransform(vertices, 4, &matrix, Immediate3DTexCoords), vertices);
        EXPECT_EQ(Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriList, indices, 3), 1);
        EXPECT_EQ(Immediate3DEnd(), 1);
        // (No camera renders: the driver draws nothing and answers so.)
        const int32_t drawn2D =
            Immediate2DRenderIndexedPrimitive(PrimitiveTypeLineList, screen, 2, indices, 2);
        // The caller reuses its buffers.
        const Immediate3DInputVertex first = vertices[0];
        // Everything the draws were given is overwritten here before the records are read. A
        // record that merely kept pointers would show 99 instead of the old values. The render
        // state is changed too, because the draws store a snapshot of it.
        vertices[0].x = 99.0f;
        matrix.pos.x = 99.0f;
        indices[0] = 0;
        screen[1].x = 99.0f;
        driverGlobals.renderStates.zTest = zTest + 1;

        const std::vector<RecordedCall> draws3D = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
        const std::vector<RecordedCall> draws2D = RecordingDeviceCallsOf(RecordedCallKind::Draw2D);
        ASSERT_EQ(draws3D.size(), 1u);
        ASSERT_EQ(draws2D.size(), 1u);
        const RecordedCall& draw3D = draws3D[0];
        const RecordedCall& draw2D = draws2D[0];
        // Counts and results are recorded with or without copies, so these checks stand outside
        // the branch.
        EXPECT_EQ(draw3D.vertexCount, 4);
        EXPECT_EQ(draw2D.vertexCount, 2);
        EXPECT_EQ(draw2D.in, 2);
        EXPECT_EQ(drawn2D, draw2D.result);
        if (copies) {
            ASSERT_EQ(draw3D.vertices3D.size(), 4u);
            EXPECT_EQ(draw3D.vertices3D[0].x, first.x);
            EXPECT_EQ(draw3D.vertices3D[3].u, 0.75f);
            EXPECT_TRUE(draw3D.hasMatrix);
            EXPECT_EQ(draw3D.matrix.pos.x, 1.0f);
            EXPECT_EQ(draw3D.matrix.pos.z, 3.0f);
            EXPECT_EQ(draw3D.indexCopy, (std::vector<uint16_t>{3, 1, 2}));
            EXPECT_EQ(draw3D.renderStates[RenderStateZTest], zTest);
            ASSERT_EQ(draw2D.vertices2D.size(), 2u);
            EXPECT_EQ(draw2D.vertices2D[1].x, 7.0f);
            // The copy is as long as the count passed, two of the three indices, with the first
            // one as it was before the caller changed it.
            EXPECT_EQ(draw2D.indexCopy, (std::vector<uint16_t>{3, 1}));
            EXPECT_EQ(draw2D.renderStates[RenderStateZTest], zTest);
        } else {
            EXPECT_TRUE(draw3D.vertices3D.empty());
            EXPECT_FALSE(draw3D.hasMatrix);
            EXPECT_TRUE(draw3D.indexCopy.empty());
            EXPECT_TRUE(draw2D.vertices2D.empty());
            EXPECT_TRUE(draw2D.indexCopy.empty());
        }
        // The buffers and the render state are put back so that the second round starts with the
        // same data and later code finds the depth test unchanged.
        vertices[0] = first;
        matrix.pos.x = 1.0f;
        indices[0] = 3;
        screen[1].x = 7.0f;
        driverGlobals.renderStates.zTest = zTest;
    }
}

TEST_F(Immediate3DTest, DrawsReturnTheDevicesResult) {
    ASSERT_EQ(Immediate3DTransform(vertices, 3, nullptr, 1), vertices);
    uint16_t indices[3] = {0, 1, 2};
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failing" : "driver's answer");
        device->failDraws = fail;
        RecordingDeviceClearCalls();
        // A braced list is evaluated from left to right, so results[i] belongs to draws[i]. One
        // transform serves both rounds, since a failed draw does not pop the pipeline.
        const int32_t results[] = {
            Immediate3DRenderLine(0, 1), Immediate3DRenderTriangle(0, 1, 2),
            Immediate3DRenderPrimitive(PrimitiveTypeTriList),
            Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriList, indices, 3)};
        const std::vector<RecordedCall> draws = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
        // Failing draws are recorded too, so a 0 comes back from the device and not from a call
        // that the front end skipped.
        ASSERT_EQ(draws.size(), std::size(results));
        for (size_t i = 0; i < draws.size(); ++i)
            EXPECT_EQ(results[i], fail ? 0 : draws[i].result) << i;
    }
    device->failDraws = false;
    EXPECT_EQ(Immediate3DEnd(), 1);
}

TEST_F(Immediate3DTest, EachDrawSetsTheGouraudFlagFromTheShadeMode) {
    ASSERT_EQ(Immediate3DTransform(vertices, 3, nullptr, 0), vertices);
    uint16_t indices[2] = {0, 1};
    using Draw = void (*)(uint16_t*);
    const Draw draws[] = {
        [](uint16_t*) { Immediate3DRenderLine(0, 1); },
        [](uint16_t*) { Immediate3DRenderTriangle(0, 1, 2); },
        [](uint16_t*) { Immediate3DRenderPrimitive(PrimitiveTypeLineList); },
        [](uint16_t* i) { Immediate3DRenderIndexedPrimitive(PrimitiveTypeLineList, i, 2); },
    };
    // The driver answers Gouraud or flat, as its device shades.
    const struct {
        uint32_t shadeMode;
        int32_t expectedFlag;
    } cases[] = {{D3DSHADE_GOURAUD, 1}, {D3DSHADE_FLAT, 0}};
    for (const auto& c : cases) {
        for (size_t d = 0; d < std::size(draws); ++d) {
            SCOPED_TRACE(testing::Message() << "shade " << c.shadeMode << " draw " << d);
            // The state is written directly into the driver's globals, so setting it adds no
            // recorded call.
            driverGlobals.renderStates.shadeMode = c.shadeMode;
            // Starting from the opposite value makes a draw that left the flag alone fail: for
            // Gouraud it starts at 0 and must become 1, for flat the reverse.
            Immediate3DGouraudFlag = 1 - c.expectedFlag;  // the draw must set it
            RecordingDeviceClearCalls();
            draws[d](indices);
            // Exactly two calls, the query for the shade mode and then the draw. The mode is asked
            // for again at each draw, so a change between two draws takes effect.
            ASSERT_EQ(device->calls.size(), 2u);
            EXPECT_EQ(device->calls[0].kind, RecordedCallKind::RenderStateGet);
            EXPECT_EQ(device->calls[0].id, RenderStateShadeMode);
            EXPECT_EQ(device->calls[1].kind, RecordedCallKind::Draw3D);
            EXPECT_EQ(device->calls[1].gouraud, c.expectedFlag);
        }
    }
    EXPECT_EQ(Immediate3DEnd(), 1);
}

TEST_F(Immediate3DTest, NoContextStillGivesTheVerticesAndStaysPushedUntilEnd) {
    device->noContext = true;
    // The result is the caller's vertex pointer although the later stages did not run, so a
    // non-null return tells just that the push succeeded and that Immediate3DEnd is owed.
    ASSERT_EQ(Immediate3DTransform(vertices, 2, nullptr, 0), vertices);
    const std::vector<RecordedCall> stages = RecordingDeviceCallsOf(RecordedCallKind::Stage);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].id, 0u);
    EXPECT_EQ(PipelineGetCurrent(), Immediate3DGetPipeline());
    EXPECT_EQ(device->levels, 1);
    EXPECT_EQ(Immediate3DEnd(), 1);
    EXPECT_EQ(device->levels, 0);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
}

TEST_F(Immediate3DTest, AFailedPushGivesNullAndPopsNothing) {
    Pipeline* other = PipelineCreate();
    ASSERT_NE(other, nullptr);
    // Pushing one pipeline repeatedly fills the stack up to its limit, so that the push inside the
    // transform has no room.
    for (int i = 0; i < PipelineStackLimit; ++i)
        ASSERT_EQ(PipelinePush(other), other);
    RecordingDeviceClearCalls();
    EXPECT_EQ(Immediate3DTransform(vertices, 3, nullptr, 1), nullptr);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Hook).empty());  // neither push nor pop
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Stage).empty());
    // The level count and the current pipeline are unchanged. A pop after the failed push would
    // have removed a level that belongs to the caller.
    EXPECT_EQ(device->levels, PipelineStackLimit);
    EXPECT_EQ(PipelineGetCurrent(), other);
    for (int i = 0; i < PipelineStackLimit; ++i)
        ASSERT_EQ(PipelinePop(), other);

    // The device refusing the push: the same.
    device->refusePush = true;
    // Here the stack has room and the device says no. The front end must undo its side, which
    // shows as no current pipeline.
    EXPECT_EQ(Immediate3DTransform(vertices, 3, nullptr, 1), nullptr);
    EXPECT_EQ(PipelineGetCurrent(), nullptr);
    device->refusePush = false;
    PipelineDestroy(other);
}

TEST_F(Immediate3DTest, EndReportsAFailedPop) {
    EXPECT_EQ(Immediate3DEnd(), 0);  // nothing transformed
    ASSERT_EQ(Immediate3DTransform(vertices, 3, nullptr, 0), vertices);
    // A refused pop leaves the pipeline current, so the caller can end again; the second attempt
    // below succeeds once the device allows it.
    device->refusePop = true;
    EXPECT_EQ(Immediate3DEnd(), 0);
    EXPECT_EQ(PipelineGetCurrent(), Immediate3DGetPipeline());
    device->refusePop = false;
    EXPECT_EQ(Immediate3DEnd(), 1);
}

TEST_F(Immediate3DTest, NestsInsideAnotherPipeline) {
    Pipeline* outer = PipelineCreate();
    ASSERT_EQ(PipelinePush(outer), outer);
    // The transform adds a second level on top of the caller's pipeline. Its request is stored at
    // index 1, while draws report the level as 2.
    ASSERT_EQ(Immediate3DTransform(vertices, 4, nullptr, 1), vertices);
    EXPECT_EQ(device->levels, 2);
    EXPECT_EQ(device->levelVertices[1].count, 4);
    Immediate3DRenderPrimitive(PrimitiveTypeTriList);
    EXPECT_EQ(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).back().level, 2);
    EXPECT_EQ(Immediate3DEnd(), 1);
    // The end takes off just the level that the transform pushed, leaving the outer pipeline for
    // its owner to pop.
    EXPECT_EQ(PipelineGetCurrent(), outer);
    EXPECT_EQ(PipelinePop(), outer);
    PipelineDestroy(outer);
}

TEST(Immediate3DModule, NothingIsDrawnWhileTheModuleIsClosed) {
    RecordingDeviceInstall();
    // The engine is initialised but not opened, so the module has no pipeline yet. The transform
    // gives null and the end 0, and EngineTerm undoes the initialisation.
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    Immediate3DInputVertex vertices[3]{};
    EXPECT_EQ(Immediate3DGetPipeline(), nullptr);
    EXPECT_EQ(Immediate3DTransform(vertices, 3, nullptr, 0), nullptr);
    EXPECT_EQ(Immediate3DEnd(), 0);
    EngineTerm();
}

}  // namespace
