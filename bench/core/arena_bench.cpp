// The resource arena under a frame loop, and the cost of running a pipeline per object.
//
// Each simulated frame draws every object once: an object whose block is still in the
// arena touches it, one whose block was evicted allocates it again; then the frame
// ends. With the frame's data under the limit nothing is evicted after the first frame;
// over the limit the least-recently-used order makes every block miss (the counters show
// evictions and reallocations per frame).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/benchmark_start.h"
#include "engine/core/arena.h"
#include "engine/core/pipelines.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

struct StartedEngine {
    StartedEngine() {
        if (!EngineStartOnRecordingDevice()) {
            std::fprintf(stderr, "the engine did not start\n");
            std::abort();
        }
    }
    ~StartedEngine() { EngineShutDown(); }
};

// Args: object count, block size in bytes. The arena keeps its default 8 MB limit.
void BM_ArenaFrames(benchmark::State& state) {
    StartedEngine engine;
    const auto objects = static_cast<size_t>(state.range(0));
    const auto size = static_cast<int32_t>(state.range(1));
    std::vector<ResourceArenaEntry*> slots(objects, nullptr);
    int64_t allocations = 0;
    const int64_t evictionsBefore = ResourceArenaGetEvictionCount();
    for (auto _ : state) {
        for (size_t i = 0; i < objects; ++i) {
            if (slots[i] != nullptr) {
                ResourceArenaTouch(slots[i]);
            } else {
                ResourceArenaAlloc(&slots[i], &slots[i], size, nullptr);
                ++allocations;
            }
        }
        ResourceArenaNextFrame();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["evictions/frame"] =
        static_cast<double>(ResourceArenaGetEvictionCount() - evictionsBefore) / frames;
    state.counters["allocs/frame"] = static_cast<double>(allocations) / frames;
    state.counters["data MB"] = static_cast<double>(objects) * size / (1 << 20);
    ResourceArenaEmpty();
}
BENCHMARK(BM_ArenaFrames)
    ->Args({1000, 4096})   // 4 MB: fits
    ->Args({2000, 4096})   // 8 MB: exactly the limit
    ->Args({3000, 4096})   // 12 MB: thrashes
    ->Args({200, 65536});  // 12.5 MB of larger blocks

// Push, execute on each object, pop: the world library's per-object path, with stages
// of its own.
void* OpenContext(void* object) {
    return object;
}
void Stage(void* context) {
    benchmark::DoNotOptimize(context);
}

void BM_PipelineExecute(benchmark::State& state) {
    StartedEngine engine;
    Pipeline* pipeline = PipelineCreate();
    pipeline->stage0 = OpenContext;
    pipeline->stage1 = Stage;
    std::vector<int> objects(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        PipelinePush(pipeline);
        for (int& object : objects)
            benchmark::DoNotOptimize(PipelineExecute(&object));
        PipelinePop();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    PipelineDestroy(pipeline);
}
BENCHMARK(BM_PipelineExecute)->Arg(1000);

}  // namespace

KORVEL_BENCHMARK_MAIN()
