// The village layout's tables (see layout.h).
#include "tools/resgen/layout.h"

#include <iterator>

namespace resgen {
namespace {

constexpr double kExtraXLines[] = {-6000, -5000, -4000, -3000, -2000, 2000, 3000, 4000, 5000, 6000};
// The floor already covers -1200 .. 2200 on y.
constexpr double kExtraYLines[] = {-6000, -5000, -4000, -3000, -2000, 3000, 4000, 5000, 6000};

constexpr HouseSpec kHouseTable[] = {
    {"H1", {-1300, -900, -300, 100}, Facing::East},
    {"H2", {-1300, -900, 300, 700}, Facing::East},
    {"H3", {-700, -300, 900, 1250}, Facing::South},
    {"H4", {-150, 250, 1000, 1350}, Facing::South},
    {"H5", {1000, 1450, 700, 1100}, Facing::South},
    {"H6", {850, 1250, -100, 350}, Facing::West},
    {"H7", {-1300, -900, 900, 1300}, Facing::East},
    {"H8", {-700, -200, 1500, 1850}, Facing::South},
    {"H9", {1150, 1500, 1300, 1700}, Facing::West},
    {"H10", {900, 1300, -900, -500}, Facing::North},
    {"H11", {-1300, -800, -1000, -600}, Facing::North},
    {"H12", {-300, 200, -1050, -750}, Facing::North},
};

constexpr BarnSpec kBarnTable[] = {
    {"B1", {900, 1500, 2600, 3000}},
    {"B2", {1300, 1700, 3200, 3500}},
};

constexpr BlockSpec kCrateTable[] = {
    {{-150, -100, 950, 1000}, 0, 50},
    {{-145, -105, 955, 995}, 50, 90},
};

// T1 is the only tree on the walkable floor.
constexpr TreeSpec kTreeTable[] = {
    {"T1", 575, 1775},    {"T2", 700, 2500},  {"T3", 1200, 2500},
    {"T4", 1500, 3000},   {"T5", 1000, 3400}, {"T6", -2200, 500},
    {"T7", -2000, -1800}, {"T8", 2300, -600}, {"T9", 2400, 1400},
};

constexpr LandmarkSpec kLandmarkTable[] = {
    {"plaza_c", 0, 100},        {"plaza_w", -700, 200},     {"plaza_s", -200, -400},
    {"plaza_e", 450, 0},        {"plaza_n", 0, 850},        {"gap_h1h2", -1100, 200},
    {"west_c", -1450, 200},     {"west_m", -1450, 800},     {"west_n", -1450, 1400},
    {"west_s", -1450, -450},    {"gap_h11h1", -1100, -450}, {"gap_h2h7", -1100, 800},
    {"plaza_nw", -750, 800},    {"lane_h7h3", -800, 1100},  {"north_w", -800, 1400},
    {"north_m", -225, 1425},    {"north_e", -100, 1425},    {"lane_h3h4", -225, 1125},
    {"lane_h3h4_s", -225, 925}, {"meadow_s", 650, 800},     {"meadow_c", 750, 1400},
    {"meadow_n", 800, 2000},    {"back_n", -400, 2025},     {"corner_nw", -1450, 2025},
    {"corner_ne", 1550, 1900},  {"east_corr", 1550, 1200},  {"east_n", 1525, 525},
    {"east_far", 1425, 100},    {"east_se", 1425, -300},    {"east_c", 700, -300},
    {"south_e", 700, -1000},    {"south_m", 50, -1125},     {"south_w", -550, -1125},
    {"south_c", -550, -800},
};

constexpr SegmentSpec kSegmentTable[] = {
    {0, 1},   {0, 2},   {0, 3},   {0, 4},   {1, 5},   {5, 6},   {6, 7},   {7, 8},   {6, 9},
    {9, 10},  {10, 2},  {7, 11},  {11, 12}, {12, 1},  {12, 13}, {12, 4},  {13, 14}, {14, 8},
    {14, 15}, {15, 16}, {15, 17}, {17, 18}, {18, 4},  {16, 20}, {4, 19},  {3, 19},  {19, 20},
    {20, 21}, {21, 22}, {22, 23}, {23, 8},  {21, 24}, {24, 25}, {25, 26}, {26, 27}, {27, 28},
    {28, 29}, {3, 29},  {29, 30}, {30, 31}, {31, 32}, {32, 33}, {33, 2},  {2, 29},
};

static_assert(std::size(kLandmarkTable) == kFloorLandmarkCount);
static_assert(std::size(kSegmentTable) == kFloorSegmentCount);

constexpr TextureSpec kTextureTable[] = {
    {"vil_grass", ImageFileKind::Png, 256, 101},
    {"vil_dirt", ImageFileKind::Png, 256, 102},
    {"vil_cobble", ImageFileKind::Png, 256, 103},
    {"vil_plaster", ImageFileKind::Png, 256, 104},
    {"vil_roof", ImageFileKind::Png, 256, 105},
    {"vil_stone", ImageFileKind::Png, 256, 106},
    // The only BMP: it exercises the reader's fallback (no ".png" of that name exists).
    {"vil_wood", ImageFileKind::Bmp, 128, 107},
    {"mirel_skin", ImageFileKind::Png, 256, 108},
    {"glass_stand", ImageFileKind::Png, 8, 0},
    {"glass_cup", ImageFileKind::Png, 8, 0},
    {"mannequin", ImageFileKind::Png, 64, 109},
};

// Rings of the character's body. A joint ring is one entry that both tubes meeting
// there take (same positions, radii and weights), so the skin has no cracks.
constexpr RingSpec kTorsoRings[] = {
    {{0, 0, 84}, 16, 11, {BonePelvis, -1}},
    {{0, 0, 97}, 16, 11, {BonePelvis, -1}},
    {{0, 0, 107}, 14.5, 10, {BonePelvis, BoneSpine}},
    {{0, 0, 117}, 14.75, 10.25, {BoneSpine, -1}},
    {{0, 0, 127}, 15.5, 10.5, {BoneSpine, BoneChest}},
    {{0, 0, 140}, 17, 11, {BoneChest, -1}},
    {{0, 0, 150}, 16, 9, {BoneChest, -1}},
};
constexpr RingSpec kNeckRings[] = {
    {{0, 0, 148}, 5, 5, {BoneChest, BoneNeck}},
    {{0, 0, 160}, 5, 5, {BoneNeck, BoneHead}},
};
// The left arm: shoulder top, elbow, wrist (the rest position of L_Hand).
constexpr RingSpec kArmRings[] = {
    {{21, 0, 149}, 5.5, 5.5, {BoneChest, BoneLUpperArm}},
    {{21, 0, 133.5}, 5, 5, {BoneLUpperArm, -1}},
    {{21, 0, 118}, 4.5, 4.5, {BoneLUpperArm, BoneLForeArm}},
    {{21, -3.235, 105.925}, 4, 4, {BoneLForeArm, -1}},
    {{21, -6.47, 93.85}, 3.5, 3.5, {BoneLForeArm, BoneLHand}},
};
// The left leg: hip, knee, ankle.
constexpr RingSpec kLegRings[] = {
    {{9, 0, 95}, 8, 8, {BonePelvis, BoneLThigh}},  {{9, 0, 72.5}, 7, 7, {BoneLThigh, -1}},
    {{9, 0, 50}, 6, 6, {BoneLThigh, BoneLCalf}},   {{9, 0, 29}, 5.25, 5.25, {BoneLCalf, -1}},
    {{9, 0, 8}, 4.5, 4.5, {BoneLCalf, BoneLFoot}},
};

constexpr std::span<const RingSpec> Rings(std::span<const RingSpec> all, size_t first,
                                          size_t count) {
    return all.subspan(first, count);
}

constexpr TubeSpec kTubeTable[] = {
    {"hips", 12, Rings(kTorsoRings, 0, 3), true, false, BandTrousers, 0, 1, false},
    {"waist", 12, Rings(kTorsoRings, 2, 3), false, false, BandShirt, 0, 1, false},
    {"chest", 12, Rings(kTorsoRings, 4, 3), false, true, BandShirt, 0, 1, false},
    {"neck", 8, Rings(kNeckRings, 0, 2), false, false, BandSkin, 0, 0.25, false},
    {"upper arm", 8, Rings(kArmRings, 0, 3), true, false, BandShirt, 0, 1, true},
    {"forearm", 8, Rings(kArmRings, 2, 3), false, false, BandSkin, 0, 0.25, true},
    {"thigh", 10, Rings(kLegRings, 0, 3), false, false, BandTrousers, 0, 1, true},
    {"calf", 10, Rings(kLegRings, 2, 3), false, false, BandTrousers, 0, 1, true},
};

constexpr BoneBoxSpec kCharacterBoxTable[] = {
    // The hand: from the wrist along the forearm, 17 long, 8 wide, 4 thick.
    {BoneLHand, -1, 17, 8, 4, {}, {}, BandSkin, 0, 0.25, true},
    // The foot: x 9 +- 5, y -20 .. 6, z 0 .. 9.
    {BoneLFoot, -1, 0, 0, 0, {4, -20, 0}, {14, 6, 9}, BandHairShoes, 0, 1, true},
};

// One box per bone but the root, from the bone's joint to its child's.
constexpr BoneBoxSpec kMannequinBoxTable[] = {
    {BonePelvis, -1, 0, 0, 0, {-15, -10, 84}, {15, 10, 107}, BandSkin, 0, 1, false},
    {BoneSpine, BoneChest, 0, 28, 18, {}, {}, BandSkin, 0, 1, false},
    {BoneChest, BoneNeck, 0, 32, 20, {}, {}, BandSkin, 0, 1, false},
    {BoneNeck, BoneHead, 0, 8, 8, {}, {}, BandSkin, 0, 1, false},
    {BoneHead, -1, 0, 0, 0, {-8, -10, 159}, {8, 8, 181}, BandSkin, 0, 1, false},
    {BoneLUpperArm, BoneLForeArm, 0, 9, 9, {}, {}, BandSkin, 0, 1, true},
    {BoneLForeArm, BoneLHand, 0, 7, 7, {}, {}, BandSkin, 0, 1, true},
    {BoneLHand, -1, 16, 8, 4, {}, {}, BandSkin, 0, 1, true},
    {BoneLThigh, BoneLCalf, 0, 14, 14, {}, {}, BandSkin, 0, 1, true},
    {BoneLCalf, BoneLFoot, 0, 10, 10, {}, {}, BandSkin, 0, 1, true},
    {BoneLFoot, -1, 0, 0, 0, {4, -20, 0}, {14, 6, 9}, BandSkin, 0, 1, true},
};

constexpr GlassPartSpec kGlassPartTable[] = {
    {"base", 8, 10, 10, 0, 2, 0},
    {"column", 8, 2.5, 2.5, 2, 97, 0},
    {"tray", 8, 9, 9, 97, 100, 0},
    {"cup", 12, 3.5, 4.5, 100, 118, 1},
};

// ---- animations: key frames and angles in degrees, one value per key frame or one for
// every key.
constexpr double kZero[] = {0};

constexpr int kStandKeys[] = {0, 500, 1000};
constexpr double kStandPelvisZ[] = {97};
constexpr double kStandSpine[] = {0, 1, 0};
constexpr double kStandChest[] = {0, -1.5, 0};
constexpr double kStandHead[] = {0, 2, 0};
constexpr double kStandLeftArmY[] = {0, -3, 0};
constexpr double kStandRightArmY[] = {0, 3, 0};
constexpr BoneMotionSpec kStandMotions[] = {
    {BoneSpine, kStandSpine, {}, false},
    {BoneChest, kStandChest, {}, false},
    {BoneHead, kStandHead, {}, false},
    {BoneLUpperArm, kZero, kStandLeftArmY, false},
    {BoneRUpperArm, kZero, kStandRightArmY, false},
};

// The walk, in place: the left side's keys; each right bone takes the left value of
// t + 500. The planted thigh's angle (250-750) is asin(y / 84) with the planted foot's y
// running from -35 to 35 over 500 ms; the foot angle -(thigh + calf) keeps the sole
// level; the pelvis height 13 + 42 cos(s) + 42 cos(s + 5), s the planted thigh, keeps
// the planted ankle at z = 8. The swinging thigh leads at 125 (-28): with the thigh at
// -12 there the shin swung through the vertical late, under a low pelvis, and the sole
// went 2.4 below the ground before the heel strike at 250.
constexpr int kWalkKeys[] = {0, 125, 250, 375, 500, 625, 750, 875, 1000};
constexpr double kWalkPelvisZ[] = {96.84, 94.24, 90.74, 95.76, 96.84, 94.24, 90.74, 95.76, 96.84};
constexpr double kWalkThigh[] = {0, -28, -24.6, -12.0, 0, 12.0, 24.6, 12.0, 0};
constexpr double kWalkCalf[] = {45, 33.3, 5, 5, 5, 5, 5, 33.3, 45};
constexpr double kWalkFoot[] = {-45, -5.3, 19.6, 7.0, -5, -17.0, -29.6, -45.3, -45};
constexpr double kWalkUpperArm[] = {0, 8.8, 18, 8.8, 0, -8.8, -18, -8.8, 0};
constexpr double kWalkSpine[] = {3};
constexpr double kWalkHead[] = {-3};
constexpr double kWalkForeArm[] = {-20};
constexpr BoneMotionSpec kWalkMotions[] = {
    {BoneSpine, kWalkSpine, {}, false},       {BoneHead, kWalkHead, {}, false},
    {BoneLUpperArm, kWalkUpperArm, {}, true}, {BoneLForeArm, kWalkForeArm, {}, true},
    {BoneLThigh, kWalkThigh, {}, true},       {BoneLCalf, kWalkCalf, {}, true},
    {BoneLFoot, kWalkFoot, {}, true},
};

// The grip: rest at 0, 2600 and 3000, held over 400-2200 with the left hand near the
// grip point (the IK does the exact reach).
constexpr int kGripKeys[] = {0, 400, 2200, 2600, 3000};
constexpr double kGripSpine[] = {0, 6, 6, 0, 0};
constexpr double kGripChest[] = {0, 4, 4, 0, 0};
constexpr double kGripHead[] = {0, 5, 5, 0, 0};
constexpr double kGripUpperArm[] = {0, 5, 5, 0, 0};
constexpr double kGripForeArm[] = {-15, -85, -85, -15, -15};
constexpr BoneMotionSpec kGripMotions[] = {
    {BoneSpine, kGripSpine, {}, false},      {BoneChest, kGripChest, {}, false},
    {BoneHead, kGripHead, {}, false},        {BoneLUpperArm, kGripUpperArm, {}, false},
    {BoneLForeArm, kGripForeArm, {}, false},
};

// The wave, for dropped models: the right arm raised sideways, the forearm swinging.
constexpr int kWaveKeys[] = {0, 250, 500, 750, 1000};
constexpr double kWaveUpperArmY[] = {150};
constexpr double kWaveForeArmX[] = {-15};
constexpr double kWaveForeArmY[] = {0, 25, 0, -25, 0};
constexpr BoneMotionSpec kWaveMotions[] = {
    {BoneRUpperArm, kZero, kWaveUpperArmY, false},
    {BoneRForeArm, kWaveForeArmX, kWaveForeArmY, false},
};

constexpr AnimationSpec kAnimationTable[] = {
    {"Resources/Anims/mirelstand.ant", 1000, kStandKeys, kStandPelvisZ, kStandMotions},
    {"Resources/Anims/mirelmarche.ant", 1000, kWalkKeys, kWalkPelvisZ, kWalkMotions},
    {"Resources/Anims/mirelgrip.ant", 3000, kGripKeys, {}, kGripMotions},
    {"Resources/Anims/wave.ant", 1000, kWaveKeys, {}, kWaveMotions},
};

// ---- IK chains, messages and targets
constexpr double kSpineChainWeights[] = {0.3, 0.3, 1.0, 1.0};
constexpr double kArmChainWeights[] = {1.0, 1.0};
enum IkChainIndex : int { ChainSpineL, ChainArmL, ChainArmR };
constexpr IkChainSpec kIkChainTable[] = {
    {"IK_SpineL", BoneSpine, BoneLHand, kSpineChainWeights, 0x36312275},
    {"IK_ArmL", BoneLUpperArm, BoneLHand, kArmChainWeights, 0x4113263B},
    {"IK_ArmR", BoneRUpperArm, BoneRHand, kArmChainWeights, 0x410D263B},
};

// IK weight: 0 until GripStart, rising to 1 over 300 ms, 1 until GripEnd, then falling to
// 0 over 400 ms; the grip animation ends at 3000.
constexpr MessageSpec kGripMessageTable[] = {
    {"GripStart", 300, 0x02080660},
    {"GripEnd", 2000, 0x700D1C02},
};

// The grip uses the left arm (+x is the character's left).
constexpr IkRecordSpec kGripRecords[] = {
    {ChainArmL, 0, IkTargetMode::Message, GripStart, GripEnd, 300, 400, false, kGripOffset, true},
};
constexpr IkRecordSpec kGripSpineRecords[] = {
    {ChainSpineL, 0, IkTargetMode::Message, GripStart, GripEnd, 300, 400, false, kGripOffset, true},
};
// The right hand held above the shoulder (36.7 from it, the arm reaches 53) with a
// constant weight: animation time restarts at every state change, so no message could
// time it.
constexpr IkRecordSpec kKeepFixRecords[] = {
    {ChainArmR, 0, IkTargetMode::Toggle, 0, 0, 0, 0, true, {-28, -12, 180}, true},
};

constexpr IkFileSpec kIkFileTable[] = {
    {"Resources/IK/test.ik", kGripRecords},
    {"Resources/IK/testspine.ik", kGripSpineRecords},
    {"Resources/IK/keepfix.ik", kKeepFixRecords},
};

}  // namespace

const std::span<const double> kGroundExtraXLines(kExtraXLines);
const std::span<const double> kGroundExtraYLines(kExtraYLines);

const std::array<const char*, WorldMaterialCount> kWorldMaterialTextures = {
    "vil_grass", "vil_dirt", "vil_cobble", "vil_plaster", "vil_roof", "vil_stone", "vil_wood",
};

const std::span<const HouseSpec> kHouses(kHouseTable);
const std::span<const BarnSpec> kBarns(kBarnTable);
const std::span<const BlockSpec> kCrates(kCrateTable);
const std::span<const TreeSpec> kTrees(kTreeTable);

const WellSpec kWell{
    350,
    350,
    50,
    8,
    70,
    {300, 400, 300, 400},
    {Rect{305, 315, 345, 355}, Rect{385, 395, 345, 355}},
    220,
    {290, 410, 310, 390},
    220,
    250,
};

Rect TrunkRect(const TreeSpec& tree) {
    const double half = kTrunkSize / 2;
    return {tree.x - half, tree.x + half, tree.y - half, tree.y + half};
}

std::vector<Rect> FloorHoles() {
    std::vector<Rect> holes;
    for (const HouseSpec& house : kHouses)
        holes.push_back(house.footprint);
    holes.push_back(kWell.hole);
    holes.push_back(kCrates[0].rect);
    for (const TreeSpec& tree : kTrees) {
        const Rect trunk = TrunkRect(tree);
        if (trunk.x0 >= kFloorRect.x0 && trunk.x1 <= kFloorRect.x1 && trunk.y0 >= kFloorRect.y0 &&
            trunk.y1 <= kFloorRect.y1)
            holes.push_back(trunk);
    }
    return holes;
}

const std::span<const LandmarkSpec> kLandmarks(kLandmarkTable);
const std::span<const SegmentSpec> kSegments(kSegmentTable);

const std::span<const TextureSpec> kTextures(kTextureTable);

const std::array<BoneSpec, BoneCount> kSkeleton = {{
    {"Root", -1, {0, 0, 0}, 0, 0x746F6F52},
    {"Pelvis", BoneRoot, {0, 0, 97}, 0, 0x766C1639},
    {"Spine", BonePelvis, {0, 0, 10}, 0, 0x6E697036},
    {"Chest", BoneSpine, {0, 0, 20}, 0, 0x73656837},
    {"Neck", BoneChest, {0, 0, 23}, 0, 0x6B63654E},
    {"Head", BoneNeck, {0, 0, 8}, 0, 0x64616548},
    {"L_UpperArm", BoneChest, {21, 0, 19}, 0, 0x3127574E},
    {"L_ForeArm", BoneLUpperArm, {0, 0, -28}, -15, 0x1D073A53},
    {"L_Hand", BoneLForeArm, {0, 0, -25}, 0, 0x61483B22},
    {"R_UpperArm", BoneChest, {-21, 0, 19}, 0, 0x31275750},
    {"R_ForeArm", BoneRUpperArm, {0, 0, -28}, -15, 0x1D073A4D},
    {"R_Hand", BoneRForeArm, {0, 0, -25}, 0, 0x61483B3C},
    {"L_Thigh", BonePelvis, {9, 0, -5}, 0, 0x683C3825},
    {"L_Calf", BoneLThigh, {0, 0, -42}, 0, 0x61433920},
    {"L_Foot", BoneLCalf, {0, 0, -42}, 0, 0x6F462B23},
    {"R_Thigh", BonePelvis, {-9, 0, -5}, 0, 0x683C383B},
    {"R_Calf", BoneRThigh, {0, 0, -42}, 0, 0x6143393E},
    {"R_Foot", BoneRCalf, {0, 0, -42}, 0, 0x6F462B3D},
}};

int MirrorBone(int bone) {
    switch (bone) {
        case BoneLUpperArm:
            return BoneRUpperArm;
        case BoneLForeArm:
            return BoneRForeArm;
        case BoneLHand:
            return BoneRHand;
        case BoneLThigh:
            return BoneRThigh;
        case BoneLCalf:
            return BoneRCalf;
        case BoneLFoot:
            return BoneRFoot;
        default:
            return bone;
    }
}

const std::span<const TubeSpec> kCharacterTubes(kTubeTable);

const EllipsoidSpec kCharacterHead{{0, -1, 170}, {9, 10.5, 12}, 10, 6, 2, BoneHead};

const std::span<const BoneBoxSpec> kCharacterBoxes(kCharacterBoxTable);
const std::span<const BoneBoxSpec> kMannequinBoxes(kMannequinBoxTable);

const std::span<const GlassPartSpec> kGlassParts(kGlassPartTable);
const std::array<const char*, 2> kGlassTextures = {"glass_stand", "glass_cup"};

const std::span<const AnimationSpec> kAnimations(kAnimationTable);
const std::span<const IkChainSpec> kIkChains(kIkChainTable);
const std::span<const MessageSpec> kGripMessages(kGripMessageTable);
const std::span<const IkFileSpec> kIkFiles(kIkFileTable);

}  // namespace resgen
