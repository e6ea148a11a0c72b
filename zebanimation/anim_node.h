// AnimNode: one node of a controller's hierarchy (for the skeleton, one bone).
//
// Every node of a controller belongs to one tree: a node has a parent (null for the
// root) and an ordered array of children; links are AnimNode pointers. A node also has
// the name hash of its bone (HashName), its owning controller, an enabled flag (set at
// construction), the list of its tracks, three values and an optional linked node.
//   AddChild(child): appends the child and makes this node its parent.
//   RemoveChildAt(i): drops child link i (order kept; nothing past the end); the child's
//     own parent link is left as it is (AnimTreeCursor detaches both ways).
//   FindInSubtree(hash): depth first, the node before its children, children in order;
//     the first node with the hash, or null.
//   ReleaseSubtree(): releases the children's subtrees, then the node itself.
//
// Tracks. AddTrack keeps the list in descending priority (unsigned): a track goes before
// every track of its own priority or lower, so the newest of equal priority comes first;
// it becomes the track's owner. RemoveTrack unlinks a track of the list (nothing when
// absent).
//
// Values, made through the controller's provider track (AnimController::GetAnyTrack),
// whose value operations fit every node of the controller: the value (the local value
// mixed from the tracks), the rest value (used when no track drives the node) and the
// third value (model space: the value followed by the parent's third value).
//   AllocateValues(): makes the three values (value and third value start as the
//     identity), then InitRestValue. Without a provider the values stay null, and the
//     node's own update does nothing.
//   ReleaseValues(): the provider destroys them (value, third, rest).
//
// Update(time, parent): when the node is enabled and has values, its enabled tracks are
// advanced to the time and mixed in list order: the first one's value is taken, each
// later one blends in at weight / (running sum of weights), so the result is the
// weighted mean; disabled tracks are neither advanced nor mixed. No track, or a sum of
// 0, gives the rest value. With a parent, the third value becomes the value followed by
// the parent's third value (without one it is left as it is); then UpdateMatrix, and the
// linked node is updated with this node as parent. Whether or not the node was enabled,
// its children are updated next when the controller's recursive-update flag is set: with
// this node as parent when this call had a parent, else with none.
//
// Root motion (the root of a skeleton controller, see skeleton.h):
//   UpdateRoot(time, controller): the root's update, carrying the animation through the
//     world along the controller's target.
//   BeginRootChange() → a copy of the root value, or null; EndRootChange(saved): the
//     bracket around enabling, disabling or re-weighting a track of the root, so that the
//     root does not jump.
//
// The operations a node class implements:
//   Deform(inputs, output, input count, parameter source): writes the node's vertex
//     ranges into the output stream; a non-null parameter source is a node of the same
//     class whose data is used instead of the node's own.
//   UpdateMatrix: turns the values into what Deform uses.
//   InitRestValue: sets the rest value (from the character, for a bone).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zebanimation/anim_object.h"
#include "zebanimation/anim_track.h"
#include "zeblibs/3d/transform.h"

class AnimController;
class AnimTreeCursor;
class TransformController;
struct VertexStream;

class AnimNode : public AnimObject {
  public:
    uint32_t GetCategory() const final { return AnimCategoryNode; }

    AnimNode* GetParent() const { return parent_; }
    // Child i, or null past the end.
    AnimNode* GetChild(uint32_t index) const {
        return index < children_.size() ? children_[index] : nullptr;
    }
    uint32_t GetChildCount() const { return static_cast<uint32_t>(children_.size()); }
    void AddChild(AnimNode* child);
    void RemoveChildAt(uint32_t index);
    AnimNode* FindInSubtree(uint32_t nameHash);
    void ReleaseSubtree();

    uint32_t GetNameHash() const { return nameHash_; }
    void SetNameHash(uint32_t nameHash) { nameHash_ = nameHash; }
    AnimController* GetController() const { return controller_; }
    void SetController(AnimController* controller) { controller_ = controller; }
    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    AnimNode* GetLinkedNode() const { return linkedNode_; }
    void SetLinkedNode(AnimNode* node) { linkedNode_ = node; }
    void ClearLinkedNode() { linkedNode_ = nullptr; }

    AnimTrack* GetFirstTrack() const { return firstTrack_; }
    void AddTrack(AnimTrack* track);
    void RemoveTrack(AnimTrack* track);

    // The values; null until AllocateValues made them.
    void* GetValue() const { return value_; }
    const void* GetRestValue() const { return restValue_; }
    void* GetThirdValue() const { return thirdValue_; }

    void Update(uint32_t time, AnimNode* parent);
    void UpdateRoot(uint32_t time, TransformController& controller);
    std::unique_ptr<Transform> BeginRootChange();
    void EndRootChange(std::unique_ptr<Transform> saved);

    virtual void Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                        AnimNode* parameterSource) = 0;
    virtual void AllocateValues();
    virtual void ReleaseValues();
    virtual void UpdateMatrix() = 0;
    virtual void InitRestValue() = 0;

  protected:
    AnimNode() = default;
    // Frees the child link array, not the children.
    ~AnimNode() override = default;

    // The controller's provider track, or null.
    AnimTrack* GetProvider() const;

    AnimTrack* firstTrack_ = nullptr;  // head of the track list
    void* restValue_ = nullptr;        // made by AllocateValues

  private:
    friend class AnimTreeCursor;

    void UpdateWith(uint32_t time, AnimNode* parent, const AnimTrack* provider);
    // Steps of UpdateRoot with extraction and loop carry: the three passes over the
    // tracks that carry the target across a wrap.
    void MixRootWithLoopCarry(uint32_t time, const AnimTrack& provider, Transform& target);
    // The children's updates, when the controller's recursive-update flag is set.
    void UpdateChildren(uint32_t time, AnimNode* parent, const AnimTrack* provider);
    // Runs step on each enabled track in list order and mixes its value into the value
    // (the first one's taken, each later one blended at weight / running sum); returns
    // the sum of the weights, 0 when no track is enabled.
    template <typename Step>
    float MixTracks(Step&& step);

    AnimNode* parent_ = nullptr;
    std::vector<AnimNode*> children_;
    uint32_t nameHash_ = 0;
    bool enabled_ = true;
    void* value_ = nullptr;
    void* thirdValue_ = nullptr;
    AnimController* controller_ = nullptr;
    AnimNode* linkedNode_ = nullptr;
};

template <typename Step>
float AnimNode::MixTracks(Step&& step) {
    float sum = 0.0f;
    bool first = true;
    for (AnimTrack* track = firstTrack_; track != nullptr; track = track->GetNext()) {
        if (!track->IsEnabled()) {
            continue;
        }
        if (first) {
            step(*track);
            track->GetValue(value_);
            sum = track->GetWeight();
            first = false;
        } else {
            const float weight = track->GetWeight();
            sum += weight;
            step(*track);
            // One division: the reciprocal of a tiny sum (a denormal weight) is no
            // float, and weight × infinity would blend the value into NaNs.
            if (sum != 0.0f) {
                track->Blend(value_, weight / sum);
            }
        }
    }
    return sum;
}
