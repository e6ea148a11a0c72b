// Scene textures: the dictionary reads a texture from its folder on first use and finds
// it again by name in any letter case; SceneTexture over a new raster and its raster
// replaced.
#include <string>

#include <gtest/gtest.h>

#include "app/shell/scene_texture.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "tests/app/shell/scene_test.h"
#include "tests/support/rgba_pixels.h"
#include "tests/support/temp_files.h"

namespace {

class SceneTextureTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        SceneRegisterImageReaders();
        WriteBmpOfPixels(folder_.Path("bark.bmp"), 8, 8, [](int32_t, int32_t) {
            return Rgba{200, 100, 50, 255};
        });
        // What the first read keeps for the next ones (the search path's copy, the
        // device's lists) is made here, before a test counts live memory.
        SceneTexture warm("bark", nullptr, Folder().c_str());
        ASSERT_NE(warm.GetEngineTexture(), nullptr);
    }
    std::string Folder() const { return folder_.Path(""); }
    TempFolder folder_;
};

TEST_F(SceneTextureTest, FindOrLoadReadsFromTheFolderOnceAndFindsInAnyCase) {
    const int64_t live = LiveBlocks();
    {
        SceneTextureDictionary textures;
        ASSERT_NE(textures.GetEngineDictionary(), nullptr);
        textures.SetPath(Folder().c_str());
        EXPECT_EQ(textures.GetPath(), Folder());

        Texture* bark = textures.FindOrLoad("bark");
        ASSERT_NE(bark, nullptr);
        EXPECT_STREQ(ImageGetPath(), Folder().c_str());
        EXPECT_EQ(TextureGetDictionary(bark), textures.GetEngineDictionary());
        ASSERT_NE(TextureGetRaster(bark), nullptr);
        EXPECT_EQ(RasterGetWidth(TextureGetRaster(bark)), 8);

        // Found again, whatever the case, without reading a file: the file is gone.
        std::remove(folder_.Path("bark.bmp").c_str());
        for (const char* name : {"bark", "BARK", "Bark"})
            EXPECT_EQ(textures.FindOrLoad(name), bark) << name;

        // A texture that cannot be read adds nothing.
        const uint8_t before = TextureDictionaryGetChangeCount(textures.GetEngineDictionary());
        EXPECT_EQ(textures.FindOrLoad("missing"), nullptr);
        TakeError();
        EXPECT_EQ(TextureDictionaryGetChangeCount(textures.GetEngineDictionary()), before);
        EXPECT_EQ(textures.FindOrLoad(nullptr), nullptr);
    }
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(SceneTextureTest, ATextureStillUsedLivesInTheDictionaryUntilItGoes) {
    const int64_t live = LiveBlocks();
    auto* textures = new SceneTextureDictionary;
    textures->SetPath(Folder().c_str());
    Texture* bark = textures->FindOrLoad("bark");
    ASSERT_NE(bark, nullptr);
    // The dictionary's wrapper holds one reference; a user takes another.
    EXPECT_EQ(bark->referenceCount, 1);
    TextureAddRef(bark);
    TextureDestroy(bark);
    EXPECT_EQ(textures->FindOrLoad("BARK"), bark);
    delete textures;
    EXPECT_EQ(LiveBlocks(), live);
}

TEST_F(SceneTextureTest, TextureOverANewRasterAndItsRasterReplaced) {
    const int64_t live = LiveBlocks();
    {
        SceneTexture texture(16, 8, 0);
        ASSERT_NE(texture.GetEngineTexture(), nullptr);
        Raster* first = TextureGetRaster(texture.GetEngineTexture());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->type, RasterTypeTexture);
        EXPECT_EQ(RasterGetWidth(first), 16);
        EXPECT_EQ(RasterGetHeight(first), 8);

        // The former raster goes: nothing is left behind but the new one.
        const int64_t withOne = LiveBlocks();
        ASSERT_EQ(texture.SetRaster(4, 4, 0), 0u);
        Raster* second = TextureGetRaster(texture.GetEngineTexture());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(RasterGetWidth(second), 4);
        EXPECT_EQ(second->type, RasterTypeTexture);
        EXPECT_EQ(LiveBlocks(), withOne);
    }
    EXPECT_EQ(LiveBlocks(), live);

    // Reading names the folder as the image search path.
    SceneTexture read("bark", nullptr, Folder().c_str());
    EXPECT_NE(read.GetEngineTexture(), nullptr);
    EXPECT_STREQ(ImageGetPath(), Folder().c_str());
    SceneTexture missing("none", nullptr, Folder().c_str());
    EXPECT_EQ(missing.GetEngineTexture(), nullptr);
    EXPECT_EQ(missing.SetRaster(4, 4, 0), kStatusFailed);
    TakeError();
}

}  // namespace
