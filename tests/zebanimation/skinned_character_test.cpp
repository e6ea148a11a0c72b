// The skinned character: the bind pose and weighted skin on a three-bone fixture with
// rotated and offset bones (expected values from a double-precision model of the bone
// chain), hostile objects, ".ant" loading failures, the query answers, the range checks,
// the character's life cycle in the animation system, and ".msg" events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"
#include "tests/zebanimation/anim_object_ptr.h"
#include "tests/zebanimation/placed_frame.h"
#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/animation_system.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/message_dispatcher.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"
#include "zebanimation/vertex_stream.h"
#include "zeblibs/3d/transform.h"

namespace {

// ---------------------------------------------------------------------------------------
// An in-memory skin target

class MemoryTarget : public PlacedFrame<SkinTarget> {
  public:
    // Entries start at a fill value, (-7, -7, -7) by default, so a test can tell a position the
    // skin wrote from one it left alone. The hostile-object test relies on this to check the
    // entries past the model's vertices. A count of 0 is allowed and is used for an object that
    // has bones but no vertices.
    explicit MemoryTarget(size_t count, Vec3 fill = {-7.0f, -7.0f, -7.0f})
        : positions(count, fill) {}

    // Keeps the raw pointer without owning it. The tests read it back to check both ends of the
    // link: it is the character after construction and null once the character is destroyed.
    void SetOwner(SkinnedCharacter* character) override { owner = character; }
    // Hands out the vector's own storage, so the positions must not be resized while locked. The
    // expectation on entry makes a nested lock fail the test, and count is the only bound the
    // caller gets: the short-target case reports 2 here for a model of 7 vertices.
    Vec3* LockPositions(uint32_t& count) override {
        EXPECT_FALSE(locked);
        locked = true;
        ++locks;
        count = static_cast<uint32_t>(positions.size());
        return positions.data();
    }
    // Must be called between LockPositions and Unlock. No size is returned with the pointer, so a
    // test that wants normals has to give this vector as many entries as there are positions;
    // while it is empty the null result stands for a geometry without them.
    Vec3* GetNormals() override {
        EXPECT_TRUE(locked);
        return normals.empty() ? nullptr : normals.data();
    }
    void Unlock() override {
        EXPECT_TRUE(locked);
        locked = false;
    }

    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // empty: a geometry without normals
    SkinnedCharacter* owner = nullptr;
    bool locked = false;
    int locks = 0;
};

// ---------------------------------------------------------------------------------------
// A double-precision model of rigid bone placements, independent of the library's math

struct DVec {
    double x, y, z;
};
// The vector part comes first and the scalar w last. The functions below treat it as a unit
// quaternion and do not normalise it, so their results are rotations only while that holds.
struct DQuat {
    double x, y, z, w;
};
// Rotates first and then translates: a point v in the bone's space lands at r·v + p in the
// parent's space.
struct Placement {
    DQuat r;
    DVec p;
};

DVec Cross(const DVec& a, const DVec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
DVec Rotate(const DQuat& q, const DVec& v) {
    // v + 2w (u × v) + 2 u × (u × v)
    const DVec u{q.x, q.y, q.z};
    // Traced for 90° about z, q = (0, 0, 0.7071, 0.7071), and v = (1, 0, 0): t is (0, 0.7071, 0)
    // and t2 is (-0.5, 0, 0), so x becomes 1 - 1 = 0 and y becomes 2 · 0.7071 · 0.7071 = 1. The x
    // axis turns onto the y axis.
    const DVec t = Cross(u, v);
    const DVec t2 = Cross(u, t);
    return {v.x + 2 * q.w * t.x + 2 * t2.x, v.y + 2 * q.w * t.y + 2 * t2.y,
            v.z + 2 * q.w * t.z + 2 * t2.z};
}
DQuat Product(const DQuat& a, const DQuat& b) {  // rotates by b, then by a
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
DVec Apply(const Placement& t, const DVec& v) {
    const DVec r = Rotate(t.r, v);
    return {r.x + t.p.x, r.y + t.p.y, r.z + t.p.z};
}
// Undoes Apply in the opposite order: the translation comes off first, then the conjugate turns
// the point back. The conjugate equals the inverse only because the quaternions here have unit
// length.
DVec ApplyInverse(const Placement& t, const DVec& v) {
    return Rotate({-t.r.x, -t.r.y, -t.r.z, t.r.w}, {v.x - t.p.x, v.y - t.p.y, v.z - t.p.z});
}
// Composes so that applying the result equals applying local and then parent. With the fixture's
// root, 90° about z at (1, 2, 3), the hips' local offset (0, 5, 0) turns to (-5, 0, 0) and ends at
// (-4, 2, 3).
Placement Then(const Placement& parent, const Placement& local) {
    return {Product(parent.r, local.r), Apply(parent, local.p)};
}

DQuat AxisAngle(double x, double y, double z, double degrees) {
    // Dividing degrees · π by 360 gives half the angle in radians, which is what a quaternion
    // stores. For 90° the half angle is π/4.
    const double half = degrees * std::numbers::pi / 360.0;
    // Dividing by the axis length lets callers pass axes that are not unit vectors, such as (0.3,
    // 1, 0.2), and still get a unit quaternion. The axis must not be zero, since that would divide
    // by zero.
    const double s = std::sin(half) / std::sqrt(x * x + y * y + z * z);
    return {x * s, y * s, z * s, std::cos(half)};
}

// ---------------------------------------------------------------------------------------
// The three-bone fixture: root (turned about z, offset) → hips (turned about x) → spine
// (turned about y). Vertices: 0 on the root, 1 on the hips, 2 weighted 0.3 spine / 0.7
// hips, 3 without influences, 4 on the spine; vertex 2 is used with two texture
// coordinates, so unification gives it a copy (vertex 5).

struct FixtureBone {
    const char* name;
    // The id is what influences use to name a bone, while father is an index into the bone list
    // with -1 for no parent. The two must not be mixed up: the spine has id 30 but is index 2, and
    // its father 1 is the hips.
    int32_t id;
    int32_t father;
    Placement rest;
};

// Two properties of this list are relied on elsewhere. Fathers stand before their children,
// because WorldOf builds placements in one forward pass, and the ids are (index + 1) · 10, because
// the expected-value code turns an id back into an index by arithmetic.
const std::vector<FixtureBone>& FixtureBones() {
    static const std::vector<FixtureBone> bones = {
        {"Root", 10, -1, {AxisAngle(0, 0, 1, 90), {1, 2, 3}}},
        {"Hips", 20, 0, {AxisAngle(1, 0, 0, 30), {0, 5, 0}}},
        {"Spine", 30, 1, {AxisAngle(0, 1, 0, -45), {0.5, 0, 4}}},
    };
    return bones;
}

// Vertex 3 has a position of its own even though no bone moves it. That makes it possible to see
// that the skin writes zero for it instead of passing the model's position through.
const std::vector<DVec> kFixturePositions = {
    {1, 1, 1}, {2, -1, 0.5}, {-3, 4, 2}, {0.25, 0.5, -1}, {6, 2, -2}};

// One list per vertex, naming bones by id. The lists hold 1 + 1 + 2 + 0 + 1 = 5 entries, which is
// the skin vertex count the tests expect, and the weights of each vertex that has influences add
// up to 1, so a rest pose gives back the model's position.
const std::vector<InfluenceList> kFixtureInfluences = {
    {{10, 1.0f}}, {{20, 1.0f}}, {{30, 0.3f}, {20, 0.7f}}, {}, {{30, 1.0f}}};

// The model is narrowed from double to float here, on its way into the object. The expected values
// stay in double, which is one reason the comparisons allow a small tolerance.
Object3DVector ToObject(const DVec& v) {
    return {float(v.x), float(v.y), float(v.z)};
}

BoneRecord MakeBone(const FixtureBone& bone) {
    BoneRecord record;
    record.name = bone.name;
    record.id = bone.id;
    record.father = bone.father;
    record.position = ToObject(bone.rest.p);
    record.rotation = {float(bone.rest.r.x), float(bone.rest.r.y), float(bone.rest.r.z),
                       float(bone.rest.r.w)};
    record.scale = {1, 1, 1};
    return record;
}

// Two faces, the first with texture corner (0, 0) everywhere and the second with (1, 1),
// and the render vertices built from them.
void UnifyWithTwoFaces(Object3D& object, const std::array<Object3DTriangle, 2>& faces) {
    object.AddTexCoord({0, 0});
    object.AddTexCoord({1, 1});
    // Both corner sets are constant per face, so a vertex used by both faces appears with two
    // texture coordinates and needs a copy. Faces {0, 1, 2} and {2, 3, 4} share vertex 2, giving 5
    // + 1 = 6 vertices; {0, 1, 2} and {2, 4, 0} share vertices 0 and 2, giving 7.
    const Object3DTriangle tex[] = {{0, 0, 0}, {1, 1, 1}};
    for (size_t f = 0; f < faces.size(); ++f) {
        // A face and its texture indices are added in step, so that entry f of one list belongs to
        // entry f of the other.
        object.AddFace(&faces[f]);
        object.AddFaceTexIndices(&tex[f]);
    }
    // Comes last because the copies are worked out from the vertices, faces and texture indices
    // already in the object.
    object.BuildRenderVertices();
}

std::unique_ptr<Object3D> MakeFixtureObject(bool unify = true) {
    auto object = std::make_unique<Object3D>();
    for (const FixtureBone& bone : FixtureBones()) {
        object->AddBone(MakeBone(bone));
    }
    for (size_t v = 0; v < kFixturePositions.size(); ++v) {
        const Object3DVector position = ToObject(kFixturePositions[v]);
        // Lengths run from 1 to 5 on purpose of the checks that follow: the tests expect (0, 0, 1)
        // for each vertex, so the character has to bring the normals to unit length itself.
        const Object3DVector normal{0, 0, float(v + 1)};
        object->AddVertex(&position);
        object->AddNormal(&normal);
        object->AddInfluenceGroup(kFixtureInfluences[v]);
    }
    if (unify)
        UnifyWithTwoFaces(*object, {{{0, 1, 2}, {2, 3, 4}}});
    return object;
}

// World placements of the fixture's bones for the given local placements.
std::vector<Placement> WorldOf(const std::vector<Placement>& locals) {
    std::vector<Placement> world;
    for (size_t b = 0; b < locals.size(); ++b) {
        const int32_t father = FixtureBones()[b].father;
        // A child reads its father's finished world placement from the vector being filled, so
        // this works only for lists in which fathers come first. The locals are matched to the
        // fixture's bones by index and must not be longer than that list.
        world.push_back(father < 0 ? locals[b] : Then(world[size_t(father)], locals[b]));
    }
    return world;
}

std::vector<Placement> RestLocals() {
    std::vector<Placement> locals;
    for (const FixtureBone& bone : FixtureBones()) {
        locals.push_back(bone.rest);
    }
    return locals;
}

// The skinned position of a fixture vertex when the bones stand at the given locals.
DVec ExpectedSkin(size_t vertex, const std::vector<Placement>& locals) {
    // Each influence takes the vertex from the model into the bone's own space with the inverse of
    // the bind placement, then out again with the posed one, and the weighted results are added.
    // With rest locals the two steps cancel and the position comes back. A vertex without
    // influences keeps the sum at zero, which is the result the character is held to as well.
    const std::vector<Placement> bind = WorldOf(RestLocals());
    const std::vector<Placement> posed = WorldOf(locals);
    DVec sum{0, 0, 0};
    for (const SkinInfluence& influence : kFixtureInfluences[vertex]) {
        // Turns a bone id into an index: 10 gives 0, 20 gives 1 and 30 gives 2. This holds only
        // for the numbering of the fixture's bones.
        const size_t b = size_t(influence.bone / 10 - 1);
        const DVec p = Apply(posed[b], ApplyInverse(bind[b], kFixturePositions[vertex]));
        sum = {sum.x + influence.weight * p.x, sum.y + influence.weight * p.y,
               sum.z + influence.weight * p.z};
    }
    return sum;
}

void ExpectNear(const Vec3& actual, const DVec& expected, double tolerance,
                const std::string& context) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << context;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << context;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << context;
}

// An ".ant" file holding one keyframe item per fixture bone: the given local placement at
// every frame of frameCount.
std::string PoseAnimation(const std::vector<Placement>& locals, int32_t frameCount = 100) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    // Items are bound to bones by the hash of the bone's name, not by position in the file. A
    // single position key and a single rotation key at frame 0 keep the pose the same at whatever
    // time a test samples it.
    for (size_t b = 0; b < locals.size(); ++b) {
        const PositionKey position{
            0, {float(locals[b].p.x), float(locals[b].p.y), float(locals[b].p.z)}};
        const RotationKey rotation{0,
                                   {float(locals[b].r.x), float(locals[b].r.y),
                                    float(locals[b].r.z), float(locals[b].r.w)}};
        builder.AddKeyframeItem(HashName(FixtureBones()[b].name), frameCount, {&position, 1},
                                {&rotation, 1});
    }
    const std::vector<uint8_t> bytes = builder.GetBytes();
    return {bytes.begin(), bytes.end()};
}

class SkinnedCharacterTest : public ::testing::Test {
  protected:
    void SetUp() override { RegisterPlayerTestClasses(); }
    void TearDown() override {
        // The character goes first, while the target and the object it was given still exist. The
        // global counts are read after that, so a character or player left behind is reported in
        // the test that left it and not in a later one.
        character.reset();
        EXPECT_EQ(AnimationSystem::GetCharacterCount(), 0u);
        EXPECT_EQ(g_animationSystem, nullptr);
        EXPECT_EQ(GetPlayerTable().GetEntryCount(), 0u);
    }

    void Make(bool unify = true) {
        object = MakeFixtureObject(unify);
        // Sized from the object after its render vertices are built, so the vertex copies are
        // included: 6 entries for the fixture, not 5.
        target = std::make_unique<MemoryTarget>(size_t(object->GetVertexCount()));
        character = std::make_unique<SkinnedCharacter>(target.get(), object.get());
    }
    // The hips and the spine turned off their rest, played and skinned once.
    void PlayTwoBonePose(std::vector<Placement>* posed) {
        *posed = RestLocals();
        (*posed)[1] = {AxisAngle(0.3, 1, 0.2, 70), {0.5, 4, -1}};
        (*posed)[2] = {AxisAngle(1, -1, 0.5, -110), {1, 1, 3}};
        // The ASSERT macros only return from this function, which is why it returns void and hands
        // the pose back through a pointer. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
        // that a failure here ends their test too.
        ASSERT_EQ(character->AddAnimation(File("pose.ant", PoseAnimation(*posed)).c_str()), 0);
        ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
        ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = folder.Path(name);
        WriteWholeFile(path, bytes);
        return path;
    }

    // Members are destroyed in reverse order, so the character goes before the target and the
    // object it was constructed from, and the folder with the files goes last. Keep the character
    // at the end when adding members.
    TempFolder folder;
    std::unique_ptr<Object3D> object;
    std::unique_ptr<MemoryTarget> target;
    std::unique_ptr<SkinnedCharacter> character;
};

// ---------------------------------------------------------------------------------------
// Bind pose, weights and duplicates

TEST_F(SkinnedCharacterTest, TheBindPoseGivesTheObjectPositionsWithoutAnimationAndWithRestKeys) {
    Make();
    EXPECT_EQ(target->owner, character.get());
    ASSERT_EQ(object->GetVertexCount(), 6);  // vertex 2's copy is vertex 5
    const auto check = [&](const std::string& context) {
        for (size_t v = 0; v < kFixturePositions.size(); ++v) {
            // Vertex 3 has no influences, so even in the bind pose it is expected at the origin
            // and not at its model position.
            const DVec expected = v == 3 ? DVec{0, 0, 0} : kFixturePositions[v];
            ExpectNear(target->positions[v], expected, 1e-4,
                       context + " vertex " + std::to_string(v));
        }
        ExpectNear(target->positions[5], kFixturePositions[2], 1e-4, context + " copy");
    };
    ASSERT_EQ(character->UpdateSkin(0), kStatusOk);
    check("no animation");

    ASSERT_EQ(character->AddAnimation(File("rest.ant", PoseAnimation(RestLocals())).c_str()), 0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    // The times cover the single key itself, a frame between the key and the end, and 250, which
    // is past the 100 frames of the looping animation. The constant rest keys must give the same
    // skin at each of them.
    for (uint32_t time : {0u, 17u, 250u}) {
        ASSERT_EQ(character->UpdateSkin(time), kStatusOk);
        check("rest keys at " + std::to_string(time));
    }
    // A lock left open by an update would show here, as it would in the next LockPositions call.
    EXPECT_FALSE(target->locked);
}

TEST_F(SkinnedCharacterTest, WeightedInfluencesAndDuplicatesFollowThePosedBones) {
    Make();
    std::vector<Placement> posed;
    ASSERT_NO_FATAL_FAILURE(PlayTwoBonePose(&posed));

    // Vertex 2 is two skin vertices, one in each bone's range.
    const std::vector<BoneSkinRange>& ranges = character->GetBoneRanges();
    // Ranges are half-open, from first up to but not including end, with one per bone in bone
    // order. Vertex 2 counts once for the hips and once for the spine, so the sizes are 1 + 2 + 2
    // = 5 although the model has only four influenced vertices.
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[1].end - ranges[1].first, 2u);  // vertices 1 and 2 on the hips
    EXPECT_EQ(ranges[2].end - ranges[2].first, 2u);  // vertices 2 and 4 on the spine
    EXPECT_EQ(character->GetSkinVertexRefs()[ranges[2].first].vertex, 2u);
    EXPECT_FLOAT_EQ(character->GetSkinVertexRefs()[ranges[2].first].weight, 0.3f);

    for (size_t v = 0; v < kFixturePositions.size(); ++v) {
        ExpectNear(target->positions[v], ExpectedSkin(v, posed), 1e-4,
                   "vertex " + std::to_string(v));
    }
    // The tolerance of 0 asks for exactly zero. Since the target was filled with -7, this also
    // proves that the vertex was written and not skipped.
    ExpectNear(target->positions[3], {0, 0, 0}, 0.0, "no influences");
    ExpectNear(target->positions[5], ExpectedSkin(2, posed), 1e-4, "the copy of vertex 2");
    // The weighted sum differs from either bone alone: the weights were applied.
    const DVec hipsOnly =
        Apply(WorldOf(posed)[1], ApplyInverse(WorldOf(RestLocals())[1], kFixturePositions[2]));
    EXPECT_GT(std::fabs(target->positions[2].x - hipsOnly.x) +
                  std::fabs(target->positions[2].y - hipsOnly.y),
              0.1);
}

// The normals turn with the bones: the weighted sum of each influence's turned normal, made
// unit length, copied to the vertex's copy; a vertex without influences keeps its own.
TEST_F(SkinnedCharacterTest, NormalsFollowThePosedBonesWeightedAndOfUnitLength) {
    Make();
    // The fill of 9 marks normals the skin does not touch. It has to be set before the first
    // update and to the size of the positions, because the target passes no separate count for
    // normals.
    target->normals.assign(target->positions.size(), Vec3{9.0f, 9.0f, 9.0f});
    std::vector<Placement> posed;
    ASSERT_NO_FATAL_FAILURE(PlayTwoBonePose(&posed));

    const std::vector<Placement> bind = WorldOf(RestLocals());
    const std::vector<Placement> world = WorldOf(posed);
    const auto expected = [&](size_t v) {
        DVec sum{0, 0, 0};
        for (const SkinInfluence& influence : kFixtureInfluences[v]) {
            const size_t b = size_t(influence.bone / 10 - 1);
            const DQuat& r = bind[b].r;
            // Every fixture normal points along z once it has unit length, so (0, 0, 1) serves for
            // each vertex. It is turned back by the bind rotation and forward by the posed one;
            // directions have no place in space, so the translations are left out.
            const DVec n = Rotate(world[b].r, Rotate({-r.x, -r.y, -r.z, r.w}, {0, 0, 1}));
            sum = {sum.x + influence.weight * n.x, sum.y + influence.weight * n.y,
                   sum.z + influence.weight * n.z};
        }
        // A weighted sum of unit normals gets shorter when the bones disagree. At right angles,
        // weights 0.3 and 0.7 would give a length of √(0.09 + 0.49) ≈ 0.76, so the sum has to be
        // divided by its length again.
        const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        return DVec{sum.x / length, sum.y / length, sum.z / length};
    };
    // Vertex 3 is left out because its sum is zero and dividing by a zero length would give no
    // number. It is checked separately below.
    for (size_t v : {0u, 1u, 2u, 4u}) {
        ExpectNear(target->normals[v], expected(v), 1e-4, "normal " + std::to_string(v));
    }
    ExpectNear(target->normals[5], expected(2), 1e-4, "the copy of vertex 2");
    // Normals differ from positions here: a vertex without influences has its position set to
    // zero, but its normal stays exactly as the target held it.
    ExpectNear(target->normals[3], {9, 9, 9}, 0.0, "no influences");
    // Vertex 2's two bones disagree: its normal is neither bone's alone.
    const DVec hips = expected(1);
    EXPECT_GT(std::fabs(target->normals[2].x - hips.x) + std::fabs(target->normals[2].y - hips.y) +
                  std::fabs(target->normals[2].z - hips.z),
              0.05);
}

// The program empties the object's mesh right after making the character: the skin
// reads only the bones and the duplicate chain from it afterwards.
TEST_F(SkinnedCharacterTest, TheObjectsMeshMayBeClearedOnceTheCharacterExists) {
    Make();
    std::vector<Placement> posed = RestLocals();
    // Only the hips' local placement changes. The spine keeps its rest local but still moves,
    // because its world placement is composed with the hips'.
    posed[1] = {AxisAngle(0.3, 1, 0.2, 70), {0.5, 4, -1}};
    ASSERT_EQ(character->AddAnimation(File("pose.ant", PoseAnimation(posed)).c_str()), 0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    // Cleared after the animation was added and started but before the first update, so no earlier
    // update can have saved what the skin needs. The character must have taken its copy of the
    // vertices and influences by then.
    object->ClearMesh();
    ASSERT_EQ(object->GetVertexCount(), 0);
    const auto check = [&](const std::string& context) {
        for (size_t v = 0; v < kFixturePositions.size(); ++v) {
            ExpectNear(target->positions[v], ExpectedSkin(v, posed), 1e-4,
                       context + " vertex " + std::to_string(v));
        }
        ExpectNear(target->positions[5], ExpectedSkin(2, posed), 1e-4, context + " copy");
    };
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    check("cleared");
    // Whatever the object holds now is not the skin's.
    const Object3DVector elsewhere{99, 99, 99};
    // Six vertices bring the object back to its former count. A skin that still read the mesh
    // would find a believable size and move toward 99, so the second check would fail instead of
    // passing by luck.
    for (int i = 0; i < 6; ++i) {
        object->AddVertex(&elsewhere);
        object->AddNormal(&elsewhere);
    }
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    check("refilled");
}

TEST_F(SkinnedCharacterTest, RestRecordsHoldPositionsAndUnitNormalsInBindSpace) {
    Make();
    const std::vector<Placement> bind = WorldOf(RestLocals());
    const std::vector<BoneSkinRange>& ranges = character->GetBoneRanges();
    for (size_t b = 0; b < ranges.size(); ++b) {
        // The index s runs over skin vertices, and the references map it back to a model vertex.
        // Vertex 2 is therefore visited twice, once in the space of the hips and once in that of
        // the spine, with a different rest position each time.
        for (uint32_t s = ranges[b].first; s < ranges[b].end; ++s) {
            const uint32_t v = character->GetSkinVertexRefs()[s].vertex;
            const VertexRecord& rest = character->GetRestRecords()[s];
            const DVec p = ApplyInverse(bind[b], kFixturePositions[v]);
            // The inverse bind rotation alone applies to the normal. The stored result must have
            // unit length although the object's normals are up to 5 long.
            const DVec n =
                Rotate({-bind[b].r.x, -bind[b].r.y, -bind[b].r.z, bind[b].r.w}, {0, 0, 1});
            EXPECT_NEAR(rest.position.x, p.x, 1e-4);
            EXPECT_NEAR(rest.position.y, p.y, 1e-4);
            EXPECT_NEAR(rest.position.z, p.z, 1e-4);
            EXPECT_NEAR(rest.normal.x, n.x, 1e-5);
            EXPECT_NEAR(rest.normal.y, n.y, 1e-5);
            EXPECT_NEAR(rest.normal.z, n.z, 1e-5);
            // The deformed records start as the model's own vertex.
            EXPECT_EQ(character->GetDeformedRecords()[s].position.x, float(kFixturePositions[v].x));
            EXPECT_EQ(character->GetDeformedRecords()[s].normal.z, 1.0f);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Hostile objects

struct HostileObject {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They get the
    // object with its bones, vertices, influences and normals already added.
    void (*change)(Object3D& object);  // applied to a fixture before unification
    bool unify;
    size_t targetExtra;                    // target positions beyond the vertex count
    std::vector<int32_t> expectedFathers;  // after the character's repairs
};

void SetFather(Object3D& object, int32_t bone, int32_t father) {
    object.GetBone(bone)->father = father;
}

std::unique_ptr<Object3D> HostileFixture(const HostileObject& c) {
    auto object = std::make_unique<Object3D>();
    for (const FixtureBone& bone : FixtureBones()) {
        object->AddBone(MakeBone(bone));
    }
    for (size_t v = 0; v < kFixturePositions.size(); ++v) {
        const Object3DVector position = ToObject(kFixturePositions[v]);
        object->AddVertex(&position);
        object->AddInfluenceGroup(kFixtureInfluences[v]);
        // Gives normals to vertices 0 and 1 only, so that each case also covers a model with fewer
        // normals than vertices.
        if (v < 2) {
            const Object3DVector normal{0, 1, 0};
            object->AddNormal(&normal);
        }
    }
    // Runs before the render vertices are built, so the copies are made from the changed object.
    c.change(*object);
    if (c.unify) {
        // Vertex 3 is used by no face: its chain entry is −1.
        UnifyWithTwoFaces(*object, {{{0, 1, 2}, {2, 4, 0}}});
    }
    return object;
}

TEST_F(SkinnedCharacterTest, HostileObjectsGiveBoundedCleanSkins) {
    // The fathers expected at the end of each case show how bad links are cut. In the cycle case
    // bone 0 is given father 2, which makes 0 → 2 → 1 → 0. The character keeps 0 → 2 and 2 → 1 and
    // turns bone 1 into a root, giving {2, -1, 1}, so that each walk toward the root ends.
    const HostileObject cases[] = {
        {"father out of range",
         [](Object3D& o) {
             // With three bones the valid father indices are 0 to 2. A number beyond the list and
             // a negative one other than -1 are both expected to come back as -1.
             SetFather(o, 1, 99);
             SetFather(o, 2, -5);
         },
         true,
         0,
         {-1, -1, -1}},
        {"father is itself", [](Object3D& o) { SetFather(o, 2, 2); }, true, 0, {-1, 0, -1}},
        {"father cycle", [](Object3D& o) { SetFather(o, 0, 2); }, true, 0, {2, -1, 1}},
        {"more influence lists than vertices",
         [](Object3D& o) {
             // Five vertices use lists 0 to 4, so these four extra lists belong to no vertex.
             // Their eight influences must not be counted, and the skin vertex total stays at 5.
             for (int i = 0; i < 4; ++i) {
                 o.AddInfluenceGroup({{10, 1.0f}, {20, 0.5f}});
             }
         },
         false,
         0,
         {-1, 0, 1}},
        {"no duplicate chain", [](Object3D&) {}, false, 3, {-1, 0, 1}},
        {"target shorter than the model", [](Object3D&) {}, true, 0, {-1, 0, 1}},
    };
    for (const HostileObject& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Object3D> hostile = HostileFixture(c);
        const size_t vertexCount = size_t(hostile->GetVertexCount());
        const bool shortTarget = std::string(c.name) == "target shorter than the model";
        // The short target has 2 entries for 7 vertices. The case without a duplicate chain goes
        // the other way: 5 vertices plus 3 extra entries, which must keep their fill value.
        MemoryTarget memory(shortTarget ? 2 : vertexCount + c.targetExtra);
        auto skinned = std::make_unique<SkinnedCharacter>(&memory, hostile.get());
        for (uint32_t b = 0; b < 3; ++b) {
            EXPECT_EQ(skinned->GetBoneFather(b), c.expectedFathers[b]) << b;
        }
        // Only the five vertices' own influences count: 5 in the fixture.
        EXPECT_EQ(skinned->GetSkinVertexCount(), 5u);
        // Vertices past the two normals have zero normals.
        for (uint32_t s = 0; s < skinned->GetSkinVertexCount(); ++s) {
            // The vertex index decides what to expect: vertices 0 and 1 have the normal (0, 1, 0)
            // and the others have none. The 0.5 only separates a squared length near 1 from one of
            // 0.
            const uint32_t v = skinned->GetSkinVertexRefs()[s].vertex;
            const Vector3 n = skinned->GetRestRecords()[s].normal;
            EXPECT_EQ(n.LengthSquared() > 0.5f, v < 2) << v;
        }

        // Chains over the repaired bones: the hierarchy and the comparisons end.
        WriteWholeFile(folder.Path("c.kbc"),
                       "3 \"a\" \"Root\" \"Spine\" 0 \"b\" \"Spine\" \"Hips\" 0 "
                       "\"c\" \"Hips\" \"Root\" 0");
        // The three chains name their bones partly against the order of the hierarchy, for example
        // from Spine to Hips. Together with the repaired fathers this makes the queries below walk
        // in both directions, and they must still come to an end.
        skinned->LoadKbcFile(folder.Path("c.kbc").c_str());
        for (uint32_t classId : {kAnimClassSkeletonController, kAnimClassIkController}) {
            StagedDescription description;
            description.classId = classId;
            AnimObjectPtr<StagedController> asking(new StagedController(description));
            // The query returns a table allocated for the caller, so the unique_ptr takes it over.
            // The controller passed in serves to choose the kind of table by its class id.
            std::unique_ptr<HierarchyTable> table(
                static_cast<HierarchyTable*>(skinned->Query(QueryHierarchy, asking.get())));
            ASSERT_NE(table, nullptr);
            // The skeleton table has one row for each of the three bones. The IK table has one for
            // each of the three chains and another for the root entry they hang from, so 4.
            EXPECT_EQ(table->GetCount(), 3u + (classId == kAnimClassIkController));
        }
        ASSERT_EQ(skinned->AddAnimation(File("rest.ant", PoseAnimation(RestLocals())).c_str()), 0);
        ASSERT_EQ(skinned->PlayAnimation(0), kStatusOk);
        for (uint32_t time : {0u, 40u}) {
            ASSERT_EQ(skinned->UpdateSkin(time), kStatusOk);
        }
        for (const Vec3& p : memory.positions) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
        // Nothing written past the model's vertices; the unused vertex 3 is zero.
        for (size_t i = vertexCount; i < memory.positions.size(); ++i) {
            EXPECT_EQ(memory.positions[i].x, -7.0f) << i;
        }
        if (!shortTarget) {
            EXPECT_EQ(memory.positions[3].x, 0.0f);
            EXPECT_EQ(memory.positions[3].y, 0.0f);
        }
        if (c.unify && !shortTarget) {
            // The copy of vertex 2 (used with both coordinates) follows it.
            ASSERT_EQ(vertexCount, 7u);
            EXPECT_EQ(memory.positions[5].x, memory.positions[2].x);
            EXPECT_EQ(memory.positions[5].z, memory.positions[2].z);
        }
        // Destroyed before the target leaves scope, and expected to take itself off the target, so
        // the target keeps no pointer to a character that is gone.
        skinned.reset();
        EXPECT_EQ(memory.owner, nullptr);
    }
}

TEST_F(SkinnedCharacterTest, ABindMatrixWithoutInverseGivesTheIdentity) {
    auto flat = std::make_unique<Object3D>();
    // The root is used for its offset of (1, 2, 3) and its id 10, which the influence below names.
    // If the translation alone were still undone, the rest position would be (3, 3, 3) and not (4,
    // 5, 6).
    FixtureBone bone = FixtureBones()[0];
    BoneRecord record = MakeBone(bone);
    record.rotation = {NAN, 0, 0, 1};  // a bind matrix whose determinant is not a number
    flat->AddBone(record);
    const Object3DVector position{4, 5, 6};
    flat->AddVertex(&position);
    flat->AddInfluenceGroup({{10, 1.0f}});
    MemoryTarget memory(1);
    SkinnedCharacter skinned(&memory, flat.get());
    ASSERT_EQ(skinned.GetSkinVertexCount(), 1u);
    // The identity inverse keeps the position as it is, translation included.
    EXPECT_EQ(skinned.GetRestRecords()[0].position.x, 4.0f);
    EXPECT_EQ(skinned.GetRestRecords()[0].position.y, 5.0f);
    EXPECT_EQ(skinned.GetRestRecords()[0].position.z, 6.0f);
}

// ---------------------------------------------------------------------------------------
// Loading ".ant" files

TEST_F(SkinnedCharacterTest, FailedAnimationFilesLeaveTheListUnchanged) {
    Make();
    const std::string good = PoseAnimation(RestLocals());
    ASSERT_EQ(character->AddAnimation(File("good.ant", good).c_str()), 0);
    // Each broken file starts from this valid one with a single change, so a refusal can be put
    // down to that change.
    std::string badTag = good;
    badTag[0] = 'X';
    std::string outside = good;
    // Item 0's offset past the end of the file.
    StoreBlockValue<uint32_t>(outside.data() + kParamBlockHeaderSize, uint32_t(good.size() + 8));
    // A pose of the root whose rotation, read by its track, is none.
    PoseData zeroRotation{};
    zeroRotation.rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    zeroRotation.scale = {1.0f, 1.0f, 1.0f};
    // Marks the three parts of the pose as used. The zero rotation is then part of what the track
    // reads and cannot be passed over as unset.
    zeroRotation.positionUsed = zeroRotation.rotationUsed = zeroRotation.scaleUsed = 1;
    ParamBlockBuilder poseBuilder(kAnimClassPoseTrack, kAnimKindTransformTrack);
    poseBuilder.AddPoseItem(HashName(FixtureBones()[0].name), zeroRotation);
    const std::vector<uint8_t> poseBytes = poseBuilder.GetBytes();
    // A pose of the root whose position, read by its track, is not a number.
    PoseData nanPosition = zeroRotation;
    // The rotation becomes valid again, which leaves the position as the one thing wrong with this
    // pose.
    nanPosition.rotation = Quaternion::Identity();
    nanPosition.position = {0.0f, std::nanf(""), 0.0f};
    ParamBlockBuilder nanBuilder(kAnimClassPoseTrack, kAnimKindTransformTrack);
    nanBuilder.AddPoseItem(HashName(FixtureBones()[0].name), nanPosition);
    const std::vector<uint8_t> nanBytes = nanBuilder.GetBytes();
    const struct {
        const char* name;
        bool exists;
        std::string bytes;
    } cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"bad tag", true, badTag},
        {"truncated", true, good.substr(0, good.size() / 2)},
        {"three bytes", true, good.substr(0, 3)},
        {"refused by the validator", true, outside},
        {"a pose of zero rotation", true, {poseBytes.begin(), poseBytes.end()}},
        {"a pose of NaN position", true, {nanBytes.begin(), nanBytes.end()}},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Path(std::string(c.name) + ".ant");
        if (c.exists) {
            WriteWholeFile(path, c.bytes);
        }
        // Starts from a pointer that is neither null nor a block, so the null check after the
        // failed call shows that the function itself cleared it.
        ParamBlock* block = reinterpret_cast<ParamBlock*>(&character);  // must be cleared
        EXPECT_EQ(SkinnedCharacter::LoadAnimationFile(path.c_str(), block), kStatusFailed)
            << c.name;
        EXPECT_EQ(block, nullptr) << c.name;
        // Both lists must stay at one entry: the character's own and the player's. A difference
        // between them would let an index accepted by one miss in the other.
        EXPECT_EQ(character->AddAnimation(path.c_str()), -1) << c.name;
        EXPECT_EQ(character->GetAnimationCount(), 1) << c.name;
        EXPECT_EQ(character->GetPlayer()->GetAnimationCount(), 1u) << c.name;
        // Replacing empties the list before the new file is known to be good, so a failure leaves
        // 0 animations and not the old one. Adding, by contrast, leaves the list as it was.
        EXPECT_EQ(character->ReplaceAnimations(path.c_str(), 0), kStatusFailed) << c.name;
        EXPECT_EQ(character->GetAnimationCount(), 0) << c.name;  // replaced by nothing
        // Puts the good animation back at index 0, so the next case begins with exactly one entry,
        // as its counts assume.
        ASSERT_EQ(character->AddAnimation(File("good.ant", good).c_str()), 0);
    }
    ParamBlock* block = nullptr;
    // On success the caller owns the block and has to release it with ParamBlock::Free. The
    // comparison covers the whole file, so a file whose keys are already of unit length is
    // expected to load without a changed byte.
    ASSERT_EQ(SkinnedCharacter::LoadAnimationFile(folder.Path("good.ant").c_str(), block),
              kStatusOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), good.size()), good);
    ParamBlock::Free(block);
}

TEST_F(SkinnedCharacterTest, ARefusedAnimationIsFreedAndNotListed) {
    Make();
    const std::string path = File("a.ant", PoseAnimation(RestLocals()));
    // Loading the same path again gives a new entry with the next index, 0 to 31, and does not
    // find the earlier one.
    for (int32_t i = 0; i < int32_t(AnimationPlayer::kMaxAnimations); ++i) {
        ASSERT_EQ(character->AddAnimation(path.c_str()), i);
    }
    EXPECT_EQ(character->AddAnimation(path.c_str()), -1);  // the 33rd (freed: no leak)
    EXPECT_EQ(character->GetAnimationCount(), 32);
}

// Keys within the validator's tolerance of unit length are normalised on loading: two
// nearly opposite keys of length 1.05 (unit dot -0.9) would otherwise blend to a length
// near 4 halfway, which the skeleton then inverts.
TEST_F(SkinnedCharacterTest, OverlongNearlyOppositeKeysPlayAsUnitRotations) {
    Make();
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    const std::vector<Placement> rest = RestLocals();
    // The second key's unit form is (0.4359, 0, 0, -0.9), with 0.19 + 0.81 = 1, and both keys are
    // scaled by 1.05. They lie at the first and last frame, so the frames between them go through
    // the whole blend.
    const RotationKey overlong[] = {{0, {0.0f, 0.0f, 0.0f, 1.05f}},
                                    {100, {0.43588989f * 1.05f, 0.0f, 0.0f, -0.9f * 1.05f}}};
    for (size_t b = 0; b < rest.size(); ++b) {
        const PositionKey position{0, {float(rest[b].p.x), float(rest[b].p.y), float(rest[b].p.z)}};
        const RotationKey restKey{
            0, {float(rest[b].r.x), float(rest[b].r.y), float(rest[b].r.z), float(rest[b].r.w)}};
        builder.AddKeyframeItem(HashName(FixtureBones()[b].name), 100, {&position, 1},
                                b == 1 ? std::span<const RotationKey>(overlong)
                                       : std::span<const RotationKey>(&restKey, 1));
    }
    const std::vector<uint8_t> bytes = builder.GetBytes();
    ASSERT_EQ(character->AddAnimation(File("overlong.ant", {bytes.begin(), bytes.end()}).c_str()),
              0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    const AnimController* skeleton =
        character->GetPlayer()->FindControllerByClassId(kAnimClassSkeletonController);
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetNodeCount(), 3u);
    // Steps of 5 include frame 50, halfway between the keys, where opposite rotations are hardest
    // to blend.
    for (uint32_t time = 0; time <= 100; time += 5) {
        ASSERT_EQ(character->UpdateSkin(time), kStatusOk);
        for (uint32_t n = 0; n < skeleton->GetNodeCount(); ++n) {
            const AnimNode* bone = skeleton->GetNode(n);
            for (const void* value : {static_cast<const void*>(bone->GetValue()),
                                      static_cast<const void*>(bone->GetThirdValue())}) {
                ASSERT_NE(value, nullptr);
                const Quaternion& q = static_cast<const Transform*>(value)->rotation;
                const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y +
                                                double(q.z) * q.z + double(q.w) * q.w);
                EXPECT_NEAR(length, 1.0, 1e-4) << "time " << time << " bone " << n;
            }
        }
        for (size_t v = 0; v < kFixturePositions.size(); ++v) {
            // Adding the coordinates tests them together: an infinity or a NaN in one makes the
            // sum non-finite, and infinities of opposite sign add up to NaN.
            EXPECT_TRUE(std::isfinite(target->positions[v].x + target->positions[v].y +
                                      target->positions[v].z))
                << "time " << time << " vertex " << v;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Queries

// Bones of the nesting fixture: root → hips → spine → neck, spine → arm.
std::unique_ptr<Object3D> SpineObject() {
    // Holds bones without vertices, since the nesting test only asks for hierarchies. Neck and
    // LeftArm are both children of Spine, which gives the chains a branch as well as a straight
    // line.
    auto object = std::make_unique<Object3D>();
    const struct {
        const char* name;
        int32_t father;
    } bones[] = {{"Root", -1}, {"Hips", 0}, {"Spine", 1}, {"Neck", 2}, {"LeftArm", 2}};
    int32_t id = 1;
    for (const auto& bone : bones) {
        BoneRecord record;
        record.name = bone.name;
        record.id = id++;
        record.father = bone.father;
        record.rotation = {0, 0, 0, 1};
        record.position = {0, 1, 0};
        object->AddBone(record);
    }
    return object;
}

TEST_F(SkinnedCharacterTest, QueryAnswers) {
    Make();
    StagedDescription skeletonDescription;
    skeletonDescription.classId = kAnimClassSkeletonController;
    StagedDescription otherDescription;
    AnimObjectPtr<StagedController> skeleton(new StagedController(skeletonDescription));
    // Keeps the description's default class id, so it stands for a controller that is neither kind
    // with a hierarchy and has to get null.
    AnimObjectPtr<StagedController> other(new StagedController(otherDescription));

    // 1: the bones with their fathers' hashes.
    std::unique_ptr<HierarchyTable> table(
        static_cast<HierarchyTable*>(character->Query(QueryHierarchy, skeleton.get())));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetCount(), 3u);
    const uint32_t root = HashName("Root");
    const uint32_t hips = HashName("Hips");
    EXPECT_EQ(table->GetId(0), root);
    // A parent id of 0 means no parent, the same convention for the bone hierarchy as for the IK
    // table's root entry.
    EXPECT_EQ(table->GetParentId(0), 0u);
    EXPECT_EQ(table->GetId(1), hips);
    EXPECT_EQ(table->GetParentId(1), root);
    EXPECT_EQ(table->GetId(2), HashName("Spine"));
    EXPECT_EQ(table->GetParentId(2), hips);
    EXPECT_EQ(character->Query(QueryHierarchy, other.get()), nullptr);
    EXPECT_EQ(character->Query(QueryHierarchy, nullptr), nullptr);

    // 2: a fresh identity.
    std::unique_ptr<Transform> identity(
        static_cast<Transform*>(character->Query(QueryRootTransform, nullptr)));
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->rotation.w, 1.0f);
    EXPECT_EQ(identity->position.x, 0.0f);

    // 3: streams over the rest and deformed records with one range per bone.
    for (uint32_t channel : {kChannelRestVertices, kChannelDeformedVertices}) {
        VertexStream* stream =
            static_cast<VertexStream*>(character->Query(QueryVertexStream, QueryValue(channel)));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->vertexCount, 5u);
        EXPECT_EQ(stream->format, channel == kChannelRestVertices ? 0x10100u : 0x30200u);
        // The stream points at the character's own records and holds no copy, so it must not be
        // used after the character is gone.
        EXPECT_EQ(stream->data, channel == kChannelRestVertices
                                    ? character->GetRestRecords().data()
                                    : character->GetDeformedRecords().data());
        ASSERT_NE(stream->ranges, nullptr);
        EXPECT_EQ(stream->ranges->GetKeyCount(), 3u);
        // Ranges are looked up by the hash of the bone's name and not by bone index. The result
        // must match the character's own range for the hips, index 1.
        const VertexRange* hipsRange = stream->ranges->GetRanges(hips);
        ASSERT_NE(hipsRange, nullptr);
        EXPECT_EQ(hipsRange->first, character->GetBoneRanges()[1].first);
        EXPECT_EQ(hipsRange->end, character->GetBoneRanges()[1].end);
        // Each stream belongs to the caller and is released through this function. The records
        // behind it stay with the character, which goes on using them.
        VertexStreamDestroy(stream);
    }
    EXPECT_EQ(character->Query(QueryVertexStream, QueryValue(768)), nullptr);

    // 4 and unknown types: null.
    EXPECT_EQ(character->Query(QueryStreamInUse, nullptr), nullptr);
    EXPECT_EQ(character->Query(77, nullptr), nullptr);

    // 5: the chain definition itself, or null for an unknown name.
    WriteWholeFile(folder.Path("t.kbc"), "1 \"Back\" \"Hips\" \"Spine\" 1 0.5");
    character->LoadKbcFile(folder.Path("t.kbc").c_str());
    // This query takes a pointer to the hash, so the hash needs a variable to live in. The rest
    // and stream queries pass their number in the parameter itself through QueryValue.
    uint32_t back = HashName("Back");
    uint32_t unknown = HashName("Front");
    // Returns the character's own chain and not a new object, so unlike the hierarchy and the
    // transforms it must not be deleted.
    EXPECT_EQ(character->Query(QueryIkChain, &back), &character->GetIkChains()[0]);
    EXPECT_EQ(character->Query(QueryIkChain, &unknown), nullptr);
    EXPECT_EQ(character->Query(QueryIkChain, nullptr), nullptr);

    // 512: the bone's rest transform, or null.
    std::unique_ptr<Transform> rest(
        static_cast<Transform*>(character->Query(QueryBoneRest, QueryValue(hips))));
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->position.y, 5.0f);
    EXPECT_FLOAT_EQ(rest->rotation.x, float(FixtureBones()[1].rest.r.x));
    EXPECT_EQ(character->Query(QueryBoneRest, QueryValue(HashName("Tail"))), nullptr);
}

TEST_F(SkinnedCharacterTest, IkChainsNestTheSameWhateverTheFileOrder) {
    object = SpineObject();
    target = std::make_unique<MemoryTarget>(0);
    character = std::make_unique<SkinnedCharacter>(target.get(), object.get());
    StagedDescription ikDescription;
    ikDescription.classId = kAnimClassIkController;
    AnimObjectPtr<StagedController> ik(new StagedController(ikDescription));

    const std::vector<std::string> chains = {"\"HipsChain\" \"Hips\" \"Neck\" 0\n",
                                             "\"SpineChain\" \"Spine\" \"Neck\" 0\n",
                                             "\"ArmChain\" \"LeftArm\" \"LeftArm\" 0\n"};
    // Expected parents: hips under the root entry, spine under hips, arm under spine.
    const std::vector<std::pair<const char*, uint32_t>> expected = {
        {"HipsChain", 1},
        {"SpineChain", HashName("HipsChain")},
        {"ArmChain", HashName("SpineChain")}};
    // Must start sorted, because next_permutation stops once it wraps round to the sorted order.
    // From {0, 1, 2} the loop covers all 6 orders.
    std::vector<size_t> order = {0, 1, 2};
    do {
        std::string file = "3\n";
        for (size_t i : order) {
            file += chains[i];
        }
        WriteWholeFile(folder.Path("order.kbc"), file);
        // Loading replaces the chains of the previous round. If they piled up, the count of 4
        // below would fail from the second order on.
        character->LoadKbcFile(folder.Path("order.kbc").c_str());
        std::unique_ptr<HierarchyTable> table(
            static_cast<HierarchyTable*>(character->Query(QueryHierarchy, ik.get())));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->GetCount(), 4u);
        EXPECT_EQ(table->GetId(0), 1u);
        EXPECT_EQ(table->GetParentId(0), 0u);
        for (const auto& [name, parent] : expected) {
            bool found = false;
            // Rows are searched by id because their order may depend on the file. Row 0 is
            // skipped, as it is the root entry.
            for (uint32_t i = 1; i < 4; ++i) {
                if (table->GetId(i) == HashName(name)) {
                    found = true;
                    EXPECT_EQ(table->GetParentId(i), parent) << name << " order " << file;
                }
            }
            EXPECT_TRUE(found) << name;
        }
    } while (std::next_permutation(order.begin(), order.end()));

    // Two chains on unrelated start bones both hang from the root entry.
    WriteWholeFile(folder.Path("flat.kbc"),
                   "2 \"A\" \"Neck\" \"Neck\" 0 \"B\" \"LeftArm\" \"LeftArm\" 0");
    // Neck and LeftArm share the father Spine, but no chain starts at Spine or above it in this
    // file, so neither chain can nest under another.
    character->LoadKbcFile(folder.Path("flat.kbc").c_str());
    std::unique_ptr<HierarchyTable> flat(
        static_cast<HierarchyTable*>(character->Query(QueryHierarchy, ik.get())));
    ASSERT_EQ(flat->GetCount(), 3u);
    EXPECT_EQ(flat->GetParentId(1), 1u);
    EXPECT_EQ(flat->GetParentId(2), 1u);
}

// ---------------------------------------------------------------------------------------
// Playback and range checks

TEST_F(SkinnedCharacterTest, RangeChecksAfterReplaceAnimations) {
    Make();
    EXPECT_FALSE(character->IsAnimationFinished());  // nothing current
    EXPECT_EQ(character->PlayAnimation(-1), kStatusFailed);
    EXPECT_EQ(character->PlayAnimation(0), kStatusFailed);
    // With nothing current there is no animation to fade from, and with an empty list index 0 is
    // out of range too. Both checks are met again separately further down.
    EXPECT_EQ(character->CrossFadeTo(0), kStatusFailed);
    EXPECT_EQ(character->LoadMessageFile(File("e.msg", "1 \"a\" : 1").c_str()), kStatusFailed);
    character->MoveRoot(1, 2, 3);  // no skeleton controller: nothing

    const std::string path = File("walk.ant", PoseAnimation(RestLocals()));
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(character->AddAnimation(path.c_str()), i);
    }
    ASSERT_EQ(character->PlayAnimation(2), kStatusOk);
    ASSERT_EQ(character->CrossFadeTo(1), kStatusOk);
    EXPECT_EQ(character->GetCurrentAnimation(), 1);
    ASSERT_EQ(character->PlayAnimation(2), kStatusOk);
    EXPECT_FALSE(character->IsAnimationFinished());  // a looping animation

    ASSERT_EQ(character->ReplaceAnimations(path.c_str(), 0), kStatusOk);
    EXPECT_EQ(character->GetAnimationCount(), 1);
    EXPECT_EQ(character->GetPlayer()->GetAnimationCount(), 1u);
    // Replacing leaves one animation, index 0, while the current index still says 2. The calls
    // below therefore have to compare it with the list before using it, and the animation counts
    // as finished because nothing is behind the index.
    EXPECT_EQ(character->GetCurrentAnimation(), 2);  // left as it was: names nothing now
    EXPECT_TRUE(character->IsAnimationFinished());
    EXPECT_EQ(character->PlayAnimation(1), kStatusFailed);
    EXPECT_EQ(character->PlayAnimation(2), kStatusFailed);
    // Index 0 itself is valid here. The call still fails because the fade would start from index
    // 2, which no longer exists.
    EXPECT_EQ(character->CrossFadeTo(0), kStatusFailed);  // the current index is stale
    EXPECT_EQ(character->LoadMessageFile(File("e.msg", "1 \"a\" : 1").c_str()), kStatusFailed);
    EXPECT_EQ(character->GetCurrentAnimation(), 2);
    // The update has to work while the current index names nothing, and playing index 0 afterwards
    // brings the character back to normal use.
    ASSERT_EQ(character->UpdateSkin(5), kStatusOk);

    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    EXPECT_EQ(character->GetCurrentAnimation(), 0);
    EXPECT_FALSE(character->IsAnimationFinished());
    EXPECT_EQ(character->LoadMessageFile(File("e.msg", "1 \"a\" : 1").c_str()), kStatusOk);

    // With a skeleton controller the root moves by the offset.
    const Transform before = *character->GetPlayer()->GetRootTransform(1);
    character->MoveRoot(1, 2, 3);
    const Transform after = *character->GetPlayer()->GetRootTransform(1);
    EXPECT_FLOAT_EQ(after.position.x, before.position.x + 1);
    EXPECT_FLOAT_EQ(after.position.y, before.position.y + 2);
    EXPECT_FLOAT_EQ(after.position.z, before.position.z + 3);
}

TEST_F(SkinnedCharacterTest, ANonLoopingAnimationFinishes) {
    Make();
    ASSERT_EQ(character->AddAnimation(File("once.ant", PoseAnimation(RestLocals(), 50)).c_str()),
              0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    // Animations loop unless told otherwise, and a looping one does not finish. With 50 frames,
    // time 20 is still inside and time 60 is past the end.
    character->GetPlayer()->SetLooping(character->GetAnimation(0), false);
    ASSERT_EQ(character->UpdateSkin(20), kStatusOk);
    EXPECT_FALSE(character->IsAnimationFinished());
    ASSERT_EQ(character->UpdateSkin(60), kStatusOk);
    EXPECT_TRUE(character->IsAnimationFinished());
}

TEST_F(SkinnedCharacterTest, MessageFileEventsFireWithTheNameHash) {
    Make();
    ASSERT_EQ(character->AddAnimation(File("walk.ant", PoseAnimation(RestLocals())).c_str()), 0);
    ASSERT_EQ(character->PlayAnimation(0), kStatusOk);
    ASSERT_EQ(character->LoadMessageFile(
                  File("walk.msg", "2\n\"left foot\" : 10\n\"right foot\" : 60\n").c_str()),
              kStatusOk);
    const AnimTrack* first = character->GetPlayer()->GetFirstTrack(character->GetAnimation(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetFirstFrameEvent(), nullptr);
    // The file lists the left foot first, yet the right foot is at the head of the track's list:
    // the event added last comes first. The order of firing follows the times and not this list.
    EXPECT_EQ(first->GetFirstFrameEvent()->code, HashName("right foot"));

    // A static variable can be used by the lambda without a capture, which it needs in order to
    // convert to a plain function pointer. It outlives the test, so it is cleared before use.
    static std::vector<uint32_t> fired;
    fired.clear();
    const MessageFunction record = [](AnimMessage* message) { fired.push_back(message->id); };
    // Ties both handlers to this character's player, so messages from another player would not
    // reach them.
    const uintptr_t key = MessageKeyOf(character->GetPlayer());
    MessageDispatcher::RegisterFunction(HashName("left foot"), record, key,
                                        MessageDispatcher::kAnyNode);
    MessageDispatcher::RegisterFunction(HashName("right foot"), record, key,
                                        MessageDispatcher::kAnyNode);
    // The step to 30 passes frame 10 but not 60. The step from 30 to 70 then passes 60 and must
    // not send the first event again.
    ASSERT_EQ(character->UpdateSkin(30), kStatusOk);
    EXPECT_EQ(fired, std::vector<uint32_t>{HashName("left foot")});
    ASSERT_EQ(character->UpdateSkin(70), kStatusOk);
    EXPECT_EQ(fired, (std::vector<uint32_t>{HashName("left foot"), HashName("right foot")}));
}

// ---------------------------------------------------------------------------------------
// Life cycle

TEST_F(SkinnedCharacterTest, DroppedCharactersComeAndGoWithoutStalePlayers) {
    object = MakeFixtureObject();
    const std::string path = File("walk.ant", PoseAnimation(RestLocals()));
    Vector3 ikTarget{0, 0, 0};
    // Repeats with heap objects because new may return the address just freed. Players are looked
    // up by the character's address, so one left in the table could be found by the next
    // character.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        MemoryTarget memory(size_t(object->GetVertexCount()));
        auto* dropped = new SkinnedCharacter(&memory, object.get());
        AnimationPlayer* player = g_animationSystem->FindPlayer(dropped);
        ASSERT_EQ(player, dropped->GetPlayer());
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->GetAnimationCount(), 0u);  // nothing inherited from the last one
        EXPECT_EQ(player->GetController(0), nullptr);
        ASSERT_EQ(dropped->ReplaceAnimations(path.c_str(), 0), kStatusOk);
        ASSERT_EQ(dropped->AddAnimation(path.c_str()), 1);
        ASSERT_EQ(dropped->PlayAnimation(1), kStatusOk);
        // The block is passed on as a raw pointer, so it has to stay alive while the chain is
        // loaded. The delete further down comes before it goes out of scope.
        ParamBlockPtr ik(MakePoseBlock(HashName("Spine"), nullptr));
        dropped->AddIkChain(ik.get());
        ASSERT_NE(g_lastIkTarget, nullptr);
        g_lastIkTarget->x = 1.0f;
        g_lastIkTarget->y = 2.0f;
        g_lastIkTarget->z = 3.0f;
        // The swapped form exchanges y and z: the stored (1, 2, 3) is read back as (1, 3, 2).
        dropped->GetLastIkTargetSwapped(ikTarget);
        EXPECT_EQ(ikTarget.y, 3.0f);
        EXPECT_EQ(ikTarget.z, 2.0f);
        ASSERT_EQ(dropped->LoadMessageFile(File("e.msg", "1 \"step\" : 5").c_str()), kStatusOk);
        // The handler is not taken back by the test. Destroying the character has to remove it,
        // which the bucket counts after the delete check.
        MessageDispatcher::RegisterFunction(
            HashName("step"), [](AnimMessage*) {}, MessageKeyOf(player),
            MessageDispatcher::kAnyNode);
        ASSERT_EQ(dropped->UpdateSkin(20), kStatusOk);
        dropped->RemoveIkChain(ik.get());
        dropped->AddIkChain(ik.get());  // left loaded: the character's end removes it

        delete dropped;
        EXPECT_EQ(g_lastIkTarget, nullptr);
        EXPECT_EQ(g_animationSystem, nullptr);
        EXPECT_EQ(GetPlayerTable().GetEntryCount(), 0u);
        // Looks through each bucket, since the registration may sit in any of them. One entry left
        // behind would refer to a player that no longer exists.
        for (uint32_t id = 0; id < MessageDispatcher::kBucketCount; ++id) {
            EXPECT_EQ(MessageDispatcher::GetBucketCount(id), 0u) << id;
        }
    }

    // Two at once: the one that stays keeps its player and animations.
    MemoryTarget firstTarget(size_t(object->GetVertexCount()));
    MemoryTarget secondTarget(size_t(object->GetVertexCount()));
    auto first = std::make_unique<SkinnedCharacter>(&firstTarget, object.get());
    auto second = std::make_unique<SkinnedCharacter>(&secondTarget, object.get());
    ASSERT_EQ(second->AddAnimation(path.c_str()), 0);
    ASSERT_EQ(second->PlayAnimation(0), kStatusOk);
    // Removes the older of the two, so the system and the table have to drop one entry and still
    // keep the other usable.
    first.reset();
    EXPECT_EQ(GetPlayerTable().GetEntryCount(), 1u);
    EXPECT_EQ(AnimationSystem::GetCharacterCount(), 1u);
    ASSERT_EQ(second->UpdateSkin(10), kStatusOk);
    EXPECT_EQ(second->GetPlayer()->GetAnimationCount(), 1u);
    second.reset();
}

TEST_F(SkinnedCharacterTest, WithoutAPlayerTheCharacterIsAnUnanimatedModel) {
    // Fill the player table with other sources first.
    std::vector<std::unique_ptr<PlayerTestSource>> others;
    // Counts as a character of its own and keeps the system alive while the table is being filled.
    // It is paired with RemoveCharacter at the end, without which the zero count in TearDown would
    // fail.
    AnimationSystem* system = AnimationSystem::AddCharacter();
    for (uint32_t i = 0; i < PlayerTable::kSlots; ++i) {
        // Each slot needs a source of its own, since players are looked up by source and a
        // repeated one would not fill another slot. The sources must stay alive until their
        // players are destroyed.
        others.push_back(std::make_unique<PlayerTestSource>(Bones()));
        ASSERT_NE(system->GetOrCreatePlayer(others.back().get()), nullptr);
    }
    Make();
    EXPECT_EQ(character->GetPlayer(), nullptr);
    EXPECT_EQ(character->AddAnimation(File("a.ant", PoseAnimation(RestLocals())).c_str()), -1);
    EXPECT_EQ(character->ReplaceAnimations(folder.Path("a.ant").c_str(), 0), kStatusFailed);
    EXPECT_EQ(character->PlayAnimation(0), kStatusFailed);
    character->MoveRoot(1, 1, 1);
    ASSERT_EQ(character->UpdateSkin(10), kStatusOk);
    // Without a player the bones stay at rest, so the update still succeeds and writes the model's
    // own position.
    ExpectNear(target->positions[4], kFixturePositions[4], 1e-4, "bind pose");
    // Order matters here: first the character, then the other sources' players through the system,
    // and the system's last count only after that, because the pointer is used in the loop.
    character.reset();
    for (auto& other : others) {
        system->DestroyPlayer(other.get());
    }
    AnimationSystem::RemoveCharacter();
}

}  // namespace
