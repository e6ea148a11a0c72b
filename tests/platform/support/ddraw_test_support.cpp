/*
 * Gives rendering tests a window, a DirectDraw object and raw access to surface pixels. SetUp
 * makes only the window, so a test calls OpenDirectDraw before it creates surfaces, which all go
 * through dd_. A created surface carries a reference that the test must release: TearDown drops
 * dd_ alone and then expects no live objects. Pixels pass in and out as one uint32_t each, row by
 * row, in the surface's own layout.
 */
#include "tests/platform/support/ddraw_test_support.h"

#include <cstring>

namespace platform_test {

void DirectDrawTest::SetUp() {
    PlatformTest::SetUp();
    window_ = MakeWindow(800, 600);
    ASSERT_NE(window_, nullptr);
}

void DirectDrawTest::TearDown() {
    // The fixture's own reference has to go before the counts, which are expected to be zero.
    CloseDirectDraw();
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    EXPECT_EQ(PlatformZombieObjectCount(), 0u);
}

void DirectDrawTest::OpenDirectDraw() {
    IDirectDraw* first = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
    ASSERT_EQ(first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd_)), S_OK);
    // QueryInterface added a reference of its own for dd_, so the first interface can be released
    // without destroying the object.
    first->Release();
    ASSERT_EQ(dd_->SetCooperativeLevel(window_, DDSCL_NORMAL | DDSCL_FPUSETUP), DD_OK);
}

void DirectDrawTest::CloseDirectDraw() {
    if (dd_ != nullptr) {
        dd_->Release();
        // Cleared so that a test may close DirectDraw itself and TearDown's second call does
        // nothing.
        dd_ = nullptr;
    }
}

HRESULT DirectDrawTest::TryCreate(DDSURFACEDESC2 description, IDirectDrawSurface4** out) {
    // The description is a by-value copy, so the size is filled in here for every caller without
    // touching the caller's struct.
    description.dwSize = sizeof(description);
    return dd_->CreateSurface(&description, out, nullptr);
}

IDirectDrawSurface4* DirectDrawTest::MakeFlipChain(DWORD width, DWORD height, DWORD bits) {
    // This replaces the normal level set by OpenDirectDraw, and comes first because DirectDraw
    // refuses a flippable primary surface without the exclusive level.
    EXPECT_EQ(dd_->SetCooperativeLevel(window_, 0x813), DD_OK);
    EXPECT_EQ(dd_->SetDisplayMode(width, height, bits, 0, 0), DD_OK);
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface4* front = nullptr;
    EXPECT_EQ(TryCreate(d, &front), DD_OK);
    return front;
}

IDirectDrawSurface4* DirectDrawTest::MakeSurface(DWORD width, DWORD height,
                                                 const DDPIXELFORMAT& format, DWORD extraCaps) {
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddpfPixelFormat = format;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY | extraCaps;
    IDirectDrawSurface4* surface = nullptr;
    EXPECT_EQ(TryCreate(d, &surface), DD_OK);
    return surface;
}

DDPIXELFORMAT Format565() {
    return PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
}
DDPIXELFORMAT Format8888() {
    return PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
}
DDPIXELFORMAT FormatX888() {
    return PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
}

uint32_t BitsPerPixel(IDirectDrawSurface4* surface) {
    DDPIXELFORMAT format{};
    surface->GetPixelFormat(&format);
    return format.dwRGBBitCount;
}

std::vector<uint32_t> ReadPixels(IDirectDrawSurface4* surface) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    std::vector<uint32_t> out;
    EXPECT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    uint32_t bytes = d.ddpfPixelFormat.dwRGBBitCount / 8;
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        // Rows are stepped by the pitch, which can be larger than width * bytes when the surface
        // pads its rows.
        const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + y * d.lPitch;
        for (DWORD x = 0; x < d.dwWidth; ++x) {
            // Starting from zero keeps the upper bytes clear for narrow formats: on a
            // little-endian machine a 16-bit pixel 0xF800 comes out as 0x0000F800.
            uint32_t v = 0;
            std::memcpy(&v, row + x * bytes, bytes);
            out.push_back(v);
        }
    }
    EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
    return out;
}

void WritePixels(IDirectDrawSurface4* surface, const std::vector<uint32_t>& values) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    ASSERT_EQ(surface->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
    uint32_t bytes = d.ddpfPixelFormat.dwRGBBitCount / 8;
    ASSERT_EQ(values.size(), static_cast<size_t>(d.dwWidth) * d.dwHeight);
    for (DWORD y = 0; y < d.dwHeight; ++y) {
        uint8_t* row = static_cast<uint8_t*>(d.lpSurface) + y * d.lPitch;
        for (DWORD x = 0; x < d.dwWidth; ++x) {
            // The input is packed without row padding, so it is indexed by the width while the
            // surface row uses the pitch.
            uint32_t v = values[y * d.dwWidth + x];
            std::memcpy(row + x * bytes, &v, bytes);
        }
    }
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
}

}  // namespace platform_test
