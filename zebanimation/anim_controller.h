// AnimController: one per character and animation family (skeleton, noise, soft body,
// inverse kinematics). It owns a tree of nodes made by class id, reads the vertex
// streams of its input channels and writes its output channel.
//
// Life cycle: the player creates it empty, attaches it (player, channels, place in the
// player's list), then builds its nodes with BuildHierarchy (from the character's
// HierarchyTable) or BuildFromController (a copy of another controller's tree). Its
// destruction releases its nodes; the channel streams belong to the player.
//
// Building nodes (both builders): nodes are made through the class registry row of
// GetNodeClassId; without such a row, or when a node cannot be made, no node is built.
// The first parentless node becomes the root; a later parentless one does not replace
// it. A node is linked under the first node whose id is its parent id; links that would
// close a loop are cut, so the nodes always form trees. BuildHierarchy
// then sorts the node array by name hash (unsigned, ties in table order).
// OnNodesBuilt runs after every build, whether or not nodes were made.
//
//   FindNode(hash): bisection over the sorted node array; null when absent.
//   GetAnyTrack(): the first track of the first node (array order) that has one: the
//     provider of the value operations for all the nodes.
//   AcceptsChannel(type, mask): some input channel i has
//     (GetChannelType(i) & mask) == (type & mask).
//   ReleaseNodes(): releases every node and empties the node array.
//
// The operations a controller class implements:
//   Evaluate(time ms), ApplyToStreams(), GetStage() (the player's order: 1 noise,
//   2 skeleton, 3 inverse kinematics, 5 soft body), UsesHierarchy(), OnNodesBuilt(),
//   GetNodeClassId(), GetChannelCount() (input channels), GetChannelType(i),
//   GetOutputChannelType(), and GetPartnerClassId(): the class of the controller a
//   stage-3 controller works on (0: none needed).
// Partners: a stage-3 controller works on another controller of its player, its partner
// (the skeleton for inverse kinematics); the partner names it as its dependent. The
// player keeps both links (GetPartner, GetDependent) and tells the stage-3 controller:
//   BindPartner(partner): the partner has just been set (GetPartner() == partner);
//   UnbindPartner(): the partner is about to go (GetPartner() still answers it), because
//     either side leaves the player; nothing of the partner may be kept past it.
// Both do nothing by default.
// AsTransformController() gives the root-motion side of a controller that has one (the
// skeleton's, skeleton.h), null for the others.
// Channel type 256 is the stream of rest vertex records in bone-local space, 512 the
// stream of deformed records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zebanimation/anim_object.h"

class AnimNode;
class AnimTrack;
class AnimationPlayer;
class HierarchyTable;
class SkeletonSource;
class TransformController;
struct VertexStream;

// GetStage values: the order of the controllers in a player.
enum ControllerStage : uint32_t {
    kStageNoise = 1,
    kStageSkeleton = 2,
    kStageInverseKinematics = 3,
    kStageSoftBody = 5,
};

inline constexpr uint32_t kChannelRestVertices = 256;
inline constexpr uint32_t kChannelDeformedVertices = 512;

class AnimController : public AnimObject {
  public:
    uint32_t GetCategory() const final { return AnimCategoryController; }

    virtual void Evaluate(uint32_t time) = 0;
    virtual void ApplyToStreams() = 0;
    virtual uint32_t GetStage() const = 0;
    virtual bool UsesHierarchy() const = 0;
    virtual void OnNodesBuilt() {}
    virtual uint32_t GetNodeClassId() const = 0;
    virtual uint32_t GetChannelCount() const = 0;
    virtual uint32_t GetChannelType(uint32_t index) const = 0;
    virtual uint32_t GetOutputChannelType() const = 0;
    virtual uint32_t GetPartnerClassId() const { return 0; }
    virtual TransformController* AsTransformController() { return nullptr; }
    virtual void BindPartner(AnimController* /*partner*/) {}
    virtual void UnbindPartner() {}

    void BuildHierarchy(std::unique_ptr<HierarchyTable> table);
    void BuildFromController(const AnimController* model);
    void ReleaseNodes();
    AnimNode* FindNode(uint32_t nameHash) const;
    AnimNode* GetRoot() const { return root_; }
    AnimTrack* GetAnyTrack() const;
    bool AcceptsChannel(uint32_t type, uint32_t mask) const;

    uint32_t GetNodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
    AnimNode* GetNode(uint32_t index) const { return nodes_[index]; }

    // Kept by the player.
    AnimController* GetNext() const { return next_; }
    void SetNext(AnimController* next) { next_ = next; }
    uint32_t GetAnimationCount() const { return animationCount_; }
    void SetAnimationCount(uint32_t count) { animationCount_ = count; }
    AnimationPlayer* GetPlayer() const { return player_; }
    void SetPlayer(AnimationPlayer* player) { player_ = player; }
    // The character, through the player; null before the controller has a player.
    SkeletonSource* GetSource() const;
    // The input channels in GetChannelType order, then the output channel.
    std::vector<VertexStream*>& GetChannels() { return channels_; }
    const std::vector<VertexStream*>& GetChannels() const { return channels_; }
    AnimController* GetDependent() const { return dependent_; }
    void SetDependent(AnimController* dependent) { dependent_ = dependent; }
    AnimController* GetPartner() const { return partner_; }
    void SetPartner(AnimController* partner) { partner_ = partner; }

    // When set (the default), a node update goes on into the node's children.
    bool IsRecursiveUpdate() const { return recursiveUpdate_; }
    void SetRecursiveUpdate(bool recursive) { recursiveUpdate_ = recursive; }

  protected:
    AnimController() = default;
    ~AnimController() override;

    // Each node (all of them, or only those with a track) deforms the output channel (the
    // last) from the input channels.
    void DeformNodes(bool onlyNodesWithTracks);

  private:
    bool MakeNodes(uint32_t count);
    void LinkParents(std::vector<int32_t>& parentIndex);

    AnimNode* root_ = nullptr;
    AnimController* next_ = nullptr;
    uint32_t animationCount_ = 0;
    AnimationPlayer* player_ = nullptr;
    std::vector<AnimNode*> nodes_;
    std::vector<VertexStream*> channels_;
    bool recursiveUpdate_ = true;
    AnimController* dependent_ = nullptr;
    AnimController* partner_ = nullptr;
};
