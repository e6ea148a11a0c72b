// A DirectDraw object on a headless window, and helpers to make and read surfaces.
#pragma once

#include <vector>

#include "platform/base/instrument.h"
#include "platform/directx/d3d.h"
#include "platform/directx/ddraw.h"
#include "platform/directx/display.h"
#include "tests/platform/support/platform_test_support.h"

namespace platform_test {

class DirectDrawTest : public PlatformTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A DirectDraw object (IDirectDraw4) at the normal cooperative level on window_.
    void OpenDirectDraw();
    void CloseDirectDraw();

    // Plain system-memory surface of a given format.
    IDirectDrawSurface4* MakeSurface(DWORD width, DWORD height, const DDPIXELFORMAT& format,
                                     DWORD extraCaps = 0);
    HRESULT TryCreate(DDSURFACEDESC2 description, IDirectDrawSurface4** out);
    // Exclusive level, the display mode, and a flip chain with one back buffer (null on
    // failure).
    IDirectDrawSurface4* MakeFlipChain(DWORD width, DWORD height, DWORD bits);

    HWND window_ = nullptr;
    IDirectDraw4* dd_ = nullptr;
};

DDPIXELFORMAT Format565();
DDPIXELFORMAT Format8888();  // A8R8G8B8
DDPIXELFORMAT FormatX888();  // X8R8G8B8

// Pixel access through Lock/Unlock.
std::vector<uint32_t> ReadPixels(IDirectDrawSurface4* surface);
void WritePixels(IDirectDrawSurface4* surface, const std::vector<uint32_t>& values);
uint32_t BitsPerPixel(IDirectDrawSurface4* surface);

}  // namespace platform_test
