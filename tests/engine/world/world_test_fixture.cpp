/*
 * Starts a test engine whose worlds and sectors each carry a CountedData block, and tallies how
 * those blocks are constructed and destroyed. Start hands RegisterCountingPlugins to the engine
 * start, so the callbacks are in place before the warm-up world is read. The callbacks update two
 * global tallies, one for worlds and one for sectors, which tests read directly. The remaining
 * helpers find a block inside its object, pass worlds through memory as bytes and gather leaves.
 */
#include "tests/engine/world/world_test_fixture.h"

#include <utility>

#include "tests/support/world/world_streams.h"

WorldPluginCounts worldCounts;
WorldPluginCounts sectorCounts;

namespace {

template <WorldPluginCounts* Counts>
void* Construct(void* object, int32_t offset, int32_t /*size*/) {
    // A refusal returns before the tally and the mark change, so constructed counts only blocks
    // that were really marked.
    if (Counts->refuseConstruction)
        return nullptr;
    ++Counts->constructed;
    auto* data = reinterpret_cast<CountedData*>(static_cast<uint8_t*>(object) + offset);
    data->mark = kCountedMark;
    return object;
}

template <WorldPluginCounts* Counts>
void* Destroy(void* object, int32_t offset, int32_t /*size*/) {
    ++Counts->destroyed;
    auto* data = reinterpret_cast<CountedData*>(static_cast<uint8_t*>(object) + offset);
    if (data->mark != kCountedMark)
        ++Counts->destroyedUnmarked;
    // Clearing the mark makes a second destruction of the same block show up in destroyedUnmarked.
    data->mark = 0;
    return object;
}

// The world's data in its extension: the streamed word, 4 bytes, when it is not 0.
void* ReadStreamed(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    auto* data = reinterpret_cast<CountedData*>(static_cast<uint8_t*>(object) + offset);
    // Any length but 4 is refused before a byte is read. Only streamed is filled; mark keeps what
    // the constructor set.
    if (length != 4 || StreamReadInt32Array(stream, &data->streamed, 4) == nullptr)
        return nullptr;
    return object;
}
Stream* WriteStreamed(Stream* stream, int32_t, const void* object, int32_t offset, int32_t) {
    const auto* data =
        reinterpret_cast<const CountedData*>(static_cast<const uint8_t*>(object) + offset);
    return StreamWriteInt32Array(stream, &data->streamed, 4);
}
int32_t StreamedSize(const void* object, int32_t offset, int32_t) {
    const auto* data =
        reinterpret_cast<const CountedData*>(static_cast<const uint8_t*>(object) + offset);
    return data->streamed != 0 ? 4 : 0;
}

bool RegisterCountingPlugins() {
    // The chain stops at the first result of 0 or below, so stream callbacks are registered only
    // once the world plugin has its place.
    return WorldRegisterPlugin(sizeof(CountedData), kWorldCountingPluginId, Construct<&worldCounts>,
                               Destroy<&worldCounts>, nullptr) > 0 &&
           WorldRegisterPluginStream(kWorldCountingPluginId, ReadStreamed, WriteStreamed,
                                     StreamedSize) > 0 &&
           WorldSectorRegisterPlugin(sizeof(CountedData), kWorldCountingPluginId,
                                     Construct<&sectorCounts>, Destroy<&sectorCounts>, nullptr) > 0;
}

}  // namespace

void WorldTest::Start(const WorldTestStart& how) {
    EngineShutDown();
    // Reset after the shutdown, so destructors it may run do not leak into the new tallies.
    worldCounts = WorldPluginCounts{};
    sectorCounts = WorldPluginCounts{};
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.initFlags = how.plainAllocation ? uint32_t{EngineInitPlainAllocation} : 0u;
    steps.beforeOpen = RegisterCountingPlugins;
    // A failed assertion leaves only this function, skipping the warm-up below; the caller carries
    // on.
    ASSERT_TRUE(WorldEngineStart(steps));
    // The first blocks of the free lists a world uses (its record, materials, streams),
    // which then stay, are there before any test counts live memory.
    TestWorld warm;
    warm.materialCount = 1;
    WorldDestroy(ReadWorld(warm));
    // Drops what the warm-up world added, so tests count from zero.
    worldCounts = WorldPluginCounts{};
    sectorCounts = WorldPluginCounts{};
}

CountedData* WorldTest::WorldData(World* world) {
    return reinterpret_cast<CountedData*>(reinterpret_cast<uint8_t*>(world) +
                                          WorldGetPluginOffset(kWorldCountingPluginId));
}

CountedData* WorldTest::SectorData(WorldSector* sector) {
    return reinterpret_cast<CountedData*>(reinterpret_cast<uint8_t*>(sector) +
                                          WorldSectorGetPluginOffset(kWorldCountingPluginId));
}

World* WorldTest::ReadWorld(std::vector<uint8_t> bytes) {
    return ReadWorldChunk(std::move(bytes));
}

std::vector<uint8_t> WorldTest::WrittenBytes(const World* world) {
    return WriteToMemory(
        [world](Stream* stream) { return WorldStreamWrite(world, stream) != nullptr; });
}

std::vector<WorldSector*> WorldTest::Leaves(World* world) {
    std::vector<WorldSector*> leaves;
    WorldForAllWorldSectors(
        world,
        [](WorldSector* sector, void* data) {
            static_cast<std::vector<WorldSector*>*>(data)->push_back(sector);
            return sector;
        },
        &leaves);
    return leaves;
}
