/*
 * Sets up a Direct3D device on DirectDraw surfaces for tests, and works out by separate arithmetic
 * what drawing should give. SetUp opens DirectDraw; a test then calls OpenDevice, after which the
 * clear, state and draw helpers work on the device and viewport kept in the fixture, until
 * CloseDevice or TearDown releases them. The free functions need no device: they snap vertices to
 * sixteenths of a pixel, decide which pixels a triangle or line covers, and compute blended,
 * packed and expanded colours. A test compares their answers with the pixels it reads back.
 */
#include "tests/platform/support/d3d_test_support.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform_test {

D3DTLVERTEX Vertex(float x, float y, float z, uint32_t colour, float u, float v, float rhw,
                   uint32_t specular) {
    D3DTLVERTEX out;
    out.sx = x;
    out.sy = y;
    out.sz = z;
    out.rhw = rhw;
    out.color = colour;
    out.specular = specular;
    out.tu = u;
    out.tv = v;
    return out;
}

void D3DTest::SetUp() {
    DirectDrawTest::SetUp();
    OpenDirectDraw();
}

void D3DTest::TearDown() {
    // Comes before the base class's teardown, because the surfaces and Direct3D objects were made
    // from its DirectDraw object.
    CloseDevice();
    DirectDrawTest::TearDown();
}

// Needs DirectDraw open, and CloseDevice before a second call, since the pointers are overwritten
// without a release. A failed ASSERT returns early with the later pointers still unset, and
// CloseDevice skips null ones. ASSERT leaves only this function, so the test itself runs on.
void D3DTest::OpenDevice(DWORD width, DWORD height, const DDPIXELFORMAT& format, bool withZ,
                         REFCLSID deviceClass) {
    width_ = width;
    height_ = height;
    target_ = MakeSurface(width, height, format, DDSCAPS_3DDEVICE);
    ASSERT_NE(target_, nullptr);
    if (withZ) {
        DDSURFACEDESC2 d{};
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = width;
        d.dwHeight = height;
        d.ddpfPixelFormat = PixelFormatZ(16);
        d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY;
        ASSERT_EQ(TryCreate(d, &z_), DD_OK);
        // Attached before the device is created, because a device takes up the z buffer it finds
        // on its render target at creation.
        ASSERT_EQ(target_->AddAttachedSurface(z_), DD_OK);
    }
    ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&d3d_)), S_OK);
    ASSERT_EQ(d3d_->CreateDevice(deviceClass, target_, &device_, nullptr), D3D_OK);
    ASSERT_EQ(d3d_->CreateViewport(&viewport_, nullptr), D3D_OK);
    ASSERT_EQ(device_->AddViewport(viewport_), D3D_OK);
    // The clip volume runs from -1 to 1 in x and y, with z from 0 to 1, over the whole target.
    D3DVIEWPORT2 vp{sizeof(D3DVIEWPORT2), 0, 0, width, height, -1.0f, 1.0f, 2.0f, 2.0f, 0.0f, 1.0f};
    ASSERT_EQ(viewport_->SetViewport2(&vp), D3D_OK);
    ASSERT_EQ(device_->SetCurrentViewport(viewport_), D3D_OK);
    ASSERT_EQ(d3d_->CreateMaterial(&background_, nullptr), D3D_OK);
}

namespace {

template <typename Interface>
void ReleaseAndClear(Interface** object) {
    // Clearing the pointer lets CloseDevice run twice, as when a test calls it and TearDown
    // follows, without releasing an object again.
    if (*object != nullptr) {
        (*object)->Release();
        *object = nullptr;
    }
}

}  // namespace

// Releases in the reverse of the order in which OpenDevice created the objects, so users go before
// what they use.
void D3DTest::CloseDevice() {
    ReleaseAndClear(&background_);
    ReleaseAndClear(&viewport_);
    ReleaseAndClear(&device_);
    ReleaseAndClear(&d3d_);
    ReleaseAndClear(&z_);
    ReleaseAndClear(&target_);
}

// This interface's Clear takes no colour: it uses the viewport's background material. The ARGB
// value is therefore split into a diffuse colour in red, green, blue, alpha order, each byte
// divided by 255, before the clear.
void D3DTest::ClearTo(uint32_t argb, DWORD flags) {
    D3DMATERIAL m{};
    m.dwSize = sizeof(m);
    m.diffuse = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                 static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
    m.dwRampSize = 1;
    ASSERT_EQ(background_->SetMaterial(&m), D3D_OK);
    D3DMATERIALHANDLE handle = 0;
    ASSERT_EQ(background_->GetHandle(device_, &handle), D3D_OK);
    ASSERT_EQ(viewport_->SetBackground(handle), D3D_OK);
    D3DRECT all{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    ASSERT_EQ(viewport_->Clear(1, &all, flags), D3D_OK);
}

// Only the scene calls are checked here; the draw's own result is returned, so a test can also
// expect a failure. DONOTCLIP passes the vertices on without clipping by Direct3D.
HRESULT D3DTest::Draw(D3DPRIMITIVETYPE type, const std::vector<D3DTLVERTEX>& vertices) {
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    HRESULT result =
        device_->DrawPrimitive(type, D3DFVF_TLVERTEX, const_cast<D3DTLVERTEX*>(vertices.data()),
                               static_cast<DWORD>(vertices.size()), D3DDP_WAIT | D3DDP_DONOTCLIP);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return result;
}

HRESULT D3DTest::DrawIndexed(D3DPRIMITIVETYPE type, const std::vector<D3DTLVERTEX>& vertices,
                             const std::vector<WORD>& indices) {
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    HRESULT result = device_->DrawIndexedPrimitive(
        type, D3DFVF_TLVERTEX, const_cast<D3DTLVERTEX*>(vertices.data()),
        static_cast<DWORD>(vertices.size()), const_cast<WORD*>(indices.data()),
        static_cast<DWORD>(indices.size()), D3DDP_WAIT | D3DDP_DONOTCLIP);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return result;
}

void D3DTest::SetState(D3DRENDERSTATETYPE state, DWORD value) {
    ASSERT_EQ(device_->SetRenderState(state, value), D3D_OK) << "state " << state;
}

void D3DTest::SetStage(D3DTEXTURESTAGESTATETYPE state, DWORD value) {
    ASSERT_EQ(device_->SetTextureStageState(0, state, value), D3D_OK) << "stage state " << state;
}

// The caller owns the returned surface and, if `texture` is not null, the texture interface too,
// and must release both. A failed creation is reported and gives null.
IDirectDrawSurface4* D3DTest::MakeTexture(DWORD width, DWORD height, const DDPIXELFORMAT& format,
                                          DWORD levels, IDirect3DTexture2** texture) {
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddpfPixelFormat = format;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
    // A mip chain needs the level count together with both extra caps; a single level is made as a
    // plain texture.
    if (levels > 1) {
        d.dwFlags |= DDSD_MIPMAPCOUNT;
        d.dwMipMapCount = levels;
        d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    }
    IDirectDrawSurface4* surface = nullptr;
    EXPECT_EQ(TryCreate(d, &surface), DD_OK);
    if (surface != nullptr && texture != nullptr) {
        EXPECT_EQ(surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(texture)),
                  S_OK);
    }
    return surface;
}

// Steps down the mip chain one attachment at a time. Level 0 is the root itself, and a level past
// the end of the chain gives null.
IDirectDrawSurface4* D3DTest::Level(IDirectDrawSurface4* root, int level) {
    // Borrowed: the chain member lives with its root, so the extra reference is dropped.
    IDirectDrawSurface4* s = root;
    for (int i = 0; i < level && s != nullptr; ++i) {
        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        IDirectDrawSurface4* next = nullptr;
        if (s->GetAttachedSurface(&caps, &next) != DD_OK) {
            return nullptr;
        }
        next->Release();
        s = next;
    }
    return s;
}

int64_t Snap16(float value) {
    // The default rounding mode rounds halves to even.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(value) * 16.0));
}

OracleTriangle MakeOracleTriangle(const D3DTLVERTEX& a, const D3DTLVERTEX& b,
                                  const D3DTLVERTEX& c) {
    return {{Snap16(a.sx), Snap16(b.sx), Snap16(c.sx)}, {Snap16(a.sy), Snap16(b.sy), Snap16(c.sy)}};
}

namespace {

// Sign of the cross product (b - a) x (p - a).
int Side(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py) {
    // Widened before multiplying, since the product of two 64-bit differences may not fit in 64
    // bits. With y growing downwards, a positive result means that a, b, p turn clockwise on the
    // screen.
    __int128 cross =
        static_cast<__int128>(bx - ax) * (py - ay) - static_cast<__int128>(by - ay) * (px - ax);
    return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

}  // namespace

// Pixel centres lie at whole coordinates. For the triangle (0,0), (4,0), (0,4), pixel (0,0) is
// covered, being on the top and left edges, but (2,2) is not: it lies on the slanted edge, which
// is neither.
bool OracleCovers(const OracleTriangle& t, int px, int py) {
    int64_t x = int64_t{px} * 16, y = int64_t{py} * 16;
    for (int k = 0; k < 3; ++k) {
        int64_t ax = t.x[k], ay = t.y[k];
        int64_t bx = t.x[(k + 1) % 3], by = t.y[(k + 1) % 3];
        int64_t cx = t.x[(k + 2) % 3], cy = t.y[(k + 2) % 3];
        // The side of the third vertex defines the inside, so both windings work.
        int inside = Side(ax, ay, bx, by, cx, cy);
        if (inside == 0) {
            return false;  // degenerate
        }
        int side = Side(ax, ay, bx, by, x, y);
        if (side == inside) {
            continue;
        }
        if (side != 0) {
            return false;
        }
        // On the edge's line: covered only on a top edge (horizontal with the triangle below
        // it, larger y) or a left edge (the triangle lies to its right at the third vertex's
        // height).
        bool top = ay == by && cy > ay;
        bool left = false;
        if (ay != by) {
            // x of the edge's line at height cy, compared with cx: xl < cx.
            // xl = ax + (cy - ay) (bx - ax) / (by - ay)
            __int128 lhs = static_cast<__int128>(cy - ay) * (bx - ax);
            __int128 rhs = static_cast<__int128>(cx - ax) * (by - ay);
            // Multiplying the comparison xl < cx by (by - ay) avoids a division, and turns the
            // comparison round when that factor is negative.
            left = by > ay ? lhs < rhs : lhs > rhs;
        }
        if (!top && !left) {
            return false;
        }
    }
    return true;
}

// w[k] belongs to vertex k, and the three add up to 1. For (0,0), (4,0), (0,4) and pixel (1,1) the
// area term is 16, giving w[1] = w[2] = 4 / 16 = 0.25 and w[0] = 0.5. The triangle must not be
// degenerate, as the area is a divisor.
void OracleWeights(const OracleTriangle& t, int px, int py, double w[3]) {
    double x = px, y = py;
    double x0 = t.x[0] / 16.0, y0 = t.y[0] / 16.0;
    double x1 = t.x[1] / 16.0, y1 = t.y[1] / 16.0;
    double x2 = t.x[2] / 16.0, y2 = t.y[2] / 16.0;
    double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    w[1] = ((x - x0) * (y2 - y0) - (x2 - x0) * (y - y0)) / area;
    w[2] = ((x1 - x0) * (y - y0) - (x - x0) * (y1 - y0)) / area;
    w[0] = 1.0 - w[1] - w[2];
}

// Gives one pixel per step along the longer axis, x when both are equal. From (0,0) to (4,2) it
// yields (0,0), (1,1), (2,1) and (3,2), with t of 0, 0.25, 0.5 and 0.75; the end point is left
// out.
std::vector<OraclePixel> OracleLine(const D3DTLVERTEX& a, const D3DTLVERTEX& b) {
    std::vector<OraclePixel> out;
    double x0 = Snap16(a.sx) / 16.0, y0 = Snap16(a.sy) / 16.0;
    double x1 = Snap16(b.sx) / 16.0, y1 = Snap16(b.sy) / 16.0;
    bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    // A line without length covers nothing, and would divide by zero below.
    if (x0 == x1 && y0 == y1) {
        return out;
    }
    double m0 = xMajor ? x0 : y0, m1 = xMajor ? x1 : y1;
    double n0 = xMajor ? y0 : x0, n1 = xMajor ? y1 : x1;
    int low = static_cast<int>(std::floor(std::min(m0, m1))) - 1;
    int high = static_cast<int>(std::ceil(std::max(m0, m1))) + 1;
    for (int m = low; m <= high; ++m) {
        // Centres from the start (inclusive) towards the end (exclusive).
        bool in = m1 > m0 ? (m >= m0 && m < m1) : (m <= m0 && m > m1);
        if (!in) {
            continue;
        }
        double t = (m - m0) / (m1 - m0);
        double n = n0 + (m - m0) * (n1 - n0) / (m1 - m0);
        // Halves go to the larger coordinate, unlike the rounding in Snap16.
        int minor = static_cast<int>(std::floor(n + 0.5));
        out.push_back(xMajor ? OraclePixel{m, minor, t} : OraclePixel{minor, m, t});
    }
    return out;
}

uint32_t Channel(uint32_t argb, int shift) {
    return (argb >> shift) & 0xFF;
}

// Alpha counts like the colour channels.
int MaxChannelDifference(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16, 24}) {
        worst = std::max(worst, std::abs(static_cast<int>(Channel(a, shift)) -
                                         static_cast<int>(Channel(b, shift))));
    }
    return worst;
}

// Returns a factor from 0 to 1 for the channel at `shift`. For alpha (shift 24) the colour factors
// use the alpha itself.
double BlendFactor(DWORD factor, int shift, uint32_t source, uint32_t destination) {
    double cs = Channel(source, shift) / 255.0, cd = Channel(destination, shift) / 255.0;
    double as = Channel(source, 24) / 255.0, ad = Channel(destination, 24) / 255.0;
    switch (factor) {
        case D3DBLEND_ZERO:
            return 0.0;
        case D3DBLEND_ONE:
            return 1.0;
        case D3DBLEND_SRCCOLOR:
            return cs;
        case D3DBLEND_INVSRCCOLOR:
            return 1.0 - cs;
        case D3DBLEND_SRCALPHA:
            return as;
        case D3DBLEND_INVSRCALPHA:
            return 1.0 - as;
        case D3DBLEND_DESTALPHA:
            return ad;
        case D3DBLEND_INVDESTALPHA:
            return 1.0 - ad;
        case D3DBLEND_DESTCOLOR:
            return cd;
        case D3DBLEND_INVDESTCOLOR:
            return 1.0 - cd;
        default:  // source alpha saturated: (f, f, f, 1), f = min(As, 1 - Ad)
            return shift == 24 ? 1.0 : std::fmin(as, 1.0 - ad);
    }
}

// The sum is capped at 255 and then cut down, not rounded. With source 100 at alpha 128 over 50,
// SRCALPHA and INVSRCALPHA give 50.2 + 24.9 = 75.1, so 75.
uint32_t BlendExpected(DWORD src, DWORD dst, uint32_t source, uint32_t destination) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24}) {
        double v = Channel(source, shift) * BlendFactor(src, shift, source, destination) +
                   Channel(destination, shift) * BlendFactor(dst, shift, source, destination);
        out |= static_cast<uint32_t>(std::floor(std::fmin(255.0, v))) << shift;
    }
    return out;
}

namespace {

// Position and width of a channel mask.
void MaskShape(uint32_t mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    // Ends only if the mask has a bit set, so callers skip zero masks first. Mask 0x07E0 gives
    // shift 5 and 6 bits.
    while (((mask >> *shift) & 1) == 0) {
        ++*shift;
    }
    while (*shift + *bits < 32 && ((mask >> (*shift + *bits)) & 1) != 0) {
        ++*bits;
    }
}

}  // namespace

// Masks must be unbroken runs of at most 8 bits, and a zero mask leaves its channel out. Green
// 0xFF with mask 0x07E0 becomes 255 >> 2 = 63, shifted up by 5.
uint32_t PackRaw(uint32_t argb, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    uint32_t out = 0;
    const uint32_t masks[4] = {alpha, red, green, blue};
    for (int c = 0; c < 4; ++c) {
        uint32_t mask = masks[c];
        if (mask == 0) {
            continue;
        }
        int shift = 0, bits = 0;
        MaskShape(mask, &shift, &bits);
        uint32_t value = (argb >> (24 - 8 * c)) & 0xFF;
        out |= (value >> (8 - bits)) << shift;  // the high bits
    }
    return out;
}

uint32_t ExpandRaw(uint32_t raw, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    // A format without alpha reads back as opaque.
    uint32_t out = alpha == 0 ? 0xFF000000u : 0;
    const uint32_t masks[4] = {alpha, red, green, blue};
    for (int c = 0; c < 4; ++c) {
        uint32_t mask = masks[c];
        if (mask == 0) {
            continue;
        }
        int shift = 0, bits = 0;
        MaskShape(mask, &shift, &bits);
        uint32_t v = (raw & mask) >> shift;
        // Repeat the bits downwards: 5 bits abcde -> abcdeabc.
        uint32_t wide = 0;
        for (int filled = 0; filled < 8; filled += bits) {
            wide = (wide << bits) | v;
        }
        // The number of bits actually filled, which may exceed 8. Five bits are repeated twice to
        // make 10, so the top 8 are taken with a shift of 2: 16 becomes 528, then 132.
        int total = ((8 + bits - 1) / bits) * bits;
        out |= ((wide >> (total - 8)) & 0xFF) << (24 - 8 * c);
    }
    return out;
}

}  // namespace platform_test
