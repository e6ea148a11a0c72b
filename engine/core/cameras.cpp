// The camera module (core module 0x405): camera records, their setters, rendering
// through the device, the view matrix and the frustum.
#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/memory.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/core_modules.h"
#include "engine/core/engine.h"
#include "engine/core/rasters.h"

// Creates cameras, stores their settings and turns those settings into a view matrix, a frustum
// and a depth mapping. The setters only record values: window, offset and projection changes mark
// the camera's frame dirty, and CameraSync later rebuilds the matrix, planes, corners and box from
// the frame's world matrix. The depth scale and shift do not depend on the frame, so they are
// recomputed at once when a clip distance or the projection changes. Rendering goes through the
// callbacks held in the camera; the default begin makes the camera current and synchronises dirty
// frames before it calls the device, and the default end clears the current camera again. A begin
// must therefore come after the setters whose effect the picture needs.
CoreModuleState coreModuleCamera = CoreModuleStateInitial;

namespace {

constexpr int32_t kCamerasPerBlock = 4;

struct CameraModuleData {
    FreeList* cameras;
};

// The registry starts from the size of the plain Camera, so plugin data is laid out after the
// struct's own fields.
PluginRegistry cameraRegistry = PluginRegistryMake(sizeof(Camera));

// 0.05 exactly as the float the camera module has always used.
const float kDefaultNearClip = std::bit_cast<float>(0x3D4CCCCDu);
// How far inside the device's depth range the clip planes land (0.01 %).
const float kDepthMargin = std::bit_cast<float>(0x38D1B717u);

CameraModuleData* ModuleData() {
    return CoreModuleData<CameraModuleData>(coreModuleCamera);
}

Frame* FrameOf(const Camera* camera) {
    return static_cast<Frame*>(camera->object.header.parent);
}

// A camera without a frame has nothing to mark. Its new settings are still stored, and they reach
// the matrix and frustum once a frame is attached and synchronised.
void MarkFrameDirty(Camera* camera) {
    if (Frame* frame = FrameOf(camera))
        FrameMarkDirty(frame);
}

// The counter is 8 bits wide and wraps from 255 to 0, so a reader should compare it for inequality
// with a remembered value and not for order.
Camera* Advanced(Camera* camera) {
    ++camera->updateCounter;
    return camera;
}

Vec3 Neg(const Vec3& v) {
    return {-v.x, -v.y, -v.z};
}

void SetPlane(FrustumPlane* plane, const Vec3& normal, float distance) {
    plane->normal = normal;
    plane->distance = distance;
    // A clear sign bit picks the minimum corner (1), a set one the maximum (0). For the normal
    // (0.6, -0.8, 0) the selectors are 1, 0, 1: minimum x, maximum y, minimum z. If that corner is
    // outside the plane, the whole box is.
    plane->selectors[0] = std::signbit(normal.x) ? 0 : 1;
    plane->selectors[1] = std::signbit(normal.y) ? 0 : 1;
    plane->selectors[2] = std::signbit(normal.z) ? 0 : 1;
    plane->spare = 0;
}

// A side plane through corner `through`, its normal made unit length.
void SetSidePlane(FrustumPlane* plane, const Vec3& a, const Vec3& b, const Vec3& through) {
    Vec3 normal = Vec3Cross(a, b);
    // Normalising comes before the dot product so that the stored distance is in world units.
    // CameraTestSphere compares it directly with a radius and needs unit normals.
    Vec3NormalizeFast(&normal, &normal);
    SetPlane(plane, normal, Vec3Dot(normal, through));
}

void BuildViewMatrix(Camera* camera, const Matrix& world) {
    const Vec3& r = world.right;
    const Vec3& u = world.up;
    const Vec3& a = world.at;
    const Vec3& p = world.pos;
    const float rx = camera->reciprocalViewWindow.x;
    const float ry = camera->reciprocalViewWindow.y;
    const float ox = camera->viewOffset.x;
    const float oy = camera->viewOffset.y;
    const float sx = -rx / 2.0f;
    const float sy = -ry / 2.0f;
    float tx, ty;
    // Perspective results are later divided by depth, so the centring 0.5 is multiplied by depth
    // through the at axis. Parallel results are not divided, so there the 0.5 stays in the
    // position row and the at axis carries only the shear from the offset.
    if (camera->projection == CameraProjectionPerspective) {
        tx = 0.5f + ox * rx / 2.0f;
        ty = 0.5f - oy * ry / 2.0f;
    } else {
        tx = ox * rx / 2.0f;
        ty = -oy * ry / 2.0f;
    }
    const Vec3 x = Vec3Add(Vec3Scale(r, sx), Vec3Scale(a, tx));
    const Vec3 y = Vec3Add(Vec3Scale(u, sy), Vec3Scale(a, ty));
    // The three vectors are the matrix's columns: a row vector p maps to (X.p, Y.p, A.p)
    // plus the position row.
    Matrix& view = camera->viewMatrix;
    view.right = {x.x, y.x, a.x};
    view.up = {x.y, y.y, a.y};
    view.at = {x.z, y.z, a.z};
    // Subtracting tx and ty here cancels the shear at distance 1: points on that plane keep their
    // place in the window whatever the view offset is.
    view.pos = {0.5f - tx - Vec3Dot(x, p), 0.5f - ty - Vec3Dot(y, p), -Vec3Dot(a, p)};
    MatrixUpdate(&view);
}

// Finds the eight corners first and derives the planes from them, so the corners must be complete
// before the first SetPlane. The corner order fixed by the directions array is relied on by each
// plane below.
void CameraBuildPerspectiveFrustum(Camera* camera, const Matrix& world) {
    const Vec3& r = world.right;
    const Vec3& u = world.up;
    const Vec3& a = world.at;
    const float wx = camera->viewWindow.x;
    const float wy = camera->viewWindow.y;
    const Vec3 directions[4] = {
        Vec3Add(Vec3Add(a, Vec3Scale(r, wx)), Vec3Scale(u, wy)),
        Vec3Add(Vec3Sub(a, Vec3Scale(r, wx)), Vec3Scale(u, wy)),
        Vec3Sub(Vec3Sub(a, Vec3Scale(r, wx)), Vec3Scale(u, wy)),
        Vec3Sub(Vec3Add(a, Vec3Scale(r, wx)), Vec3Scale(u, wy)),
    };
    // The eye sits off the frame's origin by the view offset.
    const Vec3 eye =
        Vec3Add(Vec3Scale(r, -camera->viewOffset.x), Vec3Scale(u, camera->viewOffset.y));
    const Vec3 origin = Vec3Add(world.pos, eye);
    Vec3* c = camera->frustumCorners;
    for (int k = 0; k < 4; ++k) {
        // This is the ray from the eye to a window corner at distance 1. It advances one unit
        // along the at axis, so scaling it by a clip distance lands exactly on that clip plane. At
        // distance 1 the eye's offset cancels out.
        const Vec3 toWindow = Vec3Sub(directions[k], eye);
        c[k] = Vec3Add(origin, Vec3Scale(toWindow, camera->nearClip));
        c[k + 4] = Vec3Add(origin, Vec3Scale(toWindow, camera->farClip));
    }
    FrustumPlane* planes = camera->frustumPlanes;
    SetPlane(&planes[0], a, Vec3Dot(a, c[4]));
    SetPlane(&planes[1], Neg(a), Vec3Dot(Neg(a), c[0]));
    // The order of the two edges makes the normal point outward; swapping them would turn it
    // inward. In camera axes with window 1, near 1 and far 2, c[1] is (-1, 1, 1), c[5] is (-2, 2,
    // 2) and c[6] is (-2, -2, 2). The edges (1, -1, -1) and (0, -4, 0) cross to (-4, 0, -4), which
    // points left and back, away from the view volume.
    SetSidePlane(&planes[2], Vec3Sub(c[1], c[5]), Vec3Sub(c[6], c[5]), c[1]);
    SetSidePlane(&planes[3], Vec3Sub(c[4], c[5]), Vec3Sub(c[1], c[5]), c[1]);
    SetSidePlane(&planes[4], Vec3Sub(c[3], c[7]), Vec3Sub(c[4], c[7]), c[3]);
    SetSidePlane(&planes[5], Vec3Sub(c[6], c[7]), Vec3Sub(c[3], c[7]), c[3]);
}

void CameraBuildParallelFrustum(Camera* camera, const Matrix& world) {
    const float wx = camera->viewWindow.x;
    const float wy = camera->viewWindow.y;
    const float n = camera->nearClip;
    const float f = camera->farClip;
    Vec3* c = camera->frustumCorners;
    const Vec3 local[8] = {{wx, wy, n}, {-wx, wy, n}, {-wx, -wy, n}, {wx, -wy, n},
                           {wx, wy, f}, {-wx, wy, f}, {-wx, -wy, f}, {wx, -wy, f}};
    // The corners are laid out in camera axes in the same order as the perspective ones, then
    // moved to world space in one call.
    Vec3TransformPoints(c, local, 8, &world);
    const Vec3& r = world.right;
    const Vec3& u = world.up;
    const Vec3& a = world.at;
    FrustumPlane* planes = camera->frustumPlanes;
    SetPlane(&planes[0], a, Vec3Dot(a, c[4]));
    SetPlane(&planes[1], Neg(a), Vec3Dot(Neg(a), c[0]));
    // The sides run along the frame's axes, so the axes serve as normals without cross products or
    // normalising. Corner 1 lies on both the -right and +up sides and corner 3 on both the +right
    // and -up sides, so two corners supply all four distances.
    SetPlane(&planes[2], Neg(r), Vec3Dot(Neg(r), c[1]));
    SetPlane(&planes[3], u, Vec3Dot(u, c[1]));
    SetPlane(&planes[4], r, Vec3Dot(r, c[3]));
    SetPlane(&planes[5], Neg(u), Vec3Dot(Neg(u), c[3]));
}

// The fields a new camera starts with, callbacks included.
void SetDefaults(Camera* camera) {
    // Clearing comes first because it would wipe everything set below. It covers only the Camera
    // struct; plugin data behind it is left to the plugin constructors.
    std::memset(static_cast<void*>(camera), 0, sizeof(Camera));
    camera->object.header.type = ObjectTypeCamera;
    LinkListInit(&camera->object.frameLink);
    camera->object.sync = CameraSync;
    camera->projection = CameraProjectionPerspective;
    camera->beginRender = CameraDefaultBeginRender;
    camera->endRender = CameraDefaultEndRender;
    camera->viewWindow = {1.0f, 1.0f};
    camera->reciprocalViewWindow = {1.0f, 1.0f};
    camera->nearClip = kDefaultNearClip;
    camera->farClip = 10.0f;
    camera->fogDistance = 5.0f;
    // Must stay after the projection and clip distances are set, since it reads all three.
    CameraUpdateZScale(camera);
}

}  // namespace

const int32_t CameraModuleDataSize = sizeof(CameraModuleData);

// Describes the camera free list by its position inside the module data, which is where
// ModuleData's callers pick it up.
constexpr FreeListModule CameraFreeListModule{.state = &coreModuleCamera,
                                              .listOffset = offsetof(CameraModuleData, cameras),
                                              .registry = &cameraRegistry,
                                              .entriesPerBlock = kCamerasPerBlock};

Camera* CameraCreate() {
    CameraModuleData* data = ModuleData();
    if (data == nullptr)
        return nullptr;
    auto* camera = static_cast<Camera*>(FreeListEntryAlloc(data->cameras));
    if (camera == nullptr)
        return nullptr;
    SetDefaults(camera);
    // Constructors run on a camera that already has its defaults. If they fail, the entry goes
    // back to the list and the caller gets null.
    if (PluginRegistryInitObject(&cameraRegistry, camera) == nullptr) {
        FreeListEntryFree(data->cameras, camera);
        return nullptr;
    }
    return camera;
}

Camera* CameraClone(const Camera* source) {
    // The clone is made as a new camera first, so that every plugin constructor sees a
    // camera with the creation defaults (a plugin that wraps the callbacks saves those),
    // and a plugin without a copy callback still leaves its data initialised.
    Camera* clone = CameraCreate();
    if (clone == nullptr)
        return nullptr;
    // The source's callbacks replace whatever the plugin constructors installed in the clone. The
    // rasters are copied as pointers, so both cameras then draw to the same ones.
    clone->beginRender = source->beginRender;
    clone->endRender = source->endRender;
    clone->viewWindow = source->viewWindow;
    clone->reciprocalViewWindow = source->reciprocalViewWindow;
    clone->viewOffset = source->viewOffset;
    clone->nearClip = source->nearClip;
    clone->farClip = source->farClip;
    clone->fogDistance = source->fogDistance;
    clone->frameBuffer = source->frameBuffer;
    clone->depthBuffer = source->depthBuffer;
    clone->projection = source->projection;
    CameraUpdateZScale(clone);
    // Attaching marks the frame dirty: the view matrix and frustum follow at its sync.
    FramedObjectSetFrame(&clone->object, FrameOf(source));
    // Copy callbacks run last, when the clone already has its settings and frame.
    PluginRegistryCopyObject(&cameraRegistry, clone, source);
    return clone;
}

int32_t CameraDestroy(Camera* camera) {
    // Plugin destructors run while the camera is still whole and on its frame. Unlinking must
    // precede the free, or the frame would keep a link into released memory. The rasters are not
    // destroyed here.
    PluginRegistryDeinitObject(&cameraRegistry, camera);
    FramedObjectUnlinkFrame(&camera->object);
    if (CameraModuleData* data = ModuleData())
        FreeListEntryFree(data->cameras, camera);
    return 1;
}

Camera* CameraSetFrame(Camera* camera, Frame* frame) {
    FramedObjectSetFrame(&camera->object, frame);
    return camera;
}
Frame* CameraGetFrame(const Camera* camera) {
    return FrameOf(camera);
}

Camera* CameraSetFrameBuffer(Camera* camera, Raster* raster) {
    camera->frameBuffer = raster;
    return Advanced(camera);
}
Raster* CameraGetFrameBuffer(const Camera* camera) {
    return camera->frameBuffer;
}
Camera* CameraSetDepthBuffer(Camera* camera, Raster* raster) {
    camera->depthBuffer = raster;
    return Advanced(camera);
}
Raster* CameraGetDepthBuffer(const Camera* camera) {
    return camera->depthBuffer;
}

Camera* CameraSetViewWindow(Camera* camera, const Vec2* window) {
    camera->viewWindow = *window;
    // Both components must be nonzero. The reciprocal is kept in step here because BuildViewMatrix
    // reads only the reciprocal, while the frustum builders read the window itself.
    camera->reciprocalViewWindow = {1.0f / window->x, 1.0f / window->y};
    MarkFrameDirty(camera);
    return Advanced(camera);
}
const Vec2* CameraGetViewWindow(const Camera* camera) {
    return &camera->viewWindow;
}
Camera* CameraSetViewOffset(Camera* camera, const Vec2* offset) {
    camera->viewOffset = *offset;
    MarkFrameDirty(camera);
    return Advanced(camera);
}
const Vec2* CameraGetViewOffset(const Camera* camera) {
    return &camera->viewOffset;
}

Camera* CameraSetNearClip(Camera* camera, float distance) {
    camera->nearClip = distance;
    // The depth mapping follows at once, while the corners and planes keep the old distance until
    // CameraSync runs. In perspective the distance must be nonzero, because its reciprocal is
    // taken, and it must differ from the far clip.
    CameraUpdateZScale(camera);
    return Advanced(camera);
}
float CameraGetNearClip(const Camera* camera) {
    return camera->nearClip;
}
Camera* CameraSetFarClip(Camera* camera, float distance) {
    camera->farClip = distance;
    CameraUpdateZScale(camera);
    return Advanced(camera);
}
float CameraGetFarClip(const Camera* camera) {
    return camera->farClip;
}
Camera* CameraSetFogDistance(Camera* camera, float distance) {
    camera->fogDistance = distance;
    return Advanced(camera);
}
float CameraGetFogDistance(const Camera* camera) {
    return camera->fogDistance;
}

Camera* CameraSetProjection(Camera* camera, CameraProjection projection) {
    if (projection != CameraProjectionPerspective && projection != CameraProjectionParallel) {
        ErrorRaiseCommon(ErrorInvalidParameter, "Invalid projection type specified");
        return nullptr;
    }
    camera->projection = projection;
    MarkFrameDirty(camera);
    // Needs the new projection already stored, because it decides whether depth runs in z or in 1
    // / z.
    CameraUpdateZScale(camera);
    return Advanced(camera);
}
CameraProjection CameraGetProjection(const Camera* camera) {
    return camera->projection;
}

const Matrix* CameraGetViewMatrix(const Camera* camera) {
    return &camera->viewMatrix;
}
uint8_t CameraGetUpdateCounter(const Camera* camera) {
    return camera->updateCounter;
}

// A null camera has no callbacks to run: it is refused as the default begin-render
// refuses it.
Camera* CameraBeginRender(Camera* camera) {
    if (camera == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return nullptr;
    }
    return camera->beginRender(camera);
}

Camera* CameraEndRender(Camera* camera) {
    if (camera == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return nullptr;
    }
    return camera->endRender(camera);
}

Camera* CameraDefaultBeginRender(Camera* camera) {
    if (camera == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return nullptr;
    }
    const Raster* frameBuffer = camera->frameBuffer;
    if (frameBuffer == nullptr) {
        ErrorRaiseCore(CoreErrorNoFrameBuffer);
        return nullptr;
    }
    if (const Raster* depthBuffer = camera->depthBuffer) {
        const Raster* imageRoot = frameBuffer->parent;
        const Raster* depthRoot = depthBuffer->parent;
        // The sizes compared are those of the parent rasters, so a small frame buffer inside a 640
        // x 480 parent is accepted with a depth buffer whose parent is also 640 x 480.
        if (imageRoot->width != depthRoot->width || imageRoot->height != depthRoot->height) {
            ErrorRaiseCore(CoreErrorDepthSizeMismatch);
            return nullptr;
        }
    }
    EngineGetInstance()->currentCamera = camera;
    // Brings the view matrix and frustum up to date with pending setter and frame changes before
    // the device is told to begin.
    FrameSyncDirty();
    // A refusal leaves the camera current until an end-render succeeds or another
    // begin replaces it.
    if (EngineCallStandardFunction(StandardFunctionCameraBeginRender, nullptr, camera, 0) == 0)
        return nullptr;
    Immediate3DHookCameraBegin(camera);
    return camera;
}

Camera* CameraDefaultEndRender(Camera* camera) {
    if (EngineCallStandardFunction(StandardFunctionCameraEndRender, nullptr, camera, 0) == 0)
        return nullptr;
    // Reached only when the device accepts the end; after a refusal the camera stays current.
    EngineGetInstance()->currentCamera = nullptr;
    return camera;
}

Camera* CameraGetCurrent() {
    return EngineGetInstance()->currentCamera;
}

Camera* CameraClear(Camera* camera, const uint8_t* colour, uint32_t flags) {
    if (EngineCallStandardFunction(StandardFunctionCameraClear, camera,
                                   const_cast<uint8_t*>(colour),
                                   static_cast<int32_t>(flags)) == 0) {
        return nullptr;
    }
    return camera;
}

Camera* CameraPresent(Camera* camera, void* deviceParameter, uint32_t flags) {
    if (RasterShow(camera->frameBuffer, deviceParameter, flags) == nullptr)
        return nullptr;
    return camera;
}

// Uses the planes from the last synchronisation. For radius 2, a signed distance of 3 from one
// plane means outside, 1 or -1 means crossing, and -2 or less leaves the result as it was. A
// crossing does not stop the loop, since a later plane may still reject the sphere. Near an edge
// or corner, a sphere just outside the frustum can still be reported as crossing.
FrustumTestResult CameraTestSphere(const Camera* camera, const Sphere* sphere) {
    FrustumTestResult result = FrustumInside;
    for (const FrustumPlane& plane : camera->frustumPlanes) {
        const float distance = Vec3Dot(plane.normal, sphere->centre) - plane.distance;
        if (distance > sphere->radius)
            return FrustumOutside;
        if (distance > -sphere->radius)
            result = FrustumCrossing;
    }
    return result;
}

FramedObject* CameraSync(FramedObject* object) {
    // The cast relies on the FramedObject being the first member of the standard-layout Camera.
    auto* camera = reinterpret_cast<Camera*>(object);
    ++camera->updateCounter;
    const Frame* frame = FrameOf(camera);
    if (frame != nullptr) {
        const Matrix& world = frame->world;
        if (camera->projection == CameraProjectionPerspective) {
            BuildViewMatrix(camera, world);
            CameraBuildPerspectiveFrustum(camera, world);
        } else if (camera->projection == CameraProjectionParallel) {
            BuildViewMatrix(camera, world);
            CameraBuildParallelFrustum(camera, world);
        }
    }
    // Runs even without a frame, in which case the box is taken from whatever corners are already
    // stored, all zero in a new camera.
    BBoxCalculate(&camera->frustumBox, camera->frustumCorners, 8);
    return object;
}

Camera* CameraUpdateZScale(Camera* camera) {
    const float zn = EngineGetZBufferNear();
    const float zf = EngineGetZBufferFar();
    // Perspective depth runs in 1 / z.
    float f = camera->farClip;
    float n = camera->nearClip;
    if (camera->projection != CameraProjectionParallel) {
        f = 1.0f / f;
        n = 1.0f / n;
    }
    // The far clip maps to a, the near clip to b, each just inside the device's range.
    const float a = zf + (zn - zf) * kDepthMargin;
    const float b = zn + (a - zn) * kDepthMargin;
    // Solves the line through (f, a) and (n, b). With clips 0.05 and 10 in perspective and a
    // device range of 0 to 1, f is 0.1, n is 20, a is 0.9999 and b about 0.0001. The scale is then
    // about -0.0502 and the shift about 1.0049. The clip distances must differ, or the divisor is
    // zero.
    camera->depthScale = (a - b) / (f - n);
    camera->depthShift = a - f * camera->depthScale;
    return camera;
}

int32_t CameraRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopy copy) {
    return PluginRegistryRegister(&cameraRegistry, size, pluginId, constructor, destructor, copy);
}

int32_t CameraGetPluginOffset(uint32_t pluginId) {
    return PluginRegistryGetOffset(&cameraRegistry, pluginId);
}
