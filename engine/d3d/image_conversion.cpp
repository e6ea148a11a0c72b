// Images and rasters: an image read from a raster and one written into it.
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

int32_t DriverImageFromRaster(Image* image, Raster* raster) {
    return DriverImageFromRasterIn(image, raster, CurrentLayoutOf);
}

int32_t DriverRasterSetImage(Raster* raster, const Image* image) {
    // The thresholds are read at the call: the texture validation may have raised them.
    return DriverRasterSetImageIn(raster, image, CurrentLayoutOf, driverGlobals.keyThresholds);
}
