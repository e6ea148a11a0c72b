// Bounding boxes and the line tests against a triangle, a sphere and a box, including
// parallel, degenerate and signed-zero cases.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/core/errors.h"
#include "engine/core/math.h"
#include "tests/engine/core/math_reference.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

using BoxTest = StartedEngineTest;

TEST_F(BoxTest, CalculateAndAddPoint) {
    BBox box{};
    const Vec3 one{1, 5, 0};
    EXPECT_EQ(BBoxCalculate(&box, &one, 1), &box);
    EXPECT_TRUE(VecNear(box.max, one, 0.0));
    EXPECT_TRUE(VecNear(box.min, one, 0.0));

    const Vec3 two[2] = {{1, 5, 0}, {3, 2, 0}};
    BBoxCalculate(&box, two, 2);
    EXPECT_TRUE(VecNear(box.max, {3, 5, 0}, 0.0));
    EXPECT_TRUE(VecNear(box.min, {1, 2, 0}, 0.0));

    const Vec3 more[4] = {{0, 0, 0}, {-1, 4, 2}, {2, -3, -5}, {1, 1, 1}};
    BBoxCalculate(&box, more, 4);
    EXPECT_TRUE(VecNear(box.max, {2, 4, 2}, 0.0));
    EXPECT_TRUE(VecNear(box.min, {-1, -3, -5}, 0.0));

    const Vec3 start{0, 0, 0};
    BBoxInitialize(&box, &start);
    const Vec3 grow{-2, 3, 0};
    EXPECT_EQ(BBoxAddPoint(&box, &grow), &box);
    EXPECT_TRUE(VecNear(box.max, {0, 3, 0}, 0.0));
    EXPECT_TRUE(VecNear(box.min, {-2, 0, 0}, 0.0));
}

TEST_F(BoxTest, ContainsPointIncludesTheBoundary) {
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    const struct {
        Vec3 p;
        int32_t inside;
    } cases[] = {
        {{0.5f, 0.5f, 0.5f}, 1},
        {{1, 0.5f, 0.5f}, 1},
        {{0, 0, 0}, 1},
        {{1, 1, 1}, 1},
        {{-0.001f, 0.5f, 0.5f}, 0},
        {{0.5f, 1.001f, 0.5f}, 0},
        {{0.5f, 0.5f, -1}, 0},
        {{2, 2, 2}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BBoxContainsPoint(&box, &c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
}

TEST_F(BoxTest, LineTriangle) {
    const Vec3 c0{-1, -1, 0}, c1{1, -1, 0}, c2{0, 1, 0};
    const Vec3 up{0, 0, 1};
    const struct {
        const char* name;
        Line line;
        Vec3 normal;
        Vec3 shift;  // added to the triangle
        float expected;
    } cases[] = {
        {"through the middle", {{0, 0, -1}, {0, 0, 1}}, up, {0, 0, 0}, 0.5f},
        {"downward normal", {{0, 0, -1}, {0, 0, 1}}, {0, 0, -1}, {0, 0, 0}, 0.5f},
        {"triangle moved aside", {{0, 0, -1}, {0, 0, 1}}, up, {2, 0, 0}, -1.0f},
        {"parallel to the plane", {{0, 0, -1}, {1, 0, -1}}, up, {0, 0, 0}, -1.0f},
        {"stops short: the parameter goes past 1",
         {{0, 0, -1}, {0, 0, -0.5f}},
         up,
         {0, 0, 0},
         2.0f},
        {"points away", {{0, 0, -1}, {0, 0, -2}}, up, {0, 0, 0}, -1.0f},
        {"starts on the plane", {{0, 0, 0}, {0, 0, 1}}, up, {0, 0, 0}, -1.0f},
        {"zero-length line", {{0, 0, -1}, {0, 0, -1}}, up, {0, 0, 0}, -1.0f},
        {"zero normal", {{0, 0, -1}, {0, 0, 1}}, {0, 0, 0}, {0, 0, 0}, -1.0f},
        {"slanted line hits a corner region",
         {{0.5f, -0.5f, 1}, {0.5f, -0.5f, -3}},
         up,
         {0, 0, 0},
         0.25f},
        {"outside the slanted edge", {{0.9f, 0.5f, 1}, {0.9f, 0.5f, -1}}, up, {0, 0, 0}, -1.0f},
    };
    for (const auto& c : cases) {
        const Vec3 a = Vec3Add(c0, c.shift), b = Vec3Add(c1, c.shift), d = Vec3Add(c2, c.shift);
        EXPECT_EQ(IntersectLineTriangle(&c.line, &c.normal, &a, &b, &d), c.expected) << c.name;
        // Both windings.
        EXPECT_EQ(IntersectLineTriangle(&c.line, &c.normal, &a, &d, &b), c.expected) << c.name;
    }
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(BoxTest, LineTriangleInEachProjectionPlane) {
    // A tilted triangle whose normal is largest along the axis w; (u, v, w) are mapped
    // onto (x, y, z) so that each of the four choices of the projection plane is taken.
    // Inside and outside survive any projection that does not flatten the triangle, so
    // the untilted cases are the ones that tell a wrong choice.
    const struct {
        const char* name;
        int uAxis, vAxis, wAxis;
        float tiltU, tiltV;
    } cases[] = {
        {"z largest, |x| <= |y|", 0, 1, 2, 0.1f, 0.2f},
        {"z largest, |x| > |y|", 0, 1, 2, 0.2f, 0.1f},
        {"y largest", 2, 0, 1, 0.2f, 0.1f},
        {"x largest", 1, 2, 0, 0.1f, 0.2f},
        // Untilted: a wrong choice would project the triangle onto a line.
        {"z only", 0, 1, 2, 0.0f, 0.0f},
        {"y only", 2, 0, 1, 0.0f, 0.0f},
        {"x only", 1, 2, 0, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        auto place = [&](float u, float v) {
            float xyz[3];
            xyz[c.uAxis] = u;
            xyz[c.vAxis] = v;
            xyz[c.wAxis] = c.tiltU * u + c.tiltV * v;
            return Vec3{xyz[0], xyz[1], xyz[2]};
        };
        const Vec3 c0 = place(-1, -1), c1 = place(1, -1), c2 = place(0, 1);
        const Vec3 normal = Vec3Scale(Vec3Cross(Vec3Sub(c1, c0), Vec3Sub(c2, c0)), 3.0f);
        const Vec3 centroid = place(0, -1.0f / 3);
        const Line line{Vec3Sub(centroid, normal), Vec3Add(centroid, normal)};
        EXPECT_NEAR(IntersectLineTriangle(&line, &normal, &c0, &c1, &c2), 0.5f, 1e-6) << c.name;
        // Moved within the plane, well past an edge.
        const Vec3 aside = Vec3Scale(Vec3Sub(c1, c0), 2.0f);
        const Line missing{Vec3Add(line.start, aside), Vec3Add(line.end, aside)};
        EXPECT_EQ(IntersectLineTriangle(&missing, &normal, &c0, &c1, &c2), -1.0f) << c.name;
    }
}

TEST_F(BoxTest, LineTriangleEdgeCountsWithItsSignBit) {
    // A hit on the edge c0-c1 gives that edge a zero whose sign depends on the winding:
    // +0 beside two negative values (a miss), or +0 beside two positive ones (a hit).
    const Vec3 c0{-1, -1, 0}, c1{1, -1, 0}, c2{0, 1, 0};
    const Vec3 up{0, 0, 1};
    const Line line{{0, -1, -1}, {0, -1, 1}};
    EXPECT_EQ(IntersectLineTriangle(&line, &up, &c0, &c1, &c2), -1.0f);
    EXPECT_EQ(IntersectLineTriangle(&line, &up, &c0, &c2, &c1), 0.5f);
}

TEST_F(BoxTest, LineTriangleNegativeZerosAreNotZero) {
    // A numerator of −0 (start on the plane, reached through a negative zero) with a
    // negative denominator passes the test: the signs agree and neither is +0.
    const Vec3 c0{-1, -1, 0}, c1{1, -1, 0}, c2{0, 1, 0};
    const Vec3 normal{0, 0, -1};
    const Line line{{0, 0, 0}, {0, 0, 1}};
    const float t = IntersectLineTriangle(&line, &normal, &c0, &c1, &c2);
    EXPECT_EQ(std::bit_cast<uint32_t>(t), std::bit_cast<uint32_t>(0.0f));
}

TEST_F(BoxTest, LineSphere) {
    const Line along{{0, 0, 0}, {10, 0, 0}};
    const struct {
        const char* name;
        Line line;
        Sphere sphere;
        float expected;
        double tolerance;
    } cases[] = {
        {"passes within the radius", along, {{5, 1, 0}, 2}, 0.5f, 0.5 * std::ldexp(1.0, -11)},
        {"passes outside", along, {{5, 1, 0}, 0.5f}, -1.0f, 0.0},
        {"behind the start", along, {{-5, 0, 0}, 1}, -1.0f, 0.0},
        {"starts inside, centre behind: negative",
         along,
         {{-1, 0, 0}, 2},
         -0.1f,
         0.1 * std::ldexp(1.0, -11)},
        {"beyond the end: past 1", along, {{20, 0, 0}, 1}, 2.0f, 2 * std::ldexp(1.0, -11)},
        {"grazing", along, {{5, 2, 0}, 2}, 0.5f, 0.5 * std::ldexp(1.0, -11)},
        {"zero-length line outside", {{1, 1, 1}, {1, 1, 1}}, {{5, 0, 0}, 1}, -1.0f, 0.0},
        {"zero-length line inside", {{1, 1, 1}, {1, 1, 1}}, {{1, 1, 1.5f}, 1}, 0.0f, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(IntersectLineSphere(&c.line, &c.sphere), c.expected, c.tolerance) << c.name;
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(BoxTest, ClipLineToBox) {
    const BBox unit{{1, 1, 1}, {0, 0, 0}};
    const struct {
        const char* name;
        Line line;
        bool kept;
        Line expected;
    } cases[] = {
        {"through two faces",
         {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}},
         true,
         {{0, 0.5f, 0.5f}, {1, 0.5f, 0.5f}}},
        {"reversed", {{2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}}, true, {{1, 0.5f, 0.5f}, {0, 0.5f, 0.5f}}},
        {"wholly inside",
         {{0.25f, 0.25f, 0.25f}, {0.75f, 0.5f, 0.5f}},
         true,
         {{0.25f, 0.25f, 0.25f}, {0.75f, 0.5f, 0.5f}}},
        {"beside the box", {{-1, 2, 0.5f}, {2, 2, 0.5f}}, false, {}},
        {"diagonal through corners", {{-1, -1, -1}, {2, 2, 2}}, true, {{0, 0, 0}, {1, 1, 1}}},
        {"end inside",
         {{0.5f, 0.5f, -1}, {0.5f, 0.5f, 0.5f}},
         true,
         {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f}}},
        // Shortened by the x planes first, then found wholly above the box.
        {"misses past a corner", {{-1, 0.5f, 0.5f}, {1, 3.5f, 0.5f}}, false, {}},
        {"zero-length inside",
         {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
         true,
         {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
        {"zero-length outside", {{1.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}}, false, {}},
        // A point on the face reached through −0 counts as outside, but it lies on the
        // plane: it stays where it is instead of becoming 0 / 0.
        {"in a face, through a negative zero",
         {{-0.0f, 0.5f, 0.5f}, {0, 0.25f, 0.5f}},
         true,
         {{-0.0f, 0.5f, 0.5f}, {0, 0.25f, 0.5f}}},
    };
    for (const auto& c : cases) {
        Line line = c.line;
        Line* result = ClipLineToBBox(&line, &unit);
        if (!c.kept) {
            EXPECT_EQ(result, nullptr) << c.name;
            continue;
        }
        ASSERT_EQ(result, &line) << c.name;
        EXPECT_TRUE(VecNear(line.start, c.expected.start, 1e-6)) << c.name;
        EXPECT_TRUE(VecNear(line.end, c.expected.end, 1e-6)) << c.name;
    }
}

TEST_F(BoxTest, NullArgumentsAreReported) {
    const Line line{{0, 0, 0}, {1, 1, 1}};
    Line clip = line;
    const Vec3 v{0, 0, 1};
    const Sphere sphere{{0, 0, 0}, 1};
    const BBox box{{1, 1, 1}, {0, 0, 0}};
    for (int which = 0; which < 5; ++which) {
        const Vec3* p[5] = {&v, &v, &v, &v, &v};
        p[which] = nullptr;
        const Line* l = which == 0 ? nullptr : &line;
        EXPECT_EQ(IntersectLineTriangle(l, p[1], p[2], p[3], p[4]), -1.0f);
        EXPECT_EQ(TakeError().code, ErrorInvalidArgument) << which;
    }
    EXPECT_EQ(IntersectLineSphere(nullptr, &sphere), -1.0f);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(IntersectLineSphere(&line, nullptr), -1.0f);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(ClipLineToBBox(nullptr, &box), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(ClipLineToBBox(&clip, nullptr), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidArgument);
}

}  // namespace
