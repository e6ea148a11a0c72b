// Rasters on DirectDraw surfaces.
#include "engine/d3d/raster_surfaces.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/d3d/deferred_drawing.h"
#include "engine/d3d/software/software_locks.h"
#include "engine/d3d/texture_formats.h"
#include "platform/win32/win32.h"

// One element of the texture chain.
struct DriverTexChainElement {
    DriverTexChainElement* next;
    IDirectDrawSurface4* surface;
    DriverRasterExt* owner;
};

namespace {

constexpr uint8_t kMipBits = (RasterFormatMipmap | RasterFormatAutoMipmap) >> 8;  // 0x90
constexpr uint8_t kFormatLayoutAndPalette = 0x6F;

// Every pixel-format record handed out and not yet freed.
LinkNode livePixelFormats = {&livePixelFormats, &livePixelFormats};

DriverPixelFormatRef* PixelFormatOf(LinkNode* link) {
    return LinkNodeOwner<DriverPixelFormatRef>(link, offsetof(DriverPixelFormatRef, link));
}

DriverPixelFormatRef* CreatePixelFormatRef() {
    auto* reference =
        static_cast<DriverPixelFormatRef*>(DriverAllocate(sizeof(DriverPixelFormatRef)));
    if (reference == nullptr) {
        ErrorRaiseOutOfMemory(sizeof(DriverPixelFormatRef));
        return nullptr;
    }
    reference->references = 1;
    reference->format = driverGlobals.primaryDescription.ddpfPixelFormat;
    LinkListInsertAfter(&livePixelFormats, &reference->link);
    return reference;
}

void FreePixelFormatRef(DriverPixelFormatRef* reference) {
    LinkListRemove(&reference->link);
    DriverFree(reference);
}

// The description of a created surface: its pixel format, depth and pitch.
void TakeSurfaceLayout(Raster* raster, const DDSURFACEDESC2& description) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    ext->pixelFormat->format = description.ddpfPixelFormat;
    raster->depth = static_cast<int32_t>(description.ddpfPixelFormat.dwRGBBitCount);
    raster->stride = description.lPitch;
}

// A surface of the raster's size from a template, read back.
int32_t CreateFromTemplate(Raster* raster, const DDSURFACEDESC2& surfaceTemplate) {
    DDSURFACEDESC2 description = surfaceTemplate;
    description.dwWidth = static_cast<DWORD>(raster->width);
    description.dwHeight = static_cast<DWORD>(raster->height);
    if (DriverRasterCreateSurface(raster, &description) == 0)
        return 0;
    DDSURFACEDESC2 made{};
    made.dwSize = sizeof(made);
    DriverRasterExtOf(raster)->surface->GetSurfaceDesc(&made);
    TakeSurfaceLayout(raster, made);
    return 1;
}

// Full screen: the raster shows a surface of the flip chain, with a new reference.
void ShareScreenSurface(Raster* raster, IDirectDrawSurface4* surface,
                        const DDSURFACEDESC2& description) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    ext->surface = surface;
    if (surface != nullptr)
        surface->AddRef();
    TakeSurfaceLayout(raster, description);
}

int32_t CreateTexture(Raster* raster) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    const uint8_t requested = raster->format;
    const DriverTextureFormat* element =
        DriverFindTextureFormat(static_cast<uint32_t>(requested & kFormatLayoutAndPalette) << 8);
    if (element == nullptr)
        element = driverGlobals.formatTable.default16;
    if (element == nullptr) {
        ErrorRaiseCommon(ErrorInvalidRasterFormat);
        return 0;
    }
    DDSURFACEDESC2 description = element->surfaceTemplate;
    description.dwWidth = static_cast<DWORD>(raster->width);
    description.dwHeight = static_cast<DWORD>(raster->height);
    raster->format = static_cast<uint8_t>((element->code >> 8) | (requested & kMipBits));
    if ((requested & kMipBits) != 0) {
        description.dwFlags |= DDSD_MIPMAPCOUNT;
        description.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
        const auto side = static_cast<uint32_t>(std::min(raster->width, raster->height));
        description.dwMipMapCount = static_cast<DWORD>(std::bit_width(side));
    }
    bool made = DriverRasterCreateSurface(raster, &description) != 0;
    if (made && element->paletteCaps != 0) {
        PALETTEENTRY entries[256] = {};
        made = driverGlobals.directDraw->CreatePalette(element->paletteCaps, entries, &ext->palette,
                                                       nullptr) == DD_OK;
        if (made && ext->surface->SetPalette(ext->palette) != DD_OK) {
            DriverRelease(&ext->palette);
            made = false;
        }
        if (!made) {
            ext->palette = nullptr;
            DriverRelease(&ext->surface);
        }
    }
    if (made && DriverRasterQueryTexture(raster) == 0) {
        DriverRelease(&ext->palette);
        DriverRelease(&ext->surface);
        made = false;
    }
    if (!made) {
        DriverRaiseFailure("Failed to create DD Surface for Texture");
        DriverReleasePixelFormatRef(ext->pixelFormat);
        ext->pixelFormat = nullptr;
        return 0;
    }
    DriverTexChainAdd(raster);
    return 1;
}

// Surfaces of the display's kind (types 0-2); a failed creation records nothing.
int32_t CreateDisplaySurface(Raster* raster) {
    DriverGlobals& g = driverGlobals;
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    const bool ownPixels = (raster->flags & RasterDontAllocate) == 0;
    const bool fullScreen = DriverFullScreen();
    switch (raster->type) {
        case RasterTypeNormal:
            return ownPixels ? CreateFromTemplate(raster, g.normalTemplate) : 1;
        case RasterTypeZBuffer:
            if (!ownPixels || g.noZBuffer) {
                ext->pixelFormat->format = DDPIXELFORMAT{};
                if (g.noZBuffer)
                    raster->depth = raster->stride = 0;
                return 1;
            }
            if (fullScreen) {
                ShareScreenSurface(raster, g.screenCameraExt.zBuffer, g.zBufferDescription);
                return 1;
            }
            return CreateFromTemplate(raster, g.zBufferTemplate);
        case RasterTypeCamera:
            if (!ownPixels)
                return 1;
            if (fullScreen) {
                ShareScreenSurface(raster, g.screenCameraExt.renderTarget, g.primaryDescription);
                return 1;
            }
            return CreateFromTemplate(raster, g.cameraTemplate);
        default:
            return 0;
    }
}

// The display-format raster types check their layout and depth against a template.
int32_t CheckTemplateFormat(Raster* raster, uint32_t requested, uint32_t mipBits, uint32_t code,
                            int32_t bitCount) {
    // A layout of 0 asks for the template's own.
    if (mipBits != 0 || (requested != 0 && requested != code)) {
        ErrorRaiseCommon(ErrorInvalidRasterFormat);
        return 0;
    }
    if (raster->depth == 0) {
        raster->depth = bitCount;
    } else if (raster->depth != bitCount) {
        ErrorRaiseCommon(ErrorInvalidRasterDepth);
        return 0;
    }
    raster->format = static_cast<uint8_t>(code >> 8);
    return 1;
}

// The preferred texture format for a palette request and a depth; null when none fits.
const DriverTextureFormat* PickTextureFormat(uint32_t palette, int32_t depth) {
    const DriverTextureFormatTable& table = driverGlobals.formatTable;
    if (palette == RasterFormatPal4)
        return depth == 0 || depth == 4 ? table.preferredPal4 : nullptr;
    if (palette == RasterFormatPal8)
        return depth == 0 || depth == 8 ? table.preferredPal8 : nullptr;
    if (palette != 0)
        return nullptr;
    switch (depth) {
        case 4:
            return table.preferredPal4;
        case 8:
            return table.preferredPal8;
        case 16:
            return table.default16;
        case 24:
            return table.preferred888;
        case 32:
            return table.preferred8888;
        case 0:
            for (const DriverTextureFormat* format :
                 {table.default16, table.preferred888, table.preferred8888, table.preferredPal8,
                  table.preferredPal4}) {
                if (format != nullptr)
                    return format;
            }
            return nullptr;
        default:
            return nullptr;
    }
}

int32_t CheckTextureFormat(Raster* raster, uint32_t createFlags, uint32_t mipBits) {
    uint32_t requested = createFlags & 0x6F00;
    if ((createFlags & RasterFormatLayoutMask) == 0) {
        const DriverTextureFormat* chosen =
            PickTextureFormat(createFlags & (RasterFormatPal4 | RasterFormatPal8), raster->depth);
        if (chosen == nullptr) {
            ErrorRaiseCommon(ErrorInvalidRasterFormat);
            return 0;
        }
        requested = chosen->code;
    }
    const DriverTextureFormat* element = DriverFindTextureFormat(requested);
    if (element == nullptr) {
        ErrorRaiseCommon(ErrorInvalidRasterFormat);
        return 0;
    }
    const auto bitCount =
        static_cast<int32_t>(element->surfaceTemplate.ddpfPixelFormat.dwRGBBitCount);
    if (raster->depth == 0) {
        raster->depth = bitCount;
    } else if (raster->depth != bitCount) {
        ErrorRaiseCommon(ErrorInvalidRasterDepth);
        return 0;
    }
    raster->format = static_cast<uint8_t>((requested >> 8) | (mipBits >> 8));
    return 1;
}

// The surface of the locked level, with a new reference.
IDirectDrawSurface4* LockedLevelSurface(const Raster* raster) {
    const DriverRasterExt* ext = DriverRasterExtOf(raster);
    return DriverSurfaceMipLevel(ext->surface, ext->lockedLevel);
}

void FreePaletteCopy(Raster* raster) {
    DriverFree(raster->palette);
    raster->palette = nullptr;
}

uint8_t* LockWith(IDirectDrawSurface4* surface, DDSURFACEDESC2* description, DWORD flags) {
    if (surface == nullptr || description == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return nullptr;
    }
    *description = DDSURFACEDESC2{};
    description->dwSize = sizeof(DDSURFACEDESC2);
    if (surface->Lock(nullptr, description, flags | DDLOCK_WAIT, nullptr) != DD_OK)
        return nullptr;
    return static_cast<uint8_t*>(description->lpSurface);
}

}  // namespace

DriverRasterExt* DriverRasterExtOf(const Raster* raster) {
    return reinterpret_cast<DriverRasterExt*>(
        reinterpret_cast<uint8_t*>(const_cast<Raster*>(raster)) + driverGlobals.rasterExtOffset);
}

int32_t DriverRasterSetFormat(Raster* raster, uint32_t createFlags) {
    DriverGlobals& g = driverGlobals;
    raster->type = static_cast<uint8_t>(createFlags & 7);
    raster->flags = static_cast<uint8_t>(createFlags & 0xF8);
    const uint32_t requested = createFlags & 0x6F00;
    const uint32_t mipBits = createFlags & (RasterFormatMipmap | RasterFormatAutoMipmap);
    switch (raster->type) {
        case RasterTypeNormal:
        case RasterTypeCamera:
            return CheckTemplateFormat(
                raster, requested, mipBits, g.cameraFormatCode,
                static_cast<int32_t>(g.cameraTemplate.ddpfPixelFormat.dwRGBBitCount));
        case RasterTypeZBuffer:
            return CheckTemplateFormat(
                raster, requested, mipBits, g.zBufferFormatCode,
                static_cast<int32_t>(g.zBufferTemplate.ddpfPixelFormat.dwRGBBitCount));
        case RasterTypeTexture:
            return CheckTextureFormat(raster, createFlags, mipBits);
        default:
            ErrorRaiseCommon(ErrorInvalidRasterFormat);
            return 0;
    }
}

int32_t DriverRasterCreate(Raster* raster, uint32_t flags) {
    raster->type = static_cast<uint8_t>(flags & 7);
    raster->flags = static_cast<uint8_t>(flags & 0xF8);
    raster->pixels = nullptr;
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    *ext = DriverRasterExt{};
    if (DriverRasterSetFormat(raster, flags) == 0)
        return 0;
    ext->pixelFormat = CreatePixelFormatRef();
    if (ext->pixelFormat == nullptr)
        return 0;
    if (raster->width == 0 || raster->height == 0) {
        raster->flags = RasterDontAllocate;
        raster->stride = 0;
        if (raster->depth == 0)
            raster->depth = 16;
        return 1;
    }
    if (raster->type == RasterTypeTexture) {
        if ((raster->flags & RasterDontAllocate) != 0)
            return 1;
        return CreateTexture(raster);
    }
    if (CreateDisplaySurface(raster) == 0) {
        DriverReleasePixelFormatRef(ext->pixelFormat);
        ext->pixelFormat = nullptr;
        return 0;
    }
    return 1;
}

int32_t DriverRasterCreateSurface(Raster* raster, DDSURFACEDESC2* description) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    ext->sourceColourKey = (description->dwFlags & DDSD_CKSRCBLT) != 0 ? 1 : 0;
    if (driverGlobals.directDraw == nullptr ||
        driverGlobals.directDraw->CreateSurface(description, &ext->surface, nullptr) != DD_OK) {
        ext->surface = nullptr;
        return 0;
    }
    if (ext->pixelFormat != nullptr)
        ext->pixelFormat->format = description->ddpfPixelFormat;
    raster->depth = static_cast<int32_t>(description->ddpfPixelFormat.dwRGBBitCount);
    raster->stride = 0;
    raster->pixels = nullptr;
    return 1;
}

int32_t DriverRasterQueryTexture(Raster* raster) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    if (ext->surface == nullptr ||
        ext->surface->QueryInterface(IID_IDirect3DTexture2,
                                     reinterpret_cast<void**>(&ext->texture)) != DD_OK) {
        ext->texture = nullptr;
        return 0;
    }
    return 1;
}

IDirect3DTexture2* DriverRasterGetTexture(const Raster* raster) {
    return DriverRasterExtOf(raster)->texture;
}

void DriverReleasePixelFormatRef(DriverPixelFormatRef* reference) {
    if (reference != nullptr && --reference->references <= 0)
        FreePixelFormatRef(reference);
}

int32_t DriverLivePixelFormatCount() {
    int32_t count = 0;
    for (const LinkNode* node = livePixelFormats.next; node != &livePixelFormats; node = node->next)
        ++count;
    return count;
}

void DriverFreePixelFormatRefs() {
    while (!LinkListIsEmpty(&livePixelFormats))
        FreePixelFormatRef(PixelFormatOf(livePixelFormats.next));
}

int32_t DriverRasterDestroy(Raster* raster) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    if (driverGlobals.renderStates.textureRaster == raster)
        driverGlobals.renderStates.textureRaster = nullptr;
    DriverDeferredForgetRaster(raster);
    if (driverGlobals.blitContext.raster == raster)
        driverGlobals.blitContext = DriverBlitContext{};
    if ((raster->flags & RasterDontAllocate) == 0) {
        DriverRelease(&ext->texture);
        DriverRelease(&ext->palette);
        DriverRelease(&ext->surface);
    }
    DriverTexChainRemove(raster);
    DriverReleasePixelFormatRef(ext->pixelFormat);
    ext->pixelFormat = nullptr;
    // The cameras bound to this raster bind their frame buffer again.
    for (DriverCameraExt* camera = ext->firstCamera; camera != nullptr && camera->owner != nullptr;
         camera = camera->next) {
        camera->owner = nullptr;
    }
    ext->firstCamera = nullptr;
    FreePaletteCopy(raster);
    raster->width = 0;
    raster->height = 0;
    raster->stride = 0;
    raster->type = 0;
    return 1;
}

int32_t DriverTextureSetRaster(Texture* texture, Raster* raster) {
    texture->raster = raster;
    return 1;
}

int32_t DriverRasterSubRaster(Raster* subRaster, const Raster* parent) {
    DriverRasterExt* ext = DriverRasterExtOf(subRaster);
    const DriverRasterExt* parentExt = DriverRasterExtOf(parent);
    ext->firstCamera = nullptr;
    DriverReleasePixelFormatRef(ext->pixelFormat);
    subRaster->stride = parent->stride;
    subRaster->depth = parent->depth;
    subRaster->type = parent->type;
    subRaster->format = parent->format;
    subRaster->pixels = nullptr;
    ext->pixelFormat = parentExt->pixelFormat;
    if (ext->pixelFormat != nullptr)
        ++ext->pixelFormat->references;
    ext->surface = parentExt->surface;
    return 1;
}

int32_t DriverRasterLock(uint8_t** pixels, Raster* raster, uint32_t mode) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    if (ext->surface == nullptr ||
        (ext->pixelFormat != nullptr && ext->pixelFormat->format.dwFourCC != 0)) {
        return 0;
    }
    const auto level = static_cast<uint8_t>(mode >> 8);
    // A sub-raster's rectangle and offset hold on its root's level 0 only: on a smaller
    // level they would reach past the level's pixels.
    if (level != 0 && raster->parent != raster)
        return 0;
    IDirectDrawSurface4* surface = DriverSurfaceMipLevel(ext->surface, level);
    if (surface == nullptr)
        return 0;
    DDSURFACEDESC2 description{};
    uint8_t* memory = nullptr;
    switch (mode & 3) {
        case RasterLockRead:
            memory = DriverSurfaceLockRead(surface, &description);
            break;
        case RasterLockWrite:
            memory = DriverSurfaceLockWrite(surface, &description);
            break;
        case RasterLockRead | RasterLockWrite:
            memory = DriverSurfaceLock(surface, &description);
            break;
        default:
            break;
    }
    surface->Release();
    if (memory == nullptr) {
        DriverRaiseFailure("Failed to lock D3D surface");
        return 0;
    }
    DriverRasterEnterLock(raster, memory, description.lPitch, level,
                          static_cast<int32_t>(description.dwWidth),
                          static_cast<int32_t>(description.dwHeight), mode);
    ext->lockedLevel = level;
    if (pixels != nullptr)
        *pixels = raster->pixels;
    return 1;
}

int32_t DriverRasterUnlock(Raster* raster) {
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    if (ext->surface == nullptr)
        return 0;
    IDirectDrawSurface4* surface = LockedLevelSurface(raster);
    if (surface == nullptr) {
        ErrorRaiseCommon(ErrorInvalidMipLevel);
        return 0;
    }
    const int32_t unlocked = DriverSurfaceUnlock(surface);
    surface->Release();
    if (unlocked == 0) {
        DriverRaiseFailure("Failed to unlock D3D surface");
        return 0;
    }
    const bool wasWriting = DriverRasterLeaveLock(raster);
    if (wasWriting && (raster->format & (RasterFormatAutoMipmap >> 8)) != 0 &&
        ext->lockedLevel == 0) {
        TextureGenerateMipmaps(raster, nullptr);
    }
    return 1;
}

int32_t DriverRasterLockPalette(uint32_t** out, Raster* raster, uint32_t mode) {
    const DriverRasterExt* ext = DriverRasterExtOf(raster);
    FreePaletteCopy(raster);
    const int32_t count = DriverRasterPaletteEntries(raster);
    if (count == 0 || ext->palette == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return 0;
    }
    const size_t bytes = static_cast<size_t>(count) * sizeof(uint32_t);
    auto* copy = static_cast<uint32_t*>(DriverAllocate(bytes));
    if (copy == nullptr) {
        ErrorRaiseOutOfMemory(bytes);
        if (out != nullptr)
            *out = nullptr;
        return 0;
    }
    PALETTEENTRY entries[256] = {};
    ext->palette->GetEntries(0, 0, static_cast<DWORD>(count), entries);
    for (int32_t i = 0; i < count; ++i) {
        const PALETTEENTRY& e = entries[i];
        copy[i] = static_cast<uint32_t>(e.peRed) << 16 | static_cast<uint32_t>(e.peGreen) << 8 |
                  e.peBlue | static_cast<uint32_t>(e.peFlags) << 24;
    }
    DriverRasterEnterPaletteLock(raster, mode);
    raster->palette = copy;
    if (out != nullptr)
        *out = copy;
    return 1;
}

int32_t DriverRasterUnlockPalette(Raster* raster) {
    const DriverRasterExt* ext = DriverRasterExtOf(raster);
    const int32_t count = DriverRasterPaletteEntries(raster);
    if (raster->palette == nullptr || count == 0)
        return 0;
    if ((raster->privateFlags & RasterPrivatePaletteLockWrite) != 0 && ext->palette != nullptr) {
        PALETTEENTRY entries[256];
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t word = raster->palette[i];
            entries[i] = PALETTEENTRY{static_cast<BYTE>(word >> 16), static_cast<BYTE>(word >> 8),
                                      static_cast<BYTE>(word), static_cast<BYTE>(word >> 24)};
        }
        ext->palette->SetEntries(0, 0, static_cast<DWORD>(count), entries);
    }
    DriverRasterLeavePaletteLock(raster);
    FreePaletteCopy(raster);
    return 1;
}

uint8_t* DriverSurfaceLockRead(IDirectDrawSurface4* surface, DDSURFACEDESC2* description) {
    return LockWith(surface, description, DDLOCK_READONLY);
}

uint8_t* DriverSurfaceLockWrite(IDirectDrawSurface4* surface, DDSURFACEDESC2* description) {
    return LockWith(surface, description, DDLOCK_WRITEONLY);
}

uint8_t* DriverSurfaceLock(IDirectDrawSurface4* surface, DDSURFACEDESC2* description) {
    return LockWith(surface, description, 0);
}

int32_t DriverSurfaceUnlock(IDirectDrawSurface4* surface) {
    if (surface == nullptr) {
        ErrorRaiseCommon(ErrorInvalidArgument);
        return 0;
    }
    return surface->Unlock(nullptr) == DD_OK ? 1 : 0;
}

IDirectDrawSurface4* DriverSurfaceNextMipLevel(IDirectDrawSurface4* surface) {
    DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 0, 0, 0};
    IDirectDrawSurface4* next = nullptr;
    if (surface == nullptr || surface->GetAttachedSurface(&caps, &next) != DD_OK)
        return nullptr;
    return next;
}

IDirectDrawSurface4* DriverSurfaceMipLevel(IDirectDrawSurface4* surface, int32_t level) {
    if (surface == nullptr || level < 0)
        return nullptr;
    surface->AddRef();
    for (int32_t step = 0; step < level && surface != nullptr; ++step) {
        IDirectDrawSurface4* next = DriverSurfaceNextMipLevel(surface);
        surface->Release();
        surface = next;
    }
    return surface;
}

void DriverTexChainAdd(Raster* raster) {
    auto* element =
        static_cast<DriverTexChainElement*>(DriverAllocate(sizeof(DriverTexChainElement)));
    if (element == nullptr) {
        OutputDebugStringA("Failed to allocate tex chain element\n");
        return;
    }
    DriverRasterExt* ext = DriverRasterExtOf(raster);
    *element = DriverTexChainElement{nullptr, ext->surface, ext};
    DriverTexChainElement** tail = &driverGlobals.texChain;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = element;
}

void DriverTexChainRemove(Raster* raster) {
    const DriverRasterExt* ext = DriverRasterExtOf(raster);
    DriverTexChainElement** link = &driverGlobals.texChain;
    while (*link != nullptr) {
        DriverTexChainElement* element = *link;
        if (element->owner == ext) {
            *link = element->next;
            DriverFree(element);
        } else {
            link = &element->next;
        }
    }
}

void DriverTexChainClear() {
    // Elements left from an earlier start go back to the memory functions.
    DriverTexChainElement* element = driverGlobals.texChain;
    while (element != nullptr) {
        DriverTexChainElement* next = element->next;
        DriverFree(element);
        element = next;
    }
    driverGlobals.texChain = nullptr;
}

int32_t DriverTexChainCount() {
    int32_t count = 0;
    for (const DriverTexChainElement* element = driverGlobals.texChain; element != nullptr;
         element = element->next) {
        ++count;
    }
    return count;
}

void DriverEvictManagedTextures() {
    if (driverGlobals.direct3D != nullptr)
        driverGlobals.direct3D->EvictManagedTextures();
}

int32_t DriverCopySurface(IDirectDrawSurface4* destination, IDirectDrawSurface4* source) {
    DDSURFACEDESC2 from{};
    DDSURFACEDESC2 to{};
    const uint8_t* sourcePixels = DriverSurfaceLockRead(source, &from);
    if (sourcePixels == nullptr)
        return 0;
    uint8_t* destinationPixels = DriverSurfaceLockWrite(destination, &to);
    if (destinationPixels == nullptr) {
        DriverSurfaceUnlock(source);
        return 0;
    }
    // Only what both surfaces hold is copied.
    const uint64_t destinationBytes =
        uint64_t{(to.ddpfPixelFormat.dwRGBBitCount + 7) >> 3} * to.dwWidth;
    const uint64_t sourceBytes =
        uint64_t{(from.ddpfPixelFormat.dwRGBBitCount + 7) >> 3} * from.dwWidth;
    const size_t rowBytes = static_cast<size_t>(std::min(destinationBytes, sourceBytes));
    const DWORD rows = std::min(to.dwHeight, from.dwHeight);
    for (DWORD row = 0; row < rows; ++row) {
        std::memcpy(destinationPixels + static_cast<int64_t>(row) * to.lPitch,
                    sourcePixels + static_cast<int64_t>(row) * from.lPitch, rowBytes);
    }
    DriverSurfaceUnlock(destination);
    DriverSurfaceUnlock(source);
    return 1;
}
