/*
 * Implements the untyped value operations of a track for Transform: void pointers are cast and
 * passed to Transform's static functions, with current_ as the track's own value. PoseTrack feeds
 * current_ from one stored pose: Bind sets the data pointer, Evaluate builds current_ from it, and
 * Blend then applies that to an accumulator, so they have to run in that order.
 */
#include "zebanimation/transform_tracks.h"

#include <new>

#include "zebanimation/anim_object.h"
#include "zebanimation/param_block.h"

namespace {

// The cast is unchecked: callers must pass a pointer to a real Transform.
Transform& AsTransform(void* value) {
    return *static_cast<Transform*>(value);
}

const Transform& AsTransform(const void* value) {
    return *static_cast<const Transform*>(value);
}

}  // namespace

TransformTrack::TransformTrack() {
    Transform::SetIdentity(current_);
}

// The identity is static so that the returned reference outlives the call.
const Transform& TransformTrack::RestOrIdentity(const void* rest) {
    static const Transform identity = {Quaternion::Identity(), Vector3(0.0f, 0.0f, 0.0f)};
    return rest != nullptr ? AsTransform(rest) : identity;
}

void* TransformTrack::CreateValue() const {
    return new (std::nothrow) Transform;
}

// The cast matters, because deleting through a void pointer is undefined. Values come from
// CreateValue, which may return null; deleting null does nothing.
void TransformTrack::DestroyValue(void* value) const {
    delete static_cast<Transform*>(value);
}

void TransformTrack::GetValue(void* out) const {
    Transform::Copy(AsTransform(out), current_);
}

void TransformTrack::Blend(void* accumulator, float weight) const {
    Transform::Blend(AsTransform(accumulator), current_, weight);
}

void TransformTrack::Compose(void* a, const void* b) const {
    Transform::Compose(AsTransform(a), AsTransform(b));
}

void TransformTrack::Relative(void* a, const void* b) const {
    Transform::Relative(AsTransform(a), AsTransform(b));
}

void TransformTrack::CopyValue(void* destination, const void* source) const {
    Transform::Copy(AsTransform(destination), AsTransform(source));
}

void TransformTrack::SetIdentity(void* value) const {
    Transform::SetIdentity(AsTransform(value));
}

void TransformTrack::Rebase(void* a, const void* b, void* c) const {
    Transform::Rebase(AsTransform(a), AsTransform(b), AsTransform(c));
}

uint32_t TransformTrack::GetControllerClassId() const {
    return kAnimClassSkeletonController;
}

uint32_t TransformTrack::GetControllerKind() const {
    return kAnimKindSkeletonController;
}

PoseTrack::PoseTrack() {
    priority_ = kPoseTrackPriority;
}

uint32_t PoseTrack::GetClassId() const {
    return kAnimClassPoseTrack;
}

uint32_t PoseTrack::GetKind() const {
    return kAnimKindTransformTrack;
}

void PoseTrack::Bind(ParamBlock* block, uint32_t item) {
    // Only the pointer is kept, and Evaluate and Blend read through it later, so the data must
    // stay valid until then.
    data_ = ParamBlock::GetItemData(block, item);
    frameCount_ = kPoseTrackFrameCount;
}

void PoseTrack::Evaluate(const void* rest) {
    const Transform& restValue = RestOrIdentity(rest);
    if (data_ == nullptr) {
        current_ = restValue;
        return;
    }
    const auto pose = LoadBlockValue<PoseData>(data_);
    // Position and rotation fall back separately: a pose with only a rotation keeps the rest
    // position.
    current_.position = pose.positionUsed != 0 ? pose.position : restValue.position;
    current_.rotation = pose.rotationUsed != 0 ? pose.rotation : restValue.rotation;
}

// Adds the pose on top of the accumulator at full strength, whatever the weight: position (1, 0,
// 0) with a pose of (0, 2, 0) gives (1, 2, 0). Unused parts are skipped, because current_ holds
// the rest value there and it would be added as well.
void PoseTrack::Blend(void* accumulator, float /*weight*/) const {
    if (data_ == nullptr) {
        return;
    }
    const auto pose = LoadBlockValue<PoseData>(data_);
    Transform& acc = AsTransform(accumulator);
    if (pose.positionUsed != 0) {
        acc.position += current_.position;
    }
    if (pose.rotationUsed != 0) {
        // Quaternion products depend on order, so the accumulator must stay the left operand.
        acc.rotation = Quaternion::Multiply(acc.rotation, current_.rotation);
    }
}

AnimObject* CreatePoseTrack() {
    // Gives null when memory runs out.
    return new (std::nothrow) PoseTrack();
}
