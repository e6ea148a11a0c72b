/*
 * Turns a pixel function into an image first; the texture and the BMP are both made from that
 * image, which is destroyed before the function returns it made for. Reading back goes the other
 * way, from a locked raster level through a temporary image to a list of colours.
 */
#include "tests/support/rgba_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/images.h"

Image* ImageOfPixels(int32_t width, int32_t height, const PixelFunction& pixel) {
    Image* image = ImageCreate(width, height, 32);
    if (image == nullptr || ImageAllocatePixels(image) == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            // Rows start stride bytes apart, which need not be 4 * width.
            std::copy(p.begin(), p.end(), image->pixels + y * image->stride + 4 * x);
        }
    }
    return image;
}

Raster* TextureOfPixels(int32_t width, int32_t height, const PixelFunction& pixel) {
    Image* image = ImageOfPixels(width, height, pixel);
    if (image == nullptr)
        return nullptr;
    Raster* raster = RasterCreate(width, height, 0, RasterTypeTexture | RasterFormat8888);
    // A raster that did not take the pixels is destroyed, so the caller gets a filled one or null.
    if (raster != nullptr && RasterSetImage(raster, image) != raster) {
        RasterDestroy(raster);
        raster = nullptr;
    }
    ImageDestroy(image);
    return raster;
}

void WriteBmpOfPixels(const std::string& path, int32_t width, int32_t height,
                      const PixelFunction& pixel) {
    Image* image = ImageOfPixels(width, height, pixel);
    // ASSERT_NE returns from the function on failure, which googletest allows only where the
    // return type is void.
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(ImageWriteBmp(image, path.c_str()), image);
    ImageDestroy(image);
}

std::vector<Rgba> RasterLevelColours(Raster* raster, int32_t level) {
    std::vector<Rgba> colours;
    if (RasterLock(raster, static_cast<uint8_t>(level), RasterLockRead) == nullptr) {
        // The function returns a value, so the failure is added without ending the test.
        ADD_FAILURE() << "level " << level << " of the raster cannot be locked";
        return colours;
    }
    Image* image = ImageCreate(raster->width, raster->height, 32);
    EXPECT_EQ(ImageAllocatePixels(image), image);
    EXPECT_EQ(ImageSetFromRaster(image, raster), image);
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x) {
            const uint8_t* p = image->pixels + y * image->stride + 4 * x;
            colours.push_back(Rgba{p[0], p[1], p[2], p[3]});
        }
    }
    ImageDestroy(image);
    RasterUnlock(raster);
    return colours;
}
