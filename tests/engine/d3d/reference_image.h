// Expected images for the renders on the reference device ("RefRast" 1): camera-space
// triangles projected the way the camera projects them, drawn with the platform's
// reference rasterizer into a square colour and depth buffer of their own, and compared
// with the frame the driver drew, allowing a pixel the colour of a neighbour where the
// two projections round a vertex differently.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/cameras.h"
#include "engine/core/rasters.h"
#include "engine/d3d/driver_state.h"
#include "platform/raster/raster_reference.h"

// A size x size target filled with an opaque background (0xRRGGBB) and the far depth.
struct ReferenceImage {
    ReferenceImage(int32_t size, uint32_t background);
    ReferenceImage(const ReferenceImage&) = delete;  // the target points into the buffers
    ReferenceImage& operator=(const ReferenceImage&) = delete;

    // The colour buffer as 0xRRGGBB.
    std::vector<uint32_t> Rgb() const;

    int32_t size;
    std::vector<uint32_t> colour;  // ARGB
    std::vector<uint16_t> depth;
    platform::RasterTarget target{};
};

// Kept as the driver keeps triangles: V0 . ((V0 - V1) x (V2 - V1)) > 0 (camera space).
bool FacesTheCamera(const std::array<double, 3>& v0, const std::array<double, 3>& v1,
                    const std::array<double, 3>& v2);

// The camera-space point (x, y, z) on a size x size frame buffer, with the camera's depth
// mapping.
platform::RasterVertex ProjectToRaster(const Camera* camera, int32_t size,
                                       const std::array<double, 3>& point, uint32_t diffuse,
                                       double u, double v);

// The reference state of a Gouraud-shaded draw with the z buffer under the driver's render
// states: texture modulated, wrapped, point-sampled, no mipmaps; blendByTextureAlpha adds
// the source-alpha blend and alpha test the driver uses for a texture with alpha.
platform::RasterState ReferenceState(const DriverRenderStateStore& states,
                                     bool blendByTextureAlpha);

// An 8 x 8 texture raster (8888) of distinct opaque colours; null when it cannot be made.
Raster* MakeGradientTexture();

// A texture raster's texels as the device holds them, for the reference rasterizer.
struct ReferenceTexels {
    explicit ReferenceTexels(Raster* raster);
    ReferenceTexels(const ReferenceTexels&) = delete;  // sampled points into the buffers
    ReferenceTexels& operator=(const ReferenceTexels&) = delete;

    std::vector<uint32_t> argb;
    std::vector<uint8_t> notKeyed;
    platform::RasterTexture sampled{};
};

// A size x size frame buffer read back as 0xRRGGBB.
std::vector<uint32_t> ReadFrameRgb(Raster* frameBuffer, int32_t size);

// How the driver's frame compares with the expected one: pixels drawn (not background),
// pixels that differ but take a neighbour's colour, pixels that differ otherwise. Two
// colours match when every channel is within tolerance. Each wrong pixel is reported.
struct ImageComparison {
    int32_t drawn = 0;
    int32_t shifted = 0;
    int32_t wrong = 0;
};
ImageComparison CompareWithNeighbours(const std::vector<uint32_t>& got,
                                      const std::vector<uint32_t>& want, int32_t size,
                                      uint32_t background, int32_t tolerance);
