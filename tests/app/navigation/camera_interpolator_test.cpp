// Camera poses and the pose interpolator: pose arithmetic, the blends for one, two and
// three samples, collinear and repeated samples, thin triangles and points the tolerant
// triangle test misses, a property test against the test's own convex hull, copies and
// moves; and the scene calls of ApplyTo, ReadFrom and DebugDraw through a recording
// CameraSceneAccess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/camera_interpolator.h"
#include "app/navigation/camera_pose.h"
#include "app/navigation/camera_scene_access.h"
#include "camera/delaunay/exact_predicates.h"
#include "zeblibs/3d/vector2.h"
#include "zeblibs/3d/vector3.h"

namespace {

// Takes the position first, then the three angles, and stores them as given; an angle such as 360
// or -340 must stay as it is, since the arithmetic tests compare unwrapped values.
CameraPose Pose(float px, float py, float pz, float ax, float ay, float az) {
    CameraPose pose;
    pose.SetPosition({px, py, pz});
    pose.SetAngles(ax, ay, az);
    return pose;
}

// A pose whose six values follow from the sample position by an affine map, so that any
// blend of such poses is the pose of the blended position.
CameraPose PoseAt(float x, float y) {
    // The constant in x + 1 survives a blend only because the weights sum to 1: halves of
    // PoseAt(0, 0) and PoseAt(100, 0) give a second angle of 0.5 + 50.5 = 51, which is 50 + 1.
    return Pose(x, y, 0.5f * x - y, 2.0f * y, x + 1.0f, -x - y);
}

// Uses EXPECT rather than ASSERT, so one bad pose reports every differing component. The tolerance
// is absolute and shared by coordinates and angles.
void ExpectPoseNear(const CameraPose& actual, const CameraPose& expected, float tolerance,
                    const std::string& what) {
    EXPECT_NEAR(actual.Position().x, expected.Position().x, tolerance) << what;
    EXPECT_NEAR(actual.Position().y, expected.Position().y, tolerance) << what;
    EXPECT_NEAR(actual.Position().z, expected.Position().z, tolerance) << what;
    EXPECT_NEAR(actual.AngleX(), expected.AngleX(), tolerance) << what;
    EXPECT_NEAR(actual.AngleY(), expected.AngleY(), tolerance) << what;
    EXPECT_NEAR(actual.AngleZ(), expected.AngleZ(), tolerance) << what;
}

void ExpectSamePose(const CameraPose& actual, const CameraPose& expected, const std::string& what) {
    // EXPECT_NEAR accepts a difference equal to its bound, so a tolerance of 0 demands equal
    // values while still treating 0 and -0 as the same. A NaN component fails.
    ExpectPoseNear(actual, expected, 0.0f, what);
}

// Component-wise a × wa + b × wb + c × wc, computed here in double.
CameraPose Blend(const std::vector<std::pair<CameraPose, double>>& terms) {
    // Sums in double and rounds to float once, at the end, so the expected value carries less
    // rounding error than the float blend under test. The weights are used as given; callers pass
    // weights that sum to 1.
    double v[6] = {};
    for (const auto& [pose, w] : terms) {
        const double values[6] = {pose.Position().x, pose.Position().y, pose.Position().z,
                                  pose.AngleX(),     pose.AngleY(),     pose.AngleZ()};
        for (int i = 0; i < 6; ++i)
            v[i] += values[i] * w;
    }
    return Pose(float(v[0]), float(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5]));
}

// Rebuild comes after the last AddSample because samples added later belong to no triangle until
// the next rebuild. With one or two samples the triangulation stays null and Evaluate works from
// the samples directly.
CameraInterpolator WithSamples(const std::vector<std::pair<Vector3, CameraPose>>& samples) {
    CameraInterpolator interpolator;
    for (const auto& [position, pose] : samples)
        interpolator.AddSample(position, pose, 1.0f);
    interpolator.Rebuild();
    return interpolator;
}

// Samples at the given (x, y) with the poses PoseAt(x, y).
CameraInterpolator WithAffineSamples(const std::vector<Vector2>& positions) {
    std::vector<std::pair<Vector3, CameraPose>> samples;
    // The constant z of 3 has no counterpart in PoseAt, so it must not show up in an evaluated
    // pose.
    for (const Vector2& p : positions)
        samples.push_back({Vector3(p.x, p.y, 3.0f), PoseAt(p.x, p.y)});
    return WithSamples(samples);
}

TEST(CameraPose, StartsAtZeroAndComputesComponentWise) {
    const CameraPose zero;
    ExpectSamePose(zero, Pose(0, 0, 0, 0, 0, 0), "new pose");

    const CameraPose a = Pose(1, 2, 3, 10, 20, 30);
    // These numbers and their sums, halves and quarters are exact in binary floating point, which
    // is what lets the checks below use zero tolerance. 10 + 350 must stay 360 and 10 - 350 must
    // stay -340.
    const CameraPose b = Pose(-4, 0.5f, 8, 350, -20, 1);
    EXPECT_EQ(a.AngleX(), 10.0f);
    EXPECT_EQ(a.AngleY(), 20.0f);
    EXPECT_EQ(a.AngleZ(), 30.0f);
    ExpectSamePose(a + b, Pose(-3, 2.5f, 11, 360, 0, 31), "a + b");
    CameraPose c = a;
    c -= b;
    ExpectSamePose(c, Pose(5, 1.5f, -5, -340, 40, 29), "a - b");
    ExpectSamePose(a * 0.5f, Pose(0.5f, 1, 1.5f, 5, 10, 15), "a * 0.5");
    c = a;
    c *= -2.0f;
    ExpectSamePose(c, Pose(-2, -4, -6, -20, -40, -60), "a *= -2");
    c = a;
    c /= 4.0f;
    ExpectSamePose(c, Pose(0.25f, 0.5f, 0.75f, 2.5f, 5, 7.5f), "a /= 4");
    // No wrap-around: 10 and 350 degrees blend to 180.
    ExpectSamePose(Pose(0, 0, 0, 10, 0, 0) * 0.5f + Pose(0, 0, 0, 350, 0, 0) * 0.5f,
                   Pose(0, 0, 0, 180, 0, 0), "angle blend");
}

TEST(CameraInterpolator, NoSampleFailsAndOneSampleGivesItsPose) {
    CameraInterpolator interpolator;
    // A recognisable value that no sample holds: if a failing Evaluate wrote to its output, even a
    // zero pose, the comparison would show it.
    const CameraPose untouched = Pose(7, 7, 7, 7, 7, 7);
    CameraPose out = untouched;
    EXPECT_FALSE(interpolator.Evaluate({1, 2, 3}, out));
    ExpectSamePose(out, untouched, "no sample");

    const CameraPose only = Pose(1, 2, 3, 4, 5, 6);
    interpolator.AddSample({50, 50, 0}, only, 1.0f);
    interpolator.Rebuild();
    // One sample needs no triangulation, so the pointer stays null even after Rebuild.
    EXPECT_EQ(interpolator.Triangulation(), nullptr);
    // The second point is a million units away and must still get the pose unchanged: with one
    // sample, distance plays no part.
    for (const Vector3& p : {Vector3(50, 50, 0), Vector3(-1e6f, 3, 9)}) {
        out = untouched;
        EXPECT_TRUE(interpolator.Evaluate(p, out));
        ExpectSamePose(out, only, "one sample");
    }
}

TEST(CameraInterpolator, SamplesOfWeightZeroOrNaNAreIgnored) {
    CameraInterpolator interpolator;
    // Both signs of zero are dropped, as is NaN, whether the sample arrives as separate arguments
    // or as a CameraSample.
    interpolator.AddSample({0, 0, 0}, Pose(1, 1, 1, 1, 1, 1), 0.0f);
    interpolator.AddSample({0, 0, 0}, Pose(1, 1, 1, 1, 1, 1), -0.0f);
    interpolator.AddSample(CameraSample({0, 0, 0}, CameraPose(), std::nanf("")));
    EXPECT_EQ(interpolator.SampleCount(), 0);
    // Negative and infinite weights are kept, so the filter is not a test for weight > 0. These
    // two are the ones counted below.
    interpolator.AddSample(CameraSample({0, 0, 0}, CameraPose(), -0.5f));
    interpolator.AddSample({1, 0, 0}, CameraPose(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(interpolator.SampleCount(), 2);
}

TEST(CameraInterpolator, TwoSamplesBlendAlongTheirSegment) {
    const CameraPose first = Pose(0, 0, 10, 0, -10, 20);
    const CameraPose second = Pose(100, 0, 30, 90, 10, -20);
    // The samples differ in z (5 and -5), yet the blend parameter must come from x and y alone.
    const CameraInterpolator interpolator =
        WithSamples({{{0, 0, 5}, first}, {{100, 0, -5}, second}});
    EXPECT_EQ(interpolator.Triangulation(), nullptr);
    struct Case {
        Vector3 point;
        CameraPose expected;
    };
    // t is the projection onto the segment, clamped to 0..1. For (25, -1): 25 * 100 / 100² = 0.25,
    // so z = 10 + 0.25 * 20 = 15 and the angles are 22.5, -10 + 5 = -5 and 20 - 10 = 10.
    const std::vector<Case> cases = {
        {{50, 30, 0}, Pose(50, 0, 20, 45, 0, 0)},  // half way, beside the segment
        {{-20, 0, 0}, first},                      // before the first: t = 0
        {{0, 0, 0}, first},
        {{130, -40, 0}, second},                         // beyond the second: t = 1
        {{25, -1, 99}, Pose(25, 0, 15, 22.5f, -5, 10)},  // z plays no part
    };
    for (const Case& c : cases) {
        CameraPose out;
        ASSERT_TRUE(interpolator.Evaluate(c.point, out));
        ExpectPoseNear(out, c.expected, 1e-4f,
                       "at " + std::to_string(c.point.x) + ", " + std::to_string(c.point.y));
    }
}

TEST(CameraInterpolator, ThreeSamplesBlendInsideAndAlongTheNearestHullEdgeOutside) {
    // The corners run counterclockwise, so the signed areas below are positive and b → c has its
    // outside towards (+, +).
    const Vector3 a(0, 0, 0), b(100, 0, 0), c(20, 80, 0);
    const CameraPose poseA = Pose(1, 2, 3, 0, -10, 20);
    const CameraPose poseB = Pose(-5, 40, 0, 90, 0, 0);
    const CameraPose poseC = Pose(10, 10, 60, 45, 180, -90);
    const CameraInterpolator interpolator = WithSamples({{a, poseA}, {b, poseB}, {c, poseC}});
    ASSERT_NE(interpolator.Triangulation(), nullptr);
    ASSERT_EQ(interpolator.Triangulation()->GetTriangleQuantity(), 1);

    CameraPose out;
    ASSERT_TRUE(interpolator.Evaluate(a, out));
    ExpectPoseNear(out, poseA, 1e-4f, "at a");
    ASSERT_TRUE(interpolator.Evaluate(b, out));
    ExpectPoseNear(out, poseB, 1e-4f, "at b");
    // The z of -7 differs from the sample's 0 and must not disturb the match at the corner.
    ASSERT_TRUE(interpolator.Evaluate({20, 80, -7}, out));
    ExpectPoseNear(out, poseC, 1e-4f, "at c");

    // Inside: the barycentric weights from areas, in double.
    const double px = 40, py = 20;
    // Twice the signed area of a triangle, positive when its corners run counterclockwise. The
    // factor 2 cancels in the ratios below.
    const auto area = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    // Each weight is the area left when p replaces that corner, over the whole. Here whole = 8000
    // and the parts are 3200, 2800 and 2000, so wa = 0.4, wb = 0.35 and wc = 0.25, which sum to 1.
    const double whole = area(a.x, a.y, b.x, b.y, c.x, c.y);
    const double wa = area(px, py, b.x, b.y, c.x, c.y) / whole;
    const double wb = area(a.x, a.y, px, py, c.x, c.y) / whole;
    const double wc = area(a.x, a.y, b.x, b.y, px, py) / whole;
    ASSERT_TRUE(interpolator.Evaluate({40, 20, 0}, out));
    ExpectPoseNear(out, Blend({{poseA, wa}, {poseB, wb}, {poseC, wc}}), 1e-3f, "inside");

    // Outside, nearest to the edge b → c at a quarter of its way: the point is the foot
    // on that edge moved out along the edge's outward normal (80, 80) / |(80, 80)|.
    const double fx = 100 - 80 * 0.25, fy = 80 * 0.25;
    // The query is (110, 50) and the foot (80, 20). Projected on b → c: (10 * -80 + 50 * 80) /
    // 12800 = 0.25, so b keeps 0.75 and c gets 0.25.
    ASSERT_TRUE(interpolator.Evaluate({float(fx + 30), float(fy + 30), 0}, out));
    ExpectPoseNear(out, Blend({{poseB, 0.75}, {poseC, 0.25}}), 1e-3f, "beside b-c");
    // Below a → b, beyond b: the end b.
    ASSERT_TRUE(interpolator.Evaluate({130, -10, 0}, out));
    // On a → b the projection is 1.3 and clamps to 1; on b → c it is negative and clamps to 0.
    // Both clamps land on b, so it does not matter which edge is picked.
    ExpectPoseNear(out, poseB, 1e-4f, "beyond b");
    // Left of c → a at its middle.
    ASSERT_TRUE(interpolator.Evaluate({10 - 40, 40 + 10, 0}, out));
    // The query (-30, 50) projects on c → a at (1000 + 2400) / 6800 = 0.5, with its foot at (10,
    // 40).
    ExpectPoseNear(out, Blend({{poseC, 0.5}, {poseA, 0.5}}), 1e-3f, "beside c-a");
}

TEST(CameraInterpolator, ThreeOrMoreSamplesWithoutATriangleFail) {
    const CameraPose untouched = Pose(7, 7, 7, 7, 7, 7);
    CameraPose out = untouched;
    const CameraInterpolator collinear =
        WithAffineSamples({{0, 0}, {50, 50}, {100, 100}, {25, 25}});
    // Collinear samples do produce a triangulation object, but one with no triangles. Callers
    // therefore cannot take a non-null pointer to mean that Evaluate will succeed.
    ASSERT_NE(collinear.Triangulation(), nullptr);
    EXPECT_EQ(collinear.Triangulation()->GetTriangleQuantity(), 0);
    // There is no fallback to a segment blend: (10, 10) lies on the common line between two
    // samples and still fails.
    EXPECT_FALSE(collinear.Evaluate({10, 10, 0}, out));
    EXPECT_FALSE(collinear.Evaluate({200, -5, 0}, out));
    const CameraInterpolator onePlace = WithAffineSamples({{5, 5}, {5, 5}, {5, 5}});
    EXPECT_FALSE(onePlace.Evaluate({5, 5, 0}, out));

    // Not rebuilt yet.
    CameraInterpolator unbuilt;
    // Three samples without a Rebuild have no triangles to search, so Evaluate fails although the
    // point lies well inside them.
    for (const Vector2& p : {Vector2(0, 0), Vector2(10, 0), Vector2(0, 10)})
        unbuilt.AddSample({p.x, p.y, 0}, PoseAt(p.x, p.y), 1.0f);
    EXPECT_FALSE(unbuilt.Evaluate({1, 1, 0}, out));
    // The same output went through every failing call above, so this one check covers them
    // together.
    ExpectSamePose(out, untouched, "failed evaluations leave the pose");
}

TEST(CameraInterpolator, ARepeatedPositionIsNeverBlended) {
    std::vector<std::pair<Vector3, CameraPose>> samples = {
        {{0, 0, 0}, Pose(0, 0, 0, 0, 0, 0)},
        {{100, 0, 0}, Pose(100, 0, 0, 0, 0, 0)},
        {{0, 100, 0}, Pose(0, 100, 0, 0, 0, 0)},
        {{0, 0, 50}, Pose(-999, -999, -999, -999, -999, -999)},  // same (x, y) as the first
    };
    // The first sample at a position must win. At (10, 10) the corner at the origin weighs 0.8, so
    // using the fourth sample's -999 there would pull x to about -789 instead of 10.
    const CameraInterpolator interpolator = WithSamples(samples);
    ASSERT_EQ(interpolator.SampleCount(), 4);
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(10, 10, 0), Vector3(-5, -5, 0)}) {
        CameraPose out;
        ASSERT_TRUE(interpolator.Evaluate(p, out));
        // The first three poses equal their positions, so the result reads as the blended point.
        // (-5, -5) lies outside and its nearest hull point is the corner (0, 0), which the max
        // with 0 gives; this shortcut holds only for the query points listed here.
        ExpectPoseNear(out, Pose(std::max(p.x, 0.0f), std::max(p.y, 0.0f), 0, 0, 0, 0), 1e-3f,
                       "near the repeated sample");
    }
}

// The dot products of the edges from (0, 0) are 10000, 5000 and 2500.000001. Float rounds the last
// to 2500, and 10000 * 2500 - 5000² is 0, while the doubled signed area is 100 * 0.001 = 0.1.
// Weights taken from the determinant would divide by zero.
TEST(CameraInterpolator, AThinTriangleStillBlends) {
    // The Gram determinant of this triangle cancels to 0 in float; its signed area does not.
    const CameraInterpolator interpolator = WithAffineSamples({{0, 0}, {100, 0}, {50, 0.001f}});
    ASSERT_EQ(interpolator.Triangulation()->GetTriangleQuantity(), 1);
    CameraPose out;
    ASSERT_TRUE(interpolator.Evaluate({50, 0.0005f, 0}, out));
    ExpectPoseNear(out, PoseAt(50, 0.0005f), 1e-3f, "inside the thin triangle");
    // At x = 30 the upper edge is at 0.001 * 30 / 50 = 0.0006, so this point is still inside,
    // close to the long side.
    ASSERT_TRUE(interpolator.Evaluate({30, 0.0001f, 0}, out));
    ExpectPoseNear(out, PoseAt(30, 0.0001f), 1e-3f, "near its long edge");
}

TEST(CameraInterpolator, APointTheTolerantTestMissesIsFoundByExactSigns) {
    // p lies inside the quadrilateral, by a hair on one side of the inner edge a-b; the
    // tolerant test, rounding, rejects it in both triangles.
    const TriVector2 a(15.3608904f, 58.7418251f), b(92.5274963f, 17.6431141f),
        c(94.4288406f, 72.5205612f), d(25.2728367f, 7.05979919f), p(31.3510246f, 50.2255249f);
    // These assertions guard the premise of the test. If the tolerant check accepted p in either
    // triangle, the search by exact signs would not be needed. Both triangles are passed
    // counterclockwise, hence b, a, d in the second.
    ASSERT_FALSE(Delaunay2D::ContainsPoint(a, b, c, p));
    ASSERT_FALSE(Delaunay2D::ContainsPoint(b, a, d, p));
    // A nonzero sign means p is strictly off the line a-b, so exact arithmetic puts it on one
    // definite side of the edge.
    ASSERT_NE(OrientationSign(a, b, p), 0);
    const CameraInterpolator interpolator =
        WithAffineSamples({{a.x, a.y}, {b.x, b.y}, {c.x, c.y}, {d.x, d.y}});
    ASSERT_EQ(interpolator.Triangulation()->GetTriangleQuantity(), 2);
    CameraPose out;
    ASSERT_TRUE(interpolator.Evaluate({p.x, p.y, 0}, out));
    // The poses are affine in the position, so the right answer does not depend on which of the
    // two triangles supplies the blend.
    ExpectPoseNear(out, PoseAt(p.x, p.y), 1e-3f, "on the inner edge");
}

TEST(CameraInterpolator, AQueryWithoutAPlaceFails) {
    const CameraInterpolator two = WithAffineSamples({{0, 0}, {10, 0}});
    const CameraInterpolator three = WithAffineSamples({{0, 0}, {10, 0}, {0, 10}});
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // A NaN or infinity in x or y must fail both on the segment path with two samples and on the
    // triangle path with three. The cases put the bad value in x, in y and in both.
    for (const Vector3& p : {Vector3(nan, 1, 0), Vector3(1, inf, 0), Vector3(-inf, nan, 0)}) {
        CameraPose out;
        EXPECT_FALSE(two.Evaluate(p, out));
        EXPECT_FALSE(three.Evaluate(p, out));
    }
    CameraPose out;
    EXPECT_TRUE(three.Evaluate({1, 1, std::nanf("")}, out));  // z plays no part
}

// The convex hull of the points, counterclockwise, by the monotone chain in double.
std::vector<Vector2> ConvexHull(std::vector<Vector2> points) {
    // The chain needs its points from left to right, with ties in x broken by y; this also puts
    // equal points next to each other.
    std::sort(points.begin(), points.end(), [](const Vector2& l, const Vector2& r) {
        return l.x < r.x || (l.x == r.x && l.y < r.y);
    });
    // Positive when o → a → b turns left. The operands are widened to double before subtracting,
    // so the float coordinates lose nothing to float arithmetic.
    const auto cross = [](const Vector2& o, const Vector2& a, const Vector2& b) {
        return (double{a.x} - o.x) * (double{b.y} - o.y) -
               (double{a.y} - o.y) * (double{b.x} - o.x);
    };
    // Room for the lower and upper chains together, before the repeated start is cut off. The
    // points must not be empty, because size() - 1 below would wrap around.
    std::vector<Vector2> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Popping on 0 as well as on right turns drops collinear and repeated points. That leaves
        // no zero-length edge, on which NearestOnBoundary would divide by zero.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // Walks back from the last point but one to build the upper chain. The bound lower = k + 1 is
    // fixed before the walk, so popping can never eat into the finished lower chain: with three
    // points there, the first possible pop is at k = 4.
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    // The upper chain ends at the point where the lower one began, so the last entry is a
    // duplicate. Callers close the polygon themselves with an index modulo the size.
    hull.resize(k - 1);
    return hull;
}

// The distance from p to the hull's boundary and the nearest point on it, in double.
struct Nearest {
    // Starting at infinity lets the first edge replace it without a special case.
    double distance = std::numeric_limits<double>::infinity();
    double x = 0, y = 0;
};
Nearest NearestOnBoundary(const std::vector<Vector2>& hull, double px, double py) {
    Nearest nearest;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vector2& s = hull[i];
        const Vector2& e = hull[(i + 1) % hull.size()];
        const double dx = double{e.x} - s.x, dy = double{e.y} - s.y;
        // The projection of p on the edge s → e as a fraction of its length; clamping makes the
        // end point the nearest one when p lies past it.
        const double t =
            std::clamp(((px - s.x) * dx + (py - s.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        const double fx = s.x + t * dx, fy = s.y + t * dy;
        const double distance = std::hypot(px - fx, py - fy);
        // The strict comparison keeps the first edge on a tie, for example at a corner shared by
        // two edges.
        if (distance < nearest.distance)
            nearest = {distance, fx, fy};
    }
    return nearest;
}

TEST(CameraInterpolator, PropertyInsideTheHullGivesThePointOutsideTheNearestHullPoint) {
    // The fixed seed makes runs repeatable with one standard library. The engine's sequence is
    // standardised but the distributions' is not, so the checks must hold for other draws too.
    std::mt19937 rng(4905);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    // Queries reach 60 units past the samples on every side, so that both the inside and the
    // outside branch get plenty of points.
    std::uniform_real_distribution<float> query(-160.0f, 160.0f);
    std::uniform_int_distribution<int> count(3, 40);
    int inside = 0, outside = 0;
    for (int set = 0; set < 60; ++set) {
        std::vector<Vector2> positions(static_cast<size_t>(count(rng)));
        for (Vector2& p : positions)
            p = {coordinate(rng), coordinate(rng)};
        CameraInterpolator interpolator;
        for (const Vector2& p : positions)
            interpolator.AddSample({p.x, p.y, 0}, Pose(p.x, p.y, 0, 0, 0, 0), 1.0f);
        interpolator.Rebuild();
        const std::vector<Vector2> hull = ConvexHull(positions);
        // Fewer than three corners would mean collinear positions, for which Evaluate fails by
        // design.
        ASSERT_GE(hull.size(), 3u);
        for (int q = 0; q < 200; ++q) {
            const Vector2 p{query(rng), query(rng)};
            bool in = true;
            for (size_t i = 0; i < hull.size(); ++i) {
                // The hull runs counterclockwise, so a negative sign means p is to the right of
                // that edge and outside. A point exactly on an edge counts as inside, where both
                // rules give the same answer.
                if (OrientationSign(hull[i], hull[(i + 1) % hull.size()], p) < 0)
                    in = false;
            }
            CameraPose out;
            ASSERT_TRUE(interpolator.Evaluate({p.x, p.y, 0}, out));
            // Every sample's pose position is its own place, so the blended position is the very
            // point that the weights describe.
            const double rx = out.Position().x, ry = out.Position().y;
            if (in) {
                ++inside;
                EXPECT_NEAR(rx, p.x, 1e-3) << "set " << set << " at " << p.x << ", " << p.y;
                EXPECT_NEAR(ry, p.y, 1e-3) << "set " << set << " at " << p.x << ", " << p.y;
                continue;
            }
            // Outside: a point of the hull's boundary, as far from p as the nearest one.
            // (Where two edges are nearly as near, float rounding may pick either; their
            // nearest points then lie at the same distance.)
            ++outside;
            const Nearest nearest = NearestOnBoundary(hull, p.x, p.y);
            // Two checks together pin the outside answer: it lies on the boundary, and it is as
            // far from the query as the nearest boundary point. Either alone would accept wrong
            // points.
            EXPECT_LT(NearestOnBoundary(hull, rx, ry).distance, 1e-3)
                << "set " << set << " at " << p.x << ", " << p.y;
            EXPECT_NEAR(std::hypot(rx - p.x, ry - p.y), nearest.distance, 1e-3)
                << "set " << set << " at " << p.x << ", " << p.y << ": nearest " << nearest.x
                << ", " << nearest.y << ", got " << rx << ", " << ry;
        }
    }
    // Of the 12000 queries, more than 1000 must fall on each side; otherwise one branch could pass
    // while hardly being tested. The bounds are loose to allow for different random sequences.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

// The generator is local and has a fixed seed, so two calls build equal interpolators that share
// no state. The copy tests rely on this to obtain a reference that outlives their source.
CameraInterpolator ZonedInterpolator() {
    CameraInterpolator interpolator;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    for (int i = 0; i < 12; ++i) {
        const float x = coordinate(rng), y = coordinate(rng);
        interpolator.AddSample({x, y, 1}, Pose(x * 2, y - 1, x + y, x, -y, 3), 1.0f);
    }
    InfluenceZone sphere;
    // The radius of 40 lies within the comparison grid, which spans about -80 to 80, so Contains
    // is compared both inside and outside the zone.
    sphere.SetSphere({0, 0, 0}, 40.0f, ZoneFalloff::Linear);
    interpolator.AddZone(sphere);
    interpolator.Rebuild();
    return interpolator;
}

// Both answer the same at every point of a grid reaching past the samples.
void ExpectEvaluatesAlike(const CameraInterpolator& copy, const CameraInterpolator& source,
                          const std::string& what) {
    for (float x = -80; x <= 80; x += 7.3f) {
        for (float y = -80; y <= 80; y += 6.1f) {
            CameraPose fromCopy, fromSource;
            // The success flags must agree as well as the poses. A failed ASSERT leaves only this
            // helper; the calling test goes on.
            ASSERT_EQ(copy.Evaluate({x, y, 0}, fromCopy), source.Evaluate({x, y, 0}, fromSource));
            // Zero tolerance requires the copy to arrive at the same triangles and weights as its
            // source, not merely at a similar blend.
            ExpectSamePose(fromCopy, fromSource, what);
            EXPECT_EQ(copy.Contains({x, y, 0}), source.Contains({x, y, 0})) << what;
        }
    }
}

TEST(CameraInterpolator, CopiesBuildTheirOwnTriangulationAndEvaluateLikeTheirSource) {
    // Held through a pointer so that the source can be destroyed before its copies are queried. A
    // copy that still referred to the source's samples or triangulation would then be using freed
    // memory.
    auto source = std::make_unique<CameraInterpolator>(ZonedInterpolator());
    const CameraInterpolator reference = ZonedInterpolator();
    CameraInterpolator constructed(*source);
    CameraInterpolator assigned;
    // Assignment must replace this earlier sample, not add to it: the count below is 12, not 13.
    assigned.AddSample({1, 1, 1}, CameraPose(), 1.0f);
    assigned = *source;
    ASSERT_NE(constructed.Triangulation(), nullptr);
    EXPECT_NE(constructed.Triangulation(), source->Triangulation());
    EXPECT_NE(assigned.Triangulation(), source->Triangulation());
    EXPECT_EQ(assigned.SampleCount(), 12);
    EXPECT_EQ(assigned.ZoneCount(), 1);
    source.reset();
    ExpectEvaluatesAlike(constructed, reference, "copy-constructed");
    ExpectEvaluatesAlike(assigned, reference, "assigned");

    CameraInterpolator& alias = assigned;
    // Self-assignment must keep samples, zones and triangulation; an assignment that cleared its
    // target before copying would lose them here.
    assigned = alias;
    ExpectEvaluatesAlike(assigned, reference, "assigned from itself");

    // A set keeps interpolators by value and moves them as it grows.
    std::vector<CameraInterpolator> set;
    // When push_back runs out of capacity the vector relocates its elements, so the earlier
    // interpolators change address and must still evaluate from their own data.
    for (int i = 0; i < 9; ++i)
        set.push_back(reference);
    for (const CameraInterpolator& kept : set)
        ExpectEvaluatesAlike(kept, reference, "kept in a growing set");
    // The element left behind in the set has been moved from and is not queried again.
    CameraInterpolator moved = std::move(set.front());
    ExpectEvaluatesAlike(moved, reference, "moved");
}

TEST(CameraInterpolator, ACopyTriangulatesWhatItsSourceTriangulated) {
    CameraInterpolator source = WithAffineSamples({{0, 0}, {100, 0}, {0, 100}});
    // With four samples but triangles over the first three, the source is in a state that a plain
    // Rebuild inside the copy would not reproduce.
    source.AddSample({-500, -500, 0}, PoseAt(-500, -500), 1.0f);  // after the rebuild
    const CameraInterpolator copy(source);
    ExpectEvaluatesAlike(copy, source, "samples added after the rebuild");
    CameraPose out;
    // (-100, -100) tells the two outcomes apart. Over three samples it lies outside and its
    // nearest hull point is (0, 0); had the copy triangulated all four, it would lie inside and
    // give PoseAt(-100, -100).
    ASSERT_TRUE(copy.Evaluate({-100, -100, 0}, out));
    ExpectPoseNear(out, PoseAt(0, 0), 1e-3f, "the fourth sample is in no triangle yet");

    const CameraInterpolator unbuilt = [] {
        CameraInterpolator i;
        for (const Vector2& p : {Vector2(0, 0), Vector2(10, 0), Vector2(0, 10)})
            i.AddSample({p.x, p.y, 0}, PoseAt(p.x, p.y), 1.0f);
        return i;
    }();
    const CameraInterpolator unbuiltCopy(unbuilt);
    // Copying does not trigger a first build: a source that was never rebuilt gives a copy without
    // a triangulation, which fails in the same way.
    EXPECT_EQ(unbuiltCopy.Triangulation(), nullptr);
    EXPECT_FALSE(unbuiltCopy.Evaluate({1, 1, 0}, out));
}

TEST(CameraInterpolator, ContainsAsksTheZonesInOrder) {
    CameraInterpolator interpolator;
    // With no zones at all, nothing is contained.
    EXPECT_FALSE(interpolator.Contains({0, 0, 0}));
    interpolator.AddZone(InfluenceZone());  // an empty compound weighs 0 everywhere
    InfluenceZone sphere;
    sphere.SetSphere({100, 0, 0}, 10.0f, ZoneFalloff::Linear);
    interpolator.AddZone(sphere);
    EXPECT_FALSE(interpolator.Contains({0, 0, 0}));
    // (95, 0, 0) is 5 from the centre of a sphere of radius 10. The empty zone added first must
    // not end the search.
    EXPECT_TRUE(interpolator.Contains({95, 0, 0}));
    InfluenceZone inverted;
    inverted.SetSphere({100, 0, 0}, 10.0f, ZoneFalloff::Inverted);
    interpolator.AddZone(inverted);
    // The origin is 100 away from the centre, so the two earlier zones give nothing there and only
    // the inverted sphere can supply the true answer.
    EXPECT_TRUE(interpolator.Contains({0, 0, 0}));
}

// ---------------------------------------------------------------------------------------
// The scene calls

struct SceneCall {
    std::string name;
    const void* target;
    float values[6];
    bool operator==(const SceneCall& other) const {
        return name == other.name && target == other.target &&
               std::equal(values, values + 6, other.values);
    }
};

// GoogleTest uses this to print calls when a comparison fails. It is found by argument-dependent
// lookup, so it must stay in the same namespace as SceneCall.
std::ostream& operator<<(std::ostream& out, const SceneCall& call) {
    out << call.name << "(" << call.target;
    for (float v : call.values)
        out << ", " << v;
    return out << ")";
}

// Logs every call in order before answering it, so a call that reports failure is still recorded.
// The statuses and stored values are public, and a test sets them before the call it wants to
// influence.
class RecordingSceneAccess : public CameraSceneAccess {
  public:
    uint32_t SetRotation(SceneObject* object, float a, float b, float c) override {
        calls.push_back({"SetRotation", object, {a, b, c, 0, 0, 0}});
        return rotationStatus;
    }
    uint32_t SetPosition(SceneObject* object, const Vector3& p) override {
        calls.push_back({"SetPosition", object, {p.x, p.y, p.z, 0, 0, 0}});
        return positionStatus;
    }
    void GetRotation(SceneObject* object, float& a, float& b, float& c) override {
        calls.push_back({"GetRotation", object, {}});
        // The getters hand out the stored values below. These differ from one another, so a
        // swapped component shows up in the pose read back.
        a = storedAngles[0], b = storedAngles[1], c = storedAngles[2];
    }
    void GetPosition(SceneObject* object, Vector3& position) override {
        calls.push_back({"GetPosition", object, {}});
        position = storedPosition;
    }
    void ClearLines(SceneLineList* list) override { calls.push_back({"ClearLines", list, {}}); }
    void AddSegment(SceneLineList* list, const Vector3& a, const Vector3& b) override {
        calls.push_back({"AddSegment", list, {a.x, a.y, a.z, b.x, b.y, b.z}});
    }

    std::vector<SceneCall> calls;
    uint32_t rotationStatus = kStatusOk;
    uint32_t positionStatus = kStatusOk;
    float storedAngles[3] = {5, -6, 7};
    Vector3 storedPosition{8, 9, -10};
};

class SceneAccessTest : public ::testing::Test {
  protected:
    // The installed access is a raw pointer to a member of the fixture. TearDown removes it, so
    // that it does not dangle once the fixture of this test is destroyed.
    void SetUp() override { InstallCameraSceneAccess(&recorder); }
    void TearDown() override { InstallCameraSceneAccess(nullptr); }

    // Stand-ins: the interface only passes the pointers on.
    SceneObject* Object() { return reinterpret_cast<SceneObject*>(&objectStorage); }
    // Two separate integers give two distinct addresses, so a call that received the wrong kind of
    // target would not match. Neither pointer is dereferenced by the recorder.
    SceneLineList* Lines() { return reinterpret_cast<SceneLineList*>(&listStorage); }

    RecordingSceneAccess recorder;
    int objectStorage = 0;
    int listStorage = 0;
};

TEST_F(SceneAccessTest, ApplyToSetsTheRotationThenThePositionAndPassesItsStatusThrough) {
    const CameraPose pose = Pose(1, 2, 3, 0, -10, 20);
    EXPECT_EQ(pose.ApplyTo(Object()), kStatusOk);
    const std::vector<SceneCall> expected = {{"SetRotation", Object(), {0, -10, 20, 0, 0, 0}},
                                             {"SetPosition", Object(), {1, 2, 3, 0, 0, 0}}};
    EXPECT_EQ(recorder.calls, expected);

    // The result is the position's status alone.
    recorder.positionStatus = 0x80000007u;
    // The status is an arbitrary failure value, and it must come back unchanged rather than be
    // mapped to kStatusFailed.
    EXPECT_EQ(pose.ApplyTo(Object()), 0x80000007u);
    recorder.positionStatus = kStatusOk;
    recorder.rotationStatus = 0x80000010u;
    recorder.calls.clear();
    // A failed rotation neither stops the position call nor reaches the caller, so the recorded
    // calls are the same two as before.
    EXPECT_EQ(pose.ApplyTo(Object()), kStatusOk);
    EXPECT_EQ(recorder.calls, expected);
}

TEST_F(SceneAccessTest, ReadFromReadsTheRotationThenThePosition) {
    // Starts with nonzero values that the recorder does not hold, so a component that ReadFrom
    // skipped would remain visible as 1.
    CameraPose pose = Pose(1, 1, 1, 1, 1, 1);
    pose.ReadFrom(Object());
    const std::vector<SceneCall> expected = {{"GetRotation", Object(), {}},
                                             {"GetPosition", Object(), {}}};
    EXPECT_EQ(recorder.calls, expected);
    ExpectSamePose(pose, Pose(8, 9, -10, 5, -6, 7), "read back");
}

TEST_F(SceneAccessTest, WithoutAnAccessNothingReachesTheScene) {
    // Undoes what SetUp installed. ApplyTo then reports kStatusFailed, while ReadFrom and
    // DebugDraw have no status to return and must simply leave everything as it was.
    InstallCameraSceneAccess(nullptr);
    CameraPose pose = Pose(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(pose.ApplyTo(Object()), kStatusFailed);
    pose.ReadFrom(Object());
    ExpectSamePose(pose, Pose(1, 2, 3, 4, 5, 6), "unread");
    WithAffineSamples({{0, 0}, {10, 0}, {0, 10}}).DebugDraw(Lines());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(SceneAccessTest, DebugDrawClearsThenDrawsTheSegmentOrTheEdgesAtZeroHeight) {
    // The expected first call, even when nothing is drawn after it, so lines from an earlier
    // drawing do not linger.
    const SceneCall clear{"ClearLines", Lines(), {}};
    struct Case {
        std::string what;
        std::vector<Vector2> positions;
        bool rebuild;
        size_t segments;
    };
    // The counts leave out the clearing call. For the square, four triangles have 12 sides, but
    // the four spokes to the centre are shared by two triangles: 4 outer edges + 4 spokes = 8.
    const std::vector<Case> cases = {
        {"no sample", {}, true, 0},
        {"one sample", {{5, 5}}, true, 0},
        {"two samples", {{5, 5}, {-20, 7}}, true, 1},
        {"a triangle", {{0, 0}, {10, 0}, {0, 10}}, true, 3},
        {"a square and its centre", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}}, true, 8},
        {"collinear", {{0, 0}, {10, 10}, {20, 20}}, true, 0},
        {"three not rebuilt", {{0, 0}, {10, 0}, {0, 10}}, false, 0},
    };
    for (const Case& c : cases) {
        CameraInterpolator interpolator;
        // The height of 42 is there to be ignored: a segment that took its z from the samples
        // would fail the checks for 0 below.
        for (const Vector2& p : c.positions)
            interpolator.AddSample({p.x, p.y, 42}, PoseAt(p.x, p.y), 1.0f);
        if (c.rebuild)
            interpolator.Rebuild();
        // The recorder is shared by the cases, so the previous case's calls have to go first.
        recorder.calls.clear();
        interpolator.DebugDraw(Lines());
        // Must be an ASSERT, because front() on an empty vector is undefined.
        ASSERT_FALSE(recorder.calls.empty()) << c.what;
        EXPECT_EQ(recorder.calls.front(), clear) << c.what;
        ASSERT_EQ(recorder.calls.size(), 1 + c.segments) << c.what;

        // The segments join sample positions at z = 0, each pair once, and are the
        // triangles' edges: every edge of a triangle, and of nothing else.
        std::set<std::pair<int, int>> drawn;
        // Finds a sample by exact float comparison, which works because segment ends must be the
        // sample positions themselves, not computed points. The positions within a case are
        // distinct, so the index is unambiguous; -1 means no sample lies there.
        const auto indexOf = [&](float x, float y) {
            for (size_t i = 0; i < c.positions.size(); ++i) {
                if (c.positions[i].x == x && c.positions[i].y == y)
                    return static_cast<int>(i);
            }
            return -1;
        };
        for (size_t i = 1; i < recorder.calls.size(); ++i) {
            const SceneCall& call = recorder.calls[i];
            EXPECT_EQ(call.name, "AddSegment") << c.what;
            EXPECT_EQ(call.target, Lines()) << c.what;
            EXPECT_EQ(call.values[2], 0.0f) << c.what;
            EXPECT_EQ(call.values[5], 0.0f) << c.what;
            const int from = indexOf(call.values[0], call.values[1]);
            const int to = indexOf(call.values[3], call.values[4]);
            ASSERT_GE(from, 0) << c.what;
            ASSERT_GE(to, 0) << c.what;
            // The smaller index goes first, so a segment drawn again in the opposite direction
            // maps to the same pair and insert reports it as a duplicate.
            EXPECT_TRUE(drawn.insert({std::min(from, to), std::max(from, to)}).second) << c.what;
        }
        // Two samples have no triangulation and skip this part; their single segment is already
        // covered by the count and the lookups. Collinear samples do enter it, with no triangles,
        // and compare two empty sets.
        if (const Delaunay2D* mesh = interpolator.Triangulation()) {
            std::set<std::pair<int, int>> edges;
            for (int t = 0; t < mesh->GetTriangleQuantity(); ++t) {
                const DelaunayTriangle& triangle = mesh->GetTriangle(t);
                for (int k = 0; k < 3; ++k) {
                    // Vertex numbers are matched against sample indices, so this relies on the
                    // triangulation numbering its vertices in the order the samples were added.
                    const int s = triangle.vertex[k], e = triangle.vertex[(k + 1) % 3];
                    edges.insert({std::min(s, e), std::max(s, e)});
                }
            }
            // Equality of the sets checks both directions: no triangle edge is missing and no
            // other pair of samples is joined.
            EXPECT_EQ(drawn, edges) << c.what;
        }
    }
}

}  // namespace
