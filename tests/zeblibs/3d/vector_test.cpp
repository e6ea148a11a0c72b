/*
 * Checks the arithmetic of three- and two-component vectors against values worked by hand. The
 * three-component operators return new vectors, apart from the compound assignments, while the
 * two-component scaling, division and normalising change their argument and return a reference to
 * it. Most expected values are small binary fractions that floats hold exactly, so they are
 * compared without tolerance; the rest probe rounding, underflow and overflow.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/zeblibs/3d/math3d_reference.h"
#include "zeblibs/3d/vector2.h"
#include "zeblibs/3d/vector3.h"

namespace {

TEST(Vector3Test, ArithmeticIsComponentWise) {
    const Vector3 a(1.0f, -2.0f, 3.0f);
    const Vector3 b(0.5f, 4.0f, -1.0f);
    ExpectNear(a + b, Vector3(1.5f, 2.0f, 2.0f), 0);
    ExpectNear(a - b, Vector3(0.5f, -6.0f, 4.0f), 0);
    ExpectNear(a * 2.0f, Vector3(2.0f, -4.0f, 6.0f), 0);
    ExpectNear(2.0f * a, Vector3(2.0f, -4.0f, 6.0f), 0);
    ExpectNear(-a, Vector3(-1.0f, 2.0f, -3.0f), 0);
    EXPECT_EQ(Vector3::Dot(a, b), 0.5f - 8.0f - 3.0f);
    EXPECT_EQ(a.LengthSquared(), 14.0f);
    EXPECT_EQ(Vector3(2.0f, 3.0f, 6.0f).Length(), 7.0f);

    // Adding b and taking a away again leaves b, so the last step gives 3 · (0.5, 4, -1).
    Vector3 c = a;
    c += b;
    c -= a;
    c *= 3.0f;
    ExpectNear(c, Vector3(1.5f, 12.0f, -3.0f), 0);
}

TEST(Vector3Test, LerpReachesBothEnds) {
    const Vector3 a(1.0f, 2.0f, 3.0f);
    const Vector3 b(-3.0f, 6.0f, 11.0f);
    ExpectNear(Vector3::Lerp(a, b, 0.0f), a, 0);
    ExpectNear(Vector3::Lerp(a, b, 1.0f), b, 0);
    // A quarter of the way: 1 - 4/4 = 0, 2 + 4/4 = 3 and 3 + 8/4 = 5.
    ExpectNear(Vector3::Lerp(a, b, 0.25f), Vector3(0.0f, 3.0f, 5.0f), 0);
}

TEST(Vector3Test, CrossIsRightHandedAndPerpendicular) {
    ExpectNear(Vector3::Cross({1, 0, 0}, {0, 1, 0}), Vector3(0, 0, 1), 0);
    ExpectNear(Vector3::Cross({0, 1, 0}, {0, 0, 1}), Vector3(1, 0, 0), 0);
    ExpectNear(Vector3::Cross({0, 0, 1}, {1, 0, 0}), Vector3(0, 1, 0), 0);
    ExpectNear(Vector3::Cross({0, 1, 0}, {1, 0, 0}), Vector3(0, 0, -1), 0);

    const Vector3 a(2.0f, -1.0f, 3.0f);
    const Vector3 b(0.5f, 4.0f, -2.0f);
    const Vector3 c = Vector3::Cross(a, b);
    // The product is (-10, 5.5, 8.5), and its dot with a is -20 - 5.5 + 25.5 = 0, exact because
    // each term is a short binary fraction.
    EXPECT_EQ(Vector3::Dot(a, c), 0.0f);
    EXPECT_EQ(Vector3::Dot(b, c), 0.0f);
    // |a × b|² = |a|²|b|² − (a·b)²
    const double dot = 1.0 - 4.0 - 6.0;
    EXPECT_NEAR(c.LengthSquared(), 14.0 * 20.25 - dot * dot, 1e-4);
}

TEST(Vector3Test, UnitHasLengthOneAndZeroStaysZero) {
    const Vector3 unit = Vector3(3.0f, 0.0f, -4.0f).Unit();
    ExpectNear(unit, Vector3(0.6f, 0.0f, -0.8f), 1e-7);

    // A plain division by the length would be 0 / 0, which is NaN.
    const Vector3 zero = Vector3(0.0f, 0.0f, 0.0f).Unit();
    ExpectNear(zero, Vector3(0.0f, 0.0f, 0.0f), 0);

    // Squared lengths that underflow to 0 or overflow to infinity.
    ExpectNear(Vector3(1e-40f, 0.0f, 0.0f).Unit(), Vector3(1.0f, 0.0f, 0.0f), 1e-6);
    // A squared length of 0 does not prove a zero vector: 3e-30 squared is 9e-60, below the
    // smallest float, yet the direction is still well defined.
    ExpectNear(Vector3(3e-30f, 0.0f, -4e-30f).Unit(), Vector3(0.6f, 0.0f, -0.8f), 1e-6);
    // The square 9e60 is above the largest float, about 3.4e38, and dividing by an infinite length
    // would give zeros.
    ExpectNear(Vector3(3e30f, 4e30f, 0.0f).Unit(), Vector3(0.6f, 0.8f, 0.0f), 1e-6);
}

TEST(Vector2Test, LengthOfThreeFourIsFive) {
    EXPECT_EQ(Vector2Length(Vector2(3.0f, 4.0f)), 5.0f);
    EXPECT_EQ(Vector2LengthSquared(Vector2(3.0f, 4.0f)), 25.0f);
}

TEST(Vector2Test, LengthSquaredSumsInDoublePrecision) {
    // 4097² = 16785409 needs 25 bits: a float product rounds it to 16785408 and adding 1
    // rounds back to 16785408, while the exact sum 16785410 is a float.
    EXPECT_EQ(Vector2LengthSquared(Vector2(4097.0f, 1.0f)), 16785410.0f);
}

TEST(Vector2Test, ScaleDivideAndNormalizeWorkInPlace) {
    Vector2 v(3.0f, -4.0f);
    Vector2& scaled = Vector2Scale(v, 2.0f);
    EXPECT_EQ(&scaled, &v);
    EXPECT_EQ(v.x, 6.0f);
    EXPECT_EQ(v.y, -8.0f);

    // Division multiplies by the float reciprocal: 10 × (1/3) rounds up where 10 / 3
    // rounds down.
    Vector2 w(10.0f, 1.0f);
    Vector2Divide(w, 3.0f);
    // Kept in a float so that the reciprocal is rounded before the product, as in the division
    // being checked.
    const float third = 1.0f / 3.0f;
    EXPECT_EQ(w.x, 10.0f * third);
    // The product is near 3.33333343 and goes to the float 3.33333349, the true quotient
    // 3.33333333 to its neighbour 3.33333325.
    EXPECT_NE(w.x, 10.0f / 3.0f);
    EXPECT_EQ(w.y, third);

    Vector2 n(-6.0f, 8.0f);
    Vector2& normalized = Vector2Normalize(n);
    EXPECT_EQ(&normalized, &n);
    EXPECT_NEAR(n.x, -0.6f, 1e-7);
    EXPECT_NEAR(n.y, 0.8f, 1e-7);
}

}  // namespace
