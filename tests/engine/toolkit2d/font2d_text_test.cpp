// Text on the recording device: bitmap strings as batched quads (placement,
// advance, texture coordinates, colours), outline strings as strokes, word-wrapped
// boxes, and measures. The fonts are records built by the tests, over two texture
// rasters, so that each glyph's values are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/rasters.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/path2d.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"

namespace {

constexpr RGBA kRed{255, 0, 0, 255};
constexpr RGBA kGreen{0, 255, 0, 255};
constexpr RGBA kBlue{0, 0, 255, 255};
constexpr RGBA kTranslucentWhite{255, 255, 255, 128};

using Colour = std::array<int, 4>;
Colour ColourOf(const RGBA& c) {
    return {c.red, c.green, c.blue, c.alpha};
}
Colour ColourOf(const Immediate3DInputVertex& v) {
    return {v.red, v.green, v.blue, v.alpha};
}

// One drawn glyph cell, its corners told apart by their positions.
struct DrawnQuad {
    float left, right;
    const Immediate3DInputVertex* corners[2][2];  // [top][right]
};

class FontTextTest : public ToolkitOpenTest {
  protected:
    void SetUp() override {
        ToolkitOpenTest::SetUp();
        BeginRender();
        first = RasterCreate(16, 16, 0, RasterTypeTexture);
        second = RasterCreate(16, 16, 0, RasterTypeTexture);
        brush = Brush2DCreate();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(brush, nullptr);
        font = std::make_unique<Font2D>();
        font->type = Font2DTypeBitmap;
        font->glyphHeight = 16.0f;
        base = *Toolkit2DGetDeviceMatrix();
        RecordingDeviceClearCalls();
    }
    void TearDown() override {
        Brush2DDestroy(brush);
        RasterDestroy(first);
        RasterDestroy(second);
        ToolkitOpenTest::TearDown();
    }
    // Glyph code with its width, raster and texture coordinates.
    void Define(char code, float width, Raster* raster, float uLeft = 0.0f, float vTop = 0.0f,
                float uRight = 0.0f, float vBottom = 0.0f) {
        Glyph2D& glyph = font->glyphs[static_cast<uint8_t>(code)];
        glyph.width = width;
        glyph.raster = raster;
        glyph.uLeft = uLeft;
        glyph.vTop = vTop;
        glyph.uRight = uRight;
        glyph.vBottom = vBottom;
    }
    // A toolkit point where the base device matrix puts it (z at the layer depth).
    Vec3 Placed(float x, float y) const { return Map(base, x, y); }
    static Vec3 Map(const Matrix& matrix, float x, float y) {
        const Vec3 point{x, y, Toolkit2DGetState()->layerDepth};
        Vec3 out;
        Vec3TransformPoints(&out, &point, 1, &matrix);
        return out;
    }
    // Where a drawn vertex lands, by the matrix it was drawn with.
    static Vec3 Landed(const RecordedCall& call, const Immediate3DInputVertex& vertex) {
        return Map(call.matrix, vertex.x, vertex.y);
    }
    static void ExpectNear(const Vec3& a, const Vec3& b, const char* what) {
        EXPECT_NEAR(a.x, b.x, 1e-4) << what;
        EXPECT_NEAR(a.y, b.y, 1e-4) << what;
        EXPECT_NEAR(a.z, b.z, 1e-4) << what;
    }
    // The indexed triangle lists drawn since the last clear, each checked for what every
    // text batch is: quads of four vertices with texture coordinates at the layer depth,
    // each covered by two counter-clockwise triangles that share its bottom-left to
    // top-right diagonal.
    std::vector<RecordedCall> Batches() {
        std::vector<RecordedCall> batches = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
        for (const RecordedCall& batch : batches) {
            EXPECT_EQ(batch.id, RecordedDrawIndexedPrimitive);
            EXPECT_EQ(batch.value, PrimitiveTypeTriList);
            EXPECT_EQ(batch.levelFlags, Immediate3DTexCoords);
            EXPECT_TRUE(batch.hasMatrix);
            EXPECT_EQ(batch.vertices3D.size() % 4, 0u);
            EXPECT_EQ(batch.indexCopy.size(), batch.vertices3D.size() / 4 * 6);
            Quads(batch);
        }
        return batches;
    }
    static std::vector<DrawnQuad> Quads(const RecordedCall& batch) {
        std::vector<DrawnQuad> quads;
        const auto& v = batch.vertices3D;
        const float z = Toolkit2DGetState()->layerDepth;
        for (size_t q = 0; q + 4 <= v.size(); q += 4) {
            DrawnQuad quad{};
            quad.left = std::min({v[q].x, v[q + 1].x, v[q + 2].x, v[q + 3].x});
            quad.right = std::max({v[q].x, v[q + 1].x, v[q + 2].x, v[q + 3].x});
            // Top and bottom by y, then left and right by x (the first one met is the
            // left one when both lie at one x).
            for (size_t i = q; i < q + 4; ++i) {
                EXPECT_EQ(v[i].z, z);
                EXPECT_TRUE(v[i].y == 0.0f || v[i].y == 1.0f) << v[i].y;
                const int top = v[i].y == 1.0f ? 1 : 0;
                const int right =
                    quad.corners[top][0] != nullptr && v[i].x >= quad.corners[top][0]->x ? 1 : 0;
                if (right == 0 && quad.corners[top][0] != nullptr)
                    quad.corners[top][1] = quad.corners[top][0];
                quad.corners[top][right] = &v[i];
            }
            const bool complete = quad.corners[0][0] != nullptr && quad.corners[0][1] != nullptr &&
                                  quad.corners[1][0] != nullptr && quad.corners[1][1] != nullptr;
            EXPECT_TRUE(complete) << "quad " << q / 4;
            if (!complete)
                return quads;
            EXPECT_EQ(quad.corners[0][0]->x, quad.left);
            EXPECT_EQ(quad.corners[1][0]->x, quad.left);
            EXPECT_EQ(quad.corners[0][1]->x, quad.right);
            EXPECT_EQ(quad.corners[1][1]->x, quad.right);
            // The two triangles of this quad.
            float area = 0.0f;
            for (size_t k = q / 4 * 6; k < q / 4 * 6 + 6; k += 3) {
                const auto& a = v.at(batch.indexCopy.at(k));
                const auto& b = v.at(batch.indexCopy.at(k + 1));
                const auto& c = v.at(batch.indexCopy.at(k + 2));
                for (uint16_t index :
                     {batch.indexCopy[k], batch.indexCopy[k + 1], batch.indexCopy[k + 2]}) {
                    EXPECT_GE(index, q);
                    EXPECT_LT(index, q + 4);
                }
                const float twice = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
                EXPECT_GE(twice, 0.0f);
                area += 0.5f * twice;
            }
            EXPECT_FLOAT_EQ(area, quad.right - quad.left);
            quads.push_back(quad);
        }
        return quads;
    }

    Raster* first = nullptr;
    Raster* second = nullptr;
    Brush2D* brush = nullptr;
    std::unique_ptr<Font2D> font;
    Matrix base;
};

TEST_F(FontTextTest, GlyphsAdvanceByTheirWidthsTimesTheSize) {
    Define('A', 0.5f, first);
    Define('B', 0.25f, first);
    Vec2 position{3.0f, 2.0f};
    EXPECT_EQ(Font2DShowString(font.get(), "AB", 10.0f, &position, brush), font.get());
    EXPECT_FLOAT_EQ(position.x, 10.5f);
    EXPECT_EQ(position.y, 2.0f);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto quads = Quads(batches[0]);
    ASSERT_EQ(quads.size(), 2u);
    // A from x = 3 to 8 and B from 8 to 10.5, 10 units tall from the baseline y = 2.
    ExpectNear(Landed(batches[0], *quads[0].corners[0][0]), Placed(3.0f, 2.0f), "A bottom-left");
    ExpectNear(Landed(batches[0], *quads[0].corners[1][1]), Placed(8.0f, 12.0f), "A top-right");
    ExpectNear(Landed(batches[0], *quads[1].corners[0][0]), Placed(8.0f, 2.0f), "B bottom-left");
    ExpectNear(Landed(batches[0], *quads[1].corners[1][1]), Placed(10.5f, 12.0f), "B top-right");
    EXPECT_EQ(batches[0].renderStates[RenderStateTextureRaster],
              reinterpret_cast<uintptr_t>(first));
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);

    // Spacing adds to every advance; the baseline ratio lowers the cells.
    Font2DSetSpacing(font.get(), 0.25f);
    font->baselineRatio = 0.5f;
    RecordingDeviceClearCalls();
    position = Vec2{0.0f, 0.0f};
    Font2DShowString(font.get(), "AB", 4.0f, &position, brush);
    EXPECT_FLOAT_EQ(position.x, 4.0f * (0.5f + 0.25f + 0.25f + 0.25f));
    const auto spaced = Batches();
    ASSERT_EQ(spaced.size(), 1u);
    const auto spacedQuads = Quads(spaced[0]);
    ExpectNear(Landed(spaced[0], *spacedQuads[1].corners[0][0]), Placed(3.0f, -2.0f),
               "B bottom-left");
}

TEST_F(FontTextTest, TexturesCoordinatesFollowTheCellsEdges) {
    Define('A', 0.5f, first, 0.25f, 0.5f, 0.375f, 0.75f);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), "A", 1.0f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    const DrawnQuad quad = Quads(batches[0]).at(0);
    struct Corner {
        int top, right;
        float u, v;
    };
    for (const Corner& c : {Corner{0, 0, 0.25f, 0.75f}, Corner{1, 0, 0.25f, 0.5f},
                            Corner{0, 1, 0.375f, 0.75f}, Corner{1, 1, 0.375f, 0.5f}}) {
        EXPECT_EQ(quad.corners[c.top][c.right]->u, c.u) << c.top << c.right;
        EXPECT_EQ(quad.corners[c.top][c.right]->v, c.v) << c.top << c.right;
    }
}

TEST_F(FontTextTest, HundredCharactersOfOneImageDrawInTwoCalls) {
    Define('x', 0.5f, first);
    const std::string text(100, 'x');
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), text.c_str(), 0.01f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].vertices3D.size(), 4u * 64u);
    EXPECT_EQ(batches[1].vertices3D.size(), 4u * 36u);
    EXPECT_EQ(Quads(batches[1]).at(0).left, 32.0f);  // the 65th glyph
    EXPECT_EQ(batches[1].renderStates[RenderStateTextureRaster],
              reinterpret_cast<uintptr_t>(first));
    int32_t rasterSets = 0;
    for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::RenderStateSet))
        rasterSets += call.id == RenderStateTextureRaster ? 1 : 0;
    EXPECT_EQ(rasterSets, 1);
}

TEST_F(FontTextTest, AlternatingImagesCostOneCallPerCharacter) {
    Define('a', 0.5f, first);
    Define('b', 0.5f, second);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), "abababab", 0.05f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 8u);
    for (size_t i = 0; i < batches.size(); ++i) {
        EXPECT_EQ(batches[i].vertices3D.size(), 4u);
        EXPECT_EQ(batches[i].renderStates[RenderStateTextureRaster],
                  reinterpret_cast<uintptr_t>(i % 2 == 0 ? first : second));
        EXPECT_EQ(Quads(batches[i]).at(0).left, 0.5f * static_cast<float>(i));
    }
}

TEST_F(FontTextTest, AGlyphWithoutARasterFirstSetsNoTexture) {
    Define('?', 0.0f, nullptr);
    Define('a', 0.5f, first);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), "?a", 0.05f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].vertices3D.size(), 4u);
    EXPECT_EQ(batches[1].renderStates[RenderStateTextureRaster],
              reinterpret_cast<uintptr_t>(first));
    const auto sets = RecordingDeviceCallsOf(RecordedCallKind::RenderStateSet);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, reinterpret_cast<uintptr_t>(first));
}

TEST_F(FontTextTest, BottomColoursAtTheCellBottomsTopColoursAtTheTops) {
    Define('a', 0.5f, first);
    Define('b', 0.25f, second);
    Brush2DSetColors(brush, &kRed, &kRed, &kBlue, &kBlue);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), "abba", 0.05f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 3u);
    for (const RecordedCall& batch : batches) {
        for (const DrawnQuad& quad : Quads(batch)) {
            for (int right = 0; right < 2; ++right) {
                EXPECT_EQ(ColourOf(*quad.corners[0][right]), ColourOf(kRed));
                EXPECT_EQ(ColourOf(*quad.corners[1][right]), ColourOf(kBlue));
            }
        }
    }
}

// Varying colours run from the left colours at the string's start to the right ones at
// its end: s = cursor / total advance.
TEST_F(FontTextTest, VaryingColoursRunAlongTheWholeString) {
    Define('a', 0.25f, first);
    Define('b', 0.75f, first);
    Brush2DSetColors(brush, &kRed, &kGreen, &kTranslucentWhite, &kBlue);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), "ab", 1.0f, &position, brush);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    auto lerp = [](const RGBA& from, const RGBA& to, double s) {
        auto channel = [s](int a, int b) { return static_cast<int>(a + s * (b - a)); };
        return Colour{channel(from.red, to.red), channel(from.green, to.green),
                      channel(from.blue, to.blue), channel(from.alpha, to.alpha)};
    };
    for (const DrawnQuad& quad : Quads(batches[0])) {
        for (int right = 0; right < 2; ++right) {
            const double s = right == 0 ? quad.left : quad.right;
            EXPECT_EQ(ColourOf(*quad.corners[0][right]), lerp(kRed, kGreen, s)) << s;
            EXPECT_EQ(ColourOf(*quad.corners[1][right]), lerp(kBlue, kTranslucentWhite, s)) << s;
        }
    }

    // A string of no advance takes its left colours.
    Define('z', 0.0f, first);
    RecordingDeviceClearCalls();
    Font2DShowString(font.get(), "zz", 1.0f, &position, brush);
    const auto zero = Batches();
    ASSERT_EQ(zero.size(), 1u);
    for (const DrawnQuad& quad : Quads(zero[0])) {
        EXPECT_EQ(ColourOf(*quad.corners[0][0]), ColourOf(kRed));
        EXPECT_EQ(ColourOf(*quad.corners[1][1]), ColourOf(kBlue));
    }
}

// A stroke after text with the same brush still finds its constant colours in the
// cache: the text wrote its quads top, bottom, top, bottom as the stroke does.
TEST_F(FontTextTest, TextLeavesTheBrushCacheAsStrokesExpectIt) {
    Define('a', 0.5f, first);
    Brush2DSetColors(brush, &kRed, &kRed, &kBlue, &kBlue);
    Vec2 position{0.0f, 0.0f};
    Font2DShowString(font.get(), std::string(70, 'a').c_str(), 0.01f, &position, brush);
    Path2D* line = Path2DCreate();
    Path2DMoveTo(line, 0.0f, 0.0f);
    Path2DLineTo(line, 1.0f, 0.0f);
    RecordingDeviceClearCalls();
    Path2DStroke(line, brush);
    const auto strips = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
    ASSERT_EQ(strips.size(), 1u);
    ASSERT_EQ(strips[0].vertices3D.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(ColourOf(strips[0].vertices3D[i]), ColourOf(i % 2 == 0 ? kBlue : kRed)) << i;
    Path2DDestroy(line);
}

TEST_F(FontTextTest, OutlineStringsStrokeEachGlyphAndLeaveThePosition) {
    font->type = Font2DTypeOutline;
    font->glyphHeight = 1.0f;
    Path2D* outline = Path2DRect(Path2DCreate(), 0.0f, 0.0f, 0.5f, 1.0f);
    font->glyphs[uint8_t{'A'}].outline = outline;
    font->glyphs[uint8_t{'A'}].width = 0.6f;
    font->glyphs[uint8_t{' '}].width = 0.3f;  // no outline
    Vec2 position{1.0f, 2.0f};
    EXPECT_EQ(Font2DShowString(font.get(), "A A", 2.0f, &position, brush), font.get());
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(position.y, 2.0f);
    const auto strokes = RecordingDeviceCallsOf(RecordedCallKind::Draw3D);
    ASSERT_EQ(strokes.size(), 2u);
    for (const RecordedCall& stroke : strokes)
        EXPECT_EQ(stroke.value, PrimitiveTypeTriStrip);
    // The outline's origin, at the pen position of each A: x = 1, then 1 + 0.9 x 2.
    ExpectNear(Map(strokes[0].matrix, 0.0f, 0.0f), Placed(1.0f, 2.0f), "first A");
    ExpectNear(Map(strokes[1].matrix, 0.0f, 0.0f), Placed(2.8f, 2.0f), "second A");
    ExpectNear(Map(strokes[1].matrix, 0.5f, 1.0f), Placed(3.8f, 4.0f), "second A's corner");
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);

    // A space alone draws nothing.
    RecordingDeviceClearCalls();
    Font2DShowString(font.get(), "   ", 2.0f, &position, brush);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
    Path2DDestroy(outline);
}

TEST_F(FontTextTest, NullFontsAndEmptyStringsDrawNothing) {
    Define('a', 0.5f, first);
    Vec2 position{1.0f, 1.0f};
    EXPECT_EQ(Font2DShowString(nullptr, "a", 1.0f, &position, brush), nullptr);
    EXPECT_EQ(Font2DShowString(font.get(), "", 1.0f, &position, brush), font.get());
    EXPECT_EQ(position.x, 1.0f);
    char text[] = "a";
    const float rect[4] = {0.0f, 0.0f, 10.0f, 10.0f};
    EXPECT_EQ(Font2DShowStringInBox(nullptr, text, 1.0f, rect, 0, brush), nullptr);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);
}

TEST_F(FontTextTest, WithoutACameraTextDrawsNothingAndStillAdvances) {
    // The toolkit opened again on no camera: nothing maps toolkit coordinates.
    Brush2DDestroy(brush);
    Toolkit2DClose();
    Toolkit2DOpen(nullptr);
    ASSERT_FALSE(Toolkit2DIsMapped());
    brush = Brush2DCreate();
    ASSERT_NE(brush, nullptr);
    Define('a', 0.5f, first);
    Define('b', 0.25f, second);
    Vec2 position{1.0f, 0.0f};
    RecordingDeviceClearCalls();
    EXPECT_EQ(Font2DShowString(font.get(), "abab", 2.0f, &position, brush), font.get());
    EXPECT_FLOAT_EQ(position.x, 1.0f + 2.0f * 1.5f);
    font->type = Font2DTypeOutline;
    Path2D* outline = Path2DRect(Path2DCreate(), 0.0f, 0.0f, 0.5f, 1.0f);
    font->glyphs[uint8_t{'o'}].outline = outline;
    font->glyphs[uint8_t{'o'}].width = 0.5f;
    Font2DShowString(font.get(), "oo", 2.0f, &position, brush);
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::RenderStateSet).empty());
    EXPECT_EQ(Toolkit2DGetState()->depth, 0);
    Path2DDestroy(outline);
}

TEST_F(FontTextTest, StringWidthsAndTheNativeSize) {
    Define('a', 0.5f, first);
    Define('b', 0.25f, first);
    EXPECT_FLOAT_EQ(Font2DGetStringWidth(font.get(), "abba", 4.0f), 6.0f);
    EXPECT_EQ(Font2DGetStringWidth(font.get(), "", 4.0f), 0.0f);
    EXPECT_EQ(Font2DGetStringWidth(nullptr, "a", 4.0f), 0.0f);
    Font2DSetSpacing(font.get(), 0.5f);
    EXPECT_FLOAT_EQ(Font2DGetStringWidth(font.get(), "abba", 4.0f), 14.0f);
    // The 640 x 480 frame buffer's shorter side is one toolkit unit: a pixel is 1 / 480,
    // and 16-pixel glyphs show at their own size at 16 / 480.
    EXPECT_NEAR(Font2DGetNativeSize(font.get()), 16.0f / 480.0f, 1e-5f);
}

// Boxes: every letter and the space one glyph height wide, the newline half of one.
class FontBoxTest : public FontTextTest {
  protected:
    void SetUp() override {
        FontTextTest::SetUp();
        for (char c = 'a'; c <= 'z'; ++c)
            Define(c, 1.0f, first);
        Define(' ', 1.0f, first);
        Define('\n', 0.5f, first);
    }
    // Draws text into {1, 3, 20, height} at size 2 (10 glyph heights wide).
    Font2D* Show(std::string text, float height, int32_t alignment = 0) {
        const float rect[4] = {1.0f, 3.0f, 20.0f, height};
        std::vector<char> writable(text.begin(), text.end());
        writable.push_back(0);
        Font2D* result =
            Font2DShowStringInBox(font.get(), writable.data(), 2.0f, rect, alignment, brush);
        EXPECT_EQ(std::string(writable.data()), text);  // put back as it was
        EXPECT_EQ(Toolkit2DGetState()->depth, 0);
        return result;
    }
    // Each drawn line: its glyph count and where its first glyph's bottom-left lands.
    struct Line {
        size_t glyphs;
        Vec3 start;
    };
    std::vector<Line> Lines() {
        std::vector<Line> lines;
        for (const RecordedCall& batch : Batches()) {
            const auto quads = Quads(batch);
            lines.push_back({quads.size(), Landed(batch, *quads.at(0).corners[0][0])});
        }
        return lines;
    }
};

TEST_F(FontBoxTest, FiveGlyphsFitALineOfTenAlignedLeftCentredOrRight) {
    struct Case {
        int32_t alignment;
        float x;
    };
    // The first line's baseline is y + h - size = 3; centred it starts at
    // x + (10 - 5) x 0.5 x size, right-aligned at x + (10 - 5) x size.
    for (const Case& c : {Case{0, 1.0f}, Case{1, 6.0f}, Case{2, 11.0f}, Case{7, 1.0f}}) {
        RecordingDeviceClearCalls();
        EXPECT_EQ(Show("abcde", 2.0f, c.alignment), font.get()) << c.alignment;
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].glyphs, 5u);
        ExpectNear(lines[0].start, Placed(c.x, 3.0f), "line start");
    }
}

TEST_F(FontBoxTest, LinesBreakAtSpacesAndStopBelowTheBox) {
    // Three lines of "aaa aaa" are needed; two fit (baselines 5 and 3).
    EXPECT_EQ(Show("aaa aaa aaa aaa aaa aaa", 4.0f), nullptr);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].glyphs, 7u);
        ExpectNear(lines[i].start, Placed(1.0f, 5.0f - 2.0f * static_cast<float>(i)), "line");
    }
    // With room for three, all fit.
    RecordingDeviceClearCalls();
    EXPECT_EQ(Show("aaa aaa aaa aaa aaa aaa", 6.0f), font.get());
    EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(FontBoxTest, NewlinesEndLinesAndAreDrawnWithThem) {
    EXPECT_EQ(Show("ab\ncd", 4.0f, 2), font.get());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].glyphs, 3u);  // a, b and the newline's glyph
    EXPECT_EQ(lines[1].glyphs, 2u);
    // Right-aligned by the widths before the newline and of the last line: 2 each.
    ExpectNear(lines[0].start, Placed(1.0f + 8.0f * 2.0f, 5.0f), "first line");
    ExpectNear(lines[1].start, Placed(1.0f + 8.0f * 2.0f, 3.0f), "second line");
}

TEST_F(FontBoxTest, InARunOfSpacesEverySecondOneIsABreak) {
    // 7 a's, three spaces, 7 b's: the third space is the last break before the width
    // runs over, so the first line keeps two spaces and the third goes.
    EXPECT_EQ(Show("aaaaaaa   bbbbbbb", 4.0f, 2), font.get());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].glyphs, 9u);
    EXPECT_EQ(lines[1].glyphs, 7u);
    ExpectNear(lines[0].start, Placed(1.0f + 1.0f * 2.0f, 5.0f), "first line");
}

TEST_F(FontBoxTest, AWordWiderThanTheBoxEndsTheCall) {
    EXPECT_EQ(Show("abcdefghijkl", 40.0f), nullptr);
    EXPECT_TRUE(Lines().empty());
    RecordingDeviceClearCalls();
    EXPECT_EQ(Show("ab abcdefghijkl ab", 40.0f), nullptr);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].glyphs, 2u);
}

TEST_F(FontBoxTest, SizesOfZeroOrBelowDrawNothing) {
    const float rect[4] = {0.0f, 0.0f, 10.0f, 10.0f};
    char text[] = "ab";
    for (float size : {0.0f, -1.0f, std::nanf("")})
        EXPECT_EQ(Font2DShowStringInBox(font.get(), text, size, rect, 0, brush), nullptr) << size;
    EXPECT_TRUE(RecordingDeviceCallsOf(RecordedCallKind::Draw3D).empty());
}

}  // namespace
