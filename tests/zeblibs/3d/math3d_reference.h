// Double-precision references for the 3D math tests: rotations computed by Rodrigues'
// formula from an axis and an angle, independent of the quaternion code under test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/vector3.h"

struct Vec3d {
    double x, y, z;
};

// v rotated by `angle` radians about the unit `axis`, right-handed.
inline Vec3d RodriguesRotate(const Vec3d& axis, double angle, const Vec3d& v) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double dot = axis.x * v.x + axis.y * v.y + axis.z * v.z;
    const Vec3d cross{axis.y * v.z - axis.z * v.y, axis.z * v.x - axis.x * v.z,
                      axis.x * v.y - axis.y * v.x};
    return {v.x * c + cross.x * s + axis.x * dot * (1 - c),
            v.y * c + cross.y * s + axis.y * dot * (1 - c),
            v.z * c + cross.z * s + axis.z * dot * (1 - c)};
}

inline Vec3d UnitAxis(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

// The unit quaternion of that rotation, computed in double and rounded.
inline Quaternion QuaternionOf(const Vec3d& axis, double angle) {
    const double s = std::sin(angle / 2);
    return {static_cast<float>(axis.x * s), static_cast<float>(axis.y * s),
            static_cast<float>(axis.z * s), static_cast<float>(std::cos(angle / 2))};
}

// A random unit quaternion: a random axis and an angle in [0, 2π).
inline Quaternion RandomRotation(std::mt19937& random) {
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::uniform_real_distribution<double> angle(0.0, 2 * std::numbers::pi);
    double x, y, z;
    do {
        x = coordinate(random);
        y = coordinate(random);
        z = coordinate(random);
    } while (x * x + y * y + z * z < 1e-3);
    return QuaternionOf(UnitAxis(x, y, z), angle(random));
}

inline void ExpectNear(const Vector3& actual, const Vec3d& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance) {
    ExpectNear(actual, Vec3d{expected.x, expected.y, expected.z}, tolerance);
}

inline void ExpectNear(const Quaternion& actual, const Quaternion& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}
