// The generated village world, read by the engine's world stream as the program reads
// it: every leaf and triangle arrives, and a written copy reads back to the same bytes. The
// BSP builder takes only corners the world reader takes: one that is not a finite float fails
// the split in words, and random finite ones are read back by the engine bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/world/world_stream.h"
#include "tests/support/random_reals.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"
#include "tests/tools/resgen/resources_fixture.h"
#include "tools/resgen/bsp.h"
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
        World* world = ReadWorldChunk(resgen::WorldChunkBytes(tree));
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

}  // namespace
