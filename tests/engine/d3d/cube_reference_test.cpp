// A textured cube cut by the near plane, drawn through Immediate3DTransform on the
// reference device ("RefRast" 1), against the image the test draws itself: its own
// projection and near clip of the cube, drawn with the platform's reference rasterizer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/pipelines.h"
#include "engine/core/textures.h"
#include "engine/d3d/device_start.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/render_states.h"
#include "platform/raster/raster_reference.h"
#include "tests/engine/d3d/reference_image.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

using platform::RasterDraw;
using platform::RasterPrimitive;
using platform::RasterReferenceBackend;
using platform::RasterState;
using platform::RasterVertex;

constexpr int32_t kSize = 128;
// This distance is both set on the engine's camera and used by ClipNear, so the two images are cut
// at the same depth. Changing it moves both together, but MakeCube's centre has to keep the cube
// straddling it.
constexpr double kNear = 1.0;

struct Point {
    double x, y, z, u, v;
};

// The cube in camera space: 24 corners (4 a face, texture corners (0,0) (1,0) (1,1)
// (0,1)) and 12 triangles wound so that (V1 - V0) x (V2 - V0) points outwards.
struct Cube {
    // Faces do not share corners, since the same cube corner can need other texture coordinates on
    // each face that meets there.
    std::vector<Point> corners;
    std::vector<uint16_t> indices;
};

Cube MakeCube() {
    const double yaw = 35.0 * std::numbers::pi / 180.0, pitch = 25.0 * std::numbers::pi / 180.0;
    // With these angles the cube reaches about 0.59 to either side of its centre in z, so it spans
    // roughly 0.76 to 1.94. The plane at 1.0 cuts it, and all of it stays well inside the far clip
    // of 10.
    const std::array<double, 3> centre = {0.5, 0.5, 1.35};
    const double h = 0.35;
    // Rotation: pitch about x after yaw about y.
    const auto rotate = [&](std::array<double, 3> p) {
        const double x1 = p[0] * std::cos(yaw) + p[2] * std::sin(yaw);
        const double z1 = -p[0] * std::sin(yaw) + p[2] * std::cos(yaw);
        const double y2 = p[1] * std::cos(pitch) - z1 * std::sin(pitch);
        const double z2 = p[1] * std::sin(pitch) + z1 * std::cos(pitch);
        return std::array<double, 3>{x1, y2, z2};
    };
    using V = std::array<double, 3>;
    // The corner order -u-v, +u-v, +u+v gives the edges 2u and 2u + 2v, whose cross product is a
    // positive multiple of u x v. That is why u x v = n makes the winding point outwards; swapping
    // u and v would turn the face inside out.
    struct Face {
        V n, u, v;  // u x v = n
    };
    const Face faces[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const double corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    Cube cube;
    for (const Face& f : faces) {
        // Taken before the face adds its corners, so it is the index of the first of the four: 0,
        // 4, 8 and so on.
        const auto first = static_cast<uint16_t>(cube.corners.size());
        for (const auto& c : corners) {
            V local{};
            for (int k = 0; k < 3; ++k)
                local[static_cast<size_t>(k)] =
                    h * (f.n[static_cast<size_t>(k)] + c[0] * f.u[static_cast<size_t>(k)] +
                         c[1] * f.v[static_cast<size_t>(k)]);
            const V p = rotate(local);
            cube.corners.push_back({centre[0] + p[0], centre[1] + p[1], centre[2] + p[2],
                                    (c[0] + 1) / 2, (c[1] + 1) / 2});
        }
        // Both triangles share the diagonal from corner 0 to corner 2. For the second face, first
        // is 4 and the indices are 4, 5, 6 and 4, 6, 7.
        for (const int k : {0, 1, 2, 0, 2, 3})
            cube.indices.push_back(static_cast<uint16_t>(first + k));
    }
    return cube;
}

// The polygon's part with z >= near.
std::vector<Point> ClipNear(const std::vector<Point>& polygon) {
    // Each edge p to q adds p if it is kept, then the crossing point if the ends lie on different
    // sides. A triangle with one corner behind the plane becomes a quad, with two behind it stays
    // a triangle, and with three behind it becomes empty. The winding is preserved.
    std::vector<Point> out;
    for (size_t k = 0; k < polygon.size(); ++k) {
        const Point& p = polygon[k];
        const Point& q = polygon[(k + 1) % polygon.size()];
        if (p.z >= kNear)
            out.push_back(p);
        if ((p.z >= kNear) != (q.z >= kNear)) {
            // The ends lie on different sides, so the divisor cannot be zero. From z = 0.8 to z =
            // 1.2, t is 0.5. The new point gets kNear itself as z, free of rounding.
            const double t = (kNear - p.z) / (q.z - p.z);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, kNear,
                           p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t});
        }
    }
    return out;
}

TEST(DriverReferenceCube, ANearClippedTexturedCubeMatchesTheReferenceRasterizer) {
    DriverPlatformReset();
    // The registry value is set before the engine opens, and the device type is asserted below, so
    // the comparison cannot run against some other device unnoticed.
    RegistryResetForTest("1");
    EngineSetDeviceBinding(DriverGetDeviceBinding());
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(DriverTestWindowHandle()), 1);
    ASSERT_EQ(EngineStart(), 1);
    ASSERT_EQ(DriverSelectDeviceType(driverGlobals.currentSubSystem), IID_IDirect3DRefDevice);
    DriverTestCamera made = DriverMakeCamera(kSize, kSize);
    ASSERT_NE(made.camera, nullptr);
    CameraSetNearClip(made.camera, static_cast<float>(kNear));
    CameraSetFarClip(made.camera, 10.0f);

    Raster* texture = MakeGradientTexture();
    ASSERT_NE(texture, nullptr);
    const ReferenceTexels texels(texture);

    const Cube cube = MakeCube();
    std::vector<Immediate3DInputVertex> vertices;
    for (const Point& p : cube.corners) {
        // The driver gets the corners as floats while the expected image works from the doubles,
        // which is one source of the small rounding differences tolerated at the end.
        Immediate3DInputVertex v{};
        v.x = static_cast<float>(p.x);
        v.y = static_cast<float>(p.y);
        v.z = static_cast<float>(p.z);
        v.red = v.green = v.blue = v.alpha = 255;
        v.u = static_cast<float>(p.u);
        v.v = static_cast<float>(p.v);
        vertices.push_back(v);
    }
    std::vector<uint16_t> indices = cube.indices;
    // The same grey is the background of the expected image and of the comparison, so the three
    // values have to change together.
    const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
    ASSERT_NE(CameraClear(made.camera, grey, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_EQ(CameraBeginRender(made.camera), made.camera);
    ASSERT_EQ(RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(texture)), 1);
    ASSERT_EQ(RenderStateSet(RenderStateTextureFilter, TextureFilterNearest), 1);
    // The points are camera-space: the object matrix undoes the view matrix.
    Matrix object{};
    MatrixInvert(&object, CameraGetViewMatrix(made.camera));
    ASSERT_NE(Immediate3DTransform(vertices.data(), static_cast<int32_t>(vertices.size()), &object,
                                   Immediate3DTexCoords),
              nullptr);
    // At least one vertex must carry the near clip code, otherwise the draw would never reach the
    // clipping this test is about.
    EXPECT_NE(driverGlobals.immediate3D.currentLevel->clipOr & ClipCodeNear, 0u);
    ASSERT_EQ(Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriList, indices.data(),
                                                static_cast<int32_t>(indices.size())),
              1);
    EXPECT_GT(driverGlobals.immediate3D.currentLevel->usedCount, 24u) << "vertices were made";
    Immediate3DEnd();
    // The state the draw ran with, for the expected image.
    const DriverRenderStateStore states = driverGlobals.renderStates;
    ASSERT_EQ(CameraEndRender(made.camera), made.camera);

    const std::vector<uint32_t> got = ReadFrameRgb(made.frameBuffer, kSize);

    ReferenceImage expected(kSize, 0x404040);
    // The texture has alpha (all 255): the driver blends with it.
    ASSERT_EQ(states.textureHasAlpha, 1u);
    RasterState state = ReferenceState(states, true);
    // The raster state only points into texels, which therefore has to live until the last
    // RasterDraw.
    state.texture = &texels.sampled;
    const Camera* camera = made.camera;
    int32_t clippedTriangles = 0;
    for (size_t t = 0; t + 2 < cube.indices.size(); t += 3) {
        const Point& a = cube.corners[cube.indices[t]];
        const Point& b = cube.corners[cube.indices[t + 1]];
        const Point& c = cube.corners[cube.indices[t + 2]];
        if (!FacesTheCamera({a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}))
            continue;
        const std::vector<Point> polygon = ClipNear({a, b, c});
        // The polygon size alone would miss a triangle with two corners behind the plane, since
        // clipping leaves it with three points again. The depth tests count that case too.
        clippedTriangles += polygon.size() != 3 || a.z < kNear || b.z < kNear || c.z < kNear;
        std::vector<RasterVertex> projected;
        for (const Point& p : polygon)
            projected.push_back(
                ProjectToRaster(camera, kSize, {p.x, p.y, p.z}, 0xFFFFFFFFu, p.u, p.v));
        // A triangle wholly behind the plane leaves no points and is skipped. The clipped polygon
        // is convex, so a fan covers it: four points give the triangles 0, 1, 2 and 0, 2, 3.
        if (projected.size() >= 3) {
            ASSERT_TRUE(RasterDraw(RasterReferenceBackend(), state, expected.target,
                                   RasterPrimitive::TriangleFan, projected.data(),
                                   static_cast<uint32_t>(projected.size()), nullptr, 0));
        }
    }
    EXPECT_GT(clippedTriangles, 0) << "the near plane cuts the visible faces";

    // Equal but where the two projections round a vertex differently: a differing pixel
    // must take a colour the expected image has one pixel away.
    const ImageComparison compared = CompareWithNeighbours(got, expected.Rgb(), kSize, 0x404040, 0);
    // At 128 by 128 this asks for more than 2048 drawn pixels, so two nearly empty images cannot
    // pass as equal.
    EXPECT_GT(compared.drawn, kSize * kSize / 8) << "the cube fills a good part of the frame";
    EXPECT_LT(compared.shifted, compared.drawn / 10) << "only along edges";
    EXPECT_EQ(compared.wrong, 0);
    RasterDestroy(texture);
    DriverDestroyCamera(&made);
    DriverEngineShutDown();
}

}  // namespace
