// The scene classes' tests run on a started engine: the recording device with the
// world library attached and the recording object pipelines, on counting memory with
// plain allocation (every engine record its own block), so that a test sees what its
// scene objects leave behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/scene_bounded_object.h"
#include "engine/core/errors.h"
#include "tests/support/counting_memory.h"
#include "tests/support/world/world_fixture.h"

// Registers the "bmp" and "png" image readers, as the program does after start.
void SceneRegisterImageReaders();

class SceneCamera;
struct Raster;

class SceneTest : public StartedWorldTest {
  protected:
    void SetUp() override;
    // Destroys the cameras' full-size rasters (see KeepCameraRasters), then stops.
    void TearDown() override;
    // A camera leaves its full-size rasters to the display's end; the test destroys them
    // at tear-down, after the camera.
    void KeepCameraRasters(const SceneCamera& camera);
    static int64_t LiveBlocks() { return CountingMemoryGet()->live; }
    // The next engine allocation fails (and every one after it).
    static void FailNextAllocation() {
        CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations;
    }
    static void AllowAllocations() { CountingMemoryGet()->failAfter = -1; }

  private:
    std::vector<Raster*> cameraRasters_;
};

// A bounded object at a fixed distance from every line, counting the questions.
class FixedDistanceObject : public SceneBoundedObject {
  public:
    explicit FixedDistanceObject(float distance, SceneFrame* frame = nullptr)
        : SceneBoundedObject(frame), distance_(distance) {}
    uint32_t GetBoundingBox(BBox* out) override {
        *out = BBox{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}};
        return 0;
    }
    float DistanceToLine(const Line&) override {
        ++questions;
        return distance_;
    }
    int questions = 0;

  private:
    float distance_;
};
