// Cameras: the objects through which the engine renders.
//
// A camera hangs on a frame, whose world matrix places it, and holds the frame-buffer
// and depth rasters, the view window and offset, the clip and fog distances and,
// rebuilt whenever its frame is synchronised, a view matrix, six frustum planes, eight
// frustum corners and their bounding box. One picture is rendered as
//   CameraClear, CameraBeginRender, drawing, CameraEndRender, CameraPresent.
// Begin and end run through callbacks stored in the camera, so that another module can
// wrap them (the defaults stay callable).
//
// The camera module is core module 0x405; cameras exist from EngineStart to EngineStop.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/plugins.h"

struct Raster;
struct Camera;

using CameraProjection = uint32_t;
constexpr CameraProjection CameraProjectionPerspective = 1;
constexpr CameraProjection CameraProjectionParallel = 2;

// CameraClear flags.
constexpr uint32_t CameraClearImage = 1;  // the frame buffer, to the colour
constexpr uint32_t CameraClearZ = 2;      // the depth buffer
// CameraPresent flags.
constexpr uint32_t CameraPresentWaitForRetrace = 1;

// CameraTestSphere results.
enum FrustumTestResult : int32_t {
    FrustumOutside = 0,
    FrustumCrossing = 1,
    FrustumInside = 2,
};

// (camera) -> the camera, or null on failure.
using CameraRenderCallback = Camera* (*)(Camera* camera);

// A point p is outside when normal . p - distance > 0. The selectors index a BBox (0
// the maximum corner, 1 the minimum) per axis to give the box corner that lies least
// far along the normal: 1 where the normal's component has its sign bit clear.
struct FrustumPlane {
    Vec3 normal;  // outward
    float distance;
    uint8_t selectors[3];
    uint8_t spare;
};

struct Camera {
    FramedObject object;  // type 4; parent: the camera's frame; sync: CameraSync
    CameraProjection projection;
    CameraRenderCallback beginRender;
    CameraRenderCallback endRender;
    Matrix viewMatrix;  // world to view: x and y on a 0-1 scale across the window, z the depth
    Raster* frameBuffer;
    Raster* depthBuffer;
    Vec2 viewWindow;  // half-width and half-height of the window at distance 1
    Vec2 reciprocalViewWindow;
    Vec2 viewOffset;
    float nearClip;
    float farClip;
    float fogDistance;
    float depthScale;  // screen depth = depthScale * z' + depthShift (see CameraUpdateZScale)
    float depthShift;
    uint64_t modelSetStamp;  // the world library's; the camera module never touches it
    uint8_t updateCounter;
    FrustumPlane frustumPlanes[6];  // far, near, -right, +up, +right, -up sides
    BBox frustumBox;
    // Near corners 0-3, far corners 4-7, each in the order (+right, +up), (-right, +up),
    // (-right, -up), (+right, -up).
    Vec3 frustumCorners[8];
    // Camera plugin data follows.
};
static_assert(std::is_trivially_copyable_v<Camera> && std::is_standard_layout_v<Camera>);

Camera* CameraCreate();
// A new camera on the source's frame with its callbacks, window, offset, clip and fog
// distances, rasters and projection; its view matrix and frustum follow at the frame's
// next synchronisation.
Camera* CameraClone(const Camera* source);
int32_t CameraDestroy(Camera* camera);

Camera* CameraSetFrame(Camera* camera, Frame* frame);
Frame* CameraGetFrame(const Camera* camera);
Camera* CameraSetFrameBuffer(Camera* camera, Raster* raster);
Raster* CameraGetFrameBuffer(const Camera* camera);
Camera* CameraSetDepthBuffer(Camera* camera, Raster* raster);
Raster* CameraGetDepthBuffer(const Camera* camera);
Camera* CameraSetViewWindow(Camera* camera, const Vec2* window);
const Vec2* CameraGetViewWindow(const Camera* camera);
Camera* CameraSetViewOffset(Camera* camera, const Vec2* offset);
const Vec2* CameraGetViewOffset(const Camera* camera);
// The frustum takes a new clip distance at the frame's next synchronisation.
Camera* CameraSetNearClip(Camera* camera, float distance);
float CameraGetNearClip(const Camera* camera);
Camera* CameraSetFarClip(Camera* camera, float distance);
float CameraGetFarClip(const Camera* camera);
Camera* CameraSetFogDistance(Camera* camera, float distance);
float CameraGetFogDistance(const Camera* camera);
// 1 or 2; anything else is refused (ErrorInvalidParameter) and changes nothing.
Camera* CameraSetProjection(Camera* camera, CameraProjection projection);
CameraProjection CameraGetProjection(const Camera* camera);
const Matrix* CameraGetViewMatrix(const Camera* camera);
uint8_t CameraGetUpdateCounter(const Camera* camera);

// Through the camera's callbacks.
Camera* CameraBeginRender(Camera* camera);
Camera* CameraEndRender(Camera* camera);
// The callbacks a new camera gets.
Camera* CameraDefaultBeginRender(Camera* camera);
Camera* CameraDefaultEndRender(Camera* camera);
// The camera between its begin and end render, else null.
Camera* CameraGetCurrent();

// colour: 4 bytes red, green, blue, alpha; flags: CameraClearImage | CameraClearZ.
Camera* CameraClear(Camera* camera, const uint8_t* colour, uint32_t flags);
// Shows the frame buffer; the device parameter (the window) and flags go to the device.
Camera* CameraPresent(Camera* camera, void* deviceParameter, uint32_t flags);

FrustumTestResult CameraTestSphere(const Camera* camera, const Sphere* sphere);

// The camera's sync callback: rebuilds the view matrix, the frustum and its box.
FramedObject* CameraSync(FramedObject* object);
// Depth scale and shift from the clip distances and the device's screen depths.
Camera* CameraUpdateZScale(Camera* camera);

int32_t CameraRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopy copy);
int32_t CameraGetPluginOffset(uint32_t pluginId);
