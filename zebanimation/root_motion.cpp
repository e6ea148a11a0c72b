// Root motion: the root values of a TransformController and the root node's update.
#include <algorithm>
#include <vector>

#include "zebanimation/skeleton.h"
#include "zebanimation/skeleton_source.h"

Transform* TransformController::TakeSourceTransform() {
    SkeletonSource* source = GetSource();
    void* answer = source != nullptr ? source->Query(QueryRootTransform, this) : nullptr;
    std::unique_ptr<Transform> transform(static_cast<Transform*>(answer));
    if (transform == nullptr) {
        transform = std::make_unique<Transform>();
        Transform::SetIdentity(*transform);
    }
    sourceTransforms_.push_back(std::move(transform));
    return sourceTransforms_.back().get();
}

void TransformController::OwnRootValueCopy() {
    auto copy = std::make_unique<Transform>(*rootValue_);
    rootValue_ = copy.get();
    ownedRootValue_ = std::move(copy);
}

void TransformController::DropOwnedRootValue() {
    if (ownedRootValue_ != nullptr) {
        ownedRootValue_.reset();
        rootValue_ = nullptr;
    }
}

void TransformController::FreeUnusedSourceTransforms() {
    std::erase_if(sourceTransforms_, [this](const std::unique_ptr<Transform>& transform) {
        return transform.get() != target_ && transform.get() != rootValue_;
    });
}

void TransformController::PrepareRootValues() {
    if (target_ == nullptr) {
        target_ = TakeSourceTransform();
        if (!extraction_) {
            DropOwnedRootValue();
            rootValue_ = target_;
        }
    }
    if (rootValue_ == nullptr && GetAnyTrack() != nullptr) {
        ownedRootValue_ = std::make_unique<Transform>(*target_);
        rootValue_ = ownedRootValue_.get();
    }
    FreeUnusedSourceTransforms();
}

void TransformController::SetRootTransform(const Transform& t) {
    if (GetAnyTrack() == nullptr || rootValue_ == nullptr) {
        return;
    }
    if (extraction_ && target_ != nullptr) {
        Transform::Rebase(*rootValue_, t, *target_);
    } else {
        Transform::Copy(*rootValue_, t);
    }
}

void TransformController::SetRootMode(bool extraction) {
    extraction_ = extraction;
    if (!extraction) {
        DropOwnedRootValue();
        rootValue_ = TakeSourceTransform();
    } else if (rootValue_ != nullptr && rootValue_ == target_) {
        OwnRootValueCopy();
    }
    FreeUnusedSourceTransforms();
}

void TransformController::SetTarget(Transform* target) {
    if (!extraction_) {
        DropOwnedRootValue();
        rootValue_ = target;
    } else if (rootValue_ != nullptr && ownedRootValue_ == nullptr && GetAnyTrack() != nullptr) {
        // Keeps where the root is: a fresh value would hold nothing until the next update.
        OwnRootValueCopy();
    }
    target_ = target;
    loopCarry_ = false;
    FreeUnusedSourceTransforms();
}

void TransformController::ClearTarget() {
    target_ = nullptr;
    FreeUnusedSourceTransforms();
}

void TransformController::SetRootValue(Transform* value) {
    if (value == rootValue_) {
        return;
    }
    DropOwnedRootValue();
    rootValue_ = value;
    FreeUnusedSourceTransforms();
}

namespace {

// The frame each enabled root track had before the clamped pass, in list order, and
// whether that pass clamped it.
struct SavedFrame {
    AnimTrack* track;
    int32_t frame;
    bool wrapped;
};

// Hands out the saved entries in saving order to the tracks of a later pass; a track
// that was not saved (enabled by a handler meanwhile) gets none.
class SavedFrameCursor {
  public:
    explicit SavedFrameCursor(const std::vector<SavedFrame>& saved) : saved_(saved) {}

    const SavedFrame* Next(const AnimTrack& track) {
        if (next_ < saved_.size() && saved_[next_].track == &track) {
            return &saved_[next_++];
        }
        return nullptr;
    }

  private:
    const std::vector<SavedFrame>& saved_;
    size_t next_ = 0;
};

uint32_t CountEnabledTracks(const AnimTrack* first) {
    uint32_t count = 0;
    for (const AnimTrack* track = first; track != nullptr; track = track->GetNext()) {
        count += track->IsEnabled() ? 1 : 0;
    }
    return count;
}

}  // namespace

void AnimNode::UpdateRoot(uint32_t time, TransformController& controller) {
    if (!enabled_) {
        return;  // its children stay as they are too
    }
    const AnimTrack* provider = controller.GetAnyTrack();
    Transform* target = controller.GetTarget();
    Transform* rootValue = controller.GetRootValue();
    if (provider == nullptr || value_ == nullptr || target == nullptr || rootValue == nullptr) {
        return;
    }
    if (firstTrack_ == nullptr) {
        provider->CopyValue(value_, restValue_);
    }
    if (!controller.IsExtracting()) {
        provider->CopyValue(value_, rootValue);  // the tracks stand still
    } else {
        if (controller.IsLoopCarry()) {
            MixRootWithLoopCarry(time, *provider, *target);
        } else if (MixTracks([time](AnimTrack& track) { track.Advance(time); }) == 0.0f) {
            provider->CopyValue(value_, restValue_);
        }
        provider->Compose(value_, target);
        provider->CopyValue(rootValue, value_);
    }
    provider->CopyValue(thirdValue_, rootValue);
    UpdateMatrix();
    if (linkedNode_ != nullptr) {
        linkedNode_->Update(time, this);
    }
    UpdateChildren(time, this, provider);
}

void AnimNode::MixRootWithLoopCarry(uint32_t time, const AnimTrack& provider, Transform& target) {
    // Pass 1: every looping track clamped at the end it ran past. A track that does not
    // loop has no next cycle to carry into: it takes the full advance, which holds it at
    // its end (and sends its ended message), and never moves the target.
    std::vector<SavedFrame> saved;
    saved.reserve(CountEnabledTracks(firstTrack_));
    bool anyWrapped = false;
    const float sum = MixTracks([&](AnimTrack& track) {
        const int32_t frame = track.GetFrame();
        bool wrapped = false;
        if (track.IsLooping()) {
            track.AdvanceClamped(time);
            wrapped = track.HasWrapped();
        } else {
            track.Advance(time);
        }
        saved.push_back({&track, frame, wrapped});
        anyWrapped = anyWrapped || wrapped;
    });
    if (!anyWrapped) {
        if (sum == 0.0f) {
            provider.CopyValue(value_, restValue_);
        }
        return;
    }
    // The pose at the end of the cycle, then (pass 2) at the start of the next one; the
    // target moves by the change between them, so the new cycle starts where the old one
    // ended.
    Transform end;
    provider.CopyValue(&end, value_);
    SavedFrameCursor wrappedCursor(saved);
    MixTracks([&](AnimTrack& track) {
        const SavedFrame* entry = wrappedCursor.Next(track);
        if (entry != nullptr && entry->wrapped) {
            track.AdvanceWrapped(time);
        }
    });
    provider.Compose(&end, &target);
    provider.Compose(value_, &target);
    provider.Rebase(value_, &end, &target);
    // Pass 3: from the saved frames, the full advance (wraps, start times, events and
    // messages).
    SavedFrameCursor restoreCursor(saved);
    MixTracks([&](AnimTrack& track) {
        if (const SavedFrame* entry = restoreCursor.Next(track)) {
            track.SetFrame(entry->frame);
        }
        track.Advance(time);
    });
}

std::unique_ptr<Transform> AnimNode::BeginRootChange() {
    TransformController* controller =
        controller_ != nullptr ? controller_->AsTransformController() : nullptr;
    if (controller == nullptr || controller->GetStage() != kStageSkeleton ||
        !controller->IsExtracting() || controller->GetRootValue() == nullptr ||
        firstTrack_ == nullptr || firstTrack_->GetNext() == nullptr) {
        return nullptr;
    }
    return std::make_unique<Transform>(*controller->GetRootValue());
}

void AnimNode::EndRootChange(std::unique_ptr<Transform> saved) {
    TransformController* controller =
        controller_ != nullptr ? controller_->AsTransformController() : nullptr;
    if (saved == nullptr || controller == nullptr || !controller->IsExtracting()) {
        return;  // a saved value is freed all the same
    }
    const AnimTrack* provider = controller->GetAnyTrack();
    Transform* target = controller->GetTarget();
    Transform* rootValue = controller->GetRootValue();
    if (provider == nullptr || value_ == nullptr || target == nullptr || rootValue == nullptr) {
        return;
    }
    // The new mix at the current frames, placed like an update places it; then the target
    // moves so that the root stays where it was before the change.
    const void* rest = restValue_;
    MixTracks([rest](AnimTrack& track) { track.Evaluate(rest); });
    provider->Compose(value_, target);
    provider->CopyValue(rootValue, value_);
    controller->SetRootTransform(*saved);
}
