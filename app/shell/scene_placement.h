// ScenePlacement<Interface>: the character controller's PlacedObject (or a SkinTarget,
// which is one) over a scene object and the SceneFrame that places it.
//
//   ScenePlacedObject glass(glassModel);         // what the controller grips
//   controller.GoToTarget(&glass, true, false);
//
// Positions are the frame's own (relative to the world origin for a root frame), so the
// controller works in application coordinates. SetRotationAxis replaces the frame's
// rotation and keeps its position. An object without a frame (one that failed to build)
// reads as standing at (0, 0, 0) and ignores moves. The scene object must outlive this.
#pragma once

#include "app/shell/scene_frame.h"
#include "app/shell/scene_object.h"
#include "zebanimation/placed_object.h"

template <class Interface>
class ScenePlacement : public Interface {
  public:
    explicit ScenePlacement(SceneObject* object) : object_(object) {}

    Vector3 GetFramePosition() const override {
        Vector3 position(0.0f, 0.0f, 0.0f);
        if (SceneFrame* frame = object_->GetFrame())
            frame->GetPosition(position);
        return position;
    }
    void SetFramePosition(const Vector3& position) override {
        if (SceneFrame* frame = object_->GetFrame())
            frame->SetPosition(position);
    }
    void SetRotationAxis(const Vector3& axis, float degrees) override {
        if (SceneFrame* frame = object_->GetFrame())
            frame->SetRotationAxis(axis, degrees);
    }

    SceneObject* GetSceneObject() const { return object_; }

  private:
    SceneObject* object_;
};

using ScenePlacedObject = ScenePlacement<PlacedObject>;
