// What the world module's sources share (worlds.cpp, the world stream): the two plugin
// registries, the argument checks, the leaf walk and the release of a leaf's outside
// data. Nothing outside engine/world includes this.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/core/plugins.h"
#include "engine/world/worlds.h"

PluginRegistry* WorldGetRegistry();
PluginRegistry* WorldSectorGetRegistry();

// The checks of the world functions: the module is open (ErrorModuleNotOpen) and no
// pointer is null (ErrorInvalidArgument).
bool WorldCheckCall(std::initializer_list<const void*> pointers);

// A leaf's fresh state: type, counts 0, every pointer null, the tie lists empty.
void WorldSectorInitLeaf(WorldSector* sector);
// What a leaf holds outside the memory it lives in: its device data, its ties and its
// plugin data (the destructors run). Its MeshHeader is left alone.
void WorldSectorReleaseOutside(WorldSector* sector);

// Walks the tree under root with a stack of pending right subtrees: onPlane(PlaneSector*)
// at each plane sector before its subtrees, onLeaf(WorldSector*) at each leaf, left
// before right. A visitor returning false ends the walk. False when the walk was ended
// (or the tree is deeper than the stack holds), true when it went through.
constexpr int32_t WorldWalkStackSize = WorldMaxPlaneDepth + 1;
template <typename OnPlane, typename OnLeaf>
bool WorldTreeWalk(Sector* root, OnPlane&& onPlane, OnLeaf&& onLeaf) {
    Sector* stack[WorldWalkStackSize];
    int32_t top = 0;
    Sector* node = root;
    while (node != nullptr) {
        if (node->type != SectorTypeLeaf) {
            auto* plane = reinterpret_cast<PlaneSector*>(node);
            if (!onPlane(plane) || top == WorldWalkStackSize)
                return false;
            stack[top++] = plane->right;
            node = plane->left;
            continue;
        }
        if (!onLeaf(reinterpret_cast<WorldSector*>(node)))
            return false;
        node = top > 0 ? stack[--top] : nullptr;
    }
    return true;
}

template <typename OnLeaf>
bool WorldTreeForAllLeaves(Sector* root, OnLeaf&& onLeaf) {
    return WorldTreeWalk(
        root, [](PlaneSector*) { return true; }, onLeaf);
}
