// A Direct3D device on an off-screen target for rasterizer tests, vertex and texture helpers,
// and the test's own model of the rasterizer's conventions (snapping, the fill rule, the line
// rule, plane interpolation), written independently of the rasterizer to compute expected
// images.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/directx/d3d.h"
#include "tests/platform/support/ddraw_test_support.h"

namespace platform_test {

D3DTLVERTEX Vertex(float x, float y, float z = 0.5f, uint32_t colour = 0xFFFFFFFF, float u = 0.0f,
                   float v = 0.0f, float rhw = 1.0f, uint32_t specular = 0xFF000000u);

class D3DTest : public DirectDrawTest {
  protected:
    void SetUp() override;
    void TearDown() override;

  public:  // the capability walk's checks are free functions
    // Target of the given format (16-bit R5G6B5 or 32-bit X8R8G8B8 ...) with an attached
    // 16-bit z buffer when withZ, a device of the class, a full viewport and a background
    // material, all current.
    void OpenDevice(DWORD width, DWORD height, const DDPIXELFORMAT& format, bool withZ = true,
                    REFCLSID deviceClass = IID_IDirect3DRefDevice);
    void CloseDevice();

    // Background colour (ARGB bytes) and a clear of target and z buffer.
    void ClearTo(uint32_t argb, DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
    // BeginScene, one draw, EndScene; returns the draw's result.
    HRESULT Draw(D3DPRIMITIVETYPE type, const std::vector<D3DTLVERTEX>& vertices);
    HRESULT DrawIndexed(D3DPRIMITIVETYPE type, const std::vector<D3DTLVERTEX>& vertices,
                        const std::vector<WORD>& indices);
    void SetState(D3DRENDERSTATETYPE state, DWORD value);
    void SetStage(D3DTEXTURESTAGESTATETYPE state, DWORD value);

    // Raw target pixels and z values, row by row.
    std::vector<uint32_t> Target() { return ReadPixels(target_); }
    std::vector<uint32_t> Depth() { return ReadPixels(z_); }

    // A texture surface with a mip chain of `levels` levels (1: none), its texture interface
    // in *texture; level pixels written from raw values.
    IDirectDrawSurface4* MakeTexture(DWORD width, DWORD height, const DDPIXELFORMAT& format,
                                     DWORD levels, IDirect3DTexture2** texture);
    static IDirectDrawSurface4* Level(IDirectDrawSurface4* root, int level);

    DWORD width_ = 0;
    DWORD height_ = 0;
    IDirectDrawSurface4* target_ = nullptr;
    IDirectDrawSurface4* z_ = nullptr;
    IDirect3D3* d3d_ = nullptr;
    IDirect3DDevice3* device_ = nullptr;
    IDirect3DViewport3* viewport_ = nullptr;
    IDirect3DMaterial3* background_ = nullptr;
};

// The 1/16-pixel snap of the rasterizer's conventions (round to nearest, ties to even).
int64_t Snap16(float value);

// Coverage of one triangle by the fill rule, from the snapped vertices.
struct OracleTriangle {
    int64_t x[3];
    int64_t y[3];
};
OracleTriangle MakeOracleTriangle(const D3DTLVERTEX& a, const D3DTLVERTEX& b, const D3DTLVERTEX& c);
bool OracleCovers(const OracleTriangle& t, int px, int py);
// Barycentric weights of a pixel centre in the snapped triangle (sum 1).
void OracleWeights(const OracleTriangle& t, int px, int py, double w[3]);

// Pixels of a line by the line rule, in no particular order.
struct OraclePixel {
    int x;
    int y;
    double t;  // position along the major axis from the start (0) to the end (1)
};
std::vector<OraclePixel> OracleLine(const D3DTLVERTEX& a, const D3DTLVERTEX& b);

// One 8-bit channel of an ARGB colour (shift 0 blue ... 24 alpha), and the largest channel
// difference of two colours.
uint32_t Channel(uint32_t argb, int shift);
int MaxChannelDifference(uint32_t a, uint32_t b);
// The blend of a source over a destination colour by the stated factor formulas, evaluated
// in double and truncated.
uint32_t BlendExpected(DWORD srcFactor, DWORD destFactor, uint32_t source, uint32_t destination);

// Raw pixel values: an ARGB colour truncated into a layout given by channel masks.
uint32_t PackRaw(uint32_t argb, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
// A raw value of the layout expanded back to 8 bits per channel by bit replication.
uint32_t ExpandRaw(uint32_t raw, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);

}  // namespace platform_test
