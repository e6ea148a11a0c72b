// Small animation classes for the object-model tests: a node, a controller and a track
// that record what happens to them, with class ids of their own registered on demand.
#pragma once

#include <cstdint>
#include <vector>

#include "zebanimation/anim_class_registry.h"
#include "zebanimation/anim_controller.h"
#include "zebanimation/anim_node.h"
#include "zebanimation/anim_track.h"

// Class ids and kinds outside the framework's.
inline constexpr uint32_t kTestNodeClass = 0x74657301;        // 't' 'e' 's', node
inline constexpr uint32_t kTestControllerClass = 0x74657300;  // controller
inline constexpr uint32_t kTestTrackClass = 0x74657302;       // track
inline constexpr uint32_t kTestNodeKind = 202;
inline constexpr uint32_t kTestControllerKind = 201;
inline constexpr uint32_t kTestTrackKind = 203;

// Live objects of the test classes, to check that everything made is released.
struct TestObjectCounts {
    int nodes = 0;
    int controllers = 0;
    int tracks = 0;
};
TestObjectCounts& LiveTestObjects();

class TestNode : public AnimNode {
  public:
    TestNode() { ++LiveTestObjects().nodes; }

    uint32_t GetClassId() const override { return kTestNodeClass; }
    uint32_t GetKind() const override { return kTestNodeKind; }
    void Deform(VertexStream* const*, VertexStream*, uint32_t, AnimNode*) override {}
    void AllocateValues() override {}
    void ReleaseValues() override {}
    void UpdateMatrix() override {}
    void InitRestValue() override {}

    void SetFirstTrack(AnimTrack* track) { firstTrack_ = track; }

  protected:
    ~TestNode() override { --LiveTestObjects().nodes; }
};

class TestTrack : public AnimTrack {
  public:
    TestTrack() { ++LiveTestObjects().tracks; }

    uint32_t GetClassId() const override { return kTestTrackClass; }
    uint32_t GetKind() const override { return kTestTrackKind; }
    void* CreateValue() const override { return nullptr; }
    void DestroyValue(void*) const override {}
    void GetValue(void*) const override {}
    void Blend(void*, float) const override {}
    void Compose(void*, const void*) const override {}
    void Relative(void*, const void*) const override {}
    void CopyValue(void*, const void*) const override {}
    void SetIdentity(void*) const override {}
    uint32_t GetControllerClassId() const override { return kTestControllerClass; }
    uint32_t GetControllerKind() const override { return kTestControllerKind; }
    void Bind(ParamBlock*, uint32_t) override {}
    int32_t GetFrameCount() const override { return 0; }
    void Evaluate(const void*) override {}
    void Rebase(void*, const void*, void*) const override {}

  protected:
    ~TestTrack() override { --LiveTestObjects().tracks; }
};

// A controller whose input channel types, output type and node class are set by the
// test; it counts its OnNodesBuilt calls.
class TestController : public AnimController {
  public:
    explicit TestController(uint32_t nodeClassId = kTestNodeClass,
                            std::vector<uint32_t> channelTypes = {256}, uint32_t outputType = 512)
        : nodeClassId_(nodeClassId),
          channelTypes_(std::move(channelTypes)),
          outputType_(outputType) {
        ++LiveTestObjects().controllers;
    }

    uint32_t GetClassId() const override { return kTestControllerClass; }
    uint32_t GetKind() const override { return kTestControllerKind; }
    void Evaluate(uint32_t) override {}
    void ApplyToStreams() override {}
    uint32_t GetStage() const override { return 2; }
    bool UsesHierarchy() const override { return true; }
    void OnNodesBuilt() override { ++nodesBuiltCalls; }
    uint32_t GetNodeClassId() const override { return nodeClassId_; }
    uint32_t GetChannelCount() const override {
        return static_cast<uint32_t>(channelTypes_.size());
    }
    uint32_t GetChannelType(uint32_t index) const override {
        return index < channelTypes_.size() ? channelTypes_[index] : 0;
    }
    uint32_t GetOutputChannelType() const override { return outputType_; }

    int nodesBuiltCalls = 0;

  protected:
    ~TestController() override { --LiveTestObjects().controllers; }

  private:
    uint32_t nodeClassId_;
    std::vector<uint32_t> channelTypes_;
    uint32_t outputType_;
};

// Registers the three test classes once per process.
void RegisterTestClasses();
