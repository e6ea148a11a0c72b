// Paths and brushes: flattening random cubics across an 800 x 600 view at half a pixel
// (line nodes per second), and the overlay's per-frame oval fill (push and reset the
// matrix, fill the oval (-1, -1, 1, 1) with the opaque white brush, pop). The recording
// device records in front of the driver, with its draw copies off and its call log
// emptied every iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bench/toolkit2d/open_toolkit.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d.h"
#include "tests/support/d3d/recording_device.h"

namespace {

constexpr int kCubics = 10000;

void BM_FlattenRandomCubics(benchmark::State& state) {
    OpenToolkit toolkit;
    // One sub-path per cubic (a move to and a curve) with every point inside the view.
    std::mt19937 random(10000);
    std::uniform_real_distribution<float> x(0.0f, 4.0f / 3.0f), y(0.0f, 1.0f);
    Path2D* cubics = Path2DCreate();
    if (cubics == nullptr)
        std::abort();
    for (int i = 0; i < kCubics; ++i) {
        Path2DMoveTo(cubics, x(random), y(random));
        Path2DCurveTo(cubics, x(random), y(random), x(random), y(random), x(random), y(random));
    }
    int64_t lineNodes = 0;
    for (auto _ : state) {
        lineNodes = 0;
        for (const Path2D* cubic = cubics; cubic != nullptr; cubic = cubic->next) {
            const Path2D* flat = Path2DFlatten(Path2DGetScratch(), cubic);
            lineNodes += Path2DGetNodeCount(flat) - 1;  // less the move to
        }
        benchmark::DoNotOptimize(lineNodes);
    }
    state.counters["line_nodes"] = benchmark::Counter(
        static_cast<double>(lineNodes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["nodes_per_cubic"] = static_cast<double>(lineNodes) / kCubics;
    Path2DDestroy(cubics);
}
BENCHMARK(BM_FlattenRandomCubics)->Unit(benchmark::kMillisecond);

void BM_OverlayOvalFill(benchmark::State& state) {
    OpenToolkit toolkit;
    Brush2D* brush = Brush2DCreate();
    Path2D* oval = Path2DCreate();
    if (brush == nullptr || oval == nullptr)
        std::abort();
    Brush2DSetWidth(brush, 2.0f);
    Path2DOval(oval, -1.0f, -1.0f, 1.0f, 1.0f);
    for (auto _ : state) {
        Toolkit2DPushMatrix();
        Toolkit2DSetIdentity();
        Path2DFill(oval, brush);
        Toolkit2DPopMatrix();
        RecordingDeviceClearCalls();
    }
    Path2DDestroy(oval);
    Brush2DDestroy(brush);
}
BENCHMARK(BM_OverlayOvalFill)->Unit(benchmark::kMicrosecond);

}  // namespace
