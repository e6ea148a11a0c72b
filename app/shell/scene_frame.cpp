/*
 * Keeps a tree of scene frames in step with a tree of engine frames. position_ and worldOrigin_
 * are the source of the translation, which UpdateMatrix writes to the engine matrix, whereas
 * rotation and scale live in that matrix alone. Attaching or detaching changes the parent link,
 * the root of the whole subtree and then the translation, in that order. Objects register with
 * their frame, and a frame made for automatic deletion goes when the last one leaves.
 */
#include "app/shell/scene_frame.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "app/navigation/engine_conversions.h"
#include "app/shell/scene_object.h"
#include "engine/core/frames.h"
#include "engine/core/math.h"

namespace {

constexpr Vector3 kAxisX{1.0f, 0.0f, 0.0f};
constexpr Vector3 kAxisY{0.0f, 1.0f, 0.0f};
constexpr Vector3 kAxisZ{0.0f, 0.0f, 1.0f};

// Covers the full circle, since atan2 looks at both signs: (1, 0) gives 90 and (0, -1) gives 180.
float DegreesOfAtan2(float y, float x) {
    const double radians = std::atan2(static_cast<double>(y), static_cast<double>(x));
    return static_cast<float>(radians * 180.0 / std::numbers::pi);
}

// Writes the translation row of the engine frame's modelling matrix. The matrix is no
// longer known to be the identity (its rotation rows, and so their orthonormal claim,
// are untouched).
void PutTranslation(Frame* frame, const Vec3& translation) {
    Matrix* m = FrameGetMatrix(frame);
    m->pos = translation;
    m->flags &= ~static_cast<uint32_t>(MatrixFlagIdentity);
    FrameMarkDirty(frame);
}

// CombineReplace overwrites the whole matrix, translation included, so the position row is copied
// out by value first and put back afterwards.
void RotateKeepingTranslation(Frame* frame, const Vector3& axis, float degrees, CombineOp op) {
    const Vec3 kept = FrameGetMatrix(frame)->pos;
    const Vec3 engineAxis = Vector3ToEngine(axis);
    FrameRotate(frame, &engineAxis, degrees, op);
    PutTranslation(frame, kept);
}

// Removes one entry and keeps the order of the rest; an entry that is not in the list changes
// nothing.
template <typename T>
void EraseFirst(std::vector<T*>& list, const T* entry) {
    auto found = std::find(list.begin(), list.end(), entry);
    if (found != list.end())
        list.erase(found);
}

}  // namespace

SceneFrame::SceneFrame(Frame* engineFrame) {
    if (engineFrame == nullptr) {
        engineFrame_ = FrameCreate();
        if (engineFrame_ == nullptr) {
            Fail(SceneErrorFrameCreate);
            // The object lives on without an engine frame; later operations on the engine matrix
            // stop at EngineFrameOrFail.
            return;
        }
        ownsEngineFrame_ = true;
        ResetRotation();
    } else {
        engineFrame_ = engineFrame;
        // An adopted frame keeps its place and rotation. Its position has to be read before
        // SetWorldOrigin below, which writes the translation anew from position_.
        position_ = Vector3FromEngine(FrameGetMatrix(engineFrame_)->pos);
    }
    SetWorldOrigin({0.0f, 0.0f, 0.0f});
}

// Null only when the allocation fails; a frame whose engine frame could not be made is still
// returned. With autoDelete the frame deletes itself in DetachObject.
SceneFrame* SceneFrame::Create(bool autoDelete, Frame* engineFrame) {
    SceneFrame* frame = new (std::nothrow) SceneFrame(engineFrame);
    if (frame != nullptr)
        frame->autoDelete_ = autoDelete;
    return frame;
}

SceneFrame::~SceneFrame() {
    // Nobody may keep a pointer to this frame: objects lose it, the parent forgets it,
    // children become roots (as the engine makes the children of a destroyed frame).
    for (SceneObject* object : objects_)
        object->ForgetFrame();
    // When the engine refuses the detach, LeaveParent has changed nothing, so the parent's list is
    // cleared of this frame directly.
    if (parent_ != nullptr && !LeaveParent())
        parent_->RemoveChild(this);
    if (ownsEngineFrame_)
        FrameDestroy(engineFrame_);
    for (SceneFrame* child : children_) {
        // An adopted engine frame survives this object, so the children's engine frames must be
        // taken off it one by one.
        if (!ownsEngineFrame_ && engineFrame_ != nullptr && child->engineFrame_ != nullptr)
            FrameRemoveChild(child->engineFrame_);
        child->parent_ = nullptr;
        child->SetRoot(child);
        // Needs parent_ to be null already: the child is now a root and its translation has to
        // take in its world origin.
        child->UpdateMatrix();
    }
}

Frame* SceneFrame::EngineFrameOrFail() {
    if (engineFrame_ == nullptr)
        Fail(SceneErrorFrameCreate);
    return engineFrame_;
}

void SceneFrame::SetPosition(const Vector3& position) {
    position_ = position;
    UpdateMatrix();
}

void SceneFrame::SetPosition(float x, float y, float z) {
    SetPosition(Vector3(x, y, z));
}

uint32_t SceneFrame::GetPosition(Vector3& out) const {
    out = position_;
    return kStatusOk;
}

uint32_t SceneFrame::GetPositionXYZ(float* x, float* y, float* z) const {
    *x = position_.x;
    *y = position_.y;
    *z = position_.z;
    return kStatusOk;
}

// A child frame only stores the origin; it enters the matrix once the frame is a root.
void SceneFrame::SetWorldOrigin(const Vector3& origin) {
    worldOrigin_ = origin;
    UpdateMatrix();
}

void SceneFrame::UpdateMatrix() {
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr)
        return;
    // Only a root adds the origin, because children inherit it through the parent's matrix. With
    // origin x 100, a root at 5 gets 105, and its child at 5 keeps 5 and lands at 110 if the root
    // is not rotated or scaled.
    const Vector3 translation = parent_ == nullptr ? worldOrigin_ + position_ : position_;
    PutTranslation(engine, Vector3ToEngine(translation));
}

void SceneFrame::Translate(const Vector3& offset) {
    position_ += offset;
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr)
        return;
    const Vec3 engineOffset = Vector3ToEngine(offset);
    // Post-concatenation moves the frame along its parent's axes, whatever its own rotation, so
    // the matrix stays in step with position_.
    FrameTranslate(engine, &engineOffset, CombinePostConcat);
}

void SceneFrame::Translate(float x, float y, float z) {
    Translate(Vector3(x, y, z));
}

// Pre-concatenation applies the new turn before the present rotation, so the axis is read in the
// frame's own space.
void SceneFrame::Rotate(const Vector3& axis, float degrees) {
    if (Frame* engine = EngineFrameOrFail())
        RotateKeepingTranslation(engine, axis, degrees, CombinePreConcat);
}

void SceneFrame::Rotate(float axisX, float axisY, float axisZ, float degrees) {
    Rotate(Vector3(axisX, axisY, axisZ), degrees);
}

// Replaces the earlier rotation and any scale instead of adding to them; the translation stays.
void SceneFrame::SetRotationAxis(const Vector3& axis, float degrees) {
    if (Frame* engine = EngineFrameOrFail())
        RotateKeepingTranslation(engine, axis, degrees, CombineReplace);
}

uint32_t SceneFrame::SetRotation(float a, float b, float c, const Vector3* axis1,
                                 const Vector3* axis2, const Vector3* axis3) {
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr)
        return kStatusFailed;
    // A single null axis selects all three defaults, so a caller cannot override just one.
    if (axis1 == nullptr || axis2 == nullptr || axis3 == nullptr) {
        axis1 = &kAxisY;
        axis2 = &kAxisX;
        axis3 = &kAxisZ;
    }
    const Vec3 kept = FrameGetMatrix(engine)->pos;
    const Vec3 first = Vector3ToEngine(*axis1);
    const Vec3 second = Vector3ToEngine(*axis2);
    const Vec3 third = Vector3ToEngine(*axis3);
    // The first turn replaces the old rotation and the others are appended on the right, giving
    // R1(a) R2(b) R3(c), the product GetRotation takes apart.
    FrameRotate(engine, &first, a, CombineReplace);
    FrameRotate(engine, &second, b, CombinePostConcat);
    FrameRotate(engine, &third, c, CombinePostConcat);
    PutTranslation(engine, kept);
    return kStatusOk;
}

// Reads angles for the default axes only, whatever axes were used to set them. For (30, 0, 90) the
// up row is (-1, 0, 0), so c is 90; then up is (0, 1, 0), so b is 0; the at row left is (0.5, 0,
// 0.866), so a is 30. As b is held to -90..90, a turn of (0, 120, 0) comes back as the equal
// rotation (180, 60, 180), give or take the sign of 180.
uint32_t SceneFrame::GetRotation(float* a, float* b, float* c) {
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr) {
        *a = *b = *c = 0.0f;
        return kStatusFailed;
    }
    // The matrix is Ry(a) Rx(b) Rz(c). Its up row is (-cos b sin c, cos b cos c, sin b):
    // c comes from it; with c peeled off the up row is (0, cos b, sin b), which gives b
    // whatever a is; with b peeled off too, Ry(a) is left, whose at row is
    // (sin a, 0, cos a).
    Matrix m = *FrameGetMatrix(engine);
    const Vec3 axisZ = Vector3ToEngine(kAxisZ);
    const Vec3 axisX = Vector3ToEngine(kAxisX);
    const float angleC = DegreesOfAtan2(-m.up.x, m.up.y);
    // Rz(c) is the rightmost factor, so appending the opposite turn cancels it. The work is done
    // on a copy and the frame does not move.
    MatrixRotate(&m, &axisZ, -angleC, CombinePostConcat);
    // cos b >= 0 once c is peeled off; rounding may leave up.y a hair below 0.
    const float angleB = std::clamp(DegreesOfAtan2(m.up.z, m.up.y), -90.0f, 90.0f);
    MatrixRotate(&m, &axisX, -angleB, CombinePostConcat);
    *a = DegreesOfAtan2(m.at.x, m.at.z);
    *b = angleB;
    *c = angleC;
    return kStatusOk;
}

void SceneFrame::ResetRotation() {
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr)
        return;
    const Vec3 translation = FrameGetMatrix(engine)->pos;
    // A replacing translation builds a matrix with nothing but the position, so scale is dropped
    // along with rotation.
    FrameTranslate(engine, &translation, CombineReplace);
}

void SceneFrame::Scale(const Vector3& factors) {
    Frame* engine = EngineFrameOrFail();
    if (engine == nullptr)
        return;
    const Vec3 engineFactors = Vector3ToEngine(factors);
    // Scales in the frame's own space, which leaves the position row as it is. Calls multiply: a
    // factor of 2 applied twice gives 4.
    FrameScale(engine, &engineFactors, CombinePreConcat);
}

void SceneFrame::AttachObject(SceneObject* object) {
    objects_.push_back(object);
}

uint32_t SceneFrame::DetachObject(SceneObject* object) {
    EraseFirst(objects_, object);
    // The frame may be gone after this, so no member is touched below and the caller must not use
    // the frame again. The test looks only at whether the list is empty, not at whether the object
    // was in it.
    if (autoDelete_ && objects_.empty())
        delete this;
    return kStatusOk;
}

uint32_t SceneFrame::HasObject(SceneObject* object, bool* out) const {
    *out = std::find(objects_.begin(), objects_.end(), object) != objects_.end();
    return kStatusOk;
}

// Needs a parent. The engine link is cut first, so a refusal leaves both trees as they were. The
// root is not updated here; callers do that.
bool SceneFrame::LeaveParent() {
    if (engineFrame_ != nullptr && parent_->engineFrame_ != nullptr &&
        FrameRemoveChild(engineFrame_) == nullptr) {
        Fail(SceneErrorFrameDetach);
        return false;
    }
    parent_->RemoveChild(this);
    parent_ = nullptr;
    return true;
}

uint32_t SceneFrame::AttachTo(SceneFrame* parent) {
    // The parent must not be this frame or below it: SetRoot would never end.
    for (SceneFrame* above = parent; above != nullptr; above = above->parent_) {
        if (above == this)
            return kStatusFailed;
    }
    if (parent == nullptr)
        return kStatusFailed;
    if (parent_ != nullptr && !LeaveParent())
        return kStatusFailed;
    parent_ = parent;
    // Passes the new root down to every descendant as well.
    SetRoot(parent->root_);
    parent->children_.push_back(this);
    Frame* engine = EngineFrameOrFail();
    if (engine != nullptr && parent->engineFrame_ != nullptr)
        FrameAddChild(parent->engineFrame_, engine);
    // position_ keeps its numbers but now counts from the parent, and the world origin drops out:
    // with origin x 100 and position 5, the matrix goes from 105 to 5.
    UpdateMatrix();
    return kStatusOk;
}

uint32_t SceneFrame::Detach() {
    if (parent_ == nullptr)
        return kStatusOk;
    if (!LeaveParent())
        return kStatusFailed;
    SetRoot(this);
    // As a root again, the frame gets its world origin back in its translation; position_ is not
    // converted, so its place in the world can change.
    UpdateMatrix();
    return kStatusOk;
}

void SceneFrame::SetRoot(SceneFrame* root) {
    root_ = root;
    for (SceneFrame* child : children_)
        child->SetRoot(root);
}

// Only edits this frame's list; the child's parent_ is left to the caller.
void SceneFrame::RemoveChild(SceneFrame* child) {
    EraseFirst(children_, child);
}
