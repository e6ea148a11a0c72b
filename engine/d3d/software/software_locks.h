// The raster record's side of the driver's locks: what a lock saves and sets in the
// Raster and what an unlock gives back, whatever surface the pixels are on.
//
// A pixel lock saves the raster's width, height and stride, points pixels at the raster's
// offset in the locked level (whole pixels of the raster's depth across, rows of the
// level's pitch down) and marks the lock's read and write bits; level 0 keeps the
// raster's own size (a sub-raster's rectangle), a mip level has its own. The driver keeps
// the surfaces, the locked level and the palette copies itself.
#pragma once

#include <cstdint>

struct Raster;

// After a level of the raster's surface was locked at memory, rows pitch bytes apart.
void DriverRasterEnterLock(Raster* raster, uint8_t* memory, int32_t pitch, int32_t level,
                           int32_t levelWidth, int32_t levelHeight, uint32_t mode);
// After the level was unlocked: the saved size back, no pixels, no lock bits. True when
// the lock was for writing.
bool DriverRasterLeaveLock(Raster* raster);
// The palette lock bits of mode (read, write); cleared by DriverRasterLeavePaletteLock.
void DriverRasterEnterPaletteLock(Raster* raster, uint32_t mode);
void DriverRasterLeavePaletteLock(Raster* raster);
