// The IK module on a character: a three-node arm (shoulder, elbow, hand: the two-bone
// solver) and a five-node spine-to-hand chain (spine, chest, shoulder, elbow, hand: the
// Jacobian solver, at most 20 iterations), each reaching for an absolute target that
// moves on a circle out of the chain's plane. Every iteration first evaluates the
// skeleton (so each solve starts from the animated pose, as in a frame), then times the
// IK controller's Evaluate alone: one chain solved and written back into the bones.
// BM_IK/3 and BM_IK/5 report microseconds per chain; the counter miss is the distance
// from the hand to the last target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/datafiles/object3d.h"
#include "tests/zebanimation/placed_frame.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/hash_name.h"
#include "zebanimation/ik_module.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skinned_character.h"
#include "zeblibs/3d/transform.h"

namespace {

std::unique_ptr<Object3D> MakeBody() {
    const struct {
        const char* name;
        int32_t father;
        Object3DVector position;
        float zTurn;  // radians
    } bones[] = {{"Root", -1, {0, 0, 0}, 0.0f},   {"Spine", 0, {0, 10, 0}, 0.1f},
                 {"Chest", 1, {0, 15, 0}, -0.1f}, {"Shoulder", 2, {8, 12, 0}, -1.2f},
                 {"Elbow", 3, {30, 0, 0}, 1.3f},  {"Hand", 4, {25, 0, 0}, 0.0f}};
    auto object = std::make_unique<Object3D>();
    int32_t id = 1;
    for (const auto& bone : bones) {
        BoneRecord record;
        record.name = bone.name;
        record.id = id++;
        record.father = bone.father;
        record.position = bone.position;
        record.rotation = {0.0f, 0.0f, std::sin(bone.zTurn / 2), std::cos(bone.zTurn / 2)};
        record.scale = {1, 1, 1};
        object->AddBone(record);
    }
    return object;
}

void BM_IK(benchmark::State& state) {
    const bool twoBone = state.range(0) == 3;
    const std::filesystem::path kbc =
        std::filesystem::temp_directory_path() / "korvel-bench-ik.kbc";
    if (FILE* file = std::fopen(kbc.c_str(), "w")) {
        std::fputs("2 \"Arm\" \"Shoulder\" \"Hand\" 0 \"Body\" \"Spine\" \"Hand\" 0\n", file);
        std::fclose(file);
    }
    std::unique_ptr<Object3D> body = MakeBody();
    EmptySkinTarget target;
    SkinnedCharacter character(&target, body.get());
    character.LoadKbcFile(kbc.c_str());
    std::filesystem::remove(kbc);
    AnimationPlayer* player = character.GetPlayer();
    ParamBlockPtr pose(MakePoseBlock(HashName("Root"), nullptr));
    if (player == nullptr || player->AddAnimation(pose.get()) != 0) {
        state.SkipWithError("no player for the character");
        return;
    }
    player->Play(pose.get(), 0);
    IkTargetDef* payload = nullptr;
    ParamBlockPtr ik(MakeIkTargetBlock(HashName(twoBone ? "Arm" : "Body"), payload));
    payload->mode = IkModeToggle;
    payload->toggle.on = 1;
    payload->absolute = 1;
    character.AddIkChain(ik.get());
    AnimController* skeleton = player->FindControllerByClassId(kAnimClassSkeletonController);
    AnimController* solver = player->FindControllerByClassId(kAnimClassIkController);
    if (skeleton == nullptr || solver == nullptr) {
        state.SkipWithError("no skeleton or IK controller");
        return;
    }
    // Around the shoulder (arm) or the spine (body), within reach, out of the z = 0 plane.
    const Vector3 center = twoBone ? Vector3(8.0f, 37.0f, 0.0f) : Vector3(0.0f, 10.0f, 0.0f);
    const float radius = twoBone ? 35.0f : 50.0f;
    uint32_t time = 0;
    for (auto _ : state) {
        const double angle = 2 * std::numbers::pi * double(time % 360) / 360.0;
        payload->point = center + Vector3(radius * float(std::cos(angle)), 10.0f,
                                          radius * float(std::sin(angle)));
        ++time;
        skeleton->Evaluate(time);
        const auto start = std::chrono::steady_clock::now();
        solver->Evaluate(time);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // How far the hand ended from the last target: a skipped solve would show here.
    const auto* hand =
        static_cast<const Transform*>(skeleton->FindNode(HashName("Hand"))->GetThirdValue());
    state.counters["miss"] = (hand->position - payload->point).Length();
    character.RemoveIkChain(ik.get());
    player->RemoveAnimation(pose.get());
}
BENCHMARK(BM_IK)->Arg(3)->Arg(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
