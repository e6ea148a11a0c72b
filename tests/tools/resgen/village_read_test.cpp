// The generated village world, read by the engine's world stream as the program reads
// it: every leaf and triangle arrives, and a written copy reads back to the same bytes. The
// BSP builder takes only corners the world reader takes: one that is not a finite float fails
// the split in words, and random finite ones are read back by the engine bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/world/world_stream.h"
#include "platform/base/world_file_rules.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/bsp.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/world_file.h"

namespace {

struct Counts {
    int32_t leaves = 0;
    int32_t triangles = 0;
    int32_t vertices = 0;
};

Counts CountLeaves(World* world) {
    Counts counts;
    WorldForAllWorldSectors(
        world,
        [](WorldSector* sector, void* data) {
            auto* c = static_cast<Counts*>(data);
            ++c->leaves;
            c->triangles += sector->triangleCount;
            c->vertices += sector->vertexCount;
            return sector;
        },
        &counts);
    return counts;
}

TEST(VillageWorld, ReadsThroughTheWorldStream) {
    const std::string file = GeneratedFile("Resources/Scenes/village.bsp");
    ASSERT_GT(file.size(), 88u);
    ASSERT_TRUE(WorldEngineStart());
    World* world = ReadWorldChunk(std::vector<uint8_t>(file.begin(), file.end()));
    ASSERT_NE(world, nullptr);
    // The struct's totals (after the chunk and struct headers) are what arrived.
    const Counts counts = CountLeaves(world);
    EXPECT_EQ(counts.leaves, LoadI32(file, 24 + 40));
    EXPECT_EQ(counts.triangles, LoadI32(file, 24 + 28));
    EXPECT_EQ(counts.vertices, LoadI32(file, 24 + 32));
    EXPECT_EQ(WorldGetMaterialCount(world), LoadI32(file, 24 + 52 + 24));
    EXPECT_EQ(WorldGetFormatFlags(world), LoadU32(file, 24 + 48) & 0xFF);
    EXPECT_FLOAT_EQ(WorldGetOrigin(world)->x, -LoadF32(file, 24 + 4));

    const std::vector<uint8_t> written = WriteToMemory(
        [world](Stream* stream) { return WorldStreamWrite(world, stream) != nullptr; });
    WorldDestroy(world);
    std::vector<uint8_t> copy = written;
    {
        MemoryReader reader(copy);
        ASSERT_TRUE(reader.FindChunk(ChunkTypeWorld));
        world = WorldStreamRead(reader.stream());
    }
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(WriteToMemory(
                  [world](Stream* stream) { return WorldStreamWrite(world, stream) != nullptr; }),
              written);
    WorldDestroy(world);
    EngineShutDown();
}

// A triangle of the soup, its corners from the given application coordinates.
resgen::WorldTriangle Triangle(const resgen::Vec (&corners)[3], double u) {
    resgen::WorldTriangle t{};
    for (int c = 0; c < 3; ++c)
        t.corners[c] = {corners[c], u + c, 1.0 - c, {200, 200, 200, 255}};
    return t;
}

TEST(VillageWorld, TheSplitTakesOnlyCornersTheWorldReaderTakes) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 3.5e38};
    const resgen::Vec corners[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    for (int field = 0; field < 5; ++field) {
        for (const double value : bad) {
            SCOPED_TRACE(testing::Message() << "field " << field << " " << value);
            std::vector<resgen::WorldTriangle> soup = {Triangle(corners, 0), Triangle(corners, 1)};
            resgen::WorldVertex& v = soup[1].corners[2];
            (field == 0   ? v.position.x
             : field == 1 ? v.position.y
             : field == 2 ? v.position.z
             : field == 3 ? v.u
                          : v.v) = value;
            resgen::BspTree tree;
            std::string error;
            EXPECT_FALSE(resgen::BuildBsp(soup, &tree, &error));
            EXPECT_NE(error.find("triangle 1, corner 2"), std::string::npos) << error;
        }
    }

    ASSERT_TRUE(WorldEngineStart());
    KorvelSrand(12107);
    for (int round = 0; round < 10; ++round) {
        std::vector<resgen::WorldTriangle> soup;
        for (int t = 0; t < 4; ++t) {
            resgen::Vec random[3];
            for (resgen::Vec& corner : random)
                corner = {RandomFiniteFloat(), RandomFiniteFloat(), RandomFiniteFloat()};
            soup.push_back(Triangle(random, RandomFiniteFloat()));
        }
        resgen::BspTree tree;
        std::string error;
        ASSERT_TRUE(resgen::BuildBsp(soup, &tree, &error)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(resgen::WorldChunkBytes(tree, &bytes, &error)) << error;
        World* world = ReadWorldChunk(bytes);
        ASSERT_NE(world, nullptr) << round;
        // Every corner the split welded arrives as the file holds it.
        std::vector<const resgen::BspLeaf*> leaves = resgen::BspLeaves(tree);
        size_t leaf = 0;
        std::pair<std::vector<const resgen::BspLeaf*>*, size_t*> visit{&leaves, &leaf};
        WorldForAllWorldSectors(
            world,
            [](WorldSector* sector, void* data) {
                auto* visit =
                    static_cast<std::pair<std::vector<const resgen::BspLeaf*>*, size_t*>*>(data);
                const resgen::BspLeaf* written = (*visit->first)[(*visit->second)++];
                EXPECT_EQ(sector->vertexCount, written->vertices.size());
                for (size_t i = 0; i < written->vertices.size(); ++i) {
                    const resgen::SectorVertex& v = written->vertices[i];
                    const float read[5] = {sector->vertices[i].x, sector->vertices[i].y,
                                           sector->vertices[i].z, sector->texCoords[i].x,
                                           sector->texCoords[i].y};
                    const float expected[5] = {v.position[0], v.position[1], v.position[2], v.uv[0],
                                               v.uv[1]};
                    for (int k = 0; k < 5; ++k)
                        EXPECT_EQ(std::bit_cast<uint32_t>(read[k]),
                                  std::bit_cast<uint32_t>(expected[k]));
                }
                return sector;
            },
            &visit);
        EXPECT_EQ(leaf, leaves.size());
        WorldDestroy(world);
    }
    EngineShutDown();
}

// A leaf of `vertices` vertices (at least 3) and `triangles` triangles of material 0, each
// on one of the leaf's disjoint triples of vertices in turn (the engine's mesh build orders
// triangles that share vertices 64 at a time), its box around them.
std::unique_ptr<resgen::BspNode> LeafNode(size_t vertices, size_t triangles) {
    auto node = std::make_unique<resgen::BspNode>();
    resgen::BspLeaf& leaf = node->leaf;
    for (size_t v = 0; v < vertices; ++v)
        leaf.vertices.push_back({{1.0f + static_cast<float>(v % 3), 2.0f, 3.0f},
                                 {200, 200, 200, 255},
                                 {0.5f, static_cast<float>(v)}});
    const size_t triples = std::min<size_t>(vertices, 255) / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const auto first = static_cast<uint8_t>(3 * (t % triples));
        leaf.triangles.push_back(resgen::SectorTriangle{0, first, static_cast<uint8_t>(first + 1),
                                                        static_cast<uint8_t>(first + 2)});
    }
    leaf.boxMin = {1.0f, 2.0f, 3.0f};
    leaf.boxMax = {3.0f, 2.0f, 3.0f};
    return node;
}

std::unique_ptr<resgen::BspNode> PlaneNode(int32_t axis, std::unique_ptr<resgen::BspNode> left,
                                           std::unique_ptr<resgen::BspNode> right) {
    auto node = std::make_unique<resgen::BspNode>();
    node->axis = axis;
    node->value = node->leftValue = node->rightValue = 2.0f;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

// The first leaf of a read world, and its root as a plane sector.
WorldSector* FirstLeaf(World* world) {
    WorldSector* first = nullptr;
    WorldForAllWorldSectors(
        world,
        [](WorldSector* sector, void* data) {
            *static_cast<WorldSector**>(data) = sector;
            return static_cast<WorldSector*>(nullptr);
        },
        &first);
    return first;
}

// The world file writes every field the world reader bounds as the reader takes it (the
// shared rules of platform/base/world_file_rules.h, the reals' finiteness): each field just
// inside its bound is written and read back equal by the engine; just past it, the writer
// refuses the tree naming the field, its bytes left as they were. Each such tree was written
// and then refused by the reader.
TEST(VillageWorld, TheWorldFileWritesEachFieldJustInsideItsBoundAndRefusesItJustPastIt) {
    using resgen::BspNode;
    using resgen::BspTree;
    constexpr int64_t kCountLimit = kWorldFileLeafCountLimit;
    const float below1 = std::nextafter(1.0f, 0.0f);
    struct Row {
        std::string name;
        // The tree with the field just inside its bound, or just past it.
        std::function<std::unique_ptr<BspNode>(bool past)> tree;
        // The field as the engine read it, inside its bound.
        std::function<bool(World*)> readBack;
        const char* reported;  // in the refusal's message
    };
    const auto leafWith = [](const std::function<void(resgen::BspLeaf&, bool)>& edit) {
        return [=](bool past) {
            std::unique_ptr<BspNode> node = LeafNode(3, 1);
            edit(node->leaf, past);
            return node;
        };
    };
    const Row rows[] = {
        {"a triangle's material (7 materials)",
         leafWith([](resgen::BspLeaf& l, bool past) { l.triangles[0].material = past ? 7 : 6; }),
         [](World* w) { return FirstLeaf(w)->triangles[0].material == 6; },
         "leaf 0: triangle 0: material 7"},
        {"a triangle's first vertex (3 vertices)",
         leafWith([](resgen::BspLeaf& l, bool past) { l.triangles[0].v0 = past ? 3 : 2; }),
         [](World* w) { return FirstLeaf(w)->triangles[0].vertex0 == 2; },
         "leaf 0: triangle 0 names a vertex"},
        {"a triangle's second vertex (3 vertices)",
         leafWith([](resgen::BspLeaf& l, bool past) { l.triangles[0].v1 = past ? 3 : 2; }),
         [](World* w) { return FirstLeaf(w)->triangles[0].vertex1 == 2; },
         "leaf 0: triangle 0 names a vertex"},
        {"a triangle's third vertex (3 vertices)",
         leafWith([](resgen::BspLeaf& l, bool past) { l.triangles[0].v2 = past ? 3 : 2; }),
         [](World* w) { return FirstLeaf(w)->triangles[0].vertex2 == 2; },
         "leaf 0: triangle 0 names a vertex"},
        {"a leaf's triangles",
         [](bool past) { return LeafNode(255, static_cast<size_t>(kCountLimit) + (past ? 1 : 0)); },
         [](World* w) { return FirstLeaf(w)->triangleCount == kCountLimit; },
         "leaf 0: 65536 triangles"},
        {"a leaf's vertices",
         [](bool past) { return LeafNode(static_cast<size_t>(kCountLimit) + (past ? 1 : 0), 1); },
         [](World* w) { return FirstLeaf(w)->vertexCount == kCountLimit; }, "on 65536 vertices"},
        {"a leaf's box (flat on x, then upside down by one step)",
         leafWith([&](resgen::BspLeaf& l, bool past) { l.boxMax[0] = past ? below1 : 1.0f; }),
         [](World* w) { return FirstLeaf(w)->boundingBox.max.x == 1.0f; },
         "leaf 0: a box whose minimum lies above its maximum"},
        {"a leaf's box (the largest float, then an infinity)",
         leafWith([](resgen::BspLeaf& l, bool past) {
             l.boxMax[1] =
                 past ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
         }),
         [](World* w) {
             return FirstLeaf(w)->boundingBox.max.y == std::numeric_limits<float>::max();
         },
         "leaf 0: a box that is not finite floats"},
        {"a vertex's v (the largest float, then NaN)", leafWith([](resgen::BspLeaf& l, bool past) {
             l.vertices[2].uv[1] =
                 past ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::max();
         }),
         [](World* w) { return FirstLeaf(w)->texCoords[2].y == std::numeric_limits<float>::max(); },
         "leaf 0: vertex 2"},
        {"a vertex's z (the lowest float, then an infinity)",
         leafWith([](resgen::BspLeaf& l, bool past) {
             l.vertices[1].position[2] = past ? -std::numeric_limits<float>::infinity()
                                              : -std::numeric_limits<float>::max();
         }),
         [](World* w) { return FirstLeaf(w)->vertices[1].z == -std::numeric_limits<float>::max(); },
         "leaf 0: vertex 1"},
        {"a plane's children (both, then no right one)",
         [](bool past) { return PlaneNode(0, LeafNode(3, 1), past ? nullptr : LeafNode(3, 1)); },
         [](World* w) { return w->root->type == 0; }, "plane sector 0: a child is missing"},
        {"a plane's axis (8, then 12)",
         [](bool past) { return PlaneNode(past ? 12 : 8, LeafNode(3, 1), LeafNode(3, 1)); },
         [](World* w) { return w->root->type == 8; }, "plane sector 0: axis 12"},
        {"a plane's value (the lowest float, then an infinity)",
         [](bool past) {
             std::unique_ptr<BspNode> node = PlaneNode(4, LeafNode(3, 1), LeafNode(3, 1));
             node->value = past ? -std::numeric_limits<float>::infinity()
                                : -std::numeric_limits<float>::max();
             return node;
         },
         [](World* w) {
             return reinterpret_cast<PlaneSector*>(w->root)->value ==
                    -std::numeric_limits<float>::max();
         },
         "plane sector 0: axis 4 (0, 4 or 8), or a value"},
        {"the tree's depth (63 plane sectors, then 64)",
         [](bool past) {
             std::unique_ptr<BspNode> node = LeafNode(3, 1);
             for (int32_t depth = 0; depth < kWorldFileMaxPlaneDepth + (past ? 1 : 0); ++depth)
                 node = PlaneNode(0, std::move(node), LeafNode(3, 1));
             return node;
         },
         [](World* w) {
             int32_t depth = 0;
             for (const Sector* s = w->root; s->type != SectorTypeLeaf; ++depth)
                 s = reinterpret_cast<const PlaneSector*>(s)->left;
             return depth == kWorldFileMaxPlaneDepth;
         },
         "plane sector 63: deeper than the world reader's 63"},
    };
    ASSERT_TRUE(WorldEngineStart());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BspTree tree;
        tree.root = row.tree(false);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(resgen::WorldChunkBytes(tree, &bytes, &error)) << error;
        World* world = ReadWorldChunk(bytes);
        ASSERT_NE(world, nullptr) << "written inside its bound, and refused";
        EXPECT_TRUE(row.readBack(world));
        WorldDestroy(world);

        tree.root = row.tree(true);
        const std::vector<uint8_t> kept = {1, 2, 3};
        bytes = kept;
        EXPECT_FALSE(resgen::WorldChunkBytes(tree, &bytes, &error));
        EXPECT_EQ(bytes, kept);
        EXPECT_NE(error.find(row.reported), std::string::npos) << error;
    }
    EngineShutDown();
}

// The split refuses a soup the world file could not hold: a triangle's material past the
// world's list, and a cell of more triangles than the reader holds in a leaf (the same
// triangle over and over never splits apart). Just inside, the soup is split and written,
// and the last material read back equal (a leaf of the most triangles is read back by the
// world file's table above).
TEST(VillageWorld, TheSplitRefusesMaterialsAndLeavesTheWorldReaderDoesNotHold) {
    const resgen::Vec corners[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    const auto count = static_cast<size_t>(kWorldFileLeafCountLimit);
    const uint8_t materials = resgen::WorldMaterialCount;
    struct Row {
        const char* name;
        size_t triangles;  // the same triangle over and over, the last of material `material`
        uint8_t material;
        const char* reported;  // past the bound
    };
    const Row rows[] = {
        {"the last material", 2, static_cast<uint8_t>(materials - 1), nullptr},
        {"a material past the list", 2, materials, "triangle 1: material 7 is not among"},
        {"a leaf of the most triangles", count, 0, nullptr},
        {"a leaf of one more", count + 1, 0, "a BSP leaf of 65536 triangles"},
    };
    ASSERT_TRUE(WorldEngineStart());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<resgen::WorldTriangle> soup(row.triangles, Triangle(corners, 0));
        soup.back().material = row.material;
        resgen::BspTree tree;
        std::string error;
        if (row.reported != nullptr) {
            EXPECT_FALSE(resgen::BuildBsp(soup, &tree, &error));
            EXPECT_NE(error.find(row.reported), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(resgen::BuildBsp(soup, &tree, &error)) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(resgen::WorldChunkBytes(tree, &bytes, &error)) << error;
        size_t largest = 0;
        for (const resgen::BspLeaf* leaf : resgen::BspLeaves(tree))
            largest = std::max(largest, leaf->triangles.size());
        EXPECT_EQ(largest, soup.size());
        if (soup.size() > 2)
            continue;
        World* world = ReadWorldChunk(bytes);
        ASSERT_NE(world, nullptr);
        // Every triangle read, the last material among them.
        struct Found {
            size_t triangles = 0;
            uint8_t material;
            bool materialRead = false;
        } found;
        found.material = row.material;
        WorldForAllWorldSectors(
            world,
            [](WorldSector* sector, void* data) {
                auto* f = static_cast<Found*>(data);
                f->triangles += sector->triangleCount;
                for (uint16_t t = 0; t < sector->triangleCount; ++t)
                    f->materialRead =
                        f->materialRead || sector->triangles[t].material == f->material;
                return sector;
            },
            &found);
        EXPECT_EQ(found.triangles, soup.size());
        EXPECT_TRUE(found.materialRead);
        WorldDestroy(world);
    }
    EngineShutDown();
}

}  // namespace
