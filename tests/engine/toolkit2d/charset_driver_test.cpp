// The character set on the Direct3D driver, headless: one frame with fog on, "Ag" printed
// at (1, 1), read back from the frame buffer.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "engine/core/device.h"
#include "engine/core/images.h"
#include "engine/toolkit2d/charset.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

struct Colour {
    uint8_t r, g, b, a;
    bool operator==(const Colour&) const = default;
};

TEST(CharsetOnTheDriver, PrintedCellsLandOnTheIntegerPixelCentres) {
    ASSERT_TRUE(DriverEngineStart());
    DriverTestCamera made = DriverMakeCamera(64, 32);
    ASSERT_NE(made.camera, nullptr);
    const RGBA blue{0, 0, 255, 255};
    const RGBA yellow{255, 255, 0, 255};
    Raster* charset = CharsetCreate(&blue, &yellow);
    ASSERT_NE(charset, nullptr);

    const uint8_t grey[4] = {0x40, 0x40, 0x40, 255};
    ASSERT_NE(CameraClear(made.camera, grey, CameraClearImage | CameraClearZ), nullptr);
    ASSERT_EQ(CameraBeginRender(made.camera), made.camera);
    // Fog on, towards red: the glyph vertices carry "no fog" in their specular alpha.
    ASSERT_NE(RenderStateSet(RenderStateFogColour, 0xFFFF0000u), 0);
    ASSERT_NE(RenderStateSet(RenderStateFogEnable, 1), 0);
    const std::string text = "Ag";
    CharsetPrint(charset, text.c_str(), 1, 1);
    ASSERT_EQ(CameraEndRender(made.camera), made.camera);

    Image* frame = ImageCreate(64, 32, 32);
    ASSERT_NE(ImageAllocatePixels(frame), nullptr);
    ASSERT_EQ(ImageSetFromRaster(frame, made.frameBuffer), frame);
    const auto at = [&](int32_t x, int32_t y) {
        const uint8_t* p = frame->pixels + static_cast<ptrdiff_t>(y) * frame->stride + 4 * x;
        return Colour{p[0], p[1], p[2], p[3]};
    };
    // The +0.5 quads cover the pixels whose integer centres lie inside: cell i at
    // (2 + 8i, 2), 8 x 14, glyph column c from bit c of each row.
    const Colour background = at(2, 2 + 13);  // row 13 of every glyph is empty
    // The first set bit of the 'A'.
    Colour foreground = background;
    const size_t a = static_cast<size_t>(('A' - CharsetFirstCode) * CharsetGlyphHeight);
    for (int32_t i = 0; i < 8 * CharsetGlyphHeight && foreground == background; ++i) {
        if ((CharsetGlyphBitmap[a + static_cast<size_t>(i / 8)] >> (i % 8)) & 1)
            foreground = at(2 + i % 8, 2 + i / 8);
    }
    EXPECT_EQ(background.b, 0);
    EXPECT_GE(background.r, 248);
    EXPECT_GE(background.g, 248);
    EXPECT_EQ(foreground.r, 0);
    EXPECT_EQ(foreground.g, 0);
    EXPECT_GE(foreground.b, 248);
    const Colour cleared{0x40, 0x40, 0x40, 255};
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            Colour expected = cleared;
            const int32_t cell = (x - 2) / 8;
            if (x >= 2 && y >= 2 && y < 2 + CharsetGlyphHeight && cell < 2) {
                const int32_t glyph = text[static_cast<size_t>(cell)] - CharsetFirstCode;
                const uint8_t bits =
                    CharsetGlyphBitmap[static_cast<size_t>(glyph * CharsetGlyphHeight + y - 2)];
                expected = (bits >> ((x - 2) % 8)) & 1 ? foreground : background;
            }
            const Colour got = at(x, y);
            EXPECT_TRUE(got == expected) << "pixel " << x << ", " << y << ": " << int(got.r) << " "
                                         << int(got.g) << " " << int(got.b) << " " << int(got.a);
        }
    }
    ImageDestroy(frame);
    CharsetDestroy(charset);
    DriverDestroyCamera(&made);
    DriverEngineShutDown();
}

}  // namespace
