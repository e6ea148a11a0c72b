// Rasters on DirectDraw surfaces.
//
// Every raster the driver makes lives on a surface: a camera's frame buffer (off-screen
// 3D surface in a window, the back buffer in full screen), its z buffer, off-screen
// pictures in the display's format (system memory), and textures with their mip levels
// and palettes. The driver's data in each raster (DriverRasterExt) holds the surface,
// its texture interface, palette and shared pixel format; a sub-raster shows its root's
// surface at an offset without owning it. Texture rasters are kept on the texture chain.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"
#include "engine/d3d/software/software_images.h"

struct Texture;

// Standard functions, each the one of its name (StandardFunctionRasterCreate, ...). The
// locks write the pixels or palette to their first argument when it is not null; mode
// is the lock mode in the low byte and, for the pixels, the mip level times 256.
int32_t DriverRasterCreate(Raster* raster, uint32_t flags);
int32_t DriverRasterDestroy(Raster* raster);
int32_t DriverTextureSetRaster(Texture* texture, Raster* raster);
int32_t DriverRasterSubRaster(Raster* subRaster, const Raster* parent);
int32_t DriverRasterLock(uint8_t** pixels, Raster* raster, uint32_t mode);
int32_t DriverRasterUnlock(Raster* raster);
int32_t DriverRasterLockPalette(uint32_t** palette, Raster* raster, uint32_t mode);
int32_t DriverRasterUnlockPalette(Raster* raster);

DriverRasterExt* DriverRasterExtOf(const Raster* raster);

// Fixes type, flags, depth and format byte from the create flags; 1 or 0 (error set).
int32_t DriverRasterSetFormat(Raster* raster, uint32_t createFlags);
// Creates the raster's surface from a description: source-key field, surface, pixel
// format and depth; stride 0, pixels null.
int32_t DriverRasterCreateSurface(Raster* raster, DDSURFACEDESC2* description);
int32_t DriverRasterQueryTexture(Raster* raster);
IDirect3DTexture2* DriverRasterGetTexture(const Raster* raster);
// Drops a reference to a pixel format (freed at 0).
void DriverReleasePixelFormatRef(DriverPixelFormatRef* reference);
// How many pixel-format records are alive (tests check that none is left behind).
int32_t DriverLivePixelFormatCount();
// Frees the pixel formats still held (device stop: their rasters went with the core's
// raster module, unreleased).
void DriverFreePixelFormatRefs();

// Whole-surface locks, waiting for the surface: the pixels, or null (a null surface or
// description records ErrorInvalidArgument).
uint8_t* DriverSurfaceLockRead(IDirectDrawSurface4* surface, DDSURFACEDESC2* description);
uint8_t* DriverSurfaceLockWrite(IDirectDrawSurface4* surface, DDSURFACEDESC2* description);
uint8_t* DriverSurfaceLock(IDirectDrawSurface4* surface, DDSURFACEDESC2* description);
int32_t DriverSurfaceUnlock(IDirectDrawSurface4* surface);
// The next mip level, or level n (0: the surface itself), with a new reference that the
// caller releases; null when there is none.
IDirectDrawSurface4* DriverSurfaceNextMipLevel(IDirectDrawSurface4* surface);
IDirectDrawSurface4* DriverSurfaceMipLevel(IDirectDrawSurface4* surface, int32_t level);

// The texture chain: every texture raster's surface.
void DriverTexChainAdd(Raster* raster);
void DriverTexChainRemove(Raster* raster);
void DriverTexChainClear();
int32_t DriverTexChainCount();

void DriverEvictManagedTextures();
// Copies the rows both surfaces have (same layout expected); 1 or 0.
int32_t DriverCopySurface(IDirectDrawSurface4* destination, IDirectDrawSurface4* source);
