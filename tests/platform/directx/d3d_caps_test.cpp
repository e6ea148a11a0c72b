// The capability walk: every bit the software device reports in its description is looked
// up in a table of checks, and each check draws with that capability (as triangles for the
// triangle caps, as lines for the line caps) and compares the result with the value the
// capability promises. A reported bit without a check fails the walk: the description must
// say exactly what the rasterizer does.
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

// Side of the square render target. Pixel also uses it as the row length, so Reopen and Pixel must
// agree on it.
constexpr DWORD kSize = 32;
// The patch every check draws: columns 4..27, rows 4..27.
constexpr float kLeft = 3.5f, kRight = 27.5f, kTop = 3.5f, kBottom = 27.5f;

// Chooses what Patch draws and, in the walk, which of the two capability sets is read.
enum class Mode { Triangles, Lines };

// Interpolates all four channels, alpha included, and rounds down: f = 0 gives a, f = 1 gives b.
// For example, a channel going from 0x40 (64) to 0xC0 (192) at f = 0.3 gives 64 + 128 * 0.3 =
// 102.4, so 102.
uint32_t Mix(uint32_t a, uint32_t b, double f) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24}) {
        // The cast makes the subtraction a floating-point one, so a channel that falls from a to b
        // gives a negative step instead of an unsigned wrap.
        double v =
            Channel(a, shift) + (static_cast<double>(Channel(b, shift)) - Channel(a, shift)) * f;
        out |= static_cast<uint32_t>(std::floor(v)) << shift;
    }
    return out;
}

// The callback overwrites the result for each device enumerated, so the last one's software
// description is returned. The lambda captures nothing, as it must convert to a plain function
// pointer, and so the result travels through the context pointer. If no device is enumerated the
// description stays all zero.
D3DDEVICEDESC SoftwareDescription(IDirect3D3* d3d) {
    D3DDEVICEDESC found{};
    auto callback = [](GUID*, LPSTR, LPSTR, D3DDEVICEDESC*, D3DDEVICEDESC* software,
                       LPVOID context) -> HRESULT {
        *static_cast<D3DDEVICEDESC*>(context) = *software;
        // Asks for the enumeration to go on to the next device.
        return D3DENUMRET_OK;
    };
    EXPECT_EQ(d3d->EnumDevices(callback, &found), D3D_OK);
    return found;
}

// The checks are free functions that take a CapsTest&, so the members they use have to be public.
// The using declaration makes the inherited dd_ reachable for them too.
class CapsTest : public D3DTest {
  public:
    using DirectDrawTest::dd_;

  protected:
    void SetUp() override {
        D3DTest::SetUp();
        // A fatal failure inside Reopen would only leave Reopen. The wrapper passes it on, so
        // SetUp stops as well.
        ASSERT_NO_FATAL_FAILURE(Reopen(Format8888()));
    }
    void TearDown() override {
        // Goes before the base class's teardown because unbinding the texture needs the device.
        DropTexture();
        D3DTest::TearDown();
    }

  public:
    // Gives a check a new device and target, so that no state, texture or depth left by an earlier
    // check can affect it. The texture is dropped first, while the old device is still there to
    // unbind it from.
    void Reopen(const DDPIXELFORMAT& format) {
        DropTexture();
        CloseDevice();
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize, format));
        Defaults();
    }

    // Untextured, z off, no blending: each check turns on what it tests.
    void Defaults() {
        SetState(D3DRENDERSTATE_ZENABLE, 0);
        SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        SetState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
        SetState(D3DRENDERSTATE_COLORKEYENABLE, 0);
        SetState(D3DRENDERSTATE_FOGENABLE, 0);
        SetState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
        // The second argument is the vertex colour here, so patches draw without a texture until
        // UseTexture switches both operations to the first argument.
        SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        SetStage(D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
        SetStage(D3DTSS_MAGFILTER, D3DTFG_POINT);
        SetStage(D3DTSS_MINFILTER, D3DTFN_POINT);
        SetStage(D3DTSS_MIPFILTER, D3DTFP_NONE);
        // Zero includes the alpha byte, so on a target with alpha an undrawn pixel differs even
        // from opaque black.
        ClearTo(0);
    }

    // The patch with `left` at its left edge and `right` at its right edge (attributes vary
    // along x only), as a strip of two triangles or as one line per row.
    HRESULT Patch(D3DTLVERTEX left, D3DTLVERTEX right, float x0 = kLeft, float x1 = kRight) {
        // The vertices are passed by value, so changing their positions here does not reach the
        // caller.
        left.sx = x0;
        right.sx = x1;
        if (mode_ == Mode::Triangles) {
            // The strip's triangles are (tl, tr, bl) and (tr, bl, br). The first starts with a
            // left vertex, which CheckShade depends on for flat shading. The edges lie half a
            // pixel outside the first and last pixel centres, so no centre falls on an edge with
            // the default x0 and x1.
            D3DTLVERTEX tl = left, tr = right, bl = left, br = right;
            tl.sy = tr.sy = kTop;
            bl.sy = br.sy = kBottom;
            return Draw(D3DPT_TRIANGLESTRIP, {tl, tr, bl, br});
        }
        std::vector<D3DTLVERTEX> lines;
        // One line for each of the 24 rows the strip would cover, with y exactly on the row's
        // pixel centre, so both modes fill the same patch and the checks can read the same pixels.
        for (int row = 4; row <= 27; ++row) {
            left.sy = right.sy = static_cast<float>(row);
            lines.push_back(left);
            lines.push_back(right);
        }
        return Draw(D3DPT_LINELIST, lines);
    }

    // Returns the raw value in the target's own format. On a target other than Format8888 the
    // expected colour has to be packed first, as CheckZ does.
    uint32_t Pixel(int x, int y) { return Target()[y * kSize + x]; }

    // Creates and binds a texture whose mip level k is filled from raw[k], given in the texture's
    // own pixel format. The fixture keeps both interface pointers until DropTexture.
    void UseTexture(DWORD width, DWORD height, const DDPIXELFORMAT& format, DWORD levels,
                    const std::vector<std::vector<uint32_t>>& raw) {
        // MakeTexture's results overwrite both pointers, so the references they hold have to be
        // released first.
        DropTexture();
        texSurface_ = MakeTexture(width, height, format, levels, &texture_);
        ASSERT_NE(texSurface_, nullptr);
        for (size_t k = 0; k < raw.size(); ++k) {
            IDirectDrawSurface4* level = Level(texSurface_, static_cast<int>(k));
            ASSERT_NE(level, nullptr);
            ASSERT_NO_FATAL_FAILURE(WritePixels(level, raw[k]));
        }
        ASSERT_EQ(device_->SetTexture(0, texture_), D3D_OK);
        // Makes the texel alone decide the pixel. A check that wants another operation has to set
        // it after this call, as CheckTextureOp does.
        SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }

    // Unbinds the texture, then releases the reference held through each of its two interfaces.
    // The pointers are set to null, so a second call releases nothing more.
    void DropTexture() {
        // SetUp reaches this through Reopen, when there may be no device yet.
        if (device_ != nullptr) {
            device_->SetTexture(0, nullptr);
        }
        if (texture_ != nullptr) {
            texture_->Release();
            texture_ = nullptr;
        }
        if (texSurface_ != nullptr) {
            texSurface_->Release();
            texSurface_ = nullptr;
        }
    }

    // Set by the capability walk before each check. The device capability test leaves it at
    // triangles.
    Mode mode_ = Mode::Triangles;
    IDirectDrawSurface4* texSurface_ = nullptr;
    IDirect3DTexture2* texture_ = nullptr;
};

using Check = std::function<void(CapsTest&)>;

// Texels that share an edge differ strongly in red, green and blue, so sampling one texel too far
// along either axis is easy to see.
uint32_t Checker(int x, int y) {
    return (x + y) % 2 == 0 ? 0xFFE01030u : 0xFF20D0A0u;
}

void CheckBlend(CapsTest& t, DWORD src, DWORD dst) {
    // The two alphas differ and are neither 0 nor 255, so factors built on source alpha,
    // destination alpha or their inverses give different results from zero and one.
    const uint32_t s = 0x70C8641Eu, d = 0x5028B4FAu;
    t.ClearTo(d);
    t.SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    t.SetState(D3DRENDERSTATE_SRCBLEND, src);
    t.SetState(D3DRENDERSTATE_DESTBLEND, dst);
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, s), Vertex(0, 0, 0.5f, s)), D3D_OK);
    // A difference of one step per channel is accepted, since the device may round differently
    // from the expected value.
    EXPECT_LE(MaxChannelDifference(t.Pixel(10, 10), BlendExpected(src, dst, s, d)), 1)
        << "blend " << src << "/" << dst;
}

void CheckFog(CapsTest& t, DWORD shade) {
    const uint32_t colour = 0xFFFA1478u, fog = 0x000AC83Cu;
    // The vertices share one colour, so the shade mode must not alter the picture. The same
    // left-to-right fog ramp is expected for flat and Gouraud shading.
    t.SetState(D3DRENDERSTATE_SHADEMODE, shade);
    t.SetState(D3DRENDERSTATE_FOGENABLE, 1);
    t.SetState(D3DRENDERSTATE_FOGCOLOR, fog);
    // Factor 255 at the left edge, 0 at the right: at column x, f = 1 - (x - 3.5) / 24.
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, colour, 0, 0, 1, 0xFF000000u),
                      Vertex(0, 0, 0.5f, colour, 0, 0, 1, 0x00000000u)),
              D3D_OK);
    for (int x : {4, 11, 20, 27}) {
        // The fog factor comes from the alpha of the last vertex argument, and 1 means no fog. At
        // x = 20, f = 1 - 16.5 / 24 = 0.3125, so red is 10 + (250 - 10) * 0.3125 = 85.
        double f = (255.0 * (1.0 - (x - 3.5) / 24.0)) / 255.0;
        // The fog colour is given an alpha of 255, the same as the vertex colour's, so the
        // expected alpha stays 255 over the whole ramp.
        uint32_t expected = Mix(fog | 0xFF000000u, colour, f);
        EXPECT_LE(MaxChannelDifference(t.Pixel(x, 12), expected), 1) << "fog at " << x;
    }
}

void CheckShade(CapsTest& t, DWORD shade, bool alpha) {
    // The left edge colour and alpha differ from the right edge's.
    const uint32_t left = 0x30FF2000u, right = 0xF000C0FFu;
    // Opaque black is the background that the alpha variant blends over, and BlendExpected below
    // is given the same value.
    t.ClearTo(0xFF000000u);
    t.SetState(D3DRENDERSTATE_SHADEMODE, shade);
    if (alpha) {
        t.SetState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        t.SetState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        t.SetState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, left), Vertex(0, 0, 0.5f, right)), D3D_OK);
    // (6, 6) lies in the first triangle of the strip (and at the start of its row's line):
    // flat shading gives the left colour there.
    for (int x : {6, 15, 24}) {
        // Flat shading is sampled once, at (6, 6). Gouraud shading is sampled at three columns of
        // row 15, since its colour depends on x alone.
        int y = shade == D3DSHADE_FLAT ? 6 : 15;
        if (shade == D3DSHADE_FLAT && x != 6) {
            continue;
        }
        // At x = 6, f = 2.5 / 24, about 0.104, so alpha is 48 + 192 * 0.104 = 68.
        double f = shade == D3DSHADE_FLAT ? 0.0 : (x - 3.5) / 24.0;
        uint32_t source = Mix(left, right, f);
        // 5 and 6 are the values of D3DBLEND_SRCALPHA and D3DBLEND_INVSRCALPHA, the factors set
        // above.
        uint32_t expected = alpha ? BlendExpected(5, 6, source, 0xFF000000u) : source;
        EXPECT_LE(MaxChannelDifference(t.Pixel(x, y), expected), 1)
            << "shade " << shade << " x " << x;
    }
}

// The six filter capabilities, each as the (magnification, minification, mip) states it
// stands for, on a 16 x 16 texture of 5 levels: level 0 a checker, levels 1-4 solid colours.
// The patch maps u across it at 2^1.3 texels per pixel (v constant), so lambda = 1.3.
void CheckFilter(CapsTest& t, DWORD mag, DWORD min, DWORD mip) {
    // Entry 0 is not used, because level 0 gets the checker. The other levels have one colour
    // each, so the pixel shows which level, or which mix of levels, was read.
    const uint32_t solid[5] = {0, 0xFF4080C0u, 0xFFC08040u, 0xFF10F010u, 0xFFF010F0u};
    std::vector<std::vector<uint32_t>> raw(5);
    for (int k = 0; k < 5; ++k) {
        // The sides are 16, 8, 4, 2 and 1.
        int side = 16 >> k;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                raw[k].push_back(k == 0 ? Checker(x, y) : solid[k]);
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(t.UseTexture(16, 16, Format8888(), 5, raw));
    t.SetStage(D3DTSS_MAGFILTER, mag);
    t.SetStage(D3DTSS_MINFILTER, min);
    t.SetStage(D3DTSS_MIPFILTER, mip);
    // 2^1.3 is about 2.462 texels per pixel, or 0.154 in u. Over 24 pixels u reaches about 3.69,
    // so the check also needs the wrap addressing set by Defaults.
    const double rate = std::pow(2.0, 1.3) / 16.0;  // u per pixel
    const float u1 = static_cast<float>(rate * 24.0);
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0.0f, 0.3f),
                      Vertex(0, 0, 0.5f, 0xFFFFFFFFu, u1, 0.3f)),
              D3D_OK);
    int checked = 0;
    for (int x = 4; x <= 27; ++x) {
        double u = (x - 3.5) * rate, v = 0.3;
        uint32_t expected = 0;
        // The expected colour depends on min and mip only: with more than one texel per pixel the
        // texture is minified, so the magnification state must have no effect.
        if (mip == D3DTFP_NONE) {
            if (min == D3DTFN_POINT) {
                double s = u * 16;
                // So close to a texel border the device's rounding may pick either neighbour, so
                // the column is skipped. At x = 4, s is 0.5 * 2.462 = 1.23, which is texel 1, and
                // the column is checked.
                if (std::fabs(s - std::round(s)) < 0.01) {
                    continue;
                }
                expected = Checker(static_cast<int>(std::floor(s)) % 16,
                                   static_cast<int>(std::floor(v * 16)));
            } else {
                // Texel centres lie at half coordinates, hence the 0.5. At x = 4, s = 1.23 - 0.5 =
                // 0.73, which weighs texels 0 and 1 by 0.27 and 0.73. Vertically 4.8 - 0.5 = 4.3
                // weighs rows 4 and 5 by 0.7 and 0.3.
                double s = u * 16 - 0.5, tt = v * 16 - 0.5;
                int x0 = static_cast<int>(std::floor(s)), y0 = static_cast<int>(std::floor(tt));
                double fx = s - x0, fy = tt - y0;
                // Both s and tt are positive over the whole patch, so a plain remainder is enough
                // to wrap the columns, and rows 4 and 5 need no wrapping.
                uint32_t top = Mix(Checker(x0 % 16, y0), Checker((x0 + 1) % 16, y0), fx);
                uint32_t bottom = Mix(Checker(x0 % 16, y0 + 1), Checker((x0 + 1) % 16, y0 + 1), fx);
                expected = Mix(top, bottom, fy);
                // Mix rounds down in both directions, so a difference of two is accepted here. The
                // continue keeps this case away from the exact comparison below.
                EXPECT_LE(MaxChannelDifference(t.Pixel(x, 12), expected), 2) << "linear at " << x;
                ++checked;
                continue;
            }
        } else if (mip == D3DTFP_POINT) {
            expected = solid[1];  // round(1.3)
        } else {
            // Lambda 1.3 lies between levels 1 and 2 with weight 0.3 on level 2. Red is 64 + 128 *
            // 0.3 = 102 after rounding down. Both levels are solid, so the filter used within a
            // level does not change the result.
            expected = Mix(solid[1], solid[2], 0.3);
            EXPECT_LE(MaxChannelDifference(t.Pixel(x, 12), expected), 2) << "trilinear at " << x;
            ++checked;
            continue;
        }
        // These cases read a texel or a solid level, so the value must match exactly.
        EXPECT_EQ(t.Pixel(x, 12), expected) << "filter " << mag << min << mip << " at " << x;
        ++checked;
    }
    // Makes sure that the skipped border columns have not left the loop with too little to
    // compare.
    EXPECT_GT(checked, 15);
}

void CheckAddress(CapsTest& t, DWORD mode) {
    std::vector<uint32_t> texels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The XOR changes the low byte by a different amount for every (x, y), which makes all
            // 16 texels distinct. A wrong column cannot pass for the right one, as it could in the
            // plain checker.
            texels.push_back(Checker(x, y) ^ static_cast<uint32_t>(x * 0x10 + y));
        }
    }
    ASSERT_NO_FATAL_FAILURE(t.UseTexture(4, 4, Format8888(), 1, {texels}));
    t.SetStage(D3DTSS_ADDRESS, mode);
    t.SetStage(D3DTSS_BORDERCOLOR, 0xFF654321u);
    // u from -1 to 2 over 24 pixels (one texel per two pixels).
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, -1.0f, 0.6f),
                      Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 2.0f, 0.6f)),
              D3D_OK);
    for (int x = 4; x <= 27; ++x) {
        // In texels, u * 4 is -4 + (x - 3.5) / 2, so samples fall at a quarter or three quarters
        // of a texel: -3.75 at x = 4, -3.25 at x = 5. None is near a border, so no column is
        // skipped.
        double u = -1.0 + 3.0 * (x - 3.5) / 24.0;
        int tx = static_cast<int>(std::floor(u * 4));
        int n = 4, a = 0;
        switch (mode) {
            case D3DTADDRESS_WRAP:
                // The remainder of a negative number is negative or zero in C++, so n is added
                // before the second remainder: tx = -3 becomes 1.
                a = ((tx % n) + n) % n;
                break;
            case D3DTADDRESS_MIRROR: {
                // The pattern repeats every 2 * n texels and its second half runs backwards. tx =
                // 5 gives m = 5 and texel 2; tx = -1 gives m = 7 and texel 0.
                int m = ((tx % (2 * n)) + 2 * n) % (2 * n);
                a = m < n ? m : 2 * n - 1 - m;
                break;
            }
            case D3DTADDRESS_CLAMP:
                a = std::min(std::max(tx, 0), n - 1);
                break;
            default:
                // Border addressing, the one other mode the callers pass. -1 stands for a sample
                // outside the texture.
                a = (tx < 0 || tx >= n) ? -1 : tx;
                break;
        }
        // The texel row is 2, because v = 0.6 gives 0.6 * 4 = 2.4.
        uint32_t expected = a < 0 ? 0xFF654321u : texels[2 * 4 + a];
        EXPECT_EQ(t.Pixel(x, 12), expected) << "address " << mode << " at " << x;
    }
}

void CheckTextureOp(CapsTest& t, DWORD colourOp, DWORD alphaOp) {
    const uint32_t texel = 0x80C86432u, diffuse = 0x40FF8010u;
    // With a single texel the coordinates do not matter, so the result depends on the two
    // operations alone.
    ASSERT_NO_FATAL_FAILURE(t.UseTexture(1, 1, Format8888(), 1, {{texel}}));
    t.SetStage(D3DTSS_COLOROP, colourOp);
    t.SetStage(D3DTSS_ALPHAOP, alphaOp);
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, diffuse), Vertex(0, 0, 0.5f, diffuse)), D3D_OK);
    uint32_t expected = 0;
    for (int shift : {0, 8, 16, 24}) {
        // The top byte follows the alpha operation and the other three follow the colour
        // operation.
        DWORD op = shift == 24 ? alphaOp : colourOp;
        uint32_t tc = Channel(texel, shift), dc = Channel(diffuse, shift);
        // Any operation other than the two selections is computed as a product. Green is 100 * 128
        // / 255 = 50 and alpha is 128 * 64 / 255 = 32, both rounded down.
        uint32_t v = op == D3DTOP_SELECTARG1   ? tc
                     : op == D3DTOP_SELECTARG2 ? dc
                                               : static_cast<uint32_t>(tc * dc / 255.0);
        expected |= v << shift;
    }
    EXPECT_LE(MaxChannelDifference(t.Pixel(10, 10), expected), 1) << colourOp << "/" << alphaOp;
}

void CheckZ(CapsTest& t, const DDPIXELFORMAT& format = Format8888()) {
    // Expected colours are packed with the target's masks, because Pixel returns raw target
    // values.
    auto raw = [&](uint32_t argb) {
        return PackRaw(argb, format.dwRBitMask, format.dwGBitMask, format.dwBBitMask,
                       format.dwRGBAlphaBitMask);
    };
    // The check does not clear the target or the depth buffer, so the first patch passes only if
    // the stored depth is at least 0.5. The callers reopen the device first.
    t.SetState(D3DRENDERSTATE_ZENABLE, 1);
    t.SetState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFF0000u), Vertex(0, 0, 0.5f, 0xFFFF0000u)), D3D_OK);
    // Lies farther away than the red patch, so it must leave red in place.
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.7f, 0xFF00FF00u), Vertex(0, 0, 0.7f, 0xFF00FF00u)), D3D_OK);
    EXPECT_EQ(t.Pixel(10, 10), raw(0xFFFF0000u));
    // Has the same depth as the red patch and must replace it, which tells less-or-equal from
    // less.
    ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFF0000FFu), Vertex(0, 0, 0.5f, 0xFF0000FFu)), D3D_OK);
    EXPECT_EQ(t.Pixel(10, 10), raw(0xFF0000FFu));
}

void CheckAlphaCompare(CapsTest& t, DWORD function) {
    t.SetState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    t.SetState(D3DRENDERSTATE_ALPHAFUNC, function);
    t.SetState(D3DRENDERSTATE_ALPHAREF, 0x80);
    // One alpha equal to the reference, one just above and one below. The equal value must fail
    // under both functions; 0x10 passes for not-equal but fails for greater, so the two cannot be
    // confused.
    for (uint32_t alpha : {0x80u, 0x81u, 0x10u}) {
        t.ClearTo(0);
        uint32_t c = alpha << 24 | 0x00336699u;
        ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, c), Vertex(0, 0, 0.5f, c)), D3D_OK);
        // Only these two functions are modelled: whatever is not D3DCMP_GREATER is treated as
        // not-equal.
        bool pass = function == D3DCMP_GREATER ? alpha > 0x80 : alpha != 0x80;
        // Blending is off, so a passing pixel holds the source colour with its alpha, and a
        // rejected one keeps the zero it was cleared to.
        EXPECT_EQ(t.Pixel(10, 10), pass ? c : 0u) << function << " alpha " << alpha;
    }
}

void CheckSubpixel(CapsTest& t) {
    // A left edge 1/16 pixel right of column 4's centre leaves that column out.
    for (float x0 : {4.0f, 4.0625f}) {
        t.ClearTo(0);
        ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu), Vertex(0, 0, 0.5f, 0xFFFFFFFFu), x0),
                  D3D_OK);
        // With the edge exactly on the centre of column 4 the pixel is drawn. Snapping vertices to
        // whole pixels would make both edges give the same result.
        EXPECT_EQ(t.Pixel(4, 12), x0 == 4.0f ? 0xFFFFFFFFu : 0u) << x0;
        EXPECT_EQ(t.Pixel(5, 12), 0xFFFFFFFFu);
    }
}

void CheckTexelCentres(CapsTest& t, DWORD width, DWORD height, const DDPIXELFORMAT& format,
                       const std::vector<uint32_t>& raw, const std::vector<uint32_t>& argb) {
    // raw is in the texture's format and argb holds the same texels as they should appear on a
    // Format8888 target, so the caller must have that target open.
    ASSERT_NO_FATAL_FAILURE(t.UseTexture(width, height, format, 1, {raw}));
    // Row 12 samples texture row floor(v * height) with v = 0.5 / height + that row.
    float v = (static_cast<float>(height / 2) + 0.5f) / static_cast<float>(height);
    // Pixel x samples u = (x - 3.5) / 24, texel floor(u * width).
    ASSERT_EQ(
        t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0.0f, v), Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 1.0f, v)),
        D3D_OK);
    for (int x = 4; x <= 27; ++x) {
        double s = (x - 3.5) / 24.0 * width;
        // Leaves out samples on a texel border. For width 16, x = 5 gives 1.5 / 24 * 16 = 1.0 and
        // is skipped, while x = 4 gives 0.33 and checks texel 0.
        if (std::fabs(s - std::round(s)) < 0.01) {
            continue;
        }
        uint32_t tx = static_cast<uint32_t>(std::floor(s));
        // The middle row is used: row 3 for a height of 6, row 0 for a height of 1. Only 24
        // columns are read, so a texture wider than that is sampled at intervals.
        EXPECT_EQ(t.Pixel(x, 12), argb[(height / 2) * width + tx]) << "texel " << tx;
    }
}

// The keys must match the names PrimitiveCapNames builds, field and bit joined by a colon. A key
// spelled differently leaves its reported bit without a check and fails the walk, while an entry
// whose bit is not reported is not run.
std::map<std::string, Check> PrimitiveChecks() {
    std::map<std::string, Check> checks;
    auto add = [&](const std::string& name, Check check) { checks[name] = std::move(check); };
    // Needs a lambda because CheckZ's default format is not part of its function type, so the
    // function itself cannot be stored as a one-argument Check.
    add("raster:ZTEST", [](CapsTest& t) { CheckZ(t); });
    add("raster:SUBPIXEL", CheckSubpixel);
    add("raster:FOGVERTEX", [](CapsTest& t) { CheckFog(t, D3DSHADE_GOURAUD); });
    add("zcmp:LESSEQUAL", [](CapsTest& t) { CheckZ(t); });
    // The D3DBLEND value serves as the name. It is captured by value because the check runs long
    // after the loop has ended. The factor not under test is held at one.
    for (DWORD v = 1; v <= 11; ++v) {
        add("srcblend:" + std::to_string(v), [v](CapsTest& t) { CheckBlend(t, v, D3DBLEND_ONE); });
        add("destblend:" + std::to_string(v), [v](CapsTest& t) { CheckBlend(t, D3DBLEND_ONE, v); });
    }
    add("alphacmp:GREATER", [](CapsTest& t) { CheckAlphaCompare(t, D3DCMP_GREATER); });
    add("alphacmp:NOTEQUAL", [](CapsTest& t) { CheckAlphaCompare(t, D3DCMP_NOTEQUAL); });
    add("shade:COLORFLATRGB", [](CapsTest& t) { CheckShade(t, D3DSHADE_FLAT, false); });
    add("shade:COLORGOURAUDRGB", [](CapsTest& t) { CheckShade(t, D3DSHADE_GOURAUD, false); });
    add("shade:ALPHAFLATBLEND", [](CapsTest& t) { CheckShade(t, D3DSHADE_FLAT, true); });
    add("shade:ALPHAGOURAUDBLEND", [](CapsTest& t) { CheckShade(t, D3DSHADE_GOURAUD, true); });
    add("shade:FOGFLAT", [](CapsTest& t) { CheckFog(t, D3DSHADE_FLAT); });
    add("shade:FOGGOURAUD", [](CapsTest& t) { CheckFog(t, D3DSHADE_GOURAUD); });
    add("texture:PERSPECTIVE", [](CapsTest& t) {
        std::vector<uint32_t> texels;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                texels.push_back(Checker(x, y) ^ static_cast<uint32_t>(x * 0x111));
            }
        }
        ASSERT_NO_FATAL_FAILURE(t.UseTexture(8, 8, Format8888(), 1, {texels}));
        // 1/w 1 on the left, 0.2 on the right: u = (a / 1 ... ) perspective-correct.
        ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0.0f, 0.3f, 1.0f),
                          Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 1.0f, 0.3f, 0.2f)),
                  D3D_OK);
        for (int x = 4; x <= 27; ++x) {
            double a = (x - 3.5) / 24.0;
            // u / w and 1 / w are interpolated separately and then divided. At x = 16, a = 0.52,
            // so u = 0.104 / 0.583 = 0.18 and s = 1.43, texel 1. Interpolation without perspective
            // would reach s = 4.17, texel 4.
            double u = (a * 0.2) / ((1 - a) * 1.0 + a * 0.2);
            double s = u * 8;
            if (std::fabs(s - std::round(s)) < 0.01) {
                continue;
            }
            EXPECT_EQ(t.Pixel(x, 12), texels[2 * 8 + static_cast<int>(std::floor(s))]) << x;
        }
    });
    add("texture:POW2", [](CapsTest& t) {
        // The restriction is asked for, yet other sizes still sample correctly.
        std::vector<uint32_t> texels;
        for (int i = 0; i < 36; ++i) {
            // i * 7 is at most 245 and fits in the green byte, so each of the 36 texels has a
            // different colour.
            texels.push_back(0xFF000000u | static_cast<uint32_t>(i * 7) << 8 | 0x40u);
        }
        CheckTexelCentres(t, 6, 6, Format8888(), texels, texels);
    });
    add("texture:ALPHA", [](CapsTest& t) {
        std::vector<uint32_t> raw, argb;
        for (uint32_t i = 0; i < 16; ++i) {
            raw.push_back(i << 12 | 0x0F0u);
            // A 4-bit alpha expands to 8 bits by a factor of 17: 8 becomes 136 and 15 becomes 255.
            // The 16 texels cover every alpha value.
            argb.push_back((i * 17) << 24 | 0x00FF00u);
        }
        CheckTexelCentres(t, 16, 1, PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000), raw, argb);
    });
    add("texture:TRANSPARENCY", [](CapsTest& t) {
        std::vector<uint32_t> raw = {0xF800, 0x001F, 0xF800, 0x001F};
        ASSERT_NO_FATAL_FAILURE(t.UseTexture(4, 1, Format565(), 1, {raw}));
        IDirectDrawSurface4* surface = t.texSurface_;
        // The low and high ends are equal, so only pure blue is keyed. The key is set after
        // UseTexture has bound the texture, so a draw must see a change made to a bound surface.
        DDCOLORKEY key{0x001F, 0x001F};
        ASSERT_EQ(surface->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
        t.SetState(D3DRENDERSTATE_COLORKEYENABLE, 1);
        ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0.0f, 0.5f),
                          Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 1.0f, 0.5f)),
                  D3D_OK);
        EXPECT_EQ(t.Pixel(6, 12), 0xFFFF0000u);  // texel 0
        // u * 4 is 8.5 / 24 * 4 = 1.42, so this is the blue texel. It must not be drawn, which
        // leaves the cleared zero.
        EXPECT_EQ(t.Pixel(12, 12), 0u);          // texel 1, keyed
    });
    add("texture:BORDER", [](CapsTest& t) { CheckAddress(t, D3DTADDRESS_BORDER); });
    add("texture:ALPHAPALETTE", [](CapsTest& t) {
        ASSERT_NO_FATAL_FAILURE(t.UseTexture(4, 1, PixelFormatPalette(8), 1, {{0, 1, 2, 3}}));
        PALETTEENTRY entries[256] = {};
        for (int i = 0; i < 4; ++i) {
            // The fourth field, peFlags, carries the alpha because the palette is created with
            // DDPCAPS_ALPHA. The alphas are 40, 110, 180 and 250.
            entries[i] = {static_cast<BYTE>(60 * i), 200, static_cast<BYTE>(255 - 60 * i),
                          static_cast<BYTE>(40 + 70 * i)};
        }
        IDirectDrawPalette* palette = nullptr;
        ASSERT_EQ(t.dd_->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_ALPHA, entries,
                                       &palette, nullptr),
                  DD_OK);
        ASSERT_EQ(t.texSurface_->SetPalette(palette), DD_OK);
        // The surface holds its own reference to an attached palette, so the draw below still has
        // it.
        palette->Release();
        ASSERT_EQ(t.Patch(Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 0.0f, 0.5f),
                          Vertex(0, 0, 0.5f, 0xFFFFFFFFu, 1.0f, 0.5f)),
                  D3D_OK);
        for (int i = 0; i < 4; ++i) {
            const PALETTEENTRY& e = entries[i];
            uint32_t expected = static_cast<uint32_t>(e.peFlags) << 24 |
                                static_cast<uint32_t>(e.peRed) << 16 |
                                static_cast<uint32_t>(e.peGreen) << 8 | e.peBlue;
            // Columns 6, 12, 18 and 24 fall at 0.42, 1.42, 2.42 and 3.42 texels, one in each
            // texel.
            EXPECT_EQ(t.Pixel(6 + 6 * i, 12), expected) << i;
        }
    });
    add("filter:NEAREST",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_POINT, D3DTFN_POINT, D3DTFP_NONE); });
    add("filter:LINEAR",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_NONE); });
    add("filter:MIPNEAREST",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_POINT, D3DTFN_POINT, D3DTFP_POINT); });
    // The first word of a name is about the step between levels and the last about the filter
    // within one: MIPLINEAR is linear within the nearest level, and LINEARMIPNEAREST below takes
    // the nearest texel in each of two levels and blends them.
    add("filter:MIPLINEAR",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_POINT); });
    add("filter:LINEARMIPNEAREST",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_POINT, D3DTFN_POINT, D3DTFP_LINEAR); });
    add("filter:LINEARMIPLINEAR",
        [](CapsTest& t) { CheckFilter(t, D3DTFG_LINEAR, D3DTFN_LINEAR, D3DTFP_LINEAR); });
    // Takes alpha from the texture alone, 128 in CheckTextureOp, where the alpha variant below
    // multiplies it and expects 32.
    add("textureblend:MODULATE",
        [](CapsTest& t) { CheckTextureOp(t, D3DTOP_MODULATE, D3DTOP_SELECTARG1); });
    add("textureblend:MODULATEALPHA",
        [](CapsTest& t) { CheckTextureOp(t, D3DTOP_MODULATE, D3DTOP_MODULATE); });
    add("address:WRAP", [](CapsTest& t) { CheckAddress(t, D3DTADDRESS_WRAP); });
    add("address:MIRROR", [](CapsTest& t) { CheckAddress(t, D3DTADDRESS_MIRROR); });
    add("address:CLAMP", [](CapsTest& t) { CheckAddress(t, D3DTADDRESS_CLAMP); });
    add("address:BORDER", [](CapsTest& t) { CheckAddress(t, D3DTADDRESS_BORDER); });
    return checks;
}

// Names of the bits of each primitive-caps field.
std::vector<std::string> PrimitiveCapNames(const D3DPRIMCAPS& caps) {
    std::vector<std::string> names;
    // Visits all 32 bits, so a bit missing from the table is not lost: it comes out as, say,
    // "raster:bit9", for which no check exists, and the walk reports it.
    auto each = [&](const char* field, DWORD word, std::map<DWORD, std::string> known) {
        for (int bit = 0; bit < 32; ++bit) {
            DWORD mask = DWORD{1} << bit;
            if ((word & mask) == 0) {
                continue;
            }
            auto it = known.find(mask);
            names.push_back(std::string(field) + ":" +
                            (it != known.end() ? it->second : "bit" + std::to_string(bit)));
        }
    };
    each("raster", caps.dwRasterCaps,
         {{D3DPRASTERCAPS_DITHER, "DITHER"},
          {D3DPRASTERCAPS_ZTEST, "ZTEST"},
          {D3DPRASTERCAPS_SUBPIXEL, "SUBPIXEL"},
          {D3DPRASTERCAPS_FOGVERTEX, "FOGVERTEX"},
          {D3DPRASTERCAPS_FOGTABLE, "FOGTABLE"},
          {D3DPRASTERCAPS_ZBUFFERLESSHSR, "ZBUFFERLESSHSR"}});
    std::map<DWORD, std::string> compare = {{D3DPCMPCAPS_NEVER, "NEVER"},
                                            {D3DPCMPCAPS_LESS, "LESS"},
                                            {D3DPCMPCAPS_EQUAL, "EQUAL"},
                                            {D3DPCMPCAPS_LESSEQUAL, "LESSEQUAL"},
                                            {D3DPCMPCAPS_GREATER, "GREATER"},
                                            {D3DPCMPCAPS_NOTEQUAL, "NOTEQUAL"},
                                            {D3DPCMPCAPS_GREATEREQUAL, "GREATEREQUAL"},
                                            {D3DPCMPCAPS_ALWAYS, "ALWAYS"}};
    each("zcmp", caps.dwZCmpCaps, compare);
    each("alphacmp", caps.dwAlphaCmpCaps, compare);
    std::map<DWORD, std::string> factors;
    for (DWORD v = 1; v <= 11; ++v) {
        // The capability bit of blend value v is bit v - 1, so D3DBLEND_SRCALPHA, 5, is bit 4. The
        // names are the numbers PrimitiveChecks uses for its blend entries.
        factors[DWORD{1} << (v - 1)] = std::to_string(v);
    }
    each("srcblend", caps.dwSrcBlendCaps, factors);
    each("destblend", caps.dwDestBlendCaps, factors);
    each("shade", caps.dwShadeCaps,
         {{D3DPSHADECAPS_COLORFLATRGB, "COLORFLATRGB"},
          {D3DPSHADECAPS_COLORGOURAUDRGB, "COLORGOURAUDRGB"},
          {D3DPSHADECAPS_ALPHAFLATBLEND, "ALPHAFLATBLEND"},
          {D3DPSHADECAPS_ALPHAGOURAUDBLEND, "ALPHAGOURAUDBLEND"},
          {D3DPSHADECAPS_FOGFLAT, "FOGFLAT"},
          {D3DPSHADECAPS_FOGGOURAUD, "FOGGOURAUD"}});
    each("texture", caps.dwTextureCaps,
         {{D3DPTEXTURECAPS_PERSPECTIVE, "PERSPECTIVE"},
          {D3DPTEXTURECAPS_POW2, "POW2"},
          {D3DPTEXTURECAPS_ALPHA, "ALPHA"},
          {D3DPTEXTURECAPS_TRANSPARENCY, "TRANSPARENCY"},
          {D3DPTEXTURECAPS_BORDER, "BORDER"},
          {D3DPTEXTURECAPS_SQUAREONLY, "SQUAREONLY"},
          {D3DPTEXTURECAPS_ALPHAPALETTE, "ALPHAPALETTE"}});
    each("filter", caps.dwTextureFilterCaps,
         {{D3DPTFILTERCAPS_NEAREST, "NEAREST"},
          {D3DPTFILTERCAPS_LINEAR, "LINEAR"},
          {D3DPTFILTERCAPS_MIPNEAREST, "MIPNEAREST"},
          {D3DPTFILTERCAPS_MIPLINEAR, "MIPLINEAR"},
          {D3DPTFILTERCAPS_LINEARMIPNEAREST, "LINEARMIPNEAREST"},
          {D3DPTFILTERCAPS_LINEARMIPLINEAR, "LINEARMIPLINEAR"}});
    each("textureblend", caps.dwTextureBlendCaps,
         {{D3DPTBLENDCAPS_DECAL, "DECAL"},
          {D3DPTBLENDCAPS_MODULATE, "MODULATE"},
          {D3DPTBLENDCAPS_DECALALPHA, "DECALALPHA"},
          {D3DPTBLENDCAPS_MODULATEALPHA, "MODULATEALPHA"},
          {D3DPTBLENDCAPS_COPY, "COPY"}});
    each("address", caps.dwTextureAddressCaps,
         {{D3DPTADDRESSCAPS_WRAP, "WRAP"},
          {D3DPTADDRESSCAPS_MIRROR, "MIRROR"},
          {D3DPTADDRESSCAPS_CLAMP, "CLAMP"},
          {D3DPTADDRESSCAPS_BORDER, "BORDER"}});
    return names;
}

TEST_F(CapsTest, EveryTriangleAndLineCapabilityDrawsAsReported) {
    D3DDEVICEDESC description = SoftwareDescription(d3d_);
    std::map<std::string, Check> checks = PrimitiveChecks();
    for (Mode mode : {Mode::Triangles, Mode::Lines}) {
        const D3DPRIMCAPS& caps =
            mode == Mode::Triangles ? description.dpcTriCaps : description.dpcLineCaps;
        std::vector<std::string> names = PrimitiveCapNames(caps);
        // An empty or nearly empty description would otherwise pass, because the loop below would
        // have nothing to check.
        EXPECT_GT(names.size(), 40u);
        for (const std::string& name : names) {
            SCOPED_TRACE((mode == Mode::Triangles ? "triangles " : "lines ") + name);
            auto it = checks.find(name);
            if (it == checks.end()) {
                ADD_FAILURE() << "reported capability without a check: " << name;
                // Goes on with the remaining names, so one run lists every reported capability
                // that lacks a check.
                continue;
            }
            mode_ = mode;
            ASSERT_NO_FATAL_FAILURE(Reopen(Format8888()));
            // A fatal assertion inside a check ends that check only, and the walk continues with
            // the next capability.
            it->second(*this);
        }
    }
}

TEST_F(CapsTest, EveryDeviceCapabilityHolds) {
    D3DDEVICEDESC d = SoftwareDescription(d3d_);
    EXPECT_EQ(d.dcmColorModel, D3DCOLOR_RGB);
    // Device caps: float transformed-lit vertices drawn from ordinary memory, textures in
    // system memory.
    const DWORD devKnown = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                           D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    // This line rejects any bit outside the known set and the next requires every bit in it, so
    // together they fix the exact value while reporting the two kinds of mismatch apart.
    EXPECT_EQ(d.dwDevCaps & ~devKnown, 0u) << std::hex << d.dwDevCaps;
    EXPECT_EQ(d.dwDevCaps & devKnown, devKnown);
    EXPECT_EQ(d.dtcTransformCaps.dwCaps, 0u);
    EXPECT_EQ(d.dlcLightingCaps.dwCaps, 0u);
    CheckTexelCentres(*this, 2, 2, Format8888(),
                      {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u},
                      {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u});

    // Clipping: a primitive larger than the viewport draws only inside it.
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 8, 8, 10, 10, -1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 1.0f};
    ASSERT_TRUE(d.bClipping);
    ASSERT_NO_FATAL_FAILURE(Defaults());
    // The viewport starts at (8, 8) and is 10 pixels wide and high, so it covers columns and rows
    // 8 to 17.
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    DropTexture();
    SetStage(D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    SetStage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    // The triangle's long side runs along x + y = 200, so it covers the whole 32 x 32 target and
    // only the viewport can limit what is drawn.
    ASSERT_EQ(Draw(D3DPT_TRIANGLELIST,
                   {Vertex(-100, -100, 0.5f, 0xFFFFFFFFu), Vertex(300, -100, 0.5f, 0xFFFFFFFFu),
                    Vertex(-100, 300, 0.5f, 0xFFFFFFFFu)}),
              D3D_OK);
    // The four pixels are the first and last drawn corners, (8, 8) and (17, 17), and one pixel
    // just outside the left and right sides.
    EXPECT_EQ(Pixel(7, 10), 0u);
    EXPECT_EQ(Pixel(8, 8), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(17, 17), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(18, 17), 0u);

    // Render depths 16 and 32 and the 16-bit z buffer.
    EXPECT_EQ(d.dwDeviceRenderBitDepth, DDBD_16 | DDBD_32);
    EXPECT_EQ(d.dwDeviceZBufferBitDepth, DDBD_16);
    for (const DDPIXELFORMAT& format : {Format565(), FormatX888()}) {
        ASSERT_NO_FATAL_FAILURE(Reopen(format));
        CheckZ(*this, format);
        // The alpha mask is zero, so no alpha bits are expected: red is 0xF800 in 565 and
        // 0x00FF0000 in X888.
        uint32_t red =
            PackRaw(0xFFFF0000u, format.dwRBitMask, format.dwGBitMask, format.dwBBitMask, 0);
        ClearTo(0);
        // The depth test from CheckZ is still on. A depth of 0.5 passes, as nothing nearer has
        // been drawn.
        ASSERT_EQ(Patch(Vertex(0, 0, 0.5f, 0xFFFF0000u), Vertex(0, 0, 0.5f, 0xFFFF0000u)), D3D_OK);
        EXPECT_EQ(Pixel(10, 10), red) << format.dwRGBBitCount;
    }

    // Texture sizes from the minimum to the maximum side.
    ASSERT_NO_FATAL_FAILURE(Reopen(Format8888()));
    EXPECT_EQ(d.dwMinTextureWidth, 1u);
    EXPECT_EQ(d.dwMinTextureHeight, 1u);
    CheckTexelCentres(*this, d.dwMinTextureWidth, d.dwMinTextureHeight, Format8888(), {0xFF336699u},
                      {0xFF336699u});
    std::vector<uint32_t> wide(d.dwMaxTextureWidth);
    for (DWORD i = 0; i < d.dwMaxTextureWidth; ++i) {
        // The column number is the colour, so a mismatch shows which texel was read instead.
        wide[i] = 0xFF000000u | i;
    }
    CheckTexelCentres(*this, d.dwMaxTextureWidth, 1, Format8888(), wide, wide);
    ASSERT_NO_FATAL_FAILURE(Reopen(Format8888()));
    // Every texel has the same colour, so this shows that a texture of the full height can be made
    // and sampled, not which row was read.
    CheckTexelCentres(*this, 1, d.dwMaxTextureHeight, Format8888(),
                      std::vector<uint32_t>(d.dwMaxTextureHeight, 0xFF0A0B0Cu),
                      std::vector<uint32_t>(d.dwMaxTextureHeight, 0xFF0A0B0Cu));

    // Texture operations, one stage, one texture.
    EXPECT_EQ(d.dwTextureOpCaps,
              D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE);
    for (DWORD op : {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE}) {
        ASSERT_NO_FATAL_FAILURE(Reopen(Format8888()));
        // The same operation is used for colour and alpha, on a new device each time.
        CheckTextureOp(*this, op, op);
    }
    EXPECT_EQ(d.wMaxTextureBlendStages, 1);
    EXPECT_EQ(d.wMaxSimultaneousTextures, 1);
    EXPECT_EQ(device_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE),
              DDERR_INVALIDPARAMS);
    // texture_ is still the one the last CheckTextureOp bound to stage 0, so the stage number
    // alone must be the reason for the refusal.
    EXPECT_EQ(device_->SetTexture(1, texture_), DDERR_INVALIDPARAMS);
}

}  // namespace
