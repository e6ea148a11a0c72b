// Conversions between the program's math types and the engine's records.
//
// Matrix4x4 holds 16 floats in rows of 4 with the engine's row-vector convention: a
// point p maps to p.x × row 0 + p.y × row 1 + p.z × row 2 + row 3, each row's first three
// elements (elements 3, 7, 11 and 15 are not used). MatrixToEngine copies the twelve used
// elements into the engine matrix's right, up, at and pos rows and leaves its other
// words (flags and reserved words) as they are; MatrixFromEngine copies them back.
#pragma once

#include "engine/core/math.h"
#include "zeblibs/3d/vector3.h"

struct Matrix4x4 {
    float m[16];
};

inline Vec3 Vector3ToEngine(const Vector3& v) {
    return {v.x, v.y, v.z};
}

inline Vector3 Vector3FromEngine(const Vec3& v) {
    return {v.x, v.y, v.z};
}

inline void MatrixToEngine(const Matrix4x4& in, Matrix& out) {
    out.right = {in.m[0], in.m[1], in.m[2]};
    out.up = {in.m[4], in.m[5], in.m[6]};
    out.at = {in.m[8], in.m[9], in.m[10]};
    out.pos = {in.m[12], in.m[13], in.m[14]};
}

inline void MatrixFromEngine(const Matrix& in, Matrix4x4& out) {
    const Vec3* rows[4] = {&in.right, &in.up, &in.at, &in.pos};
    for (int row = 0; row < 4; ++row) {
        out.m[4 * row + 0] = rows[row]->x;
        out.m[4 * row + 1] = rows[row]->y;
        out.m[4 * row + 2] = rows[row]->z;
    }
}
