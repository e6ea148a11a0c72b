// The exact orientation and in-circle tests against 128-bit integer arithmetic on float
// grids, at scales from the subnormals to near the float maximum, and on hand-made
// near-degenerate cases where the plain double formula gives the wrong sign.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/tri_vector2.h"

namespace {

using Int128 = __int128;

struct GridPoint {
    int64_t x;
    int64_t y;
};

int SignOf(Int128 v) {
    return (v > 0) - (v < 0);
}

// The reference signs: the same determinants over integers, below 2^100 for grid
// coordinates under 2^23 in magnitude.
int ReferenceOrientation(GridPoint a, GridPoint b, GridPoint c) {
    return SignOf(Int128{b.x - a.x} * (c.y - a.y) - Int128{b.y - a.y} * (c.x - a.x));
}

int ReferenceInCircle(GridPoint a, GridPoint b, GridPoint c, GridPoint d) {
    const Int128 adx = a.x - d.x, ady = a.y - d.y;
    const Int128 bdx = b.x - d.x, bdy = b.y - d.y;
    const Int128 cdx = c.x - d.x, cdy = c.y - d.y;
    const Int128 alift = adx * adx + ady * ady;
    const Int128 blift = bdx * bdx + bdy * bdy;
    const Int128 clift = cdx * cdx + cdy * cdy;
    return SignOf(alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
                  clift * (adx * bdy - bdx * ady));
}

// The determinants as a plain double evaluation would give them.
double PlainOrientation(const TriVector2& a, const TriVector2& b, const TriVector2& c) {
    return (double{a.x} - c.x) * (double{b.y} - c.y) - (double{a.y} - c.y) * (double{b.x} - c.x);
}

double PlainInCircle(const TriVector2& a, const TriVector2& b, const TriVector2& c,
                     const TriVector2& d) {
    const double adx = double{a.x} - d.x, ady = double{a.y} - d.y;
    const double bdx = double{b.x} - d.x, bdy = double{b.y} - d.y;
    const double cdx = double{c.x} - d.x, cdy = double{c.y} - d.y;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    return alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) +
           clift * (adx * bdy - bdx * ady);
}

int SignOf(double v) {
    return (v > 0) - (v < 0);
}

// Grid point k as the float k × 2^scale (exact: |k| < 2^24, and the scales used keep
// every value a finite float).
TriVector2 ToFloat(GridPoint p, int scale) {
    return TriVector2(std::ldexp(static_cast<float>(p.x), scale),
                      std::ldexp(static_cast<float>(p.y), scale));
}

// Point sets that are often degenerate or nearly so: random points, points on the lines
// through two others (give or take one grid step), and points on circles of integer
// radius through lattice points.
class GridCases {
  public:
    explicit GridCases(uint32_t seed) : random_(seed) {}

    GridPoint Uniform(int64_t range) {
        std::uniform_int_distribution<int64_t> d(-range, range);
        return {d(random_), d(random_)};
    }

    // A point on the line a → b at a rational step (exact on the grid when the step
    // divides the difference), nudged by −1, 0 or +1 unit.
    GridPoint NearLine(GridPoint a, GridPoint b) {
        std::uniform_int_distribution<int> t(-3, 3);
        std::uniform_int_distribution<int> nudge(-1, 1);
        const int64_t k = t(random_);
        return {a.x + k * (b.x - a.x) / 2 + nudge(random_), a.y + k * (b.y - a.y) / 2};
    }

    // Four lattice points on one circle (centre c, squared radius 5^2 · 13^2 · m^2 has
    // many lattice representations), the last possibly moved one unit.
    std::vector<GridPoint> OnCircle(int64_t centreRange) {
        static const GridPoint kOffsets[] = {
            {65, 0},  {63, 16},  {60, 25},  {56, 33},  {52, 39},  {39, 52},   {33, 56},
            {25, 60}, {16, 63},  {0, 65},   {-16, 63}, {-33, 56}, {-39, -52}, {-60, -25},
            {-65, 0}, {63, -16}, {56, -33}, {-52, 39}, {0, -65},  {25, -60}};
        std::uniform_int_distribution<size_t> pick(0, std::size(kOffsets) - 1);
        std::uniform_int_distribution<int64_t> scale(1, 1000);
        std::uniform_int_distribution<int> nudge(-1, 1);
        const GridPoint centre = Uniform(centreRange);
        const int64_t m = scale(random_);
        std::vector<GridPoint> points;
        for (int i = 0; i < 4; ++i) {
            const GridPoint o = kOffsets[pick(random_)];
            points.push_back({centre.x + o.x * m, centre.y + o.y * m});
        }
        points[3].x += nudge(random_);
        return points;
    }

  private:
    std::mt19937 random_;
};

constexpr int kScales[] = {0, -20, -140, 100};

}  // namespace

TEST(ExactPredicatesTest, OrientationAgreesWithIntegerArithmeticOnFloatGrids) {
    GridCases cases(11);
    int zeros = 0;
    for (int i = 0; i < 20000; ++i) {
        const int64_t range = i % 2 == 0 ? (int64_t{1} << 22) : 40;
        const GridPoint a = cases.Uniform(range);
        const GridPoint b = cases.Uniform(range);
        const GridPoint c = i % 3 == 0 ? cases.Uniform(range) : cases.NearLine(a, b);
        const int expected = ReferenceOrientation(a, b, c);
        zeros += expected == 0;
        for (int scale : kScales) {
            ASSERT_EQ(OrientationSign(ToFloat(a, scale), ToFloat(b, scale), ToFloat(c, scale)),
                      expected)
                << "case " << i << " scale " << scale;
        }
    }
    EXPECT_GT(zeros, 2000);  // the degenerate answers are exercised, not only the easy ones
}

TEST(ExactPredicatesTest, InCircleAgreesWithIntegerArithmeticOnFloatGrids) {
    GridCases cases(23);
    int zeros = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<GridPoint> p;
        if (i % 2 == 0) {
            p = cases.OnCircle(i % 4 == 0 ? (int64_t{1} << 22) : 100);
        } else {
            const int64_t range = i % 4 == 1 ? (int64_t{1} << 22) : 6;
            p = {cases.Uniform(range), cases.Uniform(range), cases.Uniform(range),
                 cases.Uniform(range)};
        }
        const int expected = ReferenceInCircle(p[0], p[1], p[2], p[3]);
        zeros += expected == 0;
        for (int scale : kScales) {
            ASSERT_EQ(InCircleSign(ToFloat(p[0], scale), ToFloat(p[1], scale), ToFloat(p[2], scale),
                                   ToFloat(p[3], scale)),
                      expected)
                << "case " << i << " scale " << scale;
        }
    }
    EXPECT_GT(zeros, 2000);
}

TEST(ExactPredicatesTest, NearlyCollinearPointsWhereDoublesGetTheSignWrong) {
    // a and b = −2a lie on a line through the origin; c = a × 2^−shift is exactly on
    // it. Moving c.y one ulp up or down changes the determinant by exactly
    // (bx − ax) × δ = −3 ax δ: the sign is −sign(δ). The determinant's terms are near 1
    // while its true value is near 2^−57, so rounding decides the double evaluation's
    // sign; these two moves are ones where it comes out wrong.
    const float ax = 0x1.3ceb4p-1f;
    const float ay = 0x1.8b529cp-1f;
    const TriVector2 a(ax, ay);
    const TriVector2 b(-2.0f * ax, -2.0f * ay);
    struct Move {
        int shift;
        float direction;
    };
    for (const Move move : {Move{33, 1.0f}, Move{40, -1.0f}}) {
        const TriVector2 onLine(std::ldexp(ax, -move.shift), std::ldexp(ay, -move.shift));
        EXPECT_EQ(OrientationSign(a, b, onLine), 0);
        const TriVector2 c(onLine.x, std::nextafter(onLine.y, move.direction * 1.0f));
        const int expected = move.direction > 0 ? -1 : 1;
        EXPECT_NE(SignOf(PlainOrientation(a, b, c)), expected) << "not a hard case";
        EXPECT_EQ(OrientationSign(a, b, c), expected);
        // Reordering the points permutes the sign as the determinant says.
        EXPECT_EQ(OrientationSign(b, a, c), -expected);
        EXPECT_EQ(OrientationSign(c, a, b), expected);
    }
}

TEST(ExactPredicatesTest, NearlyCocircularPointsWhereDoublesGetTheSignWrong) {
    // Four lattice points on a circle of radius 1185665 (= 5·13·17·29·37); the fourth is
    // moved off it along x by one ulp of 0, the smallest subnormal δ. With centre C and
    // the fourth point at (0, y), |d − C|² − r² = δ² − 2δ·C.x: d is inside exactly when
    // δ and C.x have one sign. a, b, c run counter-clockwise, so inside is +1.
    struct Case {
        TriVector2 a, b, c;
        float y;
        GridPoint centre;
        float delta;
    };
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {{1058471, 1808818},
         {199375, 1491326},
         {419148, -404855},
         1,
         {1008040, 624226},
         -subnormal},
        {{77914, -470844}, {2351450, 26492}, {7130, -250268}, -214608, {1166081, 0}, subnormal},
    };
    constexpr int64_t kRadius = 1185665;
    for (const Case& k : cases) {
        for (const TriVector2& p : {k.a, k.b, k.c, TriVector2(0, k.y)}) {
            const int64_t dx = static_cast<int64_t>(p.x) - k.centre.x;
            const int64_t dy = static_cast<int64_t>(p.y) - k.centre.y;
            ASSERT_EQ(dx * dx + dy * dy, kRadius * kRadius) << "the points are cocircular";
        }
        ASSERT_EQ(OrientationSign(k.a, k.b, k.c), 1);
        EXPECT_EQ(InCircleSign(k.a, k.b, k.c, TriVector2(0, k.y)), 0);

        const TriVector2 d(k.delta, k.y);
        const int expected = (k.delta > 0) == (k.centre.x > 0) ? 1 : -1;
        EXPECT_NE(SignOf(PlainInCircle(k.a, k.b, k.c, d)), expected) << "not a hard case";
        EXPECT_EQ(InCircleSign(k.a, k.b, k.c, d), expected);
        EXPECT_EQ(InCircleSign(k.b, k.a, k.c, d), -expected);  // clockwise flips the sign
    }
}

TEST(ExactPredicatesTest, ExtremeMagnitudesAndNonFiniteInput) {
    // The line through (−M, −M) and (M, M) at the float maximum M, and a point one
    // subnormal right of the origin: the determinant is 2M·δ, far below double's reach
    // from terms of size M².
    const float m = FLT_MAX;
    const float tiny = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(OrientationSign(-m, -m, m, m, tiny, 0.0f), -1);
    EXPECT_EQ(OrientationSign(-m, -m, m, m, 0.0f, tiny), 1);
    EXPECT_EQ(OrientationSign(-m, -m, m, m, -tiny, -tiny), 0);
    EXPECT_EQ(OrientationSign(tiny, 0.0f, 0.0f, tiny, -tiny, 0.0f), 1);

    // The unit circle through (±M-scaled points) and a point just inside / outside.
    EXPECT_EQ(InCircleSign(m, 0.0f, 0.0f, m, -m, 0.0f, 0.0f, std::nextafter(-m, 0.0f)), 1);
    EXPECT_EQ(InCircleSign(m, 0.0f, 0.0f, m, -m, 0.0f, 0.0f, -m), 0);
    EXPECT_EQ(InCircleSign(tiny, 0.0f, 0.0f, tiny, -tiny, 0.0f, 0.0f, 0.0f), 1);
    EXPECT_EQ(InCircleSign(tiny, 0.0f, 0.0f, tiny, -tiny, 0.0f, 0.0f, -tiny), 0);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(OrientationSign(0.0f, 0.0f, 1.0f, 0.0f, inf, 1.0f), 0);
    EXPECT_EQ(OrientationSign(nan, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f), 0);
    EXPECT_EQ(InCircleSign(1.0f, 0.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, nan), 0);
    EXPECT_EQ(InCircleSign(1.0f, 0.0f, 0.0f, inf, -1.0f, 0.0f, 0.0f, 0.0f), 0);
}

TEST(ExactPredicatesTest, OrientationAcrossExponentSpreads) {
    // Three points d × 2^p on one line through the origin, with powers p from 0 to 45: the
    // coordinates' exponents lie from 0 to some 55 apart, on both sides of the spread
    // that 128-bit integers hold. The third point exactly on the line, or moved by a
    // power of two small enough to keep it a float, against the integer reference.
    std::mt19937 random(47);
    std::uniform_int_distribution<int64_t> small(-300, 300);
    std::uniform_int_distribution<int> power(0, 45);
    int zeros = 0, wide = 0;
    for (int i = 0; i < 20000; ++i) {
        const int64_t dx = small(random), dy = small(random);
        const int pa = power(random), pb = power(random), pc = power(random);
        const GridPoint a{dx << pa, dy << pa}, b{dx << pb, dy << pb};
        GridPoint c{dx << pc, dy << pc};
        if (i % 3 != 0) {
            const int shift = std::max(0, pc - 10 + power(random) % 10);
            c.y += (i % 3 == 1 ? 1 : -1) * (int64_t{1} << shift);
        }
        ASSERT_EQ(static_cast<int64_t>(static_cast<float>(c.y)), c.y);
        const int expected = ReferenceOrientation(a, b, c);
        ASSERT_EQ(
            OrientationSign(float(a.x), float(a.y), float(b.x), float(b.y), float(c.x), float(c.y)),
            expected)
            << "case " << i;
        zeros += expected == 0;
        wide += std::max({pa, pb, pc}) - std::min({pa, pb, pc}) > 37;
    }
    EXPECT_GT(zeros, 5000);
    EXPECT_GT(wide, 1000);
}
