// Images and rasters: round trips through every depth pair the conversions list, the
// refused pairs, images larger and smaller than the raster, and the locks a conversion
// takes and gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

#include "engine/d3d/image_conversion.h"
#include "engine/d3d/raster_surfaces.h"
#include "tests/engine/d3d/raster_pixels.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

// The default display with a 24-bit texture format besides its own.
DisplayConfig DisplayWith888Textures() {
    // The format is added to the first device of the first driver.
    DisplayConfig config = DisplayDefaultConfig();
    config.drivers[0].devices[0].textureFormats.push_back(
        PixelFormatRgb(24, 0xFF0000, 0x00FF00, 0x0000FF, 0));
    return config;
}

// Starts the engine with the extra texture format for each case and puts the colour-key thresholds
// back afterwards.
class DriverConversionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const DisplayConfig display = DisplayWith888Textures();
        // Saved before the engine starts and restored after it shuts down, so that nothing either
        // step writes to the thresholds passes on to other cases.
        saved_ = driverGlobals.keyThresholds;
        ASSERT_TRUE(DriverEngineStart({&display}));
    }
    void TearDown() override {
        DriverEngineShutDown();
        driverGlobals.keyThresholds = saved_;
    }
    DriverKeyThresholds saved_{};
};

// A raster layout with its channel masks, as its surface has them.
struct Layout {
    const char* name;
    uint32_t createFlags;
    // The depth the raster must report after creation; the cases create it with depth 0 and leave
    // the choice to the flags.
    int32_t depth;
    // An alpha mask of 0 means the layout has no alpha bits, which moves RoundTrip to the
    // colour-key rules.
    uint32_t red, green, blue, alpha;
};
// The normal raster is 32 bits deep like 8888 but has no alpha mask, so the same colours come back
// from the two by different rules.
const Layout kDirectLayouts[] = {
    {"565", RasterTypeTexture | RasterFormat565, 16, 0xF800, 0x07E0, 0x001F, 0},
    {"555", RasterTypeTexture | RasterFormat555, 16, 0x7C00, 0x03E0, 0x001F, 0},
    {"1555", RasterTypeTexture | RasterFormat1555, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {"4444", RasterTypeTexture | RasterFormat4444, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {"888", RasterTypeTexture | RasterFormat888, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {"8888", RasterTypeTexture | RasterFormat8888, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {"normal X888", RasterTypeNormal, 32, 0xFF0000, 0xFF00, 0xFF, 0},
};

// What a colour becomes after packing into the layout and unpacking again, worked out
// from the colour-key rules: without alpha bits a colour under half alpha is the key;
// an opaque colour darker than 8 in every channel is lifted to 8; each channel keeps its
// top bits; a pixel whose alpha bits (or, without alpha, colour bits) are 0 reads back
// transparent black, any other with alpha 255.
Rgba RoundTrip(const Layout& layout, Rgba c) {
    // Keeps as many top bits as the mask has: 0x1C with a 5-bit mask gives 0x18. An empty mask
    // gives 0, as 0xFF is then shifted clear of the byte.
    const auto keep = [](uint32_t value, uint32_t mask) {
        const int bits = std::popcount(mask);
        return static_cast<uint8_t>(bits >= 8 ? value : value & (0xFFu << (8 - bits)) & 0xFF);
    };
    uint32_t r = c[0], g = c[1], b = c[2];
    const uint32_t a = c[3];
    // (50, 60, 70, 100) becomes the key in 565 and reads back transparent. In 4444 it is left
    // alone and comes back as (48, 48, 64, 255).
    if (a < 128 && layout.alpha == 0)
        r = g = b = 0;
    // Without the lift (3, 2, 1, 255) would lose all its bits in 565 and turn into the key; as (8,
    // 8, 8) it survives. (7, 7, 9, 128) is not lifted, since its blue is 9, and becomes (0, 4, 8,
    // 255).
    if (a >= 128 && r < 8 && g < 8 && b < 8)
        r = g = b = 8;
    const Rgba kept{keep(r, layout.red), keep(g, layout.green), keep(b, layout.blue),
                    keep(a, layout.alpha)};
    // Looks at the kept bits, not the input: alpha 100 in 1555 has its top bit clear and so reads
    // back transparent, while alpha 20 in 4444 keeps 0x10 and reads back opaque.
    const bool transparent = layout.alpha != 0 ? kept[3] == 0 : (kept[0] | kept[1] | kept[2]) == 0;
    if (transparent)
        return Rgba{0, 0, 0, 0};
    return Rgba{kept[0], kept[1], kept[2], 255};
}

// Chosen around the limits in RoundTrip: alphas on both sides of 128, colours with all or only
// some channels under 8, and full black and white.
const Rgba kColours[] = {
    {0xF3, 0x7A, 0x1C, 255}, {3, 2, 1, 255},          {3, 200, 1, 255}, {50, 60, 70, 100},
    {200, 100, 50, 0},       {0x81, 0x42, 0x24, 130}, {90, 90, 90, 20}, {0, 0, 0, 0},
    {255, 255, 255, 255},    {7, 7, 9, 128},
};
constexpr int32_t kColourCount = static_cast<int32_t>(std::size(kColours));

Rgba ColourAt(const Image* image, int32_t x, int32_t y) {
    const uint8_t* c = ImagePixel(image, x, y);
    return Rgba{c[0], c[1], c[2], c[3]};
}

// The cases compare these strings rather than the arrays, so a failure prints the channels as
// decimal numbers.
std::string Show(Rgba c) {
    return '(' + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ", " + std::to_string(c[3]) + ")";
}

// A 32-bit image of the test colours, each row starting one colour further on.
Image* ColourImage(int32_t width, int32_t height) {
    // The caller owns the image and must destroy it.
    Image* image = MakeImage(width, height, 32);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The shift between rows makes a conversion that mixes up rows or columns show: pixel
            // (2, 1) has colour 3, pixel (2, 0) colour 2.
            const Rgba& c = kColours[(x + y) % kColourCount];
            std::copy(c.begin(), c.end(), ImagePixel(image, x, y));
        }
    }
    return image;
}

// A palettised image: palette entry i = (i * 17, 255 - i, i * 5, alpha from a table),
// pixel (x, y) = index (x * 3 + y * 5) mod entries.
Image* IndexImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = MakeImage(width, height, depth);
    // A 4-bit image has 16 palette entries but is still stored here with one byte for each pixel.
    const int32_t entries = depth == 4 ? 16 : 256;
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t* entry = image->palette + 4 * i;
        // The products wrap at 256: entry 15 has red 255 and entry 16 has red 16.
        entry[0] = static_cast<uint8_t>(i * 17);
        entry[1] = static_cast<uint8_t>(255 - i);
        entry[2] = static_cast<uint8_t>(i * 5);
        // Alpha cycles through 255, 0 and 140, so neighbouring entries fall on both sides of the
        // half-alpha limit.
        entry[3] = static_cast<uint8_t>(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : 140);
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            *ImagePixel(image, x, y) = static_cast<uint8_t>((x * 3 + y * 5) % entries);
    }
    return image;
}

Rgba PaletteColour(const Image* image, uint8_t index) {
    const uint8_t* entry = image->palette + 4 * index;
    return Rgba{entry[0], entry[1], entry[2], entry[3]};
}

TEST_F(DriverConversionTest, ColourImagesRoundTripThroughEveryDirectLayout) {
    for (const Layout& layout : kDirectLayouts) {
        SCOPED_TRACE(layout.name);
        Raster* raster = RasterCreate(kColourCount, 3, 0, layout.createFlags);
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(raster->depth, layout.depth);
        // As wide as the list of colours, so each row holds every colour once.
        Image* image = ColourImage(kColourCount, 3);
        ASSERT_EQ(RasterSetImage(raster, image), raster);
        Image* back = MakeImage(kColourCount, 3, 32);
        ASSERT_EQ(ImageSetFromRaster(back, raster), back);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < kColourCount; ++x) {
                const Rgba in = ColourAt(image, x, y);
                // The expectation comes from the input colour and the layout alone, so packing and
                // unpacking are tested together.
                EXPECT_EQ(Show(ColourAt(back, x, y)), Show(RoundTrip(layout, in)))
                    << "from " << Show(in) << " at " << x << ", " << y;
            }
        }
        EXPECT_EQ(raster->privateFlags, 0) << "the conversions give their locks back";
        ImageDestroy(back);
        ImageDestroy(image);
        RasterDestroy(raster);
    }
    // None of the conversions may have left an error behind.
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
}

TEST_F(DriverConversionTest, IndexImagesArePackedThroughTheirPalette) {
    for (int32_t depth : {4, 8}) {
        for (const Layout& layout : kDirectLayouts) {
            SCOPED_TRACE(testing::Message() << depth << "-bit image into " << layout.name);
            Raster* raster = RasterCreate(9, 4, 0, layout.createFlags);
            ASSERT_NE(raster, nullptr);
            Image* image = IndexImage(9, 4, depth);
            // A 4-bit image indexes with the low nibble of each byte alone.
            const uint8_t mask = depth == 4 ? 0x0F : 0xFF;
            // Sets the high nibble of every second pixel, for instance 5 to 0xA5. The pixel must
            // still be drawn with entry 5, which is why the expected index is masked below.
            if (depth == 4) {
                for (int32_t y = 0; y < 4; ++y) {
                    for (int32_t x = 1; x < 9; x += 2)
                        *ImagePixel(image, x, y) |= 0xA0;
                }
            }
            ASSERT_EQ(RasterSetImage(raster, image), raster);
            Image* back = MakeImage(9, 4, 32);
            ASSERT_EQ(ImageSetFromRaster(back, raster), back);
            for (int32_t y = 0; y < 4; ++y) {
                for (int32_t x = 0; x < 9; ++x) {
                    // The palette colour goes through the same rules as a direct colour, so
                    // entries with alpha 0 turn transparent here too.
                    const Rgba in = PaletteColour(image, *ImagePixel(image, x, y) & mask);
                    ASSERT_EQ(Show(ColourAt(back, x, y)), Show(RoundTrip(layout, in)));
                }
            }
            ImageDestroy(back);
            ImageDestroy(image);
            RasterDestroy(raster);
        }
    }
}

// Palettised rasters: (image depth written, raster flags, image depth read back).
TEST_F(DriverConversionTest, PalettisedRastersKeepIndicesAndEntries) {
    struct Case {
        // The three fields are the steps of one trip: the depth of the image written, the raster
        // that takes it, and the depth of the image read back.
        int32_t written;
        uint32_t flags;
        int32_t read;
    };
    const Case cases[] = {
        {8, RasterTypeTexture | RasterFormatPal8, 8},
        {8, RasterTypeTexture | RasterFormatPal8, 32},
        {4, RasterTypeTexture | RasterFormatPal4, 4},
        {4, RasterTypeTexture | RasterFormatPal4, 8},
        {4, RasterTypeTexture | RasterFormatPal4, 32},
        {4, RasterTypeTexture | RasterFormatPal8, 8},
        {4, RasterTypeTexture | RasterFormatPal8, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.written << " -> " << std::hex << c.flags << std::dec << " -> " << c.read);
        // Odd width: a 4-bit raster's last byte of a row holds one pixel.
        Raster* raster = RasterCreate(5, 3, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        Image* image = IndexImage(5, 3, c.written);
        ASSERT_EQ(RasterSetImage(raster, image), raster);
        Image* back = MakeImage(5, 3, c.read);
        ASSERT_EQ(ImageSetFromRaster(back, raster), back);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                const uint8_t index = *ImagePixel(image, x, y);
                // Read into 32 bits, the palette colour comes back whole, alpha included: an entry
                // with alpha 140 stays 140, where a direct layout would make it 0 or 255.
                if (c.read == 32)
                    EXPECT_EQ(Show(ColourAt(back, x, y)), Show(PaletteColour(image, index)));
                else
                    EXPECT_EQ(*ImagePixel(back, x, y), index) << x << ", " << y;
            }
        }
        if (c.read != 32) {
            // Counted from the raster, not from the image read back: a 4-bit raster read into an
            // 8-bit image is checked for its 16 entries only.
            const int32_t entries = raster->depth == 4 ? 16 : 256;
            for (int32_t i = 0; i < entries; ++i) {
                // A 4-bit image supplies 16 entries; in an 8-bit raster the remaining 240 must be
                // zero.
                const Rgba expected = i < (c.written == 4 ? 16 : 256)
                                          ? PaletteColour(image, static_cast<uint8_t>(i))
                                          : Rgba{0, 0, 0, 0};
                EXPECT_EQ(Show(PaletteColour(back, static_cast<uint8_t>(i))), Show(expected))
                    << "entry " << i;
            }
        }
        // The raster's own rows: two indices a byte, the first in the low nibble.
        const std::vector<uint32_t> values = ReadRasterValues(raster);
        // Fifteen pixels in rows of five: i = 7 is pixel (2, 1).
        for (int32_t i = 0; i < 15; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)], *ImagePixel(image, i % 5, i / 5));
        ImageDestroy(back);
        ImageDestroy(image);
        RasterDestroy(raster);
    }
}

TEST_F(DriverConversionTest, AFourBitImageClearsTheOtherEntriesOfAnEightBitRaster) {
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_NE(raster, nullptr);
    Image* eight = IndexImage(4, 4, 8);
    // Fills all 256 entries first, so that zeros found in the upper entries can only come from the
    // second image.
    ASSERT_EQ(RasterSetImage(raster, eight), raster);
    Image* four = IndexImage(4, 4, 4);
    ASSERT_EQ(RasterSetImage(raster, four), raster);
    const uint32_t* palette = RasterLockPalette(raster, RasterLockRead);
    ASSERT_NE(palette, nullptr);
    for (int32_t i = 0; i < 256; ++i) {
        // Limits the pointer to the 16 entries the image has, even where the expected value is 0
        // and the pointer goes unused.
        const uint8_t* c = four->palette + 4 * std::min(i, 15);
        // The raster's palette holds ARGB words while the image's has bytes in red, green, blue,
        // alpha order: entry 1, bytes (17, 254, 5, 0), is expected as 0x0011FE05.
        const uint32_t expected = i < 16 ? static_cast<uint32_t>(c[3]) << 24 |
                                               static_cast<uint32_t>(c[0]) << 16 |
                                               static_cast<uint32_t>(c[1]) << 8 | c[2]
                                         : 0u;
        EXPECT_EQ(palette[i], expected) << "entry " << i;
    }
    RasterUnlockPalette(raster);
    ImageDestroy(four);
    ImageDestroy(eight);
    RasterDestroy(raster);
}

TEST_F(DriverConversionTest, PairsWithoutAConversionAreRefusedWithTheirCodes) {
    struct Case {
        bool read;  // image from raster (else raster set image)
        int32_t imageDepth;
        uint32_t flags;
        uint32_t code;
    };
    // The code names the side that does not fit: a read reports the raster depth, a write the
    // image depth.
    const Case cases[] = {
        {true, 4, RasterTypeTexture | RasterFormatPal8, ErrorInvalidRasterDepth},
        {true, 4, RasterTypeTexture | RasterFormat565, ErrorInvalidRasterDepth},
        {true, 4, RasterTypeNormal, ErrorInvalidRasterDepth},
        {true, 8, RasterTypeTexture | RasterFormat1555, ErrorInvalidRasterDepth},
        {true, 8, RasterTypeTexture | RasterFormat888, ErrorInvalidRasterDepth},
        {true, 8, RasterTypeTexture | RasterFormat8888, ErrorInvalidRasterDepth},
        {false, 8, RasterTypeTexture | RasterFormatPal4, ErrorInvalidImageDepth},
        {false, 32, RasterTypeTexture | RasterFormatPal4, ErrorInvalidImageDepth},
        {false, 32, RasterTypeTexture | RasterFormatPal8, ErrorInvalidImageDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.read ? "read " : "write ") << c.imageDepth << " / "
                                        << std::hex << c.flags);
        Raster* raster = RasterCreate(4, 2, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        Image* image = MakeImage(4, 2, c.imageDepth);
        if (c.read)
            EXPECT_EQ(ImageSetFromRaster(image, raster), nullptr);
        else
            EXPECT_EQ(RasterSetImage(raster, image), nullptr);
        EXPECT_EQ(DriverTakeError().code, c.code);
        // A refusal must leave nothing locked, neither pixels nor palette, whichever point it was
        // found at.
        EXPECT_EQ(raster->privateFlags, 0);
        EXPECT_EQ(raster->palette, nullptr);
        ImageDestroy(image);
        RasterDestroy(raster);
    }
    // The palettised writer on a raster of another depth.
    Raster* raster = RasterCreate(4, 2, 0, RasterTypeTexture | RasterFormat565);
    // The writer is called directly here, without RasterSetImage around it, so the case takes the
    // pixel lock itself and gives it back afterwards.
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    Image* image = MakeImage(4, 2, 8);
    EXPECT_EQ(DriverRasterSetPalettised(raster, image), 0);
    // Although this is a write, the code names the raster: an 8-bit image would suit this
    // function, a 565 raster does not.
    EXPECT_EQ(DriverTakeError().code, ErrorInvalidRasterDepth);
    RasterUnlock(raster);
    ImageDestroy(image);
    RasterDestroy(raster);
}

// Images larger and smaller than the raster, both ways: only the common part moves, and
// nothing outside either side is touched (ASan watches the surfaces and the images).
TEST_F(DriverConversionTest, OnlyTheOverlapOfImageAndRasterIsConverted) {
    struct Size {
        int32_t width, height;
    };
    // Image size, then raster size. The last pair overlaps in neither's full extent: 3 x 7 and 7 x
    // 3 share only 3 x 3.
    const Size sizes[][2] = {{{9, 5}, {6, 4}}, {{6, 4}, {9, 5}}, {{3, 7}, {7, 3}}};
    for (uint32_t flags :
         {RasterTypeTexture | RasterFormat565, RasterTypeTexture | RasterFormatPal4,
          RasterTypeTexture | RasterFormat888, uint32_t{RasterTypeNormal}}) {
        for (const auto& pair : sizes) {
            const Size imageSize = pair[0], rasterSize = pair[1];
            SCOPED_TRACE(testing::Message()
                         << std::hex << flags << std::dec << " image " << imageSize.width << "x"
                         << imageSize.height << " raster " << rasterSize.width << "x"
                         << rasterSize.height);
            Raster* raster = RasterCreate(rasterSize.width, rasterSize.height, 0, flags);
            ASSERT_NE(raster, nullptr);
            const bool indices = raster->depth == 4;
            // The marker must not arise from a conversion. 0xF is kept free by the indices set
            // below, and none of the test colours packs to 0x5A5A in the layouts used here.
            const uint32_t marker = indices ? 0xF : 0x5A5A;
            WriteRasterValues(
                raster, std::vector<uint32_t>(
                            static_cast<size_t>(rasterSize.width * rasterSize.height), marker));
            Image* image = indices ? IndexImage(imageSize.width, imageSize.height, 4)
                                   : ColourImage(imageSize.width, imageSize.height);
            // Replaces the indices by values from 0 to 14, so that a 15 in the raster can only be
            // the marker.
            if (indices) {
                for (int32_t y = 0; y < imageSize.height; ++y)
                    for (int32_t x = 0; x < imageSize.width; ++x)
                        *ImagePixel(image, x, y) = static_cast<uint8_t>((x + y) % 15);
            }
            ASSERT_EQ(RasterSetImage(raster, image), raster);
            const std::vector<uint32_t> written = ReadRasterValues(raster);
            // The common part starts at the top left corner of both and takes the smaller width
            // and the smaller height.
            const int32_t w = std::min(imageSize.width, rasterSize.width);
            const int32_t h = std::min(imageSize.height, rasterSize.height);
            for (int32_t y = 0; y < rasterSize.height; ++y) {
                for (int32_t x = 0; x < rasterSize.width; ++x) {
                    const uint32_t value = written[static_cast<size_t>(y * rasterSize.width + x)];
                    // Inside the common part it is enough that the marker is gone; the exact
                    // values are the matter of the round trip cases.
                    if (x < w && y < h)
                        EXPECT_NE(value, marker) << x << ", " << y;
                    else
                        EXPECT_EQ(value, marker) << x << ", " << y;
                }
            }
            // Read back into an image of the image's size prefilled with a marker colour.
            Image* back = MakeImage(imageSize.width, imageSize.height, indices ? 4 : 32);
            const int32_t bytes = indices ? 1 : 4;
            // Only the pixels of each row are filled, not the bytes a stride may add. 0xEE is no
            // 4-bit index, so an untouched pixel stands out there too.
            for (int32_t y = 0; y < imageSize.height; ++y)
                std::fill_n(ImagePixel(back, 0, y), bytes * imageSize.width, uint8_t{0xEE});
            ASSERT_EQ(ImageSetFromRaster(back, raster), back);
            for (int32_t y = 0; y < imageSize.height; ++y) {
                for (int32_t x = 0; x < imageSize.width; ++x) {
                    const bool shared = x < w && y < h;
                    if (indices) {
                        EXPECT_EQ(*ImagePixel(back, x, y),
                                  shared ? *ImagePixel(image, x, y) : uint8_t{0xEE});
                    } else if (shared) {
                        // Reading these direct rasters gives alpha 0 or 255, so a converted pixel
                        // cannot equal the marker, whose alpha is 0xEE.
                        EXPECT_NE(ImageColourWord(back, x, y), 0xEEEEEEEEu) << x << ", " << y;
                    } else {
                        EXPECT_EQ(ImageColourWord(back, x, y), 0xEEEEEEEEu) << x << ", " << y;
                    }
                }
            }
            ImageDestroy(back);
            ImageDestroy(image);
            RasterDestroy(raster);
        }
    }
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
}

TEST_F(DriverConversionTest, LocksTheCallerHeldStayAndLocksItTookGoBack) {
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_NE(raster, nullptr);
    Image* image = IndexImage(4, 4, 8);
    // Fills the pixels and the palette, so the conversions further down have something to read.
    ASSERT_EQ(RasterSetImage(raster, image), raster);

    // Held by the caller: still held after the conversion.
    ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
    ASSERT_NE(RasterLockPalette(raster, RasterLockRead), nullptr);
    Image* back = MakeImage(4, 4, 32);
    EXPECT_EQ(ImageSetFromRaster(back, raster), back);
    // Exactly the caller's two read locks must remain: a conversion that released them, or left
    // one of its own, would change the flags.
    EXPECT_EQ(raster->privateFlags, RasterPrivateLockRead | RasterPrivatePaletteLockRead);
    // Both locks are released before the failure is set up, so the conversion must then take its
    // own.
    RasterUnlockPalette(raster);
    RasterUnlock(raster);

    // A failed pixel lock gives the palette lock taken before it back.
    InstrumentFailCall(PlatformCall::SurfaceLock,
                       InstrumentCallCount(PlatformCall::SurfaceLock) + 1, DDERR_SURFACEBUSY);
    EXPECT_EQ(ImageSetFromRaster(back, raster), nullptr);
    EXPECT_EQ(DriverLastErrorText(), "Failed to lock D3D surface");
    EXPECT_EQ(DriverTakeError().code, CoreErrorDeviceFailed);
    // Zero covers both locks: the palette lock was given back and the failed pixel lock left no
    // flag.
    EXPECT_EQ(raster->privateFlags, 0);
    EXPECT_EQ(raster->palette, nullptr);
    // The same failure for the other direction, set up afresh with the present count, since the
    // first one was aimed at a call that has already passed.
    InstrumentFailCall(PlatformCall::SurfaceLock,
                       InstrumentCallCount(PlatformCall::SurfaceLock) + 1, DDERR_SURFACEBUSY);
    EXPECT_EQ(RasterSetImage(raster, image), nullptr);
    EXPECT_EQ(raster->privateFlags, 0);

    // A raster without pixels of its own, and images without pixels, convert nothing.
    Raster* empty = RasterCreate(0, 0, 0, RasterTypeNormal);
    EXPECT_EQ(RasterSetImage(empty, back), nullptr);
    // Created without allocating pixels, unlike the other images here; it must be refused as
    // source and as target.
    Image* bare = ImageCreate(4, 4, 32);
    EXPECT_EQ(ImageSetFromRaster(bare, raster), nullptr);
    EXPECT_EQ(RasterSetImage(raster, bare), nullptr);
    // The refusals must not have left a lock on the raster either.
    EXPECT_EQ(raster->privateFlags, 0);
    ImageDestroy(bare);
    RasterDestroy(empty);
    // Takes whatever error the refused calls recorded, so it is not still pending when the case
    // ends.
    DriverTakeError();
    ImageDestroy(back);
    ImageDestroy(image);
    RasterDestroy(raster);
}

}  // namespace
