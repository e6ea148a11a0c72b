// The driver started headless with the world library attached, a one-leaf world (read
// through the world tests' chunk builder) and a camera in it looking along +z, for the
// object-pipeline and lighting tests: geometries, instances and lights made with the
// world library, a frame rendered with WorldRender, and the vertices the pipelines left
// in the immediate-3D arrays.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/d3d/immediate3d.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link.h"
#include "engine/world/worlds.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/world/world_chunks.h"

// What a test geometry holds; the format flags follow from the arrays given (normals 16,
// colours 8, texture coordinates 4) plus extraFlags.
struct GeometrySpec {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<RGBA> colours;
    std::vector<TexCoords> texCoords;
    std::vector<std::array<uint16_t, 3>> triangles;
    Material* material = nullptr;  // of every triangle
    uint32_t extraFlags = GeometryFormatLit;
    SurfaceProperties surface{0.5f, 0.0f, 0.8f};
};

// Reads a world chunk written by the chunk builder; null on failure.
World* ReadTestWorld(const TestWorld& world);

class ObjectPipelineTest : public ::testing::Test {
  protected:
    // The reference device ("RefRast" 1) for the tests that compare pixels.
    virtual bool ReferenceDevice() const { return false; }
    void SetUp() override;
    void TearDown() override;

    // The geometry (meshes built, sphere of target 0 set); kept until tear-down.
    Geometry* MakeGeometry(const GeometrySpec& spec);
    // An instance of the geometry on a new frame at position (scaled first), in the world.
    ModelInstance* Place(Geometry* geometry, const Vec3& position, float scale = 1.0f);
    // A light on a new frame at position (its at row (0, 0, 1) unless turned), in the
    // world.
    Light* AddLight(uint32_t type, const Vec3& position, const std::array<float, 3>& colour,
                    float radius = 0.0f, float coneAngle = 0.0f);
    // CameraBeginRender, WorldRender, CameraEndRender.
    void RenderFrame();
    // Vertex i of the last run at depth 1 (where each instance's run starts).
    static const Immediate3DVertex& CameraVertex(uint32_t i);
    static const Immediate2DVertex& ScreenVertex(uint32_t i);
    // Fills the arrays with marks that no pipeline writes (colour floats -1, screen
    // colours 0xDEADBEEF, u = v = 7).
    static void MarkArrays();

    World* world = nullptr;
    DriverTestCamera camera{};
    std::vector<Geometry*> geometries;
    std::vector<ModelInstance*> instances;
    std::vector<Light*> lights;
    std::vector<Frame*> frames;
};
