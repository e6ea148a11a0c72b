// The toolkit's state, matrix stack and device mapping, checked against points mapped
// by hand: with the camera's frame at the identity the device matrix is the camera
// matrix, so camera-space positions can be read from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/memory.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"
#include "tests/support/counting_memory.h"

namespace {

struct D3 {
    double x, y, z;
};

// p.x * right + p.y * up + p.z * at + pos, in double precision.
D3 Map(const Matrix& m, D3 p) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.pos.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.pos.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.pos.z};
}

void ExpectNear(D3 actual, D3 expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

bool SameRows(const Matrix& a, const Matrix& b) {
    const Vec3* rowsA[4] = {&a.right, &a.up, &a.at, &a.pos};
    const Vec3* rowsB[4] = {&b.right, &b.up, &b.at, &b.pos};
    for (int i = 0; i < 4; ++i) {
        if (std::memcmp(rowsA[i], rowsB[i], sizeof(Vec3)) != 0)
            return false;
    }
    return true;
}

bool IsIdentity(const Matrix& m) {
    Matrix identity{};
    identity.right.x = identity.up.y = identity.at.z = 1.0f;
    return SameRows(m, identity);
}

class Toolkit2DTest : public ToolkitEngineTest {
  protected:
    void SetUp() override {
        ToolkitEngineTest::SetUp();
        Open();
    }
    void TearDown() override {
        Toolkit2DClose();
        ToolkitEngineTest::TearDown();
    }
    void Open() {
        Toolkit2DOpen(camera);
        state = Toolkit2DGetState();
    }
    static Matrix Device() { return *Toolkit2DGetDeviceMatrix(); }
    static Matrix& Top() {
        Toolkit2DState* s = Toolkit2DGetState();
        return *s->matrixStack[s->depth];
    }
    Toolkit2DState* state = nullptr;
};

// View window (0.5, 0.375) on 640 x 480: A = 1, B = 0.75, and the shorter side m = 0.75
// is one toolkit unit. Camera x = -0.75 p.x + 0.5, y = 0.75 p.y - 0.375.
TEST_F(Toolkit2DTest, TheViewOf640By480MapsAsWorkedOut) {
    EXPECT_EQ(state->deviceWidth, 640.0f);
    EXPECT_EQ(state->deviceHeight, 480.0f);
    EXPECT_EQ(state->viewWidth, 1.0f);
    EXPECT_EQ(state->viewHeight, 0.75f);
    EXPECT_EQ(state->layerDepth, 1.0f);
    EXPECT_EQ(state->flatness, 0.5f);
    EXPECT_EQ(state->depth, 0);
    EXPECT_TRUE(Toolkit2DIsMapped());
    const Matrix d = Device();
    ExpectNear(Map(d, {0, 0, 0}), {0.5, -0.375, 0}, 1e-7);
    ExpectNear(Map(d, {0, 1, 0}), {0.5, 0.375, 0}, 1e-7);
    ExpectNear(Map(d, {1, 0, 0}), {-0.25, -0.375, 0}, 1e-7);
    ExpectNear(Map(d, {0, 0, 1}), {0.5, -0.375, 1}, 1e-7);
    // x runs the other way from y: the plane is mirrored, until the stack turns it over.
    EXPECT_TRUE(Toolkit2DIsMirrored());
    ASSERT_EQ(Toolkit2DScale(-1.0f, 1.0f), 1);
    EXPECT_FALSE(Toolkit2DIsMirrored());

    // One device pixel is 1 / (0.75 * 640) toolkit units both ways; the corner is (0, 0).
    ASSERT_EQ(Toolkit2DScale(-1.0f, 1.0f), 1);
    ASSERT_EQ(Toolkit2DTranslate(10.0f, 20.0f), 1);
    Vec2 xStep, yStep, origin;
    ASSERT_EQ(Toolkit2DGetPixelAxes(&xStep, &yStep, &origin), 1);
    EXPECT_NEAR(xStep.x, 1.0 / 480.0, 1e-9);
    EXPECT_NEAR(xStep.y, 0.0, 1e-9);
    EXPECT_NEAR(yStep.x, 0.0, 1e-9);
    EXPECT_NEAR(yStep.y, 1.0 / 480.0, 1e-9);
    EXPECT_NEAR(origin.x, -10.0, 1e-5);
    EXPECT_NEAR(origin.y, -20.0, 1e-5);
    // Half a pixel (the flatness) is 1 / 960 toolkit units.
    EXPECT_NEAR(Toolkit2DGetSquaredTolerance(), 1.0 / (960.0 * 960.0), 1e-12);
}

TEST_F(Toolkit2DTest, DoublingTheLayerDepthDoublesTheVertexAndKeepsItsProjection) {
    // Drawing code gives its vertices z = L.
    const D3 points[] = {{0, 0, 0}, {0.3, 0.7, 0}, {1.2, -0.4, 0}, {-2, 5, 0}};
    const Matrix near = Device();
    ASSERT_EQ(Toolkit2DSetLayerDepth(2.0f), 1);
    const Matrix far = Device();
    for (const D3& p : points) {
        const D3 a = Map(near, {p.x, p.y, 1.0});
        const D3 b = Map(far, {p.x, p.y, 2.0});
        ExpectNear(b, {2 * a.x, 2 * a.y, 2 * a.z}, 1e-6);
        EXPECT_NEAR(b.x / b.z, a.x / a.z, 1e-6);
        EXPECT_NEAR(b.y / b.z, a.y / a.z, 1e-6);
    }
}

TEST_F(Toolkit2DTest, PushThenPopRestoresTheMatrixExactly) {
    ASSERT_EQ(Toolkit2DTranslate(3.0f, 4.0f), 1);
    ASSERT_EQ(Toolkit2DRotate(30.0f), 1);
    ASSERT_EQ(Toolkit2DScale(2.0f, 0.5f), 1);
    const Matrix before = Top();
    const Matrix deviceBefore = Device();
    ASSERT_TRUE(state->cameraMatrixValid);

    ASSERT_EQ(Toolkit2DPushMatrix(), 1);
    EXPECT_EQ(state->depth, 1);
    EXPECT_EQ(std::memcmp(&Top(), &before, sizeof(Matrix)), 0) << "a copy of the entry below";
    EXPECT_NE(state->matrixStack[1], state->matrixStack[0]);
    EXPECT_TRUE(state->cameraMatrixValid) << "a push changes nothing the caches hold";
    EXPECT_TRUE(SameRows(Device(), deviceBefore));

    ASSERT_EQ(Toolkit2DTranslate(7.0f, -1.0f), 1);
    ASSERT_EQ(Toolkit2DRotate(10.0f), 1);
    EXPECT_FALSE(SameRows(Device(), deviceBefore));
    ASSERT_EQ(Toolkit2DSetIdentity(), 1);
    EXPECT_TRUE(IsIdentity(Top()));
    EXPECT_EQ(Top().flags & MatrixFlagsIdentity, MatrixFlagsIdentity);

    ASSERT_EQ(Toolkit2DPopMatrix(), 1);
    EXPECT_EQ(state->depth, 0);
    EXPECT_EQ(state->matrixStack[1], nullptr);
    EXPECT_EQ(std::memcmp(&Top(), &before, sizeof(Matrix)), 0);
    EXPECT_TRUE(SameRows(Device(), deviceBefore));
}

TEST_F(Toolkit2DTest, TheStackCombinesEachStepBeforeWhatItHolds) {
    // Translate then scale: points are scaled first, then moved.
    ASSERT_EQ(Toolkit2DTranslate(1.0f, 2.0f), 1);
    ASSERT_EQ(Toolkit2DScale(3.0f, 4.0f), 1);
    ExpectNear(Map(Top(), {1, 1, 0}), {4, 6, 0}, 1e-6);
    // A quarter turn about z, applied before both.
    ASSERT_EQ(Toolkit2DRotate(90.0f), 1);
    const D3 turned = Map(Top(), {1, 0, 0});
    ExpectNear(turned, {1, 6, 0}, 1e-3);  // (1, 0) -> (0, 1) -> (0, 4) -> (1, 6)
}

TEST_F(Toolkit2DTest, TheCachesFollowTheirRules) {
    const float tolerance = Toolkit2DGetSquaredTolerance();
    const Matrix inverse = *Toolkit2DGetInverseCameraMatrix();
    const Matrix device = Device();

    // The flatness changes the tolerance only: twice the pixels, four times the square.
    ASSERT_EQ(Toolkit2DSetFlatness(1.0f), 1);
    EXPECT_NEAR(Toolkit2DGetSquaredTolerance(), 4.0f * tolerance, 1e-6 * tolerance);
    EXPECT_TRUE(SameRows(*Toolkit2DGetInverseCameraMatrix(), inverse));
    EXPECT_TRUE(SameRows(Device(), device));

    // A top matrix written in place is not seen while the camera matrix is cached, and a
    // flatness change does not rebuild it; a layer depth set (even to the same value) does.
    Top().pos.x = 5.0f;
    EXPECT_TRUE(SameRows(Device(), device));
    ASSERT_EQ(Toolkit2DSetFlatness(0.5f), 1);
    EXPECT_TRUE(SameRows(Device(), device));
    ASSERT_EQ(Toolkit2DSetLayerDepth(1.0f), 1);
    EXPECT_NEAR(Device().pos.x, 0.5 - 0.75 * 5.0, 1e-6);
    Top().pos.x = 0.0f;
    ASSERT_EQ(Toolkit2DSetViewOffset(0.0f, 0.0f), 1);
    EXPECT_TRUE(SameRows(Device(), device));

    // The view scale rebuilds both: twice the scale, a quarter of the squared tolerance.
    ASSERT_EQ(Toolkit2DSetViewScale(2.0f, 2.0f), 1);
    EXPECT_NEAR(Toolkit2DGetSquaredTolerance(), 0.25f * tolerance, 1e-6 * tolerance);
    float sx = 0, sy = 0;
    Toolkit2DGetViewScale(&sx, &sy);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    ExpectNear(Map(Device(), {1, 1, 0}), {-1.0, 1.125, 0}, 1e-6);

    // The view offset moves the plane in camera space: x by +ox, y by -oy.
    ASSERT_EQ(Toolkit2DSetViewScale(1.0f, 1.0f), 1);
    ASSERT_EQ(Toolkit2DSetViewOffset(0.25f, 0.125f), 1);
    float ox = 0, oy = 0;
    Toolkit2DGetViewOffset(&ox, &oy);
    EXPECT_EQ(ox, 0.25f);
    EXPECT_EQ(oy, 0.125f);
    ExpectNear(Map(Device(), {0, 0, 0}), {0.75, -0.5, 0}, 1e-7);
}

TEST_F(Toolkit2DTest, AViewportMapsItsRectangleOntoTheWholeView) {
    // The view corners in camera space: toolkit (0, 0) and the opposite one.
    const D3 corner{0.5, -0.375, 0};
    const D3 opposite{-0.5, 0.375, 0};
    const struct Case {
        float x, y, w, h;
    } cases[] = {{0, 0, 100, 100}, {10, 20, 200, 50}, {-40, 5, 80, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        ASSERT_EQ(Toolkit2DReset(), 1);
        ASSERT_EQ(Toolkit2DSetViewport(c.x, c.y, c.w, c.h), 1);
        const Matrix d = Device();
        // The lengths come from the table square root: about 12 significant bits.
        ExpectNear(Map(d, {c.x, c.y, 0}), corner, 1e-3);
        ExpectNear(Map(d, {c.x + c.w, c.y + c.h, 0}), opposite, 1e-3);
        ExpectNear(Map(d, {c.x + 0.5 * c.w, c.y + 0.5 * c.h, 0}), {0, 0, 0}, 1e-3);
        float x, y, w, h;
        Toolkit2DGetViewport(&x, &y, &w, &h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(Toolkit2DTest, ARectangleWhollyBeyondOneEdgeIsNotVisible) {
    // The view spans toolkit x 0 .. 4/3 and y 0 .. 1.
    const struct Case {
        const char* name;
        float x, y, w, h;
        int32_t visible;
    } cases[] = {
        {"inside", 0.2f, 0.2f, 0.5f, 0.5f, 1},
        {"around the whole view", -1, -1, 5, 5, 1},
        {"across two edges", -0.5f, -0.5f, 1, 1, 1},
        {"negative width across the view", 1, 0.2f, -2, 0.5f, 1},
        {"beyond x 0", -2, 0.2f, 1, 0.5f, 0},
        {"beyond x 4/3", 1.5f, 0.2f, 1, 0.5f, 0},
        {"beyond y 0", 0.2f, -2, 0.5f, 1, 0},
        {"beyond y 1", 0.2f, 1.5f, 0.5f, 0.5f, 0},
        {"beyond a corner", -2, -2, 1, 1, 0},
        {"beyond y 1, across both x edges", -1, 1.5f, 5, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Toolkit2DIsRectVisible(c.x, c.y, c.w, c.h), c.visible);
    }
    // At a greater layer depth the same rectangles give the same answers.
    ASSERT_EQ(Toolkit2DSetLayerDepth(3.0f), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Toolkit2DIsRectVisible(c.x, c.y, c.w, c.h), c.visible);
    }
}

TEST_F(Toolkit2DTest, RefusedSettingsChangeNothing) {
    const float tolerance = Toolkit2DGetSquaredTolerance();
    const Matrix device = Device();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float value : {0.0f, -1.0f, nan}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Toolkit2DSetFlatness(value), 0);
        EXPECT_EQ(Toolkit2DSetLayerDepth(value), 0);
        EXPECT_EQ(state->flatness, 0.5f);
        EXPECT_EQ(state->layerDepth, 1.0f);
        EXPECT_TRUE(state->toleranceValid);
        EXPECT_TRUE(state->cameraMatrixValid);
    }
    EXPECT_EQ(Toolkit2DGetSquaredTolerance(), tolerance);
    EXPECT_TRUE(SameRows(Device(), device));

    // Cameras without a frame buffer.
    EXPECT_EQ(Toolkit2DSetCamera(nullptr), 0);
    Camera* bare = CameraCreate();
    EXPECT_EQ(Toolkit2DSetCamera(bare), 0);
    EXPECT_EQ(state->camera, camera);
    EXPECT_EQ(state->deviceWidth, 640.0f);
    EXPECT_EQ(state->viewWidth, 1.0f);
    EXPECT_TRUE(SameRows(Device(), device));

    // A camera with one is taken: its size and view.
    Raster* small = RasterCreate(320, 200, 0, RasterTypeCamera);
    CameraSetFrameBuffer(bare, small);
    const Vec2 window{1.0f, 2.0f};
    CameraSetViewWindow(bare, &window);
    EXPECT_EQ(Toolkit2DSetCamera(bare), 1);
    EXPECT_EQ(state->camera, bare);
    EXPECT_EQ(state->deviceWidth, 320.0f);
    EXPECT_EQ(state->deviceHeight, 200.0f);
    EXPECT_EQ(state->viewWidth, 2.0f);
    EXPECT_EQ(state->viewHeight, 4.0f);
    EXPECT_FALSE(state->cameraMatrixValid);
    EXPECT_EQ(Toolkit2DSetCamera(camera), 1);
    CameraDestroy(bare);
    RasterDestroy(small);
}

TEST_F(Toolkit2DTest, TheStackHoldsTheBaseAnd31Pushes) {
    const Matrix base = Top();
    for (int32_t i = 1; i <= 31; ++i) {
        ASSERT_EQ(Toolkit2DPushMatrix(), 1) << i;
        ASSERT_EQ(Toolkit2DTranslate(1.0f, 0.0f), 1);
    }
    EXPECT_EQ(state->depth, 31);
    const Matrix top = Top();
    EXPECT_EQ(Toolkit2DPushMatrix(), 0);
    EXPECT_EQ(state->depth, 31);
    EXPECT_EQ(std::memcmp(&Top(), &top, sizeof(Matrix)), 0);
    EXPECT_NEAR(Top().pos.x, 31.0f, 0.0f);
    for (int32_t i = 1; i <= 31; ++i)
        ASSERT_EQ(Toolkit2DPopMatrix(), 1) << i;
    EXPECT_EQ(Toolkit2DPopMatrix(), 0);
    EXPECT_EQ(state->depth, 0);
    ASSERT_NE(state->matrixStack[0], nullptr);
    EXPECT_EQ(std::memcmp(&Top(), &base, sizeof(Matrix)), 0);
}

// Every matrix its own allocation from counting memory: what the stack makes and gives
// back is counted.
class Toolkit2DMemoryTest : public Toolkit2DTest {
  protected:
    void SetUp() override {
        ToolkitEngineOptions options;
        options.memory = CountingMemoryInstall();
        options.heapEntries = true;
        Start(options);
        memory = CountingMemoryGet();
        liveBeforeOpen = memory->live;
        Open();
    }
    CountingMemory* memory = nullptr;
    int64_t liveBeforeOpen = 0;  // the toolkit's modules and base matrix not yet made
};

TEST_F(Toolkit2DMemoryTest, APushWithoutMemoryChangesNothing) {
    ASSERT_EQ(Toolkit2DTranslate(2.0f, 3.0f), 1);
    const Matrix top = Top();
    memory->failAfter = memory->allocations;
    EXPECT_EQ(Toolkit2DPushMatrix(), 0);
    memory->failAfter = -1;
    EXPECT_EQ(state->depth, 0);
    EXPECT_EQ(state->matrixStack[1], nullptr);
    EXPECT_EQ(std::memcmp(&Top(), &top, sizeof(Matrix)), 0);
    EXPECT_EQ(Toolkit2DPushMatrix(), 1);
    TakeError();
}

TEST_F(Toolkit2DMemoryTest, ResetAndCloseGiveTheStacksMatricesBack) {
    const int64_t live = memory->live;  // the base among them
    for (int32_t i = 0; i < 5; ++i)
        ASSERT_EQ(Toolkit2DPushMatrix(), 1);
    ASSERT_EQ(Toolkit2DTranslate(4.0f, 4.0f), 1);
    ASSERT_EQ(Toolkit2DSetFlatness(2.0f), 1);
    ASSERT_EQ(Toolkit2DSetLayerDepth(3.0f), 1);
    ASSERT_EQ(Toolkit2DSetViewScale(2.0f, 3.0f), 1);
    ASSERT_EQ(Toolkit2DSetViewOffset(1.0f, 1.0f), 1);
    EXPECT_EQ(memory->live, live + 5);

    // Reset: the six matrices go, a new identity base comes, the defaults are back.
    ASSERT_EQ(Toolkit2DReset(), 1);
    EXPECT_EQ(memory->live, live);
    EXPECT_EQ(state->depth, 0);
    EXPECT_TRUE(IsIdentity(Top()));
    EXPECT_EQ(state->flatness, 0.5f);
    EXPECT_EQ(state->layerDepth, 1.0f);
    EXPECT_EQ(state->viewScaleX, 1.0f);
    EXPECT_EQ(state->viewScaleY, 1.0f);
    EXPECT_EQ(state->viewOffsetX, 0.0f);
    EXPECT_EQ(state->viewOffsetY, 0.0f);
    EXPECT_EQ(state->camera, camera);
    for (int32_t i = 0; i < Toolkit2DIdentityIndexCount; ++i)
        ASSERT_EQ(state->identityIndices[i], i);
    ExpectNear(Map(Device(), {0, 0, 0}), {0.5, -0.375, 0}, 1e-7);

    // Clearing empties the stack; close after it gives back only what its modules hold.
    ASSERT_EQ(Toolkit2DPushMatrix(), 1);
    Toolkit2DClearMatrixStack();
    EXPECT_EQ(memory->live, live - 1);
    EXPECT_EQ(state->matrixStack[0], nullptr);
    EXPECT_EQ(Toolkit2DPushMatrix(), 0) << "no base to copy";
    EXPECT_EQ(Toolkit2DTranslate(1.0f, 1.0f), 0);
    ASSERT_EQ(Toolkit2DReset(), 1);
    Toolkit2DClose();
    EXPECT_EQ(memory->live, liveBeforeOpen);
    EXPECT_EQ(state->camera, nullptr);
}

TEST_F(Toolkit2DTest, TheDeviceMatrixFollowsTheCameraFrame) {
    const Matrix c = Device();  // the frame is at the identity: D = C
    const D3 points[] = {{0, 0, 1}, {0.5, 0.25, 1}, {-3, 2, 2}};

    // Moved between two requests: the next request sees the move.
    const Vec3 offset{1.0f, 2.0f, 3.0f};
    FrameTranslate(frame, &offset, CombinePostConcat);
    Matrix d = Device();
    for (const D3& p : points) {
        const D3 before = Map(c, p);
        ExpectNear(Map(d, p), {before.x + 1, before.y + 2, before.z + 3}, 1e-6);
    }

    // Turned too: C first, then the frame's matrix.
    const Vec3 axis{0.0f, 1.0f, 0.0f};
    FrameRotate(frame, &axis, 40.0f, CombinePreConcat);
    const Matrix placed = *FrameGetMatrix(frame);
    d = Device();
    for (const D3& p : points)
        ExpectNear(Map(d, p), Map(placed, Map(c, p)), 1e-5);
}

TEST_F(Toolkit2DTest, WithoutACameraTheQueriesAnswerNeutrally) {
    const struct Case {
        const char* name;
        bool zeroFrameBuffer;
    } cases[] = {{"never set", false}, {"a frame buffer of no extent", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Toolkit2DClose();
        Raster* empty = RasterCreate(0, 0, 0, RasterTypeCamera);
        if (c.zeroFrameBuffer) {
            CameraSetFrameBuffer(camera, empty);
            Toolkit2DOpen(camera);
            EXPECT_EQ(state->camera, camera);
        } else {
            Toolkit2DOpen(nullptr);
            EXPECT_EQ(state->camera, nullptr);
        }
        EXPECT_FALSE(Toolkit2DIsMapped());
        EXPECT_TRUE(IsIdentity(Device()));
        Matrix copy{};
        Toolkit2DCopyDeviceMatrix(&copy);
        EXPECT_TRUE(IsIdentity(copy));
        EXPECT_TRUE(IsIdentity(*Toolkit2DGetInverseCameraMatrix()));
        EXPECT_FALSE(Toolkit2DIsMirrored());
        Vec2 xStep{1, 1}, yStep{1, 1}, origin{1, 1};
        EXPECT_EQ(Toolkit2DGetPixelAxes(&xStep, &yStep, &origin), 1);
        for (const Vec2& v : {xStep, yStep, origin}) {
            EXPECT_EQ(v.x, 0.0f);
            EXPECT_EQ(v.y, 0.0f);
        }
        EXPECT_EQ(Toolkit2DGetSquaredTolerance(), 0.0f);
        EXPECT_EQ(Toolkit2DIsRectVisible(0, 0, 1, 1), 0);
        EXPECT_EQ(Toolkit2DSetViewport(0, 0, 100, 100), 0);
        EXPECT_TRUE(IsIdentity(Top()));
        // The stack itself works.
        EXPECT_EQ(Toolkit2DPushMatrix(), 1);
        EXPECT_EQ(Toolkit2DScale(2.0f, 2.0f), 1);
        EXPECT_EQ(Toolkit2DPopMatrix(), 1);
        CameraSetFrameBuffer(camera, frameBuffer);
        RasterDestroy(empty);
    }
    // Setting the camera afterwards maps again.
    EXPECT_EQ(Toolkit2DSetCamera(camera), 1);
    EXPECT_TRUE(Toolkit2DIsMapped());
    ExpectNear(Map(Device(), {0, 0, 0}), {0.5, -0.375, 0}, 1e-7);
}

}  // namespace
