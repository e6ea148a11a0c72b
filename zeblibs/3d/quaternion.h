// Quaternion: a rotation as (x, y, z, w), w last; the identity is (0, 0, 0, 1).
//
// A plain value type (the default constructor leaves the components unset). Rotation
// quaternions are expected to have length 1; only Normalize renormalises.
//   Quaternion::Multiply(p, q) = p ⊗ q, the Hamilton product: it rotates by q, then by p.
//   Quaternion::Inverse(q): the conjugate (-x, -y, -z, w), right for unit quaternions.
//     Builds with assertions (the sanitized configuration) stop when the length is 0,
//     2 or more, or not a number: such a quaternion was never a rotation.
//   Quaternion::Length, LengthSquared, Dot; Quaternion::Normalize(q): q × (1 / length),
//     a zero quaternion comes back unchanged.
//   q + r, q - r, q * s, and +=, -=, *=: component-wise over all four components.
//   Quaternion::Slerp(q1, q2, t): spherical interpolation in three cases, chosen by
//     c = Dot(q1, q2) against the float limits ±0.999999:
//       c ≤ -0.999999 (opposite): q1 blended with the perpendicular (-q1.y, q1.x, -q1.w,
//         q1.z) by sin((1 - t)·π/2) and sin(t·π/2); q2 is not used. t = 0 gives q1,
//         t = 1 the perpendicular, and the result stays of unit length;
//       c < 0.999999 (spherical): the usual slerp over the angle acos(c);
//       otherwise (nearly equal): the plain linear blend, not renormalised.
//     There is no shortest-path flip: q2 and -q2 interpolate along different arcs.
//   Quaternion::PrepareSlerp(q1, q2) and Quaternion::SlerpPrepared(q1, q2, interval, t)
//     split Slerp in two, so a caller that interpolates many times between the same two
//     keys computes the case, the angle and 1 / sin(angle) once. Slerp is exactly
//     SlerpPrepared(q1, q2, PrepareSlerp(q1, q2), t).
//   QuaternionFromAxisAngle(axis, angle): (axis·sin(angle/2), cos(angle/2)) for a unit
//     axis, angle in radians.
#pragma once

#include <cstdint>

#include "zeblibs/3d/vector3.h"

// The three interpolation cases; the numbers are those a keyframe track caches.
enum class SlerpCase : uint32_t {
    Spherical = 1,
    Linear = 2,
    Opposite = 3,
};

// What Slerp needs of a pair of keys besides t.
struct SlerpInterval {
    SlerpCase kind;
    float omega;            // the angle acos(Dot(q1, q2)); Spherical only
    float inverseSinOmega;  // 1 / sin(omega); Spherical only
};

// Dot products at or beyond these limits take the opposite and the linear cases.
inline constexpr float kSlerpOppositeLimit = -0.999999f;
inline constexpr float kSlerpEqualLimit = 0.999999f;

struct Quaternion {
    float x, y, z, w;

    Quaternion() = default;
    constexpr Quaternion(float xValue, float yValue, float zValue, float wValue)
        : x(xValue), y(yValue), z(zValue), w(wValue) {}

    static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    Quaternion& operator+=(const Quaternion& q) {
        x += q.x;
        y += q.y;
        z += q.z;
        w += q.w;
        return *this;
    }
    Quaternion& operator-=(const Quaternion& q) {
        x -= q.x;
        y -= q.y;
        z -= q.z;
        w -= q.w;
        return *this;
    }
    Quaternion& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }

    static Quaternion Multiply(const Quaternion& p, const Quaternion& q);
    static Quaternion Inverse(const Quaternion& q);
    static float Dot(const Quaternion& p, const Quaternion& q) {
        return p.x * q.x + p.y * q.y + p.z * q.z + p.w * q.w;
    }
    static float LengthSquared(const Quaternion& q) { return Dot(q, q); }
    static float Length(const Quaternion& q);
    static Quaternion Normalize(const Quaternion& q);

    static Quaternion Slerp(const Quaternion& q1, const Quaternion& q2, float t);
    static SlerpInterval PrepareSlerp(const Quaternion& q1, const Quaternion& q2);
    static Quaternion SlerpPrepared(const Quaternion& q1, const Quaternion& q2,
                                    const SlerpInterval& interval, float t);
};

inline Quaternion operator+(Quaternion a, const Quaternion& b) {
    return a += b;
}
inline Quaternion operator-(Quaternion a, const Quaternion& b) {
    return a -= b;
}
inline Quaternion operator*(Quaternion q, float s) {
    return q *= s;
}
inline Quaternion operator*(float s, Quaternion q) {
    return q *= s;
}

Quaternion QuaternionFromAxisAngle(const Vector3& axis, float angle);
