// WorldLibraryAttach: the modules it registers and their order, failures, and runs one
// after another in one process.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "engine/core/core_modules.h"
#include "engine/core/plugins.h"
#include "engine/world/lights.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"
#include "engine/world/world_library.h"
#include "engine/world/world_link.h"
#include "tests/support/world/world_fixture.h"

namespace {

const std::vector<uint32_t> kExpectedOrder = {0x501, 0x502, 0x503, 0x504, 0x505, 0x506,
                                              0x50C, 0x50A, 0x507, 0x50B, 0x509};

bool IsWorldModule(uint32_t id) {
    return id >= 0x501 && id <= 0x50F;
}

// The world modules of the engine-plugin registry, in registry (= opening) order.
std::vector<uint32_t> RegisteredWorldModules() {
    std::vector<uint32_t> ids;
    for (PluginEntry* entry = EngineGetPluginRegistry()->first; entry != nullptr;
         entry = entry->next) {
        if (IsWorldModule(entry->id))
            ids.push_back(entry->id);
    }
    return ids;
}

class AttachTest : public ::testing::Test {
  protected:
    void TearDown() override { EngineShutDown(); }
};

TEST_F(AttachTest, RegistersTheModulesInOrderWithGrowingOffsets) {
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(WorldLibraryAttach(), 1);
    EXPECT_EQ(RegisteredWorldModules(), kExpectedOrder);
    int32_t previous = EngineGetPluginOffset(0x40B);  // the last core module
    ASSERT_GT(previous, 0);
    for (uint32_t id : kExpectedOrder) {
        const int32_t offset = EngineGetPluginOffset(id);
        EXPECT_GE(offset, previous) << std::hex << id;
        previous = offset;
    }
    // The two modules with data so far take blocks of their own.
    EXPECT_GT(EngineGetPluginOffset(0x502), EngineGetPluginOffset(0x501));
    EXPECT_GT(EngineGetPluginOffset(0x503), EngineGetPluginOffset(0x502));
    EXPECT_EQ(RecordingPipelinesSlots(), std::vector<PipelineSlot>{PipelineSlot::Init});
}

// Open and close callbacks of the world modules, wrapped to record the order they run in.
struct WrappedModule {
    uint32_t id;
    PluginConstructor open;
    PluginDestructor close;
};
std::array<WrappedModule, 16> wrapped;
std::vector<uint32_t> opened;
std::vector<uint32_t> closed;

template <size_t K>
void* RecordingOpen(void* instance, int32_t offset, int32_t size) {
    opened.push_back(wrapped[K].id);
    return wrapped[K].open(instance, offset, size);
}
template <size_t K>
void* RecordingClose(void* instance, int32_t offset, int32_t size) {
    closed.push_back(wrapped[K].id);
    return wrapped[K].close(instance, offset, size);
}

template <size_t... K>
void WrapWorldModules(std::index_sequence<K...>) {
    const PluginConstructor opens[] = {RecordingOpen<K>...};
    const PluginDestructor closes[] = {RecordingClose<K>...};
    size_t k = 0;
    for (PluginEntry* entry = EngineGetPluginRegistry()->first; entry != nullptr;
         entry = entry->next) {
        if (!IsWorldModule(entry->id))
            continue;
        ASSERT_LT(k, wrapped.size());
        wrapped[k] = WrappedModule{entry->id, entry->constructor, entry->destructor};
        entry->constructor = opens[k];
        entry->destructor = closes[k];
        ++k;
    }
}

TEST_F(AttachTest, ModulesOpenInRegistrationOrderAndCloseInReverse) {
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(WorldLibraryAttach(), 1);
    opened.clear();
    closed.clear();
    WrapWorldModules(std::make_index_sequence<16>());
    for (uint32_t id : kExpectedOrder)
        EXPECT_FALSE(WorldModuleIsOpen(static_cast<WorldModuleId>(id)));

    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(opened, kExpectedOrder);
    EXPECT_TRUE(closed.empty());
    for (uint32_t id : kExpectedOrder)
        EXPECT_TRUE(WorldModuleIsOpen(static_cast<WorldModuleId>(id))) << std::hex << id;

    ASSERT_EQ(EngineStop(), 1);
    EXPECT_EQ(closed, std::vector<uint32_t>(kExpectedOrder.rbegin(), kExpectedOrder.rend()));
    for (uint32_t id : kExpectedOrder)
        EXPECT_FALSE(WorldModuleIsOpen(static_cast<WorldModuleId>(id))) << std::hex << id;
}

// Memory that refuses exactly one allocation: the one numbered failAt (counting from 0).
int64_t allocationsSeen = 0;
int64_t failAt = -1;
void* AllocateOrRefuseOne(size_t size) {
    if (allocationsSeen++ == failAt)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* AllocateZeroedOrRefuseOne(size_t count, size_t size) {
    if (allocationsSeen++ == failAt)
        return nullptr;
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}
void* ReallocateOrRefuseOne(void* block, size_t size) {
    if (allocationsSeen++ == failAt)
        return nullptr;
    return std::realloc(block, size == 0 ? 1 : size);
}
const MemoryFunctions kRefuseOne{AllocateOrRefuseOne, std::free, ReallocateOrRefuseOne,
                                 AllocateZeroedOrRefuseOne};

TEST_F(AttachTest, EveryModuleIsTriedAfterAFailedRegistration) {
    RecordingDeviceInstall();
    RecordingPipelinesInstall();
    allocationsSeen = 0;
    failAt = -1;
    // Plain allocation: each registration allocates its entry by itself, so the seventh
    // world registration (0x50C) is the seventh allocation after EngineInit.
    ASSERT_EQ(EngineInit(&kRefuseOne, EngineInitPlainAllocation), 1);
    failAt = allocationsSeen + 6;
    EXPECT_EQ(WorldLibraryAttach(), 0);
    failAt = -1;
    EXPECT_EQ(EngineGetPluginOffset(0x50C), -1);
    EXPECT_EQ(RegisteredWorldModules(), (std::vector<uint32_t>{0x501, 0x502, 0x503, 0x504, 0x505,
                                                               0x506, 0x50A, 0x507, 0x50B}));
    // Without every module the world link is not registered and the device not asked.
    EXPECT_TRUE(RecordingPipelinesSlots().empty());
}

TEST_F(AttachTest, FailsWithoutObjectPipelinesOrWhenTheDeviceRefuses) {
    RecordingDeviceInstall()->objectPipelines = nullptr;  // a device without the table
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(WorldLibraryAttach(), 0);
    EXPECT_EQ(RegisteredWorldModules(), kExpectedOrder);
    EngineShutDown();

    RecordingDeviceInstall();
    RecordingPipelinesInstall()->initResult = 0;
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    EXPECT_EQ(WorldLibraryAttach(), 0);
    EXPECT_EQ(RecordingPipelinesSlots(), std::vector<PipelineSlot>{PipelineSlot::Init});
}

TEST_F(AttachTest, ObjectPipelineWrappersRefuseWithoutATableOrSlot) {
    RecordingDeviceInstall()->objectPipelines = nullptr;
    Pipeline pipeline{};
    EXPECT_EQ(ObjectPipelinesInit(), 0);
    EXPECT_EQ(ModelInstancePipelineSetup(&pipeline), 0);
    EXPECT_EQ(WorldSectorPipelineSetup(&pipeline), 0);
    EXPECT_EQ(LightSetupDriverHook(nullptr), 0);

    // A table with empty slots refuses the same way.
    static const ObjectPipelineTable kEmpty{nullptr, nullptr, nullptr, nullptr};
    RecordingDeviceGet()->objectPipelines = &kEmpty;
    EXPECT_EQ(ObjectPipelinesInit(), 0);
    EXPECT_EQ(ModelInstancePipelineSetup(&pipeline), 0);
    EXPECT_EQ(WorldSectorPipelineSetup(&pipeline), 0);
    EXPECT_EQ(LightSetupDriverHook(nullptr), 0);
    EXPECT_EQ(pipeline.stage0, nullptr);
}

TEST_F(AttachTest, ObjectPipelineWrappersCallTheirSlot) {
    RecordingDeviceInstall();
    RecordingPipelines* recording = RecordingPipelinesInstall();
    Pipeline instance{};
    Pipeline sector{};
    Light record{};  // a light of no known type: the hook only records it
    Light* light = &record;
    EXPECT_EQ(ModelInstancePipelineSetup(&instance), 1);
    EXPECT_EQ(WorldSectorPipelineSetup(&sector), 1);
    LightSetupDriverHook(light);
    ASSERT_EQ(recording->calls.size(), 3u);
    EXPECT_EQ(recording->calls[0].slot, PipelineSlot::SetupInstancePipeline);
    EXPECT_EQ(recording->calls[0].argument, &instance);
    EXPECT_EQ(recording->calls[1].slot, PipelineSlot::SetupSectorPipeline);
    EXPECT_EQ(recording->calls[1].argument, &sector);
    EXPECT_EQ(recording->calls[2].argument, light);
    // The device's stages are in (the stand-in's transform among them), the lighting
    // stage left alone.
    EXPECT_NE(instance.stage0, nullptr);
    EXPECT_NE(instance.stage1, nullptr);
    EXPECT_NE(instance.stage6, nullptr);
    EXPECT_EQ(instance.stage4, nullptr);
    EXPECT_NE(sector.stage0, instance.stage0);

    // The table is fetched at every call: a table installed later is used at once.
    RecordingDeviceGet()->objectPipelines = nullptr;
    EXPECT_EQ(ObjectPipelinesInit(), 0);
    EXPECT_EQ(recording->calls.size(), 3u);
}

// What one run of the library shows: its offsets, the first serial, the strip method.
struct RunTrace {
    std::vector<int32_t> offsets;
    uint16_t firstSerial;
    int32_t stripMethod;
};

RunTrace RunOnce() {
    RunTrace trace{};
    EXPECT_TRUE(WorldEngineStart());
    for (uint32_t id : kExpectedOrder)
        trace.offsets.push_back(EngineGetPluginOffset(id));
    trace.stripMethod = MeshGetStripMethod();
    Material* material = MaterialCreate();
    EXPECT_NE(material, nullptr);
    MeshBuildList* list = MeshBuildListCreate(1);
    MeshBuildListAddTriangle(list, material, 0, 1, 2);
    MeshHeader* header = MeshHeaderBuild(list, MeshHeaderStrips);
    EXPECT_NE(header, nullptr);
    trace.firstSerial = header != nullptr ? header->serial : 0;
    MeshHeaderDestroy(header);
    MaterialDestroy(material);
    // What a run leaves behind must not reach the next one.
    EXPECT_EQ(MeshSetStripMethod(StripMethodBestStart), 1);
    EngineShutDown();
    return trace;
}

TEST_F(AttachTest, ASecondRunInOneProcessBehavesLikeTheFirst) {
    const RunTrace first = RunOnce();
    const RunTrace second = RunOnce();
    EXPECT_EQ(second.offsets, first.offsets);
    EXPECT_EQ(first.firstSerial, 1);
    EXPECT_EQ(second.firstSerial, 1);
    EXPECT_EQ(first.stripMethod, StripMethodGreedy);
    EXPECT_EQ(second.stripMethod, StripMethodGreedy);
    for (uint32_t id : kExpectedOrder)
        EXPECT_FALSE(WorldModuleIsOpen(static_cast<WorldModuleId>(id)));
}

}  // namespace
