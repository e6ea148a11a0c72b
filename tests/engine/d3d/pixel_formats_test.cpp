// Pixel packing: the fixed layouts of colour to pixel and back, and the channel layout
// of any pixel format with the colour-key rules.
#include <gtest/gtest.h>

#include <array>

#include "engine/core/rasters.h"
#include "engine/d3d/pixel_formats.h"
#include "platform/directx/display.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

// The pixel starts from a marker value, so a conversion that reports success without writing fails
// the caller's comparison.
uint32_t Pack(uint32_t format, Rgba colour) {
    uint32_t pixel = 0xDEADBEEF;
    EXPECT_EQ(DriverColourToPixel(&pixel, colour.data(), format), 1);
    return pixel;
}

Rgba Unpack(uint32_t format, uint32_t pixel) {
    Rgba colour{1, 2, 3, 4};
    EXPECT_EQ(DriverPixelToColour(colour.data(), &pixel, format), 1);
    return colour;
}

TEST(DriverPixelFormats, ColourToPixelTable) {
    struct Case {
        uint32_t format;
        Rgba colour;
        uint32_t pixel;
    };
    // Channels are cut to their top bits, not rounded: (0xFF, 0x80, 0x18) in 565 gives 0xF800 |
    // 0x400 | 3 = 0xFC03. Alpha acts differently by layout. The 565 rows with alpha 0 give 0
    // whatever the colour, 1555 turns 200 into a set bit and 100 into a clear one, and 555 keeps
    // its colour at alpha 9. The last row shows that the mipmap flag plays no part in the layout.
    const Case cases[] = {
        {RasterFormat565, {0, 0, 0, 255}, 1},  // opaque black stays off the key
        {RasterFormat565, {0, 0, 0, 0}, 0},
        {RasterFormat565, {255, 255, 255, 0}, 0},
        {RasterFormat565, {0xFF, 0x80, 0x18, 255}, 0xF800 | (0x80 >> 2) << 5 | 0x18 >> 3},
        {RasterFormat1555, {0, 0, 0, 200}, 0x8000},
        {RasterFormat1555, {0, 0, 0, 100}, 0},
        {RasterFormat1555, {0x88, 0x44, 0x22, 255}, 0x8000 | 0x11 << 10 | 0x08 << 5 | 0x04},
        {RasterFormat555, {0, 0, 0, 1}, 1},
        {RasterFormat555, {0x88, 0x44, 0x22, 9}, 0x11 << 10 | 0x08 << 5 | 0x04},
        {RasterFormat4444, {0x12, 0x34, 0x56, 0x78}, 0x7135},
        {RasterFormat4444, {0, 0, 0, 0}, 0},
        {RasterFormat8888, {0x12, 0x34, 0x56, 0x78}, 0x78123456},
        {RasterFormat888, {0x12, 0x34, 0x56, 0x78}, 0x123456},
        {RasterFormat888, {0, 0, 0, 255}, 1},
        {RasterFormat888 | RasterFormatMipmap, {0x12, 0x34, 0x56, 0x78}, 0x123456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " -> " << c.pixel);
        EXPECT_EQ(Pack(c.format, c.colour), c.pixel);
    }
}

TEST(DriverPixelFormats, PixelToColourTable) {
    struct Case {
        uint32_t format;
        uint32_t pixel;
        Rgba colour;
    };
    // The dropped low bits come back as zeros, so full white in 565 is (248, 252, 248). Layouts
    // without alpha give 255 for any nonzero pixel listed and 0 for pixel 0. In 565 the pixel 1,
    // which opaque black packs to, returns as (0, 0, 8, 255), so that colour does not survive the
    // round trip exactly. A 1555 pixel with its alpha bit clear keeps its red.
    const Case cases[] = {
        {RasterFormat565, 0, {0, 0, 0, 0}},
        {RasterFormat565, 0xFFFF, {248, 252, 248, 255}},
        {RasterFormat565, 1, {0, 0, 8, 255}},
        {RasterFormat555, 0x7FFF, {248, 248, 248, 255}},
        {RasterFormat555, 0, {0, 0, 0, 0}},
        {RasterFormat1555, 0x8000, {0, 0, 0, 255}},
        {RasterFormat1555, 0x7C00, {248, 0, 0, 0}},
        {RasterFormat4444, 0x7135, {0x10, 0x30, 0x50, 0x70}},
        {RasterFormat8888, 0x78123456, {0x12, 0x34, 0x56, 0x78}},
        {RasterFormat888, 0x123456, {0x12, 0x34, 0x56, 255}},
        {RasterFormat888, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " <- " << c.pixel);
        EXPECT_EQ(Unpack(c.format, c.pixel), c.colour);
    }
}

TEST(DriverPixelFormats, UnknownLayoutsFailAndLeaveTheOutputAlone) {
    const Rgba colour{1, 2, 3, 255};
    for (uint32_t layout : {RasterFormatOther16, RasterFormatOther24, RasterFormatOther32,
                            uint32_t{0x400}, uint32_t{0xB00}}) {
        // Both outputs hold marker values before the calls, which is how the test sees that a
        // failing conversion writes nothing.
        uint32_t pixel = 0xDEADBEEF;
        EXPECT_EQ(DriverColourToPixel(&pixel, colour.data(), layout), 0);
        EXPECT_EQ(pixel, 0xDEADBEEFu);
        Rgba out{9, 9, 9, 9};
        pixel = 0x1234;
        EXPECT_EQ(DriverPixelToColour(out.data(), &pixel, layout), 0);
        // The parentheses keep the macro from splitting the braces at their commas.
        EXPECT_EQ(out, (Rgba{9, 9, 9, 9}));
    }
}

TEST(DriverPixelFormats, TheDisplayLayoutIsTheCameraTemplates) {
    // The default format is resolved through this global, which other tests share, so it is put
    // back by hand at the end. The EXPECT checks let the test run on to that line; an ASSERT that
    // failed in between would skip it.
    const uint32_t saved = driverGlobals.cameraFormatCode;
    driverGlobals.cameraFormatCode = RasterFormat565;
    EXPECT_EQ(Pack(RasterFormatDefault, {0, 0, 0, 255}), 1u);
    EXPECT_EQ(Pack(RasterFormatDefault, {255, 255, 255, 0}), 0u);
    EXPECT_EQ(Pack(RasterFormatDefault, {255, 0, 0, 255}), 0xF800u);
    EXPECT_EQ(Unpack(RasterFormatDefault, 0xF800), (Rgba{248, 0, 0, 255}));
    EXPECT_EQ(Unpack(RasterFormatDefault, 0), (Rgba{0, 0, 0, 0}));
    // A display layout the table does not list (X8R8G8B8 is "other 32-bit") fails.
    driverGlobals.cameraFormatCode = RasterFormatOther32;
    uint32_t pixel = 7;
    Rgba colour{255, 0, 0, 255};
    EXPECT_EQ(DriverColourToPixel(&pixel, colour.data(), RasterFormatDefault), 0);
    EXPECT_EQ(pixel, 7u);
    driverGlobals.cameraFormatCode = saved;
}

TEST(DriverPixelFormats, PackAndUnpackAgreeOnEveryListedLayout) {
    const uint32_t layouts[] = {RasterFormat1555, RasterFormat555,  RasterFormat565,
                                RasterFormat4444, RasterFormat8888, RasterFormat888};
    for (uint32_t layout : layouts) {
        // Steps of 17 repeat one hex digit, 0x00, 0x11 up to 0xFF, giving 16 values. Red and green
        // add up to 255, so the colour is never black and neither the key nor the lift of opaque
        // black to 1 comes into play.
        for (int value = 0; value < 256; value += 17) {
            const auto v = static_cast<uint8_t>(value);
            const Rgba colour{v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v ^ 0x5A),
                              255};
            const Rgba back = Unpack(layout, Pack(layout, colour));
            // Each channel keeps its top bits: the layouts hold 4, 5, 6 or 8 of them.
            for (int c = 0; c < 3; ++c) {
                // The worst case is a 4-bit channel, which loses up to 15: at v = 0x11 blue is
                // 0x4B and returns as 0x40, 11 less. The subtraction is done in int, so a channel
                // that came back larger would give a negative number and fail the next check.
                EXPECT_LE(colour[c] - back[c], 15) << std::hex << layout;
                EXPECT_GE(colour[c] - back[c], 0) << std::hex << layout;
            }
            // Four bits of alpha return 255 as 0xF0. The other layouts give 255, from eight bits,
            // from one set bit, or because the pixel is not 0.
            EXPECT_EQ(back[3], layout == RasterFormat4444 ? 0xF0 : 255);
        }
    }
}

class DriverChannelLayoutTest : public ::testing::Test {
  protected:
    // Starts each test from the initial thresholds, whatever earlier code left in the global. Only
    // the thresholds are restored afterwards; the channel layout stays as last computed, so a test
    // must compute its own first.
    void SetUp() override {
        saved_ = driverGlobals.keyThresholds;
        driverGlobals.keyThresholds = DriverGlobalsInitial().keyThresholds;
    }
    void TearDown() override { driverGlobals.keyThresholds = saved_; }
    static uint32_t PackWith(const DDPIXELFORMAT& format, Rgba colour) {
        // The pack call takes no format: it works from the layout this call leaves in the driver's
        // globals, so the order matters.
        DriverComputeChannelShifts(&format);
        return DriverPackPixel(colour.data());
    }
    static Rgba UnpackWith(const DDPIXELFORMAT& format, uint32_t pixel) {
        DriverComputeChannelShifts(&format);
        Rgba colour{};
        DriverUnpackPixel(colour.data(), pixel);
        return colour;
    }

  private:
    DriverKeyThresholds saved_;
};

TEST_F(DriverChannelLayoutTest, ShiftsLineBit7UpWithTheTopOfEachMask) {
    DDPIXELFORMAT r5g6b5 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
    DriverComputeChannelShifts(&r5g6b5);
    // A reference, so the checks further down see each recomputed layout without fetching it
    // again.
    const DriverChannelLayout& layout = driverGlobals.channelLayout;
    // The red mask 0xF800 has its top at bit 15, and 15 - 7 = 8 places up. Green tops out at bit
    // 10, 3 places up, and blue at bit 4, 3 places down, which is direction 0.
    EXPECT_EQ(layout.red.shift, 8);
    EXPECT_EQ(layout.red.direction, 1);
    EXPECT_EQ(layout.green.shift, 3);
    EXPECT_EQ(layout.green.direction, 1);
    EXPECT_EQ(layout.blue.shift, 3);
    EXPECT_EQ(layout.blue.direction, 0);
    EXPECT_EQ(layout.alpha.mask, 0u);
    EXPECT_EQ(layout.redBits, 5);
    EXPECT_EQ(layout.greenBits, 6);
    EXPECT_EQ(layout.alphaBits, 0);
    DDPIXELFORMAT a8r8g8b8 = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    DriverComputeChannelShifts(&a8r8g8b8);
    EXPECT_EQ(layout.alpha.shift, 24);
    EXPECT_EQ(layout.alpha.direction, 1);
    EXPECT_EQ(layout.blue.shift, 0);
    EXPECT_EQ(layout.alphaBits, 8);
    // Alpha bits without the alpha-pixels flag are not used.
    a8r8g8b8.dwFlags &= ~DDPF_ALPHAPIXELS;
    DriverComputeChannelShifts(&a8r8g8b8);
    EXPECT_EQ(layout.alpha.mask, 0u);
}

TEST_F(DriverChannelLayoutTest, PackKeepsOpaqueDarkColoursAboveTheThresholds) {
    const DDPIXELFORMAT r5g6b5 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
    // (3, 2, 1) is below every threshold (8): it packs as (8, 8, 8).
    EXPECT_EQ(PackWith(r5g6b5, {3, 2, 1, 255}), (8u >> 3) << 11 | (8u >> 2) << 5 | 8u >> 3);
    // One channel above its threshold is enough to leave the colour alone: red 3 and blue 1 are
    // not lifted and shift out to 0.
    EXPECT_EQ(PackWith(r5g6b5, {3, 200, 1, 255}), (200u >> 2) << 5);
    EXPECT_EQ(PackWith(r5g6b5, {200, 100, 50, 127}), 0u) << "translucent: the key";
    EXPECT_EQ(PackWith(r5g6b5, {0xF8, 0xFC, 0xF8, 255}), 0xFFFFu);
    // With an alpha mask a translucent colour keeps its channels.
    const DDPIXELFORMAT a8r8g8b8 = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    EXPECT_EQ(PackWith(a8r8g8b8, {10, 20, 30, 100}), 0x640A141Eu);
    // With an alpha mask dark colours are still lifted to 8 a channel, while the alpha, 200 or
    // 0xC8, is kept.
    EXPECT_EQ(PackWith(a8r8g8b8, {1, 2, 3, 200}), 0xC8080808u);
    const DDPIXELFORMAT a4r4g4b4 = PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    EXPECT_EQ(PackWith(a4r4g4b4, {0x12, 0x34, 0x56, 0x78}), 0x7135u);
    // Raised thresholds of a channel width apply to that width only.
    driverGlobals.keyThresholds.red[4] = 16;
    // The index is the channel's width in bits. In four bits a lift to 8 would shift out to 0,
    // while 16 gives 1, hence 0xF111 below. The channels of 565 are 5 and 6 bits wide, so they
    // still use 8. TearDown undoes the change.
    driverGlobals.keyThresholds.green[4] = 16;
    driverGlobals.keyThresholds.blue[4] = 16;
    EXPECT_EQ(PackWith(a4r4g4b4, {12, 0, 0, 255}), 0xF111u);
    EXPECT_EQ(PackWith(r5g6b5, {7, 7, 7, 255}), (8u >> 3) << 11 | (8u >> 2) << 5 | 8u >> 3);
}

TEST_F(DriverChannelLayoutTest, UnpackGivesTheKeyOrOpaqueColours) {
    const DDPIXELFORMAT r5g6b5 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
    EXPECT_EQ(UnpackWith(r5g6b5, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(UnpackWith(r5g6b5, 0xFFFF), (Rgba{248, 252, 248, 255}));
    // This is the pixel that (3, 2, 1) packs to in the test above, so a lifted colour returns as
    // (8, 8, 8).
    EXPECT_EQ(UnpackWith(r5g6b5, 0x0841), (Rgba{8, 8, 8, 255}));
    const DDPIXELFORMAT a1r5g5b5 = PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    // Here a clear alpha bit wipes the colour as well, unlike DriverPixelToColour, which keeps the
    // red of 0x7C00 in 1555.
    EXPECT_EQ(UnpackWith(a1r5g5b5, 0x7FFF), (Rgba{0, 0, 0, 0})) << "alpha bits 0: the key";
    EXPECT_EQ(UnpackWith(a1r5g5b5, 0xFC00), (Rgba{248, 0, 0, 255}));
    const DDPIXELFORMAT r8g8b8 = PixelFormatRgb(24, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(UnpackWith(r8g8b8, 0x123456), (Rgba{0x12, 0x34, 0x56, 255}));
}

}  // namespace
