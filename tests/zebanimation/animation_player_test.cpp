// The player's loading side: loaded animations, controller life cycles, stream wiring,
// the controller order, partners, the update and root motion.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "app/datafiles/error_code.h"
#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/animation_player.h"

namespace {

// ---------------------------------------------------------------------------------------
// Loading

TEST_F(PlayerTest, TheSameBlockLoadsOnceAndRemovingAnUnloadedBlockDoesNothing) {
    // Both blocks are made the same way but are separate objects, and only the first is ever
    // loaded, so the removal further down concerns a block the player has no record of.
    ParamBlock* walk = SkeletonAnimation();
    ParamBlock* neverLoaded = SkeletonAnimation();
    EXPECT_EQ(player->AddAnimation(walk), kStatusOk);
    // Adding a loaded block again reports success and changes nothing: the player and the skeleton
    // controller each still count one animation.
    EXPECT_EQ(player->AddAnimation(walk), kStatusOk);
    EXPECT_EQ(player->GetAnimationCount(), 1u);
    ASSERT_NE(Skeleton(), nullptr);
    EXPECT_EQ(Skeleton()->GetAnimationCount(), 1u);
    const AnimNode* arm = Skeleton()->FindNode(kArm);
    ASSERT_NE(arm->GetFirstTrack(), nullptr);
    EXPECT_EQ(arm->GetFirstTrack()->GetNext(), nullptr);  // one track, not two

    player->RemoveAnimation(neverLoaded);
    player->RemoveAnimation(nullptr);
    EXPECT_EQ(player->GetAnimationCount(), 1u);
    EXPECT_EQ(player->GetAnimation(0), walk);
    // An index past the last loaded animation gives null, so with one animation index 1 is already
    // out of range.
    EXPECT_EQ(player->GetAnimation(1), nullptr);
    // The arm's node leads back to its controller, and the root found there carries the very track
    // the player returns as the first one of walk.
    EXPECT_EQ(player->GetFirstTrack(walk), arm->GetController()->FindNode(kRoot)->GetFirstTrack());
}

// Tracks are stored without gaps, so an index into loaded->tracks is not an item index: tracks[1]
// belongs to item 2 and has 30 frames, where binding by track index would give the 20 of item 1.
TEST_F(PlayerTest, ItemsNamingNoNodeAreSkippedAndEachStoredTrackIsBoundToItsOwnItem) {
    // Items 1 and 3 name no bone; the frame counts tell which item a track is bound to.
    ParamBlock* block = Keep(KeyframeBlockOn({kArm, kNoBone, kLeg, kNoBone + 1}, {10, 20, 30, 40}));
    ASSERT_EQ(player->AddAnimation(block), kStatusOk);
    const LoadedAnimation* loaded = player->FindAnimation(block);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->tracks.size(), 2u);
    EXPECT_EQ(loaded->tracks[0]->GetOwner()->GetNameHash(), kArm);
    EXPECT_EQ(loaded->tracks[0]->GetFrameCount(), 10);
    EXPECT_EQ(loaded->tracks[1]->GetOwner()->GetNameHash(), kLeg);
    EXPECT_EQ(loaded->tracks[1]->GetFrameCount(), 30);
    for (const AnimTrack* track : loaded->tracks) {
        EXPECT_EQ(track->GetAnimationBlock(), block);
        EXPECT_FALSE(track->IsEnabled());  // loaded, not playing
    }
}

TEST_F(PlayerTest, BlocksThatLoadNothing) {
    ParamBlockBuilder empty(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    ParamBlock* noItems = Keep(empty.Build());
    ParamBlock* noClass = Keep(RoutedBlockOn(0x7A7A7A02, 250, {kArm}));
    ParamBlock* noNode = SkeletonAnimation({kNoBone});
    ParamBlock* noPartner = PartnerAnimation();  // no skeleton to work on
    for (ParamBlock* block : {noItems, noClass, noNode, noPartner}) {
        // kStatusOk does not mean that the block was loaded. A caller that needs to know has to
        // ask FindAnimation, which gives null for these four.
        EXPECT_EQ(player->AddAnimation(block), kStatusOk);
        EXPECT_EQ(player->FindAnimation(block), nullptr);
    }
    // A block that ends up with no tracks must not leave a controller or streams behind either, or
    // they would stay with no animation whose removal could take them away.
    EXPECT_EQ(player->GetAnimationCount(), 0u);
    EXPECT_EQ(player->GetController(0), nullptr);
    EXPECT_EQ(player->GetStreamCount(), 0u);
}

// The limit of 32 counts animations per player, not per controller, though here the 32 blocks also
// share one skeleton controller.
TEST_F(PlayerTest, TheThirtyThirdAnimationIsRefused) {
    std::vector<ParamBlock*> loaded;
    for (int i = 0; i < 32; ++i) {
        loaded.push_back(SkeletonAnimation());
        ASSERT_EQ(player->AddAnimation(loaded.back()), kStatusOk) << i;
    }
    ParamBlock* extra = SkeletonAnimation();
    // The refusal leaves no trace: the block cannot be found afterwards and the count stays at 32.
    EXPECT_EQ(player->AddAnimation(extra), kStatusFailed);
    EXPECT_EQ(player->FindAnimation(extra), nullptr);
    EXPECT_EQ(player->GetAnimationCount(), 32u);
    // A block already loaded is accepted even when the player is full, so the search for a
    // duplicate has to come before the check for room.
    EXPECT_EQ(player->AddAnimation(loaded[7]), kStatusOk);  // already there
    EXPECT_EQ(Skeleton()->GetAnimationCount(), 32u);

    // Room again after a removal.
    player->RemoveAnimation(loaded[3]);
    // One removal brings the count from 32 to 31, which is just enough for the block refused
    // before.
    EXPECT_EQ(player->AddAnimation(extra), kStatusOk);
    EXPECT_NE(player->FindAnimation(extra), nullptr);
}

// ---------------------------------------------------------------------------------------
// Controllers and streams

TEST_F(PlayerTest, TwoAnimationsShareTheirControllerWhichGoesWithTheLast) {
    // The two blocks overlap on the arm only. After the second is removed, the arm must keep the
    // first one's track while the leg, named by the second alone, must have none.
    ParamBlock* first = SkeletonAnimation({kRoot, kArm});
    ParamBlock* second = SkeletonAnimation({kArm, kLeg});
    player->AddAnimation(first);
    AnimController* skeleton = Skeleton();
    ASSERT_NE(skeleton, nullptr);
    // The block names two bones, yet the controller has five nodes: its nodes are not made one per
    // animated item.
    EXPECT_EQ(skeleton->GetNodeCount(), 5u);
    EXPECT_EQ(skeleton->GetPlayer(), player.get());
    EXPECT_NE(skeleton->GetNode(0)->GetValue(), nullptr);  // values made for the new host
    EXPECT_NE(skeleton->AsTransformController()->GetRootValue(), nullptr);
    player->AddAnimation(second);
    EXPECT_EQ(Skeleton(), skeleton);
    EXPECT_EQ(skeleton->GetAnimationCount(), 2u);
    // Streams are requested when the controller is wired, not per animation, so the second block
    // leaves the number at two.
    EXPECT_EQ(source.streamsMade, 2);
    ASSERT_EQ(skeleton->GetChannels().size(), 2u);
    // Channels hold the inputs first and the output last: the skeleton reads stream 256 and writes
    // stream 512.
    EXPECT_EQ(skeleton->GetChannels()[0], player->FindStream(256));
    EXPECT_EQ(skeleton->GetChannels()[1], player->FindStream(512));

    player->RemoveAnimation(second);
    EXPECT_EQ(Skeleton(), skeleton);
    EXPECT_EQ(skeleton->GetAnimationCount(), 1u);
    EXPECT_EQ(skeleton->FindNode(kLeg)->GetFirstTrack(), nullptr);
    EXPECT_NE(skeleton->FindNode(kArm)->GetFirstTrack(), nullptr);
    EXPECT_NE(skeleton->GetNode(0)->GetValue(), nullptr);
    EXPECT_EQ(player->GetStreamCount(), 2u);

    // The last one takes the controller and its streams (the leak checker sees the rest).
    player->RemoveAnimation(first);
    // Both counts must reach zero: a stream still listed here would have outlived its last user.
    EXPECT_EQ(player->GetController(0), nullptr);
    EXPECT_EQ(player->GetStreamCount(), 0u);
    EXPECT_EQ(player->GetReplacedStreamCount(), 0u);
}

// With the skeleton alone, the wiring is 256 to 512. A writer that both reads and writes 256 would
// overwrite the rest vertices, so it gets a copy as its output: the original goes to the writer,
// the copy to the skeleton, and the skeleton still writes 512.
TEST_F(PlayerTest, AWriterOfTheRestStreamGetsItsOwnCopyThatLaterControllersRead) {
    ParamBlock* walk = SkeletonAnimation();
    player->AddAnimation(walk);
    VertexStream* rest = player->FindStream(256);
    VertexStream* deformed = player->FindStream(512);
    ASSERT_NE(rest, nullptr);
    ASSERT_NE(deformed, nullptr);
    // The single reference is the skeleton's input channel.
    EXPECT_EQ(rest->referenceCount, 1u);
    EXPECT_EQ(deformed->format, 0x30200u);  // carries the copy bit: never copied

    ParamBlock* noise = WriterAnimation();
    ASSERT_EQ(player->AddAnimation(noise), kStatusOk);
    StagedController* writer = Staged(kWriterControllerClass);
    ASSERT_NE(writer, nullptr);
    // The writer is added second but must be listed first, because the skeleton reads what it
    // writes.
    EXPECT_EQ(List(), (std::vector<AnimController*>{writer, Skeleton()}));
    EXPECT_EQ(writer->GetNodeCount(), 5u);  // copied from the skeleton it feeds
    EXPECT_EQ(source.streamsMade, 2);       // no new stream asked of the character

    VertexStream* copy = player->FindStream(256);
    // Looking up 256 now yields the copy. The original is no longer found by its number, only
    // through the copy's source pointer.
    ASSERT_NE(copy, rest);
    EXPECT_EQ(copy->source, rest);
    EXPECT_EQ(copy->format, 0x10100u | kVertexStreamCopyBit);
    EXPECT_TRUE(copy->ownsData);
    // The copy has its own memory but starts with the same vertices, so a reader gets the rest
    // pose even before the writer has run.
    EXPECT_NE(copy->data, rest->data);
    EXPECT_EQ(copy->vertexCount, rest->vertexCount);
    EXPECT_EQ(copy->ranges, rest->ranges);
    for (uint32_t i = 0; i < copy->vertexCount; ++i) {
        EXPECT_EQ(copy->data[i].position.x, source.rest[i].position.x);
        EXPECT_EQ(copy->data[i].position.z, source.rest[i].position.z);
    }
    // The writer reads the original and writes the copy; the skeleton reads the copy.
    EXPECT_EQ(writer->GetChannels(), (std::vector<VertexStream*>{rest, copy}));
    EXPECT_EQ(Skeleton()->GetChannels(), (std::vector<VertexStream*>{copy, deformed}));
    // The original still has one reference, but it has changed hands from the skeleton to the
    // writer. The copy has two: the writer's output and the skeleton's input.
    EXPECT_EQ(rest->referenceCount, 1u);
    EXPECT_EQ(copy->referenceCount, 2u);
    EXPECT_EQ(player->GetReplacedStreamCount(), 1u);

    // The writer goes: the original is listed again and read by the skeleton.
    player->RemoveAnimation(noise);
    // Undoing the copy means three steps together: listing the original under 256 again, pointing
    // the skeleton's input back at it, and dropping the replaced entry. A skeleton left on the
    // copy would read a stream nobody writes.
    EXPECT_EQ(player->FindStream(256), rest);
    EXPECT_EQ(Skeleton()->GetChannels(), (std::vector<VertexStream*>{rest, deformed}));
    EXPECT_EQ(rest->referenceCount, 1u);
    EXPECT_EQ(player->GetReplacedStreamCount(), 0u);
    EXPECT_EQ(player->GetStreamCount(), 2u);
}

TEST_F(PlayerTest, TheWritersCopyOutlivesTheReaderThatGoesFirst) {
    ParamBlock* walk = SkeletonAnimation();
    ParamBlock* noise = WriterAnimation();
    player->AddAnimation(walk);
    player->AddAnimation(noise);
    VertexStream* copy = player->FindStream(256);
    // The original is reached through the copy, since FindStream(256) no longer returns it.
    VertexStream* rest = copy->source;

    player->RemoveAnimation(walk);
    StagedController* writer = Staged(kWriterControllerClass);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(player->FindStream(256), copy);
    // Stream 512 was used by the skeleton alone and goes with it, while 256 stays because the
    // writer still holds it.
    EXPECT_EQ(player->FindStream(512), nullptr);
    EXPECT_EQ(writer->GetChannels(), (std::vector<VertexStream*>{rest, copy}));
    // Of the copy's two references, only the writer's output is left.
    EXPECT_EQ(copy->referenceCount, 1u);
    player->Update(10);
    player->ApplyStreams();
    // The writer is still evaluated, once for this update, though nobody reads its output any
    // more.
    EXPECT_EQ(writer->evaluations, 1);

    player->RemoveAnimation(noise);
    // With the last user gone, both the listed copy and the original it replaced have to be
    // dropped.
    EXPECT_EQ(player->GetStreamCount(), 0u);
    EXPECT_EQ(player->GetReplacedStreamCount(), 0u);
}

// One attach sequence and the list it must produce. For example, an expectedOrder of {1, 0} means
// that the controller attached second is listed first.
struct OrderCase {
    const char* name;
    std::vector<StagedDescription> added;  // attached in this order
    std::vector<size_t> expectedOrder;     // indices into added
};

// GoogleTest (and ctest's test names) print a case by its name rather than as a memory dump.
void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class ControllerOrderTest : public PlayerTest, public ::testing::WithParamInterface<OrderCase> {};

// The controllers are attached directly, without animations, so only the insertion rule decides
// the order.
TEST_P(ControllerOrderTest, ControllersAreListedByStage) {
    std::vector<StagedController*> made;
    for (const StagedDescription& description : GetParam().added) {
        made.push_back(new StagedController(description));
        player->AttachController(made.back());
    }
    // A second entry for the same controller would make the list longer than expected and wire its
    // streams twice.
    player->AttachController(made.front());  // already listed: nothing
    std::vector<AnimController*> expected;
    for (size_t index : GetParam().expectedOrder) {
        expected.push_back(made[index]);
    }
    EXPECT_EQ(List(), expected);
    for (StagedController* controller : made) {
        EXPECT_EQ(controller->GetPlayer(), player.get());
        // Stage-3 controllers are wired to no streams. The others hold one channel more than
        // GetChannelCount(), the extra one being the output.
        const size_t wired = controller->GetStage() == 3 ? 0 : controller->GetChannelCount() + 1;
        EXPECT_EQ(controller->GetChannels().size(), wired);
    }
    for (StagedController* controller : made) {
        // The test created these controllers and keeps its own reference, so each is taken out of
        // the player first and released afterwards. The reverse order could hand the player a
        // destroyed controller.
        player->RemoveController(controller);
        controller->Release();
    }
    EXPECT_EQ(player->GetController(0), nullptr);
    EXPECT_EQ(player->GetStreamCount(), 0u);
    EXPECT_EQ(player->GetReplacedStreamCount(), 0u);
}

// Builds a description with just the stage and the stream numbers set, leaving the other fields at
// their defaults. The stage-3 case passes no inputs and 0 as output, as such a controller gets no
// channels.
StagedDescription Stage(uint32_t stage, std::vector<uint32_t> inputs, uint32_t output) {
    StagedDescription description;
    description.stage = stage;
    description.inputs = std::move(inputs);
    description.output = output;
    return description;
}

// Lower stages come first: attaching stages 5, 2, 1, 3 gives the indices {2, 1, 3, 0}. Within one
// stage the streams decide: a newcomer writing 256 goes before a listed controller that reads 256,
// but one writing 512 goes after it, as its output is not read there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerOrderTest,
    ::testing::Values(
        OrderCase{"StagesInAnyOrder",
                  {Stage(5, {512, 256}, 512), Stage(2, {256}, 512), Stage(1, {256}, 256),
                   Stage(3, {}, 0)},
                  {2, 1, 3, 0}},
        OrderCase{"SameStageBeforeItsReader", {Stage(2, {256}, 512), Stage(2, {512}, 256)}, {1, 0}},
        OrderCase{"SameStageAfterOneThatDoesNotReadIt",
                  {Stage(2, {256}, 512), Stage(2, {256}, 512)},
                  {0, 1}},
        OrderCase{"HigherThanAllGoesLast",
                  {Stage(1, {256}, 256), Stage(2, {256}, 512), Stage(5, {512, 256}, 512),
                   Stage(7, {512}, 512)},
                  {0, 1, 2, 3}},
        OrderCase{"LowerThanAllGoesFirst",
                  {Stage(5, {512}, 512), Stage(2, {256}, 512), Stage(1, {256}, 256)},
                  {2, 1, 0}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// For stages 1, 2, 3, 5 the controllers at indices 0, 1 and 3 write: stage 3 is passed over, yet
// stage 5 still runs because a stage-2 controller is present. Without stage 2, only stage 1
// writes, whether or not stage 3 is there.
TEST_F(PlayerTest, ApplyStreamsStopsAtStageThreeAndRunsTheSoftBodyAfterTheSkeleton) {
    struct Case {
        std::vector<uint32_t> stages;
        std::vector<size_t> applied;  // indices of the controllers that write, in order
    };
    const Case cases[] = {
        {{1, 2, 3, 5}, {0, 1, 3}},
        {{2, 5}, {0, 1}},
        {{1, 3, 5}, {0}},  // no skeleton: the soft body waits for one
        {{1, 5}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<const AnimController*> log;
        std::vector<StagedController*> made;
        for (uint32_t stage : c.stages) {
            // Each controller gets an output of its own, such as 1026 for stage 2, so none writes
            // the 256 that the others read and no stream is replaced.
            made.push_back(new StagedController(Stage(stage, {256}, 1024 + stage)));
            made.back()->applyLog = &log;
            player->AttachController(made.back());
        }
        player->ApplyStreams();
        std::vector<const AnimController*> expected;
        for (size_t index : c.applied) {
            expected.push_back(made[index]);
        }
        EXPECT_EQ(log, expected) << c.stages.size();
        // The player is shared by the cases, so it must be emptied here, or the next case would
        // find these controllers still listed. They also hold a pointer to this round's log.
        for (StagedController* controller : made) {
            player->RemoveController(controller);
            controller->Release();
        }
    }
}

TEST_F(PlayerTest, AHierarchyControllerFindingAListedStreamNoticesTheCharacter) {
    player->AddAnimation(SkeletonAnimation());
    // The skeleton's streams were newly made when it was attached, not found in the list, so no
    // notice was sent.
    EXPECT_EQ(source.inUseNotices, 0);
    StagedDescription description = Stage(2, {256}, 512);
    description.usesHierarchy = true;
    auto* reader = new StagedController(description);
    player->AttachController(reader);
    EXPECT_EQ(source.inUseNotices, 2);  // its input and its output were listed
    player->RemoveController(reader);
    reader->Release();
    // Only the skeleton's reference is left: the reader has given its own back.
    EXPECT_EQ(player->FindStream(256)->referenceCount, 1u);
}

// ---------------------------------------------------------------------------------------
// Partners

class PartnerTest : public PlayerTest, public ::testing::WithParamInterface<bool> {};

// The stage-3 controller must survive losing its skeleton, take the next one as partner, and then
// go cleanly in both removal orders, chosen by the parameter.
TEST_P(PartnerTest, ASkeletonRemovedUnderAStageThreeControllerIsUnboundThenReplaced) {
    const bool skeletonGoesFirst = GetParam();
    ParamBlock* walk = SkeletonAnimation();
    ParamBlock* reach = PartnerAnimation();
    player->AddAnimation(walk);
    ASSERT_EQ(player->AddAnimation(reach), kStatusOk);
    StagedController* ik = Staged(kPartnerControllerClass);
    ASSERT_NE(ik, nullptr);
    EXPECT_EQ(List(), (std::vector<AnimController*>{Skeleton(), ik}));
    EXPECT_TRUE(ik->GetChannels().empty());
    EXPECT_EQ(ik->GetNodeCount(), 2u);
    // The link runs both ways, partner on one side and dependent on the other. Both ends have to
    // be kept in step, or one would point to a destroyed controller.
    EXPECT_EQ(ik->GetPartner(), Skeleton());
    EXPECT_EQ(Skeleton()->GetDependent(), ik);
    EXPECT_EQ(ik->binds, 1);
    player->Update(5);
    EXPECT_EQ(ik->partnerRootHash, kRoot);

    // The skeleton goes: the stage-3 controller loses its partner and runs without one.
    player->RemoveAnimation(walk);
    EXPECT_EQ(Skeleton(), nullptr);
    EXPECT_EQ(ik->GetPartner(), nullptr);
    EXPECT_EQ(ik->unbinds, 1);
    player->Update(10);
    // One evaluation came with the partner at time 5 and one without it at time 10: losing the
    // partner does not stop the controller.
    EXPECT_EQ(ik->evaluations, 2);

    // A new skeleton becomes its partner.
    ParamBlock* walkAgain = SkeletonAnimation({kLeg});
    // This time the skeleton arrives after the stage-3 controller, so the partner has to be bound
    // when the skeleton is added, not only when the stage-3 controller is.
    player->AddAnimation(walkAgain);
    ASSERT_NE(Skeleton(), nullptr);
    EXPECT_EQ(ik->GetPartner(), Skeleton());
    EXPECT_EQ(Skeleton()->GetDependent(), ik);
    EXPECT_EQ(ik->binds, 2);
    // Cleared so that a kRoot left from the update at time 5 cannot pass for a value read from the
    // new partner.
    ik->partnerRootHash = 0;
    player->Update(15);
    EXPECT_EQ(ik->partnerRootHash, kRoot);

    AnimController* skeleton = Skeleton();
    // Removing the skeleton first makes the second unbind, and the next update runs without a
    // partner. In the other branch the skeleton is the one left behind.
    if (skeletonGoesFirst) {
        player->RemoveAnimation(walkAgain);
        EXPECT_EQ(ik->GetPartner(), nullptr);
        EXPECT_EQ(ik->unbinds, 2);
        player->Update(20);
        player->RemoveAnimation(reach);
    } else {
        player->RemoveAnimation(reach);
        // The skeleton must forget its dependent here, as the update that follows would otherwise
        // work with a controller that is gone.
        EXPECT_EQ(skeleton->GetDependent(), nullptr);
        player->Update(20);
        player->RemoveAnimation(walkAgain);
    }
    EXPECT_EQ(player->GetController(0), nullptr);
}

// Bool() runs the test with false and true, and the lambda turns the value into a readable case
// name.
INSTANTIATE_TEST_SUITE_P(RemovalOrders, PartnerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SkeletonFirst" : "StageThreeFirst";
                         });

TEST_F(PlayerTest, DestroyingThePlayerUnbindsPartnersInAnyOrder) {
    player->AddAnimation(SkeletonAnimation());
    player->AddAnimation(PartnerAnimation());
    // The writer adds a replaced stream to the partner link, so the player is destroyed with both
    // kinds of tie still in place and with no removal beforehand.
    player->AddAnimation(WriterAnimation());
    EXPECT_EQ(player->GetAnimationCount(), 3u);
    player->Update(1);
    player.reset();  // the fixture checks that everything went
}

// ---------------------------------------------------------------------------------------
// Update, streams and root motion

TEST_F(PlayerTest, UpdateAndApplyStreamsSkinTheCharactersRecords) {
    // Every bone placed 10 along x by its one track: deformed = rest + (10, 0, 0) for the
    // root, and the root's offset composed down the tree for the others.
    ParamBlock* shift = Keep(KeyframeBlockOn({kRoot}, {100}, {10, 0, 0}));
    player->AddAnimation(shift);
    // Loading leaves the tracks disabled, so without Play the update would not move the root.
    player->Play(shift, 0);
    player->Update(20);
    // Update advances the animation and ApplyStreams then writes the vertices, so the character's
    // deformed records are compared only after both calls, in this order.
    player->ApplyStreams();
    for (size_t i = 0; i < source.rest.size(); ++i) {
        EXPECT_FLOAT_EQ(source.deformed[i].position.x, source.rest[i].position.x + 10.0f) << i;
        EXPECT_FLOAT_EQ(source.deformed[i].position.y, source.rest[i].position.y) << i;
        // A pure shift moves positions but must leave the normals as they were.
        EXPECT_FLOAT_EQ(source.deformed[i].normal.z, 1.0f) << i;
    }
    // Started at 0 and updated to 20, the 100-frame track stands on frame 20: one frame per unit
    // of time, with no wrap yet.
    EXPECT_EQ(player->GetFirstTrack(shift)->GetFrame(), 20);
}

TEST_F(PlayerTest, RootMotionGoesToTheFirstControllerOfTheKind) {
    // With no controller of the kind loaded, the getter gives null and the setter below has to do
    // nothing.
    EXPECT_EQ(player->GetRootTransform(kAnimKindSkeletonController), nullptr);
    player->SetRootMotionMode(kAnimKindSkeletonController, 2);  // nothing to set: no crash
    ParamBlock* walk = SkeletonAnimation();
    player->AddAnimation(walk);
    auto* skeleton = Skeleton()->AsTransformController();
    Transform* root = player->GetRootTransform(kAnimKindSkeletonController);
    ASSERT_EQ(root, skeleton->GetRootValue());
    ASSERT_NE(root, nullptr);

    // The change is made on a copy, so the value read back can only have come through
    // SetRootTransform.
    Transform moved = *root;
    moved.position.x += 5.0f;
    player->SetRootTransform(kAnimKindSkeletonController, &moved);
    EXPECT_FLOAT_EQ(player->GetRootTransform(kAnimKindSkeletonController)->position.x,
                    moved.position.x);

    struct ModeCase {
        uint32_t mode;
        bool extracting;
        bool reset;
    };
    // The modes follow each other on one controller, so each row also checks what the last one
    // left: 2 turns both flags on, 1 must clear the reset, 3 must clear the extraction, and the
    // unlisted 9 leaves both off.
    for (const ModeCase& c : {ModeCase{2, true, true}, ModeCase{1, true, false},
                              ModeCase{3, false, false}, ModeCase{9, false, false}}) {
        player->SetRootMotionMode(kAnimKindSkeletonController, c.mode);
        EXPECT_EQ(skeleton->IsExtracting(), c.extracting) << c.mode;
        EXPECT_EQ(skeleton->IsRootReset(), c.reset) << c.mode;
    }
}

TEST_F(PlayerTest, ARootTargetIsAnotherPlayersNode) {
    PlayerTestSource horseSource{Bones()};
    std::vector<ParamBlockPtr> horseBlocks;
    // Declared after its source and its blocks, the second player is destroyed before them and
    // never outlives what it refers to.
    AnimationPlayer horse(&horseSource);
    horseBlocks.push_back(KeyframeBlockOn({kRoot, kArm}, {100}));
    horse.AddAnimation(horseBlocks.back().get());
    player->AddAnimation(SkeletonAnimation());
    auto* skeleton = Skeleton()->AsTransformController();

    player->BindRootTarget(kAnimKindSkeletonController, &horse, kNoBone);  // no such node
    // The missing node does not stop the whole call: loop carry is switched on all the same.
    EXPECT_TRUE(skeleton->IsLoopCarry());
    player->BindRootTarget(kAnimKindSkeletonController, &horse, kArm);
    const AnimController* horseSkeleton = horse.FindControllerByKind(kAnimKindSkeletonController);
    // The target is the address of a value inside the other player's node, not a copy, so it is
    // valid only as long as that player's controller lives.
    EXPECT_EQ(skeleton->GetTarget(), horseSkeleton->FindNode(kArm)->GetThirdValue());
    // The fixture's player outlives horse, so the pointer into horse is dropped before the test
    // ends.
    player->ClearRootTarget(kAnimKindSkeletonController);
    EXPECT_EQ(skeleton->GetTarget(), nullptr);
    player->Update(1);
    EXPECT_NE(skeleton->GetTarget(), nullptr);  // a fresh one from the character
}

}  // namespace
