// Whole frames of the scene classes on the Direct3D driver, headless, read back from the
// presented frame: the engine, the world, the camera and one model that such tests share.
//
//   class LitModelTest : public DriverSceneTest {};
//   DriverScene scene(folder_);
//   SceneLight light(LightTypeAmbient, scene.Camera()->GetFrame());  // after the scene
//   scene.AddModel(object, 100.0f);
//   Image* frame = scene.Render();  // null on failure; the test destroys it
//
// What a test adds to the scene itself (a light, a skin) is declared after the scene, so
// that it goes first.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tests/support/temp_files.h"

class Object3D;
class SceneCamera;
class SceneGeometry;
class SceneModel;
class SceneTextureDictionary;
class SceneWorld;
struct Image;
struct Raster;

// The engine on the driver over the headless platform with the world library attached,
// the program's image readers, and every presented frame captured into folder_.
class DriverSceneTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TempFolder folder_;
};

// A world 1000 units wide around its origin, and a camera at the origin looking along +Y
// with +Z up: an 800 x 600 picture, the view window 0.4 x 0.3 at distance 1 (so that it
// spans the picture), clip planes at 1 and 1000, and the clear colour (0, 0, 25). The
// textures are read from the test's folder.
class DriverScene {
  public:
    static constexpr int32_t kWidth = 800;
    static constexpr int32_t kHeight = 600;
    static constexpr float kHalfWindowX = 0.4f;
    static constexpr float kHalfWindowY = 0.3f;
    // The model the tests draw: a square of this half side, this far ahead of the camera.
    static constexpr float kSquareHalfSide = 10.0f;
    static constexpr float kSquareDistance = 100.0f;

    explicit DriverScene(const TempFolder& folder);
    ~DriverScene();
    DriverScene(const DriverScene&) = delete;
    DriverScene& operator=(const DriverScene&) = delete;

    SceneWorld* World() const { return world_.get(); }
    SceneCamera* Camera() const { return camera_.get(); }

    // The object built into a geometry (with the scene's textures) and placed as a model
    // at distance straight ahead of the camera; one model a scene.
    SceneModel* AddModel(Object3D& object, float distance);

    // Renders and presents one frame; the frame as captured, or null when none was.
    Image* Render();

  private:
    std::unique_ptr<SceneTextureDictionary> textures_;
    std::unique_ptr<SceneWorld> world_;
    std::unique_ptr<SceneCamera> camera_;
    Raster* colourRaster_ = nullptr;
    Raster* depthRaster_ = nullptr;
    std::unique_ptr<SceneGeometry> geometry_;
    std::unique_ptr<SceneModel> model_;
};
