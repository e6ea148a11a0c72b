// SkinnedCharacter::ApplySkin over a model of N vertices with two influences each on a
// 64-bone skeleton (a binary tree under the root), a looping keyframe animation playing
// on every bone: the skeleton controller transforms every skin vertex into the deformed
// records (ApplyStreams) and the weighted sums are written into an in-memory target
// (BM_Skin), with the target's normals (the weighted turned normals, made unit length) or
// without (the second argument, 1 or 0). The counter per_skin_vertex is the time of one
// pass divided by the 2N skin vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/datafiles/object3d.h"
#include "tests/zebanimation/placed_frame.h"
#include "zebanimation/anim_object.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"

namespace {

constexpr int32_t kBoneCount = 64;
constexpr int32_t kFrameCount = 1000;

class MemoryTarget : public PlacedFrame<SkinTarget> {
  public:
    MemoryTarget(size_t count, bool withNormals)
        : positions(count), normals(withNormals ? count : 0) {}
    void SetOwner(SkinnedCharacter*) override {}
    Vec3* LockPositions(uint32_t& count) override {
        count = static_cast<uint32_t>(positions.size());
        return positions.data();
    }
    Vec3* GetNormals() override { return normals.empty() ? nullptr : normals.data(); }
    void Unlock() override {}

    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
};

std::string BoneName(int32_t bone) {
    return "bone" + std::to_string(bone);
}

std::unique_ptr<Object3D> MakeModel(int32_t vertexCount) {
    auto object = std::make_unique<Object3D>();
    for (int32_t b = 0; b < kBoneCount; ++b) {
        BoneRecord bone;
        bone.name = BoneName(b);
        bone.id = 100 + b;
        bone.father = b == 0 ? -1 : (b - 1) / 2;
        bone.position = {0.0f, 1.0f, 0.25f * float(b % 3)};
        const float half = 0.05f * float(b);
        bone.rotation = {std::sin(half), 0.0f, 0.0f, std::cos(half)};
        object->AddBone(bone);
    }
    for (int32_t v = 0; v < vertexCount; ++v) {
        const Object3DVector position{float(v % 37), float(v % 11), float(v % 5)};
        const Object3DVector normal{0.0f, 1.0f, 0.0f};
        object->AddVertex(&position);
        object->AddNormal(&normal);
        object->AddInfluenceGroup(
            {{100 + v % kBoneCount, 0.4f}, {100 + (v * 7 + 1) % kBoneCount, 0.6f}});
    }
    return object;
}

// Two rotation keys per bone, so every update interpolates.
ParamBlockPtr MakeAnimation() {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    for (int32_t b = 0; b < kBoneCount; ++b) {
        const PositionKey position{0, {0.0f, 1.0f, 0.0f}};
        const RotationKey rotations[] = {
            {0, Quaternion::Identity()},
            {kFrameCount, {0.0f, std::sin(0.3f), 0.0f, std::cos(0.3f)}}};
        builder.AddKeyframeItem(HashName(BoneName(b)), kFrameCount, {&position, 1}, rotations);
    }
    return builder.Build();
}

void BM_Skin(benchmark::State& state) {
    const int32_t vertexCount = static_cast<int32_t>(state.range(0));
    std::unique_ptr<Object3D> model = MakeModel(vertexCount);
    MemoryTarget target(static_cast<size_t>(vertexCount), state.range(1) != 0);
    SkinnedCharacter character(&target, model.get());
    ParamBlockPtr animation = MakeAnimation();
    AnimationPlayer* player = character.GetPlayer();
    if (player == nullptr || player->AddAnimation(animation.get()) != 0) {
        state.SkipWithError("no player for the character");
        return;
    }
    player->Play(animation.get(), 0);
    player->Update(333);
    for (auto _ : state) {
        character.ApplySkin();
        benchmark::DoNotOptimize(target.positions.data());
        benchmark::DoNotOptimize(target.normals.data());
        benchmark::ClobberMemory();
    }
    const double skinVertices = double(character.GetSkinVertexCount());
    state.counters["per_skin_vertex"] = benchmark::Counter(
        skinVertices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    player->RemoveAnimation(animation.get());
}
BENCHMARK(BM_Skin)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
