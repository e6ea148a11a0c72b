// Free functions on the program's Vector3 and Vector2, used by the floor and path code.
//
// Vector3: Sum, Difference, Cross, Scaled and Quotient make new vectors; Add, Subtract,
// Scale and Divide change their first argument and return it; Dot, LengthSquared,
// Length and IsZero (all three components exactly 0) answer scalars. Quotient and
// Divide multiply by the reciprocal, taken once.
// Vector2: Difference, Scaled (either order), Cross (the z of the 3D cross product), Dot,
// and the in-place Add and Subtract. Vector2's length, scaling and normalising live with
// the type (zeblibs/3d/vector2.h).
//
// They sit in the triangulation's library; the navigation code that uses them sits a layer
// above it and links it.
#pragma once

#include "zeblibs/3d/vector2.h"
#include "zeblibs/3d/vector3.h"

inline Vector3 Vector3Sum(const Vector3& a, const Vector3& b) {
    return a + b;
}
inline Vector3 Vector3Difference(const Vector3& a, const Vector3& b) {
    return a - b;
}
inline Vector3 Vector3Cross(const Vector3& a, const Vector3& b) {
    return Vector3::Cross(a, b);
}
inline Vector3 Vector3Scaled(const Vector3& v, float s) {
    return v * s;
}
inline Vector3 Vector3Quotient(const Vector3& v, float s) {
    return v * (1.0f / s);
}
inline Vector3& Vector3Add(Vector3& a, const Vector3& b) {
    return a += b;
}
inline Vector3& Vector3Subtract(Vector3& a, const Vector3& b) {
    return a -= b;
}
inline Vector3& Vector3Scale(Vector3& v, float s) {
    return v *= s;
}
inline Vector3& Vector3Divide(Vector3& v, float s) {
    return v *= 1.0f / s;
}
inline float Vector3Dot(const Vector3& a, const Vector3& b) {
    return Vector3::Dot(a, b);
}
inline float Vector3LengthSquared(const Vector3& v) {
    return v.LengthSquared();
}
inline float Vector3Length(const Vector3& v) {
    return v.Length();
}
inline bool Vector3IsZero(const Vector3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

inline Vector2 Vector2Difference(const Vector2& a, const Vector2& b) {
    return {a.x - b.x, a.y - b.y};
}
inline Vector2 Vector2Scaled(const Vector2& v, float s) {
    return {v.x * s, v.y * s};
}
inline Vector2 Vector2Scaled(float s, const Vector2& v) {
    return Vector2Scaled(v, s);
}
inline float Vector2Cross(const Vector2& a, const Vector2& b) {
    return a.x * b.y - a.y * b.x;
}
inline float Vector2Dot(const Vector2& a, const Vector2& b) {
    return a.x * b.x + a.y * b.y;
}
inline Vector2& Vector2Add(Vector2& a, const Vector2& b) {
    a.x += b.x;
    a.y += b.y;
    return a;
}
inline Vector2& Vector2Subtract(Vector2& a, const Vector2& b) {
    a.x -= b.x;
    a.y -= b.y;
    return a;
}
