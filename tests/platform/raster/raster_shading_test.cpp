// Shading without textures: z test and z write, flat and Gouraud colour, target formats,
// every blend factor pair, fog, the alpha test and coloured lines, each against values the
// test computes from the stated formulas.
#include <array>
#include <cmath>
#include <string>

#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

// The tests index Target() and Depth() as y * kSize + x. The usual triangle with corners (0, 0),
// (40, 0) and (0, 40) reaches past this size, so sample pixels such as (3, 3) lie well inside it,
// away from any edge rule.
constexpr DWORD kSize = 32;

// Colours of the expected image may differ by one step from the formula evaluated in
// double where the rasterizer computes in float (a value at an integer boundary truncates
// either way).
void ExpectNear(uint32_t actual, uint32_t expected, const std::string& where, int tolerance = 1) {
    // Channels are compared one by one, because a single step in red would be a difference of
    // 0x10000 in the packed value. A failed ASSERT returns from this helper only; the calling loop
    // goes on to its next pixel.
    for (int shift : {0, 8, 16, 24}) {
        int a = static_cast<int>(Channel(actual, shift));
        int e = static_cast<int>(Channel(expected, shift));
        ASSERT_LE(std::abs(a - e), tolerance)
            << where << std::hex << " actual " << actual << " expected " << expected;
    }
}

// Packs channels given on the 0 to 255 scale. Each is floored, so 109.65 becomes 109, and clamped
// before the cast, since converting a negative or too large double to an unsigned integer is
// undefined.
uint32_t Argb(double a, double r, double g, double b) {
    auto byte = [](double v) {
        return static_cast<uint32_t>(std::fmin(255.0, std::fmax(0.0, std::floor(v))));
    };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Each test picks its own target format through Open, then changes only the render states it is
// about.
class ShadingTest : public D3DTest {
  protected:
    // Call this inside ASSERT_NO_FATAL_FAILURE: a fatal failure in here returns from Open alone,
    // and the test would go on to draw without a usable device. Both stage operations select their
    // second argument, so that the tests can expect the vertex colour itself, with no texture
    // mixed in.
    void Open(const DDPIXELFORMAT& format, bool withZ = true) {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, format, withZ));
        SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        ClearTo(0);
    }
};

TEST_F(ShadingTest, NearerPixelsWinAndZWriteOffLeavesTheBuffer) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    // A strip over the square from 4 to 20: pixel (10, 10) is inside it, and (25, 25) is outside
    // and keeps what the clear stored.
    auto quad = [](float z, uint32_t colour) {
        return std::vector<D3DTLVERTEX>{Vertex(4, 4, z, colour), Vertex(20, 4, z, colour),
                                        Vertex(4, 20, z, colour), Vertex(20, 20, z, colour)};
    };
    // double{0.3f} keeps the float the vertex carries, which is slightly above 0.3. It scales to
    // about 19660.5008, and adding a half before the floor gives 19661.
    const uint32_t depth03 = static_cast<uint32_t>(std::floor(double{0.3f} * 65535.0 + 0.5));
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.3f, 0xFFFF0000u)), D3D_OK);
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.6f, 0xFF00FF00u)), D3D_OK);  // behind: hidden
    EXPECT_EQ(Target()[10 * kSize + 10], 0xFF0000u);
    EXPECT_EQ(Depth()[10 * kSize + 10], depth03);
    EXPECT_EQ(Depth()[25 * kSize + 25], 0xFFFFu);                           // the clear's maximum
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.3f, 0xFF0000FFu)), D3D_OK);  // equal z passes
    EXPECT_EQ(Target()[10 * kSize + 10], 0x0000FFu);

    SetState(D3DRENDERSTATE_ZWRITEENABLE, 0);
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.2f, 0xFF202020u)), D3D_OK);
    EXPECT_EQ(Target()[10 * kSize + 10], 0x202020u);
    EXPECT_EQ(Depth()[10 * kSize + 10], depth03);  // unchanged
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.25f, 0xFF404040u)), D3D_OK);
    EXPECT_EQ(Target()[10 * kSize + 10], 0x404040u);  // compared with 0.3, not 0.2

    // z test off, z write on: drawn whatever is stored, and the depth is written.
    SetState(D3DRENDERSTATE_ZWRITEENABLE, 1);
    SetState(D3DRENDERSTATE_ZENABLE, 0);
    // 0.9 lies behind the stored 0.3, so this colour can appear only when the comparison is
    // skipped.
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, quad(0.9f, 0xFF606060u)), D3D_OK);
    EXPECT_EQ(Target()[10 * kSize + 10], 0x606060u);
    // 0.9f is slightly below 0.9 and scales to about 58981.498, so the stored value is 58981; an
    // exact 0.9 would sit on the rounding boundary.
    EXPECT_EQ(Depth()[10 * kSize + 10],
              static_cast<uint32_t>(std::floor(double{0.9f} * 65535.0 + 0.5)));
}

TEST_F(ShadingTest, DepthIsInterpolatedClampedAndRounded) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    // The depths leave the 0 to 1 range at both ends. Clamping has to follow interpolation:
    // halfway between the first and third vertex z is (-0.25 + 1.3) / 2 = 0.525, whereas vertices
    // clamped beforehand would give 0.5.
    std::vector<D3DTLVERTEX> list = {Vertex(1.5f, 2.25f, -0.25f), Vertex(30.0f, 3.0f, 0.4f),
                                     Vertex(6.0f, 29.5f, 1.3f)};
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, list), D3D_OK);
    OracleTriangle t = MakeOracleTriangle(list[0], list[1], list[2]);
    std::vector<uint32_t> depth = Depth();
    int seen = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            uint32_t stored = depth[y * kSize + x];
            // Pixels outside the triangle must still hold the clear's maximum, so the loop checks
            // coverage of the depth writes as well as their values.
            if (!OracleCovers(t, x, y)) {
                ASSERT_EQ(stored, 0xFFFFu) << x << "," << y;
                continue;
            }
            double w[3];
            OracleWeights(t, x, y, w);
            double z = w[0] * list[0].sz + w[1] * list[1].sz + w[2] * list[2].sz;
            z = std::fmin(1.0, std::fmax(0.0, z));
            double expected = std::floor(z * 65535.0 + 0.5);
            // One step of the 16-bit depth is allowed, for values that fall near a rounding
            // boundary. The subtraction is done in double, so a stored value below the expected
            // one does not wrap around.
            ASSERT_LE(std::fabs(stored - expected), 1.0) << x << "," << y;
            ++seen;
        }
    }
    // Guards against a loop that compared next to nothing. The triangle's area is about 387
    // pixels, which leaves room above 300.
    EXPECT_GT(seen, 300);
    // The clamped corners: near the first vertex z < 0 stores 0.
    EXPECT_EQ(depth[3 * kSize + 2], 0u);
}

TEST_F(ShadingTest, WithoutAZBufferNothingIsTestedOrWritten) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888(), false));
    // Asks for the z test explicitly, so that the missing buffer is what keeps it from happening.
    SetState(D3DRENDERSTATE_ZENABLE, 1);
    auto quad = [](float z, uint32_t colour) {
        return std::vector<D3DTLVERTEX>{Vertex(4, 4, z, colour), Vertex(20, 4, z, colour),
                                        Vertex(4, 20, z, colour)};
    };
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, quad(0.1f, 0xFFFF0000u)), D3D_OK);
    // This one is farther than the first and would stay hidden if any depth had been kept; pixel
    // (6, 6) lies inside both.
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, quad(0.9f, 0xFF00FF00u)), D3D_OK);
    EXPECT_EQ(Target()[6 * kSize + 6], 0x00FF00u);
}

TEST_F(ShadingTest, FlatShadingTakesOneVertexPerTriangleAndGouraudInterpolates) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    const uint32_t colours[4] = {0xFFF01010u, 0xFF10F010u, 0xFF1010F0u, 0xFF808080u};
    std::vector<D3DTLVERTEX> v = {Vertex(2, 2, 0.5f, colours[0]), Vertex(29, 3, 0.5f, colours[1]),
                                  Vertex(3, 29, 0.5f, colours[2]),
                                  Vertex(30, 30, 0.5f, colours[3])};
    struct Case {
        D3DPRIMITIVETYPE type;
        std::vector<D3DTLVERTEX> vertices;
        // Triangles as vertex numbers and their flat vertex.
        std::vector<std::array<int, 4>> triangles;
    };
    // The numbers in triangles index v, not the reordered vertices of the case. The flat vertex is
    // the first of each triangle in a list, vertex i for triangle i of a strip, and the one after
    // the centre in a fan: the fan 3, 1, 0, 2 takes 1 and then 0.
    const Case cases[] = {
        {D3DPT_TRIANGLELIST, {v[1], v[0], v[2], v[1], v[2], v[3]}, {{1, 0, 2, 1}, {1, 2, 3, 1}}},
        {D3DPT_TRIANGLESTRIP, {v[0], v[1], v[2], v[3]}, {{0, 1, 2, 0}, {1, 2, 3, 1}}},
        {D3DPT_TRIANGLEFAN, {v[3], v[1], v[0], v[2]}, {{3, 1, 0, 1}, {3, 0, 2, 0}}},
    };
    for (const Case& c : cases) {
        for (DWORD shade : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
            ClearTo(0);
            SetState(D3DRENDERSTATE_SHADEMODE, shade);
            ASSERT_EQ(Draw(c.type, c.vertices), D3D_OK);
            std::vector<uint32_t> pixels = Target();
            for (const auto& tri : c.triangles) {
                // The two triangles of a case share an edge. A pixel on it must belong to just one
                // of them, or the strip and the fan would expect two flat colours at the same
                // place.
                OracleTriangle t = MakeOracleTriangle(v[tri[0]], v[tri[1]], v[tri[2]]);
                for (int y = 0; y < static_cast<int>(kSize); ++y) {
                    for (int x = 0; x < static_cast<int>(kSize); ++x) {
                        if (!OracleCovers(t, x, y)) {
                            continue;
                        }
                        uint32_t actual = pixels[y * kSize + x];
                        std::string where = "type " + std::to_string(c.type) + " shade " +
                                            std::to_string(shade) + " at " + std::to_string(x) +
                                            "," + std::to_string(y);
                        // Nothing is interpolated here, so the match is exact. The mask drops the
                        // vertex alpha, since the X bits of the target read as 0.
                        if (shade == D3DSHADE_FLAT) {
                            ASSERT_EQ(actual, colours[tri[3]] & 0xFFFFFFu) << where;
                        } else {
                            double w[3];
                            OracleWeights(t, x, y, w);
                            double ch[3] = {0, 0, 0};
                            // k runs over the three corners and leaves out tri[3], the flat
                            // vertex. The shift 16 - 8 * s gives 16, 8 and 0, so ch holds red,
                            // green and blue.
                            for (int k = 0; k < 3; ++k) {
                                for (int s = 0; s < 3; ++s) {
                                    ch[s] += w[k] * Channel(colours[tri[k]], 16 - 8 * s);
                                }
                            }
                            ExpectNear(actual, Argb(0, ch[0], ch[1], ch[2]), where);
                        }
                    }
                }
            }
        }
    }
}

TEST_F(ShadingTest, ColoursTruncateToTheTargetAndXBitsStayZero) {
    struct Case {
        const char* name;
        DDPIXELFORMAT format;
    };
    const Case cases[] = {
        {"R5G6B5", Format565()},
        {"X8R8G8B8", FormatX888()},
        {"A8R8G8B8", Format8888()},
        {"X1R5G5B5", PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0)},
    };
    // No channel here is a multiple of its 5 or 6 bit step by accident of all three: in R5G6B5,
    // dropping the low bits leaves 25, 25 and 7, packed as 0xCB27, while rounding 63 to five bits
    // would give 8.
    const uint32_t colour = 0x87C8653Fu;  // alpha 0x87, (200, 101, 63)
    for (const Case& c : cases) {
        // The device is tied to one target format, so each case closes the last one and opens its
        // own.
        CloseDevice();
        ASSERT_NO_FATAL_FAILURE(Open(c.format));
        // The clear leaves the X bits 0 too; fill them first to see that the draw writes 0.
        std::vector<uint32_t> ones(kSize * kSize, 0xFFFFFFFFu);
        // WritePixels gets one value per pixel, so for a 16-bit target the fill is cut to the 16
        // bits that exist.
        if (c.format.dwRGBBitCount == 16) {
            ones.assign(kSize * kSize, 0xFFFFu);
        }
        WritePixels(target_, ones);
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {Vertex(0, 0, 0.5f, colour), Vertex(40, 0, 0.5f, colour),
                                            Vertex(0, 40, 0.5f, colour)}),
                  D3D_OK);
        uint32_t expected = PackRaw(colour, c.format.dwRBitMask, c.format.dwGBitMask,
                                    c.format.dwBBitMask, c.format.dwRGBAlphaBitMask);
        EXPECT_EQ(Target()[5 * kSize + 5], expected) << c.name;
    }
}

TEST_F(ShadingTest, EveryBlendFactorPairCombinesKnownColours) {
    ASSERT_NO_FATAL_FAILURE(Open(Format8888()));
    SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    // Alpha 96 and (200, 100, 30) over alpha 64 and (40, 180, 250). The channels differ from each
    // other, so a mixed-up factor changes the result, and ONE with ONE takes green to 280, past
    // the limit of 255.
    const uint32_t source = 0x60C8641Eu;
    const uint32_t background = 0x4028B4FAu;
    for (DWORD src = 1; src <= 11; ++src) {
        for (DWORD dst = 1; dst <= 11; ++dst) {
            // Cleared for each pair, because the previous result would otherwise be the
            // destination of the next blend.
            ClearTo(background);
            SetState(D3DRENDERSTATE_SRCBLEND, src);
            SetState(D3DRENDERSTATE_DESTBLEND, dst);
            ASSERT_EQ(
                Draw(D3DPT_TRIANGLELIST, {Vertex(0, 0, 0.5f, source), Vertex(40, 0, 0.5f, source),
                                          Vertex(0, 40, 0.5f, source)}),
                D3D_OK);
            ExpectNear(Target()[3 * kSize + 3], BlendExpected(src, dst, source, background),
                       "source " + std::to_string(src) + " destination " + std::to_string(dst));
        }
    }
}

TEST_F(ShadingTest, ATargetWithoutAlphaBlendsWithDestinationAlphaOne) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    ClearTo(0x00204080u);
    SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    SetState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_INVDESTALPHA);  // 0
    SetState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_DESTALPHA);    // 1
    // White times 0 plus the background times 1 must leave the background exactly. Were the
    // missing alpha read as 0, the factors would swap and the pixel would turn white.
    ASSERT_EQ(
        Draw(D3DPT_TRIANGLELIST, {Vertex(0, 0, 0.5f, 0xFFFFFFFFu), Vertex(40, 0, 0.5f, 0xFFFFFFFFu),
                                  Vertex(0, 40, 0.5f, 0xFFFFFFFFu)}),
        D3D_OK);
    EXPECT_EQ(Target()[3 * kSize + 3], 0x204080u);
}

TEST_F(ShadingTest, FogMixesTheFogColourByTheVertexFactor) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    const uint32_t colour = 0xFFFA1478u;  // (250, 20, 120)
    const uint32_t fog = 0x000AC83Cu;     // (10, 200, 60)
    SetState(D3DRENDERSTATE_FOGCOLOR, fog);
    // The second round repeats the same factors with fog off: even factor 0 must then leave the
    // vertex colour alone, hence k = 1 below.
    for (DWORD enabled : {1u, 0u}) {
        SetState(D3DRENDERSTATE_FOGENABLE, enabled);
        for (uint32_t f : {0u, 64u, 128u, 200u, 255u}) {
            ClearTo(0);
            // The fog factor travels in the alpha byte of the specular colour: 255 means no fog
            // and 0 means fog colour only.
            uint32_t specular = f << 24;
            ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {Vertex(0, 0, 0.5f, colour, 0, 0, 1, specular),
                                                Vertex(40, 0, 0.5f, colour, 0, 0, 1, specular),
                                                Vertex(0, 40, 0.5f, colour, 0, 0, 1, specular)}),
                      D3D_OK);
            // For f = 128, k is about 0.502 and the mix is (130.47, 109.65, 90.12), which Argb
            // floors to (130, 109, 90).
            double k = enabled != 0 ? f / 255.0 : 1.0;
            uint32_t expected =
                Argb(0, k * 250 + (1 - k) * 10, k * 20 + (1 - k) * 200, k * 120 + (1 - k) * 60);
            uint32_t actual = Target()[3 * kSize + 3];
            // At these ends one of the two colours has weight 0, so no rounding is involved and
            // the match must be exact.
            if (f == 0 || f == 255 || enabled == 0) {
                EXPECT_EQ(actual, expected) << "factor " << f;
            } else {
                ExpectNear(actual, expected, "factor " + std::to_string(f));
            }
        }
    }
    // The factor interpolates across a triangle, even under flat shading; fog comes before
    // blending (ONE, ONE onto black gives the fogged colour).
    SetState(D3DRENDERSTATE_FOGENABLE, 1);
    SetState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
    SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    SetState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    SetState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    ClearTo(0);
    // Only the second vertex is fully fogged, so the factor falls along x. A factor taken flat
    // from the first vertex would leave the row unfogged.
    std::vector<D3DTLVERTEX> list = {Vertex(0, 0, 0.5f, colour, 0, 0, 1, 0xFF000000u),
                                     Vertex(64, 0, 0.5f, colour, 0, 0, 1, 0x00000000u),
                                     Vertex(0, 64, 0.5f, colour, 0, 0, 1, 0xFF000000u)};
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, list), D3D_OK);
    OracleTriangle t = MakeOracleTriangle(list[0], list[1], list[2]);
    std::vector<uint32_t> pixels = Target();
    for (int x = 0; x < 30; x += 3) {
        double w[3];
        OracleWeights(t, x, 4, w);
        // The vertex factors are 1, 0 and 1, so the weighted sum reduces to the weights of the
        // first and third vertex, roughly 1 - x / 64 along this row.
        double k = w[0] + w[2];
        ExpectNear(pixels[4 * kSize + x],
                   Argb(0, k * 250 + (1 - k) * 10, k * 20 + (1 - k) * 200, k * 120 + (1 - k) * 60),
                   "x " + std::to_string(x));
    }
}

TEST_F(ShadingTest, AlphaTestDiscardsWriteNeitherColourNorZ) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    SetState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    SetState(D3DRENDERSTATE_ALPHAREF, 0x80);
    struct Case {
        DWORD function;
        uint32_t alpha;
        bool drawn;
    };
    // The alphas sit at and beside the reference 0x80. Equality fails both functions, and 0x7F
    // tells NOTEQUAL from GREATER, as it passes only the former.
    const Case cases[] = {{D3DCMP_GREATER, 0x80, false}, {D3DCMP_GREATER, 0x81, true},
                          {D3DCMP_GREATER, 0x00, false}, {D3DCMP_NOTEQUAL, 0x80, false},
                          {D3DCMP_NOTEQUAL, 0x7F, true}, {D3DCMP_NOTEQUAL, 0xFF, true}};
    for (const Case& c : cases) {
        // Resets colour and depth together, so that a discarded pixel must show 0 and 0xFFFF
        // instead of leftovers from the case before.
        ClearTo(0);
        SetState(D3DRENDERSTATE_ALPHAFUNC, c.function);
        uint32_t colour = c.alpha << 24 | 0x336699u;
        ASSERT_EQ(
            Draw(D3DPT_TRIANGLELIST, {Vertex(0, 0, 0.25f, colour), Vertex(40, 0, 0.25f, colour),
                                      Vertex(0, 40, 0.25f, colour)}),
            D3D_OK);
        EXPECT_EQ(Target()[3 * kSize + 3], c.drawn ? 0x336699u : 0u)
            << c.function << " " << c.alpha;
        // A drawn pixel stores floor(16383.75 + 0.5) = 16384. The colour check alone would miss a
        // z write made before the alpha test.
        EXPECT_EQ(
            Depth()[3 * kSize + 3],
            c.drawn ? static_cast<uint32_t>(std::floor(double{0.25f} * 65535.0 + 0.5)) : 0xFFFFu);
    }
}

TEST_F(ShadingTest, LinesTakeTheirFirstVertexWhenFlatAndInterpolateOtherwise) {
    ASSERT_NO_FATAL_FAILURE(Open(FormatX888()));
    D3DTLVERTEX a = Vertex(2.25f, 3.5f, 0.5f, 0xFF0A1E32u);
    D3DTLVERTEX b = Vertex(29.0f, 21.75f, 0.5f, 0xFFF0C8A0u);
    for (DWORD shade : {D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
        ClearTo(0);
        SetState(D3DRENDERSTATE_SHADEMODE, shade);
        ASSERT_EQ(Draw(D3DPT_LINELIST, {a, b}), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        std::vector<OraclePixel> line = OracleLine(a, b);
        // The line is wider than it is tall, so it has one pixel per column; column 29, where it
        // ends, is not drawn. The fixed count also keeps the loop below from passing on an empty
        // line.
        ASSERT_EQ(line.size(), 26u);  // columns 3 to 28
        for (const OraclePixel& p : line) {
            uint32_t actual = pixels[p.y * kSize + p.x];
            if (shade == D3DSHADE_FLAT) {
                ASSERT_EQ(actual, 0x0A1E32u);
            } else {
                // p.t is the fraction of the way from a to b, and the constants are their channels
                // in decimal: t = 0.5 gives (125, 115, 105).
                ExpectNear(
                    actual,
                    Argb(0, 10 + p.t * (240 - 10), 30 + p.t * (200 - 30), 50 + p.t * (160 - 50)),
                    "t " + std::to_string(p.t));
            }
        }
    }
}

}  // namespace
