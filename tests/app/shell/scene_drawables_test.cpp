// Drawables: line lists drawn as one line list through their frame's world matrix with
// the depth states off, the colour taken when a segment is added, inactive objects and
// the base class drawing nothing.
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "tests/app/shell/scene_test.h"

namespace {

// A coloured object counting its renders.
class CountingObject : public SceneColoredObject {
  public:
    uint32_t Render() override {
        ++renders;
        return kStatusOk;
    }
    int renders = 0;
};

class SceneDrawablesTest : public SceneTest {
  protected:
    // Immediate drawing needs a camera between begin and end render.
    void BeginRender() {
        camera_ = CameraCreate();
        ASSERT_NE(camera_, nullptr);
        frame_ = FrameCreate();
        CameraSetFrame(camera_, frame_);
        raster_ = RasterCreate(16, 16, 0, RasterTypeCamera);
        CameraSetFrameBuffer(camera_, raster_);
        ASSERT_EQ(CameraBeginRender(camera_), camera_);
        RecordingDeviceClearCalls();
    }
    void TearDown() override {
        if (camera_ != nullptr) {
            CameraEndRender(camera_);
            CameraDestroy(camera_);
            RasterDestroy(raster_);
            FrameDestroy(frame_);
        }
        SceneTest::TearDown();
    }
    // The calls of the given kinds, in order.
    static std::vector<RecordedCall> Calls(RecordedCallKind a, RecordedCallKind b) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& call : RecordingDeviceGet()->calls) {
            if (call.kind == a || call.kind == b)
                out.push_back(call);
        }
        return out;
    }
    Camera* camera_ = nullptr;
    Frame* frame_ = nullptr;
    Raster* raster_ = nullptr;
};

TEST_F(SceneDrawablesTest, ALineListDrawsItsSegmentsInItsColourThroughItsFrame) {
    SceneLineList lines;
    ASSERT_TRUE(lines.IsValid());
    EXPECT_TRUE(lines.IsActive());
    lines.SetColor(255, 0, 0, 128);
    lines.AddSegment({1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f});
    // A later colour colours only later segments.
    lines.SetColor(0, 255, 0, 255);
    lines.AddSegment({7.0f, 8.0f, 9.0f}, {10.0f, 11.0f, 12.0f});
    lines.GetFrame()->SetPosition(100.0f, 0.0f, 0.0f);
    ASSERT_NO_FATAL_FAILURE(BeginRender());

    ASSERT_EQ(lines.Render(), 0u);
    const std::vector<RecordedCall> calls =
        Calls(RecordedCallKind::RenderStateSet, RecordedCallKind::Draw3D);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].id, RenderStateZWrite);
    EXPECT_EQ(calls[0].value, 0u);
    EXPECT_EQ(calls[1].id, RenderStateZTest);
    EXPECT_EQ(calls[1].value, 0u);
    const RecordedCall& draw = calls[2];
    EXPECT_EQ(draw.id, RecordedDrawPrimitive);  // of all current vertices
    EXPECT_EQ(draw.value, PrimitiveTypeLineList);
    ASSERT_EQ(draw.vertices3D.size(), 4u);
    const float expected[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const uint8_t colours[4][4] = {
        {255, 0, 0, 128}, {255, 0, 0, 128}, {0, 255, 0, 255}, {0, 255, 0, 255}};
    for (size_t i = 0; i < 4; ++i) {
        const Immediate3DInputVertex& v = draw.vertices3D[i];
        EXPECT_EQ(v.x, expected[i][0]);
        EXPECT_EQ(v.y, expected[i][1]);
        EXPECT_EQ(v.z, expected[i][2]);
        EXPECT_EQ(v.red, colours[i][0]) << i;
        EXPECT_EQ(v.green, colours[i][1]) << i;
        EXPECT_EQ(v.blue, colours[i][2]) << i;
        EXPECT_EQ(v.alpha, colours[i][3]) << i;
    }
    // The frame's world matrix places them.
    ASSERT_TRUE(draw.hasMatrix);
    EXPECT_EQ(draw.matrix.pos.x, 100.0f);
    EXPECT_EQ(RecordingDeviceGet()->levels, 0);  // the immediate pipeline was ended

    // Cleared, it draws nothing and sets nothing.
    lines.Clear();
    EXPECT_TRUE(lines.GetVertices().empty());
    RecordingDeviceClearCalls();
    EXPECT_EQ(lines.Render(), 0u);
    EXPECT_TRUE(Calls(RecordedCallKind::RenderStateSet, RecordedCallKind::Draw3D).empty());
}

TEST_F(SceneDrawablesTest, ALineListWhoseVerticesCannotBeTransformedFails) {
    SceneLineList lines;
    lines.AddSegment({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(BeginRender());
    RecordingDeviceGet()->refusePush = true;
    EXPECT_EQ(lines.Render(), kStatusFailed);
    RecordingDeviceGet()->refusePush = false;
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
}

TEST_F(SceneDrawablesTest, TheListDrawsItsActiveObjectsInOrder) {
    CountingObject first;
    CountingObject second;
    CountingObject inactive;
    inactive.SetActive(false);
    SceneColoredObject plain;
    SceneObjectList list;
    list.Add(&first);
    list.Add(&inactive);
    list.Add(&plain);
    list.Add(&second);
    list.Add(&first);
    list.RenderAll();
    EXPECT_EQ(first.renders, 2);
    EXPECT_EQ(second.renders, 1);
    EXPECT_EQ(inactive.renders, 0);
    // Every entry of an object goes.
    list.Remove(&first);
    ASSERT_EQ(list.GetObjects().size(), 3u);
    EXPECT_EQ(list.GetObjects()[0], &inactive);
    list.RenderAll();
    EXPECT_EQ(first.renders, 2);
    EXPECT_EQ(second.renders, 2);

    // The base class draws nothing: no device call.
    ASSERT_NO_FATAL_FAILURE(BeginRender());
    EXPECT_EQ(plain.Render(), 0u);
    EXPECT_TRUE(RecordingDeviceGet()->calls.empty());
}

}  // namespace
