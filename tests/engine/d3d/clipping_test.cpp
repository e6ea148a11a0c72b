// The 3D entries: submission patterns, the clip-AND skip, back faces, and the clippers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/d3d/clipping.h"
#include "engine/d3d/driver.h"
#include "engine/d3d/immediate3d.h"
#include "tests/engine/d3d/immediate_fixture.h"

namespace {

using Triangle = std::array<int32_t, 3>;
using Line = std::array<int32_t, 2>;

// What the draw slots were handed.
struct Appended {
    std::vector<Triangle> triangles;
    std::vector<Line> lines;
    int32_t clips = 0;
};
Appended appended;

void RecordTriangle(int32_t a, int32_t b, int32_t c) {
    appended.triangles.push_back({a, b, c});
}
void RecordLine(int32_t a, int32_t b) {
    appended.lines.push_back({a, b});
}
void NoFlush() {}
int32_t KeepAll(int32_t, int32_t, int32_t) {
    return 0;
}
void CountClip(int32_t, int32_t, int32_t) {
    ++appended.clips;
}

// The immediate pipeline with the draw slots recording instead of drawing.
class DriverClipTest : public DriverImmediateTest {
  protected:
    void SetUp() override {
        DriverImmediateTest::SetUp();
        Record();
    }
    void TearDown() override {
        Immediate3DGouraudFlag = 1;
        DriverImmediateTest::TearDown();
    }
    static void Record() {
        appended = Appended{};
        State().appendTriangle = RecordTriangle;
        State().appendLine = RecordLine;
        State().flush = NoFlush;
    }
    // Restarts the render with another projection or clip distances.
    void Rebegin(uint32_t projection, float nearClip, float farClip, float fog) {
        while (PipelineGetCurrent() != nullptr)
            PipelinePop();
        ASSERT_EQ(CameraEndRender(camera_.camera), camera_.camera);
        CameraSetProjection(camera_.camera, projection);
        CameraSetNearClip(camera_.camera, nearClip);
        CameraSetFarClip(camera_.camera, farClip);
        CameraSetFogDistance(camera_.camera, fog);
        ASSERT_NE(CameraBeginRender(camera_.camera), nullptr);
        Record();
    }
    // Camera-space points through the immediate pipeline: a level of their own.
    void Load(std::vector<Immediate3DInputVertex> vertices) {
        vertices_ = std::move(vertices);
        ASSERT_NE(Transform(vertices_, Immediate3DTexCoords), nullptr);
    }
    static Immediate3DInputVertex Coloured(float x, float y, float z, uint32_t argb) {
        Immediate3DInputVertex v = Vertex(x, y, z);
        v.alpha = static_cast<uint8_t>(argb >> 24);
        v.red = static_cast<uint8_t>(argb >> 16);
        v.green = static_cast<uint8_t>(argb >> 8);
        v.blue = static_cast<uint8_t>(argb);
        return v;
    }
    static const Immediate3DVertex& Camera(int32_t i) { return State().currentCamera[i]; }
    static const Immediate2DVertex& Screen(int32_t i) { return State().currentScreen[i]; }
    static uint32_t Used() { return State().currentLevel->usedCount; }

    std::vector<Immediate3DInputVertex> vertices_;
};

TEST_F(DriverClipTest, PrimitivesFollowTheirTypesPatterns) {
    Load({Vertex(0.1f, 0.1f, 1), Vertex(0.1f, 0.3f, 1), Vertex(0.3f, 0.1f, 1),
          Vertex(0.3f, 0.3f, 1), Vertex(0.5f, 0.1f, 1), Vertex(0.5f, 0.3f, 1)});
    State().screenCullTest = KeepAll;
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint16_t> indices;  // empty: the level's vertices in order
        std::vector<Triangle> triangles;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"list", PrimitiveTypeTriList, {}, {{0, 1, 2}, {3, 4, 5}}, {}},
        {"strip", PrimitiveTypeTriStrip, {0, 1, 2, 3, 4}, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}}, {}},
        {"fan", PrimitiveTypeTriFan, {0, 1, 2, 3, 4}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {}},
        {"line list", PrimitiveTypeLineList, {}, {}, {{0, 1}, {2, 3}, {4, 5}}},
        {"line strip", PrimitiveTypePolyLine, {0, 1, 2}, {}, {{0, 1}, {1, 2}}},
        {"indexed strip",
         PrimitiveTypeTriStrip,
         {5, 4, 3, 2, 1},
         {{5, 4, 3}, {4, 2, 3}, {3, 2, 1}},
         {}},
        {"indexed fan", PrimitiveTypeTriFan, {5, 4, 3, 2}, {{5, 4, 3}, {5, 3, 2}}, {}},
        {"indexed list", PrimitiveTypeTriList, {2, 4, 0, 1, 3, 5, 0}, {{2, 4, 0}, {1, 3, 5}}, {}},
        {"indexed lines", PrimitiveTypeLineList, {5, 0, 3}, {}, {{5, 0}}},
        {"indexed line strip", PrimitiveTypePolyLine, {1, 3, 5}, {}, {{1, 3}, {3, 5}}},
        // An index not below the level's vertex count drops its primitive only.
        {"index past the level", PrimitiveTypeTriList, {0, 1, 6, 3, 4, 5}, {{3, 4, 5}}, {}},
        {"unknown type", 6, {0, 1, 2}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appended = Appended{};
        const bool whole = c.indices.empty();
        std::vector<uint16_t> indices = c.indices;
        if (whole) {
            EXPECT_EQ(Immediate3DDrawPrimitive(c.type), 1);
        } else {
            EXPECT_EQ(Immediate3DDrawIndexedPrimitive(c.type, indices.data(),
                                                      static_cast<int32_t>(indices.size())),
                      1);
        }
        EXPECT_EQ(appended.triangles, c.triangles);
        EXPECT_EQ(appended.lines, c.lines);
    }
    // The strip over all six of the level.
    appended = Appended{};
    EXPECT_EQ(Immediate3DDrawPrimitive(PrimitiveTypeTriStrip), 1);
    EXPECT_EQ(appended.triangles,
              (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}}));
    // Single lines and triangles.
    appended = Appended{};
    EXPECT_EQ(Immediate3DDrawTriangle(4, 2, 0), 1);
    EXPECT_EQ(Immediate3DDrawLine(5, 1), 1);
    EXPECT_EQ(Immediate3DDrawTriangle(4, 2, 9), 1);
    EXPECT_EQ(Immediate3DDrawLine(-1, 1), 1);
    EXPECT_EQ(appended.triangles, (std::vector<Triangle>{{4, 2, 0}}));
    EXPECT_EQ(appended.lines, (std::vector<Line>{{5, 1}}));
}

TEST_F(DriverClipTest, IndicesPastSixteenBitsDropTheirPrimitive) {
    // A level of more vertices than 16-bit indices reach: the draw slots take 16-bit
    // indices, so a primitive naming vertex 65536 or later is dropped rather than drawn
    // with the vertex its index wraps to.
    constexpr int32_t kCount = 65540;
    std::vector<Immediate3DInputVertex> many;
    for (int32_t i = 0; i < kCount; ++i) {
        const float f = static_cast<float>(i % 3);
        many.push_back(Vertex(0.2f + 0.1f * f, 0.2f + 0.1f * (f == 1.0f), 1));
    }
    Load(std::move(many));
    ASSERT_EQ(State().currentLevel->vertexCount, static_cast<uint32_t>(kCount));
    State().screenCullTest = KeepAll;
    EXPECT_EQ(Immediate3DDrawTriangle(65536, 1, 2), 1);
    EXPECT_EQ(Immediate3DDrawLine(3, 65537), 1);
    EXPECT_TRUE(appended.triangles.empty());
    EXPECT_TRUE(appended.lines.empty());
    EXPECT_EQ(Immediate3DDrawTriangle(65533, 65534, 65535), 1);
    EXPECT_EQ(appended.triangles, (std::vector<Triangle>{{65533, 65534, 65535}}));
    // A list over the whole level: triangles 0 .. 21844 of (3k, 3k + 1, 3k + 2); the
    // one of 65535, 65536, 65537 is dropped.
    appended = Appended{};
    EXPECT_EQ(Immediate3DDrawPrimitive(PrimitiveTypeTriList), 1);
    ASSERT_EQ(appended.triangles.size(), 21845u);
    EXPECT_EQ(appended.triangles.back(), (Triangle{65532, 65533, 65534}));
}

TEST_F(DriverClipTest, OutsideOnePlaneIsSkippedBackFacesCulledLinesNever) {
    // 0-2 left of the view, 3-5 visible, 6 behind the near plane.
    Load({Vertex(-0.5f, 0.2f, 1), Vertex(-0.2f, 0.8f, 1), Vertex(-0.1f, 0.1f, 1),
          Vertex(0.2f, 0.2f, 1), Vertex(0.2f, 0.6f, 1), Vertex(0.6f, 0.2f, 1),
          Vertex(0.005f, 0.005f, 0.01f)});
    State().triangleClipper = CountClip;
    struct Case {
        Triangle triangle;
        size_t drawn;  // appended at once
        int32_t clips;
    };
    const Case cases[] = {
        {{0, 1, 2}, 0, 0},  // codes 1, 1, 1: no clip
        {{3, 4, 5}, 1, 0},  // front facing
        {{3, 5, 4}, 0, 0},  // its back: the screen test drops it
        {{3, 4, 6}, 0, 1},  // needs clipping, front facing
        {{4, 3, 6}, 0, 0},  // back facing: the camera-space test drops it before the clip
        {{0, 4, 5}, 0, 1},  // crosses the left edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.triangle[0] << c.triangle[1] << c.triangle[2]);
        appended = Appended{};
        EXPECT_EQ(Immediate3DDrawTriangle(c.triangle[0], c.triangle[1], c.triangle[2]), 1);
        EXPECT_EQ(appended.triangles.size(), c.drawn);
        EXPECT_EQ(appended.clips, c.clips);
    }
    // Lines: outside one plane skipped, any other drawn whichever way they run.
    appended = Appended{};
    Immediate3DDrawLine(0, 1);
    Immediate3DDrawLine(3, 5);
    Immediate3DDrawLine(5, 3);
    Immediate3DDrawLine(3, 6);
    EXPECT_EQ(appended.lines, (std::vector<Line>{{3, 5}, {5, 3}, {7, 3}}));
    Immediate3DEnd();
    // A level whose vertices all lie beyond the far plane draws nothing at all.
    Load({Vertex(0.2f, 0.2f, 20), Vertex(0.2f, 0.6f, 20), Vertex(0.6f, 0.2f, 20)});
    ASSERT_EQ(State().currentLevel->clipAnd, static_cast<uint32_t>(ClipCodeFar));
    appended = Appended{};
    EXPECT_EQ(Immediate3DDrawPrimitive(PrimitiveTypeTriList), 1);
    EXPECT_EQ(Immediate3DDrawLine(0, 1), 1);
    EXPECT_TRUE(appended.triangles.empty());
    EXPECT_TRUE(appended.lines.empty());
}

TEST_F(DriverClipTest, OneVertexBehindNearBecomesTwoFanTrianglesAtTheNearDepth) {
    for (const uint32_t projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Rebegin(projection, 0.05f, 10.0f, 5.0f);
        const float a[3] = {0.2f, 0.2f, 1.0f};
        const float b[3] = {0.2f, 0.6f, 1.0f};
        // Behind the near plane, inside the side planes; front facing in both projections.
        const bool parallel = projection == CameraProjectionParallel;
        const float c[3] = {parallel ? 0.5f : 0.005f, parallel ? 0.4f : 0.005f, 0.01f};
        Load({Vertex(a[0], a[1], a[2], 0.0f, 0.0f), Vertex(b[0], b[1], b[2], 1.0f, 0.0f),
              Vertex(c[0], c[1], c[2], 0.0f, 1.0f)});
        ASSERT_EQ(Camera(2).clipCode, ClipCodeNear);
        EXPECT_EQ(Immediate3DDrawTriangle(0, 1, 2), 1);
        // Made on C-A (3) and on B-C (4): the quadrilateral 3, A, B, 4.
        ASSERT_EQ(appended.triangles, (std::vector<Triangle>{{3, 0, 1}, {3, 1, 4}}));
        EXPECT_EQ(Used(), 5u);
        const struct {
            int32_t made;
            const float* outside;
            const float* inside;
            float insideU, insideV;
        } made[] = {{3, c, a, 0.0f, 0.0f}, {4, c, b, 1.0f, 0.0f}};
        for (const auto& m : made) {
            const double t = (0.05 - m.outside[2]) / (double(m.inside[2]) - m.outside[2]);
            const double x = m.outside[0] + (m.inside[0] - m.outside[0]) * t;
            const double y = m.outside[1] + (m.inside[1] - m.outside[1]) * t;
            EXPECT_EQ(Camera(m.made).clipCode, ClipCodeNear);
            EXPECT_EQ(Camera(m.made).z, 0.05f);
            EXPECT_NEAR(Camera(m.made).x, x, 1e-5);
            EXPECT_NEAR(Camera(m.made).y, y, 1e-5);
            EXPECT_EQ(Screen(m.made).z, State().zBufferNear) << "exactly the near depth";
            const double scale = projection == CameraProjectionParallel ? 1.0 : 1.0 / 0.05;
            EXPECT_NEAR(Screen(m.made).x, 640.0 * x * scale, 1e-2);
            EXPECT_NEAR(Screen(m.made).y, 480.0 * y * scale, 1e-2);
            EXPECT_FLOAT_EQ(Screen(m.made).reciprocalW,
                            projection == CameraProjectionParallel ? 1.0f : 1.0f / 0.05f);
            EXPECT_NEAR(Screen(m.made).u, m.insideU * t, 1e-5);
            EXPECT_NEAR(Screen(m.made).v, (1.0 - t) + m.insideV * t, 1e-5);
        }
    }
}

TEST_F(DriverClipTest, MadeVerticesLieExactlyOnTheScreenEdges) {
    for (const uint32_t projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Rebegin(projection, 0.05f, 10.0f, 5.0f);
        const bool parallel = projection == CameraProjectionParallel;
        const float edge = parallel ? 1.0f : 2.0f;  // x = z or x = 1 at z = 2
        // 0 left of the view, 3 right of it, 5 below it.
        Load({Vertex(-0.2f, 0.3f, 2), Vertex(0.5f, 0.6f, 2), Vertex(0.5f, 0.2f, 2),
              Vertex(edge + 0.7f, 0.3f, 2), Vertex(0.3f, 0.2f, 2), Vertex(0.3f, edge + 0.5f, 2)});
        ASSERT_EQ(Camera(0).clipCode, ClipCodeLeft);
        ASSERT_EQ(Camera(3).clipCode, ClipCodeRight);
        ASSERT_EQ(Camera(5).clipCode, ClipCodeBottom);
        const struct {
            Triangle triangle;
            uint8_t plane;
        } cases[] = {
            {{0, 1, 2}, ClipCodeLeft}, {{3, 2, 1}, ClipCodeRight}, {{5, 2, 4}, ClipCodeBottom}};
        for (const auto& c : cases) {
            appended = Appended{};
            Immediate3DDrawTriangle(c.triangle[0], c.triangle[1], c.triangle[2]);
            ASSERT_EQ(appended.triangles.size(), 2u) << int(c.plane);
            ASSERT_EQ(Used(), State().currentLevel->vertexCount + 2) << "two made vertices";
            const auto first = static_cast<int32_t>(State().currentLevel->vertexCount);
            for (int32_t m = first; m < static_cast<int32_t>(Used()); ++m) {
                EXPECT_EQ(Camera(m).clipCode, c.plane);
                switch (c.plane) {
                    case ClipCodeLeft:
                        EXPECT_EQ(Screen(m).x, State().xOffset);
                        break;
                    case ClipCodeRight:
                        EXPECT_EQ(Screen(m).x, State().xOffset + State().width);
                        break;
                    default:
                        EXPECT_EQ(Screen(m).y, State().yOffset + State().height);
                        break;
                }
            }
        }
    }
}

TEST_F(DriverClipTest, ASideVertexInheritsATopBitAndIsProjectedNormally) {
    // A lies above and left of the view: the top pass makes a vertex still left of the view
    // (codes 4 | 1); the left pass then makes vertices from it that keep its top bit.
    Load({Vertex(-0.5f, -0.5f, 1), Vertex(0.2f, 0.8f, 1), Vertex(0.5f, 0.2f, 1)});
    Immediate3DDrawTriangle(0, 1, 2);
    ASSERT_FALSE(appended.triangles.empty());
    int32_t inherited = 0;
    for (int32_t m = 3; m < static_cast<int32_t>(Used()); ++m) {
        const Immediate3DVertex& v = Camera(m);
        if (v.clipCode != (ClipCodeLeft | ClipCodeTop) || v.y < 0.1f)
            continue;
        // On the left edge, inside the view vertically: the top bit is not its edge.
        ++inherited;
        EXPECT_EQ(Screen(m).x, State().xOffset);
        EXPECT_NEAR(Screen(m).y, State().yOffset + State().height * v.y / v.z, 1e-3);
        EXPECT_GT(Screen(m).y, State().yOffset + 100.0f);
    }
    EXPECT_EQ(inherited, 1);
    // The vertex made on the top edge lies on it.
    bool onTop = false;
    for (int32_t m = 3; m < static_cast<int32_t>(Used()); ++m)
        onTop |= Camera(m).clipCode == ClipCodeTop && Screen(m).y == State().yOffset;
    EXPECT_TRUE(onTop);
}

TEST_F(DriverClipTest, ATriangleClippedAwayAtNearMakesNothing) {
    for (const uint32_t projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Rebegin(projection, 0.05f, 10.0f, 5.0f);
        // All behind the near plane and left of the view: the clipper alone sees them.
        Load({Vertex(-0.1f, 0.2f, 0.01f), Vertex(-0.2f, 0.2f, 0.02f), Vertex(-0.1f, 0.3f, 0.03f)});
        Immediate3DBegin();
        State().triangleClipper(0, 1, 2);
        EXPECT_TRUE(appended.triangles.empty());
        EXPECT_EQ(Used(), 3u) << "the left plane was not visited";
        State().lineClipper(0, 1);
        EXPECT_TRUE(appended.lines.empty());
        EXPECT_EQ(Used(), 3u);
    }
}

TEST_F(DriverClipTest, FlatShadingGivesTheFirstMadeVertexTheColourOfI0) {
    const uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu;
    for (const uint32_t projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Rebegin(projection, 0.05f, 10.0f, 5.0f);
        // i0 lies behind the near plane, inside the side planes; front facing in both
        // projections.
        const bool parallel = projection == CameraProjectionParallel;
        Load({Coloured(0.2f, 0.2f, 1, green), Coloured(0.2f, 0.6f, 1, blue),
              Coloured(parallel ? 0.5f : 0.005f, parallel ? 0.4f : 0.005f, 0.01f, red)});
        Immediate3DGouraudFlag = 0;
        // i0 (red) is clipped away.
        Immediate3DDrawTriangle(2, 0, 1);
        ASSERT_EQ(appended.triangles.size(), 2u);
        const int32_t first = appended.triangles[0][0];
        EXPECT_GE(first, 3) << "a made vertex leads the fan";
        EXPECT_EQ(appended.triangles[1][0], first);
        EXPECT_EQ(Screen(first).colour, red);
        // With Gouraud shading the same vertex keeps its interpolated colour.
        Immediate3DGouraudFlag = 1;
        appended = Appended{};
        Immediate3DDrawTriangle(2, 0, 1);
        ASSERT_EQ(appended.triangles.size(), 2u);
        for (const int32_t v : appended.triangles[0])
            EXPECT_NE(Screen(v).colour, red) << v;
    }
}

TEST_F(DriverClipTest, ALinePastTheFarPlaneEndsAtTheFarDepthWithI0First) {
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
    for (const uint32_t projection : {CameraProjectionPerspective, CameraProjectionParallel}) {
        SCOPED_TRACE(projection);
        Rebegin(projection, 0.05f, 10.0f, 5.0f);
        Immediate3DGouraudFlag = 1;
        Load({Coloured(0.2f, 0.2f, 5, red), Coloured(0.2f, 0.2f, 20, blue)});
        ASSERT_EQ(Camera(1).clipCode, ClipCodeFar);
        // Gouraud: the pass reverses the ends.
        Immediate3DDrawLine(0, 1);
        ASSERT_EQ(appended.lines, (std::vector<Line>{{2, 0}}));
        EXPECT_EQ(Camera(2).z, 10.0f);
        EXPECT_EQ(Camera(2).clipCode, ClipCodeFar);
        EXPECT_EQ(Screen(2).z, State().zBufferFar) << "exactly the far depth";
        EXPECT_FLOAT_EQ(Screen(2).reciprocalW,
                        projection == CameraProjectionParallel ? 1.0f : 1.0f / 10.0f);
        // Flat: i0 first, whichever end lies inside.
        Immediate3DGouraudFlag = 0;
        appended = Appended{};
        Immediate3DDrawLine(0, 1);
        EXPECT_EQ(appended.lines, (std::vector<Line>{{0, 2}}));
        appended = Appended{};
        Immediate3DDrawLine(1, 0);  // i0 beyond the far plane: the made end takes its colour
        ASSERT_EQ(appended.lines, (std::vector<Line>{{2, 0}}));
        EXPECT_EQ(Screen(2).colour, blue);
    }
}

TEST_F(DriverClipTest, ColoursInterpolatePerChannelRoundingDown) {
    // Blue 200 outside, 10 inside, halfway: n = 127, 200 + floor(-190 * 127 / 256) = 105.
    Load({Coloured(-0.5f, 0.3f, 1, 0x80FF10C8u), Coloured(0.5f, 0.3f, 1, 0x8001200Au)});
    Immediate3DDrawLine(0, 1);
    ASSERT_EQ(appended.lines.size(), 1u);
    const uint32_t made = Screen(2).colour;
    EXPECT_EQ(made & 0xFF, 105u);
    EXPECT_EQ(made >> 24, 0x80u) << "alpha unchanged";
    EXPECT_EQ((made >> 16) & 0xFF, 0xFFu + ((0x01 - 0xFF) * 127 >> 8));  // 128
    EXPECT_EQ((made >> 8) & 0xFF, 0x10u + ((0x20 - 0x10) * 127 >> 8));   // 23
    struct Case {
        uint32_t outside, inside;
        float t;
        uint32_t expected;
    };
    const Case cases[] = {
        {0x000000C8u, 0x0000000Au, 0.5f, 0x00000069u},
        {0x000000C8u, 0x0000000Au, 0.0f, 0x000000C8u},
        {0x000000C8u, 0x0000000Au, 1.0f, 0x0000000Au},  // n = 255
        {0xFF000000u, 0x00FF0000u, 0.5f, 0x807E0000u},  // no carry between channels
        {0x12345678u, 0x12345678u, 0.7f, 0x12345678u},
        {0x000000C8u, 0x0000000Au, std::nanf(""), 0x000000C8u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipInterpolateColour(c.outside, c.inside, c.t), c.expected)
            << std::hex << c.outside << " " << c.inside << " " << c.t;
    }
}

TEST_F(DriverClipTest, TrianglesWithTwoEqualVerticesAreDroppedUnderPerspectiveOnly) {
    Load({Vertex(0.2f, 0.2f, 1), Vertex(0.2f, 0.2f, 1), Vertex(0.6f, 0.5f, 1),
          Vertex(0.005f, 0.005f, 0.01f)});
    Immediate3DDrawTriangle(0, 1, 2);  // inside: screen test
    Immediate3DDrawTriangle(0, 1, 3);  // clipped: camera-space test
    EXPECT_TRUE(appended.triangles.empty());
    EXPECT_EQ(Used(), 4u) << "nothing was clipped";
    // Parallel: a winding of +0.0 is kept.
    Rebegin(CameraProjectionParallel, 0.05f, 10.0f, 5.0f);
    Load({Vertex(0.2f, 0.2f, 1), Vertex(0.2f, 0.2f, 1), Vertex(0.6f, 0.5f, 1)});
    Immediate3DDrawTriangle(0, 1, 2);
    EXPECT_EQ(appended.triangles, (std::vector<Triangle>{{0, 1, 2}}));
    EXPECT_EQ(ClipTestBackFaceParallel(0, 1, 2), 0);
    EXPECT_EQ(ClipTestBackFaceParallel(0, 2, 1), 0) << "still +0.0";
}

TEST_F(DriverClipTest, AClipNeverMakesMoreVerticesThanTheRoomReserved) {
    Load({Vertex(0.2f, 0.2f, 1), Vertex(0.2f, 0.6f, 1), Vertex(0.005f, 0.005f, 0.01f)});
    // Room for one made vertex only: the clip needs two and draws nothing.
    ASSERT_EQ(Immediate3DGrowVertexBuffers(4), 1);
    Immediate3DBegin();
    Immediate3DTransformLevel* level = State().currentLevel;
    State().triangleClipper(0, 1, 2);
    EXPECT_TRUE(appended.triangles.empty());
    EXPECT_LE(level->firstVertex + level->usedCount, State().capacity);
    // With the room the entry reserves, it draws.
    EXPECT_EQ(Immediate3DDrawTriangle(0, 1, 2), 1);
    EXPECT_EQ(appended.triangles.size(), 2u);
}

TEST_F(DriverClipTest, AFogDistanceAtTheFarClipGivesMadeFarVerticesNoFog) {
    Rebegin(CameraProjectionPerspective, 0.05f, 10.0f, 10.0f);
    ASSERT_FALSE(std::isfinite(driverGlobals.fog.linearScale));
    Load({Vertex(0.2f, 0.2f, 5), Vertex(0.2f, 0.2f, 20), Vertex(0.6f, 0.3f, 20)});
    Immediate3DDrawLine(0, 1);
    ASSERT_EQ(appended.lines, (std::vector<Line>{{3, 0}}));
    EXPECT_EQ(Camera(3).z, 10.0f);
    EXPECT_EQ(Screen(3).specular, driverGlobals.fog.specular[0]);
    EXPECT_EQ(Screen(0).specular, driverGlobals.fog.specular[0]);
    appended = Appended{};
    Immediate3DDrawTriangle(0, 2, 1);
    Immediate3DDrawTriangle(0, 1, 2);
    ASSERT_EQ(appended.triangles.size(), 1u);
    for (const int32_t m : appended.triangles[0]) {
        if (m >= 3) {
            EXPECT_EQ(Screen(m).specular, driverGlobals.fog.specular[0]) << m;
        }
    }
}

TEST_F(DriverClipTest, ACameraWithTheNearClipAtTheFarClipDrawsNothing) {
    Rebegin(CameraProjectionPerspective, 1.0f, 1.0f, 0.5f);
    EXPECT_FALSE(std::isfinite(State().zScale) && std::isfinite(State().zShift));
    Load({Vertex(0.2f, 0.2f, 1), Vertex(0.2f, 0.6f, 1), Vertex(0.6f, 0.2f, 1),
          Vertex(0.3f, 0.3f, 0.5f), Vertex(0.3f, 0.3f, 2.0f)});
    EXPECT_EQ(Immediate3DDrawTriangle(0, 1, 2), 1);
    EXPECT_EQ(Immediate3DDrawTriangle(0, 1, 3), 1);
    EXPECT_EQ(Immediate3DDrawLine(3, 4), 1);
    EXPECT_EQ(Immediate3DDrawPrimitive(PrimitiveTypeTriFan), 1);
    EXPECT_TRUE(appended.triangles.empty());
    EXPECT_TRUE(appended.lines.empty());
}

}  // namespace
