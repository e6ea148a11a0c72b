// Images and rasters converted in software.
#include "engine/d3d/software/software_images.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"

namespace {

// A read or a write lock already held is enough for reading, so DriverImageFromRasterIn tests both
// bits together.
constexpr uint8_t kPixelLocks = RasterPrivateLockRead | RasterPrivateLockWrite;
constexpr uint8_t kPaletteLocks = RasterPrivatePaletteLockRead | RasterPrivatePaletteLockWrite;

// The locks a conversion took, given back palette first.
struct HeldLocks {
    // The flags are set only for locks taken by the conversion itself; a lock the caller already
    // held stays false here and so outlives Release.
    Raster* raster;
    bool pixels;
    bool palette;
    void Release() const {
        if (palette)
            RasterUnlockPalette(raster);
        if (pixels)
            RasterUnlock(raster);
    }
};

// The part image and raster have in common.
struct Overlap {
    int32_t width;
    int32_t height;
};
// Negative sizes become 0, which makes the row and column loops do nothing. A 64 by 64 image and a
// 32 by 128 raster share 32 by 64.
Overlap OverlapOf(const Image* image, const Raster* raster) {
    return Overlap{std::max(0, std::min(image->width, raster->width)),
                   std::max(0, std::min(image->height, raster->height))};
}

bool IsIndexDepth(int32_t depth) {
    return depth == 4 || depth == 8;
}

// An image whose pixels (and palette, for indices) are there to convert.
bool HasPixels(const Image* image) {
    return image->pixels != nullptr && (!IsIndexDepth(image->depth) || image->palette != nullptr);
}

uint8_t* ImageRow(const Image* image, int32_t y) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
}
uint8_t* RasterRow(const Raster* raster, int32_t y) {
    return raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
}

// Pixel x of a locked raster row: a 4-bit index (low nibble first), an 8-bit index or a
// little-endian 16-, 24- or 32-bit value.
uint32_t RasterValue(const uint8_t* row, int32_t depth, int32_t x) {
    // In a byte 0xA3 the even pixel is 3 and the odd one is 0xA; pixel 5 is the high nibble of
    // byte 2.
    if (depth == 4)
        return (x & 1) == 0 ? row[x / 2] & 0x0Fu : static_cast<uint32_t>(row[x / 2] >> 4);
    const int32_t bytes = depth / 8;
    return DriverLoadPixel(row + static_cast<ptrdiff_t>(bytes) * x, bytes);
}

// Whether StandardFunctionImageFromRaster converts this pair; records the error when not.
bool CanRead(int32_t imageDepth, int32_t rasterDepth) {
    // The image depth is judged first, so a pair wrong on both sides records only the image error.
    if (!IsIndexDepth(imageDepth) && imageDepth != 32) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return false;
    }
    // A 4-bit image takes a 4-bit raster, an 8-bit image takes 4 or 8 bits, and a 32-bit image
    // takes all five depths. Colours are not reduced to indices, so a 16-bit raster into an 8-bit
    // image is refused.
    const bool listed = IsIndexDepth(imageDepth)
                            ? rasterDepth == 4 || (rasterDepth == 8 && imageDepth == 8)
                            : rasterDepth == 4 || rasterDepth == 8 || rasterDepth == 16 ||
                                  rasterDepth == 24 || rasterDepth == 32;
    if (!listed) {
        ErrorRaiseCommon(ErrorInvalidRasterDepth);
        return false;
    }
    return true;
}

// The locked raster into the image; false when the pair has no conversion.
bool ReadIntoImage(Image* image, const Raster* raster, DriverRasterLayout layoutOf) {
    const int32_t depth = raster->depth;
    if (!CanRead(image->depth, depth))
        return false;
    const bool palettised = depth <= 8;
    // Fails without recording an error, unlike a refused depth pair.
    if (palettised && raster->palette == nullptr)
        return false;
    const bool indices = IsIndexDepth(image->depth);
    if (indices) {
        // The count follows the raster, not the image: an 8-bit image read from a 4-bit raster
        // gets 16 entries and keeps its old palette from entry 16 up, which the copied indices (0
        // to 15) do not reach.
        const int32_t entries = depth == 4 ? 16 : 256;
        for (int32_t i = 0; i < entries; ++i)
            DriverWordToColour(raster->palette[i], image->palette + 4 * i);
    }
    const DriverChannelLayout layout = layoutOf(raster);
    const Overlap area = OverlapOf(image, raster);
    for (int32_t y = 0; y < area.height; ++y) {
        const uint8_t* in = RasterRow(raster, y);
        uint8_t* out = ImageRow(image, y);
        for (int32_t x = 0; x < area.width; ++x) {
            const uint32_t value = RasterValue(in, depth, x);
            // Indices are copied as they are, since the palette went over above. For a 32-bit
            // image the index is looked up in the raster's palette, or the pixel is unpacked
            // through the layout, giving four bytes per pixel.
            if (indices)
                out[x] = static_cast<uint8_t>(value);
            else if (palettised)
                DriverWordToColour(raster->palette[value], out + 4 * x);
            else
                DriverUnpackPixelIn(layout, value, out + 4 * x);
        }
    }
    return true;
}

// The overlap's rows of the raster written with pixel(row of the image, x), stored as
// whole 16- or 32-bit words where the raster's depth allows.
template <typename PixelAt>
void WriteRows(const Raster* raster, const Image* image, const Overlap& area, int32_t bytes,
               PixelAt pixel) {
    for (int32_t y = 0; y < area.height; ++y) {
        const uint8_t* in = ImageRow(image, y);
        uint8_t* out = RasterRow(raster, y);
        // The 2- and 4-byte branches store a whole word through memcpy, which has no alignment
        // demand; 3-byte pixels have no word type and go byte by byte, lowest first.
        if (bytes == 2) {
            for (int32_t x = 0; x < area.width; ++x) {
                const auto value = static_cast<uint16_t>(pixel(in, x));
                std::memcpy(out + 2 * static_cast<ptrdiff_t>(x), &value, 2);
            }
        } else if (bytes == 4) {
            for (int32_t x = 0; x < area.width; ++x) {
                const uint32_t value = pixel(in, x);
                std::memcpy(out + 4 * static_cast<ptrdiff_t>(x), &value, 4);
            }
        } else {
            for (int32_t x = 0; x < area.width; ++x)
                DriverStorePixel(out + static_cast<ptrdiff_t>(bytes) * x, bytes, pixel(in, x));
        }
    }
}

// The image packed through the raster's channel layout into 16-, 24- or 32-bit pixels.
bool WritePacked(const Raster* raster, const Image* image, DriverRasterLayout layoutOf,
                 const DriverKeyThresholds& thresholds) {
    if (!IsIndexDepth(image->depth) && image->depth != 32) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return false;
    }
    const DriverChannelLayout layout = layoutOf(raster);
    const int32_t bytes = raster->depth / 8;
    const Overlap area = OverlapOf(image, raster);
    if (IsIndexDepth(image->depth)) {
        // Each palette entry is packed once, when a pixel first uses it: an indexed image
        // (the overlay's glyphs, recoloured every frame) has far fewer colours than pixels.
        uint32_t packed[256];
        // A separate flag is needed because 0 is a valid packed pixel (the key) and cannot mark an
        // entry as not yet packed.
        bool known[256] = {};
        const uint8_t mask = image->depth == 4 ? 0x0F : 0xFF;
        WriteRows(raster, image, area, bytes, [&](const uint8_t* in, int32_t x) {
            // The mask keeps a stray high nibble in a 4-bit image from indexing past its 16
            // palette entries.
            const uint8_t index = in[x] & mask;
            if (!known[index]) {
                packed[index] = DriverPackPixelIn(layout, thresholds, image->palette + 4 * index);
                known[index] = true;
            }
            return packed[index];
        });
        return true;
    }
    WriteRows(raster, image, area, bytes, [&](const uint8_t* in, int32_t x) {
        return DriverPackPixelIn(layout, thresholds, in + 4 * x);
    });
    return true;
}

}  // namespace

int32_t DriverRasterPaletteEntries(const Raster* raster) {
    // The raster's format field holds the format code shifted down by 8 bits, so it is shifted
    // back before the comparison with the format constants.
    const uint32_t format = static_cast<uint32_t>(raster->format) << 8;
    if ((format & RasterFormatPal4) != 0)
        return 16;
    if ((format & RasterFormatPal8) != 0)
        return 256;
    return 0;
}

int32_t DriverImageFromRasterIn(Image* image, Raster* raster, DriverRasterLayout layoutOf) {
    if (!HasPixels(image))
        return 0;
    HeldLocks locks{raster, false, false};
    // The palette is locked before the pixels here, and a failed pixel lock gives the palette back
    // through Release.
    if (DriverRasterPaletteEntries(raster) != 0 && (raster->privateFlags & kPaletteLocks) == 0) {
        if (RasterLockPalette(raster, RasterLockRead) == nullptr)
            return 0;
        locks.palette = true;
    }
    if ((raster->privateFlags & kPixelLocks) == 0) {
        if (RasterLock(raster, 0, RasterLockRead) == nullptr) {
            locks.Release();
            return 0;
        }
        locks.pixels = true;
    }
    // The result is kept so that the locks are released on both outcomes before returning.
    const bool converted = ReadIntoImage(image, raster, layoutOf);
    locks.Release();
    return converted ? 1 : 0;
}

int32_t DriverRasterSetImageIn(Raster* raster, const Image* image, DriverRasterLayout layoutOf,
                               const DriverKeyThresholds& thresholds) {
    if ((raster->flags & RasterDontAllocate) != 0 || !HasPixels(image))
        return 0;
    HeldLocks locks{raster, false, false};
    // Unlike reading, a lock already held counts only if it is for writing; under a mere read lock
    // a write lock is still asked for.
    if ((raster->privateFlags & RasterPrivateLockWrite) == 0) {
        if (RasterLock(raster, 0, RasterLockWrite) == nullptr)
            return 0;
        locks.pixels = true;
    }
    if (DriverRasterPaletteEntries(raster) != 0 &&
        (raster->privateFlags & RasterPrivatePaletteLockWrite) == 0) {
        if (RasterLockPalette(raster, RasterLockWrite) == nullptr) {
            // Gives back the pixel lock if it was taken just above; one held by the caller stays.
            locks.Release();
            return 0;
        }
        locks.palette = true;
    }
    bool converted = false;
    // Index rasters copy palette and indices, and deeper ones pack colours. Another depth fails
    // without recording an error, but still passes through Release.
    switch (raster->depth) {
        case 4:
        case 8:
            converted = DriverRasterSetPalettised(raster, image) != 0;
            break;
        case 16:
        case 24:
        case 32:
            converted = WritePacked(raster, image, layoutOf, thresholds);
            break;
        default:
            break;
    }
    locks.Release();
    return converted ? 1 : 0;
}

int32_t DriverRasterSetPalettised(Raster* raster, const Image* image) {
    const int32_t depth = raster->depth;
    if (depth != 4 && depth != 8) {
        ErrorRaiseCommon(ErrorInvalidRasterDepth);
        return 0;
    }
    // A 4-bit raster cannot hold 8-bit indices, while an 8-bit raster takes both kinds.
    const bool fits = depth == 4 ? image->depth == 4 : IsIndexDepth(image->depth);
    if (!fits) {
        ErrorRaiseCommon(ErrorInvalidImageDepth);
        return 0;
    }
    if (raster->palette == nullptr || raster->pixels == nullptr)
        return 0;
    // A 4-bit image brings 16 entries; an 8-bit raster's others are cleared.
    const int32_t entries = image->depth == 4 ? 16 : 256;
    for (int32_t i = 0; i < entries; ++i)
        raster->palette[i] = DriverColourToWord(image->palette + 4 * i);
    // Clears something only for a 4-bit image in an 8-bit raster, entries 16 to 255; in the other
    // pairs the range is empty.
    std::fill(raster->palette + entries, raster->palette + (depth == 4 ? 16 : 256), 0u);
    const Overlap area = OverlapOf(image, raster);
    const uint8_t indexMask = image->depth == 4 ? 0x0F : 0xFF;
    for (int32_t y = 0; y < area.height; ++y) {
        const uint8_t* in = ImageRow(image, y);
        uint8_t* out = RasterRow(raster, y);
        for (int32_t x = 0; x < area.width; ++x) {
            const auto index = static_cast<uint8_t>(in[x] & indexMask);
            // Two pixels share a byte in a 4-bit raster, so the neighbour's nibble is kept while
            // one is replaced. Index 5 at x 3 turns byte 1 from 0x2A into 0x5A. With an odd width
            // the last byte's high nibble stays as it was.
            if (depth == 8) {
                out[x] = index;
            } else if ((x & 1) == 0) {
                out[x / 2] = static_cast<uint8_t>((out[x / 2] & 0xF0) | index);
            } else {
                out[x / 2] = static_cast<uint8_t>((out[x / 2] & 0x0F) | index << 4);
            }
        }
    }
    return 1;
}
