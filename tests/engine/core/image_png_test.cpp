// PNG files: files written by netpbm and ImageMagick, the PngSuite read in place,
// truncation and corrupted headers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/core/errors.h"
#include "tests/engine/core/image_file_support.h"

namespace {

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Colour type and bit depth from a PNG's header chunk.
struct PngKind {
    int colourType;
    int bitDepth;
};
PngKind KindOf(const std::vector<uint8_t>& bytes) {
    return {bytes[25], bytes[24]};
}

// The image depth that the reader gives each kind of file.
int32_t DepthFor(PngKind kind) {
    if (kind.colourType == 3)
        return kind.bitDepth == 8 ? 8 : 4;
    return kind.colourType == 0 ? 8 : 32;
}

// Compares our pixels with the ones another decoder reports. Transparency is kept only
// where the reader keeps it (palette tables, alpha channels); a grey or RGB file's
// transparent colour is ignored. 16-bit samples are cut to their high byte, so they may
// differ from a rounding decoder by one level.
void ExpectPixels(const Image* image, PngKind kind, const std::vector<uint8_t>& expected,
                  const std::string& what) {
    const std::vector<uint8_t> ours = ExpandToRgba(image);
    ASSERT_EQ(ours.size(), expected.size()) << what;
    const int tolerance = kind.bitDepth == 16 ? 1 : 0;
    const bool keepsAlpha = kind.colourType == 3 || kind.colourType == 4 || kind.colourType == 6;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int want = i % 4 == 3 && !keepsAlpha ? 255 : expected[i];
        ASSERT_LE(std::abs(ours[i] - want), tolerance)
            << what << ": byte " << i << " is " << int(ours[i]) << ", expected " << want;
    }
}

using ImagePngTest = ImageFileTest;

TEST_F(ImagePngTest, FilesOfThirdPartyWritersReadToTheirPixels) {
    const char* files[] = {
        "png_g1.png",
        "png_g2.png",
        "png_g4.png",
        "png_g8.png",
        "png_g16.png",
        "png_g8_trns.png",
        "png_g1_interlaced.png",
        "png_ga8.png",
        "png_ga16.png",
        "png_p1.png",
        "png_p2.png",
        "png_p4.png",
        "png_p8.png",
        "png_p4_trns.png",
        "png_p8_alpha.png",
        "png_p8_im_trns.png",
        "png_p8_interlaced.png",
        "png_rgb8.png",
        "png_rgb16.png",
        "png_rgb8_trns.png",
        "png_rgb8_interlaced.png",
        "png_rgba8.png",
        "png_rgba16.png",
    };
    for (const char* file : files) {
        const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath(file));
        ASSERT_GT(bytes.size(), 33u) << file;
        const PngKind kind = KindOf(bytes);
        Image* image = ImageReadPng(FixturePath(file).c_str());
        ASSERT_NE(image, nullptr) << file;
        EXPECT_EQ(image->depth, DepthFor(kind)) << file;
        EXPECT_EQ(static_cast<uint32_t>(image->width), BigEndian32(bytes, 16)) << file;
        EXPECT_EQ(static_cast<uint32_t>(image->height), BigEndian32(bytes, 20)) << file;
        EXPECT_EQ(TakeCode(), ErrorNone) << file;
        ExpectPixels(image, kind, ReadFileBytes(FixturePath(std::string(file) + ".rgba")), file);
        ImageDestroy(image);
    }
}

TEST_F(ImagePngTest, PalettesAndGreyRampsAsStated) {
    // A 4-bit palette file: indices 0-15, the file's entries first, the ramp behind them.
    Image* four = ImageReadPng(FixturePath("png_p4.png").c_str());
    ASSERT_NE(four, nullptr);
    ASSERT_EQ(four->depth, 4);
    for (int32_t i = 0; i < four->height * four->stride; ++i)
        ASSERT_LT(four->pixels[i], 12);
    EXPECT_EQ(four->palette[4 * 12 + 0], 12);
    EXPECT_EQ(four->palette[4 * 15 + 3], 255);
    ImageDestroy(four);

    // Transparency of a palette file: entries below the table's count take its alphas.
    Image* alpha = ImageReadPng(FixturePath("png_p4_trns.png").c_str());
    ASSERT_NE(alpha, nullptr);
    int transparent = 0;
    for (int i = 0; i < 16; ++i)
        transparent += alpha->palette[4 * i + 3] != 255;
    EXPECT_EQ(transparent, 1);
    ImageDestroy(alpha);

    // Grey files: the identity ramp; 1-bit samples become 0 and 255.
    for (const char* file : {"png_g8.png", "png_g1.png"}) {
        Image* grey = ImageReadPng(FixturePath(file).c_str());
        ASSERT_NE(grey, nullptr);
        EXPECT_EQ(grey->depth, 8);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(grey->palette[4 * i], i);
            ASSERT_EQ(grey->palette[4 * i + 3], 255);
        }
        if (std::string(file) == "png_g1.png") {
            for (int32_t y = 0; y < grey->height; ++y) {
                for (int32_t x = 0; x < grey->width; ++x) {
                    const uint8_t v = grey->pixels[y * grey->stride + x];
                    ASSERT_TRUE(v == 0 || v == 255) << int(v);
                }
            }
        }
        ImageDestroy(grey);
    }
}

TEST_F(ImagePngTest, TruncatedAndCorruptedFilesFailCleanly) {
    const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("png_p4_trns.png"));
    ExpectEveryPrefixFails(bytes, ImageReadPng, ".png");

    struct Corruption {
        const char* what;
        long at;  // from the end when negative
        uint8_t value;
    };
    const Corruption corruptions[] = {
        {"signature", 1, 'X'},  {"header length", 11, 12}, {"width 0", 19, 0},
        {"bit depth 3", 24, 3}, {"colour type 5", 25, 5},  {"header CRC", 29, 0},
        {"interlace 7", 28, 7}, {"image data", -20, 0xFF},
    };
    const std::string path = Scratch("corrupt.png");
    for (const Corruption& c : corruptions) {
        std::vector<uint8_t> damaged = bytes;
        const size_t at =
            c.at < 0 ? damaged.size() - static_cast<size_t>(-c.at) : static_cast<size_t>(c.at);
        // Always a change, even where the byte already holds the value.
        damaged[at] = damaged[at] != c.value ? c.value : static_cast<uint8_t>(c.value ^ 0x5A);
        if (c.at == 19)
            damaged[16] = damaged[17] = damaged[18] = 0;
        WriteFileBytes(path, damaged);
        ExpectReadFails([&] { return ImageReadPng(path.c_str()); }, ErrorNone, c.what);
    }
    EXPECT_EQ(ImageReadPng(nullptr), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidArgument);
    EXPECT_EQ(ImageReadPng(Scratch("missing.png").c_str()), nullptr);
}

TEST_F(ImagePngTest, OversizedDimensionsAreRefusedBeforeAllocating) {
    // A valid header chunk of 40000 x 1 pixels (CRC computed), and no data.
    std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("png_rgb8.png"));
    bytes[16] = 0;
    bytes[17] = 0;
    bytes[18] = 0x9C;
    bytes[19] = 0x40;
    bytes[20] = bytes[21] = bytes[22] = 0;
    bytes[23] = 1;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    const std::string path = Scratch("wide.png");
    WriteFileBytes(path, bytes);
    EXPECT_EQ(ImageReadPng(path.c_str()), nullptr);
    EXPECT_EQ(TakeCode(), ErrorInvalidImage);
}

// The PngSuite, read in place. Expected pixels come as JSON arrays of R, G, B, A: 8-bit
// values, or for 16-bit files 16-bit values (with an 8-bit "_to8" array for most).
std::vector<uint32_t> ReadJsonNumbers(const std::string& path) {
    const std::vector<uint8_t> text = ReadFileBytes(path);
    std::vector<uint32_t> values;
    int64_t value = -1;
    for (uint8_t c : text) {
        if (std::isdigit(c)) {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (value >= 0) {
            values.push_back(static_cast<uint32_t>(value));
            value = -1;
        }
    }
    return values;
}

std::vector<uint8_t> SuiteExpectedPixels(const std::string& stem, int bitDepth) {
    std::vector<uint32_t> numbers;
    int shift = 0;
    if (bitDepth == 16) {
        numbers = ReadJsonNumbers(stem + "_to8.json");
        if (numbers.empty()) {
            // Only the 16-bit values: their high byte.
            numbers = ReadJsonNumbers(stem + ".json");
            shift = 8;
        }
    } else {
        numbers = ReadJsonNumbers(stem + ".json");
    }
    std::vector<uint8_t> bytes;
    for (uint32_t n : numbers)
        bytes.push_back(static_cast<uint8_t>(n >> shift));
    return bytes;
}

std::vector<std::string> SuiteFiles() {
    std::vector<std::string> names;
    const std::string folder = std::string(KORVEL_TESTDATA_DIR) + "/pngsuite/png";
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".png")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ImagePngTest, PngSuiteReadsToItsPixelsAndRefusesTheBrokenFiles) {
    const std::string root = std::string(KORVEL_TESTDATA_DIR) + "/pngsuite/";
    const std::vector<std::string> names = SuiteFiles();
    ASSERT_GT(names.size(), 150u) << "PngSuite not found under " << root;
    int read = 0;
    int refused = 0;
    for (const std::string& name : names) {
        const std::string path = root + "png/" + name;
        const int64_t live = CountingMemoryGet()->live;
        Image* image = ImageReadPng(path.c_str());
        TakeCode();
        if (name[0] == 'x') {
            EXPECT_EQ(image, nullptr) << name;
            if (image != nullptr)
                ImageDestroy(image);
            EXPECT_EQ(CountingMemoryGet()->live, live) << name;
            ++refused;
            continue;
        }
        ASSERT_NE(image, nullptr) << name;
        const PngKind kind = KindOf(ReadFileBytes(path));
        EXPECT_EQ(image->depth, DepthFor(kind)) << name;
        const std::string stem = root + "json/" + name.substr(0, name.size() - 4);
        ExpectPixels(image, kind, SuiteExpectedPixels(stem, kind.bitDepth), name);
        ImageDestroy(image);
        ++read;
    }
    EXPECT_GT(read, 140);
    EXPECT_GE(refused, 14);
}

}  // namespace
