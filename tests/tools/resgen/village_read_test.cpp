// The generated village world, read by the engine's world stream as the program reads
// it: every leaf and triangle arrives, and a written copy reads back to the same bytes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/world/world_stream.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"
#include "tests/tools/resgen/resources_fixture.h"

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

}  // namespace
