// The world stream: round trips that are fixed points, what the writer puts in the
// struct and the leaf chunks, stored meshes kept, plane values, large finite reals,
// hostile files one field at a time (every real among them), streams that cannot tell
// their size, and truncation at every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/frames.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"
#include "tests/engine/world/world_test_fixture.h"
#include "tests/support/memory_streams.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/mesh_decode.h"
#include "tests/support/world/world_streams.h"

namespace {

// Chunk header fields.
constexpr size_t kSize = 4, kVersion = 8;

// The first byte of a triangle is its material, counted from materialBase, and the other three are
// vertex numbers. With materialBase 1 the triangles' materials 0, 1, 0 become world materials 1,
// 2, 1, so a leaf built here needs materialBase + 2 materials in its world. Later tests lean on
// the 4 vertices, the 3 triangles and the box from x0 to x0 + 3, so a change here moves their
// bounds as well.
TestLeaf FlatLeaf(int32_t materialBase, float x0) {
    TestLeaf leaf;
    leaf.materialBase = materialBase;
    // Three corners lie at z 1 and the last at z 2, which is why the box written by hand below
    // reaches from 1 to 2 on z.
    leaf.vertices = {{x0, 1, 1}, {x0 + 3, 1, 1}, {x0, 4, 1}, {x0 + 3, 4, 2}};
    leaf.normals = {{{0, 0, 127, 0}}, {{0, 0, 127, 0}}, {{1, 2, 3, 0}}, {{-4, -5, -6, 0}}};
    leaf.colours = {{{255, 0, 0, 255}}, {{0, 255, 0, 255}}, {{0, 0, 255, 128}}, {{9, 9, 9, 9}}};
    leaf.texCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    leaf.triangles = {{{0, 0, 1, 2}}, {{1, 2, 1, 3}}, {{0, 1, 3, 2}}};
    leaf.boxMin = {x0, 1, 1};
    leaf.boxMax = {x0 + 3, 4, 2};
    return leaf;
}

// A collision tree whose largest node is 9 (30 bytes) over 4 vertices and 3 triangles:
// interior nodes 1 (x), 2 (y) and 4 (z), leaves 3, 5, 8 and 9.
std::vector<uint8_t> ThirtyByteTree() {
    // Node i takes the three bytes from 3 * i, and its children are nodes 2 * i and 2 * i + 1, so
    // the largest node decides the length: (9 + 1) * 3 = 30. Slot 0 and nodes 6 and 7 stay zero;
    // the last two would lie under node 3, which is a leaf, so no walk reaches them.
    std::vector<uint8_t> tree(30, 0);
    const auto node = [&tree](int i, uint8_t head, uint8_t vertex, uint8_t first) {
        tree[3 * i] = head;
        tree[3 * i + 1] = vertex;
        tree[3 * i + 2] = first;
    };
    // The top bit of the head marks an interior node and the bits of 0x60 give its split axis: 0
    // for x, 0x20 for y, 0x40 for z. The second byte is the split vertex, which has to be below
    // the leaf's 4 vertices.
    node(1, 0x80 | 1, 0, 0);
    node(2, 0x80 | 0x20, 1, 1);
    // In a leaf node the head is the number of triangles and the third byte the first of them, so
    // node 3 holds triangles 1 and 2. First plus count must not pass the 3 triangles: node 9, with
    // first 2 and count 1, ends exactly at 3.
    node(3, 2, 0, 1);
    node(4, 0x80 | 0x40, 3, 0);
    node(5, 1, 0, 2);
    node(8, 0, 0, 0);
    node(9, 1, 0, 2);
    return tree;
}

// Two leaves under a plane at x = 5; three materials; the right leaf's materials from 1.
TestWorld TwoLeaves(uint32_t flags) {
    // The separate plane values bit is added whatever the caller passes, so the plane's 4.5 and
    // 5.5 count as its side values. A test that wants them ignored has to set the flags again on
    // the result.
    TestWorld world;
    world.flags = flags | WorldFormatSeparatePlaneValues;
    world.materialCount = 3;
    world.origin = Vec3{-10.0f, 0.5f, 7.0f};
    world.surface = SurfaceProperties{0.25f, 0.5f, 0.75f};
    // The leaves span x 1 to 4 and x 6 to 9, on either side of the plane. Three materials are the
    // fewest that serve both: the right leaf's base 1 plus its highest triangle material 1 gives
    // 2, the last in the list.
    world.root = TestPlane(0, 5.0f, 4.5f, 5.5f, TestLeafSector(FlatLeaf(0, 1)),
                           TestLeafSector(FlatLeaf(1, 6)));
    return world;
}

// Two materials are just enough for a FlatLeaf with base 0, whose triangles name materials 0 and
// 1. A leaf with a higher base needs materialCount raised.
TestWorld WithRoot(TestSector root) {
    TestWorld world;
    world.materialCount = 2;
    world.root = std::move(root);
    return world;
}

// Holds the two checks that many tests share. A world that ReadWorld returns belongs to the test,
// which has to destroy it, or the live block counts no longer match.
class WorldStreamTest : public WorldTest {
  protected:
    // Read -> write -> read -> write: the two writes are the same bytes. The first
    // written bytes, or empty.
    std::vector<uint8_t> ExpectFixedPoint(const std::vector<uint8_t>& bytes) {
        // The input is not compared with what is written, because the writer may lay the same
        // world out differently, for one by adding the separate plane values flag. From the first
        // write on the bytes have to stay the same.
        World* first = ReadWorld(bytes);
        EXPECT_NE(first, nullptr);
        if (first == nullptr)
            return {};
        const std::vector<uint8_t> written = WrittenBytes(first);
        // The size word at offset 4 counts what follows the 12 byte chunk header.
        // WorldStreamGetSize leaves the header out too, so both need 12 added to match the bytes
        // written.
        EXPECT_EQ(WordAt(written, 4) + 12, written.size());
        EXPECT_EQ(WorldStreamGetSize(first) + 12, written.size());
        World* second = ReadWorld(written);
        EXPECT_NE(second, nullptr);
        if (second != nullptr) {
            EXPECT_EQ(WrittenBytes(second), written);
            WorldDestroy(second);
        }
        WorldDestroy(first);
        return written;
    }
    // A world's chunk that reads: null and a clean slate.
    void ExpectRefused(const std::vector<uint8_t>& bytes, int64_t live) {
        // The caller takes live before the read and starts the plugin counters level, by setting
        // them to zero, or the checks below compare the wrong things. The read's error is left in
        // place for the caller to take.
        EXPECT_EQ(ReadWorld(bytes), nullptr);
        EXPECT_EQ(WorldGetMemoryBlockCount(), 0);
        EXPECT_EQ(worldCounts.constructed, worldCounts.destroyed);
        EXPECT_EQ(sectorCounts.constructed, sectorCounts.destroyed);
        EXPECT_EQ(worldCounts.destroyedUnmarked + sectorCounts.destroyedUnmarked, 0);
        EXPECT_EQ(LiveBlocks(), live);
    }
};

// ---------------------------------------------------------------------------------------
// Round trips

TEST_F(WorldStreamTest, RoundTripsAreFixedPointsForEveryLayout) {
    struct Case {
        const char* name;
        TestWorld world;
    };
    TestWorld collision = TwoLeaves(WorldFormatNormals);
    // ThirtyByteTree refers to vertices up to 3 and triangles up to 2, so it suits a FlatLeaf and
    // no smaller leaf.
    collision.root.children[0].leaf.collisionTree = ThirtyByteTree();
    TestLeaf empty;
    // A leaf without vertices still stores a box, and the reader holds it to the same rule as any
    // other: no minimum above its maximum.
    empty.boxMin = {1, 1, 1};
    empty.boxMax = {2, 2, 2};
    TestLeaf emptyWithTree = empty;
    // Two nodes of three bytes: slot 0, and a root node 1 that is a leaf node with no triangles,
    // the only kind that fits a leaf without any.
    emptyWithTree.collisionTree = {0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"flags 0", TwoLeaves(0)},
        {"flags 4", TwoLeaves(WorldFormatTexCoords)},
        {"flags 8", TwoLeaves(WorldFormatPreLitColours)},
        {"flags 16", TwoLeaves(WorldFormatNormals)},
        {"flags 4|8|16",
         TwoLeaves(WorldFormatTexCoords | WorldFormatPreLitColours | WorldFormatNormals)},
        {"flags 1|4", TwoLeaves(WorldFormatStrips | WorldFormatTexCoords)},
        {"root leaf", WithRoot(TestLeafSector(FlatLeaf(0, 1)))},
        {"empty leaf",
         WithRoot(TestPlane(4, 3.0f, TestLeafSector(empty), TestLeafSector(FlatLeaf(0, 1))))},
        {"empty leaf with a tree", WithRoot(TestLeafSector(emptyWithTree))},
        {"collision tree", collision},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the first read, so the check at the end of the case covers that world and
        // the two that ExpectFixedPoint reads.
        const int64_t live = LiveBlocks();
        WorldChunkFields fields;
        const std::vector<uint8_t> bytes = WorldChunkBytes(c.world, &fields);
        World* world = ReadWorld(bytes);
        ASSERT_NE(world, nullptr);
        // What the reader kept.
        EXPECT_EQ(WorldGetFormatFlags(world), c.world.flags & 0xFF);
        EXPECT_EQ(WorldGetRenderOrder(world), WorldRenderBackToFront);
        EXPECT_EQ(WorldGetChangeCount(world), 0);
        EXPECT_EQ(world->origin.x, c.world.origin.x);
        EXPECT_EQ(world->origin.z, c.world.origin.z);
        EXPECT_EQ(world->surfaceProperties.diffuse, c.world.surface.diffuse);
        EXPECT_EQ(WorldGetMaterialCount(world), c.world.materialCount);
        const bool strips = (c.world.flags & WorldFormatStrips) != 0;
        // No layout here stores a mesh, yet each leaf has a header after reading, even one with no
        // triangles: the reader builds what is not stored. The strips bit of the world's flags
        // decides which kind it builds.
        for (WorldSector* leaf : Leaves(world)) {
            ASSERT_NE(leaf->meshHeader, nullptr);
            EXPECT_EQ(leaf->meshHeader->flags, strips ? MeshHeaderStrips : 0u);
        }
        WorldDestroy(world);

        const std::vector<uint8_t> written = ExpectFixedPoint(bytes);
        ASSERT_FALSE(written.empty());
        // The struct: the same totals as the builder's, and the flags with 0x40000000.
        for (size_t field = WorldStructRootIsLeaf; field < WorldStructFlags; field += 4)
            EXPECT_EQ(WordAt(written, 24 + field), WordAt(bytes, 24 + field)) << field;
        // A world in memory keeps only the low byte of the flags. The writer adds the separate
        // plane values bit itself and writes both side values, so a file that came in without the
        // bit goes out with it, and the second write then agrees with the first.
        EXPECT_EQ(WordAt(written, 24 + WorldStructFlags),
                  (c.world.flags & 0xFF) | WorldFormatSeparatePlaneValues);
        // The root chunk follows the material list.
        const size_t root = 24 + 52 + 12 + WordAt(written, 24 + 52 + kSize);
        // The world's header and its struct's header take 12 bytes each, which gives 24. The
        // struct body is 52 more, and the material list's 12 byte header comes before its body,
        // whose size is read from that header. A leaf at the root is chunk 9 and a plane chunk 10.
        EXPECT_EQ(WordAt(written, root), c.world.root.children.empty() ? 9u : 10u);
        EXPECT_EQ(LiveBlocks(), live);
    }
}

// A writer writes only what its reader reads: every real of a world (origin, surface
// factors, a plane's values, a leaf's box, vertices and texture coordinates, a material's
// factors) that is not a finite number, a leaf box whose minimum lies above its maximum, and
// a leaf without an array its flags name (the chunk's layout follows them), are refused by
// WorldStreamWrite before a byte of the world, with the reader's error; the leaf and plane
// writers refuse theirs alike. Random finite values of every
// magnitude in all of them are written and read back bit for bit.
TEST_F(WorldStreamTest, WritersRefuseWhatTheReaderRefusesAndKeepEveryFiniteReal) {
    World* world = ReadWorld(TwoLeaves(WorldFormatTexCoords));
    ASSERT_NE(world, nullptr);
    // TwoLeaves puts a plane at the root with a leaf on each side, which is what makes these casts
    // hold. Bad values are set through these pointers in memory, because the reader would refuse a
    // file that held them.
    auto* plane = reinterpret_cast<PlaneSector*>(world->root);
    auto* left = reinterpret_cast<WorldSector*>(plane->left);
    auto* right = reinterpret_cast<WorldSector*>(plane->right);
    using RealOf = float& (*)(World*, PlaneSector*, WorldSector*, WorldSector*);
    // Each row finds its real from the pointers handed in, so the same table reaches a field in
    // the world being written and, in the random rounds, the same field in the world read back.
    // Rows for a last vertex use vertexCount - 1, so a check that stopped early would miss them.
    const struct {
        const char* name;
        RealOf at;
    } fields[] = {
        {"origin x",
         [](World* w, PlaneSector*, WorldSector*, WorldSector*) -> float& { return w->origin.x; }},
        {"origin z",
         [](World* w, PlaneSector*, WorldSector*, WorldSector*) -> float& { return w->origin.z; }},
        {"ambient",
         [](World* w, PlaneSector*, WorldSector*, WorldSector*) -> float& {
             return w->surfaceProperties.ambient;
         }},
        {"diffuse",
         [](World* w, PlaneSector*, WorldSector*, WorldSector*) -> float& {
             return w->surfaceProperties.diffuse;
         }},
        {"plane value",
         [](World*, PlaneSector* p, WorldSector*, WorldSector*) -> float& { return p->value; }},
        {"plane left value",
         [](World*, PlaneSector* p, WorldSector*, WorldSector*) -> float& { return p->leftValue; }},
        {"plane right value",
         [](World*, PlaneSector* p, WorldSector*, WorldSector*) -> float& {
             return p->rightValue;
         }},
        {"left box min x",
         [](World*, PlaneSector*, WorldSector* l, WorldSector*) -> float& {
             return l->boundingBox.min.x;
         }},
        {"left box max y",
         [](World*, PlaneSector*, WorldSector* l, WorldSector*) -> float& {
             return l->boundingBox.max.y;
         }},
        {"right box max z",
         [](World*, PlaneSector*, WorldSector*, WorldSector* r) -> float& {
             return r->boundingBox.max.z;
         }},
        {"right last vertex x",
         [](World*, PlaneSector*, WorldSector*, WorldSector* r) -> float& {
             return r->vertices[r->vertexCount - 1].x;
         }},
        {"right last vertex z",
         [](World*, PlaneSector*, WorldSector*, WorldSector* r) -> float& {
             return r->vertices[r->vertexCount - 1].z;
         }},
        {"right last u",
         [](World*, PlaneSector*, WorldSector*, WorldSector* r) -> float& {
             return r->texCoords[r->vertexCount - 1].x;
         }},
        {"right last v",
         [](World*, PlaneSector*, WorldSector*, WorldSector* r) -> float& {
             return r->texCoords[r->vertexCount - 1].y;
         }},
        {"last material's second factor",
         [](World* w, PlaneSector*, WorldSector*, WorldSector*) -> float& {
             return w->materials.array[w->materials.count - 1]->surfaceProperties.second;
         }},
    };
    // The bytes of the untouched world. Comparing with them after the refusals shows that each
    // field was put back and that a refused write left the world as it was.
    const std::vector<uint8_t> kept = WrittenBytes(world);
    auto expectRefused = [&](const char* what) {
        SCOPED_TRACE(what);
        // An empty result is the point here: a check made while writing would have left at least
        // the world's chunk header in the stream.
        const WriteAttempt whole = AttemptWrite(
            [&](Stream* stream) { return WorldStreamWrite(world, stream) != nullptr; });
        EXPECT_FALSE(whole.succeeded);
        EXPECT_TRUE(whole.bytes.empty()) << whole.bytes.size();
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    };
    for (const auto& field : fields) {
        float& real = field.at(world, plane, left, right);
        const float before = real;
        // Only one field is bad at a time, and it is put back before the next row, so a refusal
        // can be laid to the field and value in the trace.
        for (const float value : kNoNumberFloats) {
            real = value;
            expectRefused((std::string(field.name) + " " + std::to_string(value)).c_str());
        }
        real = before;
    }
    // A leaf box whose minimum lies above its maximum.
    left->boundingBox.min.y = left->boundingBox.max.y + 1.0f;
    expectRefused("left box upside down");
    // FlatLeaf's box runs from y 1 to y 4, so the maximum less 3 is the old minimum.
    left->boundingBox.min.y = left->boundingBox.max.y - 3.0f;
    // Only the pointer is taken away. The leaf still counts 4 vertices and the world's flags still
    // promise a texture coordinate for each, so a writer that went by the flags alone would read
    // through null.
    Vec2* const texCoords = right->texCoords;
    right->texCoords = nullptr;
    expectRefused("right leaf without the texture coordinates its flags name");
    right->texCoords = texCoords;
    // The leaf and plane writers refuse before their own first byte.
    right->vertices[0].y = std::numeric_limits<float>::infinity();
    // The infinity is in the right leaf. The leaf writer meets it in its own arrays, while the
    // plane writer has to look through its children before it writes its own header.
    for (const bool leafWriter : {true, false}) {
        SCOPED_TRACE(leafWriter ? "leaf writer" : "plane writer");
        const WriteAttempt attempt = AttemptWrite([&](Stream* stream) {
            return leafWriter ? WorldSectorStreamWrite(right, stream, WorldGetFormatFlags(world)) !=
                                    nullptr
                              : PlaneSectorStreamWrite(plane, stream, WorldGetFormatFlags(world)) !=
                                    nullptr;
        });
        EXPECT_FALSE(attempt.succeeded);
        EXPECT_TRUE(attempt.bytes.empty());
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    }
    // 1 is the y that FlatLeaf gives its first vertex; the comparison with kept fails unless
    // exactly that value is back.
    right->vertices[0].y = 1.0f;
    EXPECT_EQ(WrittenBytes(world), kept);

    // A fixed seed gives the same values on each run, so the round named in a failure can be met
    // again.
    KorvelSrand(2107);
    for (int round = 0; round < 20; ++round) {
        for (const auto& field : fields)
            field.at(world, plane, left, right) = RandomFiniteFloat();
        // Each box's minimum below its maximum on every axis, as a box must be.
        for (WorldSector* leaf : {left, right}) {
            // The table sets only some of the box corners, so a random left minimum x can land
            // above the maximum beside it, and the writer would refuse the world. Swapping the
            // pair restores the order without new values. The comparison below reads the fields
            // after the swap, so it still compares like with like.
            for (float Vec3::*axis : {&Vec3::x, &Vec3::y, &Vec3::z}) {
                float& low = leaf->boundingBox.min.*axis;
                float& high = leaf->boundingBox.max.*axis;
                if (low > high)
                    std::swap(low, high);
            }
        }
        World* read = ReadWorld(WrittenBytes(world));
        ASSERT_NE(read, nullptr) << round;
        auto* readPlane = reinterpret_cast<PlaneSector*>(read->root);
        auto* readLeft = reinterpret_cast<WorldSector*>(readPlane->left);
        auto* readRight = reinterpret_cast<WorldSector*>(readPlane->right);
        for (const auto& field : fields) {
            // The comparison is on bits because == takes -0 and 0 as equal and would hide a lost
            // sign.
            EXPECT_EQ(std::bit_cast<uint32_t>(field.at(read, readPlane, readLeft, readRight)),
                      std::bit_cast<uint32_t>(field.at(world, plane, left, right)))
                << round << " " << field.name;
        }
        WorldDestroy(read);
    }
    WorldDestroy(world);
}

// A writer writes every index its reader bounds as the reader takes it (the shared rules of
// platform/base/world_file_rules.h): a leaf triangle's vertex and material, a plane's axis, a
// leaf's collision tree (a split vertex, a node's triangles, a split axis), the depth of the
// tree, and a leaf's stored mesh header (a vertex index, a material, the flags and the index
// counts: the mesh extension's own rules). Each field just inside its bound is written and
// read back equal (the written bytes a fixed point); just past it, the world, plane and leaf
// writers refuse it before a byte with the reader's error, and an earlier file written over
// stays whole. Each of these was written and then refused by the reader (a mesh's material
// outside the list: read back as another).
TEST_F(WorldStreamTest, EachIndexIsWrittenJustInsideItsBoundAndRefusedJustPastIt) {
    // Three materials; the right leaf's from 1; four vertices and three triangles a leaf; the
    // left leaf with a collision tree.
    TestWorld layout = TwoLeaves(WorldFormatTexCoords);
    layout.root.children[0].leaf.collisionTree = ThirtyByteTree();
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    auto* plane = reinterpret_cast<PlaneSector*>(world->root);
    auto* left = reinterpret_cast<WorldSector*>(plane->left);
    auto* right = reinterpret_cast<WorldSector*>(plane->right);
    // A byte view of the tree inside the world, edited in place by the rows: for node n, tree[3 *
    // n] is the head, the next byte the split vertex and the one after it the first triangle.
    auto* tree = reinterpret_cast<uint8_t*>(left->collisionTree);
    // A tree whose interior nodes run from node 1 to the last node whose children are nodes
    // (1, 3, 7, ..., 63, with 126 and 127), or past it (1, 2, 4, ..., 64).
    std::vector<uint8_t> chain(CollisionBlockBytes, 0);
    // Going to the right child visits 1, 3, 7, 15, 31, 63; going to the left visits 1, 2, 4, up to
    // 64. Node 127 is the last that fits, since its three bytes end at 384, the size of a tree's
    // block in a file, while node 64 would need children 128 and 129. The chain is cleared and
    // filled in place, so a pointer returned earlier shows the tree of the latest call.
    const auto longTree = [&chain](bool past) {
        std::fill(chain.begin(), chain.end(), 0);
        for (uint32_t node = 1; node <= (past ? 64u : 63u); node = 2 * node + (past ? 0 : 1))
            chain[3 * node] = 0x80;
        return reinterpret_cast<CollisionTree*>(chain.data());
    };
    // The deepest tree the reader takes, and one plane sector more above it.
    TestSector deepest = TestLeafSector(FlatLeaf(0, 1));
    for (int depth = 0; depth < WorldMaxPlaneDepth; ++depth)
        deepest = TestPlane(8, 1.0f, std::move(deepest), TestLeafSector(TestLeaf{}));
    World* deep = ReadWorld(WithRoot(std::move(deepest)));
    ASSERT_NE(deep, nullptr);
    // One plane on top of a tree that is already at the limit, with that tree as both children.
    // Its left pointer doubles as the saved root, which the row's set and restore go back to. This
    // sector is a local variable, so deep->root must point away from it again before deep is
    // destroyed.
    PlaneSector above{{8}, 1.0f, deep->root, deep->root, 1.0f, 1.0f};

    // A row moves one field: set(false) gives it the last value allowed, set(true) the first one
    // refused, and restore the value it had. The loop calls them in that order, and rows share
    // their worlds, so a row that restored too little would disturb the rows after it.
    struct Row {
        std::string name;
        std::function<void(bool past)> set;  // the field just inside its bound, or just past
        std::function<void()> restore;
        World* world;
        WorldSector* leaf;  // the leaf holding the field, or null for a plane's
    };
    // These are references into the leaves' own arrays, so the rows change the world itself. The
    // values are copied out next, before any row runs, for restore to put back.
    uint8_t& rightVertex = right->triangles[2].vertex2;
    uint8_t& leftVertex = left->triangles[0].vertex0;
    uint8_t& rightMaterial = right->triangles[1].material;
    const uint8_t vertexWas = rightVertex, leftVertexWas = leftVertex, materialWas = rightMaterial;
    const uint16_t baseWas = left->materialBase;
    // In order: the split vertex of node 4, the first triangle of node 9 and the head of node 2.
    const uint8_t splitWas = tree[3 * 4 + 1], firstWas = tree[3 * 9 + 2], headWas = tree[3 * 2];
    // The right leaf's mesh header as built: lists, one mesh a material (world materials 1
    // and 2), in its extension chunk; the rows change its first mesh, not of the last.
    MeshHeader* mesh = right->meshHeader;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->flags, 0u);
    // FlatLeaf's triangle materials 0, 1, 0 on base 1 make two meshes: world material 1 with two
    // triangles, 6 indices, and world material 2 with one triangle, 3 indices.
    ASSERT_EQ(mesh->meshCount, 2);
    Mesh& firstMesh = MeshHeaderGetMeshes(mesh)[0];
    // The material row moves the first mesh to the world's last material. If it had that one
    // already, the inside half of the row would change nothing.
    ASSERT_NE(firstMesh.material, WorldGetMaterial(world, 2));
    const Mesh firstMeshWas = firstMesh;
    const uint16_t firstIndexWas = firstMesh.indices[0];
    const uint32_t totalWas = mesh->totalIndexCount;
    // A good material that is in no world's list, so the writer has no number to write for it.
    Material* stranger = MaterialCreate();
    ASSERT_NE(stranger, nullptr);
    // A material's bound is a sum. On the right leaf base 1 plus triangle material 1 gives 2, the
    // last of three, and 1 + 2 gives 3, one too many. The left leaf's triangles go up to 1, so its
    // base may be 1 but not 2. Where the inside value is the one the world has already, set(false)
    // just checks a plain write.
    const Row rows[] = {
        {"a triangle's vertex (4 vertices)", [&](bool past) { rightVertex = past ? 4 : 3; },
         [&] { rightVertex = vertexWas; }, world, right},
        {"a triangle's first vertex (4 vertices)", [&](bool past) { leftVertex = past ? 4 : 3; },
         [&] { leftVertex = leftVertexWas; }, world, left},
        {"a triangle's material (base 1 of 3)", [&](bool past) { rightMaterial = past ? 2 : 1; },
         [&] { rightMaterial = materialWas; }, world, right},
        {"a leaf's material base (triangle materials to 1, of 3)",
         [&](bool past) { left->materialBase = past ? 2 : 1; },
         [&] { left->materialBase = baseWas; }, world, left},
        {"a plane's axis 8, then 12", [&](bool past) { plane->sector.type = past ? 12 : 8; },
         [&] { plane->sector.type = 0; }, world, nullptr},
        {"a plane's axis 4, then 1", [&](bool past) { plane->sector.type = past ? 1 : 4; },
         [&] { plane->sector.type = 0; }, world, nullptr},
        {"a split vertex (4 vertices)", [&](bool past) { tree[3 * 4 + 1] = past ? 4 : 3; },
         [&] { tree[3 * 4 + 1] = splitWas; }, world, left},
        {"a node's triangles (3 triangles)", [&](bool past) { tree[3 * 9 + 2] = past ? 3 : 2; },
         [&] { tree[3 * 9 + 2] = firstWas; }, world, left},
        {"a split axis z, then 3",
         [&](bool past) { tree[3 * 2] = past ? 0x80 | 0x60 : 0x80 | 0x40; },
         [&] { tree[3 * 2] = headWas; }, world, left},
        {"an interior node at 63, then at 64",
         [&](bool past) { left->collisionTree = longTree(past); },
         [&] { left->collisionTree = reinterpret_cast<CollisionTree*>(tree); }, world, left},
        {"a tree 63 plane sectors deep, then 64",
         [&](bool past) { deep->root = past ? &above.sector : above.left; },
         [&] { deep->root = above.left; }, deep, nullptr},
        {"a mesh's vertex index (4 vertices)",
         [&](bool past) { firstMesh.indices[0] = past ? 4 : 3; },
         [&] { firstMesh.indices[0] = firstIndexWas; }, world, right},
        {"a mesh's material, the world's last, then one not in its list",
         [&](bool past) { firstMesh.material = past ? stranger : WorldGetMaterial(world, 2); },
         [&] { firstMesh.material = firstMeshWas.material; }, world, right},
        {"a mesh header's flags, strips, then 2",
         [&](bool past) { mesh->flags = past ? 2 : MeshHeaderStrips; }, [&] { mesh->flags = 0; },
         world, right},
        {"a list's index count, whole triangles, then one index short",
         [&](bool past) {
             // The mesh's count and the header's total drop together, so the sum still agrees and
             // only the rule of whole triangles is broken: 6 indices become 5.
             firstMesh.indexCount = firstMeshWas.indexCount - (past ? 1 : 0);
             mesh->totalIndexCount = totalWas - (past ? 1 : 0);
         },
         [&] {
             firstMesh.indexCount = firstMeshWas.indexCount;
             mesh->totalIndexCount = totalWas;
         },
         world, right},
        {"a mesh header's total, the meshes' sum, then one more",
         [&](bool past) { mesh->totalIndexCount = totalWas + (past ? 1 : 0); },
         [&] { mesh->totalIndexCount = totalWas; }, world, right},
    };
    // The world's writer is tried on each row. The plane's joins in for rows on the shared world,
    // since its root plane holds both leaves, and the leaf's where the row names a leaf. The call
    // comes after set(true), so the pointers taken here are those of the changed world.
    const auto writers = [&](const Row& row) {
        std::vector<std::pair<const char*, std::function<bool(Stream*)>>> all = {
            {"world", [&](Stream* s) { return WorldStreamWrite(row.world, s) != nullptr; }}};
        auto* root = reinterpret_cast<PlaneSector*>(row.world->root);
        if (row.world == world)
            all.push_back({"plane", [=](Stream* s) {
                               // root is local to the enclosing lambda, which has returned by the
                               // time this writer runs, so it is captured by value.
                               return PlaneSectorStreamWrite(root, s, WorldGetFormatFlags(world)) !=
                                      nullptr;
                           }});
        if (row.leaf != nullptr)
            all.push_back({"leaf", [&](Stream* s) {
                               return WorldSectorStreamWrite(row.leaf, s,
                                                             WorldGetFormatFlags(world)) != nullptr;
                           }});
        return all;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The inside value is checked first. If it were refused too, the refusals that follow
        // would say nothing about where the bound lies.
        row.set(false);
        const std::vector<uint8_t> written = WrittenBytes(row.world);
        World* read = ReadWorld(written);
        EXPECT_NE(read, nullptr) << "written inside its bound, and refused";
        if (read != nullptr) {
            EXPECT_EQ(WrittenBytes(read), written);
            WorldDestroy(read);
        } else {
            // The failed read's error is taken here so that the refusals below are held to their
            // own.
            TakeError();
        }
        row.set(true);
        for (const auto& [name, write] : writers(row)) {
            SCOPED_TRACE(name);
            const WriteAttempt attempt = AttemptWrite(write);
            EXPECT_FALSE(attempt.succeeded);
            EXPECT_TRUE(attempt.bytes.empty()) << attempt.bytes.size();
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            // The first part writes nothing and reports success, so the refusal comes at the very
            // start of the new file. The file that was at the path before must still be whole.
            const RefusedFileWrite file =
                WriteThenRefuseInAFile([](Stream*) { return true; }, write);
            EXPECT_TRUE(file.refused);
            EXPECT_TRUE(file.earlierKept);
        }
        row.restore();
    }
    // Every field as it was: the world writes and reads again.
    World* again = ReadWorld(WrittenBytes(world));
    EXPECT_NE(again, nullptr);
    if (again != nullptr)
        WorldDestroy(again);
    // Rows have pointed a mesh at this material and deep's root at the plane on the stack. Both
    // were restored in the loop, and have to be before these three go.
    MaterialDestroy(stranger);
    WorldDestroy(deep);
    WorldDestroy(world);
}

// The writer holds a world to the block its reader would read it into (WorldStreamMaxBlockBytes,
// through the reader's own reckoning of the block): a tree of leaves of 4,096 vertices with
// every array, enough of them to pass the cap, is refused before a byte, where two of the
// same leaves are written and read back. (The world just inside the cap is not written here:
// it takes 256 MB each way.)
TEST_F(WorldStreamTest, AWorldWhoseBlockPassesTheReadersCapIsRefused) {
    const uint32_t flags = WorldFormatNormals | WorldFormatPreLitColours | WorldFormatTexCoords;
    TestLeaf full;
    constexpr uint32_t kVertices = 4096;
    full.vertices.assign(kVertices, Vec3{1, 1, 1});
    // All the vertices share one point, so a box with equal corners holds them.
    full.boxMin = full.boxMax = {1, 1, 1};
    TestWorld layout = WithRoot(TestLeafSector(full));
    layout.flags = flags | WorldFormatSeparatePlaneValues;
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    // The root that belongs to the world. The trees put in its place below are the test's own
    // storage, so this one has to be back before WorldDestroy.
    Sector* const own = world->root;
    // Copies of the leaf's record (its arrays shared) under plane sectors, without a mesh.
    const uint64_t leafBytes = uint64_t{kVertices} * (12 + 4 + 4 + 8);
    // A leaf's arrays take 4096 * 28 = 114,688 bytes. The cap divided by that, plus one, is the
    // least number of leaves whose vertex arrays alone pass it; for a cap of 256 MiB that is 2,340
    // + 1 = 2,341.
    const size_t past = static_cast<size_t>(WorldStreamMaxBlockBytes / leafBytes + 1);
    const auto objectSize = static_cast<size_t>(WorldSectorGetObjectSize());
    std::vector<std::unique_ptr<uint64_t[]>> copies;
    // Joining n leaves takes n - 1 planes, so the vector is large enough from the start and does
    // not grow. It must not: the sectors point at each other inside it, and tree() holds a
    // reference to an entry while its inner calls take further ones.
    std::vector<PlaneSector> planes(past);
    size_t planesUsed = 0;
    // Halving the count at each plane keeps the tree shallow: 2,341 leaves lie at most 12 planes
    // down. The limit on depth is far off, so a refusal can only come from the size.
    const std::function<Sector*(size_t)> tree = [&](size_t leaves) -> Sector* {
        if (leaves == 1) {
            // Storage in 64-bit words gives the copied record the alignment that its pointers
            // need, and the extra word covers a size that is not a multiple of 8. The blocks stay
            // where they are when the vector of owners grows, so the leaf pointers handed out
            // remain good.
            copies.push_back(std::make_unique<uint64_t[]>(objectSize / 8 + 1));
            std::memcpy(copies.back().get(), own, objectSize);
            auto* leaf = reinterpret_cast<WorldSector*>(copies.back().get());
            leaf->meshHeader = nullptr;
            return &leaf->sector;
        }
        PlaneSector& plane = planes[planesUsed++];
        plane = PlaneSector{{0}, 1.0f, tree(leaves / 2), tree(leaves - leaves / 2), 1.0f, 1.0f};
        return &plane.sector;
    };
    // Two copies are written and read first to show that the copied records themselves are
    // acceptable, which leaves their number as the reason for the later refusal.
    world->root = tree(2);
    const std::vector<uint8_t> two = WrittenBytes(world);
    World* read = ReadWorld(two);
    EXPECT_NE(read, nullptr);
    if (read != nullptr) {
        EXPECT_EQ(Leaves(read).size(), 2u);
        EXPECT_EQ(Leaves(read)[1]->vertexCount, kVertices);
        WorldDestroy(read);
    }
    // The two-leaf tree is freed while world->root still points into it, so nothing may look at
    // the world until tree(past) has replaced the root.
    copies.clear();
    planesUsed = 0;
    world->root = tree(past);
    const WriteAttempt attempt =
        AttemptWrite([&](Stream* s) { return WorldStreamWrite(world, s) != nullptr; });
    EXPECT_FALSE(attempt.succeeded);
    EXPECT_TRUE(attempt.bytes.empty()) << attempt.bytes.size();
    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    world->root = own;
    WorldDestroy(world);
}

// A writer that refuses part way through a file marks its stream, so that its caller's plain
// close gives the file up: the earlier file stays at its path byte for byte, and the close
// answers 0 with ErrorStreamWrite, after the refusal's own error. Each chunk writer of the
// world library and the core, a good world written first. A close used to put the chunks
// written before the refusal over the earlier file.
TEST_F(WorldStreamTest, AWriterRefusingPartWayThroughAFileLeavesTheEarlierFile) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const BBox box{{4.0f, 3.0f, 2.0f}, {1.0f, 1.0f, 1.0f}};
    // The world called good is written ahead of each refusal, so the file has whole chunks in it
    // when the writer gives up. The others get their bad values below, directly in memory.
    World* good = WorldCreate(&box);
    World* noNumber = WorldCreate(&box);
    World* upsideDown = WorldCreate(&box);
    World* twoLeaves = ReadWorld(TwoLeaves(WorldFormatTexCoords));
    Material* material = MaterialCreate();
    Geometry* geometry = GeometryCreateEmpty(1.0f);
    Light* light = LightCreate(LightTypePoint);
    const Vec3 place{1.0f, 2.0f, 3.0f};
    ModelSet* set = ModelSetCreateSphere(&place, 1.0f);
    Frame* frame = FrameCreate();
    Image* image = ImageCreate(2, 2, 32);  // no pixels: nothing its reader could read
    ASSERT_TRUE(good && noNumber && upsideDown && twoLeaves && material && geometry && light &&
                set && frame && image);
    noNumber->surfaceProperties.ambient = nan;
    // A world from WorldCreate has a single leaf as its root, so this cast holds; the world read
    // from TwoLeaves has a plane there instead.
    auto* leaf = reinterpret_cast<WorldSector*>(upsideDown->root);
    leaf->boundingBox.min.y = leaf->boundingBox.max.y + 1.0f;
    auto* plane = reinterpret_cast<PlaneSector*>(twoLeaves->root);
    plane->value = nan;
    material->surfaceProperties.diffuse = nan;
    MaterialList materials;
    MaterialListInit(&materials);
    ASSERT_EQ(MaterialListAppendMaterial(&materials, material), 0);
    // A NaN with its sign turned is still not a number, so the check may not rest on one bit
    // pattern.
    geometry->morphTargets[0].boundingSphere.radius = -nan;
    light->radius = std::numeric_limits<float>::infinity();
    FrameGetMatrix(ModelSetGetFrame(set))->pos.y = nan;
    FrameGetMatrix(frame)->at.z = -std::numeric_limits<float>::infinity();
    // Built from a frame that the model set does not use. The list therefore serves twice: for its
    // own infinity, and as the list that lacks the model instance's frame.
    FrameList frames{};
    ASSERT_NE(FrameListBuild(&frames, frame), nullptr);
    // The bad value comes second, so a writer that put out reals as it checked them would already
    // have written the first.
    const float reals[2] = {1.0f, nan};

    const struct {
        const char* name;
        std::function<bool(Stream*)> refused;
        uint32_t code;
    } rows[] = {
        {"world", [&](Stream* s) { return WorldStreamWrite(noNumber, s) != nullptr; },
         ErrorInvalidParameter},
        {"world with a leaf upside down",
         [&](Stream* s) { return WorldStreamWrite(upsideDown, s) != nullptr; },
         ErrorInvalidParameter},
        {"leaf sector", [&](Stream* s) { return WorldSectorStreamWrite(leaf, s, 0) != nullptr; },
         ErrorInvalidParameter},
        {"plane sector",
         [&](Stream* s) {
             return PlaneSectorStreamWrite(plane, s, WorldGetFormatFlags(twoLeaves)) != nullptr;
         },
         ErrorInvalidParameter},
        {"material", [&](Stream* s) { return MaterialStreamWrite(material, s) != nullptr; },
         ErrorInvalidParameter},
        {"material list",
         [&](Stream* s) { return MaterialListStreamWrite(&materials, s) != nullptr; },
         ErrorInvalidParameter},
        {"geometry", [&](Stream* s) { return GeometryStreamWrite(geometry, s) != nullptr; },
         ErrorInvalidParameter},
        {"light", [&](Stream* s) { return LightStreamWrite(light, s) != nullptr; },
         ErrorInvalidParameter},
        {"model set", [&](Stream* s) { return ModelSetStreamWrite(set, s) != nullptr; },
         ErrorInvalidParameter},
        {"model instance outside the frames given",
         [&](Stream* s) {
             return ModelInstanceStreamWrite(InstancesOf(set)[0], &frames, s) != nullptr;
         },
         ErrorInvalidParameter},
        {"frame list", [&](Stream* s) { return FrameListStreamWrite(&frames, s) != nullptr; },
         ErrorInvalidParameter},
        {"real array",
         [&](Stream* s) { return StreamWriteRealArray(s, reals, sizeof(reals)) != nullptr; },
         ErrorInvalidParameter},
        {"image", [&](Stream* s) { return ImageStreamWrite(image, s) != nullptr; },
         ErrorInvalidImage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The result keeps the steps apart: whether the good world was written, whether the row's
        // writer refused and with which error, and what the close then answered. The refusal and
        // the close each have an error of their own, and both are checked.
        const RefusedFileWrite left = WriteThenRefuseInAFile(
            [&](Stream* s) { return WorldStreamWrite(good, s) != nullptr; }, row.refused);
        EXPECT_TRUE(left.firstWritten);
        EXPECT_TRUE(left.refused);
        EXPECT_EQ(left.refusal.code, row.code);
        EXPECT_EQ(left.closed, 0);
        EXPECT_EQ(left.closing.code, ErrorStreamWrite);
        EXPECT_TRUE(left.earlierKept) << "the close put what was written over the earlier file";
    }

    FrameListDestroy(&frames);
    FrameDestroy(frame);
    ImageDestroy(image);
    ModelSetDestroy(set);
    LightDestroy(light);
    GeometryDestroy(geometry);
    MaterialListDeinit(&materials);
    MaterialDestroy(material);
    for (World* world : {good, noNumber, upsideDown, twoLeaves})
        WorldDestroy(world);
}

TEST_F(WorldStreamTest, EmptyLeavesHaveNoArraysInTheirStruct) {
    TestLeaf empty;
    TestLeaf withTree;
    // Slot 0 and a root leaf node with no triangles, 6 bytes in all.
    withTree.collisionTree = {0, 0, 0, 0, 0, 0};
    for (const TestLeaf& leaf : {empty, withTree}) {
        World* world = ReadWorld(WithRoot(TestLeafSector(leaf)));
        ASSERT_NE(world, nullptr);
        const std::vector<uint8_t> written = WrittenBytes(world);
        const size_t root = 24 + 52 + 12 + WordAt(written, 24 + 52 + kSize);
        // A leaf's struct has 44 bytes before its arrays, and with no vertices or triangles that
        // is all of it. A tree adds its full 384 byte block however short it is, so 6 bytes of
        // tree give 44 + 384 = 428.
        EXPECT_EQ(WordAt(written, root + 12 + kSize), leaf.collisionTree.empty() ? 44u : 428u);
        // A count of zero leaves the pointer null rather than at some place in the block, so code
        // that walks a leaf has to go by the counts.
        EXPECT_EQ(Leaves(world)[0]->vertices, nullptr);
        EXPECT_EQ(Leaves(world)[0]->triangles, nullptr);
        WorldDestroy(world);
    }
}

TEST_F(WorldStreamTest, ACreatedWorldWritesOneEmptyLeaf) {
    const BBox box{{10, 20, 30}, {-2, 4, 6}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    const std::vector<uint8_t> written = WrittenBytes(world);
    const size_t s = 24;
    EXPECT_EQ(WordAt(written, s + WorldStructRootIsLeaf), 1u);
    EXPECT_EQ(WordAt(written, s + WorldStructPlaneCount), 0u);
    EXPECT_EQ(WordAt(written, s + WorldStructLeafCount), 1u);
    EXPECT_EQ(WordAt(written, s + WorldStructTotalTriangles), 0u);
    EXPECT_EQ(WordAt(written, s + WorldStructTotalVertices), 0u);
    // The file holds the origin negated, so the word is compared with -origin.x. The reader turns
    // the sign back, which is why origin.y below is compared as it is.
    EXPECT_EQ(WordAt(written, s + WorldStructOrigin), FloatBits(-world->origin.x));
    World* read = ReadWorld(written);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->origin.y, world->origin.y);
    EXPECT_EQ(read->boundingBox.max.z, world->boundingBox.max.z);
    EXPECT_EQ(WrittenBytes(read), written);
    WorldDestroy(read);
    WorldDestroy(world);
}

TEST_F(WorldStreamTest, AThirtyByteTreeTakesThirtyTwoBytesAndWritesAZeroPaddedBlock) {
    TestWorld layout = TwoLeaves(0);
    layout.root.children[0].leaf.collisionTree = ThirtyByteTree();
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    const std::vector<WorldSector*> leaves = Leaves(world);
    ASSERT_NE(leaves[0]->collisionTree, nullptr);
    EXPECT_EQ(leaves[1]->collisionTree, nullptr);
    // The size is found by walking the tree and not from a stored length: the largest node reached
    // is 9, so it is 10 * 3 = 30. Null counts as no tree and gives 0.
    EXPECT_EQ(CollisionTreeGetSize(leaves[0]->collisionTree), 30u);
    EXPECT_EQ(CollisionTreeGetSize(nullptr), 0u);
    // The next leaf is carved right after the 32 bytes the tree took.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(leaves[1]) -
                  reinterpret_cast<uint8_t*>(leaves[0]->collisionTree),
              32);
    EXPECT_EQ(std::memcmp(leaves[0]->collisionTree, ThirtyByteTree().data(), 30), 0);

    const std::vector<uint8_t> written = WrittenBytes(world);
    // The struct's total is what the trees take in the reader's block, 30 rounded up to 32, and
    // not the 384 bytes that a tree takes in the file.
    EXPECT_EQ(WordAt(written, 24 + WorldStructCollisionBytes), 32u);
    // The root plane follows the material list; its left leaf follows the plane's struct.
    const size_t root = 88 + WordAt(written, 76 + kSize);
    // The plane chunk's header takes 12 bytes, its struct's header 12 and the struct's body 24;
    // the left child's chunk starts straight after.
    const size_t leaf = root + 12 + 12 + 24;
    ASSERT_EQ(WordAt(written, leaf), 9u);
    // With flags 0 the only arrays are 4 vertices of 12 bytes and 3 triangles of 4, so the struct
    // is 44 + 48 + 12 + 384 = 488 bytes.
    ASSERT_EQ(WordAt(written, leaf + 12 + kSize), 44u + 4 * 12 + 3 * 4 + 384);
    // The written block: the tree, then zeros to 384 bytes.
    const size_t block = leaf + 24 + 44 + 4 * 12 + 3 * 4;
    EXPECT_TRUE(std::equal(written.begin() + static_cast<long>(block),
                           written.begin() + static_cast<long>(block + 30),
                           ThirtyByteTree().begin()));
    EXPECT_EQ(std::count(written.begin() + static_cast<long>(block + 32),
                         written.begin() + static_cast<long>(block + 384), 0),
              352);
    WorldDestroy(world);
}

TEST_F(WorldStreamTest, AStoredMeshIsKeptWithoutARebuild) {
    TestWorld layout = TwoLeaves(0);
    // An order no build makes: one strip over all three triangles' vertices, material 2.
    layout.root.children[1].leaf.extension =
        MeshSubChunk(MeshHeaderStrips, {{2, {3, 2, 1, 0}}, {1, {0, 1, 2}}});
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    const MeshHeader* header = Leaves(world)[1]->meshHeader;
    ASSERT_NE(header, nullptr);
    // The world's flags ask for lists, so the strips flag can only have come from the stored
    // header. A rebuild would have given 0.
    EXPECT_EQ(header->flags, MeshHeaderStrips);
    ASSERT_EQ(header->meshCount, 2);
    EXPECT_EQ(header->totalIndexCount, 7u);
    EXPECT_EQ(MeshIndices(header, 0), (std::vector<uint16_t>{3, 2, 1, 0}));
    EXPECT_EQ(MeshIndices(header, 1), (std::vector<uint16_t>{0, 1, 2}));
    // The stored numbers are places in the world's material list, without the leaf's base. Were
    // base 1 added, the 2 stored here would become 3 and pass the end of the list.
    EXPECT_EQ(MeshHeaderGetMeshes(header)[0].material, WorldGetMaterial(world, 2));
    EXPECT_EQ(MeshHeaderGetMeshes(header)[1].material, WorldGetMaterial(world, 1));
    // The other leaf was built, as lists.
    EXPECT_EQ(Leaves(world)[0]->meshHeader->flags, 0u);
    // The stored header and the built one each have their own serial, so the two leaves can be
    // told apart by it.
    EXPECT_NE(Leaves(world)[0]->meshHeader->serial, header->serial);
    // Written back as stored, and read again as stored.
    const std::vector<uint8_t> written = WrittenBytes(world);
    World* again = ReadWorld(written);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(MeshIndices(Leaves(again)[1]->meshHeader, 0), (std::vector<uint16_t>{3, 2, 1, 0}));
    WorldDestroy(again);
    WorldDestroy(world);
}

TEST_F(WorldStreamTest, PlanesWithoutSeparateValuesUseThePlaneValueForBoth) {
    // The flags are set after TwoLeaves because it adds the separate values bit itself. The side
    // values 4.5 and 5.5 are in the layout both times; without the bit the reader passes over them
    // and takes the plane's own 5.
    for (uint32_t flags : {0u, uint32_t{WorldFormatSeparatePlaneValues}}) {
        TestWorld layout = TwoLeaves(0);
        layout.flags = flags;
        World* world = ReadWorld(layout);
        ASSERT_NE(world, nullptr);
        const auto* plane = reinterpret_cast<const PlaneSector*>(world->root);
        EXPECT_EQ(plane->sector.type, 0);
        EXPECT_EQ(plane->value, 5.0f);
        EXPECT_EQ(plane->leftValue, flags != 0 ? 4.5f : 5.0f);
        EXPECT_EQ(plane->rightValue, flags != 0 ? 5.5f : 5.0f);
        // The world's box holds both leaves.
        EXPECT_EQ(world->boundingBox.min.x, 1.0f);
        // 9 is the right leaf's far side, 6 + 3, and the 1 above is the left leaf's near side.
        EXPECT_EQ(world->boundingBox.max.x, 9.0f);
        WorldDestroy(world);
    }
}

// A finite real does what the file says however large, and a box may be flat. A plane of
// a file without separate side values has its side fields unread: whatever they hold is
// no damage.
TEST_F(WorldStreamTest, FiniteRealsReadAsTheFileSaysHoweverLarge) {
    TestWorld layout = TwoLeaves(WorldFormatTexCoords);
    // 3e38 is not far below the largest float, about 3.4e38, so adding or subtracting two such
    // values can overflow to infinity. Checks on them have to look at each value by itself.
    layout.origin = Vec3{3e38f, -3e38f, 0.0f};
    layout.root.value = -3e38f;
    TestLeaf& left = layout.root.children[0].leaf;
    left.vertices[0] = Vec3{3e38f, -3e38f, 1.0f};
    left.texCoords[0] = Vec2{-3e38f, 3e38f};
    left.boxMin = Vec3{-3e38f, 1.0f, 1.0f};
    // On x the box is 6e38 wide, more than a float can hold, so its corners can be compared but
    // not subtracted. On y they are equal, which the rule of minimum not above maximum allows.
    left.boxMax = Vec3{3e38f, 1.0f, 2.0f};  // flat on y
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->origin.x, 3e38f);
    EXPECT_EQ(world->origin.y, -3e38f);
    EXPECT_EQ(reinterpret_cast<const PlaneSector*>(world->root)->value, -3e38f);
    const WorldSector* leaf = Leaves(world)[0];
    EXPECT_EQ(leaf->vertices[0].x, 3e38f);
    EXPECT_EQ(leaf->vertices[0].y, -3e38f);
    EXPECT_EQ(leaf->texCoords[0].x, -3e38f);
    EXPECT_EQ(leaf->boundingBox.max.y, leaf->boundingBox.min.y);
    // -3e38 is in the left leaf's box but is the x of none of its vertices, so the world's box is
    // made from the stored boxes and not from the vertices.
    EXPECT_EQ(world->boundingBox.min.x, -3e38f);
    EXPECT_EQ(world->boundingBox.max.x, 3e38f);
    WorldDestroy(world);

    layout = TwoLeaves(0);
    layout.flags = 0;
    WorldChunkFields fields;
    std::vector<uint8_t> bytes = WorldChunkBytes(layout, &fields);
    // planes[0] is where the plane's chunk starts, and kStructBodyAfterChunk steps over that
    // header and the struct's own. The side fields are in the struct whether or not the flag is
    // set, so there is something to overwrite here.
    const size_t sides = fields.planes[0] + kStructBodyAfterChunk;
    SetWordAt(bytes, sides + PlaneStructLeftValue, FloatBits(std::nanf("")));
    SetWordAt(bytes, sides + PlaneStructRightValue,
              FloatBits(-std::numeric_limits<float>::infinity()));
    world = ReadWorld(bytes);
    ASSERT_NE(world, nullptr);
    // 5 is the plane's value, so the side fields were not looked at. With the flag set the same
    // bytes would be refused.
    EXPECT_EQ(reinterpret_cast<const PlaneSector*>(world->root)->leftValue, 5.0f);
    EXPECT_EQ(reinterpret_cast<const PlaneSector*>(world->root)->rightValue, 5.0f);
    WorldDestroy(world);
}

TEST_F(WorldStreamTest, TheWorldsExtensionCarriesItsPluginData) {
    World* world = ReadWorld(TwoLeaves(0));
    ASSERT_NE(world, nullptr);
    // The value lives in data that a plugin keeps with the world, not in the world's struct, so it
    // can only reach the second world through the extension chunk.
    WorldData(world)->streamed = 0x1234;
    World* read = ReadWorld(WrittenBytes(world));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(WorldData(read)->streamed, 0x1234u);
    EXPECT_EQ(WorldData(read)->mark, kCountedMark);
    WorldDestroy(read);
    WorldDestroy(world);
}

TEST_F(WorldStreamTest, TheDeepestTreeTheWalksHoldReads) {
    // 63 plane sectors on the way to the deepest leaf.
    TestSector root = TestLeafSector(FlatLeaf(0, 1));
    // Each turn makes the tree so far the left child of a new plane and adds an empty leaf on the
    // right. The leaf made first ends up deepest, and 63 planes give 63 + 1 leaves.
    for (int depth = 0; depth < WorldMaxPlaneDepth; ++depth)
        root = TestPlane(8, 1.0f, std::move(root), TestLeafSector(TestLeaf{}));
    World* world = ReadWorld(WithRoot(std::move(root)));
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(Leaves(world).size(), static_cast<size_t>(WorldMaxPlaneDepth + 1));
    WorldDestroy(world);
}

// ---------------------------------------------------------------------------------------
// Hostile files

// Each total of the world struct must be backed by the bytes it needs in the file (a
// leaf chunk at least 80, a plane chunk 48, a vertex 12 plus its flagged arrays, a
// triangle 4, the collision bytes as stated): the least value that the rest of the file
// cannot back is refused before anything is allocated; one less reads (a block larger
// than the tree needs is no fault).
TEST_F(WorldStreamTest, EachTotalIsHeldToTheBytesItNeedsInTheFile) {
    TestWorld layout =
        TwoLeaves(WorldFormatTexCoords | WorldFormatPreLitColours | WorldFormatNormals);
    // The tree makes the collision total more than zero, so the sum of what is needed has a share
    // from each of the five totals.
    layout.root.children[0].leaf.collisionTree = ThirtyByteTree();
    const std::vector<uint8_t> bytes = WorldChunkBytes(layout);
    const size_t ws = 24;                                 // the world struct's body
    const uint64_t remaining = bytes.size() - (ws + 52);  // what follows the struct
    struct Total {
        const char* name;
        size_t field;
        uint64_t bytesEach;
    };
    const Total totals[] = {
        {"leaves", WorldStructLeafCount, 80},
        {"planes", WorldStructPlaneCount, 48},
        {"vertices", WorldStructTotalVertices, 12 + 4 + 4 + 8},
        {"triangles", WorldStructTotalTriangles, 4},
        {"collision bytes", WorldStructCollisionBytes, 1},
    };
    // Before the collision bytes this comes to 2 * 80 + 1 * 48 + 8 * 28 + 6 * 4 = 456. The sum has
    // to be within the file as built, or every case below would be refused for the wrong reason.
    uint64_t needed = 0;
    for (const Total& total : totals)
        needed += WordAt(bytes, ws + total.field) * total.bytesEach;
    ASSERT_LE(needed, remaining);
    const int64_t live = LiveBlocks();
    for (const Total& total : totals) {
        SCOPED_TRACE(total.name);
        const uint64_t others = needed - WordAt(bytes, ws + total.field) * total.bytesEach;
        // The other totals keep their share, and the division gives how many items fit into what
        // is left; one more is the least that does not. If 100 bytes were left for vertices of 28,
        // then 3 would fit with 84 and 4 would need 112.
        const uint64_t least = (remaining - others) / total.bytesEach + 1;
        std::vector<uint8_t> unbacked = bytes;
        SetWordAt(unbacked, ws + total.field, static_cast<uint32_t>(least));
        // The counters start again from zero so that a world from an earlier case, or one left
        // over from a failed check, does not upset this comparison.
        worldCounts = sectorCounts = WorldPluginCounts{};
        ExpectRefused(unbacked, live);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter);

        std::vector<uint8_t> backed = bytes;
        SetWordAt(backed, ws + total.field, static_cast<uint32_t>(least - 1));
        World* world = ReadWorld(backed);
        EXPECT_NE(world, nullptr);
        if (world != nullptr)
            WorldDestroy(world);
        EXPECT_EQ(LiveBlocks(), live);
    }
}

TEST_F(WorldStreamTest, MalformedFilesFailCleanly) {
    // The left leaf has a collision tree and the right one a stored mesh, so each kind of data is
    // there to be damaged. Edits find their place through WorldChunkFields, whose offsets are
    // filled in as the bytes are built.
    TestWorld base =
        TwoLeaves(WorldFormatTexCoords | WorldFormatPreLitColours | WorldFormatNormals);
    base.root.children[0].leaf.collisionTree = ThirtyByteTree();
    base.root.children[1].leaf.extension = MeshSubChunk(0, {{1, {0, 1, 2}}});
    using Edit = std::function<void(std::vector<uint8_t>&, const WorldChunkFields&)>;
    // The first leaf's struct body, triangles and collision block.
    const auto leafStruct = [](const WorldChunkFields& f, size_t i) {
        return f.leaves[i] + kStructBodyAfterChunk;
    };
    // Offsets up to the end of the world struct are the same in any layout, so these edits take a
    // plain number. What comes later moves with the material list and has to be found through the
    // fields.
    const auto word = [](size_t offset, uint32_t value) -> Edit {
        return
            [=](std::vector<uint8_t>& b, const WorldChunkFields&) { SetWordAt(b, offset, value); };
    };
    const size_t ws = 24;  // the world struct's body
    // A case either changes the bytes of a good world through edit or, where edit is null, brings
    // a world that is already wrong as laid out.
    struct Case {
        std::string name;
        Edit edit;
        uint32_t code;  // 0: any failure
        TestWorld world;
    };
    // The <= gives one plane more than WorldMaxPlaneDepth, 64 where 63 is the most that reads.
    const auto deep = [] {
        TestSector root = TestLeafSector(FlatLeaf(0, 1));
        for (int depth = 0; depth <= WorldMaxPlaneDepth; ++depth)
            root = TestPlane(8, 1.0f, std::move(root), TestLeafSector(TestLeaf{}));
        return WithRoot(std::move(root));
    };
    TestWorld secondMesh = base;
    // Puts the same stored mesh into the extension a second time. The range comes from base's
    // vector and not from the one that grows, because insert may not be given iterators into its
    // own vector.
    secondMesh.root.children[1].leaf.extension.insert(
        secondMesh.root.children[1].leaf.extension.end(),
        base.root.children[1].leaf.extension.begin(), base.root.children[1].leaf.extension.end());
    TestWorld meshBeyondLeaf = base;
    meshBeyondLeaf.root.children[1].leaf.extension = MeshSubChunk(0, {{1, {0, 1, 4}}});
    TestWorld meshLength = base;
    // The word at offset 4 is the sub-chunk's size. It is changed alone, so it no longer agrees
    // with the mesh that follows.
    SetWordAt(meshLength.root.children[1].leaf.extension, 4, 20);
    TestWorld interiorAt64 = base;
    {
        // Nodes 0 to 64 take 65 * 3 = 195 bytes. The last interior node, 64, would have its
        // children at 128 and 129, beyond the 128 nodes that a 384 byte block holds.
        std::vector<uint8_t> tree(65 * 3, 0);
        for (int i = 1; i <= 64; i *= 2)
            tree[3 * i] = 0x80;  // a chain of interior nodes 1, 2, 4, ..., 64
        interiorAt64.root.children[0].leaf.collisionTree = tree;
    }
    TestWorld worldPluginData = base;
    worldPluginData.extension = {0x11, 0x7F, 0, 0, 3, 0, 0, 0, 3, 3, 0, 0, 1, 2, 3};

    // Each case is built from its own world into its own bytes, so their order does not matter and
    // one can be added anywhere.
    std::vector<Case> cases = {
        {"negative total", word(ws + WorldStructTotalTriangles, 0xFFFFFFFF), ErrorInvalidParameter,
         base},
        {"vertices far beyond the file", word(ws + WorldStructTotalVertices, 1u << 30),
         ErrorInvalidParameter, base},
        {"leaves far beyond the file", word(ws + WorldStructLeafCount, 0x7FFFFFFF),
         ErrorInvalidParameter, base},
        {"planes far beyond the file", word(ws + WorldStructPlaneCount, 1u << 24),
         ErrorInvalidParameter, base},
        {"collision bytes far beyond", word(ws + WorldStructCollisionBytes, 1u << 28),
         ErrorInvalidParameter, base},
        {"vertex total too small", word(ws + WorldStructTotalVertices, 0), ErrorInvalidParameter,
         base},
        {"leaf total too small", word(ws + WorldStructLeafCount, 0), ErrorInvalidParameter, base},
        {"world struct version 0x300", word(12 + kVersion, 0x300), ErrorChunkVersion, base},
        {"world struct version 0x304", word(12 + kVersion, 0x304), ErrorChunkVersion, base},
        {"material list version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.materialList + kVersion, 0x304);
         },
         ErrorChunkVersion, base},
        {"plane version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.planes[0] + kVersion, 0x300);
         },
         ErrorChunkVersion, base},
        {"plane struct version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.planes[0] + 12 + kVersion, 0x304);
         },
         ErrorChunkVersion, base},
        {"leaf version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.leaves[1] + kVersion, 0x300);
         },
         ErrorChunkVersion, base},
        {"leaf struct version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.leaves[0] + 12 + kVersion, 0x304);
         },
         ErrorChunkVersion, base},
        {"leaf extension version",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.leafExtensions[1] + kVersion, 0x300);
         },
         ErrorChunkVersion, base},
        {"plane axis 12",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, f.planes[0] + kStructBodyAfterChunk + PlaneStructType, 12);
         },
         ErrorInvalidParameter, base},
        {"negative triangle count",
         [&](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // As a signed number this is -1, which a check against an upper bound alone would let
             // by.
             SetWordAt(b, leafStruct(f, 1) + LeafStructTriangleCount, 0xFFFFFFFF);
         },
         ErrorInvalidParameter, base},
        {"vertex count 65536",
         [&](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, leafStruct(f, 1) + LeafStructVertexCount, 65536);
         },
         ErrorInvalidParameter, base},
        {"material base 65536",
         [&](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // The base is kept in 16 bits in memory, where 65536 would turn into 0, a base that
             // fits. The check therefore has to come before the value is narrowed.
             SetWordAt(b, leafStruct(f, 0) + LeafStructMaterialBase, 65536);
         },
         ErrorInvalidParameter, base},
        {"vertex count beyond the struct",
         [&](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // One vertex more than the 4 the leaf has. With all three optional arrays flagged it
             // would need 12 + 4 + 4 + 8 = 28 bytes that the struct does not hold.
             SetWordAt(b, leafStruct(f, 1) + LeafStructVertexCount, 5);
         },
         ErrorInvalidParameter, base},
        {"struct longer than its arrays",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // Only the stated size grows, by 4 bytes. The counts stay as they are and no longer
             // account for the whole struct.
             SetWordAt(b, f.leaves[1] + 12 + kSize, WordAt(b, f.leaves[1] + 12 + kSize) + 4);
         },
         ErrorInvalidParameter, base},
        {"a tree flag without a tree",
         [&](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             SetWordAt(b, leafStruct(f, 1) + LeafStructHasCollisionTree, 1);
         },
         ErrorInvalidParameter, base},
        {"triangle vertex beyond the leaf",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // The last byte of the second triangle, which is its third vertex; the leaf has
             // vertices 0 to 3.
             b.at(f.leafTriangles[1] + 4 + 3) = 4;
         },
         ErrorInvalidParameter, base},
        {"triangle material beyond the list",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             b.at(f.leafTriangles[1] + 4) = 2;  // base 1 + 2 = 3 materials
         },
         ErrorInvalidParameter, base},
        {"tree split vertex beyond the leaf",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // The split vertex of node 4, which was 3, the last one the leaf has.
             b.at(f.leafCollision[0] + 3 * 4 + 1) = 4;
         },
         ErrorInvalidParameter, base},
        {"tree triangles beyond the leaf",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // Node 9 holds one triangle, so starting at 3 it would end at 4, past the leaf's 3.
             b.at(f.leafCollision[0] + 3 * 9 + 2) = 3;
         },
         ErrorInvalidParameter, base},
        {"tree axis 3",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             b.at(f.leafCollision[0] + 3 * 2) = 0x80 | 0x60;
         },
         ErrorInvalidParameter, base},
        {"tree interior node 64", nullptr, ErrorInvalidParameter, interiorAt64},
        {"tree depth 64", nullptr, ErrorInvalidParameter, deep()},
        {"mesh sub-chunk length", nullptr, ErrorInvalidParameter, meshLength},
        {"mesh vertex beyond the leaf", nullptr, ErrorInvalidParameter, meshBeyondLeaf},
        {"second mesh sub-chunk", nullptr, ErrorInvalidParameter, secondMesh},
        {"world plugin data refused", nullptr, 0, worldPluginData},
        {"root said to be a leaf", word(ws + WorldStructRootIsLeaf, 1), 0, base},
        {"left child said to be a plane",
         [](std::vector<uint8_t>& b, const WorldChunkFields& f) {
             // The struct now promises a plane on the left while the chunk that follows is still a
             // leaf's. The case above makes the same mismatch at the root.
             SetWordAt(b, f.planes[0] + kStructBodyAfterChunk + PlaneStructLeftIsLeaf, 0);
         },
         0, base},
    };
    // Each field that carries a real, holding a NaN or an infinity: damage, never a value.
    using Offset = std::function<size_t(const WorldChunkFields&)>;
    // These give back a function and not a number, because the offsets are known only once a
    // case's bytes have been built.
    const auto plane = [](size_t field) -> Offset {
        return
            [=](const WorldChunkFields& f) { return f.planes[0] + kStructBodyAfterChunk + field; };
    };
    const auto leaf = [&](size_t i, size_t field) -> Offset {
        return [=](const WorldChunkFields& f) { return leafStruct(f, i) + field; };
    };
    // The rows reach both ends of the arrays: 3 * 12 + 8 is the z of the fourth vertex, and 3 * 8
    // + 4 the v of the fourth texture coordinate. Both leaves and all three materials have a row,
    // so a check on the first of them alone would not pass.
    const struct {
        const char* name;
        Offset offset;
    } reals[] = {
        {"origin x", [](const WorldChunkFields& f) { return f.worldStruct + WorldStructOrigin; }},
        {"origin y",
         [](const WorldChunkFields& f) { return f.worldStruct + WorldStructOrigin + 4; }},
        {"origin z",
         [](const WorldChunkFields& f) { return f.worldStruct + WorldStructOrigin + 8; }},
        {"surface ambient",
         [](const WorldChunkFields& f) { return f.worldStruct + WorldStructSurface; }},
        {"surface second",
         [](const WorldChunkFields& f) { return f.worldStruct + WorldStructSurface + 4; }},
        {"surface diffuse",
         [](const WorldChunkFields& f) { return f.worldStruct + WorldStructSurface + 8; }},
        {"material 0 ambient", [](const WorldChunkFields& f) { return f.materialSurfaces[0]; }},
        {"material 1 second", [](const WorldChunkFields& f) { return f.materialSurfaces[1] + 4; }},
        {"material 2 diffuse", [](const WorldChunkFields& f) { return f.materialSurfaces[2] + 8; }},
        {"plane value", plane(PlaneStructValue)},
        {"plane left value", plane(PlaneStructLeftValue)},
        {"plane right value", plane(PlaneStructRightValue)},
        {"leaf 0 box minimum x", leaf(0, LeafStructBoxMin)},
        {"leaf 1 box minimum y", leaf(1, LeafStructBoxMin + 4)},
        {"leaf 0 box minimum z", leaf(0, LeafStructBoxMin + 8)},
        {"leaf 1 box maximum x", leaf(1, LeafStructBoxMax)},
        {"leaf 0 box maximum y", leaf(0, LeafStructBoxMax + 4)},
        {"leaf 1 box maximum z", leaf(1, LeafStructBoxMax + 8)},
        {"leaf 0 first vertex x", [](const WorldChunkFields& f) { return f.leafVertices[0]; }},
        {"leaf 1 last vertex z",
         [](const WorldChunkFields& f) { return f.leafVertices[1] + 3 * 12 + 8; }},
        {"leaf 0 first texture u", [](const WorldChunkFields& f) { return f.leafTexCoords[0]; }},
        {"leaf 1 last texture v",
         [](const WorldChunkFields& f) { return f.leafTexCoords[1] + 3 * 8 + 4; }},
    };
    for (const auto& field : reals) {
        for (const float value : kNoNumberFloats) {
            // The edit runs long after this loop has ended, so it needs its own copy of the offset
            // and the value.
            const Offset offset = field.offset;
            cases.push_back({std::string(field.name) + " " + std::to_string(value),
                             [=](std::vector<uint8_t>& b, const WorldChunkFields& f) {
                                 SetWordAt(b, offset(f), FloatBits(value));
                             },
                             ErrorInvalidParameter, base});
        }
    }
    // A box whose minimum lies above its maximum on one axis, by a finite value.
    for (size_t axis = 0; axis < 3; ++axis) {
        // 3e38 is a finite number, so the check for numbers lets it by and only the order of the
        // corners can refuse it. Leaf 1's maxima are 9, 4 and 2, well below it on each axis. The
        // axis is captured by value because the edit runs later.
        cases.push_back({"leaf 1 box minimum above its maximum on axis " + std::to_string(axis),
                         [=](std::vector<uint8_t>& b, const WorldChunkFields& f) {
                             SetWordAt(b, leafStruct(f, 1) + LeafStructBoxMin + 4 * axis,
                                       FloatBits(3e38f));
                         },
                         ErrorInvalidParameter, base});
    }
    // Nothing may be allocated that the file cannot back: large blocks fail outright.
    CountingMemoryGet()->failSizeAtLeast = 1 << 20;
    // Taken once, before the first case. Each refused read has to come back to this same count, so
    // a block lost in one case shows up in that case.
    const int64_t live = LiveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorldChunkFields fields;
        std::vector<uint8_t> bytes = WorldChunkBytes(c.world, &fields);
        if (c.edit)
            c.edit(bytes, fields);
        worldCounts = sectorCounts = WorldPluginCounts{};
        ExpectRefused(bytes, live);
        const ErrorRecord error = TakeError();
        if (c.code != 0) {
            EXPECT_EQ(error.code, c.code);
        } else {
            // No one code is set for these cases, but this one would mean that the reader had
            // asked for a block over the limit set above.
            EXPECT_NE(error.code, ErrorOutOfMemory);
        }
    }
    // The base world itself reads.
    World* world = ReadWorld(base);
    // The unedited world reads under the same limit on block size, so the refusals above come from
    // the edits and not from the limit or the base.
    ASSERT_NE(world, nullptr);
    WorldDestroy(world);
}

// Streams that cannot tell how many bytes they still hold: the cap still holds.
TEST_F(WorldStreamTest, StreamsThatCannotTellTheirSizeAreHeldToTheCap) {
    const std::vector<uint8_t> good = WorldChunkBytes(TwoLeaves(WorldFormatNormals));
    std::vector<uint8_t> huge = good;
    // With normals a vertex takes 16 bytes, so this total comes to about 34 GB. That passes 32
    // bits as well as the cap, so the reckoning has to be done in 64 bits.
    SetWordAt(huge, 24 + WorldStructTotalVertices, 0x7FFFFFFF);
    // Blocks up to the cap may be had and anything larger fails. A reader that tried the
    // allocation first would end with an error about memory, not the ErrorInvalidParameter
    // expected below.
    CountingMemoryGet()->failSizeAtLeast = static_cast<int64_t>(WorldStreamMaxBlockBytes) + 1;
    const int64_t live = LiveBlocks();
    // good is const and huge is not, so one pointer is cast to give the list a single type. The
    // address also tells the two apart when the result is checked.
    for (const std::vector<uint8_t>* bytes :
         {&good, static_cast<const std::vector<uint8_t>*>(&huge)}) {
        // Declared outside the inner scope because the world outlives the reader and the stream it
        // came from.
        World* world = nullptr;
        {
            CallbackReader reader(*bytes, 12);  // after the world chunk's header
            Stream* stream = reader.stream();
            ASSERT_NE(stream, nullptr);
            uint64_t remaining = 0;
            EXPECT_FALSE(StreamGetRemaining(stream, &remaining));
            world = WorldStreamRead(stream);
        }
        EXPECT_EQ(world != nullptr, bytes == &good);
        if (world != nullptr)
            WorldDestroy(world);
        else
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
    }
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(WorldStreamTest, EveryTruncationFailsCleanly) {
    TestWorld layout =
        TwoLeaves(WorldFormatTexCoords | WorldFormatPreLitColours | WorldFormatNormals);
    layout.root.children[0].leaf.collisionTree = ThirtyByteTree();
    World* world = ReadWorld(layout);
    ASSERT_NE(world, nullptr);
    // Gives the plugin's data a value of its own, so the bytes written, and with them the cuts,
    // take in the world's extension as well.
    WorldData(world)->streamed = 7;
    const std::vector<uint8_t> written = WrittenBytes(world);
    WorldDestroy(world);
    const int64_t live = LiveBlocks();
    // The loop stops one short of the full length. The whole is read after it, which shows that
    // the cuts fail for what is missing.
    for (size_t length = 0; length < written.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(written.begin(),
                                       written.begin() + static_cast<long>(length));
        worldCounts = sectorCounts = WorldPluginCounts{};
        ExpectRefused(cut, live);
        TakeError();
        // The same through a stream that cannot tell its size: every cut reaches the
        // reading itself rather than the check of the totals.
        if (length >= 12) {
            {
                // WorldStreamRead starts after the world chunk's header, so the reader skips 12
                // bytes, and shorter cuts have nothing to give it. The scope ends the reader
                // before the live blocks are counted.
                CallbackReader reader(cut, 12);
                ASSERT_NE(reader.stream(), nullptr);
                EXPECT_EQ(WorldStreamRead(reader.stream()), nullptr);
            }
            EXPECT_EQ(WorldGetMemoryBlockCount(), 0);
            // The counters still hold what the first read of this cut added. That read has to
            // balance by itself, so the sums agree only if this one balances too.
            EXPECT_EQ(worldCounts.constructed, worldCounts.destroyed);
            EXPECT_EQ(sectorCounts.constructed, sectorCounts.destroyed);
            EXPECT_EQ(LiveBlocks(), live);
            TakeError();
        }
        // Stops at the first length that fails, which the trace names, instead of reporting much
        // the same failure for each length after it.
        if (HasFailure())
            break;
    }
    world = ReadWorld(written);
    ASSERT_NE(world, nullptr);
    WorldDestroy(world);
}

}  // namespace
