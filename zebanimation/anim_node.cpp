/*
 * Keeps a node's place in the tree, its priority-ordered track list and its three values, and
 * evaluates them for a given time. An update mixes the tracks into the value, composes that with
 * the parent's third value, lets the node class rebuild its matrix, then moves on to the linked
 * node and the children. AllocateValues has to run first, since a node without values skips its
 * own part of the update.
 */
#include "zebanimation/anim_node.h"

#include "zebanimation/anim_controller.h"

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
    // Children go first: Release may delete this node and the children_ array with it.
    for (AnimNode* child : children_) {
        child->ReleaseSubtree();
    }
    Release();
}

void AnimNode::AddTrack(AnimTrack* track) {
    track->SetOwner(this);
    const uint32_t priority = track->GetPriority();
    if (firstTrack_ == nullptr || priority >= firstTrack_->GetPriority()) {
        track->SetNext(firstTrack_);
        firstTrack_ = track;
        return;
    }
    // After the last track of greater priority: before the tracks of equal priority.
    AnimTrack* before = firstTrack_;
    // With priorities 5, 3, 1 and a new 3, the walk stops at 5, whose next is not greater, so the
    // list becomes 5, new 3, 3, 1.
    while (before->GetNext() != nullptr && before->GetNext()->GetPriority() > priority) {
        before = before->GetNext();
    }
    before->InsertAfter(track);
}

// The search relies on the descending order, so the track's priority must still be the one it was
// added with.
void AnimNode::RemoveTrack(AnimTrack* track) {
    const uint32_t priority = track->GetPriority();
    AnimTrack* before = nullptr;
    AnimTrack* current = firstTrack_;
    while (current != nullptr && current->GetPriority() > priority) {
        before = current;
        current = current->GetNext();
    }
    while (current != nullptr && current != track && current->GetPriority() == priority) {
        before = current;
        current = current->GetNext();
    }
    if (current != track) {
        return;
    }
    if (before == nullptr) {
        firstTrack_ = track->GetNext();
        track->SetNext(nullptr);
    } else {
        before->RemoveNext();
    }
}

AnimTrack* AnimNode::GetProvider() const {
    return controller_ != nullptr ? controller_->GetAnyTrack() : nullptr;
}

void AnimNode::AllocateValues() {
    if (value_ != nullptr) {
        ReleaseValues();  // a second call would otherwise lose the first values
    }
    const AnimTrack* provider = GetProvider();
    if (provider == nullptr) {
        return;
    }
    void* value = provider->CreateValue();
    void* third = provider->CreateValue();
    void* rest = provider->CreateValue();
    // All three or none: a partial set is destroyed again, so a non-null value_ means the other
    // two exist as well.
    if (value == nullptr || third == nullptr || rest == nullptr) {
        for (void* made : {value, third, rest}) {
            if (made != nullptr) {
                provider->DestroyValue(made);
            }
        }
        return;
    }
    // Value and third value are read before the first update writes them (a disabled
    // node, a root without parent): they start as the identity, not as loose memory.
    provider->SetIdentity(value);
    provider->SetIdentity(third);
    value_ = value;
    thirdValue_ = third;
    restValue_ = rest;
    InitRestValue();
}

// Needs the controller and its provider still in place: with no provider nothing is destroyed and
// the pointers stay set.
void AnimNode::ReleaseValues() {
    const AnimTrack* provider = GetProvider();
    if (provider == nullptr || value_ == nullptr) {
        return;
    }
    provider->DestroyValue(value_);
    provider->DestroyValue(thirdValue_);
    provider->DestroyValue(restValue_);
    value_ = nullptr;
    thirdValue_ = nullptr;
    restValue_ = nullptr;
}

void AnimNode::Update(uint32_t time, AnimNode* parent) {
    UpdateWith(time, parent, GetProvider());
}

void AnimNode::UpdateWith(uint32_t time, AnimNode* parent, const AnimTrack* provider) {
    if (enabled_ && value_ != nullptr && provider != nullptr) {
        if (firstTrack_ == nullptr) {
            provider->CopyValue(value_, restValue_);
        } else {
            const float sum = MixTracks([time](AnimTrack& track) { track.Advance(time); });
            // Enabled tracks of weight 0 also end up here, but they have been advanced, so their
            // frames and events keep up.
            if (sum == 0.0f) {
                provider->CopyValue(value_, restValue_);
            }
        }
        if (parent != nullptr && parent->thirdValue_ != nullptr) {
            provider->CopyValue(thirdValue_, value_);
            provider->Compose(thirdValue_, parent->thirdValue_);
        }
        UpdateMatrix();
        if (linkedNode_ != nullptr) {
            // Update rather than UpdateWith, so that the linked node looks up the provider of its
            // own controller.
            linkedNode_->Update(time, this);
        }
    }
    // A null parent travels down: below a root updated without one, no node reached through the
    // child links composes its third value.
    UpdateChildren(time, parent != nullptr ? this : nullptr, provider);
}

void AnimNode::UpdateChildren(uint32_t time, AnimNode* parent, const AnimTrack* provider) {
    if (controller_ != nullptr && controller_->IsRecursiveUpdate()) {
        for (AnimNode* child : children_) {
            child->UpdateWith(time, parent, provider);
        }
    }
}
