// A textured cube cut by the near plane, drawn through Immediate3DTransform on the
// reference device ("RefRast" 1), against the image the test draws itself: its own
// projection and near clip of the cube, drawn with the platform's reference rasterizer.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/pipelines.h"
#include "engine/core/textures.h"
#include "engine/d3d/device_start.h"
#include "engine/d3d/immediate3d.h"
#include "engine/d3d/render_states.h"
#include "platform/raster/raster_reference.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

using platform::RasterDraw;
using platform::RasterPrimitive;
using platform::RasterReferenceBackend;
using platform::RasterState;
using platform::RasterTarget;
using platform::RasterTexture;
using platform::RasterVertex;

constexpr int32_t kSize = 128;
constexpr double kNear = 1.0;

struct Point {
    double x, y, z, u, v;
};

// The cube in camera space: 24 corners (4 a face, texture corners (0,0) (1,0) (1,1)
// (0,1)) and 12 triangles wound so that (V1 - V0) x (V2 - V0) points outwards.
struct Cube {
    std::vector<Point> corners;
    std::vector<uint16_t> indices;
};

Cube MakeCube() {
    const double yaw = 35.0 * M_PI / 180.0, pitch = 25.0 * M_PI / 180.0;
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
        for (const int k : {0, 1, 2, 0, 2, 3})
            cube.indices.push_back(static_cast<uint16_t>(first + k));
    }
    return cube;
}

// Kept as the driver keeps triangles: V0 . ((V0 - V1) x (V2 - V1)) > 0.
bool FrontFacing(const Point& a, const Point& b, const Point& c) {
    const double d1[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
    const double d2[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
    const double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                         d1[0] * d2[1] - d1[1] * d2[0]};
    return a.x * n[0] + a.y * n[1] + a.z * n[2] > 0;
}

// The polygon's part with z >= near.
std::vector<Point> ClipNear(const std::vector<Point>& polygon) {
    std::vector<Point> out;
    for (size_t k = 0; k < polygon.size(); ++k) {
        const Point& p = polygon[k];
        const Point& q = polygon[(k + 1) % polygon.size()];
        if (p.z >= kNear)
            out.push_back(p);
        if ((p.z >= kNear) != (q.z >= kNear)) {
            const double t = (kNear - p.z) / (q.z - p.z);
            out.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, kNear,
                           p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t});
        }
    }
    return out;
}

uint32_t Rgb(const uint8_t* rgba) {
    return uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2];
}

TEST(DriverReferenceCube, ANearClippedTexturedCubeMatchesTheReferenceRasterizer) {
    DriverPlatformReset();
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

    // An 8 x 8 texture of distinct opaque colours.
    Image* picture = ImageCreate(8, 8, 32);
    ASSERT_NE(ImageAllocatePixels(picture), nullptr);
    for (int32_t j = 0; j < 8; ++j) {
        for (int32_t i = 0; i < 8; ++i) {
            uint8_t* p = picture->pixels + j * picture->stride + 4 * i;
            p[0] = static_cast<uint8_t>(40 + 25 * i);
            p[1] = static_cast<uint8_t>(40 + 25 * j);
            p[2] = static_cast<uint8_t>(220 - 10 * (i + j));
            p[3] = 255;
        }
    }
    Raster* texture = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat8888);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(RasterSetImage(texture, picture), texture);
    // The texels as the device holds them.
    ASSERT_EQ(ImageSetFromRaster(picture, texture), picture);
    std::vector<uint32_t> texels(64);
    for (int32_t k = 0; k < 64; ++k) {
        const uint8_t* p = picture->pixels + (k / 8) * picture->stride + 4 * (k % 8);
        texels[static_cast<size_t>(k)] = uint32_t{p[3]} << 24 | Rgb(p);
    }

    const Cube cube = MakeCube();
    std::vector<Immediate3DInputVertex> vertices;
    for (const Point& p : cube.corners) {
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
    EXPECT_NE(driverGlobals.immediate3D.currentLevel->clipOr & ClipCodeNear, 0u);
    ASSERT_EQ(Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriList, indices.data(),
                                                static_cast<int32_t>(indices.size())),
              1);
    EXPECT_GT(driverGlobals.immediate3D.currentLevel->usedCount, 24u) << "vertices were made";
    Immediate3DEnd();
    // The state the draw ran with, for the expected image.
    const DriverRenderStateStore states = driverGlobals.renderStates;
    ASSERT_EQ(CameraEndRender(made.camera), made.camera);

    Image* frame = ImageCreate(kSize, kSize, 32);
    ASSERT_NE(ImageAllocatePixels(frame), nullptr);
    ASSERT_EQ(ImageSetFromRaster(frame, made.frameBuffer), frame);

    // The expected image.
    std::vector<uint32_t> colour(kSize * kSize, 0xFF404040u);
    std::vector<uint16_t> depth(kSize * kSize, 0xFFFF);
    RasterTarget target{};
    target.colour = reinterpret_cast<uint8_t*>(colour.data());
    target.colourPitch = kSize * 4;
    target.colourBytes = 4;
    target.layout = MakePixelLayout(32, 0xFF0000, 0xFF00, 0xFF, 0);
    target.depth = reinterpret_cast<uint8_t*>(depth.data());
    target.depthPitch = kSize * 2;
    target.depthBytes = 2;
    target.depthMax = 0xFFFF;
    target.clipRight = kSize;
    target.clipBottom = kSize;
    const std::vector<uint8_t> notKeyed(64, 0);
    RasterTexture sampled{};
    sampled.levelCount = 1;
    sampled.levels[0] = {8, 8, texels.data(), notKeyed.data(), nullptr};
    RasterState state{};
    state.zTest = state.zWrite = state.gouraud = true;
    state.perspective = states.perspective != 0;
    // The texture has alpha (all 255): the driver blends with it.
    ASSERT_EQ(states.textureHasAlpha, 1u);
    state.alphaBlend = true;
    state.srcBlend = platform::RasterBlend::SrcAlpha;
    state.destBlend = platform::RasterBlend::InvSrcAlpha;
    state.alphaTest = states.alphaTest != 0;
    state.alphaFunc = platform::RasterAlphaFunc::Greater;
    state.colourOp = platform::RasterTexOp::Modulate;
    state.alphaOp = platform::RasterTexOp::SelectTexture;
    state.address = platform::RasterAddress::Wrap;
    state.magFilter = state.minFilter = platform::RasterFilter::Point;
    state.mipFilter = platform::RasterMipFilter::None;
    state.texture = &sampled;
    const Camera* camera = made.camera;
    int32_t clippedTriangles = 0;
    for (size_t t = 0; t + 2 < cube.indices.size(); t += 3) {
        const Point& a = cube.corners[cube.indices[t]];
        const Point& b = cube.corners[cube.indices[t + 1]];
        const Point& c = cube.corners[cube.indices[t + 2]];
        if (!FrontFacing(a, b, c))
            continue;
        const std::vector<Point> polygon = ClipNear({a, b, c});
        clippedTriangles += polygon.size() != 3 || a.z < kNear || b.z < kNear || c.z < kNear;
        std::vector<RasterVertex> projected;
        for (const Point& p : polygon) {
            const double q = 1.0 / p.z;
            projected.push_back({static_cast<float>(kSize * p.x * q),
                                 static_cast<float>(kSize * p.y * q),
                                 static_cast<float>(camera->depthScale * q + camera->depthShift),
                                 static_cast<float>(q), 0xFFFFFFFFu, 0xFF000000u,
                                 static_cast<float>(p.u), static_cast<float>(p.v)});
        }
        if (projected.size() >= 3) {
            ASSERT_TRUE(RasterDraw(RasterReferenceBackend(), state, target,
                                   RasterPrimitive::TriangleFan, projected.data(),
                                   static_cast<uint32_t>(projected.size()), nullptr, 0));
        }
    }
    EXPECT_GT(clippedTriangles, 0) << "the near plane cuts the visible faces";

    // Equal but where the two projections round a vertex differently: a differing pixel
    // must take a colour the expected image has one pixel away.
    int32_t drawn = 0, exact = 0, shifted = 0, wrong = 0;
    for (int32_t y = 0; y < kSize; ++y) {
        for (int32_t x = 0; x < kSize; ++x) {
            const uint32_t want = colour[static_cast<size_t>(y * kSize + x)] & 0xFFFFFF;
            const uint32_t got =
                Rgb(frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride + 4 * x);
            drawn += want != 0x404040;
            if (got == want) {
                ++exact;
                continue;
            }
            bool near = false;
            for (int32_t dy = -1; dy <= 1 && !near; ++dy) {
                for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < kSize && ny < kSize &&
                           (colour[static_cast<size_t>(ny * kSize + nx)] & 0xFFFFFF) == got;
                }
            }
            if (near)
                ++shifted;
            else
                ++wrong;
            EXPECT_TRUE(near) << "pixel " << x << ", " << y << std::hex << ": " << got
                              << " expected " << want;
        }
    }
    EXPECT_GT(drawn, kSize * kSize / 8) << "the cube fills a good part of the frame";
    EXPECT_LT(shifted, drawn / 10) << "only along edges";
    EXPECT_EQ(wrong, 0);
    ImageDestroy(frame);
    ImageDestroy(picture);
    RasterDestroy(texture);
    DriverDestroyCamera(&made);
    DriverEngineShutDown();
}

}  // namespace
