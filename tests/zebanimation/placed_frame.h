// PlacedFrame<Base>: a PlacedObject (or a SkinTarget, which is one) placed by a plain
// record: the position, the last rotation axis and angle, and how often it was turned.
// EmptySkinTarget: a placed skin target without vertices, for a character whose skin is
// not looked at (the skeleton, the IK or the controller alone).
#pragma once

#include <cstdint>

#include "zebanimation/placed_object.h"
#include "zebanimation/skinned_character.h"

template <class Base>
class PlacedFrame : public Base {
  public:
    Vector3 GetFramePosition() const override { return position; }
    void SetFramePosition(const Vector3& value) override { position = value; }
    void SetRotationAxis(const Vector3& axisValue, float value) override {
        axis = axisValue;
        degrees = value;
        ++turns;
    }

    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 axis{0.0f, 0.0f, 1.0f};
    float degrees = 0.0f;
    int turns = 0;
};

class EmptySkinTarget : public PlacedFrame<SkinTarget> {
  public:
    void SetOwner(SkinnedCharacter*) override {}
    Vec3* LockPositions(uint32_t& count) override {
        count = 0;
        return nullptr;
    }
    void Unlock() override {}
};
