// The soft-body module through the player: the skeleton moves the leg, the soft body
// hangs the leg's records from anchors below its plane, in the deformed stream the
// skeleton has just written. Expected positions come from a double-precision model of
// the step, with anchors worked out by hand (or by comparing with every candidate).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "platform/base/random.h"
#include "tests/zebanimation/module_test_support.h"
#include "zebanimation/soft_body_module.h"

namespace {

// The leg's rest records against the plane y = 0 (normal +y): 0 and 2 lie below it, the
// others hang. Feet on the plane: 1 → (0, 0, 0), nearest foot of a below vertex: 0's;
// 3 → 2's; 4 → (2, 0, 0), 0's (distance 2 against 3); 5 → (2.5, 0, 0), as near to 0's
// as to 2's: the first, 0; 6 → (4, 0, 3), 2's (√10 against 5).
const std::vector<Vector3> kLegRest = {{0.0f, -1.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {5.0f, -1.0f, 0.0f},
                                       {5.0f, 1.0f, 0.0f},  {2.0f, 3.0f, 0.0f}, {2.5f, 1.0f, 0.0f},
                                       {4.0f, 2.0f, 3.0f}};
const std::vector<uint32_t> kLegAnchors = {0, 0, 2, 2, 0, 0, 2};
const std::vector<uint32_t> kBelow = {0, 2};
const std::vector<uint32_t> kHanging = {1, 3, 4, 5, 6};

// The arm has records of its own, which the soft body never touches.
std::vector<std::vector<Vector3>> Layout(const std::vector<Vector3>& leg = kLegRest) {
    return {{}, {{1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}}, {}, {}, leg};
}

SoftBodyParams Params(const Vector3& constantForce = {0, 0, 0},
                      const Vector3& randomForce = {0, 0, 0}, float push = 0.0f,
                      uint8_t surfaceTest = 0) {
    SoftBodyParams p = DefaultSoftBodyParams();
    p.planePoint = {0.0f, 0.0f, 0.0f};
    p.planeNormal = {0.0f, 2.0f, 0.0f};  // not of unit length: the set-up normalises it
    p.constantForce = constantForce;
    p.randomForce = randomForce;
    p.normalPush = push;
    p.surfaceTest = surfaceTest;
    return p;
}

// A soft-body block written item by item, checked as a file reader would check it.
ParamBlockPtr SoftBodyBlock(uint32_t hash, const SoftBodyParams& params) {
    ParamBlockBuilder builder(kAnimClassSoftBodyTrack, kAnimKindSoftBodyTrack);
    builder.AddSoftBodyItem(hash, params);
    const std::vector<uint8_t> bytes = builder.GetBytes();
    EXPECT_EQ(ValidateParamBlock(bytes.data(), bytes.size()), ParamBlockCheck::Valid);
    return builder.Build();
}

struct Vec {
    double x, y, z;
    Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator*(double s) const { return {x * s, y * s, z * s}; }
    double Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
    double Length() const { return std::sqrt(Dot(*this)); }
};

Vec ToVec(const Vector3& v) {
    return {v.x, v.y, v.z};
}

double Distance(const Vector3& a, const Vector3& b) {
    return (ToVec(a) - ToVec(b)).Length();
}

// The leg moving at a constant velocity: at time t (ms) every record is rest + v·t; the
// soft body's vertices hang from their anchors as the step describes.
class LegModel {
  public:
    LegModel(const std::vector<Vector3>& rest, const std::vector<uint32_t>& anchors,
             const SoftBodyParams& p, const Vector3& velocity, const Vector3& normal)
        : rest_(rest),
          anchors_(anchors),
          p_(p),
          velocity_(ToVec(velocity)),
          normal_(ToVec(normal)) {}

    Vec Skinned(uint32_t k, uint32_t time) const {
        return ToVec(rest_[k]) + velocity_ * static_cast<double>(time);
    }

    // The first deformation only remembers the skinned positions.
    void Start(uint32_t time) {
        previous_.clear();
        for (uint32_t k = 0; k < rest_.size(); ++k) {
            previous_.push_back(Skinned(k, time));
        }
    }

    void Step(uint32_t time, ReferenceGenerator& generator) {
        for (uint32_t k = 0; k < rest_.size(); ++k) {
            const double s = generator.Next() / 32767.0;
            Vec force = ToVec(p_.constantForce) + ToVec(p_.randomForce) * s;
            const Vec skinned = Skinned(k, time);
            Vec relaxed = previous_[k] * 0.98 + skinned * 0.02;
            if (p_.surfaceTest != 0) {
                if ((relaxed - skinned).Dot(normal_) >= 0.0) {
                    force = force + normal_ * p_.normalPush;
                } else {
                    relaxed = previous_[k] * 0.9 + skinned * 0.1;
                }
            }
            const Vec anchor = Skinned(anchors_[k], time);
            const Vec reach = force + relaxed - anchor;
            const double restLength = (ToVec(rest_[k]) - ToVec(rest_[anchors_[k]])).Length();
            previous_[k] = anchor + reach * (restLength / reach.Length());
        }
    }

    const Vec& Position(uint32_t k) const { return previous_[k]; }

  private:
    std::vector<Vector3> rest_;
    std::vector<uint32_t> anchors_;
    SoftBodyParams p_;
    Vec velocity_;
    Vec normal_;
    std::vector<Vec> previous_;
};

// A rig whose leg is moved by the skeleton and carries a soft-body animation.
struct SoftBodyRig : ModuleRig {
    explicit SoftBodyRig(const SoftBodyParams& params, const Vector3& velocity = {0, 0, 0},
                         const std::vector<Vector3>& leg = kLegRest, uint32_t overrun = 0)
        : ModuleRig(Layout(leg), overrun), velocity(velocity) {
        MoveBone(kLeg, velocity);
        LoadAndPlay(SoftBodyBlock(kLeg, params));
        first = source.FirstRecordOf(kLeg);
    }

    AnimController* SoftBody() const {
        return player->FindControllerByClassId(kAnimClassSoftBodyController);
    }
    const SoftBodyNode* Node() const {
        return static_cast<const SoftBodyNode*>(SoftBody()->FindNode(kLeg));
    }
    // Vertex k of the leg in the deformed stream.
    const VertexRecord& Out(uint32_t k) const { return source.deformedRecords[first + k]; }
    Vector3 Skinned(uint32_t k, uint32_t time) const {
        return source.restRecords[first + k].position + velocity * static_cast<float>(time);
    }

    Vector3 velocity;
    uint32_t first = 0;
};

void ExpectFinite(const Vector3& v) {
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
        << v.x << " " << v.y << " " << v.z;
}

TEST(SoftBodyModule, RunsAfterTheSkeletonOnTheDeformedStreamItReadsAndWrites) {
    SoftBodyRig rig(Params());
    AnimController* softBody = rig.SoftBody();
    ASSERT_NE(softBody, nullptr);
    EXPECT_EQ(softBody->GetStage(), 5u);
    EXPECT_EQ(softBody->GetNodeCount(), 5u);  // the skeleton's bones
    AnimController* skeleton = rig.player->FindControllerByClassId(kAnimClassSkeletonController);
    EXPECT_EQ(rig.player->GetController(0), skeleton);
    EXPECT_EQ(rig.player->GetController(1), softBody);
    VertexStream* deformed = rig.player->FindStream(kChannelDeformedVertices);
    VertexStream* rest = rig.player->FindStream(kChannelRestVertices);
    // The deformed stream is the character's own (copy bit set): never copied.
    EXPECT_EQ(deformed->data, rig.source.deformedRecords.data());
    EXPECT_EQ(softBody->GetChannels(), (std::vector<VertexStream*>{deformed, rest, deformed}));
    EXPECT_EQ(skeleton->GetChannels(), (std::vector<VertexStream*>{rest, deformed}));
}

TEST(SoftBodyModule, AnchorsAreTheNearestFeetBelowThePlaneAndRestLengthsTheirDistances) {
    SoftBodyRig rig(Params());
    rig.Frame(10);
    const SoftBodyNode* node = rig.Node();
    ASSERT_EQ(node->GetVertexCount(), kLegRest.size());
    for (uint32_t k = 0; k < kLegRest.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(node->GetAnchor(k), rig.first + kLegAnchors[k]);
        EXPECT_NEAR(node->GetRestLength(k), Distance(kLegRest[k], kLegRest[kLegAnchors[k]]), 1e-6);
    }
    EXPECT_FLOAT_EQ(node->GetParams().planeNormal.y, 1.0f);
}

TEST(SoftBodyModule, AnchorsOfAScatteredLegMatchAComparisonWithEveryCandidate) {
    // 400 records in a slab under a tilted plane, none closer to it than 0.01 (so that
    // rounding cannot move one across). Each hanging vertex hangs from a vertex below
    // the plane whose foot is as near to its own as the nearest found by comparing with
    // every candidate (feet on a coarse grid meet at equal distances: the tie rule is
    // the hand-made case's).
    SoftBodyParams params = Params();
    params.planePoint = {0.5f, 0.25f, -0.5f};
    params.planeNormal = {0.2f, 1.0f, -0.1f};
    const Vec n = ToVec(params.planeNormal) * (1.0 / ToVec(params.planeNormal).Length());
    const auto height = [&](const Vector3& q) {
        return (ToVec(q) - ToVec(params.planePoint)).Dot(n);
    };
    ReferenceGenerator generator(2024);
    const auto coordinate = [&generator](float span) {
        return static_cast<float>(generator.Next() % 2001 - 1000) / 1000.0f * span;
    };
    std::vector<Vector3> leg;
    while (leg.size() < 400) {
        const Vector3 q(std::round(coordinate(10.0f)), coordinate(4.0f),
                        std::round(coordinate(3.0f)));
        if (std::fabs(height(q)) >= 0.01) {
            leg.push_back(q);
        }
    }
    SoftBodyRig rig(params, {0, 0, 0}, leg);
    rig.Frame(10);

    std::vector<Vec> feet;
    for (const Vector3& q : leg) {
        feet.push_back(ToVec(q) - n * height(q));
    }
    const SoftBodyNode* node = rig.Node();
    ASSERT_EQ(node->GetVertexCount(), leg.size());
    int hanging = 0;
    for (uint32_t k = 0; k < leg.size(); ++k) {
        SCOPED_TRACE(k);
        const uint32_t anchor = node->GetAnchor(k) - rig.first;
        ASSERT_LT(anchor, leg.size());
        if (height(leg[k]) < 0.0) {
            EXPECT_EQ(anchor, k);
            continue;
        }
        ++hanging;
        double best = INFINITY;
        for (uint32_t m = 0; m < leg.size(); ++m) {
            if (height(leg[m]) < 0.0) {
                best = std::min(best, (feet[m] - feet[k]).Length());
            }
        }
        EXPECT_LT(height(leg[anchor]), 0.0);
        EXPECT_NEAR((feet[anchor] - feet[k]).Length(), best, 1e-4);
        EXPECT_NEAR(node->GetRestLength(k), Distance(leg[k], leg[anchor]), 1e-4);
    }
    EXPECT_GT(hanging, 100);
    EXPECT_LT(hanging, 300);
}

TEST(SoftBodyModule, AnchorsOfALegBunchedOnItsWidestAxisAreExactlyTheNearestFeet) {
    // Under the plane y = 0 the feet are (x, 0, z), exactly. The vertices below lie in a
    // column at x = 0 spread along z, with two far along x making x the widest axis;
    // the hanging ones sit around the column. Integer coordinates make many feet tie:
    // the lowest vertex among the nearest is the anchor.
    ReferenceGenerator generator(31);
    const auto coordinate = [&generator](int span) {
        return static_cast<float>(static_cast<int>(generator.Next() % (2 * span + 1)) - span);
    };
    std::vector<Vector3> leg = {{-500.0f, -1.0f, 0.0f}, {500.0f, -1.0f, 0.0f}};
    while (leg.size() < 500) {
        const float z = coordinate(40);
        if (leg.size() % 3 != 0) {
            leg.push_back({0.0f, -1.0f - std::fabs(coordinate(2)), z});  // below
        } else {
            leg.push_back({coordinate(3), 1.0f + std::fabs(coordinate(4)), z});  // hanging
        }
    }
    SoftBodyRig rig(Params(), {0, 0, 0}, leg);
    rig.Frame(10);
    const SoftBodyNode* node = rig.Node();
    ASSERT_EQ(node->GetVertexCount(), leg.size());
    for (uint32_t k = 0; k < leg.size(); ++k) {
        SCOPED_TRACE(k);
        uint32_t expected = k;
        if (leg[k].y >= 0.0f) {
            double best = INFINITY;
            for (uint32_t m = 0; m < leg.size(); ++m) {
                const double dx = double(leg[m].x) - leg[k].x;
                const double dz = double(leg[m].z) - leg[k].z;
                if (leg[m].y < 0.0f && dx * dx + dz * dz < best) {
                    best = dx * dx + dz * dz;
                    expected = m;
                }
            }
        }
        EXPECT_EQ(node->GetAnchor(k), rig.first + expected);
        EXPECT_NEAR(node->GetRestLength(k), Distance(leg[k], leg[expected]), 1e-5);
    }
}

TEST(SoftBodyModule, AVertexBelowThePlaneFollowsItsSkinnedPositionExactly) {
    SoftBodyRig rig(Params({0, -1, 0}, {3, 2, 1}, 0.5f, 1), {0.01f, 0.02f, -0.005f});
    const auto* bone = static_cast<const SkinBone*>(
        rig.player->FindControllerByClassId(kAnimClassSkeletonController)->FindNode(kLeg));
    for (uint32_t t = 10; t <= 300; t += 10) {
        rig.Frame(t);
        for (uint32_t k : kBelow) {
            // What the skeleton wrote for the record, bit for bit.
            const Vector3 skinned = Matrix3x4::TransformPoint(bone->GetMatrix(), kLegRest[k]);
            EXPECT_EQ(rig.Out(k).position.x, skinned.x) << t;
            EXPECT_EQ(rig.Out(k).position.y, skinned.y) << t;
            EXPECT_EQ(rig.Out(k).position.z, skinned.z) << t;
            EXPECT_NEAR(skinned.x, rig.Skinned(k, t).x, 1e-5) << t;
        }
    }
}

struct ForceCase {
    const char* name;
    SoftBodyParams params;
};

// GoogleTest (and ctest's test names) print a case by its name rather than as a memory dump.
void PrintTo(const ForceCase& c, std::ostream* out) {
    *out << c.name;
}

class SoftBodyForceTest : public ::testing::TestWithParam<ForceCase> {};

TEST_P(SoftBodyForceTest, AHangingVertexKeepsItsRestDistanceFromItsAnchorsSkinnedPosition) {
    SoftBodyRig rig(GetParam().params, {0.02f, -0.01f, 0.01f});
    KorvelSrand(5);
    for (uint32_t t = 10; t <= 400; t += 10) {
        rig.Frame(t);
        for (uint32_t k : kHanging) {
            SCOPED_TRACE(k);
            ExpectFinite(rig.Out(k).position);
            const double restLength = Distance(kLegRest[k], kLegRest[kLegAnchors[k]]);
            EXPECT_NEAR(Distance(rig.Out(k).position, rig.Skinned(kLegAnchors[k], t)), restLength,
                        1e-4 * (1.0 + restLength))
                << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forces, SoftBodyForceTest,
    ::testing::Values(ForceCase{"None", Params()}, ForceCase{"ConstantDown", Params({0, -1, 0})},
                      ForceCase{"StrongRandom", Params({0, 0, 0}, {40, -25, 60})},
                      ForceCase{"PushedOutAlongTheNormal", Params({1, 0, 0}, {0, 0, 0}, 7.0f, 1)}),
    [](const ::testing::TestParamInfo<ForceCase>& info) { return info.param.name; });

TEST(SoftBodyModule, WithoutForcesAVertexRelaxesTwoPercentTowardsItsSkinPositionAtItsRestDistance) {
    const Vector3 velocity(0.05f, 0.0f, 0.02f);
    SoftBodyRig rig(Params(), velocity);
    LegModel model(kLegRest, kLegAnchors, Params(), velocity, {0, 0, 1});
    rig.Frame(10);
    model.Start(10);
    ReferenceGenerator generator(1);
    KorvelSrand(1);
    for (uint32_t t = 20; t <= 400; t += 10) {
        rig.Frame(t);
        model.Step(t, generator);
        for (uint32_t k = 0; k < kLegRest.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(rig.Out(k).position.x, model.Position(k).x, 1e-3) << t;
            EXPECT_NEAR(rig.Out(k).position.y, model.Position(k).y, 1e-3) << t;
            EXPECT_NEAR(rig.Out(k).position.z, model.Position(k).z, 1e-3) << t;
        }
    }
    // The hanging vertices lag behind the skin: after a while they trail it clearly.
    const Vector3 skinned = rig.Skinned(4, 400);
    EXPECT_GT(Distance(rig.Out(4).position, skinned), 0.5);
    // The normal is the lag from the stream's own position, which is the output: zero.
    EXPECT_EQ(rig.Out(4).normal.x, 0.0f);
    EXPECT_EQ(rig.Out(4).normal.y, 0.0f);
    EXPECT_EQ(rig.Out(4).normal.z, 0.0f);
}

TEST(SoftBodyModule, AConstantDownwardForcePullsHangingVerticesDownAroundTheirAnchors) {
    SoftBodyRig still(Params());
    SoftBodyRig pulled(Params({0, -1, 0}));
    for (uint32_t t = 10; t <= 600; t += 10) {
        still.Frame(t);
        pulled.Frame(t);
    }
    // The vertices off the vertical through their anchor swing down below it.
    for (uint32_t k : {4u, 5u, 6u}) {
        SCOPED_TRACE(k);
        const Vector3 anchor = kLegRest[kLegAnchors[k]];
        const double restLength = Distance(kLegRest[k], anchor);
        EXPECT_LT(pulled.Out(k).position.y, anchor.y - 0.9 * restLength);
        EXPECT_NEAR(Distance(pulled.Out(k).position, anchor), restLength, 1e-4);
        // Without the force they stay where they rest.
        EXPECT_NEAR(still.Out(k).position.x, kLegRest[k].x, 1e-5);
        EXPECT_NEAR(still.Out(k).position.y, kLegRest[k].y, 1e-5);
        EXPECT_NEAR(still.Out(k).position.z, kLegRest[k].z, 1e-5);
    }
    // And it moves down frame by frame at first.
    SoftBodyRig falling(Params({0, -1, 0}));
    falling.Frame(10);
    float last = falling.Out(4).position.y;
    for (uint32_t t = 20; t <= 60; t += 10) {
        falling.Frame(t);
        EXPECT_LT(falling.Out(4).position.y, last) << t;
        last = falling.Out(4).position.y;
    }
}

struct SurfaceCase {
    const char* name;
    float velocityX;  // the skin moves along the records' normal (+x) or against it
};

void PrintTo(const SurfaceCase& c, std::ostream* out) {
    *out << c.name;
}

class SoftBodySurfaceTest : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SoftBodySurfaceTest, TheSurfaceTestPushesOutsideAndHoldsTighterInside) {
    // Moving along +x leaves the lagging vertex behind the surface (inside: 90 % kept);
    // moving along −x leaves it in front (outside: pushed along the normal).
    const Vector3 velocity(GetParam().velocityX, 0.0f, 0.0f);
    const SoftBodyParams params = Params({0, 0, 0}, {0, 0, 0}, 0.25f, 1);
    SoftBodyRig rig(params, velocity);
    for (uint32_t k = 0; k < kLegRest.size(); ++k) {
        rig.source.restRecords[rig.first + k].normal = {1.0f, 0.0f, 0.0f};
    }
    LegModel model(kLegRest, kLegAnchors, params, velocity, {1, 0, 0});
    rig.Frame(10);
    model.Start(10);
    ReferenceGenerator generator(77);
    KorvelSrand(77);
    for (uint32_t t = 20; t <= 200; t += 10) {
        rig.Frame(t);
        model.Step(t, generator);
        for (uint32_t k : kHanging) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(rig.Out(k).position.x, model.Position(k).x, 1e-3) << t;
            EXPECT_NEAR(rig.Out(k).position.y, model.Position(k).y, 1e-3) << t;
            EXPECT_NEAR(rig.Out(k).position.z, model.Position(k).z, 1e-3) << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, SoftBodySurfaceTest,
                         ::testing::Values(SurfaceCase{"Inside", 0.05f},
                                           SurfaceCase{"Outside", -0.05f}),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) {
                             return info.param.name;
                         });

struct DegenerateCase {
    const char* name;
    Vector3 planePoint;
    Vector3 planeNormal;
    uint32_t overrun;  // records the leg's range claims past the end of the streams
};

void PrintTo(const DegenerateCase& c, std::ostream* out) {
    *out << c.name;
}

class SoftBodyDegenerateTest : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(SoftBodyDegenerateTest, EveryVertexFollowsItsSkinFinitelyAndInBounds) {
    const DegenerateCase& c = GetParam();
    SoftBodyParams params = Params({0, -3, 0}, {5, 5, 5}, 2.0f, 1);
    params.planePoint = c.planePoint;
    params.planeNormal = c.planeNormal;
    const Vector3 velocity(0.03f, 0.01f, 0.0f);
    SoftBodyRig rig(params, velocity, kLegRest, c.overrun);
    for (uint32_t t = 10; t <= 200; t += 10) {
        rig.Frame(t);
        for (uint32_t k = 0; k < kLegRest.size(); ++k) {
            SCOPED_TRACE(k);
            ExpectFinite(rig.Out(k).position);
            ExpectFinite(rig.Out(k).normal);
            const Vector3 skinned = rig.Skinned(k, t);
            EXPECT_NEAR(rig.Out(k).position.x, skinned.x, 1e-5) << t;
            EXPECT_NEAR(rig.Out(k).position.y, skinned.y, 1e-5) << t;
            EXPECT_NEAR(rig.Out(k).position.z, skinned.z, 1e-5) << t;
        }
    }
    // The arm's records are the arm's skin: the rest pose.
    EXPECT_EQ(rig.source.deformedRecords[0].position.x, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Planes, SoftBodyDegenerateTest,
    ::testing::Values(DegenerateCase{"NothingBelow", {0, -10, 0}, {0, 1, 0}, 0},
                      DegenerateCase{"NothingBelowRangePastTheEnd", {0, -10, 0}, {0, 1, 0}, 6},
                      DegenerateCase{"ZeroNormal", {0, 0, 0}, {0, 0, 0}, 0},
                      DegenerateCase{"ZeroNormalRangePastTheEnd", {0, 0, 0}, {0, 0, 0}, 6}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST(SoftBodyModule, WithNothingBelowEveryVertexIsItsOwnAnchorWithRestLengthZero) {
    SoftBodyParams params = Params();
    params.planePoint = {0, -10, 0};
    SoftBodyRig rig(params, {0, 0, 0}, kLegRest, 3);
    rig.Frame(10);
    const SoftBodyNode* node = rig.Node();
    ASSERT_EQ(node->GetVertexCount(), kLegRest.size());  // the records past the end are not counted
    for (uint32_t k = 0; k < kLegRest.size(); ++k) {
        EXPECT_EQ(node->GetAnchor(k), rig.first + k);
        EXPECT_EQ(node->GetRestLength(k), 0.0f);
    }
}

TEST(SoftBodyModule, AZeroNormalSetsNothingUp) {
    SoftBodyParams params = Params({0, -1, 0});
    params.planeNormal = {0, 0, 0};
    SoftBodyRig rig(params);
    rig.Frame(10);
    rig.Frame(20);
    EXPECT_EQ(rig.Node()->GetVertexCount(), 0u);
}

TEST(SoftBodyModule, ANodeWithoutTrackIsNotDeformed) {
    // The soft body hangs the leg; the arm, without a soft-body track, keeps its skin even
    // under a plane that would make its records hang.
    SoftBodyRig rig(Params({0, -1, 0}), {0.0f, 0.0f, 0.0f});
    rig.MoveBone(kArm, {0.1f, 0.0f, 0.0f});
    const uint32_t arm = rig.source.FirstRecordOf(kArm);
    for (uint32_t t = 10; t <= 100; t += 10) {
        rig.Frame(t);
        EXPECT_FLOAT_EQ(rig.source.deformedRecords[arm].position.x, 1.0f + 0.1f * t);
        EXPECT_FLOAT_EQ(rig.source.deformedRecords[arm + 1].position.y, 2.0f);
    }
    EXPECT_EQ(rig.SoftBody()->FindNode(kArm)->GetFirstTrack(), nullptr);
}

TEST(SoftBodyModule, TracksOfOneNodeBlendOnlyTheForcesAndThePush) {
    SoftBodyRig rig(Params({0, -2, 0}, {4, 0, 0}, 1.0f, 0));
    SoftBodyParams other = Params({0, 0, 6}, {0, 0, 0}, 3.0f, 1);
    other.planePoint = {9, 9, 9};
    other.planeNormal = {1, 0, 0};
    rig.LoadAndPlay(SoftBodyBlock(kLeg, other));  // newest first: its plane is the one kept
    rig.Frame(10);
    const SoftBodyParams& mixed = rig.Node()->GetParams();
    EXPECT_FLOAT_EQ(mixed.constantForce.y, -1.0f);
    EXPECT_FLOAT_EQ(mixed.constantForce.z, 3.0f);
    EXPECT_FLOAT_EQ(mixed.randomForce.x, 2.0f);
    EXPECT_FLOAT_EQ(mixed.normalPush, 2.0f);
    EXPECT_EQ(mixed.planePoint.x, 9.0f);
    EXPECT_EQ(mixed.surfaceTest, 1u);
}

TEST(SoftBodyModule, WithoutASkeletonToCopyThereIsNoNodeAndNothingLoads) {
    ModuleRig rig(Layout());
    ParamBlockPtr block = SoftBodyBlock(kLeg, Params());
    EXPECT_EQ(rig.player->AddAnimation(block.get()), kStatusOk);
    EXPECT_EQ(rig.player->FindAnimation(block.get()), nullptr);
    EXPECT_EQ(rig.player->GetController(0), nullptr);
}

}  // namespace
