/*
 * Checks rigid transforms, each a rotation followed by a translation, and how they are chained,
 * undone, blended and carried along. Apply states the meaning of a transform through the matrix
 * code, and the composition test is measured against it. Compose, Relative and Blend overwrite
 * their first argument, so the tests copy a value they need afterwards. Rebase takes a as the old
 * frame and b as the new one, moves c by the change between them and leaves a equal to b.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include "tests/zeblibs/3d/math3d_reference.h"
#include "zeblibs/3d/matrix3x4.h"
#include "zeblibs/3d/transform.h"
#include "zeblibs/3d/vector2.h"

namespace {

Transform Make(const Quaternion& rotation, const Vector3& position) {
    // Both members are unset at this point, since the default constructor writes nothing, so each
    // has to be assigned before the return.
    Transform t;
    t.rotation = rotation;
    t.position = position;
    return t;
}

Transform Translation(const Vector3& position) {
    return Make(Quaternion::Identity(), position);
}

// Where the transform puts a point given in its local frame.
Vector3 Apply(const Transform& t, const Vector3& p) {
    // The rotation comes first and the position is added after it; adding the position first would
    // turn it about the origin as well.
    return Matrix3x4::RotateVector(Matrix3x4::FromQuaternion(t.rotation), p) + t.position;
}

Transform RandomTransform(std::mt19937& random) {
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    // A braced list is evaluated from left to right, so the three draws go to x, y and z in that
    // order.
    return Make(RandomRotation(random),
                {coordinate(random), coordinate(random), coordinate(random)});
}

// The default constructors leave the members unset (no cost for the arrays of keys and
// values that are filled at once); containers that value-initialise get zeros.
static_assert(std::is_trivially_default_constructible_v<Vector2>);
static_assert(std::is_trivially_default_constructible_v<Vector3>);
static_assert(std::is_trivially_default_constructible_v<Quaternion>);
static_assert(std::is_trivially_default_constructible_v<Matrix3x4>);
static_assert(std::is_trivially_default_constructible_v<Transform>);

TEST(MathTypesTest, ValueInitialisedContainersHoldZeros) {
    // The sized constructor value-initialises its elements, which for these types means zeros. The
    // rotation is then (0, 0, 0, 0), not the identity, so such an element needs a real rotation
    // before it is used as a transform.
    const std::vector<Transform> transforms(3);
    for (const Transform& t : transforms) {
        ExpectNear(t.rotation, Quaternion(0, 0, 0, 0), 0);
        ExpectNear(t.position, Vector3(0, 0, 0), 0);
    }
    const std::vector<Vector2> points(2);
    EXPECT_EQ(points[1].x, 0.0f);
    EXPECT_EQ(points[1].y, 0.0f);
}

TEST(TransformTest, SetIdentityAndCopy) {
    // Starts from seven nonzero values so that a member left unwritten would show.
    Transform a = Make({1, 2, 3, 4}, {5, 6, 7});
    Transform::SetIdentity(a);
    ExpectNear(a.rotation, Quaternion::Identity(), 0);
    ExpectNear(a.position, Vector3(0, 0, 0), 0);

    const Transform source = Make({0.5f, 0.5f, 0.5f, 0.5f}, {1, 2, 3});
    Transform::Copy(a, source);
    ExpectNear(a.rotation, source.rotation, 0);
    ExpectNear(a.position, source.position, 0);
}

TEST(TransformTest, ComposeAppliesAThenB) {
    std::mt19937 random(11);
    for (int i = 0; i < 20; ++i) {
        const Transform a = RandomTransform(random);
        const Transform b = RandomTransform(random);
        Transform composed = a;
        Transform::Compose(composed, b);
        const Vector3 p(1.5f, -2.0f, 0.25f);
        // The expected side applies a first and b to its result. Positions reach into the hundreds
        // here, where neighbouring floats are about 3e-5 apart, hence the wider tolerance.
        ExpectNear(Apply(composed, p), Apply(b, Apply(a, p)), 1e-3);
    }
}

TEST(TransformTest, ComposeThenRelativeGivesBackTheTransform) {
    std::mt19937 random(1234);
    for (int i = 0; i < 200; ++i) {
        const Transform original = Make(RandomRotation(random), {0, 0, 0});
        Transform a = original;
        std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
        // Coordinates stay within 1 of zero, which keeps the rounding of the round trip small
        // enough for a tolerance of 1e-5.
        a.position = {coordinate(random), coordinate(random), coordinate(random)};
        // Saved before Compose overwrites a; Relative with the same b must then bring this value
        // back.
        const Transform expected = a;
        const Transform b = Make(RandomRotation(random),
                                 {coordinate(random), coordinate(random), coordinate(random)});
        Transform::Compose(a, b);
        Transform::Relative(a, b);
        SCOPED_TRACE(i);
        ExpectNear(a.rotation, expected.rotation, 1e-5);
        ExpectNear(a.position, expected.position, 1e-5);
    }
}

TEST(TransformTest, RelativeExpressesAInTheFrameOfB) {
    // b is a quarter turn about z placed at (10, 0, 0); a point of world (10, 1, 0) is
    // (1, 0, 0) in b's frame.
    const Transform b = Make(QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2), {10, 0, 0});
    Transform a = Make(QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2), {10, 1, 0});
    Transform::Relative(a, b);
    // The offset from b is (0, 1, 0), and turning it back by b's quarter turn gives (1, 0, 0).
    // Both rotations are equal, so none is left over.
    ExpectNear(a.position, Vector3(1, 0, 0), 1e-6);
    ExpectNear(a.rotation, Quaternion::Identity(), 1e-7);
}

TEST(TransformTest, BlendLerpsPositionsAndSlerpsRotations) {
    const Transform from = Make(Quaternion::Identity(), {0, 0, 0});
    const Transform to = Make(QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2), {10, -4, 2});
    struct Row {
        float w;
        Vector3 position;
        double angle;
    };
    const Row rows[] = {{0.0f, {0, 0, 0}, 0},
                        {0.5f, {5, -2, 1}, std::numbers::pi / 4},
                        {1.0f, {10, -4, 2}, std::numbers::pi / 2}};
    for (const Row& row : rows) {
        // Each row starts from a fresh copy because Blend writes its result into acc. The weight
        // is the share of the second transform: 0 keeps from, 1 gives to.
        Transform acc = from;
        Transform::Blend(acc, to, row.w);
        ExpectNear(acc.position, row.position, 1e-6);
        ExpectNear(acc.rotation, QuaternionOf(UnitAxis(0, 0, 1), row.angle), 1e-6);
    }
}

TEST(TransformTest, RebaseWithPureTranslationsMovesCByTheChange) {
    const Vector3 T(10, -20, 30), s(1, 2, 3), e(-4, 5, 0.5f);
    Transform a = Translation(T + s);
    const Transform b = Translation(T + e);
    Transform c = Translation(T);
    Transform::Rebase(a, b, c);
    // The change from a to b is e - s = (-5, 3, -2.5), so c goes from (10, -20, 30) to (5, -17,
    // 27.5).
    ExpectNear(c.position, T + e - s, 1e-5);
    ExpectNear(c.rotation, Quaternion::Identity(), 0);
    // Leaving a equal to b lets a further call with the next b measure the change from where this
    // one ended.
    ExpectNear(a.position, b.position, 0);
    ExpectNear(a.rotation, b.rotation, 0);
}

TEST(TransformTest, RebaseTurnsCAboutAWithTheChange) {
    // A quarter turn about z between a and b (both at the origin) carries c at (1, 0, 0)
    // to (0, 1, 0) and turns it too.
    Transform a = Translation({0, 0, 0});
    const Transform b = Make(QuaternionOf(UnitAxis(0, 0, 1), std::numbers::pi / 2), {0, 0, 0});
    Transform c = Translation({1, 0, 0});
    Transform::Rebase(a, b, c);
    ExpectNear(c.position, Vector3(0, 1, 0), 1e-6);
    ExpectNear(c.rotation, b.rotation, 1e-7);
    EXPECT_NEAR(Quaternion::Length(c.rotation), 1.0, 1e-7);
}

TEST(TransformTest, RebaseRenormalisesTheRotationOfC) {
    Transform a = Translation({0, 0, 0});
    const Transform b = Translation({0, 0, 0});
    // With a equal to b there is no motion to apply, so the step from length 1.5 to length 1 can
    // come only from the renormalising.
    Transform c = Make({0, 0, 0, 1.5f}, {0, 0, 0});
    Transform::Rebase(a, b, c);
    ExpectNear(c.rotation, Quaternion::Identity(), 0);
}

}  // namespace
