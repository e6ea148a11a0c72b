// What the world module's sources share (worlds.cpp, the world stream, the world link):
// the two plugin registries, the argument checks, the worlds alive, the tree walks and
// the release of a leaf's outside data. Nothing outside engine/world includes this.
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

// Calls callback(world, data) for every world alive, newest first, until it returns
// null. The callback must not destroy the world.
void WorldForAllAlive(World* (*callback)(World* world, void* data), void* data);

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

// The coordinate of v on a plane sector's axis (the byte offset 0, 4 or 8).
inline float Vec3OnAxis(const Vec3& v, int32_t axis) {
    return axis == 0 ? v.x : axis == 4 ? v.y : v.z;
}

// Walks the subtrees of root that choose picks: at each plane sector
// choose(plane, &first, &second) names the child to visit now and the one to visit after
// its subtree (either may be null). onLeaf(leaf) returns false to end the walk. False
// when the walk was ended (or the tree is deeper than the stack holds), true when it
// went through.
template <typename Choose, typename OnLeaf>
bool WorldTreeWalkChosen(Sector* root, Choose&& choose, OnLeaf&& onLeaf) {
    Sector* stack[WorldWalkStackSize];
    int32_t top = 0;
    Sector* node = root;
    while (node != nullptr) {
        if (node->type != SectorTypeLeaf) {
            Sector* first = nullptr;
            Sector* second = nullptr;
            choose(reinterpret_cast<PlaneSector*>(node), &first, &second);
            if (second != nullptr) {
                if (top == WorldWalkStackSize)
                    return false;
                stack[top++] = second;
            }
            if (first != nullptr) {
                node = first;
                continue;
            }
        } else if (!onLeaf(reinterpret_cast<WorldSector*>(node))) {
            return false;
        }
        node = top > 0 ? stack[--top] : nullptr;
    }
    return true;
}

// Walks the leaves whose side of every plane on the way the box {min, max} reaches: the
// left child when min lies below its leftValue, the right one when max lies above its
// rightValue (after the whole left subtree when both). A point is a box without extent.
// onLeaf(leaf) returns false to end the walk; the result is WorldTreeWalkChosen's.
template <typename OnLeaf>
bool WorldTreeWalkBox(Sector* root, const Vec3& min, const Vec3& max, OnLeaf&& onLeaf) {
    return WorldTreeWalkChosen(
        root,
        [&](PlaneSector* plane, Sector** first, Sector** second) {
            const int32_t axis = plane->sector.type;
            const bool left = Vec3OnAxis(min, axis) < plane->leftValue;
            const bool right = Vec3OnAxis(max, axis) > plane->rightValue;
            *first = left ? plane->left : right ? plane->right : nullptr;
            *second = left && right ? plane->right : nullptr;
        },
        onLeaf);
}
