// The character controller over a small ".FLR" floor, with a one-bone character whose
// model and gripping target are plain placed frames: walking speed, heading, the state
// table, grips (their point, missing files, walks ending early, dropped animations) and
// the IK blocks of keep-fix and grip rounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/navigation/floor.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/zebanimation/placed_frame.h"
#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/anim_track.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"

namespace {

using TargetFrame = PlacedFrame<PlacedObject>;

// A 1000 × 1000 square rising along y (z = y / 10), with one landmark in the middle: the
// walks through it are straight.
const char kSlope[] =
    "\"Num vertices\" : 4\n"
    "0 : x : 0 y : 0 z : 0\n"
    "1 : x : 1000 y : 0 z : 0\n"
    "2 : x : 0 y : 1000 z : 100\n"
    "3 : x : 1000 y : 1000 z : 100\n"
    "\"Num faces\" : 2\n"
    "0 : A : 0 B : 1 C : 2\n"
    "1 : A : 2 B : 1 C : 3\n"
    "\"Num landmarks\" : 1\n"
    "0 : x : 500 y : 500 name : middle\n"
    "\"Num segments\" : 0\n";

// Two squares with a gap between them (x 400 to 600), at heights 10 and 50; the landmarks
// joined across the gap, though no walk can cross it.
const char kGap[] =
    "\"Num vertices\" : 8\n"
    "0 : x : 0 y : 0 z : 10\n"
    "1 : x : 400 y : 0 z : 10\n"
    "2 : x : 0 y : 1000 z : 10\n"
    "3 : x : 400 y : 1000 z : 10\n"
    "4 : x : 600 y : 0 z : 50\n"
    "5 : x : 1000 y : 0 z : 50\n"
    "6 : x : 600 y : 1000 z : 50\n"
    "7 : x : 1000 y : 1000 z : 50\n"
    "\"Num faces\" : 4\n"
    "0 : A : 0 B : 1 C : 2\n"
    "1 : A : 2 B : 1 C : 3\n"
    "2 : A : 4 B : 5 C : 6\n"
    "3 : A : 6 B : 5 C : 7\n"
    "\"Num landmarks\" : 2\n"
    "0 : x : 100 y : 500 name : west\n"
    "1 : x : 900 y : 500 name : east\n"
    "\"Num segments\" : 1\n"
    "0 : A : 0 B : 1\n";

// Two squares side by side, at heights 10 (x 0 to 1000) and 50 (x 1000 to 2000), not joined
// to each other; a vertical face stands on the first one's east edge, joined to it. A walk
// east crosses into the vertical face, which holds every point and so the goal: the path
// runs from that edge to the goal over a face whose plane gives no height.
const char kWall[] =
    "\"Num vertices\" : 9\n"
    "0 : x : 0 y : 0 z : 10\n"
    "1 : x : 1000 y : 0 z : 10\n"
    "2 : x : 0 y : 1000 z : 10\n"
    "3 : x : 1000 y : 1000 z : 10\n"
    "4 : x : 1000 y : 0 z : 50\n"
    "5 : x : 2000 y : 0 z : 50\n"
    "6 : x : 1000 y : 1000 z : 50\n"
    "7 : x : 2000 y : 1000 z : 50\n"
    "8 : x : 1000 y : 500 z : 60\n"
    "\"Num faces\" : 5\n"
    "0 : A : 0 B : 1 C : 2\n"
    "1 : A : 2 B : 1 C : 3\n"
    "2 : A : 4 B : 5 C : 6\n"
    "3 : A : 6 B : 5 C : 7\n"
    "4 : A : 3 B : 1 C : 8\n"
    "\"Num landmarks\" : 1\n"
    "0 : x : 500 y : 500 name : middle\n"
    "\"Num segments\" : 0\n";

const char kStand[] = "Resources/Anims/mirelstand.ant";
const char kWalk[] = "Resources/Anims/mirelmarche.ant";
const char kGrip[] = "Resources/Anims/mirelgrip.ant";

// Animation lengths in ms (one frame per ms).
constexpr int32_t kStandLength = 50;
constexpr int32_t kGripLength = 50;

std::string RootAnimation(int32_t frameCount) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    const PositionKey position{0, {0.0f, 0.0f, 0.0f}};
    const RotationKey rotation{0, Quaternion::Identity()};
    builder.AddKeyframeItem(HashName("Root"), frameCount, {&position, 1}, {&rotation, 1});
    const std::vector<uint8_t> bytes = builder.GetBytes();
    return {bytes.begin(), bytes.end()};
}

std::unique_ptr<Object3D> OneBoneObject() {
    auto object = std::make_unique<Object3D>();
    BoneRecord record;
    record.name = "Root";
    record.id = 1;
    record.father = -1;
    record.position = {0, 0, 0};
    record.rotation = {0, 0, 0, 1};
    record.scale = {1, 1, 1};
    object->AddBone(record);
    return object;
}

IkTargetDef PayloadOf(const ParamBlock* block) {
    IkTargetDef def;
    std::memcpy(&def, ParamBlock::GetItemData(block, 0), sizeof def);
    return def;
}

class CharacterControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterPlayerTestClasses();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder.Root());
        std::filesystem::create_directories("Resources/Anims");
        std::filesystem::create_directories("Resources/IK");
        WriteWholeFile("slope.FLR", kSlope);
        WriteWholeFile("gap.FLR", kGap);
        WriteWholeFile("wall.FLR", kWall);
        // The chains the ".ik" records name, all on the one bone.
        WriteWholeFile("chains.kbc",
                       "3\n\"Arm\" \"Root\" \"Root\" 0\n\"Hand\" \"Root\" \"Root\" 0\n"
                       "\"Spine\" \"Root\" \"Root\" 0\n");
        WriteWholeFile(kStand, RootAnimation(kStandLength));
        WriteWholeFile(kWalk, RootAnimation(100));
        WriteWholeFile(kGrip, RootAnimation(kGripLength));
        WriteWholeFile(kGripIkFile,
                       "2\n\"Arm\" 0 TOGGLE ON POINT3D 1 2 3 ABS\n"
                       "\"Hand\" 0 TOGGLE ON POINT3D 4 5 6 ABS\n");
        WriteWholeFile(kGripSpineIkFile, "1\n\"Spine\" 0 TOGGLE ON POINT3D 0 0 0 ABS\n");
        WriteWholeFile(kGripMessageFile, "1\n\"grip\" : 10\n");
        WriteWholeFile(kKeepFixIkFile,
                       "3\n\"Arm\" 0 TOGGLE ON POINT3D 0 0 1 ABS\n"
                       "\"Hand\" 0 TOGGLE ON POINT3D 0 0 2 ABS\n"
                       "\"Spine\" 0 TOGGLE ON POINT3D 0 0 3 ABS\n");
        object = OneBoneObject();
    }
    void TearDown() override {
        controller.reset();
        character.reset();
        std::filesystem::current_path(previous_);
        EXPECT_EQ(g_animationSystem, nullptr);
    }

    // The character at (x, y) over the floor file, with the program's three animations;
    // the stand and the grip play once.
    void Make(const char* floorFile, float x, float y, bool withGrip = true) {
        ASSERT_EQ(floor.Load(floorFile), kStatusOk);
        model.position = Vector3(x, y, 0.0f);
        character = std::make_unique<SkinnedCharacter>(&model, object.get());
        ASSERT_NE(character->GetPlayer(), nullptr);
        character->LoadKbcFile("chains.kbc");
        ASSERT_EQ(character->GetIkChains().size(), 3u);
        controller = std::make_unique<CharacterController>(character.get(), &floor);
        ASSERT_EQ(controller->SetAnimation(kStand, CharacterStanding), kStatusOk);
        ASSERT_EQ(controller->SetAnimation(kWalk, CharacterWalking), kStatusOk);
        if (withGrip) {
            ASSERT_EQ(controller->SetAnimation(kGrip, CharacterGripping), kStatusOk);
        }
        for (int32_t state : {CharacterStanding, CharacterGripping}) {
            const int32_t index = controller->FindAnimation(state);
            if (index != -1) {
                character->GetPlayer()->SetLooping(character->GetAnimation(index), false);
            }
        }
    }
    void WalkTo(float x, float y) {
        FloorPoint goal{};
        floor.FindFaceUnder(Vector2(x, y), goal);
        controller->StartPath(goal);
    }
    uint32_t LoadedAnimations() const { return character->GetPlayer()->GetAnimationCount(); }

    TempFolder folder;
    Floor floor;
    EmptySkinTarget model;
    TargetFrame target;
    std::unique_ptr<Object3D> object;
    std::unique_ptr<SkinnedCharacter> character;
    std::unique_ptr<CharacterController> controller;

  private:
    std::filesystem::path previous_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Walking

TEST_F(CharacterControllerTest, WalkingAdvancesAtTheSpeedOnTheFloorHeight) {
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    WalkTo(500, 100);
    ASSERT_TRUE(controller->IsMoving());
    controller->Update(100);
    EXPECT_NEAR(controller->GetWalker().GetDistance(), 14.0f, 1e-4);
    // Along −y from (500, 900), lifted onto the slope z = y / 10.
    EXPECT_NEAR(model.position.x, 500.0f, 1e-3);
    EXPECT_NEAR(model.position.y, 886.0f, 1e-3);
    EXPECT_NEAR(model.position.z, 88.6f, 1e-3);
}

TEST_F(CharacterControllerTest, HeadingFollowsTheWayAheadAndStaysNearTheEnd) {
    struct Case {
        const char* name;
        float fromX, fromY, toX, toY;
        float heading;
    };
    const Case cases[] = {
        {"along -y", 500, 900, 500, 100, 0.0f},
        {"along +x", 100, 500, 900, 500, 90.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make("slope.FLR", c.fromX, c.fromY);
        controller->Update(0);
        WalkTo(c.toX, c.toY);
        controller->Update(100);
        EXPECT_NEAR(model.degrees, c.heading, 1e-3);
        EXPECT_FLOAT_EQ(model.axis.z, 1.0f);
        EXPECT_EQ(model.axis.x, 0.0f);
        EXPECT_EQ(model.axis.y, 0.0f);

        // Stop 0.5 short of the end: less than the look-ahead is left, the heading stays.
        const float length = controller->GetPath().GetTotalLength();
        const uint32_t nearEnd = uint32_t(std::lround((length - 0.5f) / 0.14f));
        model.degrees = 1234.0f;
        const int turns = model.turns;
        controller->Update(nearEnd);
        ASSERT_TRUE(controller->IsMoving());
        EXPECT_GT(controller->GetWalker().GetDistance(), length - CharacterController::kLookAhead);
        EXPECT_EQ(model.turns, turns);
        EXPECT_EQ(model.degrees, 1234.0f);
        controller.reset();
        character.reset();
        floor = Floor();
    }
}

TEST_F(CharacterControllerTest, AWalkEndsOnItsGoalWhateverTheStep) {
    // 800 units along -y at 0.14 units/ms: 5,714 ms. Steps of 1,000 ms leave 114 units of
    // the last one unused; the character still ends on the goal, on the slope z = y / 10.
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    WalkTo(500, 100);
    uint32_t time = 0;
    while (controller->IsMoving() && time < 10000) {
        time += 1000;
        controller->Update(time);
    }
    EXPECT_EQ(time, 6000u);
    EXPECT_NEAR(model.position.x, 500.0f, 1e-3);
    EXPECT_NEAR(model.position.y, 100.0f, 1e-3);
    EXPECT_NEAR(model.position.z, 10.0f, 1e-3);
}

TEST_F(CharacterControllerTest, AClickAcrossAGapLeavesTheCharacterWhereItStands) {
    // The landmarks are joined across the gap, but no walk crosses it: the search fails,
    // the path stays empty and the character neither moves nor leaves the floor.
    Make("gap.FLR", 100, 500);
    controller->Update(0);
    const Vector3 before = model.position;
    WalkTo(900, 500);
    EXPECT_TRUE(controller->GetPath().IsEmpty());
    for (uint32_t time : {1000u, 2500u, 6000u}) {
        SCOPED_TRACE(time);
        controller->Update(time);
        EXPECT_FALSE(controller->IsMoving());
        EXPECT_EQ(model.position.x, before.x);
        EXPECT_EQ(model.position.y, before.y);
        EXPECT_EQ(model.position.z, before.z);
    }
}

TEST_F(CharacterControllerTest, OverAFaceWithoutHeightTheWalkKeepsTheHeightReached) {
    Make("wall.FLR", 500, 500);
    controller->Update(0);
    WalkTo(1500, 500);
    ASSERT_TRUE(controller->IsMoving());
    ASSERT_NEAR(controller->GetPath().GetTotalLength(), 1000.0f, 1e-2);
    // 280 along, on the first square: lifted onto it.
    controller->Update(2000);
    EXPECT_NEAR(model.position.x, 780.0f, 1e-2);
    EXPECT_NEAR(model.position.z, 10.0f, 1e-4);
    // 700 along, past the edge: the walker stands on the vertical face, which has no height
    // to lift onto; the character follows the path at the height already reached.
    controller->Update(5000);
    ASSERT_TRUE(controller->IsMoving());
    FloorPoint p{};
    ASSERT_EQ(controller->GetWalker().GetPosition(p), kStatusOk);
    Vector3 lifted;
    ASSERT_NE(floor.ProjectOnFace(p, lifted), kStatusOk) << "face " << p.face;
    EXPECT_EQ(model.position.x, p.x);
    EXPECT_EQ(model.position.y, p.y);
    EXPECT_NEAR(model.position.x, 1200.0f, 1e-2);
    EXPECT_EQ(model.position.z, 10.0f);
    // The goal lies on the second square: the walk ends on its height.
    controller->Update(8000);
    EXPECT_FALSE(controller->IsMoving());
    EXPECT_NEAR(model.position.x, 1500.0f, 1e-2);
    EXPECT_NEAR(model.position.z, 50.0f, 1e-4);
}

// ---------------------------------------------------------------------------------------
// The state machine, one row per update

TEST_F(CharacterControllerTest, StatesFollowTheWalkAndTheGrip) {
    Make("slope.FLR", 500, 900);
    struct Row {
        const char* step;
        uint32_t time;
        int32_t state;
        bool moving;
    };
    // The walk is 40 long: 1.4 after 10 ms, 15.4 after 110 ms, at its end by 400 ms. The
    // stand finishes once its skin time reaches 50 ms (at 100, seen at the next update).
    const Row walk[] = {
        {"first update stands", 0, CharacterStanding, false},
        {"the path starts", 10, CharacterStartingWalk, true},
        {"the stand still plays", 100, CharacterStartingWalk, true},
        {"the stand has finished", 110, CharacterWalking, true},
        {"the path ends", 400, CharacterWalking, false},
        {"standing again", 410, CharacterStanding, false},
    };
    for (const Row& row : walk) {
        SCOPED_TRACE(row.step);
        if (row.time == 10) {
            WalkTo(500, 860);
        }
        controller->Update(row.time);
        EXPECT_EQ(controller->GetState(), row.state);
        EXPECT_EQ(controller->IsMoving(), row.moving);
    }
    EXPECT_EQ(character->GetCurrentAnimation(), controller->FindAnimation(CharacterStanding));

    target.position = Vector3(520, 850, 5);
    controller->GoToTarget(&target, false, false);
    EXPECT_EQ(controller->GetState(), CharacterArrived);
    const Row grip[] = {
        {"the grip starts", 420, CharacterGripping, false},
        {"the grip plays", 480, CharacterGripping, false},
        {"the grip has ended", 490, CharacterInitial, false},
        {"standing again", 500, CharacterStanding, false},
    };
    for (const Row& row : grip) {
        SCOPED_TRACE(row.step);
        controller->Update(row.time);
        EXPECT_EQ(controller->GetState(), row.state);
        EXPECT_EQ(controller->IsMoving(), row.moving);
    }
    EXPECT_FALSE(controller->HasTarget());
    EXPECT_TRUE(controller->GetGripBlocks().empty());
}

TEST_F(CharacterControllerTest, GoToTargetWhileATargetIsHeldDoesNothing) {
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    target.position = Vector3(500, 800, 0);
    controller->GoToTarget(&target, false, false);
    ASSERT_EQ(controller->GetState(), CharacterArrived);
    TargetFrame other;
    other.position = Vector3(100, 100, 0);
    controller->GoToTarget(&other, true, true);
    EXPECT_FALSE(controller->IsMoving());
    EXPECT_EQ(controller->GetState(), CharacterArrived);
    controller->Update(10);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    // Still the first target, without the spine: the two blocks of "test.ik".
    ASSERT_EQ(controller->GetGripBlocks().size(), 2u);
    controller->Update(20);
    const IkTargetDef last = PayloadOf(controller->GetGripBlocks().back());
    EXPECT_NEAR(last.point.y, 800.0f - 900.0f - 22.452f, 1e-3);
}

TEST_F(CharacterControllerTest, TheLastGripBlockFollowsTheTarget) {
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    target.position = Vector3(510.5f, 870.25f, 95.0f);
    controller->GoToTarget(&target, false, false);
    controller->Update(10);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    ASSERT_EQ(controller->GetGripBlocks().size(), 2u);
    model.position = Vector3(499.0f, 880.0f, 88.0f);
    target.position = Vector3(530.0f, 860.0f, 100.0f);
    controller->Update(20);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    const IkTargetDef last = PayloadOf(controller->GetGripBlocks().back());
    EXPECT_EQ(last.chainHash, HashName("Hand"));
    EXPECT_NEAR(last.point.x, 530.0 - 499.0 + 23.8661, 1e-3);
    EXPECT_NEAR(last.point.y, 860.0 - 880.0 - 22.452, 1e-3);
    EXPECT_NEAR(last.point.z, 100.0 - 88.0 + 109.963, 1e-3);
    // The first block keeps its own record.
    const IkTargetDef first = PayloadOf(controller->GetGripBlocks().front());
    EXPECT_EQ(first.chainHash, HashName("Arm"));
    EXPECT_FLOAT_EQ(first.point.x, 1.0f);
    EXPECT_FLOAT_EQ(first.point.z, 3.0f);
}

TEST_F(CharacterControllerTest, AGripWithoutRecordsMovesNoOtherBlocksPoint) {
    std::filesystem::remove(kGripIkFile);
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    controller->KeepFix(&target);
    ASSERT_EQ(controller->GetKeepFixBlocks().size(), 3u);
    target.position = Vector3(530.0f, 860.0f, 100.0f);
    controller->GoToTarget(&target, false, false);
    controller->Update(10);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    ASSERT_TRUE(controller->GetGripBlocks().empty());
    controller->Update(20);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    // The keep-fix blocks keep the points of "keepfix.ik": (0, 0, 1), (0, 0, 2), (0, 0, 3).
    float z = 1.0f;
    for (const ParamBlock* block : controller->GetKeepFixBlocks()) {
        const IkTargetDef def = PayloadOf(block);
        EXPECT_EQ(def.point.x, 0.0f);
        EXPECT_EQ(def.point.y, 0.0f);
        EXPECT_EQ(def.point.z, z);
        z += 1.0f;
    }
}

// ---------------------------------------------------------------------------------------
// IK blocks over many rounds

TEST_F(CharacterControllerTest, KeepFixGripReleaseRoundsLeaveNoBlocksBehind) {
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    const uint32_t loaded = LoadedAnimations();
    uint32_t time = 10;
    // Each round adds five blocks while it lasts: the player's 32 would fill in 7 rounds.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        controller->KeepFix(&target);
        ASSERT_TRUE(controller->IsIkFixed());
        EXPECT_EQ(controller->GetKeepFixBlocks().size(), 3u);
        EXPECT_EQ(LoadedAnimations(), loaded + 3);
        controller->GoToTarget(&target, false, false);
        controller->Update(time += 10);
        ASSERT_EQ(controller->GetState(), CharacterGripping);
        EXPECT_EQ(LoadedAnimations(), loaded + 5);
        controller->Update(time += kGripLength + 10);
        controller->Update(time += 10);
        ASSERT_EQ(controller->GetState(), CharacterInitial);
        EXPECT_EQ(controller->GetKeepFixBlocks().size(), 3u);  // a grip leaves them
        controller->ReleaseIk();
        EXPECT_FALSE(controller->IsIkFixed());
        EXPECT_TRUE(controller->GetKeepFixBlocks().empty());
        EXPECT_EQ(LoadedAnimations(), loaded);
        controller->Update(time += 10);
        ASSERT_EQ(controller->GetState(), CharacterStanding);
    }
    // The grip's events were added once, not once per grip.
    const AnimTrack* track = character->GetPlayer()->GetFirstTrack(
        character->GetAnimation(controller->FindAnimation(CharacterGripping)));
    ASSERT_NE(track, nullptr);
    ASSERT_NE(track->GetFirstFrameEvent(), nullptr);
    EXPECT_EQ(track->GetFirstFrameEvent()->next, nullptr);
}

// ---------------------------------------------------------------------------------------
// Grips that never start or never end cleanly

// Runs updates 10 ms apart from *time until a grip (perhaps already under way) has ended
// and the character stands;
// false when that takes more than 20 updates.
bool GripStartsAndEnds(CharacterController& controller, uint32_t& time) {
    bool gripped = controller.GetState() == CharacterGripping;
    for (int i = 0; i < 20; ++i) {
        controller.Update(time += 10);
        gripped = gripped || controller.GetState() == CharacterGripping;
        if (gripped && controller.GetState() == CharacterStanding && !controller.HasTarget()) {
            return true;
        }
    }
    return false;
}

TEST_F(CharacterControllerTest, MissingGripFilesStillEndTheGrip) {
    const struct {
        const char* name;
        const char* removed;
        bool withGripAnimation;
        size_t blocks;
    } cases[] = {
        {"no test.ik", kGripIkFile, true, 0},
        {"no test.msg", kGripMessageFile, true, 2},
        {"no grip animation", nullptr, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removed != nullptr) {
            std::filesystem::rename(c.removed, "aside");
        }
        Make("slope.FLR", 500, 900, c.withGripAnimation);
        uint32_t time = 0;
        controller->Update(time);
        controller->GoToTarget(&target, false, false);
        controller->Update(time += 10);
        ASSERT_EQ(controller->GetState(), CharacterGripping);
        EXPECT_EQ(controller->GetGripBlocks().size(), c.blocks);
        EXPECT_TRUE(GripStartsAndEnds(*controller, time));
        EXPECT_TRUE(controller->GetGripBlocks().empty());
        controller->GoToTarget(&target, false, false);
        EXPECT_EQ(controller->GetState(), CharacterArrived);  // accepted again
        controller.reset();
        character.reset();
        floor = Floor();
        if (c.removed != nullptr) {
            std::filesystem::rename("aside", c.removed);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Files read on a command, named once

struct FileFailure {
    std::string path;
    int32_t line;
    bool operator==(const FileFailure&) const = default;
};

void PrintTo(const FileFailure& failure, std::ostream* out) {
    *out << failure.path << " at line " << failure.line;
}

TEST_F(CharacterControllerTest, AFileThatFailsIsHandedUpOnceWithTheLineItsReaderGives) {
    const std::string garbage = "\x01\x02\xfe\x7f garbage\n";
    const struct {
        const char* name;
        const char* file;  // null: every file whole
        const char* text;  // null: the file is missing
        int32_t line;      // what the reader names
    } cases[] = {
        {"every file whole", nullptr, nullptr, 0},
        {"keepfix.ik missing", kKeepFixIkFile, nullptr, 0},
        {"keepfix.ik empty", kKeepFixIkFile, "", 1},
        {"keepfix.ik garbage", kKeepFixIkFile, garbage.c_str(), 1},
        {"keepfix.ik cut after two of its three records", kKeepFixIkFile,
         "3\n\"Arm\" 0 TOGGLE ON POINT3D 0 0 1 ABS\n\"Hand\" 0 TOGGLE ON POINT3D 0 0 2 ABS\n", 4},
        {"keepfix.ik stating no record", kKeepFixIkFile, "0\n", 0},
        {"test.ik missing", kGripIkFile, nullptr, 0},
        {"test.ik empty", kGripIkFile, "", 1},
        {"test.ik garbage", kGripIkFile, garbage.c_str(), 1},
        {"test.ik cut inside its second record", kGripIkFile,
         "2\n\"Arm\" 0 TOGGLE ON POINT3D 1 2 3 ABS\n\"Hand\" 0 TOG", 3},
        {"test.ik with an angle beyond the float range", kGripIkFile,
         "2\n\"Arm\" 1e50 INTERVAL 0 1 2 3\n", 2},
        {"testspine.ik missing", kGripSpineIkFile, nullptr, 0},
        {"testspine.ik empty", kGripSpineIkFile, "", 1},
        {"testspine.ik garbage", kGripSpineIkFile, garbage.c_str(), 1},
        {"testspine.ik cut inside its point", kGripSpineIkFile,
         "1\n\"Spine\" 0 TOGGLE ON POINT3D 0 0", 2},
        {"test.msg missing", kGripMessageFile, nullptr, 0},
        {"test.msg empty", kGripMessageFile, "", 1},
        {"test.msg garbage", kGripMessageFile, garbage.c_str(), 1},
        {"test.msg cut after one of its two events", kGripMessageFile, "2\n\"grip\" : 10\n", 3},
        {"test.msg stating no event", kGripMessageFile, "0\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = c.file != nullptr ? ReadWholeFile(c.file) : std::string();
        if (c.file != nullptr && c.text == nullptr) {
            std::filesystem::remove(c.file);
        } else if (c.file != nullptr) {
            WriteWholeFile(c.file, c.text);
        }
        Make("slope.FLR", 500, 900);
        std::vector<FileFailure> failures;
        controller->SetFileFailureHandler([&failures](const char* path, int32_t line) {
            failures.push_back({path, line});
        });
        uint32_t time = 0;
        controller->Update(time);
        // Every command that reads a file, twice over, each as a key held for two frames.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            controller->KeepFix(&target);
            controller->KeepFix(&target);
            controller->ReleaseIk();
            for (bool spine : {false, true}) {
                controller->GoToTarget(&target, false, spine);
                controller->GoToTarget(&target, false, spine);
                ASSERT_TRUE(GripStartsAndEnds(*controller, time));
            }
        }
        std::vector<FileFailure> expected;
        if (c.file != nullptr) {
            expected.push_back({c.file, c.line});
        }
        EXPECT_EQ(failures, expected);
        controller.reset();
        character.reset();
        floor = Floor();
        if (c.file != nullptr) {
            WriteWholeFile(c.file, whole);
        }
    }
}

TEST_F(CharacterControllerTest, AHeldTargetWhoseWalkEndsEarlyStillGrips) {
    const struct {
        const char* name;
        bool updateFirst;  // the walk starts after the first update (state 1), not before
        float goalY;       // 900: no walk at all; off the floor: the search fails
    } cases[] = {
        {"empty path", true, 5000},
        {"short path from state 0", false, 895},
        {"short path from state 1, stand not finished", true, 895},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make("slope.FLR", 500, 900);
        uint32_t time = 0;
        if (c.updateFirst) {
            controller->Update(time);
        }
        target.position = Vector3(500, c.goalY, 0);
        controller->GoToTarget(&target, true, false);
        ASSERT_TRUE(controller->HasTarget());
        EXPECT_TRUE(GripStartsAndEnds(*controller, time));
        target.position = Vector3(500, 800, 0);
        controller->GoToTarget(&target, false, false);
        EXPECT_EQ(controller->GetState(), CharacterArrived);
        controller.reset();
        character.reset();
        floor = Floor();
    }
}

TEST_F(CharacterControllerTest, ReplacingTheAnimationsDuringAGripEndsIt) {
    Make("slope.FLR", 500, 900);
    controller->Update(0);
    const uint32_t loaded = LoadedAnimations();
    controller->GoToTarget(&target, false, false);
    controller->Update(10);
    ASSERT_EQ(controller->GetState(), CharacterGripping);
    ASSERT_EQ(LoadedAnimations(), loaded + 2);
    ASSERT_EQ(character->ReplaceAnimations(kWalk, 20), kStatusOk);
    controller->Update(30);
    EXPECT_EQ(controller->GetState(), CharacterInitial);
    EXPECT_TRUE(controller->GetGripBlocks().empty());
    EXPECT_EQ(LoadedAnimations(), 1u);  // the dropped animation alone: the blocks are gone
    controller->Update(40);
    EXPECT_EQ(controller->GetState(), CharacterStanding);
    controller->GoToTarget(&target, false, false);
    EXPECT_EQ(controller->GetState(), CharacterArrived);
}
