// Brushes, fills and strokes on the recording device: every draw keeps a copy of
// the vertices it was handed (in toolkit coordinates, with the device matrix beside
// them), its indices and the render states of the moment.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/path2d.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"

namespace {

constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kGreen{0, 255, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};
constexpr RGBA kWhite{255, 255, 255, 255};

// A bare position for expected lists. Depth, colour and texture coordinates are left out because
// Strips or the single test checks them.
struct XY {
    float x, y;
};

// Each test gets an open toolkit inside a begun render, one empty path and one default brush. A
// test draws, then reads the recorder through Strips and compares positions and colours.
class Brush2DTest : public ToolkitOpenTest {
  protected:
    void SetUp() override {
        // The base fixture comes first, since the path and the brush are created on the open
        // toolkit. The recorder is cleared last, so calls made during set-up never count as a
        // test's draws.
        ToolkitOpenTest::SetUp();
        BeginRender();
        path = Path2DCreate();
        brush = Brush2DCreate();
        ASSERT_NE(path, nullptr);
        ASSERT_NE(brush, nullptr);
        RecordingDeviceClearCalls();
    }
    void TearDown() override {
        // Runs in reverse of SetUp: the brush and path go while the toolkit is still open. It
        // frees whatever the members point to now, so a test that replaces them must destroy the
        // old ones itself.
        Brush2DDestroy(brush);
        Path2DDestroy(path);
        ToolkitOpenTest::TearDown();
    }
    // The strips drawn since the last clear, each checked for what every toolkit strip
    // is: an indexed triangle strip over the identity indices, of vertices with texture
    // coordinates at the layer depth, placed by the device matrix.
    std::vector<RecordedCall> Strips() {
        std::vector<RecordedCall> strips = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
        // The matrix and depth are read when Strips is called, not when the strip was drawn. Call
        // it while the state used for the draw still holds, or the comparisons below fail.
        const Matrix device = *Toolkit2DGetDeviceMatrix();
        const float z = Toolkit2DGetState()->layerDepth;
        for (const RecordedCall& strip : strips) {
            EXPECT_EQ(strip.id, RecordedDrawIndexedPrimitive);
            EXPECT_EQ(strip.value, PrimitiveTypeTriStrip);
            EXPECT_EQ(strip.levelFlags, Immediate3DTexCoords);
            EXPECT_EQ(strip.level, 1);
            EXPECT_TRUE(strip.hasMatrix);
            // A byte comparison, so the matrix must be the very same one and not merely close to
            // it.
            EXPECT_EQ(std::memcmp(&strip.matrix, &device, sizeof(Matrix)), 0);
            EXPECT_EQ(static_cast<size_t>(strip.in), strip.vertices3D.size());
            // Index i must name vertex i. The loop runs over the indices that were recorded, so a
            // wrong number of them needs its own check, as the unit square test makes.
            for (size_t i = 0; i < strip.indexCopy.size(); ++i)
                EXPECT_EQ(strip.indexCopy[i], i);
            for (const Immediate3DInputVertex& vertex : strip.vertices3D)
                EXPECT_EQ(vertex.z, z);
        }
        return strips;
    }
    // For tests that compute with the coordinates, such as midpoints of pairs, instead of
    // comparing a whole strip with a list.
    static std::vector<XY> Positions(const RecordedCall& strip) {
        std::vector<XY> positions;
        for (const Immediate3DInputVertex& vertex : strip.vertices3D)
            positions.push_back({vertex.x, vertex.y});
        return positions;
    }
    // The default tolerance of 0 demands exact floats, which suits fills because they pass path
    // nodes on unchanged. Strokes compute offsets and need some slack. A wrong vertex count
    // returns from this helper only, so the calling test carries on.
    static void ExpectPositions(const RecordedCall& strip, const std::vector<XY>& expected,
                                double tolerance = 0.0) {
        ASSERT_EQ(strip.vertices3D.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(strip.vertices3D[i].x, expected[i].x, tolerance) << "vertex " << i;
            EXPECT_NEAR(strip.vertices3D[i].y, expected[i].y, tolerance) << "vertex " << i;
        }
    }
    // Widened to int so that one comparison covers all four channels and a failure prints numbers
    // instead of characters.
    static std::array<int, 4> Colour(const Immediate3DInputVertex& vertex) {
        return {vertex.red, vertex.green, vertex.blue, vertex.alpha};
    }
    Path2D* path = nullptr;
    Brush2D* brush = nullptr;
};

TEST_F(Brush2DTest, ANewBrushIsOpaqueWhiteOfWidthOneWithoutTexture) {
    EXPECT_EQ(Brush2DGetWidth(brush), 1.0f);
    EXPECT_EQ(brush->texture, nullptr);
    EXPECT_EQ(brush->flags, 0u);
    Brush2DSetWidth(brush, 2.0f);
    EXPECT_EQ(Brush2DGetWidth(brush), 2.0f);

    Path2DRect(path, 0.2f, 0.3f, 0.5f, 0.25f);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    for (const Immediate3DInputVertex& vertex : strips[0].vertices3D) {
        EXPECT_EQ(Colour(vertex), (std::array<int, 4>{255, 255, 255, 255}));
        EXPECT_EQ(vertex.u, 0.0f);
        EXPECT_EQ(vertex.v, 0.0f);
    }
    // Zero means no raster: an untextured brush must leave none bound for its draw.
    EXPECT_EQ(strips[0].renderStates[RenderStateTextureRaster], 0u);
}

// Nodes (0, 0), (1, 0), (1, 1), (0, 1), (0, 0): zig-zag from both ends, 4 0 3 1 2.
TEST_F(Brush2DTest, TheClosedUnitSquareIsOneStripOfFiveVerticesFromBothEnds) {
    Path2DRect(path, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(Path2DFill(path, brush), path);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    // Node 4 repeats node 0, so the strip starts with the same point twice and its first triangle
    // has no area. The next two, (0, 0) (0, 1) (1, 0) and (0, 1) (1, 0) (1, 1), cover the square.
    ExpectPositions(strips[0], {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}});
    EXPECT_EQ(strips[0].indexCopy.size(), 5u);
}

// c1 bottom-left red, c2 bottom-right green, c3 top-right blue, c4 top-left white.
TEST_F(Brush2DTest, TheCornerColoursLieOnTheBoundingBoxCorners) {
    Brush2DSetColors(brush, &kRed, &kGreen, &kBlue, &kWhite);
    EXPECT_EQ(brush->flags & BrushFlagColorsVary, BrushFlagColorsVary);
    Path2DRect(path, 0.0f, 0.0f, 1.0f, 1.0f);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    // Vertex 1 is the second copy of (0, 0), so four of the five vertices are enough to see each
    // corner once.
    const auto& v = strips[0].vertices3D;
    ASSERT_EQ(v.size(), 5u);
    using C = std::array<int, 4>;
    EXPECT_EQ(Colour(v[0]), (C{255, 0, 0, 255}));      // (0, 0) red
    EXPECT_EQ(Colour(v[2]), (C{255, 255, 255, 255}));  // (0, 1) white
    EXPECT_EQ(Colour(v[3]), (C{0, 255, 0, 255}));      // (1, 0) green
    EXPECT_EQ(Colour(v[4]), (C{0, 0, 255, 255}));      // (1, 1) blue
}

// Red = 128 s along x over a box 1280 wide: the node at x = 1279 is at 127.9.
TEST_F(Brush2DTest, ColourChannelsAreTruncatedNotRounded) {
    const RGBA left{0, 10, 0, 255}, right{128, 10, 0, 255};
    // Left and right differ but bottom and top agree, so red depends on x alone. Green is equal at
    // all corners and must come through the interpolation as exactly 10.
    Brush2DSetColors(brush, &left, &right, &right, &left);
    Path2DMoveTo(path, 0, 0);
    Path2DLineTo(path, 1279, 0);
    Path2DLineTo(path, 1280, 0);
    Path2DLineTo(path, 1280, 1);
    Path2DClose(path);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    bool sawNode = false;
    for (const Immediate3DInputVertex& vertex : strips[0].vertices3D) {
        // At x = 1279 this gives floor(127.9) = 127, where rounding would give 128. At x = 1280 it
        // gives the full 128.
        const int expected = static_cast<int>(std::floor(vertex.x / 1280.0 * 128.0));
        EXPECT_EQ(vertex.red, expected) << vertex.x;
        EXPECT_EQ(vertex.green, 10);
        // Without this the loop could pass on the end nodes alone, whose values are whole numbers
        // and cannot tell truncation from rounding.
        sawNode = sawNode || vertex.x == 1279.0f;
    }
    EXPECT_TRUE(sawNode);
    EXPECT_EQ(Brush2DColorByte(127.9f), 127);
}

TEST_F(Brush2DTest, ColourBytesClampAndTurnNaNToZero) {
    const float inf = std::numeric_limits<float>::infinity();
    // The large values matter as much as the fractions: converting a float beyond the integer's
    // range, or NaN, is undefined in C++, so the clamp has to come before the cast. 3e9 lies above
    // the 32-bit signed range.
    const struct {
        float value;
        int byte;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                 {-inf, 0},
                 {-1e30f, 0},
                 {-0.5f, 0},
                 {0.0f, 0},
                 {0.99f, 0},
                 {1.0f, 1},
                 {254.99f, 254},
                 {255.0f, 255},
                 {255.5f, 255},
                 {3e9f, 255},
                 {inf, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(Brush2DColorByte(c.value), c.byte) << c.value;
}

// 300 nodes: the first batch holds 254 vertices, the second begins with the first's
// last two and takes the remaining 46.
TEST_F(Brush2DTest, ALongOutlineIsDrawnInBatchesThatOverlapByTwoVertices) {
    constexpr int kNodes = 300;
    std::vector<XY> nodes;
    for (int i = 0; i < kNodes - 1; ++i) {
        // Divided by 299, not 300, so that the last point made here stops one step short of the
        // first. Closing the path then adds the repeated start as node 300.
        const double angle = 2 * std::numbers::pi * i / (kNodes - 1);
        nodes.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))});
    }
    Path2DMoveTo(path, nodes[0].x, nodes[0].y);
    for (int i = 1; i < kNodes - 1; ++i)
        Path2DLineTo(path, nodes[i].x, nodes[i].y);
    Path2DClose(path);
    // Mirrors the node that closing added, so the list and the path both have 300 entries.
    nodes.push_back(nodes[0]);
    ASSERT_EQ(Path2DGetNodeCount(path), kNodes);

    // The zig-zag order of the whole outline: even k counts down from the end, odd k counts up
    // from the start, giving 299, 0, 298, 1, 297 and so on.
    std::vector<XY> order;
    for (int k = 0; k < kNodes; ++k)
        order.push_back(nodes[k % 2 == 0 ? kNodes - 1 - k / 2 : k / 2]);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 2u);
    ExpectPositions(strips[0], std::vector<XY>(order.begin(), order.begin() + 254));
    // A triangle strip needs the two vertices before it to go on, so the second batch starts at
    // 252 and has 2 + 46 = 48. Leaving out the overlap would open a gap of two triangles. Starting
    // at an even position also keeps the alternating winding in step.
    ExpectPositions(strips[1], std::vector<XY>(order.begin() + 252, order.end()));
    EXPECT_EQ(strips[1].vertices3D.size(), 48u);
}

TEST_F(Brush2DTest, OnlyClosedSubpathsAreFilled) {
    Path2DMoveTo(path, 0, 0);
    Path2DLineTo(path, 1, 0);
    Path2DLineTo(path, 1, 1);  // open
    Path2DFill(path, brush);
    EXPECT_TRUE(Strips().empty());

    // Added to the same path, behind the open subpath. One strip afterwards shows that the open
    // one is passed over without stopping the fill of those that follow.
    Path2DRect(path, 2, 2, 1, 1);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    ExpectPositions(strips[0], {{2, 2}, {2, 2}, {2, 3}, {3, 2}, {3, 3}});
}

TEST_F(Brush2DTest, CurvedOutlinesAreFilledFlattened) {
    Path2DOval(path, 0, 0, 1, 1);
    Path2D* flat = Path2DCreate();
    ASSERT_NE(flat, nullptr);
    // The reference is flattened from the same path under the same settings, so the expected nodes
    // follow the current flatness instead of being fixed here.
    Path2DFlatten(flat, path);
    const int32_t count = Path2DGetNodeCount(flat);
    ASSERT_GT(count, 13);
    const PathNode2D* nodes = Path2DGetNodes(flat);
    std::vector<XY> order;
    for (int32_t k = 0; k < count; ++k) {
        const PathNode2D& node = nodes[k % 2 == 0 ? count - 1 - k / 2 : k / 2];
        order.push_back({node.x, node.y});
    }
    // The curved path is filled, not the flattened copy. One strip is expected, which holds as
    // long as the flattened outline fits a batch of 254 vertices.
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    ExpectPositions(strips[0], order);
    Path2DDestroy(flat);
}

TEST_F(Brush2DTest, StrokingALineGivesABandOfTheBrushWidth) {
    Brush2DSetWidth(brush, 0.2f);
    Path2DMoveTo(path, 0, 0);
    Path2DLineTo(path, 1, 0);
    EXPECT_EQ(Path2DStroke(path, brush), path);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    // Each node gives a pair, left side first. Going along +x, left is +y, so a width of 0.2 puts
    // the pair at 0.1 and -0.1.
    ExpectPositions(strips[0], {{0, 0.1f}, {0, -0.1f}, {1, 0.1f}, {1, -0.1f}}, 1e-4);
}

// Width 0.2 round the unit square: every corner, the first and last included, is a
// miter 0.1 inside and outside along the diagonal.
TEST_F(Brush2DTest, AClosedStrokeJoinsItsLastAndFirstSegmentsWithAMiter) {
    Brush2DSetWidth(brush, 0.2f);
    Path2DRect(path, 0, 0, 1, 1);
    Path2DStroke(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    // The rectangle runs counter-clockwise, so the left, first vertex of each pair is the inner
    // one. Five nodes give ten vertices, and the last pair equals the first, which closes the band
    // without a notch.
    ExpectPositions(strips[0],
                    {{0.1f, 0.1f},
                     {-0.1f, -0.1f},
                     {0.9f, 0.1f},
                     {1.1f, -0.1f},
                     {0.9f, 0.9f},
                     {1.1f, 1.1f},
                     {0.1f, 0.9f},
                     {-0.1f, 1.1f},
                     {0.1f, 0.1f},
                     {-0.1f, -0.1f}},
                    1e-4);

    // Open, the same outline ends square on its own segments.
    RecordingDeviceClearCalls();
    // Only the flag changes; the repeated fifth node stays, so there are still ten vertices. The
    // first segment runs along +x and has its left at +y; the last runs down along -y and has its
    // left at +x.
    path->closed = 0;
    Path2DStroke(path, brush);
    const auto open = Strips();
    ASSERT_EQ(open.size(), 1u);
    const std::vector<XY> positions = Positions(open[0]);
    ASSERT_EQ(positions.size(), 10u);
    EXPECT_NEAR(positions[0].x, 0.0, 1e-4);  // first: the first segment's normal
    EXPECT_NEAR(positions[0].y, 0.1, 1e-4);
    EXPECT_NEAR(positions[8].x, 0.1, 1e-4);  // last: its own (closing) normal
    EXPECT_NEAR(positions[8].y, 0.0, 1e-4);
}

// A polyline of 200 nodes makes 400 vertices: 254 (nodes 0 to 126), then node 126's
// pair again and the other 73 pairs.
TEST_F(Brush2DTest, ALongStrokeGoesOnFromTheSameNodesPair) {
    Brush2DSetWidth(brush, 0.5f);
    Path2DMoveTo(path, 0, 0);
    // A zig-zag between y = 0 and y = 0.5, so that each inner node has a real join and its pair is
    // not simply vertical.
    for (int i = 1; i < 200; ++i)
        Path2DLineTo(path, static_cast<float>(i), (i % 2) * 0.5f);
    Path2DStroke(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 2u);
    ASSERT_EQ(strips[0].vertices3D.size(), 254u);
    ASSERT_EQ(strips[1].vertices3D.size(), 2u + 2u * 73u);
    const std::vector<XY> first = Positions(strips[0]);
    const std::vector<XY> second = Positions(strips[1]);
    // Compared exactly: the repeated pair must be the same two vertices, or the seam between the
    // batches would show.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(second[i].x, first[252 + i].x);
        EXPECT_EQ(second[i].y, first[252 + i].y);
    }
    // Every pair straddles its node: the midpoint of A and B is the node.
    for (size_t pair = 0; pair < second.size() / 2; ++pair) {
        // Pair 0 of the second strip is node 126 again, and its 74 pairs reach node 199, the end
        // of the line.
        const int node = 126 + static_cast<int>(pair);
        EXPECT_NEAR((second[2 * pair].x + second[2 * pair + 1].x) / 2, node, 1e-4);
        EXPECT_NEAR((second[2 * pair].y + second[2 * pair + 1].y) / 2, (node % 2) * 0.5, 1e-4);
    }
}

// Along a stroke s is the length so far over the whole length: the left side takes the
// top colours c4 .. c3, the right side the bottom colours c1 .. c2.
TEST_F(Brush2DTest, AStrokesColoursRunAlongItsLength) {
    // At s = 1/4 every channel lies half-way between two bytes.
    const RGBA c1{0, 0, 0, 255}, c2{202, 0, 0, 255}, c3{0, 102, 0, 255}, c4{0, 0, 0, 53};
    // The line is 1 + 3 = 4 long, so the middle node has s = 1/4. There 202 / 4 = 50.5, 102 / 4 =
    // 25.5 and 53 + 202 / 4 = 103.5, which must truncate to 50, 25 and 103.
    Brush2DSetColors(brush, &c1, &c2, &c3, &c4);
    Path2DMoveTo(path, 0, 0);
    Path2DLineTo(path, 1, 0);
    Path2DLineTo(path, 4, 0);
    Path2DStroke(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    const auto& v = strips[0].vertices3D;
    ASSERT_EQ(v.size(), 6u);
    using C = std::array<int, 4>;
    const double s[3] = {0.0, 0.25, 1.0};
    for (int node = 0; node < 3; ++node) {
        SCOPED_TRACE(node);
        // Even vertices are the left side and blend c4 to c3; the odd ones below are the right
        // side and blend c1 to c2.
        EXPECT_EQ(Colour(v[2 * node]),
                  (C{0, static_cast<int>(102 * s[node]), 0, static_cast<int>(53 + 202 * s[node])}));
        EXPECT_EQ(Colour(v[2 * node + 1]), (C{static_cast<int>(202 * s[node]), 0, 0, 255}));
    }

    // Constant along s, the colours come from the cache: top on the left, bottom on the
    // right.
    Brush2DSetColors(brush, &kRed, &kRed, &kBlue, &kBlue);
    // Bottom and top differ here, yet the flag is clear, because each side keeps one colour along
    // its whole length.
    EXPECT_EQ(brush->flags & BrushFlagColorsVary, 0u);
    RecordingDeviceClearCalls();
    Path2DStroke(path, brush);
    const auto constant = Strips();
    ASSERT_EQ(constant.size(), 1u);
    for (size_t i = 0; i < constant[0].vertices3D.size(); ++i)
        EXPECT_EQ(Colour(constant[0].vertices3D[i]),
                  (i % 2 == 0 ? C{0, 0, 255, 255} : C{255, 0, 0, 255}))
            << i;
}

TEST_F(Brush2DTest, ConstantTextureCoordinatesFillTheCacheVaryingOnesAreComputed) {
    const Vec2 bottom{0.25f, 0.75f}, top{0.5f, 0.125f};
    Brush2DSetUV(brush, &bottom, &bottom, &top, &top);
    EXPECT_EQ(brush->flags & BrushFlagUVsVary, 0u);
    // The cache alternates top and bottom, the same order as the left and right vertices of a
    // stroke, so a strip can take its entries in sequence.
    for (int i = 0; i < Brush2DVertexCacheSize; ++i) {
        const Vec2& expected = i % 2 == 0 ? top : bottom;
        ASSERT_EQ(brush->vertexCache[i].u, expected.x) << i;
        ASSERT_EQ(brush->vertexCache[i].v, expected.y) << i;
    }
    const Vec2 uv1{0, 0}, uv2{1, 0}, uv3{1, 1}, uv4{0, 1};
    Brush2DSetUV(brush, &uv1, &uv2, &uv3, &uv4);
    EXPECT_EQ(brush->flags & BrushFlagUVsVary, BrushFlagUVsVary);
    // The box runs from (2, 4) to (4, 8), so u = (x - 2) / 2 and v = (y - 4) / 4. Dividing by
    // powers of two is exact, which allows the equality checks below.
    Path2DRect(path, 2, 4, 2, 4);
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    for (const Immediate3DInputVertex& vertex : strips[0].vertices3D) {
        EXPECT_EQ(vertex.u, (vertex.x - 2) / 2);
        EXPECT_EQ(vertex.v, (vertex.y - 4) / 4);
    }
}

TEST_F(Brush2DTest, ATexturedBrushSetsTheTextureStatesAndTheyStay) {
    Texture* texture = TextureCreate(RasterCreate(4, 4, 0, RasterTypeTexture));
    ASSERT_NE(texture, nullptr);
    TextureSetFilterMode(texture, 3);
    TextureSetAddressMode(texture, 2);
    Brush2DSetTexture(brush, texture);
    // No coordinates were set here: giving the brush a texture is enough to make them vary, and
    // taking it away clears the flag again.
    EXPECT_EQ(brush->flags & BrushFlagUVsVary, BrushFlagUVsVary);
    const auto raster = reinterpret_cast<uintptr_t>(TextureGetRaster(texture));
    Path2DRect(path, 0, 0, 1, 1);
    for (auto draw : {Path2DFill, Path2DStroke}) {
        RecordingDeviceClearCalls();
        draw(path, brush);
        const auto strips = Strips();
        ASSERT_EQ(strips.size(), 1u);
        EXPECT_EQ(strips[0].renderStates[RenderStateTextureRaster], raster);
        EXPECT_EQ(strips[0].renderStates[RenderStateTextureFilter], 3u);
        EXPECT_EQ(strips[0].renderStates[RenderStateTextureAddress], 2u);
    }
    // Read from the device after both draws, not from a strip's copy: the raster stays bound once
    // drawing ends.
    EXPECT_EQ(RecordingDeviceRenderState(RenderStateTextureRaster), raster);

    // Without the texture: no raster.
    Brush2DSetTexture(brush, nullptr);
    EXPECT_EQ(brush->flags & BrushFlagUVsVary, 0u);
    RecordingDeviceClearCalls();
    Path2DFill(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    // Since the states stay, the earlier raster would still be bound unless the plain brush's fill
    // had set it to zero itself.
    EXPECT_EQ(strips[0].renderStates[RenderStateTextureRaster], 0u);
    TextureDestroy(texture);
}

TEST_F(Brush2DTest, AFailedTransformSkipsTheBatch) {
    // Makes the device refuse the transform each batch needs. Drawing anyway would place the
    // vertices by the wrong matrix.
    RecordingDeviceGet()->refusePush = true;
    Path2DRect(path, 0, 0, 1, 1);
    Path2DFill(path, brush);
    Path2DStroke(path, brush);
    EXPECT_TRUE(Strips().empty());
    // A push that failed must not be matched by a pop, so the level count is still zero.
    EXPECT_EQ(RecordingDeviceGet()->levels, 0);
    RecordingDeviceGet()->refusePush = false;
    TakeError();
}

// Extents of zero (or too small to invert) take s or t = 0; nothing converts a float to
// an integer out of range on the way (the sanitized build checks float casts).
TEST_F(Brush2DTest, DegenerateExtentsShadeWithTheEdgeColours) {
    // Red differs only between left and right and blue only between bottom and top, so in each
    // result red tells s and blue tells t.
    const RGBA c1{10, 0, 0, 255}, c2{250, 0, 0, 255}, c3{250, 0, 100, 255}, c4{10, 0, 100, 255};
    Brush2DSetColors(brush, &c1, &c2, &c3, &c4);
    using C = std::array<int, 4>;
    // s and t of a vertex, with the extent's minimum at (0, 0) or (3, 3) and a scale of
    // 1 or, degenerate, 0.
    struct Case {
        const char* name;
        std::vector<XY> points;  // closed after the last
        float origin;
        bool sDegenerate, tDegenerate;
    };
    // In the last case 1e-40 is not zero, but its reciprocal, 1e40, exceeds the float maximum of
    // about 3.4e38. Such an extent has to be treated like one of zero, or s would become infinite
    // or NaN.
    const Case cases[] = {
        {"zero width", {{0, 0}, {0, 1}}, 0, true, false},
        {"zero height", {{0, 0}, {1, 0}}, 0, false, true},
        {"a point", {{3, 3}, {3, 3}}, 3, true, true},
        {"too thin to invert", {{0, 0}, {1e-40f, 0}, {0, 1}}, 0, true, false},
    };
    const double c[4][4] = {
        {10, 0, 0, 255}, {250, 0, 0, 255}, {250, 0, 100, 255}, {10, 0, 100, 255}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Path2DEmpty(path);
        Path2DMoveTo(path, k.points[0].x, k.points[0].y);
        for (size_t i = 1; i < k.points.size(); ++i)
            Path2DLineTo(path, k.points[i].x, k.points[i].y);
        Path2DClose(path);
        RecordingDeviceClearCalls();
        Path2DFill(path, brush);
        const auto strips = Strips();
        ASSERT_EQ(strips.size(), 1u);
        for (const Immediate3DInputVertex& vertex : strips[0].vertices3D) {
            // Extents that are not degenerate are 1 long, so the distance from the origin is
            // already s or t. For zero height, the vertex (1, 0) has s = 1 and t = 0, hence red
            // 250 and blue 0.
            const double s = k.sDegenerate ? 0.0 : vertex.x - k.origin;
            const double t = k.tDegenerate ? 0.0 : vertex.y - k.origin;
            C expected;
            for (int i = 0; i < 4; ++i) {
                const double bottom = c[0][i] + s * (c[1][i] - c[0][i]);
                const double top = c[3][i] + s * (c[2][i] - c[3][i]);
                expected[i] = static_cast<int>(bottom + t * (top - bottom));
            }
            EXPECT_EQ(Colour(vertex), expected) << vertex.x << ", " << vertex.y;
        }
    }

    // A stroke of no length: s = 0 along it, 1 at its end.
    Path2DEmpty(path);
    Path2DMoveTo(path, 2, 2);
    Path2DLineTo(path, 2, 2);
    RecordingDeviceClearCalls();
    Path2DStroke(path, brush);
    const auto strips = Strips();
    ASSERT_EQ(strips.size(), 1u);
    const auto& v = strips[0].vertices3D;
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(Colour(v[0]), (C{10, 0, 100, 255}));
    EXPECT_EQ(Colour(v[1]), (C{10, 0, 0, 255}));
    EXPECT_EQ(Colour(v[2]), (C{250, 0, 100, 255}));
    EXPECT_EQ(Colour(v[3]), (C{250, 0, 0, 255}));
    // With no length there is no direction to offset in, so both sides fall on the node itself; a
    // division by the length would give NaN here.
    for (const Immediate3DInputVertex& vertex : v) {
        EXPECT_EQ(vertex.x, 2.0f);
        EXPECT_EQ(vertex.y, 2.0f);
    }
}

TEST_F(Brush2DTest, SubpathsWithoutNodesOrWithOneDrawNothing) {
    Path2DFill(path, brush);
    Path2DStroke(path, brush);
    EXPECT_TRUE(Strips().empty());
    Path2DMoveTo(path, 1, 1);
    // Closing it rules out the open-subpath reason for skipping the fill: what stops the drawing
    // is the single node.
    Path2DClose(path);  // closed with one node
    Path2DFill(path, brush);
    Path2DStroke(path, brush);
    EXPECT_TRUE(Strips().empty());
}

TEST_F(Brush2DTest, WithoutACameraFillsAndStrokesDrawNothing) {
    // The toolkit opened again on no camera: nothing maps toolkit coordinates, so nothing
    // may reach the device, not even at the identity.
    Path2DDestroy(path);
    Brush2DDestroy(brush);
    Toolkit2DClose();
    Toolkit2DOpen(nullptr);
    ASSERT_FALSE(Toolkit2DIsMapped());
    // New objects for the reopened toolkit, kept in the members so that TearDown destroys these
    // and not the ones already gone.
    path = Path2DCreate();
    brush = Brush2DCreate();
    ASSERT_NE(path, nullptr);
    ASSERT_NE(brush, nullptr);
    // A closed rectangle, a curved oval and an open line, so both the fill and the stroke would
    // have something to draw if a camera were there.
    Path2DRect(path, 0.0f, 0.0f, 1.0f, 1.0f);
    Path2DOval(path, 2.0f, 2.0f, 1.0f, 1.0f);
    Path2DMoveTo(path, 0.0f, 0.0f);
    Path2DLineTo(path, 1.0f, 1.0f);
    RecordingDeviceClearCalls();
    Path2DFill(path, brush);
    Path2DStroke(path, brush);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
    // Nothing drawn is not enough: the render states must also be left untouched.
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::RenderStateSet).empty());
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Hook).empty());  // no transform pushed
}

TEST_F(Brush2DTest, TheOverlaysOvalFillsWithTheOpaqueWhiteBrush) {
    // The camera's overlay: flatness 0.5, a brush of width 2, the oval (-1, -1, 1, 1).
    ASSERT_EQ(Toolkit2DSetFlatness(0.5f), 1);
    Brush2DSetWidth(brush, 2.0f);
    Path2DOval(path, -1, -1, 1, 1);
    ASSERT_EQ(Toolkit2DPushMatrix(), 1);
    ASSERT_EQ(Toolkit2DSetIdentity(), 1);
    Path2DFill(path, brush);
    ASSERT_EQ(Toolkit2DPopMatrix(), 1);
    // Taken straight from the recorder because Strips would compare with the device matrix as it
    // is after the pop. The number of strips is left open, so vertices are summed over all of
    // them.
    const auto strips = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
    ASSERT_FALSE(strips.empty());
    size_t vertices = 0;
    for (const RecordedCall& strip : strips) {
        vertices += strip.vertices3D.size();
        for (const Immediate3DInputVertex& vertex : strip.vertices3D) {
            EXPECT_EQ(Colour(vertex), (std::array<int, 4>{255, 255, 255, 255}));
            EXPECT_GE(vertex.x, -1.0f - 1e-6f);
            // The last two arguments of the oval are its size, not its far corner: from -1 with
            // width 1 it ends at x = 0. The small margin allows for float rounding on the curve.
            EXPECT_LE(vertex.x, 0.0f + 1e-6f);
        }
    }
    EXPECT_GT(vertices, 13u);
}

}  // namespace
