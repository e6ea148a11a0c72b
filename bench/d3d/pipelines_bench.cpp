// Nanoseconds per vertex of a model instance of 10,000 vertices (a 100 x 100 grid facing
// the camera, 19,602 triangles) through the instance pipeline's stages 0-6 under one soft
// spot light, on the driver over the headless platform. The run with argument 1 makes
// the device's draw calls fail through the platform's failure injection: the driver does
// not look at their results, so the stages run as before and the rasterizer is left out.
// Each iteration is one run of the pipeline on a cached context, as in every frame after
// the first.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/benchmark_start.h"
#include "engine/core/pipelines.h"
#include "engine/d3d/immediate3d.h"
#include "engine/world/geometry.h"
#include "engine/world/lights.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_library.h"
#include "engine/world/world_link.h"
#include "engine/world/worlds.h"
#include "platform/base/instrument.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

constexpr int32_t kSide = 100;
constexpr int32_t kVertices = kSide * kSide;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// A grid of kSide x kSide vertices, 0.2 apart in x and y, normals towards -z, lit.
Geometry* Grid() {
    const int32_t triangles = 2 * (kSide - 1) * (kSide - 1);
    Geometry* geometry =
        GeometryCreate(kVertices, triangles, GeometryFormatLit | GeometryFormatNormals);
    Check(geometry != nullptr);
    GeometryLock(geometry, GeometryLockAll);
    MorphTarget* target = GeometryGetMorphTarget(geometry, 0);
    for (int32_t j = 0; j < kSide; ++j) {
        for (int32_t i = 0; i < kSide; ++i) {
            const int32_t k = j * kSide + i;
            MorphTargetGetVertices(target)[k] = {0.2f * (i - kSide / 2), 0.2f * (j - kSide / 2),
                                                 0.0f};
            MorphTargetGetNormals(target)[k] = {0.0f, 0.0f, -1.0f};
        }
    }
    GeometryTriangle* out = GeometryGetTriangles(geometry);
    for (int32_t j = 0; j + 1 < kSide; ++j) {
        for (int32_t i = 0; i + 1 < kSide; ++i) {
            const auto v = static_cast<uint16_t>(j * kSide + i);
            const auto right = static_cast<uint16_t>(v + 1);
            const auto below = static_cast<uint16_t>(v + kSide);
            GeometrySetTriangleVertices(geometry, out++, v, below, right);
            GeometrySetTriangleVertices(geometry, out++, right, below,
                                        static_cast<uint16_t>(below + 1));
        }
    }
    Sphere sphere{};
    MorphTargetComputeBoundingSphere(target, &sphere);
    MorphTargetSetBoundingSphere(target, &sphere);
    Check(GeometryUnlock(geometry) != nullptr);
    return geometry;
}

void BM_InstancePipeline(benchmark::State& state) {
    DriverEngineOptions options;
    options.afterInit = WorldLibraryAttach;
    Check(DriverEngineStart(options));
    const BBox box{{100, 100, 100}, {0, 0, 0}};
    World* world = WorldCreate(&box);
    Check(world != nullptr);
    DriverTestCamera camera = DriverMakeCamera(320, 240);
    Check(camera.camera != nullptr);
    const Vec2 window{0.5f, 0.5f};
    CameraSetViewWindow(camera.camera, &window);
    CameraSetFarClip(camera.camera, 200.0f);
    WorldAddCamera(world, camera.camera);
    // World coordinates start at the origin WorldCreate chose: everything sits around the
    // middle of the box.
    const Vec3* origin = WorldGetOrigin(world);
    const auto at = [origin](float x, float y, float z) {
        return Vec3{origin->x + 50 + x, origin->y + 50 + y, origin->z + 50 + z};
    };
    const Vec3 eye = at(0, 0, -30);
    FrameTranslate(camera.frame, &eye, CombineReplace);

    Geometry* geometry = Grid();
    ModelInstance* instance = ModelInstanceCreate();
    Frame* instanceFrame = FrameCreate();
    ModelInstanceSetGeometry(instance, geometry, 0);
    const Vec3 gridPosition = at(0, 0, 0);
    FrameTranslate(instanceFrame, &gridPosition, CombineReplace);
    ModelInstanceSetFrame(instance, instanceFrame);
    WorldAddModelInstance(world, instance);
    // A soft spot 8 units before the grid, its cone over the middle of it.
    Light* light = LightCreate(LightTypeSoftSpot);
    Frame* lightFrame = FrameCreate();
    const Vec3 lightPosition = at(0, 0, -8);
    FrameTranslate(lightFrame, &lightPosition, CombineReplace);
    LightSetFrame(light, lightFrame);
    LightSetRadius(light, 30.0f);
    LightSetConeAngle(light, 0.6f);
    WorldAddLight(world, light);

    Check(CameraBeginRender(camera.camera) == camera.camera);
    Pipeline* pipeline = ModelInstanceGetPipeline();
    const auto run = [&] {
        Check(PipelinePush(pipeline) != nullptr);
        PipelineExecute(instance);
        PipelinePop();
    };
    run();  // builds the context
    // The light reached the instance and its vertices were visible.
    const auto* context = reinterpret_cast<const InstancedData*>(instance->instancedData);
    Check(context != nullptr && (context->litFlags & 1) != 0);
    if (state.range(0) == 1)
        InstrumentFailCall(PlatformCall::DeviceDrawIndexedPrimitive, 1, E_FAIL, 0);
    for (auto _ : state)
        run();
    state.counters["per_vertex"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kVertices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 1 ? "draw calls failed" : "drawn");
    CameraEndRender(camera.camera);

    WorldRemoveLight(world, light);
    LightDestroy(light);
    WorldRemoveModelInstance(world, instance);
    ModelInstanceDestroy(instance);
    GeometryDestroy(geometry);
    FrameDestroy(instanceFrame);
    FrameDestroy(lightFrame);
    WorldRemoveCamera(world, camera.camera);
    DriverDestroyCamera(&camera);
    WorldDestroy(world);
    DriverEngineShutDown();
}
BENCHMARK(BM_InstancePipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

KORVEL_BENCHMARK_MAIN()
