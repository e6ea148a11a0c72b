// The reference back end of the software rasterizer: one pixel at a time, every value
// computed from the set-up planes by the rules written out in raster_reference.cpp. It is
// the path the reference device class draws with and the one faster paths are checked
// against.
#pragma once

#include "platform/raster/raster_setup.h"

namespace platform {

const RasterBackend& RasterReferenceBackend();

// One texture sample as the reference path takes it: colour on a 0-255 scale and whether
// the texel nearest to the sample point lies inside the colour key. u and v are in texture
// coordinates; the derivatives are those of u and v along the screen x and y axes.
struct RasterTexel {
    float a;
    float r;
    float g;
    float b;
    bool keyed;
};
RasterTexel RasterReferenceSample(const RasterState& state, const RasterTexture& texture, float u,
                                  float v, float dudx, float dvdx, float dudy, float dvdy);

}  // namespace platform
