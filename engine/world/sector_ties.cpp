// Ties: model instances and positional lights placed in the leaves their bounds reach,
// freed again, and the walks over a leaf's ties and an object's leaves.
#include "engine/core/engine.h"
#include "engine/world/world_link.h"
#include "engine/world/world_link_module.h"
#include "engine/world/world_module.h"

namespace {

Vec3 Offset(const Vec3& v, float d) {
    return Vec3{v.x + d, v.y + d, v.z + d};
}

bool AnyBelowZero(const Vec3& v) {
    return v.x < 0.0f || v.y < 0.0f || v.z < 0.0f;
}

Vec3 ClampedAtZero(const Vec3& v) {
    return Vec3{v.x < 0.0f ? 0.0f : v.x, v.y < 0.0f ? 0.0f : v.y, v.z < 0.0f ? 0.0f : v.z};
}

// Ties object to every leaf the box {min, max} reaches, each tie at the head of the
// leaf's list that list(leaf) names and of the object's list. False when a tie could not
// be had (ErrorOutOfMemory): the ties made so far stay.
bool TieToLeaves(World* world, FreeList* ties, const Vec3& min, const Vec3& max, void* object,
                 LinkNode* objectTies, LinkNode* (*list)(WorldSector* leaf, const void* object)) {
    if (ties == nullptr) {
        ErrorRaiseCommon(ErrorModuleNotOpen);
        return false;
    }
    return WorldTreeWalkBox(world->root, min, max, [&](WorldSector* leaf) {
        auto* tie = static_cast<SectorTie*>(FreeListEntryAlloc(ties));
        if (tie == nullptr) {
            ErrorRaiseOutOfMemory(sizeof(SectorTie));
            return false;
        }
        tie->object = object;
        tie->sector = leaf;
        LinkListInsertAfter(list(leaf, object), &tie->sectorLink);
        LinkListInsertAfter(objectTies, &tie->objectLink);
        return true;
    });
}

LinkNode* InstanceListOf(WorldSector* leaf, const void* object) {
    const auto* instance = static_cast<const ModelInstance*>(object);
    return (instance->object.header.flags & ModelInstanceCollision) != 0 ? &leaf->collisionInstances
                                                                         : &leaf->otherInstances;
}

LinkNode* LightListOf(WorldSector* leaf, const void* /*object*/) {
    return &leaf->lights;
}

void Unlink(SectorTie* tie) {
    LinkListRemove(&tie->sectorLink);
    LinkListRemove(&tie->objectLink);
}

// Frees the ties of one of a leaf's lists (placeholders of a walk stay).
void FreeTiesOf(LinkNode* head, int32_t (*free)(SectorTie* tie)) {
    for (LinkNode* node = head->next; node != head;) {
        LinkNode* next = node->next;
        SectorTie* tie = SectorTieOfSectorLink(node);
        if (tie->object != nullptr)
            free(tie);
        node = next;
    }
}

}  // namespace

int32_t SectorTieFree(SectorTie* tie) {
    if (tie->object == nullptr || tie->sector == nullptr)
        return 1;
    Unlink(tie);
    if (FreeList* ties = WorldLinkInstanceTies())
        FreeListEntryFree(ties, tie);
    return 1;
}

int32_t SectorTieFreeLight(SectorTie* tie) {
    Unlink(tie);
    if (FreeList* ties = WorldLinkLightTies())
        FreeListEntryFree(ties, tie);
    return 1;
}

void WorldSectorFreeTies(WorldSector* sector) {
    FreeTiesOf(&sector->collisionInstances, SectorTieFree);
    FreeTiesOf(&sector->otherInstances, SectorTieFree);
    FreeTiesOf(&sector->lights, SectorTieFreeLight);
}

ModelInstance* ModelInstancePlaceInSectors(World* world, ModelInstance* instance) {
    const Sphere* sphere = ModelInstanceGetWorldBoundingSphere(instance);
    const Vec3 max = Offset(sphere->centre, sphere->radius);
    // Wholly below 0 on an axis: outside the world, in no leaf.
    if (AnyBelowZero(max))
        return instance;
    // What reaches below 0 is clamped there, as for lights: the walk's comparisons need
    // non-negative coordinates, and the part inside the world is still drawn.
    const Vec3 min = ClampedAtZero(Offset(sphere->centre, -sphere->radius));
    return TieToLeaves(world, WorldLinkInstanceTies(), min, max, instance, &instance->tieList,
                       InstanceListOf)
               ? instance
               : nullptr;
}

ModelInstance* ModelInstanceRemoveFromSectors(ModelInstance* instance) {
    for (LinkNode* node = instance->tieList.next; node != &instance->tieList;) {
        LinkNode* next = node->next;
        SectorTieFree(SectorTieOfObjectLink(node));
        node = next;
    }
    return instance;
}

Light* LightPlaceInSectors(Light* light) {
    ++light->changeCount;
    LightWorldData* data = LightWorldDataOf(light);
    if (data->savedSync != nullptr && data->savedSync(&light->object) == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return light;
    }
    Frame* frame = LightGetFrame(light);
    if (LightGetType(light) < LightTypeFirstPositional || data->world == nullptr ||
        frame == nullptr) {
        return light;
    }
    const float radius = light->radius;
    LightRemoveFromSectors(light);
    const Vec3 position = FrameGetWorldMatrix(frame)->pos;
    const Vec3 max = Offset(position, radius);
    if (AnyBelowZero(max)) {
        ErrorRaise(ErrorPluginWorld, ErrorMakeCode(WorldErrorNegativeCoordinate));
        return nullptr;
    }
    // What reaches below 0 is clamped there: the walk's comparisons need non-negative
    // coordinates.
    const Vec3 min = ClampedAtZero(Offset(position, -radius));
    return TieToLeaves(data->world, WorldLinkLightTies(), min, max, light, &light->ties,
                       LightListOf)
               ? light
               : nullptr;
}

Light* LightRemoveFromSectors(Light* light) {
    for (LinkNode* node = light->ties.next; node != &light->ties;) {
        LinkNode* next = node->next;
        SectorTieFreeLight(SectorTieOfObjectLink(node));
        node = next;
    }
    return light;
}

// Walks.

WorldSector* WorldSectorForAllModelInstances(WorldSector* sector, SectorInstanceCallback callback,
                                             void* data) {
    const auto visit = [&](SectorTie* tie) {
        return callback(static_cast<ModelInstance*>(tie->object), data) != nullptr;
    };
    if (SectorTieListWalk(&sector->collisionInstances, visit))
        SectorTieListWalk(&sector->otherInstances, visit);
    return sector;
}

WorldSector* WorldSectorForAllLights(WorldSector* sector, SectorLightCallback callback,
                                     void* data) {
    const bool going = SectorTieListWalk(&sector->lights, [&](SectorTie* tie) {
        return callback(static_cast<Light*>(tie->object), data) != nullptr;
    });
    World* world = going ? WorldFindBySector(sector) : nullptr;
    if (world == nullptr)
        return sector;
    // The global lights with a placeholder (a link without an object, which every walk
    // skips) after the current one, as in the tie walks: the callback may destroy or
    // remove the light it is given, or others.
    WorldListLink placeholder{};
    LinkNode* head = &world->globalLights;
    for (LinkNode* node = head->next; node != head;) {
        auto* light = static_cast<Light*>(reinterpret_cast<WorldListLink*>(node)->object);
        if (light == nullptr) {
            node = node->next;
            continue;
        }
        LinkListInsertAfter(node, &placeholder.node);
        const bool more = callback(light, data) != nullptr;
        node = placeholder.node.next;
        LinkListRemove(&placeholder.node);
        if (!more)
            break;
    }
    return sector;
}

ModelInstance* ModelInstanceForAllWorldSectors(ModelInstance* instance,
                                               CameraSectorCallback callback, void* data) {
    for (LinkNode* node = instance->tieList.next; node != &instance->tieList;) {
        LinkNode* next = node->next;
        if (callback(SectorTieOfObjectLink(node)->sector, data) == nullptr)
            break;
        node = next;
    }
    return instance;
}

Light* LightForAllWorldSectors(Light* light, CameraSectorCallback callback, void* data) {
    if (LightGetType(light) < LightTypeFirstPositional)
        return WorldForAllWorldSectors(LightGetWorld(light), callback, data) != nullptr ? light
                                                                                        : nullptr;
    for (LinkNode* node = light->ties.next; node != &light->ties;) {
        LinkNode* next = node->next;
        if (callback(SectorTieOfObjectLink(node)->sector, data) == nullptr)
            break;
        node = next;
    }
    return light;
}
