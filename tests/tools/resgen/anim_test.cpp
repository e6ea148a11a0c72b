// The character's animation resources: the ".ant" bytes decoded here against the
// animation tables (expected rotations computed from the angles), the exact text of the
// IK and message files, and the name rules on broken hashes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/random_reals.h"
#include "tests/support/temp_files.h"
#include "tests/tools/resgen/anim_bytes.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/anim.h"
#include "tools/resgen/layout.h"
#include "zebanimation/character_controller.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/text_data_readers.h"

using namespace resgen;

namespace {

using Quat = std::array<double, 4>;  // x, y, z, w

Quat Rx(double degrees) {
    // Degrees to half the angle in radians: degrees / 2 * pi / 180. Rx(90) gives sin and cos of 45
    // degrees, about 0.7071 each, and Rx(0) is the identity {0, 0, 0, 1}.
    const double half = degrees * std::numbers::pi / 360;
    return {std::sin(half), 0, 0, std::cos(half)};
}
Quat Ry(double degrees) {
    // The same half angle about the y axis. Ry(150) has y = sin 75 = 0.966 and w = cos 75 = 0.259.
    const double half = degrees * std::numbers::pi / 360;
    return {0, std::sin(half), 0, std::cos(half)};
}
// The Hamilton product a b: rotates by b, then by a.
Quat Product(const Quat& a, const Quat& b) {
    // Index 3 is w. The order of the factors matters: Product(Ry(25), Rx(-15)) bends by -15
    // degrees about x first and then swings the result by 25 degrees about y.
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// One type serves both kinds of key, so the checks of frames and of first and last keys can run
// over either track.
struct DecodedKey {
    int32_t frame;
    std::array<float, 4> value;  // a position's x, y, z (and 0), or a rotation's x, y, z, w
};

// The two tracks are separate lists with their own frames; an item may have rotations and no
// positions.
struct DecodedItem {
    uint32_t hash;
    uint32_t frameCount;
    std::vector<DecodedKey> positions, rotations;
};

// Reads the item as laid out from its data start: the number of positions, the number of rotations
// at +4, the frame count at +12 and the keys from +16. A position key takes 16 bytes and a
// rotation key 20. With one key of each, the position lies at +16, the rotation at +32, and the
// item ends at +52.
DecodedItem Decode(const std::string& bytes, int i) {
    const size_t data = ItemData(bytes, i);
    // ItemData gives the offset past the node hash, so the hash is the four bytes before it.
    DecodedItem item{LoadU32(bytes, data - 4), LoadU32(bytes, data + 12), {}, {}};
    const uint32_t positions = LoadU32(bytes, data), rotations = LoadU32(bytes, data + 4);
    // Runs through both loops: the rotations start where the last position ended, so the positions
    // have to be read first.
    size_t at = data + 16;
    for (uint32_t k = 0; k < positions; ++k, at += 16)
        item.positions.push_back(
            {LoadI32(bytes, at),
             {LoadF32(bytes, at + 4), LoadF32(bytes, at + 8), LoadF32(bytes, at + 12), 0.0f}});
    for (uint32_t k = 0; k < rotations; ++k, at += 20)
        item.rotations.push_back({LoadI32(bytes, at),
                                  {LoadF32(bytes, at + 4), LoadF32(bytes, at + 8),
                                   LoadF32(bytes, at + 12), LoadF32(bytes, at + 16)}});
    return item;
}

// Compares the components and not the rotation they stand for. q and -q turn a bone the same way,
// but the negated one fails here, so the sign written to the file is checked too.
void ExpectRotation(const DecodedKey& key, const Quat& expected, int32_t frame) {
    EXPECT_EQ(key.frame, frame);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(key.value[c], expected[c], 1e-6) << "component " << c << " at " << frame;
}

// A track of one key at frame 0.
void ExpectConstant(const DecodedItem& item, const Quat& expected) {
    // An assertion in a helper leaves only the helper. It protects the access to the first key,
    // and the calling test goes on with its next check.
    ASSERT_EQ(item.rotations.size(), 1u);
    ExpectRotation(item.rotations[0], expected, 0);
}

// A track of keys at the frames with the angles (Rx of each).
void ExpectRx(const DecodedItem& item, const std::vector<int>& frames,
              const std::vector<double>& angles) {
    // `angles` must be as long as `frames`, since the loop runs over the frames and reads an angle
    // for each.
    ASSERT_EQ(item.rotations.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
        ExpectRotation(item.rotations[k], Rx(angles[k]), frames[k]);
}

}  // namespace

TEST(ResgenAnimationFiles, HeadersItemsAndKeysFollowTheRules) {
    // The frame count expected in each item of the file; the grip is the one that runs for 3000
    // frames.
    const std::pair<const char*, uint32_t> files[] = {
        {kStand, 1000}, {kWalk, 1000}, {kGrip, 3000}, {kWave, 1000}};
    for (const auto& [file, frames] : files) {
        SCOPED_TRACE(file);
        const std::string bytes = GeneratedFile(file);
        // The four header fields take 16 bytes, so a shorter file must stop here before they are
        // read.
        ASSERT_GE(bytes.size(), 16u);
        EXPECT_EQ(bytes.substr(0, 4), "BEZA");
        // Seventeen items, the number of hashes in kItemHashes and of rounds in the loop below.
        EXPECT_EQ(LoadU32(bytes, 4), 17u);
        EXPECT_EQ(LoadU32(bytes, 8), 515u);
        EXPECT_EQ(LoadU32(bytes, 12), 3u);
        for (int i = 0; i < 17; ++i) {
            SCOPED_TRACE(i);
            const DecodedItem item = Decode(bytes, i);
            EXPECT_EQ(item.hash, kItemHashes[i]);
            EXPECT_EQ(item.frameCount, frames);
            // The pelvis alone may have positions; the other bones get their place from the
            // skeleton and carry rotations only.
            if (i != ItemPelvis) {
                EXPECT_TRUE(item.positions.empty());
            }
            ASSERT_FALSE(item.rotations.empty());
            for (const std::vector<DecodedKey>* keys : {&item.positions, &item.rotations}) {
                // Most items have no positions, and front() on an empty vector is undefined.
                if (keys->empty())
                    continue;
                EXPECT_EQ(keys->front().frame, 0);
                // Strictly rising, so two keys on the same frame fail as well as keys out of
                // order.
                for (size_t k = 1; k < keys->size(); ++k)
                    EXPECT_GT((*keys)[k].frame, (*keys)[k - 1].frame);
                // A track of several keys spans the full cycle and ends on the value it began
                // with, so repeating it shows no jump. A single key holds for the whole cycle and
                // needs no closing key.
                if (keys->size() > 1) {
                    EXPECT_EQ(keys->back().frame, int32_t(frames));
                    // The bytes are compared, so 0.0 and -0.0 count as different, which == would
                    // let pass. The frame is left out because it has to differ.
                    EXPECT_EQ(std::memcmp(&keys->back().value, &keys->front().value,
                                          sizeof(keys->front().value)),
                              0);
                }
            }
            for (size_t k = 0; k < item.rotations.size(); ++k) {
                const std::array<float, 4>& q = item.rotations[k].value;
                // Rotations must have unit length. The squares are summed in double, so the
                // tolerance is spent on the stored floats and not on this sum.
                EXPECT_NEAR(std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] +
                                      double(q[2]) * q[2] + double(q[3]) * q[3]),
                            1.0, 1e-6);
                if (k > 0) {
                    const std::array<float, 4>& p = item.rotations[k - 1].value;
                    // A dot product below 0 would mean that the next key is stored with the
                    // opposite sign. Interpolating between such a pair would take the long way
                    // round, although each key is right on its own.
                    EXPECT_GE(p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3], 0.0f);
                }
            }
        }
    }
    // Pelvis positions: the stand holds the rest height, the grip and the wave keep it.
    const DecodedItem stand = Decode(GeneratedFile(kStand), ItemPelvis);
    // One key is enough for a height that does not change over the cycle.
    ASSERT_EQ(stand.positions.size(), 1u);
    EXPECT_EQ(stand.positions[0].value, (std::array<float, 4>{0, 0, 97, 0}));
    EXPECT_TRUE(Decode(GeneratedFile(kGrip), ItemPelvis).positions.empty());
    EXPECT_TRUE(Decode(GeneratedFile(kWave), ItemPelvis).positions.empty());
}

TEST(ResgenAnimationFiles, TheWalkIsTheStrideTable) {
    const std::string bytes = GeneratedFile(kWalk);
    // Nine keys, 125 frames apart, make eight steps; the ninth repeats the first. The tables below
    // have one value for each of these keys.
    const std::vector<int> frames = {0, 125, 250, 375, 500, 625, 750, 875, 1000};
    const std::vector<double> thigh = {0, -28, -24.6, -12, 0, 12, 24.6, 12, 0};
    const std::vector<double> calf = {45, 33.3, 5, 5, 5, 5, 5, 33.3, 45};
    const std::vector<double> arm = {0, 8.8, 18, 8.8, 0, -8.8, -18, -8.8, 0};
    // The height repeats after four keys, because the second half of the cycle is the first with
    // left and right exchanged.
    const std::vector<double> pelvis = {96.84, 94.24, 90.74, 95.76, 96.84,
                                        94.24, 90.74, 95.76, 96.84};
    // The foot keeps the sole level: -(thigh + calf).
    std::vector<double> foot;
    // At key 1 the thigh is at -28 and the calf at 33.3, so the foot is at -(5.3) = -5.3 and the
    // three rotations about x add up to 0.
    for (size_t k = 0; k < thigh.size(); ++k)
        foot.push_back(-(thigh[k] + calf[k]));
    // The right side takes the left value half a cycle (four keys) later.
    auto later = [](const std::vector<double>& left) {
        std::vector<double> right;
        // Modulo 8 and not 9, because key 8 is key 0 again. Right key 1 takes left key 5, right
        // key 4 takes left key 0, and right key 8 takes left key 4 like right key 0, so the
        // shifted track closes too. For the thigh, right key 1 is 12 where left key 1 is -28.
        for (size_t k = 0; k < left.size(); ++k)
            right.push_back(left[(k + 4) % 8]);
        return right;
    };
    ExpectRx(Decode(bytes, ItemLThigh), frames, thigh);
    ExpectRx(Decode(bytes, ItemLCalf), frames, calf);
    ExpectRx(Decode(bytes, ItemLFoot), frames, foot);
    // The arm swings against the thigh on its own side: 18 at frame 250, where the thigh is at
    // -24.6.
    ExpectRx(Decode(bytes, ItemLUpperArm), frames, arm);
    ExpectRx(Decode(bytes, ItemRThigh), frames, later(thigh));
    ExpectRx(Decode(bytes, ItemRCalf), frames, later(calf));
    ExpectRx(Decode(bytes, ItemRFoot), frames, later(foot));
    ExpectRx(Decode(bytes, ItemRUpperArm), frames, later(arm));
    // Bones that keep one pose during the walk are written with a single key and not with nine
    // equal ones.
    ExpectConstant(Decode(bytes, ItemSpine), Rx(3));
    ExpectConstant(Decode(bytes, ItemHead), Rx(-3));
    ExpectConstant(Decode(bytes, ItemLForeArm), Rx(-20));
    ExpectConstant(Decode(bytes, ItemRForeArm), Rx(-20));
    ExpectConstant(Decode(bytes, ItemChest), Rx(0));
    const DecodedItem hips = Decode(bytes, ItemPelvis);
    ExpectConstant(hips, Rx(0));
    // The next loop reads one position for each frame, so a missing key must stop the test here.
    ASSERT_EQ(hips.positions.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(hips.positions[k].frame, frames[k]);
        // The tables are doubles and the file holds floats; 96.84 has no exact form in either, so
        // the expected value is rounded to float before the exact comparison.
        EXPECT_EQ(hips.positions[k].value, (std::array<float, 4>{0, 0, float(pelvis[k]), 0}));
    }
}

TEST(ResgenAnimationFiles, StandGripAndWaveMoveTheirBonesOnly) {
    const std::string stand = GeneratedFile(kStand);
    // Three keys: away from the rest pose by frame 500 and back at frame 1000.
    ExpectRx(Decode(stand, ItemSpine), {0, 500, 1000}, {0, 1, 0});
    ExpectRx(Decode(stand, ItemChest), {0, 500, 1000}, {0, -1.5, 0});
    ExpectRx(Decode(stand, ItemHead), {0, 500, 1000}, {0, 2, 0});
    const DecodedItem left = Decode(stand, ItemLUpperArm), right = Decode(stand, ItemRUpperArm);
    // Both sizes are asserted before the middle keys are read by index.
    ASSERT_EQ(left.rotations.size(), 3u);
    ASSERT_EQ(right.rotations.size(), 3u);
    // The arms move by opposite angles about y, so left and right are checked apart. Their first
    // and last keys are held equal by the test of the rules above.
    ExpectRotation(left.rotations[1], Ry(-3), 500);
    ExpectRotation(right.rotations[1], Ry(3), 500);
    // Unmoved bones hold their rest rotation: the forearms' Rx(-15), identity elsewhere.
    ExpectConstant(Decode(stand, ItemLForeArm), Rx(-15));
    ExpectConstant(Decode(stand, ItemRThigh), Rx(0));

    const std::string grip = GeneratedFile(kGrip);
    // The pose is reached at frame 400, held to 2200, given up by 2600, and the last stretch to
    // 3000 is at rest. Hence the equal pairs of values at the second and third key and at the last
    // two.
    const std::vector<int> gripFrames = {0, 400, 2200, 2600, 3000};
    ExpectRx(Decode(grip, ItemSpine), gripFrames, {0, 6, 6, 0, 0});
    ExpectRx(Decode(grip, ItemChest), gripFrames, {0, 4, 4, 0, 0});
    ExpectRx(Decode(grip, ItemHead), gripFrames, {0, 5, 5, 0, 0});
    ExpectRx(Decode(grip, ItemLUpperArm), gripFrames, {0, 5, 5, 0, 0});
    // Starts from the forearm's rest bend of -15 and not from 0, and comes back to it.
    ExpectRx(Decode(grip, ItemLForeArm), gripFrames, {-15, -85, -85, -15, -15});
    // The grip is made with the left arm; the right one keeps its rest rotations.
    ExpectConstant(Decode(grip, ItemRForeArm), Rx(-15));
    ExpectConstant(Decode(grip, ItemRUpperArm), Rx(0));

    const std::string wave = GeneratedFile(kWave);
    // The arm is held up by one key for the whole cycle, and the movement is in the forearm alone.
    ExpectConstant(Decode(wave, ItemRUpperArm), Ry(150));
    const DecodedItem forearm = Decode(wave, ItemRForeArm);
    const int waveFrames[] = {0, 250, 500, 750, 1000};
    const double swing[] = {0, 25, 0, -25, 0};
    ASSERT_EQ(forearm.rotations.size(), 5u);
    // The swing about y is put on top of the rest bend of -15 about x. At frame 250 that is Ry(25)
    // after Rx(-15); the factors in the other order would tilt the axis of the swing with the
    // bend.
    for (size_t k = 0; k < 5; ++k)
        ExpectRotation(forearm.rotations[k], Product(Ry(swing[k]), Rx(-15)), waveFrames[k]);
    ExpectConstant(Decode(wave, ItemLUpperArm), Rx(0));
}

TEST(ResgenAnimationFiles, TheIkAndMessageFilesAreTheLayoutsText) {
    // The first line is the number of chains. In each record the number after the two bones counts
    // the weights that follow: 4 for the spine chain, 2 for each arm.
    EXPECT_EQ(GeneratedFile("Resources/IK/Test.kbc"),
              "3\n"
              "\"IK_SpineL\" \"Spine\" \"L_Hand\" 4 0.3 0.3 1.0 1.0\n"
              "\"IK_ArmL\" \"L_UpperArm\" \"L_Hand\" 2 1.0 1.0\n"
              "\"IK_ArmR\" \"R_UpperArm\" \"R_Hand\" 2 1.0 1.0\n");
    EXPECT_EQ(GeneratedFile("Resources/IK/test.ik"),
              "1\n\"IK_ArmL\" 0 MESSAGE \"GripStart\" 300 \"GripEnd\" 400 "
              "POINT3D 23.8661 -22.452 109.963 ABS\n");
    // The same messages, numbers and point as in test.ik; the chain is what differs.
    EXPECT_EQ(GeneratedFile("Resources/IK/testspine.ik"),
              "1\n\"IK_SpineL\" 0 MESSAGE \"GripStart\" 300 \"GripEnd\" 400 "
              "POINT3D 23.8661 -22.452 109.963 ABS\n");
    // A toggled record stands without messages, so ON takes the place of the names and numbers.
    EXPECT_EQ(GeneratedFile("Resources/IK/keepfix.ik"),
              "1\n\"IK_ArmR\" 0 TOGGLE ON POINT3D -28 -12 180 ABS\n");
    EXPECT_EQ(GeneratedFile("Resources/IK/test.msg"),
              "2\n\"GripStart\" : 300\n\"GripEnd\" : 2000\n");
}

// The values that are no finite number, shared by the tests of the animation keys and of the IK
// texts.
constexpr double kNoNumbers[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};

// The builder writes only keys the block's reader takes (ValidateParamBlock): a pelvis height
// that is not a finite float (NaN, an infinity, beyond the float's range) or an angle that is
// not a finite number fails the build naming the bone and the key's frame; random finite
// heights and angles of every magnitude build blocks the reader passes, the heights bit for
// bit.
TEST(ResgenAnimationFiles, KeysTheBlockReaderRefusesFailTheBuild) {
    // The bad value goes into the middle key, so the frame reported must be 500, while frames 0
    // and 1000 hold good ones.
    constexpr int keys[] = {0, 500, 1000};
    struct Case {
        std::string name;
        // The values of the middle key: the pelvis height and the two angles of the spine. One of
        // them is bad in each case.
        double z, rx, ry;
        const char* reported;
    };
    std::vector<Case> cases;
    for (const double bad : kNoNumbers) {
        cases.push_back(
            {"height " + std::to_string(bad), bad, 0, 0, "Pelvis: the position at frame 500"});
        cases.push_back(
            {"rx " + std::to_string(bad), 97, bad, 0, "Spine: the rotation at frame 500"});
        cases.push_back(
            {"ry " + std::to_string(bad), 97, 0, bad, "Spine: the rotation at frame 500"});
    }
    // 3.5e38 is a finite double above the largest float, about 3.4028e38, so a test for finite
    // doubles alone would let it through and the conversion would spoil it.
    cases.push_back(
        {"height beyond the float's range", 3.5e38, 0, 0, "Pelvis: the position at frame 500"});
    cases.push_back(
        {"height below the float's range", -3.5e38, 0, 0, "Pelvis: the position at frame 500"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The neighbours are valid heights, so the failure can come from no other key than the one
        // named.
        const double pelvis[] = {97, c.z, 97};
        const double rx[] = {0, c.rx, 0};
        const double ry[] = {0, c.ry, 0};
        // The last member is the flag for a mirrored motion, which this test leaves off.
        const BoneMotionSpec motions[] = {{BoneSpine, rx, ry, false}};
        const AnimationSpec spec{"test.ant", 1000, keys, pelvis, motions};
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(BuildAnimationFile(spec, &bytes, &error));
        // Looks for the bone and the frame inside the message; the words around them are left
        // open.
        EXPECT_NE(error.find(c.reported), std::string::npos) << error;
        // A refused build leaves nothing behind that could be taken for a file.
        EXPECT_TRUE(bytes.empty());
    }

    // A constant seed, so a round that fails can be run again with the same numbers.
    KorvelSrand(9107);
    for (int round = 0; round < 20; ++round) {
        // The last height stays 97, whatever the first one is: the builder does not ask for a
        // track that closes, which the generated files are checked for elsewhere.
        const double pelvis[] = {RandomFiniteFloat(), RandomFiniteFloat(), 97};
        const double rx[] = {0, RandomFiniteFloat(), 0};
        const double ry[] = {RandomFiniteFloat(), 0, 0};
        const BoneMotionSpec motions[] = {{BoneSpine, rx, ry, false}};
        const AnimationSpec spec{"test.ant", 1000, keys, pelvis, motions};
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(BuildAnimationFile(spec, &bytes, &error)) << error;
        // The builder's result goes to the reader's own check, so the two cannot disagree about
        // what a valid block is.
        EXPECT_EQ(ValidateParamBlock(bytes.data(), bytes.size()), ParamBlockCheck::Valid) << round;
        const DecodedItem item = Decode(std::string(bytes.begin(), bytes.end()), ItemPelvis);
        ASSERT_EQ(item.positions.size(), 3u);
        for (size_t k = 0; k < 2; ++k) {
            // Compared as bits, which tells 0.0 from -0.0. The first two keys are the random ones,
            // so the loop stops before the third.
            EXPECT_EQ(std::bit_cast<uint32_t>(item.positions[k].value[2]),
                      std::bit_cast<uint32_t>(static_cast<float>(pelvis[k])))
                << round << " " << k;
        }
    }
}

// The IK texts write only what the IK readers read: an angle, a point coordinate or a weight
// that is not a finite number, or one beyond the float's range, fails the text naming it;
// random finite ones of every magnitude are read back by ReadIkFile and ReadKbcFile as the
// floats given.
TEST(ResgenAnimationFiles, IkTextsHoldOnlyRealsTheReadersTake) {
    // A record known to be good, so the one field replaced below is the only reason for a refusal.
    const IkRecordSpec base = kIkFiles[IkKeepFix].records[0];
    // Five values in all: NaN, the two infinities and a finite double beyond each end of the
    // float's range.
    std::vector<double> bad(std::begin(kNoNumbers), std::end(kNoNumbers));
    bad.push_back(3.5e38);
    bad.push_back(-3.5e38);
    for (int field = 0; field < 4; ++field) {
        for (const double value : bad) {
            SCOPED_TRACE(testing::Message() << "field " << field << " " << value);
            // A fresh copy for each value. The conditional expression below yields the chosen
            // field itself, so the assignment writes into the record.
            IkRecordSpec record = base;
            (field == 0   ? record.angle
             : field == 1 ? record.point.x
             : field == 2 ? record.point.y
                          : record.point.z) = value;
            // The good record comes first, so the message has to count to record 1 and cannot
            // simply name the first.
            const IkRecordSpec records[] = {base, record};
            // Text the builder must leave as it is when it refuses; an empty string could not show
            // that it had been cleared.
            std::string text = "kept", error;
            ExpectTextRefused(
                IkTargetFileText({"test.ik", records}, kIkChains, kGripMessages, &text, &error),
                text, error, field == 0 ? "record 1: angle" : "record 1: point");
        }
    }
    for (const double value : bad) {
        SCOPED_TRACE(value);
        // The bad weight is the second one, so the message must say "weight 1", counting from 0.
        const double weights[] = {1.0, value};
        IkChainSpec chain = kIkChains[0];
        chain.weights = weights;
        // The bad chain is second in the list, and the message names it by its name, not by its
        // place.
        const IkChainSpec chains[] = {kIkChains[1], chain};
        std::string text = "kept", error;
        ExpectTextRefused(IkChainFileText(chains, &text, &error), text, error,
                          std::string(chain.name) + ": weight 1");
    }

    TempFolder folder;
    // Both files are written again in each round, so what is read back belongs to the round's own
    // text.
    const std::string ikPath = folder.Path("random.ik"), kbcPath = folder.Path("random.kbc");
    KorvelSrand(10107);
    for (int round = 0; round < 20; ++round) {
        // Starts from the good record, so mode and chain stay valid while the four numbers are
        // drawn anew.
        IkRecordSpec record = base;
        record.angle = RandomFiniteFloat();
        record.point = {RandomFiniteFloat(), RandomFiniteFloat(), RandomFiniteFloat()};
        const IkRecordSpec records[] = {record};
        std::string text, error;
        ASSERT_TRUE(
            IkTargetFileText({"random.ik", records}, kIkChains, kGripMessages, &text, &error))
            << error;
        WriteWholeFile(ikPath, text);
        // Has room for the largest number of records the reader keeps.
        IkTargetDef read[kMaxIkRecords];
        int32_t count = 0;
        // This reader answers 0 when it succeeds and gives the number of records through `count`;
        // ReadKbcFile below returns the number of chains.
        ASSERT_EQ(ReadIkFile(ikPath.c_str(), read, count), 0) << text;
        ASSERT_EQ(count, 1);
        // Exact equality with the value rounded to float: the text must hold enough digits for the
        // reader to arrive at the same float, for very small and very large numbers too.
        EXPECT_EQ(read[0].angle, static_cast<float>(record.angle)) << text;
        EXPECT_EQ(read[0].point.x, static_cast<float>(record.point.x)) << text;
        EXPECT_EQ(read[0].point.y, static_cast<float>(record.point.y)) << text;
        EXPECT_EQ(read[0].point.z, static_cast<float>(record.point.z)) << text;

        // Two weights, the number checked below through valueCount.
        const double weights[] = {RandomFiniteFloat(), RandomFiniteFloat()};
        IkChainSpec chain = kIkChains[1];
        chain.weights = weights;
        // A list of one chain made from its address; `chain` and `weights` have to live until the
        // text is written.
        ASSERT_TRUE(IkChainFileText({&chain, 1}, &text, &error)) << error;
        WriteWholeFile(kbcPath, text);
        std::vector<IkChainDef> chains;
        ASSERT_EQ(ReadKbcFile(kbcPath.c_str(), chains), 1) << text;
        ASSERT_EQ(chains[0].valueCount, 2);
        EXPECT_EQ(chains[0].values[0], static_cast<float>(weights[0])) << text;
        EXPECT_EQ(chains[0].values[1], static_cast<float>(weights[1])) << text;
    }
}

// The IK and message texts write each field their readers bound as the readers keep it (the
// rules of zebanimation/text_data_readers.h): an ".ik" file of kMaxIkRecords records, chain
// and message names of 255 characters in it, ".kbc" and ".msg" names of 63, are written and
// read back equal; one record or one character more, or a quote in a name, is refused naming
// it, the text given kept. Each was written and then read short (17 records kept as 16, a
// name of 64 characters read as no chain). A layout index that names nothing is refused too.
TEST(ResgenAnimationFiles, IkTextsWriteEachFieldJustInsideItsBoundAndRefuseItJustPastIt) {
    // Each pair is a longest accepted name and one that is a character too long. The rows below
    // keep pointers into these strings, so they must outlive the tables.
    const std::string long255(255, 'c'), long256(256, 'c'), short63(63, 'm'), short64(64, 'm');
    // Records naming chain 0 and message 0 of the tables given below.
    IkRecordSpec toggle = kIkFiles[IkKeepFix].records[0];
    // A toggled record tests the chain name and the number of records, and a message record is
    // needed for message names and fade lengths.
    IkRecordSpec message = kIkFiles[IkGrip].records[0];
    // The tables of each row have one chain and one message, so 0 is the only index that names
    // something; the layout's own indices could lie past their end.
    toggle.chain = message.chain = message.startMessage = message.stopMessage = 0;
    // Fade lengths, which the reader reads as floats truncated toward zero: 2^24 a float holds,
    // 2^24 + 1 it does not (it read back as 2^24).
    IkRecordSpec fades = message, fadeInPast = message, fadeOutPast = message;
    // 2^24 = 16777216. The fade-out takes the negative bound, so both ends of the range are tested
    // with one record.
    fades.fadeIn = 1 << 24;
    fades.fadeOut = -(1 << 24);
    // 16777217, the first whole number that a float cannot hold. It goes into one field at a time,
    // so the message has to name the right one.
    fadeInPast.fadeIn = (1 << 24) + 1;
    fadeOutPast.fadeOut = -(1 << 24) - 1;
    struct IkRow {
        std::string name;
        // How many copies of `record` the file gets.
        size_t records;
        const char* chainName;
        const char* messageName;
        IkRecordSpec record;
        const char* reported;  // null: inside the bound
    };
    const IkRow ikRows[] = {
        {"16 records", 16, "arm", "grip", toggle, nullptr},
        {"17 records", 17, "arm", "grip", toggle, "17 records: the IK reader keeps 16"},
        {"a chain name of 255 characters", 1, long255.c_str(), "grip", toggle, nullptr},
        {"a chain name of 256 characters", 1, long256.c_str(), "grip", toggle,
         "record 0: chain name"},
        {"a chain name with a quote", 1, "a\"b", "grip", toggle, "record 0: chain name"},
        {"a message name of 255 characters", 1, "arm", long255.c_str(), message, nullptr},
        {"a message name of 256 characters", 1, "arm", long256.c_str(), message,
         "record 0: message name"},
        {"fade lengths of 2^24", 1, "arm", "grip", fades, nullptr},
        {"a fade-in of 2^24 + 1", 1, "arm", "grip", fadeInPast, "record 0: fade-in 16777217"},
        {"a fade-out of -(2^24 + 1)", 1, "arm", "grip", fadeOutPast,
         "record 0: fade-out -16777217"},
    };
    TempFolder folder;
    const std::string path = folder.Path("rows.txt");
    for (const IkRow& row : ikRows) {
        SCOPED_TRACE(row.name);
        // The chain under test is the whole table, without weights, since the ".ik" text takes
        // only its name.
        const IkChainSpec chains[] = {{row.chainName, BoneLUpperArm, BoneLHand, {}, 0}};
        const MessageSpec messages[] = {{row.messageName, 10, 0}};
        const std::vector<IkRecordSpec> records(row.records, row.record);
        std::string text = "kept", error;
        const bool written =
            IkTargetFileText({"rows.ik", records}, chains, messages, &text, &error);
        // A refused row ends here, as there is no file of its own to read; the rows that follow
        // still run.
        if (row.reported != nullptr) {
            ExpectTextRefused(written, text, error, row.reported);
            continue;
        }
        ASSERT_TRUE(written) << error;
        WriteWholeFile(path, text);
        IkTargetDef read[kMaxIkRecords];
        int32_t count = 0;
        ASSERT_EQ(ReadIkFile(path.c_str(), read, count), 0);
        ASSERT_EQ(count, static_cast<int32_t>(row.records));
        // The reader keeps the hash of the name and not the name, so a name cut short on the way
        // would show up as another hash.
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(read[i].chainHash, HashName(row.chainName)) << i;
        // A toggled record has no messages, so the fields below have meaning for message records
        // only.
        if (row.record.mode == resgen::IkTargetMode::Message) {
            EXPECT_EQ(read[0].message.startMessageHash, HashName(row.messageName));
            EXPECT_EQ(read[0].message.stopMessageHash, HashName(row.messageName));
            // Whole numbers that pass through a float in the reader; equality shows that nothing
            // was lost, at 2^24 either.
            EXPECT_EQ(read[0].message.fadeInLength, row.record.fadeIn);
            EXPECT_EQ(read[0].message.fadeOutLength, row.record.fadeOut);
        }
    }

    // ".kbc" chain, start and end bone names: 63 characters, then 64 or a quote.
    const struct {
        const char* name;
        const char* chainName;
        const char* reported;
    } kbcRows[] = {
        {"a chain name of 63 characters", short63.c_str(), nullptr},
        {"a chain name of 64 characters", short64.c_str(), "not read back"},
        {"a chain name with a quote", "a\"b", "not read back"},
    };
    for (const auto& row : kbcRows) {
        SCOPED_TRACE(row.name);
        // No weights, so the name is the one thing that can cause a refusal.
        const IkChainSpec chain{row.chainName, BoneLUpperArm, BoneLHand, {}, 0};
        std::string text = "kept", error;
        const bool written = IkChainFileText({&chain, 1}, &text, &error);
        if (row.reported != nullptr) {
            ExpectTextRefused(written, text, error, row.reported);
            continue;
        }
        ASSERT_TRUE(written) << error;
        WriteWholeFile(path, text);
        std::vector<IkChainDef> chains;
        // Starts at -1, so the 0 expected below has to come from the reader.
        int32_t declared = 0, line = -1;
        ASSERT_EQ(ReadKbcFile(path.c_str(), chains, &declared, &line), 1);
        EXPECT_EQ(line, 0);
        // Compared as text, since this reader keeps the name itself. The start bone is written as
        // an index in the layout and comes back as the bone's name.
        EXPECT_STREQ(chains[0].name, row.chainName);
        EXPECT_STREQ(chains[0].startBone, kSkeleton[BoneLUpperArm].name);
    }

    // ".msg" names, read back by the reader's own quoted read: 63 characters, then 64.
    for (const std::string& name : {short63, short64}) {
        SCOPED_TRACE(name.size());
        // One message at frame 40, a number that differs from the count of 1, so the two cannot be
        // taken for each other below.
        const MessageSpec messages[] = {{name.c_str(), 40, 0}};
        std::string text = "kept", error;
        const bool written = GripMessageFileText(messages, &text, &error);
        // 63 characters is the longest name that is read back; with its end mark it takes 64.
        if (name.size() > 63) {
            ExpectTextRefused(written, text, error, "not read back");
            continue;
        }
        ASSERT_TRUE(written) << error;
        WriteWholeFile(path, text);
        TextDataStream stream(path.c_str());
        int32_t count = 0, frame = 0;
        char read[kShortNameCapacity];
        // The calls consume the file in order: count, quoted name, colon, frame. && stops at the
        // first that fails, so no later part is read from the wrong place.
        ASSERT_TRUE(stream.ReadInt(count) && ReadQuotedString(stream, read, sizeof(read)) &&
                    stream.ExpectChar(':') && stream.ReadInt(frame));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(read, name);
        EXPECT_EQ(frame, 40);
    }

    // Layout indices: the last entry of each table written and read back, the one past it and
    // -1 refused with the index named.
    const int bones = static_cast<int>(kSkeleton.size());
    // Pointers to members let the same checks run for both fields, which differ only in the word
    // the message uses.
    for (int IkChainSpec::*field : {&IkChainSpec::startBone, &IkChainSpec::endBone}) {
        const std::string what = field == &IkChainSpec::startBone ? "start" : "end";
        // The last valid index, the first past the end and a negative one. A test of the upper end
        // alone would let -1 through.
        for (const int index : {bones - 1, bones, -1}) {
            SCOPED_TRACE(what + " bone " + std::to_string(index));
            // A copy of a valid chain, so the other bone and the weights give no cause for a
            // refusal.
            IkChainSpec chain = kIkChains[0];
            chain.*field = index;
            std::string text = "kept", error;
            const bool written = IkChainFileText({&chain, 1}, &text, &error);
            if (index != bones - 1) {
                ExpectTextRefused(written, text, error,
                                  "a chain's " + what + " bone " + std::to_string(index) +
                                      " is not among the " + std::to_string(bones));
                continue;
            }
            ASSERT_TRUE(written) << error;
            WriteWholeFile(path, text);
            std::vector<IkChainDef> chains;
            ASSERT_EQ(ReadKbcFile(path.c_str(), chains), 1);
            // Reads the name from the field that was changed; a writer that mixed up the start and
            // the end would fail here.
            EXPECT_STREQ(what == "start" ? chains[0].startBone : chains[0].endBone,
                         kSkeleton[index].name);
        }
    }
    for (int IkRecordSpec::*field :
         {&IkRecordSpec::chain, &IkRecordSpec::startMessage, &IkRecordSpec::stopMessage}) {
        const bool chain = field == &IkRecordSpec::chain;
        // Chains and messages are indexed into different tables, so the bound depends on the field
        // under test.
        const int count = static_cast<int>(chain ? kIkChains.size() : kGripMessages.size());
        // Tells the start from the stop message in the trace; the expected error says "message"
        // for both.
        const std::string label = chain                                  ? "chain "
                                  : field == &IkRecordSpec::startMessage ? "start message "
                                                                         : "stop message ";
        for (const int index : {count - 1, count, -1}) {
            SCOPED_TRACE(label + std::to_string(index));
            // The other two indices stay 0, which is valid in both tables, so a refusal can come
            // only from the field changed.
            IkRecordSpec record = message;
            record.*field = index;
            std::string text = "kept", error;
            const bool written = IkTargetFileText({"rows.ik", {&record, 1}}, kIkChains,
                                                  kGripMessages, &text, &error);
            if (index != count - 1) {
                ExpectTextRefused(written, text, error,
                                  std::string("record 0: ") + (chain ? "chain " : "message ") +
                                      std::to_string(index) + " is not among the " +
                                      std::to_string(count));
                continue;
            }
            ASSERT_TRUE(written) << error;
            WriteWholeFile(path, text);
            IkTargetDef read[kMaxIkRecords];
            int32_t readCount = 0;
            ASSERT_EQ(ReadIkFile(path.c_str(), read, readCount), 0);
            ASSERT_EQ(readCount, 1);
            // All three names are compared in each round, not just the changed one, so an index
            // written in another field's place is noticed.
            EXPECT_EQ(read[0].chainHash, HashName(kIkChains[record.chain].name));
            EXPECT_EQ(read[0].message.startMessageHash,
                      HashName(kGripMessages[record.startMessage].name));
            EXPECT_EQ(read[0].message.stopMessageHash,
                      HashName(kGripMessages[record.stopMessage].name));
        }
    }
}

// The block writer refuses a frame count its reader refuses (ValidateParamBlock: 0 to
// 2^31 - 1, the shared ParamBlockFrameCountIsReadable), and a mirrored motion in a cycle of
// no frame (which divided by zero). The largest frame count is written and read back.
TEST(ResgenAnimationFiles, TheFrameCountIsTheBlockReadersOrRefused) {
    // One key at frame 0, which fits into a cycle of any length, even one of no frame.
    constexpr int keys[] = {0};
    const double rx[] = {10};
    const double walk[] = {10, 20};
    constexpr int twoKeys[] = {0, 1};
    // A motion that is not mirrored can be built for 0 frames; the same count is refused for the
    // mirrored one below.
    const BoneMotionSpec still[] = {{BoneSpine, rx, {}, false}};
    // Mirroring moves the motion by a part of the cycle, which has no meaning when the cycle has
    // no length.
    const BoneMotionSpec mirrored[] = {{BoneLThigh, walk, {}, true}};
    struct Row {
        const char* name;
        AnimationSpec spec;
        const char* reported;  // null: written
    };
    // The rows stand on both sides of the accepted range, 0 to 2147483647: each end of it, the
    // value just below 0 and the lowest int32_t.
    const Row rows[] = {
        {"the largest", {"a.ant", std::numeric_limits<int32_t>::max(), keys, {}, still}, nullptr},
        {"none", {"a.ant", 0, keys, {}, still}, nullptr},
        {"-1", {"a.ant", -1, keys, {}, still}, "frame count -1: the block reader takes 0 to"},
        {"the lowest",
         {"a.ant", std::numeric_limits<int32_t>::min(), keys, {}, still},
         "frame count -2147483648"},
        {"none, mirrored", {"a.ant", 0, twoKeys, {}, mirrored}, "a mirrored motion needs a cycle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Bytes that no build produces, so a refusal that cleared or partly filled the output
        // would be seen.
        std::vector<uint8_t> bytes = {1, 2, 3};
        std::string error;
        const bool built = BuildAnimationFile(row.spec, &bytes, &error);
        if (row.reported != nullptr) {
            EXPECT_FALSE(built);
            EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
            EXPECT_NE(error.find(row.reported), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(built) << error;
        // Stops before decoding, since Decode trusts the offsets and counts it finds in the bytes.
        ASSERT_EQ(ValidateParamBlock(bytes.data(), bytes.size()), ParamBlockCheck::Valid);
        // The count is stored without a sign; an accepted one is not negative, so the conversion
        // keeps its value.
        EXPECT_EQ(Decode(std::string(bytes.begin(), bytes.end()), ItemSpine).frameCount,
                  static_cast<uint32_t>(row.spec.frameCount));
    }
}

TEST(ResgenAnimationRules, NameHashesAreDistinctAndClearOfTheReservedKeys) {
    // The layout's own names come first; the broken sets below then show that the rules can fail
    // at all.
    EXPECT_TRUE(LayoutAnimationProblems().empty()) << Joined(LayoutAnimationProblems());
    // The two bones are the first two entries of kItemHashes. Each case below replaces one of the
    // three lists and keeps the others, so the problem reported comes from the list it replaced.
    const std::vector<uint32_t> bones = {0x766C1639, 0x6E697036}, chains = {0x4113263B},
                                message = {0x02080660};
    EXPECT_TRUE(NameHashProblems(bones, chains, message).empty());
    struct Case {
        const char* name;
        std::vector<uint32_t> bones, chains, messages;
        const char* reported;
    };
    // The later of two equal hashes is the one reported: with two bones alike it is bone 1. The
    // values 0, 1 and all ones are refused as keys, and 4 is refused for a message as a reserved
    // id.
    const Case cases[] = {
        {"a chain named like a bone",
         bones,
         {0x6E697036},
         message,
         "chain 0 (0x6E697036) equals bone 1"},
        {"two bones alike",
         {0x766C1639, 0x766C1639},
         chains,
         message,
         "bone 1 (0x766C1639) equals"},
        {"a zero bone hash", {0}, chains, message, "bone 0 (0x00000000) is a reserved key"},
        {"a chain hashing to 1", bones, {1}, message, "chain 0 (0x00000001) is a reserved key"},
        {"a message hashing to all ones", bones, chains, {0xFFFFFFFF}, "is a reserved key"},
        {"a message on an id of its own", bones, chains, {4}, "message 0 hashes to a reserved id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> problems = NameHashProblems(c.bones, c.chains, c.messages);
        // One problem that holds the expected words is enough; a set may break more than one rule.
        EXPECT_TRUE(Mentions(problems, c.reported)) << Joined(problems);
    }
}

// The data is built around what the controller hard-codes: the files it opens, its
// walking speed and the grip point's offset.
TEST(ResgenAnimationRules, TheLayoutAgreesWithTheController) {
    // Compares the characters of the paths and not the pointers. The controller opens its files by
    // its own constants, so a path changed on one side alone must fail here and not when the
    // character is loaded.
    EXPECT_STREQ(kAnimations[AnimationWalk].file, kWalk);
    EXPECT_STREQ(kIkFiles[IkGrip].file, kGripIkFile);
    EXPECT_STREQ(kIkFiles[IkGripSpine].file, kGripSpineIkFile);
    EXPECT_STREQ(kIkFiles[IkKeepFix].file, kKeepFixIkFile);
    // Both names are qualified because the layout's constant and the controller's live in
    // different namespaces, and the file has a using directive for resgen.
    EXPECT_STREQ(resgen::kGripEventFile, ::kGripMessageFile);
    // The layout's numbers are rounded to float first, so they are compared in the precision the
    // controller uses.
    EXPECT_EQ(float(kWalkSpeed), CharacterController::kWalkingSpeed);
    EXPECT_EQ(float(kGripOffset.x), CharacterController::kGripOffset[0]);
    EXPECT_EQ(float(kGripOffset.y), CharacterController::kGripOffset[1]);
    EXPECT_EQ(float(kGripOffset.z), CharacterController::kGripOffset[2]);
}
