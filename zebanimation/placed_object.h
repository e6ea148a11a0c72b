// PlacedObject: an object placed in the scene through its frame, as the character
// controller sees it. The controller moves the character's model and reads where its
// gripping target stands through this interface; the program implements it over its scene
// objects, the tests over plain records.
//
//   GetFramePosition: the frame's position (its translation).
//   SetFramePosition: moves the frame, keeping its rotation.
//   SetRotationAxis(axis, degrees): the frame's rotation becomes exactly the rotation by
//     degrees about axis; the position is kept.
#pragma once

#include "zeblibs/3d/vector3.h"

class PlacedObject {
  public:
    virtual ~PlacedObject() = default;
    virtual Vector3 GetFramePosition() const = 0;
    virtual void SetFramePosition(const Vector3& position) = 0;
    virtual void SetRotationAxis(const Vector3& axis, float degrees) = 0;
};
