// What the skeleton and root-motion tests share: a small character (TestSkeletonSource)
// that answers the hierarchy, the identity target and the bones' rest transforms, and a
// rig that does the player's part: a skeleton controller under an AnimationPlayer whose
// source is that character, keyframe tracks hung on its bones, the values allocated, and
// everything released again at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tests/zebanimation/track_test_support.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/skeleton.h"
#include "zebanimation/skeleton_source.h"

struct BoneSpec {
    uint32_t hash;
    uint32_t parentHash;            // 0: no parent
    std::optional<Transform> rest;  // none: the character has no rest transform for it
};

inline Transform MakeTransform(const Quaternion& rotation, const Vector3& position) {
    return {rotation, position};
}

inline Transform IdentityTransform() {
    return MakeTransform(Quaternion::Identity(), {0, 0, 0});
}

class TestSkeletonSource : public SkeletonSource {
  public:
    explicit TestSkeletonSource(std::vector<BoneSpec> bones) : bones_(std::move(bones)) {}

    void* Query(uint32_t type, void* parameter) override {
        switch (type) {
            case QueryHierarchy: {
                const auto* controller = static_cast<const AnimController*>(parameter);
                if (controller->GetClassId() != kAnimClassSkeletonController) {
                    return nullptr;
                }
                auto* table = new HierarchyTable(static_cast<uint32_t>(bones_.size()));
                for (uint32_t i = 0; i < bones_.size(); ++i) {
                    table->SetId(i, bones_[i].hash);
                    table->SetParentId(i, bones_[i].parentHash);
                }
                return table;
            }
            case QueryRootTransform:
                ++rootTransformAnswers;
                return new Transform(IdentityTransform());
            case QueryBoneRest:
                for (const BoneSpec& bone : bones_) {
                    if (bone.hash == QueryValueOf(parameter) && bone.rest.has_value()) {
                        return new Transform(*bone.rest);
                    }
                }
                return nullptr;
            default:
                return nullptr;
        }
    }

    int rootTransformAnswers = 0;

  private:
    std::vector<BoneSpec> bones_;
};

// A skeleton controller built from the bones, with the player's duties done by hand.
class SkeletonRig {
  public:
    explicit SkeletonRig(std::vector<BoneSpec> bones) : source(std::move(bones)), player(&source) {
        const AnimClassRow* row = AnimClassRegistry::Find(kAnimClassSkeletonController);
        controller = static_cast<SkeletonController*>(CreateAnimController(*row));
        controller->SetPlayer(&player);
        controller->BuildHierarchy(std::unique_ptr<HierarchyTable>(
            static_cast<HierarchyTable*>(source.Query(QueryHierarchy, controller))));
    }

    ~SkeletonRig() {
        for (uint32_t i = 0; i < controller->GetNodeCount(); ++i) {
            controller->GetNode(i)->ReleaseValues();
        }
        for (AnimTrack* track : tracks) {
            track->GetOwner()->RemoveTrack(track);
            track->Release();
        }
        controller->Release();
    }

    SkeletonRig(const SkeletonRig&) = delete;
    SkeletonRig& operator=(const SkeletonRig&) = delete;

    SkinBone* Bone(uint32_t hash) const {
        auto* bone = static_cast<SkinBone*>(controller->FindNode(hash));
        EXPECT_NE(bone, nullptr) << hash;
        return bone;
    }

    // A looping keyframe track over frames 0..frameCount on the bone, enabled at time 0
    // (a newer track of equal priority goes before the older ones).
    KeyframeTrack* AddTrack(uint32_t bone, int32_t frameCount,
                            const std::vector<PositionKey>& positions,
                            const std::vector<RotationKey>& rotations, float weight = 1.0f,
                            uint32_t priority = kDefaultTrackPriority) {
        blocks.push_back(KeyframeBlock(frameCount, positions, rotations));
        const AnimClassRow* row = AnimClassRegistry::Find(kAnimClassKeyframeTrack);
        auto* track = static_cast<KeyframeTrack*>(CreateAnimTrack(*row));
        track->Bind(blocks.back().get(), 0);
        track->Init(nullptr, priority, weight, 1.0f, true);
        track->SetEnabled(true);
        Bone(bone)->AddTrack(track);
        tracks.push_back(track);
        return track;
    }

    // A track that holds one transform at every frame.
    KeyframeTrack* AddConstantTrack(uint32_t bone, const Transform& value, float weight = 1.0f,
                                    uint32_t priority = kDefaultTrackPriority) {
        return AddTrack(bone, 100, {{0, value.position}}, {{0, value.rotation}}, weight, priority);
    }

    // What the player does once the controller has tracks.
    void AllocateValues() {
        for (uint32_t i = 0; i < controller->GetNodeCount(); ++i) {
            controller->GetNode(i)->AllocateValues();
        }
        controller->PrepareRootValues();
    }

    const Transform& Value(uint32_t bone) const {
        return *static_cast<const Transform*>(Bone(bone)->GetValue());
    }
    const Transform& Third(uint32_t bone) const {
        return *static_cast<const Transform*>(Bone(bone)->GetThirdValue());
    }
    const Transform& Rest(uint32_t bone) const {
        return *static_cast<const Transform*>(Bone(bone)->GetRestValue());
    }
    const Transform& Root() const { return *controller->GetRootValue(); }

    std::vector<ParamBlockPtr> blocks;  // outlive the tracks bound to them
    TestSkeletonSource source;
    AnimationPlayer player;
    SkeletonController* controller = nullptr;
    std::vector<AnimTrack*> tracks;
};

inline void ExpectTransformNear(const Transform& actual, const Transform& expected,
                                float tolerance) {
    ExpectQuaternionNear(actual.rotation, expected.rotation, tolerance);
    ExpectVectorNear(actual.position, expected.position, tolerance);
}
