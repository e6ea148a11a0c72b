/*
 * Keeps a fixed-capacity table of class rows and creates animation objects from them. Lookups by
 * class id go through a hash of pointers into that table, while lookups by kind scan the rows
 * themselves. All access goes through one shared registry, built with the framework's rows already
 * in place, so later registrations land behind them. The typed create functions share one helper
 * that checks an object's category before casting it.
 */
#include "zebanimation/anim_class_registry.h"

#include <cassert>
#include <iterator>

#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/ik_module.h"
#include "zebanimation/noise_module.h"
#include "zebanimation/open_hash_table.h"
#include "zebanimation/skeleton.h"
#include "zebanimation/soft_body_module.h"
#include "zebanimation/transform_tracks.h"

namespace {

// The framework's classes in registration order. Each module puts its create function
// into its rows.
constexpr AnimClassRow kBuiltInClasses[] = {
    {kAnimClassSkinBone, kAnimKindSkeletonNode, CreateSkinBone},
    {kAnimClassSkeletonController, kAnimKindSkeletonController, CreateSkeletonController},
    {kAnimClassKeyframeTrack, kAnimKindTransformTrack, CreateKeyframeTrack},
    {kAnimClassPoseTrack, kAnimKindTransformTrack, CreatePoseTrack},
    {kAnimClassSplineKeyframeTrack, kAnimKindTransformTrack, CreateSplineKeyframeTrack},
    {kAnimClassNoiseNode, kAnimKindNoiseNode, CreateNoiseNode},
    {kAnimClassNoiseController, kAnimKindNoiseController, CreateNoiseController},
    {kAnimClassNoiseTrack, kAnimKindNoiseTrack, CreateNoiseTrack},
    {kAnimClassSoftBodyNode, kAnimKindSoftBodyNode, CreateSoftBodyNode},
    {kAnimClassSoftBodyController, kAnimKindSoftBodyController, CreateSoftBodyController},
    {kAnimClassSoftBodyTrack, kAnimKindSoftBodyTrack, CreateSoftBodyTrack},
    {kAnimClassIkChainNode, kAnimKindIkChainNode, CreateIkChainNode},
    {kAnimClassIkController, kAnimKindIkController, CreateIkController},
    {kAnimClassIkTargetTrack, kAnimKindIkTargetTrack, CreateIkTargetTrack},
};
// Adding or removing a built-in row stops the build until kBuiltInRowCount is changed to match.
static_assert(std::size(kBuiltInClasses) == AnimClassRegistry::kBuiltInRowCount);

uintptr_t RowKey(const AnimClassRow& row) {
    return row.classId;
}

struct Registry {
    Registry() {
        for (const AnimClassRow& row : kBuiltInClasses) {
            rows[rowCount++] = row;
        }
        // Calls the member directly: going through GetRegistry() here would re-enter the static's
        // initialisation while it is still running.
        FillHash();
    }

    void FillHash() {
        for (uint32_t i = 0; i < rowCount; ++i) {
            hash.Insert(&rows[i]);
        }
    }

    // The hash and callers of Find keep pointers into this array. It never reallocates and no row
    // is removed, so they stay valid; a growing container would break them.
    AnimClassRow rows[AnimClassRegistry::kCapacity] = {};
    uint32_t rowCount = 0;
    OpenHashTable<const AnimClassRow, AnimClassRegistry::kCapacity, RowKey> hash;
};

Registry& GetRegistry() {
    // Construction on first call lets static initialisers in other source files register classes,
    // whatever order they run in.
    static Registry registry;
    return registry;
}

// Releases an object of the wrong category; the caller wanted another.
template <typename T>
T* CreateOfCategory(const AnimClassRow& row, AnimCategory category) {
    AnimObject* object = CreateAnimObject(row);
    if (object != nullptr && object->GetCategory() != category) {
        object->Release();
        return nullptr;
    }
    // The category check above is what justifies this downcast; a null object skips the check and
    // comes out as null.
    return static_cast<T*>(object);
}

}  // namespace

bool RegisterAnimClass(uint32_t classId, uint32_t kind, AnimCreateFunction create) {
    Registry& registry = GetRegistry();
    // With 14 built-in rows, 114 registrations fit; the next returns false and leaves the table
    // untouched. A repeated class id uses up a slot too.
    if (registry.rowCount == AnimClassRegistry::kCapacity) {
        return false;
    }
    AnimClassRow& row = registry.rows[registry.rowCount++];
    row = {classId, kind, create};
    // A second row of a known id stays out of the hash: Find keeps answering the first.
    registry.hash.Insert(&row);
    return true;
}

const AnimClassRow* AnimClassRegistry::Find(uint32_t classId) {
    return GetRegistry().hash.Find(classId);
}

const AnimClassRow* AnimClassRegistry::FindByKind(uint32_t kind) {
    const Registry& registry = GetRegistry();
    // Scans the table because the hash is keyed by class id. This also reaches rows whose repeated
    // id kept them out of the hash.
    for (uint32_t i = 0; i < registry.rowCount; ++i) {
        if (registry.rows[i].kind == kind) {
            return &registry.rows[i];
        }
    }
    return nullptr;
}

void AnimClassRegistry::FillHash() {
    GetRegistry().FillHash();
}

uint32_t AnimClassRegistry::GetRowCount() {
    return GetRegistry().rowCount;
}

const AnimClassRow& AnimClassRegistry::GetRow(uint32_t index) {
    // The caller must keep the index in range, as the assert vanishes when NDEBUG is defined.
    assert(index < GetRowCount());
    return GetRegistry().rows[index];
}

AnimObject* CreateAnimObject(const AnimClassRow& row) {
    return row.create != nullptr ? row.create() : nullptr;
}

AnimNode* CreateAnimNode(const AnimClassRow& row) {
    // The template type and the category constant must agree, since the helper casts on the
    // category alone.
    return CreateOfCategory<AnimNode>(row, AnimCategoryNode);
}

AnimTrack* CreateAnimTrack(const AnimClassRow& row) {
    return CreateOfCategory<AnimTrack>(row, AnimCategoryTrack);
}

AnimController* CreateAnimController(const AnimClassRow& row) {
    return CreateOfCategory<AnimController>(row, AnimCategoryController);
}
