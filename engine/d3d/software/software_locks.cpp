// The raster record's side of the driver's locks.
#include "engine/d3d/software/software_locks.h"

#include "engine/core/rasters.h"

void DriverRasterEnterLock(Raster* raster, uint8_t* memory, int32_t pitch, int32_t level,
                           int32_t levelWidth, int32_t levelHeight, uint32_t mode) {
    // There is one set of saved values, so each enter has to be followed by DriverRasterLeaveLock
    // before the next; a second enter would save the locked level's values over the raster's own.
    raster->savedWidth = raster->width;
    raster->savedHeight = raster->height;
    raster->savedStride = raster->stride;
    // Rounded up to whole bytes, so 15 bits count as 2. At 16 bits, offset 8, 2 and pitch 256,
    // pixels starts 2 * 8 + 2 * 256 = 528 bytes into the level.
    const int64_t bytesPerPixel = (raster->depth + 7) / 8;
    raster->pixels =
        memory + bytesPerPixel * raster->offsetX + static_cast<int64_t>(raster->offsetY) * pitch;
    raster->stride = pitch;
    if (level != 0) {
        raster->width = levelWidth;
        raster->height = levelHeight;
    }
    if ((mode & RasterLockRead) != 0)
        raster->privateFlags |= RasterPrivateLockRead;
    if ((mode & RasterLockWrite) != 0)
        raster->privateFlags |= RasterPrivateLockWrite;
}

bool DriverRasterLeaveLock(Raster* raster) {
    // Read before the flags are cleared below, or the answer would be false after a write lock as
    // well.
    const bool wasWriting = (raster->privateFlags & RasterPrivateLockWrite) != 0;
    raster->width = raster->savedWidth;
    raster->height = raster->savedHeight;
    raster->stride = raster->savedStride;
    raster->pixels = nullptr;
    raster->privateFlags &= static_cast<uint8_t>(~(RasterPrivateLockRead | RasterPrivateLockWrite));
    return wasWriting;
}

void DriverRasterEnterPaletteLock(Raster* raster, uint32_t mode) {
    if ((mode & RasterLockRead) != 0)
        raster->privateFlags |= RasterPrivatePaletteLockRead;
    if ((mode & RasterLockWrite) != 0)
        raster->privateFlags |= RasterPrivatePaletteLockWrite;
}

void DriverRasterLeavePaletteLock(Raster* raster) {
    raster->privateFlags &=
        static_cast<uint8_t>(~(RasterPrivatePaletteLockRead | RasterPrivatePaletteLockWrite));
}
