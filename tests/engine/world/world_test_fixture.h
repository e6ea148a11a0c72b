// A started engine on counting memory whose worlds and sectors carry a counting plugin
// (the world's also streams its data), for the world and world-stream tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/world/meshes.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_stream.h"
#include "engine/world/worlds.h"
#include "tests/support/counting_memory.h"
#include "tests/support/world/world_chunks.h"
#include "tests/support/world/world_fixture.h"

// The counting plugins' data: a mark the constructor sets and the destructor checks,
// and (on worlds) a word that the world's extension chunk carries.
struct CountedData {
    uint32_t mark;
    uint32_t streamed;
};
constexpr uint32_t kCountedMark = 0xC0FFEE;

struct WorldPluginCounts {
    int32_t constructed;
    int32_t destroyed;
    int32_t destroyedUnmarked;  // destructors that found data their constructor did not set
    bool refuseConstruction;
};
extern WorldPluginCounts worldCounts;
extern WorldPluginCounts sectorCounts;
constexpr uint32_t kWorldCountingPluginId = 0x7F11;

// How a test engine starts: plain allocation gives every free-list entry its own block,
// so a kept record stays live and a record that cannot be had is one failed allocation.
struct WorldTestStart {
    bool plainAllocation = false;
};

class WorldTest : public StartedWorldTest {
  protected:
    void SetUp() override { Start(WorldTestStart{}); }
    // (Re)starts the engine on fresh counting memory with the counting plugins.
    void Start(const WorldTestStart& how);
    // Blocks live, beside the working memory the mesh module keeps between builds.
    static int64_t LiveBlocks() { return CountingMemoryGet()->live - MeshWorkMemoryBlocks(); }
    static CountedData* WorldData(World* world);
    static CountedData* SectorData(WorldSector* sector);
    // The world read from a chunk written by the test-side builder (or from bytes), or
    // null; the stream is closed again.
    static World* ReadWorld(std::vector<uint8_t> bytes);
    static World* ReadWorld(const TestWorld& world) { return ReadWorld(WorldChunkBytes(world)); }
    // The world chunk the library writes (header included).
    static std::vector<uint8_t> WrittenBytes(const World* world);
    // The leaves in tree order.
    static std::vector<WorldSector*> Leaves(World* world);
};

// The set's instances in the order the set walks them.
inline std::vector<ModelInstance*> InstancesOf(ModelSet* set) {
    std::vector<ModelInstance*> instances;
    ModelSetForAllModelInstances(
        set,
        [](ModelInstance* instance, void* data) {
            static_cast<std::vector<ModelInstance*>*>(data)->push_back(instance);
            return instance;
        },
        &instances);
    return instances;
}
