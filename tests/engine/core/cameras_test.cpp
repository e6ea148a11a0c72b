// Cameras: defaults and setters, the view matrix and the frusta checked against an
// independent double-precision construction, sphere tests, rendering through the
// recording device, and clones with a plugin that wraps the callbacks.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/memory.h"
#include "engine/core/rasters.h"
#include "engine/d3d/driver_state.h"
#include "tests/engine/core/raster_fixture.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Expected values are worked out in double precision, so their own rounding stays far below the
// tolerances allowed for the engine's floats.
struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(double s, D3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 Cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Has no guard for a zero vector; the tests pass only cross products of edges that are not
// parallel.
D3 Unit(D3 a) {
    return (1.0 / std::sqrt(Dot(a, a))) * a;
}
D3 ToD3(const Vec3& v) {
    return {v.x, v.y, v.z};
}
Vec3 ToVec3(D3 v) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// A point given in the camera frame's own axes, placed in the world.
D3 Place(const Matrix& world, D3 local) {
    return local.x * ToD3(world.right) + local.y * ToD3(world.up) + local.z * ToD3(world.at) +
           ToD3(world.pos);
}

// The table inverse square root is good to about 12 bits.
constexpr double kFastTolerance = 1e-3;

// Compares each axis by itself, so the tolerance is a bound per component and not a distance.
void ExpectNear(const Vec3& actual, D3 expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Creates a camera and a frame but leaves them unattached, since some tests need a camera without
// a frame. A test that wants a frustum has to set the frame and then sync.
class CameraTest : public RasterTest {
  protected:
    void SetUp() override {
        RasterTest::SetUp();
        frame = FrameCreate();
        camera = CameraCreate();
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(camera, nullptr);
    }
    // Synchronises the camera with its frame, as a begin render does.
    void Sync() { FrameSyncDirty(); }
    // A frame turned about a slanted axis and moved away from the origin.
    void PlaceFrame() {
        // The axis has three different components, so the turned frame lines up with no world axis
        // and a swapped or negated axis shows up in the results.
        const Vec3 axis{1.0f, 2.0f, 3.0f};
        const Vec3 offset{5.0f, -2.0f, 7.0f};
        FrameRotate(frame, &axis, 30.0f, CombineReplace);
        FrameTranslate(frame, &offset, CombinePostConcat);
        // Attaching comes before the sync, because the camera's view matrix and frustum are worked
        // out when its frame is synchronised.
        CameraSetFrame(camera, frame);
        Sync();
    }
    const Matrix& World() { return *FrameGetWorldMatrix(frame); }
    // The view matrix applied to a world point.
    D3 View(D3 point) {
        // Returns the transformed point without dividing by depth. A perspective test has to
        // divide x and y by z itself.
        Vec3 in = ToVec3(point);
        Vec3 out;
        Vec3TransformPoints(&out, &in, 1, CameraGetViewMatrix(camera));
        return ToD3(out);
    }
    Frame* frame = nullptr;
    Camera* camera = nullptr;
};

TEST_F(CameraTest, ANewCameraHasTheDefaults) {
    EXPECT_EQ(camera->object.header.type, ObjectTypeCamera);
    EXPECT_EQ(CameraGetFrame(camera), nullptr);
    EXPECT_EQ(camera->object.sync, CameraSync);
    EXPECT_EQ(CameraGetProjection(camera), CameraProjectionPerspective);
    EXPECT_EQ(camera->beginRender, CameraDefaultBeginRender);
    EXPECT_EQ(camera->endRender, CameraDefaultEndRender);
    EXPECT_EQ(CameraGetViewWindow(camera)->x, 1.0f);
    EXPECT_EQ(CameraGetViewWindow(camera)->y, 1.0f);
    EXPECT_EQ(camera->reciprocalViewWindow.x, 1.0f);
    EXPECT_EQ(camera->reciprocalViewWindow.y, 1.0f);
    EXPECT_EQ(CameraGetViewOffset(camera)->x, 0.0f);
    EXPECT_EQ(CameraGetViewOffset(camera)->y, 0.0f);
    // Compared by its bits, so the default has to be exactly this float and not merely close to
    // it.
    EXPECT_EQ(std::bit_cast<uint32_t>(CameraGetNearClip(camera)), 0x3D4CCCCDu);
    EXPECT_EQ(CameraGetFarClip(camera), 10.0f);
    EXPECT_EQ(CameraGetFogDistance(camera), 5.0f);
    EXPECT_EQ(CameraGetFrameBuffer(camera), nullptr);
    EXPECT_EQ(CameraGetDepthBuffer(camera), nullptr);
    EXPECT_EQ(CameraGetUpdateCounter(camera), 0);
    EXPECT_EQ(CameraGetViewMatrix(camera)->flags, 0u);
    EXPECT_EQ(CameraGetCurrent(), nullptr);
    // The device's own data was made by its constructor.
    EXPECT_NE(RecordingDeviceCameraExt(camera)->material, nullptr);
    EXPECT_EQ(CameraGetPluginOffset(ModuleIdDriverExtension), driverGlobals.cameraExtOffset);
}

TEST_F(CameraTest, TheClipPlanesMapJustInsideTheDevicesDepthRange) {
    // This device's screen depths: 0 at the near plane, 0.9999 at the far plane. The far
    // clip lands 0.01 % inside the far depth, the near clip 0.01 % of that above 0.
    const double zf = std::bit_cast<float>(0x3F7FF972u);
    // Worked out, the far clip lands at about 0.9998 and the near clip at about 0.0001, which
    // leaves a little room at both ends of the device's range.
    const double farDepth = zf - zf * 1e-4;
    const double nearDepth = farDepth * 1e-4;
    struct Case {
        CameraProjection projection;
        float nearClip, farClip;
    };
    for (const Case& c : {Case{CameraProjectionPerspective, 0.05f, 10.0f},
                          Case{CameraProjectionPerspective, 1.0f, 500.0f},
                          Case{CameraProjectionParallel, 2.0f, 40.0f}}) {
        SCOPED_TRACE(c.projection);
        // The camera has no frame and nothing is synchronised here, so the depth scale and shift
        // must be brought up to date by the setters themselves.
        CameraSetProjection(camera, c.projection);
        CameraSetNearClip(camera, c.nearClip);
        CameraSetFarClip(camera, c.farClip);
        // Perspective depth is linear in 1 / distance, parallel depth in the distance.
        const auto depth = [&](double z) {
            const double term = c.projection == CameraProjectionPerspective ? 1.0 / z : z;
            // Example for perspective with clips at 1 and 500: the scale is about -1.0017 and the
            // shift about 1.0018. Distance 1 then gives 0.0001, and distance 500 gives 1.0018 -
            // 0.0020 = 0.9998.
            return camera->depthScale * term + camera->depthShift;
        };
        EXPECT_NEAR(depth(c.farClip), farDepth, 1e-5);
        EXPECT_NEAR(depth(c.nearClip), nearDepth, 1e-5);
    }
}

TEST_F(CameraTest, DefaultFrustumAtTheOrigin) {
    CameraSetFrame(camera, frame);
    Sync();
    const double n = CameraGetNearClip(camera);
    // The corner order used throughout: 0 to 3 are the near corners, going (+x, +y), (-x, +y),
    // (-x, -y), (+x, -y), and 4 to 7 are the far ones in the same order. The default window
    // reaches 1 each way at distance 1, so a corner's x and y equal its depth.
    const std::array<D3, 4> signs = {D3{1, 1, 0}, D3{-1, 1, 0}, D3{-1, -1, 0}, D3{1, -1, 0}};
    for (int k = 0; k < 4; ++k) {
        ExpectNear(camera->frustumCorners[k], {signs[k].x * n, signs[k].y * n, n}, 1e-7, "near");
        ExpectNear(camera->frustumCorners[k + 4], {signs[k].x * 10, signs[k].y * 10, 10}, 1e-5,
                   "far");
    }
    ExpectNear(camera->frustumBox.max, {10, 10, 10}, 1e-5, "box max");
    ExpectNear(camera->frustumBox.min, {-10, -10, n}, 1e-5, "box min");
    // Far and near planes face along and against the view axis; the sides lean out at
    // 45 degrees.
    const double s = std::sqrt(0.5);
    // The planes come in the order far, near, -x, +y, +x, -y, and each normal points out of the
    // frustum.
    const std::array<D3, 6> normals = {D3{0, 0, 1},  D3{0, 0, -1}, D3{-s, 0, -s},
                                       D3{0, s, -s}, D3{s, 0, -s}, D3{0, -s, -s}};
    for (int i = 0; i < 6; ++i)
        ExpectNear(camera->frustumPlanes[i].normal, normals[i], kFastTolerance, "normal");
    // A plane's distance is the dot product of its normal with a point on it: 10 for the far
    // plane, and minus the near clip for the near plane, whose normal points backwards. The side
    // planes pass through the eye at the origin, so theirs is 0.
    EXPECT_NEAR(camera->frustumPlanes[0].distance, 10.0, 1e-5);
    EXPECT_NEAR(camera->frustumPlanes[1].distance, -n, 1e-7);
    for (int i = 2; i < 6; ++i)
        EXPECT_NEAR(camera->frustumPlanes[i].distance, 0.0, 1e-6);
    // Selectors pick the box corner least far along each normal: 1 (the minimum corner)
    // on the axes where the normal points up the axis.
    for (int i = 0; i < 6; ++i) {
        const FrustumPlane& plane = camera->frustumPlanes[i];
        const float components[3] = {plane.normal.x, plane.normal.y, plane.normal.z};
        for (int axis = 0; axis < 3; ++axis) {
            // Components that should be zero are skipped, because rounding may give them either
            // sign and the selector follows the sign.
            if (std::fabs(components[axis]) > 1e-6f) {
                EXPECT_EQ(plane.selectors[axis], components[axis] > 0 ? 1 : 0) << i << " " << axis;
            }
        }
    }
}

TEST_F(CameraTest, SpheresAgainstTheDefaultFrustum) {
    CameraSetFrame(camera, frame);
    Sync();
    struct Case {
        Sphere sphere;
        FrustumTestResult result;
    };
    // With d the signed distance from a plane, a sphere is outside if d > r for some plane, and
    // inside if d <= -r for all of them. Against the far plane at 10 with radius 1, a centre at z
    // = 11 gives d = 1 and crosses, while z = 9 gives d = -1 and is inside. For the side plane,
    // (6, 0, 5) has d = 0.71, more than its radius of 0.5.
    for (const Case& c :
         {Case{{{0, 0, 5}, 1}, FrustumInside}, Case{{{0, 0, 10}, 1}, FrustumCrossing},
          Case{{{0, 0, 12}, 1}, FrustumOutside}, Case{{{0, 0, 0}, 0.01f}, FrustumOutside},
          // Touching the far plane from outside still crosses; touching it from inside
          // is inside.
          Case{{{0, 0, 11}, 1}, FrustumCrossing}, Case{{{0, 0, 9}, 1}, FrustumInside},
          Case{{{0, 0, 0}, 0.1f}, FrustumCrossing}, Case{{{6, 0, 5}, 0.5f}, FrustumOutside},
          Case{{{5, 0, 5}, 0.5f}, FrustumCrossing}, Case{{{0, -4, 5}, 0.5f}, FrustumInside},
          Case{{{0, 9, 8}, 0.5f}, FrustumOutside}}) {
        SCOPED_TRACE(testing::Message() << c.sphere.centre.x << ", " << c.sphere.centre.y << ", "
                                        << c.sphere.centre.z << " r " << c.sphere.radius);
        EXPECT_EQ(CameraTestSphere(camera, &c.sphere), c.result);
    }
}

// The frustum of a placed perspective camera with a view window and offset of its own.
TEST_F(CameraTest, PerspectiveFrustumOfAPlacedCamera) {
    const Vec2 window{0.75f, 0.5f};
    const Vec2 offset{0.2f, -0.1f};
    CameraSetViewWindow(camera, &window);
    CameraSetViewOffset(camera, &offset);
    CameraSetNearClip(camera, 1.0f);
    CameraSetFarClip(camera, 100.0f);
    PlaceFrame();
    const Matrix& world = World();

    // Built in the camera's own axes: the eye sits at (-ox, +oy, 0), the window at
    // distance 1 spans (+-wx, +-wy); each corner is the eye plus near or far times the
    // way from the eye to a window corner.
    const D3 eye{-0.2, -0.1, 0};
    const std::array<D3, 4> window4 = {D3{0.75, 0.5, 1}, D3{-0.75, 0.5, 1}, D3{-0.75, -0.5, 1},
                                       D3{0.75, -0.5, 1}};
    std::array<D3, 8> corners;
    for (int k = 0; k < 4; ++k) {
        // The near clip is 1, so the near corners are the window corners themselves. Far corner 0
        // in the camera's axes is (-0.2, -0.1, 0) + 100 * (0.95, 0.6, 1) = (94.8, 59.9, 100).
        corners[k] = Place(world, eye + 1.0 * (window4[k] - eye));
        corners[k + 4] = Place(world, eye + 100.0 * (window4[k] - eye));
        ExpectNear(camera->frustumCorners[k], corners[k], 1e-4, "near corner");
        ExpectNear(camera->frustumCorners[k + 4], corners[k + 4], 1e-3, "far corner");
    }
    // Each plane holds its four corners and has everything inside behind it.
    const std::array<std::array<int, 4>, 6> onPlane = {
        {{4, 5, 6, 7}, {0, 1, 2, 3}, {1, 2, 5, 6}, {0, 1, 4, 5}, {0, 3, 4, 7}, {2, 3, 6, 7}}};
    // The mean of the eight corners, which lies inside the frustum and so has to be behind every
    // plane.
    D3 centre{0, 0, 0};
    for (const D3& c : corners)
        centre = centre + 0.125 * c;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const FrustumPlane& plane = camera->frustumPlanes[i];
        const D3 normal = ToD3(plane.normal);
        EXPECT_NEAR(std::sqrt(Dot(normal, normal)), 1.0, kFastTolerance);
        // The tolerance is wide because the far corners lie well over 100 units out, where a small
        // error in a normal turns into a much larger one in distance.
        for (int k : onPlane[static_cast<size_t>(i)])
            EXPECT_NEAR(Dot(normal, corners[static_cast<size_t>(k)]) - plane.distance, 0.0, 2e-2)
                << k;
        EXPECT_LT(Dot(normal, centre) - plane.distance, -1.0);
        for (int axis = 0; axis < 3; ++axis) {
            const float component = axis == 0   ? plane.normal.x
                                    : axis == 1 ? plane.normal.y
                                                : plane.normal.z;
            // Goes by the sign bit, so a component of -0 would count as negative and select 0. The
            // slanted frame keeps the components away from zero, so no axis has to be skipped
            // here.
            EXPECT_EQ(plane.selectors[axis], std::signbit(component) ? 0 : 1);
        }
    }
    // The side normals against the corners' own cross products, made unit length.
    const D3 c1 = corners[1], c3 = corners[3], c4 = corners[4], c5 = corners[5], c6 = corners[6],
             c7 = corners[7];
    // Each normal is the cross product of two edges that meet at far corner 5 or 7, taken in the
    // order that makes it point outwards. In the default frustum the first is along (1, -1, -1) x
    // (0, -1, 0) = (-1, 0, -1), which is the -x side.
    const std::array<D3, 4> sides = {Unit(Cross(c1 - c5, c6 - c5)), Unit(Cross(c4 - c5, c1 - c5)),
                                     Unit(Cross(c3 - c7, c4 - c7)), Unit(Cross(c6 - c7, c3 - c7))};
    // The side planes start at index 2, after far and near.
    for (int i = 0; i < 4; ++i)
        ExpectNear(camera->frustumPlanes[i + 2].normal, sides[static_cast<size_t>(i)],
                   kFastTolerance, "side");
    ExpectNear(camera->frustumPlanes[0].normal, ToD3(world.at), 1e-6, "far");
    ExpectNear(camera->frustumPlanes[1].normal, -1.0 * ToD3(world.at), 1e-6, "near");

    // The box holds the corners and touches them.
    for (const D3& c : corners) {
        EXPECT_LE(c.x, camera->frustumBox.max.x + 1e-3);
        EXPECT_GE(c.x, camera->frustumBox.min.x - 1e-3);
    }
    // For y the box must also be tight: its maximum equals the highest corner, so a box that is
    // merely large enough fails.
    double highest = -1e9;
    for (const D3& c : corners)
        highest = std::max(highest, c.y);
    EXPECT_NEAR(camera->frustumBox.max.y, highest, 1e-3);
}

TEST_F(CameraTest, ParallelFrustumOfAPlacedCamera) {
    const Vec2 window{3.0f, 2.0f};
    CameraSetProjection(camera, CameraProjectionParallel);
    CameraSetViewWindow(camera, &window);
    CameraSetNearClip(camera, 1.0f);
    CameraSetFarClip(camera, 50.0f);
    PlaceFrame();
    const Matrix& world = World();
    const std::array<D3, 4> signs = {D3{1, 1, 0}, D3{-1, 1, 0}, D3{-1, -1, 0}, D3{1, -1, 0}};
    std::array<D3, 8> corners;
    for (int k = 0; k < 4; ++k) {
        // In a parallel projection the window keeps its size at every depth, so the near and far
        // corners differ only along the view axis.
        corners[k] = Place(world, {3 * signs[k].x, 2 * signs[k].y, 1});
        corners[k + 4] = Place(world, {3 * signs[k].x, 2 * signs[k].y, 50});
        ExpectNear(camera->frustumCorners[k], corners[k], 1e-4, "near corner");
        ExpectNear(camera->frustumCorners[k + 4], corners[k + 4], 1e-4, "far corner");
    }
    // The faces are the frame's own axes: far, near, -right, +up, +right, -up.
    const D3 r = ToD3(world.right), u = ToD3(world.up), a = ToD3(world.at);
    const std::array<D3, 6> normals = {a, -1.0 * a, -1.0 * r, u, r, -1.0 * u};
    // One corner lying on each plane, from which the expected distance is taken: corner 1 for the
    // -right and +up faces, corner 3 for the +right and -up faces.
    const std::array<int, 6> through = {4, 0, 1, 1, 3, 3};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The tolerance is 0 because the normals need no calculation: they are the frame's axes as
        // they stand, or negated.
        ExpectNear(camera->frustumPlanes[i].normal, normals[static_cast<size_t>(i)], 0.0, "normal");
        EXPECT_NEAR(camera->frustumPlanes[i].distance,
                    Dot(normals[static_cast<size_t>(i)], corners[static_cast<size_t>(through[i])]),
                    1e-4);
    }
    // The view offset takes no part.
    const std::vector<Vec3> before(camera->frustumCorners, camera->frustumCorners + 8);
    const Vec2 offset{0.5f, 0.25f};
    CameraSetViewOffset(camera, &offset);
    // Setting the offset marks the frame dirty, so this sync really rebuilds the frustum. Without
    // a rebuild the comparison below would hold trivially.
    Sync();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(
            std::memcmp(&before[static_cast<size_t>(k)], &camera->frustumCorners[k], sizeof(Vec3)),
            0);

    // Spheres: inside the box, across a side, beside it, before the near face.
    struct Case {
        D3 local;
        float radius;
        FrustumTestResult result;
    };
    // Positions are in the camera's own axes. At x = 4 the centre is 1 past the side, more than
    // the radius of 0.5; at y = -2.4 it is only 0.4 past and crosses. Before the near face at 1, z
    // = 0.25 is 0.75 away and outside, while z = 0.75 is 0.25 away and crosses.
    for (const Case& c :
         {Case{{0, 0, 20}, 1, FrustumInside}, Case{{3, 0, 20}, 0.5f, FrustumCrossing},
          Case{{4, 0, 20}, 0.5f, FrustumOutside}, Case{{0, -2.4, 20}, 0.5f, FrustumCrossing},
          Case{{0, 0, 0.25}, 0.5f, FrustumOutside}, Case{{0, 0, 0.75}, 0.5f, FrustumCrossing},
          Case{{0, 0, 49}, 0.5f, FrustumInside}}) {
        const Sphere sphere{ToVec3(Place(world, c.local)), c.radius};
        EXPECT_EQ(CameraTestSphere(camera, &sphere), c.result)
            << c.local.x << ", " << c.local.y << ", " << c.local.z;
    }
}

TEST_F(CameraTest, ViewMatrixPutsTheWindowOnAUnitSquare) {
    // Perspective: every point on the ray from the eye through a corner of the window
    // lands on the matching corner of the 0-1 square, with its distance as depth.
    for (const Vec2 offset : {Vec2{0, 0}, Vec2{0.5f, 0}, Vec2{-0.3f, 0.2f}}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset.x << ", " << offset.y);
        const Vec2 window{0.75f, 0.5f};
        CameraSetViewWindow(camera, &window);
        CameraSetViewOffset(camera, &offset);
        PlaceFrame();
        const Matrix& world = World();
        EXPECT_EQ(CameraGetViewMatrix(camera)->flags & MatrixFlagsIdentity, 0u);
        const D3 eye{-offset.x, offset.y, 0};
        const std::array<D3, 4> corners = {D3{0.75, 0.5, 1}, D3{-0.75, 0.5, 1}, D3{-0.75, -0.5, 1},
                                           D3{0.75, -0.5, 1}};
        // Corner 0, at +x and +y, lands on (0, 0): both axes run against the camera's right and
        // up.
        const std::array<std::array<double, 2>, 4> screen = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
        for (int k = 0; k < 4; ++k) {
            for (double s : {1.0, 2.0, 7.5}) {
                // Example with offset (0.5, 0), corner 0 and s = 2: the eye is at (-0.5, 0, 0) and
                // the way to the corner is (1.25, 0.5, 1), so the point is (2, 1, 2). It has to
                // come out with depth 2 on the square's corner (0, 0).
                const D3 view = View(Place(world, eye + s * (corners[k] - eye)));
                EXPECT_NEAR(view.z, s, 1e-4);
                EXPECT_NEAR(view.x / view.z, screen[k][0], 1e-4) << k << " at " << s;
                EXPECT_NEAR(view.y / view.z, screen[k][1], 1e-4) << k << " at " << s;
            }
        }
        // At distance 1 the offset moves nothing: the window's centre is the centre.
        const D3 centre = View(Place(world, {0, 0, 1}));
        EXPECT_NEAR(centre.x, 0.5, 1e-5);
        EXPECT_NEAR(centre.y, 0.5, 1e-5);
    }
}

TEST_F(CameraTest, ParallelViewMatrixPutsTheWindowOnAUnitSquare) {
    const Vec2 window{3.0f, 2.0f};
    CameraSetProjection(camera, CameraProjectionParallel);
    CameraSetViewWindow(camera, &window);
    PlaceFrame();
    const Matrix& world = World();
    // No division by depth here: the same x and y must reach the same place on the square at every
    // depth, and z passes through as the depth.
    for (double depth : {0.5, 1.0, 30.0}) {
        const D3 topLeft = View(Place(world, {3, 2, depth}));
        const D3 bottomRight = View(Place(world, {-3, -2, depth}));
        EXPECT_NEAR(topLeft.x, 0.0, 1e-5);
        EXPECT_NEAR(topLeft.y, 0.0, 1e-5);
        EXPECT_NEAR(bottomRight.x, 1.0, 1e-5);
        EXPECT_NEAR(bottomRight.y, 1.0, 1e-5);
        EXPECT_NEAR(topLeft.z, depth, 1e-4);
    }
}

TEST_F(CameraTest, SettersAdvanceTheCounterAndMarkTheFrameWhereTheViewChanges) {
    CameraSetFrame(camera, frame);
    Sync();
    // One raster serves as both frame and depth buffer. That is enough here, because this test
    // never begins a render, where the two would be checked against each other.
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeCamera);
    const Vec2 window{2.0f, 4.0f};
    const Vec2 offset{0.25f, 0.5f};
    struct Step {
        const char* name;
        // All steps share one signature so that they fit into a table; each ignores the arguments
        // it does not need.
        Camera* (*apply)(Camera*, Raster*, const Vec2*, const Vec2*);
        bool marksFrame;
    };
    const Step steps[] = {
        {"window",
         [](Camera* c, Raster*, const Vec2* w, const Vec2*) { return CameraSetViewWindow(c, w); },
         true},
        {"offset",
         [](Camera* c, Raster*, const Vec2*, const Vec2* o) { return CameraSetViewOffset(c, o); },
         true},
        {"projection",
         [](Camera* c, Raster*, const Vec2*, const Vec2*) {
             return CameraSetProjection(c, CameraProjectionParallel);
         },
         true},
        {"near",
         [](Camera* c, Raster*, const Vec2*, const Vec2*) { return CameraSetNearClip(c, 2.0f); },
         false},
        {"far",
         [](Camera* c, Raster*, const Vec2*, const Vec2*) { return CameraSetFarClip(c, 20.0f); },
         false},
        {"fog",
         [](Camera* c, Raster*, const Vec2*, const Vec2*) { return CameraSetFogDistance(c, 3.0f); },
         false},
        {"frame buffer",
         [](Camera* c, Raster* r, const Vec2*, const Vec2*) { return CameraSetFrameBuffer(c, r); },
         false},
        {"depth buffer",
         [](Camera* c, Raster* r, const Vec2*, const Vec2*) { return CameraSetDepthBuffer(c, r); },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Read afresh for every step, because the sync at the end of the loop can advance the
        // counter as well. The cast below lets the expected value wrap from 255 to 0 as the
        // counter does.
        const uint8_t counter = CameraGetUpdateCounter(camera);
        EXPECT_EQ(step.apply(camera, raster, &window, &offset), camera);
        EXPECT_EQ(CameraGetUpdateCounter(camera), static_cast<uint8_t>(counter + 1));
        EXPECT_EQ(FrameIsDirty(frame) != 0, step.marksFrame);
        // Leaves the frame clean for the next step. Otherwise a step that should not mark it would
        // find it still dirty.
        Sync();
    }
    EXPECT_EQ(camera->reciprocalViewWindow.x, 0.5f);
    EXPECT_EQ(camera->reciprocalViewWindow.y, 0.25f);
    EXPECT_EQ(CameraGetViewOffset(camera)->y, 0.5f);
    EXPECT_EQ(CameraGetNearClip(camera), 2.0f);
    EXPECT_EQ(CameraGetFarClip(camera), 20.0f);
    EXPECT_EQ(CameraGetFogDistance(camera), 3.0f);
    EXPECT_EQ(CameraGetFrameBuffer(camera), raster);
    EXPECT_EQ(CameraGetDepthBuffer(camera), raster);
    EXPECT_EQ(CameraGetProjection(camera), CameraProjectionParallel);

    // An unknown projection changes nothing.
    const uint8_t counter = CameraGetUpdateCounter(camera);
    // 3 is not one of the projections, and the call has to fail before it touches the counter or
    // the frame.
    EXPECT_EQ(CameraSetProjection(camera, 3), nullptr);
    ErrorDetail detail;
    ErrorGetLastDetail(&detail);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCommon);
    EXPECT_EQ(error.code, ErrorInvalidParameter);
    EXPECT_STREQ(detail.text, "Invalid projection type specified");
    EXPECT_EQ(CameraGetProjection(camera), CameraProjectionParallel);
    EXPECT_EQ(CameraGetUpdateCounter(camera), counter);
    EXPECT_EQ(FrameIsDirty(frame), 0);
    RasterDestroy(raster);
}

TEST_F(CameraTest, ANewNearClipWaitsForTheFramesNextSync) {
    CameraSetFrame(camera, frame);
    Sync();
    const Vec3 before = camera->frustumCorners[0];
    // Setting the near clip does not mark the frame, so the sync that follows finds nothing to do
    // and the old corner stays. A caller who needs the new frustum at once has to mark the frame
    // dirty first, as is done below.
    CameraSetNearClip(camera, 1.0f);
    Sync();
    EXPECT_EQ(std::memcmp(&before, &camera->frustumCorners[0], sizeof(Vec3)), 0);
    FrameMarkDirty(frame);
    Sync();
    ExpectNear(camera->frustumCorners[0], {1, 1, 1}, 1e-6, "near corner");
}

TEST_F(CameraTest, SyncRunsWhenTheFrameChanges) {
    CameraSetFrame(camera, frame);
    const uint8_t counter = CameraGetUpdateCounter(camera);
    Sync();
    // Attaching the camera leaves work for the frame's next sync, and that sync runs the camera's
    // own, which advances the counter by one.
    EXPECT_EQ(CameraGetUpdateCounter(camera), static_cast<uint8_t>(counter + 1));
    Sync();  // nothing changed: no sync
    EXPECT_EQ(CameraGetUpdateCounter(camera), static_cast<uint8_t>(counter + 1));
    const Vec3 offset{0, 0, 3};
    FrameTranslate(frame, &offset, CombinePostConcat);
    Sync();
    EXPECT_EQ(CameraGetUpdateCounter(camera), static_cast<uint8_t>(counter + 2));
    ExpectNear(camera->frustumCorners[4], {10, 10, 13}, 1e-5, "moved far corner");

    // Moved to another frame, destroyed: the frames' lists follow.
    Frame* other = FrameCreate();
    // Setting a frame moves the camera from the old frame's object list to the new one's.
    // Destroying the camera takes it out of that list, so the frame can go afterwards without
    // referring to it.
    CameraSetFrame(camera, other);
    EXPECT_EQ(CameraGetFrame(camera), other);
    EXPECT_TRUE(LinkListIsEmpty(&frame->objects));
    EXPECT_FALSE(LinkListIsEmpty(&other->objects));
    EXPECT_EQ(CameraDestroy(camera), 1);
    camera = nullptr;
    EXPECT_TRUE(LinkListIsEmpty(&other->objects));
    FrameDestroy(other);
}

class CameraRenderTest : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Frame and depth buffer have the same size, because beginning a render refuses a pair
        // whose sizes differ.
        frameBuffer = RasterCreate(64, 48, 0, RasterTypeCamera);
        depthBuffer = RasterCreate(64, 48, 0, RasterTypeZBuffer);
        CameraSetFrameBuffer(camera, frameBuffer);
        CameraSetDepthBuffer(camera, depthBuffer);
        CameraSetFrame(camera, frame);
    }
    void TearDown() override {
        // A test that destroys the camera itself sets the pointer to null, so that it is not
        // destroyed twice here.
        if (camera != nullptr)
            CameraDestroy(camera);
        RasterDestroy(depthBuffer);
        RasterDestroy(frameBuffer);
        // Checked once both rasters are gone, so a surface left behind by any test of this fixture
        // shows up.
        EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
        CameraTest::TearDown();
    }
    Raster* frameBuffer = nullptr;
    Raster* depthBuffer = nullptr;
};

TEST_F(CameraRenderTest, OneFrameRendersThroughTheDevice) {
    RecordingDeviceState* device = RecordingDeviceGet();
    const uint8_t colour[4] = {0x10, 0x20, 0x30, 0xFF};
    // (Another test may have left the FPU model changed: end render gives back this one.)
    const uint16_t fpuBefore = FpuGetControlWord();
    RecordingDeviceClearCalls();
    ASSERT_EQ(CameraClear(camera, colour, CameraClearImage | CameraClearZ), camera);
    const RecordedCall clear = LastCallOf(StandardFunctionCameraClear);
    EXPECT_EQ(clear.out, camera);
    EXPECT_EQ(clear.inOut, colour);
    EXPECT_EQ(clear.in, 3);
    // Worked out: 0x10 keeps 5 bits as 2, 0x20 keeps 6 bits as 8 and 0x30 keeps 5 bits as 6, and 2
    // << 11 | 8 << 5 | 6 = 0x1106. The alpha byte has no place in this format.
    EXPECT_EQ(SurfacePixel(frameBuffer, 0, 0), 0x1106u);  // 565 of the colour
    EXPECT_EQ(SurfacePixel(frameBuffer, 63, 47), 0x1106u);
    EXPECT_EQ(SurfacePixel(depthBuffer, 63, 47), 0xFFFFu);

    const uint8_t counter = CameraGetUpdateCounter(camera);
    RecordingDeviceClearCalls();
    ASSERT_EQ(CameraBeginRender(camera), camera);
    EXPECT_EQ(CameraGetCurrent(), camera);
    EXPECT_NE(CameraGetUpdateCounter(camera), counter);  // the dirty frame was synchronised
    // The mask picks out the precision and rounding fields of the x87 control word, so differences
    // in its exception bits do not matter.
    EXPECT_EQ(FpuGetControlWord() & 0x0F00u, 0x0400u);   // single precision, rounding down
    // The device begins, then the immediate-3D hook learns the camera (and turns the
    // depth test and writes on).
    std::vector<std::pair<RecordedCallKind, uint32_t>> sequence;
    // Only kind and id are kept, which is enough to compare the order; the arguments of the first
    // two calls are checked separately.
    for (const RecordedCall& call : device->calls)
        sequence.emplace_back(call.kind, call.id);
    const std::vector<std::pair<RecordedCallKind, uint32_t>> expected = {
        {RecordedCallKind::StandardFunction, StandardFunctionCameraBeginRender},
        {RecordedCallKind::Hook, RecordedHookCamera},
        {RecordedCallKind::RenderStateSet, RenderStateZTest},
        {RecordedCallKind::RenderStateSet, RenderStateZWrite}};
    EXPECT_EQ(sequence, expected);
    EXPECT_EQ(device->calls[0].inOut, camera);
    EXPECT_EQ(device->calls[0].out, nullptr);
    EXPECT_EQ(device->calls[1].inOut, camera);
    // Render states can be set only between begin and end. The same call is refused after the end
    // below, and the error it leaves is taken so that it does not stay pending.
    EXPECT_EQ(RenderStateSet(RenderStateZTest, 0), 1);

    RecordingDeviceClearCalls();
    ASSERT_EQ(CameraEndRender(camera), camera);
    EXPECT_EQ(StandardCalls(), std::vector<uint32_t>{StandardFunctionCameraEndRender});
    EXPECT_EQ(device->calls[0].inOut, camera);
    EXPECT_EQ(CameraGetCurrent(), nullptr);
    // The control word changed by the begin must be put back, or the caller's own arithmetic would
    // go on in single precision, rounding down.
    EXPECT_EQ(FpuGetControlWord(), fpuBefore);
    EXPECT_EQ(RenderStateSet(RenderStateZTest, 0), 0);
    TakeError();

    RecordingDeviceClearCalls();
    ASSERT_EQ(CameraPresent(camera, RecordingDeviceWindow(), CameraPresentWaitForRetrace), camera);
    const RecordedCall show = LastCallOf(StandardFunctionRasterShow);
    EXPECT_EQ(show.out, frameBuffer);
    EXPECT_EQ(show.inOut, RecordingDeviceWindow());
    EXPECT_EQ(show.in, 1);
}

TEST_F(CameraRenderTest, ClearFlagsChooseWhatIsCleared) {
    const uint64_t materialsSet = InstrumentCallCount(PlatformCall::MaterialSetMaterial);
    // Fills both buffers with values that no clear writes, so an untouched buffer can be told from
    // a cleared one.
    Fill(frameBuffer, 0x7777);
    Fill(depthBuffer, 0x1234);
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(CameraClear(camera, white, CameraClearZ), camera);
    EXPECT_EQ(SurfacePixel(frameBuffer, 5, 5), 0x7777u);
    EXPECT_EQ(SurfacePixel(depthBuffer, 5, 5), 0xFFFFu);
    ASSERT_EQ(CameraClear(camera, white, CameraClearImage), camera);
    EXPECT_EQ(SurfacePixel(frameBuffer, 5, 5), 0xFFFFu);
    Fill(depthBuffer, 0x1234);
    // No flags is not an error: the call succeeds and leaves both buffers alone.
    ASSERT_EQ(CameraClear(camera, white, 0), camera);
    EXPECT_EQ(SurfacePixel(depthBuffer, 5, 5), 0x1234u);
    // The background changes once per colour.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::MaterialSetMaterial) - materialsSet, 1u);
}

TEST_F(CameraRenderTest, TheDeviceCanRefuseEachStep) {
    RecordingDeviceState* device = RecordingDeviceGet();
    const uint8_t colour[4] = {0, 0, 0, 0};
    // A refusal stays in force until it is switched off again. The ones for clearing and showing
    // are left on, as nothing later in this test needs those calls.
    device->refuseStandard[StandardFunctionCameraClear] = true;
    EXPECT_EQ(CameraClear(camera, colour, CameraClearImage), nullptr);
    device->refuseStandard[StandardFunctionRasterShow] = true;
    EXPECT_EQ(CameraPresent(camera, RecordingDeviceWindow(), 0), nullptr);

    // A refused begin leaves the camera current and skips the hook.
    device->refuseStandard[StandardFunctionCameraBeginRender] = true;
    RecordingDeviceClearCalls();
    EXPECT_EQ(CameraBeginRender(camera), nullptr);
    EXPECT_EQ(CameraGetCurrent(), camera);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Hook).empty());
    EXPECT_TRUE(NothingPending());
    device->refuseStandard[StandardFunctionCameraBeginRender] = false;
    // The camera that stayed current after the refused begin can begin again; no end is needed in
    // between.
    ASSERT_EQ(CameraBeginRender(camera), camera);

    // A refused end too.
    device->refuseStandard[StandardFunctionCameraEndRender] = true;
    EXPECT_EQ(CameraEndRender(camera), nullptr);
    // Because the camera is still current, the end can be tried again, and only the one that
    // succeeds lets go of it.
    EXPECT_EQ(CameraGetCurrent(), camera);
    device->refuseStandard[StandardFunctionCameraEndRender] = false;
    EXPECT_EQ(CameraEndRender(camera), camera);
    EXPECT_EQ(CameraGetCurrent(), nullptr);
}

TEST_F(CameraRenderTest, BeginRenderChecksTheCameraAndItsRasters) {
    struct Case {
        const char* name;
        bool nullCamera;
        bool noFrameBuffer;
        int32_t depthWidth, depthHeight;
        uint32_t code;
    };
    for (const Case& c :
         {Case{"null camera", true, false, 64, 48, CoreErrorNoCameraRendering},
          Case{"no frame buffer", false, true, 64, 48, CoreErrorNoFrameBuffer},
          Case{"narrower depth", false, false, 32, 48, CoreErrorDepthSizeMismatch},
          Case{"shorter depth", false, false, 64, 47, CoreErrorDepthSizeMismatch}}) {
        SCOPED_TRACE(c.name);
        Raster* depth = RasterCreate(c.depthWidth, c.depthHeight, 0, RasterTypeZBuffer);
        CameraSetDepthBuffer(camera, depth);
        CameraSetFrameBuffer(camera, c.noFrameBuffer ? nullptr : frameBuffer);
        // Marks the frame so that the check below can tell whether the refused begin got as far as
        // synchronising. It must not: the checks come before any change of state.
        FrameMarkDirty(frame);
        RecordingDeviceClearCalls();
        EXPECT_EQ(CameraBeginRender(c.nullCamera ? nullptr : camera), nullptr);
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, ErrorPluginCore);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(CameraGetCurrent(), nullptr);
        EXPECT_TRUE(StandardCalls().empty());
        EXPECT_NE(FrameIsDirty(frame), 0);  // nothing was synchronised
        // Puts the fixture's depth buffer back before the temporary one is destroyed, so the
        // camera never holds a raster that is gone.
        CameraSetDepthBuffer(camera, depthBuffer);
        RasterDestroy(depth);
    }
    CameraSetFrameBuffer(camera, frameBuffer);
    EXPECT_EQ(CameraEndRender(nullptr), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorNoCameraRendering);

    // Sub-rasters are compared by their roots.
    Raster* view = RasterCreate(0, 0, 0, RasterTypeCamera);
    const Rect rect{8, 8, 16, 16};
    ASSERT_EQ(RasterSubRaster(view, frameBuffer, &rect), view);
    CameraSetFrameBuffer(camera, view);
    // The view is 16 by 16 and the depth buffer 64 by 48, yet this is accepted, because the view's
    // root is the 64 by 48 frame buffer.
    ASSERT_EQ(CameraBeginRender(camera), camera);
    ASSERT_EQ(CameraEndRender(camera), camera);
    // A clear of a sub-raster camera clears its rectangle of the root.
    const uint8_t white[4] = {255, 255, 255, 255};
    ASSERT_EQ(CameraClear(camera, white, CameraClearImage), camera);
    // The rectangle starts at (8, 8) and is 16 wide and high, so its last pixel is (23, 23). The
    // pixels just outside, at x = 7 and x = 24, keep their 0.
    EXPECT_EQ(SurfacePixel(frameBuffer, 8, 8), 0xFFFFu);
    EXPECT_EQ(SurfacePixel(frameBuffer, 23, 23), 0xFFFFu);
    EXPECT_EQ(SurfacePixel(frameBuffer, 7, 8), 0u);
    EXPECT_EQ(SurfacePixel(frameBuffer, 24, 23), 0u);
    CameraSetFrameBuffer(camera, frameBuffer);
    RasterDestroy(view);
}

TEST_F(CameraRenderTest, CamerasOnOneFrameBufferShareTheDevicesDrawing) {
    // The driver makes one drawing device per frame-buffer root; a second camera on the
    // same root shares it, and the root's first camera moves on when the first goes.
    const uint64_t devicesMade = InstrumentCallCount(PlatformCall::D3DCreateDevice);
    Camera* second = CameraCreate();
    Raster* view = RasterCreate(0, 0, 0, RasterTypeCamera);
    const Rect rect{0, 0, 32, 24};
    RasterSubRaster(view, frameBuffer, &rect);
    CameraSetFrameBuffer(second, view);
    CameraSetDepthBuffer(second, depthBuffer);
    CameraSetFrame(second, frame);
    // Each camera has to render once, since the drawing device is made and shared in the course of
    // rendering. The count below shows one device for the two cameras.
    for (Camera* each : {camera, second}) {
        ASSERT_EQ(CameraBeginRender(each), each);
        ASSERT_EQ(CameraEndRender(each), each);
    }
    EXPECT_EQ(InstrumentCallCount(PlatformCall::D3DCreateDevice) - devicesMade, 1u);
    const DriverRasterExt* root = RecordingDeviceRasterExt(frameBuffer);
    EXPECT_EQ(root->firstCamera, RecordingDeviceCameraExt(camera));
    CameraDestroy(camera);
    camera = nullptr;
    // The root must not keep pointing at the destroyed camera's data: it moves on to the second
    // camera, and to null once that one is gone too.
    EXPECT_EQ(root->firstCamera, RecordingDeviceCameraExt(second));
    CameraDestroy(second);
    EXPECT_EQ(root->firstCamera, nullptr);
    RasterDestroy(view);
}

// A plugin that wraps the camera's begin and end callbacks, as the world library does:
// its constructor saves what it finds and installs its own.
struct Wrapper {
    // What the camera held before the wrapper was installed. The wrapped callbacks forward to it,
    // and the destructor puts it back.
    CameraRenderCallback savedBegin;
    CameraRenderCallback savedEnd;
    int32_t begins;
    int32_t ends;
    int32_t serial;  // set by the constructor; the copy callback records its source's
    int32_t copiedFrom;
};
// Where the wrapper's data sits inside a camera. It is known only once the plugin is registered,
// so `WrapperOf` must not be used before that.
int32_t wrapperOffset = -1;
int32_t wrapperSerial = 0;
std::vector<const char*> wrapperLog;

// Casts constness away so that one helper serves both a source and a clone; the tests only read
// through it.
Wrapper* WrapperOf(const Camera* camera) {
    return reinterpret_cast<Wrapper*>(reinterpret_cast<uint8_t*>(const_cast<Camera*>(camera)) +
                                      wrapperOffset);
}
// Counts the call, then hands on to the saved callback and returns its result, so a refusal still
// reaches the caller.
Camera* WrappedBegin(Camera* camera) {
    ++WrapperOf(camera)->begins;
    return WrapperOf(camera)->savedBegin(camera);
}
Camera* WrappedEnd(Camera* camera) {
    ++WrapperOf(camera)->ends;
    return WrapperOf(camera)->savedEnd(camera);
}
void* WrapperConstruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* camera = static_cast<Camera*>(object);
    auto* wrapper = reinterpret_cast<Wrapper*>(static_cast<uint8_t*>(object) + offset);
    *wrapper = Wrapper{camera->beginRender, camera->endRender, 0, 0, ++wrapperSerial, 0};
    // Installed only after the old callbacks have been saved above. The other way round the
    // wrapper would save itself and call itself without end.
    camera->beginRender = WrappedBegin;
    camera->endRender = WrappedEnd;
    wrapperLog.push_back("construct");
    return object;
}
void* WrapperDestruct(void* object, int32_t offset, int32_t /*size*/) {
    auto* camera = static_cast<Camera*>(object);
    auto* wrapper = reinterpret_cast<Wrapper*>(static_cast<uint8_t*>(object) + offset);
    // Gives back the saved callbacks, so a camera whose plugin data is gone no longer calls into
    // it.
    camera->beginRender = wrapper->savedBegin;
    camera->endRender = wrapper->savedEnd;
    wrapperLog.push_back("destruct");
    return object;
}
void* WrapperCopy(void* destination, const void* source, int32_t offset, int32_t /*size*/) {
    auto* to = reinterpret_cast<Wrapper*>(static_cast<uint8_t*>(destination) + offset);
    const auto* from =
        reinterpret_cast<const Wrapper*>(static_cast<const uint8_t*>(source) + offset);
    // Notes only which camera was copied. The saved callbacks are left alone, because the
    // constructor has already taken the right ones from the new camera.
    to->copiedFrom = from->serial;
    wrapperLog.push_back("copy");
    return destination;
}

class CameraCloneTest : public RasterTest {
  protected:
    void SetUp() override {
        // Restarts the numbering, so the first camera of a test is 1 and its clone is 2.
        wrapperSerial = 0;
        wrapperLog.clear();
        RecordingDeviceInstall();
        ASSERT_EQ(EngineInit(nullptr, 0), 1);
        // Registered after the engine is initialised and before it is opened and started, so no
        // camera exists yet and every one made later has room for the wrapper.
        wrapperOffset = CameraRegisterPlugin(sizeof(Wrapper), 0x7F105, WrapperConstruct,
                                             WrapperDestruct, WrapperCopy);
        ASSERT_GT(wrapperOffset, 0);
        ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
        ASSERT_EQ(EngineStart(), 1);
    }
};

TEST_F(CameraCloneTest, ACloneStartsFromTheDefaultsThenTakesTheSourcesFields) {
    Frame* frame = FrameCreate();
    Camera* source = CameraCreate();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->beginRender, WrappedBegin);
    EXPECT_EQ(WrapperOf(source)->savedBegin, CameraDefaultBeginRender);
    Raster* frameBuffer = RasterCreate(32, 32, 0, RasterTypeCamera);
    Raster* depthBuffer = RasterCreate(32, 32, 0, RasterTypeZBuffer);
    const Vec2 window{0.5f, 0.25f};
    const Vec2 offset{0.125f, -0.5f};
    CameraSetFrameBuffer(source, frameBuffer);
    CameraSetDepthBuffer(source, depthBuffer);
    CameraSetViewWindow(source, &window);
    CameraSetViewOffset(source, &offset);
    CameraSetNearClip(source, 0.5f);
    CameraSetFarClip(source, 80.0f);
    CameraSetFogDistance(source, 30.0f);
    CameraSetProjection(source, CameraProjectionParallel);
    CameraSetFrame(source, frame);
    // Leaves the frame clean, so that finding it dirty further down can only come from attaching
    // the clone.
    FrameSyncDirty();
    wrapperLog.clear();

    Camera* clone = CameraClone(source);
    ASSERT_NE(clone, nullptr);
    ASSERT_NE(clone, source);
    EXPECT_EQ(wrapperLog, (std::vector<const char*>{"construct", "copy"}));
    // The plugin saved the creation defaults, not its own wrappers.
    EXPECT_EQ(WrapperOf(clone)->savedBegin, CameraDefaultBeginRender);
    EXPECT_EQ(WrapperOf(clone)->savedEnd, CameraDefaultEndRender);
    EXPECT_EQ(WrapperOf(clone)->serial, 2);
    // The clone was the second camera constructed and was copied from the first. It therefore went
    // through a construction of its own before the copy.
    EXPECT_EQ(WrapperOf(clone)->copiedFrom, 1);
    EXPECT_EQ(clone->beginRender, WrappedBegin);
    EXPECT_EQ(clone->endRender, WrappedEnd);
    // The device's data, which has no copy callback, is its own and made.
    const DriverCameraExt* ext = RecordingDeviceCameraExt(clone);
    EXPECT_NE(ext->material, nullptr);
    // The entry is linked to itself alone: the clone has not been joined to the source's list of
    // cameras.
    EXPECT_EQ(ext->next, ext);

    EXPECT_EQ(CameraGetFrame(clone), frame);
    EXPECT_NE(FrameIsDirty(frame), 0);
    EXPECT_EQ(CameraGetFrameBuffer(clone), frameBuffer);
    EXPECT_EQ(CameraGetDepthBuffer(clone), depthBuffer);
    EXPECT_EQ(CameraGetViewWindow(clone)->x, 0.5f);
    // The reciprocal goes with the window: 1 / 0.25 = 4.
    EXPECT_EQ(clone->reciprocalViewWindow.y, 4.0f);
    EXPECT_EQ(CameraGetViewOffset(clone)->y, -0.5f);
    EXPECT_EQ(CameraGetNearClip(clone), 0.5f);
    EXPECT_EQ(CameraGetFarClip(clone), 80.0f);
    EXPECT_EQ(CameraGetFogDistance(clone), 30.0f);
    EXPECT_EQ(CameraGetProjection(clone), CameraProjectionParallel);
    EXPECT_EQ(clone->depthScale, source->depthScale);
    EXPECT_EQ(clone->depthShift, source->depthShift);

    // The frustum follows at the frame's sync.
    FrameSyncDirty();
    // Both cameras hang on the same frame with the same settings, so the same calculation must
    // give the same bits, and no tolerance is needed.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(std::memcmp(&clone->frustumCorners[k], &source->frustumCorners[k], sizeof(Vec3)),
                  0);
    // Rendering goes through the clone's wrapper to the default.
    ASSERT_EQ(CameraBeginRender(clone), clone);
    ASSERT_EQ(CameraEndRender(clone), clone);
    EXPECT_EQ(WrapperOf(clone)->begins, 1);
    EXPECT_EQ(WrapperOf(clone)->ends, 1);
    // The source's count stays at 0, which shows that the clone counts in its own data.
    EXPECT_EQ(WrapperOf(source)->begins, 0);

    // A clone whose plugin constructor fails is not made.
    // (the display cannot make the driver's background material).
    RecordingDeviceFailNext(PlatformCall::D3DCreateMaterial);
    wrapperLog.clear();
    EXPECT_EQ(CameraClone(source), nullptr);
    // The wrapper was constructed before the driver's data failed, so it has to be destructed
    // again. The copy is never reached.
    EXPECT_EQ(wrapperLog, (std::vector<const char*>{"construct", "destruct"}));

    // The cameras go first, since they still refer to the rasters and the frame.
    CameraDestroy(clone);
    CameraDestroy(source);
    RasterDestroy(depthBuffer);
    RasterDestroy(frameBuffer);
    FrameDestroy(frame);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

TEST(CameraFullScreen, EveryCameraDrawsIntoTheFlipChain) {
    // In a full-screen mode the device's frame and depth buffers are the flip chain's:
    // camera rasters take them, one device draws for every camera, show flips and the
    // next begin waits for the flip.
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    const int32_t fullScreen = DriverFindVideoMode(640, 480, 16, VideoModeFullScreen);
    ASSERT_GE(fullScreen, 0);
    // The mode is chosen while the engine is open but not yet started, because the start is what
    // makes the flip chain.
    ASSERT_EQ(EngineSetVideoMode(fullScreen), 1);
    ASSERT_EQ(EngineStart(), 1);
    const uint64_t devicesMade = InstrumentCallCount(PlatformCall::D3DCreateDevice);
    Raster* frameBuffer = RasterCreate(640, 480, 0, RasterTypeCamera);
    Raster* depthBuffer = RasterCreate(640, 480, 0, RasterTypeZBuffer);
    ASSERT_NE(driverGlobals.screenCameraExt.renderTarget, nullptr);
    EXPECT_EQ(RecordingDeviceRasterSurface(frameBuffer),
              driverGlobals.screenCameraExt.renderTarget);
    EXPECT_EQ(RecordingDeviceRasterSurface(depthBuffer), driverGlobals.screenCameraExt.zBuffer);
    Camera* first = CameraCreate();
    Camera* second = CameraCreate();
    for (Camera* camera : {first, second}) {
        CameraSetFrameBuffer(camera, frameBuffer);
        CameraSetDepthBuffer(camera, depthBuffer);
        // Presenting comes first so that a flip is pending when the render begins; the begin then
        // has to wait for it and clear the flag.
        ASSERT_EQ(CameraPresent(camera, RecordingDeviceWindow(), CameraPresentWaitForRetrace),
                  camera);
        EXPECT_TRUE(driverGlobals.flipPending);
        ASSERT_EQ(CameraBeginRender(camera), camera);
        EXPECT_FALSE(driverGlobals.flipPending);
        // The driver draws with the screen's own data and not the camera's, which is how both
        // cameras come to share one device.
        EXPECT_EQ(driverGlobals.currentCameraExt, &driverGlobals.screenCameraExt);
        ASSERT_EQ(CameraEndRender(camera), camera);
    }
    // The one device is the flip chain's, made at the start: none made since.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::D3DCreateDevice) - devicesMade, 0u);
    CameraDestroy(second);
    CameraDestroy(first);
    RasterDestroy(depthBuffer);
    RasterDestroy(frameBuffer);
    EngineShutDown();
}

TEST(CameraModule, CamerasExistWhileTheEngineIsStarted) {
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    // Being open is not enough: cameras can be made only between start and stop.
    EXPECT_EQ(CameraCreate(), nullptr);
    // Runs twice to show that stopping with a camera still alive leaves the engine fit to start
    // again.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(EngineStart(), 1);
        ASSERT_NE(CameraCreate(), nullptr);  // left alive: stopping takes it down
        ASSERT_EQ(EngineStop(), 1);
        EXPECT_EQ(CameraCreate(), nullptr);
    }
    EngineShutDown();
}

}  // namespace
