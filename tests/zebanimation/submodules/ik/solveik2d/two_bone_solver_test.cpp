// TwoBoneIkSolver2D: a table of geometric cases with angles worked out by hand from the
// law of cosines, and the end effector checked where the target is reachable.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The solver's float constants, spelled out independently of its header.
constexpr double kFloatBelowPi = 3.1415925025939941;  // nextafterf(pi_f, 0)
constexpr double kFloat3141592 = 3.1415920257568359;  // 3.141592f

struct TwoBoneCase {
    const char* name;
    double upper;
    double lower;
    IkPoint2D base;
    double baseAngle;
    double startShoulder;
    double startElbow;
    IkPoint2D target;
    double shoulder;  // expected angles
    double elbow;
    std::optional<IkPoint2D> reaches;  // where the end effector must land
};

TEST(TwoBoneIkSolver2DTest, CasesTable) {
    const double phi345 = std::acos(0.6);  // direction of (30, 40)
    const double farDirection = -2.0;      // a target below and behind the base
    // clang-format off
    const TwoBoneCase cases[] = {
        // Distance 100 = 50 + 50 along +x: alpha = acos(1) = 0, beta = acos(-1) = pi.
        {"straight reach, elbow at 0", 50, 50, {0, 0}, 0, 0.3, 0.0, {100, 0},
         0.0, -kFloat3141592 + kPi, IkPoint2D{100, 0}},
        {"straight reach, elbow bent up", 50, 50, {0, 0}, 0, 0.3, 0.2, {100, 0},
         0.0, kFloat3141592 - kPi, IkPoint2D{100, 0}},
        // 3-4-5 triangle: sides 40 and 30 meet at a right angle; alpha = acos(0.8).
        {"right-angled elbow, bent down", 40, 30, {0, 0}, 0, 0, -1.0, {30, 40},
         phi345 + std::acos(0.8), -kFloat3141592 + kPi / 2, IkPoint2D{30, 40}},
        {"right-angled elbow, bent up", 40, 30, {0, 0}, 0, 0, 1.0, {30, 40},
         phi345 - std::acos(0.8), kFloat3141592 - kPi / 2, IkPoint2D{30, 40}},
        {"base angle and offset base", 40, 30, {5, -7}, 0.75, 0, -1.0, {35, 33},
         -0.75 + phi345 + std::acos(0.8), -kFloat3141592 + kPi / 2, IkPoint2D{35, 33}},
        // Beyond reach: alpha = 0, beta = the float below pi; the arm points at the target.
        {"beyond reach, above", 50, 50, {0, 0}, 0, 1, -0.5, {0, 300},
         kPi / 2, -kFloat3141592 + kFloatBelowPi, IkPoint2D{0, 100}},
        {"beyond reach, below the base", 50, 50, {10, 20}, 0.3, 1, -0.5,
         {10 + 300 * std::cos(farDirection), 20 + 300 * std::sin(farDirection)},
         -0.3 + farDirection, -kFloat3141592 + kFloatBelowPi,
         IkPoint2D{10 + 100 * std::cos(farDirection), 20 + 100 * std::sin(farDirection)}},
        // Distance 10 < |30 - 50| = 20: beta = 0; the longer lower bone points at the
        // target (alpha = the float below pi), the arm folded to reach 20.
        {"too near, lower bone longer", 30, 50, {0, 0}, 0, 0.4, -0.4, {10, 0},
         kFloatBelowPi, -kFloat3141592, IkPoint2D{20, 0}},
        {"too near, upper bone longer", 50, 30, {0, 0}, 0, 0.4, -0.4, {10, 0},
         0.0, -kFloat3141592, IkPoint2D{20, 0}},
        // |10 - 30.9| = 20.9 is compared as 20 <= 20.5: the law of cosines runs, its
        // cosines clamp to -1 and 1, so alpha = pi exactly and beta = 0.
        {"shortest reach compared in whole units", 10, 30.9, {0, 0}, 0, 0.4, -0.4,
         {20.5, 0}, kPi, -kFloat3141592, std::nullopt},
        // On the base the direction is undefined: nothing moves.
        {"target on the base", 50, 50, {3, 4}, 0, 0.7, -0.4, {3, 4}, 0.7, -0.4,
         std::nullopt},
    };
    // clang-format on
    for (const TwoBoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        IkChain2D chain;
        chain.SetBase(c.base.x, c.base.y);
        chain.SetBaseAngle(c.baseAngle);
        chain.AddJoint(c.upper, c.startShoulder);
        chain.AddJoint(c.lower, c.startElbow);
        TwoBoneIkSolver2D solver;
        solver.SetChain(&chain);
        solver.SetTarget(c.target.x, c.target.y);
        solver.Solve();
        EXPECT_NEAR(chain.GetJoint(0).GetAngle(), c.shoulder, 1e-12);
        EXPECT_NEAR(chain.GetJoint(1).GetAngle(), c.elbow, 1e-12);
        if (c.reaches) {
            // The float half turns leave the elbow up to 7e-7 rad off.
            const IkPoint2D end = chain.GetEndEffector();
            EXPECT_NEAR(end.x, c.reaches->x, 1e-4);
            EXPECT_NEAR(end.y, c.reaches->y, 1e-4);
        }
    }
}

TEST(TwoBoneIkSolver2DTest, StraightReachLeavesTheElbowAFloatRoundingOffStraight) {
    IkChain2D chain;
    chain.SetBase(0, 0);
    chain.AddJoint(50, 0);
    chain.AddJoint(50, 0);
    TwoBoneIkSolver2D solver;
    solver.SetChain(&chain);
    solver.SetTarget(100, 0);
    solver.Solve();
    EXPECT_EQ(chain.GetJoint(0).GetAngle(), 0.0);
    EXPECT_NEAR(chain.GetJoint(1).GetAngle(), 6.3e-7, 0.05e-7);
}

TEST(TwoBoneIkSolver2DTest, SolveBlendedLeavesTheAnglesAlone) {
    IkChain2D chain;
    chain.AddJoint(50, 0.3);
    chain.AddJoint(50, -0.6);
    TwoBoneIkSolver2D solver;
    solver.SetChain(&chain);
    solver.SetTarget(150, 120);
    solver.SolveBlended(0.5);
    EXPECT_EQ(chain.GetJoint(0).GetAngle(), 0.3);
    EXPECT_EQ(chain.GetJoint(1).GetAngle(), -0.6);
}

TEST(TwoBoneIkSolver2DTest, ZeroLengthBonesGiveFiniteAngles) {
    const struct {
        double upper;
        double lower;
        IkPoint2D target;
    } cases[] = {{0, 0, {5, 5}}, {0, 30, {10, 0}}, {30, 0, {0, 30}}, {0, 30, {0, 30}}};
    for (const auto& c : cases) {
        IkChain2D chain;
        chain.SetBase(0, 0);
        chain.AddJoint(c.upper, 0.2);
        chain.AddJoint(c.lower, -0.2);
        TwoBoneIkSolver2D solver;
        solver.SetChain(&chain);
        solver.SetTarget(c.target.x, c.target.y);
        solver.Solve();
        EXPECT_TRUE(std::isfinite(chain.GetJoint(0).GetAngle()));
        EXPECT_TRUE(std::isfinite(chain.GetJoint(1).GetAngle()));
    }
}

}  // namespace
