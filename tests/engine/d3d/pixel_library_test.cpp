// The pixel library: block filters, mip-level writers, row readers and writers, and the
// nearest palette entry, against values worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/d3d/pixel_formats.h"
#include "engine/d3d/pixel_library.h"
#include "tests/engine/d3d/raster_pixels.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

class DriverPixelLibraryTest : public DriverEngineTest {
  protected:
    static Rgba At(const Image* image, int32_t x, int32_t y) {
        const uint8_t* c = ImagePixel(image, x, y);
        return Rgba{c[0], c[1], c[2], c[3]};
    }
    static void Set(Image* image, int32_t x, int32_t y, Rgba c) {
        std::memcpy(ImagePixel(image, x, y), c.data(), 4);
    }
};

TEST_F(DriverPixelLibraryTest, BoxFiltersAverageBlocksWithTruncation) {
    // A 4 x 4 32-bit image: pixel (x, y) = (10x + y, 3y, 255 - x, 4x + 4y + 1).
    Image* image = MakeImage(4, 4, 32);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            Set(image, x, y,
                Rgba{static_cast<uint8_t>(10 * x + y), static_cast<uint8_t>(3 * y),
                     static_cast<uint8_t>(255 - x), static_cast<uint8_t>(4 * x + 4 * y + 1)});
    Rgba out{};
    // s = 0: the pixel itself.
    DriverBoxFilter32(out.data(), ImagePixel(image, 2, 1), image, 0);
    EXPECT_EQ(out, (Rgba{21, 3, 253, 13}));
    // s = 1 at (2, 2): red (22+23+32+33)/4 = 27.5 -> 27, green (6+9+6+9)/4 = 7.5 -> 7,
    // blue (253+253+252+252)/4 = 252.5 -> 252, alpha (17+21+21+25)/4 = 21.
    DriverBoxFilter32(out.data(), ImagePixel(image, 2, 2), image, 1);
    EXPECT_EQ(out, (Rgba{27, 7, 252, 21}));
    // s = 2: the whole image; red sum 10*24 + 24 = 264 -> 16 (16.5), green 3*24 = 72 -> 4
    // (4.5), blue 16*255 - 24 = 4056 -> 253 (253.5), alpha 4*24 + 4*24 + 16 = 208 -> 13.
    DriverBoxFilter32(out.data(), ImagePixel(image, 0, 0), image, 2);
    EXPECT_EQ(out, (Rgba{16, 4, 253, 13}));

    // 8-bit: the palette colours of the indices.
    Image* indexed = MakeImage(2, 2, 8);
    const uint8_t palette[][4] = {{0, 0, 0, 0}, {255, 1, 3, 255}, {100, 2, 2, 7}};
    std::memcpy(indexed->palette, palette, sizeof(palette));
    *ImagePixel(indexed, 0, 0) = 1;
    *ImagePixel(indexed, 1, 0) = 2;
    *ImagePixel(indexed, 0, 1) = 2;
    *ImagePixel(indexed, 1, 1) = 0;
    DriverBoxFilter8(out.data(), ImagePixel(indexed, 0, 0), indexed, 1);
    EXPECT_EQ(out, (Rgba{113, 1, 1, 67}));  // 455/4, 5/4, 7/4, 269/4

    EXPECT_EQ(DriverBoxFilterTable[8], &DriverBoxFilter8);
    EXPECT_EQ(DriverBoxFilterTable[32], &DriverBoxFilter32);
    for (size_t depth = 0; depth < DriverBoxFilterTable.size(); ++depth) {
        if (depth != 8 && depth != 32) {
            EXPECT_EQ(DriverBoxFilterTable[depth], nullptr) << depth;
        }
    }
    ImageDestroy(indexed);
    ImageDestroy(image);
}

TEST_F(DriverPixelLibraryTest, MipLevelWritersPackFilteredBlocks) {
    // 5 x 3 image: the level for s = 1 is 2 x 1 pixels (odd edges dropped).
    Image* image = MakeImage(5, 3, 32);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            Set(image, x, y, Rgba{static_cast<uint8_t>(40 * x), 0x80, 0x10, 0x40});
    // Blocks: x 0-1 red 20, x 2-3 red 100; green 0x80, blue 0x10, alpha 0x40.
    struct Writer {
        int32_t (*write)(uint8_t*, int32_t, const Image*, int32_t);
        int32_t bytes;
        uint32_t first, second;
    };
    const Writer writers[] = {
        {DriverWriteMipLevel8888, 4, 0x40148010u, 0x40648010u},
        {DriverWriteMipLevelX888, 4, 0xFF148010u, 0xFF648010u},
        // 1555: alpha bit 0 (0x40 < 0x80), red 20 >> 3 = 2, 100 >> 3 = 12, green 16, blue 2.
        {DriverWriteMipLevel1555, 2, 2u << 10 | 16u << 5 | 2u, 12u << 10 | 16u << 5 | 2u},
    };
    for (const Writer& w : writers) {
        std::vector<uint8_t> out(64, 0xCC);
        ASSERT_EQ(w.write(out.data(), 32, image, 1), 1);
        EXPECT_EQ(TestLoadValue(out.data(), 8 * w.bytes, 0), w.first);
        EXPECT_EQ(TestLoadValue(out.data(), 8 * w.bytes, 1), w.second);
        EXPECT_EQ(out[static_cast<size_t>(2 * w.bytes)], 0xCC) << "only the level's pixels";
        EXPECT_EQ(out[32], 0xCC) << "one row";
    }
    // s = 0 copies; a 4-bit image has no filter; s out of range is refused.
    std::vector<uint8_t> row(5 * 4 * 3);
    ASSERT_EQ(DriverWriteMipLevel8888(row.data(), 20, image, 0), 1);
    EXPECT_EQ(TestLoadValue(row.data() + 40, 32, 4), 0x40A08010u);
    Image* four = MakeImage(4, 4, 4);
    EXPECT_EQ(DriverWriteMipLevel8888(row.data(), 20, four, 1), 0);
    EXPECT_EQ(DriverWriteMipLevel8888(row.data(), 20, image, -1), 0);
    EXPECT_EQ(DriverWriteMipLevel8888(row.data(), 20, image, 16), 0);
    ImageDestroy(four);
    ImageDestroy(image);
}

TEST_F(DriverPixelLibraryTest, RowWritersUseTheFixedFormulasWithoutTheKey) {
    Image* image = MakeImage(3, 2, 8);
    const uint8_t palette[][4] = {{0, 0, 0, 0}, {0xFF, 0x84, 0x42, 0x90}, {0x12, 0x34, 0x56, 0x78}};
    std::memcpy(image->palette, palette, sizeof(palette));
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            *ImagePixel(image, x, y) = static_cast<uint8_t>((x + y) % 3);
    struct Case {
        int32_t (*write)(uint8_t*, int32_t, const Image*);
        int32_t bytes;
        uint32_t values[3];  // for palette entries 0, 1, 2
    };
    const Case cases[] = {
        {DriverWriteRows8888, 4, {0, 0x90FF8442u, 0x78123456u}},
        {DriverWriteRowsX888, 4, {0xFF000000u, 0xFFFF8442u, 0xFF123456u}},
        {DriverWriteRows4444, 2, {0, 0x9F84u, 0x7135u}},
        {DriverWriteRows1555,
         2,
         {0, 0x8000u | 31u << 10 | 16u << 5 | 8u, 2u << 10 | 6u << 5 | 10u}},
        {DriverWriteRows565, 2, {0, 31u << 11 | 33u << 5 | 8u, 2u << 11 | 13u << 5 | 10u}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(2 * 16, 0xCC);
        ASSERT_EQ(c.write(out.data(), 16, image), 1);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(TestLoadValue(out.data() + 16 * y, 8 * c.bytes, x), c.values[(x + y) % 3])
                    << x << ", " << y;
        EXPECT_EQ(out[static_cast<size_t>(3 * c.bytes)], 0xCC);
    }
    // 4-bit images go through their palette too; other depths are refused.
    Image* four = MakeImage(1, 1, 4);
    std::memcpy(four->palette + 4, palette[2], 4);
    *ImagePixel(four, 0, 0) = 1;
    uint8_t one[4] = {};
    ASSERT_EQ(DriverWriteRows8888(one, 4, four), 1);
    EXPECT_EQ(TestLoadValue(one, 32, 0), 0x78123456u);
    Image* odd = ImageCreate(1, 1, 16);
    EXPECT_EQ(DriverWriteRows565(one, 4, odd), 0);
    ImageDestroy(odd);
    ImageDestroy(four);
    ImageDestroy(image);
}

TEST_F(DriverPixelLibraryTest, RowReadersFillAColourImage) {
    const uint32_t words[] = {0x78123456u, 0x00FF0000u};
    const uint16_t halves[] = {0xFFFF, 0x0000, 0x8421};
    struct Case {
        Image* (*read)(Image*, const uint8_t*, int32_t);
        const void* rows;
        int32_t count;
        std::vector<Rgba> colours;
    };
    // DriverReadRows16 reads through the current channel layout: 565 here.
    DDPIXELFORMAT layout565 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
    DriverComputeChannelShifts(&layout565);
    const Case cases[] = {
        {DriverReadRows8888, words, 2, {{0x12, 0x34, 0x56, 0x78}, {0xFF, 0, 0, 0}}},
        {DriverReadRowsX888, words, 2, {{0x12, 0x34, 0x56, 255}, {0xFF, 0, 0, 255}}},
        {DriverReadRows1555, halves, 3, {{248, 248, 248, 255}, {0, 0, 0, 0}, {8, 8, 8, 255}}},
        {DriverReadRows565, halves, 3, {{248, 252, 248, 255}, {0, 0, 0, 255}, {128, 132, 8, 255}}},
        {DriverReadRows16, halves, 3, {{248, 252, 248, 255}, {0, 0, 0, 0}, {128, 132, 8, 255}}},
    };
    for (const Case& c : cases) {
        // Two rows: the second one starts at the same source row (stride 0).
        Image* image = MakeImage(c.count, 2, 32);
        ASSERT_EQ(c.read(image, static_cast<const uint8_t*>(c.rows), 0), image);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < c.count; ++x)
                EXPECT_EQ(At(image, x, y), c.colours[static_cast<size_t>(x)]) << x;
        ImageDestroy(image);
    }
    Image* indexed = MakeImage(2, 1, 8);
    EXPECT_EQ(DriverReadRows8888(indexed, reinterpret_cast<const uint8_t*>(words), 8), nullptr);
    ImageDestroy(indexed);
}

TEST_F(DriverPixelLibraryTest, NearestPaletteEntryWeighsTheChannels) {
    const uint8_t palette[][4] = {
        {0, 0, 0, 255},  {10, 0, 0, 255}, {0, 10, 0, 255},
        {0, 0, 10, 255}, {0, 0, 0, 245},  {10, 0, 0, 255},  // a copy of entry 1
    };
    struct Case {
        Rgba colour;
        int32_t count;
        int32_t index;
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, 6, 0}, {{9, 0, 0, 255}, 6, 1},  // the first of two equal entries
        {{0, 6, 0, 255}, 6, 2}, {{0, 0, 6, 255}, 6, 3},  {{0, 0, 4, 255}, 6, 0},
        {{0, 0, 0, 249}, 6, 4}, {{5, 5, 5, 250}, 6, 0},   // 3750 from every entry
        {{200, 9, 9, 0}, 0, 0}, {{10, 0, 0, 255}, 1, 0},  // only entry 0 searched
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DriverNearestPaletteEntry(&palette[0][0], c.colour.data(), c.count), c.index)
            << int(c.colour[0]) << " " << int(c.colour[1]) << " " << int(c.colour[2]) << " "
            << int(c.colour[3]) << " of " << c.count;
    }
    // The weights decide where plain squared distances would not: from opaque black,
    // blue 16 (11 * 256) is nearer than red 10 (30 * 100), red 10 nearer than green 8
    // (59 * 64), and alpha 10 (50 * 100) nearer than green 10 (59 * 100).
    const Rgba black{0, 0, 0, 255};
    const uint8_t blueOrRed[][4] = {{0, 0, 16, 255}, {10, 0, 0, 255}};
    const uint8_t greenOrRed[][4] = {{0, 8, 0, 255}, {10, 0, 0, 255}};
    const uint8_t greenOrAlpha[][4] = {{0, 10, 0, 255}, {0, 0, 0, 245}};
    EXPECT_EQ(DriverNearestPaletteEntry(&blueOrRed[0][0], black.data(), 2), 0);
    EXPECT_EQ(DriverNearestPaletteEntry(&greenOrRed[0][0], black.data(), 2), 1);
    EXPECT_EQ(DriverNearestPaletteEntry(&greenOrAlpha[0][0], black.data(), 2), 1);
}

}  // namespace
