// Palettised BMP files (4 or 8 bits per pixel, uncompressed), which the engine's BMP
// writer does not make, for tests of readers that take palette images.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The file's bytes: palette entry i is palette[i] (black beyond the list), opaque; the
// pixel at (x, y) (y = 0 the top row) is index(x, y).
std::vector<uint8_t> PalettisedBmpBytes(int32_t width, int32_t height, int32_t bits,
                                        const std::vector<std::array<uint8_t, 4>>& palette,
                                        const std::function<uint8_t(int32_t x, int32_t y)>& index);
