// Images and rasters: reading a raster into an image and writing an image into a raster
// (standard functions 6 and 7).
//
// The conversions themselves are in software/software_images.h; the driver converts through the raster's surface format,
// which becomes the current channel layout.
#pragma once

#include <cstdint>

#include "engine/d3d/software/software_images.h"

struct Image;
struct Raster;

// Standard function 6: (image, raster); 1 after a conversion.
int32_t DriverImageFromRaster(void* image, void* raster, int32_t c);
// Standard function 7: (raster, image); 1 after a conversion, 0 for a raster without
// pixels of its own.
int32_t DriverRasterSetImage(void* raster, void* image, int32_t c);
