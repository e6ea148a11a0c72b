#include "zebanimation/anim_node.h"

void AnimNode::AddChild(AnimNode* child) {
    children_.push_back(child);
    child->parent_ = this;
}

void AnimNode::RemoveChildAt(uint32_t index) {
    if (index < children_.size()) {
        children_.erase(children_.begin() + index);
    }
}

AnimNode* AnimNode::FindInSubtree(uint32_t nameHash) {
    if (nameHash_ == nameHash) {
        return this;
    }
    for (AnimNode* child : children_) {
        if (AnimNode* found = child->FindInSubtree(nameHash)) {
            return found;
        }
    }
    return nullptr;
}

void AnimNode::ReleaseSubtree() {
    for (AnimNode* child : children_) {
        child->ReleaseSubtree();
    }
    Release();
}
