// The world link on a 4,096-leaf world (a 64 x 64 grid of 10 x 10 leaves in x and z
// under a balanced tree of planes), seen by a camera at the grid's near edge looking
// along +z with a 90-degree view:
// - BM_CollectVisibleSectors: the tree walk with its subtree cuts, beside
//   BM_BruteForceVisibility, the same six-plane test on every leaf in a plain loop
//   (both find the same leaves; the counters show the leaves each tests);
// - BM_WorldRenderDispatch: WorldRender over those leaves with 1,024 instances tied to
//   them, the sector and instance callbacks counting (what the library itself costs,
//   without the device's pipelines);
// - BM_RetieMovingInstance: one instance moved and re-tied each frame; the counter shows
//   the system allocations per frame after warm-up (0: ties come from the free list).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/cameras.h"
#include "engine/core/engine.h"
#include "engine/world/geometry.h"
#include "engine/world/model_instances.h"
#include "engine/world/world_link.h"
#include "engine/world/world_stream.h"
#include "tests/support/counting_memory.h"
#include "tests/support/world/world_chunks.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"

namespace {

constexpr int kSide = 64;  // leaves per side
constexpr float kLeafSize = 10.0f;
constexpr int kInstances = 1024;

// The leaves from (x0, z0), w x h of them, split alternately across x and z.
TestSector Grid(int x0, int z0, int w, int h) {
    if (w == 1 && h == 1) {
        TestLeaf leaf;
        leaf.boxMin = {kLeafSize * static_cast<float>(x0), 0.0f,
                       kLeafSize * static_cast<float>(z0)};
        leaf.boxMax = {kLeafSize * static_cast<float>(x0 + 1), 10.0f,
                       kLeafSize * static_cast<float>(z0 + 1)};
        return TestLeafSector(leaf);
    }
    if (w >= h) {
        const int half = w / 2;
        return TestPlane(0, kLeafSize * static_cast<float>(x0 + half), Grid(x0, z0, half, h),
                         Grid(x0 + half, z0, w - half, h));
    }
    const int half = h / 2;
    return TestPlane(8, kLeafSize * static_cast<float>(z0 + half), Grid(x0, z0, w, half),
                     Grid(x0, z0 + half, w, h - half));
}

struct Scene {
    World* world = nullptr;
    Camera* camera = nullptr;
    std::vector<WorldSector*> leaves;
    ModelInstance* mover = nullptr;
    Frame* moverFrame = nullptr;
    int64_t sectorsDrawn = 0;
    int64_t instancesDrawn = 0;
};
Scene scene;

WorldSector* CollectLeaf(WorldSector* sector, void* data) {
    static_cast<std::vector<WorldSector*>*>(data)->push_back(sector);
    return sector;
}

// The six-plane test of every leaf, written out: the nearest corner of the box along
// each plane's normal must not lie beyond the plane.
int BruteForceVisible(const Camera* camera, const std::vector<WorldSector*>& leaves,
                      std::vector<WorldSector*>* out) {
    int visible = 0;
    for (WorldSector* leaf : leaves) {
        bool inside = true;
        for (const FrustumPlane& plane : camera->frustumPlanes) {
            const BBox& box = leaf->boundingBox;
            const Vec3 corner{plane.selectors[0] == 0 ? box.max.x : box.min.x,
                              plane.selectors[1] == 0 ? box.max.y : box.min.y,
                              plane.selectors[2] == 0 ? box.max.z : box.min.z};
            if (plane.normal.x * corner.x + plane.normal.y * corner.y + plane.normal.z * corner.z -
                    plane.distance >
                0.0f) {
                inside = false;
                break;
            }
        }
        if (inside) {
            ++visible;
            if (out != nullptr)
                out->push_back(leaf);
        }
    }
    return visible;
}

ModelInstance* PlacedInstance(Geometry* geometry, const Vec3& position) {
    ModelInstance* instance = ModelInstanceCreate();
    ModelInstanceSetGeometry(instance, geometry, 0);
    Frame* frame = FrameCreate();
    FrameTranslate(frame, &position, CombineReplace);
    ModelInstanceSetFrame(instance, frame);
    WorldAddModelInstance(scene.world, instance);
    instance->renderCallback = [](ModelInstance* drawn) {
        ++scene.instancesDrawn;
        return drawn;
    };
    return instance;
}

bool BuildScene() {
    TestWorld layout;
    layout.root = Grid(0, 0, kSide, kSide);
    std::vector<uint8_t> bytes = WorldChunkBytes(layout);
    MemoryReader reader(bytes);
    if (!reader.FindChunk(ChunkTypeWorld))
        return false;
    scene.world = WorldStreamRead(reader.stream());
    if (scene.world == nullptr)
        return false;
    WorldForAllWorldSectors(scene.world, CollectLeaf, &scene.leaves);
    WorldSetSectorRenderCallback(scene.world, [](WorldSector* sector) {
        ++scene.sectorsDrawn;
        return sector;
    });
    scene.camera = CameraCreate();
    const Vec2 window{1.0f, 1.0f};
    CameraSetViewWindow(scene.camera, &window);
    CameraSetFarClip(scene.camera, 400.0f);
    Frame* eye = FrameCreate();
    const Vec3 position{kSide * kLeafSize / 2, 5.0f, -5.0f};
    FrameTranslate(eye, &position, CombineReplace);
    CameraSetFrame(scene.camera, eye);
    WorldAddCamera(scene.world, scene.camera);
    Geometry* geometry = GeometryCreateEmpty(3.0f);
    for (int i = 0; i < kInstances; ++i) {
        const float x = 5.0f + 20.0f * static_cast<float>(i % 32);
        const float z = 5.0f + 20.0f * static_cast<float>(i / 32);
        PlacedInstance(geometry, Vec3{x, 5.0f, z});
    }
    scene.mover = PlacedInstance(geometry, Vec3{100.0f, 5.0f, 100.0f});
    scene.moverFrame = ModelInstanceGetFrame(scene.mover);
    GeometryDestroy(geometry);  // the instances hold it
    FrameSyncDirty();
    // The tree walk and the brute-force loop agree.
    std::vector<WorldSector*> walked;
    CameraForAllVisibleSectors(scene.camera, CollectLeaf, &walked);
    std::vector<WorldSector*> looped;
    BruteForceVisible(scene.camera, scene.leaves, &looped);
    std::sort(walked.begin(), walked.end());
    std::sort(looped.begin(), looped.end());
    return walked == looped && !walked.empty();
}

void BM_CollectVisibleSectors(benchmark::State& state) {
    for (auto _ : state)
        CameraCollectVisibleSectors(scene.world, scene.camera);
    std::vector<WorldSector*> visible;
    CameraForAllVisibleSectors(scene.camera, CollectLeaf, &visible);
    state.counters["visible"] = static_cast<double>(visible.size());
    state.counters["tested"] = CameraGetLastSectorTestCount();
    state.counters["leaves"] = static_cast<double>(scene.leaves.size());
}
BENCHMARK(BM_CollectVisibleSectors)->Unit(benchmark::kMicrosecond);

void BM_BruteForceVisibility(benchmark::State& state) {
    int visible = 0;
    for (auto _ : state) {
        visible = BruteForceVisible(scene.camera, scene.leaves, nullptr);
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
    state.counters["tested"] = static_cast<double>(scene.leaves.size());
}
BENCHMARK(BM_BruteForceVisibility)->Unit(benchmark::kMicrosecond);

void BM_WorldRenderDispatch(benchmark::State& state) {
    // What a begin-render does for the world render: the camera and world current, the
    // render frame counter advanced.
    EngineInstance* engine = EngineGetInstance();
    engine->currentCamera = scene.camera;
    engine->currentWorld = scene.world;
    scene.sectorsDrawn = scene.instancesDrawn = 0;
    for (auto _ : state) {
        ++engine->renderFrameCounter;
        WorldRender(scene.world);
    }
    engine->currentCamera = nullptr;
    engine->currentWorld = nullptr;
    const auto frames = static_cast<double>(state.iterations());
    state.counters["sectors"] = static_cast<double>(scene.sectorsDrawn) / frames;
    state.counters["instances"] = static_cast<double>(scene.instancesDrawn) / frames;
}
BENCHMARK(BM_WorldRenderDispatch)->Unit(benchmark::kMicrosecond);

void BM_RetieMovingInstance(benchmark::State& state) {
    int frame = 0;
    const auto move = [&] {
        ++frame;
        const Vec3 position{100.0f + static_cast<float>(frame % 200), 5.0f,
                            100.0f + static_cast<float>((frame / 200) % 200)};
        FrameTranslate(scene.moverFrame, &position, CombineReplace);
        FrameSyncDirty();
    };
    for (int i = 0; i < 1000; ++i)
        move();  // warm-up
    const int64_t allocations = CountingMemoryGet()->allocations;
    for (auto _ : state)
        move();
    state.counters["allocations/frame"] =
        static_cast<double>(CountingMemoryGet()->allocations - allocations) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_RetieMovingInstance)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    WorldStartSteps steps;
    steps.memory = CountingMemoryInstall();
    if (!WorldEngineStart(steps) || !BuildScene())
        return BenchmarkFinish(1);
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
