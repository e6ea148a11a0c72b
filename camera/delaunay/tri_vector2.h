// TriVector2: the 2D vector of the triangulation and the camera interpolator, two
// floats with value semantics.
//
// The default constructor leaves x and y unset. Divisions multiply by the reciprocal,
// taken once; dividing by 0 gives (FLT_MAX, FLT_MAX) instead of infinities. Unitize
// leaves a vector no longer than the tolerance untouched and returns 0; otherwise it
// makes the vector unit length and returns the length it had.
#pragma once

class TriVector2 {
  public:
    float x;
    float y;

    TriVector2() = default;
    constexpr TriVector2(float xValue, float yValue) : x(xValue), y(yValue) {}

    static const TriVector2 ZERO;
    static const TriVector2 UNIT_X;
    static const TriVector2 UNIT_Y;

    // Component 0 is x, 1 is y.
    float& operator[](int i);
    float operator[](int i) const;

    bool operator==(const TriVector2& other) const { return x == other.x && y == other.y; }
    bool operator!=(const TriVector2& other) const { return !(*this == other); }

    TriVector2 operator+(const TriVector2& v) const { return {x + v.x, y + v.y}; }
    TriVector2 operator-(const TriVector2& v) const { return {x - v.x, y - v.y}; }
    TriVector2 operator-() const { return {-x, -y}; }
    TriVector2 operator*(float s) const { return {x * s, y * s}; }
    TriVector2 operator/(float s) const;

    TriVector2& operator+=(const TriVector2& v);
    TriVector2& operator-=(const TriVector2& v);
    TriVector2& operator*=(float s);
    TriVector2& operator/=(float s);

    float Dot(const TriVector2& v) const { return x * v.x + y * v.y; }
    float Length() const;
    // (y, −x): the vector turned a quarter clockwise.
    TriVector2 Perp() const { return {y, -x}; }
    TriVector2 UnitPerp() const;
    float Unitize(float tolerance = 1e-6f);

    // Makes v[0] unit, removes its direction from v[1] and makes v[1] unit.
    static void Orthonormalize(TriVector2 v[2]);
};

inline constexpr TriVector2 TriVector2::ZERO{0.0f, 0.0f};
inline constexpr TriVector2 TriVector2::UNIT_X{1.0f, 0.0f};
inline constexpr TriVector2 TriVector2::UNIT_Y{0.0f, 1.0f};

inline TriVector2 operator*(float s, const TriVector2& v) {
    return v * s;
}
