// The class registry: every animation class as {class id, kind, create function}, and
// the class hash that finds a row by class id.
//
// The rows start with the framework's fourteen classes, in this fixed order: SkinBone,
// SkeletonController, KeyframeTrack, PoseTrack, SplineKeyframeTrack, then node,
// controller and track of the noise, soft-body and IK modules. They are one constant
// table, so the order never depends on link order or static initialisation; a row whose
// class is not part of the build has no create function. RegisterAnimClass appends a
// row after them (up to 128 rows in all) and files it in the hash.
//
//   AnimClassRegistry::Find(class id) → the row, or null.
//   AnimClassRegistry::FindByKind(kind) → the first row of that kind in row order
//     (kind 3 gives KeyframeTrack), or null.
//   AnimClassRegistry::FillHash(): files every row in the hash, in row order; rows
//     already there stay (the animation system calls it when it starts; the registry
//     has filled the hash on first use already, so it changes nothing).
//   CreateAnimObject(row) → a new object of the row's class, or null when the class has
//     no create function or memory runs out. CreateAnimNode, CreateAnimTrack and
//     CreateAnimController also check the category and release an object of another.
// The rows, the hash and their first filling are built on first use.
#pragma once

#include <cstdint>

#include "zebanimation/anim_object.h"

class AnimController;
class AnimNode;
class AnimTrack;

using AnimCreateFunction = AnimObject* (*)();

struct AnimClassRow {
    uint32_t classId;
    uint32_t kind;
    AnimCreateFunction create;  // null: the class is not part of this build
};

// Appends a row; false (nothing registered) when the registry already holds 128 rows.
bool RegisterAnimClass(uint32_t classId, uint32_t kind, AnimCreateFunction create);

class AnimClassRegistry {
  public:
    static constexpr uint32_t kCapacity = 128;
    static constexpr uint32_t kBuiltInRowCount = 14;

    static const AnimClassRow* Find(uint32_t classId);
    static const AnimClassRow* FindByKind(uint32_t kind);
    static void FillHash();
    static uint32_t GetRowCount();
    static const AnimClassRow& GetRow(uint32_t index);
};

AnimObject* CreateAnimObject(const AnimClassRow& row);
AnimNode* CreateAnimNode(const AnimClassRow& row);
AnimTrack* CreateAnimTrack(const AnimClassRow& row);
AnimController* CreateAnimController(const AnimClassRow& row);
