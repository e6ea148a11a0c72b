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
    {"Root", -1, {0, 0, 0}, 0},
    {"Pelvis", BoneRoot, {0, 0, 97}, 0},
    {"Spine", BonePelvis, {0, 0, 10}, 0},
    {"Chest", BoneSpine, {0, 0, 20}, 0},
    {"Neck", BoneChest, {0, 0, 23}, 0},
    {"Head", BoneNeck, {0, 0, 8}, 0},
    {"L_UpperArm", BoneChest, {21, 0, 19}, 0},
    {"L_ForeArm", BoneLUpperArm, {0, 0, -28}, -15},
    {"L_Hand", BoneLForeArm, {0, 0, -25}, 0},
    {"R_UpperArm", BoneChest, {-21, 0, 19}, 0},
    {"R_ForeArm", BoneRUpperArm, {0, 0, -28}, -15},
    {"R_Hand", BoneRForeArm, {0, 0, -25}, 0},
    {"L_Thigh", BonePelvis, {9, 0, -5}, 0},
    {"L_Calf", BoneLThigh, {0, 0, -42}, 0},
    {"L_Foot", BoneLCalf, {0, 0, -42}, 0},
    {"R_Thigh", BonePelvis, {-9, 0, -5}, 0},
    {"R_Calf", BoneRThigh, {0, 0, -42}, 0},
    {"R_Foot", BoneRCalf, {0, 0, -42}, 0},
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

}  // namespace resgen
