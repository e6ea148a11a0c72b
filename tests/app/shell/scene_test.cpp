/*
 * Starts a counted-memory engine before each scene test and gathers camera rasters during it, so
 * that tear-down can free them before the engine stops.
 */
#include "tests/app/shell/scene_test.h"

#include "app/shell/scene_camera.h"
#include "engine/core/engine.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"

void SceneRegisterImageReaders() {
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
    // PNG gets no writer, so it is read-only here.
    ASSERT_EQ(ImageRegisterFileFormat("png", ImageReadPng, nullptr), 1);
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

// Call once per camera, while it lives: a raster listed twice would be destroyed twice.
void SceneTest::KeepCameraRasters(const SceneCamera& camera) {
    for (Raster* raster : {camera.GetColourRaster(), camera.GetDepthRaster()}) {
        if (raster != nullptr)
            cameraRasters_.push_back(raster);
    }
}
