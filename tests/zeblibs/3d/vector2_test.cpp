// What vector_test.cpp leaves out of the Vector2 functions' manual: normalising the zero
// vector, which is not guarded against, and the in-place functions chaining through the
// vector they return.
#include <gtest/gtest.h>

#include <cmath>

#include "zeblibs/3d/vector2.h"

namespace {

TEST(Vector2Test, NormalizingTheZeroVectorGivesNonFiniteComponents) {
    Vector2 zero(0.0f, 0.0f);
    Vector2Normalize(zero);
    EXPECT_FALSE(std::isfinite(zero.x));
    EXPECT_FALSE(std::isfinite(zero.y));
}

TEST(Vector2Test, InPlaceFunctionsChainThroughTheirResults) {
    Vector2 v(1.5f, -2.0f);
    Vector2& result = Vector2Scale(Vector2Divide(v, 0.5f), 0.25f);
    EXPECT_EQ(&result, &v);
    EXPECT_EQ(v.x, 0.75f);
    EXPECT_EQ(v.y, -1.0f);
    EXPECT_EQ(Vector2Length(Vector2Normalize(v)), 1.0f);
}

}  // namespace
