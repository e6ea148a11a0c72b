// TriMath and TriVector2: constants, random numbers, the clamped arc functions, the
// accuracy of the polynomial approximations, and the 2D vector's operations.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "camera/delaunay/tri_math.h"
#include "camera/delaunay/tri_vector2.h"
#include "platform/base/random.h"

// Results that float arithmetic fixes bit for bit are compared exactly, while tolerances are kept
// for trigonometric approximations and rounded square roots. The random number test depends on the
// order of its draws, because the calls share one generator that KorvelSrand or a seed argument
// restarts. The approximations run from a table against the double functions of the standard
// library. The vector tests check both what a call returns and what it leaves in a vector changed
// in place.
TEST(TriMathTest, ConstantsFollowFromPiInFloat) {
    const float pi = 4.0f * std::atan(1.0f);
    EXPECT_EQ(TriMath::Pi, pi);
    EXPECT_EQ(TriMath::TwoPi, 2.0f * pi);
    EXPECT_EQ(TriMath::HalfPi, 0.5f * pi);
    const float degToRad = pi / 180.0f;
    EXPECT_EQ(TriMath::DegToRad, degToRad);
    // The reciprocal is taken of the already rounded float. A constant computed as 180 / pi could
    // differ in the last bit and fail this exact comparison.
    EXPECT_EQ(TriMath::RadToDeg, 1.0f / degToRad);
}

TEST(TriMathTest, SignsAndClampedArcFunctions) {
    EXPECT_EQ(TriMath::Sign(-7), -1);
    EXPECT_EQ(TriMath::Sign(0), 0);
    EXPECT_EQ(TriMath::Sign(3), 1);
    EXPECT_EQ(TriMath::Sign(-0.5f), -1.0f);
    EXPECT_EQ(TriMath::Sign(0.0f), 0.0f);
    // Sign has no tolerance around zero: even 1e-30 counts as positive.
    EXPECT_EQ(TriMath::Sign(1e-30f), 1.0f);

    // An argument of 2 lies outside the arcsine's domain, where std::asin gives NaN. The clamp
    // gives the end value instead, as it does for ACos(-3) below.
    EXPECT_EQ(TriMath::ASin(2.0f), TriMath::HalfPi);
    EXPECT_EQ(TriMath::ASin(1.0f), TriMath::HalfPi);
    EXPECT_EQ(TriMath::ASin(-1.0f), -TriMath::HalfPi);
    EXPECT_EQ(TriMath::ACos(-1.0f), TriMath::Pi);
    EXPECT_EQ(TriMath::ACos(-3.0f), TriMath::Pi);
    EXPECT_EQ(TriMath::ACos(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(TriMath::ASin(0.5f), static_cast<float>(std::asin(0.5)));
    EXPECT_FLOAT_EQ(TriMath::ACos(0.5f), static_cast<float>(std::acos(0.5)));
    EXPECT_EQ(TriMath::Sqrt(6.25f), 2.5f);
    EXPECT_EQ(TriMath::FAbs(-2.0f), 2.0f);
}

TEST(TriMathTest, RandomNumbersDrawTheProgramGenerator) {
    // From state 1 the generator gives 41, 18467, 6334.
    KorvelSrand(1);
    // The first draw, 41, maps to 82 / 32767 - 1, about -0.9975. The expected values are worked
    // out in double and rounded to float once, at the end.
    EXPECT_EQ(TriMath::SymmetricRandom(), static_cast<float>(2.0 * 41 / 32767.0 - 1.0));
    EXPECT_EQ(TriMath::UnitRandom(), static_cast<float>(18467 / 32767.0));
    // The third draw gives 10 + 10 * 6334 / 32767, about 11.933. An extra or missing draw in the
    // two calls above would shift this value.
    EXPECT_EQ(TriMath::IntervalRandom(10.0f, 20.0f),
              static_cast<float>(10.0 + 10.0 * 6334 / 32767.0));

    // A seed restarts the sequence: seed 1 (here 1.75, truncated) gives 41 again.
    EXPECT_EQ(TriMath::UnitRandom(1.75f), static_cast<float>(41 / 32767.0));

    // The unseeded draw in between moves the generator on, so equal results show that the seed
    // argument restarts the sequence each time.
    const float first = TriMath::SymmetricRandom(5.0f);
    TriMath::UnitRandom();
    EXPECT_EQ(TriMath::SymmetricRandom(5.0f), first);

    // Both bounds are inclusive: by the formulas above, a draw of 0 lands on the low end and one
    // of 32767 on the high end.
    KorvelSrand(12345);
    for (int i = 0; i < 2000; ++i) {
        const float s = TriMath::SymmetricRandom();
        ASSERT_GE(s, -1.0f);
        ASSERT_LE(s, 1.0f);
        const float u = TriMath::IntervalRandom(-3.0f, 5.0f);
        ASSERT_GE(u, -3.0f);
        ASSERT_LE(u, 5.0f);
    }
    // Seeds beyond the unsigned range saturate instead of converting out of range.
    EXPECT_EQ(TriMath::UnitRandom(1e20f), TriMath::UnitRandom(4294967295.0f));
}

TEST(TriMathTest, ApproximationsStayWithinTheirErrorOverTheirRanges) {
    // Each bound sits just above the approximation's own error: a wrong leading digit in
    // any coefficient pushes the error past it.
    struct Row {
        const char* name;
        float (*approximation)(float);
        // The reference works in double, so its own rounding is negligible beside bounds as small
        // as 1.5e-7.
        double (*reference)(double);
        float low;
        float high;
        double bound;
    };
    const Row rows[] = {
        {"FastSin5", TriMath::FastSin5, [](double x) { return std::sin(x); }, 0, TriMath::HalfPi,
         1.8e-4},
        {"FastSin11", TriMath::FastSin11, [](double x) { return std::sin(x); }, 0, TriMath::HalfPi,
         2.5e-7},
        {"FastCos4", TriMath::FastCos4, [](double x) { return std::cos(x); }, 0, TriMath::HalfPi,
         1.3e-3},
        {"FastCos10", TriMath::FastCos10, [](double x) { return std::cos(x); }, 0, TriMath::HalfPi,
         2e-7},
        {"FastTan5", TriMath::FastTan5, [](double x) { return std::tan(x); }, 0, TriMath::Pi / 4,
         9e-4},
        {"FastTan13", TriMath::FastTan13, [](double x) { return std::tan(x); }, 0, TriMath::Pi / 4,
         2e-7},
        {"FastAsin", TriMath::FastAsin, [](double x) { return std::asin(x); }, 0, 1, 7.5e-5},
        {"FastAcos", TriMath::FastAcos, [](double x) { return std::acos(x); }, 0, 1, 7.5e-5},
        {"FastAtan9", TriMath::FastAtan9, [](double x) { return std::atan(x); }, -1, 1, 1.3e-5},
        {"FastAtan17", TriMath::FastAtan17, [](double x) { return std::atan(x); }, -1, 1, 1.5e-7},
    };
    constexpr int kSamples = 4000;
    for (const Row& row : rows) {
        double worst = 0.0;
        // The loop includes kSamples itself, so both ends of the range are sampled, 4001 points in
        // all.
        for (int i = 0; i <= kSamples; ++i) {
            const float x = row.low + (row.high - row.low) * (static_cast<float>(i) / kSamples);
            // Both functions receive the same float x, widened for the reference, so rounding in
            // the sample position adds nothing to the measured error.
            worst = std::fmax(worst, std::fabs(row.approximation(x) - row.reference(x)));
        }
        // For FastSin5 the worst error must fall between 3.6e-6 and 1.8e-4.
        EXPECT_LT(worst, row.bound) << row.name;
        // A real approximation, not the exact function called through.
        EXPECT_GT(worst, row.bound / 50) << row.name;
    }
}

TEST(TriVector2Test, UnitizeDivisionAndPerpendiculars) {
    TriVector2 v(3.0f, 4.0f);
    // Unitize returns the length from before the scaling, here 5 for the 3-4-5 triangle.
    EXPECT_EQ(v.Unitize(), 5.0f);
    EXPECT_EQ(v, TriVector2(0.6f, 0.8f));

    // A vector too short for the default tolerance yields 0 and keeps its components, so callers
    // can tell it was not normalized.
    TriVector2 tiny(1e-7f, 0.0f);
    EXPECT_EQ(tiny.Unitize(), 0.0f);
    EXPECT_EQ(tiny, TriVector2(1e-7f, 0.0f));
    // With a power of two the square, the root and the reciprocal are all exact, so the result can
    // be compared with UNIT_X without rounding.
    const float justAboveLength = std::ldexp(1.0f, -18);  // 3.8e-6, a power of two
    TriVector2 justAbove(justAboveLength, 0.0f);
    EXPECT_EQ(justAbove.Unitize(1e-6f), justAboveLength);
    EXPECT_EQ(justAbove, TriVector2::UNIT_X);

    // Dividing by zero fills both components with FLT_MAX, not infinity.
    EXPECT_EQ(TriVector2(1.0f, 2.0f) / 0.0f, TriVector2(FLT_MAX, FLT_MAX));
    EXPECT_EQ(TriVector2(1.0f, 2.0f) / 0.0f, TriVector2(3.4028235e38f, 3.4028235e38f));
    TriVector2 inPlace(1.0f, 2.0f);
    inPlace /= 0.0f;
    EXPECT_EQ(inPlace, TriVector2(FLT_MAX, FLT_MAX));
    // Division multiplies by the reciprocal: 1 / 3 taken once, in float.
    EXPECT_EQ(TriVector2(3.0f, 6.0f) / 3.0f,
              TriVector2(3.0f * (1.0f / 3.0f), 6.0f * (1.0f / 3.0f)));

    // Perp turns (x, y) into (y, -x), a clockwise quarter turn. UnitPerp also scales to length
    // one: (0, 5) becomes (5, 0), then (1, 0).
    EXPECT_EQ(TriVector2(1.0f, 0.0f).Perp(), TriVector2(0.0f, -1.0f));
    EXPECT_EQ(TriVector2(0.0f, 5.0f).UnitPerp(), TriVector2::UNIT_X);
    EXPECT_EQ(TriVector2(2.0f, 3.0f).Dot(TriVector2(-1.0f, 4.0f)), 10.0f);
    EXPECT_EQ(TriVector2(6.0f, 8.0f).Length(), 10.0f);
}

TEST(TriVector2Test, ArithmeticIndexingAndConstants) {
    const TriVector2 a(1.0f, -2.0f);
    const TriVector2 b(0.5f, 4.0f);
    EXPECT_EQ(a + b, TriVector2(1.5f, 2.0f));
    EXPECT_EQ(a - b, TriVector2(0.5f, -6.0f));
    EXPECT_EQ(-a, TriVector2(-1.0f, 2.0f));
    EXPECT_EQ(a * 3.0f, TriVector2(3.0f, -6.0f));
    EXPECT_EQ(3.0f * a, TriVector2(3.0f, -6.0f));
    TriVector2 c = a;
    c += b;
    EXPECT_EQ(c, a + b);
    // These values are exact in binary, so subtracting b restores a without any rounding residue.
    c -= b;
    EXPECT_EQ(c, a);
    c *= 2.0f;
    EXPECT_EQ(c, TriVector2(2.0f, -4.0f));
    // Writing through the index changes the component itself: 0 is x and 1 is y.
    c[0] = 7.0f;
    c[1] = 9.0f;
    EXPECT_EQ(c, TriVector2(7.0f, 9.0f));
    EXPECT_EQ(a[1], -2.0f);
    EXPECT_NE(a, b);
    EXPECT_EQ(TriVector2::ZERO, TriVector2(0.0f, 0.0f));
    EXPECT_EQ(TriVector2::UNIT_X, TriVector2(1.0f, 0.0f));
    EXPECT_EQ(TriVector2::UNIT_Y, TriVector2(0.0f, 1.0f));
}

TEST(TriVector2Test, OrthonormalizeMakesAUnitOrthogonalPair) {
    // The first vector keeps its direction and becomes (1, 0). The second loses its part along it,
    // (2, 5) - 2 * (1, 0) = (0, 5), and is then scaled to (0, 1).
    TriVector2 v[2] = {TriVector2(3.0f, 0.0f), TriVector2(2.0f, 5.0f)};
    TriVector2::Orthonormalize(v);
    EXPECT_EQ(v[0], TriVector2::UNIT_X);
    EXPECT_EQ(v[1], TriVector2::UNIT_Y);

    TriVector2 w[2] = {TriVector2(1.0f, 1.0f), TriVector2(0.0f, 2.0f)};
    TriVector2::Orthonormalize(w);
    EXPECT_NEAR(w[0].Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(w[1].Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(w[0].Dot(w[1]), 0.0f, 1e-6f);
    // Removing (1, 1), the part of (0, 2) along the first vector, leaves (-1, 1), hence the
    // negative x. The roots of one half are not exact in float, so a tolerance is needed.
    EXPECT_NEAR(w[1].x, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(w[1].y, std::sqrt(0.5f), 1e-6f);
}
