// The inverse-kinematics module: target weights (TOGGLE, MESSAGE through the dispatcher,
// INTERVAL), the angle blend, the target block, and chains solved on a SkinnedCharacter
// whose bent arm, straight leg and invalid chains come from a ".kbc" file. Positions are
// checked against geometry worked out here (reach, full extension, bone lengths, the
// target turned into the chain's plane), never against the module's own output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/datafiles/object3d.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/zebanimation/anim_object_ptr.h"
#include "tests/zebanimation/placed_frame.h"
#include "zebanimation/anim_class_registry.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/ik_module.h"
#include "zebanimation/message_dispatcher.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"
#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"
#include "zeblibs/3d/transform.h"

namespace {

// The tests work upward from single values to a posed character. First a target definition's
// weight is checked directly or through a hand-bound track, where messages reach the track through
// the process-wide dispatcher; then come value blending and block layout. The chain tests share a
// fixture that loads an eight-bone figure and its chains, plays a root pose and lets each test add
// target blocks. An update must run before world transforms are read, and blocks must outlive the
// character that was given them.
constexpr double kPi = std::numbers::pi;

// ---------------------------------------------------------------------------------------
// Weights

struct WeightCase {
    int32_t time;
    double weight;
};

// The weight rises from t0 to t1, stays at 1 until t2 and falls to 0 at t3. The def is zeroed
// first, so the fields not set here are 0.
IkTargetDef IntervalDef(int32_t t0, int32_t t1, int32_t t2, int32_t t3) {
    IkTargetDef def{};
    def.mode = IkModeInterval;
    def.interval = {{t0, t1, t2, t3}};
    return def;
}

TEST(IkWeightTest, ToggleIntervalAndUnknownModes) {
    IkTargetDef toggle{};
    toggle.mode = IkModeToggle;
    toggle.toggle.on = 1;
    EXPECT_EQ(IkWeight(toggle, 0), 1.0);
    EXPECT_EQ(IkWeight(toggle, 12345), 1.0);
    toggle.toggle.on = 0;
    EXPECT_EQ(IkWeight(toggle, 12345), 0.0);

    IkTargetDef interval = IntervalDef(0, 100, 200, 300);
    // Both slopes are linear: 50 gives 50/100 = 0.5 on the way up, and 299 gives (300 - 299)/100 =
    // 0.01 on the way down. The ends 0, 100, 200 and 300 pin which side each boundary belongs to.
    const WeightCase cases[] = {{-5, 0.0},  {0, 0.0},    {50, 0.5},  {99, 0.99},
                                {100, 1.0}, {150, 1.0},  {199, 1.0}, {200, 1.0},
                                {250, 0.5}, {299, 0.01}, {300, 0.0}, {1000, 0.0}};
    for (const WeightCase& c : cases) {
        EXPECT_NEAR(IkWeight(interval, c.time), c.weight, 1e-12) << c.time;
    }
    // Empty ramps (t0 = t1, t2 = t3) jump, never divide by zero.
    IkTargetDef steps = IntervalDef(10, 10, 20, 20);
    EXPECT_EQ(IkWeight(steps, 9), 0.0);
    // With an empty ramp the boundary time already has the new weight: 1 at 10 and 0 at 20.
    EXPECT_EQ(IkWeight(steps, 10), 1.0);
    EXPECT_EQ(IkWeight(steps, 19), 1.0);
    EXPECT_EQ(IkWeight(steps, 20), 0.0);

    IkTargetDef other{};
    other.mode = 7;
    // The toggle is on, so reading an unknown mode as TOGGLE would give 1 and fail here.
    other.toggle.on = 1;
    EXPECT_EQ(IkWeight(other, 50), 0.0);
}

// A target track made and bound by hand, advanced like the player advances it (frame =
// time since start), its weight read from its current value.
class TargetTrackFixture {
  public:
    // payload_ points into the block, so the block is made first, then filled, and bound last so
    // that the track sees finished data.
    explicit TargetTrackFixture(const IkTargetDef& def) {
        block_.reset(MakeIkTargetBlock(HashName("Arm"), payload_));
        *payload_ = def;
        // Set after the copy, which overwrites the whole payload, including any hash it held.
        payload_->chainHash = HashName("Arm");
        const AnimClassRow* row = AnimClassRegistry::Find(kAnimClassIkTargetTrack);
        track_.reset(static_cast<IkTargetTrack*>(CreateAnimTrack(*row)));
        track_->Bind(block_.get(), 0);
    }

    // The weight is read from the value the track keeps, so the track is advanced first; messages
    // sent since the last call show up in this reading.
    double WeightAt(int32_t time) {
        track_->Advance(uint32_t(time));
        return track_->GetCurrent().weight;
    }
    IkTargetDef* payload() { return payload_; }
    IkTargetTrack* track() { return track_.get(); }
    // Destroys the track alone; the block it was bound to stays until the fixture goes.
    void Drop() { track_.reset(); }

  private:
    // Declared before track_, so it is destroyed after it and the track never outlives the data it
    // is bound to.
    ParamBlockPtr block_;
    IkTargetDef* payload_ = nullptr;
    AnimObjectPtr<IkTargetTrack> track_;
};

// The message lives on this stack frame, so it must be fully delivered before the function
// returns. The tests rely on that by reading the weight straight afterwards.
void Send(uint32_t id) {
    AnimMessage message(id);
    SendAnimMessage(&message);
}

IkTargetDef MessageDef(int32_t fadeIn, int32_t fadeOut) {
    IkTargetDef def{};
    def.mode = IkModeMessage;
    def.message.startMessageHash = HashName("grab");
    def.message.fadeInLength = fadeIn;
    def.message.stopMessageHash = HashName("let go");
    def.message.fadeOutLength = fadeOut;
    return def;
}

TEST(IkWeightTest, MessageFadesFollowTheStartAndStopMessages) {
    // The dispatcher is shared by the process, so the test compares against the count found here
    // instead of assuming an empty bucket.
    const uint32_t startBucketBefore = MessageDispatcher::GetBucketCount(HashName("grab"));
    TargetTrackFixture fixture(MessageDef(300, 200));
    EXPECT_EQ(MessageDispatcher::GetBucketCount(HashName("grab")), startBucketBefore + 1);

    struct Step {
        int32_t time;
        const char* send;  // a message sent after the update at this time, or null
        double weight;
    };
    // A fade counts from the update before the message. "grab" after 100 with a 300 fade gives
    // (250 - 100)/300 = 0.5 at 250 and 1 at 400. "let go" after 1000 with a 200 fade gives 1 -
    // 150/200 = 0.25 at 1150. The second "grab" shows that the cycle can start again.
    const Step steps[] = {{0, nullptr, 0.0},       {100, "grab", 0.0},    {100, nullptr, 0.0},
                          {250, nullptr, 0.5},     {400, nullptr, 1.0},   {401, nullptr, 1.0},
                          {900, "unrelated", 1.0}, {1000, "let go", 1.0}, {1100, nullptr, 0.5},
                          {1150, nullptr, 0.25},   {1200, nullptr, 0.0},  {1201, nullptr, 0.0},
                          {1300, "grab", 0.0},     {1450, nullptr, 0.5},  {1700, nullptr, 1.0}};
    for (const Step& step : steps) {
        EXPECT_NEAR(fixture.WeightAt(step.time), step.weight, 1e-12) << step.time;
        if (step.send != nullptr) {
            Send(HashName(step.send));
        }
    }
    EXPECT_EQ(fixture.payload()->message.fadeState, 2u);  // held
    // The message is built from an id alone; the recorded time is that of the track's latest
    // update before the second "grab".
    EXPECT_EQ(fixture.payload()->message.lastMessageTime, 1300);

    // Releasing the track takes its records out of the dispatcher.
    fixture.Drop();
    EXPECT_EQ(MessageDispatcher::GetBucketCount(HashName("grab")), startBucketBefore);
    Send(HashName("grab"));  // reaches nothing
}

TEST(IkWeightTest, FadeLengthsOfZeroOrLessAreInstantaneous) {
    TargetTrackFixture fixture(MessageDef(0, -5));
    EXPECT_EQ(fixture.WeightAt(10), 0.0);
    Send(HashName("grab"));
    // Same time as the previous reading, so 0 units have passed and the length is 0 as well: the
    // result must come without dividing. The negative fade-out length is covered the same way at
    // 11.
    EXPECT_EQ(fixture.WeightAt(10), 1.0);
    EXPECT_EQ(fixture.WeightAt(11), 1.0);
    Send(HashName("let go"));
    EXPECT_EQ(fixture.WeightAt(11), 0.0);
    EXPECT_EQ(fixture.WeightAt(12), 0.0);
}

TEST(IkWeightTest, OtherModesIgnoreMessagesWhoseIdsAreTheirData) {
    // In INTERVAL mode the bytes of the start and stop ids are t2 and the word after the
    // times: a message with id t2 must not rewrite the times.
    const uint32_t bucketBefore = MessageDispatcher::GetBucketCount(200);
    // The third time is 200, the same number as the id watched and sent here, so a track that
    // registered in this mode would receive the message.
    TargetTrackFixture fixture(IntervalDef(0, 100, 200, 300));
    EXPECT_EQ(MessageDispatcher::GetBucketCount(200), bucketBefore);
    Send(200);
    EXPECT_EQ(fixture.payload()->interval.times[0], 0);
    EXPECT_EQ(fixture.payload()->interval.times[1], 100);
    // The two weights cover all four times: 50 depends on 0 and 100, while 250 depends on 200 and
    // 300, giving (300 - 250)/100 = 0.5.
    EXPECT_NEAR(fixture.WeightAt(50), 0.5, 1e-12);
    EXPECT_NEAR(fixture.WeightAt(250), 0.5, 1e-12);
}

TEST(IkTargetValueTest, TargetTrackValuesFromThePayload) {
    IkTargetDef def{};
    def.mode = IkModeToggle;
    def.toggle.on = 1;
    def.point = {1.0f, 2.0f, 3.0f};
    def.angle = 0.5f;
    TargetTrackFixture relative(def);
    // Called for its Advance, which fills the current value from the payload; the returned weight
    // is not needed.
    relative.WeightAt(0);
    EXPECT_EQ(relative.track()->GetCurrent().absolute, 0);
    EXPECT_EQ(relative.track()->GetCurrent().point.y, 2.0f);
    EXPECT_EQ(relative.track()->GetCurrent().angle, 0.5f);

    // Without a point of its own the target is absolute and keeps the point it has.
    def.pointKind = 1;
    def.absolute = 0;
    TargetTrackFixture placed(def);
    placed.WeightAt(0);
    // The payload says relative and still holds the point (1, 2, 3), but pointKind 1 overrides the
    // flag, and the point keeps its initial zeros.
    EXPECT_EQ(placed.track()->GetCurrent().absolute, 1);
    EXPECT_EQ(placed.track()->GetCurrent().point.x, 0.0f);

    // A created value starts blank even though the track's current one is absolute. It goes back
    // to the same track for destruction.
    auto* made = static_cast<IkTargetValue*>(placed.track()->CreateValue());
    EXPECT_EQ(made->weight, 0.0);
    EXPECT_EQ(made->absolute, 0);
    EXPECT_EQ(made->point.z, 0.0f);
    placed.track()->DestroyValue(made);
}

TEST(IkTargetValueTest, BlendTakesTheShortArcAndLerpsWeightAndPoint) {
    const double degree = kPi / 180.0;
    struct Case {
        double thisDegrees, outDegrees, t, expectedDegrees;
    };
    // t is the share of the incoming value: starting at 90 and moving a quarter of the way to 0
    // gives 90 - 22.5 = 67.5. In the first case 10 counts as 370, so halfway to 350 is 360.
    const Case cases[] = {
        {350, 10, 0.5, 360},  // across 0: 360, the direction of 0, not 180
        {10, 350, 0.5, 360}, {90, 0, 0.5, 45}, {0, 90, 0.25, 67.5}, {180, 0, 1.0, 180},
    };
    for (const Case& c : cases) {
        IkTargetValue out;
        out.angle = float(c.outDegrees * degree);
        IkTargetValue value;
        value.angle = float(c.thisDegrees * degree);
        BlendIkTargetValue(out, value, float(c.t));
        // The remainder is the signed distance to the nearest full turn, so 0 and 360 degrees
        // count as the same direction.
        EXPECT_NEAR(std::remainder(out.angle - c.expectedDegrees * degree, 2 * kPi), 0.0, 1e-5)
            << c.thisDegrees << " into " << c.outDegrees;
        if (c.thisDegrees == 350) {
            // Here the raw angle matters too: the result is left at a full turn and not wrapped
            // back to 0.
            EXPECT_NEAR(out.angle, 2 * kPi, 1e-5);
        }
    }
    IkTargetValue out;
    out.weight = 1.0;
    out.point = {10.0f, 0.0f, -4.0f};
    out.absolute = 1;
    IkTargetValue value;
    value.weight = 0.0;
    value.point = {0.0f, 8.0f, 4.0f};
    BlendIkTargetValue(out, value, 0.25f);
    // The incoming value has a quarter share: the weight is 1 - 0.25 = 0.75, x is 10 - 2.5 = 7.5,
    // y is 0 + 2 = 2 and z is -4 + 0.25 * 8 = -2.
    EXPECT_DOUBLE_EQ(out.weight, 0.75);
    EXPECT_FLOAT_EQ(out.point.x, 7.5f);
    EXPECT_FLOAT_EQ(out.point.y, 2.0f);
    EXPECT_FLOAT_EQ(out.point.z, -2.0f);
    EXPECT_EQ(out.absolute, 1);  // not blended
}

TEST(IkTargetBlockTest, MakeIkTargetBlockLayout) {
    IkTargetDef* payload = nullptr;
    ParamBlockPtr block(MakeIkTargetBlock(HashName("Arm"), payload));
    ASSERT_NE(block, nullptr);
    const uint8_t* bytes = ParamBlock::Bytes(block.get());
    EXPECT_EQ(ParamBlock::GetTag(block.get()), kParamBlockTag);
    EXPECT_EQ(ParamBlock::GetItemCount(block.get()), 1u);
    EXPECT_EQ(ParamBlock::GetClassId(block.get()), 0x69693502u);
    EXPECT_EQ(ParamBlock::GetKind(block.get()), 99u);
    EXPECT_EQ(ParamBlock::GetItemNodeHash(block.get(), 0), HashName("Arm"));
    // The payload pointer handed back refers to memory inside the block, right after 24 bytes of
    // header and item data, so it is valid only as long as the block.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(payload), bytes + 24);
    // The item's data ends exactly at byte 80: that size is accepted, and one byte less already
    // leaves the data outside.
    EXPECT_EQ(ValidateParamBlock(bytes, 80), ParamBlockCheck::Valid);
    EXPECT_EQ(ValidateParamBlock(bytes, 79), ParamBlockCheck::TrackDataOutside);
}

// ---------------------------------------------------------------------------------------
// Chains on a character

struct ArmBone {
    const char* name;
    // Index of the parent in the ArmBones() list, or -1 for the root. Positions are relative to
    // that parent.
    int32_t father;
    Vector3 position;
    double zDegrees;  // rest rotation about z
};

// Root → Shoulder (turned 30°) → Elbow (bent 90°) → Hand → Finger, lengths 30 and 20 from
// the shoulder to the hand; and a straight leg Root → Leg → Knee → Foot.
const std::vector<ArmBone>& ArmBones() {
    // The order matters: father values are indices into this list, and the degenerate-target test
    // takes the shoulder as entry 1. The arm spans 30 + 20 = 50 and the leg 30 + 30 = 60. The list
    // is static, so the returned reference stays valid.
    static const std::vector<ArmBone> bones = {
        {"Root", -1, {0, 0, 0}, 0},  {"Shoulder", 0, {10, 0, 0}, 30}, {"Elbow", 1, {30, 0, 0}, 90},
        {"Hand", 2, {20, 0, 0}, 0},  {"Finger", 3, {5, 0, 0}, 0},     {"Leg", 0, {0, -10, 0}, 0},
        {"Knee", 5, {0, -30, 0}, 0}, {"Foot", 6, {0, -30, 0}, 0},
    };
    return bones;
}

std::unique_ptr<Object3D> MakeArmObject() {
    auto object = std::make_unique<Object3D>();
    int32_t id = 1;
    for (const ArmBone& bone : ArmBones()) {
        BoneRecord record;
        record.name = bone.name;
        // Ids count from 1, while father stays a zero-based index, so the two differ by one for
        // the same bone.
        record.id = id++;
        record.father = bone.father;
        record.position = {bone.position.x, bone.position.y, bone.position.z};
        // A quaternion about z holds the sine and cosine of half the angle, hence 360 and not 180:
        // 90 degrees gives a half angle of 45, so z and w are both about 0.707.
        const double half = bone.zDegrees * kPi / 360.0;
        record.rotation = {0.0f, 0.0f, float(std::sin(half)), float(std::cos(half))};
        record.scale = {1, 1, 1};
        object->AddBone(record);
    }
    return object;
}

// The first line is the number of definitions and must match the lines that follow. Each has a
// name, a start bone, an end bone, a weight count and that many weights. "Backwards", "Ghost" and
// "Single" are wrong on purpose: the end lies above the start, the start bone does not exist, and
// start and end are the same.
const char kChains[] =
    "9\n"
    "\"Arm\" \"Shoulder\" \"Hand\" 0\n"
    "\"Reach\" \"Root\" \"Hand\" 0\n"
    "\"Fore\" \"Elbow\" \"Hand\" 0\n"
    "\"Straight\" \"Leg\" \"Foot\" 0\n"
    "\"Backwards\" \"Hand\" \"Shoulder\" 0\n"
    "\"Ghost\" \"Nobody\" \"Hand\" 0\n"
    "\"Single\" \"Hand\" \"Hand\" 0\n"
    "\"Weighted\" \"Shoulder\" \"Hand\" 2 1 0.5\n"
    "\"Elbow\" \"Shoulder\" \"Hand\" 0\n";  // named like a bone: linked to it

// A pose animation holding the root where it is, so the skeleton controller exists and
// every other bone takes its rest transform.
std::string RootPoseBytes() {
    ParamBlockBuilder builder(kAnimClassPoseTrack, kAnimKindTransformTrack);
    PoseData pose{};
    pose.rotation = Quaternion::Identity();
    pose.position = {0.0f, 0.0f, 0.0f};
    pose.scale = {1.0f, 1.0f, 1.0f};
    // The three flags mark every part of the pose as used, so the root's identity transform is
    // really applied.
    pose.positionUsed = pose.rotationUsed = pose.scaleUsed = 1;
    builder.AddPoseItem(HashName("Root"), pose);
    const std::vector<uint8_t> bytes = builder.GetBytes();
    // Built from a range and not from a C string, because the binary data can contain zero bytes.
    return {bytes.begin(), bytes.end()};
}

class IkChainTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so tests can count on nine chains and
    // a playing animation. World transforms are not ready yet; each test runs an update before
    // reading them.
    void SetUp() override {
        object = MakeArmObject();
        character = std::make_unique<SkinnedCharacter>(&target, object.get());
        ASSERT_NE(character->GetPlayer(), nullptr);
        WriteWholeFile(folder.Path("arm.kbc"), kChains);
        character->LoadKbcFile(folder.Path("arm.kbc").c_str());
        ASSERT_EQ(character->GetIkChains().size(), 9u);
        posePath = folder.Path("pose.ant");
        WriteWholeFile(posePath, RootPoseBytes());
        // The returned index, 0 for the first animation, is the one played on the next line.
        ASSERT_EQ(character->AddAnimation(posePath.c_str()), 0);
        ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    }
    void TearDown() override {
        // The character goes first because it was handed raw pointers to the blocks and must not
        // find them freed while it shuts down.
        character.reset();
        blocks.clear();
        // With the last character gone, the shared animation system must have been released too,
        // so nothing leaks into the next test.
        EXPECT_EQ(g_animationSystem, nullptr);
    }

    // Looked up on each call and not cached, since replacing the animations removes or renews the
    // skeleton controller.
    AnimController* Skeleton() const {
        return character->GetPlayer()->FindControllerByClassId(kAnimClassSkeletonController);
    }
    // The reference leads into the live node and changes with the next update. Values to be
    // compared across updates are taken as copies, as At() and Snapshot() do.
    const Transform& World(const char* bone) const {
        AnimController* skeleton = Skeleton();
        EXPECT_NE(skeleton, nullptr);
        AnimNode* node = skeleton->FindNode(HashName(bone));
        EXPECT_NE(node, nullptr);
        return *static_cast<const Transform*>(node->GetThirdValue());
    }
    Vector3 At(const char* bone) const { return World(bone).position; }
    // Null when there is no IK controller, as after the last target is removed, or when the
    // controller has no node of that name.
    IkChainNode* Chain(const char* name) const {
        AnimController* ik =
            character->GetPlayer()->FindControllerByClassId(kAnimClassIkController);
        return ik != nullptr ? static_cast<IkChainNode*>(ik->FindNode(HashName(name))) : nullptr;
    }

    // Adds a TOGGLE target (on unless weight 0) for the chain.
    IkTargetDef* AddTarget(const char* chain, Vector3 point, bool absolute, bool on = true,
                           float angle = 0.0f) {
        IkTargetDef* payload = nullptr;
        // The vector keeps the block alive until TearDown, even after the character drops the
        // target. Later growth moves the owning pointers and not the blocks, so the payload
        // address stays good.
        blocks.emplace_back(MakeIkTargetBlock(HashName(chain), payload));
        payload->chainHash = HashName(chain);
        payload->mode = IkModeToggle;
        payload->toggle.on = on ? 1 : 0;
        payload->pointKind = 0;
        payload->point = point;
        payload->absolute = absolute ? 1 : 0;
        payload->angle = angle;
        // Handed over only once the payload is filled, so the character sees a complete target.
        // The same block pointer later identifies the target for removal.
        character->AddIkChain(blocks.back().get());
        return payload;
    }

    // Every bone's world transform, as bytes.
    std::vector<Transform> Snapshot() const {
        std::vector<Transform> worlds;
        for (const ArmBone& bone : ArmBones()) {
            worlds.push_back(World(bone.name));
        }
        return worlds;
    }
    // Compares bits, not values: even a change from 0 to -0 counts as a difference. The sizes are
    // compared first so that memcmp stays inside both arrays.
    static bool SameBits(const std::vector<Transform>& a, const std::vector<Transform>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(Transform)) == 0;
    }
    void ExpectFiniteBones() const {
        for (const ArmBone& bone : ArmBones()) {
            const Transform& t = World(bone.name);
            for (float f : {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                            t.rotation.z, t.rotation.w}) {
                EXPECT_TRUE(std::isfinite(f)) << bone.name;
            }
        }
    }

    // Members are destroyed in reverse order, so the object and the skin target, both handed to
    // the character by pointer, still exist when it goes.
    TempFolder folder;
    std::string posePath;
    EmptySkinTarget target;
    std::unique_ptr<Object3D> object;
    std::unique_ptr<SkinnedCharacter> character;
    std::vector<ParamBlockPtr> blocks;
};

float Distance(const Vector3& a, const Vector3& b) {
    return (a - b).Length();
}

// The rest pose worked out by hand: the shoulder at (10, 0, 0) turned 30°, the elbow 30
// along it, the hand 20 further at 120°.
TEST_F(IkChainTest, TheFixtureStandsInItsRestPose) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    EXPECT_NEAR(At("Shoulder").x, 10.0, 1e-4);
    EXPECT_NEAR(At("Elbow").x, 10 + 30 * c30, 1e-4);
    EXPECT_NEAR(At("Elbow").y, 30 * s30, 1e-4);
    // The hand bone points at 30 + 90 = 120 degrees, where the cosine is -sin 30 and the sine is
    // cos 30. That puts it at about (25.98, 32.32), and the foot at -10 - 30 - 30 = -70.
    EXPECT_NEAR(At("Hand").x, 10 + 30 * c30 - 20 * s30, 1e-4);
    EXPECT_NEAR(At("Hand").y, 30 * s30 + 20 * c30, 1e-4);
    EXPECT_NEAR(At("Foot").y, -70.0, 1e-4);
}

TEST_F(IkChainTest, InReachTheHandReachesTheTargetWithBoneLengthsKept) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 shoulder = At("Shoulder");
    // Out of the arm's plane (z = 0), at distance 40 of the 50 the arm spans.
    struct Case {
        Vector3 direction;
        float twist;
    };
    // The last two cases add a twist, which may swing the elbow but must not pull the hand off the
    // goal. The fourth direction has z = 0 and so lies in the arm's rest plane.
    const Case cases[] = {{{0.3f, 0.5f, 0.8f}, 0.0f},
                          {{-0.6f, 0.2f, -0.4f}, 0.0f},
                          {{0.9f, -0.1f, 0.2f}, 1.2f},
                          {{0.2f, 0.9f, 0.0f}, -2.5f}};
    uint32_t time = 20;
    for (const Case& c : cases) {
        // A 30 and a 20 bone can reach distances from 10 to 50, so 40 is attainable and the elbow
        // has to bend.
        const Vector3 goal = shoulder + c.direction.Unit() * 40.0f;
        IkTargetDef* payload = AddTarget("Arm", goal, true, true, c.twist);
        ASSERT_EQ(character->UpdateSkin(time), kStatusOk);
        EXPECT_LT(Distance(At("Hand"), goal), 0.5f) << c.direction.x;
        EXPECT_NEAR(Distance(At("Shoulder"), shoulder), 0.0, 1e-4);
        EXPECT_NEAR(Distance(At("Elbow"), At("Shoulder")), 30.0, 1e-3);
        EXPECT_NEAR(Distance(At("Hand"), At("Elbow")), 20.0, 1e-3);
        EXPECT_NEAR(Distance(At("Finger"), At("Hand")), 5.0, 1e-3);  // the subtree follows
        // The getter returns the target with y and z exchanged, hence the crossed comparisons;
        // they are exact because the numbers are only copied.
        Vector3 last;
        character->GetLastIkTargetSwapped(last);
        EXPECT_EQ(last.x, goal.x);
        EXPECT_EQ(last.y, goal.z);
        EXPECT_EQ(last.z, goal.y);
        ExpectFiniteBones();
        // Removes this target before the next case, so one target at a time drives the arm.
        character->RemoveIkChain(blocks.back().get());
        (void)payload;
        time += 10;
    }
}

TEST_F(IkChainTest, TheJacobianChainReachesToo) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    // The goal is about 44.7 from the root, and this chain spans 10 + 30 + 20 = 60. The chain
    // includes the root, so it has four nodes and gets the iterative solver.
    const Vector3 goal = At("Root") + Vector3(20.0f, 40.0f, 0.0f);
    AddTarget("Reach", goal, true);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    EXPECT_LT(Distance(At("Hand"), goal), 0.5f);
    EXPECT_NEAR(Distance(At("Shoulder"), At("Root")), 10.0, 1e-3);
    EXPECT_NEAR(Distance(At("Elbow"), At("Shoulder")), 30.0, 1e-3);
    EXPECT_NEAR(Distance(At("Hand"), At("Elbow")), 20.0, 1e-3);
    ExpectFiniteBones();
}

TEST_F(IkChainTest, OutOfReachTheArmPointsStraightAtTheTarget) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 shoulder = At("Shoulder");
    const Vector3 direction = Vector3(-0.2f, 0.7f, 0.5f).Unit();
    AddTarget("Arm", shoulder + direction * 200.0f, true);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    const Vector3 hand = At("Hand") - shoulder;
    const Vector3 elbow = At("Elbow") - shoulder;
    EXPECT_NEAR(hand.Length(), 50.0, 1e-2);                      // full extension
    // Since direction has unit length, the length of the cross product is the hand's distance from
    // the line through the shoulder. It would also be 0 for an arm pointing the opposite way,
    // which the dot product below rules out.
    EXPECT_LT(Vector3::Cross(hand, direction).Length(), 0.05f);  // on the line
    EXPECT_GT(Vector3::Dot(hand, direction), 0.0f);              // toward the target
    EXPECT_LT(Vector3::Cross(elbow, direction).Length(), 0.05f);
    EXPECT_NEAR(elbow.Length(), 30.0, 1e-3);
}

TEST_F(IkChainTest, WeightZeroLeavesTheBonesBitIdentical) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const std::vector<Transform> without = Snapshot();
    // The target is about 31.6 from the shoulder and well within reach, so only the zero weight
    // can keep the arm still.
    AddTarget("Arm", At("Shoulder") + Vector3(0.0f, 10.0f, 30.0f), true, false);
    // Updated at the same time as before, so the pose is the same and any difference would come
    // from the IK.
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    EXPECT_TRUE(SameBits(Snapshot(), without));
    // The same target switched on does move the arm.
    character->RemoveIkChain(blocks.back().get());
    AddTarget("Arm", At("Shoulder") + Vector3(0.0f, 10.0f, 30.0f), true, true);
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    EXPECT_FALSE(SameBits(Snapshot(), without));
}

TEST_F(IkChainTest, TheTargetIsTurnedIntoTheChainsPlane) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 shoulder = At("Shoulder");
    // Shoulder, elbow and hand span the plane. The sign of the normal depends on the order of the
    // operands, so the comparison below takes the absolute value.
    const Vector3 normal =
        Vector3::Cross(At("Hand") - shoulder, At("Elbow") - shoulder).Unit();  // ±z
    const Vector3 goal = shoulder + Vector3(5.0f, 20.0f, 25.0f);
    AddTarget("Arm", goal, true);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    const IkChainNode* chain = Chain("Arm");
    ASSERT_NE(chain, nullptr);
    EXPECT_NEAR(std::fabs(Vector3::Dot(chain->GetPlaneNormal(), normal)), 1.0, 1e-5);
    const Vector3 inPlane = chain->GetTargetInPlane() - shoulder;
    EXPECT_NEAR(Vector3::Dot(inPlane, normal), 0.0, 1e-3);
    // Turning about the shoulder keeps the distance: the target stays about 32.4 away while its
    // part along the normal becomes 0.
    EXPECT_NEAR(inPlane.Length(), (goal - shoulder).Length(), 1e-3);  // turned, not moved
}

TEST_F(IkChainTest, TheSolverIsChosenByNodeCount) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    // The count includes both end bones: Elbow and Hand make 2, Root to Hand makes 4. Only the
    // three-node chain gets the two-bone solver; the shorter one uses the Jacobian solver like the
    // longer one.
    const struct {
        const char* chain;
        int32_t nodes;
        bool twoBone;
    } cases[] = {{"Fore", 2, false}, {"Arm", 3, true}, {"Reach", 4, false}};
    uint32_t time = 20;
    for (const auto& c : cases) {
        AddTarget(c.chain, Vector3(1.0f, 2.0f, 3.0f), false);
        ASSERT_EQ(character->UpdateSkin(time += 10), kStatusOk);
        const IkChainNode* chain = Chain(c.chain);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->GetChainNodeCount(), c.nodes) << c.chain;
        // A solver exists even for the forearm, although that chain has no plane and does not move
        // its bones.
        ASSERT_NE(chain->GetSolver(), nullptr) << c.chain;
        EXPECT_EQ(dynamic_cast<TwoBoneIkSolver2D*>(chain->GetSolver()) != nullptr, c.twoBone)
            << c.chain;
        EXPECT_EQ(dynamic_cast<JacobianIkSolver2D*>(chain->GetSolver()) != nullptr, !c.twoBone)
            << c.chain;
        character->RemoveIkChain(blocks.back().get());
    }
}

TEST_F(IkChainTest, DegenerateTargetsAndChainsGiveFiniteBones) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    // Baseline for the exact comparisons below; entry 1 is the shoulder, the start bone of "Arm".
    const std::vector<Transform> rest = Snapshot();
    // From strict to loose: bit-identical transforms, positions within 0.001, or merely finite
    // numbers.
    enum class Expect { Untouched, Near, Finite };
    const struct {
        const char* chain;
        Vector3 point;
        bool absolute;
        Expect expect;
        bool invalid;
    } cases[] = {
        // The end bone's own position: the arm stays where it is.
        {"Arm", {0.0f, 0.0f, 0.0f}, false, Expect::Near, false},
        // A straight leg and a two-node forearm have no plane.
        {"Straight", {20.0f, 5.0f, 3.0f}, false, Expect::Untouched, false},
        {"Fore", {-4.0f, 6.0f, 9.0f}, false, Expect::Untouched, false},
        // A target at the start bone has no direction.
        {"Arm", rest[1].position, true, Expect::Untouched, false},
        // Invalid definitions are skipped for good.
        {"Backwards", {1.0f, 1.0f, 1.0f}, false, Expect::Untouched, true},
        {"Ghost", {1.0f, 1.0f, 1.0f}, false, Expect::Untouched, true},
        {"Single", {1.0f, 1.0f, 1.0f}, false, Expect::Untouched, true},
        // A target along the chain's normal has no tilt axis.
        {"Arm", rest[1].position + Vector3(0.0f, 0.0f, 30.0f), true, Expect::Finite, false},
        // Not finite: nothing done.
        {"Arm", {INFINITY, 0.0f, 0.0f}, true, Expect::Untouched, false},
        {"Arm", {NAN, 0.0f, 0.0f}, true, Expect::Untouched, false},
    };
    uint32_t time = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        AddTarget(c.chain, c.point, c.absolute);
        // Several frames per case show that a skipped target stays skipped and that small errors
        // do not add up.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(character->UpdateSkin(time += 10), kStatusOk);
            ExpectFiniteBones();
            const std::vector<Transform> now = Snapshot();
            if (c.expect == Expect::Untouched) {
                EXPECT_TRUE(SameBits(now, rest));
            } else if (c.expect == Expect::Near) {
                // Here the solver does run and computes the pose anew, so positions may differ by
                // rounding and bits are not compared.
                for (size_t b = 0; b < now.size(); ++b) {
                    EXPECT_LT(Distance(now[b].position, rest[b].position), 1e-3f) << b;
                }
            }
        }
        const IkChainNode* chain = Chain(c.chain);
        ASSERT_NE(chain, nullptr);
        // The flag belongs to the chain's definition, not to the outcome: the straight leg stays
        // untouched too, yet is not invalid.
        EXPECT_EQ(chain->IsInvalid(), c.invalid);
        character->RemoveIkChain(blocks.back().get());
    }
    // An infinite twist angle is no angle: nothing is done either.
    AddTarget("Arm", Vector3(5.0f, 5.0f, 5.0f), false, true, INFINITY);
    ASSERT_EQ(character->UpdateSkin(time += 10), kStatusOk);
    EXPECT_TRUE(SameBits(Snapshot(), rest));
}

TEST_F(IkChainTest, ReplacingTheSkeletonsAnimationsUnderALiveIkController) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 goal = At("Shoulder") + Vector3(10.0f, 25.0f, 20.0f);
    AddTarget("Arm", goal, true);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    EXPECT_LT(Distance(At("Hand"), goal), 0.5f);

    // A replacement that fails to load leaves no skeleton: the IK has nothing to bend.
    EXPECT_EQ(character->ReplaceAnimations(folder.Path("missing.ant").c_str(), 30), kStatusFailed);
    EXPECT_EQ(Skeleton(), nullptr);
    // The IK controller and its chain nodes survive the loss of the skeleton; only what was set up
    // from the skeleton is dropped.
    ASSERT_NE(Chain("Arm"), nullptr);
    EXPECT_EQ(Chain("Arm")->GetSolver(), nullptr);  // the old skeleton is forgotten
    ASSERT_EQ(character->UpdateSkin(40), kStatusOk);

    // New animations: a new skeleton, and the IK works on it again.
    ASSERT_EQ(character->AddAnimation(posePath.c_str()), 0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    ASSERT_EQ(character->UpdateSkin(50), kStatusOk);
    // No target was added again: the one from before the replacement still holds and is solved on
    // the new skeleton.
    EXPECT_LT(Distance(At("Hand"), goal), 0.5f);

    // And a replacement that loads: the same.
    ASSERT_EQ(character->ReplaceAnimations(posePath.c_str(), 60), kStatusOk);
    ASSERT_EQ(character->UpdateSkin(70), kStatusOk);
    EXPECT_LT(Distance(At("Hand"), goal), 0.5f);
    ExpectFiniteBones();
}

TEST_F(IkChainTest, ChainWeightsFromTheDefinitionReachTheJoints) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    AddTarget("Weighted", Vector3(1.0f, 2.0f, 0.0f), false);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    const IkChainNode* chain = Chain("Weighted");
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->GetSolver(), nullptr);
    IkChain2D* planar = chain->GetSolver()->GetChain();
    // Three nodes give two joints, at the shoulder and the elbow. The hand is the end point and
    // has none.
    ASSERT_EQ(planar->GetJointCount(), 2);
    EXPECT_EQ(planar->GetJoint(0).GetWeight(), 1.0);
    EXPECT_EQ(planar->GetJoint(1).GetWeight(), 0.5);
}

TEST_F(IkChainTest, ASetUpChainOutlivesTheDefinitionsItWasBuiltFrom) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 goal = At("Shoulder") + Vector3(5.0f, 30.0f, 20.0f);
    AddTarget("Weighted", goal, true);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    ASSERT_NE(Chain("Weighted")->GetSolver(), nullptr);
    // Kept to show further down that the planar chain is still the same object and was not
    // rebuilt.
    const IkChain2D* planar = Chain("Weighted")->GetSolver()->GetChain();

    // Reading the chains again frees the definitions (and their weight arrays) the chain
    // was set up from; it goes on solving with what it took from them.
    WriteWholeFile(folder.Path("other.kbc"), "1\n\"Weighted\" \"Shoulder\" \"Hand\" 2 0.25 0.75\n");
    character->LoadKbcFile(folder.Path("other.kbc").c_str());
    ASSERT_EQ(character->GetIkChains().size(), 1u);
    // More than one update, so any use of the freed definitions while solving has a chance to
    // show.
    for (uint32_t time = 30; time <= 50; time += 10) {
        ASSERT_EQ(character->UpdateSkin(time), kStatusOk);
        EXPECT_LT(Distance(At("Hand"), goal), 0.5f) << time;
    }
    ASSERT_NE(Chain("Weighted")->GetSolver(), nullptr);
    EXPECT_EQ(Chain("Weighted")->GetSolver()->GetChain(), planar);
    // The new file's 0.25 and 0.75 do not reach a chain that is already set up; it keeps the
    // weights of its first definition.
    EXPECT_EQ(planar->GetJoint(0).GetWeight(), 1.0);
    EXPECT_EQ(planar->GetJoint(1).GetWeight(), 0.5);
    ExpectFiniteBones();
}

TEST_F(IkChainTest, ABoneNamedLikeAChainUpdatesItAndForgetsItWhenTheIkGoes) {
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    const Vector3 goal = At("Shoulder") + Vector3(-10.0f, 20.0f, 25.0f);
    AddTarget("Elbow", goal, true);
    // This pointer stays valid to the end of the test because the skeleton is not replaced here.
    AnimNode* elbowBone = Skeleton()->FindNode(HashName("Elbow"));
    ASSERT_NE(Chain("Elbow"), nullptr);
    // The link already exists before any update, so adding the target made it. The hand has no
    // chain of its own name and stays unlinked.
    EXPECT_EQ(elbowBone->GetLinkedNode(), Chain("Elbow"));
    EXPECT_EQ(Skeleton()->FindNode(HashName("Hand"))->GetLinkedNode(), nullptr);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    EXPECT_LT(Distance(At("Hand"), goal), 0.5f);

    // The last target goes, and the IK controller with it: the bone keeps no link to
    // its freed node (the sanitized run would see the skeleton's update read it).
    character->RemoveIkChain(blocks.back().get());
    // Removing the only target takes the whole controller away, not just the chain's node.
    EXPECT_EQ(character->GetPlayer()->FindControllerByClassId(kAnimClassIkController), nullptr);
    EXPECT_EQ(elbowBone->GetLinkedNode(), nullptr);
    ASSERT_EQ(character->UpdateSkin(30), kStatusOk);
    ExpectFiniteBones();
}

}  // namespace
