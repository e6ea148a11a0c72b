// PNG files: files written by netpbm and ImageMagick, the PngSuite against libpng's own
// decoding, truncation, corrupted headers and hostile chunk lengths.
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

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
    // libpng's complaints become the engine's error: nothing is printed.
    ::testing::internal::CaptureStderr();
    for (const Corruption& c : corruptions) {
        std::vector<uint8_t> damaged = bytes;
        const size_t at =
            c.at < 0 ? damaged.size() - static_cast<size_t>(-c.at) : static_cast<size_t>(c.at);
        // Always a change, even where the byte already holds the value.
        damaged[at] = damaged[at] != c.value ? c.value : static_cast<uint8_t>(c.value ^ 0x5A);
        if (c.at == 19)
            damaged[16] = damaged[17] = damaged[18] = 0;
        WriteFileBytes(path, damaged);
        ExpectReadFails([&] { return ImageReadPng(path.c_str()); }, ErrorInvalidImage, c.what);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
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

// A chunk that libpng buffers whole, declaring about 1.6 GB in a 41-byte file: the read
// fails at once, without asking for anything near that size.
TEST_F(ImagePngTest, HostileChunkLengthsFailAtOnceInLittleMemory) {
    const std::vector<uint8_t> valid = ReadFileBytes(FixturePath("png_rgb8.png"));
    ASSERT_GE(valid.size(), 33u);
    const std::string path = Scratch("hostile.png");
    for (const char* type : {"iTXt", "tEXt", "zTXt", "sPLT", "eXIf"}) {
        SCOPED_TRACE(type);
        // Signature and header chunk, then a chunk header alone: length 0x60000000.
        std::vector<uint8_t> bytes(valid.begin(), valid.begin() + 33);
        for (uint8_t b : {0x60, 0x00, 0x00, 0x00})
            bytes.push_back(b);
        bytes.insert(bytes.end(), type, type + 4);
        ASSERT_EQ(bytes.size(), 41u);
        WriteFileBytes(path, bytes);
        CountingMemoryGet()->largestRequest = 0;
        ::testing::internal::CaptureStderr();
        ExpectReadFails([&] { return ImageReadPng(path.c_str()); }, ErrorInvalidImage, type);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_LT(CountingMemoryGet()->largestRequest, int64_t{16} << 20);
    }
}

// The PngSuite (tests/data/pngsuite, with its licence). Expected pixels come from libpng
// itself, decoding the same file here to 8-bit RGBA: palettes and low bit depths expanded,
// grey made RGB, transparency tables made alpha, 16-bit samples scaled with rounding, no
// gamma applied. ExpectPixels allows for the two ways our reader differs on purpose.
struct LibpngDecode {  // plain data, so that libpng's jump back leaves it defined
    FILE* file;
    png_structp png;
    png_infop info;
    uint8_t* pixels;
    png_bytep* rows;
    png_uint_32 width;
    png_uint_32 height;
};

void LibpngQuietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void LibpngQuietWarning(png_structp, png_const_charp) {}

bool LibpngDecodeRun(LibpngDecode* d) {
    if (setjmp(png_jmpbuf(d->png)) != 0)
        return false;
    png_init_io(d->png, d->file);
    png_read_info(d->png, d->info);
    png_set_expand(d->png);
    png_set_scale_16(d->png);
    png_set_gray_to_rgb(d->png);
    png_set_add_alpha(d->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);
    d->width = png_get_image_width(d->png, d->info);
    d->height = png_get_image_height(d->png, d->info);
    if (png_get_rowbytes(d->png, d->info) != size_t{d->width} * 4)
        return false;
    d->pixels = static_cast<uint8_t*>(std::malloc(size_t{d->width} * d->height * 4));
    d->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * d->height));
    if (d->pixels == nullptr || d->rows == nullptr)
        return false;
    for (png_uint_32 y = 0; y < d->height; ++y)
        d->rows[y] = d->pixels + size_t{y} * d->width * 4;
    png_read_image(d->png, d->rows);
    png_read_end(d->png, nullptr);
    return true;
}

// The file's pixels as libpng decodes them, or nothing when libpng refuses it.
std::vector<uint8_t> LibpngRgba(const std::string& path) {
    LibpngDecode d{};
    d.file = std::fopen(path.c_str(), "rb");
    if (d.file == nullptr)
        return {};
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LibpngQuietError,
                                   LibpngQuietWarning);
    d.info = d.png != nullptr ? png_create_info_struct(d.png) : nullptr;
    std::vector<uint8_t> rgba;
    if (d.info != nullptr && LibpngDecodeRun(&d))
        rgba.assign(d.pixels, d.pixels + size_t{d.width} * d.height * 4);
    std::free(d.rows);
    std::free(d.pixels);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    std::fclose(d.file);
    return rgba;
}

const std::string kSuiteFolder = std::string(KORVEL_SOURCE_DIR) + "/tests/data/pngsuite/";

std::vector<std::string> SuiteFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kSuiteFolder.c_str())) {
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
    const std::vector<std::string> names = SuiteFiles();
    ASSERT_GT(names.size(), 150u) << "PngSuite not found under " << kSuiteFolder;
    int read = 0;
    int refused = 0;
    for (const std::string& name : names) {
        const std::string path = kSuiteFolder + name;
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
        const std::vector<uint8_t> expected = LibpngRgba(path);
        ASSERT_FALSE(expected.empty()) << "libpng refuses " << name;
        ExpectPixels(image, kind, expected, name);
        ImageDestroy(image);
        ++read;
    }
    EXPECT_GT(read, 140);
    EXPECT_GE(refused, 14);
}

}  // namespace
