// The default display description and the current one.
#include "platform/directx/d3d.h"
#include "platform/directx/display.h"

namespace {

// Builds the default display description and keeps the one that is current for the whole process.
// The default is assembled from the inside out: pixel formats and primitive capabilities feed the
// device description, the device goes into a driver, and the driver into the configuration. The
// current record is made from that default on first use and is never freed, so it stays usable
// while other statics are being destroyed. Reads hand out a reference to it; setting and resetting
// assign over the same object without a lock.
DisplayConfig& Current() {
    static DisplayConfig* config = new DisplayConfig(DisplayDefaultConfig());
    return *config;
}

D3DPRIMCAPS SoftwarePrimitiveCaps() {
    D3DPRIMCAPS caps{};
    caps.dwSize = sizeof(D3DPRIMCAPS);
    caps.dwRasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_SUBPIXEL | D3DPRASTERCAPS_FOGVERTEX;
    caps.dwZCmpCaps = D3DPCMPCAPS_LESSEQUAL;
    caps.dwSrcBlendCaps = D3DPBLENDCAPS_ALL11;
    caps.dwDestBlendCaps = D3DPBLENDCAPS_ALL11;
    caps.dwAlphaCmpCaps = D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL;
    caps.dwShadeCaps = D3DPSHADECAPS_COLORFLATRGB | D3DPSHADECAPS_COLORGOURAUDRGB |
                       D3DPSHADECAPS_ALPHAFLATBLEND | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                       D3DPSHADECAPS_FOGFLAT | D3DPSHADECAPS_FOGGOURAUD;
    // Power-of-two sizes are asked for (the fast path wraps with masks); square-only is not.
    caps.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 |
                         D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_TRANSPARENCY |
                         D3DPTEXTURECAPS_BORDER | D3DPTEXTURECAPS_ALPHAPALETTE;
    caps.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR |
                               D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                               D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR;
    caps.dwTextureBlendCaps = D3DPTBLENDCAPS_MODULATEALPHA | D3DPTBLENDCAPS_MODULATE;
    caps.dwTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                                D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER;
    return caps;
}

}  // namespace

DDPIXELFORMAT PixelFormatRgb(DWORD bitCount, DWORD red, DWORD green, DWORD blue, DWORD alpha) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    // The alpha flag follows the mask: 1555 and 555 share their colour masks and differ only in
    // this flag and the 0x8000 alpha mask.
    f.dwFlags = DDPF_RGB | (alpha != 0 ? DDPF_ALPHAPIXELS : 0);
    f.dwRGBBitCount = bitCount;
    f.dwRBitMask = red;
    f.dwGBitMask = green;
    f.dwBBitMask = blue;
    f.dwRGBAlphaBitMask = alpha;
    return f;
}

DDPIXELFORMAT PixelFormatPalette(DWORD bitCount) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    // Palettised formats carry the RGB flag as well as their index flag, so a test of DDPF_RGB
    // alone does not tell them from true RGB formats. Their channel masks stay zero.
    f.dwFlags = DDPF_RGB | (bitCount == 4 ? DDPF_PALETTEINDEXED4 : DDPF_PALETTEINDEXED8);
    f.dwRGBBitCount = bitCount;
    return f;
}

DDPIXELFORMAT PixelFormatFourCC(DWORD fourCC) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_FOURCC;
    f.dwFourCC = fourCC;
    return f;
}

DDPIXELFORMAT PixelFormatZ(DWORD bitCount) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof(DDPIXELFORMAT);
    f.dwFlags = DDPF_ZBUFFER;
    f.dwRGBBitCount = bitCount;
    // In DDPIXELFORMAT the z depth and z mask share storage with the RGB bit count and the green
    // mask. A depth of 16 gives 0xFFFF; 32 is handled apart because shifting a 32-bit value by 32
    // is undefined.
    f.dwGBitMask = bitCount >= 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    return f;
}

D3DDEVICEDESC DisplayDefaultDeviceDescription() {
    D3DDEVICEDESC d{};
    d.dwSize = sizeof(D3DDEVICEDESC);
    d.dwFlags = D3DDD_COLORMODEL | D3DDD_DEVCAPS | D3DDD_TRANSFORMCAPS | D3DDD_LIGHTINGCAPS |
                D3DDD_BCLIPPING | D3DDD_LINECAPS | D3DDD_TRICAPS | D3DDD_DEVICERENDERBITDEPTH |
                D3DDD_DEVICEZBUFFERBITDEPTH;
    d.dcmColorModel = D3DCOLOR_RGB;
    // No execute buffers: vertices only arrive through the draw calls.
    d.dwDevCaps = D3DDEVCAPS_FLOATTLVERTEX | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
                  D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    d.dtcTransformCaps.dwSize = sizeof(D3DTRANSFORMCAPS);
    d.bClipping = TRUE;
    d.dlcLightingCaps.dwSize = sizeof(D3DLIGHTINGCAPS);
    d.dpcLineCaps = SoftwarePrimitiveCaps();
    d.dpcTriCaps = SoftwarePrimitiveCaps();
    // Depths here are DDBD_ flag bits, not bit counts, so several can be combined.
    d.dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
    // Must agree with the z formats listed for the device, which offer 16 bits alone.
    d.dwDeviceZBufferBitDepth = DDBD_16;
    d.dwMinTextureWidth = 1;
    d.dwMinTextureHeight = 1;
    d.dwMaxTextureWidth = 2048;
    d.dwMaxTextureHeight = 2048;
    d.dwTextureOpCaps = D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 | D3DTEXOPCAPS_MODULATE;
    d.wMaxTextureBlendStages = 1;
    d.wMaxSimultaneousTextures = 1;
    return d;
}

DisplayConfig DisplayDefaultConfig(bool offerDxt) {
    DisplayDeviceConfig device;
    device.guid = IID_IDirect3DRGBDevice;
    device.description = "Korvel software rasterizer";
    device.name = "RGB Emulation";
    device.hardware.dwSize = sizeof(D3DDEVICEDESC);  // colour model 0: no hardware device
    device.software = DisplayDefaultDeviceDescription();
    device.zFormats.push_back(PixelFormatZ(16));
    device.textureFormats = {
        PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0),
        PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0),
        PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000),
        PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000),
        PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
        PixelFormatPalette(8),
        PixelFormatPalette(4),
    };
    // Appended last, so the uncompressed formats keep the same positions with or without DXT.
    if (offerDxt) {
        for (DWORD fourCC : {FOURCC_DXT1, FOURCC_DXT2, FOURCC_DXT3, FOURCC_DXT4, FOURCC_DXT5}) {
            device.textureFormats.push_back(PixelFormatFourCC(fourCC));
        }
    }

    DisplayDriverConfig driver;
    driver.primary = true;
    driver.description = "Korvel software display";
    driver.name = "display";
    // 256 MB in bytes, 268435456, which fits a DWORD.
    driver.videoMemory = 256u << 20;
    // Gives six modes, the three 16-bit sizes before the three 32-bit ones.
    for (DWORD bits : {16u, 32u}) {
        DDPIXELFORMAT format = bits == 16 ? PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0)
                                          : PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
        // The first element names the pair type, from which the list's type is deduced; the others
        // convert to it.
        for (auto size : {std::pair<DWORD, DWORD>{640, 480}, {800, 600}, {1024, 768}}) {
            driver.modes.push_back({size.first, size.second, format});
        }
    }
    // The push copies the device, so it has to be complete by now; later changes to the local
    // would not reach the driver.
    driver.devices.push_back(device);

    DisplayConfig config;
    config.drivers.push_back(driver);
    // No alpha mask, the same format as the 32-bit modes. The desktop size keeps the 800x600 set
    // in the struct.
    config.desktopFormat = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
    return config;
}

const DisplayConfig& DisplayGetConfig() {
    return Current();
}
// References from DisplayGetConfig stay valid and see the new contents, but pointers or iterators
// into the old driver, mode or format lists may not survive the assignment.
void DisplaySetConfig(const DisplayConfig& config) {
    Current() = config;
}

namespace platform {
// Returns to the default without DXT formats, whatever was set before.
void ResetDisplayForTest() {
    Current() = DisplayDefaultConfig();
}
}  // namespace platform
