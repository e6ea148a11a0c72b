// Texture formats for images and the colour-key validation of the formats.
//
// DriverRasterFormatFromImage tells the engine what raster an image should become: for a
// texture, the format its depth and alpha call for and a size the device accepts. At
// device start a test draw per texture format measures how dark an opaque colour may be
// before the device takes it for the colour key; the result raises the key thresholds
// of the pixel packer (pixel_formats.h), which never go down again.
#pragma once

#include <cstdint>

#include "engine/d3d/driver_state.h"

struct Image;

// StandardFunctionRasterFormatFromImage: fills the raster record's own fields only.
int32_t DriverRasterFormatFromImage(Raster* raster, const Image* image, uint32_t flags);
// The RasterFormat code chosen for an image by depth and alpha class (0 before start).
uint32_t DriverChooseTextureFormat(const Image* image);
// Whether the device filters between mip levels (any of the four mip filter caps);
// without, textures get no mip levels.
bool DriverHasMipFilter();

// Runs the key test on every non-palettised format (device start, colour-keying devices).
void DriverValidateTextureFormats();
void DriverTestTextureFormat(const DriverTextureFormat* format);
// Draws a keyed texture over white on the current device: 1 when it drew, 0 when the
// white survived (the texel was keyed out) or the render target could not be read.
int32_t DriverTestDrawTexture(IDirect3DTexture2* texture);
// Raises the thresholds of the channels' bit counts in the current channel layout.
void DriverRecordKeyThresholds(uint32_t red, uint32_t green, uint32_t blue);
