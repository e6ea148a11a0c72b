// Mesh builds of 1k, 10k and 65k triangles: triangle lists, strips by the greedy builder
// (methods 0 and 1), and meshoptimizer's stripifier on the same triangles when it is
// there (as given, and after its vertex-cache ordering). Each prints its time and, as
// counters, the indices it made.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/world/meshes.h"
#include "tests/support/world/world_fixture.h"

#if KORVEL_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace {

// A body like a character's: a grid of quads wrapped around an axis (the seam shared),
// rows of triangles in the order an exporter writes them; each quad two triangles.
struct Body {
    std::vector<uint16_t> indices;  // 3 per triangle
    uint32_t vertexCount;
};

Body MakeBody(int64_t triangles) {
    // around x rows quads, around ~ rows.
    int around = 4;
    while (2 * static_cast<int64_t>(around) * around < triangles)
        ++around;
    const int rows = static_cast<int>((triangles / 2 + around - 1) / around);
    Body body;
    body.vertexCount = static_cast<uint32_t>(around * (rows + 1));
    const auto at = [around](int x, int y) {
        return static_cast<uint16_t>(y * around + (x % around));
    };
    for (int y = 0; y < rows && static_cast<int64_t>(body.indices.size()) < 3 * triangles; ++y) {
        for (int x = 0; x < around && static_cast<int64_t>(body.indices.size()) < 3 * triangles;
             ++x) {
            body.indices.insert(body.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            body.indices.insert(body.indices.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    body.indices.resize(3 * static_cast<size_t>(triangles));
    return body;
}

MeshBuildList* ListOf(const Body& body) {
    const int32_t triangles = static_cast<int32_t>(body.indices.size() / 3);
    MeshBuildList* list = MeshBuildListCreate(triangles);
    for (int32_t t = 0; t < triangles; ++t) {
        MeshBuildListAddTriangle(list, nullptr, body.indices[3 * t], body.indices[3 * t + 1],
                                 body.indices[3 * t + 2]);
    }
    return list;
}

// -1 builds lists; 0 and 1 strips by that method.
void BuildMeshes(benchmark::State& state, int32_t method) {
    const Body body = MakeBody(state.range(0));
    MeshSetStripMethod(method < 0 ? 0 : method);
    const uint32_t flags = method < 0 ? 0u : MeshHeaderStrips;
    uint32_t indices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MeshBuildList* list = ListOf(body);
        state.ResumeTiming();
        MeshHeader* header = MeshHeaderBuild(list, flags);
        benchmark::DoNotOptimize(header);
        state.PauseTiming();
        if (header == nullptr) {
            state.SkipWithError("build failed");
            MeshBuildListDestroy(list);
            break;
        }
        indices = header->totalIndexCount;
        MeshHeaderDestroy(header);
        state.ResumeTiming();
    }
    state.counters["triangles"] = static_cast<double>(body.indices.size() / 3);
    state.counters["indices"] = indices;
}

void BM_Lists(benchmark::State& state) {
    BuildMeshes(state, -1);
}
void BM_StripsGreedy(benchmark::State& state) {
    BuildMeshes(state, StripMethodGreedy);
}
void BM_StripsThreeTries(benchmark::State& state) {
    BuildMeshes(state, StripMethodGreedyThreeTries);
}

#define KORVEL_MESH_SIZES ->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Lists) KORVEL_MESH_SIZES;
BENCHMARK(BM_StripsGreedy) KORVEL_MESH_SIZES;
BENCHMARK(BM_StripsThreeTries) KORVEL_MESH_SIZES;

#if KORVEL_HAVE_MESHOPTIMIZER
// meshoptimizer's stripifier, without restart indices (degenerate joins, as ours).
void BM_MeshoptimizerStrips(benchmark::State& state) {
    const Body body = MakeBody(state.range(0));
    const std::vector<unsigned int> in(body.indices.begin(), body.indices.end());
    std::vector<unsigned int> out(meshopt_stripifyBound(in.size()));
    size_t indices = 0;
    for (auto _ : state) {
        indices = meshopt_stripify(out.data(), in.data(), in.size(), body.vertexCount, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles"] = static_cast<double>(in.size() / 3);
    state.counters["indices"] = static_cast<double>(indices);
}
BENCHMARK(BM_MeshoptimizerStrips) KORVEL_MESH_SIZES;

// The same after meshoptimizer's vertex-cache ordering, which its stripifier expects.
void BM_MeshoptimizerCacheOrderThenStrips(benchmark::State& state) {
    const Body body = MakeBody(state.range(0));
    const std::vector<unsigned int> in(body.indices.begin(), body.indices.end());
    std::vector<unsigned int> ordered(in.size());
    std::vector<unsigned int> out(meshopt_stripifyBound(in.size()));
    size_t indices = 0;
    for (auto _ : state) {
        meshopt_optimizeVertexCache(ordered.data(), in.data(), in.size(), body.vertexCount);
        indices = meshopt_stripify(out.data(), ordered.data(), in.size(), body.vertexCount, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles"] = static_cast<double>(in.size() / 3);
    state.counters["indices"] = static_cast<double>(indices);
}
BENCHMARK(BM_MeshoptimizerCacheOrderThenStrips) KORVEL_MESH_SIZES;
#endif

}  // namespace

int main(int argc, char** argv) {
    BenchmarkStart(&argc, argv);
#if !KORVEL_HAVE_MESHOPTIMIZER
    BenchmarkPrintf("meshoptimizer not found: its strips are not compared\n");
#endif
    if (!WorldEngineStart())
        return BenchmarkFinish(1);
    BenchmarkRun();
    EngineShutDown();
    return BenchmarkFinish();
}
