// The program's camera zones: kept by copy, each with a triangulation of its own.
#include <gtest/gtest.h>

#include "app/navigation/camera_interpolator.h"
#include "app/navigation/camera_pose.h"
#include "app/navigation/influence_zone.h"
#include "app/shell/camera_zone_set.h"

namespace {

// Only x and the middle angle vary between samples; y stays 0 and z stays 100, so the blended
// AngleY alone shows how much each sample weighs.
CameraPose PoseAt(float x, float angle) {
    CameraPose pose;
    pose.SetPosition(Vector3(x, 0.0f, 100.0f));
    pose.SetAngles(0.0f, angle, 0.0f);
    return pose;
}

TEST(CameraZoneSetTest, ZonesAreCopiesThatEvaluateLikeTheirSourceAndStayApart) {
    CameraZoneSet zones;
    EXPECT_EQ(zones.GetCurrent(), -1);
    EXPECT_TRUE(zones.GetZones().empty());

    CameraInterpolator interpolator;
    // The three samples span one right triangle with its corner at the origin, and the point
    // evaluated below, (25, 25), lies inside it.
    interpolator.AddSample(Vector3(0.0f, 0.0f, 0.0f), PoseAt(0.0f, 0.0f), 1.0f);
    interpolator.AddSample(Vector3(100.0f, 0.0f, 0.0f), PoseAt(100.0f, 30.0f), 1.0f);
    interpolator.AddSample(Vector3(0.0f, 100.0f, 0.0f), PoseAt(0.0f, 60.0f), 1.0f);
    interpolator.Rebuild();
    InfluenceZone sphere;
    // With radius 200 the sphere reaches past the triangle: (150, 0, 0) lies outside the samples
    // but inside the sphere, so Contains holds there only if the copy kept its zone.
    sphere.SetSphere(Vector3(0.0f, 0.0f, 0.0f), 200.0f, ZoneFalloff::Step);
    interpolator.AddZone(sphere);
    zones.Add(interpolator);

    ASSERT_EQ(zones.GetZones().size(), 1u);
    const CameraInterpolator& kept = zones.GetZones()[0];
    EXPECT_EQ(kept.SampleCount(), 3);
    EXPECT_EQ(kept.ZoneCount(), 1);
    ASSERT_NE(kept.Triangulation(), nullptr);
    EXPECT_NE(kept.Triangulation(), interpolator.Triangulation());
    // Barycentric weights (0.5, 0.25, 0.25) at (25, 25): angle 0.25 x 30 + 0.25 x 60.
    CameraPose blended;
    ASSERT_TRUE(kept.Evaluate(Vector3(25.0f, 25.0f, 0.0f), blended));
    EXPECT_NEAR(blended.AngleY(), 22.5f, 1e-3f);
    EXPECT_TRUE(kept.Contains(Vector3(150.0f, 0.0f, 0.0f)));

    // The source changes; the kept copy does not.
    interpolator.AddSample(Vector3(100.0f, 100.0f, 0.0f), PoseAt(100.0f, 90.0f), 1.0f);
    interpolator.Rebuild();
    EXPECT_EQ(kept.SampleCount(), 3);
    ASSERT_TRUE(kept.Evaluate(Vector3(25.0f, 25.0f, 0.0f), blended));
    EXPECT_NEAR(blended.AngleY(), 22.5f, 1e-3f);

    // This second copy takes the source as it is now, with four samples. The reference kept is not
    // read after this call; the entries are indexed afresh.
    zones.Add(interpolator);
    ASSERT_EQ(zones.GetZones().size(), 2u);
    EXPECT_EQ(zones.GetZones()[1].SampleCount(), 4);
    EXPECT_EQ(zones.GetCurrent(), -1);  // nothing chooses a zone
}

}  // namespace
