// Influence zones on a started engine (their inverse transforms and zone-space lengths use
// the engine's matrices and table square root): the falloff table of sphere and box,
// ellipsoids and boxes under rotated, translated and sheared transforms against the
// test's own inverse, compounds and their deep copies, degenerate zones; the conversions
// to and from the engine's records; and the point-to-segment distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/navigation/engine_conversions.h"
#include "app/navigation/influence_zone.h"
#include "app/navigation/segment_geometry.h"
#include "tests/support/d3d/engine_fixture.h"

namespace {

// The table square root is good to about 12 bits.
constexpr float kTableTolerance = 1e-3f;

Matrix4x4 Identity() {
    Matrix4x4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// Rows right, up, at and the translation, as a Matrix4x4 (row-vector convention).
Matrix4x4 FromRows(const std::array<double, 3>& right, const std::array<double, 3>& up,
                   const std::array<double, 3>& at, const std::array<double, 3>& pos) {
    Matrix4x4 m{};
    const std::array<double, 3>* rows[4] = {&right, &up, &at, &pos};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] = static_cast<float>((*rows[r])[c]);
    }
    m.m[15] = 1.0f;
    return m;
}

// World → zone space by the test's own inverse in double: solve
// p = x right + y up + z at + pos by Cramer's rule on the stored float rows.
std::array<double, 3> ToZoneSpace(const Matrix4x4& t, const Vector3& p) {
    const double r[3][3] = {
        {t.m[0], t.m[1], t.m[2]}, {t.m[4], t.m[5], t.m[6]}, {t.m[8], t.m[9], t.m[10]}};
    const double v[3] = {p.x - double{t.m[12]}, p.y - double{t.m[13]}, p.z - double{t.m[14]}};
    // Columns of the system are the rows of t: v = M q with M[i][j] = r[j][i].
    const auto det3 = [](const double a[3], const double b[3], const double c[3]) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const double det = det3(r[0], r[1], r[2]);
    return {det3(v, r[1], r[2]) / det, det3(r[0], v, r[2]) / det, det3(r[0], r[1], v) / det};
}

// 1 − |q| for the ellipsoid, before it is held at 0 (negative outside).
double EllipsoidMargin(const Matrix4x4& t, const Vector3& axes, const Vector3& p) {
    const auto q = ToZoneSpace(t, p);
    return 1.0 - std::sqrt(std::pow(q[0] / axes.x, 2) + std::pow(q[1] / axes.y, 2) +
                           std::pow(q[2] / axes.z, 2));
}

// 1 − the largest |q| component for the box, before the cap (negative outside).
double BoxMargin(const Matrix4x4& t, const Vector3& size, const Vector3& p) {
    const auto q = ToZoneSpace(t, p);
    return 1.0 - std::max({std::fabs(q[0] / (size.x / 2)), std::fabs(q[1] / (size.y / 2)),
                           std::fabs(q[2] / (size.z / 2))});
}

double ApplyFalloff(double weight, ZoneFalloff falloff) {
    switch (falloff) {
        case ZoneFalloff::Step:
            return weight > 0.0 ? 1.0 : 0.0;
        case ZoneFalloff::Linear:
            return weight;
        case ZoneFalloff::Inverted:
            return 1.0 - weight;
    }
    return weight;
}

InfluenceZone Sphere(Vector3 centre, float radius, ZoneFalloff falloff) {
    InfluenceZone zone;
    zone.SetSphere(centre, radius, falloff);
    return zone;
}

using ZoneTest = StartedEngineTest;

struct WeightCase {
    std::string what;
    std::function<InfluenceZone()> make;
    Vector3 point;
    float expected;
};

TEST_F(ZoneTest, SphereAndBoxWeighPointsByTheirFalloff) {
    const Vector3 origin(0.0f, 0.0f, 0.0f);
    const auto sphere = [origin](ZoneFalloff falloff) {
        return [origin, falloff] { return Sphere(origin, 200.0f, falloff); };
    };
    const auto box = [](ZoneFalloff falloff) {
        return [falloff] {
            InfluenceZone zone;
            zone.SetBox(Identity(), Vector3(2.0f, 2.0f, 2.0f), falloff);
            return zone;
        };
    };
    const std::vector<WeightCase> cases = {
        {"step sphere just inside", sphere(ZoneFalloff::Step), {0, 0, 199.9f}, 1.0f},
        {"step sphere on the surface", sphere(ZoneFalloff::Step), {0, 0, 200.0f}, 0.0f},
        {"step sphere at the centre", sphere(ZoneFalloff::Step), {0, 0, 0}, 1.0f},
        {"linear sphere half way", sphere(ZoneFalloff::Linear), {0, 0, 100.0f}, 0.5f},
        {"linear sphere half way off axis", sphere(ZoneFalloff::Linear), {60, -80, 0}, 0.5f},
        {"linear sphere outside", sphere(ZoneFalloff::Linear), {0, 300, 0}, 0.0f},
        {"inverted sphere outside", sphere(ZoneFalloff::Inverted), {0, 0, 300.0f}, 1.0f},
        {"inverted sphere on the surface", sphere(ZoneFalloff::Inverted), {200, 0, 0}, 1.0f},
        {"inverted sphere at a quarter", sphere(ZoneFalloff::Inverted), {0, 50, 0}, 0.25f},
        {"linear box at the centre", box(ZoneFalloff::Linear), {0, 0, 0}, 1.0f},
        {"linear box at z = 0.5", box(ZoneFalloff::Linear), {0, 0, 0.5f}, 0.5f},
        {"linear box at z = -0.5", box(ZoneFalloff::Linear), {0, 0, -0.5f}, 0.5f},
        {"linear box on its face", box(ZoneFalloff::Linear), {0, 0, -1.0f}, 0.0f},
        {"linear box below", box(ZoneFalloff::Linear), {0, 0, -3.0f}, 0.0f},
        {"linear box: the largest component counts",
         box(ZoneFalloff::Linear),
         {0.25f, -0.75f, 0.5f},
         0.25f},
        {"step box inside", box(ZoneFalloff::Step), {0.9f, 0, 0}, 1.0f},
        {"step box outside", box(ZoneFalloff::Step), {0, 1.5f, 0}, 0.0f},
        {"inverted box outside", box(ZoneFalloff::Inverted), {5, 5, 5}, 1.0f},
        {"inverted box at z = 0.5", box(ZoneFalloff::Inverted), {0, 0, 0.5f}, 0.5f},
    };
    for (const WeightCase& c : cases) {
        const InfluenceZone zone = c.make();
        EXPECT_NEAR(zone.GetWeight(c.point), c.expected, 1e-6f) << c.what;
    }
}

TEST_F(ZoneTest, EllipsoidsAndBoxesUnderATransformMatchTheTestsOwnInverse) {
    const double angle = 0.5235987755982988;  // 30 degrees about z, then about x below
    const double c = std::cos(angle), s = std::sin(angle);
    struct Placement {
        std::string what;
        Matrix4x4 transform;
    };
    const std::vector<Placement> placements = {
        {"rotated and translated", FromRows({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {10, -5, 3})},
        {"rotated about two axes",
         FromRows({c, s, 0}, {-s * c, c * c, s}, {s * s, -c * s, c}, {-40, 7, 12})},
        {"scaled and sheared", FromRows({2, 0.5, 0}, {0, 1, 0.25}, {0.3, 0, 0.5}, {1, 2, 3})},
    };
    const Vector3 axes(4.0f, 2.0f, 1.0f);
    std::mt19937 rng(49);
    for (const Placement& placement : placements) {
        // Points around the zone: its centre, points of zone space mapped to the world,
        // and random points nearby.
        std::vector<Vector3> points;
        const auto toWorld = [&](float x, float y, float z) {
            const float* m = placement.transform.m;
            return Vector3(x * m[0] + y * m[4] + z * m[8] + m[12],
                           x * m[1] + y * m[5] + z * m[9] + m[13],
                           x * m[2] + y * m[6] + z * m[10] + m[14]);
        };
        points.push_back(toWorld(0, 0, 0));
        points.push_back(toWorld(2, 0, 0));   // half way along the long axis
        points.push_back(toWorld(0, -1, 0));  // half way along the middle axis
        points.push_back(toWorld(0, 0, 0.9f));
        points.push_back(toWorld(3, 1, 0.5f));  // outside the ellipsoid
        std::uniform_real_distribution<float> near(-6.0f, 6.0f);
        for (int i = 0; i < 40; ++i)
            points.push_back(toWorld(near(rng), near(rng) / 2, near(rng) / 4));

        for (ZoneFalloff falloff :
             {ZoneFalloff::Step, ZoneFalloff::Linear, ZoneFalloff::Inverted}) {
            InfluenceZone ellipsoid;
            ellipsoid.SetEllipsoid(placement.transform, axes, falloff);
            InfluenceZone box;
            box.SetBox(placement.transform, axes, falloff);
            ASSERT_EQ(ellipsoid.Kind(), ZoneKind::Ellipsoid);
            ASSERT_EQ(box.Kind(), ZoneKind::Box);
            for (const Vector3& p : points) {
                // Step flips at the border: points that rounding could put on either side
                // of it are left out for Step.
                const double ellipsoidMargin = EllipsoidMargin(placement.transform, axes, p);
                if (falloff != ZoneFalloff::Step || std::fabs(ellipsoidMargin) > 2e-3) {
                    EXPECT_NEAR(ellipsoid.GetWeight(p),
                                ApplyFalloff(std::max(0.0, ellipsoidMargin), falloff),
                                kTableTolerance)
                        << placement.what << " ellipsoid at " << p.x << ", " << p.y << ", " << p.z;
                }
                const double boxMargin = BoxMargin(placement.transform, axes, p);
                if (falloff != ZoneFalloff::Step || std::fabs(boxMargin) > 1e-4) {
                    EXPECT_NEAR(box.GetWeight(p), ApplyFalloff(std::max(0.0, boxMargin), falloff),
                                1e-4)
                        << placement.what << " box at " << p.x << ", " << p.y << ", " << p.z;
                }
            }
        }
    }
}

TEST_F(ZoneTest, ANewZoneIsAnEmptyCompoundThatWeighsNothing) {
    const InfluenceZone zone;
    EXPECT_EQ(zone.Kind(), ZoneKind::Compound);
    EXPECT_EQ(zone.ChildCount(), 0);
    for (const Vector3& p : {Vector3(0, 0, 0), Vector3(1e6f, -3, 2), Vector3(-1, -1, -1)})
        EXPECT_EQ(zone.GetWeight(p), 0.0f);
}

// Children weighing 0.5, 0.25 and 0 at the origin: the compound weighs 0.375 there.
InfluenceZone ThreeChildCompound() {
    InfluenceZone compound;
    compound.AddChild(Sphere({100, 0, 0}, 200.0f, ZoneFalloff::Linear));   // 0.5
    compound.AddChild(Sphere({0, 0, -150}, 200.0f, ZoneFalloff::Linear));  // 0.25
    compound.AddChild(Sphere({900, 0, 0}, 200.0f, ZoneFalloff::Linear));   // 0
    return compound;
}

TEST_F(ZoneTest, ACompoundWeighsTheMeanOfItsPositiveChildren) {
    const InfluenceZone compound = ThreeChildCompound();
    ASSERT_EQ(compound.ChildCount(), 3);
    EXPECT_NEAR(compound.GetWeight({0, 0, 0}), 0.375f, 1e-6f);
    // Only the first child reaches (250, 0, 0): 1 − 150 / 200.
    EXPECT_NEAR(compound.GetWeight({250, 0, 0}), 0.25f, 1e-6f);
    EXPECT_EQ(compound.GetWeight({0, 5000, 0}), 0.0f);

    // An inverted child weighs 1 far away; a compound applies no falloff of its own.
    InfluenceZone withInverted = compound;
    withInverted.AddChild(Sphere({0, 0, 0}, 10.0f, ZoneFalloff::Inverted));
    EXPECT_NEAR(withInverted.GetWeight({0, 5000, 0}), 1.0f, 1e-6f);
    EXPECT_NEAR(withInverted.GetWeight({0, 0, 0}), (0.5f + 0.25f) / 2, 1e-6f);
}

TEST_F(ZoneTest, CopiesAreDeepAndOutliveTheirSource) {
    auto source = std::make_unique<InfluenceZone>(ThreeChildCompound());
    InfluenceZone nested;
    nested.AddChild(*source);
    nested.AddChild(Sphere({0, 0, 0}, 100.0f, ZoneFalloff::Step));

    const InfluenceZone constructed(*source);
    InfluenceZone assigned = Sphere({1, 2, 3}, 4.0f, ZoneFalloff::Step);
    assigned = *source;
    InfluenceZone nestedCopy;
    nestedCopy = nested;
    source.reset();  // the copies must not point into it

    for (const InfluenceZone* copy : {&constructed, static_cast<const InfluenceZone*>(&assigned)}) {
        EXPECT_EQ(copy->Kind(), ZoneKind::Compound);
        EXPECT_EQ(copy->ChildCount(), 3);
        EXPECT_NEAR(copy->GetWeight({0, 0, 0}), 0.375f, 1e-6f);
    }
    // (0.375 + 1) / 2 at the origin.
    EXPECT_NEAR(nestedCopy.GetWeight({0, 0, 0}), 0.6875f, 1e-6f);
    EXPECT_EQ(nestedCopy.Child(0).ChildCount(), 3);
}

TEST_F(ZoneTest, AssignmentFromItselfOrItsOwnChildKeepsASoundCopy) {
    InfluenceZone zone = ThreeChildCompound();
    InfluenceZone& alias = zone;
    zone = alias;
    EXPECT_EQ(zone.ChildCount(), 3);
    EXPECT_NEAR(zone.GetWeight({0, 0, 0}), 0.375f, 1e-6f);

    zone = zone.Child(1);  // the child is destroyed by the assignment it feeds
    EXPECT_EQ(zone.Kind(), ZoneKind::Sphere);
    EXPECT_EQ(zone.ChildCount(), 0);
    EXPECT_NEAR(zone.GetWeight({0, 0, 0}), 0.25f, 1e-6f);
}

TEST_F(ZoneTest, SettersDropTheChildren) {
    InfluenceZone zone = ThreeChildCompound();
    zone.SetSphere({0, 0, 0}, 10.0f, ZoneFalloff::Linear);
    EXPECT_EQ(zone.ChildCount(), 0);
    EXPECT_EQ(zone.Kind(), ZoneKind::Sphere);
    EXPECT_NEAR(zone.GetWeight({5, 0, 0}), 0.5f, 1e-6f);

    zone.Clear();
    EXPECT_EQ(zone.Kind(), ZoneKind::Compound);
    EXPECT_EQ(zone.GetWeight({5, 0, 0}), 0.0f);
}

TEST_F(ZoneTest, DegenerateZonesGiveFloatResultsWithoutFailing) {
    // Off the centre a zero size divides into an infinity: the box is capped to weight 0
    // and the ellipsoid goes negative and is held at 0.
    InfluenceZone flatBox;
    flatBox.SetBox(Identity(), Vector3(0, 2, 2), ZoneFalloff::Linear);
    EXPECT_EQ(flatBox.GetWeight({0.5f, 0, 0}), 0.0f);
    InfluenceZone flatEllipsoid;
    flatEllipsoid.SetEllipsoid(Identity(), Vector3(1, 0, 1), ZoneFalloff::Linear);
    EXPECT_EQ(flatEllipsoid.GetWeight({0, 0.5f, 0}), 0.0f);
    EXPECT_EQ(Sphere({0, 0, 0}, 0.0f, ZoneFalloff::Linear).GetWeight({1, 0, 0}), 0.0f);

    // A singular transform keeps the engine's unscaled adjugate: the weight is some float.
    Matrix4x4 singular = Identity();
    singular.m[10] = 0.0f;
    InfluenceZone box;
    box.SetBox(singular, Vector3(2, 2, 2), ZoneFalloff::Linear);
    const float weight = box.GetWeight({0.25f, 0, 7});
    EXPECT_TRUE(std::isnan(weight) || (weight >= 0.0f && weight <= 1.0f));
}

TEST(EngineConversions, MatricesCopyTheTwelveUsedElementsOnly) {
    Matrix4x4 in{};
    for (int i = 0; i < 16; ++i)
        in.m[i] = static_cast<float>(i + 1);
    Matrix engine{};
    engine.flags = 0x1234;
    engine.updateCounter = 7;
    engine.atReserved = 99;
    engine.posReserved = 98;
    MatrixToEngine(in, engine);
    EXPECT_EQ(engine.right.x, 1.0f);
    EXPECT_EQ(engine.right.z, 3.0f);
    EXPECT_EQ(engine.up.x, 5.0f);
    EXPECT_EQ(engine.at.y, 10.0f);
    EXPECT_EQ(engine.pos.x, 13.0f);
    EXPECT_EQ(engine.pos.z, 15.0f);
    EXPECT_EQ(engine.flags, 0x1234u);
    EXPECT_EQ(engine.updateCounter, 7);
    EXPECT_EQ(engine.atReserved, 99u);
    EXPECT_EQ(engine.posReserved, 98u);

    Matrix4x4 back{};
    back.m[3] = back.m[15] = -1.0f;
    MatrixFromEngine(engine, back);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14})
        EXPECT_EQ(back.m[i], in.m[i]) << i;
    EXPECT_EQ(back.m[3], -1.0f);
    EXPECT_EQ(back.m[15], -1.0f);

    const Vec3 v = Vector3ToEngine({1.5f, -2.5f, 3.5f});
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.z, 3.5f);
    const Vector3 w = Vector3FromEngine({4.0f, 5.0f, -6.0f});
    EXPECT_EQ(w.y, 5.0f);
    EXPECT_EQ(w.z, -6.0f);
}

TEST(SegmentGeometry, SquaredDistanceAndParameterAlongTheSegment) {
    struct Case {
        Vector2 p;
        Segment2 s;
        float distance;
        float t;
    };
    const Segment2 s{{0, 0}, {10, 0}};
    const std::vector<Case> cases = {
        {{-3, 4}, s, 25.0f, 0.0f},               // before the start: the start
        {{13, 4}, s, 25.0f, 1.0f},               // beyond the end: the end
        {{2.5f, -2}, s, 4.0f, 0.25f},            // beside it
        {{10, 0}, s, 0.0f, 1.0f},                // at the end
        {{0, 7}, s, 49.0f, 0.0f},                // square to the start
        {{1, 1}, {{2, 2}, {2, 2}}, 2.0f, 0.0f},  // a segment of length 0
        {{3, 1}, {{0, 0}, {4, 4}}, 2.0f, 0.5f},  // a diagonal
    };
    for (const Case& c : cases) {
        float t = -1.0f;
        EXPECT_FLOAT_EQ(SquaredDistanceToSegment(c.p, c.s, t), c.distance)
            << c.p.x << ", " << c.p.y;
        EXPECT_FLOAT_EQ(t, c.t) << c.p.x << ", " << c.p.y;
    }
    const Vector2 d = SegmentDirection({{1, 2}, {4, -2}});
    EXPECT_EQ(d.x, 3.0f);
    EXPECT_EQ(d.y, -4.0f);
}

}  // namespace
