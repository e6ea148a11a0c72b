// Line queries against a world of 100,000 triangles (a 10 x 10 x 10 grid of leaves with
// 100 triangles each and their collision trees): BM_WorldLineQueries casts 4,096 random
// segments through WorldForAllTriangleIntersections, keeping the nearest hit of each.
// With Embree (Debian libembree-dev, found at configure time and installed by
// `make bench`), BM_EmbreeLineQueries casts the same segments at the same triangles
// (one-sided hits are not asked of Embree, so it may count a few more) and the program
// prints both rates.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/world/collision.h"
#include "engine/world/world_stream.h"
#include "tests/support/world/collision_trees.h"
#include "tests/support/world/world_fixture.h"
#include "tests/support/world/world_streams.h"

#ifdef KORVEL_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

// Builds one world and one fixed list of segments, then times how long the engine takes to find
// which segments hit a triangle. Everything shared sits in namespace-level objects that main fills
// before BenchmarkRun, since the library may call a benchmark function several times and set-up
// must be neither repeated nor timed. With Embree compiled in, a second scene is copied from the
// loaded world, so both benchmarks query the same geometry and their hit counts can be compared.
constexpr int kRays = 4096;

struct Scene {
    World* world = nullptr;
    std::vector<Line> lines;
    int64_t triangles = 0;
};
Scene scene;

// Called for each triangle a segment meets; data points at the caller's float, which is only ever
// lowered. Hits at 0.7 and then 0.3 leave 0.3, whatever order they arrive in.
TriangleHit* KeepNearest(Intersection*, WorldSector*, TriangleHit* hit, float parameter,
                         void* data) {
    float* nearest = static_cast<float*>(data);
    if (parameter < *nearest)
        *nearest = parameter;
    return hit;
}

// Makes the grid, writes it to bytes and reads it back through the stream reader, so the queries
// run on a world loaded as the engine loads one. False makes main exit with status 1.
bool BuildScene() {
    GridWorldShape shape;
    shape.cells = {10, 10, 10};
    shape.trianglesPerLeaf = 100;
    GridWorld grid = MakeGridWorld(shape, 2024);
    std::vector<uint8_t> bytes = WorldChunkBytes(grid.world);
    MemoryReader reader(bytes);
    if (!reader.FindChunk(ChunkTypeWorld))
        return false;
    scene.world = WorldStreamRead(reader.stream());
    if (scene.world == nullptr)
        return false;
    // The lambda captures nothing, as a plain function pointer requires; it reaches the total
    // through the namespace-level scene.
    WorldForAllWorldSectors(
        scene.world,
        [](WorldSector* sector, void*) {
            scene.triangles += sector->triangleCount;
            return sector;
        },
        nullptr);
    // The fixed seed gives the same segments in every run with the same standard library; braces
    // evaluate left to right, so the draws fill start before end.
    std::mt19937 random(99);
    std::uniform_real_distribution<float> inside(5.0f, 105.0f);
    for (int i = 0; i < kRays; ++i) {
        scene.lines.push_back(Line{{inside(random), inside(random), inside(random)},
                                   {inside(random), inside(random), inside(random)}});
    }
    // 10 x 10 x 10 leaves of 100 triangles; any other total would make the reported rates describe
    // a different world.
    return scene.triangles == 100000;
}

void BM_WorldLineQueries(benchmark::State& state) {
    int64_t hits = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the hits of one pass however many iterations
        // run.
        hits = 0;
        for (const Line& line : scene.lines) {
            Intersection query{};
            query.type = IntersectionTypeLine;
            query.line = line;
            // Starts beyond the segment's end, which is at 1: if the callback is never called, 2
            // stays and the line counts as a miss.
            float nearest = 2.0f;
            WorldForAllTriangleIntersections(scene.world, &query, KeepNearest, &nearest);
            hits += nearest <= 1.0f ? 1 : 0;
        }
    }
    // kIsRate divides by the elapsed time, so the total over all iterations is given: 10
    // iterations in 0.5 s are 40,960 lines, or 81,920 a second.
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kRays) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["lines hit"] = static_cast<double>(hits);
    state.counters["triangles"] = static_cast<double>(scene.triangles);
}
BENCHMARK(BM_WorldLineQueries)->Unit(benchmark::kMillisecond);

#ifdef KORVEL_HAVE_EMBREE
struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};
EmbreeScene embree;

// Needs scene.world, so it runs after BuildScene. Each sector becomes a geometry of its own, which
// lets its triangles keep their sector-local vertex indices without an offset.
bool BuildEmbree() {
    embree.device = rtcNewDevice(nullptr);
    if (embree.device == nullptr)
        return false;
    embree.scene = rtcNewScene(embree.device);
    WorldForAllWorldSectors(
        scene.world,
        [](WorldSector* sector, void*) {
            RTCGeometry geometry = rtcNewGeometry(embree.device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* vertices = static_cast<float*>(
                rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                        3 * sizeof(float), sector->vertexCount));
            for (int i = 0; i < sector->vertexCount; ++i) {
                vertices[3 * i] = sector->vertices[i].x;
                vertices[3 * i + 1] = sector->vertices[i].y;
                vertices[3 * i + 2] = sector->vertices[i].z;
            }
            auto* indices = static_cast<unsigned*>(
                rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                        3 * sizeof(unsigned), sector->triangleCount));
            for (int t = 0; t < sector->triangleCount; ++t) {
                indices[3 * t] = sector->triangles[t].vertex0;
                indices[3 * t + 1] = sector->triangles[t].vertex1;
                indices[3 * t + 2] = sector->triangles[t].vertex2;
            }
            rtcCommitGeometry(geometry);
            // The scene takes its own reference here, so the local one can be released at once.
            rtcAttachGeometry(embree.scene, geometry);
            rtcReleaseGeometry(geometry);
            return sector;
        },
        nullptr);
    // Embree requires this commit after the last attachment and before any query.
    rtcCommitScene(embree.scene);
    return true;
}

void BM_EmbreeLineQueries(benchmark::State& state) {
    int64_t hits = 0;
    RTCIntersectContext context;
    for (auto _ : state) {
        hits = 0;
        for (const Line& line : scene.lines) {
            rtcInitIntersectContext(&context);
            RTCRayHit ray{};
            ray.ray.org_x = line.start.x;
            ray.ray.org_y = line.start.y;
            ray.ray.org_z = line.start.z;
            // The direction is left unnormalised, so distance along the ray is a fraction of the
            // segment and tfar = 1 stops it exactly at line.end.
            ray.ray.dir_x = line.end.x - line.start.x;
            ray.ray.dir_y = line.end.y - line.start.y;
            ray.ray.dir_z = line.end.z - line.start.z;
            ray.ray.tnear = 0.0f;
            ray.ray.tfar = 1.0f;
            ray.ray.mask = 0xFFFFFFFFu;
            // Embree writes geomID only on a hit, so it must start invalid for the test below to
            // recognise a miss.
            ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(embree.scene, &context, &ray);
            hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
        }
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kRays) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["lines hit"] = static_cast<double>(hits);
}
BENCHMARK(BM_EmbreeLineQueries)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
    // The order matters: the engine must be running before the world is read, and || skips
    // BuildScene if the start failed.
    if (!WorldEngineStart() || !BuildScene())
        return BenchmarkFinish(1);
#ifdef KORVEL_HAVE_EMBREE
    if (!BuildEmbree())
        return BenchmarkFinish(1);
#else
    BenchmarkPrintf("Embree not found at configure time: the world's line queries run alone\n");
#endif
    BenchmarkRun();
#ifdef KORVEL_HAVE_EMBREE
    rtcReleaseScene(embree.scene);
    rtcReleaseDevice(embree.device);
#endif
    EngineShutDown();
    return BenchmarkFinish();
}
