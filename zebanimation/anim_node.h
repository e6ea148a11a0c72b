// AnimNode: one node of a controller's hierarchy (for the skeleton, one bone).
//
// Every node of a controller belongs to one tree: a node has a parent (null for the
// root) and an ordered array of children; links are AnimNode pointers. A node also has
// the name hash of its bone (HashName), its owning controller, the head of its track
// list (its tracks in descending priority; null when it has none) and its rest value,
// which its tracks evaluate against.
//   AddChild(child): appends the child and makes this node its parent.
//   RemoveChildAt(i): drops child link i (order kept; nothing past the end); the child's
//     own parent link is left as it is.
//   FindInSubtree(hash): depth first, the node before its children, children in order;
//     the first node with the hash, or null.
//   ReleaseSubtree(): releases the children's subtrees, then the node itself.
// The operations a node class implements:
//   Deform(inputs, output, input count, parameter source): writes the node's vertex
//     ranges into the output stream; a non-null parameter source is a node of the same
//     class whose data is used instead of the node's own.
//   AllocateValues / ReleaseValues: the node's current, rest and model-space values.
//   UpdateMatrix: turns the values into what Deform uses.
//   InitRestValue: sets the rest value (from the character, for a bone).
#pragma once

#include <cstdint>
#include <vector>

#include "zebanimation/anim_object.h"

class AnimController;
class AnimTrack;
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
    AnimTrack* GetFirstTrack() const { return firstTrack_; }
    // The value used when no track drives the node; null until the node's values exist.
    const void* GetRestValue() const { return restValue_; }

    virtual void Deform(VertexStream* const* inputs, VertexStream* output, uint32_t inputCount,
                        AnimNode* parameterSource) = 0;
    virtual void AllocateValues() = 0;
    virtual void ReleaseValues() = 0;
    virtual void UpdateMatrix() = 0;
    virtual void InitRestValue() = 0;

  protected:
    AnimNode() = default;
    // Frees the child link array, not the children.
    ~AnimNode() override = default;

    AnimTrack* firstTrack_ = nullptr;  // head of the track list
    void* restValue_ = nullptr;        // made by AllocateValues

  private:
    AnimNode* parent_ = nullptr;
    std::vector<AnimNode*> children_;
    uint32_t nameHash_ = 0;
    AnimController* controller_ = nullptr;
};
