// The display the DirectDraw stand-in reports, as one configuration record: display drivers,
// their Direct3D devices with descriptions, z-buffer and texture formats, display modes, the
// desktop format and video memory. Tests build other displays to drive the driver's
// selection logic; DirectDraw objects take a copy when they are created.
#pragma once

#include <string>
#include <vector>

#include "platform/directx/d3dtypes.h"
#include "platform/directx/ddraw.h"

struct DisplayModeConfig {
    DWORD width = 0;
    DWORD height = 0;
    DDPIXELFORMAT format{};
};

struct DisplayDeviceConfig {
    GUID guid{};
    std::string description;
    std::string name;
    D3DDEVICEDESC hardware{};
    D3DDEVICEDESC software{};
    std::vector<DDPIXELFORMAT> zFormats;
    std::vector<DDPIXELFORMAT> textureFormats;
};

struct DisplayDriverConfig {
    bool primary = true;  // the primary display: enumerated with a null GUID
    GUID guid{};
    std::string description;
    std::string name;
    DWORD videoMemory = 0;
    std::vector<DisplayModeConfig> modes;  // full-screen modes
    std::vector<DisplayDeviceConfig> devices;
};

struct DisplayConfig {
    std::vector<DisplayDriverConfig> drivers;
    DDPIXELFORMAT desktopFormat{};
    // Size of the desktop when the cooperative level names no window; with a window the
    // desktop (mode 0, the primary surface) is the window's client size.
    DWORD desktopWidth = 800;
    DWORD desktopHeight = 600;
    // After each Flip, GetFlipStatus reports still-drawing this many times.
    DWORD flipStillDrawing = 0;
};

DDPIXELFORMAT PixelFormatRgb(DWORD bitCount, DWORD red, DWORD green, DWORD blue, DWORD alpha);
DDPIXELFORMAT PixelFormatPalette(DWORD bitCount);  // 4 or 8
DDPIXELFORMAT PixelFormatFourCC(DWORD fourCC);
DDPIXELFORMAT PixelFormatZ(DWORD bitCount);

// The single software display: one primary driver, one RGB software device, a 16-bit z
// format, 565/555/1555/4444/8888 and palettised 8- and 4-bit textures (DXT1-5 too when
// offerDxt), modes 640x480, 800x600, 1024x768 at 16 and 32 bits, an X8R8G8B8 desktop.
DisplayConfig DisplayDefaultConfig(bool offerDxt = false);
// The software device description of the default display.
D3DDEVICEDESC DisplayDefaultDeviceDescription();

const DisplayConfig& DisplayGetConfig();
void DisplaySetConfig(const DisplayConfig& config);

namespace platform {
// The display description back to its default (test seam).
void ResetDisplayForTest();
}  // namespace platform
