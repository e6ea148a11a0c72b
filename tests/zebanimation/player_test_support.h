// What the player tests share: a character (PlayerTestSource) that answers hierarchies,
// root and rest transforms and vertex streams over its own records; controllers of any
// stage, channels and partner class (StagedController) with tracks routed to them
// (RoutedTrack), two of them registered as classes: a stage-1 writer of the rest stream
// and a stage-3 controller that works on the skeleton; and keyframe blocks on bones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/zebanimation/anim_test_classes.h"
#include "zebanimation/animation_player.h"
#include "zebanimation/param_block.h"
#include "zebanimation/skeleton.h"
#include "zebanimation/skeleton_source.h"
#include "zebanimation/transform_tracks.h"
#include "zebanimation/vertex_stream.h"

// The stage-1 writer of the 256 stream and its track.
inline constexpr uint32_t kWriterControllerClass = 0x74707700;  // 't' 'p' 'w'
inline constexpr uint32_t kWriterTrackClass = 0x74707702;
inline constexpr uint32_t kWriterControllerKind = 221;
inline constexpr uint32_t kWriterTrackKind = 223;
// The stage-3 controller whose partner is the skeleton controller, and its track.
inline constexpr uint32_t kPartnerControllerClass = 0x74707000;  // 't' 'p' 'p'
inline constexpr uint32_t kPartnerTrackClass = 0x74707002;
inline constexpr uint32_t kPartnerControllerKind = 231;
inline constexpr uint32_t kPartnerTrackKind = 233;
// Controllers made by hand for the list-order tests.
inline constexpr uint32_t kStagedControllerClass = 0x74707300;
inline constexpr uint32_t kStagedControllerKind = 241;

struct StagedDescription {
    uint32_t classId = kStagedControllerClass;
    uint32_t kind = kStagedControllerKind;
    uint32_t stage = 2;
    bool usesHierarchy = false;
    std::vector<uint32_t> inputs;
    uint32_t output = 0;
    uint32_t partnerClass = 0;
};

inline StagedDescription WriterDescription() {
    return {kWriterControllerClass, kWriterControllerKind, 1, false, {256}, 256, 0};
}

inline StagedDescription PartnerDescription() {
    return {kPartnerControllerClass,     kPartnerControllerKind, 3, true, {}, 0,
            kAnimClassSkeletonController};
}

// A controller with the channels, stage and partner class of its description. It counts its
// calls; bound to a partner, every Evaluate reads the partner's root node it kept, so a
// partner deleted under it shows up under the sanitizers.
class StagedController : public AnimController {
  public:
    explicit StagedController(StagedDescription description)
        : description_(std::move(description)) {
        ++LiveTestObjects().controllers;
    }

    uint32_t GetClassId() const override { return description_.classId; }
    uint32_t GetKind() const override { return description_.kind; }
    void Evaluate(uint32_t) override {
        ++evaluations;
        if (partnerRoot != nullptr) {
            partnerRootHash = partnerRoot->GetNameHash();
        }
    }
    void ApplyToStreams() override {
        if (applyLog != nullptr) {
            applyLog->push_back(this);
        }
    }
    uint32_t GetStage() const override { return description_.stage; }
    bool UsesHierarchy() const override { return description_.usesHierarchy; }
    uint32_t GetNodeClassId() const override { return kTestNodeClass; }
    uint32_t GetChannelCount() const override {
        return static_cast<uint32_t>(description_.inputs.size());
    }
    uint32_t GetChannelType(uint32_t index) const override {
        return index < description_.inputs.size() ? description_.inputs[index] : 0;
    }
    uint32_t GetOutputChannelType() const override { return description_.output; }
    uint32_t GetPartnerClassId() const override { return description_.partnerClass; }
    void BindPartner(AnimController* partner) override {
        ++binds;
        EXPECT_EQ(GetPartner(), partner);
        partnerRoot = partner->GetRoot();
    }
    void UnbindPartner() override {
        ++unbinds;
        EXPECT_NE(GetPartner(), nullptr);
        partnerRoot = nullptr;
    }

    int evaluations = 0;
    int binds = 0;
    int unbinds = 0;
    AnimNode* partnerRoot = nullptr;
    uint32_t partnerRootHash = 0;
    std::vector<const AnimController*>* applyLog = nullptr;

  protected:
    ~StagedController() override { --LiveTestObjects().controllers; }

  private:
    StagedDescription description_;
};

// A track of its own class whose animations go to the given controller class.
class RoutedTrack : public TestTrack {
  public:
    RoutedTrack(uint32_t classId, uint32_t kind, uint32_t controllerClass, uint32_t controllerKind)
        : classId_(classId),
          kind_(kind),
          controllerClass_(controllerClass),
          controllerKind_(controllerKind) {}

    uint32_t GetClassId() const override { return classId_; }
    uint32_t GetKind() const override { return kind_; }
    uint32_t GetControllerClassId() const override { return controllerClass_; }
    uint32_t GetControllerKind() const override { return controllerKind_; }
    int32_t GetFrameCount() const override { return 1000; }

  protected:
    ~RoutedTrack() override = default;

  private:
    uint32_t classId_;
    uint32_t kind_;
    uint32_t controllerClass_;
    uint32_t controllerKind_;
};

// Registers the test classes and the writer and partner classes once per process.
inline void RegisterPlayerTestClasses() {
    RegisterTestClasses();
    struct Row {
        uint32_t classId;
        uint32_t kind;
        AnimCreateFunction create;
    };
    static const Row rows[] = {
        {kWriterControllerClass, kWriterControllerKind,
         []() -> AnimObject* { return new StagedController(WriterDescription()); }},
        {kWriterTrackClass, kWriterTrackKind,
         []() -> AnimObject* {
             return new RoutedTrack(kWriterTrackClass, kWriterTrackKind, kWriterControllerClass,
                                    kWriterControllerKind);
         }},
        {kPartnerControllerClass, kPartnerControllerKind,
         []() -> AnimObject* { return new StagedController(PartnerDescription()); }},
        {kPartnerTrackClass, kPartnerTrackKind,
         []() -> AnimObject* {
             return new RoutedTrack(kPartnerTrackClass, kPartnerTrackKind, kPartnerControllerClass,
                                    kPartnerControllerKind);
         }},
    };
    for (const Row& row : rows) {
        if (AnimClassRegistry::Find(row.classId) == nullptr) {
            RegisterAnimClass(row.classId, row.kind, row.create);
        }
    }
}

struct TestBone {
    uint32_t hash;
    uint32_t parentHash;  // 0: no parent
};

// A character of bones (identity rest transforms) with kVerticesPerBone rest records per
// bone, bone i owning records [i·k, (i+1)·k). It answers the skeleton controller's
// hierarchy, the stage-3 controller's (partnerTable), the root transform, streams 256
// and 512 over its records (with the formats the character uses), and rest transforms;
// it counts the streams it made and the in-use notices.
class PlayerTestSource : public SkeletonSource {
  public:
    static constexpr uint32_t kVerticesPerBone = 2;

    explicit PlayerTestSource(std::vector<TestBone> bones)
        : bones_(std::move(bones)),
          rest(bones_.size() * kVerticesPerBone),
          deformed(bones_.size() * kVerticesPerBone) {
        for (size_t i = 0; i < rest.size(); ++i) {
            rest[i] = {{static_cast<float>(i), 1.0f, 2.0f}, {0.0f, 0.0f, 1.0f}};
        }
    }

    void* Query(uint32_t type, void* parameter) override {
        switch (type) {
            case QueryHierarchy: {
                const auto* controller = static_cast<const AnimController*>(parameter);
                if (controller->GetClassId() == kAnimClassSkeletonController) {
                    return MakeTable(bones_);
                }
                if (controller->GetClassId() == kPartnerControllerClass) {
                    return MakeTable(partnerTable);
                }
                return nullptr;
            }
            case QueryRootTransform:
                return new Transform{Quaternion::Identity(), {0, 0, 0}};
            case QueryVertexStream:
                return MakeStream(QueryValueOf(parameter));
            case QueryStreamInUse:
                ++inUseNotices;
                return nullptr;
            case QueryBoneRest:
                for (const TestBone& bone : bones_) {
                    if (bone.hash == QueryValueOf(parameter)) {
                        return new Transform{Quaternion::Identity(), {0, 0, 0}};
                    }
                }
                return nullptr;
            default:
                return nullptr;
        }
    }

    std::vector<TestBone> partnerTable;
    int streamsMade = 0;
    int inUseNotices = 0;

  private:
    static HierarchyTable* MakeTable(const std::vector<TestBone>& bones) {
        auto* table = new HierarchyTable(static_cast<uint32_t>(bones.size()));
        for (uint32_t i = 0; i < bones.size(); ++i) {
            table->SetId(i, bones[i].hash);
            table->SetParentId(i, bones[i].parentHash);
        }
        return table;
    }

    VertexStream* MakeStream(uint32_t channel) {
        if (channel != kChannelRestVertices && channel != kChannelDeformedVertices) {
            return nullptr;
        }
        auto ranges = std::make_unique<BoneVertexRanges>();
        for (uint32_t i = 0; i < bones_.size(); ++i) {
            ranges->Add(bones_[i].hash, 1);
            ranges->SetRange(bones_[i].hash, 0, i * kVerticesPerBone, (i + 1) * kVerticesPerBone);
        }
        ++streamsMade;
        const bool restStream = channel == kChannelRestVertices;
        return VertexStreamCreate(restStream ? rest.data() : deformed.data(),
                                  static_cast<uint32_t>(rest.size()),
                                  restStream ? 0x10100u : 0x30200u, std::move(ranges));
    }

    std::vector<TestBone> bones_;

  public:
    std::vector<VertexRecord> rest;
    std::vector<VertexRecord> deformed;
};

// A keyframe block with one item per bone hash: frame count frameCounts[i] (or the single
// count given for all), an identity rotation key and a position key at frame 0.
inline ParamBlockPtr KeyframeBlockOn(const std::vector<uint32_t>& hashes,
                                     const std::vector<int32_t>& frameCounts,
                                     const Vector3& position = {0, 0, 0}) {
    ParamBlockBuilder builder(kAnimClassKeyframeTrack, kAnimKindTransformTrack);
    for (size_t i = 0; i < hashes.size(); ++i) {
        const int32_t frames = frameCounts.size() == 1 ? frameCounts[0] : frameCounts[i];
        const PositionKey positionKey{0, position};
        const RotationKey rotationKey{0, Quaternion::Identity()};
        builder.AddKeyframeItem(hashes[i], frames, {&positionKey, 1}, {&rotationKey, 1});
    }
    return builder.Build();
}

// A block of the given track class with one empty item per node hash.
inline ParamBlockPtr RoutedBlockOn(uint32_t trackClass, uint32_t trackKind,
                                   const std::vector<uint32_t>& hashes) {
    ParamBlockBuilder builder(trackClass, trackKind);
    for (uint32_t hash : hashes) {
        builder.AddItem(hash, {});
    }
    return builder.Build();
}

// A character of five bones: root → arm → hand, thumb; root → leg.
inline constexpr uint32_t kRoot = 0x100;
inline constexpr uint32_t kArm = 0x200;
inline constexpr uint32_t kHand = 0x210;
inline constexpr uint32_t kThumb = 0x220;
inline constexpr uint32_t kLeg = 0x300;
inline constexpr uint32_t kNoBone = 0x999;

inline std::vector<TestBone> Bones() {
    return {{kRoot, 0}, {kArm, kRoot}, {kHand, kArm}, {kThumb, kArm}, {kLeg, kRoot}};
}

// A player over that character; its blocks outlive it, and the test classes it made
// must all be gone when it is.
class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterPlayerTestClasses();
        before_ = LiveTestObjects();
    }
    void TearDown() override {
        player.reset();
        EXPECT_EQ(LiveTestObjects().controllers, before_.controllers);
        EXPECT_EQ(LiveTestObjects().nodes, before_.nodes);
        EXPECT_EQ(LiveTestObjects().tracks, before_.tracks);
    }

    ParamBlock* Keep(ParamBlockPtr block) {
        blocks.push_back(std::move(block));
        return blocks.back().get();
    }
    ParamBlock* SkeletonAnimation(const std::vector<uint32_t>& hashes = {kRoot, kArm, kLeg},
                                  int32_t frameCount = 100) {
        return Keep(KeyframeBlockOn(hashes, {frameCount}));
    }
    ParamBlock* WriterAnimation() {
        return Keep(RoutedBlockOn(kWriterTrackClass, kWriterTrackKind, {kArm, kLeg}));
    }
    ParamBlock* PartnerAnimation() {
        source.partnerTable = {{1, 0}, {0x51, 1}};
        return Keep(RoutedBlockOn(kPartnerTrackClass, kPartnerTrackKind, {0x51}));
    }
    AnimController* Skeleton() const {
        return player->FindControllerByClassId(kAnimClassSkeletonController);
    }
    StagedController* Staged(uint32_t classId) const {
        return static_cast<StagedController*>(player->FindControllerByClassId(classId));
    }
    std::vector<AnimController*> List() const {
        std::vector<AnimController*> list;
        for (uint32_t i = 0; AnimController* c = player->GetController(i); ++i) {
            list.push_back(c);
        }
        return list;
    }

    PlayerTestSource source{Bones()};
    std::vector<ParamBlockPtr> blocks;  // outlive the player
    std::unique_ptr<AnimationPlayer> player = std::make_unique<AnimationPlayer>(&source);

  private:
    TestObjectCounts before_;
};
