// NearestPointIndex: building over N candidates and finding the nearest for N queries,
// on three layouts of the feet a soft body hangs from: uniform over a square
// (BM_NearestUniform), a column that shares one coordinate on the widest axis, held
// wide by two far points (BM_NearestBunched), and a tight cluster with far outliers
// (BM_NearestCluster). The counter per_query is the time of one build and N finds,
// divided by N: it stays near flat as N grows when no layout drives the search to
// comparing with every candidate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zebanimation/nearest_point_index.h"

namespace {

// A small linear congruential sequence in [0, 1): the layouts repeat run after run.
struct Sequence {
    uint32_t state = 12345;
    float Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
};

enum class Layout { Uniform, Bunched, Cluster };

std::vector<Vector3> Points(Layout layout, uint32_t count) {
    Sequence sequence;
    std::vector<Vector3> points;
    for (uint32_t i = 0; i < count; ++i) {
        const float u = sequence.Next();
        const float v = sequence.Next();
        switch (layout) {
            case Layout::Uniform:
                points.push_back({u * 100.0f, 0.0f, v * 100.0f});
                break;
            case Layout::Bunched:
                points.push_back(i < 2 ? Vector3(i == 0 ? -1e4f : 1e4f, 0.0f, 0.0f)
                                       : Vector3(0.0f, 0.0f, v * 100.0f));
                break;
            case Layout::Cluster:
                points.push_back(i % 100 == 0 ? Vector3(u * 1e4f, 0.0f, v * 1e4f)
                                              : Vector3(u * 0.01f, 0.0f, v * 0.01f));
                break;
        }
    }
    return points;
}

void RunNearest(benchmark::State& state, Layout layout) {
    const auto count = static_cast<uint32_t>(state.range(0));
    // Even points are candidates, odd points the queries.
    const std::vector<Vector3> points = Points(layout, 2 * count);
    std::vector<uint32_t> candidates;
    for (uint32_t k = 0; k < points.size(); k += 2) {
        candidates.push_back(k);
    }
    for (auto _ : state) {
        const NearestPointIndex index(points, candidates);
        uint32_t sum = 0;
        for (uint32_t k = 1; k < points.size(); k += 2) {
            sum += index.Find(points[k]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_query"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NearestUniform(benchmark::State& state) {
    RunNearest(state, Layout::Uniform);
}
void BM_NearestBunched(benchmark::State& state) {
    RunNearest(state, Layout::Bunched);
}
void BM_NearestCluster(benchmark::State& state) {
    RunNearest(state, Layout::Cluster);
}

BENCHMARK(BM_NearestUniform)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_NearestBunched)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_NearestCluster)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

}  // namespace
