// The shell's side of the animation and navigation interfaces, on a started engine: the
// character controller's PlacedObject over a scene object's frame, the skin written
// through SkinTarget into a model's geometry, and the camera zones' scene access (poses
// on frames, debug lines in a line list).
#include <gtest/gtest.h>

#include <cmath>

#include "app/datafiles/error_code.h"
#include "app/datafiles/object3d.h"
#include "app/navigation/camera_interpolator.h"
#include "app/navigation/camera_pose.h"
#include "app/navigation/camera_scene_access.h"
#include "app/shell/scene_camera_access.h"
#include "app/shell/scene_drawables.h"
#include "app/shell/scene_geometry.h"
#include "app/shell/scene_model.h"
#include "app/shell/scene_placement.h"
#include "app/shell/scene_skin_target.h"
#include "app/shell/scene_world.h"
#include "engine/core/frames.h"
#include "engine/world/geometry.h"
#include "tests/app/shell/scene_test.h"
#include "zebanimation/skinned_character.h"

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

double Distance(const Vec3& a, const Vec3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A triangle geometry (positions only), unlocked so that its sphere is set.
SceneGeometry* MakeTriangle() {
    auto* geometry = new SceneGeometry(3, 1, 0x60);
    Vec3* positions = nullptr;
    EXPECT_EQ(geometry->GetVertexPositions(&positions), 0u);
    positions[0] = Vec3{0.0f, 0.0f, 0.0f};
    positions[1] = Vec3{1.0f, 0.0f, 0.0f};
    positions[2] = Vec3{0.0f, 1.0f, 0.0f};
    GeometryTriangle* triangles = nullptr;
    EXPECT_EQ(geometry->GetTriangles(&triangles), 0u);
    EXPECT_EQ(geometry->SetTriangleVertices(&triangles[0], 0, 1, 2), 0u);
    EXPECT_EQ(geometry->Unlock(), 0u);
    return geometry;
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

    // The skin: positions written through SkinTarget reach the engine geometry, and its
    // bounding sphere follows them at the unlock.
    SceneGeometry* geometry = MakeTriangle();
    auto* skinned = new SceneModel(nullptr, geometry);
    ASSERT_TRUE(skinned->IsValid());
    {
        SceneSkinTarget target(skinned);
        uint32_t count = 0;
        Vec3* positions = target.LockPositions(count);
        ASSERT_NE(positions, nullptr);
        ASSERT_EQ(count, 3u);
        const Vec3 moved[3] = {
            {100.0f, 50.0f, 10.0f}, {104.0f, 50.0f, 10.0f}, {100.0f, 53.0f, 10.0f}};
        for (int i = 0; i < 3; ++i)
            positions[i] = moved[i];
        target.Unlock();
        MorphTarget* engineTarget = GeometryGetMorphTarget(geometry->GetEngineGeometry(), 0);
        const Vec3* engine = MorphTargetGetVertices(engineTarget);
        for (int i = 0; i < 3; ++i)
            ExpectNear(engine[i], moved[i], "engine vertex");
        const Sphere sphere = *MorphTargetGetBoundingSphere(engineTarget);
        for (const Vec3& p : moved)
            EXPECT_LE(Distance(p, sphere.centre), sphere.radius + 1e-3)
                << "a vertex outside the sphere";
        // The old triangle's sphere (radius about 0.7 near the origin) would hold none.
        EXPECT_LT(Distance(sphere.centre, Vec3{101.333f, 51.0f, 10.0f}), sphere.radius);
        EXPECT_LT(sphere.radius, 5.0f);

        // A character over the target owns the model while it lives.
        Object3D object;
        {
            SkinnedCharacter character(&target, &object);
            EXPECT_EQ(skinned->GetOwner(), &character);
        }
        EXPECT_EQ(skinned->GetOwner(), nullptr);
    }
    delete skinned;
    delete geometry;

    // A model whose geometry could not be built gives nothing to write into.
    auto* empty = new SceneGeometry(static_cast<Geometry*>(nullptr));
    auto* broken = new SceneModel(nullptr, empty);
    {
        SceneSkinTarget target(broken);
        uint32_t count = 7;
        EXPECT_EQ(target.LockPositions(count), nullptr);
        EXPECT_EQ(count, 0u);
        target.Unlock();  // nothing was locked: nothing happens
    }
    delete broken;
    delete empty;

    // The camera zones: a pose applied to a scene object reads back the same, and the
    // debug drawing of two samples leaves one segment in a list that held others.
    SceneCameraAccess access;
    InstallCameraSceneAccess(&access);
    CameraPose pose;
    pose.SetPosition(Vector3(100.0f, -100.0f, 100.0f));
    pose.SetAngles(0.0f, -10.0f, 20.0f);
    SceneObject camera;
    ASSERT_EQ(camera.AddToWorld(&world), 0u);
    EXPECT_EQ(pose.ApplyTo(&camera), 0u);
    CameraPose back;
    back.ReadFrom(&camera);
    EXPECT_EQ(back.Position().x, 100.0f);
    EXPECT_EQ(back.Position().y, -100.0f);
    EXPECT_EQ(back.Position().z, 100.0f);
    EXPECT_NEAR(back.AngleX(), 0.0f, 0.05f);
    EXPECT_NEAR(back.AngleY(), -10.0f, 0.05f);
    EXPECT_NEAR(back.AngleZ(), 20.0f, 0.05f);
    // The frame itself moved: its engine translation is origin + position.
    ExpectNear(FrameGetMatrix(camera.GetFrame()->GetEngineFrame())->pos,
               Vec3{origin.x + 100.0f, origin.y - 100.0f, origin.z + 100.0f}, "camera frame");

    CameraInterpolator zone;
    zone.AddSample(Vector3(0.0f, 0.0f, 5.0f), pose, 1.0f);
    zone.AddSample(Vector3(100.0f, 20.0f, 7.0f), pose, 1.0f);
    zone.Rebuild();  // two samples: no triangulation
    SceneLineList lines;
    lines.AddSegment(Vector3(1.0f, 1.0f, 1.0f), Vector3(2.0f, 2.0f, 2.0f));
    lines.AddSegment(Vector3(3.0f, 3.0f, 3.0f), Vector3(4.0f, 4.0f, 4.0f));
    zone.DebugDraw(&lines);
    const auto& vertices = lines.GetVertices();
    ASSERT_EQ(vertices.size(), 2u);
    ExpectNear(Vec3{vertices[0].x, vertices[0].y, vertices[0].z}, Vec3{0.0f, 0.0f, 0.0f},
               "segment start");
    ExpectNear(Vec3{vertices[1].x, vertices[1].y, vertices[1].z}, Vec3{100.0f, 20.0f, 0.0f},
               "segment end");
    InstallCameraSceneAccess(nullptr);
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

TEST_F(ShellSeams, CameraAccessLeavesObjectsWithoutFrameAndNullListsAlone) {
    SceneCameraAccess access;
    SceneObject object;
    ASSERT_EQ(object.SetFrame(nullptr), 0u);
    EXPECT_EQ(access.SetRotation(&object, 1.0f, 2.0f, 3.0f), kStatusFailed);
    EXPECT_EQ(access.SetPosition(&object, Vector3(1.0f, 2.0f, 3.0f)), kStatusFailed);
    EXPECT_EQ(access.SetPosition(nullptr, Vector3(1.0f, 2.0f, 3.0f)), kStatusFailed);
    float a = 4.0f, b = 5.0f, c = 6.0f;
    access.GetRotation(&object, a, b, c);
    EXPECT_EQ(a, 4.0f);
    EXPECT_EQ(b, 5.0f);
    EXPECT_EQ(c, 6.0f);
    Vector3 position(7.0f, 8.0f, 9.0f);
    access.GetPosition(nullptr, position);
    EXPECT_EQ(position.x, 7.0f);
    access.ClearLines(nullptr);
    access.AddSegment(nullptr, position, position);
}

}  // namespace
