// Images and rasters: standard functions 6 and 7.
#include "engine/d3d/image_conversion.h"

#include "engine/d3d/pixel_formats.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/software/software_images.h"

namespace {

// The raster's channel layout, made the current one (DriverPackPixel and
// DriverUnpackPixel go on with it).
DriverChannelLayout CurrentLayoutOf(const Raster* raster) {
    DriverComputeChannelShifts(&DriverRasterExtOf(raster)->pixelFormat->format);
    return driverGlobals.channelLayout;
}

}  // namespace

int32_t DriverImageFromRaster(void* a, void* b, int32_t) {
    return DriverImageFromRasterIn(static_cast<Image*>(a), static_cast<Raster*>(b),
                                   CurrentLayoutOf);
}

int32_t DriverRasterSetImage(void* a, void* b, int32_t) {
    // The thresholds are read at the call: the texture validation may have raised them.
    return DriverRasterSetImageIn(static_cast<Raster*>(a), static_cast<const Image*>(b),
                                  CurrentLayoutOf, driverGlobals.keyThresholds);
}
