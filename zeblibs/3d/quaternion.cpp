#include "zeblibs/3d/quaternion.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;

}  // namespace

Quaternion Quaternion::Multiply(const Quaternion& p, const Quaternion& q) {
    return {p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z,
            p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x,
            p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
}

Quaternion Quaternion::Inverse(const Quaternion& q) {
    // The length minus one, truncated toward zero, must be 0: lengths in (0, 2) pass.
    // Written as a range test so that a NaN length fails too and nothing converts a
    // float that may not fit an int.
    assert(std::fabs(Length(q) - 1.0f) < 1.0f && "Inverse of a quaternion that is no rotation");
    return {-q.x, -q.y, -q.z, q.w};
}

float Quaternion::Length(const Quaternion& q) {
    return std::sqrt(LengthSquared(q));
}

Quaternion Quaternion::Normalize(const Quaternion& q) {
    const float length = Length(q);
    if (length == 0.0f) {
        return q;
    }
    return q * (1.0f / length);
}

SlerpInterval Quaternion::PrepareSlerp(const Quaternion& q1, const Quaternion& q2) {
    const float c = Dot(q1, q2);
    if (c <= kSlerpOppositeLimit) {
        return {SlerpCase::Opposite, 0.0f, 0.0f};
    }
    if (c < kSlerpEqualLimit) {
        const float omega = std::acos(c);
        return {SlerpCase::Spherical, omega, 1.0f / std::sin(omega)};
    }
    return {SlerpCase::Linear, 0.0f, 0.0f};
}

Quaternion Quaternion::SlerpPrepared(const Quaternion& q1, const Quaternion& q2,
                                     const SlerpInterval& interval, float t) {
    switch (interval.kind) {
        case SlerpCase::Opposite: {
            // Turn towards the quaternion perpendicular to q1 (Dot(q1, p) = 0), so the
            // blend of the two stays of unit length all the way.
            const Quaternion p(-q1.y, q1.x, -q1.w, q1.z);
            return q1 * std::sin((1.0f - t) * kHalfPi) + p * std::sin(t * kHalfPi);
        }
        case SlerpCase::Spherical: {
            const float a = std::sin((1.0f - t) * interval.omega) * interval.inverseSinOmega;
            const float b = std::sin(t * interval.omega) * interval.inverseSinOmega;
            return q1 * a + q2 * b;
        }
        case SlerpCase::Linear:
            break;
    }
    return q1 * (1.0f - t) + q2 * t;
}

Quaternion Quaternion::Slerp(const Quaternion& q1, const Quaternion& q2, float t) {
    return SlerpPrepared(q1, q2, PrepareSlerp(q1, q2), t);
}

Quaternion QuaternionFromAxisAngle(const Vector3& axis, float angle) {
    const float half = angle * 0.5f;
    const float s = std::sin(half);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}
