// Skeleton nodes: the mix of a node's tracks, the priority list, the update down the
// tree, the values and the rest transforms, skinning by bone ranges, the ranges
// themselves and the tree cursor.
#include "zebanimation/skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zebanimation/anim_test_classes.h"
#include "tests/zebanimation/skeleton_test_support.h"
#include "zebanimation/anim_tree_cursor.h"
#include "zebanimation/object_pool.h"
#include "zebanimation/vertex_stream.h"

namespace {

constexpr uint32_t kRootBone = 0x100;
constexpr uint32_t kLeafBone = 0x200;

// Neither the identity nor any track's value, so a result equal to it can only come from the rest
// fallback. Freshly allocated values start as the identity, and an identity rest here could not be
// told from a value that was never written.
const Transform kLeafRest = MakeTransform(RotationZ(30), {1, 2, 3});

// What one case asks of one track. A disabled entry is still linked into the node's list, so the
// cases cover skipping it during the mix rather than leaving it out of the list.
struct MixTrack {
    float weight;
    bool enabled;
    Transform value;
};

struct MixCase {
    std::string name;
    std::vector<MixTrack> tracks;  // in list order
    Transform expected;
};

// Each enabled track is blended over the result so far by its weight divided by the sum of weights
// up to and including it. With three weights of 1 the factors are 1, 1/2 and 1/3: x goes 0, 5,
// then 5 + (20 - 5) / 3 = 10, y ends at 4/3, and the angle goes 0, 45, then 45 + 135 / 3 = 90. A
// sum of 0 after the last track selects the rest value.
TEST(SkeletonMixTest, TracksMixByRunningWeightInListOrder) {
    const Transform zero = MakeTransform(RotationZ(0), {0, 0, 0});
    const Transform ten = MakeTransform(RotationZ(90), {10, 0, 0});
    const Transform twenty = MakeTransform(RotationZ(180), {20, 4, 0});
    // Far from the other values, so mixing in a disabled track would show at once. Its weight must
    // stay out of the sum too: counted, it would make the third track blend at 1/3 and give x =
    // 3.33 instead of 5.
    const Transform far = MakeTransform(RotationZ(180), {100, 100, 100});
    // In the denormal case the reciprocal of 1e-40 is 1e40, above the largest float of about
    // 3.4e38. Scaling by that reciprocal would give infinity, while dividing the weight by the sum
    // gives the expected 1.
    const std::vector<MixCase> cases = {
        {"two of weight 1 blend at 0.5",
         {{1, true, zero}, {1, true, ten}},
         MakeTransform(RotationZ(45), {5, 0, 0})},
        {"three of weight 1 give the plain mean",
         {{1, true, zero}, {1, true, ten}, {1, true, twenty}},
         MakeTransform(RotationZ(90), {10, 4.0f / 3.0f, 0})},
        {"weight 0 then 1: the second replaces the value", {{0, true, zero}, {1, true, ten}}, ten},
        {"weight 1 then 0: the first stays", {{1, true, ten}, {0, true, zero}}, ten},
        {"weights 0 and 0 give the rest value", {{0, true, zero}, {0, true, ten}}, kLeafRest},
        // A sum whose reciprocal is no float (a denormal weight) still blends at 1.
        {"weight 0 then a denormal weight: the second replaces the value",
         {{0, true, zero}, {1e-40f, true, ten}},
         ten},
        {"a disabled track is not mixed",
         {{1, true, zero}, {1, false, far}, {1, true, ten}},
         MakeTransform(RotationZ(45), {5, 0, 0})},
        {"only disabled tracks give the rest value", {{1, false, ten}}, kLeafRest},
        {"no track gives the rest value", {}, kLeafRest},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonRig rig({{kRootBone, 0, IdentityTransform()}, {kLeafBone, kRootBone, kLeafRest}});
        // A rig without any track gets no values from AllocateValues, so the cases that leave the
        // leaf without tracks depend on this one to have a value to read.
        rig.AddConstantTrack(kRootBone, IdentityTransform());  // the controller's provider
        // Tracks of equal priority go first as they are added: add them backwards.
        std::vector<KeyframeTrack*> tracks(c.tracks.size());
        // The test and decrement in one step let the unsigned index run down to 0 without
        // wrapping, and a case without tracks skips the body. Writing to tracks[i] keeps the
        // vector in case order although the adding runs the other way.
        for (size_t i = c.tracks.size(); i-- > 0;) {
            tracks[i] = rig.AddConstantTrack(kLeafBone, c.tracks[i].value, c.tracks[i].weight);
            tracks[i]->SetEnabled(c.tracks[i].enabled);
        }
        // The expected values hold only for this order, since the running sum depends on it. A
        // wrong order should fail here and not as a puzzling mix result.
        AnimTrack* listed = rig.Bone(kLeafBone)->GetFirstTrack();
        for (KeyframeTrack* track : tracks) {
            ASSERT_EQ(listed, track);
            listed = listed->GetNext();
        }
        // Comes after the tracks are added, because allocation needs a track to be there.
        rig.AllocateValues();

        // Called on the leaf directly, so neither the controller nor the root bone takes part and
        // only the leaf's own mix is measured.
        rig.Bone(kLeafBone)->Update(30, nullptr);

        ExpectTransformNear(rig.Value(kLeafBone), c.expected, 2e-6f);
        for (size_t i = 0; i < tracks.size(); ++i) {
            // Enabled tracks advanced to the time; disabled ones stayed at frame 0.
            EXPECT_EQ(tracks[i]->GetFrame(), c.tracks[i].enabled ? 30 : 0) << i;
        }
        // Without a parent the model-space value is left as it was (the identity).
        ExpectTransformNear(rig.Third(kLeafBone), IdentityTransform(), 0.0f);
    }
}

// A pose track (priority 50) adds its offset whatever its weight, yet its weight counts
// in the running sum: after a first track of weight 0 it is still blended in, and a
// later track of weight 1 blends at 1/2, not at 1.
TEST(SkeletonMixTest, APoseTrackAddsItsOffsetAndItsWeightCountsInTheSum) {
    SkeletonRig rig({{kRootBone, 0, IdentityTransform()}, {kLeafBone, kRootBone, kLeafRest}});
    rig.AddConstantTrack(kRootBone, IdentityTransform());  // the controller's provider
    rig.AddConstantTrack(kLeafBone, MakeTransform(RotationZ(0), {10, 0, 0}), 0.0f);
    // Priority 40 is below the pose track's 50, so this track is listed and mixed after it. That
    // makes it the one whose blend factor shows whether the pose track's weight was counted.
    rig.AddConstantTrack(kLeafBone, MakeTransform(RotationZ(0), {40, 0, 0}), 1.0f, 40);

    PoseData* pose = nullptr;
    // The track is bound to this block below and reads the pose through it, so the block is kept
    // in the rig for as long as the test runs.
    rig.blocks.emplace_back(MakePoseBlock(kLeafBone, &pose));
    ASSERT_NE(pose, nullptr);
    pose->position = Vector3(1, 2, 3);
    pose->rotationUsed = 0;
    AnimTrack* poseTrack = CreateAnimTrack(*AnimClassRegistry::Find(kAnimClassPoseTrack));
    ASSERT_NE(poseTrack, nullptr);
    poseTrack->Bind(rig.blocks.back().get(), 0);
    // The priority has to be set before AddTrack, which picks the place in the list from it.
    poseTrack->Init(nullptr, kPoseTrackPriority, 1.0f, 1.0f, true);
    poseTrack->SetEnabled(true);
    rig.Bone(kLeafBone)->AddTrack(poseTrack);
    rig.tracks.push_back(poseTrack);
    // The pose track must sit between the two constant tracks. In any other place the sum below
    // would not be the one under test.
    ASSERT_EQ(rig.Bone(kLeafBone)->GetFirstTrack()->GetNext(), poseTrack);
    rig.AllocateValues();

    // The running sum goes 0, 1, 2. The weight 0 track leaves its (10, 0, 0) to build on, the
    // offset makes it (11, 2, 3), and the last track blends at 1/2: x = (11 + 40) / 2 = 25.5, y =
    // 1, z = 1.5.
    rig.Bone(kLeafBone)->Update(30, nullptr);

    // (10, 0, 0) + (1, 2, 3), then half way to (40, 0, 0).
    ExpectTransformNear(rig.Value(kLeafBone), MakeTransform(RotationZ(0), {25.5f, 1, 1.5f}), 1e-5f);
}

// Follows the next links from the head until null, so it gives the tracks in mixing order and an
// empty vector for a node without tracks.
std::vector<AnimTrack*> ListOf(const AnimNode& node) {
    std::vector<AnimTrack*> list;
    for (AnimTrack* track = node.GetFirstTrack(); track != nullptr; track = track->GetNext()) {
        list.push_back(track);
    }
    return list;
}

// The returned pointer owns the track while the node is handed only the bare one, so callers must
// keep it for as long as they use the list.
AnimObjectPtr<TestTrack> TrackOfPriority(uint32_t priority) {
    AnimObjectPtr<TestTrack> track(new TestTrack());
    track->Init(nullptr, priority, 1.0f, 1.0f, true);
    return track;
}

TEST(SkeletonTrackListTest, AddPutsATrackBeforeThoseOfItsPriorityOrLower) {
    // The expected index is the new track's place in a list that already holds priorities 100 and
    // 50.
    struct InsertCase {
        uint32_t priority;
        size_t expectedIndex;
    };
    // Equal priorities put the newcomer first: 100 goes to index 0, and 50 goes to index 1, ahead
    // of the old 50. The last case pins the unsigned comparison, since 0x80000000 read as a signed
    // number would be negative and land at the end.
    const InsertCase cases[] = {
        {100, 0}, {50, 1}, {75, 1}, {10, 2}, {200, 0}, {0x80000000u, 0},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.priority);
        AnimObjectPtr<TestNode> node(new TestNode());
        auto old100 = TrackOfPriority(100);
        auto old50 = TrackOfPriority(50);
        // The lower priority is added first, so the order asserted below comes from the priorities
        // and not from the order of the calls.
        node->AddTrack(old50.get());
        node->AddTrack(old100.get());
        ASSERT_EQ(ListOf(*node), (std::vector<AnimTrack*>{old100.get(), old50.get()}));

        auto added = TrackOfPriority(c.priority);
        node->AddTrack(added.get());

        std::vector<AnimTrack*> expected = {old100.get(), old50.get()};
        expected.insert(expected.begin() + static_cast<ptrdiff_t>(c.expectedIndex), added.get());
        EXPECT_EQ(ListOf(*node), expected);
        EXPECT_EQ(added->GetOwner(), node.get());
    }
}

TEST(SkeletonTrackListTest, RemoveUnlinksOnlyATrackOfTheList) {
    // List a100, b100, c50, d50, e10; strangers of a listed and an unlisted priority.
    const std::vector<uint32_t> priorities = {100, 100, 50, 50, 10};
    // Values 0 to 4 remove a listed track, covering head, middle and tail. The two values past the
    // end, 5 and 6, stand for the two strangers.
    for (size_t removed = 0; removed <= priorities.size() + 1; ++removed) {
        SCOPED_TRACE(removed);
        AnimObjectPtr<TestNode> node(new TestNode());
        std::vector<AnimObjectPtr<TestTrack>> tracks;
        for (uint32_t priority : priorities) {
            tracks.push_back(TrackOfPriority(priority));
        }
        for (size_t i = tracks.size(); i-- > 0;) {
            node->AddTrack(tracks[i].get());
        }
        // Shares its priority with c50 and d50, so a removal that matched by priority instead of
        // by identity would unlink one of those. The 75 below falls in the gap between 100 and 50,
        // where a search by priority would find nothing.
        auto strangerListed = TrackOfPriority(50);
        auto strangerUnlisted = TrackOfPriority(75);
        std::vector<AnimTrack*> expected;
        for (const auto& track : tracks) {
            expected.push_back(track.get());
        }
        ASSERT_EQ(ListOf(*node), expected);

        AnimTrack* target = removed < tracks.size()    ? tracks[removed].get()
                            : removed == tracks.size() ? strangerListed.get()
                                                       : strangerUnlisted.get();
        node->RemoveTrack(target);

        // For a stranger the expected list stays whole, so the comparison after this block also
        // proves that removing an unknown track changes nothing.
        if (removed < tracks.size()) {
            expected.erase(expected.begin() + static_cast<ptrdiff_t>(removed));
            // The removed track must not keep a link into the list it left.
            EXPECT_EQ(target->GetNext(), nullptr);
        }
        EXPECT_EQ(ListOf(*node), expected);
    }
}

// Bones R → C → G; R holds still at (0, 0, 5), C moves along x and G along y, one unit
// per millisecond.
class SkeletonChainTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kR = 0x10;
    static constexpr uint32_t kC = 0x20;
    static constexpr uint32_t kG = 0x30;

    // The tracks come before AllocateValues because a rig without tracks gets no values. The rest
    // transforms are all the identity, so each position seen in the tests comes from the tracks
    // alone.
    SkeletonChainTest()
        : rig({{kR, 0, IdentityTransform()},
               {kC, kR, IdentityTransform()},
               {kG, kC, IdentityTransform()}}) {
        rig.AddConstantTrack(kR, MakeTransform(Quaternion::Identity(), {0, 0, 5}));
        cTrack = rig.AddTrack(kC, 100, {{0, {0, 0, 0}}, {100, {100, 0, 0}}}, {});
        gTrack = rig.AddTrack(kG, 100, {{0, {0, 0, 0}}, {100, {0, 100, 0}}}, {});
        rig.AllocateValues();
    }

    SkeletonRig rig;
    KeyframeTrack* cTrack;
    KeyframeTrack* gTrack;
};

// At time 10 C's own value is (10, 0, 0) and G's is (0, 10, 0). Composed down the chain with R at
// (0, 0, 5) they give (10, 0, 5) and (10, 10, 5).
TEST_F(SkeletonChainTest, EachBoneIsPlacedUnderItsParent) {
    rig.controller->Evaluate(10);
    ExpectVectorNear(rig.Third(kR).position, {0, 0, 5}, 1e-5f);
    ExpectVectorNear(rig.Third(kC).position, {10, 0, 5}, 1e-5f);
    ExpectVectorNear(rig.Third(kG).position, {10, 10, 5}, 1e-5f);
    // The skinning matrix must agree with the model-space value. Nothing in the chain turns, so it
    // only moves a point by (10, 10, 5), taking (1, 1, 1) to (11, 11, 6).
    const Matrix3x4& g = rig.Bone(kG)->GetMatrix();
    ExpectVectorNear(Matrix3x4::TransformPoint(g, {1, 1, 1}), {11, 11, 6}, 1e-5f);
}

// Disabling a node below the root freezes that node but does not stop the walk down the tree.
// Disabling the controller's root is different: root_motion_test.cpp expects the bones below it to
// stand still as well.
TEST_F(SkeletonChainTest, ADisabledNodeKeepsItsValuesWhileItsChildrenUpdate) {
    rig.controller->Evaluate(10);
    // Taken as copies, so the next update cannot change what the later comparison is made against.
    const Transform value = rig.Value(kC);
    const Transform third = rig.Third(kC);
    ExpectVectorNear(third.position, {10, 0, 5}, 1e-5f);

    rig.Bone(kC)->SetEnabled(false);
    rig.controller->Evaluate(30);

    // A tolerance of 0 because the values must be left untouched, not computed again to nearly the
    // same result.
    ExpectTransformNear(rig.Value(kC), value, 0.0f);
    ExpectTransformNear(rig.Third(kC), third, 0.0f);
    EXPECT_EQ(cTrack->GetFrame(), 10);
    EXPECT_EQ(gTrack->GetFrame(), 30);
    // G moved on, under C where C was left.
    ExpectVectorNear(rig.Value(kG).position, {0, 30, 0}, 1e-5f);
    ExpectVectorNear(rig.Third(kG).position, {10, 30, 5}, 1e-5f);
}

// Evaluate has already placed C at z = 5 under the root. The extra pass composes the root's (0, 0,
// 5) on top of that model-space value, so C and G end at z = 10 while the root itself keeps 5.
TEST_F(SkeletonChainTest, UpdateTracksForNodesComposesEveryOtherBoneWithTheRoot) {
    rig.controller->Evaluate(10);
    rig.controller->UpdateTracksForNodes();
    ExpectVectorNear(rig.Third(kR).position, {0, 0, 5}, 1e-5f);
    ExpectVectorNear(rig.Third(kC).position, {10, 0, 10}, 1e-5f);
    ExpectVectorNear(rig.Third(kG).position, {10, 10, 10}, 1e-5f);
}

// The hips have a rest transform from the character, while the leaf's nullopt stands for a bone
// the character knows no rest for and falls back to the identity.
TEST(SkeletonValuesTest, RestValuesComeFromTheCharacterOrTheIdentity) {
    const Transform hipsRest = MakeTransform(RotationZ(20), {0, 90, 0});
    SkeletonRig rig({{kRootBone, 0, hipsRest}, {kLeafBone, kRootBone, std::nullopt}});
    // Before the first allocation a node has no value at all, so callers must expect null here.
    EXPECT_EQ(rig.Bone(kRootBone)->GetValue(), nullptr);
    rig.AddConstantTrack(kRootBone, IdentityTransform());
    rig.AllocateValues();
    ExpectTransformNear(rig.Rest(kRootBone), hipsRest, 0.0f);
    ExpectTransformNear(rig.Rest(kLeafBone), IdentityTransform(), 0.0f);
    // Value and model-space value start as the identity.
    ExpectTransformNear(rig.Value(kLeafBone), IdentityTransform(), 0.0f);
    ExpectTransformNear(rig.Third(kLeafBone), IdentityTransform(), 0.0f);
    // A second allocation starts over (and loses nothing: the sanitizers watch).
    rig.Bone(kLeafBone)->AllocateValues();
    ExpectTransformNear(rig.Rest(kLeafBone), IdentityTransform(), 0.0f);
}

// With no track in the rig, allocation leaves each pointer null. The updates that follow must cope
// with that state, both through the controller and when a node is updated directly under a parent
// that has no values either.
TEST(SkeletonValuesTest, WithoutAProviderTrackNodesGetNoValuesAndUpdateNothing) {
    SkeletonRig rig({{kRootBone, 0, IdentityTransform()}, {kLeafBone, kRootBone, kLeafRest}});
    rig.AllocateValues();
    for (uint32_t bone : {kRootBone, kLeafBone}) {
        EXPECT_EQ(rig.Bone(bone)->GetValue(), nullptr);
        EXPECT_EQ(rig.Bone(bone)->GetRestValue(), nullptr);
        EXPECT_EQ(rig.Bone(bone)->GetThirdValue(), nullptr);
    }
    EXPECT_EQ(rig.controller->GetRootValue(), nullptr);
    rig.controller->Evaluate(10);
    rig.Bone(kLeafBone)->Update(10, rig.Bone(kRootBone));
    // The matrix is there without any allocation and starts as the identity, so its first diagonal
    // element is still 1.
    EXPECT_EQ(rig.Bone(kLeafBone)->GetMatrix().m[0], 1.0f);
}

TEST(SkeletonValuesTest, ASecondParentlessBoneIsNotUpdatedYetItDeforms) {
    constexpr uint32_t kStray = 0x300;
    SkeletonRig rig({{kRootBone, 0, IdentityTransform()}, {kStray, 0, IdentityTransform()}});
    rig.AddConstantTrack(kRootBone, MakeTransform(Quaternion::Identity(), {1, 0, 0}));
    KeyframeTrack* strayTrack =
        rig.AddConstantTrack(kStray, MakeTransform(Quaternion::Identity(), {7, 0, 0}));
    rig.AllocateValues();
    // The first parentless bone becomes the root. The update walks down from it, so the stray bone
    // is never reached: its track stays at frame 0 and its value at the identity.
    EXPECT_EQ(rig.controller->GetRoot(), rig.Bone(kRootBone));

    rig.controller->Evaluate(10);
    EXPECT_EQ(strayTrack->GetFrame(), 0);
    ExpectTransformNear(rig.Value(kStray), IdentityTransform(), 0.0f);

    // Vertex 0 belongs to the root and vertex 1 to the stray bone; the end of a range is
    // exclusive. Add has to come before SetRange, which ignores a key it does not know.
    BoneVertexRanges ranges;
    ranges.Add(kRootBone, 1);
    ranges.SetRange(kRootBone, 0, 0, 1);
    ranges.Add(kStray, 1);
    ranges.SetRange(kStray, 0, 1, 2);
    std::vector<VertexRecord> restRecords = {{{0, 0, 0}, {0, 0, 1}}, {{2, 2, 2}, {0, 0, 1}}};
    // Filled with 9s so that a written vertex can be told from a skipped one. The stray's vertex
    // must become (2, 2, 2), which shows that deforming reaches bones the update does not.
    std::vector<VertexRecord> outRecords(2, VertexRecord{{9, 9, 9}, {9, 9, 9}});
    VertexStream rest{.data = restRecords.data(), .vertexCount = 2, .ranges = &ranges};
    VertexStream out{.data = outRecords.data(), .vertexCount = 2};
    // The input stream comes first and the output second. The channels hold plain pointers to
    // these locals, so the streams have to outlive the ApplyToStreams call.
    rig.controller->GetChannels() = {&rest, &out};
    rig.controller->ApplyToStreams();
    ExpectVectorNear(outRecords[0].position, {1, 0, 0}, 0.0f);
    ExpectVectorNear(outRecords[1].position, {2, 2, 2}, 0.0f);  // its identity matrix
}

TEST(SkinBoneTest, BonesDeformTheirRangesWithTheirModelSpaceMatrices) {
    // Root A at (0, 0, 5) turned 90° about z; B rests 2 along A's x axis, so B sits at
    // (0, 2, 5) with the same turn. The turn maps (x, y, z) to (−y, x, z).
    constexpr uint32_t kA = 0xA;
    constexpr uint32_t kB = 0xB;
    SkeletonRig rig(
        {{kA, 0, IdentityTransform()}, {kB, kA, MakeTransform(Quaternion::Identity(), {2, 0, 0})}});
    rig.AddConstantTrack(kA, MakeTransform(RotationZ(90), {0, 0, 5}));
    rig.AllocateValues();
    rig.controller->Evaluate(0);

    // A owns vertices 0 and 1, B owns vertex 2, and vertex 3 is left out so the test can see that
    // it is not written. The ranges hang on the input stream, not on the output.
    BoneVertexRanges ranges;
    ranges.Add(kA, 1);
    ranges.SetRange(kA, 0, 0, 2);
    ranges.Add(kB, 1);
    ranges.SetRange(kB, 0, 2, 3);
    std::vector<VertexRecord> restRecords = {
        {{1, 0, 0}, {1, 0, 0}},
        {{0, 1, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0}},
        {{3, 3, 3}, {1, 0, 0}},  // in no range
    };
    const VertexRecord sentinel = {{99, 99, 99}, {99, 99, 99}};
    std::vector<VertexRecord> outRecords(4, sentinel);
    VertexStream rest{.data = restRecords.data(),
                      .vertexCount = 4,
                      .format = 0x10100,
                      .sizeBytes = sizeof(VertexRecord) * 4,
                      .ranges = &ranges};
    VertexStream out{.data = outRecords.data(),
                     .vertexCount = 4,
                     .format = 0x30200,
                     .sizeBytes = sizeof(VertexRecord) * 4};
    rig.controller->GetChannels() = {&rest, &out};
    rig.controller->ApplyToStreams();

    // Positions are turned and moved, normals only turned. Vertex 0 goes from (1, 0, 0) to (0, 1,
    // 0) and then up 5. Vertex 2 turns the same way but under B, so (0, 2, 5) is added and it ends
    // at (0, 3, 5), its normal (0, 1, 0) becoming (-1, 0, 0).
    const VertexRecord expected[] = {
        {{0, 1, 5}, {0, 1, 0}},
        {{-1, 0, 5}, {0, 0, 1}},
        {{0, 3, 5}, {-1, 0, 0}},
        sentinel,
    };
    for (size_t j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        ExpectVectorNear(outRecords[j].position, expected[j].position, 1e-5f);
        ExpectVectorNear(outRecords[j].normal, expected[j].normal, 1e-6f);
    }

    // A SkinBone given as parameter source lends its matrix: A's range through B's.
    std::fill(outRecords.begin(), outRecords.end(), sentinel);
    VertexStream* inputs[] = {&rest};
    // The ranges still come from A, so vertices 0 and 1 are written and vertex 2 keeps the
    // sentinel. Only the matrix is B's, which puts vertex 0 at (0, 1, 0) + (0, 2, 5) = (0, 3, 5).
    rig.Bone(kA)->Deform(inputs, &out, 1, rig.Bone(kB));
    ExpectVectorNear(outRecords[0].position, {0, 3, 5}, 1e-5f);
    ExpectVectorNear(outRecords[2].position, sentinel.position, 0.0f);
}

// What gets written is the part of a range that lies inside both the input's and the output's
// vertex count. For the range 0 to 10, an input of 3 and an output of 4 give 3 records; an input
// of 4 and an output of 2 give 2.
TEST(SkinBoneTest, EmptyRangesAndShortStreamsBoundWhatIsWritten) {
    constexpr uint32_t kA = 0xA;
    SkeletonRig rig({{kA, 0, IdentityTransform()}});
    rig.AddConstantTrack(kA, MakeTransform(Quaternion::Identity(), {10, 0, 0}));
    rig.AllocateValues();
    rig.controller->Evaluate(0);
    SkinBone* bone = rig.Bone(kA);
    const VertexRecord sentinel = {{99, 99, 99}, {99, 99, 99}};

    struct StreamCase {
        std::string name;
        std::vector<VertexRange> ranges;  // of bone A; none: no entry at all
        bool hasEntry;
        uint32_t inputCount;   // records of the input, allocated to the record
        uint32_t outputCount;  // records the output stream declares (4 allocated)
        // Counted from vertex 0, which works because the ranges that write anything start there. A
        // new case with a later start would need another way to state its result.
        size_t expectedWritten;
    };
    // In the last case the start, 6, lies past both counts of 4. Cutting only the end would leave
    // 6 to 4, whose unsigned length wraps to a huge number, so such a range has to count as empty.
    const std::vector<StreamCase> cases = {
        {"no entry for the bone", {}, false, 4, 4, 0},
        {"an entry without ranges", {}, true, 4, 4, 0},
        {"an empty range", {{2, 2}}, true, 4, 4, 0},
        {"a range past the input", {{0, 10}}, true, 3, 4, 3},
        {"a range past the output", {{0, 10}}, true, 4, 2, 2},
        {"a range starting past both", {{6, 10}}, true, 4, 4, 0},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoneVertexRanges ranges;
        // A missing entry and an entry with no ranges are separate cases: the lookup gives null
        // for the first, while the second is found with a count of 0.
        if (c.hasEntry) {
            ranges.Add(kA, static_cast<uint32_t>(c.ranges.size()));
            for (uint32_t i = 0; i < c.ranges.size(); ++i) {
                ranges.SetRange(kA, i, c.ranges[i].first, c.ranges[i].end);
            }
        }
        std::vector<VertexRecord> restRecords(c.inputCount, VertexRecord{{1, 2, 3}, {0, 0, 1}});
        // Four records are allocated even when the stream declares fewer, so a write past the
        // declared count lands in valid memory and shows up as a changed sentinel.
        std::vector<VertexRecord> outRecords(4, sentinel);
        VertexStream rest{
            .data = restRecords.data(), .vertexCount = c.inputCount, .ranges = &ranges};
        VertexStream out{.data = outRecords.data(), .vertexCount = c.outputCount};
        VertexStream* inputs[] = {&rest};
        // Without a parameter source the bone uses its own matrix, a move by (10, 0, 0) that takes
        // (1, 2, 3) to (11, 2, 3).
        bone->Deform(inputs, &out, 1, nullptr);
        for (size_t j = 0; j < outRecords.size(); ++j) {
            const Vector3 expected = j < c.expectedWritten ? Vector3{11, 2, 3} : sentinel.position;
            ExpectVectorNear(outRecords[j].position, expected, 0.0f);
        }
    }
}

TEST(SkinBoneTest, TheRegistryMakesBonesFromTheirPoolAndTheHeapBeyond) {
    const AnimClassRow* row = AnimClassRegistry::Find(kAnimClassSkinBone);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, kAnimKindSkeletonNode);
    ObjectPool& pool = SkinBonePool();
    // The pool is shared by the whole process, so the test fills only the slots that are still
    // free and compares against this count at the end.
    const uint32_t usedBefore = pool.GetUsedCount();
    std::vector<AnimObjectPtr<AnimNode>> bones;
    for (uint32_t i = usedBefore; i < ObjectPool::kSlotCount; ++i) {
        bones.emplace_back(CreateAnimNode(*row));
        ASSERT_NE(bones.back(), nullptr);
    }
    EXPECT_EQ(pool.GetUsedCount(), ObjectPool::kSlotCount);
    // With each slot taken the registry still has to deliver a bone, now from the heap. The pool
    // refuses to free it, and releasing it must leave the used count alone.
    AnimObjectPtr<AnimNode> fromHeap(CreateAnimNode(*row));
    ASSERT_NE(fromHeap, nullptr);
    EXPECT_EQ(fromHeap->GetClassId(), kAnimClassSkinBone);
    EXPECT_FALSE(pool.Free(fromHeap.get()));
    fromHeap.reset();
    EXPECT_EQ(pool.GetUsedCount(), ObjectPool::kSlotCount);
    // Destroying the bones hands their slots back, so the pool is left as it was found.
    bones.clear();
    EXPECT_EQ(pool.GetUsedCount(), usedBefore);

    const AnimClassRow* controllerRow = AnimClassRegistry::Find(kAnimClassSkeletonController);
    ASSERT_NE(controllerRow, nullptr);
    AnimObjectPtr<AnimController> controller(CreateAnimController(*controllerRow));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetKind(), kAnimKindSkeletonController);
    EXPECT_EQ(controller->GetStage(), 2u);
    // The channel type the controller accepts, 256, is not the one it puts out, 512, so its own
    // output type is refused as an input.
    EXPECT_TRUE(controller->AcceptsChannel(256, 0xFFFF));
    EXPECT_FALSE(controller->AcceptsChannel(512, 0xFFFF));
    EXPECT_EQ(controller->GetOutputChannelType(), 512u);
}

// Keys are kept in ascending unsigned order whatever the order of adding. 0x7FFFFFFF and
// 0x80000000 are neighbours only when compared unsigned; a signed comparison would put the latter
// first.
TEST(BoneVertexRangesTest, KeysStayOrderedAndCountReferences) {
    BoneVertexRanges ranges;
    for (uint32_t key : {30u, 10u, 0x80000000u, 20u, 0x7FFFFFFFu}) {
        ranges.Add(key, key == 20 ? 2 : 1);
    }
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < ranges.GetKeyCount(); ++i) {
        keys.push_back(ranges.GetKey(i));
    }
    EXPECT_EQ(keys, (std::vector<uint32_t>{10, 20, 30, 0x7FFFFFFF, 0x80000000}));

    EXPECT_EQ(ranges.GetRangeCount(20), 2u);
    ranges.SetRange(20, 0, 4, 8);
    ranges.SetRange(20, 1, 12, 13);
    // Key 20 was added with two ranges, so 0 and 1 are its only valid indexes.
    ranges.SetRange(20, 2, 99, 100);  // past the entry's ranges: ignored
    ranges.SetRange(25, 0, 99, 100);  // unknown key: ignored
    const VertexRange* twenty = ranges.GetRanges(20);
    ASSERT_NE(twenty, nullptr);
    EXPECT_EQ(twenty[0].first, 4u);
    EXPECT_EQ(twenty[0].end, 8u);
    EXPECT_EQ(twenty[1].first, 12u);
    EXPECT_EQ(twenty[1].end, 13u);
    const VertexRange* ten = ranges.GetRanges(10);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten[0].first, ten[0].end);  // empty until set
    EXPECT_EQ(ranges.GetRanges(25), nullptr);
    EXPECT_EQ(ranges.GetRangeCount(25), 0u);

    // Adding a key again only counts a reference; its range count stays.
    ranges.Add(20, 5);
    EXPECT_EQ(ranges.GetReferenceCount(20), 2u);
    EXPECT_EQ(ranges.GetRangeCount(20), 2u);
    EXPECT_EQ(ranges.GetRanges(20)[1].first, 12u);
    // The first Remove only takes back the second Add, so the ranges survive. The next one drops
    // the last reference and deletes the entry, leaving 4 of the 5 keys.
    ranges.Remove(20);
    EXPECT_EQ(ranges.GetReferenceCount(20), 1u);
    EXPECT_EQ(ranges.GetRanges(20)[0].first, 4u);
    ranges.Remove(20);
    EXPECT_EQ(ranges.GetRanges(20), nullptr);
    EXPECT_EQ(ranges.GetKeyCount(), 4u);
    // Removing a key that was never there, or is already gone, must neither disturb the other
    // entries nor lower their reference counts.
    ranges.Remove(25);
    ranges.Remove(20);
    EXPECT_EQ(ranges.GetKeyCount(), 4u);
    EXPECT_EQ(ranges.GetReferenceCount(0x80000000u), 1u);
}

// R has children A and B; B has C and D; D has E.
class AnimTreeCursorTest : public ::testing::Test {
  protected:
    // Numbering starts at 1 because a parent hash of 0 marks a bone without a parent in the rig's
    // list.
    enum : uint32_t { kR = 1, kA, kB, kC, kD, kE };

    AnimTreeCursorTest()
        : rig({{kR, 0, {}}, {kA, kR, {}}, {kB, kR, {}}, {kC, kB, {}}, {kD, kB, {}}, {kE, kD, {}}}) {
    }

    AnimNode* Node(uint32_t hash) const { return rig.Bone(hash); }

    // Lists the children in index order, so one comparison checks both which children are left and
    // where they stand.
    std::vector<AnimNode*> Children(uint32_t hash) const {
        std::vector<AnimNode*> children;
        for (uint32_t i = 0; i < Node(hash)->GetChildCount(); ++i) {
            children.push_back(Node(hash)->GetChild(i));
        }
        return children;
    }

    SkeletonRig rig;
};

// The index is the current node's place among its parent's children: E is child 0 of D, D is child
// 1 of B and B is child 1 of R. R has no parent, so its index is -1, and a further climb returns
// false and leaves the cursor where it is.
TEST_F(AnimTreeCursorTest, ClimbingFromALeafRecordsEachIndex) {
    AnimTreeCursor cursor(Node(kE));
    EXPECT_EQ(cursor.GetIndex(), 0);
    const std::pair<uint32_t, int32_t> steps[] = {{kD, 1}, {kB, 1}, {kR, -1}};
    for (const auto& [node, index] : steps) {
        ASSERT_TRUE(cursor.Climb(false));
        EXPECT_EQ(cursor.GetNode(), Node(node));
        EXPECT_EQ(cursor.GetIndex(), index);
    }
    EXPECT_FALSE(cursor.Climb(false));
    EXPECT_EQ(cursor.GetNode(), Node(kR));
    // Nothing was detached.
    EXPECT_EQ(Children(kR), (std::vector<AnimNode*>{Node(kA), Node(kB)}));
    EXPECT_EQ(Children(kB), (std::vector<AnimNode*>{Node(kC), Node(kD)}));
    EXPECT_EQ(Node(kE)->GetParent(), Node(kD));

    // Starting from the sibling C shows that the index after a climb is B's own place in R, not
    // something carried over from the child just left.
    AnimTreeCursor fromC(Node(kC));
    EXPECT_EQ(fromC.GetIndex(), 0);
    ASSERT_TRUE(fromC.Climb(false));
    EXPECT_EQ(fromC.GetIndex(), 1);
}

// Each climb unlinks only the node being left, on both sides: the parent loses the child and the
// child loses its parent. Siblings such as C and A stay attached.
TEST_F(AnimTreeCursorTest, ClimbingWithDetachTakesEachNodeLeftOutOfTheTree) {
    AnimTreeCursor cursor(Node(kE));
    ASSERT_TRUE(cursor.Climb(true));
    EXPECT_EQ(cursor.GetNode(), Node(kD));
    EXPECT_EQ(cursor.GetIndex(), 1);
    EXPECT_EQ(Node(kD)->GetChildCount(), 0u);
    EXPECT_EQ(Node(kE)->GetParent(), nullptr);

    ASSERT_TRUE(cursor.Climb(true));
    EXPECT_EQ(cursor.GetNode(), Node(kB));
    EXPECT_EQ(cursor.GetIndex(), 1);
    EXPECT_EQ(Children(kB), (std::vector<AnimNode*>{Node(kC)}));
    EXPECT_EQ(Node(kD)->GetParent(), nullptr);

    ASSERT_TRUE(cursor.Climb(true));
    EXPECT_EQ(cursor.GetNode(), Node(kR));
    EXPECT_EQ(cursor.GetIndex(), -1);
    EXPECT_EQ(Children(kR), (std::vector<AnimNode*>{Node(kA)}));
    EXPECT_EQ(Node(kB)->GetParent(), nullptr);
    EXPECT_FALSE(cursor.Climb(true));
    // The detached nodes are still the controller's and go with it (the sanitizers
    // would see a loss).
    EXPECT_EQ(rig.controller->GetNodeCount(), 6u);
}

TEST_F(AnimTreeCursorTest, DetachFindsTheNodeAgainWhenItsSiblingsChanged) {
    AnimTreeCursor cursor(Node(kD));
    EXPECT_EQ(cursor.GetIndex(), 1);
    Node(kB)->RemoveChildAt(0);  // C goes: D is now child 0
    // The index stored for D is now out of date: it says 1 while D has moved to 0 and B has a
    // single child. Detaching by that number would miss D, so its place must be looked up again.
    ASSERT_TRUE(cursor.Climb(true));
    EXPECT_EQ(Node(kB)->GetChildCount(), 0u);
    // This 1 is B's place in R, found by the climb; it only happens to equal the old index of D.
    EXPECT_EQ(cursor.GetIndex(), 1);
}

}  // namespace
