// Images and rasters: reading a raster into an image and writing an image into a raster
// (standard functions 6 and 7).
//
// Images hold 4-bit indices (one per byte), 8-bit indices with a palette of RGBA colours,
// or 32-bit RGBA colours; rasters hold 4-bit indices (two per byte, the first pixel in
// the low nibble), 8-bit indices with a palette of words red << 16 | green << 8 | blue |
// alpha << 24, or 16-, 24- and 32-bit pixels in their surface's channel layout. Both
// directions convert the part the image and the raster have in common (the smaller
// width and height, from the top-left corner), so neither side is read or written past
// its end. A conversion locks what is not locked yet (the pixels at level 0, the palette
// of a palettised raster) and gives back exactly those locks.
//
// Depth pairs without a conversion fail with ErrorInvalidRasterDepth or
// ErrorInvalidImageDepth.
#pragma once

#include <cstdint>

struct Image;
struct Raster;

// Standard function 6: (image, raster); 1 after a conversion.
int32_t DriverImageFromRaster(void* image, void* raster, int32_t c);
// Standard function 7: (raster, image); 1 after a conversion, 0 for a raster without
// pixels of its own.
int32_t DriverRasterSetImage(void* raster, void* image, int32_t c);

// The 4- and 8-bit raster case of standard function 7, on a raster whose pixels and
// palette are locked for writing.
int32_t DriverRasterSetPalettised(Raster* raster, const Image* image);
