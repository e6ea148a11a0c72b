// The program's shut-down order with a model texture that took a world texture over by
// name: the world (whose materials hold references to the texture) goes before the
// texture dictionary (which destroys its textures whatever their counts). Run also with
// KORVEL_FREELIST_HEAP=1, so that the sanitizers see every engine record on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell/engine_app.h"
#include "app/shell/program.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_texture.h"
#include "app/shell/scene_world.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "engine/world/materials.h"
#include "engine/world/worlds.h"
#include "tests/platform/support/platform_test_support.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/temp_files.h"
#include "tests/support/world/recording_pipelines.h"
#include "tests/support/world/world_streams.h"

namespace {

constexpr const char* kTextureName = "wtex";

// A 4 × 4 picture written as the BMP "wtex.bmp".
void WriteTexturePicture(const std::string& folder) {
    Image* image = ImageCreate(4, 4, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(ImageAllocatePixels(image), nullptr);
    uint8_t* pixels = ImageGetPixels(image);
    for (int y = 0; y < 4; ++y)
        std::memset(pixels + y * ImageGetStride(image), 0x80 + 16 * y, 16);
    EXPECT_NE(ImageWriteBmp(image, (folder + "/" + kTextureName + ".bmp").c_str()), nullptr);
    ImageDestroy(image);
}

// A world of one leaf whose material list holds one material with the texture.
void WriteWorldWithTexture(const std::string& folder, const std::string& path) {
    ImageSetPath((folder + "/").c_str());
    Texture* texture = TextureRead(kTextureName, nullptr);
    ASSERT_NE(texture, nullptr);
    const BBox box{{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    Material* material = MaterialCreate();
    MaterialSetTexture(material, texture);
    TextureDestroy(texture);  // the material holds it
    MaterialListAppendMaterial(&world->materials, material);
    MaterialDestroy(material);  // the list holds it
    EXPECT_TRUE(WriteWorldFile(world, path));
    WorldDestroy(world);
}

class ProgramShutDownTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PlatformTestReset();
        RecordingDeviceInstall();
        RecordingPipelinesInstall();
    }
    void TearDown() override { EngineShutDown(); }
};

TEST_F(ProgramShutDownTest, AModelTextureNamedLikeAWorldTextureIsFreedOnce) {
    HWND window = platform_test::MakeWindow();
    g_app = new Application(window);
    ASSERT_EQ(g_app->Start(), 0u);
    TempFolder folder;
    const std::string textures = folder.Root().string();
    WriteTexturePicture(textures);
    const std::string worldFile = folder.Path("world.bsp");
    WriteWorldWithTexture(textures, worldFile);

    // As the start-up: the world, then the dictionary and a model whose texture has the
    // world texture's name (in another case).
    g_world = new SceneWorld(worldFile.c_str(), (textures + "/").c_str());
    ASSERT_NE(g_world->GetEngineWorld(), nullptr);
    ASSERT_EQ(g_world->GetEngineWorld()->materials.count, 1);
    Texture* worldTexture = MaterialGetTexture(g_world->GetEngineWorld()->materials.array[0]);
    ASSERT_NE(worldTexture, nullptr);
    g_texDictionary = new SceneTextureDictionary;
    g_texDictionary->SetPath((textures + "/").c_str());
    Texture* modelTexture = g_texDictionary->FindOrLoad("WTEX");
    ASSERT_NE(modelTexture, nullptr);
    // The dictionary took the world's texture over: one texture, in the model dictionary.
    EXPECT_EQ(modelTexture, worldTexture);
    EXPECT_EQ(TextureGetDictionary(worldTexture), g_texDictionary->GetEngineDictionary());

    g_glassGeometry = new SceneGeometry(3, 1, 0);
    const int32_t triangle = 0;
    ASSERT_EQ(g_glassGeometry->SetTriangleTexture(modelTexture, 1, &triangle), 0u);
    g_glassGeometry->Unlock();
    g_glassModel = new SceneModel(nullptr, g_glassGeometry);
    ASSERT_EQ(g_glassModel->AddToWorld(g_world), 0u);

    ShutDownScene();
    EXPECT_EQ(g_glassModel, nullptr);
    EXPECT_EQ(g_world, nullptr);
    EXPECT_EQ(g_texDictionary, nullptr);
    EXPECT_EQ(g_app, nullptr);
    EXPECT_EQ(EngineGetState(), EngineStateNone);
}

}  // namespace
