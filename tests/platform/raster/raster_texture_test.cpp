// Texturing: texel centres, perspective, address modes, bilinear weights, mip-level
// selection on a receding plane, colour keys and the alpha test with textures, every texture
// format of the default display, stage 0 operations, and the driver's keyed start-up draw.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

// The side of the square render target that TextureTest opens. Pixels read back are indexed as y *
// kSize + x, and the expected mappings below divide by the same 32, so a new size needs those
// literals changed too.
constexpr DWORD kSize = 32;

// Writes raw texel values into one level (4-bit: first pixel in the low nibble).
void FillLevel(IDirectDrawSurface4* level, const std::vector<uint32_t>& raw) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(level->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    // The raw vector holds one value per texel, row by row without padding, so its length has to
    // match the level's real size. A wrong mip size stops here instead of reading past the vector.
    ASSERT_EQ(raw.size(), static_cast<size_t>(d.dwWidth) * d.dwHeight);
    DWORD bits = d.ddpfPixelFormat.dwRGBBitCount;
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        // Rows are stepped by the pitch the lock reports, which may be larger than the width in
        // bytes. The source index uses the plain width, because the vector has no padding.
        uint8_t* row = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch;
        for (DWORD x = 0; x < d.dwWidth; ++x) {
            uint32_t v = raw[y * d.dwWidth + x];
            if (bits == 4) {
                // Two texels share a byte, so each write keeps the other nibble. Writing 0x7 at x
                // = 0 and 0xE at x = 1 leaves 0xE7 in the byte.
                row[x / 2] = static_cast<uint8_t>((x % 2 == 0) ? ((row[x / 2] & 0xF0) | (v & 0x0F))
                                                               : ((row[x / 2] & 0x0F) | (v << 4)));
            } else {
                // Copies only the low bytes of the value, which relies on little-endian order: a
                // 16-bit texel takes the lower two bytes and the upper half of v is dropped.
                std::memcpy(row + x * (bits / 8), &v, bits / 8);
            }
        }
    }
    ASSERT_EQ(level->Unlock(nullptr), DD_OK);
}

// The texel a mode gives for an integer texel coordinate; -1 for the border.
int AddressOf(DWORD mode, int t, int size) {
    switch (mode) {
        case D3DTADDRESS_WRAP:
            // The remainder of a negative number is negative in C++, hence the second step. With
            // size 4, t = -3 gives -3, then 1 after adding 4; the last remainder brings values
            // that were already positive back into range.
            return ((t % size) + size) % size;
        case D3DTADDRESS_MIRROR: {
            // Mirroring repeats after two texture widths, the second one running backwards. With
            // size 4, t = 5 stays 5 in the period of 8 and maps to 8 - 1 - 5 = 2, while t = -1
            // becomes 7 and maps to texel 0.
            int period = ((t % (2 * size)) + 2 * size) % (2 * size);
            return period < size ? period : 2 * size - 1 - period;
        }
        case D3DTADDRESS_CLAMP:
            return std::min(std::max(t, 0), size - 1);
        default:
            // Any mode not named above is treated as border. The -1 is not an index, so a caller
            // that can pass such a mode has to test for it before looking up a texel.
            return (t < 0 || t >= size) ? -1 : t;
    }
}

// True within the margin on either side of an integer, so 2.995 and 3.005 both count at 0.01. The
// tests use it to skip samples where a tiny rounding difference would pick another texel or level.
bool NearInteger(double v, double margin) {
    return std::fabs(v - std::round(v)) < margin;
}

// Fixture for one texture on stage 0 drawn to a 32 x 32 target. Bind creates the texture and puts
// it on the device, FillLevel writes its texels, Quad draws it, and the test compares the pixels
// read back. TearDown releases whatever the test still holds.
class TextureTest : public D3DTest {
  protected:
    void SetUp() override {
        D3DTest::SetUp();
        // A fatal assertion inside a helper only returns from that helper. The wrapper stops SetUp
        // as well, so the state calls below do not run without a device.
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, Format8888()));
        SetState(D3DRENDERSTATE_ZENABLE, 0);
        // Passing the first argument through unchanged lets the tests compare pixels with texels
        // exactly, with no diffuse colour mixed in. Tests of other operations override these two
        // states.
        SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        ClearTo(0);
    }
    void TearDown() override {
        // The pointers are null when a test stopped before creating a texture or has already
        // released it. The texture is taken off the device before its release, and the base class
        // goes last because this still needs the device.
        if (texture_ != nullptr) {
            device_->SetTexture(0, nullptr);
            texture_->Release();
            texture_ = nullptr;
        }
        if (surface_ != nullptr) {
            surface_->Release();
            surface_ = nullptr;
        }
        D3DTest::TearDown();
    }

    // Creates the texture, keeps both of its interfaces for TearDown and selects it on stage 0.
    // Call it once per test, since the members hold a single texture. Texels can be written
    // afterwards, as the texture stays bound.
    void Bind(DWORD width, DWORD height, const DDPIXELFORMAT& format, DWORD levels = 1) {
        surface_ = MakeTexture(width, height, format, levels, &texture_);
        ASSERT_NE(surface_, nullptr);
        ASSERT_EQ(device_->SetTexture(0, texture_), D3D_OK);
    }

    // A screen-aligned quad from (x0, y0) to (x1, y1) with texture coordinates (u0, v0) to
    // (u1, v1), all vertices at one 1/w.
    HRESULT Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                 float rhw = 1.0f, uint32_t colour = 0xFFFFFFFFu, float z = 0.5f) {
        // The strip order is top left, top right, bottom left, bottom right, which makes two
        // triangles sharing a diagonal. With the same 1/w at all four corners the perspective
        // division cancels out, so u and v stay linear across the quad.
        return Draw(
            D3DPT_TRIANGLESTRIP,
            {Vertex(x0, y0, z, colour, u0, v0, rhw), Vertex(x1, y0, z, colour, u1, v0, rhw),
             Vertex(x0, y1, z, colour, u0, v1, rhw), Vertex(x1, y1, z, colour, u1, v1, rhw)});
    }

    IDirectDrawSurface4* surface_ = nullptr;
    IDirect3DTexture2* texture_ = nullptr;
};

// Red encodes the column and green the row, so a wrong pixel shows which texel was fetched. Texel
// (2, 3) is 0xFF3C5A37: 60, 90 and 55. Coordinates up to 8 fit; at 9 the product 270 would spill
// into the next channel.
uint32_t Pattern8x8(int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 30) << 16 | static_cast<uint32_t>(y * 30) << 8 |
           static_cast<uint32_t>((x + y) * 10 + 5);
}

// A side x side texture of distinct texels.
std::vector<uint32_t> Pattern(int side) {
    // Rows are appended top to bottom, the order FillLevel expects, so texel (x, y) sits at y *
    // side + x.
    std::vector<uint32_t> texels;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            texels.push_back(Pattern8x8(x, y));
        }
    }
    return texels;
}

TEST_F(TextureTest, PixelCentresOnTexelCentresGiveTheTexelsExactly) {
    ASSERT_NO_FATAL_FAILURE(Bind(8, 8, Format8888()));
    FillLevel(surface_, Pattern(8));
    // Pixel i's centre is at u = (i + 0.5) / 8: one texel per pixel, w = 2 everywhere.
    for (DWORD filter : {D3DTFG_POINT, D3DTFG_LINEAR}) {
        ClearTo(0);
        // Linear filtering has to give the same exact result as point sampling here: on a texel
        // centre one texel has the full weight and its neighbours have none.
        SetStage(D3DTSS_MAGFILTER, filter);
        SetStage(D3DTSS_MINFILTER, filter);
        // Pixel centres lie at integer coordinates, so starting the quad at -0.5 puts the centre
        // of pixel 0 half a pixel inside it. The 1/w of 0.5 must cancel in the division; a missing
        // division would halve the coordinates.
        ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1, 0.5f), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(pixels[y * kSize + x], Pattern8x8(x, y))
                    << filter << " " << x << "," << y;
            }
        }
        // The quad ends at 7.5, so pixel (8, 8) must keep the clear colour. This catches a fill
        // that covers one row and column too many.
        EXPECT_EQ(pixels[8 * kSize + 8], 0u);
    }
}

// A texture written again and again (as the overlay's glyphs are, every frame) keeps its
// decoding only while its texels stay the same: every draw shows the texels last written,
// whether a rewrite repeats the content or changes one texel after several repeats.
TEST_F(TextureTest, ATextureWrittenAgainShowsItsLatestTexels) {
    ASSERT_NO_FATAL_FAILURE(Bind(8, 8, Format8888()));
    const std::vector<uint32_t> a = Pattern(8);
    std::vector<uint32_t> b = a;
    // Index 9 is texel (1, 1), whose red goes from 0x1E to 0x1F. A change this small is missed by
    // anything that compares only part of the texels or a coarse summary of them.
    b[9] ^= 0x00010000u;  // one texel, one red step
    std::vector<uint32_t> c = b;
    c[63] ^= 0x00000001u;  // the last texel, one blue step
    // The order covers repeats, a change after several repeats, a return to older content, and two
    // contents that differ only in the last texel. Pointers are stored so that a repeat is the
    // same vector written again.
    const std::vector<const std::vector<uint32_t>*> writes = {&a, &a, &a, &a, &b, &b,
                                                              &a, &c, &c, &b, &b};
    for (size_t round = 0; round < writes.size(); ++round) {
        const std::vector<uint32_t>& texels = *writes[round];
        // The texture is not selected again after the write. It is still bound from Bind, so the
        // draw itself has to notice that the content changed.
        FillLevel(surface_, texels);
        ClearTo(0);
        ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1, 0.5f), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(pixels[y * kSize + x], texels[y * 8 + x])
                    << "write " << round << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(TextureTest, PerspectiveDividesTextureCoordinatesAndAffineDoesNot) {
    ASSERT_NO_FATAL_FAILURE(Bind(8, 8, Format8888()));
    FillLevel(surface_, Pattern(8));
    // The four corners have different 1/w values, from 1.0 down to 0.2, so perspective and affine
    // mapping give clearly different coordinates inside the quad.
    std::vector<D3DTLVERTEX> corners = {Vertex(2.3f, 1.7f, 0.5f, 0xFFFFFFFFu, 0, 0, 1.0f),
                                        Vertex(29.6f, 3.1f, 0.5f, 0xFFFFFFFFu, 1, 0, 0.8f),
                                        Vertex(1.4f, 30.2f, 0.5f, 0xFFFFFFFFu, 0, 1, 0.3f),
                                        Vertex(30.5f, 29.0f, 0.5f, 0xFFFFFFFFu, 1, 1, 0.2f)};
    std::vector<uint32_t> images[2];
    // The loop value is also the index into images: 1 holds the perspective result and 0 the
    // affine one.
    for (DWORD perspective : {1u, 0u}) {
        ClearTo(0);
        SetState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, perspective);
        ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, corners), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        int checked = 0;
        // These are the two triangles of the strip. Each is interpolated from its own three
        // corners, because the mapping is not one plane over the whole quad.
        for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{1, 2, 3}}) {
            OracleTriangle t =
                MakeOracleTriangle(corners[tri[0]], corners[tri[1]], corners[tri[2]]);
            for (int y = 0; y < static_cast<int>(kSize); ++y) {
                for (int x = 0; x < static_cast<int>(kSize); ++x) {
                    if (!OracleCovers(t, x, y)) {
                        continue;
                    }
                    double w[3];
                    OracleWeights(t, x, y, w);
                    double u = 0, v = 0, q = 0;
                    for (int k = 0; k < 3; ++k) {
                        const D3DTLVERTEX& c = corners[tri[k]];
                        // With perspective each corner counts by its 1/w as well, and dividing by
                        // the summed weights gives the true coordinate. Halfway between corners 0
                        // and 2, v is 0.5 * 0.3 / (0.5 * 1.0 + 0.5 * 0.3), about 0.23, where the
                        // affine mapping gives 0.5.
                        double weight = perspective != 0 ? w[k] * c.rhw : w[k];
                        u += weight * c.tu;
                        v += weight * c.tv;
                        q += weight;
                    }
                    u /= q;
                    v /= q;
                    if (NearInteger(u * 8, 0.01) || NearInteger(v * 8, 0.01)) {
                        continue;  // on a texel boundary float and double may disagree
                    }
                    // The floor picks the texel that contains the sample. Wrapping then keeps the
                    // index in 0 to 7, even if a coordinate rounds to just outside the texture.
                    int tx = AddressOf(D3DTADDRESS_WRAP, static_cast<int>(std::floor(u * 8)), 8);
                    int ty = AddressOf(D3DTADDRESS_WRAP, static_cast<int>(std::floor(v * 8)), 8);
                    ASSERT_EQ(pixels[y * kSize + x], Pattern8x8(tx, ty))
                        << "perspective " << perspective << " at " << x << "," << y;
                    ++checked;
                }
            }
        }
        // Uncovered pixels and those near a texel boundary are skipped, so this makes sure that a
        // good part of the 1024 pixels was really compared.
        EXPECT_GT(checked, 500);
        images[perspective] = pixels;
    }
    // If both settings drew the same image, the corners would not tell the two modes apart.
    EXPECT_NE(images[0], images[1]);
}

TEST_F(TextureTest, EachAddressModeMapsCoordinatesOutsideTheTexture) {
    ASSERT_NO_FATAL_FAILURE(Bind(4, 4, Format8888()));
    FillLevel(surface_, Pattern(4));
    const uint32_t border = 0xFF123456u;
    // The border colour is not one that Pattern8x8 produces for this texture, so a border pixel
    // cannot be mistaken for a texel.
    SetStage(D3DTSS_BORDERCOLOR, border);
    for (DWORD mode :
         {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER}) {
        ClearTo(0);
        SetStage(D3DTSS_ADDRESS, mode);
        // u, v from -1.5 to 2.5 over 32 pixels: half a texel per pixel (magnified).
        ASSERT_EQ(Quad(-0.5f, -0.5f, 31.5f, 31.5f, -1.5f, -1.5f, 2.5f, 2.5f), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            for (int x = 0; x < static_cast<int>(kSize); ++x) {
                // The same mapping as the quad, taken at the pixel centre. Pixel 0 gives u =
                // -1.4375, or -5.75 in texels, which floors to -6: texel 2 for wrap and mirror, 0
                // for clamp, the border otherwise. Samples fall a quarter texel from a boundary,
                // so rounding cannot change the texel.
                double u = -1.5 + 4.0 * (x + 0.5) / 32.0;
                double v = -1.5 + 4.0 * (y + 0.5) / 32.0;
                // The floor has to come before the cast. A plain cast rounds towards zero and
                // would put -0.25 in texel 0 instead of -1.
                int tx = AddressOf(mode, static_cast<int>(std::floor(u * 4)), 4);
                int ty = AddressOf(mode, static_cast<int>(std::floor(v * 4)), 4);
                // One coordinate outside is enough for the border colour, even when the other lies
                // within the texture.
                uint32_t expected = (tx < 0 || ty < 0) ? border : Pattern8x8(tx, ty);
                ASSERT_EQ(pixels[y * kSize + x], expected)
                    << "mode " << mode << " " << x << "," << y;
            }
        }
    }
}

TEST_F(TextureTest, BilinearWeightsOnATwoByTwoTexture) {
    ASSERT_NO_FATAL_FAILURE(Bind(2, 2, Format8888()));
    // The four texels differ in alpha as well as in colour, so the weights are checked on all four
    // channels.
    const uint32_t c[4] = {0xFFFF0000u, 0x8000FF00u, 0x400000FFu, 0x00FFFFFFu};
    FillLevel(surface_, {c[0], c[1], c[2], c[3]});
    SetStage(D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    SetStage(D3DTSS_MINFILTER, D3DTFN_LINEAR);
    for (DWORD mode : {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}) {
        ClearTo(0);
        SetStage(D3DTSS_ADDRESS, mode);
        ASSERT_EQ(Quad(-0.5f, -0.5f, 31.5f, 31.5f, 0, 0, 1, 1), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            for (int x = 0; x < static_cast<int>(kSize); ++x) {
                // Subtracting half a texel puts whole numbers on texel centres, so the floor names
                // the left or upper neighbour and the fraction is the weight of the other one.
                // Pixel 0 gives s = -0.46875: neighbours -1 and 0, with fx = 0.53125.
                double s = (x + 0.5) / 32.0 * 2 - 0.5, t = (y + 0.5) / 32.0 * 2 - 0.5;
                int x0 = static_cast<int>(std::floor(s)), y0 = static_cast<int>(std::floor(t));
                double fx = s - x0, fy = t - y0;
                uint32_t expected = 0;
                for (int shift : {0, 8, 16, 24}) {
                    double sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        // Bit 0 of k selects the right neighbour and bit 1 the lower one. Each
                        // neighbour goes through the address mode on its own: at pixel 0, index -1
                        // becomes texel 0 when clamping but texel 1 when wrapping, so the edges
                        // blend differently.
                        int tx = AddressOf(mode, x0 + (k & 1), 2);
                        int ty = AddressOf(mode, y0 + (k >> 1), 2);
                        double weight = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
                        sum += weight * Channel(c[ty * 2 + tx], shift);
                    }
                    expected |= static_cast<uint32_t>(std::floor(sum)) << shift;
                }
                // One step per channel is allowed, because the expected value is cut down to an
                // integer and the weights may be held at another precision than these doubles.
                ASSERT_LE(MaxChannelDifference(pixels[y * kSize + x], expected), 1)
                    << "mode " << mode << " at " << x << "," << y << std::hex << " "
                    << pixels[y * kSize + x] << " " << expected;
            }
        }
    }
}

TEST_F(TextureTest, MipLevelsFollowTheFootprintOnARecedingPlane) {
    const int levels = 7;  // 64 x 64 down to 1 x 1
    ASSERT_NO_FATAL_FAILURE(Bind(64, 64, Format8888(), levels));
    uint32_t colours[levels];
    for (int k = 0; k < levels; ++k) {
        // Each level has a single flat colour, so a pixel tells which level it came from, whatever
        // its texture coordinates are. Between neighbouring levels red rises by 40, green falls by
        // 40 and blue rises by 20, which also makes blends of two levels readable.
        colours[k] = 0xFF000000u | static_cast<uint32_t>(k * 40) << 16 |
                     static_cast<uint32_t>(240 - k * 40) << 8 | static_cast<uint32_t>(k * 20);
        int side = 64 >> k;
        FillLevel(Level(surface_, k), std::vector<uint32_t>(side * side, colours[k]));
    }
    // A floor: the top edge far away (1/w 0.04), the bottom edge near (1/w 1); u repeats 2
    // times across, v 6 times towards the horizon.
    std::vector<D3DTLVERTEX> corners = {Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0, 0, 0.04f),
                                        Vertex(32, 0, 0.5f, 0xFFFFFFFFu, 2, 0, 0.04f),
                                        Vertex(0, 32, 0.5f, 0xFFFFFFFFu, 0, 6, 1.0f),
                                        Vertex(32, 32, 0.5f, 0xFFFFFFFFu, 2, 6, 1.0f)};
    // The mapping per pixel: u = U / Q with U, Q affine in screen space; derivatives from the
    // quotient rule, footprints in texels of level 0.
    auto lambdaAt = [&](int x, int y, double* uOut, double* vOut) {
        // The triangles are tried in strip order and the first that covers the pixel supplies the
        // gradients. The two planes differ, so the footprint has to come from the triangle that
        // was drawn there.
        const std::array<int, 3> tris[2] = {{0, 1, 2}, {1, 2, 3}};
        for (const auto& tri : tris) {
            OracleTriangle t =
                MakeOracleTriangle(corners[tri[0]], corners[tri[1]], corners[tri[2]]);
            if (!OracleCovers(t, x, y)) {
                continue;
            }
            // Evaluates u/w, v/w and 1/w at a pixel. These three are linear in screen space,
            // whereas u and v themselves are not.
            auto values = [&](int px, int py, double out[3]) {
                double w[3];
                OracleWeights(t, px, py, w);
                out[0] = out[1] = out[2] = 0;
                for (int k = 0; k < 3; ++k) {
                    const D3DTLVERTEX& c = corners[tri[k]];
                    out[0] += w[k] * c.tu * c.rhw;
                    out[1] += w[k] * c.tv * c.rhw;
                    out[2] += w[k] * c.rhw;
                }
            };
            double p[3], px1[3], py1[3];
            // The neighbouring pixel may lie outside the triangle. That does no harm, because the
            // planes continue beyond its edges with the same slope.
            values(x, y, p);
            values(x + 1, y, px1);  // planes: the difference is the gradient
            values(x, y + 1, py1);
            double u = p[0] / p[2], v = p[1] / p[2];
            // The derivative of U / Q is (U' - u * Q') / Q. Leaving out the u * Q' term would
            // ignore how depth changes across the pixel and give the wrong level away from the
            // corners.
            double dudx = ((px1[0] - p[0]) - u * (px1[2] - p[2])) / p[2];
            double dvdx = ((px1[1] - p[1]) - v * (px1[2] - p[2])) / p[2];
            double dudy = ((py1[0] - p[0]) - u * (py1[2] - p[2])) / p[2];
            double dvdy = ((py1[1] - p[1]) - v * (py1[2] - p[2])) / p[2];
            // The lengths of one pixel step in x and in y, measured in level 0 texels. At the top
            // left corner they are 4 and 300.
            double fx = std::hypot(dudx * 64, dvdx * 64), fy = std::hypot(dudy * 64, dvdy * 64);
            *uOut = u;
            *vOut = v;
            // The longer step decides, and each doubling moves one level down: 1 texel gives 0, 8
            // give 3, and the 300 at the top left corner about 8.2, which is beyond the last
            // level.
            return std::log2(std::max(fx, fy));
        }
        // No triangle covers the pixel. The caller tests for NaN and skips it; the two outputs are
        // left as they were.
        return std::nan("");
    };
    for (DWORD mip : {D3DTFP_NONE, D3DTFP_POINT, D3DTFP_LINEAR}) {
        ClearTo(0);
        SetStage(D3DTSS_MIPFILTER, mip);
        ASSERT_EQ(Draw(D3DPT_TRIANGLESTRIP, corners), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        int checked = 0, maxLevelSeen = 0;
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            for (int x = 0; x < static_cast<int>(kSize); ++x) {
                double u = 0, v = 0;
                double lambda = lambdaAt(x, y, &u, &v);
                if (std::isnan(lambda)) {
                    continue;
                }
                uint32_t actual = pixels[y * kSize + x];
                std::string where = "mip " + std::to_string(mip) + " at " + std::to_string(x) +
                                    "," + std::to_string(y) + " lambda " + std::to_string(lambda);
                // Without mip filtering, or where the texture is magnified, only level 0 may be
                // shown.
                if (mip == D3DTFP_NONE || lambda <= 0) {
                    // Close to 0 the float and double results may disagree on whether the pixel is
                    // magnified, so it is not judged.
                    if (std::fabs(lambda) < 0.01) {
                        continue;
                    }
                    ASSERT_EQ(actual, colours[0]) << where;
                } else if (mip == D3DTFP_POINT) {
                    // The nearest level changes at halves, for instance from 1 to 2 at 1.5, so
                    // samples close to such a point are left out.
                    if (NearInteger(lambda - 0.5, 0.01)) {
                        continue;
                    }
                    // Rounds to the nearest level and stops at the smallest one: 2.4 gives level
                    // 2, 2.6 gives level 3, and 8.2 is held at level 6.
                    int level = std::min(static_cast<int>(std::floor(lambda + 0.5)), levels - 1);
                    maxLevelSeen = std::max(maxLevelSeen, level);
                    ASSERT_EQ(actual, colours[level]) << where;
                } else {
                    // Linear mip filtering blends the two levels around lambda by its fraction.
                    // For 2.25, red goes a quarter of the way from 80 to 120, giving 90, and green
                    // from 160 to 120, giving 150.
                    int lower = static_cast<int>(std::floor(lambda));
                    uint32_t expected = colours[levels - 1];
                    // From the last level on there is no next one to blend with, so the expected
                    // colour stays that of the last level. The test also keeps lower + 1 inside
                    // the array.
                    if (lower < levels - 1) {
                        double f = lambda - lower;
                        expected = 0;
                        for (int shift : {0, 8, 16, 24}) {
                            double a = Channel(colours[lower], shift);
                            double b = Channel(colours[lower + 1], shift);
                            expected |= static_cast<uint32_t>(std::floor(a + (b - a) * f)) << shift;
                        }
                    }
                    // The tolerance is wider than for a single bilinear sample, as both the level
                    // fraction and the blend can be rounded.
                    ASSERT_LE(MaxChannelDifference(actual, expected), 2) << where;
                }
                ++checked;
            }
        }
        // Guards against a run in which the skips above leave little to compare; the target has
        // 1024 pixels.
        EXPECT_GT(checked, 800);
        if (mip == D3DTFP_POINT) {
            EXPECT_EQ(maxLevelSeen, levels - 1);  // the far rows clamp to the last level
        }
    }
}

TEST_F(TextureTest, KeyedTexelsAreDiscardedWithoutWritingZ) {
    SetState(D3DRENDERSTATE_ZENABLE, 1);
    SetState(D3DRENDERSTATE_COLORKEYENABLE, 1);
    ASSERT_NO_FATAL_FAILURE(Bind(4, 4, Format565()));
    std::vector<uint32_t> raw;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // A checkerboard of pure red and pure blue in 5-6-5, so a key on either colour removes
            // half of the texels and leaves the other half to show that drawing still works.
            raw.push_back((x + y) % 2 == 0 ? 0xF800u : 0x001Fu);
        }
    }
    FillLevel(surface_, raw);
    // The 16-bit depth value for z = 0.25: 16383.75 plus 0.5, floored, is 16384.
    const uint32_t depth = static_cast<uint32_t>(std::floor(double{0.25f} * 65535.0 + 0.5));
    // Each texel covers 8 x 8 pixels; the sample at pixel (x, y) is texel (x / 8, y / 8).
    auto check = [&](const std::function<bool(int, int)>& keyed, const std::string& what) {
        // Clearing before each draw is what makes a discarded pixel visible: it must still have
        // colour 0 and the far depth 0xFFFF. The predicate names the texels expected to be
        // missing.
        ClearTo(0);
        ASSERT_EQ(Quad(-0.5f, -0.5f, 31.5f, 31.5f, 0, 0, 1, 1, 1.0f, 0xFFFFFFFFu, 0.25f), D3D_OK);
        std::vector<uint32_t> pixels = Target();
        std::vector<uint32_t> z = Depth();
        for (int y = 0; y < static_cast<int>(kSize); ++y) {
            for (int x = 0; x < static_cast<int>(kSize); ++x) {
                int tx = x / 8, ty = y / 8;
                uint32_t texel = ExpandRaw(raw[ty * 4 + tx], 0xF800, 0x07E0, 0x001F, 0);
                bool k = keyed(tx, ty);
                ASSERT_EQ(pixels[y * kSize + x], k ? 0u : texel) << what << " " << x << "," << y;
                ASSERT_EQ(z[y * kSize + x], k ? 0xFFFFu : depth) << what << " " << x << "," << y;
            }
        }
    };
    // The two fields are the low and high end of the key, both included, in the raw values of the
    // texture's format. Equal ends key a single value.
    DDCOLORKEY blue{0x001F, 0x001F};
    ASSERT_EQ(surface_->SetColorKey(DDCKEY_SRCBLT, &blue), DD_OK);
    check([&](int x, int y) { return raw[y * 4 + x] == 0x001F; }, "blue key");
    // A new key, a range, and new texels are all seen by the next draw.
    DDCOLORKEY red{0xF000, 0xFFFF};
    // This replaces the blue key, so blue texels must be drawn again. The range contains 0xF800
    // but not 0x001F.
    ASSERT_EQ(surface_->SetColorKey(DDCKEY_SRCBLT, &red), DD_OK);
    check([&](int x, int y) { return raw[y * 4 + x] == 0xF800; }, "red range");
    // Indices 0 and 5 are texels (0, 0) and (1, 1), both red until now. They turn blue without a
    // new key, so a stored result of the earlier key test would wrongly keep them hidden.
    raw[0] = 0x001F;
    raw[5] = 0x001F;
    FillLevel(surface_, raw);
    check([&](int x, int y) { return raw[y * 4 + x] == 0xF800; }, "rewritten");
    // With bilinear filtering the nearest texel's key decides.
    SetStage(D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    // Only depth is compared in this draw, because bilinear filtering mixes colours near texel
    // borders and check expects exact texels.
    ClearTo(0);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 31.5f, 31.5f, 0, 0, 1, 1, 1.0f, 0xFFFFFFFFu, 0.25f), D3D_OK);
    std::vector<uint32_t> z = Depth();
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            bool k = raw[(y / 8) * 4 + x / 8] == 0xF800;
            ASSERT_EQ(z[y * kSize + x], k ? 0xFFFFu : depth) << x << "," << y;
        }
    }
    // Keying off draws every texel.
    SetState(D3DRENDERSTATE_COLORKEYENABLE, 0);
    // Point sampling has to be restored before check is used again, since it compares unblended
    // colours.
    SetStage(D3DTSS_MAGFILTER, D3DTFG_POINT);
    check([](int, int) { return false; }, "key off");
}

TEST_F(TextureTest, TextureAlphaFailingTheAlphaTestWritesNoZ) {
    SetState(D3DRENDERSTATE_ZENABLE, 1);
    SetState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    SetState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATER);
    SetState(D3DRENDERSTATE_ALPHAREF, 0);
    ASSERT_NO_FATAL_FAILURE(Bind(2, 2, PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000)));
    // Alpha is the top nibble: the first and last texels have alpha 15 and 8, the middle two have
    // 0 and fail the test for greater than 0. Those two have colour bits set, so only their alpha
    // can reject them.
    FillLevel(surface_, {0xF0F0u, 0x0F00u, 0x00FFu, 0x80F0u});
    ASSERT_EQ(Quad(-0.5f, -0.5f, 31.5f, 31.5f, 0, 0, 1, 1, 1.0f, 0xFFFFFFFFu, 0.25f), D3D_OK);
    std::vector<uint32_t> pixels = Target();
    std::vector<uint32_t> z = Depth();
    // Four bits widen to eight by repeating the digit, so alpha 8 becomes 0x88. The rejected
    // texels leave the clear colour 0.
    const uint32_t expected[4] = {0xFF00FF00u, 0, 0, 0x8800FF00u};
    for (int k = 0; k < 4; ++k) {
        // Takes one pixel from each 16 x 16 quarter, away from the borders between texels; k = 3
        // reads (20, 20).
        int x = (k % 2) * 16 + 4, y = (k / 2) * 16 + 4;
        EXPECT_EQ(pixels[y * kSize + x], expected[k]) << k;
        EXPECT_EQ(z[y * kSize + x], expected[k] != 0 ? 16384u : 0xFFFFu) << k;
    }
}

TEST_F(TextureTest, EveryTextureFormatDecodes) {
    struct Case {
        const char* name;
        DDPIXELFORMAT format;
        std::vector<uint32_t> raw;  // 4 x 4 texels
    };
    std::vector<uint32_t> sixteen;
    for (uint32_t i = 0; i < 16; ++i) {
        // Multiplication binds tighter than the exclusive or, so i = 1 gives 0x1111 ^ 0x0F31 =
        // 0x1E20. The results stay within 16 bits and spread set and clear bits over all channels.
        sixteen.push_back(i * 0x1111u ^ (i * 0x0F31u));
    }
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 16; ++i) {
        // 7 and 16 have no common factor, so the sixteen texels use each index from 0 to 15 once,
        // in the order 0, 7, 14, 5 and so on. They are valid for both palette sizes.
        indices.push_back((i * 7) % 16);
    }
    const Case cases[] = {
        {"R5G6B5", Format565(), sixteen},
        {"X1R5G5B5", PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0), sixteen},
        {"A1R5G5B5", PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000), sixteen},
        {"A4R4G4B4", PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000), sixteen},
        {"A8R8G8B8",
         Format8888(),
         {0x00000000u, 0xFFFFFFFFu, 0x80402010u, 0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0xF0F0F0F0u,
          0x01020304u, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x7F7F7F7Fu, 0x80808080u,
          0xC0FFEE00u, 0x00BEEF00u}},
        {"palettised 8-bit", PixelFormatPalette(8), indices},
        {"palettised 4-bit", PixelFormatPalette(4), indices},
    };
    for (const Case& c : cases) {
        for (DWORD alphaPalette : {0u, DDPCAPS_ALPHA}) {
            bool palettised =
                (c.format.dwFlags & (DDPF_PALETTEINDEXED4 | DDPF_PALETTEINDEXED8)) != 0;
            // The alpha palette pass means something only for palettised formats; the others run
            // once.
            if (!palettised && alphaPalette != 0) {
                continue;
            }
            ClearTo(0);
            // The texture is made without Bind, so that its palette is attached before it goes on
            // the device. Both pointers are still kept in the members, so TearDown releases them
            // if an assertion ends the test early.
            IDirectDrawSurface4* surface = MakeTexture(4, 4, c.format, 1, &texture_);
            surface_ = surface;
            ASSERT_NE(surface, nullptr);
            IDirectDrawPalette* palette = nullptr;
            PALETTEENTRY entries[256] = {};
            if (palettised) {
                for (int i = 0; i < 256; ++i) {
                    // The casts wrap at 256, which is fine because the expected colours are read
                    // back from this same table. Entry 15 is (195, 180, 52) with 255 in the flags.
                    entries[i] = {static_cast<BYTE>(i * 13), static_cast<BYTE>(255 - i * 5),
                                  static_cast<BYTE>(i * 3 + 7), static_cast<BYTE>(i * 17)};
                }
                DWORD caps =
                    (c.format.dwRGBBitCount == 4 ? DDPCAPS_4BIT : DDPCAPS_8BIT | DDPCAPS_ALLOW256) |
                    alphaPalette;
                ASSERT_EQ(dd_->CreatePalette(caps, entries, &palette, nullptr), DD_OK);
                ASSERT_EQ(surface->SetPalette(palette), DD_OK);
            }
            FillLevel(surface, c.raw);
            ASSERT_EQ(device_->SetTexture(0, texture_), D3D_OK);
            ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1), D3D_OK);
            std::vector<uint32_t> pixels = Target();
            for (int i = 0; i < 16; ++i) {
                uint32_t expected;
                if (palettised) {
                    const PALETTEENTRY& e = entries[c.raw[i]];
                    // The flags byte serves as alpha only for a palette created with
                    // DDPCAPS_ALPHA. Otherwise the texel is opaque, whatever the byte holds.
                    uint32_t alpha = alphaPalette != 0 ? e.peFlags : 255u;
                    expected = alpha << 24 | static_cast<uint32_t>(e.peRed) << 16 |
                               static_cast<uint32_t>(e.peGreen) << 8 | e.peBlue;
                } else {
                    expected = ExpandRaw(c.raw[i], c.format.dwRBitMask, c.format.dwGBitMask,
                                         c.format.dwBBitMask, c.format.dwRGBAlphaBitMask);
                }
                ASSERT_EQ(pixels[(i / 4) * kSize + i % 4], expected)
                    << c.name << " alpha palette " << alphaPalette << " texel " << i;
            }
            // A new palette entry is seen by the next draw.
            if (palette != nullptr) {
                // Texel 5 uses index 35 % 16 = 3 and lands on pixel (1, 1), the one read below.
                // Alpha is masked out there, because it depends on the kind of palette.
                PALETTEENTRY changed{1, 2, 3, 4};
                ASSERT_EQ(palette->SetEntries(0, c.raw[5], 1, &changed), DD_OK);
                ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1), D3D_OK);
                EXPECT_EQ(Target()[1 * kSize + 1] & 0xFFFFFFu, 0x010203u) << c.name;
                palette->Release();
            }
            // Each case cleans up after itself, taking the texture off the device first. Setting
            // the members to null keeps TearDown from releasing the same objects again.
            ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
            texture_->Release();
            texture_ = nullptr;
            surface->Release();
            surface_ = nullptr;
        }
    }
}

TEST_F(TextureTest, CompressedTexturesDecodeWhenOffered) {
    // Two colours, red (index 0) and blue (index 1), in alternate columns.
    ASSERT_NO_FATAL_FAILURE(Bind(4, 4, PixelFormatFourCC(FOURCC_DXT1)));
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(surface_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x44, 0x44, 0x44, 0x44};
    // A 4 x 4 DXT1 image is one block of 8 bytes, so a single copy fills it and the pitch plays no
    // part. FillLevel cannot be used, as it writes texel by texel.
    std::memcpy(d.lpSurface, block, sizeof(block));
    ASSERT_EQ(surface_->Unlock(nullptr), DD_OK);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0, 0, 1, 1), D3D_OK);
    std::vector<uint32_t> pixels = Target();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pixels[(i / 4) * kSize + i % 4], i % 2 == 0 ? 0xFFFF0000u : 0xFF0000FFu) << i;
    }
}

TEST_F(TextureTest, StageOperationsSelectOrModulateTextureAndDiffuse) {
    // With a single texel the texture coordinates do not matter, and differences come from the
    // stage operations alone.
    ASSERT_NO_FATAL_FAILURE(Bind(1, 1, Format8888()));
    const uint32_t texel = 0x80C86432u;    // (128; 200, 100, 50)
    const uint32_t diffuse = 0x40FF8010u;  // (64; 255, 128, 16)
    FillLevel(surface_, {texel});
    auto modulate = [](uint32_t a, uint32_t b, int shift) {
        // The product of two channels scaled back to 0 to 255 and cut down: green is 100 * 128 /
        // 255 = 50, alpha 128 * 64 / 255 = 32.
        return static_cast<uint32_t>(Channel(a, shift) * Channel(b, shift) / 255.0) << shift;
    };
    for (DWORD colourOp : {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE}) {
        // All nine pairs are drawn, because the colour and alpha operations are set separately and
        // neither may affect the other.
        for (DWORD alphaOp : {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE}) {
            ClearTo(0);
            SetStage(D3DTSS_COLOROP, colourOp);
            SetStage(D3DTSS_ALPHAOP, alphaOp);
            ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1, 1.0f, diffuse), D3D_OK);
            uint32_t expected = 0;
            for (int shift : {0, 8, 16}) {
                expected |= colourOp == D3DTOP_SELECTARG1   ? texel & (0xFFu << shift)
                            : colourOp == D3DTOP_SELECTARG2 ? diffuse & (0xFFu << shift)
                                                            : modulate(texel, diffuse, shift);
            }
            expected |= alphaOp == D3DTOP_SELECTARG1   ? texel & 0xFF000000u
                        : alphaOp == D3DTOP_SELECTARG2 ? diffuse & 0xFF000000u
                                                       : modulate(texel, diffuse, 24);
            EXPECT_LE(MaxChannelDifference(Target()[3 * kSize + 3], expected), 1)
                << colourOp << " " << alphaOp;
        }
    }
    // Without a texture the texture argument is opaque white.
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    // The last pass of the loops left both operations at modulate, so multiplying by white in all
    // four channels must return the diffuse colour exactly.
    ClearTo(0);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1, 1.0f, diffuse), D3D_OK);
    EXPECT_EQ(Target()[3 * kSize + 3], diffuse);
}

// The driver's start-up test of each non-palettised texture format: a 32 x 32 texture keyed
// on {0, 0}, filled with one channel at value c (packed by truncation), drawn over a white
// 100 x 100 target with keying on; the pixel at column 2, row 50 keeps all of red, green
// and blue only when the texel was keyed out. The first c that draws is the smallest value
// the format's channel can hold: 8 for 5 bits, 4 for 6 bits, 16 for 4 bits, 1 for 8 bits
// (and 1 for a format whose opaque alpha bits already make the texel non-zero).
class StartupDrawTest : public D3DTest {
  protected:
    void SetUp() override {
        D3DTest::SetUp();
        // The target has to be 100 x 100, as TestDraw uses that size for its fill and as the row
        // length when it reads the pixel.
        ASSERT_NO_FATAL_FAILURE(OpenDevice(100, 100, FormatX888()));
    }

    // 1 when the draw showed the texel (it was not keyed), 0 otherwise.
    int TestDraw(IDirect3DTexture2* texture) {
        DDBLTFX fill{};
        fill.dwSize = sizeof(fill);
        fill.dwFillColor = 0xFFFFFF;
        RECT r{0, 0, 100, 100};
        // This function returns a value, so the non-fatal EXPECT form is needed; the ASSERT macros
        // return without one and would not compile here.
        EXPECT_EQ(target_->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill), DD_OK);
        if (device_->BeginScene() == D3D_OK) {
            // The states are set here in full on each call, because this fixture does not share
            // the setup of TextureTest.
            device_->SetTexture(0, texture);
            device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
            device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
            device_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
            device_->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
            device_->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
            device_->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
            device_->SetRenderState(D3DRENDERSTATE_FOGENABLE, 0);
            device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
            device_->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
            // The triangle covers the upper left half of the target. Pixel (2, 50) is inside,
            // since 2 + 50 is below 100. The texture is filled with one value, so it does not
            // matter which texel lands there.
            D3DTLVERTEX v[3] = {Vertex(0, 0, 0, 0xFFFFFFFFu, 0, 0, 1, 0xFFFFFFFFu),
                                Vertex(100, 0, 0, 0xFFFFFFFFu, 1, 0, 1, 0xFFFFFFFFu),
                                Vertex(0, 100, 0, 0xFFFFFFFFu, 0, 1, 1, 0xFFFFFFFFu)};
            EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3,
                                             D3DDP_WAIT | D3DDP_DONOTCLIP),
                      D3D_OK);
            device_->EndScene();
        }
        uint32_t pixel = Target()[50 * 100 + 2];
        // The fill left all three channels non-zero, while a drawn texel has one channel set at
        // most. With red 8 the green and blue are 0, so the result is 1.
        bool white = (pixel & 0xFF0000) != 0 && (pixel & 0xFF00) != 0 && (pixel & 0xFF) != 0;
        return white ? 0 : 1;
    }
};

TEST_F(StartupDrawTest, KeyTestDrawsFromTheSmallestValueEachChannelHolds) {
    struct Case {
        const char* name;
        DDPIXELFORMAT format;
        int first[3];  // red, green, blue
    };
    const Case cases[] = {
        {"R5G6B5", Format565(), {8, 4, 8}},
        {"X1R5G5B5", PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0), {8, 8, 8}},
        {"X4R4G4B4", PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0), {16, 16, 16}},
        // The key compares whole raw values: an opaque alpha channel is never 0.
        {"A4R4G4B4", PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000), {1, 1, 1}},
        {"A1R5G5B5", PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000), {1, 1, 1}},
        {"A8R8G8B8", Format8888(), {1, 1, 1}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture2* texture = nullptr;
        IDirectDrawSurface4* surface = MakeTexture(32, 32, c.format, 1, &texture);
        ASSERT_NE(surface, nullptr);
        // Only the raw value 0 is keyed, so a texel disappears exactly when packing leaves no bit
        // set.
        DDCOLORKEY key{0, 0};
        ASSERT_EQ(surface->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
        for (int channel = 0; channel < 3; ++channel) {
            // Stays 32 if no value draws. No entry of the table expects 32, so that case fails the
            // comparison below.
            int result = 32;
            for (int value = 1; value <= 32; ++value) {
                // The shift is 16, 8 or 0 for red, green and blue. Alpha is full, which sets the
                // alpha bits in formats that have them.
                uint32_t argb = 0xFF000000u | static_cast<uint32_t>(value) << (16 - 8 * channel);
                DDBLTFX fill{};
                fill.dwSize = sizeof(fill);
                // Packing drops the low bits of a channel. In a 5-bit channel 7 becomes 0 and is
                // keyed out, while 8 becomes 1 and is drawn, which is why the table expects 8.
                fill.dwFillColor = PackRaw(argb, c.format.dwRBitMask, c.format.dwGBitMask,
                                           c.format.dwBBitMask, c.format.dwRGBAlphaBitMask);
                ASSERT_EQ(
                    surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill),
                    DD_OK);
                // Stops at the first value that shows, so result is the smallest one. The fill
                // before it rewrites the same texture each time, so every draw must test the key
                // against the new content.
                if (TestDraw(texture) == 1) {
                    result = value;
                    break;
                }
            }
            EXPECT_EQ(result, c.first[channel]) << c.name << " channel " << channel;
        }
        // The texture belongs to this loop and not to the fixture, so it is taken off the device
        // and released here before the next format is created.
        device_->SetTexture(0, nullptr);
        texture->Release();
        surface->Release();
    }
}

}  // namespace
