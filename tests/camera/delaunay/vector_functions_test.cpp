// The free Vector3 and Vector2 functions of the navigation code.
#include <gtest/gtest.h>

#include "camera/delaunay/vector_functions.h"

namespace {

// Components are compared exactly, which works because the sums and products here use small
// integers and halves that float holds without rounding. Quotients do round, so their expected
// values repeat the same float operations. The in-place functions run one after another on a
// single vector, so each expectation builds on the calls before it.
void ExpectVector(const Vector3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

}  // namespace

TEST(VectorFunctionsTest, Vector3Functions) {
    const Vector3 a(1, 2, 3);
    const Vector3 b(-4, 0.5f, 2);
    ExpectVector(Vector3Sum(a, b), -3, 2.5f, 5);
    ExpectVector(Vector3Difference(a, b), 5, 1.5f, 1);
    // (2·2 − 3·0.5, 3·(−4) − 1·2, 1·0.5 − 2·(−4))
    ExpectVector(Vector3Cross(a, b), 2.5f, -14, 8.5f);
    ExpectVector(Vector3Cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), 0, 0, 1);
    ExpectVector(Vector3Scaled(a, 2), 2, 4, 6);
    // The quotient multiplies by the reciprocal taken first.
    ExpectVector(Vector3Quotient(Vector3(3, 6, 9), 3), 3 * (1.0f / 3), 6 * (1.0f / 3),
                 9 * (1.0f / 3));
    Vector3 v = a;
    ExpectVector(Vector3Add(v, b), -3, 2.5f, 5);
    // Subtracting b undoes the addition above and brings v back to a, which the scaling and
    // division then start from.
    ExpectVector(Vector3Subtract(v, b), 1, 2, 3);
    ExpectVector(Vector3Scale(v, -1), -1, -2, -3);
    ExpectVector(Vector3Divide(v, 3), -1 * (1.0f / 3), -2 * (1.0f / 3), -3 * (1.0f / 3));
    EXPECT_EQ(Vector3Dot(a, b), 3.0f);
    EXPECT_EQ(Vector3LengthSquared(Vector3(2, 3, 6)), 49.0f);
    EXPECT_EQ(Vector3Length(Vector3(2, 3, 6)), 7.0f);
    // Negative zero compares equal to zero, yet there is no tolerance: 1e-30 is already nonzero.
    EXPECT_TRUE(Vector3IsZero(Vector3(0, -0.0f, 0)));
    EXPECT_FALSE(Vector3IsZero(Vector3(0, 0, 1e-30f)));
}

TEST(VectorFunctionsTest, Vector2Functions) {
    const Vector2 a(3, -1);
    const Vector2 b(0.5f, 2);
    const Vector2 d = Vector2Difference(a, b);
    EXPECT_EQ(d.x, 2.5f);
    EXPECT_EQ(d.y, -3.0f);
    EXPECT_EQ(Vector2Scaled(a, 2).y, -2.0f);
    EXPECT_EQ(Vector2Scaled(2, a).x, 6.0f);
    EXPECT_EQ(Vector2Cross(a, b), 6.5f);  // 3·2 − (−1)·0.5
    // Swapping the operands flips the sign of the cross product.
    EXPECT_EQ(Vector2Cross(b, a), -6.5f);
    EXPECT_EQ(Vector2Dot(a, b), -0.5f);
    Vector2 v = a;
    Vector2Add(v, b);
    EXPECT_EQ(v.x, 3.5f);
    EXPECT_EQ(v.y, 1.0f);
    Vector2Subtract(v, b);
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, -1.0f);
}
