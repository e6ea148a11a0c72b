// What the world link's sources share (world_link.cpp, sector_ties.cpp,
// visible_sectors.cpp, world_render.cpp; model_instances.cpp walks an instance's ties
// with it): the data blocks it adds to cameras, model
// instances, model sets, lights and worlds, its tie free lists, and the walk over a
// leaf's tie list that survives the callback removing ties. Nothing outside engine/world
// includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/cameras.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/worlds.h"

// On every camera: its visible leaves and world, and the callbacks the world link
// wraps. member links it into its world's camera list.
struct CameraWorldData {
    WorldSector** visibleSectors;
    int32_t space;  // entries allocated
    int32_t count;  // entries valid
    World* world;
    CameraRenderCallback savedBeginRender;
    CameraRenderCallback savedEndRender;
    FramedObjectSyncCallback savedSync;
    WorldListLink member;
};

// On every model instance: its world and its own sync callback; member links it into
// its world's instance list.
struct ModelInstanceWorldData {
    World* world;
    FramedObjectSyncCallback savedSync;
    WorldListLink member;
};

struct ModelSetWorldData {
    World* world;
};

struct LightWorldData {
    World* world;
    FramedObjectSyncCallback savedSync;
};

// On every world: the cameras and instances in it (lights and sets are in the world's
// own lists), so that destroying the world detaches them all.
struct WorldMembers {
    LinkNode cameras;
    LinkNode instances;
};

CameraWorldData* CameraWorldDataOf(const Camera* camera);
ModelInstanceWorldData* ModelInstanceWorldDataOf(const ModelInstance* instance);
ModelSetWorldData* ModelSetWorldDataOf(const ModelSet* set);
LightWorldData* LightWorldDataOf(const Light* light);
WorldMembers* WorldMembersOf(const World* world);

// The tie free lists (null while the module is closed).
FreeList* WorldLinkInstanceTies();
FreeList* WorldLinkLightTies();

// Gives back every tie of the leaf's three lists (each unlinked from its object too).
void WorldSectorFreeTies(WorldSector* sector);

inline SectorTie* SectorTieOfObjectLink(LinkNode* node) {
    return LinkNodeOwner<SectorTie>(node, offsetof(SectorTie, objectLink));
}
inline SectorTie* SectorTieOfSectorLink(LinkNode* node) {
    return LinkNodeOwner<SectorTie>(node, offsetof(SectorTie, sectorLink));
}

// Visits the ties of one of a leaf's lists in order; visit(tie) returns false to stop
// (and the walk then answers false). Before each visit a placeholder (a tie without an
// object, which every walk skips) is linked in after the tie, and the walk goes on from
// the placeholder's successor: the visit may free the tie it is given, or others.
template <typename Visit>
bool SectorTieListWalk(LinkNode* head, Visit&& visit) {
    SectorTie placeholder{};
    for (LinkNode* node = head->next; node != head;) {
        SectorTie* tie = SectorTieOfSectorLink(node);
        if (tie->object == nullptr) {
            node = node->next;
            continue;
        }
        LinkListInsertAfter(node, &placeholder.sectorLink);
        const bool going = visit(tie);
        node = placeholder.sectorLink.next;
        LinkListRemove(&placeholder.sectorLink);
        if (!going)
            return false;
    }
    return true;
}
