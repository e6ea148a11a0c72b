// The picking module (engine plugin 0x50C): the line through a pixel, and the pick of the
// model instance a line meets first.
#include "engine/world/picking.h"

#include "engine/core/cameras.h"
#include "engine/core/rasters.h"
#include "engine/world/collision.h"
#include "engine/world/world_link.h"
#include "engine/world/world_modules.h"

CoreModuleState worldModulePick = CoreModuleStateInitial;
const int32_t PickModuleDataSize = 0;

void* PickModuleOpen(void* instance, int32_t offset, int32_t /*size*/) {
    CoreModuleOpened(&worldModulePick, offset);
    return instance;
}

void* PickModuleClose(void* instance, int32_t /*offset*/, int32_t /*size*/) {
    CoreModuleClosed(&worldModulePick);
    return instance;
}

namespace {

Vec3 Lerp(const Vec3& a, const Vec3& b, float f) {
    return Vec3Add(a, Vec3Scale(Vec3Sub(b, a), f));
}

}  // namespace

Camera* CameraComputePixelRay(Camera* camera, Line* out, const Vec2* pixel) {
    const Raster* frameBuffer = CameraGetFrameBuffer(camera);
    // A frame buffer of no pixels (a placeholder not yet placed on the display) has no
    // pixel to cast through: the division below would give a line of NaNs.
    if (frameBuffer == nullptr || RasterGetWidth(frameBuffer) <= 0 ||
        RasterGetHeight(frameBuffer) <= 0) {
        ErrorRaiseCore(CoreErrorNoFrameBuffer);
        return nullptr;
    }
    const float u = pixel->x / static_cast<float>(RasterGetWidth(frameBuffer));
    const float v = pixel->y / static_cast<float>(RasterGetHeight(frameBuffer));
    const Vec3* c = camera->frustumCorners;
    out->start = Lerp(Lerp(c[0], c[1], u), Lerp(c[3], c[2], u), v);
    out->end = Lerp(Lerp(c[4], c[5], u), Lerp(c[7], c[6], u), v);
    return camera;
}

ModelInstance* PickKeepClosest(Intersection* /*intersection*/, WorldSector* sector,
                               ModelInstance* instance, float parameter, void* data) {
    auto* result = static_cast<PickResult*>(data);
    if (result->instance != nullptr && sector != result->sector)
        return nullptr;
    if (result->instance == nullptr || parameter < result->parameter)
        *result = PickResult{instance, parameter, sector};
    return instance;
}

ModelInstance* WorldPickModelInstanceOnLine(World* world, const Line* line) {
    Intersection intersection{};
    intersection.line = *line;
    intersection.type = IntersectionTypeLine;
    PickResult result{nullptr, 0.0f, nullptr};
    if (WorldForAllModelInstanceIntersections(world, &intersection, PickKeepClosest, &result) ==
        nullptr) {
        return nullptr;
    }
    return result.instance;
}

ModelInstance* CameraPickModelInstance(Camera* camera, const Vec2* pixel) {
    World* world = CameraGetWorld(camera);
    if (world == nullptr)
        return nullptr;
    Line line;
    if (CameraComputePixelRay(camera, &line, pixel) == nullptr)
        return nullptr;
    return WorldPickModelInstanceOnLine(world, &line);
}
