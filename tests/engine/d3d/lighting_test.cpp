// Lighting by light type on the driver: lights made with the world library light the
// vertices of an instance in a world, and each vertex's summed colour is checked against
// the amount the test computes from the light's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/d3d/lighting.h"
#include "engine/d3d/object_pipelines.h"
#include "tests/engine/d3d/object_pipeline_fixture.h"

namespace {

// The fast square roots are table approximations: a relative error of a few 1e-4.
constexpr double kTolerance = 2e-3;

struct LitVertex {
    Vec3 offset;  // from the light (object space of an unscaled instance)
    Vec3 normal;
    double amount;  // expected factor of c * dif * 255 (c * amb * 255 for ambient)
    std::string what;
};

struct LightCase {
    std::string name;
    uint32_t type;
    float radius;
    float coneAngle;  // radians
    std::array<float, 3> colour;
    std::vector<LitVertex> vertices;
};

constexpr double kPi = std::numbers::pi;

Vec3 Scaled(const Vec3& v, double s) {
    return {static_cast<float>(v.x * s), static_cast<float>(v.y * s), static_cast<float>(v.z * s)};
}

// A unit vector at angle degrees from +z towards +x.
Vec3 OffAxis(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {static_cast<float>(std::sin(a)), 0.0f, static_cast<float>(std::cos(a))};
}

// The point light's amount for a vertex at distance along its normal towards the light.
double PointAmount(double distance, double radius) {
    return distance < radius ? (1.0 / distance - 1.0 / radius) * distance : 0.0;
}

// The soft spot's fall-off for a vertex angle degrees off the axis: the chord between
// the axis and the direction to the vertex against the cone's tangent.
double SoftFallOff(double degrees, double coneTangent) {
    const double chord = 2.0 * std::sin(degrees * kPi / 360.0);
    return 1.0 - chord * chord / (coneTangent * coneTangent);
}

// The edge of a cone of tangent t lies where the chord 2 sin(angle / 2) reaches t.
double EdgeDegrees(double coneTangent) {
    return 2.0 * std::asin(coneTangent / 2.0) * 180.0 / kPi;
}

std::vector<LightCase> Cases() {
    const Vec3 towardsMinusZ{0.0f, 0.0f, -1.0f};
    const Vec3 alongZ{0.0f, 0.0f, 1.0f};
    const double spotTangent = 0.5;
    const float spotAngle = static_cast<float>(std::atan(spotTangent));
    const double nearEdge = EdgeDegrees(spotTangent) * 0.96;
    const Vec3 edge = OffAxis(nearEdge);
    const Vec3 at45 = OffAxis(45.0);
    const Vec3 at20 = OffAxis(20.0);
    const auto facing = [](const Vec3& direction) { return Scaled(direction, -1.0); };
    return {
        // The light shines along +z: a vertex facing -z faces it fully.
        {"directional",
         LightTypeDirectional,
         0.0f,
         0.0f,
         {1.0f, 0.5f, 0.25f},
         {{{0, 0, 5}, towardsMinusZ, 1.0, "facing the light"},
          {{1, 0, 5}, alongZ, 0.0, "facing away"},
          {{2, 0, 5}, facing(at45), std::cos(45.0 * kPi / 180.0), "45 degrees"}}},
        {"point",
         LightTypePoint,
         10.0f,
         0.0f,
         {1.0f, 0.5f, 0.25f},
         {{{0, 0, 5}, towardsMinusZ, 0.5, "5 units"},
          {{0, 0, 10}, towardsMinusZ, 0.0, "10 units"},
          {{0, 0, 2}, towardsMinusZ, PointAmount(2, 10), "2 units"},
          {{0, 5, 0}, {0, 1, 0}, 0.0, "facing away"}}},
        {"spot",
         LightTypeSpot,
         10.0f,
         spotAngle,
         {1.0f, 0.5f, 0.25f},
         {{{0, 0, 5}, towardsMinusZ, 0.5, "on the axis"},
          {Scaled(at20, 5), facing(at20), 0.5, "20 degrees off, inside the cone"},
          {Scaled(at45, 5), facing(at45), 0.0, "45 degrees off"}}},
        {"soft spot",
         LightTypeSoftSpot,
         10.0f,
         spotAngle,
         {1.0f, 0.5f, 0.25f},
         {{{0, 0, 5}, towardsMinusZ, 0.5, "on the axis"},
          {Scaled(edge, 5), facing(edge), 0.5 * SoftFallOff(nearEdge, spotTangent),
           "near the edge"},
          {Scaled(at45, 5), facing(at45), 0.0, "45 degrees off"}}},
        {"ambient",
         LightTypeAmbient,
         0.0f,
         0.0f,
         {1.0f, 0.5f, 0.0f},
         {{{0, 0, 5}, towardsMinusZ, 1.0, "any vertex"}, {{0, 3, 5}, alongZ, 1.0, "any normal"}}},
        {"point with equal RGB",
         LightTypePoint,
         10.0f,
         0.0f,
         {0.6f, 0.6f, 0.6f},
         {{{0, 0, 5}, towardsMinusZ, 0.5, "5 units"}, {{0, 0, 4}, towardsMinusZ, 0.6, "4 units"}}},
    };
}

class LightingTest : public ObjectPipelineTest {};

TEST_F(LightingTest, EachLightTypeAddsItsAmountAtTheCasePositions) {
    const Vec3 lightPosition{50.0f, 50.0f, 30.0f};
    const SurfaceProperties surface{0.5f, 0.0f, 0.8f};
    for (const LightCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        GeometrySpec spec;
        spec.surface = surface;
        for (const LitVertex& v : c.vertices) {
            spec.positions.push_back(v.offset);
            spec.normals.push_back(v.normal);
        }
        Place(MakeGeometry(spec), lightPosition);
        Light* light = AddLight(c.type, lightPosition, c.colour, c.radius, c.coneAngle);
        EXPECT_EQ(light->lightingFunction != nullptr, true);
        RenderFrame();
        const double factor =
            (c.type == LightTypeAmbient ? surface.ambient : surface.diffuse) * 255.0;
        for (size_t i = 0; i < c.vertices.size(); ++i) {
            SCOPED_TRACE(c.vertices[i].what);
            const Immediate3DVertex& got = CameraVertex(static_cast<uint32_t>(i));
            const float channels[3] = {got.r, got.g, got.b};
            for (int k = 0; k < 3; ++k) {
                const double want =
                    c.colour[static_cast<size_t>(k)] * c.vertices[i].amount * factor;
                EXPECT_NEAR(channels[k], want, kTolerance * 255.0) << "channel " << k;
            }
            EXPECT_EQ(got.a, 255.0f) << "alpha is never lit";
        }
        // The next case starts without this one's instance and light.
        WorldRemoveModelInstance(world, instances.back());
        ModelInstanceDestroy(instances.back());
        instances.pop_back();
        LightDestroy(lights.back());
        lights.pop_back();
    }
}

TEST_F(LightingTest, AmbientAddsHalfOfItsColourAtAmbientFactorOneHalf) {
    GeometrySpec spec;
    spec.positions = {{0, 0, 0}};
    spec.normals = {{0, 0, -1}};
    spec.surface = {0.5f, 0.0f, 1.0f};
    Place(MakeGeometry(spec), {50, 50, 40});
    AddLight(LightTypeAmbient, {50, 50, 40}, {1.0f, 0.5f, 0.0f});
    RenderFrame();
    EXPECT_FLOAT_EQ(CameraVertex(0).r, 127.5f);
    EXPECT_FLOAT_EQ(CameraVertex(0).g, 63.75f);
    EXPECT_FLOAT_EQ(CameraVertex(0).b, 0.0f);
    // Packed rounding down: 127, 63, 0 under alpha 255.
    EXPECT_EQ(ScreenVertex(0).colour, 0xFF7F3F00u);
}

// An instance scaled by 2: the world library hands the inverse (which halves) and 0.5;
// a point light of radius 10 then reaches 5 units of the instance's own space.
TEST_F(LightingTest, AHalfScaleInverseMatrixHalvesThePointLightsReach) {
    GeometrySpec spec;
    spec.surface = {0.0f, 0.0f, 1.0f};
    // Each vertex has its own light 4 units before it along x and -z normals; the
    // object-space distances are 4, 4.5 and 6.
    spec.positions = {{0, 0, 0}, {4, 0, 0.5f}, {8, 0, 2}};
    spec.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    const Vec3 origin{42.0f, 50.0f, 40.0f};
    Place(MakeGeometry(spec), origin, 2.0f);
    // At object (4k, 0, -4): world origin + (8k, 0, -8). Red, green and blue.
    for (int k = 0; k < 3; ++k) {
        std::array<float, 3> colour{};
        colour[static_cast<size_t>(k)] = 1.0f;
        AddLight(LightTypePoint, {origin.x + 8.0f * k, origin.y, origin.z - 8.0f}, colour, 10.0f);
    }
    RenderFrame();
    // In world units every vertex lies within 10 of its own light and of its neighbours':
    // only the reach of 5 in object space keeps each vertex to its own light.
    EXPECT_NEAR(CameraVertex(0).r, (1.0 / 4 - 1.0 / 5) * 4 * 255, kTolerance * 255);
    EXPECT_NEAR(CameraVertex(1).g, (1.0 / 4.5 - 1.0 / 5) * 4.5 * 255, kTolerance * 255);
    EXPECT_EQ(CameraVertex(2).b, 0.0f) << "6 units in object space lie beyond 5";
    EXPECT_EQ(CameraVertex(0).g, 0.0f);
    EXPECT_EQ(CameraVertex(0).b, 0.0f);
    EXPECT_EQ(CameraVertex(1).r, 0.0f);
    EXPECT_EQ(CameraVertex(1).b, 0.0f);
    EXPECT_EQ(CameraVertex(2).g, 0.0f);
}

TEST_F(LightingTest, EqualChannelsAreFlaggedAndLitAlike) {
    Light* grey = AddLight(LightTypeAmbient, {50, 50, 40}, {0.6f, 0.6f, 0.6f});
    Light* mixed = AddLight(LightTypeAmbient, {50, 50, 40}, {0.6f, 0.6f, 0.5f});
    EXPECT_NE(grey->object.header.privateFlags & LightPrivateEqualRgb, 0);
    EXPECT_EQ(mixed->object.header.privateFlags & LightPrivateEqualRgb, 0);
    GeometrySpec spec;
    spec.positions = {{0, 0, 0}};
    spec.normals = {{0, 0, -1}};
    spec.surface = {0.4f, 0.0f, 1.0f};
    Place(MakeGeometry(spec), {50, 50, 40});
    RenderFrame();
    const double scale = 0.4f * 255.0;
    EXPECT_NEAR(CameraVertex(0).r, (0.6f + 0.6f) * scale, 1e-3);
    EXPECT_NEAR(CameraVertex(0).g, (0.6f + 0.6f) * scale, 1e-3);
    EXPECT_NEAR(CameraVertex(0).b, (0.6f + 0.5f) * scale, 1e-3);
}

TEST_F(LightingTest, TheLightHookChoosesByTypeAndLeavesOtherTypesAlone) {
    const struct {
        uint32_t type;
        PipelineLightFunction function;
    } table[] = {{LightTypeAmbient, DriverLightAmbient},
                 {LightTypeDirectional, DriverLightDirectional},
                 {LightTypePoint, DriverLightPoint},
                 {LightTypeSpot, DriverLightSpot},
                 {LightTypeSoftSpot, DriverLightSoftSpot}};
    for (const auto& entry : table) {
        Light* light = LightCreate(entry.type);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->lightingFunction, entry.function) << entry.type;
        light->lightingFunction = nullptr;
        EXPECT_EQ(DriverSelectLightFunction(light), static_cast<int32_t>(entry.type));
        EXPECT_EQ(light->lightingFunction, entry.function);
        // Another type keeps what the light had.
        light->object.header.subType = 3;
        EXPECT_EQ(DriverSelectLightFunction(light), 3);
        EXPECT_EQ(light->lightingFunction, entry.function);
        LightDestroy(light);
    }
    EXPECT_EQ(DriverGetObjectPipelines()->selectLightFunction, DriverSelectLightFunction);
}

// A directional light without a frame lights nothing; a light whose function was never
// set is skipped, though it still marks the run as lit.
TEST_F(LightingTest, AFramelessLightAndALightWithoutAFunctionAddNothing) {
    GeometrySpec spec;
    spec.positions = {{0, 0, 0}};
    spec.normals = {{0, 0, -1}};
    spec.colours = {{10, 20, 30, 40}};
    spec.surface = {1.0f, 0.0f, 1.0f};
    Place(MakeGeometry(spec), {50, 50, 40});
    Light* frameless = LightCreate(LightTypeDirectional);
    ASSERT_NE(frameless, nullptr);
    lights.push_back(frameless);
    WorldAddLight(world, frameless);
    Light* unset = AddLight(LightTypeAmbient, {50, 50, 35}, {1, 1, 1});
    unset->lightingFunction = nullptr;
    RenderFrame();
    EXPECT_EQ(CameraVertex(0).r, 10.0f);
    EXPECT_EQ(CameraVertex(0).g, 20.0f);
    EXPECT_EQ(CameraVertex(0).b, 30.0f);
    EXPECT_EQ(reinterpret_cast<InstancedData*>(instances.back()->instancedData)->litFlags & 1, 1);
}

}  // namespace
