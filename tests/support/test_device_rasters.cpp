// The recording test device's rasters: surfaces in plain memory behind the raster,
// image and blit standard functions, answering as the driver does (its choice of type,
// depth and format, its lock rules, its pixel conversions and its blits), so that tests
// written against it hold for the driver too. The pixel arithmetic, the software copies
// and fills, the image conversions and the raster side of locks are the driver's own
// (engine/d3d/software/); the surfaces, the display's blits and the lock rules are this
// device's.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "engine/d3d/software/software_copies.h"
#include "engine/d3d/software/software_images.h"
#include "engine/d3d/software/software_locks.h"
#include "engine/d3d/software/software_pixels.h"
#include "tests/support/test_device_internal.h"

namespace {

TestDeviceState& Device() {
    return *TestDeviceGet();
}

void RaiseDevice(const char* text) {
    ErrorRaise(ErrorPluginCore, ErrorMakeCode(CoreErrorDeviceFailed, text));
}

// Format byte bits (the high byte of the RasterFormat word).
constexpr uint8_t kFormatAutoMipmap = RasterFormatAutoMipmap >> 8;
// A raster keeps only the high byte of its format word, so the flags are shifted down by 8 before
// they are tested against raster->format.
constexpr uint8_t kFormatMipBits = (RasterFormatMipmap | RasterFormatAutoMipmap) >> 8;

// Surfaces.

TestSurface* CreateSurface(const TestPixelFormat& format, int32_t width, int32_t height,
                           int32_t levels) {
    auto* surface = new TestSurface{};
    // The first reference belongs to the caller. The surface is also listed with the device, so
    // that ReleaseEverything finds it whatever its count.
    surface->references = 1;
    surface->format = format;
    for (int32_t level = 0; level < levels; ++level) {
        TestSurfaceLevel data{};
        // Each level halves both sides but never goes below 1: an 8 by 2 surface gives 8 by 2, 4
        // by 1 and 2 by 1.
        data.width = std::max(1, width >> level);
        data.height = std::max(1, height >> level);
        // Rounded up to whole bytes for 4-bit formats: 5 pixels are 20 bits, so 3 bytes and a
        // pitch of 16. A 565 row of 100 pixels takes 200 bytes and a pitch of 208.
        const int64_t rowBytes = (static_cast<int64_t>(data.width) * format.bitCount + 7) / 8;
        // Rows rounded up to 16 bytes, as the display lays out its surfaces: for most
        // widths the pitch is wider than the row, so code that steps rows by the width
        // instead of the stride shows up.
        data.pitch = static_cast<int32_t>((rowBytes + 15) & ~int64_t{15});
        data.memory.assign(static_cast<size_t>(data.pitch) * data.height, 0);
        surface->levels.push_back(std::move(data));
    }
    Device().surfaces.push_back(surface);
    return surface;
}

void ReleaseSurface(TestSurface* surface) {
    // Null is accepted, so callers may release what they never had. Sub-rasters keep the surface
    // pointer without a reference, so the parent has to outlive them.
    if (surface == nullptr || --surface->references > 0)
        return;
    auto& surfaces = Device().surfaces;
    surfaces.erase(std::remove(surfaces.begin(), surfaces.end(), surface), surfaces.end());
    delete surface;
}

TestPixelFormatRef* CreatePixelFormatRef(const TestPixelFormat& format) {
    auto* reference = new TestPixelFormatRef{1, format};
    Device().pixelFormats.push_back(reference);
    return reference;
}

void ReleasePixelFormatRef(TestPixelFormatRef* reference) {
    // Unlike surfaces, these are counted for sub-rasters too, so the parent and its sub-rasters
    // may go in either order.
    if (reference == nullptr || --reference->references > 0)
        return;
    auto& references = Device().pixelFormats;
    references.erase(std::remove(references.begin(), references.end(), reference),
                     references.end());
    delete reference;
}

// Answers null for a missing surface or a level outside its chain, and the lock functions turn
// that into a refusal.
TestSurfaceLevel* SurfaceLevel(TestSurface* surface, int32_t level) {
    if (surface == nullptr || level < 0 || level >= static_cast<int32_t>(surface->levels.size()))
        return nullptr;
    return &surface->levels[static_cast<size_t>(level)];
}

// Palette copies handed out by palette locks, allocated as the driver allocates them.
uint32_t* AllocatePaletteCopy(int32_t count) {
    // The copy comes from the engine's memory functions and is listed, so a lock that is never
    // given back can still be freed at device stop. A failed allocation is not listed.
    void* copy = Device().memory->allocate(static_cast<size_t>(count) * sizeof(uint32_t));
    if (copy != nullptr)
        Device().paletteCopies.push_back(copy);
    return static_cast<uint32_t*>(copy);
}

void FreePaletteCopy(uint32_t* copy) {
    if (copy == nullptr)
        return;
    auto& copies = Device().paletteCopies;
    // Taken off the list before it is freed; otherwise ReleaseEverything would free it a second
    // time at device stop.
    copies.erase(std::remove(copies.begin(), copies.end(), copy), copies.end());
    Device().memory->free(copy);
}

TestRasterExt* Ext(const Raster* raster) {
    return TestDeviceRasterExt(raster);
}

TestPixelFormat RasterPixelFormat(const Raster* raster) {
    const TestRasterExt* ext = Ext(raster);
    // A raster without a format reference reads as an all-zero format: no bits and no channels.
    return ext->pixelFormat != nullptr ? ext->pixelFormat->format : TestPixelFormat{};
}

// Texture formats: the list, per-code slots, preferred formats and the table by image
// depth and alpha class, built at device start.

const TestTextureFormat* FindTextureFormat(uint32_t code) {
    // The list is newest first, so when two offered formats share a code the one offered last is
    // found. The result points into the list and is valid only until the list is next changed.
    for (const TestTextureFormat& format : Device().textureFormats) {
        if (format.code == code)
            return &format;
    }
    return nullptr;
}

// Camera and depth templates: the display's format and the depth buffer's.
uint32_t CameraFormatCode() {
    return TestDeviceClassifyPixelFormat(&Device().displayFormat);
}
// Without a z buffer this code and ZBufferBitCount both speak of 16 bits. They have to agree,
// because SetRasterFormat checks a request against the pair.
uint32_t ZBufferFormatCode() {
    if (Device().noZBuffer)
        return RasterFormatOther16;
    return TestDeviceClassifyPixelFormat(&Device().zBufferFormat);
}
int32_t ZBufferBitCount() {
    return Device().noZBuffer ? 16 : Device().zBufferFormat.bitCount;
}

// Type, flags, depth and format byte of a raster about to be made.
int32_t SetRasterFormat(Raster* raster, uint32_t createFlags) {
    // The low three bits are the type and the next five the flags. Of the format bits, those in
    // 0x9000 ask for mip levels and are kept apart from 0x6F00, because texture formats are looked
    // up without them.
    raster->type = static_cast<uint8_t>(createFlags & 7);
    raster->flags = static_cast<uint8_t>(createFlags & 0xF8);
    uint32_t requested = createFlags & 0x6F00;
    const uint32_t mipBits = createFlags & 0x9000;
    switch (raster->type) {
        case RasterTypeNormal:
        case RasterTypeCamera:
        case RasterTypeZBuffer: {
            const bool depthBuffer = raster->type == RasterTypeZBuffer;
            const uint32_t code = depthBuffer ? ZBufferFormatCode() : CameraFormatCode();
            const int32_t bitCount =
                depthBuffer ? ZBufferBitCount() : Device().displayFormat.bitCount;
            // Rasters of the display's kinds take the device's format or none at all: mip levels
            // are refused, and so is a format other than the device's own.
            if (mipBits != 0 || (requested != 0 && requested != code)) {
                ErrorRaiseCommon(ErrorInvalidRasterFormat);
                return 0;
            }
            // Depth 0 means whatever the device has. On a 565 display, 0 becomes 16, 16 is
            // accepted and 32 raises an error.
            if (raster->depth == 0) {
                raster->depth = bitCount;
            } else if (raster->depth != bitCount) {
                ErrorRaiseCommon(ErrorInvalidRasterDepth);
                return 0;
            }
            raster->format = static_cast<uint8_t>(code >> 8);
            return 1;
        }
        case RasterTypeTexture: {
            TestDeviceState& device = Device();
            // Without layout bits the caller leaves the format open, and it is chosen from the
            // palette bits and the depth. With them the request must match an offered code
            // exactly.
            if ((createFlags & RasterFormatLayoutMask) == 0) {
                const uint32_t palette = createFlags & (RasterFormatPal4 | RasterFormatPal8);
                const int32_t depth = raster->depth;
                const TestTextureFormat* chosen = nullptr;
                bool fits = true;
                if (palette == 0) {
                    switch (depth) {
                        case 4:
                            chosen = device.preferredPal4;
                            break;
                        case 8:
                            chosen = device.preferredPal8;
                            break;
                        case 16:
                            chosen = device.preferred16;
                            break;
                        case 24:
                            chosen = device.preferred888;
                            break;
                        case 32:
                            chosen = device.preferred8888;
                            break;
                        case 0:
                            // The first format present wins. Device start fails without a 16-bit
                            // format, so after a successful start depth 0 gives preferred16.
                            for (const TestTextureFormat* format :
                                 {device.preferred16, device.preferred888, device.preferred8888,
                                  device.preferredPal8, device.preferredPal4}) {
                                if (chosen == nullptr)
                                    chosen = format;
                            }
                            break;
                        default:
                            fits = false;
                            break;
                    }
                } else if (palette == RasterFormatPal4) {
                    // A palette flag needs a depth of 0 or its own depth; Pal4 with depth 8 is
                    // refused.
                    fits = depth == 0 || depth == 4;
                    chosen = device.preferredPal4;
                } else if (palette == RasterFormatPal8) {
                    fits = depth == 0 || depth == 8;
                    chosen = device.preferredPal8;
                } else {
                    // Both palette flags at once name no format.
                    fits = false;
                }
                // A depth that does not fit and a format the device does not offer raise the same
                // error.
                if (!fits || chosen == nullptr) {
                    ErrorRaiseCommon(ErrorInvalidRasterFormat);
                    return 0;
                }
                requested = chosen->code;
            }
            const TestTextureFormat* element = FindTextureFormat(requested);
            if (element == nullptr) {
                ErrorRaiseCommon(ErrorInvalidRasterFormat);
                return 0;
            }
            // The depth is checked against the format found, so an explicit 565 request with depth
            // 32 fails here although the format exists.
            if (raster->depth == 0) {
                raster->depth = element->pixelFormat.bitCount;
            } else if (raster->depth != element->pixelFormat.bitCount) {
                ErrorRaiseCommon(ErrorInvalidRasterDepth);
                return 0;
            }
            // The mip flags go back in only now, after the lookup, so that CreateTexture can read
            // them from the format byte.
            raster->format = static_cast<uint8_t>((requested >> 8) | (mipBits >> 8));
            return 1;
        }
        default:
            ErrorRaiseCommon(ErrorInvalidRasterFormat);
            return 0;
    }
}

// Whether the driver makes surfaces of this format with a source colour key (0): with
// the transparency caps, for layouts without alpha bits that are not palettised.
bool TakesColourKey(const TestPixelFormat& format) {
    return Device().colourKeying && !format.alphaPixels && format.bitCount != 4 &&
           format.bitCount != 8;
}

// The surface a raster of the display's kind gets: its own, or in full screen the flip
// chain's (with a new reference). Normal rasters carry a colour key where the driver
// gives them one.
int32_t AttachSurface(Raster* raster, TestSurface* shared, const TestPixelFormat& format) {
    TestRasterExt* ext = Ext(raster);
    TestSurface* surface = shared;
    if (surface != nullptr) {
        // The flip chain keeps its own reference, so destroying this raster lowers the count
        // without deleting the screen's surface.
        ++surface->references;
    } else {
        // The scripted failure concerns new surfaces only; a raster that shares the flip chain's
        // surface is still made.
        if (Device().failSurfaceCreate)
            return 0;
        surface = CreateSurface(format, raster->width, raster->height, 1);
    }
    ext->surface = surface;
    ext->sourceColourKey = raster->type == RasterTypeNormal && TakesColourKey(format) ? 1 : 0;
    // The reference was made with the display's format, so a depth buffer gets its true format
    // here, and depth and stride follow from the surface.
    ext->pixelFormat->format = surface->format;
    raster->depth = surface->format.bitCount;
    raster->stride = surface->levels[0].pitch;
    return 1;
}

int32_t CreateTexture(Raster* raster) {
    TestDeviceState& device = Device();
    TestRasterExt* ext = Ext(raster);
    // The raster's format byte is split: 0x6F selects the format in the list, and 0x90 carries the
    // mip flags over into the final byte.
    const uint8_t requestedFormat = raster->format;
    const TestTextureFormat* element =
        FindTextureFormat(static_cast<uint32_t>(requestedFormat & 0x6F) << 8);
    if (element == nullptr)
        element = device.preferred16;
    raster->format = static_cast<uint8_t>((element->code >> 8) | (requestedFormat & 0x90));
    int32_t levels = 1;
    if ((requestedFormat & kFormatMipBits) != 0) {
        // The shorter side sets the count: for 64 by 16 the bit width of 16 is 5, giving 64 by 16,
        // 32 by 8, 16 by 4, 8 by 2 and 4 by 1. The chain stops when the shorter side reaches 1.
        const uint32_t side = static_cast<uint32_t>(std::min(raster->width, raster->height));
        levels = std::bit_width(side);
    }
    // The format reference is released here because RasterCreateFunction returns a texture's
    // result directly and does not reach its own cleanup.
    if (device.failSurfaceCreate) {
        RaiseDevice("Failed to create DD Surface for Texture");
        ReleasePixelFormatRef(ext->pixelFormat);
        ext->pixelFormat = nullptr;
        return 0;
    }
    TestSurface* surface =
        CreateSurface(element->pixelFormat, raster->width, raster->height, levels);
    surface->hasPalette = element->palettised;
    ext->surface = surface;
    ext->sourceColourKey = TakesColourKey(element->pixelFormat) ? 1 : 0;
    ext->pixelFormat->format = element->pixelFormat;
    raster->depth = element->pixelFormat.bitCount;
    // Stride and pixels stay empty until a lock, unlike rasters of the display's kinds, which get
    // their stride at creation.
    raster->stride = 0;
    raster->pixels = nullptr;
    return 1;
}

// Standard function 4.
int32_t RasterCreateFunction(Raster* raster, uint32_t createFlags) {
    TestDeviceState& device = Device();
    raster->type = static_cast<uint8_t>(createFlags & 7);
    raster->flags = static_cast<uint8_t>(createFlags & 0xF8);
    raster->pixels = nullptr;
    TestRasterExt* ext = Ext(raster);
    // The raster data is registered without a constructor, so this is where it gets its first
    // values. It comes before the checks, so a refused raster has null pointers and not stale
    // ones.
    std::memset(ext, 0, sizeof(*ext));
    if (SetRasterFormat(raster, createFlags) == 0)
        return 0;
    // Made only after the format was accepted, so the refusal above has nothing to give back.
    ext->pixelFormat = CreatePixelFormatRef(device.displayFormat);
    // An empty raster succeeds without a surface and can be turned into a sub-raster later. Its
    // flags become RasterDontAllocate alone, which keeps the destroy function from releasing a
    // surface borrowed from a parent.
    if (raster->width == 0 || raster->height == 0) {
        raster->flags = RasterDontAllocate;
        raster->stride = 0;
        if (raster->depth == 0)
            raster->depth = 16;
        return 1;
    }
    const bool ownPixels = (raster->flags & RasterDontAllocate) == 0;
    int32_t made = 1;
    switch (raster->type) {
        case RasterTypeNormal:
            if (ownPixels)
                made = AttachSurface(raster, nullptr, device.displayFormat);
            break;
        case RasterTypeZBuffer:
            // A depth raster without a surface gets an empty pixel format. When the device has no
            // z buffer, its depth is also set back to 0 from the 16 that SetRasterFormat stored.
            if (!ownPixels || device.noZBuffer) {
                ext->pixelFormat->format = TestPixelFormat{};
                if (device.noZBuffer)
                    raster->depth = raster->stride = 0;
            } else {
                // In full screen the raster takes the flip chain's depth buffer, which has the
                // size of the video mode and not the raster's own.
                made =
                    AttachSurface(raster, TestDeviceFullScreen() ? device.screenZBuffer : nullptr,
                                  device.zBufferFormat);
            }
            break;
        case RasterTypeCamera:
            if (ownPixels) {
                made = AttachSurface(raster, TestDeviceFullScreen() ? device.backBuffer : nullptr,
                                     device.displayFormat);
            }
            break;
        case RasterTypeTexture:
            if (ownPixels)
                return CreateTexture(raster);
            break;
        default:
            ErrorRaiseCommon(ErrorInvalidRasterFormat);
            made = 0;
            break;
    }
    // Gives back the format reference when no surface could be attached, so a failed creation
    // leaves nothing behind.
    if (made == 0) {
        ReleasePixelFormatRef(ext->pixelFormat);
        ext->pixelFormat = nullptr;
    }
    return made;
}

// Standard function 5. A lock still held is dropped with the surface.
int32_t RasterDestroyFunction(Raster* raster) {
    TestDeviceState& device = Device();
    TestRasterExt* ext = Ext(raster);
    // A render state that names this raster is cleared, so that later draws do not refer to a
    // raster that is gone.
    if (device.renderStates[RenderStateTextureRaster] == reinterpret_cast<uintptr_t>(raster))
        device.renderStates[RenderStateTextureRaster] = 0;
    // Only a raster that allocated its pixels holds a reference to the surface. Others, such as
    // sub-rasters, just forget the pointer below.
    if ((raster->flags & RasterDontAllocate) == 0)
        ReleaseSurface(ext->surface);
    ext->surface = nullptr;
    ReleasePixelFormatRef(ext->pixelFormat);
    ext->pixelFormat = nullptr;
    // Has to run while the raster's data can still be read, since it walks the ring from
    // firstCamera. A sub-raster has no first camera, so nothing happens for it.
    TestDeviceCamerasForgetRaster(ext);
    if (device.context.raster == raster)
        device.context = TestBlitContext{};
    // A palette lock still open is dropped, and the changes made in its copy are lost.
    FreePaletteCopy(raster->palette);
    raster->palette = nullptr;
    raster->width = raster->height = raster->stride = 0;
    raster->type = 0;
    return 1;
}

// Standard function 12.
int32_t SubRasterFunction(Raster* raster, Raster* parent) {
    TestRasterExt* ext = Ext(raster);
    const TestRasterExt* parentExt = Ext(parent);
    // Cameras are registered on the parent's data, so a sub-raster keeps no first camera of its
    // own.
    ext->firstCamera = nullptr;
    // The reference made at creation is given back before the parent's is taken over; without this
    // it would stay listed until device stop.
    ReleasePixelFormatRef(ext->pixelFormat);
    raster->stride = parent->stride;
    raster->depth = parent->depth;
    raster->type = parent->type;
    raster->format = parent->format;
    raster->pixels = nullptr;
    ext->pixelFormat = parentExt->pixelFormat;
    if (ext->pixelFormat != nullptr)
        ++ext->pixelFormat->references;
    // Borrowed without a reference, which matches the destroy function's rule for rasters that do
    // not allocate.
    ext->surface = parentExt->surface;
    return 1;
}

// Standard function 15.
int32_t RasterLockFunction(uint8_t** out, Raster* raster, uint32_t mode) {
    TestRasterExt* ext = Ext(raster);
    // A compressed surface, known by its FourCC code, cannot be locked. This refusal and the one
    // for a missing level raise no error, unlike the failures further down.
    if (ext->surface == nullptr || (ext->pixelFormat != nullptr && ext->pixelFormat->format.fourCC))
        return 0;
    // The second byte of the mode is the mip level and the low two bits the access: 0x0201 asks
    // for level 2 with access 1.
    const int32_t level = static_cast<int32_t>((mode >> 8) & 0xFF);
    TestSurfaceLevel* data = SurfaceLevel(ext->surface, level);
    if (data == nullptr)
        return 0;
    // The whole level is locked: a second lock of it (through another raster that shows
    // the same surface) fails as the display's does.
    if ((mode & 3) == 0 || data->locked || Device().failSurfaceLock) {
        RaiseDevice("Failed to lock D3D surface");
        return 0;
    }
    // The mark sits on the surface's level, not on the raster, so it also stops locks through
    // sub-rasters and, on level 0, the blits.
    data->locked = true;
    DriverRasterEnterLock(raster, data->memory.data(), data->pitch, level, data->width,
                          data->height, mode);
    // Unlock is not told a level, so it is remembered here. There is one slot for each raster, and
    // a later lock of another level through the same raster replaces it.
    ext->lockedLevel = static_cast<uint8_t>(level);
    *out = raster->pixels;
    return 1;
}

// Standard function 16.
int32_t RasterUnlockFunction(Raster* raster) {
    TestRasterExt* ext = Ext(raster);
    if (ext->surface == nullptr)
        return 0;
    TestSurfaceLevel* data = SurfaceLevel(ext->surface, ext->lockedLevel);
    if (data == nullptr) {
        ErrorRaiseCommon(ErrorInvalidMipLevel);
        return 0;
    }
    if (!data->locked) {
        RaiseDevice("Failed to unlock D3D surface");
        return 0;
    }
    // Cleared before mip levels are generated, so that a lock taken during the generation finds
    // level 0 free.
    data->locked = false;
    const bool wrote = DriverRasterLeaveLock(raster);
    // Only a write to level 0 starts a generation, so unlocking the lower levels as they are
    // filled does not start another one.
    if (wrote && (raster->format & kFormatAutoMipmap) != 0 && ext->lockedLevel == 0) {
        ++Device().mipmapGenerations;
        TextureGenerateMipmaps(raster, nullptr);
    }
    return 1;
}

// Standard function 23.
int32_t LockPaletteFunction(uint32_t** out, Raster* raster, uint32_t mode) {
    // A second palette lock before an unlock discards the first copy with its changes, and
    // pointers to that copy become invalid.
    FreePaletteCopy(raster->palette);
    raster->palette = nullptr;
    const int32_t count = DriverRasterPaletteEntries(raster);
    TestSurface* surface = Ext(raster)->surface;
    // An entry count of 0 means the raster has no palette to lock.
    if (count == 0 || surface == nullptr) {
        *out = nullptr;
        return 0;
    }
    uint32_t* copy = AllocatePaletteCopy(count);
    if (copy == nullptr) {
        ErrorRaiseOutOfMemory(count * 4);
        *out = nullptr;
        return 0;
    }
    // The caller works on a converted copy, so the surface's palette stays as it was until the
    // unlock writes it back.
    for (int32_t i = 0; i < count; ++i)
        copy[i] = DriverColourToWord(surface->palette[i]);
    DriverRasterEnterPaletteLock(raster, mode);
    raster->palette = copy;
    *out = copy;
    return 1;
}

// Standard function 24.
int32_t UnlockPaletteFunction(Raster* raster) {
    const int32_t count = DriverRasterPaletteEntries(raster);
    // Unlocking a palette that is not locked is refused, and so is one on a raster without palette
    // entries.
    if (raster->palette == nullptr || count == 0)
        return 0;
    TestSurface* surface = Ext(raster)->surface;
    // Changes are written back only when the lock asked for writing. After a read lock the edited
    // copy is simply dropped.
    if ((raster->privateFlags & RasterPrivatePaletteLockWrite) != 0 && surface != nullptr) {
        for (int32_t i = 0; i < count; ++i)
            DriverWordToColour(raster->palette[i], surface->palette[i]);
    }
    DriverRasterLeavePaletteLock(raster);
    FreePaletteCopy(raster->palette);
    raster->palette = nullptr;
    return 1;
}

// Colour keys and channel layouts, packed and unpacked with the driver's arithmetic.

// The key thresholds at load: no texture format validation runs on this device (it has
// no colour-keying caps), so they are never raised.
const DriverKeyThresholds kKeyThresholds = DriverKeyThresholdsAtLoad();

DriverChannelLayout ChannelLayoutOf(const TestPixelFormat& format) {
    // The alpha mask counts only when the format says it is in use; otherwise the channel is
    // passed as absent.
    return DriverChannelLayoutOf(format.redMask, format.greenMask, format.blueMask,
                                 format.alphaPixels ? format.alphaMask : 0u);
}

// Standard function 2.
int32_t ColourToPixelFunction(uint32_t* out, const uint8_t* colour, uint32_t format) {
    const uint32_t layout = format & RasterFormatLayoutMask;
    if (layout != 0)
        return DriverPackLayout(layout, colour, out) ? 1 : 0;
    // The display's layout, keeping every colour with alpha off the key.
    uint32_t value = 0;
    // Pixel 0 stands for transparent. A colour with alpha 0 becomes exactly 0, while opaque black,
    // which packs to 0 in 565, goes through DriverOffKey so that it does not read as transparent.
    if (!DriverPackLayout(CameraFormatCode() & RasterFormatLayoutMask, colour, &value))
        return 0;
    *out = colour[3] == 0 ? 0 : DriverOffKey(value);
    return 1;
}

// Standard function 3.
int32_t PixelToColourFunction(uint8_t* colour, const uint32_t* pixel, uint32_t format) {
    const uint32_t layout = format & RasterFormatLayoutMask;
    if (layout != 0)
        return DriverUnpackLayout(layout, *pixel, colour) ? 1 : 0;
    if (!DriverUnpackLayout(CameraFormatCode() & RasterFormatLayoutMask, *pixel, colour))
        return 0;
    // The reverse of the packing rule: without an explicit layout only pixel 0 is transparent, and
    // other values read back as fully opaque.
    colour[3] = *pixel == 0 ? 0 : 255;
    return 1;
}

// Image conversions (standard functions 6 and 7) run the driver's software conversions,
// with the raster's own channel layout.
DriverChannelLayout RasterChannelLayout(const Raster* raster) {
    return ChannelLayoutOf(RasterPixelFormat(raster));
}

// Standard function 9: the raster the device would make for an image.
int32_t FloorPowerOfTwo(int32_t value) {
    // Rounds down: 100 becomes 64 and 64 stays. Values of 0 or less pass through, since as
    // unsigned numbers negative ones would turn into huge sizes.
    return value <= 0 ? value : static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(value)));
}

int32_t RasterFormatFromImageFunction(Raster* raster, const Image* image, uint32_t flags) {
    TestDeviceState& device = Device();
    raster->width = image->width;
    raster->height = image->height;
    raster->depth = 0;
    raster->type = static_cast<uint8_t>(flags & 7);
    raster->flags = static_cast<uint8_t>(flags & 0xF8);
    // These kinds get only the image's size and a depth of 0; the device's format and depth are
    // filled in when the raster is created.
    if (raster->type == RasterTypeNormal || raster->type == RasterTypeZBuffer ||
        raster->type == RasterTypeCamera) {
        return 1;
    }
    if (raster->type != RasterTypeTexture) {
        ErrorRaiseCommon(ErrorInvalidRasterFormat);
        return 0;
    }
    // Depth 4 reads row 0, depth 8 row 1 and other depths row 2. The alpha class runs from 1 to 3,
    // hence the minus one below. With the default formats, a 32-bit image of class 1 gets 565,
    // class 2 gets 1555 and class 3 gets 4444.
    const int32_t row = image->depth == 4 ? 0 : image->depth == 8 ? 1 : 2;
    const int32_t alphaClass = DriverClassifyImageAlpha(image);
    uint32_t format = device.chosenFormats[row][alphaClass - 1]->code;
    // Mip levels need the device's capability, the texture module's switch and the caller's flag.
    // The automatic flag follows the module's second switch alone and does not depend on the
    // caller's flags.
    if (device.canMipmap && TextureGetMipmapping() != 0) {
        format |= flags & RasterFormatMipmap;
        if (TextureGetAutoMipmapping() != 0)
            format |= RasterFormatAutoMipmap;
    }
    raster->format = static_cast<uint8_t>(format >> 8);
    raster->width =
        std::max(std::min(raster->width, device.maxTextureWidth), device.minTextureWidth);
    raster->height =
        std::max(std::min(raster->height, device.maxTextureHeight), device.minTextureHeight);
    // Rounding follows the limits and comes before squaring. With a limit of 2048 and both rules
    // on, 3000 by 100 becomes 2048 by 100, then 2048 by 64, then 64 by 64.
    if ((format & RasterFormatMipmap) != 0 || device.powerOfTwoTextures) {
        raster->width = FloorPowerOfTwo(raster->width);
        raster->height = FloorPowerOfTwo(raster->height);
    }
    if (device.squareTextures)
        raster->width = raster->height = std::min(raster->width, raster->height);
    return 1;
}

// Blits and clears (standard functions 11, 13, 14, 17, 18, 19), as the driver does them.
// Copies are clipped to the context, then blitted: with the transparency caps
// (colourKeying) the keyed and scaled copies leave the source's colour key (value 0) out
// when its surface has one; the fast copy blits without a key. A blit needs both surfaces
// unlocked and of one layout. Otherwise the driver's software copies run on pixels locked
// through RasterLock, and copy nothing between rasters of different depths. Clears are
// clipped to the context too.

bool SurfaceBusy(const TestSurface* surface) {
    return surface->levels[0].locked;
}

bool ContextHasSurface() {
    const Raster* context = Device().context.raster;
    return context != nullptr && Ext(context)->surface != nullptr;
}

// Standard function 11.
int32_t SetContextFunction(Raster* raster) {
    // A raster without a surface is refused, and the former context stays in force.
    if (raster == nullptr || Ext(raster)->surface == nullptr)
        return 0;
    // The clip is in the raster's own coordinates, starting at 0, 0. The offsets are kept beside
    // it and are added only when surface pixels are addressed, which is how drawing to a
    // sub-raster lands in its part of the shared surface.
    Device().context = TestBlitContext{
        raster, raster->offsetX, raster->offsetY, {0, 0, raster->width, raster->height}};
    return 1;
}

bool SameLayout(const TestPixelFormat& a, const TestPixelFormat& b) {
    return a.fourCC == b.fourCC && a.bitCount == b.bitCount && a.redMask == b.redMask &&
           a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.alphaMask == b.alphaMask &&
           a.alphaPixels == b.alphaPixels;
}

// Pixel x of a surface row, 4-bit indices low nibble first.
uint32_t LoadSurfacePixel(const uint8_t* row, int32_t bits, int32_t x) {
    // Two pixels share a byte: pixel 5 is in byte 2, and its shift of 4 picks the high nibble.
    if (bits == 4)
        return (row[x / 2] >> (4 * (x & 1))) & 0x0Fu;
    return DriverLoadPixel(row + static_cast<ptrdiff_t>(bits / 8) * x, bits / 8);
}
void StoreSurfacePixel(uint8_t* row, int32_t bits, int32_t x, uint32_t value) {
    if (bits == 4) {
        // The other nibble of the byte is kept, since it belongs to the neighbouring pixel.
        const int32_t shift = 4 * (x & 1);
        row[x / 2] =
            static_cast<uint8_t>((row[x / 2] & ~(0x0F << shift)) | (value & 0x0F) << shift);
        return;
    }
    DriverStorePixel(row + static_cast<ptrdiff_t>(bits / 8) * x, bits / 8, value);
}

// The display's blit of source rectangle s of the raster onto d of the context: stretched
// by sampling (source pixel floor(i * sw / dw)), keyed ones leaving value 0 out; a copy
// within one surface reads the rows as they were before it. False when the display
// refuses it.
bool Blit(const Raster* raster, const Rect& s, const Rect& d, bool keyed) {
    const TestBlitContext& blit = Device().context;
    const TestSurface* source = Ext(raster)->surface;
    TestSurface* target = Ext(blit.raster)->surface;
    // The colour key is read from the parent because a sub-raster's own data holds none. A refusal
    // is not an error: the callers fall back to a software copy.
    if (source == nullptr || SurfaceBusy(source) || SurfaceBusy(target) ||
        source->format.fourCC != 0 || !SameLayout(source->format, target->format) ||
        (keyed && Ext(raster->parent)->sourceColourKey == 0)) {
        return false;
    }
    // The source level is copied whole before anything is written. Without it, a blit between
    // overlapping parts of one surface would read pixels it had just replaced.
    const std::vector<uint8_t> rows = source->levels[0].memory;
    const int32_t pitch = source->levels[0].pitch;
    TestSurfaceLevel& out = target->levels[0];
    const int32_t bits = target->format.bitCount;
    for (int32_t y = 0; y < d.h; ++y) {
        // Stretching 4 rows to 8 reads rows 0, 0, 1, 1, 2, 2, 3, 3, and equal heights give a plain
        // copy. The product is taken in 64 bits so large sizes cannot overflow, and an empty
        // destination never reaches the division.
        const int64_t sy = raster->offsetY + s.y + int64_t{y} * s.h / d.h;
        const uint8_t* in = rows.data() + static_cast<ptrdiff_t>(pitch) * sy;
        uint8_t* row =
            out.memory.data() + static_cast<ptrdiff_t>(out.pitch) * (blit.offsetY + d.y + y);
        for (int32_t x = 0; x < d.w; ++x) {
            const auto sx = static_cast<int32_t>(raster->offsetX + s.x + int64_t{x} * s.w / d.w);
            // In a keyed copy a 0 in the source leaves the target pixel as it was.
            const uint32_t value = LoadSurfacePixel(in, bits, sx);
            if (!keyed || value != 0)
                StoreSurfacePixel(row, bits, blit.offsetX + d.x + x, value);
        }
    }
    return true;
}

// The keyed and scaled software copy: source rectangle s onto d, transparent pixels left
// out (the opaque bits by the primary's format and the source's).
void CopyTransparent(Raster* raster, const Rect& s, const Rect& d) {
    const TestPixelFormat& primary = Device().displayFormat;
    const TestPixelFormat source = RasterPixelFormat(raster);
    // A format's alpha mask is passed as 0 when its alpha is not in use, so stray alpha bits do
    // not count in deciding which pixels are opaque.
    const uint32_t opaqueBits =
        DriverOpaqueBits(raster->depth, primary.alphaPixels ? primary.alphaMask : 0u,
                         source.alphaPixels ? source.alphaMask : 0u,
                         source.redMask | source.greenMask | source.blueMask);
    DriverCopyTransparent(raster, Device().context.raster, s, d, opaqueBits);
}

// Standard function 17.
int32_t RenderKeyedFunction(Raster* raster, const RasterPoint* point) {
    if (!ContextHasSurface())
        return 0;
    Rect s{0, 0, raster->width, raster->height};
    Rect d{point->x, point->y, raster->width, raster->height};
    // Source and destination are clipped together before either path runs. A copy clipped away
    // entirely still answers 1; only a context without a surface is refused.
    if (DriverClipCopyIn(Device().context.clip, &s, &d) &&
        !(Device().colourKeying && Blit(raster, s, d, true)))
        CopyTransparent(raster, s, d);
    return 1;
}

// Standard function 18.
int32_t RenderScaledFunction(Raster* raster, const Rect* rect) {
    if (!ContextHasSurface())
        return 0;
    Rect s{0, 0, raster->width, raster->height};
    // The destination takes its size from the caller's rectangle while the source is the whole
    // raster, so the copy stretches or shrinks whenever the two differ.
    Rect d = *rect;
    if (DriverClipScaledCopyIn(Device().context.clip, &s, &d) &&
        !(Device().colourKeying && Blit(raster, s, d, true)))
        CopyTransparent(raster, s, d);
    return 1;
}

// Standard function 19: a plain blit, or whole rows in software when it fails.
int32_t RenderFastFunction(Raster* raster, const RasterPoint* point) {
    if (!ContextHasSurface())
        return 0;
    Rect s{0, 0, raster->width, raster->height};
    Rect d{point->x, point->y, raster->width, raster->height};
    // The unkeyed blit is tried whatever the transparency caps say, and pixels of value 0 are
    // copied like the others.
    if (DriverClipCopyIn(Device().context.clip, &s, &d) && !Blit(raster, s, d, false))
        DriverCopyRows(raster, Device().context.raster, s, d);
    return 1;
}

// Standard functions 13 and 14: the rectangle cut to the context; depth and frame buffers
// by a fill blit (refused on a locked surface), other rasters in software, whole pixels
// of 8, 16, 24 or 32 bits.
int32_t ClearFunction(const Rect* rectangle, uint32_t value) {
    const TestBlitContext& blit = Device().context;
    Raster* context = blit.raster;
    if (!ContextHasSurface())
        return 0;
    Rect rect{};
    // A null rectangle means the whole clip. Nothing left after clipping counts as success.
    if (!DriverClipFillIn(blit.clip, rectangle != nullptr ? *rectangle : blit.clip, &rect))
        return 1;
    // Frame and depth buffers are filled straight in the surface, which is why a lock held on it
    // refuses the clear.
    if (context->type == RasterTypeZBuffer || context->type == RasterTypeCamera) {
        TestSurface* surface = Ext(context)->surface;
        if (SurfaceBusy(surface))
            return 0;
        TestSurfaceLevel& level = surface->levels[0];
        for (int32_t y = 0; y < rect.h; ++y) {
            // The context's offsets turn clip coordinates into surface coordinates, so clearing a
            // sub-raster leaves the rest of the parent's surface untouched.
            uint8_t* row = level.memory.data() +
                           static_cast<ptrdiff_t>(level.pitch) * (blit.offsetY + rect.y + y);
            for (int32_t x = 0; x < rect.w; ++x)
                StoreSurfacePixel(row, surface->format.bitCount, blit.offsetX + rect.x + x, value);
        }
        return 1;
    }
    DriverSoftwareFill(context, rect, value);
    return 1;
}

// Standard function 20: the window gets a copy; in full screen the flip chain flips.
int32_t ShowFunction(Raster* raster, int32_t flags) {
    TestDeviceState& device = Device();
    (void)flags;
    // In full screen the raster is not looked at, and the flip stays pending until the next begin
    // of a camera. In a window a raster without a surface has nothing to show.
    if (TestDeviceFullScreen()) {
        device.flipPending = true;
    } else if (raster == nullptr || Ext(raster)->surface == nullptr) {
        return 0;
    }
    // Reached only on success, so refused shows are not counted and do not replace the last raster
    // shown.
    device.shownRaster = raster;
    ++device.shows;
    return 1;
}

// Palette copies go back through the engine's memory functions only while the engine
// that lent them is still there (device stop); afterwards they are forgotten.
void ReleaseEverything(bool freePaletteCopies) {
    TestDeviceState& device = Device();
    // Surfaces are deleted by the list, whatever their reference counts, so pointers to them in
    // raster and camera data are no longer valid afterwards.
    for (TestSurface* surface : device.surfaces)
        delete surface;
    device.surfaces.clear();
    for (TestPixelFormatRef* reference : device.pixelFormats)
        delete reference;
    device.pixelFormats.clear();
    for (void* copy : device.paletteCopies) {
        if (freePaletteCopies && device.memory != nullptr)
            device.memory->free(copy);
    }
    device.paletteCopies.clear();
    // These all refer to surfaces deleted above, so they are cleared together.
    device.backBuffer = nullptr;
    device.screenZBuffer = nullptr;
    device.context = TestBlitContext{};
    device.screenCameraExt = TestCameraExt{};
    device.currentCameraExt = nullptr;
}

}  // namespace

void TestDeviceRetainSurface(TestSurface* surface) {
    if (surface != nullptr)
        ++surface->references;
}

void TestDeviceReleaseSurface(TestSurface* surface) {
    ReleaseSurface(surface);
}

TestSurface* TestDeviceCreateSurface(const TestPixelFormat& format, int32_t width, int32_t height,
                                     int32_t levels) {
    return CreateSurface(format, width, height, levels);
}

const TestTextureFormat* TestDeviceFindTextureFormat(uint32_t code) {
    return FindTextureFormat(code);
}

uint32_t TestDeviceClassifyPixelFormat(const TestPixelFormat* format) {
    return DriverClassifyMasks(format->fourCC, static_cast<uint32_t>(format->bitCount),
                               format->redMask, format->greenMask, format->blueMask,
                               format->alphaMask);
}

uint32_t TestDevicePackPixel(const TestPixelFormat* format, const uint8_t* rgba) {
    return DriverPackPixelIn(ChannelLayoutOf(*format), kKeyThresholds, rgba);
}

TestRasterExt* TestDeviceRasterExt(const Raster* raster) {
    // The data lies inside the raster's own memory at the registered offset, which is -1 until
    // request 4; the device must have registered before this is used.
    return reinterpret_cast<TestRasterExt*>(
        const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(raster)) + Device().rasterExtOffset);
}

TestSurface* TestDeviceRasterSurface(const Raster* raster) {
    return TestDeviceRasterExt(raster)->surface;
}

bool TestDeviceFullScreen() {
    const TestDeviceState& device = Device();
    // The index is checked against the mode list first, so a device with no modes, or with a mode
    // not yet set, counts as windowed.
    return device.currentMode >= 0 &&
           device.currentMode < static_cast<int32_t>(device.modes.size()) &&
           (device.modes[static_cast<size_t>(device.currentMode)].flags & VideoModeFullScreen) != 0;
}

int32_t TestDeviceRasterStandard(uint32_t id, void* out, void* in, int32_t param, bool* handled) {
    *handled = true;
    // One parameter serves as creation flags, lock mode or pixel value, depending on the function.
    // Converting it to unsigned keeps all its bits, so a clear value such as 0xFFFFFFFF arrives
    // unchanged.
    const auto flags = static_cast<uint32_t>(param);
    switch (id) {
        case StandardFunctionColourToPixel:
            return ColourToPixelFunction(static_cast<uint32_t*>(out), static_cast<uint8_t*>(in),
                                         flags);
        case StandardFunctionPixelToColour:
            return PixelToColourFunction(static_cast<uint8_t*>(out), static_cast<uint32_t*>(in),
                                         flags);
        case StandardFunctionRasterCreate:
            return RasterCreateFunction(static_cast<Raster*>(in), flags);
        case StandardFunctionRasterDestroy:
            return RasterDestroyFunction(static_cast<Raster*>(in));
        case StandardFunctionImageFromRaster:
            return DriverImageFromRasterIn(static_cast<Image*>(out), static_cast<Raster*>(in),
                                           RasterChannelLayout);
        case StandardFunctionRasterSetImage:
            return DriverRasterSetImageIn(static_cast<Raster*>(out), static_cast<Image*>(in),
                                          RasterChannelLayout, kKeyThresholds);
        case StandardFunctionRasterFormatFromImage:
            return RasterFormatFromImageFunction(static_cast<Raster*>(out), static_cast<Image*>(in),
                                                 flags);
        case StandardFunctionRasterSetContext:
            return SetContextFunction(static_cast<Raster*>(in));
        case StandardFunctionRasterSubRaster:
            return SubRasterFunction(static_cast<Raster*>(out), static_cast<Raster*>(in));
        case StandardFunctionRasterClearRect:
            return ClearFunction(static_cast<Rect*>(in), flags);
        // A clear of the whole raster is a rectangle clear with none given, so it too is limited
        // to the context's clip.
        case StandardFunctionRasterClear:
            return ClearFunction(nullptr, flags);
        case StandardFunctionRasterLock:
            return RasterLockFunction(static_cast<uint8_t**>(out), static_cast<Raster*>(in), flags);
        case StandardFunctionRasterUnlock:
            return RasterUnlockFunction(static_cast<Raster*>(in));
        // The three copies take their source raster in out and the position or rectangle in in;
        // the destination is the raster set earlier as context.
        case StandardFunctionRasterRender:
            return RenderKeyedFunction(static_cast<Raster*>(out), static_cast<RasterPoint*>(in));
        case StandardFunctionRasterRenderScaled:
            return RenderScaledFunction(static_cast<Raster*>(out), static_cast<Rect*>(in));
        case StandardFunctionRasterRenderFast:
            return RenderFastFunction(static_cast<Raster*>(out), static_cast<RasterPoint*>(in));
        case StandardFunctionRasterShow:
            return ShowFunction(static_cast<Raster*>(out), param);
        case StandardFunctionRasterLockPalette:
            return LockPaletteFunction(static_cast<uint32_t**>(out), static_cast<Raster*>(in),
                                       flags);
        case StandardFunctionRasterUnlockPalette:
            return UnlockPaletteFunction(static_cast<Raster*>(in));
        // An id that is not a raster function is reported as not handled, so the 0 returned with
        // it is no failure.
        default:
            *handled = false;
            return 0;
    }
}

void TestDeviceRastersReset() {
    TestDeviceState& device = Device();
    // Runs before the fields are set back, since it needs the lists of the former run to find what
    // to delete.
    ReleaseEverything(false);
    device.displayFormat = TestPixelFormat565;
    device.zBufferFormat = TestPixelFormatZ16;
    device.noZBuffer = false;
    device.offeredTextureFormats = {TestPixelFormat565,  TestPixelFormat1555, TestPixelFormat4444,
                                    TestPixelFormat8888, TestPixelFormatPal8, TestPixelFormatPal4};
    device.modulateAlpha = true;
    device.colourKeying = false;
    device.alphaPalettes = false;
    device.alphaPaletteFormats.clear();
    device.canMipmap = true;
    device.powerOfTwoTextures = false;
    device.squareTextures = false;
    device.minTextureWidth = device.minTextureHeight = 1;
    device.maxTextureWidth = device.maxTextureHeight = 2048;
    device.mipmapGenerations = 0;
    device.nativeReads = 0;
    device.failNativeReadAt = 0;
    device.failSurfaceCreate = false;
    device.failSurfaceLock = false;
    device.rasterExtOffset = -1;
    device.textureFormats.clear();
    // The preferred and chosen formats point into the texture format list that was just emptied,
    // so none of them may survive it.
    device.preferred16 = device.preferred8888 = device.preferred888 = nullptr;
    device.preferredPal8 = device.preferredPal4 = nullptr;
    std::memset(device.chosenFormats, 0, sizeof(device.chosenFormats));
    device.backBuffer = device.screenZBuffer = nullptr;
    device.context = TestBlitContext{};
    device.shownRaster = nullptr;
    device.shows = 0;
    device.flipPending = false;
}

void TestDeviceRastersRegister() {
    TestDeviceState& device = Device();
    // No constructor or destructor is given: RasterCreateFunction clears the data and
    // RasterDestroyFunction releases what it holds.
    device.rasterExtOffset = RasterRegisterPlugin(sizeof(TestRasterExt), ModuleIdDriverExtension,
                                                  nullptr, nullptr, nullptr);
}

int32_t TestDeviceRastersStart() {
    TestDeviceState& device = Device();
    device.textureFormats.clear();
    device.textureFormats.reserve(device.offeredTextureFormats.size());
    for (const TestPixelFormat& format : device.offeredTextureFormats) {
        const uint32_t code = TestDeviceClassifyPixelFormat(&format);
        const bool palettised = (code & (RasterFormatPal4 | RasterFormatPal8)) != 0;
        // Each format goes in front, so the six default ones end with Pal4 first and 565 last.
        // Inserting moves the elements, so pointers into the list are taken only once it is
        // complete.
        device.textureFormats.insert(device.textureFormats.begin(),
                                     TestTextureFormat{format, code, palettised});
    }
    const auto slot = [](uint32_t code) { return FindTextureFormat(code); };
    const TestTextureFormat* f565 = slot(RasterFormat565);
    const TestTextureFormat* f1555 = slot(RasterFormat1555);
    const TestTextureFormat* f555 = slot(RasterFormat555);
    const TestTextureFormat* f4444 = slot(RasterFormat4444);
    const auto first = [](std::initializer_list<const TestTextureFormat*> formats) {
        for (const TestTextureFormat* format : formats) {
            if (format != nullptr)
                return format;
        }
        return static_cast<const TestTextureFormat*>(nullptr);
    };
    // One 16-bit format is required, because it is the last resort for every image below and for
    // textures of depth 0. A device that offers only 8888 fails to start.
    device.preferred16 = first({f565, f1555, f555, f4444});
    if (device.preferred16 == nullptr) {
        RaiseDevice("Unable to find any suitable texture formats");
        return 0;
    }
    device.preferred8888 = slot(RasterFormat8888);
    device.preferred888 = slot(RasterFormat888);
    // A palettised code also names the layout of its palette entries, so the lookup needs both
    // parts.
    device.preferredPal8 = slot(RasterFormatPal8 | RasterFormat888);
    device.preferredPal4 = slot(RasterFormatPal4 | RasterFormat888);
    const bool m = device.modulateAlpha;
    const bool k = device.colourKeying;
    // The columns are the alpha classes. By default they come out as 565, 1555 and 4444. With
    // alpha modulation and colour keying both off, all three are preferred16, since nothing can
    // show the alpha; with keying alone, the last two prefer 565.
    const TestTextureFormat* column[3] = {
        first({f565, f555, f1555, f4444, device.preferred16}),
        first({m ? f1555 : nullptr, k ? f565 : nullptr, k ? f555 : nullptr, m ? f4444 : nullptr,
               device.preferred16}),
        first({m ? f4444 : nullptr, m ? f1555 : nullptr, k ? f565 : nullptr, k ? f555 : nullptr,
               device.preferred16})};
    // Every depth starts with the 16-bit choices, so a device without palettised formats still has
    // an answer for 4- and 8-bit images.
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t alphaClass = 0; alphaClass < 3; ++alphaClass)
            device.chosenFormats[row][alphaClass] = column[alphaClass];
    }
    // The palettised rows take their own formats: with alpha palettes, images with alpha
    // get the palettised format with alpha.
    device.alphaPaletteFormats.clear();
    // Room for both entries is reserved first, because the chosen formats keep pointers to them
    // and a reallocation on the second would leave the first dangling.
    device.alphaPaletteFormats.reserve(2);
    const TestTextureFormat* plain[2] = {device.preferredPal4, device.preferredPal8};
    for (int32_t row = 0; row < 2; ++row) {
        const TestTextureFormat* alpha = nullptr;
        // Without alpha palettes only images of class 1 get the palettised format. An 8-bit image
        // of class 3 then keeps its 16-bit choice, 4444 by default.
        if (device.alphaPalettes && plain[row] != nullptr) {
            // The copy keeps the pixel format and changes only the code, so the surface still has
            // 4 or 8 bits per pixel.
            TestTextureFormat withAlpha = *plain[row];
            withAlpha.code = (row == 0 ? RasterFormatPal4 : RasterFormatPal8) | RasterFormat8888;
            device.alphaPaletteFormats.push_back(withAlpha);
            alpha = &device.alphaPaletteFormats.back();
            device.chosenFormats[row][1] = device.chosenFormats[row][2] = alpha;
        }
        if (plain[row] != nullptr || alpha != nullptr)
            device.chosenFormats[row][0] = plain[row] != nullptr ? plain[row] : alpha;
    }

    if (TestDeviceFullScreen()) {
        const VideoModeInfo& mode = device.modes[static_cast<size_t>(device.currentMode)];
        const auto width = static_cast<int32_t>(mode.width);
        const auto height = static_cast<int32_t>(mode.height);
        // The device itself holds the first reference to these surfaces. Camera and depth rasters
        // add theirs, so destroying such a raster leaves the flip chain intact.
        device.backBuffer = CreateSurface(device.displayFormat, width, height, 1);
        if (!device.noZBuffer)
            device.screenZBuffer = CreateSurface(device.zBufferFormat, width, height, 1);
        // Every camera draws into the back buffer through one device.
        TestCameraExt& screen = device.screenCameraExt;
        screen = TestCameraExt{};
        // Stored without extra references: the shared extension is cleared in ReleaseEverything
        // together with the surfaces and never goes through ReleaseDevice.
        screen.renderTarget = device.backBuffer;
        screen.zSurface = device.screenZBuffer;
        // Drawn from the same counter as windowed devices, so the number is not 0 and begin and
        // clear accept it.
        screen.device = ++device.devicesMade;
        screen.material = true;
        screen.next = &screen;
    }
    return 1;
}

void TestDeviceRastersStop() {
    // Has to run while the engine's memory functions can still be called, since open palette
    // copies are freed through them.
    ReleaseEverything(true);
}
