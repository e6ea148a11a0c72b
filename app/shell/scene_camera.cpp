/*
 * Wraps an engine camera and its rasters as a scene object, draws frames with it and turns pixels
 * into lines through the scene. The constructor builds the camera, its buffers and the overlay,
 * and AddToWorld then has to link it to an engine world before Render or picking can succeed. Clip
 * distances, fog distance and view window go straight to the engine camera, while the fog switch,
 * type and colours are only stored and are read by the next Render. Picking builds one line per
 * pixel, then hands it to the world in engine coordinates or to a floor in world coordinates.
 */
#include "app/shell/scene_camera.h"

#include "app/navigation/engine_conversions.h"
#include "app/navigation/floor.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_frame.h"
#include "app/shell/scene_world.h"
#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/frames.h"
#include "engine/core/rasters.h"
#include "engine/world/picking.h"
#include "engine/world/world_link.h"
#include "engine/world/worlds.h"

namespace {

// Folds "no world" and "a world without engine world" into one null, so callers need a single
// check.
World* EngineWorldOf(SceneWorld* world) {
    return world != nullptr ? world->GetEngineWorld() : nullptr;
}

// Truncates instead of rounding: 0.5 gives 127 and 1.0 gives 255. Nothing is clamped, so channels
// have to arrive in 0..1.
uint8_t ChannelByte(float channel) {
    return static_cast<uint8_t>(static_cast<int32_t>(channel * 255.0f));
}

// A raster without pixels of its own, to be cut from a full-size one.
Raster* CreateView(RasterType type) {
    // The size stays zero here; RasterSubRaster gives the view its rectangle and its pixels later.
    return RasterCreate(0, 0, 0, static_cast<uint32_t>(type) | RasterDontAllocate);
}

}  // namespace

SceneCamera::SceneCamera(int32_t width, int32_t height, int32_t, SceneFrame* frame)
    : SceneObject(frame), width_(width), height_(height) {
    // Without an engine camera the constructor stops, so rasters and overlay stay unmade and
    // camera_ stays null, which the other methods test for.
    camera_ = CameraCreate();
    if (camera_ == nullptr)
        return;
    const Rect whole{0, 0, width, height};
    colourRaster_ = RasterCreate(width, height, 0, RasterTypeCamera);
    frameBuffer_ = CreateView(RasterTypeCamera);
    if (colourRaster_ != nullptr && frameBuffer_ != nullptr)
        RasterSubRaster(frameBuffer_, colourRaster_, &whole);
    CameraSetFrameBuffer(camera_, frameBuffer_);
    depthRaster_ = RasterCreate(width, height, 0, RasterTypeZBuffer);
    depthBuffer_ = CreateView(RasterTypeZBuffer);
    if (depthRaster_ != nullptr && depthBuffer_ != nullptr)
        RasterSubRaster(depthBuffer_, depthRaster_, &whole);
    CameraSetDepthBuffer(camera_, depthBuffer_);
    // The base constructor took the frame before the engine camera existed, so the two are joined
    // here.
    if (GetFrame() != nullptr && GetFrame()->GetEngineFrame() != nullptr)
        CameraSetFrame(camera_, GetFrame()->GetEngineFrame());
    if (frameBuffer_ != nullptr)
        RasterPushContext(frameBuffer_);
    // Comes last because the toolkit opens on camera_, which has its buffers and frame by now.
    OpenOverlay();
}

SceneCamera::~SceneCamera() {
    if (camera_ == nullptr)
        return;
    // The toolkit draws for this camera: it closes before the camera goes.
    if (OwnsOverlay())
        CloseOverlay();
    // The camera leaves the engine world before it is destroyed, so that the world does not keep a
    // pointer to it.
    if (World* world = EngineWorldOf(GetWorld()))
        WorldRemoveCamera(world, camera_);
    // Destroying the frame buffer takes it out of the raster context stack, also when a
    // later camera's frame buffer was pushed above it.
    if (Raster* view = CameraGetFrameBuffer(camera_))
        RasterDestroy(view);
    if (Raster* view = CameraGetDepthBuffer(camera_))
        RasterDestroy(view);
    CameraDestroy(camera_);
}

Camera* SceneCamera::EngineCameraOrFail() {
    if (camera_ == nullptr)
        Fail(SceneErrorNoCamera);
    return camera_;
}

// The engine camera follows only a frame that has an engine frame; the status is the base class's
// in every case.
uint32_t SceneCamera::SetFrame(SceneFrame* frame) {
    if (camera_ != nullptr && frame != nullptr && frame->GetEngineFrame() != nullptr)
        CameraSetFrame(camera_, frame->GetEngineFrame());
    return SceneObject::SetFrame(frame);
}

uint32_t SceneCamera::AddToWorld(SceneWorld* world) {
    if (SceneObject::AddToWorld(world) != kStatusOk)
        return kStatusFailed;
    Camera* camera = EngineCameraOrFail();
    if (camera == nullptr)
        return kStatusFailed;
    World* engineWorld = EngineWorldOf(world);
    if (engineWorld == nullptr)
        return Fail(SceneErrorNotInWorld);
    WorldAddCamera(engineWorld, camera);
    return kStatusOk;
}

// Needs a frame with an engine frame, which Render checks first. Identity rows become right (-1,
// 0, 0), up (0, 0, 1) and at (0, 1, 0). Negating one row and exchanging two each flip the
// handedness, so together they keep it, and the position row is not touched.
void SceneCamera::EnterEngineOrientation() {
    Frame* frame = GetFrame()->GetEngineFrame();
    Matrix* m = FrameGetMatrix(frame);
    keptRight_ = m->right;
    keptUp_ = m->up;
    keptAt_ = m->at;
    m->right = {-keptRight_.x, -keptRight_.y, -keptRight_.z};
    m->up = keptAt_;
    m->at = keptUp_;
    // The world matrix is rebuilt from these rows at the begin render's sync.
    FrameMarkDirty(frame);
}

// Writes the kept rows back without marking the frame dirty, so this step alone requests no
// rebuild of the world matrix.
void SceneCamera::LeaveEngineOrientation() {
    Matrix* m = FrameGetMatrix(GetFrame()->GetEngineFrame());
    m->right = keptRight_;
    m->up = keptUp_;
    m->at = keptAt_;
}

uint32_t SceneCamera::Render(void* window, SceneObjectList* list) {
    Camera* camera = EngineCameraOrFail();
    if (camera == nullptr)
        return kStatusFailed;
    World* world = EngineWorldOf(GetWorld());
    if (world == nullptr || GetFrame() == nullptr || GetFrame()->GetEngineFrame() == nullptr)
        return Fail(SceneErrorNotInWorld);

    // From here on every return must first pass LeaveEngineOrientation. A second enter without it
    // would keep the turned rows as if they were the application's.
    EnterEngineOrientation();
    const uint32_t clearFlags = CameraClearZ | (clearImage_ ? CameraClearImage : 0u);
    if (CameraClear(camera, clearColour_, clearFlags) == nullptr) {
        LeaveEngineOrientation();
        return Fail(SceneErrorCameraClear);
    }
    if (CameraBeginRender(camera) == nullptr) {
        LeaveEngineOrientation();
        return Fail(SceneErrorBeginRender);
    }
    // Render states belong to the device and not to a camera, so each render sets them again;
    // otherwise another camera's fog would carry over. Colour and type matter only while fog is
    // on.
    RenderStateSet(RenderStateFogEnable, fogEnabled_ ? 1 : 0);
    if (fogEnabled_) {
        RenderStateSet(RenderStateFogColour, fogColour_);
        RenderStateSet(RenderStateFogType, static_cast<uintptr_t>(fogType_));
    }
    RenderStateSet(RenderStateVertexAlpha, 1);
    RenderStateSet(RenderStateDeferTranslucent, 1);
    WorldRender(world);
    if (list != nullptr) {
        // The world leaves its last texture bound, and untextured lines would be drawn with it.
        RenderStateSet(RenderStateTextureRaster, 0);
        list->RenderAll();
    }
    // Runs after the list so that the figure lies on top, and before the end because it asks the
    // engine for the current camera. It also turns depth test and write back on, which a line list
    // leaves off.
    DrawFrameRate();
    CameraEndRender(camera);
    // Restored before presenting, so a failed present also leaves the application's orientation in
    // place.
    LeaveEngineOrientation();
    if (CameraPresent(camera, window, CameraPresentWaitForRetrace) == nullptr)
        return Fail(SceneErrorPresent);
    return kStatusOk;
}

uint32_t SceneCamera::GetPickLine(const Vec2& pixel, Line* out, bool engineCoordinates) {
    if (camera_ == nullptr || GetWorld() == nullptr)
        return kStatusFailed;
    if (CameraComputePixelRay(camera_, out, &pixel) == nullptr)
        return kStatusFailed;
    // The engine's ray includes the world origin. Taking it off both ends shifts the line without
    // turning it: with an origin x of 100, an engine x of 130 becomes 30.
    if (!engineCoordinates) {
        Vector3 origin;
        GetWorld()->GetOrigin(origin);
        for (Vec3* end : {&out->start, &out->end}) {
            end->x -= origin.x;
            end->y -= origin.y;
            end->z -= origin.z;
        }
    }
    return kStatusOk;
}

SceneBoundedObject* SceneCamera::Pick(const Vec2& pixel) {
    Line line{};
    if (GetPickLine(pixel, &line, true) != kStatusOk)
        return nullptr;
    // A successful GetPickLine has already shown that the world is not null.
    return GetWorld()->FindNearest(line);
}

bool SceneCamera::PickFloor(const Vec2& pixel, const Floor& floor, FloorPoint& out) {
    Line line{};
    if (GetPickLine(pixel, &line, false) != kStatusOk)
        return false;
    return floor.IntersectSegment(
        Segment3{Vector3FromEngine(line.start), Vector3FromEngine(line.end)}, out);
}

// This and the next three setters store SceneErrorNoCamera for a missing camera, but a value the
// engine refuses gives kStatusFailed with no code stored here.
uint32_t SceneCamera::SetNearClip(float distance) {
    Camera* camera = EngineCameraOrFail();
    return camera != nullptr && CameraSetNearClip(camera, distance) ? kStatusOk : kStatusFailed;
}

uint32_t SceneCamera::SetFarClip(float distance) {
    Camera* camera = EngineCameraOrFail();
    return camera != nullptr && CameraSetFarClip(camera, distance) ? kStatusOk : kStatusFailed;
}

uint32_t SceneCamera::SetFogDistance(float distance) {
    Camera* camera = EngineCameraOrFail();
    return camera != nullptr && CameraSetFogDistance(camera, distance) ? kStatusOk : kStatusFailed;
}

uint32_t SceneCamera::SetViewWindow(float width, float height) {
    Camera* camera = EngineCameraOrFail();
    const Vec2 window{width, height};
    return camera != nullptr && CameraSetViewWindow(camera, &window) ? kStatusOk : kStatusFailed;
}

uint32_t SceneCamera::SetFogEnabled(bool enabled) {
    fogEnabled_ = enabled;
    return kStatusOk;
}

uint32_t SceneCamera::SetFogType(int32_t type) {
    fogType_ = type;
    return kStatusOk;
}

uint32_t SceneCamera::SetClearImage(bool clearImage) {
    clearImage_ = clearImage;
    return kStatusOk;
}

uint32_t SceneCamera::SetBackgroundColor(float red, float green, float blue) {
    // Must run first, because the fog colour is packed from the bytes it stores: (1, 0.5, 0) gives
    // 255, 127, 0 and so 0x00FF7F00.
    SetClearColor(red, green, blue);
    fogColour_ = static_cast<uint32_t>(clearColour_[0]) << 16 |
                 static_cast<uint32_t>(clearColour_[1]) << 8 | clearColour_[2];
    return kStatusOk;
}

uint32_t SceneCamera::SetClearColor(float red, float green, float blue) {
    clearColour_[0] = ChannelByte(red);
    clearColour_[1] = ChannelByte(green);
    clearColour_[2] = ChannelByte(blue);
    clearColour_[3] = 0;
    return kStatusOk;
}

uint32_t SceneCamera::Resize(int32_t width, int32_t height) {
    // width_ and height_ keep the construction size and are never updated here, so a view cut from
    // 801 x 601 to 400 x 300 can grow back to 801 x 601. Zero is accepted.
    if (width < 0 || height < 0 || width > width_ || height > height_)
        return kStatusFailed;
    if (EngineCameraOrFail() == nullptr)
        return kStatusFailed;
    const Rect rect{0, 0, width, height};
    if (frameBuffer_ != nullptr && colourRaster_ != nullptr)
        RasterSubRaster(frameBuffer_, colourRaster_, &rect);
    if (depthBuffer_ != nullptr && depthRaster_ != nullptr)
        RasterSubRaster(depthBuffer_, depthRaster_, &rect);
    return kStatusOk;
}
