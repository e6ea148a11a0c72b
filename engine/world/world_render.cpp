// WorldRender: the current camera's visible leaves and the model instances tied to them.
#include "engine/core/engine.h"
#include "engine/world/world_link.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"

namespace {

// Each instance is met once per render frame however many visible leaves hold it:
// the stamp says it was, whether or not the frustum let it be drawn.
bool DrawOnce(const Camera* camera, uint64_t frame, SectorTie* tie) {
    auto* instance = static_cast<ModelInstance*>(tie->object);
    if ((instance->object.header.flags & ModelInstanceRender) == 0 ||
        instance->lastRenderedStamp == frame) {
        return true;
    }
    const Sphere* sphere = ModelInstanceGetWorldBoundingSphere(instance);
    if (CameraTestSphere(camera, sphere) != FrustumOutside)
        instance->renderCallback(instance);
    instance->lastRenderedStamp = frame;
    return true;
}

WorldSector* RenderSector(WorldSector* sector, void* data) {
    // Null from the sector render callback skips the leaf's instances.
    if (WorldSectorRender(sector) == nullptr)
        return sector;
    const auto* camera = static_cast<const Camera*>(data);
    const uint64_t frame = EngineGetInstance()->renderFrameCounter;
    const auto draw = [&](SectorTie* tie) { return DrawOnce(camera, frame, tie); };
    SectorTieListWalk(&sector->collisionInstances, draw);
    SectorTieListWalk(&sector->otherInstances, draw);
    return sector;
}

}  // namespace

World* WorldRender(World* world) {
    if (!WorldCheckCall({world}))
        return nullptr;
    Camera* camera = CameraGetCurrent();
    if (camera == nullptr) {
        ErrorRaiseCore(CoreErrorNoCameraRendering);
        return nullptr;
    }
    CameraForAllVisibleSectors(camera, RenderSector, camera);
    return world;
}
