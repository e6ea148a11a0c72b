// Double-precision 3D vectors for building the sample resources. Geometry is made in
// doubles and rounded once, when it is stored (floats in the world file, 0.01 / 0.0001
// steps in the ".3DO" text), so that the stored values do not depend on the order of
// the arithmetic.
#pragma once

#include <cmath>

namespace resgen {

struct Vec {
    double x = 0, y = 0, z = 0;
};

inline Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator-(Vec a) {
    return {-a.x, -a.y, -a.z};
}
inline Vec operator*(Vec a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline Vec operator*(double s, Vec a) {
    return a * s;
}
inline double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(Vec a) {
    return std::sqrt(Dot(a, a));
}
// The unit vector along a; a must not be zero.
inline Vec Normalize(Vec a) {
    return a * (1.0 / Length(a));
}
// Point a + (b - a) * t.
inline Vec Lerp(Vec a, Vec b, double t) {
    return a + (b - a) * t;
}
// The normal of triangle p0 p1 p2 by its winding: (p1 - p0) x (p2 - p0), unit length.
inline Vec TriangleNormal(Vec p0, Vec p1, Vec p2) {
    return Normalize(Cross(p1 - p0, p2 - p0));
}

}  // namespace resgen
