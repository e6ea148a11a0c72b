// The texture format for an image, and the colour-key validation of the formats.
#include "engine/d3d/texture_choice.h"

#include <algorithm>
#include <bit>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/d3d/pixel_formats.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/render_states.h"

namespace {

// Decides the format and size of the raster that will hold an image, and measures by drawing how
// dark a colour each texture format can show before the colour key swallows it.
// DriverRasterFormatFromImage takes the format from DriverChooseTextureFormat and fits the size to
// the device's limits. DriverValidateTextureFormats runs the measurement: DriverTestTextureFormat
// fills a small texture with ever brighter colours, DriverTestDrawTexture draws it over white and
// WhiteSurvived reads one pixel back. The results go into the key thresholds in driverGlobals, and
// the test needs a started device and a current camera.
constexpr DWORD kMipFilterCaps = D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                                 D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR;
constexpr int32_t kTestSize = 32;   // the test texture's side
constexpr int32_t kTestSteps = 32;  // channel values tried: 1 .. 32

DriverDepthRow RowOfDepth(int32_t depth) {
    switch (depth) {
        case 4:
            return DriverRowDepth4;
        case 8:
            return DriverRowDepth8;
        default:
            return DriverRowDepth32;
    }
}

// Pixel (2, 50) of the render target has a bit under each of the primary's colour masks.
bool WhiteSurvived(IDirectDrawSurface4* target) {
    DDSURFACEDESC2 description{};
    // A target that cannot be locked counts as still white, so the caller takes the texture as not
    // drawn.
    const uint8_t* pixels = DriverSurfaceLockRead(target, &description);
    if (pixels == nullptr)
        return true;
    const DWORD bitCount = description.ddpfPixelFormat.dwRGBBitCount;
    const uint32_t bytes = (bitCount + 7) / 8;
    uint32_t pixel = 0;
    if (bytes >= 1 && bytes <= 4 && description.dwWidth > 2 && description.dwHeight > 50) {
        // The pixel lies inside the test triangle, whose long edge is x + y = 100, since 2 + 50 is
        // below that. Its bytes are joined lowest first.
        const uint8_t* p = pixels + 50 * static_cast<int64_t>(description.lPitch) + 2 * bytes;
        for (uint32_t b = 0; b < bytes; ++b)
            pixel |= static_cast<uint32_t>(p[b]) << (8 * b);
    }
    DriverSurfaceUnlock(target);
    const DDPIXELFORMAT& primary = driverGlobals.primaryDescription.ddpfPixelFormat;
    // A test colour lights one channel only, so a drawn pixel lacks the other two and gives false.
    // A pixel skipped by the colour key is still white and gives true.
    return (pixel & primary.dwRBitMask) != 0 && (pixel & primary.dwGBitMask) != 0 &&
           (pixel & primary.dwBBitMask) != 0;
}

// A null rect fills the whole surface. The value is a raw pixel, already packed for that surface's
// format.
bool FillSurface(IDirectDrawSurface4* surface, RECT* rect, uint32_t value) {
    DDBLTFX effects{};
    effects.dwSize = sizeof(effects);
    effects.dwFillColor = value;
    return surface->Blt(rect, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &effects) == DD_OK;
}

}  // namespace

int32_t DriverRasterFormatFromImage(Raster* raster, const Image* image, uint32_t flags) {
    raster->width = image->width;
    raster->height = image->height;
    raster->depth = 0;
    // The low three bits are the type and the next five the flags: 0x94 splits into type 4 and
    // flags 0x90.
    raster->type = static_cast<uint8_t>(flags & 7);
    raster->flags = static_cast<uint8_t>(flags & 0xF8);
    // Types other than texture keep the image's size, and raster->format is not written for them.
    switch (raster->type) {
        case RasterTypeNormal:
        case RasterTypeZBuffer:
        case RasterTypeCamera:
            return 1;
        case RasterTypeTexture:
            break;
        default:
            ErrorRaiseCommon(ErrorInvalidRasterFormat);
            return 0;
    }
    const D3DDEVICEDESC* description = DriverDeviceDescription();
    const D3DPRIMCAPS& caps = description->dpcTriCaps;
    uint32_t format = DriverChooseTextureFormat(image);
    if (DriverHasMipFilter() && TextureGetMipmapping() != 0) {
        format |= flags & RasterFormatMipmap;
        if (TextureGetAutoMipmapping() != 0)
            format |= RasterFormatAutoMipmap;
    }
    // The byte keeps bits 8 to 15 of the code, so 0x8200 is stored as 0x82.
    raster->format = static_cast<uint8_t>(format >> 8);

    // The minimum is applied last and wins if the limits conflict. The comparison runs in 64 bits
    // because a DWORD limit may not fit in int32_t.
    const auto clamp = [](int32_t side, DWORD minimum, DWORD maximum) {
        int64_t value = std::min<int64_t>(side, maximum);
        return static_cast<int32_t>(std::max<int64_t>(value, minimum));
    };
    int32_t width =
        clamp(raster->width, description->dwMinTextureWidth, description->dwMaxTextureWidth);
    int32_t height =
        clamp(raster->height, description->dwMinTextureHeight, description->dwMaxTextureHeight);
    // Rounding goes down so that the maximum still holds: 300 x 200 becomes 256 x 128. A negative
    // side is raised to 0 first, as it would turn into a huge unsigned number.
    if ((format & RasterFormatMipmap) != 0 || (caps.dwTextureCaps & D3DPTEXTURECAPS_POW2) != 0) {
        width = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::max(width, 0))));
        height = static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::max(height, 0))));
    }
    // Taking the smaller side after the rounding keeps it a power of two: 256 x 128 becomes 128 x
    // 128.
    if ((caps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0)
        width = height = std::min(width, height);
    raster->width = width;
    raster->height = height;
    return 1;
}

bool DriverHasMipFilter() {
    return (DriverTriangleCaps()->dwTextureFilterCaps & kMipFilterCaps) != 0;
}

// The table has a row per image depth and a column per alpha class, which counts from 1, hence the
// - 1. Depths other than 4, 8 and 32 use the opaque column of the 32-bit row, and an empty place
// in the table gives 0.
uint32_t DriverChooseTextureFormat(const Image* image) {
    const TextureAlphaClass alphaClass = DriverClassifyImageAlpha(image);
    const DriverTextureFormat* const* row =
        driverGlobals.formatTable.chosen[RowOfDepth(image->depth)];
    const DriverTextureFormat* element =
        image->depth == 4 || image->depth == 8 || image->depth == 32 ? row[alphaClass - 1]
                                                                     : row[TextureAlphaOpaque - 1];
    return element != nullptr ? element->code : 0;
}

void DriverValidateTextureFormats() {
    for (const DriverTextureFormat* element = driverGlobals.textureFormats; element != nullptr;
         element = element->next) {
        // Palettised formats are passed over, because the test fills the texture with packed
        // colours and their pixels are palette indices.
        if (element->paletteCaps == 0)
            DriverTestTextureFormat(element);
    }
}

void DriverTestTextureFormat(const DriverTextureFormat* format) {
    DriverGlobals& g = driverGlobals;
    const DriverCameraExt* ext = g.currentCameraExt;
    if (ext == nullptr || ext->device == nullptr || g.directDraw == nullptr)
        return;
    DDSURFACEDESC2 description = format->surfaceTemplate;
    description.dwWidth = kTestSize;
    description.dwHeight = kTestSize;
    IDirectDrawSurface4* surface = nullptr;
    if (g.directDraw->CreateSurface(&description, &surface, nullptr) != DD_OK)
        return;
    // The key is the single value 0, the transparent pixel of the layouts without alpha.
    DDCOLORKEY key{0, 0};
    surface->SetColorKey(DDCKEY_SRCBLT, &key);
    IDirect3DTexture2* texture = nullptr;
    if (surface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&texture)) !=
        DD_OK) {
        surface->Release();
        return;
    }
    DriverResetRenderStates(ext->device);
    // The channel layout must be this format's before the colours are packed and before
    // DriverRecordKeyThresholds picks its entries by channel width.
    DriverComputeChannelShifts(&format->surfaceTemplate.ddpfPixelFormat);

    uint32_t results[3];
    for (int32_t channel = 0; channel < 3; ++channel) {
        // Finds the lowest value of this channel that shows up on the target. If 1 to 5 vanish and
        // 6 is drawn, the result is 6; a failed fill also ends the search.
        int32_t value = 1;
        for (; value <= kTestSteps; ++value) {
            uint8_t colour[4] = {0, 0, 0, 255};
            colour[channel] = static_cast<uint8_t>(value);
            if (!FillSurface(surface, nullptr, DriverPackPixel(colour)) ||
                DriverTestDrawTexture(texture) == 1) {
                break;
            }
        }
        // When no value is drawn the loop ends at 33, which is cut to 32. A result of 32 therefore
        // counts as no answer, and one such channel keeps all three from being recorded.
        results[channel] = static_cast<uint32_t>(std::min(value, kTestSteps));
    }
    if (results[0] < kTestSteps && results[1] < kTestSteps && results[2] < kTestSteps)
        DriverRecordKeyThresholds(results[0], results[1], results[2]);
    texture->Release();
    surface->Release();
}

// Returns 1 when the texture covered the white, 0 when the white stayed, as it also does when the
// scene cannot begin. The caller must have checked that the current camera has a device.
int32_t DriverTestDrawTexture(IDirect3DTexture2* texture) {
    DriverGlobals& g = driverGlobals;
    const DriverCameraExt* ext = g.currentCameraExt;
    IDirect3DDevice3* device = ext->device;
    IDirectDrawSurface4* target = ext->renderTarget;
    const DDPIXELFORMAT& primary = g.primaryDescription.ddpfPixelFormat;
    RECT area{0, 0, 100, 100};
    FillSurface(target, &area, primary.dwRBitMask | primary.dwGBitMask | primary.dwBBitMask);
    if (device->BeginScene() == D3D_OK) {
        device->SetTexture(0, texture);
        // Colour and alpha come from the texture alone, so the white vertices do not tint the
        // result.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
        device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
        device->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
        device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
        device->SetRenderState(D3DRENDERSTATE_FOGENABLE, 0);
        device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        // The colour key is what is being tested; depth, fog and blending are off so that nothing
        // else decides whether the pixel changes.
        device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
        // These vertices are already in screen coordinates and cover half of the 100 x 100 white
        // area.
        D3DTLVERTEX vertices[3] = {
            {0.0f, 0.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0f, 0.0f},
            {100.0f, 0.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 1.0f, 0.0f},
            {0.0f, 100.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0f, 1.0f},
        };
        device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, vertices, 3,
                              D3DDP_WAIT | D3DDP_DONOTCLIP);
        device->EndScene();
    }
    return WhiteSurvived(target) ? 0 : 1;
}

void DriverRecordKeyThresholds(uint32_t red, uint32_t green, uint32_t blue) {
    DriverGlobals& g = driverGlobals;
    const DriverChannelLayout& layout = g.channelLayout;
    const auto raise = [](uint32_t* table, int16_t bits, uint32_t value) {
        // Entries are only ever raised: with 8 stored, a result of 9 gives 9 and a result of 4
        // leaves 8. Formats with equally wide channels share an entry, so the strictest one sets
        // it. The clamp keeps the bit count inside the table.
        uint32_t& entry = table[std::clamp<int32_t>(bits, 0, DriverThresholdEntries - 1)];
        entry = std::max(entry, value);
    };
    raise(g.keyThresholds.red, layout.redBits, red);
    raise(g.keyThresholds.green, layout.greenBits, green);
    raise(g.keyThresholds.blue, layout.blueBits, blue);
}
