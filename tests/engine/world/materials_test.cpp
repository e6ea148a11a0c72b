// Materials: defaults, reference counts, setters and their change counts, textures held.
#include <gtest/gtest.h>

#include "tests/engine/world/material_fixture.h"

namespace {

// MaterialCreate gives white, no texture, factors of 1 and one reference, which is the caller's.
// Filling in the defaults does not count as a change, so changeCount starts at 0.
TEST_F(MaterialTest, ANewMaterialHasTheDefaults) {
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(MaterialGetTexture(material), nullptr);
    const RGBA* colour = MaterialGetColor(material);
    EXPECT_EQ(colour->red, 255);
    EXPECT_EQ(colour->green, 255);
    EXPECT_EQ(colour->blue, 255);
    EXPECT_EQ(colour->alpha, 255);
    EXPECT_EQ(material->referenceCount, 1);
    EXPECT_EQ(material->changeCount, 0);
    const SurfaceProperties* surface = MaterialGetSurfaceProperties(material);
    EXPECT_EQ(surface->ambient, 1.0f);
    EXPECT_EQ(surface->second, 1.0f);
    EXPECT_EQ(surface->diffuse, 1.0f);
    EXPECT_EQ(materialCounts.constructed, 1);
    EXPECT_EQ(MaterialDestroy(material), 1);
}

TEST_F(MaterialTest, TheLastReferenceDestroysTheMaterial) {
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    // With the creator's there are now three references. The first two destroys only count down;
    // the third runs the plugin's destructor.
    MaterialAddReference(material);
    MaterialAddReference(material);
    EXPECT_EQ(MaterialDestroy(material), 1);
    EXPECT_EQ(MaterialDestroy(material), 1);
    EXPECT_EQ(material->referenceCount, 1);
    EXPECT_EQ(materialCounts.destroyed, 0);
    EXPECT_EQ(MaterialDestroy(material), 1);
    // The record is gone by now and must not be read, so the plugin's counter has to tell that it
    // was destroyed.
    EXPECT_EQ(materialCounts.destroyed, 1);
}

TEST_F(MaterialTest, ReferenceCountsGoBeyondSixteenBits) {
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    // The count reaches 40001, past 32767, the largest signed 16-bit value. A count that wrapped
    // would destroy the material early or not at all.
    for (int i = 0; i < 40000; ++i)
        MaterialAddReference(material);
    for (int i = 0; i < 40000; ++i)
        MaterialDestroy(material);
    EXPECT_EQ(materialCounts.destroyed, 0);
    MaterialDestroy(material);
    EXPECT_EQ(materialCounts.destroyed, 1);
}

TEST_F(MaterialTest, ARefusingConstructorFailsTheCreationAndFreesTheRecord) {
    // Plain records: every material its own block, so a kept record would stay live.
    EngineShutDown();
    materialCounts = PluginCounts{};
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.initFlags = EngineInitPlainAllocation;
    // Plugins must be registered before the engine opens. The first of the two has no callbacks;
    // the second reads the flag at each construction, so one engine can first refuse and then
    // accept.
    steps.beforeOpen = [] {
        return MaterialRegisterPlugin(4, kCountingPluginId, nullptr, nullptr, nullptr) > 0 &&
               MaterialRegisterPlugin(
                   4, kCountingPluginId + 1,
                   [](void* object, int32_t, int32_t) -> void* {
                       return materialCounts.refuseConstruction ? nullptr : object;
                   },
                   nullptr, nullptr) > 0;
    };
    ASSERT_TRUE(WorldEngineStart(steps));
    // Measured once the engine is up, so only what a creation leaves behind can change it.
    const int64_t live = LiveBlocks();
    materialCounts.refuseConstruction = true;
    EXPECT_EQ(MaterialCreate(), nullptr);
    EXPECT_EQ(LiveBlocks(), live);
    // The refused creation must leave the module usable for the next one.
    materialCounts.refuseConstruction = false;
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    MaterialDestroy(material);
    EXPECT_EQ(LiveBlocks(), live);
}

// Creation has to notice the closed module and answer null.
TEST_F(MaterialTest, NoMaterialWhileTheModuleIsClosed) {
    EngineShutDown();
    EXPECT_EQ(MaterialCreate(), nullptr);
}

TEST_F(MaterialTest, SettersCopyTheirValuesAndAdvanceTheChangeCount) {
    Material* material = MaterialCreate();
    ASSERT_NE(material, nullptr);
    const RGBA colour{10, 20, 30, 40};
    EXPECT_EQ(MaterialSetColor(material, &colour), material);
    EXPECT_EQ(material->changeCount, 1);
    EXPECT_EQ(MaterialGetColor(material)->blue, 30);
    EXPECT_EQ(MaterialGetColor(material)->alpha, 40);
    const SurfaceProperties surface{0.25f, 0.5f, 0.75f};
    EXPECT_EQ(MaterialSetSurfaceProperties(material, &surface), material);
    EXPECT_EQ(material->changeCount, 2);
    EXPECT_EQ(MaterialGetSurfaceProperties(material)->second, 0.5f);
    // A null texture is allowed, and setting a texture advances the count by two (2 to 4), where
    // the other setters add one.
    EXPECT_EQ(MaterialSetTexture(material, nullptr), material);
    EXPECT_EQ(material->changeCount, 4);
    MaterialDestroy(material);
}

TEST_F(MaterialTest, SettingTheTextureItHoldsKeepsItAlive) {
    Material* material = MaterialCreate();
    Texture* texture = TextureCreate(nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(texture, nullptr);
    MaterialSetTexture(material, texture);
    EXPECT_EQ(texture->referenceCount, 2);
    TextureDestroy(texture);  // the material now holds the only reference
    // The material's reference is the last one. A setter that released the held texture before
    // taking the new reference would destroy the very texture it is about to store.
    EXPECT_EQ(MaterialSetTexture(material, texture), material);
    EXPECT_EQ(MaterialGetTexture(material), texture);
    EXPECT_EQ(texture->referenceCount, 1);
    EXPECT_EQ(textureCounts.destroyed, 0);

    // Another texture releases the first; destroying the material releases the second.
    Texture* other = TextureCreate(nullptr);
    ASSERT_NE(other, nullptr);
    // The swap drops the material's reference on the first texture, which was its last, so that
    // one is destroyed here.
    MaterialSetTexture(material, other);
    TextureDestroy(other);
    EXPECT_EQ(textureCounts.destroyed, 1);
    MaterialDestroy(material);
    EXPECT_EQ(textureCounts.destroyed, 2);
    EXPECT_EQ(materialCounts.destroyed, 1);
}

TEST_F(MaterialTest, MaterialPluginsGetTheirOffsets) {
    // Plugin data lies behind the record, so its offset cannot be below the record's size; an
    // unknown id gives -1.
    const int32_t offset = MaterialGetPluginOffset(kCountingPluginId);
    EXPECT_GE(offset, static_cast<int32_t>(sizeof(Material)));
    EXPECT_EQ(MaterialGetPluginOffset(0x7F7F), -1);
    // Registration ends when the engine opens.
    EXPECT_EQ(MaterialRegisterPlugin(4, 0x7F02, nullptr, nullptr, nullptr), -1);
    TakeError();
}

}  // namespace
