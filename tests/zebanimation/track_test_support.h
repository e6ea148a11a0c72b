// What the track tests share: keyframe blocks written with ParamBlockBuilder, tracks
// made through the class registry and released on scope exit, rotations about one axis.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tests/zebanimation/anim_object_ptr.h"
#include "zebanimation/anim_class_registry.h"
#include "zebanimation/param_block.h"
#include "zebanimation/transform_tracks.h"

inline constexpr uint32_t kTrackTestNode = 0x656E6F62;  // "bone"

// A one-item keyframe block of the given class.
inline ParamBlockPtr KeyframeBlock(int32_t frameCount, const std::vector<PositionKey>& positions,
                                   const std::vector<RotationKey>& rotations,
                                   uint32_t classId = kAnimClassKeyframeTrack) {
    ParamBlockBuilder builder(classId, kAnimKindTransformTrack);
    builder.AddKeyframeItem(kTrackTestNode, frameCount, positions, rotations);
    return builder.Build();
}

// A new track of the class, made by its registry row and bound to item 0 of the block.
template <typename T = KeyframeTrack>
AnimObjectPtr<T> MakeBoundTrack(uint32_t classId, ParamBlock* block) {
    const AnimClassRow* row = AnimClassRegistry::Find(classId);
    EXPECT_NE(row, nullptr);
    AnimTrack* track = row != nullptr ? CreateAnimTrack(*row) : nullptr;
    EXPECT_NE(track, nullptr);
    if (track != nullptr) {
        track->Bind(block, 0);
    }
    return AnimObjectPtr<T>(static_cast<T*>(track));
}

// The rotation by angle degrees about the z axis.
inline Quaternion RotationZ(double degrees) {
    const double half = degrees * std::numbers::pi / 360.0;
    return {0.0f, 0.0f, static_cast<float>(std::sin(half)), static_cast<float>(std::cos(half))};
}

inline void ExpectQuaternionNear(const Quaternion& actual, const Quaternion& expected,
                                 float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

inline void ExpectVectorNear(const Vector3& actual, const Vector3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
