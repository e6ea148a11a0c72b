// Frame synchronisation of a 1,000-frame hierarchy (a tree of fan-out 4 whose frames
// all carry a rotation and a translation). time_per_frame is the time per frame of the
// hierarchy: when its root moved (every world matrix recomputed), and when one leaf
// moved (the walk visits every frame, one product is computed).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/frames.h"

namespace {

constexpr int kFrames = 1000;

std::vector<Frame*> BuildTree() {
    std::vector<Frame*> frames;
    const Vec3 axis{0.3f, 0.4f, 1.0f};
    for (int i = 0; i < kFrames; ++i) {
        Frame* frame = FrameCreate();
        const Vec3 offset{1.0f, 0.5f * static_cast<float>(i % 3), 0.0f};
        FrameRotate(frame, &axis, static_cast<float>(i % 90), CombineReplace);
        FrameTranslate(frame, &offset, CombinePostConcat);
        if (i > 0)
            FrameAddChild(frames[(i - 1) / 4], frame);
        frames.push_back(frame);
    }
    FrameSyncDirty();
    return frames;
}

void PerFrame(benchmark::State& state) {
    state.counters["time_per_frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SyncAfterRootMoved(benchmark::State& state) {
    std::vector<Frame*> frames = BuildTree();
    const Vec3 axis{0.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        FrameRotate(frames[0], &axis, 1.0f, CombinePostConcat);
        FrameSyncDirty();
    }
    PerFrame(state);
    FrameDestroyHierarchy(frames[0]);
}
BENCHMARK(SyncAfterRootMoved)->Name("FrameSyncDirty/1000/root moved");

void SyncAfterLeafMoved(benchmark::State& state) {
    std::vector<Frame*> frames = BuildTree();
    const Vec3 axis{0.0f, 0.0f, 1.0f};
    for (auto _ : state) {
        FrameRotate(frames[kFrames - 1], &axis, 1.0f, CombinePostConcat);
        FrameSyncDirty();
    }
    PerFrame(state);
    FrameDestroyHierarchy(frames[0]);
}
BENCHMARK(SyncAfterLeafMoved)->Name("FrameSyncDirty/1000/leaf moved");

}  // namespace
