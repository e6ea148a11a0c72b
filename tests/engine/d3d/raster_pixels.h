// Pixels of rasters and images for the driver's tests: whole pictures read and written
// through the engine's locks, as plain values (4- and 8-bit indices, little-endian 16-,
// 24- and 32-bit pixels), and images made with their pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/rasters.h"

inline uint32_t TestLoadValue(const uint8_t* row, int32_t depth, int32_t x) {
    if (depth == 4)
        return (row[x / 2] >> (4 * (x & 1))) & 0x0Fu;
    uint32_t value = 0;
    for (int32_t b = 0; b < depth / 8; ++b)
        value |= static_cast<uint32_t>(row[(depth / 8) * x + b]) << (8 * b);
    return value;
}

inline void TestStoreValue(uint8_t* row, int32_t depth, int32_t x, uint32_t value) {
    if (depth == 4) {
        const int32_t shift = 4 * (x & 1);
        row[x / 2] =
            static_cast<uint8_t>((row[x / 2] & ~(0x0F << shift)) | (value & 0x0F) << shift);
        return;
    }
    for (int32_t b = 0; b < depth / 8; ++b)
        row[(depth / 8) * x + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Level 0 of a raster, row by row (width x height values); empty when it cannot be locked.
inline std::vector<uint32_t> ReadRasterValues(Raster* raster) {
    std::vector<uint32_t> values;
    if (RasterLock(raster, 0, RasterLockRead) == nullptr) {
        ADD_FAILURE() << "raster lock refused";
        return values;
    }
    for (int32_t y = 0; y < raster->height; ++y) {
        const uint8_t* row = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
        for (int32_t x = 0; x < raster->width; ++x)
            values.push_back(TestLoadValue(row, raster->depth, x));
    }
    RasterUnlock(raster);
    return values;
}

inline void WriteRasterValues(Raster* raster, const std::vector<uint32_t>& values) {
    if (RasterLock(raster, 0, RasterLockWrite) == nullptr) {
        ADD_FAILURE() << "raster lock refused";
        return;
    }
    for (int32_t y = 0; y < raster->height; ++y) {
        uint8_t* row = raster->pixels + static_cast<ptrdiff_t>(y) * raster->stride;
        for (int32_t x = 0; x < raster->width; ++x)
            TestStoreValue(row, raster->depth, x,
                           values[static_cast<size_t>(y * raster->width + x)]);
    }
    RasterUnlock(raster);
}

// An image with its (zeroed) pixels and palette.
inline Image* MakeImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = ImageCreate(width, height, depth);
    if (image != nullptr && ImageAllocatePixels(image) == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    return image;
}

inline uint8_t* ImagePixel(const Image* image, int32_t x, int32_t y) {
    const int32_t bytes = image->depth == 32 ? 4 : 1;
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride + bytes * x;
}

inline uint32_t ImageColourWord(const Image* image, int32_t x, int32_t y) {
    const uint8_t* c = ImagePixel(image, x, y);
    return static_cast<uint32_t>(c[0]) << 24 | static_cast<uint32_t>(c[1]) << 16 |
           static_cast<uint32_t>(c[2]) << 8 | c[3];
}
