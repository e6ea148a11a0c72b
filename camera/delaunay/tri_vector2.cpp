/*
 * Implements the vector operations that scale, measure and normalise in place, with the copying
 * forms built on them. Unitize carries the tolerance rule that UnitPerp and Orthonormalize
 * inherit: a vector too short to normalise stays as it is.
 */
#include "camera/delaunay/tri_vector2.h"

#include <cassert>
#include <cfloat>

#include "camera/delaunay/tri_math.h"

float& TriVector2::operator[](int i) {
    assert(i == 0 || i == 1);
    return i == 0 ? x : y;
}

float TriVector2::operator[](int i) const {
    assert(i == 0 || i == 1);
    return i == 0 ? x : y;
}

TriVector2 TriVector2::operator/(float s) const {
    TriVector2 result = *this;
    result /= s;
    return result;
}

TriVector2& TriVector2::operator+=(const TriVector2& v) {
    x += v.x;
    y += v.y;
    return *this;
}

TriVector2& TriVector2::operator-=(const TriVector2& v) {
    x -= v.x;
    y -= v.y;
    return *this;
}

TriVector2& TriVector2::operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
}

TriVector2& TriVector2::operator/=(float s) {
    if (s == 0.0f) {
        x = FLT_MAX;
        y = FLT_MAX;
        return *this;
    }
    return *this *= 1.0f / s;
}

float TriVector2::Length() const {
    return TriMath::Sqrt(x * x + y * y);
}

TriVector2 TriVector2::UnitPerp() const {
    TriVector2 perp = Perp();
    perp.Unitize();
    return perp;
}

float TriVector2::Unitize(float tolerance) {
    const float length = Length();
    // With a tolerance of 0 or more, this also keeps a zero length out of the division below.
    if (length <= tolerance) {
        return 0.0f;
    }
    *this *= 1.0f / length;
    return length;
}

void TriVector2::Orthonormalize(TriVector2 v[2]) {
    v[0].Unitize();
    // The projection needs v[0] already unit: with (1, 0) and (3, 4) the dot product is 3, leaving
    // (0, 4).
    v[1] -= v[0] * v[0].Dot(v[1]);
    v[1].Unitize();
}
