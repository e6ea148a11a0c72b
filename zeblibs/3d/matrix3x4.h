// Matrix3x4: a rotation (or any linear map) and a translation, twelve floats by columns.
//
// Elements 0-2 are the image of the x axis, 3-5 the image of the y axis, 6-8 the image
// of the z axis, 9-11 the translation, so a point p maps to
//   (m0·x + m3·y + m6·z + m9, m1·x + m4·y + m7·z + m10, m2·x + m5·y + m8·z + m11).
// A plain value type (the default constructor leaves the elements unset).
//   Matrix3x4::Identity(): the identity rotation, zero translation.
//   Matrix3x4::FromQuaternion(q): the rotation of a unit q, zero translation; it moves a
//     vector v as q ⊗ v ⊗ q⁻¹ does.
//   Matrix3x4::TransformPoint(m, p): the mapping above; RotateVector(m, v): without the
//     translation.
//   Matrix3x4::Multiply(a, b): the map "b, then a" (a × b).
//   Matrix3x4::Invert(m, out): the inverse by cofactors and 1 / determinant; false, with
//     out untouched, when the determinant or its reciprocal is 0 or not finite.
#pragma once

#include <cmath>

#include "zeblibs/3d/quaternion.h"
#include "zeblibs/3d/vector3.h"

struct Matrix3x4 {
    float m[12];

    static constexpr Matrix3x4 Identity() {
        return {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
    }

    static Matrix3x4 FromQuaternion(const Quaternion& q) {
        const float x2 = q.x * 2.0f;
        const float y2 = q.y * 2.0f;
        const float z2 = q.z * 2.0f;
        return {{1.0f - (q.y * y2 + q.z * z2), q.x * y2 + q.w * z2, q.x * z2 - q.w * y2,
                 q.x * y2 - q.w * z2, 1.0f - (q.x * x2 + q.z * z2), q.y * z2 + q.w * x2,
                 q.x * z2 + q.w * y2, q.y * z2 - q.w * x2, 1.0f - (q.x * x2 + q.y * y2), 0.0f, 0.0f,
                 0.0f}};
    }

    static Vector3 RotateVector(const Matrix3x4& a, const Vector3& v) {
        const float* m = a.m;
        return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z};
    }

    static Vector3 TransformPoint(const Matrix3x4& a, const Vector3& p) {
        return RotateVector(a, p) + Vector3(a.m[9], a.m[10], a.m[11]);
    }

    Vector3 Column(int i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
    void SetColumn(int i, const Vector3& v) {
        m[3 * i] = v.x;
        m[3 * i + 1] = v.y;
        m[3 * i + 2] = v.z;
    }

    static Matrix3x4 Multiply(const Matrix3x4& a, const Matrix3x4& b) {
        Matrix3x4 product;
        for (int i = 0; i < 3; ++i) {
            product.SetColumn(i, RotateVector(a, b.Column(i)));
        }
        product.SetColumn(3, TransformPoint(a, b.Column(3)));
        return product;
    }

    static bool Invert(const Matrix3x4& a, Matrix3x4& out) {
        const Vector3 c0 = a.Column(0);
        const Vector3 c1 = a.Column(1);
        const Vector3 c2 = a.Column(2);
        // The rows of the inverse are the cofactor vectors over the determinant.
        const Vector3 rows[3] = {Vector3::Cross(c1, c2), Vector3::Cross(c2, c0),
                                 Vector3::Cross(c0, c1)};
        const float determinant = Vector3::Dot(c0, rows[0]);
        if (determinant == 0.0f || !std::isfinite(determinant)) {
            return false;
        }
        const float scale = 1.0f / determinant;
        if (!std::isfinite(scale)) {
            return false;  // a denormal determinant
        }
        Matrix3x4 inverse;
        for (int row = 0; row < 3; ++row) {
            const Vector3 r = rows[row] * scale;
            inverse.m[row] = r.x;
            inverse.m[3 + row] = r.y;
            inverse.m[6 + row] = r.z;
        }
        inverse.SetColumn(3, -RotateVector(inverse, a.Column(3)));
        out = inverse;
        return true;
    }
};
