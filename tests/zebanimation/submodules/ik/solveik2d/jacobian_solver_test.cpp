// JacobianIkSolver2D: convergence, the per-iteration limits, the tolerance, singular
// Jacobians, weights, the rest-pose null-space step and blending.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "zebanimation/submodules/ik/solveik2d/ik_solver2d.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 0.01;
// The solver's limits, spelled out independently of its header: the floats pi/8, pi/16.
constexpr double kAimTurnLimit = 0.3926990032196045;
constexpr double kJointStepLimit = 0.19634950160980225;

IkChain2D MakeChain(IkPoint2D base, const std::vector<double>& lengths,
                    const std::vector<double>& angles) {
    IkChain2D chain;
    chain.SetBase(base.x, base.y);
    for (size_t j = 0; j < lengths.size(); ++j) {
        chain.AddJoint(lengths[j], angles[j]);
    }
    return chain;
}

std::vector<double> Angles(const IkChain2D& chain) {
    std::vector<double> angles;
    for (int j = 0; j < chain.GetJointCount(); ++j) {
        angles.push_back(chain.GetJoint(j).GetAngle());
    }
    return angles;
}

void Solve(IkChain2D& chain, IkPoint2D target, int maxIterations = 20) {
    JacobianIkSolver2D solver;
    solver.SetChain(&chain);
    solver.SetTarget(target.x, target.y);
    solver.SetMaxIterations(maxIterations);
    solver.Solve();
}

void ExpectWithinTolerance(IkPoint2D point, IkPoint2D target) {
    EXPECT_LT(std::fabs(point.x - target.x), kTolerance) << point.x << " vs " << target.x;
    EXPECT_LT(std::fabs(point.y - target.y), kTolerance) << point.y << " vs " << target.y;
}

void ExpectAllFinite(const IkChain2D& chain) {
    for (double angle : Angles(chain)) {
        EXPECT_TRUE(std::isfinite(angle));
    }
}

struct ChainCase {
    const char* name;
    IkPoint2D base;
    std::vector<double> lengths;
    std::vector<double> angles;
    IkPoint2D target;
};

TEST(JacobianIkSolver2DTest, ConvergesOnReachableTargets) {
    // clang-format off
    const ChainCase cases[] = {
        {"two joints", {0, 0}, {50, 50}, {0.3, 0.2}, {40, 55}},
        {"three joints", {0, 0}, {40, 30, 20}, {0.3, 0.4, 0.3}, {50, 50}},
        {"four joints, target behind", {100, 100}, {30, 30, 20, 20}, {0.2, 0.2, 0.2, 0.2},
         {60, 130}},
        {"five joints, target below", {-20, 5}, {20, 20, 20, 20, 20}, {0.1, 0.1, 0.1, 0.1, 0.1},
         {30, -40}},
        {"three joints starting straight", {0, 0}, {30, 30, 30}, {0, 0, 0}, {20, 40}},
        {"two joints starting straight", {0, 0}, {30, 30}, {0, 0}, {20, 40}},
    };
    // clang-format on
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        IkChain2D chain = MakeChain(c.base, c.lengths, c.angles);
        Solve(chain, c.target);
        ExpectWithinTolerance(chain.GetEndEffector(), c.target);
        EXPECT_EQ(chain.GetBase().x, c.base.x);
    }
}

TEST(JacobianIkSolver2DTest, TargetBeyondReachIsPulledOntoTheReachCircle) {
    for (int joints : {2, 3, 4}) {
        SCOPED_TRACE(joints);
        IkChain2D chain = MakeChain({0, 0}, std::vector<double>(joints, 90.0 / joints),
                                    std::vector<double>(joints, 0.4));
        const IkPoint2D target{-200, 150};  // 250 away, reach 90
        Solve(chain, target);
        ExpectWithinTolerance(chain.GetEndEffector(), {-200 * 90.0 / 250, 150 * 90.0 / 250});
    }
}

TEST(JacobianIkSolver2DTest, LimitStepTurnsAtMostAnEighthOfPi) {
    const IkPoint2D base{5, -3};
    const IkPoint2D end{15, -3};  // 10 along +x from the base
    // clang-format off
    const struct {
        const char* name;
        IkPoint2D target;
        IkPoint2D expected;
    } cases[] = {
        // A quarter turn away and twice as far: turn by the limit, moving the radius
        // the same fraction (limit / (pi / 2)) of the way from 10 to 20.
        {"quarter turn left", {5, 17},
         {5 + (10 + 10 * (kAimTurnLimit / (kPi / 2))) * std::cos(kAimTurnLimit),
          -3 + (10 + 10 * (kAimTurnLimit / (kPi / 2))) * std::sin(kAimTurnLimit)}},
        {"quarter turn right", {5, -23},
         {5 + (10 + 10 * (kAimTurnLimit / (kPi / 2))) * std::cos(kAimTurnLimit),
          -3 - (10 + 10 * (kAimTurnLimit / (kPi / 2))) * std::sin(kAimTurnLimit)}},
        {"within the limit", {5 + 20 * std::cos(0.3), -3 + 20 * std::sin(0.3)},
         {5 + 20 * std::cos(0.3), -3 + 20 * std::sin(0.3)}},
        {"target on the base", {5, -3}, {5, -3}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IkPoint2D aim = JacobianIkSolver2D::LimitStep(base, end, c.target);
        EXPECT_NEAR(aim.x, c.expected.x, 1e-12);
        EXPECT_NEAR(aim.y, c.expected.y, 1e-12);
    }
    // Seen from a base whose end effector points up-left, the limit is relative to it.
    const IkPoint2D turned =
        JacobianIkSolver2D::LimitStep({0, 0}, {-10, 10}, {10, 10});  // a quarter turn right
    EXPECT_NEAR(std::atan2(turned.y, turned.x), 3 * kPi / 4 - kAimTurnLimit, 1e-12);
    // An end effector on the base has no direction: the target stays.
    const IkPoint2D folded = JacobianIkSolver2D::LimitStep({0, 0}, {0, 0}, {7, 8});
    EXPECT_EQ(folded.x, 7);
    EXPECT_EQ(folded.y, 8);
}

TEST(JacobianIkSolver2DTest, OneIterationMovesNoJointPastTheStepLimit) {
    // clang-format off
    const ChainCase cases[] = {
        {"two joints, target behind", {0, 0}, {45, 45}, {0.4, 0.4}, {-200, 150}},
        {"three joints, target behind", {0, 0}, {30, 30, 30}, {0.4, 0.4, 0.4}, {-200, 150}},
        {"four joints, target below", {0, 0}, {20, 20, 20, 20}, {0.4, 0.2, 0.1, 0.3},
         {10, -60}},
    };
    // clang-format on
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        IkChain2D chain = MakeChain(c.base, c.lengths, c.angles);
        Solve(chain, c.target, 1);
        const std::vector<double> after = Angles(chain);
        double largest = 0;
        for (size_t j = 0; j < after.size(); ++j) {
            const double moved = std::fabs(after[j] - c.angles[j]);
            EXPECT_LE(moved, kJointStepLimit + 1e-15) << "joint " << j;
            largest = std::max(largest, moved);
        }
        // The far target needs more than one step: some joint took the full limit.
        EXPECT_NEAR(largest, kJointStepLimit, 1e-15);
    }
}

TEST(JacobianIkSolver2DTest, OneIterationAimsAtTheLimitedTarget) {
    // A small move: the aim is within the limits, so one undamped pseudo-inverse step
    // of a two-joint chain lands on the target to first order.
    IkChain2D chain = MakeChain({0, 0}, {50, 50}, {0.3, 0.6});
    const IkPoint2D start = chain.GetEndEffector();
    const IkPoint2D target{start.x - 0.5, start.y + 0.3};
    Solve(chain, target, 1);
    const IkPoint2D end = chain.GetEndEffector();
    EXPECT_NEAR(end.x, target.x, 0.01);
    EXPECT_NEAR(end.y, target.y, 0.01);
    EXPECT_GT(std::hypot(end.x - start.x, end.y - start.y), 0.5);
}

TEST(JacobianIkSolver2DTest, StartWithinToleranceChangesNothing) {
    for (const IkPoint2D& offset : std::vector<IkPoint2D>{{0.009, -0.009}, {-0.0099, 0}, {0, 0}}) {
        IkChain2D chain = MakeChain({0, 0}, {40, 30, 20}, {0.3, 0.4, 0.3});
        const std::vector<double> before = Angles(chain);
        const IkPoint2D end = chain.GetEndEffector();
        Solve(chain, {end.x + offset.x, end.y + offset.y});
        EXPECT_EQ(Angles(chain), before);
    }
}

TEST(JacobianIkSolver2DTest, ToleranceIsAdjustable) {
    IkChain2D chain = MakeChain({0, 0}, {40, 30, 20}, {0.3, 0.4, 0.3});
    const IkPoint2D end = chain.GetEndEffector();
    const IkPoint2D target{end.x + 1.5, end.y - 1.0};
    const std::vector<double> before = Angles(chain);
    JacobianIkSolver2D solver;
    solver.SetChain(&chain);
    solver.SetTolerance(2.0);
    EXPECT_EQ(solver.GetTolerance(), 2.0);
    solver.SetTarget(target.x, target.y);
    solver.Solve();
    EXPECT_EQ(Angles(chain), before);
    solver.SetTolerance(0.001);
    solver.Solve();
    EXPECT_LT(std::fabs(chain.GetEndEffector().x - target.x), 0.001);
    EXPECT_LT(std::fabs(chain.GetEndEffector().y - target.y), 0.001);
}

TEST(JacobianIkSolver2DTest, SingularJacobiansGiveFiniteAngles) {
    // Straight chains have a Jacobian (or J x J^T) with an exactly zero row; a single
    // joint's J x J^T has rank one; zero lengths give a zero Jacobian.
    // clang-format off
    const ChainCase cases[] = {
        {"one joint along x", {0, 0}, {50}, {0}, {20, 40}},
        {"one joint, target on its circle", {0, 0}, {50}, {0}, {0, 50}},
        {"two straight joints", {0, 0}, {30, 30}, {0, 0}, {10, 50}},
        {"three straight joints", {0, 0}, {30, 30, 30}, {0, 0, 0}, {-40, 20}},
        {"straight, target on the line inside reach", {0, 0}, {30, 30, 30}, {0, 0, 0}, {45, 0}},
        {"straight, target behind the base", {0, 0}, {30, 30}, {0, 0}, {-45, 0}},
        {"zero lengths", {0, 0}, {0, 0, 0}, {0.3, 0.2, 0.1}, {5, 5}},
        {"folded onto the base", {0, 0}, {30, 30}, {0, kPi}, {10, 20}},
        {"target on the base", {0, 0}, {30, 30, 30}, {0, 0, 0}, {0, 0}},
    };
    // clang-format on
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        IkChain2D chain = MakeChain(c.base, c.lengths, c.angles);
        Solve(chain, c.target);
        ExpectAllFinite(chain);
        const IkPoint2D end = chain.GetEndEffector();
        EXPECT_TRUE(std::isfinite(end.x) && std::isfinite(end.y));
    }
}

TEST(JacobianIkSolver2DTest, SingularStartStillMovesTowardTheTarget) {
    // The first step of a straight chain has no pseudo-inverse; the transpose step turns
    // the chain toward a target off its line, and the following steps converge.
    IkChain2D chain = MakeChain({0, 0}, {30, 30, 30}, {0, 0, 0});
    Solve(chain, {-40, 20}, 1);
    const std::vector<double> turned = Angles(chain);
    for (double angle : turned) {
        EXPECT_GT(angle, 0.0);  // counterclockwise, toward the target above the line
        EXPECT_LE(angle, kJointStepLimit);
    }
    Solve(chain, {-40, 20});
    ExpectWithinTolerance(chain.GetEndEffector(), {-40, 20});
}

TEST(JacobianIkSolver2DTest, ZeroWeightJointsStayPut) {
    IkChain2D chain = MakeChain({0, 0}, {30, 30, 30}, {0.2, 0.3, 0.4});
    chain.GetJoint(1).SetWeight(0.0);
    Solve(chain, {10, 60});
    EXPECT_EQ(chain.GetJoint(1).GetAngle(), 0.3);
    ExpectWithinTolerance(chain.GetEndEffector(), {10, 60});
}

TEST(JacobianIkSolver2DTest, RestPoseStepKeepsTheEndEffectorWithinTolerance) {
    const std::vector<double> lengths{40, 30, 20};
    const std::vector<double> start{0.3, 0.4, 0.3};
    const IkPoint2D target{50, 50};
    IkChain2D rest = MakeChain({0, 0}, {1, 1, 1}, {0.01, -0.01, 0.01});

    IkChain2D plain = MakeChain({0, 0}, lengths, start);
    Solve(plain, target);
    const std::vector<double> solved = Angles(plain);

    IkChain2D withRest = MakeChain({0, 0}, lengths, start);
    JacobianIkSolver2D solver;
    solver.SetChain(&withRest);
    solver.SetRestPose(&rest);
    solver.SetTarget(target.x, target.y);
    solver.Solve();
    ExpectWithinTolerance(withRest.GetEndEffector(), target);

    // The rest pose did move the joints, and by a change that adding the rest angles
    // directly would turn into a miss of the target.
    const std::vector<double> rested = Angles(withRest);
    double moved = 0;
    for (size_t j = 0; j < rested.size(); ++j) {
        moved = std::max(moved, std::fabs(rested[j] - solved[j]));
    }
    EXPECT_GT(moved, 1e-3);
    IkChain2D unprojected =
        MakeChain({0, 0}, lengths, {solved[0] + 0.01, solved[1] - 0.01, solved[2] + 0.01});
    const IkPoint2D drifted = unprojected.GetEndEffector();
    EXPECT_GT(std::hypot(drifted.x - target.x, drifted.y - target.y), 10 * kTolerance);

    // Discarding the rest pose, or one of another joint count, gives the plain solve.
    const IkChain2D twoJoints = MakeChain({0, 0}, {1, 1}, {0.5, 0.5});
    for (const IkChain2D* other : {static_cast<const IkChain2D*>(nullptr), &twoJoints}) {
        IkChain2D again = MakeChain({0, 0}, lengths, start);
        solver.SetChain(&again);
        solver.SetRestPose(&rest);
        solver.SetRestPose(other);
        solver.Solve();
        EXPECT_EQ(Angles(again), solved);
    }
}

TEST(JacobianIkSolver2DTest, SolveBlendedKeepsAFractionOfTheChange) {
    const std::vector<double> lengths{40, 30, 20};
    const std::vector<double> start{0.3, 0.4, 0.3};
    const IkPoint2D target{20, 70};
    IkChain2D full = MakeChain({0, 0}, lengths, start);
    Solve(full, target);
    const std::vector<double> solved = Angles(full);

    for (double t : {0.0, 0.25, 1.0}) {
        SCOPED_TRACE(t);
        IkChain2D blended = MakeChain({0, 0}, lengths, start);
        JacobianIkSolver2D solver;
        solver.SetChain(&blended);
        solver.SetTarget(target.x, target.y);
        solver.SolveBlended(t);
        for (size_t j = 0; j < start.size(); ++j) {
            EXPECT_NEAR(blended.GetJoint(j).GetAngle(), start[j] * (1 - t) + solved[j] * t, 1e-15);
        }
    }
}

TEST(JacobianIkSolver2DTest, EmptyChainIsLeftAlone) {
    IkChain2D chain;
    Solve(chain, {5, 5});
    EXPECT_EQ(chain.GetJointCount(), 0);
}

}  // namespace
