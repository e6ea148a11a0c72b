/*
 * Checks quaternion algebra, the matrices built from quaternions and the interpolation between two
 * rotations. Components are given in the order x, y, z, w, and a product turns by its right factor
 * first; Conjugated builds on that order to rotate a vector without a matrix. Expected values are
 * worked by hand or come from the reference helpers, which start from an axis and an angle. The
 * table of interpolation rows asks PrepareSlerp which case a pair of keys falls in, then compares
 * Slerp with a closed form for that case. A tolerance of 0 demands an exact result, the others
 * leave room for float rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/zeblibs/3d/math3d_reference.h"
#include "zeblibs/3d/matrix3x4.h"
#include "zeblibs/3d/quaternion.h"

namespace {

// Both sin and cos of π/4. A rotation by θ is stored with the half angle θ/2, so a quarter turn
// has this value in w and along its axis.
constexpr double kHalfSqrt2 = 0.70710678118654752;

TEST(QuaternionTest, HamiltonProductOfTheUnitQuaternions) {
    const Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0), one(0, 0, 0, 1);
    struct Case {
        Quaternion p, q, product;
    };
    // The order of the factors decides the sign: i times j is k, but j times i is -k, so swapped
    // operands would fail the mixed rows. Multiplying by one gives the other factor back from
    // either side.
    const Case cases[] = {
        {i, j, k},         {j, k, i},           {k, i, j},   {j, i, -1.0f * k},
        {k, j, -1.0f * i}, {i, i, -1.0f * one}, {one, k, k}, {k, one, k},
    };
    for (const Case& c : cases) {
        ExpectNear(Quaternion::Multiply(c.p, c.q), c.product, 0);
    }
}

TEST(QuaternionTest, ProductRotatesByTheRightFactorFirst) {
    const Quaternion p = QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2);  // x → y
    const Quaternion q = QuaternionOf(UnitAxis(1, 0, 0), std::numbers::pi / 2);  // y → z
    const Matrix3x4 pq = Matrix3x4::FromQuaternion(Quaternion::Multiply(p, q));
    // q first: y → z, then p leaves z alone.
    ExpectNear(Matrix3x4::RotateVector(pq, {0, 1, 0}), Vec3d{0, 0, 1}, 1e-6);
    // q first: x stays, then p: x → y.
    ExpectNear(Matrix3x4::RotateVector(pq, {1, 0, 0}), Vec3d{0, 1, 0}, 1e-6);
}

TEST(QuaternionTest, InverseIsTheConjugate) {
    const Quaternion q = QuaternionOf(UnitAxis(1, 2, 3), 0.7);
    const Quaternion inverse = Quaternion::Inverse(q);
    ExpectNear(inverse, Quaternion(-q.x, -q.y, -q.z, q.w), 0);
    // Holds because q has unit length. The conjugate times q gives the squared length in w, which
    // is 1 here and would be 4 for a quaternion of length 2.
    ExpectNear(Quaternion::Multiply(q, inverse), Quaternion::Identity(), 1e-7);
    ExpectNear(Quaternion::Multiply(inverse, q), Quaternion::Identity(), 1e-7);
}

TEST(QuaternionTest, InverseAcceptsLengthsStrictlyBetweenZeroAndTwo) {
    // The result keeps w as it is, with no division by the squared length: for w = 0.5 the
    // algebraic inverse would be 2, but 0.5 is expected. Lengths other than 1 are accepted, not
    // corrected.
    for (float w : {0.01f, 0.5f, 1.0f, 1.99f}) {
        const Quaternion inverse = Quaternion::Inverse({0, 0, 0, w});
        EXPECT_EQ(inverse.w, w);
    }
}

#ifndef NDEBUG
// Built only when NDEBUG is not defined, since the stop on a bad length is expected of debug
// builds alone.
TEST(QuaternionDeathTest, InverseStopsOnALengthOfZeroOrTwoOrMore) {
    // This style runs the test program afresh for each death statement instead of continuing in a
    // plain fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Quaternion::Inverse({0, 0, 0, 0}), "no rotation");
    EXPECT_DEATH(Quaternion::Inverse({0, 0, 0, 2}), "no rotation");
    // No component reaches 2 here, but the length does: 1 + 1 + 1 + 2.25 = 5.25, whose root is
    // about 2.29. The limit is on the length, not on single components.
    EXPECT_DEATH(Quaternion::Inverse({1, 1, 1, 1.5f}), "no rotation");
    // Every ordered comparison with NaN is false, so the range test has to be one that NaN fails,
    // not one that looks for values outside the range.
    EXPECT_DEATH(Quaternion::Inverse({0, 0, 0, NAN}), "no rotation");
}
#endif

TEST(QuaternionTest, NormalizeScalesToUnitLengthAndLeavesZeroAlone) {
    ExpectNear(Quaternion::Normalize({0, 0, 3, 4}), Quaternion(0, 0, 0.6f, 0.8f), 1e-7);
    EXPECT_EQ(Quaternion::Length({1, 2, 2, 4}), 5.0f);
    EXPECT_EQ(Quaternion::LengthSquared({1, 2, 2, 4}), 25.0f);

    // Dividing by a length of 0 would give NaN in each component, so the zero quaternion has to
    // come back unchanged.
    const Quaternion zero = Quaternion::Normalize({0, 0, 0, 0});
    ExpectNear(zero, Quaternion(0, 0, 0, 0), 0);
}

TEST(QuaternionTest, ComponentWiseArithmetic) {
    const Quaternion a(1, 2, 3, 4), b(0.5f, -1, 2, -3);
    ExpectNear(a + b, Quaternion(1.5f, 1, 5, 1), 0);
    ExpectNear(a - b, Quaternion(0.5f, 3, 1, 7), 0);
    ExpectNear(a * 0.5f, Quaternion(0.5f, 1, 1.5f, 2), 0);
    EXPECT_EQ(Quaternion::Dot(a, b), 0.5f - 2 + 6 - 12);
}

TEST(QuaternionTest, FromAxisAngleIsTheHalfAngleForm) {
    const Quaternion q =
        QuaternionFromAxisAngle({0, 0, 1}, static_cast<float>(std::numbers::pi / 2));
    // The angle π/2 is halved to π/4, so z = 1 · sin(π/4) and w = cos(π/4). A zero angle gives sin
    // 0 = 0 and cos 0 = 1, the identity, with no rounding.
    ExpectNear(q, Quaternion(0, 0, kHalfSqrt2, kHalfSqrt2), 1e-7);
    ExpectNear(QuaternionFromAxisAngle({1, 0, 0}, 0.0f), Quaternion::Identity(), 0);
}

// ---------------------------------------------------------------------------------------
// FromQuaternion

// v rotated as q ⊗ (v, 0) ⊗ q⁻¹.
Vector3 Conjugated(const Quaternion& q, const Vector3& v) {
    // The vector travels as a quaternion with w = 0. Inverse merely conjugates, so this is a pure
    // rotation for a unit q; a q of length 2 would also scale the vector by 4.
    const Quaternion r =
        Quaternion::Multiply(Quaternion::Multiply(q, {v.x, v.y, v.z, 0}), Quaternion::Inverse(q));
    return {r.x, r.y, r.z};
}

TEST(Matrix3x4Test, FromQuaternionRotatesLikeTheConjugationProduct) {
    struct Rotation {
        Vec3d axis;
        double angle;
    };
    // Besides plain quarter turns, the rows cover no turn, a negative angle, a half turn, where w
    // is about 0, and 5.9, whose half angle 2.95 gives a negative w.
    std::vector<Rotation> rotations = {
        {UnitAxis(1, 0, 0), 0.0},
        {UnitAxis(1, 0, 0), std::numbers::pi / 2},
        {UnitAxis(0, 1, 0), std::numbers::pi / 2},
        {UnitAxis(0, 0, 1), std::numbers::pi / 2},
        {UnitAxis(0, 0, 1), -std::numbers::pi / 3},
        {UnitAxis(1, 1, 0), std::numbers::pi},
        {UnitAxis(1, 2, 3), 0.5},
        {UnitAxis(-2, 0.5, 1), 2.5},
        {UnitAxis(0.1, -1, 0.3), 5.9},
    };
    const Vector3 vectors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3f, -2.0f, 1.5f}};
    for (const Rotation& rotation : rotations) {
        SCOPED_TRACE(rotation.angle);
        const Quaternion q = QuaternionOf(rotation.axis, rotation.angle);
        const Matrix3x4 m = Matrix3x4::FromQuaternion(q);
        // Elements 9 to 11 hold the translation, which a matrix made from a rotation must leave at
        // exactly 0.
        EXPECT_EQ(m.m[9], 0.0f);
        EXPECT_EQ(m.m[10], 0.0f);
        EXPECT_EQ(m.m[11], 0.0f);
        for (const Vector3& v : vectors) {
            const Vector3 rotated = Matrix3x4::RotateVector(m, v);
            ExpectNear(rotated, Conjugated(q, v), 2e-6);
            // A second reference that uses no quaternion: an error shared by Multiply and
            // FromQuaternion could agree with Conjugated but not with this formula.
            ExpectNear(rotated, RodriguesRotate(rotation.axis, rotation.angle, {v.x, v.y, v.z}),
                       2e-6);
        }
    }
}

TEST(Matrix3x4Test, ColumnsAreTheImagesOfTheAxes) {
    // A quarter turn about z takes x to y and y to -x.
    const Matrix3x4 m =
        Matrix3x4::FromQuaternion(QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2));
    // Read three at a time, as columns: elements 0 to 2 are the image of x, 3 to 5 that of y and 6
    // to 8 that of z. Reading them as rows would give the opposite turn.
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(m.m[i], expected[i], 1e-7) << "element " << i;
    }

    const Matrix3x4 identity = Matrix3x4::FromQuaternion(Quaternion::Identity());
    const Matrix3x4 reference = Matrix3x4::Identity();
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(identity.m[i], reference.m[i]) << "element " << i;
    }
}

TEST(Matrix3x4Test, TransformPointAddsTheTranslation) {
    // Not a rotation on purpose of the check: distinct whole numbers make a swapped row or column
    // visible and keep the sums exact. The rotated point is (11, 13, 15), and adding (10, 20, 30)
    // gives (21, 33, 45).
    const Matrix3x4 m = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30}};
    const Vector3 p(1, -1, 2);
    // x·column 0 + y·column 1 + z·column 2 (+ translation)
    ExpectNear(Matrix3x4::RotateVector(m, p), Vector3(1 - 4 + 14, 2 - 5 + 16, 3 - 6 + 18), 0);
    ExpectNear(Matrix3x4::TransformPoint(m, p), Vector3(21, 33, 45), 0);
}

// ---------------------------------------------------------------------------------------
// Slerp

Quaternion AboutZ(double angle) {
    return QuaternionOf(UnitAxis(0, 0, 1), angle);
}

// A quaternion (0, 0, s, c) with the float c as given: its dot with the identity is c.
Quaternion WithDotToIdentity(float c) {
    // Storing c itself in w keeps it to the last bit, which the rows at the case limits need;
    // going through an angle and back could round it across a limit.
    return {0.0f, 0.0f, std::sqrt(1.0f - c * c), c};
}

struct SlerpCaseRow {
    const char* name;
    Quaternion q1, q2;
    float t;
    // Compared as well as the value, because near a limit two cases can give almost the same
    // quaternion.
    SlerpCase kind;
    Quaternion expected;
    double tolerance;
    double unitTolerance;  // how far the length may be from 1; negative: no unit length
};

TEST(QuaternionSlerpTest, CasesEndsAndUnitLength) {
    const Quaternion q = QuaternionOf(UnitAxis(1, -2, 0.5), 1.1);
    const Quaternion minusQ = q * -1.0f;
    // Swapping components in pairs with one sign changed makes the dot with q cancel: -yx + xy -
    // wz + zw = 0. The length stays that of q.
    const Quaternion perpendicular(-q.y, q.x, -q.w, q.z);
    const Quaternion quarterZ = AboutZ(std::numbers::pi / 2);
    const Quaternion quarterX = QuaternionOf(UnitAxis(1, 0, 0), std::numbers::pi / 2);
    const Quaternion identity = Quaternion::Identity();

    // The neighbouring float on the side of zero, so one rounding step separates it from the
    // limit. The limit value itself already belongs to the linear case, and likewise its negative
    // counterpart to the opposite case.
    const float insideEqual = std::nextafter(kSlerpEqualLimit, 0.0f);
    const float outsideEqual = kSlerpEqualLimit;
    const float insideOpposite = std::nextafter(kSlerpOppositeLimit, 0.0f);
    const float outsideOpposite = kSlerpOppositeLimit;

    // Exact references: interpolating (0, 0, sin θ/2, cos θ/2) from the identity turns by
    // t·θ; the linear case is the straight blend; the opposite case turns q1 towards its
    // perpendicular by t·π/2.
    auto turned = [](float c, double t) {
        // The angle between the two quaternions is half the angle of the rotation. For a 90° turn
        // c is cos 45°, so t = 0.5 gives sin and cos of 22.5°, which is a turn by 45°.
        const double half = std::acos(static_cast<double>(c));
        return Quaternion(0, 0, static_cast<float>(std::sin(t * half)),
                          static_cast<float>(std::cos(t * half)));
    };
    auto blended = [](const Quaternion& a, const Quaternion& b, double t) {
        return Quaternion(static_cast<float>(a.x * (1 - t) + b.x * t),
                          static_cast<float>(a.y * (1 - t) + b.y * t),
                          static_cast<float>(a.z * (1 - t) + b.z * t),
                          static_cast<float>(a.w * (1 - t) + b.w * t));
    };
    // At t = 0.5 the turn towards the perpendicular is π/4, where q and the perpendicular both
    // have the weight sin(π/4) = cos(π/4).
    const Quaternion oppositeHalf = (q + perpendicular) * static_cast<float>(kHalfSqrt2);

    const SlerpCaseRow rows[] = {
        {"q with q, t 0", q, q, 0.0f, SlerpCase::Linear, q, 0, 1e-6},
        {"q with q, t 0.5", q, q, 0.5f, SlerpCase::Linear, q, 1e-7, 1e-6},
        {"q with q, t 1", q, q, 1.0f, SlerpCase::Linear, q, 0, 1e-6},
        {"q with -q, t 0", q, minusQ, 0.0f, SlerpCase::Opposite, q, 1e-7, 1e-6},
        {"q with -q, t 0.5", q, minusQ, 0.5f, SlerpCase::Opposite, oppositeHalf, 1e-6, 1e-6},
        {"q with -q, t 1", q, minusQ, 1.0f, SlerpCase::Opposite, perpendicular, 1e-7, 1e-6},
        {"90° keys, t 0", identity, quarterZ, 0.0f, SlerpCase::Spherical, identity, 1e-7, 1e-6},
        {"90° keys, t 0.5", identity, quarterZ, 0.5f, SlerpCase::Spherical,
         AboutZ(std::numbers::pi / 4), 1e-6, 1e-6},
        {"90° keys, t 1", identity, quarterZ, 1.0f, SlerpCase::Spherical, quarterZ, 1e-6, 1e-6},
        {"two 90° keys, t 0.5", quarterX, quarterZ, 0.5f, SlerpCase::Spherical,
         Quaternion::Normalize(quarterX + quarterZ), 1e-6, 1e-6},
        {"c just inside +0.999999", identity, WithDotToIdentity(insideEqual), 0.5f,
         SlerpCase::Spherical, turned(insideEqual, 0.5), 1e-6, 1e-6},
        {"c at +0.999999", identity, WithDotToIdentity(outsideEqual), 0.5f, SlerpCase::Linear,
         blended(identity, WithDotToIdentity(outsideEqual), 0.5), 1e-7, 1e-6},
        // Just inside the opposite limit sin Ω is about 0.0014, so the float rounding of
        // Ω is magnified about 700 times.
        {"c just inside -0.999999", identity, WithDotToIdentity(insideOpposite), 0.25f,
         SlerpCase::Spherical, turned(insideOpposite, 0.25), 2e-4, 2e-4},
        {"c at -0.999999, t 0", identity, WithDotToIdentity(outsideOpposite), 0.0f,
         SlerpCase::Opposite, identity, 1e-7, 1e-6},
        {"c at -0.999999, t 1", identity, WithDotToIdentity(outsideOpposite), 1.0f,
         SlerpCase::Opposite, Quaternion(0, 0, -1, 0), 1e-7, 1e-6},
        {"c at -0.999999, t 0.5", identity, WithDotToIdentity(outsideOpposite), 0.5f,
         SlerpCase::Opposite, Quaternion(0, 0, -kHalfSqrt2, kHalfSqrt2), 1e-6, 1e-6},
        {"linear case is not renormalised", Quaternion(0, 0, 0, 2), Quaternion(0, 0, 0, 2), 0.5f,
         SlerpCase::Linear, Quaternion(0, 0, 0, 2), 0, -1},
    };
    for (const SlerpCaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The value alone would not settle the case: at c = 0.999999 and t = 0.5 a straight blend
        // is only about 2.5e-7 short of unit length, within the 1e-6 allowed for the spherical
        // row.
        EXPECT_EQ(Quaternion::PrepareSlerp(row.q1, row.q2).kind, row.kind);
        const Quaternion result = Quaternion::Slerp(row.q1, row.q2, row.t);
        ExpectNear(result, row.expected, row.tolerance);
        // The row with keys of length 2 has a dot of 4, lands in the linear case and must keep its
        // length 2, so its negative value skips this check.
        if (row.unitTolerance >= 0) {
            EXPECT_NEAR(Quaternion::Length(result), 1.0, row.unitTolerance);
        }
    }
}

TEST(QuaternionSlerpTest, OppositeCaseEndsAtThePerpendicularWhateverQ2Is) {
    const Quaternion q1(0.1f, 0.7f, -0.1f, -0.7f);  // length 1, q2 = -q1 and a near copy
    // For this q1 it is (-0.7, 0.1, 0.7, -0.1). Nearly opposite keys leave no usable plane between
    // them, so the path is defined from q1 alone.
    const Quaternion perpendicular(-q1.y, q1.x, -q1.w, q1.z);
    for (const Quaternion& q2 : {q1 * -1.0f, Quaternion(-0.1f, -0.7f, 0.1000001f, 0.7f)}) {
        ASSERT_EQ(Quaternion::PrepareSlerp(q1, q2).kind, SlerpCase::Opposite);
        ExpectNear(Quaternion::Slerp(q1, q2, 0.0f), q1, 1e-7);
        // At t = 1 the result is not q2: callers cannot count on reaching the second key when the
        // keys are opposite.
        ExpectNear(Quaternion::Slerp(q1, q2, 1.0f), perpendicular, 1e-7);
    }
}

TEST(QuaternionSlerpTest, NoShortestPathFlip) {
    // q2 and -q2 are one rotation, but the second is reached the long way round.
    const Quaternion q2 = AboutZ(std::numbers::pi / 2);
    const Quaternion shortWay = Quaternion::Slerp(Quaternion::Identity(), q2, 0.5f);
    // The dot with the identity is about -0.707, far from the opposite limit, so this pair stays
    // in the spherical case. Negating q2 whenever the dot is negative would make both results
    // equal.
    const Quaternion longWay = Quaternion::Slerp(Quaternion::Identity(), q2 * -1.0f, 0.5f);
    ExpectNear(shortWay, AboutZ(std::numbers::pi / 4), 1e-6);
    // -q2 is the turn by π/2 - 2π; halfway is the turn by π/4 - π.
    ExpectNear(longWay, AboutZ(std::numbers::pi / 4 - std::numbers::pi), 1e-6);
}

TEST(QuaternionSlerpTest, PreparedIntervalGivesTheSameValues) {
    // A fixed seed repeats the same sequence of random numbers on each run.
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) {
        const Quaternion a = RandomRotation(random);
        const Quaternion b = RandomRotation(random);
        // Prepared once for the pair and used for four values of t, so it must not depend on t.
        const SlerpInterval interval = Quaternion::PrepareSlerp(a, b);
        for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
            const Quaternion direct = Quaternion::Slerp(a, b, t);
            const Quaternion prepared = Quaternion::SlerpPrepared(a, b, interval, t);
            // Compared without tolerance: preparing ahead has to give the same floats as the
            // direct call, not merely close ones.
            EXPECT_EQ(direct.x, prepared.x);
            EXPECT_EQ(direct.y, prepared.y);
            EXPECT_EQ(direct.z, prepared.z);
            EXPECT_EQ(direct.w, prepared.w);
        }
    }
}

}  // namespace
