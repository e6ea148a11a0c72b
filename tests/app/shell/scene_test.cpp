#include "tests/app/shell/scene_test.h"

#include "app/shell/scene_camera.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"

void SceneRegisterImageReaders() {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
    ASSERT_EQ(ImageRegisterFileFormat("png", ImageReadPng, nullptr), 1);
}

void SceneWriteSolidBmp(const std::string& path, int32_t width, int32_t height, uint8_t red,
                        uint8_t green, uint8_t blue) {
    Image* image = ImageCreate(width, height, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(ImageAllocatePixels(image), nullptr);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + 4 * x;
            pixel[0] = red;
            pixel[1] = green;
            pixel[2] = blue;
            pixel[3] = 255;
        }
    }
    EXPECT_NE(ImageWriteBmp(image, path.c_str()), nullptr);
    ImageDestroy(image);
}

void SceneTest::SetUp() {
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    steps.initFlags = EngineInitPlainAllocation;
    ASSERT_TRUE(WorldEngineStart(steps));
}

void SceneTest::TearDown() {
    for (Raster* raster : cameraRasters_)
        RasterDestroy(raster);
    cameraRasters_.clear();
    StartedWorldTest::TearDown();
}

void SceneTest::KeepCameraRasters(const SceneCamera& camera) {
    for (Raster* raster : {camera.GetColourRaster(), camera.GetDepthRaster()}) {
        if (raster != nullptr)
            cameraRasters_.push_back(raster);
    }
}
