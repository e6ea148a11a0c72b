// The HAL device (fast path) against the reference device through the Direct3D interfaces:
// the same colour-keyed R5G6B5 texture, states and triangles drawn by each, compared within
// the fast path's tolerance. This covers what the rasterizer tests leave out: the device
// classes' choice of path and the texture cache's copies, including the copy with the key in
// alpha and its rebuild after SetColorKey.
#include <cstring>
#include <random>

#include <string>

#include "platform/directx/d3d_objects.h"
#include "platform/raster/raster_fast.h"
#include "platform/raster/raster_reference.h"
#include "tests/platform/support/d3d_test_support.h"

using namespace platform_test;

namespace {

constexpr DWORD kWidth = 96;
constexpr DWORD kHeight = 64;
constexpr DWORD kTextureSize = 32;

class FastDeviceTest : public D3DTest {
  protected:
    struct Image {
        std::vector<uint32_t> colour;
        std::vector<uint32_t> depth;
    };

    // Opens a device of the class on an X8R8G8B8 target, binds an R5G6B5 texture made from
    // raw, and for each key in turn sets it on the texture, clears, draws the triangles with
    // the program's states and reads the result back.
    std::vector<Image> Render(REFCLSID deviceClass, const std::vector<uint16_t>& raw,
                              const std::vector<WORD>& keys,
                              const std::vector<D3DTLVERTEX>& triangles) {
        std::vector<Image> images;
        OpenDevice(kWidth, kHeight, FormatX888(), true, deviceClass);
        IDirect3DTexture2* texture = nullptr;
        IDirectDrawSurface4* surface =
            MakeTexture(kTextureSize, kTextureSize, Format565(), 1, &texture);
        EXPECT_NE(surface, nullptr);
        if (surface == nullptr) {
            return images;
        }
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof(d);
        EXPECT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
        for (DWORD y = 0; y < kTextureSize; ++y) {
            std::memcpy(static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch, &raw[y * kTextureSize],
                        kTextureSize * 2);
        }
        EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
        EXPECT_EQ(device_->SetTexture(0, texture), D3D_OK);
        SetState(D3DRENDERSTATE_ZENABLE, 1);
        SetState(D3DRENDERSTATE_ZWRITEENABLE, 1);
        SetState(D3DRENDERSTATE_COLORKEYENABLE, 1);
        SetState(D3DRENDERSTATE_FOGENABLE, 1);
        SetState(D3DRENDERSTATE_FOGCOLOR, 0x00405060);
        SetState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
        SetStage(D3DTSS_COLOROP, D3DTOP_MODULATE);
        SetStage(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        SetStage(D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        SetStage(D3DTSS_MINFILTER, D3DTFN_LINEAR);
        for (WORD key : keys) {
            DDCOLORKEY colourKey{key, key};
            EXPECT_EQ(surface->SetColorKey(DDCKEY_SRCBLT, &colourKey), DD_OK);
            ClearTo(0xFF102030);
            EXPECT_EQ(Draw(D3DPT_TRIANGLELIST, triangles), D3D_OK);
            images.push_back({Target(), Depth()});
        }
        device_->SetTexture(0, nullptr);
        texture->Release();
        surface->Release();
        CloseDevice();
        return images;
    }
};

std::vector<uint16_t> MakeTexels(std::mt19937& random, WORD key) {
    std::vector<uint16_t> raw(kTextureSize * kTextureSize);
    for (uint16_t& t : raw) {
        t = static_cast<uint16_t>(random());
        if (t == key) {
            t ^= 1;
        }
    }
    // Keyed blocks of 3 x 3 texels.
    for (int b = 0; b < 20; ++b) {
        int x0 = static_cast<int>(random() % (kTextureSize - 3));
        int y0 = static_cast<int>(random() % (kTextureSize - 3));
        for (int y = y0; y < y0 + 3; ++y) {
            for (int x = x0; x < x0 + 3; ++x) {
                raw[y * kTextureSize + x] = key;
            }
        }
    }
    return raw;
}

std::vector<D3DTLVERTEX> MakeTriangles(std::mt19937& random) {
    auto uniform = [&](float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random);
    };
    std::vector<D3DTLVERTEX> vertices;
    for (int i = 0; i < 60; ++i) {
        float cx = uniform(-10.0f, kWidth + 10.0f);
        float cy = uniform(-10.0f, kHeight + 10.0f);
        for (int k = 0; k < 3; ++k) {
            float x = cx + uniform(-30.0f, 30.0f);
            float y = cy + uniform(-30.0f, 30.0f);
            uint32_t colour = 0xFF000000u | (static_cast<uint32_t>(random()) & 0x00FFFFFFu);
            uint32_t fog = static_cast<uint32_t>(uniform(64.0f, 255.0f)) << 24;
            vertices.push_back(Vertex(x, y, uniform(0.05f, 0.95f), colour, x / 24.0f, y / 24.0f,
                                      uniform(0.5f, 2.0f), fog));
        }
    }
    return vertices;
}

// Differences in steps of each 8-bit channel: at most 2 on 99.5 % of the pixels, and the z
// buffers equal there too (ties and key boundaries may differ on the rest).
template <typename Image>
void ExpectClose(const Image& fast, const Image& reference) {
    ASSERT_EQ(fast.colour.size(), reference.colour.size());
    ASSERT_EQ(fast.depth.size(), reference.depth.size());
    size_t close = 0;
    size_t drawn = 0;  // pixels the draw wrote on the reference side
    for (size_t i = 0; i < fast.colour.size(); ++i) {
        bool ok = fast.depth[i] == reference.depth[i] &&
                  MaxChannelDifference(fast.colour[i], reference.colour[i]) <= 2;
        close += ok ? 1 : 0;
        drawn += reference.depth[i] != 0xFFFF ? 1 : 0;
    }
    EXPECT_GT(drawn, fast.colour.size() / 2);  // the scene covers most of the target
    EXPECT_GE(static_cast<double>(close), 0.995 * static_cast<double>(fast.colour.size()));
}

// Two keys in turn on the same texture: the second draw sees the copies rebuilt for the new
// key, on both paths.
TEST_F(FastDeviceTest, HalDeviceAgreesWithReferenceDevice) {
    std::mt19937 random(1717);
    const WORD key = 0xF81F;
    std::vector<uint16_t> raw = MakeTexels(random, key);
    std::vector<D3DTLVERTEX> triangles = MakeTriangles(random);
    const std::vector<WORD> keys = {key, raw[5]};  // the blocks' key, then a texel value
    std::vector<Image> fast = Render(IID_IDirect3DHALDevice, raw, keys, triangles);
    std::vector<Image> reference = Render(IID_IDirect3DRefDevice, raw, keys, triangles);
    ASSERT_EQ(fast.size(), 2u);
    ASSERT_EQ(reference.size(), 2u);
    ExpectClose(fast[0], reference[0]);
    ExpectClose(fast[1], reference[1]);
    // The key changed what was drawn.
    EXPECT_NE(fast[0].depth, fast[1].depth);
}

// The HAL and RGB classes draw with the fast path, the reference class with the reference.
TEST(FastBackend, DeviceClassesChooseTheirPaths) {
    EXPECT_EQ(&platform::RasterBackendForDeviceClass(IID_IDirect3DHALDevice),
              &platform::RasterFastBackend());
    EXPECT_EQ(&platform::RasterBackendForDeviceClass(IID_IDirect3DRGBDevice),
              &platform::RasterFastBackend());
    EXPECT_EQ(&platform::RasterBackendForDeviceClass(IID_IDirect3DRefDevice),
              &platform::RasterReferenceBackend());
    EXPECT_EQ(std::string(platform::RasterFastBackend().name).rfind("fast", 0), 0u);
}

}  // namespace
