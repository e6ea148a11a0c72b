// Root motion: the loop carry of a looping walk, placing the root, the root-change
// bracket, extraction turned off, a disabled root, targets and the transforms the
// controller asks the character for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/zebanimation/skeleton_test_support.h"
#include "zebanimation/message_dispatcher.h"

namespace {

constexpr uint32_t kHips = 0x10;
constexpr uint32_t kSpine = 0x20;
constexpr uint32_t kEventCode = 1020;

std::vector<uint32_t>& MessageLog() {
    static std::vector<uint32_t> log;
    return log;
}

void LogMessage(AnimMessage* message) {
    MessageLog().push_back(message->id);
}

// A hips root with a spine bone 3 up; the hips walk along x by one unit per frame, 100
// frames a cycle, so the walk covers 100 units per cycle.
class RootMotionTest : public ::testing::Test {
  protected:
    RootMotionTest()
        : rig({{kHips, 0, IdentityTransform()},
               {kSpine, kHips, MakeTransform(Quaternion::Identity(), {0, 3, 0})}}) {
        walk = rig.AddTrack(kHips, 100, {{0, {0, 0, 0}}, {100, {100, 0, 0}}}, {});
    }

    void SetUp() override {
        MessageDispatcher::Clear();
        MessageLog().clear();
        for (uint32_t id : {uint32_t{MessageLooped}, uint32_t{MessageEnded}, kEventCode}) {
            MessageDispatcher::RegisterFunction(id, LogMessage, 0, MessageDispatcher::kAnyNode);
        }
    }
    void TearDown() override { MessageDispatcher::Clear(); }

    SkeletonRig rig;
    KeyframeTrack* walk;
};

TEST_F(RootMotionTest, LoopCarryWalksOnAcrossEveryWrap) {
    AddFrameEvent(walk, kEventCode, 55);  // between two updates' frames
    rig.AllocateValues();
    for (uint32_t time = 0; time <= 300; time += 10) {
        rig.controller->Evaluate(time);
        SCOPED_TRACE(time);
        ASSERT_NEAR(rig.Root().position.x, static_cast<float>(time), 1e-3f);
        // Every bone follows the root.
        ExpectVectorNear(rig.Third(kSpine).position, {static_cast<float>(time), 3, 0}, 1e-3f);
    }
    EXPECT_NEAR(rig.Root().position.x, 300.0f, 1e-3f);
    // The wraps went through the full advance: the looped messages were sent.
    EXPECT_EQ(std::count(MessageLog().begin(), MessageLog().end(), uint32_t{MessageLooped}), 2);
    // The wrapping track's events are sent from the frame it had before the update: once
    // per cycle.
    EXPECT_EQ(std::count(MessageLog().begin(), MessageLog().end(), kEventCode), 3);
    EXPECT_EQ(walk->GetFrame(), 100);
}

// The walk mixed half and half with a still track that never wraps: the carry moves
// the target by the mix's 50 units per cycle. On the update where the walk wraps, the
// still track is not advanced by the wrapped pass, and the full advance from its saved
// frame sends its events between the old and the new frame a second time.
TEST_F(RootMotionTest, LoopCarryWithATrackThatStaysInRange) {
    KeyframeTrack* still = rig.AddTrack(kHips, 1000, {{0, {0, 0, 0}}, {1000, {0, 0, 0}}}, {});
    AddFrameEvent(still, kEventCode, 110);
    rig.AllocateValues();
    for (uint32_t time = 0; time <= 300; time += 10) {
        MessageLog().clear();
        rig.controller->Evaluate(time);
        SCOPED_TRACE(time);
        ASSERT_NEAR(rig.Root().position.x, static_cast<float>(time) / 2, 1e-3f);
        EXPECT_EQ(still->GetFrame(), static_cast<int32_t>(time));
        // 100 → 110 while the walk wraps, then 110 → 120 (inclusive ends).
        const int expectedEvents = time == 110 ? 2 : time == 120 ? 1 : 0;
        EXPECT_EQ(std::count(MessageLog().begin(), MessageLog().end(), kEventCode), expectedEvents);
    }
}

// A walk that does not loop stops at its last frame: running past it is no wrap, so
// the target does not move by a cycle on every update, and the track still sends its
// ended message on each of them.
TEST_F(RootMotionTest, ARootTrackThatDoesNotLoopHoldsItsEnd) {
    walk->SetLooping(false);
    rig.AllocateValues();
    for (uint32_t time = 0; time <= 200; time += 10) {
        MessageLog().clear();
        rig.controller->Evaluate(time);
        SCOPED_TRACE(time);
        const uint32_t frame = std::min(time, 100u);
        ASSERT_NEAR(rig.Root().position.x, static_cast<float>(frame), 1e-3f);
        EXPECT_EQ(walk->GetFrame(), static_cast<int32_t>(frame));
        EXPECT_EQ(MessageLog(),
                  time > 100 ? std::vector<uint32_t>{MessageEnded} : std::vector<uint32_t>{});
    }
    ExpectTransformNear(*rig.controller->GetTarget(), IdentityTransform(), 0.0f);
}

TEST_F(RootMotionTest, WithoutLoopCarryTheRootReturnsToTheStartAtEachWrap) {
    rig.AllocateValues();
    rig.controller->SetLoopCarry(false);
    for (uint32_t time = 0; time <= 300; time += 10) {
        rig.controller->Evaluate(time);
        // Frame 100 is the last of a cycle; the frame after it starts again from 0.
        const uint32_t frame = time == 0 ? 0 : (time - 1) % 100 + 1;
        ASSERT_NEAR(rig.Root().position.x, static_cast<float>(frame), 1e-3f) << time;
    }
    rig.controller->Evaluate(310);
    EXPECT_NEAR(rig.Root().position.x, 10.0f, 1e-3f);
}

TEST_F(RootMotionTest, SetRootTransformContinuesFromTheNewPlaceWithoutAJump) {
    rig.AllocateValues();
    for (uint32_t time = 0; time <= 50; time += 10) {
        rig.controller->Evaluate(time);
    }
    Transform moved = rig.Root();
    moved.position += Vector3(10, 0, 0);
    rig.controller->SetRootTransform(moved);
    ExpectTransformNear(rig.Root(), MakeTransform(Quaternion::Identity(), {60, 0, 0}), 1e-4f);
    for (uint32_t time = 60; time <= 250; time += 10) {
        rig.controller->Evaluate(time);
        ASSERT_NEAR(rig.Root().position.x, static_cast<float>(time + 10), 1e-3f) << time;
    }
}

TEST_F(RootMotionTest, SetRootTransformWithExtractionOffPlacesTheRootAsGiven) {
    rig.AllocateValues();
    rig.controller->SetRootMode(false);
    const Transform placed = MakeTransform(RotationZ(90), {4, 5, 6});
    rig.controller->SetRootTransform(placed);
    rig.controller->Evaluate(40);
    ExpectTransformNear(rig.Root(), placed, 0.0f);
    ExpectTransformNear(rig.Third(kHips), placed, 0.0f);
    // The spine rests 3 up, turned with the hips: (−3, 0, 0) from them.
    ExpectVectorNear(rig.Third(kSpine).position, {1, 5, 6}, 1e-5f);
}

TEST_F(RootMotionTest, EnablingASecondRootTrackKeepsTheRootWhereItWas) {
    KeyframeTrack* lean =
        rig.AddConstantTrack(kHips, MakeTransform(Quaternion::Identity(), {0, 50, 0}));
    lean->SetEnabled(false);
    rig.AllocateValues();
    for (uint32_t time = 0; time <= 40; time += 10) {
        rig.controller->Evaluate(time);
    }
    const Transform before = rig.Root();
    ExpectVectorNear(before.position, {40, 0, 0}, 1e-4f);

    std::unique_ptr<Transform> saved = rig.Bone(kHips)->BeginRootChange();
    ASSERT_TRUE(saved != nullptr);
    lean->SetEnabled(true);
    lean->SetStartTime(40);
    lean->SetFrame(0);
    rig.Bone(kHips)->EndRootChange(std::move(saved));

    ExpectTransformNear(rig.Root(), before, 1e-4f);
    // The next updates go on from there: the same time gives the same place, and the
    // mix (half the walk, half the lean) moves on at half the walk's pace.
    rig.controller->Evaluate(40);
    ExpectTransformNear(rig.Root(), before, 1e-4f);
    rig.controller->Evaluate(50);
    ExpectVectorNear(rig.Root().position, {45, 0, 0}, 1e-4f);
}

TEST_F(RootMotionTest, TheRootChangeBracketNeedsTwoTracksAndExtraction) {
    rig.AllocateValues();
    rig.controller->Evaluate(20);
    EXPECT_TRUE(rig.Bone(kHips)->BeginRootChange() == nullptr);  // one track
    rig.AddConstantTrack(kHips, IdentityTransform())->SetEnabled(false);
    ASSERT_TRUE(rig.Bone(kHips)->BeginRootChange() != nullptr);
    EXPECT_TRUE(rig.Bone(kSpine)->BeginRootChange() == nullptr);  // no track on the spine

    // Extraction turned off inside the bracket: the saved value is dropped unused.
    std::unique_ptr<Transform> saved = rig.Bone(kHips)->BeginRootChange();
    ASSERT_TRUE(saved != nullptr);
    rig.controller->SetRootMode(false);
    const Transform* rootBefore = rig.controller->GetRootValue();
    const Transform valueBefore = *rootBefore;
    rig.Bone(kHips)->EndRootChange(std::move(saved));
    EXPECT_EQ(rig.controller->GetRootValue(), rootBefore);
    ExpectTransformNear(*rootBefore, valueBefore, 0.0f);
    EXPECT_TRUE(rig.Bone(kHips)->BeginRootChange() == nullptr);
}

TEST_F(RootMotionTest, WithExtractionOffTheRootTracksStandStill) {
    AddFrameEvent(walk, kEventCode, 20);
    rig.AllocateValues();
    // With extraction the walk reaches its event.
    rig.controller->Evaluate(0);
    rig.controller->Evaluate(30);
    EXPECT_EQ(MessageLog(), std::vector<uint32_t>{kEventCode});
    EXPECT_EQ(walk->GetFrame(), 30);

    MessageLog().clear();
    const int answersBefore = rig.source.rootTransformAnswers;
    rig.controller->SetRootMode(false);
    EXPECT_EQ(rig.source.rootTransformAnswers, answersBefore + 1);
    EXPECT_FALSE(rig.controller->IsRootValueOwned());
    walk->SetFrame(0);
    walk->SetStartTime(0);
    for (uint32_t time = 0; time <= 300; time += 10) {
        rig.controller->Evaluate(time);
    }
    EXPECT_TRUE(MessageLog().empty());
    EXPECT_EQ(walk->GetFrame(), 0);
    EXPECT_EQ(walk->GetStartTime(), 0u);
    ExpectTransformNear(rig.Root(), IdentityTransform(), 0.0f);
    ExpectTransformNear(rig.Value(kHips), IdentityTransform(), 0.0f);
    ExpectTransformNear(rig.Third(kHips), IdentityTransform(), 0.0f);
    ExpectVectorNear(rig.Third(kSpine).position, {0, 3, 0}, 0.0f);
}

TEST_F(RootMotionTest, ADisabledRootLeavesEveryBoneAsItWas) {
    KeyframeTrack* bend = rig.AddTrack(kSpine, 100, {}, {{0, RotationZ(0)}, {100, RotationZ(90)}});
    rig.AllocateValues();
    rig.controller->Evaluate(0);
    rig.controller->Evaluate(30);
    struct BoneState {
        Transform value;
        Transform third;
        Matrix3x4 matrix;
    };
    auto state = [&](uint32_t bone) {
        return BoneState{rig.Value(bone), rig.Third(bone), rig.Bone(bone)->GetMatrix()};
    };
    const BoneState hips = state(kHips);
    const BoneState spine = state(kSpine);
    const Transform root = rig.Root();
    ExpectVectorNear(spine.third.position, {30, 3, 0}, 1e-4f);

    rig.Bone(kHips)->SetEnabled(false);
    for (uint32_t time = 40; time <= 250; time += 10) {
        rig.controller->Evaluate(time);
    }

    for (const auto& [bone, before] : {std::pair{kHips, hips}, std::pair{kSpine, spine}}) {
        SCOPED_TRACE(bone);
        const BoneState after = state(bone);
        ExpectTransformNear(after.value, before.value, 0.0f);
        ExpectTransformNear(after.third, before.third, 0.0f);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(after.matrix.m[i], before.matrix.m[i]) << i;
        }
    }
    ExpectTransformNear(rig.Root(), root, 0.0f);
    EXPECT_EQ(walk->GetFrame(), 30);
    EXPECT_EQ(bend->GetFrame(), 30);
}

TEST_F(RootMotionTest, AnExternalTargetCarriesTheRootAndStopsTheLoopCarry) {
    rig.AllocateValues();
    rig.controller->Evaluate(20);
    const Transform* ownRoot = rig.controller->GetRootValue();
    ASSERT_TRUE(rig.controller->IsRootValueOwned());

    Transform external = MakeTransform(RotationZ(90), {0, 0, 7});
    rig.controller->SetTarget(&external);
    EXPECT_FALSE(rig.controller->IsLoopCarry());
    EXPECT_EQ(rig.controller->GetRootValue(), ownRoot);  // already the controller's
    EXPECT_EQ(rig.controller->GetTarget(), &external);

    rig.controller->Evaluate(30);
    // The walk's (30, 0, 0) turned with the target and moved by it.
    ExpectVectorNear(rig.Root().position, {0, 30, 7}, 1e-4f);
    // Past a wrap it starts again from the target's place: no carry.
    rig.controller->Evaluate(110);
    ExpectVectorNear(rig.Root().position, {0, 10, 7}, 1e-4f);
    ExpectTransformNear(external, MakeTransform(RotationZ(90), {0, 0, 7}), 0.0f);

    // Cleared, the next update takes a fresh identity target from the character.
    const int answersBefore = rig.source.rootTransformAnswers;
    rig.controller->ClearTarget();
    rig.controller->Evaluate(120);
    EXPECT_EQ(rig.source.rootTransformAnswers, answersBefore + 1);
    ExpectTransformNear(*rig.controller->GetTarget(), IdentityTransform(), 0.0f);
    ExpectVectorNear(rig.Root().position, {20, 0, 0}, 1e-4f);
}

TEST_F(RootMotionTest, WithExtractionOffAnExternalTargetBecomesTheRootValue) {
    rig.AllocateValues();
    rig.controller->SetRootMode(false);
    Transform external = MakeTransform(Quaternion::Identity(), {1, 2, 3});
    rig.controller->SetTarget(&external);
    EXPECT_EQ(rig.controller->GetRootValue(), &external);
    rig.controller->Evaluate(50);
    ExpectVectorNear(rig.Third(kSpine).position, {1, 5, 3}, 0.0f);

    // Extraction back on: the root value becomes the controller's own copy, so the walk
    // is never written into the target.
    rig.controller->SetRootMode(true);
    EXPECT_NE(rig.controller->GetRootValue(), &external);
    EXPECT_TRUE(rig.controller->IsRootValueOwned());
    ExpectTransformNear(rig.Root(), external, 0.0f);
    for (uint32_t time = 60; time <= 90; time += 10) {
        rig.controller->Evaluate(time);
    }
    ExpectTransformNear(external, MakeTransform(Quaternion::Identity(), {1, 2, 3}), 0.0f);
    ExpectVectorNear(rig.Root().position, {1 + 90, 2, 3}, 1e-4f);
}

TEST_F(RootMotionTest, ARootValueThatWasTheTargetIsCopiedWhenExtractionReturns) {
    // Extraction off and no target: the next preparation makes the character's target
    // the root value itself.
    rig.AllocateValues();
    rig.controller->SetRootMode(false);
    rig.controller->ClearTarget();
    rig.controller->PrepareRootValues();
    ASSERT_EQ(rig.controller->GetRootValue(), rig.controller->GetTarget());

    rig.controller->SetRootMode(true);
    ASSERT_NE(rig.controller->GetRootValue(), rig.controller->GetTarget());
    for (uint32_t time = 0; time <= 60; time += 10) {
        rig.controller->Evaluate(time);
    }
    // An aliased root value would have moved the target with every update.
    ExpectTransformNear(*rig.controller->GetTarget(), IdentityTransform(), 0.0f);
    ExpectVectorNear(rig.Root().position, {60, 0, 0}, 1e-4f);
}

TEST_F(RootMotionTest, AnExternalRootValueIsWrittenByTheUpdates) {
    rig.AllocateValues();
    Transform external = IdentityTransform();
    rig.controller->SetRootValue(&external);
    EXPECT_FALSE(rig.controller->IsRootValueOwned());
    rig.controller->Evaluate(25);
    ExpectVectorNear(external.position, {25, 0, 0}, 1e-4f);
    // Turning extraction off gives the root a fresh identity of the character's.
    rig.controller->SetRootMode(false);
    EXPECT_NE(rig.controller->GetRootValue(), &external);
    rig.controller->SetRootMode(false);
    ExpectTransformNear(rig.Root(), IdentityTransform(), 0.0f);
}

TEST(RootMotionSourceTest, ACharacterThatCannotAnswerGivesAnIdentityTarget) {
    // No player, so no character to ask: the controller makes its own identity.
    SkeletonRig rig({{kHips, 0, IdentityTransform()}});
    rig.AddTrack(kHips, 100, {{0, {0, 0, 0}}, {100, {100, 0, 0}}}, {});
    rig.AllocateValues();
    rig.controller->SetPlayer(nullptr);
    rig.controller->ClearTarget();
    rig.controller->Evaluate(40);
    ASSERT_NE(rig.controller->GetTarget(), nullptr);
    ExpectTransformNear(*rig.controller->GetTarget(), IdentityTransform(), 0.0f);
    ExpectVectorNear(rig.Root().position, {40, 0, 0}, 1e-4f);
}

}  // namespace
