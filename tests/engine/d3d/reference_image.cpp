/*
 * Computes the picture a draw should give and measures how far the driver's frame departs from it.
 * A test projects camera-space vertices, takes a raster state matching the driver's cached states
 * and, where needed, the texels of a texture, and lets the reference rasterizer draw them into the
 * colour and depth vectors. The result and the driver's frame are then both reduced to 0xRRGGBB
 * words, row by row, so that the comparison can index them alike. The target and texture
 * descriptions hold raw pointers into vectors, which therefore must keep their storage while a
 * draw uses them.
 */
#include "tests/engine/d3d/reference_image.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "engine/core/images.h"
#include "tests/support/rgba_pixels.h"

ReferenceImage::ReferenceImage(int32_t size, uint32_t background)
    : size(size),
      colour(static_cast<size_t>(size) * static_cast<size_t>(size), 0xFF000000u | background),
      depth(static_cast<size_t>(size) * static_cast<size_t>(size), 0xFFFF) {
    // The pointer refers to the vector's own storage, so colour and depth must not be resized once
    // the target is set up.
    target.colour = reinterpret_cast<uint8_t*>(colour.data());
    target.colourPitch = size * 4;
    target.colourBytes = 4;
    target.layout = MakePixelLayout(32, 0xFF0000, 0xFF00, 0xFF, 0);
    target.depth = reinterpret_cast<uint8_t*>(depth.data());
    // A depth row is size 16-bit values, so the pitch is in bytes: 128 for a size of 64.
    target.depthPitch = size * 2;
    target.depthBytes = 2;
    target.depthMax = 0xFFFF;
    target.clipRight = size;
    target.clipBottom = size;
}

std::vector<uint32_t> ReferenceImage::Rgb() const {
    // Works on a copy: the target still draws into the ARGB buffer, and the alpha is cleared only
    // so that the words compare with those of ReadFrameRgb.
    std::vector<uint32_t> rgb = colour;
    for (uint32_t& pixel : rgb)
        pixel &= 0xFFFFFF;
    return rgb;
}

bool FacesTheCamera(const std::array<double, 3>& v0, const std::array<double, 3>& v1,
                    const std::array<double, 3>& v2) {
    const double d1[3] = {v0[0] - v1[0], v0[1] - v1[1], v0[2] - v1[2]};
    const double d2[3] = {v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2]};
    const double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                         d1[0] * d2[1] - d1[1] * d2[0]};
    // With V0 (0, 0, 1), V1 (0, 1, 1) and V2 (1, 0, 1) the normal is (0, 0, 1) and the product 1,
    // so the triangle is kept. Swapping V1 and V2 gives -1, and a triangle without area gives 0;
    // both are dropped.
    return v0[0] * n[0] + v0[1] * n[1] + v0[2] * n[2] > 0;
}

platform::RasterVertex ProjectToRaster(const Camera* camera, int32_t size,
                                       const std::array<double, 3>& point, uint32_t diffuse,
                                       double u, double v) {
    // Needs a z other than 0. For size 64 the point (0.5, 0.25, 2) has q = 0.5 and lands on (16,
    // 8).
    const double q = 1.0 / point[2];
    return {static_cast<float>(size * point[0] * q),
            static_cast<float>(size * point[1] * q),
            static_cast<float>(camera->depthScale * q + camera->depthShift),
            static_cast<float>(q),
            diffuse,
            0xFF000000u,
            static_cast<float>(u),
            static_cast<float>(v)};
}

platform::RasterState ReferenceState(const DriverRenderStateStore& states,
                                     bool blendByTextureAlpha) {
    platform::RasterState state{};
    state.zTest = state.zWrite = state.gouraud = true;
    // Only perspective and, for a blended draw, the alpha test follow the driver's cache; the
    // other fields set here are fixed, so a test that changes such a state must adjust the result
    // itself.
    state.perspective = states.perspective != 0;
    state.colourOp = platform::RasterTexOp::Modulate;
    state.alphaOp = platform::RasterTexOp::SelectTexture;
    state.address = platform::RasterAddress::Wrap;
    state.magFilter = state.minFilter = platform::RasterFilter::Point;
    state.mipFilter = platform::RasterMipFilter::None;
    if (blendByTextureAlpha) {
        state.alphaBlend = true;
        state.srcBlend = platform::RasterBlend::SrcAlpha;
        state.destBlend = platform::RasterBlend::InvSrcAlpha;
        state.alphaTest = states.alphaTest != 0;
        state.alphaFunc = platform::RasterAlphaFunc::Greater;
    }
    return state;
}

Raster* MakeGradientTexture() {
    // Indices 0 to 7 keep every channel within a byte: red and green run from 40 to 215, blue from
    // 220 down to 80. Red alone tells i and green alone tells j, so a wrong texel shows in the
    // colour.
    return TextureOfPixels(8, 8, [](int32_t i, int32_t j) {
        return Rgba{static_cast<uint8_t>(40 + 25 * i), static_cast<uint8_t>(40 + 25 * j),
                    static_cast<uint8_t>(220 - 10 * (i + j)), 255};
    });
}

ReferenceTexels::ReferenceTexels(Raster* raster) {
    const int32_t width = raster != nullptr ? raster->width : 0;
    const int32_t height = raster != nullptr ? raster->height : 0;
    Image* picture = ImageCreate(width, height, 32);
    const bool read = picture != nullptr && ImageAllocatePixels(picture) != nullptr &&
                      ImageSetFromRaster(picture, raster) == picture;
    EXPECT_TRUE(read) << "the texture reads back";
    if (read) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = picture->pixels + y * picture->stride + 4 * x;
                // Image bytes are in the order red, green, blue, alpha: 12 34 56 FF becomes
                // 0xFF123456.
                argb.push_back(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 |
                               p[2]);
            }
        }
    }
    ImageDestroy(picture);
    notKeyed.assign(argb.size(), 0);
    sampled.levelCount = 1;
    // Set last, because push_back may move the texels while argb grows and would leave an earlier
    // pointer dangling.
    sampled.levels[0] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), argb.data(),
                         notKeyed.data(), nullptr};
}

std::vector<uint32_t> ReadFrameRgb(Raster* frameBuffer, int32_t size) {
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
    Image* frame = ImageCreate(size, size, 32);
    EXPECT_NE(ImageAllocatePixels(frame), nullptr);
    EXPECT_EQ(ImageSetFromRaster(frame, frameBuffer), frame);
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            // Rows are stride bytes apart, which need not equal 4 * size.
            const uint8_t* p = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride + 4 * x;
            pixels[static_cast<size_t>(y * size + x)] =
                uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        }
    }
    ImageDestroy(frame);
    return pixels;
}

namespace {

bool Close(uint32_t a, uint32_t b, int32_t tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        // The subtraction is signed so that 0x10 against 0x12 gives -2 and not a huge unsigned
        // number. The loop stops before bits 24 to 31, so alpha has no say.
        const int32_t d =
            static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

}  // namespace

ImageComparison CompareWithNeighbours(const std::vector<uint32_t>& got,
                                      const std::vector<uint32_t>& want, int32_t size,
                                      uint32_t background, int32_t tolerance) {
    ImageComparison result;
    EXPECT_EQ(got.size(), want.size());
    // Returns one wrong pixel, so that a caller looking only at the counts also sees the failure,
    // and the loops below cannot index past either vector.
    if (got.size() != want.size() || want.size() != static_cast<size_t>(size) * size)
        return {0, 0, 1};
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            const size_t at = static_cast<size_t>(y * size + x);
            // An exact comparison of whole words: background must come without alpha bits, as the
            // words in want do.
            result.drawn += want[at] != background;
            if (Close(got[at], want[at], tolerance))
                continue;
            bool near = false;
            for (int32_t dy = -1; dy <= 1 && !near; ++dy) {
                for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    // The bounds come first, since && then skips the lookup for a neighbour
                    // outside the picture.
                    near = nx >= 0 && ny >= 0 && nx < size && ny < size &&
                           Close(want[static_cast<size_t>(ny * size + nx)], got[at], tolerance);
                }
            }
            result.shifted += near;
            result.wrong += !near;
            EXPECT_TRUE(near) << "pixel " << x << ", " << y << std::hex << ": " << got[at]
                              << " expected " << want[at];
        }
    }
    return result;
}
