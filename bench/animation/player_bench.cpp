// AnimationPlayer::Update over a character of N bones (a binary tree under the root):
// one looping keyframe animation with 30 rotation keys per bone and 30 position keys on
// the root, the clock advancing 16 ms per iteration (BM_SampleSkeleton); the same while a
// cross-fade runs between two such animations, so every bone mixes two tracks
// (BM_CrossFade). The counter per_bone is the time of one update divided by the bones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "zebanimation/anim_object.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skeleton_source.h"
#include "zebanimation/vertex_stream.h"
#include "zeblibs/3d/transform.h"

namespace {

constexpr int32_t kFrameCount = 1160;  // 29 intervals of 40 frames
constexpr uint32_t kKeyCount = 30;
constexpr uint32_t kVerticesPerBone = 8;
constexpr uint32_t kStepMs = 16;

uint32_t BoneHash(uint32_t bone) {
    return 0x1000 + bone;
}

// A character of `count` bones: bone i hangs under bone (i − 1) / 2, one unit further out.
class BenchSkeleton : public SkeletonSource {
  public:
    explicit BenchSkeleton(uint32_t count)
        : count_(count), rest_(count * kVerticesPerBone), deformed_(rest_.size()) {}

    void* Query(uint32_t type, void* parameter) override {
        switch (type) {
            case QueryHierarchy: {
                auto* table = new HierarchyTable(count_);
                for (uint32_t i = 0; i < count_; ++i) {
                    table->SetId(i, BoneHash(i));
                    table->SetParentId(i, i == 0 ? 0 : BoneHash((i - 1) / 2));
                }
                return table;
            }
            case QueryRootTransform:
                return new Transform{Quaternion::Identity(), {0, 0, 0}};
            case QueryVertexStream: {
                const uint32_t channel = QueryValueOf(parameter);
                auto ranges = std::make_unique<BoneVertexRanges>();
                for (uint32_t i = 0; i < count_; ++i) {
                    ranges->Add(BoneHash(i), 1);
                    ranges->SetRange(BoneHash(i), 0, i * kVerticesPerBone,
                                     (i + 1) * kVerticesPerBone);
                }
                const bool restStream = channel == 256;
                return VertexStreamCreate(restStream ? rest_.data() : deformed_.data(),
                                          static_cast<uint32_t>(rest_.size()),
                                          restStream ? 0x10100u : 0x30200u, std::move(ranges));
            }
            case QueryBoneRest:
                return new Transform{Quaternion::Identity(), {0, 1, 0}};
            default:
                return nullptr;
        }
    }

  private:
    uint32_t count_;
    std::vector<VertexRecord> rest_;
    std::vector<VertexRecord> deformed_;
};

// Rotations swinging about an axis of the bone's own, phase-shifted by `phase`.
ParamBlockPtr SwingAnimation(uint32_t bones, float phase) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    for (uint32_t bone = 0; bone < bones; ++bone) {
        std::vector<RotationKey> rotations;
        std::vector<PositionKey> positions;
        const Vector3 axis = Vector3{1.0f, 0.3f * static_cast<float>(bone % 7), 0.5f}.Unit();
        for (uint32_t k = 0; k < kKeyCount; ++k) {
            const int32_t frame = static_cast<int32_t>(k) * kFrameCount / (kKeyCount - 1);
            const float half =
                0.4f * std::sin(0.7f * static_cast<float>(k) + phase + static_cast<float>(bone));
            const float s = std::sin(half);
            rotations.push_back({frame, {axis.x * s, axis.y * s, axis.z * s, std::cos(half)}});
            if (bone == 0) {
                positions.push_back({frame,
                                     {0.5f * static_cast<float>(k), 0.0f,
                                      2.0f * std::sin(0.3f * static_cast<float>(k) + phase)}});
            }
        }
        builder.AddKeyframeItem(BoneHash(bone), kFrameCount, positions, rotations);
    }
    return builder.Build();
}

void ReportPerBone(benchmark::State& state, uint32_t bones) {
    state.counters["per_bone"] = benchmark::Counter(
        bones, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SampleSkeleton(benchmark::State& state) {
    const auto bones = static_cast<uint32_t>(state.range(0));
    BenchSkeleton character(bones);
    const ParamBlockPtr walk = SwingAnimation(bones, 0.0f);
    AnimationPlayer player(&character);
    player.AddAnimation(walk.get());
    player.Play(walk.get(), 0);
    uint32_t time = 0;
    for (auto _ : state) {
        time += kStepMs;
        player.Update(time);
        benchmark::ClobberMemory();
    }
    ReportPerBone(state, bones);
}
BENCHMARK(BM_SampleSkeleton)->Arg(64);

void BM_CrossFade(benchmark::State& state) {
    const auto bones = static_cast<uint32_t>(state.range(0));
    BenchSkeleton character(bones);
    const ParamBlockPtr stand = SwingAnimation(bones, 0.0f);
    const ParamBlockPtr walk = SwingAnimation(bones, 1.5f);
    AnimationPlayer player(&character);
    player.AddAnimation(stand.get());
    player.AddAnimation(walk.get());
    player.Play(stand.get(), 0);
    player.Play(walk.get(), 0);
    // Long enough to last the whole run: both animations mix on every bone.
    player.CrossFade(stand.get(), walk.get(), 1'000'000'000, 0);
    uint32_t time = 0;
    for (auto _ : state) {
        time += kStepMs;
        player.Update(time);
        benchmark::ClobberMemory();
    }
    if (player.GetRampCount() != 2) {
        state.SkipWithError("the cross-fade ended during the run");
    }
    ReportPerBone(state, bones);
}
BENCHMARK(BM_CrossFade)->Arg(64);

}  // namespace
