// The whole-frame scene on the driver: engine, world, camera and model.
#include "tests/app/shell/driver_scene.h"

#include "app/datafiles/object3d.h"
#include "app/shell/scene_camera.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_texture.h"
#include "app/shell/scene_world.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/world/world_library.h"
#include "platform/win32/win32_testing.h"
#include "tests/app/shell/scene_test.h"
#include "tests/support/d3d/driver_fixture.h"

void DriverSceneTest::SetUp() {
    DriverEngineOptions options;
    options.afterInit = WorldLibraryAttach;
    // On failure the assertion leaves SetUp at once, but TearDown still runs, as GoogleTest calls
    // it either way.
    ASSERT_TRUE(DriverEngineStart(options));
    SceneRegisterImageReaders();
    PlatformSetCapturePath(folder_.Path("frame%d.png"));
}

void DriverSceneTest::TearDown() {
    // Capturing stops here because folder_, a member, is removed only after TearDown returns.
    PlatformSetCapturePath("");
    DriverTakeError();
    DriverEngineShutDown();
}

DriverScene::DriverScene(const TempFolder& folder)
    : textures_(std::make_unique<SceneTextureDictionary>()),
      world_(std::make_unique<SceneWorld>(
          BBox{{500.0f, 500.0f, 500.0f}, {-500.0f, -500.0f, -500.0f}})) {
    textures_->SetPath(folder.Path("").c_str());
    EXPECT_TRUE(world_->IsValid());
    camera_ = std::make_unique<SceneCamera>(kWidth, kHeight, 0, nullptr);
    // The camera leaves its full-size rasters to the display's end: the scene destroys them.
    colourRaster_ = camera_->GetColourRaster();
    // Both raster pointers are fetched now because the destructor needs them after the camera is
    // gone.
    depthRaster_ = camera_->GetDepthRaster();
    EXPECT_EQ(camera_->AddToWorld(world_.get()), 0u);
    camera_->SetBackgroundColor(0.0f, 0.0f, 0.1f);
    // 0.4 to 0.3 matches 800 to 600, so pixels are square: at distance 100 the half width is 40
    // units, and a half side of 10 covers 100 pixels.
    camera_->SetViewWindow(kHalfWindowX, kHalfWindowY);
    camera_->SetNearClip(1.0f);
    camera_->SetFarClip(1000.0f);
    camera_->GetFrame()->SetPosition(0.0f, 0.0f, 0.0f);
}

// The order matters: the model goes before the geometry it was built on, the camera before its
// rasters, and the world and textures after what used them.
DriverScene::~DriverScene() {
    model_.reset();
    geometry_.reset();
    camera_.reset();
    RasterDestroy(colourRaster_);
    RasterDestroy(depthRaster_);
    world_.reset();
    textures_.reset();
}

// Call it once per scene: geometry_ is replaced before model_, so a second call would destroy the
// geometry under the earlier model.
SceneModel* DriverScene::AddModel(Object3D& object, float distance) {
    SceneGeometry* built = nullptr;
    EXPECT_EQ(SceneGeometry::CreateFromObject3D(&object, &built, textures_.get()), 0u);
    geometry_.reset(built);
    if (geometry_ == nullptr)
        return nullptr;
    EXPECT_EQ(geometry_->Unlock(), 0u);
    model_ = std::make_unique<SceneModel>(nullptr, geometry_.get());
    EXPECT_TRUE(model_->IsValid());
    EXPECT_EQ(model_->AddToWorld(world_.get()), 0u);
    model_->GetFrame()->SetPosition(0.0f, distance, 0.0f);
    return model_.get();
}

// Exactly one new capture must appear, so an earlier frame is never returned as this one; the
// caller owns the image.
Image* DriverScene::Render() {
    const size_t capturesBefore = PlatformCapturesWritten().size();
    EXPECT_EQ(camera_->Render(*DriverTestWindowHandle(), nullptr), 0u);
    if (PlatformCapturesWritten().size() != capturesBefore + 1)
        return nullptr;
    return ImageReadPng(PlatformCapturesWritten().back().c_str());
}
