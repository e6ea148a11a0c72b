// Coverage of the rasterizer against the test's own model of the fill rule and the line rule:
// tilings that must cover every pixel exactly once, random triangles and lines, snapping
// ties, the scissor, and the primitives a draw refuses or skips.
#include <cmath>
#include <limits>
#include <random>

#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

constexpr DWORD kSize = 48;

class CoverageTest : public D3DTest {
  protected:
    void SetUp() override {
        D3DTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, FormatX888()));
        // Count coverage: every covered pixel adds 1 to blue.
        SetState(D3DRENDERSTATE_ZENABLE, 0);
        SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        SetState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
        SetState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
        SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        ClearTo(0);
    }

    std::vector<int> Counts() {
        std::vector<int> counts;
        for (uint32_t raw : Target()) {
            counts.push_back(static_cast<int>(raw & 0xFF));
        }
        return counts;
    }

    // Coverage counts the oracle expects for a triangle list.
    static std::vector<int> Expected(const std::vector<D3DTLVERTEX>& list) {
        std::vector<int> counts(kSize * kSize, 0);
        for (size_t i = 0; i + 2 < list.size(); i += 3) {
            OracleTriangle t = MakeOracleTriangle(list[i], list[i + 1], list[i + 2]);
            for (int y = 0; y < static_cast<int>(kSize); ++y) {
                for (int x = 0; x < static_cast<int>(kSize); ++x) {
                    counts[y * kSize + x] += OracleCovers(t, x, y) ? 1 : 0;
                }
            }
        }
        return counts;
    }
};

D3DTLVERTEX Counter(float x, float y) {
    return Vertex(x, y, 0.5f, 0xFF000001u);
}

TEST_F(CoverageTest, TwoTrianglesSharingAnEdgeCoverEveryPixelOnce) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
    for (int round = 0; round < 12; ++round) {
        ClearTo(0);
        // A convex quadrilateral with sub-pixel corners, some on 1/32 steps (snapping ties).
        float step = round % 2 == 0 ? 1.0f / 32.0f : 1.0f / 7.0f;
        auto q = [&](float x, float y) {
            return Counter(std::round((x + jitter(random)) / step) * step,
                           std::round((y + jitter(random)) / step) * step);
        };
        D3DTLVERTEX a = q(6, 6), b = q(40, 5), c = q(42, 41), d = q(5, 40);
        std::vector<D3DTLVERTEX> list = {a, b, c, a, c, d};
        if (round % 3 == 1) {
            list = {a, b, c, c, d, a};  // opposite winding of the second triangle
        }
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, list), D3D_OK);
        std::vector<int> expected = Expected(list);
        std::vector<int> counts = Counts();
        int inside = 0;
        for (size_t i = 0; i < counts.size(); ++i) {
            ASSERT_LE(expected[i], 1) << "the model covers pixel " << i << " twice";
            ASSERT_EQ(counts[i], expected[i])
                << "round " << round << " pixel " << i % kSize << "," << i / kSize;
            inside += counts[i];
        }
        EXPECT_GT(inside, 700);
    }
}

TEST_F(CoverageTest, FanAroundAPointCoversEveryPixelOnce) {
    const float pi = 3.14159265f;
    for (float cx : {24.0f, 23.53125f}) {  // on a pixel centre, and off it
        ClearTo(0);
        std::vector<D3DTLVERTEX> fan = {Counter(cx, 24.0f)};
        std::vector<D3DTLVERTEX> list;
        const int n = 11;
        for (int k = 0; k <= n; ++k) {
            float angle = 2.0f * pi * static_cast<float>(k % n) / n;
            float radius = 18.0f + static_cast<float>(k % 3);
            fan.push_back(Counter(cx + radius * std::cos(angle), 24.0f + radius * std::sin(angle)));
        }
        for (size_t k = 1; k + 1 < fan.size(); ++k) {
            list.insert(list.end(), {fan[0], fan[k], fan[k + 1]});
        }
        ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, fan), D3D_OK);
        std::vector<int> expected = Expected(list);
        std::vector<int> counts = Counts();
        for (size_t i = 0; i < counts.size(); ++i) {
            ASSERT_LE(expected[i], 1);
            ASSERT_EQ(counts[i], expected[i]) << "pixel " << i % kSize << "," << i / kSize;
        }
        // The centre pixel belongs to exactly one triangle of the fan.
        EXPECT_EQ(counts[24 * kSize + 24], 1);
    }
}

TEST_F(CoverageTest, GridOfQuadsCoversItsRectangleExactlyOnce) {
    // Inner grid points jitter; the outer border is the rectangle [3.3, 44.7) x [2.5, 45.25),
    // so the covered pixels are exactly columns 4..44 and rows 3..45 (a centre on the top
    // edge counts, one on the bottom edge does not).
    std::mt19937 random(11);
    std::uniform_real_distribution<float> jitter(-1.2f, 1.2f);
    const int n = 6;
    const float left = 3.3f, right = 44.7f, top = 2.5f, bottom = 45.0f;
    std::vector<D3DTLVERTEX> points;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            float x = left + (right - left) * i / n;
            float y = top + (bottom - top) * j / n;
            if (i > 0 && i < n) {
                x += jitter(random);
            }
            if (j > 0 && j < n) {
                y += jitter(random);
            }
            points.push_back(Counter(x, y));
        }
    }
    std::vector<WORD> indices;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            WORD a = static_cast<WORD>(j * (n + 1) + i), b = a + 1;
            WORD c = static_cast<WORD>(a + n + 1), d = c + 1;
            if ((i + j) % 2 == 0) {
                indices.insert(indices.end(), {a, b, d, a, d, c});
            } else {
                indices.insert(indices.end(), {a, b, c, b, d, c});
            }
        }
    }
    ASSERT_EQ(DrawIndexed(D3DPT_TRIANGLELIST, points, indices), D3D_OK);
    std::vector<int> counts = Counts();
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            int expected = (x >= 4 && x <= 44 && y >= 3 && y <= 44) ? 1 : 0;
            ASSERT_EQ(counts[y * kSize + x], expected) << x << "," << y;
        }
    }
}

TEST_F(CoverageTest, StripsAndFansShareEdgesWithoutGapsOrOverlaps) {
    // A strip zig-zagging across the target: every pixel of its band is covered once.
    std::vector<D3DTLVERTEX> strip;
    for (int k = 0; k <= 10; ++k) {
        float x = 2.0f + 4.3f * k;
        strip.push_back(Counter(x, k % 2 == 0 ? 6.25f : 6.0f + 0.37f * k));
        strip.push_back(Counter(x + 0.7f, 40.5f));
    }
    std::vector<D3DTLVERTEX> list;
    for (size_t k = 0; k + 2 < strip.size(); ++k) {
        list.insert(list.end(), {strip[k], strip[k + 1], strip[k + 2]});
    }
    ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, strip), D3D_OK);
    std::vector<int> expected = Expected(list);
    std::vector<int> counts = Counts();
    for (size_t i = 0; i < counts.size(); ++i) {
        ASSERT_EQ(counts[i], expected[i]) << i % kSize << "," << i / kSize;
        ASSERT_LE(counts[i], 1);
    }
}

TEST_F(CoverageTest, RandomTrianglesMatchTheFillRule) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> coordinate(-40, 48 * 32 + 40);  // in 1/32 pixel
    for (int round = 0; round < 150; ++round) {
        ClearTo(0);
        std::vector<D3DTLVERTEX> list;
        for (int k = 0; k < 3; ++k) {
            // Every fourth triangle has its vertices on pixel centres.
            float scale = round % 4 == 0 ? 32.0f : 1.0f;
            float x = std::round(coordinate(random) / scale) * scale / 32.0f;
            float y = std::round(coordinate(random) / scale) * scale / 32.0f;
            list.push_back(Counter(x, y));
        }
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, list), D3D_OK);
        std::vector<int> expected = Expected(list);
        std::vector<int> counts = Counts();
        for (size_t i = 0; i < counts.size(); ++i) {
            ASSERT_EQ(counts[i], expected[i])
                << "round " << round << " pixel " << i % kSize << "," << i / kSize;
        }
    }
}

TEST_F(CoverageTest, SnappingRoundsHalvesToEven) {
    // Left edge at x = 2 + 1/32: x * 16 = 32.5 snaps to 32, so the edge passes through the
    // centres of column 2 and, being a left edge, covers them. Rounding halves up would put
    // it at 2.0625 and leave column 2 empty. At 3 + 1/32 (48.5 -> 48) column 3 is covered;
    // at 2 + 3/32 (33.5 -> 34) column 2 is not.
    struct Case {
        float left;
        int firstColumn;
    };
    for (const Case& c : {Case{2.03125f, 2}, Case{3.03125f, 3}, Case{2.09375f, 3}}) {
        ClearTo(0);
        ASSERT_EQ(Draw(D3DPT_TRIANGLEFAN, {Counter(c.left, 4.5f), Counter(20.5f, 4.5f),
                                           Counter(20.5f, 20.5f), Counter(c.left, 20.5f)}),
                  D3D_OK);
        std::vector<int> counts = Counts();
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(counts[10 * kSize + x], x >= c.firstColumn ? 1 : 0)
                << "left " << c.left << " column " << x;
        }
    }
}

TEST_F(CoverageTest, DrawsStayInsideTheViewport) {
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 5, 7, 20, 11, -1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 1.0f};
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    // A triangle much larger than the target, a line across it.
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {Counter(-1000.0f, -1000.0f), Counter(3000.0f, -10.0f),
                                        Counter(-10.0f, 3000.0f)}),
              D3D_OK);
    ASSERT_EQ(Draw(D3DPT_LINELIST, {Counter(-50.0f, 12.0f), Counter(200.0f, 12.0f)}), D3D_OK);
    std::vector<int> counts = Counts();
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            bool in = x >= 5 && x < 25 && y >= 7 && y < 18;
            int expected = in ? (y == 12 ? 2 : 1) : 0;
            ASSERT_EQ(counts[y * kSize + x], expected) << x << "," << y;
        }
    }
}

TEST_F(CoverageTest, RandomLinesMatchTheLineRule) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(0, 47 * 16);  // in 1/16 pixel
    for (int round = 0; round < 200; ++round) {
        ClearTo(0);
        D3DTLVERTEX a = Counter(coordinate(random) / 16.0f, coordinate(random) / 16.0f);
        D3DTLVERTEX b = Counter(coordinate(random) / 16.0f, coordinate(random) / 16.0f);
        if (round % 5 == 0) {
            b.sy = a.sy + (b.sx - a.sx);  // exact diagonals
        }
        if (round % 7 == 0) {
            b.sy = a.sy;  // horizontal
        }
        ASSERT_EQ(Draw(D3DPT_LINELIST, {a, b}), D3D_OK);
        std::vector<int> expected(kSize * kSize, 0);
        for (const OraclePixel& p : OracleLine(a, b)) {
            if (p.x >= 0 && p.y >= 0 && p.x < static_cast<int>(kSize) &&
                p.y < static_cast<int>(kSize)) {
                expected[p.y * kSize + p.x] += 1;
            }
        }
        std::vector<int> counts = Counts();
        for (size_t i = 0; i < counts.size(); ++i) {
            ASSERT_EQ(counts[i], expected[i])
                << "round " << round << " (" << a.sx << "," << a.sy << ")-(" << b.sx << "," << b.sy
                << ") pixel " << i % kSize << "," << i / kSize;
        }
    }
}

TEST_F(CoverageTest, LinesLeaveOutTheirLastPixelSoStripsJoinOnce) {
    // A closed strip through pixel centres: each corner pixel is drawn once (by the segment
    // that starts there).
    std::vector<D3DTLVERTEX> strip = {Counter(5, 5), Counter(30, 5), Counter(30, 30),
                                      Counter(5, 30), Counter(5, 5)};
    ASSERT_EQ(Draw(D3DPT_LINESTRIP, strip), D3D_OK);
    std::vector<int> counts = Counts();
    int total = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            bool onSquare = ((y == 5 || y == 30) && x >= 5 && x <= 30) ||
                            ((x == 5 || x == 30) && y >= 5 && y <= 30);
            ASSERT_EQ(counts[y * kSize + x], onSquare ? 1 : 0) << x << "," << y;
            total += counts[y * kSize + x];
        }
    }
    EXPECT_EQ(total, 100);
    // A line list of the same points (pairs) leaves (30, 5) out: that end is nobody's start.
    ClearTo(0);
    ASSERT_EQ(Draw(D3DPT_LINELIST, {Counter(5, 5), Counter(30, 5)}), D3D_OK);
    counts = Counts();
    EXPECT_EQ(counts[5 * kSize + 5], 1);
    EXPECT_EQ(counts[5 * kSize + 29], 1);
    EXPECT_EQ(counts[5 * kSize + 30], 0);
}

TEST_F(CoverageTest, ListsIgnoreLeftoverVerticesAndStripsCountFromTheirLength) {
    struct Case {
        D3DPRIMITIVETYPE type;
        int vertices;
        int expectedPrimitives;
    };
    // Triangles are disjoint columns so that each one's pixels can be counted.
    auto column = [](int k) -> std::vector<D3DTLVERTEX> {
        float x = 2.0f + 5.0f * k;
        return {Counter(x, 2), Counter(x + 4, 2), Counter(x, 40)};
    };
    for (const Case& c : {Case{D3DPT_TRIANGLELIST, 7, 2}, Case{D3DPT_TRIANGLELIST, 2, 0},
                          Case{D3DPT_LINELIST, 5, 2}, Case{D3DPT_LINESTRIP, 1, 0}}) {
        ClearTo(0);
        std::vector<D3DTLVERTEX> vertices;
        for (int k = 0; static_cast<int>(vertices.size()) < c.vertices; ++k) {
            for (const D3DTLVERTEX& v : column(k)) {
                if (static_cast<int>(vertices.size()) < c.vertices) {
                    vertices.push_back(v);
                }
            }
        }
        if (c.type == D3DPT_LINELIST || c.type == D3DPT_LINESTRIP) {
            // Horizontal segments of 10 pixels: (2, y) to (12, y), y = 3, 9, 15, ...
            vertices.clear();
            for (int k = 0; k < c.vertices; ++k) {
                vertices.push_back(Counter(k % 2 == 0 ? 2.0f : 12.0f, 3.0f + 6.0f * (k / 2)));
            }
        }
        ASSERT_EQ(Draw(c.type, vertices), D3D_OK);
        std::vector<int> counts = Counts();
        int covered = 0;
        for (int value : counts) {
            covered += value;
        }
        if (c.expectedPrimitives == 0) {
            EXPECT_EQ(covered, 0);
        } else if (c.type == D3DPT_TRIANGLELIST) {
            std::vector<D3DTLVERTEX> used(vertices.begin(), vertices.begin() + 6);
            std::vector<int> expected = Expected(used);
            EXPECT_EQ(counts, expected);
        } else {
            // Two lines of 10 pixels each (vertex 4 is left over).
            EXPECT_EQ(covered, 20);
        }
    }
}

TEST_F(CoverageTest, AnIndexBeyondTheVerticesFailsTheWholeDraw) {
    std::vector<D3DTLVERTEX> vertices = {Counter(2, 2), Counter(20, 2), Counter(2, 20)};
    EXPECT_EQ(DrawIndexed(D3DPT_TRIANGLELIST, vertices, {0, 1, 2, 0, 1, 3}), DDERR_INVALIDPARAMS);
    EXPECT_EQ(DrawIndexed(D3DPT_LINESTRIP, vertices, {0, 1, 2, 65535}), DDERR_INVALIDPARAMS);
    for (int value : Counts()) {
        ASSERT_EQ(value, 0);
    }
    // The same draw with valid indices draws.
    EXPECT_EQ(DrawIndexed(D3DPT_TRIANGLELIST, vertices, {0, 1, 2}), D3D_OK);
    std::vector<int> counts = Counts();
    EXPECT_EQ(counts[5 * kSize + 5], 1);
}

TEST_F(CoverageTest, APrimitiveWithANonFiniteOrFarVertexIsSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every case: a bad triangle in the left half, a good one in the right half.
    struct Case {
        const char* what;
        D3DTLVERTEX bad;
    };
    const Case cases[] = {
        {"NaN x", Vertex(nan, 5.0f, 0.5f, 0xFF000001u)},
        {"infinite y", Vertex(5.0f, inf, 0.5f, 0xFF000001u)},
        {"NaN z", Vertex(5.0f, 5.0f, nan, 0xFF000001u)},
        {"beyond the guard band", Vertex(-1.0e9f, 5.0f, 0.5f, 0xFF000001u)},
    };
    for (const Case& c : cases) {
        ClearTo(0);
        std::vector<D3DTLVERTEX> list = {c.bad,          Counter(20, 2), Counter(2, 40),
                                         Counter(26, 2), Counter(46, 2), Counter(26, 40)};
        ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, list), D3D_OK) << c.what;
        std::vector<int> counts = Counts();
        EXPECT_EQ(counts[10 * kSize + 5], 0) << c.what;
        EXPECT_EQ(counts[10 * kSize + 30], 1) << c.what;
    }
    // Texture coordinates only count when a texture is sampled.
    ClearTo(0);
    D3DTLVERTEX odd = Counter(2, 2);
    odd.tu = nan;
    odd.rhw = nan;
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST, {odd, Counter(20, 2), Counter(2, 40)}), D3D_OK);
    EXPECT_EQ(Counts()[10 * kSize + 5], 1);
}

}  // namespace
