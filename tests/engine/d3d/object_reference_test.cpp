// Headless renders on the reference device ("RefRast" 1) of a lit, textured instance and
// of a lit two-sector world, against images the test draws itself: its own projection
// of the vertices through the camera's view, its own lighting of them, drawn with the
// platform's reference rasterizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "engine/d3d/render_states.h"
#include "platform/raster/raster_reference.h"
#include "tests/engine/d3d/object_pipeline_fixture.h"
#include "tests/engine/d3d/reference_image.h"

namespace {

using platform::RasterDraw;
using platform::RasterPrimitive;
using platform::RasterReferenceBackend;
using platform::RasterState;
using platform::RasterVertex;

constexpr int32_t kSize = 64;
constexpr uint32_t kBackground = 0x404040;

struct Corner {
    Vec3 position;    // world space
    uint32_t colour;  // ARGB as the test lit it
    float u, v;
};

// The light the scenes use: ambient grey and a directional light shining along +z.
struct SceneLights {
    double ambient[3] = {0.2, 0.25, 0.3};
    double directional[3] = {1.0, 0.8, 0.6};
};

// A channel as the test lights it: the pre-lit byte, the ambient and the diffuse part,
// clamped and rounded down.
uint8_t LitChannel(double prelit, double ambientLight, double directionalLight, double cosine,
                   const SurfaceProperties& surface) {
    double value = prelit + ambientLight * surface.ambient * 255.0;
    if (cosine > 0)
        value += directionalLight * cosine * surface.diffuse * 255.0;
    return static_cast<uint8_t>(std::clamp(std::floor(value), 0.0, 255.0));
}

uint32_t LitColour(const RGBA& prelit, const Vec3& normal, const SceneLights& lights,
                   const SurfaceProperties& surface) {
    // L = -(0, 0, 1).
    const double cosine = -normal.z;
    const double channels[3] = {static_cast<double>(prelit.red), static_cast<double>(prelit.green),
                                static_cast<double>(prelit.blue)};
    uint32_t colour = uint32_t{prelit.alpha} << 24;
    for (int k = 0; k < 3; ++k) {
        colour |= uint32_t{LitChannel(channels[k], lights.ambient[k], lights.directional[k], cosine,
                                      surface)}
                  << (16 - 8 * k);
    }
    return colour;
}

class ObjectReferenceTest : public ObjectPipelineTest {
  protected:
    bool ReferenceDevice() const override { return true; }

    void AddSceneLights(const SceneLights& lights) {
        AddLight(LightTypeAmbient, {50, 50, 40},
                 {static_cast<float>(lights.ambient[0]), static_cast<float>(lights.ambient[1]),
                  static_cast<float>(lights.ambient[2])});
        AddLight(
            LightTypeDirectional, {50, 50, 40},
            {static_cast<float>(lights.directional[0]), static_cast<float>(lights.directional[1]),
             static_cast<float>(lights.directional[2])});
    }

    void ClearAndRender() {
        const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
        ASSERT_NE(CameraClear(camera.camera, grey, CameraClearImage | CameraClearZ), nullptr);
        RenderFrame();
    }

    std::vector<uint32_t> FrameBufferPixels() { return ReadFrameRgb(camera.frameBuffer, kSize); }

    // The expected image: each triangle (world-space corners) taken into camera space
    // through the camera's view matrix, kept when it faces the camera, projected and
    // drawn with the reference rasterizer.
    std::vector<uint32_t> ExpectedImage(const std::vector<std::array<Corner, 3>>& triangles,
                                        const RasterState& state) {
        ReferenceImage expected(kSize, kBackground);
        const Matrix& view = *CameraGetViewMatrix(camera.camera);
        const Camera* c = camera.camera;
        for (const auto& triangle : triangles) {
            std::array<double, 3> p[3];
            for (int k = 0; k < 3; ++k) {
                const Vec3& w = triangle[static_cast<size_t>(k)].position;
                p[k][0] = w.x * double{view.right.x} + w.y * double{view.up.x} +
                          w.z * double{view.at.x} + view.pos.x;
                p[k][1] = w.x * double{view.right.y} + w.y * double{view.up.y} +
                          w.z * double{view.at.y} + view.pos.y;
                p[k][2] = w.x * double{view.right.z} + w.y * double{view.up.z} +
                          w.z * double{view.at.z} + view.pos.z;
            }
            if (!FacesTheCamera(p[0], p[1], p[2]))
                continue;
            RasterVertex projected[3];
            for (int k = 0; k < 3; ++k) {
                const Corner& corner = triangle[static_cast<size_t>(k)];
                projected[k] = ProjectToRaster(c, kSize, p[k], corner.colour, corner.u, corner.v);
            }
            EXPECT_TRUE(RasterDraw(RasterReferenceBackend(), state, expected.target,
                                   RasterPrimitive::TriangleList, projected, 3, nullptr, 0));
        }
        return expected.Rgb();
    }

    // Equal but where the two projections round a vertex differently: a differing pixel
    // must take a colour the expected image has one pixel away, and only along edges.
    // Colours may differ by one or two steps a channel where the driver's float lighting
    // and the test's double lighting round a vertex to neighbouring bytes.
    static void ExpectImagesMatch(const std::vector<uint32_t>& got,
                                  const std::vector<uint32_t>& want, int32_t minimumDrawn) {
        const ImageComparison compared = CompareWithNeighbours(got, want, kSize, kBackground, 2);
        EXPECT_GE(compared.drawn, minimumDrawn);
        EXPECT_LT(compared.shifted, compared.drawn / 10 + 1) << "only along edges";
        EXPECT_EQ(compared.wrong, 0);
    }

    // The reference state of an opaque, Gouraud-shaded draw with the z buffer.
    static RasterState OpaqueState() { return ReferenceState(driverGlobals.renderStates, false); }
};

TEST_F(ObjectReferenceTest, ALitTexturedInstanceMatchesTheReferenceRasterizer) {
    Raster* raster = MakeGradientTexture();
    ASSERT_NE(raster, nullptr);
    const ReferenceTexels texels(raster);
    Texture* texture = TextureCreate(raster);
    TextureSetFilterMode(texture, TextureFilterNearest);
    Material* material = MaterialCreate();
    MaterialSetTexture(material, texture);
    TextureDestroy(texture);

    // A quad turned a little about y, its normals leaning differently at each corner.
    GeometrySpec spec;
    spec.positions = {{-9, -9, -3}, {9, -9, 3}, {9, 9, 3}, {-9, 9, -3}};
    spec.normals = {{0, 0, -1}, {0.6f, 0, -0.8f}, {0, 0.6f, -0.8f}, {-0.28f, 0.96f, 0}};
    spec.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    spec.triangles = {{0, 1, 2}, {0, 2, 3}, {2, 1, 0}, {3, 2, 0}};
    spec.material = material;
    spec.surface = {0.9f, 0.0f, 0.7f};
    const Vec3 centre{50, 50, 45};
    Place(MakeGeometry(spec), centre);
    MaterialDestroy(material);
    const SceneLights lights;
    AddSceneLights(lights);
    ClearAndRender();
    const std::vector<uint32_t> got = FrameBufferPixels();

    std::vector<std::array<Corner, 3>> triangles;
    for (const auto& t : spec.triangles) {
        std::array<Corner, 3> corners{};
        for (int k = 0; k < 3; ++k) {
            const uint16_t i = t[static_cast<size_t>(k)];
            const Vec3& p = spec.positions[i];
            corners[static_cast<size_t>(k)] = {
                {p.x + centre.x, p.y + centre.y, p.z + centre.z},
                LitColour({0, 0, 0, 255}, spec.normals[i], lights, spec.surface),
                spec.texCoords[i].u,
                spec.texCoords[i].v};
        }
        triangles.push_back(corners);
    }
    // The texture has alpha (all 255): the driver blends with it.
    ASSERT_EQ(driverGlobals.renderStates.textureHasAlpha, 1u);
    RasterState state = ReferenceState(driverGlobals.renderStates, true);
    state.texture = &texels.sampled;
    ExpectImagesMatch(got, ExpectedImage(triangles, state), kSize * kSize / 8);
}

// Two leaves split at x = 50, each with a lit quad of pre-lit colours and packed normals;
// the world is dynamically lit (format flag 32). 100 frames evict nothing from the arena.
TEST_F(ObjectReferenceTest, ALitTwoSectorWorldMatchesTheReferenceRasterizer) {
    WorldDestroy(world);
    TestWorld description;
    description.flags |= WorldFormatDynamicallyLit | WorldFormatPreLitColours | WorldFormatNormals;
    description.materialCount = 1;
    description.surface = {0.8f, 0.0f, 0.6f};
    const auto quad = [](float x0, float x1, std::array<int8_t, 4> normal,
                         std::array<uint8_t, 4> colour) {
        TestLeaf leaf;
        leaf.boxMin = {x0, 0, 0};
        leaf.boxMax = {x1, 100, 100};
        const float left = x0 == 0 ? 38.0f : 50.0f, right = x0 == 0 ? 50.0f : 62.0f;
        leaf.vertices = {{left, 38, 40}, {right, 38, 44}, {right, 62, 44}, {left, 62, 40}};
        leaf.normals = {normal, normal, {0, 0, -128, 0}, {0, 90, -90, 0}};
        leaf.colours = {colour, {30, 60, 90, 255}, colour, {0, 0, 0, 255}};
        leaf.triangles = {{0, 0, 1, 2}, {0, 0, 2, 3}, {0, 2, 1, 0}, {0, 3, 2, 0}};
        return TestLeafSector(leaf);
    };
    description.root =
        TestPlane(0, 50.0f, 50.0f, 50.0f, quad(0, 50, {40, 0, -120, 0}, {90, 10, 20, 255}),
                  quad(50, 100, {-40, 30, -110, 0}, {10, 120, 40, 255}));
    world = ReadTestWorld(description);
    ASSERT_NE(world, nullptr);
    WorldAddCamera(world, camera.camera);
    const SceneLights lights;
    AddSceneLights(lights);
    ClearAndRender();
    const std::vector<uint32_t> got = FrameBufferPixels();

    std::vector<std::array<Corner, 3>> triangles;
    for (const TestSector& side : description.root.children) {
        const TestLeaf& leaf = side.leaf;
        for (const auto& t : leaf.triangles) {
            std::array<Corner, 3> corners{};
            for (int k = 0; k < 3; ++k) {
                const uint8_t i = t[static_cast<size_t>(k) + 1];
                const auto& n = leaf.normals[i];
                const Vec3 normal{n[0] / 128.0f, n[1] / 128.0f, n[2] / 128.0f};
                const auto& c = leaf.colours[i];
                corners[static_cast<size_t>(k)] = {
                    leaf.vertices[i],
                    LitColour({c[0], c[1], c[2], c[3]}, normal, lights, description.surface), 0, 0};
            }
            triangles.push_back(corners);
        }
    }
    ExpectImagesMatch(got, ExpectedImage(triangles, OpaqueState()), kSize * kSize / 8);

    const int64_t evictions = ResourceArenaGetEvictionCount();
    for (int frame = 0; frame < 100; ++frame)
        ClearAndRender();
    EXPECT_EQ(ResourceArenaGetEvictionCount(), evictions);
    EXPECT_EQ(evictions, 0);
    EXPECT_EQ(FrameBufferPixels(), got) << "the hundredth frame is the first";
}

}  // namespace
