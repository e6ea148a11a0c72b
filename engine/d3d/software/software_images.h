// Images and rasters converted in software: reading a raster into an image and writing
// an image into a raster (the work of StandardFunctionImageFromRaster and
// StandardFunctionRasterSetImage).
//
// Images hold 4-bit indices (one per byte), 8-bit indices with a palette of RGBA colours,
// or 32-bit RGBA colours; rasters hold 4-bit indices (two per byte, the first pixel in
// the low nibble), 8-bit indices with a palette of words red << 16 | green << 8 | blue |
// alpha << 24, or 16-, 24- and 32-bit pixels in a channel layout. Both directions convert
// the part the image and the raster have in common (the smaller width and height, from
// the top-left corner), so neither side is read or written past its end. A conversion
// locks what is not locked yet (the pixels at level 0, the palette of a palettised
// raster) through the core and gives back exactly those locks.
//
// The raster's channel layout comes from the caller (the driver keeps it in its
// globals), asked for once the pixels are locked and the
// depths are known to convert. Depth pairs without a conversion fail with
// ErrorInvalidRasterDepth or ErrorInvalidImageDepth.
#pragma once

#include <cstdint>

#include "engine/d3d/software/software_pixels.h"

struct Image;
struct Raster;

// The channel layout of a locked raster's pixels.
using DriverRasterLayout = DriverChannelLayout (*)(const Raster* raster);

// The palette entries of a palettised raster: 16 (4-bit), 256 (8-bit), otherwise 0.
int32_t DriverRasterPaletteEntries(const Raster* raster);

// The raster into the image; 1 after a conversion.
int32_t DriverImageFromRasterIn(Image* image, Raster* raster, DriverRasterLayout layoutOf);
// The image into the raster, packed with the key thresholds given; 1 after a conversion,
// 0 for a raster without pixels of its own.
int32_t DriverRasterSetImageIn(Raster* raster, const Image* image, DriverRasterLayout layoutOf,
                               const DriverKeyThresholds& thresholds);
// The 4- and 8-bit raster case, on a raster whose pixels and palette are locked for
// writing.
int32_t DriverRasterSetPalettised(Raster* raster, const Image* image);
