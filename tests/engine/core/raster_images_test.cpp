// Images and rasters through the device: writing images into rasters and reading them
// back, the raster format the device chooses for an image, and colour packing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "platform/directx/display.h"
#include "tests/engine/core/image_file_support.h"
#include "tests/engine/core/raster_fixture.h"

namespace {

using Colour = std::array<uint8_t, 4>;

// The expectations here do not stop the caller. The caller owns the image and gives it back with
// ImageDestroy. For depths 4 and 8 the palette is ready as well, since PalettisedImage and
// ImageWithAlpha write to it straight after this call.
Image* MakeImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = ImageCreate(width, height, depth);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(ImageAllocatePixels(image), image);
    return image;
}

// Valid for 32-bit images only: four bytes a pixel in the order red, green, blue, alpha. Rows are
// found through stride, so the result holds even where a row is wider than 4 * width bytes.
Colour PixelOf(const Image* image, int32_t x, int32_t y) {
    const uint8_t* p = image->pixels + y * image->stride + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}
void SetPixel(Image* image, int32_t x, int32_t y, const Colour& colour) {
    std::memcpy(image->pixels + y * image->stride + 4 * x, colour.data(), 4);
}
// Palette entries use the same four-byte order as 32-bit pixels, so an entry can be compared
// directly with what PixelOf returns.
Colour PaletteEntry(const Image* image, int32_t index) {
    const uint8_t* p = image->palette + 4 * index;
    return {p[0], p[1], p[2], p[3]};
}

// The colours of the round-trip tests: opaque, dark (the key is kept off), half and
// fully transparent, extremes.
const std::vector<Colour> kColours = {
    {0x10, 0x20, 0x30, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {3, 2, 1, 0xFF},
    {3, 200, 1, 0xFF},        {0, 0, 0, 0xFF},          {0x87, 0x65, 0x43, 100},
    {0x87, 0x65, 0x43, 0},    {0xFF, 0, 0x7F, 200},     {0xAB, 0xCD, 0xEF, 0x80},
    {8, 4, 8, 0xFF},          {1, 1, 1, 127},           {0x7F, 0x80, 0x81, 0xF0},
};

// The colour an image pixel comes back as after a trip through a raster whose channels
// have these bit counts (top-aligned in each byte, as all the device's layouts are): the
// channels keep their top bits; an opaque colour darker than 8 in every channel is
// lifted to 8 so that it never packs to the key; what packs to the key (alpha below 128
// without alpha bits, or no alpha bits left) comes back as 0, 0, 0, 0; everything else
// comes back opaque.
Colour RoundTrip(const Colour& c, int bitsR, int bitsG, int bitsB, int bitsA) {
    // Mask of the top bits of a byte: the shift moves ones from the upper byte into the lower one
    // and the cast keeps the lower. For 5 bits, 0xFF00 >> 5 is 0x7F8, which leaves 0xF8; 0 bits
    // give 0x00 and 8 bits give 0xFF.
    const auto top = [](int bits) { return static_cast<uint8_t>(0xFF00 >> bits); };
    Colour rgb = c;
    // Without alpha bits the cut is at 128, so {1, 1, 1, 127} disappears while {0xAB, 0xCD, 0xEF,
    // 0x80} stays.
    if (bitsA == 0 && c[3] < 128)
        return {0, 0, 0, 0};
    // With alpha bits, what counts is whether the kept bits are all zero. Alpha 100 (0x64) keeps
    // 0x60 in four bits and survives, but keeps nothing in one bit and becomes the key.
    if (bitsA > 0 && (c[3] & top(bitsA)) == 0)
        return {0, 0, 0, 0};
    // All three channels must be below 8: {3, 2, 1} is lifted, {3, 200, 1} is not and comes back
    // from 565 as {0, 200, 0}. The lift comes before the masks below, so in 4444 the lifted 8 is
    // cut to 0 again and the pixel returns as opaque black.
    if (c[3] >= 128 && c[0] < 8 && c[1] < 8 && c[2] < 8)
        rgb = {8, 8, 8, c[3]};
    // Alpha is 255 even for layouts that store it: in 8888 an alpha of 100 still comes back as
    // 255.
    return {static_cast<uint8_t>(rgb[0] & top(bitsR)), static_cast<uint8_t>(rgb[1] & top(bitsG)),
            static_cast<uint8_t>(rgb[2] & top(bitsB)), 255};
}

TEST_F(RasterTest, ImagesRoundTripThroughDirectColourRasters) {
    struct Case {
        uint32_t flags;
        int bits[4];
    };
    // The four numbers are the bits of red, green, blue and alpha, in the order RoundTrip takes
    // them. The first case gives no format, so its raster takes the display's 565.
    for (const Case& c : {Case{RasterTypeNormal, {5, 6, 5, 0}},
                          Case{RasterTypeTexture | RasterFormat8888, {8, 8, 8, 8}},
                          Case{RasterTypeTexture | RasterFormat4444, {4, 4, 4, 4}},
                          Case{RasterTypeTexture | RasterFormat1555, {5, 5, 5, 1}}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // Twelve colours in two rows of six: colour 7 lands at x = 1, y = 1. Using a second row
        // brings the stride of the image and the pitch of the surface into the check.
        const int32_t width = static_cast<int32_t>(kColours.size()) / 2;
        Image* in = MakeImage(width, 2, 32);
        for (int32_t i = 0; i < static_cast<int32_t>(kColours.size()); ++i)
            SetPixel(in, i % width, i / width, kColours[static_cast<size_t>(i)]);
        Raster* raster = RasterCreate(width, 2, 0, c.flags);
        ASSERT_NE(raster, nullptr);

        // Cleared after the raster is made, so that the list below holds just the calls that
        // RasterSetImage causes.
        RecordingDeviceClearCalls();
        ASSERT_EQ(RasterSetImage(raster, in), raster);
        // The device locks level 0 for writing itself and gives the lock back.
        EXPECT_EQ(StandardCalls(),
                  (std::vector<uint32_t>{StandardFunctionRasterSetImage, StandardFunctionRasterLock,
                                         StandardFunctionRasterUnlock}));
        // Zero means more than unlocked: the gamma mark lives in the same field, and this image
        // does not carry it.
        EXPECT_EQ(raster->privateFlags, 0);

        Image* out = MakeImage(width, 2, 32);
        ASSERT_EQ(ImageSetFromRaster(out, raster), out);
        EXPECT_EQ(raster->privateFlags, 0);
        for (int32_t i = 0; i < static_cast<int32_t>(kColours.size()); ++i) {
            const Colour& colour = kColours[static_cast<size_t>(i)];
            EXPECT_EQ(PixelOf(out, i % width, i / width),
                      RoundTrip(colour, c.bits[0], c.bits[1], c.bits[2], c.bits[3]))
                << "colour " << i;
        }
        ImageDestroy(out);
        ImageDestroy(in);
        RasterDestroy(raster);
    }
}

TEST_F(RasterTest, PackedPixelsSitInTheRastersLayout) {
    // One pixel into a 565 raster, checked in the surface: 0x10, 0x20, 0x30 is
    // 00010 001000 00110.
    Image* image = MakeImage(2, 1, 32);
    SetPixel(image, 0, 0, {0x10, 0x20, 0x30, 0xFF});
    // The same colour with alpha 0. A 565 raster has nowhere to keep alpha, so the pixel must turn
    // into the key, 0.
    SetPixel(image, 1, 0, {0x10, 0x20, 0x30, 0x00});
    Raster* raster = RasterCreate(2, 1, 0, RasterTypeNormal);
    ASSERT_EQ(RasterSetImage(raster, image), raster);
    // Red is in the top bits: 0x10 >> 3 = 2, 0x20 >> 2 = 8 and 0x30 >> 3 = 6, and 2 << 11 | 8 << 5
    // | 6 is 0x1106.
    EXPECT_EQ(SurfacePixel(raster, 0, 0), 0x1106u);
    EXPECT_EQ(SurfacePixel(raster, 1, 0), 0u);
    ImageDestroy(image);
    RasterDestroy(raster);
}

// An 8-bit image whose indices and palette entries all differ.
Image* PalettisedImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = MakeImage(width, height, depth);
    // A 4-bit image still stores one index in each byte; its depth limits the index values and the
    // palette length, not the pixel size in memory.
    const int32_t entries = depth == 4 ? 16 : 256;
    for (int32_t i = 0; i < entries; ++i) {
        // Red alone makes the entries distinct. The other channels run at different rates,
        // wrapping at 256, so that swapped channels show up: entry 1 is {1, 254, 7, 4}.
        const Colour entry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 3 + 1)};
        std::memcpy(image->palette + 4 * i, entry.data(), 4);
    }
    // Steps of 37 across and 11 down make neighbours differ. At depth 4 the first row of a
    // five-pixel image is 1, 6, 11, 0, 5. The remainder keeps indices inside the palette.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x)
            image->pixels[y * image->stride + x] =
                static_cast<uint8_t>((x * 37 + y * 11 + 1) % entries);
    }
    return image;
}

// Reads the raster back into an image of the source's depth and into a 32-bit image:
// the first must hold the source's indices and palette, the second their colours.
void ExpectReadsBackAsIndicesAndColours(Raster* raster, const Image* in) {
    // A fatal assertion leaves this function only, not the test that called it, which is why the
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    Image* indices = MakeImage(in->width, in->height, in->depth);
    ASSERT_EQ(ImageSetFromRaster(indices, raster), indices);
    Image* colours = MakeImage(in->width, in->height, 32);
    ASSERT_EQ(ImageSetFromRaster(colours, raster), colours);
    for (int32_t y = 0; y < in->height; ++y) {
        for (int32_t x = 0; x < in->width; ++x) {
            const uint8_t index = in->pixels[y * in->stride + x];
            EXPECT_EQ(indices->pixels[y * indices->stride + x], index);
            // Colours from a palette are expected exactly as stored, alpha included. The lift, the
            // cut bits and the forced alpha of RoundTrip do not apply here.
            EXPECT_EQ(PixelOf(colours, x, y), PaletteEntry(in, index));
        }
    }
    // 4 bytes for each of the 2^depth entries.
    EXPECT_EQ(std::memcmp(indices->palette, in->palette, size_t{4} << in->depth), 0);
    ImageDestroy(colours);
    ImageDestroy(indices);
}

TEST_F(RasterTest, PalettisedImagesKeepIndicesAndPalette) {
    Image* in = PalettisedImage(6, 3, 8);
    Raster* raster = RasterCreate(6, 3, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_EQ(RasterSetImage(raster, in), raster);
    EXPECT_EQ(raster->privateFlags, 0);
    // All 256 entries are compared although the 18 pixels cannot use them all: the whole palette
    // has to travel, not just the entries in use.
    for (int32_t i = 0; i < 256; ++i) {
        const PALETTEENTRY entry = DevicePaletteEntry(raster, i);
        // The driver's peFlags byte carries the alpha. The extra parentheses keep the commas
        // inside the braces from splitting the macro's arguments.
        ASSERT_EQ((Colour{entry.peRed, entry.peGreen, entry.peBlue, entry.peFlags}),
                  PaletteEntry(in, i))
            << i;
    }

    ASSERT_NO_FATAL_FAILURE(ExpectReadsBackAsIndicesAndColours(raster, in));
    EXPECT_EQ(raster->privateFlags, 0);
    ImageDestroy(in);
    RasterDestroy(raster);
}

TEST_F(RasterTest, FourBitRastersPackTwoIndicesAByteLowNibbleFirst) {
    // Odd width 5: three bytes a row, the fifth pixel in the low nibble of the third.
    Image* in = PalettisedImage(5, 3, 4);
    Raster* raster = RasterCreate(5, 3, 0, RasterTypeTexture | RasterFormatPal4);
    ASSERT_NE(raster, nullptr);
    ASSERT_EQ(raster->depth, 4);
    ASSERT_EQ(RasterSetImage(raster, in), raster);
    // Read from the surface memory and not through ImageSetFromRaster, because a matching mistake
    // in packing and unpacking would cancel out in a round trip.
    const RecordingSurfaceLevel level = Level(raster);
    for (int32_t y = 0; y < 3; ++y) {
        const uint8_t* row = in->pixels + y * in->stride;
        const uint8_t* bytes = level.memory + y * level.pitch;
        // The left pixel is in the low nibble: the first row starts with indices 1 and 6, which
        // pack to 0x61.
        EXPECT_EQ(bytes[0], row[0] | row[1] << 4);
        EXPECT_EQ(bytes[1], row[2] | row[3] << 4);
        // Comparing the whole byte also requires the unused high nibble to be zero.
        EXPECT_EQ(bytes[2], row[4]);
    }

    ASSERT_NO_FATAL_FAILURE(ExpectReadsBackAsIndicesAndColours(raster, in));

    // A 4-bit image into an 8-bit raster: indices byte for byte, the 16 entries.
    Raster* wide = RasterCreate(5, 3, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_EQ(RasterSetImage(wide, in), wide);
    // The last pixel of the second row, reached through the pitch on one side and the stride on
    // the other, so a copy that ignores either would look in the wrong place.
    EXPECT_EQ(Level(wide).memory[static_cast<size_t>(Level(wide).pitch) + 4],
              in->pixels[in->stride + 4]);
    // Entry 15 is the last one a 4-bit image has; its green is 255 - 15 = 240.
    EXPECT_EQ(DevicePaletteEntry(wide, 15).peGreen, PaletteEntry(in, 15)[1]);
    ImageDestroy(in);
    RasterDestroy(wide);
    RasterDestroy(raster);
}

TEST_F(RasterTest, ConversionsTheDeviceDoesNotListAreRefused) {
    Raster* pal8 = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal8);
    Raster* pal4 = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal4);
    Raster* direct = RasterCreate(4, 4, 0, RasterTypeNormal);
    Image* colours = MakeImage(4, 4, 32);
    Image* indices8 = MakeImage(4, 4, 8);
    Image* indices4 = MakeImage(4, 4, 4);
    // Counted once the rasters and images exist, so that a difference after the loop can come only
    // from the refused conversions.
    const int64_t blocks = CountingMemoryGet()->live;
    struct Case {
        bool write;
        Raster* raster;
        Image* image;
        uint32_t code;
    };
    // A refused write blames the depth of the image, a refused read the depth of the raster. An
    // 8-bit source never goes into a 4-bit target in either direction, though the opposite,
    // widening from 4 to 8 bits, is allowed for writes.
    for (const Case& c : {Case{true, pal8, colours, ErrorInvalidImageDepth},
                          Case{true, pal4, indices8, ErrorInvalidImageDepth},
                          Case{true, pal4, colours, ErrorInvalidImageDepth},
                          Case{false, direct, indices8, ErrorInvalidRasterDepth},
                          Case{false, direct, indices4, ErrorInvalidRasterDepth},
                          Case{false, pal8, indices4, ErrorInvalidRasterDepth}}) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write " : "read ") << c.raster->depth
                                        << "-bit raster, " << c.image->depth << "-bit image");
        if (c.write) {
            EXPECT_EQ(RasterSetImage(c.raster, c.image), nullptr);
        } else {
            EXPECT_EQ(ImageSetFromRaster(c.image, c.raster), nullptr);
        }
        EXPECT_EQ(TakeError().code, c.code);
        EXPECT_EQ(c.raster->privateFlags, 0);  // what the device locked, it gave back
    }
    EXPECT_EQ(CountingMemoryGet()->live, blocks);  // no palette copy left behind

    // No pixels of its own, or already locked for reading: nothing can be written.
    Raster* view = RasterCreate(0, 0, 0, RasterTypeNormal);
    // With no pixels to write to, the result is null but no error is recorded, unlike the refused
    // depths above.
    EXPECT_EQ(RasterSetImage(view, colours), nullptr);
    EXPECT_TRUE(NothingPending());
    // A read lock does not permit writing. The refused call must leave the caller's lock as it
    // was, so the flag is still set afterwards and the test itself unlocks.
    ASSERT_NE(RasterLock(direct, 0, RasterLockRead), nullptr);
    EXPECT_EQ(RasterSetImage(direct, colours), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterLocked);
    EXPECT_EQ(direct->privateFlags, RasterPrivateLockRead);
    RasterUnlock(direct);

    // An image without pixels receives nothing.
    Image* bare = ImageCreate(4, 4, 32);
    // The raster was unlocked just above and its depth suits a 32-bit image, so the lack of pixels
    // in the image is the reason for the null.
    EXPECT_EQ(ImageSetFromRaster(bare, direct), nullptr);
    ImageDestroy(bare);

    for (Image* image : {colours, indices8, indices4})
        ImageDestroy(image);
    for (Raster* raster : {view, direct, pal4, pal8})
        RasterDestroy(raster);
}

TEST_F(RasterTest, ConversionsUseALockTheCallerHolds) {
    // Reading from a raster already locked for reading leaves it locked.
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeNormal);
    Image* image = MakeImage(4, 4, 32);
    ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
    ASSERT_EQ(ImageSetFromRaster(image, raster), image);
    EXPECT_EQ(raster->privateFlags, RasterPrivateLockRead);
    // The caller may go on using the pointer from its own lock, so the conversion must not clear
    // it.
    EXPECT_NE(raster->pixels, nullptr);
    RasterUnlock(raster);
    RasterDestroy(raster);

    // Writing into a mip level that the caller locked: the image goes into that level.
    Raster* texture =
        RasterCreate(16, 16, 0, RasterTypeTexture | RasterFormat8888 | RasterFormatMipmap);
    ASSERT_NE(texture, nullptr);
    Image* level = MakeImage(4, 4, 32);
    SetPixel(level, 3, 2, {0x11, 0x22, 0x33, 0xFF});
    // Level 2 of a 16 x 16 texture is 16 >> 2 = 4 pixels on a side, the size of the image. The
    // lock chooses the level, as RasterSetImage takes no level argument.
    ASSERT_NE(RasterLock(texture, 2, RasterLockWrite), nullptr);
    ASSERT_EQ(RasterSetImage(texture, level), texture);
    EXPECT_EQ(texture->privateFlags, RasterPrivateLockWrite);
    RasterUnlock(texture);
    const RecordingSurfaceLevel memory = Level(texture, 2);
    // Pixel (3, 2): two rows down by the level's own pitch, then three pixels of four bytes.
    const uint8_t* p = memory.memory + 2 * memory.pitch + 3 * 4;
    // Put together from the lowest byte up, the bytes 33 22 11 FF read 0xFF112233: alpha on top,
    // then red, green and blue. The cast keeps the shift by 24 out of the sign bit of an int.
    EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24, 0xFF112233u);
    // The top level still holds its zero, so the image did not go there instead.
    EXPECT_EQ(Level(texture, 0).memory[0], 0);
    ImageDestroy(level);
    ImageDestroy(image);
    RasterDestroy(texture);
}

TEST_F(RasterTest, GammaCorrectionTravelsBetweenImageAndRaster) {
    Image* image = MakeImage(2, 2, 32);
    image->flags |= ImageFlagGammaCorrected;
    Raster* raster = RasterCreate(2, 2, 0, RasterTypeNormal);
    Raster* plain = RasterCreate(2, 2, 0, RasterTypeNormal);
    ASSERT_EQ(RasterSetImage(raster, image), raster);
    // An exact comparison: the gamma mark is there and no lock bit is left beside it.
    EXPECT_EQ(raster->privateFlags, RasterPrivateGammaCorrected);

    Image* back = MakeImage(2, 2, 32);
    // The unmarked raster is read first. The image starts without the flag, and the second read
    // then has to set it.
    ASSERT_EQ(ImageSetFromRaster(back, plain), back);
    EXPECT_EQ(back->flags & ImageFlagGammaCorrected, 0u);
    ASSERT_EQ(ImageSetFromRaster(back, raster), back);
    EXPECT_NE(back->flags & ImageFlagGammaCorrected, 0u);

    // A refused write does not mark the raster.
    Image* indices = MakeImage(2, 2, 8);
    indices->flags |= ImageFlagGammaCorrected;
    Raster* pal4 = RasterCreate(2, 2, 0, RasterTypeTexture | RasterFormatPal4);
    // 8-bit indices do not fit a 4-bit raster, so this fails on the depth. The mark must be set
    // only once a write has succeeded.
    EXPECT_EQ(RasterSetImage(pal4, indices), nullptr);
    EXPECT_EQ(pal4->privateFlags, 0);
    TakeError();
    for (Image* each : {image, back, indices})
        ImageDestroy(each);
    for (Raster* each : {raster, plain, pal4})
        RasterDestroy(each);
}

// An image of one colour everywhere except one pixel.
Image* ImageWithAlpha(int32_t width, int32_t height, int32_t depth, uint8_t oddAlpha) {
    Image* image = MakeImage(width, height, depth);
    if (depth == 32) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x)
                SetPixel(image, x, y, {10, 20, 30, 255});
        }
        // The odd pixel is the very last one, so a search for alpha that stops early or misses the
        // last row or column would take the image for opaque.
        SetPixel(image, width - 1, height - 1, {10, 20, 30, oddAlpha});
    } else {
        // Only the alpha bytes are set; the format choice tested here turns on alpha, not on the
        // colours of the palette.
        for (int32_t i = 0; i < (depth == 4 ? 16 : 256); ++i)
            image->palette[4 * i + 3] = 255;
        // Entry 3 gets the odd alpha and the last pixel uses it, so the entry counts whether the
        // alpha is sought in the palette or through the pixels.
        image->palette[4 * 3 + 3] = oddAlpha;
        image->pixels[(height - 1) * image->stride + width - 1] = 3;
    }
    return image;
}

TEST_F(RasterTest, TheDeviceChoosesATextureFormatForAnImage) {
    // Opaque images get 565 (palettised formats for palettised images), images with only
    // near-transparent alpha get 1555, images with real alpha 4444.
    struct Case {
        int32_t depth;
        uint8_t oddAlpha;
        uint32_t format;
    };
    // The pairs sit on both sides of each limit. For 32-bit images 15 still gives 1555 and 16
    // gives 4444. Palettised images tolerate slightly lowered alpha: 240 keeps the palette, 239
    // gives it up for 4444, while a 32-bit image with 250 already counts as having real alpha.
    for (const Case& c :
         {Case{32, 255, RasterFormat565}, Case{32, 0, RasterFormat1555},
          Case{32, 15, RasterFormat1555}, Case{32, 16, RasterFormat4444},
          Case{32, 250, RasterFormat4444}, Case{8, 255, RasterFormatPal8 | RasterFormat888},
          Case{8, 240, RasterFormatPal8 | RasterFormat888}, Case{8, 239, RasterFormat4444},
          Case{8, 0, RasterFormat1555}, Case{4, 255, RasterFormatPal4 | RasterFormat888},
          Case{4, 100, RasterFormat4444}}) {
        SCOPED_TRACE(testing::Message() << c.depth << "-bit, alpha " << int{c.oddAlpha});
        Image* image = ImageWithAlpha(20, 10, c.depth, c.oddAlpha);
        // Starting values that are not valid answers, so that a result the call fails to write is
        // noticed.
        int32_t width = -1, height = -1, depth = -1;
        uint32_t format = 0;
        RecordingDeviceClearCalls();
        ASSERT_EQ(ImageFindRasterFormat(image, RasterTypeTexture, &width, &height, &depth, &format),
                  image);
        const RecordedCall call = LastCallOf(StandardFunctionRasterFormatFromImage);
        EXPECT_EQ(call.inOut, image);
        EXPECT_EQ(call.in, static_cast<int32_t>(RasterTypeTexture));
        EXPECT_EQ(width, 20);
        EXPECT_EQ(height, 10);
        // A depth of 0 is passed on to RasterCreate below, which takes the depth from the format.
        EXPECT_EQ(depth, 0);
        EXPECT_EQ(format, c.format | RasterTypeTexture);
        // What comes back is a create-flags argument that makes that raster.
        Raster* raster = RasterCreate(width, height, depth, format);
        ASSERT_NE(raster, nullptr);
        // The type bits that came back in format are not part of what RasterGetFormat returns.
        EXPECT_EQ(RasterGetFormat(raster), c.format);
        RasterDestroy(raster);
        ImageDestroy(image);
    }
}

TEST_F(RasterTest, TextureSizesFollowTheDevicesRules) {
    D3DDEVICEDESC* caps = RecordingDeviceCaps();
    // A copy of the device's description. The pointer leads to the live one, which the loop
    // alters, so each case first puts this copy back.
    const D3DDEVICEDESC defaults = *caps;
    struct Case {
        const char* name;
        int32_t mipmapping, autoMipmapping;
        bool canMipmap, powerOfTwo, square;
        int32_t maxWidth;
        uint32_t flags;
        int32_t width, height;
        uint32_t format;
    };
    const uint32_t t = RasterTypeTexture;
    // Sizes are rounded down: 300 x 100 becomes 256 x 64 for mip-maps or a power-of-two device,
    // and 64 x 64 when it must also be square. The width limit clips 300 to 128 and leaves the
    // height at 100. Automatic mip-mapping without the mip flag is reported in the format but does
    // not change the size.
    for (const Case& c : {
             Case{"plain", 0, 0, true, false, false, 2048, t, 300, 100, RasterFormat565},
             Case{"mip flag, switch off", 0, 0, true, false, false, 2048, t | RasterFormatMipmap,
                  300, 100, RasterFormat565},
             Case{"mip-mapped", 1, 0, true, false, false, 2048, t | RasterFormatMipmap, 256, 64,
                  RasterFormat565 | RasterFormatMipmap},
             Case{"auto without the mip flag", 1, 1, true, false, false, 2048, t, 300, 100,
                  RasterFormat565 | RasterFormatAutoMipmap},
             Case{"auto", 1, 1, true, false, false, 2048, t | RasterFormatMipmap, 256, 64,
                  RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap},
             Case{"device without mip-maps", 1, 1, false, false, false, 2048,
                  t | RasterFormatMipmap, 300, 100, RasterFormat565},
             Case{"powers of two", 0, 0, true, true, false, 2048, t, 256, 64, RasterFormat565},
             Case{"square", 0, 0, true, true, true, 2048, t, 64, 64, RasterFormat565},
             Case{"narrow", 0, 0, true, false, false, 128, t, 128, 100, RasterFormat565},
         }) {
        SCOPED_TRACE(c.name);
        TextureSetMipmapping(c.mipmapping);
        TextureSetAutoMipmapping(c.autoMipmapping);
        *caps = defaults;
        // Mip-mapping is seen through the filter bits. The four that involve mip levels are
        // cleared together; one left behind would still announce support.
        if (!c.canMipmap) {
            caps->dpcTriCaps.dwTextureFilterCaps &=
                ~(D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                  D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR);
        }
        if (c.powerOfTwo)
            caps->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_POW2;
        if (c.square)
            caps->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
        caps->dwMaxTextureWidth = static_cast<DWORD>(c.maxWidth);
        // An opaque image, so the base format is 565 in every case and only the mip bits and the
        // size vary.
        Image* image = ImageWithAlpha(300, 100, 32, 255);
        int32_t width = 0, height = 0, depth = -1;
        uint32_t format = 0;
        ASSERT_EQ(ImageFindRasterFormat(image, c.flags, &width, &height, &depth, &format), image);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(format, c.format | RasterTypeTexture);
        ImageDestroy(image);
    }
}

TEST_F(RasterTest, FormatQueriesForOtherTypes) {
    Image* image = ImageWithAlpha(30, 20, 32, 255);
    int32_t width = 0, height = 0, depth = -1;
    uint32_t format = 99;
    // The display's own kinds: the size as it is, the format left to the raster create.
    ASSERT_EQ(ImageFindRasterFormat(image, RasterTypeCamera, &width, &height, &depth, &format),
              image);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(format, RasterTypeCamera);
    Raster* raster = RasterCreate(width, height, depth, format);
    ASSERT_NE(raster, nullptr);
    RasterDestroy(raster);
    // Types the device does not make.
    for (uint32_t type : {3u, 5u, 7u}) {
        EXPECT_EQ(ImageFindRasterFormat(image, type, &width, &height, &depth, &format), nullptr);
        EXPECT_EQ(TakeError().code, ErrorInvalidRasterFormat);
    }
    ImageDestroy(image);
}

TEST_F(RasterTest, ColoursPackIntoPixelValues) {
    struct Case {
        uint32_t format;
        Colour colour;
        uint32_t pixel;
    };
    // Here only alpha 0 gives the key in formats without alpha: {0x10, 0x20, 0x30, 0x40} still
    // packs to 0x1106, whereas writing an image cuts at 128. Black that is not transparent becomes
    // 1 instead of the key. Formats with alpha need no such step: 1555 keeps the red of a
    // transparent pixel as 0x7C00, and 4444 packs {0xFF, 0x80, 0x40, 0x20} to 0x2F84, alpha first.
    for (const Case& c : {
             Case{RasterFormat565, {0, 0, 0, 255}, 1},  // never the key when opaque
             Case{RasterFormat565, {0, 0, 0, 0}, 0},
             Case{RasterFormat565, {255, 255, 255, 255}, 0xFFFF},
             Case{RasterFormat565, {0x10, 0x20, 0x30, 0x40}, 0x1106},
             Case{RasterFormat565 | RasterFormatMipmap, {0x10, 0x20, 0x30, 0x40}, 0x1106},
             Case{RasterFormat1555, {0, 0, 0, 200}, 0x8000},
             Case{RasterFormat1555, {0xFF, 0, 0, 0}, 0x7C00},
             Case{RasterFormat555, {8, 8, 8, 1}, 0x0421},
             Case{RasterFormat555, {8, 8, 8, 0}, 0},
             Case{RasterFormat555, {0, 0, 0, 255}, 1},
             Case{RasterFormat4444, {0xFF, 0x80, 0x40, 0x20}, 0x2F84},
             Case{RasterFormat8888, {1, 2, 3, 4}, 0x04010203},
             Case{RasterFormat888, {1, 2, 3, 4}, 0x010203},
             Case{RasterFormat888, {1, 2, 3, 0}, 0},
             Case{RasterFormat888, {0, 0, 0, 9}, 1},
             Case{RasterFormatDefault, {255, 255, 255, 255}, 0xFFFF},  // the display: 565
             Case{RasterFormatDefault, {0, 0, 0, 255}, 1},
             Case{RasterFormatDefault, {40, 40, 40, 0}, 0},
             Case{RasterFormatOther16, {255, 255, 255, 255}, 0},  // refused: 0
         }) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.format << " " << int{c.colour[0]} << "," << int{c.colour[1]}
                     << "," << int{c.colour[2]} << "," << int{c.colour[3]});
        EXPECT_EQ(RasterPackColour(c.colour.data(), c.format), c.pixel);
    }
    // A device that refuses outright leaves the value at 0.
    RecordingDeviceGet()->refuseStandard[StandardFunctionColourToPixel] = true;
    const Colour white{255, 255, 255, 255};
    EXPECT_EQ(RasterPackColour(white.data(), RasterFormat8888), 0u);
    // The call is recorded even though it was refused, so its arguments can still be checked: the
    // colour goes in by address and the format as the input value.
    const RecordedCall call = LastCallOf(StandardFunctionColourToPixel);
    EXPECT_EQ(call.inOut, white.data());
    EXPECT_EQ(call.in, static_cast<int32_t>(RasterFormat8888));
}

TEST_F(RasterTest, PixelValuesUnpackIntoColours) {
    struct Case {
        uint32_t format;
        uint32_t pixel;
        Colour colour;
    };
    // Missing low bits are filled with zeros, so full red in five bits is 248, not 255, and full
    // green in six is 252. Without alpha bits, 0 unpacks as transparent and other values as
    // opaque; 1555 and 4444 take the alpha from the pixel itself.
    for (const Case& c : {
             Case{RasterFormat565, 0, {0, 0, 0, 0}},
             Case{RasterFormat565, 0xFFFF, {248, 252, 248, 255}},
             Case{RasterFormat565, 0x1106, {0x10, 0x20, 0x30, 255}},
             Case{RasterFormat1555, 0x8000, {0, 0, 0, 255}},
             Case{RasterFormat1555, 0x7C00, {248, 0, 0, 0}}, Case{RasterFormat555, 0, {0, 0, 0, 0}},
             Case{RasterFormat555, 0x0421, {8, 8, 8, 255}},
             Case{RasterFormat4444, 0x2F84, {0xF0, 0x80, 0x40, 0x20}},
             Case{RasterFormat8888, 0x04010203, {1, 2, 3, 4}},
             Case{RasterFormat888, 0, {0, 0, 0, 0}},
             Case{RasterFormat888, 0x010203, {1, 2, 3, 255}},
             Case{RasterFormatDefault, 0xFFFF, {248, 252, 248, 255}},
             Case{RasterFormatDefault, 0, {0, 0, 0, 0}},
             Case{RasterFormatOther24, 0xFFFFFF, {9, 9, 9, 9}},  // refused: untouched
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.pixel);
        // The nines show whether the call wrote anything; the refused case expects them unchanged.
        // The return value is the caller's buffer even then.
        Colour colour{9, 9, 9, 9};
        EXPECT_EQ(RasterUnpackPixel(colour.data(), c.pixel, c.format), colour.data());
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(RasterTest, RasterReadMakesADisplayRasterOfAnImageFile) {
    // A 21 x 15 24-bit BMP made by an outside tool, and its pixels as that tool gives them.
    const std::string folder = FixturePath("");
    const std::vector<uint8_t> expected = ReadFileBytes(FixturePath("bmp24.bmp.rgba"));
    ASSERT_EQ(expected.size(), 21u * 15u * 4u);
    // The reader has to be registered and the path set before RasterRead, which is given just a
    // bare file name.
    ASSERT_EQ(ImageRegisterFileFormat("bmp", ImageReadBmp, ImageWriteBmp), 1);
    ImageSetPath(folder.c_str());

    Raster* raster = RasterRead("bmp24.bmp", nullptr);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->type, RasterTypeNormal);
    EXPECT_EQ(RasterGetFormat(raster), RasterFormat565);
    ASSERT_EQ(raster->width, 21);
    ASSERT_EQ(raster->height, 15);
    Image* back = MakeImage(21, 15, 32);
    ASSERT_EQ(ImageSetFromRaster(back, raster), back);
    for (int32_t y = 0; y < 15; ++y) {
        for (int32_t x = 0; x < 21; ++x) {
            // The reference file has no padding: row y starts at byte 4 * 21 * y.
            const uint8_t* p = &expected[static_cast<size_t>(4 * (y * 21 + x))];
            // The raster has the display's 565 layout, so the reference colours are put through
            // the same loss before they are compared.
            ASSERT_EQ(PixelOf(back, x, y), RoundTrip({p[0], p[1], p[2], p[3]}, 5, 6, 5, 0))
                << x << ", " << y;
        }
    }
    ImageDestroy(back);
    RasterDestroy(raster);

    // A raster whose pixels cannot be written is still handed back.
    RecordingDeviceFailNext(PlatformCall::SurfaceLock);
    // The failure set up above hits the next surface lock, which comes when the pixels are
    // written, after the raster has been made. The surface therefore still holds 0.
    raster = RasterRead("bmp24.bmp", nullptr);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(SurfacePixel(raster, 0, 0), 0u);
    TakeError();
    RasterDestroy(raster);

    // No file, or no raster: nothing.
    EXPECT_EQ(RasterRead("missing.bmp", nullptr), nullptr);
    // Takes the error of the missing file so that it does not linger into the next step.
    TakeError();
    RecordingDeviceFailNext(PlatformCall::DDrawCreateSurface);
    EXPECT_EQ(RasterRead("bmp24.bmp", nullptr), nullptr);
    // Zero covers the whole test: the rasters above have been destroyed and the failed creation
    // left no surface.
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

// A plain TEST, because RasterTest would start the engine on the usual display, and here the
// display has to be changed before the start.
TEST(RasterDisplayFormats, ADisplayWithoutAListedLayoutPacksNothing) {
    // A 32-bit display without alpha bits classifies as "other 32-bit": its rasters are
    // made, but colours in the display's format cannot be packed.
    DisplayConfig display = RecordingDeviceDisplay();
    // Eight bits each for red, green and blue in a 32-bit pixel, with an alpha mask of 0; that
    // missing mask is what keeps the format from being 8888.
    display.desktopFormat = PixelFormatRgb(32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    RecordingDeviceInstall(&display);
    ASSERT_TRUE(EngineStartOnInstalledRecordingDevice());
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeCamera);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(RasterGetFormat(raster), RasterFormatOther32);
    EXPECT_EQ(raster->depth, 32);
    const Colour white{255, 255, 255, 255};
    EXPECT_EQ(RasterPackColour(white.data(), RasterFormatDefault), 0u);
    // Naming a format explicitly does not depend on the display, so packing works here: opaque
    // white fills all four bytes.
    EXPECT_EQ(RasterPackColour(white.data(), RasterFormat8888), 0xFFFFFFFFu);
    RasterDestroy(raster);
    // No fixture does this here, so the test has to shut down the engine it started, after its
    // raster is gone.
    EngineShutDown();
}

}  // namespace
