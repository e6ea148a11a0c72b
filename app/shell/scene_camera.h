// SceneCamera: the application's camera. It wraps an engine Camera with frame-buffer and
// depth rasters of its own, draws one whole frame (Render), and turns a pixel into a
// line through the scene (GetPickLine, Pick, PickFloor).
//
//   SceneCamera* camera = new SceneCamera(801, 601, 0, nullptr);  // its own frame
//   camera->AddToWorld(world);
//   camera->SetBackgroundColor(0.0f, 0.0f, 0.1f);   // clear colour and fog colour
//   camera->GetFrame()->SetPosition(x, y, z);
//   camera->Render(window, &extras);                // every frame
//
// The camera looks along its frame's local +Y axis with local +Z up: during a render the
// frame's modelling matrix is put into the engine's camera orientation (right negated,
// up and at exchanged) and put back afterwards, also when the render fails. Outside a
// render SceneFrame operations see the application's orientation.
//
// One render: clear (colour and depth, or depth alone with SetClearImage(false)), begin,
// the fog, vertex-alpha and deferred-translucency render states, the world, the object
// list (with no texture), the frame-rate overlay (below), end, present in the window.
// Failures store SceneErrorNoCamera, SceneErrorNotInWorld (also for a world without
// engine world), SceneErrorCameraClear, SceneErrorBeginRender or SceneErrorPresent and
// answer kStatusFailed; after a failed clear or begin nothing is drawn or presented.
//
// The rasters: full-size colour and depth rasters, and the frame and depth buffers the
// engine camera draws into, which are views of their rectangle (0, 0, width, height).
// Resize re-cuts the views, never beyond the size given at construction. The frame
// buffer becomes the current raster context at construction and stays so while the
// camera lives. The full-size rasters are not destroyed with the camera: they live until
// the display goes (the engine's stop), or their holder destroys them after the camera.
//
// The frame-rate overlay: every frame shows 1 / (seconds since the previous overlay),
// "%.02f", blue on yellow at pixel (1, 1) with the debug character set (the counter that
// HighResTimer reads; "inf" for two frames within a microsecond), then fills a white oval
// at toolkit (-1, -1, 1, 1) (off screen) and copies the current raster context onto
// itself at (100, 100) (which the driver refuses). The 2D toolkit, the character set,
// the brush and the oval are class-wide and belong to the last camera made: a new camera
// destroys the previous ones and opens the toolkit on itself; the owner destroys them and
// closes the toolkit when it goes (while the engine runs). A camera whose overlay went
// with a later camera draws neither figure nor oval. The toolkit's matrix stack is
// balanced after every frame.
//
// Without an engine camera every operation that needs it stores SceneErrorNoCamera and
// answers kStatusFailed (and the camera makes no overlay).
#pragma once

#include <cstdint>

#include "app/shell/scene_object.h"
#include "engine/core/math.h"

class Floor;
class SceneBoundedObject;
class SceneObjectList;
struct FloorPoint;
struct Camera;
struct Raster;

class SceneCamera : public SceneObject {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneObject::typeRecord};

    // The fog type at construction (the render state's value).
    static constexpr int32_t kDefaultFogType = 1;
    // Where the overlay copies the current raster context onto itself.
    static constexpr int32_t kOverlayCopyX = 100;
    static constexpr int32_t kOverlayCopyY = 100;

    SceneCamera(int32_t width, int32_t height, int32_t unused, SceneFrame* frame);
    ~SceneCamera() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    uint32_t SetFrame(SceneFrame* frame) override;
    // Lists the camera in the world and adds the engine camera to the engine world.
    uint32_t AddToWorld(SceneWorld* world) override;

    // Draws and presents one frame in the window (the device parameter of the present);
    // the list's active objects are drawn after the world when a list is given.
    uint32_t Render(void* window, SceneObjectList* list);
    // The line from the near plane to the far plane through the pixel; relative to the
    // world origin unless engine coordinates are asked for. kStatusFailed, no code, for a
    // camera in no world or without a ray.
    uint32_t GetPickLine(const Vec2& pixel, Line* out, bool engineCoordinates);
    // The bounded object nearest along the pixel's line, or null (also outside a world).
    SceneBoundedObject* Pick(const Vec2& pixel);
    // The floor point under the pixel: where its line (world coordinates) first meets the
    // floor. False, out untouched, for a camera without a line or a line that misses.
    bool PickFloor(const Vec2& pixel, const Floor& floor, FloorPoint& out);

    uint32_t SetNearClip(float distance);
    uint32_t SetFarClip(float distance);
    uint32_t SetFogDistance(float distance);
    uint32_t SetViewWindow(float width, float height);
    uint32_t SetFogEnabled(bool enabled);
    uint32_t SetFogType(int32_t type);
    uint32_t SetClearImage(bool clearImage);
    // Channels in 0..1: the clear colour and the fog colour 0x00RRGGBB, each channel
    // (int)(c * 255).
    uint32_t SetBackgroundColor(float red, float green, float blue);
    // The clear colour alone.
    uint32_t SetClearColor(float red, float green, float blue);
    // Re-cuts both views to (0, 0, width, height); kStatusFailed, nothing changed, beyond
    // the construction size.
    uint32_t Resize(int32_t width, int32_t height);

    Camera* GetEngineCamera() const { return camera_; }
    // The full-size rasters the views are cut from; they outlive the camera.
    Raster* GetColourRaster() const { return colourRaster_; }
    Raster* GetDepthRaster() const { return depthRaster_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    const uint8_t* GetClearColor() const { return clearColour_; }
    uint32_t GetFogColor() const { return fogColour_; }
    int32_t GetFogType() const { return fogType_; }
    bool IsFogEnabled() const { return fogEnabled_; }
    bool GetClearImage() const { return clearImage_; }

    // The overlay drawn over every frame, inside the render: the frame rate since the
    // previous overlay in the top-left corner (blue on yellow), the white oval, and a
    // copy of the current raster context onto itself at (100, 100), with the depth test
    // and write off around it. Figure and oval only for the camera that owns the overlay.
    static void DrawFrameRate();

  private:
    // Makes the class-wide overlay objects for this camera, the previous owner's
    // destroyed first; and destroys them with the toolkit (scene_camera_overlay.cpp).
    void OpenOverlay();
    static void CloseOverlay();
    bool OwnsOverlay() const;
    // The engine camera, or null after storing SceneErrorNoCamera.
    Camera* EngineCameraOrFail();
    // Puts the frame's modelling matrix into the engine's camera orientation.
    void EnterEngineOrientation();
    void LeaveEngineOrientation();

    Raster* colourRaster_ = nullptr;
    Raster* frameBuffer_ = nullptr;
    bool clearImage_ = true;
    uint8_t clearColour_[4] = {0, 0, 0, 0};
    Raster* depthRaster_ = nullptr;
    Raster* depthBuffer_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    Camera* camera_ = nullptr;
    bool fogEnabled_ = false;
    int32_t fogType_ = kDefaultFogType;
    uint32_t fogColour_ = 0;
    // The rows kept while the frame is in engine orientation.
    Vec3 keptRight_{};
    Vec3 keptUp_{};
    Vec3 keptAt_{};
};
