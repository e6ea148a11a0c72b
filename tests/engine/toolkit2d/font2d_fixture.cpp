#include "tests/engine/toolkit2d/font2d_fixture.h"

#include <cstdlib>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "tests/support/counting_memory.h"
#include "tests/support/file_bytes.h"

void FontTest::SetUp() {
    ToolkitEngineOptions options;
    options.memory = CountingMemoryInstall();
    options.heapEntries = true;
    Start(options);
    Toolkit2DOpen(camera);
    folder = scratch.Root().string();
    ASSERT_FALSE(folder.empty());
    ASSERT_NE(Font2DSetPath((folder + "/").c_str()), nullptr);
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
    // The image module's path and name buffers are made at their first use and kept:
    // made now, they do not count as what a read leaves behind.
    ASSERT_NE(ImageSetPath((folder + "/").c_str()), nullptr);
    EXPECT_EQ(ImageRead("no such image.bmp"), nullptr);
}

void FontTest::TearDown() {
    Toolkit2DClose();
    ToolkitEngineTest::TearDown();
    // The folder setting outlives the toolkit: put the default back for the next test.
    Font2DSetPath("fonts\\");
}

void FontTest::WriteText(const std::string& name, const std::string& text) const {
    WriteFileBytes(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
}

void FontTest::WriteBmp(const std::string& name, int32_t width, int32_t height,
                        const PixelFunction& pixel) const {
    WriteBmpOfPixels(Path(name), width, height, pixel);
}

EngineUsage FontTest::Usage() const {
    return {CountingMemoryGet()->live, static_cast<size_t>(RecordingDeviceRasterSurfaceCount())};
}

bool FontTest::ReadsAndLeavesNothing(const std::string& name) {
    const EngineUsage before = Usage();
    Font2D* font = Font2DRead(name.c_str());
    Font2DDestroy(font);
    EXPECT_EQ(Usage(), before) << "reading " << name;
    return font != nullptr;
}

Raster* TextureRaster(const Font2D* font, const char* name) {
    Texture* texture = TextureDictionaryFindTexture(font->dictionary, name);
    return texture != nullptr ? TextureGetRaster(texture) : nullptr;
}
