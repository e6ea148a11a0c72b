// Raster copies and clears onto the blit context: the raster on top of the engine's
// raster context stack (StandardFunctionRasterSetContext, the clears and the renders).
//
// Copies are clipped to the context, then blitted by DirectDraw: the keyed and scaled
// copies with the source's colour key when the device has the texture transparency caps,
// the fast copy without a key. When that is not possible or the blit fails, a software
// copy runs on the pixels locked through the core's RasterLock: the keyed and scaled ones
// skip transparent source pixels (16 bits: alpha bits 0 when the primary surface has
// alpha bits, else value 0; 24 bits: value 0; 32 bits: alpha bits 0 when the source has
// an alpha mask, else colour bits 0), the fast one copies whole rows. Software copies
// between rasters of different depths copy nothing. The render functions answer 1
// whenever the context has a surface.
//
// Clears are clipped to the context too: depth buffers and frame buffers are filled by a
// depth or colour fill blit (a failed blit answers 0), other rasters in software, whole
// pixels of the context's depth (8, 16, 24 or 32 bits) from the fill value's low bytes.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

// Standard functions, each the one of its name (StandardFunctionRasterSetContext, ...).
int32_t DriverRasterSetContext(Raster* raster);
int32_t DriverRasterClearRect(const Rect* rect, uint32_t value);
int32_t DriverRasterClear(uint32_t value);
int32_t DriverRasterRender(Raster* raster, const RasterPoint* point);
int32_t DriverRasterRenderScaled(Raster* raster, const Rect* rect);
int32_t DriverRasterRenderFast(Raster* raster, const RasterPoint* point);

// Cut a destination rectangle to the context's clip rectangle, moving the source with
// it: one to one, or in proportion for a stretch. False when nothing is left.
bool DriverClipCopy(Rect* source, Rect* destination);
bool DriverClipScaledCopy(Rect* source, Rect* destination);

// The copies behind DriverRasterRender and DriverRasterRenderScaled, for a context with
// a surface.
void DriverCopyRasterKeyed(Raster* raster, const RasterPoint* point);
void DriverCopyRasterScaled(Raster* raster, const Rect* rect);
