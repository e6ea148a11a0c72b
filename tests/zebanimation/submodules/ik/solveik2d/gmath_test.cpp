// GVector and GMatrix: the operations on hand-computed values, both inline and heap
// storage, and Invert against known inverses, singular and near-singular input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zebanimation/submodules/ik/solveik2d/gmath.h"

namespace {

// Feeds small hand-written operands to GVector and GMatrix operations and compares the results
// with numbers worked out beforehand. The Make and From helpers turn literal lists into operands,
// ExpectMatrixNear compares element by element, and DominantMatrix with Identity supplies larger
// inputs that need no literal table. A destination is constructed at the dimensions of its result
// before an operation writes into it. The vector suite runs for float and for double, while the
// matrix tests work in double. Tests share no state.
template <typename Real>
GVector<Real> MakeVector(std::initializer_list<double> values) {
    GVector<Real> vector(static_cast<int>(values.size()));
    int i = 0;
    for (double value : values) {
        vector[i++] = static_cast<Real>(value);
    }
    return vector;
}

// Values are listed row by row: with 3 columns, index 5 lands at row 5 / 3 = 1, column 5 % 3 = 2.
// The list length is not checked against rows x columns, so the caller must match them.
GMatrix MakeMatrix(int rows, int columns, std::initializer_list<double> values) {
    GMatrix matrix(rows, columns);
    int i = 0;
    for (double value : values) {
        matrix.Set(i / columns, i % columns, value);
        ++i;
    }
    return matrix;
}

// A shape mismatch returns from this helper before any element is read, but the calling test
// carries on. A tolerance of 0.0 demands exact equality.
void ExpectMatrixNear(const GMatrix& actual, const GMatrix& expected, double tolerance) {
    ASSERT_EQ(actual.rows, expected.rows);
    ASSERT_EQ(actual.columns, expected.columns);
    for (int r = 0; r < actual.rows; ++r) {
        for (int c = 0; c < actual.columns; ++c) {
            EXPECT_NEAR(actual.Get(r, c), expected.Get(r, c), tolerance)
                << "(" << r << ", " << c << ")";
        }
    }
}

GMatrix Identity(int order) {
    GMatrix identity(order, order);
    identity.SetIdentity();
    return identity;
}

// A reproducible, diagonally dominant (so well-conditioned) matrix.
GMatrix DominantMatrix(int order, uint32_t seed) {
    GMatrix matrix(order, order);
    for (int r = 0; r < order; ++r) {
        for (int c = 0; c < order; ++c) {
            // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every
            // platform. Dropping the low 8 bits leaves 24, which scale to [-0.5, 0.5).
            seed = seed * 1664525u + 1013904223u;
            const double value = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
            // For order 3 a diagonal element is at least 2.5, while the other two in its row add
            // up to at most 1 in magnitude. This keeps the pivots well away from zero.
            matrix.Set(r, c, r == c ? value + order : value);
        }
    }
    return matrix;
}

// ---- GVector, float and double ----

template <typename Real>
class GVectorTest : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(GVectorTest, Reals);

TYPED_TEST(GVectorTest, StartsAtZero) {
    // The last dimension is past the inline capacity, so zeroing is checked on heap storage as
    // well.
    for (int dimension : {1, 3, GVector<TypeParam>::kInlineCapacity + 5}) {
        GVector<TypeParam> vector(dimension);
        ASSERT_EQ(vector.size, dimension);
        for (int i = 0; i < dimension; ++i) {
            EXPECT_EQ(vector[i], TypeParam(0));
        }
    }
}

TYPED_TEST(GVectorTest, SubtractNormScaleAndDot) {
    const GVector<TypeParam> a = MakeVector<TypeParam>({4, 7, -2});
    const GVector<TypeParam> b = MakeVector<TypeParam>({1, 3, -2});
    GVector<TypeParam> difference(3);
    // (4, 7, -2) - (1, 3, -2) = (3, 4, 0), whose norm is 5. These small integers are exact in
    // float too, which allows the EXPECT_EQ checks.
    difference.Subtract(a, b);
    EXPECT_EQ(difference[0], TypeParam(3));
    EXPECT_EQ(difference[1], TypeParam(4));
    EXPECT_EQ(difference[2], TypeParam(0));
    EXPECT_EQ(difference.Norm(), TypeParam(5));
    EXPECT_EQ(GVector<TypeParam>::Dot(a, b), TypeParam(4 + 21 + 4));

    difference.Scale(TypeParam(-2));
    EXPECT_EQ(difference[0], TypeParam(-6));
    EXPECT_EQ(difference[1], TypeParam(-8));

    // The vector is now (-6, -8, 0) with norm 10. The quotients -0.6 and -0.8 have no exact binary
    // form, hence a tolerance wide enough for float.
    difference.Normalize();
    EXPECT_NEAR(difference[0], -0.6, 1e-6);
    EXPECT_NEAR(difference[1], -0.8, 1e-6);
    EXPECT_NEAR(difference.Norm(), 1.0, 1e-6);
}

TYPED_TEST(GVectorTest, HeapSizedVectorsComputeLikeInlineOnes) {
    const int dimension = GVector<TypeParam>::kInlineCapacity * 3;
    GVector<TypeParam> a(dimension);
    GVector<TypeParam> b(dimension);
    for (int i = 0; i < dimension; ++i) {
        a[i] = TypeParam(i);
        b[i] = TypeParam(1);
    }
    // The dot product with all ones is the sum 0 + 1 + ... + (n - 1), for example 6 for n = 4.
    EXPECT_EQ(GVector<TypeParam>::Dot(a, b), TypeParam(dimension * (dimension - 1) / 2));
    GVector<TypeParam> difference(dimension);
    difference.Subtract(a, b);
    EXPECT_EQ(difference[dimension - 1], TypeParam(dimension - 2));
}

TYPED_TEST(GVectorTest, CopiesOwnTheirCoefficients) {
    for (int dimension : {2, GVector<TypeParam>::kInlineCapacity + 1}) {
        GVector<TypeParam> original(dimension);
        original[0] = TypeParam(5);
        GVector<TypeParam> copy(original);
        GVector<TypeParam> assigned(dimension);
        assigned = original;
        // Written after both copies are made: a copy sharing the original's storage would now read
        // 9 instead of 5.
        original[0] = TypeParam(9);
        EXPECT_EQ(copy[0], TypeParam(5));
        EXPECT_EQ(assigned[0], TypeParam(5));
        EXPECT_NE(copy.coef, original.coef);
    }
}

// ---- GMatrix ----

TEST(GMatrixTest, RowMajorElements) {
    GMatrix matrix(2, 3);
    matrix.Set(1, 2, 7.5);
    matrix.Set(0, 1, -1.0);
    EXPECT_EQ(matrix.size, 6);
    // The element at (r, c) is stored at r * columns + c, so (1, 2) is coef[5]. FromRows relies on
    // this layout.
    EXPECT_EQ(matrix.coef[1 * 3 + 2], 7.5);
    EXPECT_EQ(matrix.coef[0 * 3 + 1], -1.0);
    EXPECT_EQ(matrix.Get(1, 2), 7.5);
    // This element was never set, so it shows that construction zeroes the matrix.
    EXPECT_EQ(matrix.Get(1, 1), 0.0);
}

TEST(GMatrixTest, MultiplyTransposeSubtract) {
    const GMatrix a = MakeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    const GMatrix b = MakeMatrix(3, 2, {7, 8, 9, 10, 11, 12});
    GMatrix product(2, 2);
    // The first element is 1 x 7 + 2 x 9 + 3 x 11 = 58. Integer operands keep every sum exact, so
    // no tolerance is needed.
    product.Multiply(a, b);
    ExpectMatrixNear(product, MakeMatrix(2, 2, {58, 64, 139, 154}), 0.0);

    GMatrix transpose(3, 2);
    transpose.Transpose(a);
    ExpectMatrixNear(transpose, MakeMatrix(3, 2, {1, 4, 2, 5, 3, 6}), 0.0);

    GMatrix difference(3, 2);
    difference.Subtract(b, transpose);
    ExpectMatrixNear(difference, MakeMatrix(3, 2, {6, 4, 7, 5, 8, 6}), 0.0);
}

TEST(GMatrixTest, SetIdentityClearsEverythingElse) {
    // Starting from nines exposes a SetIdentity that writes only the diagonal; a freshly zeroed
    // matrix would hide it.
    GMatrix matrix = MakeMatrix(3, 3, {9, 9, 9, 9, 9, 9, 9, 9, 9});
    matrix.SetIdentity();
    ExpectMatrixNear(matrix, MakeMatrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0.0);
}

TEST(GMatrixTest, MultipliesAVector) {
    const GMatrix matrix = MakeMatrix(3, 2, {1, 2, 3, 4, 5, 6});
    const GVector<double> vector = MakeVector<double>({10, -1});
    GVector<double> out(3);
    // The first row gives 1 x 10 + 2 x (-1) = 8. The output has one element per matrix row, the
    // operand one per column.
    out.Multiply(matrix, vector);
    EXPECT_EQ(out[0], 8.0);
    EXPECT_EQ(out[1], 26.0);
    EXPECT_EQ(out[2], 44.0);
}

TEST(GMatrixTest, HeapSizedMatricesMultiplyAndCopy) {
    const int order = 12;  // 144 elements, past the inline capacity
    // Stops the test if the inline capacity ever grows to cover this order, since it would then no
    // longer exercise heap storage.
    ASSERT_GT(order * order, GMatrix::kInlineCapacity);
    const GMatrix matrix = DominantMatrix(order, 7);
    GMatrix product(order, order);
    product.Multiply(matrix, Identity(order));
    // Each sum holds one element times 1 plus zeros, so nothing rounds and the match must be
    // exact.
    ExpectMatrixNear(product, matrix, 0.0);
    GMatrix copy(matrix);
    GMatrix assigned(order, order);
    assigned = matrix;
    ExpectMatrixNear(copy, matrix, 0.0);
    ExpectMatrixNear(assigned, matrix, 0.0);
}

// ---- Invert ----

struct KnownInverse {
    const char* name;
    int order;
    std::vector<double> matrix;
    std::vector<double> inverse;
    double determinant;  // as Invert reports it
};

// Fills the row-major storage directly. The list must hold at least order x order values, because
// the indexing is unchecked.
GMatrix FromRows(int order, const std::vector<double>& values) {
    GMatrix matrix(order, order);
    for (int i = 0; i < order * order; ++i) {
        matrix.coef[i] = values[i];
    }
    return matrix;
}

TEST(GMatrixInvertTest, MatchesKnownInverses) {
    // clang-format off
    const KnownInverse cases[] = {
        {"2x2", 2, {4, 7, 2, 6}, {0.6, -0.7, -0.2, 0.4}, 10.0},
        {"2x2 needing a row swap", 2, {0, 2, 4, 0}, {0, 0.25, 0.5, 0}, -8.0},
        {"3x3 unit determinant", 3, {1, 2, 3, 0, 1, 4, 5, 6, 0},
         {-24, 18, 5, 20, -15, -4, -5, 4, 1}, 1.0},
        {"3x3 diagonal", 3, {2, 0, 0, 0, -4, 0, 0, 0, 0.5},
         {0.5, 0, 0, 0, -0.25, 0, 0, 0, 2}, -4.0},
        // The pivot search steps over two rows in column 0 and one in column 1: the sign
        // flips three times, although this permutation's determinant is +1.
        {"3x3 cyclic permutation", 3, {0, 1, 0, 0, 0, 1, 1, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 1, 0}, -1.0},
    };
    // clang-format on
    for (const KnownInverse& known : cases) {
        SCOPED_TRACE(known.name);
        GMatrix inverse(known.order, known.order);
        const GMatrixInversion result = inverse.Invert(FromRows(known.order, known.matrix));
        EXPECT_FALSE(result.singular);
        EXPECT_NEAR(result.determinant, known.determinant, 1e-12);
        ExpectMatrixNear(inverse, FromRows(known.order, known.inverse), 1e-12);
    }
}

TEST(GMatrixInvertTest, InverseTimesMatrixIsIdentity) {
    for (int order : {2, 3, 5, 9}) {  // 9 x 9 is heap-sized
        SCOPED_TRACE(order);
        const GMatrix matrix = DominantMatrix(order, 1234u + order);
        GMatrix inverse(order, order);
        EXPECT_FALSE(inverse.Invert(matrix).singular);
        GMatrix product(order, order);
        // The inverse is checked on both sides, since rounding can leave different residuals in
        // the two products.
        product.Multiply(inverse, matrix);
        ExpectMatrixNear(product, Identity(order), 1e-12);
        product.Multiply(matrix, inverse);
        ExpectMatrixNear(product, Identity(order), 1e-12);
    }
}

TEST(GMatrixInvertTest, MayInvertIntoItsOwnOperand) {
    GMatrix matrix = FromRows(2, {4, 7, 2, 6});
    // Source and destination are the same object, so Invert must not lose input values that it
    // still has to read.
    matrix.Invert(matrix);
    ExpectMatrixNear(matrix, FromRows(2, {0.6, -0.7, -0.2, 0.4}), 1e-12);
}

TEST(GMatrixInvertTest, ReportsSingularMatrices) {
    // The value 1e-310 is nonzero, but its reciprocal, 1e310, exceeds the largest double of about
    // 1.8e308, so it cannot serve as a pivot.
    const struct {
        const char* name;
        int order;
        std::vector<double> matrix;
    } cases[] = {
        {"zero", 2, {0, 0, 0, 0}},
        {"dependent rows", 2, {1, 2, 2, 4}},
        {"zero column", 3, {1, 0, 2, 3, 0, 4, 5, 0, 6}},
        {"rank one, as J x J^T of one joint along x", 2, {0, 0, 0, 2500}},
        {"pivot without a finite reciprocal", 2, {1e-310, 0, 0, 1e-310}},
        {"not a number", 2, {std::nan(""), 0, 0, 1}},
    };
    for (const auto& singular : cases) {
        SCOPED_TRACE(singular.name);
        GMatrix inverse(singular.order, singular.order);
        const GMatrixInversion result = inverse.Invert(FromRows(singular.order, singular.matrix));
        EXPECT_TRUE(result.singular);
        // The determinant must be exactly 0 even for the NaN input. The contents of the inverse
        // are not checked here.
        EXPECT_EQ(result.determinant, 0.0);
    }
}

TEST(GMatrixInvertTest, UsesTinyPivotsAndZeroesANegligibleDeterminant) {
    // Both pivots are 1e-20: used, giving the exact inverse, while the determinant 1e-40
    // is below the threshold |sum| / (4 x 1e8) / 1e10 = 5e-39 and reads as 0.
    GMatrix inverse(2, 2);
    const GMatrixInversion tiny = inverse.Invert(FromRows(2, {1e-20, 0, 0, 1e-20}));
    // A determinant of 0 does not imply singular: the flag alone tells whether the inverse was
    // built.
    EXPECT_FALSE(tiny.singular);
    EXPECT_EQ(tiny.determinant, 0.0);
    EXPECT_DOUBLE_EQ(inverse.Get(0, 0), 1e20);
    EXPECT_DOUBLE_EQ(inverse.Get(1, 1), 1e20);
    EXPECT_EQ(inverse.Get(0, 1), 0.0);
    EXPECT_EQ(inverse.Get(1, 0), 0.0);

    // A nearly dependent pair: the second pivot is about 1e-12, still used.
    const GMatrix nearlySingular = FromRows(2, {1, 1, 1, 1 + 1e-12});
    // The destination still holds the previous inverse, so this call also has to replace old
    // contents.
    EXPECT_FALSE(inverse.Invert(nearlySingular).singular);
    GMatrix product(2, 2);
    product.Multiply(inverse, nearlySingular);
    // Inverse elements near 1e12 carry rounding errors of roughly 1e12 x 1e-16 = 1e-4, hence the
    // loose tolerance.
    ExpectMatrixNear(product, Identity(2), 1e-3);
    EXPECT_GT(std::fabs(inverse.Get(0, 0)), 1e11);
}

TEST(GMatrixInvertTest, CompletesWhenThePivotProductUnderflows) {
    // Pivots of 1e-200 each: their product underflows to 0 after two columns, yet every
    // pivot has a finite reciprocal, so the whole inverse is built.
    GMatrix inverse(3, 3);
    const GMatrixInversion result =
        inverse.Invert(FromRows(3, {1e-200, 0, 0, 0, 1e-200, 0, 0, 0, 1e-200}));
    EXPECT_FALSE(result.singular);
    EXPECT_EQ(result.determinant, 0.0);
    // Stopping at the zero product would leave the third column unfinished, so all three diagonal
    // elements are checked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(inverse.Get(i, i), 1e200);
    }
}

}  // namespace
