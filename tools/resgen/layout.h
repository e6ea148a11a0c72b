// The village layout: the one description from which korvel_resgen writes the sample
// resources under "Resources/" (world, textures, models), and which the end-to-end
// tests read to know where things stand. Every value is in application coordinates
// (1 unit = 1 cm, z up, ground at z = 0); the world file adds kWorldOrigin.
//
// Tables only: the builders (world.cpp, models.cpp, images.cpp) turn them into
// geometry and pictures, so a change of the village is a change here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/resgen/vec.h"

namespace resgen {

// ---------------------------------------------------------------- files

inline constexpr const char* kWorldFile = "Resources/Scenes/village.bsp";
inline constexpr const char* kTextureFolder = "Resources/Textures/";
inline constexpr const char* kGlassModelFile = "Resources/Models/glass.3DO";
inline constexpr const char* kCharacterModelFile = "Resources/Models/bMirel.3DO";
inline constexpr const char* kDropModelFile = "Resources/Models/mannequin.3do";
inline constexpr const char* kFloorFile = "Resources/Floors/Village.FLR";
inline constexpr const char* kIkChainFile = "Resources/IK/Test.kbc";
inline constexpr const char* kGripEventFile = "Resources/IK/test.msg";

// ---------------------------------------------------------------- world placement

// An axis-aligned rectangle of the ground plane, x0 < x1 and y0 < y1.
struct Rect {
    double x0, x1, y0, y1;
};

// Engine coordinates = application coordinates + origin; every value is an exact float.
inline constexpr Vec kWorldOrigin{8192, 8192, 1024};
// The ground covers [-6000, 6000] on x and y.
inline constexpr double kWorldHalfSize = 6000;
// Every leaf box spans at least this height, so that models standing anywhere inside a
// leaf's cell lie inside its box.
inline constexpr double kLeafBoxZMin = -200;
inline constexpr double kLeafBoxZMax = 1200;

// The walkable floor; its holes are FloorHoles().
inline constexpr Rect kFloorRect{-1600, 1600, -1200, 2200};
// Ground texture by cell centre: cobble on the plaza, grass on the meadow and outside
// the floor, dirt on the rest of the floor.
inline constexpr Rect kPlazaRect{-900, 550, -500, 700};
inline constexpr Rect kMeadowRect{250, 1600, 700, 2200};
// Ground grid lines outside the floor (the floor's own lines are its hole and edge
// lines): large cells for the fields.
extern const std::span<const double> kGroundExtraXLines;
extern const std::span<const double> kGroundExtraYLines;

// ---------------------------------------------------------------- world materials

// Index = the material byte of the world's triangles; the order is fixed.
enum WorldMaterial : uint8_t {
    MaterialGrass,
    MaterialDirt,
    MaterialCobble,
    MaterialPlaster,
    MaterialRoof,
    MaterialStone,
    MaterialWood,
    WorldMaterialCount
};
// The texture name (file name without extension) of each world material.
extern const std::array<const char*, WorldMaterialCount> kWorldMaterialTextures;

// ---------------------------------------------------------------- buildings and props

// The outward side of a wall.
enum class Facing { South, East, North, West };

struct HouseSpec {
    const char* id;
    Rect footprint;
    Facing doorWall;
};
extern const std::span<const HouseSpec> kHouses;

inline constexpr double kHouseEaves = 250;
// Gable roofs of 35 degrees: ridge = eaves + 0.35 x the shorter side, ridge along the
// longer side (along x when square), eaves and gables overhanging by 20.
inline constexpr double kRoofRisePerSpan = 0.35;
inline constexpr double kRoofOverhang = 20;

// The door box on a house's door wall, centred kDoorCentre from the wall's left end as
// seen from outside.
inline constexpr double kDoorWidth = 90;
inline constexpr double kDoorHeight = 190;
inline constexpr double kDoorDepth = 8;
inline constexpr double kDoorCentre = 200;

// Barns: plank walls, houses' roofs, no door.
struct BarnSpec {
    const char* id;
    Rect footprint;
};
extern const std::span<const BarnSpec> kBarns;
inline constexpr double kBarnEaves = 350;

struct WellSpec {
    double centreX, centreY;
    double radius;  // circumradius of the prism
    int sides;
    double top;  // the water top, darkened
    Rect hole;   // the floor hole around it
    std::array<Rect, 2> posts;
    double postTop;
    Rect roof;  // ridge along x at roofRidge, eaves on the y sides at roofEaves
    double roofEaves, roofRidge;
};
extern const WellSpec kWell;

// A box standing on [z0, z1].
struct BlockSpec {
    Rect rect;
    double z0, z1;
};
// The crates: the first stands on the ground and is a floor hole, the second on it.
extern const std::span<const BlockSpec> kCrates;

struct TreeSpec {
    const char* id;
    double x, y;  // trunk centre
};
extern const std::span<const TreeSpec> kTrees;
inline constexpr double kTrunkSize = 50;
inline constexpr double kTrunkTop = 220;
inline constexpr double kCrownBase = 200;
inline constexpr double kCrownRadius = 130;
inline constexpr double kCrownApex = 500;
inline constexpr int kCrownSides = 8;

// The square trunk of a tree.
Rect TrunkRect(const TreeSpec& tree);
// The holes of the walkable floor, in layout order: houses, the well, the lower crate
// and the trunks standing on the floor.
std::vector<Rect> FloorHoles();

// ---------------------------------------------------------------- navigation floor

// The floor is the ground grid's cells inside kFloorRect that no hole covers, two
// triangles each; its vertices are the grid points those faces use. The generator
// refuses to write a floor whose counts differ from these, and the resources tests expect
// them: a layout change that changes the floor changes them here.
inline constexpr int kFloorVertexCount = 604;
inline constexpr int kFloorFaceCount = 980;
inline constexpr int kFloorLandmarkCount = 34;
inline constexpr int kFloorSegmentCount = 44;

// The character's clearance and the path smoothing step of the program's controller.
inline constexpr double kFloorClearance = 25;
inline constexpr double kFloorSmoothingStep = 50;
// Landmarks keep this far from the holes and from the floor's edge; segments keep
// kSegmentMargin from the holes.
inline constexpr double kLandmarkMargin = 50;
inline constexpr double kSegmentMargin = 35;

struct LandmarkSpec {
    const char* name;  // letters, digits and '_'
    double x, y;
};
extern const std::span<const LandmarkSpec> kLandmarks;

// A straight segment between two landmarks (indices into kLandmarks).
struct SegmentSpec {
    int a, b;
};
extern const std::span<const SegmentSpec> kSegments;

// The floor points the program and its tests rely on: the character's start, the
// glass's foot, the end-to-end tests' walk goal and drop point. Each lies on the floor
// more than kFloorClearance from every hole.
struct FloorPointSpec {
    const char* name;
    double x, y;
};
inline constexpr FloorPointSpec kCharacterStart{"start", 0, 0};
inline constexpr FloorPointSpec kGlassFoot{"glass", -250, 230};
inline constexpr FloorPointSpec kWalkGoal{"walk goal", 600, 500};
inline constexpr FloorPointSpec kDropPoint{"drop point", 193, 143};

// ---------------------------------------------------------------- textures

enum class ImageFileKind { Png, Bmp };

struct TextureSpec {
    const char* name;  // file name without extension
    ImageFileKind kind;
    int size;       // width = height, a power of two
    uint32_t seed;  // for the program's srand; 0 when the picture draws no random numbers
};
// World textures first (in material order), then the model textures.
extern const std::span<const TextureSpec> kTextures;

// ---------------------------------------------------------------- models

// The skeleton of the character and of the drop model: ID = index, father = index.
enum Bone : int {
    BoneRoot,
    BonePelvis,
    BoneSpine,
    BoneChest,
    BoneNeck,
    BoneHead,
    BoneLUpperArm,
    BoneLForeArm,
    BoneLHand,
    BoneRUpperArm,
    BoneRForeArm,
    BoneRHand,
    BoneLThigh,
    BoneLCalf,
    BoneLFoot,
    BoneRThigh,
    BoneRCalf,
    BoneRFoot,
    BoneCount
};

struct BoneSpec {
    const char* name;
    int father;        // -1 for the root
    Vec position;      // offset in the father's frame
    double rotationX;  // rest rotation about +x, degrees
    uint32_t hash;     // the name's HashName, the key the animations and readers use
};
extern const std::array<BoneSpec, BoneCount> kSkeleton;

// The right-side bone that mirrors a left-side bone (x negated); other bones map to
// themselves.
int MirrorBone(int bone);

// Skin weights of a ring: one bone, or two halves.
struct RingWeights {
    int first;
    int second;  // -1 for one bone with weight 1
};

// One ring of a tube: an ellipse around the tube's axis, rx along x, ry across.
struct RingSpec {
    Vec centre;
    double rx, ry;
    RingWeights weights;
};

// The four bands of 64 rows of the character's texture; a shape maps its height to
// rows 8-56 of its band, top at the top.
enum SkinBand : int { BandShirt, BandTrousers, BandSkin, BandHairShoes };

// An N-sided tube through its rings (2 or 3; a joint ring is listed by both tubes that
// meet there, with the same position, radii and weights).
struct TubeSpec {
    const char* name;
    int sides;
    std::span<const RingSpec> rings;
    bool capStart, capEnd;
    SkinBand band;
    double u0, u1;  // the u range of the texture
    bool mirrored;  // a left limb: the right one is made with x negated
};
extern const std::span<const TubeSpec> kCharacterTubes;

struct EllipsoidSpec {
    Vec centre;
    Vec radii;
    int slices, stacks;
    int hairStacks;  // the first stacks from the top take the hair band, the rest skin
    int bone;
};
extern const EllipsoidSpec kCharacterHead;

// A box on a bone. Either it runs from the bone's joint to the joint of toBone, or
// along the father bone's direction for length from the joint (toBone = -1, length >
// 0), or it is given as an axis-aligned box (toBone = -1, length = 0).
struct BoneBoxSpec {
    int bone;
    int toBone;
    double length;
    double width, depth;  // cross-section: along x, and across
    Vec boxMin, boxMax;   // the axis-aligned box
    SkinBand band;        // the character's boxes only
    double u0, u1;
    bool mirrored;
};
extern const std::span<const BoneBoxSpec> kCharacterBoxes;
extern const std::span<const BoneBoxSpec> kMannequinBoxes;

inline constexpr const char* kCharacterTexture = "mirel_skin";
inline constexpr const char* kMannequinTexture = "mannequin";

// The glass: a stand of three 8-sided discs and a 12-sided tapered cup, all around one
// vertical axis; each part is closed at both ends.
struct GlassPartSpec {
    const char* name;
    int sides;
    double radius0, radius1;  // at z0 and z1
    double z0, z1;
    uint16_t textureId;
};
inline constexpr double kGlassAxisX = 25;
inline constexpr double kGlassAxisY = -26;
extern const std::span<const GlassPartSpec> kGlassParts;
extern const std::array<const char*, 2> kGlassTextures;

// ---------------------------------------------------------------- animations

// Every ".ant" is one block of linear keyframe tracks (class 515, kind 3) with one item
// per bone but the root (so root motion stays at identity), Pelvis first, then bone
// order. 1 frame = 1 ms; every track of a file has the same frame count F and loops.
inline constexpr uint32_t kAnimationClassId = 515;
inline constexpr uint32_t kAnimationKind = 3;
inline constexpr int kAnimationItemCount = BoneCount - 1;

// A bone's local rotation over the keys of its animation: Ry(ry) Rx(rx), Rx applied
// first, in degrees; full rotations (a forearm's include its rest Rx(-15)). Each list
// holds one value per key frame, or one value for every key; an empty ry list is 0. A
// bone whose lists all hold one value has a single key.
struct BoneMotionSpec {
    int bone;
    std::span<const double> rx;
    std::span<const double> ry;
    // Walking: the right-side mirror bone takes this bone's values half a cycle later.
    bool mirrorHalfCycleLater;
};

struct AnimationSpec {
    const char* file;
    int frameCount;                  // F
    std::span<const int> keyFrames;  // from 0 to F
    // Pelvis positions (0, 0, z): one per key frame, one for every key, or none (the
    // bone's rest position).
    std::span<const double> pelvisZ;
    std::span<const BoneMotionSpec> motions;  // unlisted bones: one key at their rest
};

enum AnimationIndex : int { AnimationStand, AnimationWalk, AnimationGrip, AnimationWave };
// In AnimationIndex order: the controller's stand (state 1), walk (3) and grip (7)
// animations, and the drop animation.
extern const std::span<const AnimationSpec> kAnimations;

// The walk moves the planted foot backward at the controller's speed (units per ms);
// the left foot is planted over [kLeftFootPlantedFrom, kLeftFootPlantedTo).
inline constexpr double kWalkSpeed = 0.14;
inline constexpr int kLeftFootPlantedFrom = 250;
inline constexpr int kLeftFootPlantedTo = 750;

// ---------------------------------------------------------------- IK chains and targets

// A chain of Test.kbc: start and end bones, one weight per joint from the start bone.
struct IkChainSpec {
    const char* name;  // never a bone's name, so no skeleton node is linked twice
    int startBone, endBone;
    std::span<const double> weights;
    uint32_t hash;  // HashName(name)
};
extern const std::span<const IkChainSpec> kIkChains;

// The grip's messages: events on the grip animation (test.msg) that start and stop the
// grip's IK targets (test.ik, testspine.ik), one name string for both files.
struct MessageSpec {
    const char* name;
    int frame;
    uint32_t hash;  // HashName(name), above the reserved ids 0-4
};
enum GripMessage : int { GripStart, GripEnd };
extern const std::span<const MessageSpec> kGripMessages;

// Where the controller puts the grip point, relative to the gripped object's frame, in
// the character's model space at heading 0 (facing -y, +x its left).
inline constexpr Vec kGripOffset{23.8661, -22.452, 109.963};

enum class IkTargetMode { Message, Toggle };

// One record of an ".ik" file. A grip record is the file's last and absolute: the
// controller overwrites the last record's point with the grip point every frame.
struct IkRecordSpec {
    int chain;  // index into kIkChains
    double angle;
    IkTargetMode mode;
    int startMessage, stopMessage;  // Message: indices into kGripMessages
    int fadeIn, fadeOut;            // Message: ms
    bool on;                        // Toggle
    Vec point;
    bool absolute;
};

struct IkFileSpec {
    const char* file;
    std::span<const IkRecordSpec> records;
};
enum IkFileIndex : int { IkGrip, IkGripSpine, IkKeepFix };
// In IkFileIndex order: test.ik (G, D), testspine.ik (S), keepfix.ik (K).
extern const std::span<const IkFileSpec> kIkFiles;

}  // namespace resgen
