// Vector2: two floats, the horizontal part of floor positions, shared by the program and
// the navigation code.
//
// A plain value type (the default constructor leaves x and y unset). Its functions work in
// place and return the vector they changed:
//   Vector2LengthSquared(v): x·x + y·y computed in double precision, then rounded to float;
//   Vector2Length(v): the square root of that;
//   Vector2Scale(v, s): x·s, y·s;
//   Vector2Divide(v, d): Vector2Scale by the float 1 / d (one division, two products);
//   Vector2Normalize(v): Vector2Divide by the length. A zero vector is not guarded
//     against: its components become non-finite, so callers test the length first.
#pragma once

struct Vector2 {
    float x, y;

    Vector2() = default;
    constexpr Vector2(float xValue, float yValue) : x(xValue), y(yValue) {}
};

float Vector2LengthSquared(const Vector2& v);
float Vector2Length(const Vector2& v);
Vector2& Vector2Scale(Vector2& v, float s);
Vector2& Vector2Divide(Vector2& v, float d);
Vector2& Vector2Normalize(Vector2& v);
