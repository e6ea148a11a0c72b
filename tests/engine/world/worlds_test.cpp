// Worlds: creation from a box, accessors and their checks, walks, sector triangles,
// destruction of created and read worlds, plugin data, plugin registration, the owner of
// a sector, the sector pipeline, block records that cannot be had, and shutdown with
// worlds alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/pipelines.h"
#include "engine/world/meshes.h"
#include "engine/world/world_library.h"
#include "tests/engine/world/world_test_fixture.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_streams.h"

namespace {

// Each component is compared with googletest's float equality, which tolerates four units in the
// last place, so callers may pass values computed by another rounding path. The checks are
// non-fatal and a failure is reported at these lines rather than at the caller, which is why
// looping tests set a SCOPED_TRACE first.
void ExpectVec(const Vec3& actual, const Vec3& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

// Two leaves split at x = 5 (left reaches 4.5, right starts at 5.5), three materials
// (material i has red i + 1), the right leaf's materials starting at 1.
TestWorld TwoLeafWorld(uint32_t flags) {
    TestWorld world;
    // The flag is added to whatever the caller passes, so a test that passes 0 gets a world
    // without normals or texture coordinates but still with this plane layout.
    world.flags = flags | WorldFormatSeparatePlaneValues;
    world.materialCount = 3;
    world.origin = Vec3{1.0f, 2.0f, 3.0f};
    world.surface = SurfaceProperties{0.25f, 0.5f, 0.75f};
    TestLeaf left;
    left.vertices = {{1, 1, 1}, {4, 1, 1}, {1, 4, 1}};
    // Normals are signed bytes that come back divided by 128: 127 reads as 127/128, -128 as
    // exactly -1 and 64 as 0.5. Three different axes and magnitudes make a swapped vertex or
    // component show up.
    left.normals = {{{0, 0, 127, 0}}, {{-128, 0, 0, 0}}, {{0, 64, 0, 0}}};
    left.texCoords = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    // A triangle is its material followed by three vertex indices. The material counts from the
    // leaf's materialBase, so material 1 with base 0 is world material 1, whose red is 2.
    left.triangles = {{{1, 0, 1, 2}}};
    left.boxMin = {1, 1, 1};
    left.boxMax = {4, 4, 1};
    TestLeaf right;
    right.materialBase = 1;
    right.vertices = {{6, 1, 1}, {9, 1, 1}, {6, 4, 2}, {9, 4, 2}};
    // With base 1 these two triangles use world materials 1 and 2, red 2 and 3. A reader that
    // ignored the base would give red 1 and 2. The second triangle lists its vertices as 2, 1, 3,
    // so a lookup that assumed ascending order would show.
    right.triangles = {{{0, 0, 1, 2}}, {{1, 2, 1, 3}}};
    right.boxMin = {6, 1, 1};
    right.boxMax = {9, 4, 2};
    // The left and right values, 4.5 and 5.5, leave a gap around the split at 5. The leaves' own
    // boxes end at 4 and start at 6, so neither leaf reaches past its plane value.
    world.root = TestPlane(0, 5.0f, 4.5f, 5.5f, TestLeafSector(left), TestLeafSector(right));
    return world;
}

// One leaf as the root, two triangles of materials 0 and 1.
TestWorld OneLeafWorld(uint32_t flags) {
    TestWorld world;
    world.flags = flags | WorldFormatSeparatePlaneValues;
    world.materialCount = 2;
    TestLeaf leaf;
    leaf.vertices = {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}, {3, 3, 3}};
    leaf.normals = {{{0, 0, 127, 0}}, {{0, 0, 127, 0}}, {{0, 0, 127, 0}}, {{0, 0, 127, 0}}};
    leaf.texCoords = {{0.5f, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.25f}, {1.0f, 1.0f}};
    // The second triangle takes vertices 1, 3, 2. Its middle corner is therefore (3, 3, 3) with
    // texture coordinates (1, 1), and its last corner has v 0.25; the tests of triangle 1 rely on
    // this order.
    leaf.triangles = {{{0, 0, 1, 2}}, {{1, 1, 3, 2}}};
    leaf.boxMin = {2, 2, 2};
    leaf.boxMax = {3, 3, 3};
    world.root = TestLeafSector(leaf);
    return world;
}

// The red byte that tells the builder's materials apart.
int MaterialRed(const Material* material) {
    // A red byte is never negative, so -1 stands apart from every real material, and table cases
    // use it to mean that the lookup was refused.
    return material != nullptr ? MaterialGetColor(material)->red : -1;
}

// ---------------------------------------------------------------------------------------
// Creation

struct CreateCase {
    const char* name;
    BBox box;  // max, min
};

// With L the length of the box's diagonal, the world's origin is L minus the box's minimum, which
// moves the minimum to (L, L, L). For the first box the edges are 12, 16 and 24, so L is the root
// of 976, about 31.24; the origin is about (33.24, 27.24, 25.24) and the shifted maximum about
// (43.24, 47.24, 55.24).
TEST_F(WorldTest, CreateShiftsTheBoxToTheDiagonalsLength) {
    const CreateCase cases[] = {
        {"box", {{10, 20, 30}, {-2, 4, 6}}},
        {"point", {{3, -4, 5}, {3, -4, 5}}},
        {"below zero", {{-1, -2, -3}, {-11, -12, -13}}},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        World* world = WorldCreate(&c.box);
        ASSERT_NE(world, nullptr);
        const double dx = c.box.max.x - c.box.min.x, dy = c.box.max.y - c.box.min.y,
                     dz = c.box.max.z - c.box.min.z;
        const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
        // L, as the world chose it: the square roots are table-driven (12 bits or so).
        const float length = world->origin.x + c.box.min.x;
        // The tolerance is relative to the diagonal. For the point box both the diagonal and the
        // tolerance are 0, so there the length must be exactly 0.
        EXPECT_NEAR(length, diagonal, diagonal * 1e-3);
        ExpectVec(world->origin,
                  {length - c.box.min.x, length - c.box.min.y, length - c.box.min.z});

        const std::vector<WorldSector*> leaves = Leaves(world);
        ASSERT_EQ(leaves.size(), 1u);
        WorldSector* sector = leaves[0];
        // The root pointer refers to the sector header embedded in the leaf itself: a created
        // world has no plane above its single leaf.
        EXPECT_EQ(&sector->sector, world->root);
        EXPECT_EQ(sector->sector.type, SectorTypeLeaf);
        ExpectVec(sector->boundingBox.min, {length, length, length});
        ExpectVec(sector->boundingBox.max,
                  {world->origin.x + c.box.max.x, world->origin.y + c.box.max.y,
                   world->origin.z + c.box.max.z});
        ExpectVec(world->boundingBox.min, sector->boundingBox.min);
        ExpectVec(world->boundingBox.max, sector->boundingBox.max);
        for (float coordinate : {sector->boundingBox.min.x, sector->boundingBox.max.y})
            EXPECT_GE(coordinate, 0.0f);

        // Render order, flags, surface factors and callback each set through a setter.
        EXPECT_EQ(WorldGetChangeCount(world), 4);
        EXPECT_EQ(WorldGetRenderOrder(world), WorldRenderBackToFront);
        EXPECT_EQ(WorldGetFormatFlags(world), 0u);
        EXPECT_EQ(world->header.type, ObjectTypeWorld);
        EXPECT_EQ(world->header.privateFlags, 0);
        EXPECT_EQ(WorldGetMaterialCount(world), 0);
        EXPECT_EQ(WorldGetModelSetCount(world), 0);
        const SurfaceProperties* surface = WorldGetSurfaceProperties(world);
        EXPECT_EQ(surface->ambient + surface->second + surface->diffuse, 0.0f);
        EXPECT_EQ(WorldGetSectorRenderCallback(world), WorldRenderSectorDefault);
        // An empty leaf gets the shared empty mesh header.
        EXPECT_EQ(sector->meshHeader, MeshHeaderGetEmpty());
        EXPECT_EQ(sector->vertexCount + sector->triangleCount, 0);
        EXPECT_EQ(sector->vertices, nullptr);
        EXPECT_EQ(sector->collisionTree, nullptr);
        EXPECT_TRUE(LinkListIsEmpty(&sector->lights));
        EXPECT_TRUE(LinkListIsEmpty(&world->globalLights));
        // With no model sets the cursor rests on the list itself, so its expected value is the
        // address of a field of this same world.
        EXPECT_EQ(world->modelSetCursor, &world->modelSets);
        EXPECT_EQ(WorldDestroy(world), 1);
    }
}

// A point has a diagonal of 0, so the origin becomes the negated point, (-3, 4, -5), and adding it
// to the point gives zero on each axis. The general case above compares against a measured length;
// here the numbers are fixed.
TEST_F(WorldTest, APointBoxCollapsesTheSectorToTheOrigin) {
    const BBox box{{3, -4, 5}, {3, -4, 5}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    ExpectVec(world->origin, {-3, 4, -5});
    ExpectVec(Leaves(world)[0]->boundingBox.min, {0, 0, 0});
    ExpectVec(Leaves(world)[0]->boundingBox.max, {0, 0, 0});
    WorldDestroy(world);
}

// Every world WorldCreate makes is read back by WorldStreamRead, or WorldCreate refused its
// box (ErrorInvalidParameter, nothing made): boxes flat on x, on y and on z over a sweep of
// sizes and heights (their leaf's maximum was once computed so that it rounded below its
// minimum on the flat axis, about one box in twenty on each), a point, a box past 2^24,
// boxes near the float's limits (from -3e38 to 3e38 the leaf's maximum is infinite) and
// boxes that are none.
TEST_F(WorldTest, EveryCreatedWorldIsReadBackOrItsBoxRefused) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kMax = std::numeric_limits<float>::max();
    // Either accepts a world or a refusal, but not silence: a refusal must still report
    // ErrorInvalidParameter and leave nothing allocated, and a world that is made must still
    // survive being written and read.
    enum Outcome { Read, Refused, Either };
    struct Case {
        std::string name;
        BBox box;  // max, min
        Outcome outcome;
    };
    // The literals near 2^24 are rounded before the world sees them, since floats there are 2
    // apart: 16777217 becomes 16777216 and 16777219 becomes 16777220, so that box is 4 wide rather
    // than 2. From -3e38 to 3e38 the edge would be 6e38, above the largest float of about 3.4e38,
    // while the box flat at -3e38 has an edge of 0 there.
    std::vector<Case> cases = {
        {"a point", {{3, -4, 5}, {3, -4, 5}}, Read},
        {"the issue's flat box", {{1, 1, 0.3f}, {0, 0, 0.3f}}, Read},
        {"flat at x = 16777217", {{16777217.0f, 1, 1}, {16777217.0f, 0, 0}}, Read},
        {"from 16777217 to 16777219", {{16777219.0f, 1, 1}, {16777217.0f, 0, 0}}, Read},
        {"from -3e38 to 3e38", {{3e38f, 3e38f, 3e38f}, {-3e38f, -3e38f, -3e38f}}, Refused},
        {"flat at -3e38", {{1, 1, -3e38f}, {0, 0, -3e38f}}, Read},
        {"from 0 to the largest float", {{kMax, kMax, kMax}, {0, 0, 0}}, Either},
        {"from the lowest float to 0", {{0, 0, 0}, {-kMax, -kMax, -kMax}}, Either},
        {"minimum above maximum", {{0, 1, 1}, {1, 0, 0}}, Refused},
        {"a NaN", {{1, kNan, 1}, {0, 0, 0}}, Refused},
        {"an infinite maximum", {{1, 1, kInf}, {0, 0, 0}}, Refused},
        {"an infinite minimum", {{1, 1, 1}, {-kInf, 0, 0}}, Refused},
    };
    // The pointer to member lets one loop body flatten any of the three axes. Three axes, eleven
    // sizes and 101 heights give 3333 boxes on top of the twelve named ones.
    for (float Vec3::*flat : {&Vec3::x, &Vec3::y, &Vec3::z}) {
        const char* axis = flat == &Vec3::x ? "x" : flat == &Vec3::y ? "y" : "z";
        for (const float size :
             {1.0f, 2.0f, 3.0f, 7.0f, 10.0f, 33.0f, 100.0f, 333.0f, 1000.0f, 2500.0f, 5000.0f}) {
            for (int tenth = -50; tenth <= 50; ++tenth) {
                // The division is done in double and rounded to float once, giving heights from
                // -5.0 to 5.0. Most tenths, such as 0.3, have no exact float, which is what makes
                // the shifted minimum and maximum prone to rounding apart.
                const float height = static_cast<float>(tenth / 10.0);
                BBox box{{size, size, size}, {0, 0, 0}};
                // Minimum and maximum receive the same float on the chosen axis, so the box is
                // exactly flat there; the other two axes keep their span from 0 to size.
                box.max.*flat = box.min.*flat = height;
                cases.push_back({std::string("flat on ") + axis + ", " + std::to_string(size) +
                                     " at " + std::to_string(height),
                                 box, Read});
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline is taken again for each box, so a block left behind by a refusal is
        // reported under the name of the box that caused it.
        const int64_t live = LiveBlocks();
        World* world = WorldCreate(&c.box);
        if (world == nullptr) {
            EXPECT_NE(c.outcome, Read);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            EXPECT_EQ(LiveBlocks(), live);
            continue;
        }
        EXPECT_NE(c.outcome, Refused);
        // This is a reference into the created world's leaf, not a copy, so the world has to stay
        // alive until the last comparison with the box that was read back.
        const BBox& box = Leaves(world)[0]->boundingBox;
        // Equality has to pass, because flat boxes are expected to be created. A NaN makes any of
        // these comparisons false, so a leaf box with a NaN corner fails here as well.
        EXPECT_TRUE(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z);
        World* read = ReadWorld(WrittenBytes(world));
        if (read == nullptr) {
            // The failure is recorded without ending the test. The created world is destroyed by
            // hand before moving on, since the normal path below, which destroys both worlds, is
            // skipped.
            ADD_FAILURE() << "written and refused on reading: " << TakeError().code;
            WorldDestroy(world);
            continue;
        }
        // Comparing bytes is stricter than comparing floats: the round trip must keep each bit,
        // including the sign of a zero, so no tolerance hides a change in the stored values.
        EXPECT_EQ(std::memcmp(&read->origin, &world->origin, sizeof(Vec3)), 0);
        EXPECT_EQ(std::memcmp(&Leaves(read)[0]->boundingBox, &box, sizeof(BBox)), 0);
        WorldDestroy(read);
        WorldDestroy(world);
    }
}

// Surface factors that are not all finite numbers are refused (the world chunk could not
// hold them): the world keeps its factors and its change count.
TEST_F(WorldTest, SurfaceFactorsThatAreNoNumbersAreRefused) {
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    const SurfaceProperties kept{0.1f, 0.2f, 0.3f};
    // These factors are set through the setter before the count is read, so the baseline already
    // includes this change and the refusals below are expected to add nothing to it.
    WorldSetSurfaceProperties(world, &kept);
    const int32_t count = WorldGetChangeCount(world);
    for (int k = 0; k < 3; ++k) {
        for (const float value : kNoNumberFloats) {
            SCOPED_TRACE(testing::Message() << k << " " << value);
            // Starting from the accepted factors and spoiling one leaves the other two finite, so
            // each refusal is due to factor k alone. A check that looked at just the first factor
            // would fail for k = 1 and 2.
            SurfaceProperties bad = kept;
            (k == 0 ? bad.ambient : k == 1 ? bad.second : bad.diffuse) = value;
            EXPECT_EQ(WorldSetSurfaceProperties(world, &bad), nullptr);
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            EXPECT_EQ(std::memcmp(WorldGetSurfaceProperties(world), &kept, sizeof(kept)), 0);
            EXPECT_EQ(WorldGetChangeCount(world), count);
        }
    }
    WorldDestroy(world);
}

TEST_F(WorldTest, SettersAdvanceTheChangeCount) {
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    const SurfaceProperties props{0.1f, 0.2f, 0.3f};
    EXPECT_EQ(WorldSetSurfaceProperties(world, &props), world);
    EXPECT_EQ(WorldSetRenderOrder(world, WorldRenderFrontToBack), world);
    // The value passed is 0x1234, since 0x34 already contains the texture coordinate bit (4). What
    // is read back below is 0x34, so the 0x12 in the second byte is dropped.
    EXPECT_EQ(WorldSetFormatFlags(world, 0x1234 | WorldFormatTexCoords), world);
    EXPECT_EQ(WorldSetSectorRenderCallback(world, [](WorldSector* s) { return s; }), world);
    // Creation leaves the count at 4 and the four setters above add one each, which makes 8.
    // Destroying the sector meshes below counts as a further change and gives 9.
    EXPECT_EQ(WorldGetChangeCount(world), 8);
    EXPECT_FLOAT_EQ(WorldGetSurfaceProperties(world)->second, 0.2f);
    EXPECT_EQ(WorldGetRenderOrder(world), WorldRenderFrontToBack);
    // The flags keep their low byte.
    EXPECT_EQ(WorldGetFormatFlags(world), 0x34u);
    WorldDestroySectorMeshes(world);
    EXPECT_EQ(WorldGetChangeCount(world), 9);
    // After its meshes are destroyed the leaf has a null header, not the shared empty header it
    // got at creation, so code that walks a leaf's meshes has to cope with null.
    EXPECT_EQ(Leaves(world)[0]->meshHeader, nullptr);
    WorldDestroy(world);
}

// ---------------------------------------------------------------------------------------
// Checks

TEST_F(WorldTest, FunctionsCheckTheModuleAndTheirPointers) {
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    WorldSector* sector = Leaves(world)[0];
    WorldVertex out[3];
    Material* material = nullptr;
    // The shared signature lets captureless lambdas for unrelated functions sit in one table. Each
    // returns true when its function gave its own failure value, which differs: null for most, 0
    // for WorldDestroy and -1 for the material count.
    struct Call {
        const char* name;
        bool (*failed)(World* world, WorldSector* sector, WorldVertex* out, Material** material);
    };
    const Call nullCalls[] = {
        {"create", [](World*, WorldSector*, WorldVertex*,
                      Material**) { return WorldCreate(nullptr) == nullptr; }},
        {"destroy",
         [](World*, WorldSector*, WorldVertex*, Material**) { return WorldDestroy(nullptr) == 0; }},
        {"origin", [](World*, WorldSector*, WorldVertex*,
                      Material**) { return WorldGetOrigin(nullptr) == nullptr; }},
        {"surface", [](World* w, WorldSector*, WorldVertex*,
                       Material**) { return WorldSetSurfaceProperties(w, nullptr) == nullptr; }},
        {"callback",
         [](World* w, WorldSector*, WorldVertex*, Material**) {
             return WorldSetSectorRenderCallback(w, nullptr) == nullptr;
         }},
        {"material count", [](World*, WorldSector*, WorldVertex*,
                              Material**) { return WorldGetMaterialCount(nullptr) == -1; }},
        {"sector triangle",
         [](World* w, WorldSector* s, WorldVertex*, Material** m) {
             return WorldGetSectorTriangle(w, s, 0, nullptr, m) == nullptr;
         }},
        {"sector walk",
         [](World*, WorldSector*, WorldVertex*, Material**) {
             return WorldForAllWorldSectors(
                        nullptr, [](WorldSector* s, void*) { return s; }, nullptr) == nullptr;
         }},
        {"stream write", [](World* w, WorldSector*, WorldVertex*,
                            Material**) { return WorldStreamWrite(w, nullptr) == nullptr; }},
        {"stream read", [](World*, WorldSector*, WorldVertex*,
                           Material**) { return WorldStreamRead(nullptr) == nullptr; }},
    };
    // The world and sector handed to the calls are real, so in the rows that use them the null is
    // the argument at fault.
    for (const Call& call : nullCalls) {
        SCOPED_TRACE(call.name);
        EXPECT_TRUE(call.failed(world, sector, out, &material));
        EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    }
    WorldDestroy(world);
    EXPECT_EQ(WorldIsValid(world), 1);  // only the module and the pointer are looked at
    EXPECT_EQ(WorldIsValid(nullptr), 0);

    // From here on the world module is closed. The box passed to WorldCreate is still valid, so
    // the error must come from the module check, and a null pipeline is reported the same way
    // instead of passing silently.
    EngineStop();
    EXPECT_EQ(WorldIsValid(world), 0);
    EXPECT_EQ(WorldCreate(&box), nullptr);
    EXPECT_EQ(TakeError().code, ErrorModuleNotOpen);
    EXPECT_EQ(WorldGetSectorPipeline(), nullptr);
    EXPECT_EQ(TakeError().code, ErrorModuleNotOpen);
}

// ---------------------------------------------------------------------------------------
// Walks, materials and sector triangles

TEST_F(WorldTest, WalksVisitLeavesInTreeOrderAndStopWhenTold) {
    TestWorld layout = TwoLeafWorld(0);
    // Deepen the right side: the walk order is left, right-left, right-right.
    TestLeaf far = layout.root.children[1].leaf;
    // The copied leaf gets base 2, the last of the three materials, so its triangles may name
    // material 0 and nothing higher. That is why the inherited triangle with material 1 is dropped
    // in the next line: 2 + 1 would be past the list.
    far.materialBase = 2;
    far.triangles = {{{0, 0, 1, 2}}};
    // The old right leaf is read as an argument before the assignment replaces it, so it becomes
    // the left child of the new plane and the copy becomes the right one.
    layout.root.children[1] = TestPlane(4, 3.0f, layout.root.children[1], TestLeafSector(far));
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    const std::vector<WorldSector*> leaves = Leaves(world);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0]->materialBase, 0);
    EXPECT_EQ(leaves[1]->materialBase, 1);
    EXPECT_EQ(leaves[2]->materialBase, 2);

    int visits = 0;
    // A null from the callback ends the walk but is not a failure: the walk still returns the
    // world after one visit out of three leaves. A null from the walk itself is what signals a bad
    // call.
    EXPECT_EQ(WorldForAllWorldSectors(
                  world,
                  [](WorldSector*, void* data) -> WorldSector* {
                      ++*static_cast<int*>(data);
                      return nullptr;
                  },
                  &visits),
              world);
    EXPECT_EQ(visits, 1);

    std::vector<int> reds;
    // The callback records the material first and then decides whether to go on, so the one that
    // ends the walk is included: reds 1 and 2 are seen and material 3 is not.
    WorldForAllMaterials(
        world,
        [](Material* material, void* data) -> Material* {
            auto* seen = static_cast<std::vector<int>*>(data);
            seen->push_back(MaterialRed(material));
            return seen->size() < 2 ? material : nullptr;
        },
        &reds);
    EXPECT_EQ(reds, (std::vector<int>{1, 2}));

    std::vector<uint32_t> meshes;
    EXPECT_EQ(WorldSectorForAllMeshes(
                  leaves[1],
                  [](Mesh* mesh, MeshHeader*, void* data) {
                      static_cast<std::vector<uint32_t>*>(data)->push_back(mesh->indexCount);
                      return mesh;
                  },
                  &meshes),
              leaves[1]);
    EXPECT_EQ(meshes, (std::vector<uint32_t>{3, 3}));  // one triangle per material
    WorldDestroySectorMeshes(world);
    // A leaf without a mesh header yields null here, unlike the walk above, which returned the
    // leaf.
    EXPECT_EQ(WorldSectorForAllMeshes(
                  leaves[1], [](Mesh* mesh, MeshHeader*, void*) { return mesh; }, nullptr),
              nullptr);
    WorldDestroy(world);
}

TEST_F(WorldTest, GetMaterialRefusesIndicesOutsideTheList) {
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    World* created = WorldCreate(&box);
    World* read = ReadWorld(TwoLeafWorld(0));
    ASSERT_NE(created, nullptr);
    ASSERT_NE(read, nullptr);
    struct Case {
        World* world;
        int32_t index;
        int red;  // -1: refused
    };
    // The created world has no materials, so even index 0 is refused. In the read world, indices 0
    // to 2 are valid and give red index + 1, while 3, equal to the count, is the first one past
    // the end.
    const Case cases[] = {{created, -1, -1}, {created, 0, -1}, {read, -1, -1},
                          {read, 0, 1},      {read, 2, 3},     {read, 3, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Material* material = WorldGetMaterial(c.world, c.index);
        EXPECT_EQ(MaterialRed(material), c.red);
        // The error is taken on every turn, whether or not one is expected. A refused case
        // precedes an accepted one in the table, and its error would otherwise still be there when
        // ErrorNone is checked.
        const ErrorRecord error = TakeError();
        if (c.red < 0) {
            // WorldErrorIndexOutOfRange is a code of the world plugin, so it is checked together
            // with the plugin id; the number alone would not say whose error it is.
            EXPECT_EQ(error.pluginId, ErrorPluginWorld);
            EXPECT_EQ(error.code, WorldErrorIndexOutOfRange);
        } else {
            EXPECT_EQ(error.code, ErrorNone);
        }
    }
    EXPECT_EQ(WorldGetMaterialCount(read), 3);
    WorldDestroy(created);
    WorldDestroy(read);
}

TEST_F(WorldTest, SectorTrianglesGiveMaterialsPositionsNormalsAndTextureCoordinates) {
    World* world = ReadWorld(TwoLeafWorld(WorldFormatNormals | WorldFormatTexCoords));
    ASSERT_NE(world, nullptr);
    const std::vector<WorldSector*> leaves = Leaves(world);
    WorldVertex out[3];
    Material* material = nullptr;
    // Triangle 0 of the left leaf uses vertices 0, 1, 2 in order, so out[k] matches the k-th entry
    // of the builder's position, normal and texture coordinate lists.
    ASSERT_EQ(WorldGetSectorTriangle(world, leaves[0], 0, out, &material), world);
    EXPECT_EQ(MaterialRed(material), 2);  // base 0 + material 1
    ExpectVec(out[1].position, {4, 1, 1});
    ExpectVec(out[0].normal, {0, 0, 127.0f / 128});
    ExpectVec(out[1].normal, {-1, 0, 0});
    ExpectVec(out[2].normal, {0, 0.5f, 0});
    EXPECT_EQ(out[1].u, 1.0f);
    EXPECT_EQ(out[2].v, 1.0f);
    // This triangle is stored as material 1 with vertices 2, 1, 3, so the corners must come out in
    // that order: (6, 4, 2), (9, 1, 1), (9, 4, 2).
    ASSERT_EQ(WorldGetSectorTriangle(world, leaves[1], 1, out, &material), world);
    EXPECT_EQ(MaterialRed(material), 3);  // base 1 + material 1
    ExpectVec(out[0].position, {6, 4, 2});
    ExpectVec(out[1].position, {9, 1, 1});
    ExpectVec(out[2].position, {9, 4, 2});
    // A triangle outside the leaf is refused rather than read.
    EXPECT_EQ(WorldGetSectorTriangle(world, leaves[1], 2, out, &material), nullptr);
    EXPECT_EQ(TakeError().code, WorldErrorIndexOutOfRange);
    WorldDestroy(world);
}

TEST_F(WorldTest, SectorTrianglesWithoutNormalsGiveZeroNormals) {
    // The leaf in the layout does have normals, but neither set of flags asks for them, so the
    // world that is read has none. The second turn adds texture coordinates to show that the two
    // are independent.
    for (uint32_t flags : {0u, uint32_t{WorldFormatTexCoords}}) {
        SCOPED_TRACE(flags);
        World* world = ReadWorld(OneLeafWorld(flags));
        ASSERT_NE(world, nullptr);
        WorldSector* leaf = Leaves(world)[0];
        EXPECT_EQ(leaf->normals, nullptr);
        WorldVertex out[3];
        // Filling the corners with 9 first separates a field that is written from one that is left
        // alone: normals must become 0 even though the world has none, while unused texture
        // coordinates must still be 9.
        for (WorldVertex& v : out)
            v = WorldVertex{{9, 9, 9}, {9, 9, 9}, 9.0f, 9.0f};
        Material* material = nullptr;
        ASSERT_EQ(WorldGetSectorTriangle(world, leaf, 1, out, &material), world);
        EXPECT_EQ(MaterialRed(material), 2);
        for (const WorldVertex& v : out)
            ExpectVec(v.normal, {0, 0, 0});
        ExpectVec(out[1].position, {3, 3, 3});
        // Texture coordinates only with flag 4; otherwise left as they were.
        EXPECT_EQ(out[1].u, flags != 0 ? 1.0f : 9.0f);
        EXPECT_EQ(out[2].v, flags != 0 ? 0.25f : 9.0f);
        WorldDestroy(world);
    }
}

// Both shapes of a world, a single leaf at the root and two leaves under a plane, read
// without normals: the accessors, the sector getters, every triangle and the index table
// of WorldGetMaterial, each against the layout the world was written from.
TEST_F(WorldTest, SingleLeafAndTwoLevelWorldsGiveWhatTheirLayoutHolds) {
    struct Case {
        const char* name;
        TestWorld layout;
    };
    const Case cases[] = {{"single leaf", OneLeafWorld(0)}, {"two levels", TwoLeafWorld(0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers refer to leaves inside c.layout, which outlives the loop body. Their order
        // has to match the order in which Leaves returns sectors, because the two lists are
        // compared index by index.
        std::vector<const TestLeaf*> expected;  // in tree order
        if (c.layout.root.children.empty()) {
            expected = {&c.layout.root.leaf};
        } else {
            // One level of children is enough here, since both children of the two-leaf layout are
            // leaves. A deeper layout added to the table would need a recursive walk in the same
            // left-to-right order.
            for (const TestSector& child : c.layout.root.children)
                expected.push_back(&child.leaf);
        }
        World* world = ReadWorld(c.layout);
        ASSERT_NE(world, nullptr);

        EXPECT_EQ(WorldGetOrigin(world), &world->origin);
        ExpectVec(*WorldGetOrigin(world), c.layout.origin);
        // The world's box holds the leaves' boxes.
        Vec3 low = expected[0]->boxMin;
        Vec3 high = expected[0]->boxMax;
        for (const TestLeaf* leaf : expected) {
            // The expected world box is the union of the leaf boxes. For two leaves, (1, 1, 1) to
            // (4, 4, 1) and (6, 1, 1) to (9, 4, 2) give (1, 1, 1) to (9, 4, 2), which also covers
            // the gap between them.
            low = Vec3{std::min(low.x, leaf->boxMin.x), std::min(low.y, leaf->boxMin.y),
                       std::min(low.z, leaf->boxMin.z)};
            high = Vec3{std::max(high.x, leaf->boxMax.x), std::max(high.y, leaf->boxMax.y),
                        std::max(high.z, leaf->boxMax.z)};
        }
        EXPECT_EQ(WorldGetBoundingBox(world), &world->boundingBox);
        ExpectVec(world->boundingBox.min, low);
        ExpectVec(world->boundingBox.max, high);

        const std::vector<WorldSector*> leaves = Leaves(world);
        ASSERT_EQ(leaves.size(), expected.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            SCOPED_TRACE(i);
            const TestLeaf& leaf = *expected[i];
            EXPECT_EQ(WorldSectorGetVertexCount(leaves[i]), leaf.vertices.size());
            EXPECT_EQ(WorldSectorGetTriangleCount(leaves[i]), leaf.triangles.size());
            EXPECT_EQ(WorldSectorGetBoundingBox(leaves[i]), &leaves[i]->boundingBox);
            ExpectVec(leaves[i]->boundingBox.min, leaf.boxMin);
            ExpectVec(leaves[i]->boundingBox.max, leaf.boxMax);
            for (size_t t = 0; t < leaf.triangles.size(); ++t) {
                WorldVertex out[3];
                Material* material = nullptr;
                ASSERT_EQ(WorldGetSectorTriangle(world, leaves[i], static_cast<int32_t>(t), out,
                                                 &material),
                          world);
                const std::array<uint8_t, 4>& triangle = leaf.triangles[t];
                // The expected red is the leaf's base, plus the triangle's own material, plus 1
                // because reds start at 1. For triangle 1 of the right leaf that is 1 + 1 + 1 = 3.
                EXPECT_EQ(MaterialRed(material), leaf.materialBase + triangle[0] + 1);
                for (int k = 0; k < 3; ++k) {
                    // Entry 0 of a stored triangle is its material, so corner k is found at k + 1.
                    ExpectVec(out[k].position, leaf.vertices[triangle[k + 1]]);
                    ExpectVec(out[k].normal, {0, 0, 0});  // no normals in the world
                }
            }
        }

        // Indices -1 and count are refused; material i in between (red i + 1).
        const int32_t count = c.layout.materialCount;
        EXPECT_EQ(WorldGetMaterialCount(world), count);
        // The loop includes both -1 and count, so it covers each valid index and the first invalid
        // one on either side.
        for (int32_t index = -1; index <= count; ++index) {
            SCOPED_TRACE(index);
            const Material* material = WorldGetMaterial(world, index);
            const ErrorRecord error = TakeError();
            if (index < 0 || index == count) {
                EXPECT_EQ(material, nullptr);
                EXPECT_EQ(error.pluginId, ErrorPluginWorld);
                EXPECT_EQ(error.code, WorldErrorIndexOutOfRange);
            } else {
                EXPECT_EQ(MaterialRed(material), index + 1);
                EXPECT_EQ(error.code, ErrorNone);
            }
        }
        WorldDestroy(world);
    }
}

// ---------------------------------------------------------------------------------------
// Destruction, plugin data and registration

TEST_F(WorldTest, CreatedAndReadWorldsAreDestroyedWithEverythingTheyHold) {
    // The count is taken before either world exists and compared at the end, so the worlds, their
    // leaves, meshes, records and the data made by drawing must all be given back.
    const int64_t live = LiveBlocks();
    const BBox box{{4, 4, 4}, {0, 0, 0}};
    World* created = WorldCreate(&box);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(worldCounts.constructed, 1);
    EXPECT_EQ(sectorCounts.constructed, 1);
    EXPECT_EQ(WorldData(created)->mark, kCountedMark);
    EXPECT_EQ(SectorData(Leaves(created)[0])->mark, kCountedMark);

    World* read = ReadWorld(TwoLeafWorld(WorldFormatNormals | WorldFormatStrips));
    ASSERT_NE(read, nullptr);
    // A read world is marked as lying in one block, whereas a created one has no private flags.
    // Destruction has to cope with both layouts, which is why this test destroys one of each.
    EXPECT_EQ(read->header.privateFlags, WorldPrivateOneBlock);
    EXPECT_EQ(worldCounts.constructed, 2);
    // One leaf of the created world and two of the read one make three. The plane at the root of
    // the read world is not counted, so sector plugin data is constructed for leaves and not for
    // planes.
    EXPECT_EQ(sectorCounts.constructed, 3);
    for (WorldSector* leaf : Leaves(read)) {
        EXPECT_EQ(SectorData(leaf)->mark, kCountedMark);
        ASSERT_NE(leaf->meshHeader, nullptr);
        EXPECT_EQ(leaf->meshHeader->flags, MeshHeaderStrips);
    }
    // One record per world, however many sectors each holds.
    EXPECT_EQ(WorldGetMemoryBlockCount(), 2);

    // Both draw once, so that each leaf holds device data in the arena.
    for (World* world : {created, read}) {
        for (WorldSector* leaf : Leaves(world))
            EXPECT_EQ(WorldRenderSectorDefault(leaf), leaf);
    }
    // The worlds are destroyed in the reverse order of their making, so the older record has to
    // survive the removal of the newer one.
    EXPECT_EQ(WorldDestroy(read), 1);
    EXPECT_EQ(WorldDestroy(created), 1);
    EXPECT_EQ(worldCounts.destroyed, 2);
    EXPECT_EQ(sectorCounts.destroyed, 3);
    EXPECT_EQ(worldCounts.destroyedUnmarked + sectorCounts.destroyedUnmarked, 0);
    EXPECT_EQ(WorldGetMemoryBlockCount(), 0);
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(WorldTest, ARefusingPluginConstructorFailsCreateAndRead) {
    const int64_t live = LiveBlocks();
    const BBox box{{4, 4, 4}, {0, 0, 0}};
    // The bytes are built once, outside the loop, so each read below is given the same valid chunk
    // and the refusal can come from the constructor alone.
    const std::vector<uint8_t> bytes = WorldChunkBytes(TwoLeafWorld(0));
    // The first turn refuses on the world's data and the second on a sector's. The second is the
    // harder case to unwind, because other plugin data may already be constructed when the
    // sector's constructor says no.
    for (WorldPluginCounts* counts : {&worldCounts, &sectorCounts}) {
        // Resetting both counters also clears the refusal left by the previous turn, so just one
        // plugin refuses at a time.
        worldCounts = sectorCounts = WorldPluginCounts{};
        counts->refuseConstruction = true;
        EXPECT_EQ(WorldCreate(&box), nullptr);
        EXPECT_EQ(ReadWorld(bytes), nullptr);
        // What was constructed was destroyed again, and nothing stays allocated.
        EXPECT_EQ(worldCounts.constructed, worldCounts.destroyed);
        // The test demands balance rather than a fixed number, so it does not depend on how many
        // constructors ran before the one that refused.
        EXPECT_EQ(sectorCounts.constructed, sectorCounts.destroyed);
        EXPECT_EQ(WorldGetMemoryBlockCount(), 0);
        EXPECT_EQ(LiveBlocks(), live);
    }
    // The last turn leaves the sector plugin refusing. It has to be switched off before the final
    // read, which shows that the same bytes are accepted once nobody objects and that the failures
    // left no lasting state.
    worldCounts.refuseConstruction = sectorCounts.refuseConstruction = false;
    World* world = ReadWorld(bytes);
    ASSERT_NE(world, nullptr);
    WorldDestroy(world);
}

TEST_F(WorldTest, WorldPluginsRegisterOnlyBeforeTheModuleOpens) {
    // Started: the world module is open.
    EXPECT_EQ(WorldRegisterPlugin(8, 0x7F20, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TakeError().code, ErrorPluginAfterOpen);
    EXPECT_EQ(WorldRegisterPluginStream(kWorldCountingPluginId, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    // Stopped: the module is closed while the error record still exists.
    ASSERT_EQ(EngineStop(), 1);
    EXPECT_EQ(WorldRegisterPlugin(-1, 0x7F20, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    // The detail is fetched after the code has been taken, so the text must remain available
    // beyond that point.
    ErrorDetail detail{};
    ErrorGetLastDetail(&detail);
    EXPECT_STREQ(detail.text, "Invalid data block size specified");
    // The registry itself refuses once the engine is open.
    EXPECT_EQ(WorldRegisterPlugin(8, 0x7F20, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(TakeError().code, ErrorPluginAfterOpen);

    // Before EngineOpen the registration goes through, and a negative size is refused.
    EngineShutDown();
    // The start is done step by step instead of through Start, because registration has to happen
    // after the library is attached and before the engine opens.
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(WorldLibraryAttach(), 1);
    EXPECT_EQ(WorldRegisterPlugin(-1, 0x7F20, nullptr, nullptr, nullptr), -1);
    // The refused registration just above must not have claimed the id or reserved space. Plugin
    // data is placed behind the world's own struct, so the offset is at least sizeof(World).
    const int32_t offset = WorldRegisterPlugin(8, 0x7F20, nullptr, nullptr, nullptr);
    EXPECT_GE(offset, static_cast<int32_t>(sizeof(World)));
    EXPECT_EQ(WorldGetPluginOffset(0x7F20), offset);
    // This registration is the latest one, so its 8 bytes end the object: the size is its offset
    // plus 8.
    EXPECT_EQ(WorldGetObjectSize(), offset + 8);
    // The sector extension 0x50E already has an offset although this test did not register it
    // after the restart, and its data too lies behind the struct it extends.
    EXPECT_GE(WorldSectorGetPluginOffset(0x50E), static_cast<int32_t>(sizeof(WorldSector)));
}

// ---------------------------------------------------------------------------------------
// Owners of sectors

TEST_F(WorldTest, FindBySectorNamesTheOwnerOfEverySector) {
    const BBox box{{4, 4, 4}, {0, 0, 0}};
    World* created = WorldCreate(&box);
    // The read world is made between two created ones, and all three are alive together, so a
    // lookup that merely returned the newest or the first world would fail for at least one of
    // them.
    World* read = ReadWorld(TwoLeafWorld(0));
    World* other = WorldCreate(&box);
    ASSERT_NE(created, nullptr);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WorldFindBySector(Leaves(created)[0]), created);
    EXPECT_EQ(WorldFindBySector(Leaves(other)[0]), other);
    for (WorldSector* leaf : Leaves(read))
        EXPECT_EQ(WorldFindBySector(leaf), read);
    EXPECT_EQ(WorldFindBySector(read->root), read);  // a plane sector of the block
    // A pointer that belongs to no world: null, and no error.
    int foreign = 0;
    EXPECT_EQ(WorldFindBySector(&foreign), nullptr);
    EXPECT_EQ(WorldFindBySector(created), nullptr);  // a created world is not its leaf
    // One check covers both failed lookups: not finding an owner is an ordinary answer, so callers
    // must test for null and cannot rely on an error being set.
    EXPECT_EQ(TakeError().code, ErrorNone);
    WorldDestroy(created);
    WorldDestroy(read);
    WorldDestroy(other);
}

// A leaf that belongs to no world has no material list for its stored meshes to name:
// the leaf's mesh-extension callbacks fail to read and to write it, keeping nothing, and
// the leaf's writer refuses it before its first byte (it wrote the leaf's struct and arrays
// first), while a leaf of a world reads the same body.
TEST_F(WorldTest, SectorMeshCallbacksWithoutAnOwningWorldFail) {
    World* world = ReadWorld(TwoLeafWorld(0));
    ASSERT_NE(world, nullptr);
    WorldSector* owned = Leaves(world)[1];
    // The size is asked for first and passed to the write and the reads. The assertion on the
    // body's length ties the two together: the write must produce exactly as many bytes as were
    // announced.
    const int32_t size = WorldSectorMeshExtensionGetSize(owned, 0, 0);
    ASSERT_GT(size, 0);
    std::vector<uint8_t> body = WriteToMemory([&](Stream* stream) {
        return WorldSectorMeshExtensionWrite(stream, size, owned, 0, 0) == stream;
    });
    ASSERT_EQ(body.size(), static_cast<size_t>(size));

    // The struct lives on the stack and is zeroed, so it is no part of any world. Its counts and
    // meshes are taken from a real leaf, which leaves the lack of an owner as the difference that
    // matters.
    WorldSector stray{};
    stray.sector.type = SectorTypeLeaf;
    stray.vertexCount = owned->vertexCount;
    stray.triangleCount = owned->triangleCount;
    stray.meshHeader = owned->meshHeader;  // borrowed for the write
    std::vector<uint8_t> unwritten = WriteToMemory([&](Stream* stream) {
        return WorldSectorMeshExtensionWrite(stream, size, &stray, 0, 0) == nullptr;
    });
    EXPECT_TRUE(unwritten.empty());
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    // The leaf's vertices borrowed too, without its triangles (a leaf of no world has no
    // materials for them to name).
    stray.vertices = owned->vertices;
    stray.triangleCount = 0;
    stray.boundingBox = owned->boundingBox;
    // The second write goes through the leaf's whole writer. Checking that no byte came out, and
    // not just that it failed, matters because a partial leaf in a stream would leave whatever
    // follows unreadable.
    const WriteAttempt leafWrite = AttemptWrite(
        [&](Stream* stream) { return WorldSectorStreamWrite(&stray, stream, 0) != nullptr; });
    EXPECT_FALSE(leafWrite.succeeded);
    EXPECT_TRUE(leafWrite.bytes.empty()) << leafWrite.bytes.size();
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);

    // The borrowed header belongs to the other leaf and is destroyed further down, so the pointer
    // must not linger here. Starting from null also lets the check after the read show that
    // nothing was attached.
    stray.meshHeader = nullptr;
    const int64_t live = LiveBlocks();
    {
        // The reader sits in its own scope so that it is gone before the live blocks are counted
        // again.
        MemoryReader reader(body);
        EXPECT_EQ(WorldSectorMeshExtensionRead(reader.stream(), size, &stray, 0, 0), nullptr);
    }
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    EXPECT_EQ(stray.meshHeader, nullptr);
    EXPECT_EQ(LiveBlocks(), live);

    // The leaf's meshes are removed and the pointer cleared before the read. A header found
    // afterwards must therefore have come from the stored body, and no pointer to the destroyed
    // one remains.
    MeshHeaderDestroy(owned->meshHeader);
    owned->meshHeader = nullptr;
    {
        MemoryReader reader(body);
        EXPECT_EQ(WorldSectorMeshExtensionRead(reader.stream(), size, owned, 0, 0), owned);
    }
    ASSERT_NE(owned->meshHeader, nullptr);
    // The leaf's two materials, world materials 1 and 2 (base 1), one mesh each.
    ASSERT_EQ(owned->meshHeader->meshCount, 2);
    std::vector<int> reds;
    for (uint32_t m = 0; m < 2; ++m)
        reds.push_back(MaterialRed(MeshHeaderGetMeshes(owned->meshHeader)[m].material));
    // Sorting keeps the order of the meshes out of the test; what counts is that both materials
    // are named once, red 2 and red 3.
    std::sort(reds.begin(), reds.end());
    EXPECT_EQ(reds, (std::vector<int>{2, 3}));
    WorldDestroy(world);
}

// ---------------------------------------------------------------------------------------
// The sector pipeline

TEST_F(WorldTest, TheSectorPipelineIsFilledByTheDeviceAndDrawsLeaves) {
    Pipeline* pipeline = WorldGetSectorPipeline();
    ASSERT_NE(pipeline, nullptr);
    bool setUp = false;
    for (const PipelineSlotCall& call : RecordingPipelinesGet()->calls)
        setUp |= call.slot == PipelineSlot::SetupSectorPipeline && call.argument == pipeline;
    EXPECT_TRUE(setUp);
    EXPECT_NE(pipeline->stage1, nullptr);  // the device's transform
    EXPECT_NE(pipeline->stage4, nullptr);  // the library's lighting loop

    World* world = ReadWorld(TwoLeafWorld(0));
    ASSERT_NE(world, nullptr);
    WorldSector* leaf = Leaves(world)[1];
    // Earlier stage calls are dropped so that the list compared below holds those of this one
    // draw.
    RecordingPipelinesGet()->stages.clear();
    EXPECT_EQ(WorldRenderSectorDefault(leaf), leaf);
    ASSERT_NE(leaf->instancedData, nullptr);
    EXPECT_EQ(leaf->instancedData->owner, leaf);
    // The link runs both ways: the data knows its leaf and also the address of the leaf's field
    // that points to it. The leaf therefore cannot be moved in memory while it holds such data
    // without breaking that address.
    EXPECT_EQ(leaf->instancedData->ownerSlot, &leaf->instancedData);
    std::vector<int32_t> stages;
    for (const PipelineStageCall& call : RecordingPipelinesGet()->stages) {
        stages.push_back(call.stage);
        EXPECT_TRUE(call.sector);
        // Stage 0 is handed the leaf itself. The later recorded stages work on the instanced data
        // instead, so the leaf must already hold that data once stage 0 is done.
        EXPECT_EQ(call.object, call.stage == 0 ? static_cast<void*>(leaf)
                                               : static_cast<void*>(leaf->instancedData));
    }
    EXPECT_EQ(stages, (std::vector<int32_t>{0, 2, 5, 6}));
    EXPECT_EQ(PipelineGetCurrent(), nullptr);  // pushed and popped again

    // The engine's current world's callback draws through WorldSectorRender; outside a
    // render there is none.
    EXPECT_EQ(WorldSectorRender(leaf), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorNoCameraRendering);
    // The callback is a plain function pointer, so the lambda cannot capture. A static local can
    // be named inside it without a capture, which is how the drawn sector gets back to the test.
    static WorldSector* drawn = nullptr;
    WorldSetSectorRenderCallback(world, [](WorldSector* sector) { return drawn = sector; });
    // The current world is set by hand in place of a render in progress, and cleared straight
    // after the call so that the engine does not keep a pointer to the world destroyed below.
    EngineGetInstance()->currentWorld = world;
    EXPECT_EQ(WorldSectorRender(leaf), leaf);
    EngineGetInstance()->currentWorld = nullptr;
    EXPECT_EQ(drawn, leaf);
    WorldDestroy(world);
}

// ---------------------------------------------------------------------------------------
// Block records and shutdown

TEST_F(WorldTest, ABlockRecordThatCannotBeHadFailsCreateAndRead) {
    // The engine is started before the baseline and the allocation counter are read, so that its
    // own allocations are in neither the difference checked nor the budget set below.
    Start(WorldTestStart{true});
    const BBox box{{4, 4, 4}, {0, 0, 0}};
    const std::vector<uint8_t> bytes = WorldChunkBytes(TwoLeafWorld(0));
    const int64_t live = LiveBlocks();
    CountingMemory* memory = CountingMemoryGet();
    // Create: the world and its leaf are allocated, then the record.
    memory->failAfter = memory->allocations + 2;
    EXPECT_EQ(WorldCreate(&box), nullptr);
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    memory->failAfter = -1;
    // Read: the block, then the record.
    {
        std::vector<uint8_t> copy = bytes;
        MemoryReader reader(copy);
        // The chunk is found before the failure is armed, so whatever the reader needs for itself
        // does not use up the single allocation allowed to WorldStreamRead.
        ASSERT_TRUE(reader.FindChunk(ChunkTypeWorld));
        memory->failAfter = memory->allocations + 1;
        EXPECT_EQ(WorldStreamRead(reader.stream()), nullptr);
        EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
        // Failing is switched off again as soon as the error has been taken; otherwise the
        // WorldCreate at the end of the test would fail too.
        memory->failAfter = -1;
    }
    EXPECT_EQ(WorldGetMemoryBlockCount(), 0);
    // No plugin constructor has run, so the record is obtained before plugin data is constructed
    // and a failure at that point has no destructors to call.
    EXPECT_EQ(worldCounts.constructed + sectorCounts.constructed, 0);
    EXPECT_EQ(LiveBlocks(), live);
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    WorldDestroy(world);
}

TEST_F(WorldTest, StoppingTheEngineDestroysTheWorldsStillAlive) {
    Start(WorldTestStart{true});
    const BBox box{{4, 4, 4}, {0, 0, 0}};
    // The pointer is not kept, so nothing in the test can destroy this world: stopping the engine
    // has to find it by itself.
    ASSERT_NE(WorldCreate(&box), nullptr);
    TestWorld layout = TwoLeafWorld(WorldFormatNormals | WorldFormatPreLitColours);
    // The left leaf is given a collision tree, and the layout has normals and prelit colours, so
    // the world that the engine destroys holds more than the bare minimum of a leaf.
    layout.root.children[0].leaf.collisionTree = {0, 0, 0, 1, 0, 0};
    World* read = ReadWorld(layout);
    ASSERT_NE(read, nullptr);
    for (WorldSector* leaf : Leaves(read))
        WorldRenderSectorDefault(leaf);
    ASSERT_EQ(EngineStop(), 1);
    // Equality alone would also hold if nothing had been constructed, so the count of 2 below
    // shows that both worlds really took part.
    EXPECT_EQ(worldCounts.destroyed, worldCounts.constructed);
    EXPECT_EQ(sectorCounts.destroyed, sectorCounts.constructed);
    EXPECT_EQ(worldCounts.constructed, 2);
    EngineShutDown();
    // The comparison is with 0 and not with a baseline: after the shutdown neither the worlds nor
    // the engine itself may hold a block.
    EXPECT_EQ(LiveBlocks(), 0);
}

}  // namespace
