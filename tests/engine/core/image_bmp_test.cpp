// BMP files: files written by ImageMagick and netpbm, refused variants, run lengths,
// hostile headers, truncation and the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "tests/engine/core/image_file_support.h"
#include "tests/support/little_endian_bytes.h"

namespace {

// A BMP with a 40-byte info header; the data offset follows the palette unless given.
struct BmpSpec {
    // The defaults describe a 2 x 2 image at 24 bits: each row is 2 * 3 = 6 bytes padded to 8, so
    // 16 bytes of data complete it. A test names only the fields it wants to differ.
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t headerSize = 40;
    std::vector<uint8_t> palette = {};  // B, G, R, 0 per entry
    std::vector<uint8_t> data = {};
    // Negative means derived from the palette size. Any other value goes into the header as it
    // stands, even one that points inside the headers. The 64-bit type leaves every 32-bit offset
    // usable beside the marker.
    int64_t dataOffset = -1;
};

// Nothing is checked or corrected here, so contradictory headers can be built on purpose. The info
// header always takes 40 bytes in the file; headerSize changes only the number stored in its size
// field.
std::vector<uint8_t> MakeBmp(const BmpSpec& spec) {
    std::vector<uint8_t> bytes = {'B', 'M'};
    const uint32_t offset = spec.dataOffset >= 0
                                ? static_cast<uint32_t>(spec.dataOffset)
                                : static_cast<uint32_t>(14 + 40 + spec.palette.size());
    Put32(bytes, static_cast<uint32_t>(offset + spec.data.size()));
    Put32(bytes, 0);
    Put32(bytes, offset);
    Put32(bytes, spec.headerSize);
    Put32(bytes, static_cast<uint32_t>(spec.width));
    Put32(bytes, static_cast<uint32_t>(spec.height));
    Put16(bytes, 1);
    Put16(bytes, spec.bits);
    Put32(bytes, spec.compression);
    // Image size and the two resolutions, left at zero even for compressed data, so no test
    // depends on the reader using them.
    for (int i = 0; i < 3; ++i)
        Put32(bytes, 0);
    Put32(bytes, spec.coloursUsed);
    Put32(bytes, 0);
    bytes.insert(bytes.end(), spec.palette.begin(), spec.palette.end());
    // Fills a gap up to a later data offset. The filler is not zero, so pixels read from the gap
    // would show up as 238. With an offset at or before the end of the palette the loop adds
    // nothing, and the data simply follows the palette.
    while (bytes.size() < offset)
        bytes.push_back(0xEE);
    bytes.insert(bytes.end(), spec.data.begin(), spec.data.end());
    return bytes;
}

// Entry i holds B = i, G = i + 1, R = i + 2, so no two channels agree and a swapped order shows
// up: index 15 must read as R 17, G 16, B 15. With 256 entries the last two wrap round, entry 255
// being 255, 0, 1.
std::vector<uint8_t> GreyPalette(int entries) {
    std::vector<uint8_t> palette;
    for (int i = 0; i < entries; ++i)
        palette.insert(palette.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i + 1),
                                       static_cast<uint8_t>(i + 2), 0});
    return palette;
}

class ImageBmpTest : public ImageFileTest {
  protected:
    // Goes through a real file because ImageReadBmp takes a path. The caller owns the image and
    // must destroy it; a refusal comes back as null, with any error code left for TakeCode.
    Image* ReadBytes(const std::vector<uint8_t>& bytes) {
        const std::string path = Scratch("made.bmp");
        WriteFileBytes(path, bytes);
        return ImageReadBmp(path.c_str());
    }
};

TEST_F(ImageBmpTest, FilesOfThirdPartyWritersReadToTheirPixels) {
    struct Case {
        const char* file;
        int32_t depth, width, height;
        bool fiveBitChannels;
    };
    // The depth is that of the image in memory, not of the file: 1-bit files come back as 4-bit
    // palettised images, and 16-bit and 24-bit files as 32-bit colour.
    const Case cases[] = {
        {"bmp1.bmp", 4, 13, 7, false},        {"bmp4.bmp", 4, 13, 7, false},
        {"bmp8.bmp", 8, 13, 7, false},        {"bmp8_im.bmp", 8, 13, 7, false},
        {"bmp8_rle.bmp", 8, 13, 7, false},    {"bmp8_rle12.bmp", 8, 13, 7, false},
        {"bmp8_os2.bmp", 8, 13, 7, false},    {"bmp16.bmp", 32, 21, 15, true},
        {"bmp24.bmp", 32, 21, 15, false},     {"bmp24_im.bmp", 32, 21, 15, false},
        {"bmp24_os2.bmp", 32, 21, 15, false}, {"bmp32.bmp", 32, 21, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Image* image = ImageReadBmp(FixturePath(c.file).c_str());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, c.depth);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        const std::vector<uint8_t> tool = ReadFileBytes(FixturePath(std::string(c.file) + ".rgba"));
        const std::vector<uint8_t> ours = ExpandToRgba(image);
        // Must stop the test on a mismatch, since the loop below indexes both buffers by the
        // length of ours. For 16-bit files the mask undoes the tool's scaling: a channel of 16 out
        // of 31 scales to 132, and 132 & 0xF8 is 128, which is 16 * 8.
        ASSERT_EQ(ours.size(), tool.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            // Alpha is always 255 (32-bit files included); 16-bit files keep the top five
            // bits of each channel, where the tool scales them to 0-255.
            const uint8_t expected = i % 4 == 3          ? 255
                                     : c.fiveBitChannels ? tool[i] & 0xF8
                                                         : tool[i];
            ASSERT_EQ(ours[i], expected) << "byte " << i;
        }
        ImageDestroy(image);
    }
}

TEST_F(ImageBmpTest, VariantsOutsideTheFormatAreRefused) {
    for (const char* file :
         {"bmp16_565.bmp", "bmp24_v4.bmp", "bmp24_v5.bmp", "bmp4_rle4.bmp", "bmp4_topdown.bmp"}) {
        // Taken afresh for each file, so allocations made for an earlier one do not count against
        // the next.
        const int64_t allocations = CountingMemoryGet()->allocations;
        EXPECT_EQ(ImageReadBmp(FixturePath(file).c_str()), nullptr) << file;
        EXPECT_EQ(TakeCode(), ErrorInvalidImage) << file;
        // Refused from the headers: only the stream's own record might be allocated.
        EXPECT_LE(CountingMemoryGet()->allocations, allocations + 1) << file;
    }
}

TEST_F(ImageBmpTest, StatedPixelValues) {
    // The bytes make 0x7FFF, all three five-bit channels at 31. Each is shifted up to 31 * 8 =
    // 248, not stretched to 255. The two zeros pad the row to 4 bytes.
    BmpSpec sixteen{.width = 1, .height = 1, .bits = 16, .data = {0xFF, 0x7F, 0, 0}};
    Image* image = ReadBytes(MakeBmp(sixteen));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{248, 248, 248, 255}));
    ImageDestroy(image);

    // Stored as B, G, R and a fourth byte. The 40 must not turn up as alpha.
    BmpSpec thirtyTwo{.width = 1, .height = 1, .bits = 32, .data = {10, 20, 30, 40}};
    image = ReadBytes(MakeBmp(thirtyTwo));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{30, 20, 10, 255}));
    ImageDestroy(image);

    // Width 1 at 24 bits: 4-byte file rows, bottom row first.
    BmpSpec narrow{.width = 1, .height = 2, .data = {1, 2, 3, 0, 4, 5, 6, 0}};
    image = ReadBytes(MakeBmp(narrow));
    ASSERT_NE(image, nullptr);
    // The file's second row, 4, 5, 6, is the top of the image and so comes first here, with B and
    // R swapped. Reading the padding as pixels would shift the second row by a byte.
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{6, 5, 4, 255, 3, 2, 1, 255}));
    ImageDestroy(image);

    // 16 colours used in an 8-bit file: the first 16 entries come from the file.
    BmpSpec used{.width = 2,
                 .height = 1,
                 .bits = 8,
                 .coloursUsed = 16,
                 .palette = GreyPalette(16),
                 .data = {15, 3, 0, 0}};
    image = ReadBytes(MakeBmp(used));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 8);
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{17, 16, 15, 255, 5, 4, 3, 255}));
    // Byte 67 is the alpha of entry 16, the first one past the file's palette. Entries that were
    // read expand with alpha 255, so a zero here shows this one was left alone.
    EXPECT_EQ(image->palette[4 * 16 + 3], 0);  // not written
    ImageDestroy(image);
}

TEST_F(ImageBmpTest, RunLengthsFillRowsAndStopAtTheEnd) {
    // Row one ends with an end of row, row two with the end of the picture.
    BmpSpec spec{.width = 3,
                 .height = 2,
                 .bits = 8,
                 .compression = 1,
                 .palette = GreyPalette(256),
                 .data = {3, 5, 0, 0, 2, 7, 0, 1}};
    // The pairs are: three pixels of 5, end of row, two pixels of 7, end of picture. The first
    // coded row is the bottom one, hence the fives at pixels + stride. The top row's third pixel
    // is never coded, and its value is not checked.
    Image* image = ReadBytes(MakeBmp(spec));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[image->stride + 0], 5);
    EXPECT_EQ(image->pixels[image->stride + 2], 5);
    EXPECT_EQ(image->pixels[0], 7);
    EXPECT_EQ(image->pixels[1], 7);
    ImageDestroy(image);

    // Runs and literals longer than the row are cut at the row buffer (4 bytes here).
    spec.data = {200, 9, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 0, 0, 1};
    // The run asks for 200 pixels in a 3-pixel row. The literal 0, 7 carries seven bytes and one
    // zero to reach an even length; all eight must be consumed even though most are cut, or the
    // closing 0, 1 would be read out of step.
    image = ReadBytes(MakeBmp(spec));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(
        std::vector<uint8_t>(image->pixels + image->stride, image->pixels + image->stride + 3),
        (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 3),
              (std::vector<uint8_t>{1, 2, 3}));
    ImageDestroy(image);

    // An end of row behind the last row, then the end of the picture, as writers emit.
    spec.data = {3, 1, 0, 0, 3, 2, 0, 0, 0, 1};
    // The second end of row moves past row two of two, so the reader must accept a position behind
    // the image as long as nothing is stored there.
    image = ReadBytes(MakeBmp(spec));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[0], 2);
    ImageDestroy(image);
    // More data behind the last row is not written anywhere.
    spec.data = {3, 1, 0, 0, 3, 2, 0, 0, 255, 9, 0, 0, 255, 9, 0, 1};
    // Two runs of 255 nines follow the finished image. The top row must still hold its twos.
    image = ReadBytes(MakeBmp(spec));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[0], 2);
    ImageDestroy(image);

    // A position jump fails with nothing recorded.
    spec.data = {0, 2, 1, 1, 0, 1};
    // The pair 0, 2 is a jump, here by 1 and 1. Unlike the header refusals, this leaves no error
    // code, so callers can only go by the null.
    EXPECT_EQ(ReadBytes(MakeBmp(spec)), nullptr);
    EXPECT_EQ(TakeCode(), ErrorNone);
}

TEST_F(ImageBmpTest, HostileHeadersFailCleanly) {
    struct Case {
        const char* what;
        BmpSpec spec;
        uint32_t code;  // ErrorNone: refused with nothing recorded
    };
    // Two whole rows for the default 2 x 2 size at 24 bits, so a case that keeps that size and
    // depth is wrong only in the header field it names.
    const std::vector<uint8_t> rows24(2 * 8, 1);
    // The size cases fail on arithmetic: 30000 * 30000 * 4 is 3,600,000,000 bytes, past a signed
    // 32-bit number, and 8 x 8 at 24 bits needs 8 * 24 = 192 bytes where the file has 16. A wrong
    // bit count gets its own code, ErrorInvalidImageDepth; the other cases share
    // ErrorInvalidImage.
    const Case cases[] = {
        {"header size 0", {.headerSize = 0, .data = rows24}, ErrorInvalidImage},
        {"header size 64", {.headerSize = 64, .data = rows24}, ErrorInvalidImage},
        {"header size 4 GB", {.headerSize = 0xFFFFFFFF, .data = rows24}, ErrorInvalidImage},
        {"2 bits", {.bits = 2, .data = rows24}, ErrorInvalidImageDepth},
        {"0 bits", {.bits = 0, .data = rows24}, ErrorInvalidImageDepth},
        {"64 bits", {.bits = 64, .data = rows24}, ErrorInvalidImageDepth},
        {"bitfields at 32 bits", {.bits = 32, .compression = 3, .data = rows24}, ErrorInvalidImage},
        {"compression 7 at 8 bits", {.bits = 8, .compression = 7}, ErrorInvalidImage},
        {"negative width", {.width = -2, .data = rows24}, ErrorInvalidImage},
        {"negative height", {.height = -2, .data = rows24}, ErrorInvalidImage},
        {"width over the limit", {.width = 40000, .height = 1}, ErrorInvalidImage},
        {"4 GB of rows", {.width = 30000, .height = 30000, .bits = 32}, ErrorInvalidImage},
        {"data offset inside the header", {.data = rows24, .dataOffset = 20}, ErrorInvalidImage},
        // The file says how much it holds: missing rows are refused before allocating.
        {"rows missing", {.width = 8, .height = 8, .data = rows24}, ErrorInvalidImage},
    };
    for (const Case& c : cases)
        ExpectReadFails([&] { return ReadBytes(MakeBmp(c.spec)); }, c.code, c.what);
    std::vector<uint8_t> signature = MakeBmp({.data = rows24});
    // Only the second signature byte changes. A file that is not a BMP at all is refused without
    // recording an error, unlike a BMP with a bad header.
    signature[1] = 'A';
    EXPECT_EQ(ReadBytes(signature), nullptr);
    EXPECT_EQ(TakeCode(), ErrorNone);
}

TEST_F(ImageBmpTest, ASizeTheFileCannotHoldIsRefusedBeforeAllocating) {
    // 8000 x 8000 at 24 bits claims 183 MB of rows in a file of a few bytes. Any
    // allocation of 1 MB or more fails, so reaching the allocation would record
    // out-of-memory instead of the invalid-image refusal.
    CountingMemoryGet()->failSizeAtLeast = 1 << 20;
    const std::vector<uint8_t> rows24(2 * 8, 1);
    ExpectReadFails(
        [&] { return ReadBytes(MakeBmp({.width = 8000, .height = 8000, .data = rows24})); },
        ErrorInvalidImage, "8000 x 8000 in a small file");
}

TEST_F(ImageBmpTest, TwentyFourBitsIgnoreTheCompressionField) {
    // Compression 3 is refused at 32 bits, yet at 24 bits the same value must read as plain rows.
    for (uint32_t compression : {1u, 3u, 9u}) {
        BmpSpec spec{.width = 1, .height = 1, .compression = compression, .data = {1, 2, 3, 0}};
        Image* image = ReadBytes(MakeBmp(spec));
        ASSERT_NE(image, nullptr) << compression;
        EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{3, 2, 1, 255}));
        ImageDestroy(image);
    }
    // A gap between the palette and the data is skipped.
    BmpSpec gap{.width = 1, .height = 1, .data = {7, 8, 9, 0}, .dataOffset = 80};
    // The headers end at 54 and there is no palette, so 26 filler bytes lie before the pixel at
    // 80.
    Image* image = ReadBytes(MakeBmp(gap));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ExpandToRgba(image), (std::vector<uint8_t>{9, 8, 7, 255}));
    ImageDestroy(image);
}

TEST_F(ImageBmpTest, EveryTruncationFails) {
    ExpectEveryPrefixFails(ReadFileBytes(FixturePath("bmp4.bmp")), ImageReadBmp, ".bmp");
    ExpectEveryPrefixFails(ReadFileBytes(FixturePath("bmp8_rle.bmp")), ImageReadBmp, ".bmp");
}

TEST_F(ImageBmpTest, WriterWritesTwentyFourBitRows) {
    Image* image = ImageCreate(2, 2, 32);
    ASSERT_EQ(ImageAllocatePixels(image), image);
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Copying in one piece relies on the stride being exactly 2 * 4 = 8 bytes, with no padding
    // between the rows.
    std::memcpy(image->pixels, pixels, 16);
    const std::string path = Scratch("out.bmp");
    ASSERT_EQ(ImageWriteBmp(image, path.c_str()), image);
    std::vector<uint8_t> expected = {'B', 'M'};
    // The file size: 54 bytes of headers and two rows of 8.
    Put32(expected, 70);
    Put32(expected, 0);
    Put32(expected, 54);
    Put32(expected, 40);
    Put32(expected, 2);
    Put32(expected, 2);
    Put16(expected, 1);
    Put16(expected, 24);
    // Compression, image size, both resolutions and the two colour counts are all written as zero.
    for (int i = 0; i < 6; ++i)
        Put32(expected, 0);
    // Bottom row first, B, G, R, two padding bytes.
    expected.insert(expected.end(), {11, 10, 9, 15, 14, 13, 0, 0, 3, 2, 1, 7, 6, 5, 0, 0});
    // The lower row's first pixel, 9, 10, 11, 12, becomes 11, 10, 9: the order turns round and the
    // alpha is dropped.
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_EQ(BmpRowSize(2), 8u);
    EXPECT_EQ(BmpFileSize(2, 2), 70u);
    ImageDestroy(image);
}

TEST_F(ImageBmpTest, PalettisedImagesComeBackAsColour) {
    for (int32_t depth : {4, 8}) {
        Image* image = ImageCreate(5, 3, depth);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        for (int32_t y = 0; y < 3; ++y) {
            // Indices stay below 16, so the same pattern is valid for the 16 entries of depth 4
            // and the 256 of depth 8.
            for (int32_t x = 0; x < 5; ++x)
                image->pixels[y * image->stride + x] = static_cast<uint8_t>((x + 2 * y) % 16);
        }
        for (int i = 0; i < 4 << depth; ++i)
            image->palette[i] = static_cast<uint8_t>(i * 7 + 1);
        // With this flag set, the palette colours must reach the file unchanged: the expected
        // pixels below are expanded from the same image.
        image->flags |= ImageFlagGammaCorrected;
        const std::string path = Scratch("palette.bmp");
        ASSERT_EQ(ImageWriteBmp(image, path.c_str()), image);
        Image* back = ImageReadBmp(path.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->depth, 32);
        std::vector<uint8_t> expected = ExpandToRgba(image);
        // The file's 24-bit rows carry no alpha, so the palette's own values, such as 3 * 7 + 1 =
        // 22 for entry 0, are lost and come back as 255.
        for (size_t i = 3; i < expected.size(); i += 4)
            expected[i] = 255;
        EXPECT_EQ(ExpandToRgba(back), expected) << depth;
        ImageDestroy(back);
        ImageDestroy(image);
    }
}

TEST_F(ImageBmpTest, WriterRefusalsAndShortWrites) {
    ExpectWriterRefusals(ImageWriteBmp, ".bmp");
}

}  // namespace
