// The shell's side of the animation and navigation interfaces, on a started engine: the
// character controller's PlacedObject over a scene object's frame.
#include <gtest/gtest.h>

#include "app/shell/scene_placement.h"
#include "app/shell/scene_world.h"
#include "engine/core/frames.h"
#include "tests/app/shell/scene_test.h"

namespace {

using ShellSeams = SceneTest;

// Where the model-space point lands in engine (world) coordinates.
Vec3 ModelToWorld(SceneObject& object, const Vec3& point) {
    Vec3 out{};
    Vec3TransformPoints(&out, &point, 1, FrameGetWorldMatrix(object.GetFrame()->GetEngineFrame()));
    return out;
}

void ExpectNear(const Vec3& got, const Vec3& expected, const char* what) {
    EXPECT_NEAR(got.x, expected.x, 1e-3) << what;
    EXPECT_NEAR(got.y, expected.y, 1e-3) << what;
    EXPECT_NEAR(got.z, expected.z, 1e-3) << what;
}

TEST_F(ShellSeams, SkinAndFrame) {
    // The frame: a model in a world whose origin is not zero, moved and turned through
    // PlacedObject as the controller does it.
    SceneWorld world(BBox{{500.0f, 400.0f, 300.0f}, {-100.0f, -200.0f, -300.0f}});
    ASSERT_TRUE(world.IsValid());
    Vector3 origin;
    world.GetOrigin(origin);
    SceneObject model;
    ASSERT_EQ(model.AddToWorld(&world), 0u);
    ScenePlacedObject placed(&model);
    PlacedObject& controllerView = placed;

    const Vector3 at(120.0f, -40.0f, 2.5f);
    controllerView.SetFramePosition(at);
    const Vector3 got = controllerView.GetFramePosition();
    EXPECT_EQ(got.x, at.x);
    EXPECT_EQ(got.y, at.y);
    EXPECT_EQ(got.z, at.z);
    const Vec3 base{origin.x + at.x, origin.y + at.y, origin.z + at.z};

    // Heading 90 about +z: the model's -y (its facing) becomes +x; the position stays.
    controllerView.SetRotationAxis(Vector3(0.0f, 0.0f, 1.0f), 90.0f);
    ExpectNear(ModelToWorld(model, Vec3{0.0f, -1.0f, 0.0f}), Vec3{base.x + 1.0f, base.y, base.z},
               "heading 90, facing");
    ExpectNear(ModelToWorld(model, Vec3{1.0f, 0.0f, 0.0f}), Vec3{base.x, base.y + 1.0f, base.z},
               "heading 90, left side");
    ExpectNear(ModelToWorld(model, Vec3{0.0f, 0.0f, 0.0f}), base, "heading 90, origin");
    EXPECT_EQ(controllerView.GetFramePosition().x, at.x);

    // Heading 0 replaces the rotation (it does not add to it): -y stays -y.
    controllerView.SetRotationAxis(Vector3(0.0f, 0.0f, 1.0f), 0.0f);
    ExpectNear(ModelToWorld(model, Vec3{0.0f, -1.0f, 0.0f}), Vec3{base.x, base.y - 1.0f, base.z},
               "heading 0, facing");

    // Moving keeps the rotation.
    controllerView.SetRotationAxis(Vector3(0.0f, 0.0f, 1.0f), 90.0f);
    controllerView.SetFramePosition(Vector3(0.0f, 0.0f, 0.0f));
    ExpectNear(ModelToWorld(model, Vec3{0.0f, -1.0f, 0.0f}),
               Vec3{origin.x + 1.0f, origin.y, origin.z}, "moved, still at heading 90");
}

TEST_F(ShellSeams, PlacementOfAnObjectWithoutFrameStandsAtZero) {
    SceneObject object;
    ASSERT_EQ(object.SetFrame(nullptr), 0u);
    ScenePlacedObject placed(&object);
    placed.SetFramePosition(Vector3(5.0f, 6.0f, 7.0f));
    placed.SetRotationAxis(Vector3(0.0f, 0.0f, 1.0f), 45.0f);
    const Vector3 got = placed.GetFramePosition();
    EXPECT_EQ(got.x, 0.0f);
    EXPECT_EQ(got.y, 0.0f);
    EXPECT_EQ(got.z, 0.0f);
}

}  // namespace
