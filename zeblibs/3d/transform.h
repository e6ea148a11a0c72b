// Transform: a rigid placement, rotation then position, the value of every bone, key and
// root-motion value of the animation framework.
//
// A plain value type (the default constructor leaves it unset). The operations change
// their first argument in place (and Rebase its third); the others are read:
//   Transform::SetIdentity(a): rotation (0, 0, 0, 1), position 0.
//   Transform::Copy(dst, src).
//   Transform::Compose(a, b): a becomes "a, then b": rotation b.rotation ⊗ a.rotation,
//     position b.rotation applied to a.position, plus b.position.
//   Transform::Relative(a, b): a expressed in the frame of b, the inverse of Compose with
//     the same b (b.rotation must be a unit quaternion).
//   Transform::Blend(acc, v, w): positions lerped by w, rotations slerped by w.
//   Transform::Rebase(a, b, c): moves c by the change from a to b (rotation renormalised),
//     then sets a to b; root motion carries a target across a loop with it.
// All of them work on locals only, so they are reentrant.
#pragma once

#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/vector3.h"

struct Transform {
    Quaternion rotation;
    Vector3 position;

    static void SetIdentity(Transform& a);
    static void Copy(Transform& dst, const Transform& src);
    static void Compose(Transform& a, const Transform& b);
    static void Relative(Transform& a, const Transform& b);
    static void Blend(Transform& acc, const Transform& v, float w);
    static void Rebase(Transform& a, const Transform& b, Transform& c);
};
