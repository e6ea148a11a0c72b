// The skeleton's tracks: keyframe rotations and positions between keys (with the cached
// interval), spline curves through the keys, pose tracks and their additive blend, and
// how the classes are made.
#include "zebanimation/transform_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zebanimation/track_test_support.h"
#include "zebanimation/object_pool.h"

namespace {

// The value of a track at a frame, evaluated against a rest value (null: identity).
Transform ValueAt(AnimTrack& track, int32_t frame, const Transform* rest = nullptr) {
    track.SetFrame(frame);
    track.Evaluate(rest);
    Transform value;
    track.GetValue(&value);
    return value;
}

Quaternion AxisRotation(const Vector3& axis, double degrees) {
    return QuaternionFromAxisAngle(axis, static_cast<float>(degrees * std::numbers::pi / 180.0));
}

bool IsFinite(const Transform& t) {
    return std::isfinite(t.rotation.x) && std::isfinite(t.rotation.y) &&
           std::isfinite(t.rotation.z) && std::isfinite(t.rotation.w) &&
           std::isfinite(t.position.x) && std::isfinite(t.position.y) &&
           std::isfinite(t.position.z);
}

TEST(KeyframeTrackTest, RotationsBetweenKeys) {
    const Quaternion q = RotationZ(40);
    // The quaternion perpendicular to q that the opposite case turns towards.
    const Quaternion perpendicular(-q.y, q.x, -q.w, q.z);
    const float half = std::sqrt(0.5f);
    struct Case {
        const char* name;
        std::vector<RotationKey> keys;
        int32_t frame;
        Quaternion expected;
    };
    const std::vector<RotationKey> equal = {{0, q}, {10, q}};
    const std::vector<RotationKey> opposite = {{0, q}, {10, q * -1.0f}};
    const std::vector<RotationKey> three = {
        {0, RotationZ(0)}, {10, RotationZ(80)}, {20, RotationZ(100)}};
    // clang-format off
    const Case cases[] = {
        {"equal keys, frame 0",                          equal,    0,  q},
        {"equal keys, frame 3",                          equal,    3,  q},
        {"equal keys, frame 10",                         equal,    10, q},
        {"opposite keys, t = 0 gives key lo",            opposite, 0,  q},
        {"opposite keys, t = 1 gives the perpendicular", opposite, 10, perpendicular},
        {"opposite keys, t = 0.5",                       opposite, 5,  (q + perpendicular) * half},
        {"past the last key",   {{0, RotationZ(0)}, {10, RotationZ(60)}}, 15, RotationZ(60)},
        {"frame 5 on keys 0, 10, 20",                    three,    5,  RotationZ(40)},
        {"at an interior key",                           three,    10, RotationZ(80)},
        {"before the first key extrapolates", {{10, RotationZ(0)}, {20, RotationZ(40)}}, 5,
         RotationZ(-20)},
        {"one key holds",                       {{7, RotationZ(30)}},   100, RotationZ(30)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = KeyframeBlock(20, {}, c.keys);
        auto track = MakeBoundTrack(kAnimClassKeyframeTrack, block.get());
        ExpectQuaternionNear(ValueAt(*track, c.frame).rotation, c.expected, 1e-6f);
    }
}

TEST(KeyframeTrackTest, PositionsBetweenKeysAndTheRestValue) {
    const Transform rest = {RotationZ(25), {7, 8, 9}};
    struct Case {
        const char* name;
        std::vector<PositionKey> positions;
        std::vector<RotationKey> rotations;
        int32_t frame;
        Transform expected;
    };
    const Case cases[] = {
        {"no key: the rest value", {}, {}, 5, rest},
        {"positions only",
         {{0, {0, 0, 0}}, {8, {8, -4, 2}}},
         {},
         2,
         {rest.rotation, {2, -1, 0.5f}}},
        {"rotations only",
         {},
         {{0, RotationZ(0)}, {10, RotationZ(50)}},
         4,
         {RotationZ(20), rest.position}},
        {"one position key", {{3, {1, 2, 3}}}, {}, 50, {rest.rotation, {1, 2, 3}}},
        {"past the last position",
         {{0, {0, 0, 0}}, {8, {8, -4, 2}}},
         {},
         9,
         {rest.rotation, {8, -4, 2}}},
        {"before the first position",
         {{4, {0, 0, 0}}, {8, {8, -4, 2}}},
         {},
         2,
         {rest.rotation, {-4, 2, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = KeyframeBlock(10, c.positions, c.rotations);
        auto track = MakeBoundTrack(kAnimClassKeyframeTrack, block.get());
        const Transform value = ValueAt(*track, c.frame, &rest);
        ExpectQuaternionNear(value.rotation, c.expected.rotation, 1e-6f);
        ExpectVectorNear(value.position, c.expected.position, 1e-6f);
    }
}

// Frames that sweep forwards, backwards and jump across intervals of every case and of
// different spans must give what an uncached slerp between the interval's keys gives.
TEST(KeyframeTrackTest, TheIntervalCacheFollowsTheFrame) {
    const Vector3 xAxis(1, 0, 0);
    const Vector3 yAxis(0, 1, 0);
    const Quaternion k1 = RotationZ(70);
    const std::vector<Quaternion> keys = {
        RotationZ(0),              // spherical to k1
        k1,                        // equal to the next: linear
        k1,                        // opposite to the next
        k1 * -1.0f,                // spherical to the next
        AxisRotation(xAxis, 50),   // spherical, another axis
        AxisRotation(yAxis, 120),  // the last key
    };
    // Spans of 10, 4, 16, 7 and 13 frames: a span kept from another interval shows.
    const std::vector<int32_t> keyFrames = {0, 10, 14, 30, 37, 50};
    std::vector<RotationKey> rotationKeys;
    for (size_t i = 0; i < keys.size(); ++i) {
        rotationKeys.push_back({keyFrames[i], keys[i]});
    }
    auto block = KeyframeBlock(50, {}, rotationKeys);
    auto track = MakeBoundTrack(kAnimClassKeyframeTrack, block.get());

    std::vector<int32_t> frames;
    for (int32_t f = 0; f <= 50; ++f) {
        frames.push_back(f);
    }
    for (int32_t f = 50; f >= 0; --f) {
        frames.push_back(f);
    }
    for (int32_t f : {5, 45, 15, 35, 25, 5, 50, 0, 31, 29, 30, 11, 10, 9}) {
        frames.push_back(f);
    }
    for (int32_t f : frames) {
        // A frame on a key lies in the interval that ends there.
        size_t lo = 0;
        while (keyFrames[lo + 1] < f) {
            ++lo;
        }
        const float t = static_cast<float>(f - keyFrames[lo]) /
                        static_cast<float>(keyFrames[lo + 1] - keyFrames[lo]);
        const Quaternion expected = Quaternion::Slerp(keys[lo], keys[lo + 1], t);
        SCOPED_TRACE("frame " + std::to_string(f));
        ExpectQuaternionNear(ValueAt(*track, f).rotation, expected, 1e-6f);
    }
}

// Key frames that repeat (or run backwards) would divide by a span of zero or less: the
// tracks take key hi there, and every value stays finite.
TEST(KeyframeTrackTest, KeysSharingAFrameGiveKeyHi) {
    struct Case {
        const char* name;
        std::vector<int32_t> keyFrames;
        int32_t frame;
        size_t expectedKey;
    };
    const Case cases[] = {
        {"first two keys on frame 0", {0, 0, 10}, 0, 1},
        {"two keys on frame 5, at 5", {5, 5}, 5, 1},
        {"two keys on frame 5, before them", {5, 5}, 0, 1},
        {"keys out of order", {10, 0}, -3, 1},
    };
    for (uint32_t classId : {kAnimClassKeyframeTrack, kAnimClassSplineKeyframeTrack}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", class " + std::to_string(classId));
            std::vector<PositionKey> positions;
            std::vector<RotationKey> rotations;
            for (size_t i = 0; i < c.keyFrames.size(); ++i) {
                const float n = static_cast<float>(i);
                positions.push_back({c.keyFrames[i], {10 * n, 1 + n, -n}});
                rotations.push_back({c.keyFrames[i], RotationZ(10 + 30 * n)});
            }
            auto block = KeyframeBlock(10, positions, rotations, classId);
            auto track = MakeBoundTrack(classId, block.get());
            track->SetLooping(true);
            const Transform value = ValueAt(*track, c.frame);
            EXPECT_TRUE(IsFinite(value));
            ExpectQuaternionNear(value.rotation, rotations[c.expectedKey].rotation, 0.0f);
            ExpectVectorNear(value.position, positions[c.expectedKey].position, 0.0f);
        }
    }
}

// Keys are read in place, and a block item may start at any byte: the values equal
// those read from the same item at its 4-aligned place.
TEST(KeyframeTrackTest, KeysAreReadAtAnyAlignment) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    builder.AddKeyframeItem(
        kTrackTestNode, 10,
        std::vector<PositionKey>{{0, {0, 0, 0}}, {4, {1, 7, 2}}, {10, {10, 20, 30}}},
        std::vector<RotationKey>{
            {0, RotationZ(0)}, {3, AxisRotation({1, 0, 0}, 30)}, {10, RotationZ(90)}});
    ParamBlockPtr aligned = builder.Build();
    ASSERT_NE(aligned, nullptr);
    std::vector<uint8_t> bytes = builder.GetBytes();
    // Move the item one byte further: its offset becomes odd.
    const uint32_t offset = LoadBlockValue<uint32_t>(bytes.data() + kParamBlockHeaderSize);
    bytes.insert(bytes.begin() + offset, 0xAA);
    StoreBlockValue(bytes.data() + kParamBlockHeaderSize, offset + 1);
    ParamBlockPtr shifted(ParamBlock::Allocate(bytes.size()));
    ASSERT_NE(shifted, nullptr);
    std::memcpy(ParamBlock::Bytes(shifted.get()), bytes.data(), bytes.size());
    ASSERT_EQ(ValidateParamBlock(shifted.get(), bytes.size()), ParamBlockCheck::Valid);

    for (uint32_t classId : {kAnimClassKeyframeTrack, kAnimClassSplineKeyframeTrack}) {
        auto reference = MakeBoundTrack(classId, aligned.get());
        auto track = MakeBoundTrack(classId, shifted.get());
        EXPECT_EQ(track->GetFrameCount(), 10);
        for (int32_t frame : {0, 2, 5, 10, 12}) {
            SCOPED_TRACE("class " + std::to_string(classId) + ", frame " + std::to_string(frame));
            const Transform expected = ValueAt(*reference, frame);
            const Transform value = ValueAt(*track, frame);
            ExpectQuaternionNear(value.rotation, expected.rotation, 0.0f);
            ExpectVectorNear(value.position, expected.position, 0.0f);
        }
    }
}

// The cubic Bézier curve q1, a, b, q2 at t by repeated slerp.
Quaternion Bezier(const Quaternion& q1, const Quaternion& a, const Quaternion& b,
                  const Quaternion& q2, float t) {
    const Quaternion c = Quaternion::Slerp(q1, a, t);
    const Quaternion d = Quaternion::Slerp(a, b, t);
    const Quaternion e = Quaternion::Slerp(b, q2, t);
    return Quaternion::Slerp(Quaternion::Slerp(c, d, t), Quaternion::Slerp(d, e, t), t);
}

TEST(SplineKeyframeTrackTest, TheCurvePassesThroughTheKeys) {
    const std::vector<PositionKey> positions = {
        {0, {0, 0, 0}}, {10, {10, 5, 0}}, {20, {20, -5, 3}}, {30, {30, 0, 0}}};
    const std::vector<RotationKey> rotations = {{0, RotationZ(0)},
                                                {10, AxisRotation({1, 0, 0}, 40)},
                                                {20, RotationZ(100)},
                                                {30, AxisRotation({0, 1, 0}, 30)}};
    auto block = KeyframeBlock(30, positions, rotations, kAnimClassSplineKeyframeTrack);
    for (bool looping : {false, true}) {
        auto track = MakeBoundTrack(kAnimClassSplineKeyframeTrack, block.get());
        track->SetLooping(looping);
        for (size_t i = 0; i < positions.size(); ++i) {
            SCOPED_TRACE("key " + std::to_string(i) + (looping ? ", looping" : ""));
            const Transform value = ValueAt(*track, positions[i].frame);
            ExpectVectorNear(value.position, positions[i].position, 1e-5f);
            ExpectQuaternionNear(value.rotation, rotations[i].rotation, 1e-5f);
        }
    }
}

// Three keys: on a looping track the rotation's neighbours wrap (the previous key of the
// first interval is key 1, the next key of the last interval is key 1); the position's
// never do.
TEST(SplineKeyframeTrackTest, RotationNeighboursWrapOnALoopingTrackPositionsDoNot) {
    const Quaternion k0 = RotationZ(0);
    const Quaternion k1 = AxisRotation({1, 0, 0}, 60);
    const Quaternion k2 = RotationZ(90);
    const std::vector<RotationKey> rotations = {{0, k0}, {10, k1}, {20, k2}};
    const std::vector<PositionKey> positions = {
        {0, {0, 0, 0}}, {10, {10, 20, 0}}, {20, {30, 0, 10}}};
    auto block = KeyframeBlock(20, positions, rotations, kAnimClassSplineKeyframeTrack);
    auto looping = MakeBoundTrack(kAnimClassSplineKeyframeTrack, block.get());
    auto once = MakeBoundTrack(kAnimClassSplineKeyframeTrack, block.get());
    looping->SetLooping(true);
    once->SetLooping(false);

    const float third = 1.0f / 3.0f;
    const float sixth = 1.0f / 6.0f;
    // First interval, t = 0.4. Looping: previous = key 1, so a = k0 + (k1 − k1)/6 = k0.
    const Quaternion b0 = k1 - (k2 - k0) * sixth;
    const Transform loopingFirst = ValueAt(*looping, 4);
    const Transform onceFirst = ValueAt(*once, 4);
    ExpectQuaternionNear(loopingFirst.rotation, Bezier(k0, k0, b0, k1, 0.4f), 1e-6f);
    ExpectQuaternionNear(onceFirst.rotation, Bezier(k0, k0 + (k1 - k0) * third, b0, k1, 0.4f),
                         1e-6f);
    ExpectVectorNear(loopingFirst.position, onceFirst.position, 0.0f);

    // Last interval, t = 0.5. Looping: next = key 1, so b = k2 − (k1 − k1)/6 = k2.
    const Quaternion a1 = k1 + (k2 - k0) * sixth;
    const Transform loopingLast = ValueAt(*looping, 15);
    const Transform onceLast = ValueAt(*once, 15);
    ExpectQuaternionNear(loopingLast.rotation, Bezier(k1, a1, k2, k2, 0.5f), 1e-6f);
    ExpectQuaternionNear(onceLast.rotation, Bezier(k1, a1, k2 + (k1 - k2) * third, k2, 0.5f),
                         1e-6f);
    ExpectVectorNear(loopingLast.position, onceLast.position, 0.0f);
}

// The derivative of a track's position at frame k from the left and from the right, by
// second-order one-sided differences over one frame.
struct Slopes {
    Vector3 left;
    Vector3 right;
};
Slopes SlopesAt(AnimTrack& track, int32_t k) {
    auto p = [&](int32_t frame) { return ValueAt(track, frame).position; };
    return {(p(k) * 3.0f - p(k - 1) * 4.0f + p(k - 2)) * 0.5f,
            (p(k + 1) * 4.0f - p(k) * 3.0f - p(k + 2)) * 0.5f};
}

TEST(SplineKeyframeTrackTest, PositionsAreC1AtAnInteriorKey) {
    const std::vector<PositionKey> positions = {
        {0, {0, 0, 0}}, {1000, {100, 0, 0}}, {2000, {100, 300, 0}}};
    auto spline = KeyframeBlock(2000, positions, {}, kAnimClassSplineKeyframeTrack);
    auto track = MakeBoundTrack(kAnimClassSplineKeyframeTrack, spline.get());
    const Slopes slopes = SlopesAt(*track, 1000);
    // Both sides take the Catmull-Rom tangent (key 2 − key 0) / 2 over the 1000 frames.
    ExpectVectorNear(slopes.left, {0.05f, 0.15f, 0}, 1e-3f);
    ExpectVectorNear(slopes.right, {0.05f, 0.15f, 0}, 1e-3f);

    // The straight-line track has a corner there, which the same measure sees.
    auto linear = KeyframeBlock(2000, positions, {});
    auto linearTrack = MakeBoundTrack(kAnimClassKeyframeTrack, linear.get());
    const Slopes corner = SlopesAt(*linearTrack, 1000);
    EXPECT_NEAR(corner.left.x, 0.1f, 1e-3f);
    EXPECT_NEAR(corner.right.y, 0.3f, 1e-3f);
}

TEST(PoseTrackTest, AMadePoseBlockLeavesTheMixUnchanged) {
    PoseData* pose = nullptr;
    ParamBlockPtr block(MakePoseBlock(kTrackTestNode, &pose));
    ASSERT_NE(block, nullptr);
    auto track = MakeBoundTrack<PoseTrack>(kAnimClassPoseTrack, block.get());
    EXPECT_EQ(track->GetFrameCount(), 0xFFFFFF);
    EXPECT_EQ(track->GetPriority(), 50u);

    const Transform rest = {RotationZ(33), {1, 2, 3}};
    track->Evaluate(&rest);
    const Transform mix = {AxisRotation({1, 0, 0}, 20), {-4, 5, 6}};
    for (float weight : {1.0f, 0.25f, 0.0f}) {
        Transform accumulator = mix;
        track->Blend(&accumulator, weight);
        ExpectQuaternionNear(accumulator.rotation, mix.rotation, 0.0f);
        ExpectVectorNear(accumulator.position, mix.position, 0.0f);
    }
}

TEST(PoseTrackTest, FlagsChooseBetweenThePoseAndTheRestAndTheBlendAdds) {
    PoseData* pose = nullptr;
    ParamBlockPtr block(MakePoseBlock(kTrackTestNode, &pose));
    ASSERT_NE(block, nullptr);
    pose->rotation = RotationZ(30);
    pose->position = Vector3(1, 2, 3);
    auto track = MakeBoundTrack<PoseTrack>(kAnimClassPoseTrack, block.get());
    const Transform rest = {AxisRotation({0, 1, 0}, 45), {10, 20, 30}};
    const Transform mix = {RotationZ(60), {-1, -1, -1}};

    struct Case {
        const char* name;
        uint8_t positionUsed;
        uint8_t rotationUsed;
        Transform evaluated;
        Transform blended;  // of mix, at any weight
    };
    // clang-format off
    const Case cases[] = {
        //                       position rotation evaluated                       blended
        {"both flags",           1, 1, {RotationZ(30), {1, 2, 3}},     {RotationZ(90), {0, 1, 2}}},
        {"rotation flag clear",  1, 0, {rest.rotation, {1, 2, 3}},     {mix.rotation, {0, 1, 2}}},
        {"position flag clear",  0, 1, {RotationZ(30), rest.position}, {RotationZ(90), mix.position}},
        {"no flag",              0, 0, rest,                           mix},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pose->positionUsed = c.positionUsed;
        pose->rotationUsed = c.rotationUsed;
        const Transform value = ValueAt(*track, 123, &rest);
        ExpectQuaternionNear(value.rotation, c.evaluated.rotation, 1e-6f);
        ExpectVectorNear(value.position, c.evaluated.position, 0.0f);
        for (float weight : {1.0f, 0.5f}) {
            Transform accumulator = mix;
            track->Blend(&accumulator, weight);
            ExpectQuaternionNear(accumulator.rotation, c.blended.rotation, 1e-6f);
            ExpectVectorNear(accumulator.position, c.blended.position, 1e-6f);
        }
    }
}

TEST(PoseTrackTest, ThePoseRotationIsAppliedFirst) {
    PoseData* pose = nullptr;
    ParamBlockPtr block(MakePoseBlock(kTrackTestNode, &pose));
    ASSERT_NE(block, nullptr);
    const Quaternion poseRotation = AxisRotation({1, 0, 0}, 90);
    const Quaternion mixRotation = RotationZ(90);
    pose->rotation = poseRotation;
    auto track = MakeBoundTrack<PoseTrack>(kAnimClassPoseTrack, block.get());
    track->Evaluate(nullptr);
    Transform accumulator = {mixRotation, {0, 0, 0}};
    track->Blend(&accumulator, 1.0f);
    // Rotating y by x 90° gives z, which z 90° leaves as it is; the other order would
    // give x 90° of (−x) = −x.
    const Quaternion& r = accumulator.rotation;
    const Quaternion image = Quaternion::Multiply(Quaternion::Multiply(r, Quaternion(0, 1, 0, 0)),
                                                  Quaternion::Inverse(r));
    ExpectQuaternionNear(image, {0, 0, 1, 0}, 1e-6f);
}

TEST(TransformTracksTest, TheRegistryMakesEachClassFromItsStorage) {
    struct Case {
        uint32_t classId;
        bool pooled;
    };
    const Case cases[] = {
        {kAnimClassKeyframeTrack, true},
        {kAnimClassPoseTrack, false},
        {kAnimClassSplineKeyframeTrack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classId);
        const uint32_t usedBefore = KeyframeTrackPool().GetUsedCount();
        const AnimClassRow* row = AnimClassRegistry::Find(c.classId);
        ASSERT_NE(row, nullptr);
        AnimObjectPtr<AnimTrack> track(CreateAnimTrack(*row));
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->GetClassId(), c.classId);
        EXPECT_EQ(track->GetKind(), 3u);
        EXPECT_EQ(track->GetControllerClassId(), 513u);
        EXPECT_EQ(track->GetControllerKind(), 1u);
        EXPECT_EQ(KeyframeTrackPool().GetUsedCount(), usedBefore + (c.pooled ? 1 : 0));
        track.reset();
        EXPECT_EQ(KeyframeTrackPool().GetUsedCount(), usedBefore);
    }
}

}  // namespace
