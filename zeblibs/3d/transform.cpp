/*
 * Combines, inverts and blends rigid placements, turning positions through a matrix built from the
 * rotation quaternion.
 */
#include "zeblibs/3d/transform.h"

#include "zeblibs/3d/matrix3x4.h"

void Transform::SetIdentity(Transform& a) {
    a.rotation = Quaternion::Identity();
    a.position = Vector3(0.0f, 0.0f, 0.0f);
}

void Transform::Copy(Transform& dst, const Transform& src) {
    dst.rotation = src.rotation;
    dst.position = src.position;
}

void Transform::Compose(Transform& a, const Transform& b) {
    // The position step reads only b's rotation, so a's can be replaced first; a and b must be
    // distinct objects.
    a.rotation = Quaternion::Multiply(b.rotation, a.rotation);
    a.position =
        Matrix3x4::RotateVector(Matrix3x4::FromQuaternion(b.rotation), a.position) + b.position;
}

void Transform::Relative(Transform& a, const Transform& b) {
    const Quaternion inverse = Quaternion::Inverse(b.rotation);
    a.rotation = Quaternion::Multiply(inverse, a.rotation);
    // Undoes Compose in reverse order, offset first: with no rotation and b at x = 1, 3 goes back
    // to 2.
    a.position =
        Matrix3x4::RotateVector(Matrix3x4::FromQuaternion(inverse), a.position - b.position);
}

void Transform::Blend(Transform& acc, const Transform& v, float w) {
    acc.position = Vector3::Lerp(acc.position, v.position, w);
    acc.rotation = Quaternion::Slerp(acc.rotation, v.rotation, w);
}

void Transform::Rebase(Transform& a, const Transform& b, Transform& c) {
    const Quaternion change = Quaternion::Multiply(Quaternion::Inverse(a.rotation), b.rotation);
    const Vector3 moved =
        Matrix3x4::RotateVector(Matrix3x4::FromQuaternion(change), c.position - a.position);
    // Renormalised so that length errors don't build up when c is rebased repeatedly.
    c.rotation = Quaternion::Normalize(Quaternion::Multiply(change, c.rotation));
    c.position = moved + b.position;
    // Last, because the steps above need the old a.
    a = b;
}
