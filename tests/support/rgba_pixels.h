// RGBA pixels for tests: an image, a texture raster or a BMP (through the engine's BMP
// writer) made from a pixel function, and the pixels of a raster level read back through
// the device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/rasters.h"

using Rgba = std::array<uint8_t, 4>;
using PixelFunction = std::function<Rgba(int32_t x, int32_t y)>;

// A 32-bit image of the pixels; null when it cannot be made.
Image* ImageOfPixels(int32_t width, int32_t height, const PixelFunction& pixel);

// A texture raster (8888) holding the pixels; null when it cannot be made.
Raster* TextureOfPixels(int32_t width, int32_t height, const PixelFunction& pixel);

// A 24-bit BMP at path (alpha dropped) of the pixels, through the engine's writer (the
// BMP format must be registered).
void WriteBmpOfPixels(const std::string& path, int32_t width, int32_t height,
                      const PixelFunction& pixel);

// The colours of one level of a raster, row by row, read back through the device; empty,
// with a test failure, when the level cannot be locked for reading.
std::vector<Rgba> RasterLevelColours(Raster* raster, int32_t level);
