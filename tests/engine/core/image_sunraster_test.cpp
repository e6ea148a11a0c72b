// Sun raster files: files written by netpbm and ImageMagick, byte encoding, colour maps,
// hostile headers, truncation and the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "tests/engine/core/image_file_support.h"

namespace {

// Appends the value with its most significant byte first, whatever the byte order of the host:
// 0x59A66A95 becomes 59 A6 6A 95.
void PutBig32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (24 - 8 * i)));
}

// The defaults describe a plain 3x1 8-bit file without a map, so a test names only what it
// changes. Designated initialisers must follow the order of the fields here, so moving a field
// breaks the tests that set it with others. Width and height are unsigned to allow values that a
// signed size cannot hold.
struct SunSpec {
    uint32_t width = 3;
    uint32_t height = 1;
    uint32_t bits = 8;
    uint32_t type = 1;
    uint32_t mapType = 0;
    std::vector<uint8_t> map = {};
    std::vector<uint8_t> data = {};
    uint32_t magic = 0x59A66A95;
};

// Builds eight 32-bit header words, 32 bytes in all, then the map, then the pixel data. The depth
// ends at byte 15 and the map length fills bytes 28 to 31, positions that tests below rely on.
// Both lengths are taken from the vectors, so a false length has to be patched in afterwards; for
// encoded data the length is that of the encoded bytes.
std::vector<uint8_t> MakeSun(const SunSpec& spec) {
    std::vector<uint8_t> bytes;
    PutBig32(bytes, spec.magic);
    PutBig32(bytes, spec.width);
    PutBig32(bytes, spec.height);
    PutBig32(bytes, spec.bits);
    PutBig32(bytes, static_cast<uint32_t>(spec.data.size()));
    PutBig32(bytes, spec.type);
    PutBig32(bytes, spec.mapType);
    PutBig32(bytes, static_cast<uint32_t>(spec.map.size()));
    bytes.insert(bytes.end(), spec.map.begin(), spec.map.end());
    bytes.insert(bytes.end(), spec.data.begin(), spec.data.end());
    return bytes;
}

class ImageSunTest : public ImageFileTest {
  protected:
    // The reader takes a path, so the bytes go through a scratch file. Each call uses the same
    // name and replaces the previous file.
    Image* ReadBytes(const std::vector<uint8_t>& bytes) {
        const std::string path = Scratch("made.ras");
        WriteFileBytes(path, bytes);
        return ImageReadSunRaster(path.c_str());
    }
    // Collects one byte per pixel and leaves out anything between the width and the stride. That
    // suits 4-bit and 8-bit images, which hold one index per byte in memory, but not 32-bit ones.
    static std::vector<uint8_t> Indices(const Image* image) {
        std::vector<uint8_t> indices;
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x)
                indices.push_back(image->pixels[y * image->stride + x]);
        }
        return indices;
    }
};

TEST_F(ImageSunTest, FilesOfThirdPartyWritersReadToTheirPixels) {
    struct Case {
        const char* file;
        int32_t depth;
        bool oneBitWithoutMap;
    };
    const Case cases[] = {
        {"sun1.ras", 4, true},      {"sun1_rle.ras", 4, true},   {"sun8.ras", 8, false},
        {"sun8_rle.ras", 8, false}, {"sun8_grey.ras", 8, false}, {"sun8_im.ras", 8, false},
        {"sun24.ras", 32, false},   {"sun24_im.ras", 32, false}, {"sun32_im.ras", 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Image* image = ImageReadSunRaster(FixturePath(c.file).c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, c.depth);
        const std::vector<uint8_t> tool = ReadFileBytes(FixturePath(std::string(c.file) + ".rgba"));
        const std::vector<uint8_t> ours = ExpandToRgba(image);
        // The sizes must agree before the loop, which uses the same index in both arrays.
        ASSERT_EQ(ours.size(), tool.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            // Alpha is 255; a 1-bit file without a map has 0 black and 1 white, where the
            // tools take 1 for black.
            const uint8_t expected = i % 4 == 3           ? 255
                                     : c.oneBitWithoutMap ? 255 - tool[i]
                                                          : tool[i];
            ASSERT_EQ(ours[i], expected) << "byte " << i;
        }
        ImageDestroy(image);
    }
}

TEST_F(ImageSunTest, RowsArePaddedToSixteenBits) {
    // Width 3: 8-bit rows of 4 bytes, 24-bit rows of 10 bytes.
    SunSpec eight{.height = 2, .data = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}};
    Image* image = ReadBytes(MakeSun(eight));
    ASSERT_NE(image, nullptr);
    // The 0xEE bytes are padding. If the reader did not skip them, the second row would start with
    // 0xEE and not with 4.
    EXPECT_EQ(Indices(image), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(image->palette[4 * 200], 200);  // no map: the grey ramp
    ImageDestroy(image);

    SunSpec colour{.height = 2, .bits = 24, .data = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE,
                                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE}};
    image = ReadBytes(MakeSun(colour));
    ASSERT_NE(image, nullptr);
    // Type 1 stores blue, green, red, so the bytes 1, 2, 3 come out as 3, 2, 1 with alpha 255. The
    // second row starts at byte 10, behind the padding byte.
    EXPECT_EQ(ExpandToRgba(image),
              (std::vector<uint8_t>{3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255,
                                    13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255}));
    ImageDestroy(image);
    colour.type = 3;  // R, G, B order
    image = ReadBytes(MakeSun(colour));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ExpandToRgba(image)[0], 1);
    ImageDestroy(image);
}

TEST_F(ImageSunTest, ByteEncodingRunsAndEscapes) {
    // 0x80 3 0x41 is four 0x41; 0x80 0 is one 0x80; runs cross rows; bytes behind the
    // last row are not read.
    SunSpec spec{.width = 3,
                 .height = 2,
                 .type = 2,
                 .data = {0x80, 0x03, 0x41, 0x80, 0x00, 7, 8, 9, 0x80, 0xFF, 0x01}};
    Image* image = ReadBytes(MakeSun(spec));
    ASSERT_NE(image, nullptr);
    // Decoding fills padded rows of 4 bytes. The run of four 0x41 makes up row 0 with its padding,
    // and 0x80, 7, 8, 9 make up row 1, whose last byte is padding as well.
    EXPECT_EQ(Indices(image), (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x80, 7, 8}));
    ImageDestroy(image);

    // A run that passes the end of the picture fills the last row and ends the data.
    spec.data = {1, 2, 3, 4, 5, 0x80, 0x09, 0x07};
    image = ReadBytes(MakeSun(spec));
    ASSERT_NE(image, nullptr);
    // Eight decoded bytes are needed and five come as literals. The run offers ten 7s, of which
    // three are used: two pixels and one padding byte.
    EXPECT_EQ(Indices(image), (std::vector<uint8_t>{1, 2, 3, 5, 7, 7}));
    ImageDestroy(image);

    // An escape at the end of the data is a short read.
    for (std::vector<uint8_t> data : {std::vector<uint8_t>{1, 2, 3, 4, 5, 0x80},
                                      std::vector<uint8_t>{1, 2, 3, 4, 5, 0x80, 0x02}}) {
        // The first data stops before the count, the second before the value. In both cases only
        // five of the eight bytes can be decoded.
        spec.data = data;
        EXPECT_EQ(ReadBytes(MakeSun(spec)), nullptr);
        TakeCode();
    }
}

TEST_F(ImageSunTest, ColourMaps) {
    // Planar map of 3 entries for an 8-bit file.
    SunSpec planar{
        .width = 2, .mapType = 1, .map = {10, 11, 12, 20, 21, 22, 30, 31, 32}, .data = {2, 0}};
    Image* image = ReadBytes(MakeSun(planar));
    ASSERT_NE(image, nullptr);
    // The map holds all reds, then all greens, then all blues. Index 2 therefore picks the third
    // byte of each plane: 12, 22, 32.
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{12, 22, 32, 255, 10, 20, 30, 255}));
    ImageDestroy(image);

    // A map larger than a 4-bit palette: 16 entries taken from each plane, the rest
    // skipped, and the pixels still found behind the whole map.
    SunSpec large{.width = 2, .bits = 4, .mapType = 1, .data = {0xF1, 0}};
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 256; ++i)
            large.map.push_back(static_cast<uint8_t>(i + channel * 3));
    }
    image = ReadBytes(MakeSun(large));
    ASSERT_NE(image, nullptr);
    // The byte 0xF1 holds index 15 and then index 1, high half first. Index 15 gives 15, 15 + 3
    // and 15 + 6. If the planes were taken to be 16 bytes apart and not 256, green would come from
    // the red plane.
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{15, 18, 21, 255, 1, 4, 7, 255}));
    ImageDestroy(image);

    // A grey map (type 2), and a map of another type skipped.
    SunSpec grey{.width = 2, .mapType = 2, .map = {5, 50, 150}, .data = {2, 1}};
    image = ReadBytes(MakeSun(grey));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{150, 150, 150, 255, 50, 50, 50, 255}));
    ImageDestroy(image);
    grey.mapType = 7;
    image = ReadBytes(MakeSun(grey));
    ASSERT_NE(image, nullptr);
    // The three map bytes still lie ahead of the pixels. Without skipping them the indices would
    // be read as 5 and 50.
    EXPECT_EQ(Indices(image), (std::vector<uint8_t>{2, 1}));
    ImageDestroy(image);

    // A 32-bit file ignores its map; a 4-bit file without one gets a 16-level grey ramp.
    SunSpec colourWithMap{
        .width = 1, .bits = 32, .mapType = 1, .map = {1, 2, 3}, .data = {0, 40, 50, 60}};
    image = ReadBytes(MakeSun(colourWithMap));
    ASSERT_NE(image, nullptr);
    // A 32-bit pixel starts with an unused byte, followed by blue 40, green 50 and red 60.
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{60, 50, 40, 255}));
    ImageDestroy(image);
    SunSpec fourBits{.width = 2, .bits = 4, .data = {0xF1, 0}};
    image = ReadBytes(MakeSun(fourBits));
    ASSERT_NE(image, nullptr);
    // The 16 grey levels are 17 apart, so index 15 reaches 255 and index 1 gives 17.
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{255, 255, 255, 255, 17, 17, 17, 255}));
    ImageDestroy(image);
}

TEST_F(ImageSunTest, HostileHeadersFailCleanly) {
    struct Case {
        const char* what;
        SunSpec spec;
        uint32_t code;  // ErrorNone: refused with nothing recorded
    };
    const std::vector<uint8_t> data(64, 1);
    // Several sizes are chosen for their arithmetic. 0xFFFFFFFF would be -1 as a signed 32-bit
    // value, and 30000 rows of 120000 bytes make 3600000000, more than a signed 32-bit integer
    // holds. The 64x64 case needs 4096 bytes of rows and has 64.
    const Case cases[] = {
        {"magic", {.data = data, .magic = 0x956AA659}, ErrorNone},
        {"2 bits", {.bits = 2, .data = data}, ErrorInvalidImage},
        {"16 bits", {.bits = 16, .data = data}, ErrorInvalidImage},
        {"type 5", {.type = 5, .data = data}, ErrorInvalidImage},
        {"width over 2^31", {.width = 0x80000001u, .data = data}, ErrorInvalidImage},
        {"height over 2^31", {.height = 0xFFFFFFFFu, .data = data}, ErrorInvalidImage},
        {"width over the limit", {.width = 40000, .data = data}, ErrorInvalidImage},
        {"4 GB of rows", {.width = 30000, .height = 30000, .bits = 32}, ErrorInvalidImage},
        // The file says how much it holds: missing rows are refused before allocating.
        {"rows missing", {.width = 64, .height = 64, .data = data}, ErrorInvalidImage},
    };
    for (const Case& c : cases)
        ExpectReadFails([&] { return ReadBytes(MakeSun(c.spec)); }, c.code, c.what);
    // A colour map longer than the file.
    std::vector<uint8_t> bytes = MakeSun({.mapType = 1, .map = {1, 2, 3}, .data = {1, 2, 3, 4}});
    // Bytes 28 to 31 are the map length, big-endian. The two patches turn 3 into 0xFFF0, or 65520,
    // while only 7 bytes follow the header.
    bytes[31] = 0xF0;
    bytes[30] = 0xFF;
    EXPECT_EQ(ReadBytes(bytes), nullptr);
    TakeCode();
}

TEST_F(ImageSunTest, EveryTruncationFails) {
    ExpectEveryPrefixFails(ReadFileBytes(FixturePath("sun8_rle.ras")), ImageReadSunRaster, ".ras");
    ExpectEveryPrefixFails(ReadFileBytes(FixturePath("sun24.ras")), ImageReadSunRaster, ".ras");
}

TEST_F(ImageSunTest, WriteAndReadBack) {
    Image* eight = ImageCreate(5, 3, 8);
    ASSERT_EQ(ImageAllocatePixels(eight), eight);
    for (int32_t i = 0; i < 3 * eight->stride; ++i)
        eight->pixels[i] = static_cast<uint8_t>(i * 37);
    for (int i = 0; i < 1024; ++i)
        eight->palette[i] = static_cast<uint8_t>(i * 3 + 1);
    const std::string path = Scratch("eight.ras");
    ASSERT_EQ(ImageWriteSunRaster(eight, path.c_str()), eight);
    Image* back = ImageReadSunRaster(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, 8);
    EXPECT_EQ(Indices(back), Indices(eight));
    for (int i = 0; i < 256; ++i) {
        // Only three bytes of each entry are compared because the map has no alpha. The palette
        // above gives each alpha an even value, so the 255 expected next cannot be left over from
        // the original.
        EXPECT_EQ(0, std::memcmp(back->palette + 4 * i, eight->palette + 4 * i, 3)) << i;
        EXPECT_EQ(back->palette[4 * i + 3], 255);
    }
    ImageDestroy(back);

    // 32-bit images are stored as 24 bits, B, G, R, rows padded to 16 bits.
    Image* colour = ImageCreate(3, 1, 32);
    ASSERT_EQ(ImageAllocatePixels(colour), colour);
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(colour->pixels, pixels, 12);
    ASSERT_EQ(ImageWriteSunRaster(colour, path.c_str()), colour);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    // The file has a 32-byte header and one row of 3 x 3 = 9 bytes padded to 10, with no map.
    ASSERT_EQ(file.size(), 32u + 10u);
    // Byte 15 is the low byte of the big-endian depth word.
    EXPECT_EQ(file[15], 24);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 32, file.end()),
              (std::vector<uint8_t>{3, 2, 1, 7, 6, 5, 11, 10, 9, 0}));
    back = ImageReadSunRaster(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ExpandToRgba(back),
              (std::vector<uint8_t>{1, 2, 3, 255, 5, 6, 7, 255, 9, 10, 11, 255}));
    ImageDestroy(back);
    ImageDestroy(colour);
    ImageDestroy(eight);
}

TEST_F(ImageSunTest, FourBitRowsPackTwoIndicesPerByte) {
    Image* image = ImageCreate(3, 1, 4);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    image->pixels[0] = 0xA;
    image->pixels[1] = 0xB;
    image->pixels[2] = 0xC;
    const std::string path = Scratch("four.ras");
    ASSERT_EQ(ImageWriteSunRaster(image, path.c_str()), image);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    // The map takes 16 entries x 3 bytes = 48, and three half-byte indices take 2 bytes, already
    // an even row length.
    ASSERT_EQ(file.size(), 32u + 48u + 2u);
    EXPECT_EQ(file[file.size() - 2], 0xAB);
    // The third index goes into the high half of the last byte, and the unused low half is zero.
    EXPECT_EQ(file[file.size() - 1], 0xC0);
    Image* back = ImageReadSunRaster(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Indices(back), (std::vector<uint8_t>{0xA, 0xB, 0xC}));
    ImageDestroy(back);
    ImageDestroy(image);
}

TEST_F(ImageSunTest, GammaCorrectedColoursAreWrittenUncorrected) {
    ASSERT_EQ(ImageSetGamma(2.0f), 1);
    Image* image = ImageCreate(1, 1, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    const uint8_t pixel[4] = {128, 16, 255, 9};
    std::memcpy(image->pixels, pixel, 4);
    image->flags |= ImageFlagGammaCorrected;
    const std::string path = Scratch("gamma.ras");
    ASSERT_EQ(ImageWriteSunRaster(image, path.c_str()), image);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    const uint8_t* inverse = ImageGetInverseGammaTable();
    // The pixel data follows the header at byte 32 in blue, green, red order, so the blue value
    // 255 comes first and the red 128 last.
    EXPECT_EQ(file[32], inverse[255]);
    EXPECT_EQ(file[33], inverse[16]);
    EXPECT_EQ(file[34], inverse[128]);
    // The literal checks the table as well, which the comparison above would not: with gamma 2,
    // 128 goes back to 255 x (128 / 255)^2 = 64.25, stored as 64.
    EXPECT_EQ(file[34], 64);
    // The caller's image keeps its corrected colours.
    EXPECT_EQ(0, std::memcmp(image->pixels, pixel, 4));

    Image* palettised = ImageCreate(1, 1, 8);
    ASSERT_EQ(ImageAllocatePixels(palettised), palettised);
    palettised->palette[0] = 128;
    palettised->flags |= ImageFlagGammaCorrected;
    ASSERT_EQ(ImageWriteSunRaster(palettised, path.c_str()), palettised);
    // For a palettised image the correction is undone in the map. Byte 32 is the first byte of the
    // red plane, the red of entry 0.
    EXPECT_EQ(ReadFileBytes(path)[32], 64);
    EXPECT_EQ(palettised->palette[0], 128);
    ImageDestroy(palettised);
    ImageDestroy(image);
}

TEST_F(ImageSunTest, WriterRefusals) {
    ExpectWriterRefusals(ImageWriteSunRaster, ".ras");
}

}  // namespace
