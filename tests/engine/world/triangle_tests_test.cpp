// The triangle tests: the cases that pin each step, and random cases against
// double-precision references of their own (the one-sided ray through the plane and
// barycentric coordinates, the exact distance from a point to a triangle, and the
// separating axes of a box and a triangle), leaving out cases within 1e-3 of a boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "engine/world/collision.h"
#include "tests/support/world/world_fixture.h"

namespace {

using TriangleTestsTest = StartedWorldTest;

struct D3 {
    double x, y, z;
};
D3 ToD(const Vec3& v) {
    return {v.x, v.y, v.z};
}
D3 Sub(const D3& a, const D3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 Add(const D3& a, const D3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 Scale(const D3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(const D3& a, const D3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 Cross(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const D3& a) {
    return std::sqrt(Dot(a, a));
}

// Runs the line test as the queries call it: direction and length from the ends.
int32_t LineHits(const Vec3& start, const Vec3& end, const Vec3& a, const Vec3& b, const Vec3& c,
                 float* parameter) {
    const Vec3 along = Vec3Sub(end, start);
    Vec3 direction;
    const float length = Vec3Normalize(&direction, &along);
    return IntersectLineTriangleOneSided(&start, &direction, length, &a, &b, &c, parameter);
}

const Vec3 kA{-1, -1, 0}, kB{1, -1, 0}, kC{0, 1, 0};  // normal +z

TEST_F(TriangleTestsTest, LineCases) {
    struct Case {
        const char* what;
        Vec3 start, end, a, b, c;
        bool hit;
        float parameter;
    };
    const Case cases[] = {
        {"through the front face", {0, 0, 1}, {0, 0, -1}, kA, kB, kC, true, 0.5f},
        {"the same line reversed: a back face", {0, 0, -1}, {0, 0, 1}, kA, kB, kC, false, 0},
        {"the triangle as A, C, B", {0, 0, 1}, {0, 0, -1}, kA, kC, kB, false, 0},
        {"ending exactly on it", {0, 0, 1}, {0, 0, 0}, kA, kB, kC, true, 1.0f},
        {"ending short of it", {0, 0, 1}, {0, 0, 0.001f}, kA, kB, kC, false, 0},
        {"starting on it", {0, 0, 0}, {0, 0, -1}, kA, kB, kC, true, 0.0f},
        {"passing beside it", {2, 0, 1}, {2, 0, -1}, kA, kB, kC, false, 0},
        {"parallel to it", {0, 0, 1}, {1, 0, 1}, kA, kB, kC, false, 0},
        {"a triangle of one point", {0, 0, 1}, {0, 0, -1}, kA, kA, kA, false, 0},
        {"a line of length 0 on it", {0, 0, 0}, {0, 0, 0}, kA, kB, kC, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float parameter = -7.0f;
        EXPECT_EQ(LineHits(c.start, c.end, c.a, c.b, c.c, &parameter), c.hit ? 1 : 0);
        if (c.hit) {
            EXPECT_NEAR(parameter, c.parameter, 1e-6f);
        } else {
            EXPECT_EQ(parameter, -7.0f);  // left alone on a miss
        }
    }
    ErrorRecord error;
    ErrorGet(&error);  // the zero-length line's normalisation
    EXPECT_EQ(error.code, CoreErrorZeroLengthVector);
}

TEST_F(TriangleTestsTest, SphereCases) {
    const Vec3 big[3] = {{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}};
    struct Case {
        const char* what;
        Sphere sphere;
        std::array<Vec3, 3> triangle;
        bool hit;
        float distance;
    };
    // The edge from (-1, 0, 0) to (1, 0, 0) of a triangle reaching to +y: centres at -y
    // lie beyond that edge, in its region.
    const std::array<Vec3, 3> edgeTriangle = {Vec3{-1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 2, 0}};
    const Case cases[] = {
        {"0.5 above a large triangle facing up",
         {{0, 0, 0.5f}, 1},
         {big[0], big[1], big[2]},
         true,
         0.5f},
        {"the same triangle facing down", {{0, 0, 0.5f}, 1}, {big[0], big[2], big[1]}, true, -0.5f},
        {"too far above", {{0, 0, 1.5f}, 1}, {big[0], big[1], big[2]}, false, 0},
        {"1.1 beyond an edge", {{0, -1.1f, 0}, 1}, edgeTriangle, false, 0},
        {"0.9 beyond an edge", {{0, -0.9f, 0}, 1}, edgeTriangle, true, 0},
        {"holding a vertex", {{0, 2.5f, 0.2f}, 1}, edgeTriangle, true, 0.2f},
        {"in a corner region, outside", {{-1.8f, -0.7f, 0}, 1}, edgeTriangle, false, 0},
        {"a triangle of one point", {{0, 0, 0}, 1}, {kA, kA, kA}, false, 0},
        {"beyond the box on one axis", {{0, 0, 5}, 1}, {big[0], big[1], big[2]}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 normal{9, 9, 9};
        float distance = -7.0f;
        EXPECT_EQ(IntersectSphereTriangle(&c.sphere, &c.triangle[0], &c.triangle[1], &c.triangle[2],
                                          &normal, &distance),
                  c.hit ? 1 : 0);
        if (c.hit) {
            EXPECT_NEAR(distance, c.distance, 1e-3f);
        }
    }
    // The normal comes out once the box test is passed, even on a miss in a corner region.
    Vec3 normal{9, 9, 9};
    float distance = 0;
    const Sphere corner{{-1.8f, -0.7f, 0}, 1};
    EXPECT_EQ(IntersectSphereTriangle(&corner, &edgeTriangle[0], &edgeTriangle[1], &edgeTriangle[2],
                                      &normal, &distance),
              0);
    EXPECT_NEAR(normal.z, 1.0f, 1e-3f);
}

TEST_F(TriangleTestsTest, BoxCases) {
    struct Case {
        const char* what;
        BBox box;  // max, then min
        std::array<Vec3, 3> triangle;
        bool hit;
    };
    const std::array<Vec3, 3> slanted = {Vec3{0, 0, 3}, Vec3{3, 0, 0}, Vec3{0, 3, 0}};
    const Case cases[] = {
        {"a vertex inside",
         {{1, 1, 1}, {0, 0, 0}},
         {Vec3{0.5f, 0.5f, 0.5f}, Vec3{5, 5, 5}, Vec3{5, 6, 5}},
         true},
        {"wholly beyond one face",
         {{1, 1, 1}, {0, 0, 0}},
         {Vec3{2, 0, 0}, Vec3{3, 1, 0}, Vec3{2, 1, 1}},
         false},
        {"an edge through the box",
         {{1, 1, 1}, {0, 0, 0}},
         {Vec3{-1, 0.5f, 0.5f}, Vec3{2, 0.5f, 0.5f}, Vec3{2, 5, 5}},
         true},
        {"a large triangle through the middle",
         {{1, 1, 1}, {0, 0, 0}},
         {Vec3{-10, -10, 0.5f}, Vec3{10, -10, 0.5f}, Vec3{0, 10, 0.5f}},
         true},
        // x + y + z = 3 passes the corner (1, 1, 1) of the box [0, 0.9]^3 at distance;
        // every vertex is outside and the plane misses the box: rejected by the edge,
        // corner or diagonal steps.
        {"beside a corner, within the slabs", {{0.9f, 0.9f, 0.9f}, {0, 0, 0}}, slanted, false},
        {"touching that corner's box", {{1.1f, 1.1f, 1.1f}, {0, 0, 0}}, slanted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix cube;
        BBoxUnitCubeMatrix(&cube, &c.box);
        EXPECT_EQ(
            IntersectBoxTriangle(&c.box, &c.triangle[0], &c.triangle[1], &c.triangle[2], &cube),
            c.hit ? 1 : 0);
    }
    // A vertex inside hits before the matrix is looked at.
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    Matrix poisoned{};
    poisoned.right = {NAN, NAN, NAN};
    EXPECT_EQ(IntersectBoxTriangle(&box, &cases[0].triangle[0], &cases[0].triangle[1],
                                   &cases[0].triangle[2], &poisoned),
              1);
}

TEST_F(TriangleTestsTest, CubeParts) {
    const Vec3 centre{0, 0, 0};
    const Vec3 corner{0.6f, 0.6f, 0.6f};
    EXPECT_EQ(CubeEdgeOutcodes(&centre), 0u);
    EXPECT_EQ(CubeCornerOutcodes(&centre), 0u);
    // x + y, x + z and y + z all exceed 1; x + y + z exceeds 1.5.
    EXPECT_EQ(CubeEdgeOutcodes(&corner), 0x001u | 0x010u | 0x100u);
    EXPECT_EQ(CubeCornerOutcodes(&corner), 0x01u);
    const Vec3 far{-0.6f, -0.6f, -0.6f};
    EXPECT_EQ(CubeEdgeOutcodes(&far), 0x008u | 0x080u | 0x800u);
    EXPECT_EQ(CubeCornerOutcodes(&far), 0x80u);
    // The segment from x = 2 to x = -2 along y = z = 0 passes through the +x face.
    const Vec3 p{2, 0, 0}, q{-2, 0, 0};
    EXPECT_EQ(CubeSegmentPointOutcodes(&p, &q, 0.375f, 0x3E), 0u);
    EXPECT_EQ(CubeSegmentTest(&p, &q, 1 | 2), 0);
    // Along y = 2 it passes beside the cube.
    const Vec3 p2{2, 2, 0}, q2{-2, 2, 0};
    EXPECT_EQ(CubeSegmentTest(&p2, &q2, 1 | 2 | 4), 1);
    const Vec3 a{-0.4f, -0.4f, 0}, b{0.4f, -0.4f, 0}, c{0, 0.4f, 0};
    const Vec3 inside{0, 0, 0}, outside{0.3f, 0.3f, 0}, onEdge{0, -0.4f, 0};
    EXPECT_EQ(CubePointInTriangle(&inside, &a, &b, &c), 0);
    EXPECT_EQ(CubePointInTriangle(&inside, &a, &c, &b), 0);  // either winding
    EXPECT_EQ(CubePointInTriangle(&outside, &a, &b, &c), 1);
    EXPECT_EQ(CubePointInTriangle(&onEdge, &a, &b, &c), 0);
}

// Flat boxes (a rectangle, a segment, a point) keep a finite matrix; a rectangle still
// tells a triangle through it from one beside it, and a box of no extent at all still
// finds a vertex in it.
TEST_F(TriangleTestsTest, FlatBoxesGiveFiniteMatricesAndSoundAnswers) {
    struct Case {
        const char* what;
        BBox box;
        std::array<Vec3, 3> through;  // crosses the flat face through its middle
        Vec3 shift;                   // moves the triangle clear of the box
    };
    const Case cases[] = {
        {"flat on z",
         {{1, 1, 0.5f}, {0, 0, 0.5f}},
         {Vec3{-4.5f, -4.5f, -0.5f}, Vec3{5.5f, -4.5f, -0.5f}, Vec3{0.5f, 5.5f, 1.5f}},
         {0, 0, 3}},
        {"flat on x far from the origin",
         {{200, 1, 1}, {200, 0, 0}},
         {Vec3{199, -4.5f, -4.5f}, Vec3{199, 5.5f, -4.5f}, Vec3{201, 0.5f, 5.5f}},
         {3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Matrix cube;
        BBoxUnitCubeMatrix(&cube, &c.box);
        for (const Vec3& row : {cube.right, cube.up, cube.at, cube.pos})
            EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z));
        const std::array<Vec3, 3>& t = c.through;
        EXPECT_EQ(IntersectBoxTriangle(&c.box, &t[0], &t[1], &t[2], &cube), 1);
        const Vec3 beside[3] = {Vec3Add(t[0], c.shift), Vec3Add(t[1], c.shift),
                                Vec3Add(t[2], c.shift)};
        EXPECT_EQ(IntersectBoxTriangle(&c.box, &beside[0], &beside[1], &beside[2], &cube), 0);
    }
    const BBox degenerate[] = {
        {{1, 0.5f, 0.5f}, {0, 0.5f, 0.5f}},        // a segment along x
        {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},  // a point
        {{0, 0, 0}, {1, 1, 1}},                    // inverted
    };
    for (const BBox& box : degenerate) {
        Matrix cube;
        BBoxUnitCubeMatrix(&cube, &box);
        for (const Vec3& row : {cube.right, cube.up, cube.at, cube.pos})
            EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z));
        const Vec3 far[3] = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
        EXPECT_EQ(IntersectBoxTriangle(&box, &far[0], &far[1], &far[2], &cube), 0);
    }
    const BBox point{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    Matrix cube;
    BBoxUnitCubeMatrix(&cube, &point);
    const Vec3 onPoint[3] = {{0.5f, 0.5f, 0.5f}, {6, 5, 5}, {5, 6, 5}};
    EXPECT_EQ(IntersectBoxTriangle(&point, &onPoint[0], &onPoint[1], &onPoint[2], &cube), 1);
}

// --- Random cases against double-precision references -------------------------------

constexpr double kBoundary = 1e-3;

class RandomTriangles {
  public:
    explicit RandomTriangles(uint32_t seed) : engine_(seed) {}
    float Uniform(float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(engine_);
    }
    Vec3 Point(float extent) {
        return {Uniform(-extent, extent), Uniform(-extent, extent), Uniform(-extent, extent)};
    }

  private:
    std::mt19937 engine_;
};

// The smallest distance from p to the segment a..b.
double SegmentDistance(const D3& p, const D3& a, const D3& b) {
    const D3 ab = Sub(b, a);
    double t = Dot(Sub(p, a), ab) / Dot(ab, ab);
    t = std::clamp(t, 0.0, 1.0);
    return Length(Sub(p, Add(a, Scale(ab, t))));
}

// The distance from p to the triangle: to its plane when p projects inside, else to
// the nearest edge.
double TriangleDistance(const D3& p, const D3& a, const D3& b, const D3& c) {
    const D3 n = Cross(Sub(b, a), Sub(c, a));
    const D3 unit = Scale(n, 1.0 / Length(n));
    const double h = Dot(Sub(p, a), unit);
    const D3 q = Sub(p, Scale(unit, h));
    const bool inside = Dot(Cross(Sub(b, a), Sub(q, a)), n) >= 0 &&
                        Dot(Cross(Sub(c, b), Sub(q, b)), n) >= 0 &&
                        Dot(Cross(Sub(a, c), Sub(q, c)), n) >= 0;
    if (inside)
        return std::fabs(h);
    return std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
}

TEST_F(TriangleTestsTest, LineAgainstTheReference) {
    RandomTriangles random(11);
    int hits = 0, misses = 0;
    for (int i = 0; i < 100000; ++i) {
        const Vec3 a = random.Point(1), b = random.Point(1), c = random.Point(1);
        const Vec3 s = random.Point(2), e = random.Point(2);
        const D3 da = ToD(a), db = ToD(b), dc = ToD(c), ds = ToD(s), de = ToD(e);
        const D3 n = Cross(Sub(db, da), Sub(dc, da));
        const D3 d = Sub(de, ds);
        const double facing = -Dot(n, d) / (Length(n) * Length(d));  // > 0: front face
        if (std::fabs(facing) < kBoundary)
            continue;
        bool expected = false;
        double t = 0;
        if (facing > 0) {
            t = Dot(n, Sub(da, ds)) / Dot(n, d);
            const D3 p = Add(ds, Scale(d, t));
            // Barycentric areas, each relative to the whole triangle.
            const double whole = Dot(n, n);
            const double u = Dot(Cross(Sub(dc, db), Sub(p, db)), n) / whole;
            const double v = Dot(Cross(Sub(da, dc), Sub(p, dc)), n) / whole;
            const double w = 1.0 - u - v;
            const double height = Length(n) / std::max({Length(Sub(db, da)), Length(Sub(dc, db)),
                                                        Length(Sub(da, dc))});
            const double margin = std::min({u, v, w}) * height;  // distance to the nearest edge
            const double along = std::min(std::fabs(t), std::fabs(1 - t)) * Length(d);
            if (std::fabs(margin) < kBoundary || along < kBoundary)
                continue;
            expected = margin > 0 && t > 0 && t < 1;
        }
        float parameter = -1;
        const int32_t hit = LineHits(s, e, a, b, c, &parameter);
        ASSERT_EQ(hit, expected ? 1 : 0) << i;
        if (expected) {
            EXPECT_NEAR(parameter, t, 1e-4) << i;
            ++hits;
        } else {
            ++misses;
        }
    }
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

TEST_F(TriangleTestsTest, SphereAgainstTheReference) {
    RandomTriangles random(12);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const Vec3 a = random.Point(0.5f), b = random.Point(0.5f), c = random.Point(0.5f);
        const Sphere sphere{random.Point(1.0f), random.Uniform(0.05f, 0.8f)};
        const D3 da = ToD(a), db = ToD(b), dc = ToD(c), centre = ToD(sphere.centre);
        const D3 n = Cross(Sub(db, da), Sub(dc, da));
        if (Length(n) < kBoundary)
            continue;
        const double distance = TriangleDistance(centre, da, db, dc);
        if (std::fabs(distance - sphere.radius) < kBoundary)
            continue;
        const bool expected = distance < sphere.radius;
        Vec3 normal;
        float signedDistance = 0;
        ASSERT_EQ(IntersectSphereTriangle(&sphere, &a, &b, &c, &normal, &signedDistance),
                  expected ? 1 : 0)
            << i;
        if (expected) {
            const double reference = Dot(Sub(centre, da), Scale(n, 1.0 / Length(n)));
            EXPECT_NEAR(signedDistance, reference, 1e-3) << i;
            ++hits;
        } else {
            ++misses;
        }
    }
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

// The separation of a box and a triangle along the 13 axes of the separating-axis
// theorem, in length units: positive when some axis separates them (the largest gap),
// negative when they overlap (the smallest overlap).
double BoxTriangleSeparation(const D3& lo, const D3& hi, const D3 t[3]) {
    const D3 centre = Scale(Add(lo, hi), 0.5), half = Scale(Sub(hi, lo), 0.5);
    D3 v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = Sub(t[i], centre);
    const D3 edges[3] = {Sub(v[1], v[0]), Sub(v[2], v[1]), Sub(v[0], v[2])};
    const D3 boxAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<D3> axes(boxAxes, boxAxes + 3);
    axes.push_back(Cross(edges[0], edges[1]));
    for (const D3& e : edges) {
        for (const D3& f : boxAxes)
            axes.push_back(Cross(e, f));
    }
    double separation = -1e30;
    for (const D3& axis : axes) {
        const double length = Length(axis);
        if (length < 1e-9)
            continue;
        const D3 u = Scale(axis, 1.0 / length);
        const double p0 = Dot(v[0], u), p1 = Dot(v[1], u), p2 = Dot(v[2], u);
        const double radius =
            half.x * std::fabs(u.x) + half.y * std::fabs(u.y) + half.z * std::fabs(u.z);
        const double gap =
            std::max(std::min({p0, p1, p2}) - radius, -radius - std::max({p0, p1, p2}));
        separation = std::max(separation, gap);
    }
    return separation;
}

TEST_F(TriangleTestsTest, BoxAgainstTheReference) {
    RandomTriangles random(13);
    int hits = 0, misses = 0;
    for (int i = 0; i < 20000; ++i) {
        const Vec3 t[3] = {random.Point(1), random.Point(1), random.Point(1)};
        const Vec3 p = random.Point(1), q = random.Point(1);
        BBox box;
        box.max = {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)};
        box.min = {std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)};
        if (box.max.x - box.min.x < 0.05f || box.max.y - box.min.y < 0.05f ||
            box.max.z - box.min.z < 0.05f) {
            continue;
        }
        const D3 dt[3] = {ToD(t[0]), ToD(t[1]), ToD(t[2])};
        const double separation = BoxTriangleSeparation(ToD(box.min), ToD(box.max), dt);
        if (std::fabs(separation) < kBoundary)
            continue;
        const bool expected = separation < 0;
        Matrix cube;
        BBoxUnitCubeMatrix(&cube, &box);
        ASSERT_EQ(IntersectBoxTriangle(&box, &t[0], &t[1], &t[2], &cube), expected ? 1 : 0) << i;
        (expected ? hits : misses)++;
    }
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

}  // namespace
