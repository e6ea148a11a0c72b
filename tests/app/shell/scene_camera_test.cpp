// The scene camera on the recording device: its rasters, the frame render (clear
// flags, fog on and off, the order of the device calls and render states, the frame's
// rows in engine orientation during the render and restored after it, also after each
// failure), the colours, resizing, pick lines relative to the world origin; and the
// scene light.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/scene_camera.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_light.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_world.h"
#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/world/lights.h"
#include "engine/world/world_link.h"
#include "tests/app/shell/scene_test.h"

namespace {

bool SameRow(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

Vec3 Negated(const Vec3& v) {
    return {-v.x, -v.y, -v.z};
}

// An object of the list that notes, when it is drawn, the camera frame's rows, the
// camera rendering and the recording pipelines' stage count, and marks its place among
// the device calls with a shade-mode state.
class ProbeObject : public SceneColoredObject {
  public:
    static constexpr uintptr_t kMark = 77;
    explicit ProbeObject(Frame* cameraFrame) : cameraFrame_(cameraFrame) {}
    uint32_t Render() override {
        ++renders;
        const Matrix* m = FrameGetMatrix(cameraFrame_);
        right = m->right;
        up = m->up;
        at = m->at;
        rendering = CameraGetCurrent();
        stages = RecordingPipelinesGet()->stages.size();
        RenderStateSet(RenderStateShadeMode, kMark);
        return kStatusOk;
    }
    int renders = 0;
    Vec3 right{}, up{}, at{};
    Camera* rendering = nullptr;
    size_t stages = 0;

  private:
    Frame* cameraFrame_;
};

class SceneCameraTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        world_ = std::make_unique<SceneWorld>(
            BBox{{200.0f, 200.0f, 200.0f}, {-200.0f, -200.0f, -200.0f}});
        ASSERT_TRUE(world_->IsValid());
        world_->GetOrigin(origin_);
    }
    void TearDown() override {
        camera_.reset();
        world_.reset();
        SceneTest::TearDown();
    }
    // A 64 x 48 camera in the world at (1, 2, 3), turned.
    void MakeCamera() {
        camera_ = std::make_unique<SceneCamera>(64, 48, 0, nullptr);
        ASSERT_NE(camera_->GetEngineCamera(), nullptr);
        KeepCameraRasters(*camera_);
        ASSERT_EQ(camera_->AddToWorld(world_.get()), 0u);
        camera_->GetFrame()->SetPosition(1.0f, 2.0f, 3.0f);
        camera_->GetFrame()->SetRotation(30.0f, -10.0f, 5.0f);
    }
    Frame* CameraFrame() const { return camera_->GetFrame()->GetEngineFrame(); }
    // The device calls of a render as text: the camera's standard functions (clear,
    // begin, raster render, end, show) and every render state set.
    static std::vector<std::string> Trace() {
        std::vector<std::string> out;
        for (const RecordedCall& call : RecordingDeviceGet()->calls) {
            if (call.kind == RecordedCallKind::RenderStateSet) {
                // A texture raster is named by what it is, not by its address.
                const bool texture = call.id == RenderStateTextureRaster && call.value != 0;
                out.push_back("state " + std::to_string(call.id) + "=" +
                              (texture ? "texture" : std::to_string(call.value)));
            } else if (call.kind == RecordedCallKind::Draw2D) {
                out.push_back("draw 2D");
            } else if (call.kind == RecordedCallKind::StandardFunction &&
                       (call.id == StandardFunctionCameraClear ||
                        call.id == StandardFunctionCameraBeginRender ||
                        call.id == StandardFunctionRasterRender ||
                        call.id == StandardFunctionCameraEndRender ||
                        call.id == StandardFunctionRasterShow)) {
                out.push_back("function " + std::to_string(call.id));
            }
        }
        return out;
    }
    // The trace's entries, named.
    static std::string State(RenderState state, const std::string& value) {
        return "state " + std::to_string(state) + "=" + value;
    }
    static std::string State(RenderState state, uint32_t value) {
        return State(state, std::to_string(value));
    }
    static std::string Function(StandardFunctionId id) { return "function " + std::to_string(id); }
    static const RecordedCall* FindStandard(uint32_t id) {
        for (const RecordedCall& call : RecordingDeviceGet()->calls) {
            if (call.kind == RecordedCallKind::StandardFunction && call.id == id)
                return &call;
        }
        return nullptr;
    }
    std::unique_ptr<SceneWorld> world_;
    std::unique_ptr<SceneCamera> camera_;
    Vector3 origin_;
};

TEST_F(SceneCameraTest, ConstructionMakesViewsOfFullSizeRastersAndMakesTheFrameBufferCurrent) {
    const int64_t live = LiveBlocks();
    auto camera = std::make_unique<SceneCamera>(64, 48, 0, nullptr);
    KeepCameraRasters(*camera);
    Camera* engine = camera->GetEngineCamera();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(RasterGetParent(CameraGetFrameBuffer(engine)), camera->GetColourRaster());
    EXPECT_EQ(RasterGetParent(CameraGetDepthBuffer(engine)), camera->GetDepthRaster());
    EXPECT_EQ(CameraGetFrame(engine), camera->GetFrame()->GetEngineFrame());
    Raster* frameBuffer = CameraGetFrameBuffer(engine);
    Raster* depthBuffer = CameraGetDepthBuffer(engine);
    ASSERT_NE(frameBuffer, nullptr);
    ASSERT_NE(depthBuffer, nullptr);
    for (Raster* view : {frameBuffer, depthBuffer}) {
        EXPECT_NE(RasterGetParent(view), view);  // a view of another raster
        EXPECT_EQ(RasterGetWidth(view), 64);
        EXPECT_EQ(RasterGetHeight(view), 48);
        EXPECT_EQ(RasterGetWidth(RasterGetParent(view)), 64);
    }
    EXPECT_EQ(frameBuffer->type, RasterTypeCamera);
    EXPECT_EQ(depthBuffer->type, RasterTypeZBuffer);
    EXPECT_EQ(RasterGetParent(depthBuffer)->type, RasterTypeZBuffer);
    EXPECT_EQ(RasterGetCurrentContext(), frameBuffer);
    // Defaults.
    EXPECT_TRUE(camera->GetClearImage());
    EXPECT_FALSE(camera->IsFogEnabled());
    EXPECT_EQ(camera->GetFogType(), 1);
    EXPECT_EQ(camera->GetFogColor(), 0u);
    const uint8_t* clear = camera->GetClearColor();
    EXPECT_EQ(clear[0] | clear[1] | clear[2] | clear[3], 0);

    camera.reset();
    EXPECT_NE(RasterGetCurrentContext(), frameBuffer);
    // The two full-size rasters stay (they live until the display goes): each a record
    // and the driver's pixel format.
    EXPECT_EQ(LiveBlocks(), live + 4);
}

TEST_F(SceneCameraTest, TheOlderOfTwoCamerasDeletedFirstLeavesTheNewerOneDrawing) {
    // Each camera pushes its frame buffer; the older one goes while the newer one's is
    // pushed above it.
    auto older = std::make_unique<SceneCamera>(32, 24, 0, nullptr);
    ASSERT_NE(older->GetEngineCamera(), nullptr);
    KeepCameraRasters(*older);
    MakeCamera();
    Raster* newerFrameBuffer = CameraGetFrameBuffer(camera_->GetEngineCamera());
    older.reset();
    EXPECT_EQ(RasterGetCurrentContext(), newerFrameBuffer);
    EXPECT_EQ(camera_->Render(RecordingDeviceWindow(), nullptr), 0u);

    // The newer camera goes too: the stack falls back on nothing the older one left.
    RecordingDeviceClearCalls();
    camera_.reset();
    EXPECT_EQ(RasterGetCurrentContext(), nullptr);
    TakeError();
    const RecordedCall* setContext = FindStandard(StandardFunctionRasterSetContext);
    ASSERT_NE(setContext, nullptr);
    EXPECT_EQ(static_cast<const Raster*>(setContext->inOut)->flags, RasterDontAllocate);
    EXPECT_EQ(static_cast<const Raster*>(setContext->inOut)->width, 0);
}

TEST_F(SceneCameraTest, FrameRenderOrderWithAndWithoutFog) {
    struct Row {
        const char* name;
        bool fog;
        bool clearImage;
        bool list;
        std::vector<std::string> expected;
    };
    // The overlay: the depth states off, the figure printed with the character set (its
    // texture, filter and blend states, its screen quads, the depth states it puts back),
    // the oval filled with the untextured brush (its strip goes through immediate 3D,
    // not traced here), the copy of the current raster context, the depth states on;
    // then end and show. (Begin: the driver's immediate-3D camera hook turns the depth
    // test and writes on.)
    const std::vector<std::string> overlayAndEnd = {State(RenderStateZTest, 0),
                                                    State(RenderStateZWrite, 0),
                                                    State(RenderStateZTest, 0),
                                                    State(RenderStateZWrite, 0),
                                                    State(RenderStateTextureFilter, 1),
                                                    State(RenderStateTextureRaster, "texture"),
                                                    State(RenderStateSrcBlend, BlendSrcAlpha),
                                                    State(RenderStateDestBlend, BlendInvSrcAlpha),
                                                    "draw 2D",
                                                    State(RenderStateZTest, 0),
                                                    State(RenderStateZWrite, 0),
                                                    State(RenderStateTextureRaster, 0),
                                                    Function(StandardFunctionRasterRender),
                                                    State(RenderStateZTest, 1),
                                                    State(RenderStateZWrite, 1),
                                                    Function(StandardFunctionCameraEndRender),
                                                    Function(StandardFunctionRasterShow)};
    const std::vector<std::string> clearAndBegin = {
        Function(StandardFunctionCameraClear), Function(StandardFunctionCameraBeginRender),
        State(RenderStateZTest, 1), State(RenderStateZWrite, 1)};
    auto concat = [&](std::vector<std::string> states) {
        std::vector<std::string> all = clearAndBegin;
        all.insert(all.end(), states.begin(), states.end());
        all.insert(all.end(), overlayAndEnd.begin(), overlayAndEnd.end());
        return all;
    };
    const Row rows[] = {
        {"no fog, with a list", false, true, true,
         concat({State(RenderStateFogEnable, 0), State(RenderStateVertexAlpha, 1),
                 State(RenderStateDeferTranslucent, 1), State(RenderStateTextureRaster, 0),
                 State(RenderStateShadeMode, 77)})},
        // Fog: its colour (0x00RRGGBB) and type follow the enable.
        {"fog, with a list", true, true, true,
         concat({State(RenderStateFogEnable, 1), State(RenderStateFogColour, 1638400),
                 State(RenderStateFogType, 3), State(RenderStateVertexAlpha, 1),
                 State(RenderStateDeferTranslucent, 1), State(RenderStateTextureRaster, 0),
                 State(RenderStateShadeMode, 77)})},
        // Without a list no texture state and no list; depth alone is cleared.
        {"no fog, no list, depth only", false, false, false,
         concat({State(RenderStateFogEnable, 0), State(RenderStateVertexAlpha, 1),
                 State(RenderStateDeferTranslucent, 1)})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        camera_->SetFogEnabled(row.fog);
        camera_->SetFogType(3);
        camera_->SetBackgroundColor(0.1f, 0.0f, 0.5f);  // (25, 0, 127): 0x19007F
        camera_->SetClearColor(0.1f, 0.0f, 0.0f);       // the fog colour is not touched
        camera_->SetClearImage(row.clearImage);
        ProbeObject probe(CameraFrame());
        SceneObjectList list;
        list.Add(&probe);
        RecordingDeviceClearCalls();
        ASSERT_EQ(camera_->Render(RecordingDeviceWindow(), row.list ? &list : nullptr), 0u);
        std::vector<std::string> expected = row.expected;
        if (row.fog)
            expected[5] = State(RenderStateFogColour, 0x19007F);
        EXPECT_EQ(Trace(), expected);

        const RecordedCall* clear = FindStandard(StandardFunctionCameraClear);
        ASSERT_NE(clear, nullptr);
        EXPECT_EQ(clear->out, camera_->GetEngineCamera());
        EXPECT_EQ(clear->in, static_cast<int32_t>(row.clearImage ? 3 : 2));
        const uint8_t* colour = static_cast<const uint8_t*>(clear->inOut);
        EXPECT_EQ(colour[0], 25);
        EXPECT_EQ(colour[1] | colour[2] | colour[3], 0);
        const RecordedCall* show = FindStandard(StandardFunctionRasterShow);
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->inOut, RecordingDeviceWindow());
        EXPECT_EQ(show->in, 1);
        EXPECT_EQ(probe.renders, row.list ? 1 : 0);
        camera_.reset();
    }
}

TEST_F(SceneCameraTest, TheRowsAreInEngineOrientationDuringTheRenderAndRestoredAfter) {
    ASSERT_NO_FATAL_FAILURE(MakeCamera());
    const Matrix before = *FrameGetMatrix(CameraFrame());
    ProbeObject probe(CameraFrame());
    SceneObjectList list;
    list.Add(&probe);
    ASSERT_EQ(camera_->Render(RecordingDeviceWindow(), &list), 0u);

    // During the render: right negated, up and at exchanged; the list after the world.
    ASSERT_EQ(probe.renders, 1);
    EXPECT_EQ(probe.rendering, camera_->GetEngineCamera());
    EXPECT_TRUE(SameRow(probe.right, Negated(before.right)));
    EXPECT_TRUE(SameRow(probe.up, before.at));
    EXPECT_TRUE(SameRow(probe.at, before.up));
    EXPECT_GT(probe.stages, 0u);  // the world was drawn first
    EXPECT_EQ(RecordingPipelinesGet()->stages.size(), probe.stages);
    // The camera's world matrix was built from those rows.
    const Matrix* world = FrameGetWorldMatrix(CameraFrame());
    EXPECT_NEAR(world->right.x, -before.right.x, 1e-6f);
    EXPECT_NEAR(world->up.y, before.at.y, 1e-6f);
    EXPECT_NEAR(world->at.z, before.up.z, 1e-6f);
    // After it: the rows as they were.
    const Matrix* after = FrameGetMatrix(CameraFrame());
    EXPECT_TRUE(SameRow(after->right, before.right));
    EXPECT_TRUE(SameRow(after->up, before.up));
    EXPECT_TRUE(SameRow(after->at, before.at));
    EXPECT_TRUE(SameRow(after->pos, before.pos));
}

TEST_F(SceneCameraTest, EachFailureStoresItsCodeAndRestoresTheRows) {
    struct Row {
        const char* name;
        uint32_t refused;  // the standard function the device refuses
        uint32_t code;
        bool drawn;        // the world and the list were drawn
        bool presented;    // the show was attempted
        bool leftCurrent;  // the engine keeps a camera whose begin the device refused
    };
    const Row rows[] = {
        {"clear", StandardFunctionCameraClear, SceneErrorCameraClear, false, false, false},
        {"begin render", StandardFunctionCameraBeginRender, SceneErrorBeginRender, false, false,
         true},
        {"present", StandardFunctionRasterShow, SceneErrorPresent, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(MakeCamera());
        const Matrix before = *FrameGetMatrix(CameraFrame());
        ProbeObject probe(CameraFrame());
        SceneObjectList list;
        list.Add(&probe);
        RecordingDeviceClearCalls();
        RecordingDeviceGet()->refuseStandard[row.refused] = true;
        EXPECT_EQ(camera_->Render(RecordingDeviceWindow(), &list), kStatusFailed);
        RecordingDeviceGet()->refuseStandard[row.refused] = false;
        TakeError();
        EXPECT_EQ(camera_->GetError().GetCode(), row.code);
        EXPECT_EQ(probe.renders, row.drawn ? 1 : 0);
        EXPECT_EQ(FindStandard(StandardFunctionRasterShow) != nullptr, row.presented);
        EXPECT_EQ(CameraGetCurrent(), row.leftCurrent ? camera_->GetEngineCamera() : nullptr);
        const Matrix* after = FrameGetMatrix(CameraFrame());
        EXPECT_TRUE(SameRow(after->right, before.right));
        EXPECT_TRUE(SameRow(after->up, before.up));
        EXPECT_TRUE(SameRow(after->at, before.at));
        camera_.reset();
    }
}

TEST_F(SceneCameraTest, ACameraWithoutEngineCameraOrWorldDrawsNothing) {
    // No engine camera.
    // The display cannot make the camera's background material.
    RecordingDeviceFailNext(PlatformCall::D3DCreateMaterial);
    SceneCamera orphan(32, 32, 0, nullptr);
    TakeError();
    ASSERT_EQ(orphan.GetEngineCamera(), nullptr);
    RecordingDeviceClearCalls();
    EXPECT_EQ(orphan.Render(RecordingDeviceWindow(), nullptr), kStatusFailed);
    EXPECT_EQ(orphan.GetError().GetCode(), SceneErrorNoCamera);
    EXPECT_TRUE(RecordingDeviceGet()->calls.empty());
    Line line{};
    EXPECT_EQ(orphan.GetPickLine({1.0f, 1.0f}, &line, false), kStatusFailed);
    EXPECT_EQ(orphan.SetNearClip(1.0f), kStatusFailed);

    // In no world, and in a world without engine world.
    SceneCamera outside(32, 32, 0, nullptr);
    KeepCameraRasters(outside);
    ASSERT_NE(outside.GetEngineCamera(), nullptr);
    RecordingDeviceClearCalls();
    EXPECT_EQ(outside.Render(RecordingDeviceWindow(), nullptr), kStatusFailed);
    EXPECT_EQ(outside.GetError().GetCode(), SceneErrorNotInWorld);
    EXPECT_TRUE(RecordingDeviceGet()->calls.empty());
    EXPECT_EQ(outside.GetPickLine({1.0f, 1.0f}, &line, false), kStatusFailed);
    EXPECT_EQ(outside.Pick({1.0f, 1.0f}), nullptr);
    SceneWorld missing("missing.bsp", "");
    EXPECT_EQ(outside.AddToWorld(&missing), kStatusFailed);
    EXPECT_EQ(outside.GetWorld(), &missing);
    outside.GetError().SetCode(0);
    EXPECT_EQ(outside.Render(RecordingDeviceWindow(), nullptr), kStatusFailed);
    EXPECT_EQ(outside.GetError().GetCode(), SceneErrorNotInWorld);
    TakeError();
}

TEST_F(SceneCameraTest, BackgroundAndClearColours) {
    struct Row {
        float r, g, b;
        uint32_t fog;
        uint8_t clear[3];
    };
    const Row rows[] = {
        {0.0f, 0.0f, 0.1f, 0x00000019, {0, 0, 25}},
        {1.0f, 0.5f, 0.25f, 0x00FF7F3F, {255, 127, 63}},
        {0.999f, 0.0f, 0.004f, 0x00FE0001, {254, 0, 1}},
    };
    SceneCamera camera(8, 8, 0, nullptr);
    KeepCameraRasters(camera);
    for (const Row& row : rows) {
        EXPECT_EQ(camera.SetBackgroundColor(row.r, row.g, row.b), 0u);
        EXPECT_EQ(camera.GetFogColor(), row.fog);
        const uint8_t* clear = camera.GetClearColor();
        EXPECT_EQ(clear[0], row.clear[0]);
        EXPECT_EQ(clear[1], row.clear[1]);
        EXPECT_EQ(clear[2], row.clear[2]);
        EXPECT_EQ(clear[3], 0);
    }
    // The clear colour alone.
    camera.SetClearColor(0.0f, 1.0f, 0.0f);
    EXPECT_EQ(camera.GetClearColor()[1], 255);
    EXPECT_EQ(camera.GetFogColor(), 0x00FE0001u);
}

TEST_F(SceneCameraTest, ResizeRecutsTheViewsWithinTheConstructionSize) {
    SceneCamera camera(64, 48, 0, nullptr);
    KeepCameraRasters(camera);
    Raster* frameBuffer = CameraGetFrameBuffer(camera.GetEngineCamera());
    Raster* depthBuffer = CameraGetDepthBuffer(camera.GetEngineCamera());
    EXPECT_EQ(camera.Resize(65, 48), kStatusFailed);
    EXPECT_EQ(camera.Resize(64, 49), kStatusFailed);
    EXPECT_EQ(RasterGetWidth(frameBuffer), 64);
    EXPECT_EQ(RasterGetHeight(frameBuffer), 48);
    ASSERT_EQ(camera.Resize(32, 20), 0u);
    for (Raster* view : {frameBuffer, depthBuffer}) {
        EXPECT_EQ(RasterGetWidth(view), 32);
        EXPECT_EQ(RasterGetHeight(view), 20);
    }
    EXPECT_EQ(camera.GetWidth(), 64);
    EXPECT_EQ(camera.GetHeight(), 48);
    ASSERT_EQ(camera.Resize(64, 48), 0u);
    EXPECT_EQ(RasterGetWidth(depthBuffer), 64);
}

TEST_F(SceneCameraTest, PickLinesAreRelativeToTheWorldOrigin) {
    ASSERT_NO_FATAL_FAILURE(MakeCamera());
    camera_->GetFrame()->SetRotation(0.0f, 0.0f, 0.0f);
    camera_->SetNearClip(1.0f);
    camera_->SetFarClip(100.0f);
    ASSERT_EQ(camera_->Render(RecordingDeviceWindow(), nullptr),
              0u);  // the frustum follows the frame

    // The centre pixel's line runs along the camera's +Y from the near to the far plane.
    Line engine{};
    Line relative{};
    ASSERT_EQ(camera_->GetPickLine({32.0f, 24.0f}, &engine, true), 0u);
    ASSERT_EQ(camera_->GetPickLine({32.0f, 24.0f}, &relative, false), 0u);
    EXPECT_EQ(relative.start.x, engine.start.x - origin_.x);
    EXPECT_EQ(relative.start.y, engine.start.y - origin_.y);
    EXPECT_EQ(relative.start.z, engine.start.z - origin_.z);
    EXPECT_EQ(relative.end.x, engine.end.x - origin_.x);
    EXPECT_EQ(relative.end.z, engine.end.z - origin_.z);
    const float tolerance = 0.02f;
    EXPECT_NEAR(relative.start.x, 1.0f, tolerance);
    EXPECT_NEAR(relative.start.y, 2.0f + 1.0f, tolerance);
    EXPECT_NEAR(relative.start.z, 3.0f, tolerance);
    EXPECT_NEAR(relative.end.x, 1.0f, 100.0f * tolerance);
    EXPECT_NEAR(relative.end.y, 2.0f + 100.0f, 100.0f * tolerance);
    EXPECT_NEAR(relative.end.z, 3.0f, 100.0f * tolerance);

    // Pick asks the world along the engine line.
    FixedDistanceObject object(0.5f);
    ASSERT_EQ(object.AddToWorld(world_.get()), 0u);
    EXPECT_EQ(camera_->Pick({32.0f, 24.0f}), &object);
    EXPECT_EQ(object.questions, 1);
}

TEST_F(SceneCameraTest, AFrameOfItsOwnOrAGivenOneCarriesTheEngineCamera) {
    SceneFrame* frame = SceneFrame::Create(false, nullptr);
    SceneCamera camera(8, 8, 0, frame);
    KeepCameraRasters(camera);
    EXPECT_EQ(camera.GetFrame(), frame);
    EXPECT_EQ(CameraGetFrame(camera.GetEngineCamera()), frame->GetEngineFrame());
    SceneFrame* other = SceneFrame::Create(false, nullptr);
    ASSERT_EQ(camera.SetFrame(other), 0u);
    EXPECT_EQ(CameraGetFrame(camera.GetEngineCamera()), other->GetEngineFrame());
    ASSERT_EQ(camera.SetFrame(frame), 0u);
    delete other;
    EXPECT_EQ(camera.SetViewWindow(0.5f, 0.25f), 0u);
    EXPECT_EQ(CameraGetViewWindow(camera.GetEngineCamera())->y, 0.25f);
    EXPECT_EQ(camera.SetFogDistance(12.0f), 0u);
    EXPECT_EQ(CameraGetFogDistance(camera.GetEngineCamera()), 12.0f);
    EXPECT_EQ(camera.SetFarClip(500.0f), 0u);
    EXPECT_EQ(CameraGetFarClip(camera.GetEngineCamera()), 500.0f);
    camera.SetFrame(nullptr);
    delete frame;
}

using SceneLightTest = SceneCameraTest;

TEST_F(SceneLightTest, FlagsTable) {
    struct Row {
        const char* name;
        uint32_t start;
        bool models;  // SetAffectsModels (else SetAffectsWorld)
        bool on;
        uint32_t expected;
    };
    const Row rows[] = {
        {"world off", 3, false, false, 1},       {"world on", 1, false, true, 3},
        {"models off", 3, true, false, 2},       {"models on", 2, true, true, 3},
        {"models off twice", 2, true, false, 2}, {"world off from 2", 2, false, false, 0},
    };
    SceneLight light(LightTypePoint, nullptr);
    ASSERT_NE(light.GetEngineLight(), nullptr);
    EXPECT_EQ(light.GetFlags(), 3u);
    for (const Row& row : rows) {
        LightSetFlags(light.GetEngineLight(), row.start);
        // The copy is brought to the starting value through the operations themselves.
        light.SetAffectsModels((row.start & 1) != 0);
        light.SetAffectsWorld((row.start & 2) != 0);
        ASSERT_EQ(light.GetFlags(), row.start) << row.name;
        const uint32_t status =
            row.models ? light.SetAffectsModels(row.on) : light.SetAffectsWorld(row.on);
        EXPECT_EQ(status, 0u) << row.name;
        EXPECT_EQ(light.GetFlags(), row.expected) << row.name;
        EXPECT_EQ(LightGetFlags(light.GetEngineLight()), row.expected) << row.name;
    }
}

TEST_F(SceneLightTest, ALightOnItsFrameInTheWorld) {
    const int64_t live = LiveBlocks();
    {
        SceneFrame* frame = SceneFrame::Create(false, nullptr);
        auto light = std::make_unique<SceneLight>(LightTypeSpot, frame);
        Light* engine = light->GetEngineLight();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(LightGetType(engine), LightTypeSpot);
        EXPECT_EQ(LightGetFrame(engine), frame->GetEngineFrame());
        ASSERT_EQ(light->AddToWorld(world_.get()), 0u);
        EXPECT_NE(engine->worldLink.node.next, nullptr);

        const float rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        EXPECT_EQ(light->SetColor(rgba), 0u);
        EXPECT_EQ(light->SetColor(0.5f, 0.6f, 0.7f), 0u);
        const float* colour = light->GetColor();
        EXPECT_EQ(colour[0], 0.5f);
        EXPECT_EQ(colour[1], 0.6f);
        EXPECT_EQ(colour[2], 0.7f);
        EXPECT_EQ(colour[3], 0.4f);
        EXPECT_EQ(light->SetRadius(40.0f), 0u);
        EXPECT_EQ(LightGetRadius(engine), 40.0f);
        EXPECT_EQ(light->SetConeAngle(0.5f), 0u);
        EXPECT_NEAR(LightGetConeTangent(engine), std::tan(0.5f), 1e-6f);

        SceneFrame* other = SceneFrame::Create(false, nullptr);
        ASSERT_EQ(light->SetFrame(other), 0u);
        EXPECT_EQ(LightGetFrame(engine), other->GetEngineFrame());
        light.reset();  // leaves the world, destroyed
        EXPECT_TRUE(world_->GetObjects().empty());
        delete frame;
        delete other;
    }
    EXPECT_EQ(LiveBlocks(), live);

    // A light that could not be made refuses everything.
    SceneLight none(77, nullptr);
    TakeError();
    EXPECT_EQ(none.GetEngineLight(), nullptr);
    EXPECT_EQ(none.SetRadius(1.0f), kStatusFailed);
    EXPECT_EQ(none.SetAffectsWorld(false), kStatusFailed);
    EXPECT_EQ(none.GetColor(), nullptr);
    EXPECT_EQ(none.AddToWorld(world_.get()), kStatusFailed);
}

// A world whose file could not be read has no engine world: the camera, the light and
// the model are listed in it, say why the engine was left out, and leave it again when
// destroyed without touching an engine world; the camera draws and presents nothing.
TEST_F(SceneLightTest, WrappersInAWorldWithoutEngineWorldLeaveTheEngineAlone) {
    SceneWorld missing("missing.bsp", "");
    TakeError();
    ASSERT_EQ(missing.GetEngineWorld(), nullptr);
    const int64_t live = LiveBlocks();
    {
        SceneCamera camera(8, 8, 0, nullptr);
        KeepCameraRasters(camera);
        SceneLight light(LightTypePoint, nullptr);
        SceneGeometry geometry(3, 1, GeometryFormatLit);
        SceneModel model(nullptr, &geometry);
        ASSERT_NE(camera.GetEngineCamera(), nullptr);
        ASSERT_NE(light.GetEngineLight(), nullptr);
        ASSERT_TRUE(model.IsValid());
        const struct {
            const char* name;
            SceneObject* object;
        } rows[] = {{"camera", &camera}, {"light", &light}, {"model", &model}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.object->AddToWorld(&missing), kStatusFailed);
            EXPECT_EQ(row.object->GetError().GetCode(), SceneErrorNotInWorld);
            EXPECT_EQ(row.object->GetWorld(), &missing);
        }
        TakeError();
        EXPECT_EQ(missing.GetObjects().size(), 3u);
        EXPECT_EQ(CameraGetWorld(camera.GetEngineCamera()), nullptr);
        EXPECT_EQ(LightGetWorld(light.GetEngineLight()), nullptr);
        EXPECT_EQ(ModelInstanceGetWorld(model.GetEngineInstance()), nullptr);

        camera.GetError().SetCode(0);
        RecordingDeviceClearCalls();
        EXPECT_EQ(camera.Render(RecordingDeviceWindow(), nullptr), kStatusFailed);
        EXPECT_EQ(camera.GetError().GetCode(), SceneErrorNotInWorld);
        EXPECT_TRUE(RecordingDeviceGet()->calls.empty());
        TakeError();
    }
    EXPECT_TRUE(missing.GetObjects().empty());
    // Only the camera's two full-size rasters stay (until tear-down): each a record and
    // the driver's pixel format.
    EXPECT_EQ(LiveBlocks(), live + 4);
}

}  // namespace
