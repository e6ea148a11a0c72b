// IkChain2D: defaults, forward kinematics on hand-computed chains, FindNearestJoint.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "zebanimation/submodules/ik/solveik2d/ik_chain2d.h"

namespace {

// Builds short chains, mostly with straight or right-angled joints, so that positions can be read
// off by hand, and compares them with what IkChain2D reports. A joint's angle is relative to the
// direction before it, starting from the base angle. A chain of n joints has n + 1 positions, with
// index 0 at the base and index n at the end effector, and FindNearestJoint answers with these
// same indices.
constexpr double kHalfPi = std::numbers::pi / 2;

void ExpectPointNear(IkPoint2D actual, IkPoint2D expected, double tolerance = 1e-12) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(IkChain2DTest, Defaults) {
    IkChain2D chain;
    EXPECT_EQ(chain.GetBase().x, 100.0);
    EXPECT_EQ(chain.GetBase().y, 100.0);
    EXPECT_EQ(chain.GetBaseAngle(), 0.0);
    EXPECT_EQ(chain.GetJointCount(), 0);
    // With no joints the end effector coincides with the base.
    ExpectPointNear(chain.GetEndEffector(), {100.0, 100.0});

    chain.AddJoint(12.5, -0.25);
    const IkJoint2D& joint = chain.GetJoint(0);
    EXPECT_EQ(joint.GetLength(), 12.5);
    EXPECT_EQ(joint.GetAngle(), -0.25);
    EXPECT_EQ(joint.GetWeight(), 1.0);
    chain.GetJoint(0).AddAngle(0.5);
    EXPECT_EQ(chain.GetJoint(0).GetAngle(), 0.25);
}

TEST(IkChain2DTest, AnglesAccumulateAlongTheChain) {
    // Up 10, then turn back right and go 10, then turn right again and go 5: a hook.
    IkChain2D chain;
    chain.AddJoint(10, kHalfPi);
    chain.AddJoint(10, -kHalfPi);
    chain.AddJoint(5, -kHalfPi);
    const std::vector<IkPoint2D> expected = {{100, 100}, {100, 110}, {110, 110}, {110, 105}};
    for (int i = 0; i <= chain.GetJointCount(); ++i) {
        SCOPED_TRACE(i);
        ExpectPointNear(chain.GetJointPosition(i), expected[i]);
    }
    ExpectPointNear(chain.GetEndEffector(), expected.back());
    EXPECT_EQ(chain.GetTotalLength(), 25.0);

    // The caller sizes the buffer: one slot per joint plus one for the base.
    std::vector<IkPoint2D> all(chain.GetJointCount() + 1);
    chain.GetJointPositions(all);
    for (size_t i = 0; i < all.size(); ++i) {
        ExpectPointNear(all[i], expected[i]);
    }
}

TEST(IkChain2DTest, BaseAndBaseAngleCarryTheChain) {
    IkChain2D chain;
    chain.SetBase(-3, 4);
    chain.SetBaseAngle(kHalfPi);
    chain.AddJoint(2, 0);
    chain.AddJoint(3, kHalfPi);
    // The base angle turns the first segment up, from (-3, 4) to (-3, 6). The next quarter turn
    // makes the heading pi, so 3 more units lead left to (-6, 6).
    ExpectPointNear(chain.GetJointPosition(1), {-3, 6});
    ExpectPointNear(chain.GetEndEffector(), {-6, 6});
}

TEST(IkChain2DTest, FindNearestJoint) {
    // Positions (0, 0), (10, 0), (20, 0).
    IkChain2D chain;
    chain.SetBase(0, 0);
    chain.AddJoint(10, 0);
    chain.AddJoint(10, 0);
    // The radius is exclusive: (30, 0) is exactly 10 from the last position and gives -1, while
    // 29.999 still matches. At (15, 6) positions 1 and 2 are both sqrt(61) away, and the lower
    // index wins.
    const struct {
        const char* name;
        IkPoint2D point;
        int expected;
    } cases[] = {
        {"on the base", {0, 0}, 0},
        {"near the end effector", {21, 3}, 2},
        {"nearest is the middle", {12, -4}, 1},
        {"tie between base and middle keeps the base", {5, 0}, 0},
        {"tie off the axis keeps the lower index", {15, 6}, 1},
        {"just inside the radius", {29.999, 0}, 2},
        {"10 or more away from every position", {30, 0}, -1},
        {"far from all", {10, 10}, -1},
        {"far from all, below", {-5, -20}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chain.FindNearestJoint(c.point), c.expected);
    }
}

}  // namespace
