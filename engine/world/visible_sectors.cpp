// A camera's visible leaves, and the walks over what it sees: the leaves, and the model
// sets of the instances tied to them or of its whole world.
#include "engine/core/engine.h"
#include "engine/core/memory_functions.h"
#include "engine/world/world_link.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"

namespace {

// Entries the visible array grows by when full.
constexpr int32_t kVisibleGrowth = 50;

int32_t lastSectorTests = 0;

// The box corner that lies least far along the plane's normal: per axis the selector
// takes the maximum (0) or the minimum (1).
Vec3 NearestCorner(const FrustumPlane& plane, const BBox& box) {
    return Vec3{plane.selectors[0] == 0 ? box.max.x : box.min.x,
                plane.selectors[1] == 0 ? box.max.y : box.min.y,
                plane.selectors[2] == 0 ? box.max.z : box.min.z};
}

// Outside when even the nearest corner lies beyond one plane; a corner on a plane stays.
bool LeafIsVisible(const Camera* camera, const WorldSector* leaf) {
    for (const FrustumPlane& plane : camera->frustumPlanes) {
        if (Vec3Dot(plane.normal, NearestCorner(plane, leaf->boundingBox)) - plane.distance > 0.0f)
            return false;
    }
    return true;
}

// Appends the leaf; false when the array cannot grow (ErrorOutOfMemory).
bool Append(CameraWorldData* data, WorldSector* leaf) {
    if (data->count == data->space) {
        const size_t bytes =
            (static_cast<size_t>(data->space) + kVisibleGrowth) * sizeof(WorldSector*);
        auto* grown = static_cast<WorldSector**>(
            data->visibleSectors == nullptr ? MemoryAllocate(bytes)
                                            : MemoryReallocate(data->visibleSectors, bytes));
        if (grown == nullptr) {
            ErrorRaiseOutOfMemory(bytes);
            return false;
        }
        data->visibleSectors = grown;
        data->space += kVisibleGrowth;
    }
    data->visibleSectors[data->count++] = leaf;
    return true;
}

ModelSet* SetOf(const SectorTie* tie) {
    return static_cast<const ModelInstance*>(tie->object)->set;
}

}  // namespace

World* CameraCollectVisibleSectors(World* world, Camera* camera) {
    CameraWorldData* data = CameraWorldDataOf(camera);
    Frame* frame = CameraGetFrame(camera);
    const Vec3 eye = frame != nullptr ? FrameGetWorldMatrix(frame)->pos : Vec3{0.0f, 0.0f, 0.0f};
    const BBox& frustum = camera->frustumBox;
    const bool backToFront = world->renderOrder == WorldRenderBackToFront;
    data->count = 0;
    lastSectorTests = 0;
    WorldTreeWalkChosen(
        world->root,
        [&](PlaneSector* plane, Sector** first, Sector** second) {
            const int32_t axis = plane->sector.type;
            if (Vec3OnAxis(frustum.min, axis) >= plane->leftValue) {
                *first = plane->right;  // the frustum lies beyond the left subtree
            } else if (plane->rightValue >= Vec3OnAxis(frustum.max, axis)) {
                *first = plane->left;  // and here before the right one
            } else {
                // Both: the side the camera stands on first for front to back, last for
                // back to front.
                const bool eyeLeft = Vec3OnAxis(eye, axis) <= plane->value;
                const bool leftFirst = eyeLeft != backToFront;
                *first = leftFirst ? plane->left : plane->right;
                *second = leftFirst ? plane->right : plane->left;
            }
        },
        [&](WorldSector* leaf) {
            ++lastSectorTests;
            // The leaves collected so far stay usable when the array cannot grow.
            return !LeafIsVisible(camera, leaf) || Append(data, leaf);
        });
    return world;
}

int32_t CameraGetLastSectorTestCount() {
    return lastSectorTests;
}

Camera* CameraForAllVisibleSectors(Camera* camera, CameraSectorCallback callback, void* data) {
    const CameraWorldData* visible = CameraWorldDataOf(camera);
    for (int32_t i = 0; i < visible->count; ++i) {
        if (callback(visible->visibleSectors[i], data) == nullptr)
            break;
    }
    return camera;
}

Camera* CameraForAllVisibleModelSets(Camera* camera, void* data) {
    const CameraWorldData* visible = CameraWorldDataOf(camera);
    if (visible->world == nullptr)
        return camera;
    EngineInstance* engine = EngineGetInstance();
    const uint64_t stamp = ++engine->renderFrameCounter;
    camera->modelSetStamp = stamp;
    const auto visit = [&](SectorTie* tie) {
        ModelSet* set = SetOf(tie);
        if (set == nullptr || set->lastCameraFrame == stamp)
            return true;
        set->lastCameraFrame = stamp;
        return set->callback(set, data) != nullptr;
    };
    for (int32_t i = 0; i < visible->count; ++i) {
        WorldSector* sector = visible->visibleSectors[i];
        if (!SectorTieListWalk(&sector->collisionInstances, visit) ||
            !SectorTieListWalk(&sector->otherInstances, visit)) {
            break;
        }
    }
    return camera;
}

Camera* CameraForAllWorldModelSets(Camera* camera, int32_t n, void* data) {
    World* world = CameraWorldDataOf(camera)->world;
    if (world == nullptr)
        return camera;
    const int32_t steps = n < world->modelSetCount ? n : world->modelSetCount;
    LinkNode* head = &world->modelSets;
    LinkNode* node = world->modelSetCursor;
    const auto setOf = [](LinkNode* link) {
        return static_cast<ModelSet*>(reinterpret_cast<WorldListLink*>(link)->object);
    };
    for (int32_t step = 0; step < steps; ++step) {
        // A link without a set is the placeholder of a set walk in progress: no step.
        while (node != head && setOf(node) == nullptr)
            node = node->next;
        if (node != head) {
            ModelSet* set = setOf(node);
            if (set->lastCameraFrame != camera->modelSetStamp) {
                world->modelSetCursor = node;
                if (set->callback(set, data) == nullptr)
                    return camera;
                // A callback that took its set out of the world moved the cursor on.
                if (world->modelSetCursor != node) {
                    node = world->modelSetCursor;
                    continue;
                }
            }
        }
        node = node->next;
    }
    world->modelSetCursor = node;
    return camera;
}
