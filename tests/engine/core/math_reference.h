// A double-precision reference for the engine's affine matrices, written independently
// of the engine's math: 4x4 matrices on row vectors, so a point maps to p * M and the
// product A * B applies A first.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/core/math.h"

struct RefMatrix {
    double m[4][4];  // rows right, up, at, pos; column 3 is (0, 0, 0, 1)
};

inline RefMatrix RefIdentity() {
    RefMatrix r{};
    for (int i = 0; i < 4; ++i)
        r.m[i][i] = 1.0;
    return r;
}

inline RefMatrix RefFromMatrix(const Matrix& a) {
    const Vec3 rows[4] = {a.right, a.up, a.at, a.pos};
    RefMatrix r{};
    for (int i = 0; i < 4; ++i) {
        r.m[i][0] = rows[i].x;
        r.m[i][1] = rows[i].y;
        r.m[i][2] = rows[i].z;
        r.m[i][3] = i == 3 ? 1.0 : 0.0;
    }
    return r;
}

inline RefMatrix RefMultiply(const RefMatrix& a, const RefMatrix& b) {
    RefMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Rodrigues' rotation about a (not necessarily unit) axis, in degrees; with row vectors
// a positive angle about z turns x towards y.
inline RefMatrix RefRotation(Vec3 axis, double degrees) {
    const double length =
        std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
    const double x = axis.x / length, y = axis.y / length, z = axis.z / length;
    const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    RefMatrix r = RefIdentity();
    // Column-vector rotation R; the row-vector form is its transpose.
    const double R[3][3] = {
        {c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
        {y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s},
        {z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = R[j][i];
    return r;
}

inline RefMatrix RefTranslation(Vec3 v) {
    RefMatrix r = RefIdentity();
    r.m[3][0] = v.x;
    r.m[3][1] = v.y;
    r.m[3][2] = v.z;
    return r;
}

inline RefMatrix RefScaling(Vec3 f) {
    RefMatrix r{};
    r.m[0][0] = f.x;
    r.m[1][1] = f.y;
    r.m[2][2] = f.z;
    r.m[3][3] = 1.0;
    return r;
}

inline void RefApply(const RefMatrix& a, const double p[3], double w, double out[3]) {
    for (int j = 0; j < 3; ++j)
        out[j] = p[0] * a.m[0][j] + p[1] * a.m[1][j] + p[2] * a.m[2][j] + w * a.m[3][j];
}

// Builds an engine matrix from rows and a flags word (counter and reserved words 0).
inline Matrix MakeMatrix(Vec3 right, Vec3 up, Vec3 at, Vec3 pos, uint32_t flags) {
    Matrix m{};
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = pos;
    m.flags = flags;
    return m;
}

inline Matrix MatrixFromRef(const RefMatrix& r, uint32_t flags) {
    auto row = [&](int i) { return Vec3{float(r.m[i][0]), float(r.m[i][1]), float(r.m[i][2])}; };
    return MakeMatrix(row(0), row(1), row(2), row(3), flags);
}

// Every one of the twelve floats of a within tolerance of the reference.
inline ::testing::AssertionResult RowsNear(const Matrix& a, const RefMatrix& r, double tolerance) {
    const Vec3 rows[4] = {a.right, a.up, a.at, a.pos};
    for (int i = 0; i < 4; ++i) {
        const float v[3] = {rows[i].x, rows[i].y, rows[i].z};
        for (int j = 0; j < 3; ++j) {
            if (!(std::fabs(v[j] - r.m[i][j]) <= tolerance)) {
                return ::testing::AssertionFailure()
                       << "row " << i << " column " << j << ": " << v[j] << " vs " << r.m[i][j];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult VecNear(const Vec3& a, const Vec3& b, double tolerance) {
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
        std::fabs(a.z - b.z) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}
