// AnimTreeCursor: a position in a node tree that climbs towards the root.
//
// The cursor stands on a node and knows that node's index among its parent's children
// (−1 at a root, or when the parent does not list it), found by comparing each child of
// the parent in turn.
//   AnimTreeCursor(node): stands on node.
//   Climb(detach): moves to the parent and records the parent's index among the
//     grandparent's children; with detach, the node left is first taken out of the tree
//     (the parent drops its link and the node's parent link is cleared; the node stays in
//     its controller's node array, which releases it). At a root it stays and answers
//     false.
#pragma once

#include <cstdint>

class AnimNode;

class AnimTreeCursor {
  public:
    explicit AnimTreeCursor(AnimNode* node);

    AnimNode* GetNode() const { return node_; }
    int32_t GetIndex() const { return index_; }
    bool Climb(bool detach);

  private:
    static int32_t IndexAmongSiblings(const AnimNode* node);

    AnimNode* node_;
    int32_t index_;
};
