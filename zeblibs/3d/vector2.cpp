/*
 * Measures 2D vectors and scales them in place; normalising divides by the length, which must not
 * be zero.
 */
#include "zeblibs/3d/vector2.h"

#include <cmath>

float Vector2LengthSquared(const Vector2& v) {
    // In double, the square of a float is exact.
    const double x = v.x;
    const double y = v.y;
    return static_cast<float>(x * x + y * y);
}

float Vector2Length(const Vector2& v) {
    return std::sqrt(Vector2LengthSquared(v));
}

Vector2& Vector2Scale(Vector2& v, float s) {
    v.x *= s;
    v.y *= s;
    return v;
}

Vector2& Vector2Divide(Vector2& v, float d) {
    return Vector2Scale(v, 1.0f / d);
}

Vector2& Vector2Normalize(Vector2& v) {
    return Vector2Divide(v, Vector2Length(v));
}
