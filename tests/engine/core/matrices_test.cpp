// Matrix math against a double-precision reference: products with their identity
// short-cuts and flag rules, the three inverses, orthonormalisation, the combining
// transforms in each mode, rotation queries, the measures and the control-word service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/errors.h"
#include "engine/core/math.h"
#include "tests/engine/core/math_reference.h"
#include "tests/support/d3d/engine_fixture.h"
#include "tests/support/random_reals.h"

namespace {

using MatrixTest = StartedEngineTest;

constexpr uint32_t kOtherBit = 0x100;  // a flag bit that no operation owns

bool SameBytes(const Matrix& a, const Matrix& b) {
    return std::memcmp(&a, &b, sizeof(Matrix)) == 0;
}

bool SameRows(const Matrix& a, const Matrix& b) {
    return std::memcmp(&a.right, &b.right, 12) == 0 && std::memcmp(&a.up, &b.up, 12) == 0 &&
           std::memcmp(&a.at, &b.at, 12) == 0 && std::memcmp(&a.pos, &b.pos, 12) == 0;
}

Matrix General() {  // scale, rotation, translation: no special form
    return MatrixFromRef(RefMultiply(RefMultiply(RefScaling({1.5f, -2.0f, 0.75f}),
                                                 RefRotation({0.3f, -1.0f, 0.6f}, 52.0)),
                                     RefTranslation({4.0f, 1.0f, -7.0f})),
                         0);
}

Matrix Rigid() {  // rotation plus translation, flagged orthonormal
    return MatrixFromRef(
        RefMultiply(RefRotation({1.0f, 1.0f, 0.2f}, -115.0), RefTranslation({3.0f, -2.0f, 5.0f})),
        MatrixFlagOrthonormal);
}

Matrix Identity(uint32_t flags = MatrixFlagsIdentity) {
    return MakeMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, flags);
}

TEST_F(MatrixTest, CreateGivesAFlaggedIdentityFromTheFreeList) {
    std::vector<Matrix*> matrices;
    for (int i = 0; i < 12; ++i) {  // more than one block of five
        Matrix* m = MatrixCreate();
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(SameBytes(*m, Identity()));
        matrices.push_back(m);
    }
    for (Matrix* m : matrices)
        EXPECT_EQ(MatrixDestroy(m), 1);
}

TEST_F(MatrixTest, MultiplyMatchesTheReference) {
    const Matrix a = General();
    const Matrix b = Rigid();
    const struct { Matrix a, b; } cases[] = {{a, b}, {b, a}, {a, a}, {b, b}};
    for (const auto& c : cases) {
        Matrix out{};
        EXPECT_EQ(MatrixMultiply(&out, &c.a, &c.b), &out);
        EXPECT_TRUE(RowsNear(out, RefMultiply(RefFromMatrix(c.a), RefFromMatrix(c.b)), 2e-5));
        // out may be a.
        Matrix aliased = c.a;
        MatrixMultiply(&aliased, &aliased, &c.b);
        EXPECT_TRUE(SameRows(aliased, out));
    }
}

TEST_F(MatrixTest, MultiplyFlagRules) {
    const Matrix general = General();
    const Matrix rigid = Rigid();
    Matrix identityA = Identity(MatrixFlagsIdentity | kOtherBit);
    identityA.updateCounter = 40;
    const struct {
        const char* name;
        uint32_t optimize;
        Matrix a, b;
        uint32_t outFlagsBefore;
        bool copyOfA, copyOfB;
        uint32_t outFlagsAfter;  // for computed products
    } cases[] = {
        {"a identity copies b", 0x20000, identityA, general, 0, false, true, 0},
        {"b identity copies a", 0x20000, rigid, identityA, 0, true, false, 0},
        {"no short-cut without optimisation", 0, identityA, Identity(), 0x20003, false, false,
         0x00003},
        {"general a clears the orthonormal bits", 0x20000, general, rigid, 0x20003 | kOtherBit,
         false, false, kOtherBit},
        {"general b clears the orthonormal bits", 0x20000, rigid, general, 0x3, false, false, 0},
        {"two orthonormal factors keep out's own bits (set)", 0x20000, rigid, rigid, 0x20003, false,
         false, 0x3},
        {"two orthonormal factors keep out's own bits (clear)", 0x20000, rigid, rigid, kOtherBit,
         false, false, kOtherBit},
    };
    for (const auto& c : cases) {
        MatrixSetOptimizeFlags(c.optimize);
        Matrix out{};
        out.flags = c.outFlagsBefore;
        out.updateCounter = 7;
        MatrixMultiply(&out, &c.a, &c.b);
        if (c.copyOfA || c.copyOfB) {
            Matrix expected = c.copyOfA ? c.a : c.b;
            ++expected.updateCounter;
            EXPECT_TRUE(SameBytes(out, expected)) << c.name;
        } else {
            EXPECT_EQ(out.flags, c.outFlagsAfter) << c.name;
            EXPECT_EQ(out.updateCounter, 8) << c.name;
            EXPECT_TRUE(RowsNear(out, RefMultiply(RefFromMatrix(c.a), RefFromMatrix(c.b)), 2e-5))
                << c.name;
        }
    }
}

int kernelCalls = 0;
void CountingKernel(Matrix* out, const Matrix* a, const Matrix* b) {
    ++kernelCalls;
    MatrixMultiplyDefault(out, a, b);
}

TEST_F(MatrixTest, InstalledKernelServesProductsAndNullRestoresTheDefault) {
    const Matrix a = General(), b = Rigid();
    Matrix out{};
    kernelCalls = 0;
    EXPECT_EQ(MatrixSetMultiplyFunction(CountingKernel), 1);
    MatrixMultiply(&out, &a, &b);
    const Matrix identity = Identity();
    MatrixMultiply(&out, &identity, &b);  // short-cut: no kernel call
    EXPECT_EQ(kernelCalls, 1);
    EXPECT_EQ(MatrixSetMultiplyFunction(nullptr), 1);
    MatrixMultiply(&out, &a, &b);
    EXPECT_EQ(kernelCalls, 1);
}

TEST_F(MatrixTest, FpuKernelComputesTheSameBitsAndWritesOnlyTheRows) {
    const Matrix a = General(), b = Rigid();
    Matrix plain{}, fpu{};
    std::memset(&plain, 0xAB, sizeof(plain));
    std::memset(&fpu, 0xAB, sizeof(fpu));
    MatrixMultiplyDefault(&plain, &a, &b);
    MatrixMultiplyFpu(&fpu, &a, &b);
    EXPECT_TRUE(SameBytes(plain, fpu));
    EXPECT_EQ(plain.flags, 0xABABABABu);
    EXPECT_EQ(plain.updateCounter, 0xAB);
    EXPECT_EQ(plain.posReserved, 0xABABABABu);
}

TEST_F(MatrixTest, InvertIdentityFlaggedCopiesUnchanged) {
    Matrix in = MakeMatrix({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 1}, MatrixFlagsIdentity);
    in.updateCounter = 9;
    Matrix out{};
    EXPECT_EQ(MatrixInvert(&out, &in), &out);
    EXPECT_TRUE(SameBytes(out, in));  // the flag is trusted; no counter change
    // Without the optimisation the flag is not trusted: the orthonormal inverse is taken.
    MatrixSetOptimizeFlags(0);
    MatrixInvert(&out, &in);
    EXPECT_EQ(out.right.x, 2.0f);  // transposed as an orthonormal matrix would be
    EXPECT_EQ(out.pos.x, -2.0f);
    EXPECT_EQ(out.flags & MatrixFlagsIdentity, MatrixFlagOrthonormal);
}

TEST_F(MatrixTest, InvertOrthonormalAndGeneral) {
    for (const Matrix& in : {Rigid(), General()}) {
        Matrix out{};
        out.flags = kOtherBit;
        out.updateCounter = 255;
        MatrixInvert(&out, &in);
        const RefMatrix product = RefMultiply(RefFromMatrix(in), RefFromMatrix(out));
        EXPECT_TRUE(RowsNear(Identity(), product, 1e-4));
        EXPECT_EQ(out.updateCounter, 0);  // wraps modulo 256
        const uint32_t expectedFlags =
            (in.flags & MatrixFlagOrthonormal) != 0 ? kOtherBit | 3 : kOtherBit;
        EXPECT_EQ(out.flags, expectedFlags);
        // In place gives the same.
        Matrix inPlace = in;
        MatrixInvert(&inPlace, &inPlace);
        EXPECT_TRUE(SameRows(inPlace, out));
    }
    // The orthonormal inverse is exactly the transpose with the negated projected position.
    const Matrix rigid = Rigid();
    Matrix out{};
    MatrixInvert(&out, &rigid);
    EXPECT_EQ(out.right.y, rigid.up.x);
    EXPECT_EQ(out.at.x, rigid.right.z);
    EXPECT_EQ(out.pos.y, -Vec3Dot(rigid.pos, rigid.up));
}

TEST_F(MatrixTest, InvertSingularGivesTheUnscaledAdjugate) {
    // Rows (1, 2, 3), (2, 4, 6), (0, 1, 1): determinant 0. Its adjugate, by cofactors:
    // adj = [[4·1 − 6·1, −(2·1 − 3·1), 2·6 − 3·4], [−(2·1 − 6·0), 1·1 − 3·0, −(1·6 − 3·2)],
    //        [2·1 − 4·0, −(1·1 − 2·0), 1·4 − 2·2]] = [[−2, 1, 0], [−2, 1, 0], [2, −1, 0]].
    const Matrix in = MakeMatrix({1, 2, 3}, {2, 4, 6}, {0, 1, 1}, {1, 0, 0}, 0);
    Matrix out{};
    MatrixInvert(&out, &in);
    EXPECT_TRUE(VecNear(out.right, {-2, 1, 0}, 0.0));
    EXPECT_TRUE(VecNear(out.up, {-2, 1, 0}, 0.0));
    EXPECT_TRUE(VecNear(out.at, {2, -1, 0}, 0.0));
    EXPECT_TRUE(VecNear(out.pos, {2, -1, 0}, 0.0));  // −(1 · right)
}

TEST_F(MatrixTest, OrthoNormalizeRebuildsTheRightRow) {
    const struct {
        const char* name;
        Vec3 right, up, at;
        Vec3 expectRight, expectUp, expectAt;
        double tolerance;
    } cases[] = {
        {"zero at comes from right x up",
         {2, 0, 0},
         {0, 3, 0},
         {0, 0, 0},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         0.0},
        {"zero right comes from up x at",
         {0, 0, 0},
         {0, 0, 5},
         {0.5f, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         {1, 0, 0},
         0.0},
        {"zero up comes from at x right",
         {0, 0, 4},
         {0, 0, 0},
         {0, 2, 0},
         {0, 0, 1},
         {1, 0, 0},
         {0, 1, 0},
         0.0},
        // right and up are already perpendicular: they are kept, at is rebuilt.
        {"skewed at", {1, 0, 0}, {0, 1, 0}, {0.3f, 0.2f, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0},
        // up and at are the perpendicular pair: right is rebuilt from them.
        {"skewed right",
         {1, 0.4f, 0.1f},
         {0, 2, 0},
         {0, 0, 2},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         0.0},
        // at and right: up is rebuilt.
        {"skewed up", {3, 0, 0}, {0.2f, 1, -0.5f}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0},
    };
    for (const auto& c : cases) {
        const Matrix in =
            MakeMatrix(c.right, c.up, c.at, {7, 8, 9}, MatrixFlagIdentity | kOtherBit);
        Matrix out{};
        out.flags = MatrixFlagIdentity | kOtherBit;
        MatrixOrthoNormalize(&out, &in);
        EXPECT_TRUE(VecNear(out.right, c.expectRight, c.tolerance)) << c.name;
        EXPECT_TRUE(VecNear(out.up, c.expectUp, c.tolerance)) << c.name;
        EXPECT_TRUE(VecNear(out.at, c.expectAt, c.tolerance)) << c.name;
        EXPECT_TRUE(VecNear(out.pos, {7, 8, 9}, 0.0)) << c.name;
        EXPECT_EQ(out.flags, kOtherBit | MatrixFlagOrthonormal) << c.name;
        EXPECT_EQ(out.updateCounter, 1) << c.name;
    }
}

TEST_F(MatrixTest, OrthoNormalizeOfAGeneralMatrixIsOrthonormalAndRightHanded) {
    const Matrix in = General();
    Matrix out{};
    MatrixOrthoNormalize(&out, &in);
    EXPECT_LT(MatrixNormalError(&out), 1e-6f);
    EXPECT_LT(MatrixOrthogonalError(&out), 1e-6f);
    EXPECT_NEAR(MatrixDeterminant(&out), 1.0f, 1e-3f);
}

// Where each mode puts a point: replace uses T alone, pre-concatenation applies T
// first, post-concatenation applies it last.
RefMatrix Combined(const RefMatrix& m, const RefMatrix& t, CombineOp op) {
    if (op == CombineReplace)
        return t;
    return op == CombinePreConcat ? RefMultiply(t, m) : RefMultiply(m, t);
}

TEST_F(MatrixTest, RotateInEachMode) {
    // An axis of length 7, whose squared length the table inverts exactly.
    const Vec3 axis{2.0f, -3.0f, 6.0f};
    const float degrees = 71.0f;
    const Matrix start = General();
    for (CombineOp op : {CombineReplace, CombinePreConcat, CombinePostConcat}) {
        for (uint32_t flags : {0u, 0x3u, 0x20003u}) {
            Matrix m = flags == 0x20003u ? Identity() : start;
            m.flags = flags | kOtherBit;
            m.updateCounter = 3;
            m.atReserved = 0x5A5A;
            const RefMatrix before = RefFromMatrix(m);
            EXPECT_EQ(MatrixRotate(&m, &axis, degrees, op), &m);
            EXPECT_TRUE(RowsNear(m, Combined(before, RefRotation(axis, degrees), op), 1e-4))
                << "op " << op << " flags " << flags;
            EXPECT_EQ(m.flags, (flags & 3) | kOtherBit) << "op " << op << " flags " << flags;
            EXPECT_EQ(m.updateCounter, 4);
            EXPECT_EQ(m.atReserved, 0x5A5Au);
        }
    }
}

TEST_F(MatrixTest, RotateByNinetyAboutANonUnitAxis) {
    Matrix m = General();
    const Vec3 axis{0, 0, 2};
    MatrixRotate(&m, &axis, 90.0f, CombineReplace);
    const Vec3 x{1, 0, 0};
    Vec3 out{};
    Vec3TransformPoints(&out, &x, 1, &m);
    EXPECT_TRUE(VecNear(out, {0, 1, 0}, 1e-6));
    // The order of the modes, with a translation by (5, 0, 0) already in the matrix:
    // rotating first takes x to (0, 1, 0) and then moves it; rotating last turns (6, 0, 0).
    const struct {
        CombineOp op;
        Vec3 expected;
    } cases[] = {{CombinePreConcat, {5, 1, 0}}, {CombinePostConcat, {0, 6, 0}}};
    for (const auto& c : cases) {
        Matrix t = Identity();
        const Vec3 offset{5, 0, 0};
        MatrixTranslate(&t, &offset, CombineReplace);
        MatrixRotate(&t, &axis, 90.0f, c.op);
        Vec3TransformPoints(&out, &x, 1, &t);
        EXPECT_TRUE(VecNear(out, c.expected, 1e-5)) << c.op;
    }
}

TEST_F(MatrixTest, ScaleTranslateAndTransformInEachMode) {
    const Vec3 factors{2.0f, -0.5f, 3.0f};
    const Vec3 offset{1.0f, -4.0f, 2.5f};
    const Matrix other = Rigid();
    for (CombineOp op : {CombineReplace, CombinePreConcat, CombinePostConcat}) {
        const Matrix start = General();
        const RefMatrix before = RefFromMatrix(start);

        Matrix m = start;
        m.flags = MatrixFlagsIdentity | kOtherBit;
        EXPECT_EQ(MatrixScale(&m, &factors, op), &m);
        EXPECT_TRUE(RowsNear(m, Combined(before, RefScaling(factors), op), 1e-4)) << op;
        EXPECT_EQ(m.flags, kOtherBit) << op;
        EXPECT_EQ(m.updateCounter, 1);

        m = start;
        m.flags = kOtherBit;
        EXPECT_EQ(MatrixTranslate(&m, &offset, op), &m);
        EXPECT_TRUE(RowsNear(m, Combined(before, RefTranslation(offset), op), 1e-4)) << op;
        // Replace makes a pure translation, which is orthonormal.
        EXPECT_EQ(m.flags, op == CombineReplace ? kOtherBit | 3 : kOtherBit) << op;
        EXPECT_EQ(m.updateCounter, 1);

        m = start;
        m.flags = MatrixFlagOrthonormal | kOtherBit;  // claimed, not true: only the flags change
        EXPECT_EQ(MatrixTransform(&m, &other, op), &m);
        EXPECT_TRUE(RowsNear(m, Combined(before, RefFromMatrix(other), op), 1e-4)) << op;
        EXPECT_EQ(m.flags, kOtherBit) << op;
        EXPECT_EQ(m.updateCounter, 1);
    }
}

TEST_F(MatrixTest, TranslateKeepsAnIdentityFlaggedMatrixOrthonormal) {
    Matrix m = Identity();
    const Vec3 offset{1, 2, 3};
    MatrixTranslate(&m, &offset, CombinePostConcat);
    EXPECT_EQ(m.flags, 3u);
    EXPECT_TRUE(VecNear(m.pos, offset, 0.0));
}

TEST_F(MatrixTest, TransformWithItself) {
    Matrix m = General();
    const RefMatrix before = RefFromMatrix(m);
    MatrixTransform(&m, &m, CombinePostConcat);
    EXPECT_TRUE(RowsNear(m, RefMultiply(before, before), 1e-3));
}

// The four transforms that take reals, for the refusal tables: each given the same vector
// (and Rotate the angle; Transform the other matrix).
enum MatrixOperation { Rotate, Scale, Translate, Transform };
constexpr MatrixOperation kMatrixOperations[] = {Rotate, Scale, Translate, Transform};

Matrix* ApplyOperation(MatrixOperation operation, Matrix* m, const Vec3& v, float angle,
                       const Matrix& other, CombineOp op) {
    switch (operation) {
        case Rotate:
            return MatrixRotate(m, &v, angle, op);
        case Scale:
            return MatrixScale(m, &v, op);
        case Translate:
            return MatrixTranslate(m, &v, op);
        case Transform:
            return MatrixTransform(m, &other, op);
    }
    return nullptr;
}

TEST_F(MatrixTest, InvalidCombineOpIsRefused) {
    const Vec3 v{1, 2, 3};
    const Matrix start = General();
    const Matrix other = Rigid();
    for (MatrixOperation operation : kMatrixOperations) {
        Matrix m = start;
        const auto op = static_cast<CombineOp>(3);
        Matrix* result = ApplyOperation(operation, &m, v, 30.0f, other, op);
        // Rotate hands back the matrix, the others null; none changes it.
        EXPECT_EQ(result, operation == Rotate ? &m : nullptr) << operation;
        EXPECT_TRUE(SameBytes(m, start)) << operation;
        ErrorDetail detail;
        ErrorGetLastDetail(&detail);
        EXPECT_EQ(TakeError().code, ErrorInvalidParameter) << operation;
        EXPECT_STREQ(detail.text, "Invalid combination type") << operation;
    }
}

// The transforms take finite reals only: a NaN or an infinity in the axis, the angle, the
// factors, the offset or the other matrix's rows is refused in every mode as an invalid op
// is (Rotate hands back the matrix, the others null), the matrix unchanged.
TEST_F(MatrixTest, ARealThatIsNoNumberIsRefused) {
    const Matrix start = General();
    for (MatrixOperation operation : kMatrixOperations) {
        // The reals the operation takes: the vector's three (and Rotate's angle), or the
        // other matrix's twelve.
        const int count = operation == Rotate ? 4 : operation == Transform ? 12 : 3;
        for (CombineOp op : {CombineReplace, CombinePreConcat, CombinePostConcat}) {
            for (int at = 0; at < count; ++at) {
                for (float value : kNoNumberFloats) {
                    SCOPED_TRACE(testing::Message() << "operation " << operation << " op " << op
                                                    << " real " << at << " " << value);
                    float reals[4] = {0.5f, -1.0f, 2.0f, 30.0f};
                    Matrix other = Rigid();
                    Vec3* rows[4] = {&other.right, &other.up, &other.at, &other.pos};
                    if (operation == Transform) {
                        float* row = &rows[at / 3]->x;
                        row[at % 3] = value;
                    } else {
                        reals[at] = value;
                    }
                    const Vec3 v{reals[0], reals[1], reals[2]};
                    Matrix m = start;
                    Matrix* result = ApplyOperation(operation, &m, v, reals[3], other, op);
                    EXPECT_EQ(result, operation == Rotate ? &m : nullptr);
                    EXPECT_TRUE(SameBytes(m, start));
                    ErrorDetail detail;
                    ErrorGetLastDetail(&detail);
                    EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
                    EXPECT_STREQ(detail.text, "real not a finite number");
                }
            }
        }
    }
    // The largest finite reals are taken.
    Matrix m = start;
    const Vec3 largest{std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1};
    EXPECT_EQ(MatrixTranslate(&m, &largest, CombineReplace), &m);
    EXPECT_EQ(m.pos.x, std::numeric_limits<float>::max());
}

// Finite reals whose result is not finite (a product or sum past the largest float) are
// refused as a real that is no number is, the matrix unchanged; a result just inside the
// largest float is taken. Each row: the matrix, the argument, and whether it overflows.
TEST_F(MatrixTest, AResultThatWouldNotBeFiniteIsRefused) {
    const Vec3 zAxis{0, 0, 1};
    const Matrix unit = Identity(0);
    const auto scaled = [](float factor) {
        return MakeMatrix({factor, 0, 0}, {0, factor, 0}, {0, 0, factor}, {0, 0, 0}, 0);
    };
    const auto diagonal = [](float x) {  // right (x, x, 0): rotated by 45 degrees, x * 1.414
        return MakeMatrix({x, x, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, 0);
    };
    const auto placed = [](float x) {
        return MakeMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, 0, 0}, 0);
    };
    const struct {
        const char* what;
        MatrixOperation operation;
        CombineOp op;
        Matrix start;
        Vec3 v;  // the offset, the factors or the axis
        Matrix other;
        bool overflows;
    } rows[] = {
        {"translate after 1.7e38 by 1.7e38",
         Translate,
         CombinePostConcat,
         placed(1.7e38f),
         {1.7e38f, 0, 0},
         unit,
         false},
        {"translate after 3e38 by 3e38",
         Translate,
         CombinePostConcat,
         placed(3e38f),
         {3e38f, 0, 0},
         unit,
         true},
        {"translate before a scale of 2 by 1.5e38",
         Translate,
         CombinePreConcat,
         scaled(2),
         {1.5e38f, 0, 0},
         unit,
         false},
        {"translate before a scale of 2 by 2e38",
         Translate,
         CombinePreConcat,
         scaled(2),
         {2e38f, 0, 0},
         unit,
         true},
        {"scale 1e30 by 1e8",
         Scale,
         CombinePostConcat,
         scaled(1e30f),
         {1e8f, 1e8f, 1e8f},
         unit,
         false},
        {"scale 1e30 by 1e30", Scale, CombinePostConcat, scaled(1e30f), {1e30f, 1, 1}, unit, true},
        {"scale 1e30 by 1e30 first",
         Scale,
         CombinePreConcat,
         scaled(1e30f),
         {1, 1, 1e30f},
         unit,
         true},
        {"rotate (1e38, 1e38, 0) by 45 degrees", Rotate, CombinePostConcat, diagonal(1e38f), zAxis,
         unit, false},
        {"rotate (3e38, 3e38, 0) by 45 degrees", Rotate, CombinePostConcat, diagonal(3e38f), zAxis,
         unit, true},
        {"transform 1e30 by 1e8", Transform, CombinePreConcat, scaled(1e30f), zAxis, scaled(1e8f),
         false},
        {"transform 1e30 by 1e30", Transform, CombinePreConcat, scaled(1e30f), zAxis, scaled(1e30f),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Matrix m = row.start;
        TakeError();
        Matrix* result = ApplyOperation(row.operation, &m, row.v, 45.0f, row.other, row.op);
        if (row.overflows) {
            EXPECT_EQ(result, row.operation == Rotate ? &m : nullptr);
            EXPECT_TRUE(SameBytes(m, row.start));
            EXPECT_EQ(TakeError().code, ErrorInvalidParameter);
            continue;
        }
        EXPECT_EQ(result, &m);
        EXPECT_FALSE(SameRows(m, row.start));
        for (const Vec3& r : {m.right, m.up, m.at, m.pos}) {
            EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
        }
        EXPECT_EQ(TakeError().code, ErrorNone);
    }
}

TEST_F(MatrixTest, UpdateClearsTheSpecialFormsOnly) {
    Matrix m = Identity(MatrixFlagsIdentity | kOtherBit);
    m.updateCounter = 255;
    MatrixUpdate(&m);
    EXPECT_EQ(m.flags, kOtherBit);
    EXPECT_EQ(m.updateCounter, 0);
}

TEST_F(MatrixTest, QueryRotateRoundTrips) {
    const struct {
        Vec3 axis;
        float degrees;
        Vec3 expectAxis;
        float expectDegrees;
    } cases[] = {
        {{0, 0, 1}, 90.0f, {0, 0, 1}, 90.0f},
        {{1, 2, 2}, 30.0f, {1.0f / 3, 2.0f / 3, 2.0f / 3}, 30.0f},
        {{0, 1, 0}, -60.0f, {0, -1, 0}, 60.0f},  // a negative angle flips the axis
        {{3, 0, -4}, 135.0f, {0.6f, 0, -0.8f}, 135.0f},
        {{1, 0, 0}, 179.5f, {1, 0, 0}, 179.5f},
        {{1, 0, 0}, 179.8f, {1, 0, 0}, 179.8f},  // near 180, through the rebuilt axis
        {{0, 1, 0}, 180.0f, {0, 1, 0}, 180.0f},
        {{1, 1, 0}, 180.0f, {0.70710678f, 0.70710678f, 0}, 180.0f},
        {{0, 0, 1}, 180.0f, {0, 0, 1}, 180.0f},
    };
    for (const auto& c : cases) {
        Matrix m = Identity();
        MatrixRotate(&m, &c.axis, c.degrees, CombineReplace);
        Vec3 axis{}, centre{};
        float degrees = 0;
        EXPECT_EQ(MatrixQueryRotate(&m, &axis, &degrees, &centre), &m);
        EXPECT_TRUE(VecNear(axis, c.expectAxis, 5e-4)) << c.degrees;
        EXPECT_NEAR(degrees, c.expectDegrees, 0.02) << c.degrees;
    }
}

TEST_F(MatrixTest, QueryRotateSpecialCases) {
    const Matrix identity = Identity();
    Vec3 axis{9, 9, 9}, centre{9, 9, 9};
    float degrees = 9;
    MatrixQueryRotate(&identity, &axis, &degrees, &centre);
    EXPECT_TRUE(VecNear(axis, {0, 0, 0}, 0.0));
    EXPECT_EQ(degrees, 0.0f);
    EXPECT_TRUE(VecNear(centre, {0, 0, 0}, 0.0));

    // An exact half turn about y: the axis comes from the up.y branch.
    const Matrix halfTurn = MakeMatrix({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}, 3);
    MatrixQueryRotate(&halfTurn, &axis, &degrees, &centre);
    EXPECT_TRUE(VecNear(axis, {0, 1, 0}, 0.0));
    EXPECT_NEAR(degrees, 180.0f, 0.00002f);

    // The centre is the fixed point pos * inverse(I - M): for a uniform scale by 0.5
    // about the point c, pos = c / 2 and the fixed point is c.
    const Matrix shrink = MakeMatrix({0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {1, -2, 3}, 0);
    MatrixQueryRotate(&shrink, &axis, &degrees, &centre);
    EXPECT_TRUE(VecNear(centre, {2, -4, 6}, 1e-6));
}

TEST_F(MatrixTest, Measures) {
    const Matrix identity = Identity();
    const Matrix skewed = MakeMatrix({2, 0, 0}, {1, 1, 0}, {0, 0, 3}, {1, 2, 2}, 0);
    // Determinant: right · (up × at) = (2, 0, 0) · (3, −3, 0) = 6.
    EXPECT_EQ(MatrixDeterminant(&identity), 1.0f);
    EXPECT_EQ(MatrixDeterminant(&skewed), 6.0f);
    // Identity error: (2 − 1)² + 1² + (1 − 1)² + (3 − 1)² + 1² + 2² + 2² = 1 + 1 + 4 + 9 = 15.
    EXPECT_EQ(MatrixIdentityError(&identity), 0.0f);
    EXPECT_EQ(MatrixIdentityError(&skewed), 15.0f);
    // Normal error: (4 − 1)² + (2 − 1)² + (9 − 1)² = 9 + 1 + 64 = 74.
    EXPECT_EQ(MatrixNormalError(&identity), 0.0f);
    EXPECT_EQ(MatrixNormalError(&skewed), 74.0f);
    // Orthogonal error: (right · up)² = 4, the other two are 0.
    EXPECT_EQ(MatrixOrthogonalError(&identity), 0.0f);
    EXPECT_EQ(MatrixOrthogonalError(&skewed), 4.0f);
}

TEST(FpuControl, SetAndRestoreKeepTheOneSaveSlot) {
    const uint16_t original = FpuGetControlWord();
    FpuSetSinglePrecision();
    const uint16_t single = FpuGetControlWord();
    // Precision bits 8-9 become 00, rounding bits 10-11 become 01; the rest stays.
    EXPECT_EQ(single, static_cast<uint16_t>((original & ~0x0F00) | 0x0400));
    FpuRestore();
    EXPECT_EQ(FpuGetControlWord(), original);
    // A second set before the restore saves the changed word: the restore then keeps it.
    FpuSetSinglePrecision();
    FpuSetSinglePrecision();
    FpuRestore();
    EXPECT_EQ(FpuGetControlWord(), single);
    // The hardware's rounding is untouched: a float product still rounds to nearest.
    volatile float third = 1.0f / 3.0f;
    EXPECT_EQ(third * 3.0f, 1.0f);
}

}  // namespace
