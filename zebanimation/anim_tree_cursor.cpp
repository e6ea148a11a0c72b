/*
 * Walks a node tree upwards one parent per call, finding each node's place among its siblings by
 * search, and can cut the node being left out of the tree before moving on.
 */
#include "zebanimation/anim_tree_cursor.h"

#include "zebanimation/anim_node.h"

AnimTreeCursor::AnimTreeCursor(AnimNode* node) : node_(node), index_(IndexAmongSiblings(node)) {}

int32_t AnimTreeCursor::IndexAmongSiblings(const AnimNode* node) {
    const AnimNode* parent = node->GetParent();
    if (parent == nullptr) {
        return -1;
    }
    for (uint32_t i = 0; i < parent->GetChildCount(); ++i) {
        if (parent->GetChild(i) == node) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool AnimTreeCursor::Climb(bool detach) {
    AnimNode* parent = node_->GetParent();
    if (parent == nullptr) {
        return false;
    }
    if (detach) {
        // The recorded index, unless the parent's children changed since it was found.
        const bool recordedStillHolds =
            index_ >= 0 && parent->GetChild(static_cast<uint32_t>(index_)) == node_;
        const int32_t index = recordedStillHolds ? index_ : IndexAmongSiblings(node_);
        if (index >= 0) {
            parent->RemoveChildAt(static_cast<uint32_t>(index));
        }
        // Cleared even when the parent did not list the node, so a detached node counts as a root
        // afterwards.
        node_->parent_ = nullptr;
    }
    node_ = parent;
    index_ = IndexAmongSiblings(parent);
    return true;
}
