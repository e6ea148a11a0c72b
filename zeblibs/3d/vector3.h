// Vector3: three floats, the position and direction type of the animation framework and
// of the navigation code.
//
// A plain value type: the default constructor leaves x, y and z unset (containers that
// value-initialise get zeros). Arithmetic is single precision:
//   a + b, a - b, v * s, s * v, -v, and the in-place +=, -=, *=;
//   Vector3::Dot(a, b), Vector3::Cross(a, b) (right-handed), v.LengthSquared(), v.Length();
//   Vector3::Lerp(a, b, t) = a * (1 - t) + b * t;
//   v.Unit(): v scaled to length 1 (tiny and huge vectors too), a zero vector stays zero.
#pragma once

#include <cmath>

struct Vector3 {
    float x, y, z;

    Vector3() = default;
    constexpr Vector3(float xValue, float yValue, float zValue) : x(xValue), y(yValue), z(zValue) {}

    Vector3& operator+=(const Vector3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vector3& operator-=(const Vector3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vector3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vector3 operator-() const { return {-x, -y, -z}; }

    float LengthSquared() const { return x * x + y * y + z * z; }
    float Length() const { return std::sqrt(LengthSquared()); }

    // Scales by the largest component first, so that a tiny vector (whose squared
    // length would underflow) or a huge one (overflow) still comes out of unit length.
    Vector3 Unit() const {
        const float largest = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
        if (largest == 0.0f) {
            return *this;
        }
        const Vector3 scaled(x / largest, y / largest, z / largest);
        const float length = scaled.Length();
        return {scaled.x / length, scaled.y / length, scaled.z / length};
    }

    static float Dot(const Vector3& a, const Vector3& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    }
    static Vector3 Cross(const Vector3& a, const Vector3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {
        const float keep = 1.0f - t;
        return {a.x * keep + b.x * t, a.y * keep + b.y * t, a.z * keep + b.z * t};
    }
};

inline Vector3 operator+(Vector3 a, const Vector3& b) {
    return a += b;
}
inline Vector3 operator-(Vector3 a, const Vector3& b) {
    return a -= b;
}
inline Vector3 operator*(Vector3 v, float s) {
    return v *= s;
}
inline Vector3 operator*(float s, Vector3 v) {
    return v *= s;
}
