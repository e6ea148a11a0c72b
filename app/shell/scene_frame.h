// SceneFrame: the application's view of one engine Frame: a local position that the
// application sets and reads directly, the origin of the world the frame's objects live
// in, the scene objects it places, and its parent and children among SceneFrames.
//
//   SceneFrame* frame = SceneFrame::Create(false, nullptr);  // makes its engine frame
//   frame->SetPosition(1.0f, 2.0f, 3.0f);  // relative to the world origin (a root)
//   frame->SetRotation(yaw, pitch, roll);  // degrees: a about Y, then b about X, then c about Z
//   frame->Translate(0.0f, 0.0f, 1.0f);    // along the world axes, whatever the rotation
//   child->AttachTo(frame);                // the child's position is now relative to frame
//   delete frame;                          // destroys the engine frame it made
//
// Positions. The position is kept here and written into the engine frame's modelling
// matrix (UpdateMatrix): a root frame's translation row is world origin + position, so
// application coordinates are relative to the world; a child's is its position alone.
// GetPosition returns the kept position, never reads the engine matrix. Every rotation
// keeps the translation row as it was, so rotating never moves a frame.
//
// Engine frames. A frame made without an engine frame creates one (FrameCreate) and
// owns it: its destructor destroys it. A frame made over a given engine frame takes its
// translation as the position and leaves it alive when it goes. When FrameCreate fails
// the frame stores SceneErrorFrameCreate and has no engine frame; its operations then
// keep their scene-side part (position, lists, hierarchy), skip the engine calls and
// store SceneErrorFrameCreate again.
//
// Objects and lifetime. AttachObject/DetachObject keep the list of objects the frame
// places (SceneObject::SetFrame calls them). An auto-delete frame deletes itself when an
// object detaches and none is left. A frame destroyed while objects, children or a
// parent still know it tells them: its objects lose their frame, its children become
// roots, its parent forgets it.
//
// Hierarchy. AttachTo(parent) makes the frame (with its whole subtree) a child of
// parent, in the engine too; Detach makes it a root again. Every frame of a subtree
// keeps root pointing at the subtree's top. A frame cannot be attached to itself or to
// one of its descendants (kStatusFailed, no code). When the engine refuses to take a
// frame from its parent, AttachTo and Detach store SceneErrorFrameDetach.
//
// Rotation angles (SetRotation/GetRotation with the default axes) are (a, b, c): a about
// Y, then b about X, then c about Z, in degrees. GetRotation answers b in [-90, 90] and
// a and c in (-180, 180]; it reads back the angles SetRotation was given when |b| < 90.
#pragma once

#include <cstdint>
#include <vector>

#include "app/shell/scene_base.h"
#include "zeblibs/3d/vector3.h"

struct Frame;
class SceneObject;

class SceneFrame : public SceneBase {
  public:
    static constexpr SceneTypeRecord typeRecord{&SceneBase::typeRecord};

    // Over the given engine frame, or over a new one that it owns when null.
    explicit SceneFrame(Frame* engineFrame = nullptr);
    // A new frame as above (null when it cannot be allocated), deleting itself when its
    // last object detaches if autoDelete is set.
    static SceneFrame* Create(bool autoDelete, Frame* engineFrame = nullptr);
    ~SceneFrame() override;

    const SceneTypeRecord* GetTypeRecord() const override { return &typeRecord; }

    Frame* GetEngineFrame() const { return engineFrame_; }
    bool OwnsEngineFrame() const { return ownsEngineFrame_; }
    bool IsAutoDelete() const { return autoDelete_; }
    SceneFrame* GetParent() const { return parent_; }
    SceneFrame* GetRoot() const { return root_; }
    const std::vector<SceneFrame*>& GetChildren() const { return children_; }
    const std::vector<SceneObject*>& GetObjects() const { return objects_; }

    // Position (local: relative to the parent, or to the world origin for a root).
    void SetPosition(const Vector3& position);
    void SetPosition(float x, float y, float z);
    uint32_t GetPosition(Vector3& out) const;
    uint32_t GetPositionXYZ(float* x, float* y, float* z) const;
    void SetWorldOrigin(const Vector3& origin);
    const Vector3& GetWorldOrigin() const { return worldOrigin_; }
    // Writes the translation row (origin + position for a root, else the position) and
    // marks the engine frame dirty.
    void UpdateMatrix();
    // position += offset, and the engine matrix moves by offset along the world axes
    // (post-concatenated).
    void Translate(const Vector3& offset);
    void Translate(float x, float y, float z);

    // Rotations, in degrees; each keeps the translation row.
    // Rotates about the axis in the frame's own space (pre-concatenated).
    void Rotate(const Vector3& axis, float degrees);
    void Rotate(float axisX, float axisY, float axisZ, float degrees);
    // The rotation becomes exactly the one about the axis.
    void SetRotationAxis(const Vector3& axis, float degrees);
    // Rotation := a about axis1, then b about axis2, then c about axis3; with axis1 null
    // the default axes Y, X, Z (the three axes are given all or none). 0.
    uint32_t SetRotation(float a, float b, float c, const Vector3* axis1 = nullptr,
                         const Vector3* axis2 = nullptr, const Vector3* axis3 = nullptr);
    // The default-axes angles of the engine modelling matrix. 0 (without an engine frame
    // the angles are 0 and the status kStatusFailed).
    uint32_t GetRotation(float* a, float* b, float* c);
    // The matrix becomes a pure translation by its translation row.
    void ResetRotation();
    // Scales in the frame's own space (pre-concatenated).
    void Scale(const Vector3& factors);

    // The objects the frame places, in attach order.
    void AttachObject(SceneObject* object);
    // Removes the object's first entry; then an auto-delete frame with no object left
    // deletes itself (also when the object was not listed). 0.
    uint32_t DetachObject(SceneObject* object);
    uint32_t HasObject(SceneObject* object, bool* out) const;

    // Hierarchy.
    uint32_t AttachTo(SceneFrame* parent);
    // Makes a child frame a root again; a root: 0 and nothing.
    uint32_t Detach();
    // root := the value for the frame and every frame below it.
    void SetRoot(SceneFrame* root);
    // Removes the child's first entry from the children list (the child is not told).
    void RemoveChild(SceneFrame* child);

  private:
    // The engine frame, or null after storing SceneErrorFrameCreate.
    Frame* EngineFrameOrFail();
    // Takes this child frame from its parent: the engine link (when both frames have an
    // engine frame), the parent's list, the parent pointer. false, with
    // SceneErrorFrameDetach, when the engine refuses.
    bool LeaveParent();

    bool ownsEngineFrame_ = false;
    Frame* engineFrame_ = nullptr;
    Vector3 worldOrigin_{0.0f, 0.0f, 0.0f};
    Vector3 position_{0.0f, 0.0f, 0.0f};
    std::vector<SceneObject*> objects_;
    bool autoDelete_ = false;
    SceneFrame* parent_ = nullptr;
    std::vector<SceneFrame*> children_;
    SceneFrame* root_ = this;
};
