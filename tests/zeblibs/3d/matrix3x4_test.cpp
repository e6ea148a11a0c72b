// Matrix3x4 products and inverses against points mapped by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/zeblibs/3d/math3d_reference.h"
#include "zeblibs/3d/matrix3x4.h"

namespace {

// A general affine map: columns that are neither unit nor orthogonal, and a translation.
constexpr Matrix3x4 kSkewed = {
    {2.0f, 0.5f, 0.0f, -1.0f, 3.0f, 0.25f, 0.0f, 1.0f, 4.0f, 5.0f, -6.0f, 7.0f}};

TEST(Matrix3x4Test, MultiplyAppliesTheRightFactorFirst) {
    const Matrix3x4 turn =
        Matrix3x4::FromQuaternion({0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)});
    const Matrix3x4 product = Matrix3x4::Multiply(kSkewed, turn);
    const Vector3 p(1.0f, 2.0f, 3.0f);
    // turn: (x, y, z) → (−y, x, z); then kSkewed by hand.
    const Vector3 turned(-2.0f, 1.0f, 3.0f);
    const Vector3 expected(2.0f * turned.x - 1.0f * turned.y + 0.0f * turned.z + 5.0f,
                           0.5f * turned.x + 3.0f * turned.y + 1.0f * turned.z - 6.0f,
                           0.0f * turned.x + 0.25f * turned.y + 4.0f * turned.z + 7.0f);
    ExpectNear(Matrix3x4::TransformPoint(product, p), expected, 1e-5f);
}

TEST(Matrix3x4Test, InvertUndoesTheMapAndRefusesSingularOnes) {
    Matrix3x4 inverse = Matrix3x4::Identity();
    ASSERT_TRUE(Matrix3x4::Invert(kSkewed, inverse));
    for (const Vector3& p : {Vector3(1, 2, 3), Vector3(-4, 0.5f, 9), Vector3(0, 0, 0)}) {
        ExpectNear(Matrix3x4::TransformPoint(inverse, Matrix3x4::TransformPoint(kSkewed, p)), p,
                   1e-5f);
    }

    Matrix3x4 flat = kSkewed;
    flat.SetColumn(2, flat.Column(0) * 2.0f + flat.Column(1));  // determinant exactly 0
    Matrix3x4 tiny = Matrix3x4::Identity();
    tiny.m[0] = tiny.m[4] = tiny.m[8] = 1e-20f;  // a determinant that underflows to 0
    Matrix3x4 denormal = Matrix3x4::Identity();
    denormal.m[0] = 1e-39f;  // finite determinant, infinite reciprocal
    Matrix3x4 notANumber = kSkewed;
    notANumber.m[4] = NAN;
    Matrix3x4 infinite = kSkewed;
    infinite.m[0] = INFINITY;
    for (const Matrix3x4& singular : {flat, tiny, denormal, notANumber, infinite}) {
        Matrix3x4 out = kSkewed;
        EXPECT_FALSE(Matrix3x4::Invert(singular, out));
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(out.m[i], kSkewed.m[i]);  // untouched
        }
    }
}

}  // namespace
