// What the noise and soft-body tests share: a character of the five bones of Bones()
// (identity rest transforms) whose vertex records the test lays out bone by bone
// (ModuleTestSource), a player over it with the helpers to load, play and run frames
// (ModuleRig), and the random generator's recurrence (ReferenceGenerator).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/datafiles/error_code.h"
#include "tests/zebanimation/player_test_support.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/param_block.h"
#include "zebanimation/vertex_stream.h"

// The rest positions of each bone of Bones(), in that order; the records lie bone after
// bone, every normal (0, 0, 1). The last bone's range may claim records past the end
// (overrun), as a hostile model could.
class ModuleTestSource : public PlayerTestSource {
  public:
    explicit ModuleTestSource(const std::vector<std::vector<Vector3>>& restByBone,
                              uint32_t overrun = 0)
        : PlayerTestSource(Bones()), overrun_(overrun) {
        const std::vector<TestBone> bones = Bones();
        for (size_t i = 0; i < bones.size(); ++i) {
            const auto first = static_cast<uint32_t>(restRecords.size());
            if (i < restByBone.size()) {
                for (const Vector3& position : restByBone[i]) {
                    restRecords.push_back({position, {0.0f, 0.0f, 1.0f}});
                }
            }
            boneRanges.push_back(
                {bones[i].hash, {first, static_cast<uint32_t>(restRecords.size())}});
        }
        boneRanges.back().second.end += overrun_;
        deformedRecords = restRecords;
    }

    void* Query(uint32_t type, void* parameter) override {
        if (type != QueryVertexStream) {
            return PlayerTestSource::Query(type, parameter);
        }
        const uint32_t channel = QueryValueOf(parameter);
        if (channel != kChannelRestVertices && channel != kChannelDeformedVertices) {
            return nullptr;
        }
        auto ranges = std::make_unique<BoneVertexRanges>();
        for (const auto& [hash, range] : boneRanges) {
            ranges->Add(hash, 1);
            ranges->SetRange(hash, 0, range.first, range.end);
        }
        const bool restStream = channel == kChannelRestVertices;
        return VertexStreamCreate(restStream ? restRecords.data() : deformedRecords.data(),
                                  static_cast<uint32_t>(restRecords.size()),
                                  restStream ? 0x10100u : 0x30200u, std::move(ranges));
    }

    // The first record of a bone of Bones().
    uint32_t FirstRecordOf(uint32_t hash) const {
        for (const auto& [boneHash, range] : boneRanges) {
            if (boneHash == hash) {
                return range.first;
            }
        }
        return 0;
    }

    std::vector<VertexRecord> restRecords;
    std::vector<VertexRecord> deformedRecords;
    std::vector<std::pair<uint32_t, VertexRange>> boneRanges;

  private:
    uint32_t overrun_;
};

// The generator's recurrence, written out: state × 214013 + 2531011, bits 16-30.
struct ReferenceGenerator {
    explicit ReferenceGenerator(uint32_t seed) : state(seed) {}
    int Next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
    uint32_t state;
};

// A player over a ModuleTestSource. Blocks are kept until the player is gone.
struct ModuleRig {
    explicit ModuleRig(const std::vector<std::vector<Vector3>>& restByBone, uint32_t overrun = 0)
        : source(restByBone, overrun) {}

    // Loads a block (which must load) and plays it from time 0.
    ParamBlock* LoadAndPlay(ParamBlockPtr block) {
        blocks.push_back(std::move(block));
        ParamBlock* loaded = blocks.back().get();
        EXPECT_EQ(player->AddAnimation(loaded), kStatusOk);
        EXPECT_NE(player->FindAnimation(loaded), nullptr);
        player->Play(loaded, 0);
        return loaded;
    }

    // A skeleton animation moving one bone by velocity × t at time t (ms, up to 1000).
    ParamBlock* MoveBone(uint32_t hash, const Vector3& velocity) {
        ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
        const PositionKey positions[] = {{0, {0.0f, 0.0f, 0.0f}}, {1000, velocity * 1000.0f}};
        const RotationKey rotation{0, Quaternion::Identity()};
        builder.AddKeyframeItem(hash, 1000, positions, {&rotation, 1});
        return LoadAndPlay(builder.Build());
    }

    void Frame(uint32_t time) {
        player->Update(time);
        player->ApplyStreams();
    }

    ModuleTestSource source;
    std::vector<ParamBlockPtr> blocks;  // outlive the player
    std::unique_ptr<AnimationPlayer> player = std::make_unique<AnimationPlayer>(&source);
};
