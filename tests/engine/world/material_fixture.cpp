/*
 * Counts how often the plugin callbacks of materials, textures and geometries run, and starts the
 * engine for each test with those callbacks registered and the counters at zero.
 */
#include "tests/engine/world/material_fixture.h"

#include "tests/support/world/world_streams.h"

PluginCounts materialCounts;
PluginCounts textureCounts;
PluginCounts geometryCounts;

namespace {

// The counter's address is a template argument, so each instantiation is a plain function pointer
// tied to one global.
template <PluginCounts* Counts>
void* CountConstruct(void* object, int32_t /*offset*/, int32_t /*size*/) {
    // A refused construction returns before the increment: two objects made and one refused leave
    // constructed at 2.
    if (Counts->refuseConstruction)
        return nullptr;
    ++Counts->constructed;
    return object;
}

template <PluginCounts* Counts>
void* CountDestroy(void* object, int32_t /*offset*/, int32_t /*size*/) {
    ++Counts->destroyed;
    return object;
}

bool RegisterCountingPlugins() {
    // The chain stops at the first registration whose result is not positive.
    return MaterialRegisterPlugin(4, kCountingPluginId, CountConstruct<&materialCounts>,
                                  CountDestroy<&materialCounts>, nullptr) > 0 &&
           TextureRegisterPlugin(4, kCountingPluginId, CountConstruct<&textureCounts>,
                                 CountDestroy<&textureCounts>, nullptr) > 0 &&
           GeometryRegisterPlugin(4, kCountingPluginId, CountConstruct<&geometryCounts>,
                                  CountDestroy<&geometryCounts>, nullptr) > 0;
}

}  // namespace

void MaterialTest::SetUp() {
    // The counters are globals, so this also clears a refuseConstruction left set by an earlier
    // test.
    materialCounts = PluginCounts{};
    textureCounts = PluginCounts{};
    geometryCounts = PluginCounts{};
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.beforeOpen = RegisterCountingPlugins;
    ASSERT_TRUE(WorldEngineStart(steps));
    // The first blocks of the material, geometry and stream free lists, which then stay,
    // are there before any test counts live memory.
    MaterialDestroy(MaterialCreate());
    GeometryDestroy(GeometryCreate(0, 0, 0));
    WriteToMemory([](Stream*) { return true; });
    // The warm-up material and geometry above may have moved these counters.
    materialCounts = PluginCounts{};
    geometryCounts = PluginCounts{};
}

Texture* MaterialTest::NamedTexture(const char* name) {
    Texture* texture = TextureCreate(nullptr);
    EXPECT_NE(texture, nullptr);
    TextureSetName(texture, name);
    // The texture joins whichever dictionary is current at the call.
    TextureDictionaryAddTexture(TextureDictionaryGetCurrent(), texture);
    return texture;
}
