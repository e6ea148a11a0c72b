// Bitmap text on the Direct3D driver, headless: one frame with "AB" drawn from a font
// whose A lies in a red image and B in a blue one, read back from the frame buffer and
// compared with the pixels that the toolkit's mapping and the camera's projection put
// the glyph cells on. Both quads show, each with its own texture: the batches bind their
// rasters and the quads' triangles survive the driver's back-face test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/core/images.h"
#include "engine/toolkit2d/font2d.h"
#include "tests/engine/toolkit2d/toolkit2d_driver_fixture.h"
#include "tests/support/rgba_pixels.h"

namespace {

constexpr int32_t kWidth = kDriverFrameWidth;
constexpr int32_t kHeight = kDriverFrameHeight;

// A 16 x 16 texture raster of one opaque colour.
Raster* SolidTexture(uint8_t red, uint8_t green, uint8_t blue) {
    return TextureOfPixels(16, 16, [=](int32_t, int32_t) { return Rgba{red, green, blue, 255}; });
}

using FontTextOnTheDriver = ToolkitOnTheDriver;

TEST_F(FontTextOnTheDriver, EachGlyphShowsItsOwnTextureWhereTheMappingPutsIt) {
    Raster* red = SolidTexture(255, 0, 0);
    Raster* blue = SolidTexture(0, 0, 255);
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    auto font = std::make_unique<Font2D>();
    font->type = Font2DTypeBitmap;
    font->glyphHeight = 16.0f;
    for (const auto& [code, raster] : {std::pair{'A', red}, std::pair{'B', blue}}) {
        Glyph2D& glyph = font->glyphs[static_cast<uint8_t>(code)];
        glyph.width = 1.0f;
        glyph.raster = raster;
        glyph.uRight = 1.0f;
        glyph.vBottom = 1.0f;
    }
    // "AB" in the fixture's brush, opaque white, so the textures' colours show: at toolkit (0.25,
    // 0.25), size 0.25: A from x = 0.25 to 0.5, B from 0.5 to 0.75, both from y = 0.25 to 0.5.
    Vec2 position{0.25f, 0.25f};
    DrawFrame(false, [&] {
        EXPECT_EQ(Font2DShowString(font.get(), "AB", 0.25f, &position, brush_), font.get());
    });
    ASSERT_NE(frame_, nullptr);
    EXPECT_FLOAT_EQ(position.x, 0.75f);

    const PixelPoint topLeft = WindowToPixels(0.25, 0.5);
    const PixelPoint middle = WindowToPixels(0.5, 0.25);
    const PixelPoint bottomRight = WindowToPixels(0.75, 0.25);
    ASSERT_DOUBLE_EQ(topLeft.x, 12.0);
    ASSERT_DOUBLE_EQ(topLeft.y, 24.0);
    ASSERT_DOUBLE_EQ(middle.x, 24.0);
    ASSERT_DOUBLE_EQ(bottomRight.x, 36.0);
    ASSERT_DOUBLE_EQ(bottomRight.y, 36.0);
    // Pixels whose centres lie a pixel or more inside a cell show its texture; those a
    // pixel or more outside both show the clear colour; the rims are the rasterizer's.
    int32_t redPixels = 0, bluePixels = 0;
    for (int32_t py = 0; py < kHeight; ++py) {
        for (int32_t px = 0; px < kWidth; ++px) {
            const double top = py - topLeft.y, bottom = bottomRight.y - py;
            const double vertical = std::fmin(top, bottom);
            const double inA = std::fmin(vertical, std::fmin(px - topLeft.x, middle.x - px));
            const double inB = std::fmin(vertical, std::fmin(px - middle.x, bottomRight.x - px));
            const double inText =
                std::fmin(vertical, std::fmin(px - topLeft.x, bottomRight.x - px));
            const uint8_t* got = At(px, py);
            if (inText <= -1.0) {
                EXPECT_TRUE(IsGrey(px, py))
                    << "outside pixel " << px << ", " << py << ": " << int(got[0]) << " "
                    << int(got[1]) << " " << int(got[2]);
            } else if (inA >= 1.0) {
                ++redPixels;
                EXPECT_TRUE(got[0] >= 248 && got[1] <= 7 && got[2] <= 7)
                    << "A at " << px << ", " << py << ": " << int(got[0]) << " " << int(got[1])
                    << " " << int(got[2]);
            } else if (inB >= 1.0) {
                ++bluePixels;
                EXPECT_TRUE(got[0] <= 7 && got[1] <= 7 && got[2] >= 248)
                    << "B at " << px << ", " << py << ": " << int(got[0]) << " " << int(got[1])
                    << " " << int(got[2]);
            }
        }
    }
    EXPECT_EQ(redPixels, 11 * 11);
    EXPECT_EQ(bluePixels, 11 * 11);

    RasterDestroy(red);
    RasterDestroy(blue);
}

}  // namespace
