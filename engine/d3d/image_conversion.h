// Images and rasters: reading a raster into an image and writing an image into a raster
// (StandardFunctionImageFromRaster and StandardFunctionRasterSetImage).
//
// The conversions themselves are in software/software_images.h; the driver converts through the
// raster's surface format, which becomes the current channel layout.
#pragma once

#include <cstdint>

#include "engine/d3d/software/software_images.h"

struct Image;
struct Raster;

// 1 after a conversion.
int32_t DriverImageFromRaster(Image* image, Raster* raster);
// 1 after a conversion, 0 for a raster without pixels of its own.
int32_t DriverRasterSetImage(Raster* raster, const Image* image);
