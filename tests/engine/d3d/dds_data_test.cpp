// DDS blocks: DXTn blocks kept compressed or decompressed level by level, devices without
// mip-map filtering, files written by ImageMagick, the compressed-format match, ".dds"
// files along the image path, and hostile blocks (corrupted descriptions, every
// truncation, failing allocations) leaving nothing behind.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "engine/core/images.h"
#include "engine/d3d/dds_data.h"
#include "engine/d3d/raster_surfaces.h"
#include "engine/d3d/texture_formats.h"
#include "tests/engine/d3d/dds_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_files.h"

namespace {

// Ends in a slash because file names are appended to it directly, both here and in the search
// paths built below.
const std::string kDdsFolder = std::string(KORVEL_SOURCE_DIR) + "/tests/data/dds/";

// Opens and closes a one-byte stream so that whatever a first stream allocates and keeps is
// already there when a test takes its CountLeftOvers baseline. Without it such an allocation would
// look like a leak of the first read.
void WarmUpStreams() {
    uint8_t byte = 0;
    StreamMemoryDescriptor one{&byte, 1};
    StreamClose(StreamOpen(StreamKindMemory, StreamAccessRead, &one), nullptr);
}

// Clears the four filter bits that involve mip-maps and leaves the device's other capabilities as
// they were, so any difference in behaviour comes from the missing mip-map filtering.
DisplayConfig NoMipFilterDisplay() {
    DisplayConfig config = DisplayDefaultConfig();
    config.drivers[0].devices[0].software.dpcTriCaps.dwTextureFilterCaps &=
        ~(D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
          D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR);
    return config;
}

// --- DXTn blocks and their texels, by the published rules -----------------------------

struct Argb {
    // Channels are 0 to 255 but held in 32 bits, so weighted sums such as 2 * 255 + 255 do not
    // overflow. The initialisers below rely on the order a, r, g, b.
    uint32_t a, r, g, b;
};

Argb Expand565(uint16_t c) {
    // The top bits are repeated in the low ones so that full intensity maps to 255: red 31 gives
    // 248 | 7 = 255, and red 16 gives 128 | 4 = 132.
    const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    return {255, (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// Texel i of a colour block: four colours, or (DXT1 with c0 <= c1) three and transparent
// black.
Argb ColourTexel(const uint8_t* block, int i, bool dxt1) {
    const uint16_t c0 = static_cast<uint16_t>(block[0] | block[1] << 8);
    const uint16_t c1 = static_cast<uint16_t>(block[2] | block[3] << 8);
    // Bytes 4 to 7 hold one row of four texels each, two bits a texel, lowest bits first. Texel 6
    // is in byte 5, shifted right by 4.
    const uint32_t index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
    const Argb e0 = Expand565(c0), e1 = Expand565(c1);
    // Divides after summing and truncates. The tests compare exact bytes, so a different rounding
    // here would make them fail.
    const auto mix = [&](uint32_t w0, uint32_t w1, uint32_t d) {
        return Argb{255, (w0 * e0.r + w1 * e1.r) / d, (w0 * e0.g + w1 * e1.g) / d,
                    (w0 * e0.b + w1 * e1.b) / d};
    };
    switch (index) {
        case 0:
            return e0;
        case 1:
            return e1;
        case 2:
            // The order of c0 and c1 selects the mode for DXT1 alone; the colour half of the other
            // formats is read as four colours whatever the order. With c0 <= c1 in DXT1, index 2
            // is the plain average and index 3 is transparent black.
            return !dxt1 || c0 > c1 ? mix(2, 1, 3) : mix(1, 1, 2);
        default:
            return !dxt1 || c0 > c1 ? mix(1, 2, 3) : Argb{0, 0, 0, 0};
    }
}

uint32_t Dxt5Alpha(const uint8_t* block, int i) {
    const uint32_t a0 = block[0], a1 = block[1];
    // The six bytes after the two end points form one 48-bit little-endian number with three bits
    // a texel, so an index may straddle two bytes. Texel 15 uses bits 45 to 47.
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k)
        bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
    const uint32_t index = static_cast<uint32_t>(bits >> (3 * i)) & 7;
    if (index == 0)
        return a0;
    if (index == 1)
        return a1;
    // Six values lie between the end points here. With a0 = 200, a1 = 60 and index 3 the result is
    // (5 * 200 + 2 * 60) / 7 = 160.
    if (a0 > a1)
        return ((8 - index) * a0 + (index - 1) * a1) / 7;
    if (index == 6)
        return 0;
    if (index == 7)
        return 255;
    // Four values lie between the end points here, as indices 6 and 7 were used up for 0 and 255.
    // With a0 = 60, a1 = 200 and index 3 the result is (3 * 60 + 2 * 200) / 5 = 116.
    return ((6 - index) * a0 + (index - 1) * a1) / 5;
}

Argb Texel(uint32_t fourCC, const uint8_t* block, int i) {
    if (fourCC == FOURCC_DXT1)
        return ColourTexel(block, i, true);
    // Outside DXT1 a block is 16 bytes: eight of alpha, then eight of colour. The colour half
    // yields an opaque texel whose alpha is then replaced. DXT3 stores four bits a texel, low half
    // first, and times 17 spreads them over the full range: 15 becomes 255 and 8 becomes 136.
    Argb texel = ColourTexel(block + 8, i, false);
    texel.a =
        fourCC == FOURCC_DXT3 ? ((block[i / 2] >> (4 * (i % 2))) & 15) * 17 : Dxt5Alpha(block, i);
    return texel;
}

// Blocks of a level, varied: both colour modes, both alpha modes.
std::vector<uint8_t> DxtLevel(uint32_t fourCC, uint32_t width, uint32_t height, uint32_t seed) {
    // The colour part is the last eight bytes of a block in each format, so it starts at offset 0
    // for DXT1 and at offset 8 for the others.
    const uint32_t blockBytes = fourCC == FOURCC_DXT1 ? 8 : 16;
    std::vector<uint8_t> bytes = PatternBytes(DdsBlockLevelBytes(width, height, blockBytes), seed);
    // Swapping the high bytes is enough to reverse two 16-bit colours whose high bytes differ. The
    // colour order alternates every two blocks and the DXT5 alpha order follows a cycle of three,
    // so the pairings of the two vary over the eight blocks of a 16 x 8 level.
    for (size_t at = 0, n = 0; at < bytes.size(); at += blockBytes, ++n) {
        uint8_t* colour = bytes.data() + at + (blockBytes - 8);
        // Every other block in three-colour order (c0 <= c1), the others in four.
        const bool lowFirst = n % 2 == 1;
        if ((colour[1] < colour[3]) != lowFirst)
            std::swap(colour[1], colour[3]);
        // DXT5 alpha: six interpolated values (a0 > a1) or four with 0 and 255.
        if (fourCC == FOURCC_DXT5 && (bytes[at] > bytes[at + 1]) != (n % 3 == 0))
            std::swap(bytes[at], bytes[at + 1]);
    }
    return bytes;
}

// Low bits are dropped, not rounded. For 1555 an alpha of 128 gives 1 and 127 gives 0; for 4444 a
// channel of 136 gives 8.
uint32_t Pack(const Argb& c, uint32_t format) {
    switch (format) {
        case RasterFormat1555:
            return (c.a >> 7) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
        case RasterFormat4444:
            return (c.a >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4;
        default:
            return c.a << 24 | c.r << 16 | c.g << 8 | c.b;
    }
}

// A level's pixels in a 16- or 32-bit format, row by row, little-endian.
std::vector<uint8_t> PackedLevel(const std::vector<Argb>& texels, uint32_t format) {
    // Any format but 8888 is taken as two bytes a pixel, matching the cases in Pack that return
    // 16-bit values. A new 32-bit format would have to be added in both places.
    const int bytes = format == RasterFormat8888 ? 4 : 2;
    std::vector<uint8_t> packed;
    for (const Argb& texel : texels) {
        const uint32_t value = Pack(texel, format);
        for (int k = 0; k < bytes; ++k)
            packed.push_back(static_cast<uint8_t>(value >> (8 * k)));
    }
    return packed;
}

std::vector<Argb> DecodeLevel(uint32_t fourCC, const std::vector<uint8_t>& blocks, uint32_t width,
                              uint32_t height) {
    const uint32_t blockBytes = fourCC == FOURCC_DXT1 ? 8 : 16;
    // Rounds up because a level narrower than a block still stores a whole one: widths 1 and 2
    // both take one block. The loops stop at the real width and height, so the padding texels are
    // never compared.
    const uint32_t blocksWide = (width + 3) / 4;
    std::vector<Argb> texels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // For a width of 16, pixel (5, 6) lies in block 1 * 4 + 1 = 5, and its texel within
            // the block is 2 * 4 + 1 = 9.
            const uint8_t* block = blocks.data() + ((y / 4) * blocksWide + x / 4) * blockBytes;
            texels.push_back(Texel(fourCC, block, static_cast<int>((y % 4) * 4 + x % 4)));
        }
    }
    return texels;
}

// A 16 x 8 DXTn block with all 5 levels (the short side stays at 1 for the last one).
struct DxtBlock {
    // The levels are kept beside the assembled bytes so that a test can compare each surface with
    // exactly what went into the block.
    uint32_t fourCC;
    std::vector<std::vector<uint8_t>> levels;
    std::vector<uint8_t> bytes;
};
DxtBlock MakeDxtBlock(uint32_t fourCC) {
    DxtBlock block{fourCC, {}, {}};
    for (uint32_t level = 0; level < 5; ++level) {
        // The levels are 16 x 8, 8 x 4, 4 x 2, 2 x 1 and 1 x 1. The seed changes with format and
        // level, so reading a level from the wrong place shows up as different bytes.
        block.levels.push_back(
            DxtLevel(fourCC, DdsLevelSide(16, level), DdsLevelSide(8, level), fourCC + level * 31));
    }
    block.bytes = DdsBlock(DdsDxtDescription(16, 8, 5, fourCC), block.levels);
    return block;
}

class DriverDdsTest : public ::testing::Test {
  protected:
    // Called by each test and not from SetUp, because the display has to be chosen before the
    // engine starts. A failed assertion here ends this helper but not the test that called it.
    void Start(const DisplayConfig* display = nullptr) {
        ASSERT_TRUE(DriverEngineStart({display, 0, CountingMemoryInstall()}));
        WarmUpStreams();
    }
    // Shuts down whichever engine is running at the end, so a test that wants a second display has
    // to shut the first one down itself before calling Start again.
    void TearDown() override { DriverEngineShutDown(); }
};

TEST_F(DriverDdsTest, DxtBlocksStayCompressedOnADisplayOfferingThem) {
    const DisplayConfig display = DisplayDefaultConfig(true);
    Start(&display);
    EXPECT_EQ(DriverIsCompressedFormatSupported(), 1);
    for (uint32_t fourCC : {FOURCC_DXT1, FOURCC_DXT3, FOURCC_DXT5}) {
        SCOPED_TRACE(fourCC);
        const DxtBlock block = MakeDxtBlock(fourCC);
        Raster* raster = ReadDdsFrom(block.bytes, static_cast<uint32_t>(block.bytes.size()));
        ASSERT_NE(raster, nullptr);
        // This is the format code the raster reports, although its surface keeps the FourCC
        // checked below. DXT5 reports 4444 here, whereas the test that decompresses it expects
        // 8888.
        const uint32_t layout = fourCC == FOURCC_DXT1 ? RasterFormat1555 : RasterFormat4444;
        EXPECT_EQ(RasterGetFormat(raster), layout | RasterFormatMipmap);
        EXPECT_EQ(raster->width, 16);
        EXPECT_EQ(raster->height, 8);
        EXPECT_EQ(raster->depth, 16);
        EXPECT_EQ(DriverRasterExtOf(raster)->pixelFormat->format.dwFourCC, fourCC);
        ASSERT_EQ(RasterLevelCount(raster), 5);
        for (int32_t level = 0; level < 5; ++level)
            EXPECT_EQ(SurfaceLevelBytes(raster, level), block.levels[level]) << level;
        // A compressed raster cannot be locked for reading, which is why the levels are compared
        // through SurfaceLevelBytes. The error this raises is then taken so that it does not
        // linger.
        EXPECT_EQ(RasterLock(raster, 0, RasterLockRead), nullptr);
        DriverTakeError();
        // All five levels form one chain. The count is again 1 in the next round, which also shows
        // that destroying the two dictionaries released the rasters of this one.
        EXPECT_EQ(DriverTexChainCount(), 1);

        // Through a dictionary and back, still compressed.
        Texture* texture = TextureCreate(raster);
        TextureSetName(texture, "packed");
        TextureDictionary* dictionary = TextureDictionaryCreate();
        TextureDictionaryAddTexture(dictionary, texture);
        TextureDictionary* read = ReadDictionaryFrom(DictionaryBody(dictionary));
        ASSERT_NE(read, nullptr);
        Texture* copy = TextureDictionaryFindTexture(read, "packed");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(RasterGetFormat(copy->raster), layout | RasterFormatMipmap);
        for (int32_t level = 0; level < 5; ++level)
            EXPECT_EQ(SurfaceLevelBytes(copy->raster, level), block.levels[level]) << level;
        TextureDictionaryDestroy(read);
        TextureDictionaryDestroy(dictionary);
    }
}

TEST_F(DriverDdsTest, DxtBlocksAreDecompressedLevelByLevelIntoTheMatchedFormat) {
    Start();
    EXPECT_EQ(DriverIsCompressedFormatSupported(), 0);
    const struct {
        uint32_t fourCC;
        uint32_t format;
    } cases[] = {{FOURCC_DXT1, RasterFormat1555},
                 {FOURCC_DXT3, RasterFormat4444},
                 {FOURCC_DXT5, RasterFormat8888}};
    // Taken after Start, so the engine's own resources are part of the baseline and only what a
    // read leaves behind can change the count.
    const LeftOvers before = CountLeftOvers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fourCC);
        const DxtBlock block = MakeDxtBlock(c.fourCC);
        Raster* raster = ReadDdsFrom(block.bytes, static_cast<uint32_t>(block.bytes.size()));
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(RasterGetFormat(raster), c.format | RasterFormatMipmap);
        EXPECT_EQ(raster->depth, c.format == RasterFormat8888 ? 32 : 16);
        // A FourCC of zero shows that the surface really is uncompressed; the pixels are then
        // compared with the test's own decoding of the same blocks.
        EXPECT_EQ(DriverRasterExtOf(raster)->pixelFormat->format.dwFourCC, 0u);
        ASSERT_EQ(RasterLevelCount(raster), 5);
        for (uint32_t level = 0; level < 5; ++level) {
            const uint32_t width = DdsLevelSide(16, level), height = DdsLevelSide(8, level);
            EXPECT_EQ(
                LevelPixels(raster, static_cast<int32_t>(level)),
                PackedLevel(DecodeLevel(c.fourCC, block.levels[level], width, height), c.format))
                << "level " << level;
        }
        EXPECT_EQ(DriverTexChainCount(), 1);
        RasterDestroy(raster);
        EXPECT_EQ(CountLeftOvers(), before);
    }
}

// The dropped levels still have to be consumed from the stream, or what follows them would be
// misread. The marker and the palette placed after them show whether that happened.
TEST_F(DriverDdsTest, ADeviceWithoutMipFilteringReadsLevelZeroAndSkipsTheRest) {
    const DisplayConfig display = NoMipFilterDisplay();
    Start(&display);
    const std::vector<uint8_t> marker = {'e', 'n', 'd', '!'};
    // A 565 block with 5 levels, and a 256-entry palettised one with 4 whose palette
    // follows the dropped levels.
    std::vector<std::vector<uint8_t>> levels;
    for (uint32_t level = 0; level < 5; ++level)
        levels.push_back(PatternBytes(
            DdsLevelBytes(DdsLevelSide(16, level), DdsLevelSide(8, level), 16), level));
    const std::vector<uint8_t> plain =
        DdsBlock(DdsRgbDescription(16, 8, 5, 16, 0xF800, 0x07E0, 0x001F, 0), levels);
    std::vector<std::vector<uint8_t>> indexed;
    for (uint32_t level = 0; level < 4; ++level)
        indexed.push_back(PatternBytes(
            DdsLevelBytes(DdsLevelSide(8, level), DdsLevelSide(8, level), 8), 9 + level));
    // The palette starts with a 32-bit flags word, low byte first, and both flags fit in that
    // byte. The 256 entries of four bytes follow.
    std::vector<uint8_t> palette = {DDPCAPS_8BIT | DDPCAPS_ALLOW256, 0, 0, 0};
    const std::vector<uint8_t> entries = PatternBytes(1024, 77);
    palette.insert(palette.end(), entries.begin(), entries.end());
    // Added as if it were a fifth level, so that the palette comes directly after the four real
    // levels in the assembled block.
    indexed.push_back(palette);
    const std::vector<uint8_t> palettised =
        DdsBlock(DdsRgbDescription(8, 8, 4, 8, 0, 0, 0, 0), indexed);

    for (uint32_t expected : {1u, 0u}) {  // a chunk's length, or a file's end
        SCOPED_TRACE(expected != 0 ? "chunk" : "file");
        std::vector<uint8_t> bytes = plain;
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        uint64_t remaining = 0;
        // A length of 0 means a file, whose extent has to come from the description. Either way
        // exactly the four marker bytes must remain.
        Raster* raster = ReadDdsFrom(bytes, expected != 0 ? uint32_t(plain.size()) : 0, &remaining);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(RasterGetFormat(raster), RasterFormat565);
        EXPECT_EQ(RasterLevelCount(raster), 1);
        EXPECT_EQ(LevelPixels(raster, 0), levels[0]);
        EXPECT_EQ(remaining, marker.size());  // a file's block is read to its end only
        RasterDestroy(raster);

        bytes = palettised;
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        raster = ReadDdsFrom(bytes, expected != 0 ? uint32_t(palettised.size()) : 0, &remaining);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(RasterGetFormat(raster), RasterFormatPal8 | RasterFormat888);
        EXPECT_EQ(RasterLevelCount(raster), 1);
        // The indices come from level 0 and the palette from behind the three dropped levels. A
        // reader that stopped after level 0 would take level 1's bytes for the palette and fail
        // the loop below.
        EXPECT_EQ(LevelPixels(raster, 0), indexed[0]);
        EXPECT_EQ(PaletteBytes(raster).size(), 1024u);
        // Palette words are 0xAARRGGBB: entries {r, g, b, flags} land as b, g, r, a.
        const std::vector<uint8_t> words = PaletteBytes(raster);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(words[4 * i], entries[4 * i + 2]) << i;
            ASSERT_EQ(words[4 * i + 1], entries[4 * i + 1]) << i;
            ASSERT_EQ(words[4 * i + 2], entries[4 * i]) << i;
        }
        EXPECT_EQ(remaining, marker.size());  // a file's block is read to its end only
        RasterDestroy(raster);
    }
}

// Does not use the fixture, because it starts and shuts down two engines with different displays
// itself.
TEST(DriverDdsNoMipFilter, ADictionaryOfMipmappedTexturesReadsAsSingleLevels) {
    // Written where levels exist, read where they do not: each texture keeps level 0 and
    // the stream goes on to the next one.
    ASSERT_TRUE(DriverEngineStart({nullptr, 0, CountingMemoryInstall()}));
    TextureDictionary* dictionary = TextureDictionaryCreate();
    std::vector<std::vector<uint8_t>> levelZero;
    const uint32_t formats[] = {RasterFormat565 | RasterFormatMipmap,
                                RasterFormatPal4 | RasterFormat888 | RasterFormatMipmap};
    for (int i = 0; i < 2; ++i) {
        Raster* raster = RasterCreate(16, 8, 0, RasterTypeTexture | formats[i]);
        ASSERT_NE(raster, nullptr);
        FillRaster(raster, RasterLevelCount(raster), 60 + i);
        // Ends up as the first texture's pixels at 0, the second's indices at 1 and the second's
        // palette at 2. The comparisons at the end use these positions.
        levelZero.push_back(LevelPixels(raster, 0));
        if (i == 1)
            levelZero.push_back(PaletteBytes(raster));
        Texture* texture = TextureCreate(raster);
        TextureSetName(texture, i == 0 ? "first" : "second");
        TextureDictionaryAddTexture(dictionary, texture);
    }
    // The serialised dictionary is an ordinary byte vector, so it outlives the shutdown of the
    // engine that wrote it.
    const std::vector<uint8_t> body = DictionaryBody(dictionary);
    DriverEngineShutDown();

    const DisplayConfig display = NoMipFilterDisplay();
    ASSERT_TRUE(DriverEngineStart({&display, 0, CountingMemoryInstall()}));
    TextureDictionary* read = ReadDictionaryFrom(body);
    ASSERT_NE(read, nullptr);
    Texture* first = TextureDictionaryFindTexture(read, "first");
    Texture* second = TextureDictionaryFindTexture(read, "second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The mip-map flag must be gone as well as the levels, since the raster now has a single one.
    EXPECT_EQ(RasterGetFormat(first->raster), RasterFormat565);
    EXPECT_EQ(RasterGetFormat(second->raster), RasterFormatPal4 | RasterFormat888);
    EXPECT_EQ(RasterLevelCount(first->raster), 1);
    EXPECT_EQ(RasterLevelCount(second->raster), 1);
    // Finding the second texture intact shows that the reader skipped the first one's lower levels
    // and carried on at the right position.
    EXPECT_EQ(RasterContents(first->raster, 1), std::vector<std::vector<uint8_t>>({levelZero[0]}));
    EXPECT_EQ(RasterContents(second->raster, 1),
              std::vector<std::vector<uint8_t>>({levelZero[1], levelZero[2]}));
    TextureDictionaryDestroy(read);
    DriverEngineShutDown();
}

// --- Files written by ImageMagick -----------------------------------------------------

class DriverDdsFileTest : public DriverDdsTest {
  protected:
    // The engine is started before the image path is set. As in Start, a failed assertion here
    // does not stop the calling test.
    void StartOn(const DisplayConfig* display = nullptr) {
        Start(display);
        ASSERT_NE(ImageSetPath(kDdsFolder.c_str()), nullptr);
    }
    // ImageMagick's decoding of level 0: R, G, B, A per pixel.
    static std::vector<uint8_t> Expected(const char* name) {
        return ReadFileBytes(kDdsFolder + name + ".dds.rgba");
    }
    // Reorders R, G, B, A into the a, r, g, b of Argb and packs with the same code as the decoded
    // blocks. A trailing group of fewer than four bytes is ignored.
    static std::vector<uint8_t> PackRgba(const std::vector<uint8_t>& rgba, uint32_t format) {
        std::vector<Argb> texels;
        for (size_t i = 0; i + 3 < rgba.size(); i += 4)
            texels.push_back({rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
        return PackedLevel(texels, format);
    }
};

TEST_F(DriverDdsFileTest, ImageMagicksArgbFileWithItsSevenLevels) {
    StartOn();
    Texture* texture = DriverReadDdsFile("argb_mips", nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_STREQ(TextureGetName(texture), "argb_mips");
    EXPECT_STREQ(TextureGetMaskName(texture), "");
    Raster* raster = texture->raster;
    EXPECT_EQ(RasterGetFormat(raster), RasterFormat8888 | RasterFormatMipmap);
    EXPECT_EQ(raster->width, 64);
    EXPECT_EQ(raster->height, 16);
    // The longer side sets the count: 64, 32, 16, 8, 4, 2, 1. The shorter side reaches 1 at the
    // fifth level and stays there.
    ASSERT_EQ(RasterLevelCount(raster), 7);
    EXPECT_EQ(LevelPixels(raster, 0), PackRgba(Expected("argb_mips"), RasterFormat8888));
    // Every level as the file stores it (B, G, R, A: the 8888 layout's bytes).
    const std::vector<uint8_t> file = ReadFileBytes(kDdsFolder + "argb_mips.dds");
    size_t at = DdsHeaderBytes;
    for (uint32_t level = 0; level < 7; ++level) {
        // The sizes run 4096, 1024, 256, 64, 16, 8 and 4 bytes. The bounds check comes before the
        // slice is taken, and the comparison with the file size after the loop shows that no
        // stored byte was left over.
        const size_t size = 4 * DdsLevelSide(64, level) * DdsLevelSide(16, level);
        ASSERT_LE(at + size, file.size());
        EXPECT_EQ(LevelPixels(raster, static_cast<int32_t>(level)),
                  std::vector<uint8_t>(file.begin() + at, file.begin() + at + size))
            << "level " << level;
        at += size;
    }
    EXPECT_EQ(at, file.size());
    TextureDestroy(texture);
}

TEST_F(DriverDdsFileTest, ImageMagicksDxtFilesDecompressed) {
    StartOn();
    const struct {
        const char* name;
        uint32_t format;
    } cases[] = {{"dxt1", RasterFormat1555}, {"dxt5", RasterFormat8888}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texture* texture = DriverReadDdsFile(c.name, "mask");
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(TextureGetMaskName(texture), "mask");
        // The format is compared without a mip-map flag, as each of these files holds one level.
        EXPECT_EQ(RasterGetFormat(texture->raster), c.format);
        EXPECT_EQ(texture->raster->width, 16);
        EXPECT_EQ(texture->raster->height, 8);
        EXPECT_EQ(LevelPixels(texture->raster, 0), PackRgba(Expected(c.name), c.format));
        TextureDestroy(texture);
    }
}

TEST_F(DriverDdsFileTest, ImageMagicksDxt1FileKeptCompressed) {
    const DisplayConfig display = DisplayDefaultConfig(true);
    StartOn(&display);
    Texture* texture = DriverReadDdsFile("dxt1", nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(RasterGetFormat(texture->raster), RasterFormat1555);
    const std::vector<uint8_t> file = ReadFileBytes(kDdsFolder + "dxt1.dds");
    // What follows the header must reach the surface byte for byte, with no decoding and packing
    // in between.
    EXPECT_EQ(SurfaceLevelBytes(texture->raster, 0),
              std::vector<uint8_t>(file.begin() + DdsHeaderBytes, file.end()));
    TextureDestroy(texture);
}

TEST_F(DriverDdsFileTest, ImageMagicksOpaque24BitFileIsRefused) {
    // The display has no 24-bit texture format, and only DXTn blocks are converted.
    StartOn();
    // This first lookup runs before the baseline is counted, so a buffer that is kept from then on
    // does not look like a leak of the refused file.
    EXPECT_EQ(DriverReadDdsFile("missing", nullptr), nullptr);  // the path's scratch buffer
    const LeftOvers before = CountLeftOvers();
    EXPECT_EQ(DriverReadDdsFile("rgb24", nullptr), nullptr);
    EXPECT_EQ(CountLeftOvers(), before);
    // The same file as a block: refused after its description was checked.
    const std::vector<uint8_t> file = ReadFileBytes(kDdsFolder + "rgb24.dds");
    // Confirms that the file really holds 24 bits a pixel, so the refusal below is about the depth
    // and not about some other kind of file.
    EXPECT_EQ(LoadWord(file, 88), 24u);
    EXPECT_EQ(ReadDdsFrom(file, static_cast<uint32_t>(file.size())), nullptr);
    EXPECT_EQ(CountLeftOvers(), before);
}

TEST_F(DriverDdsFileTest, TheSearchPathIsTriedFolderByFolder) {
    StartOn();
    // A missing folder, one without the file, one whose file is cut short, then the one.
    TempFolder scratch("korvel-dds");
    const std::string broken = scratch.Root().string() + "/";
    const std::vector<uint8_t> good = ReadFileBytes(kDdsFolder + "dxt5.dds");
    // Ensures the cut at 150 bytes shortens the file. It leaves the 128-byte header and 22 bytes
    // of blocks, where a 16 x 8 DXT5 level needs 128, so the description reads well and the data
    // runs out.
    ASSERT_GE(good.size(), 150u);
    WriteFileBytes(broken + "dxt5.dds", std::vector<uint8_t>(good.begin(), good.begin() + 150));
    const std::string path = "no-such-folder/;" + std::string(KORVEL_SOURCE_DIR) + "/tests/data/;" +
                             broken + ";" + kDdsFolder;
    ASSERT_NE(ImageSetPath(path.c_str()), nullptr);
    Texture* texture = DriverReadDdsFile("dxt5", nullptr);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->raster->width, 16);
    TextureDestroy(texture);
    // The attempts that failed in the earlier folders must not leave an error behind once a later
    // folder has delivered the texture.
    EXPECT_EQ(DriverTakeError().code, ErrorNone);

    EXPECT_EQ(DriverReadDdsFile("missing", nullptr), nullptr);
    EXPECT_EQ(DriverReadDdsFile(nullptr, nullptr), nullptr);
    EXPECT_EQ(DriverTakeError().code, ErrorInvalidArgument);
    // File names hold 255 characters: a name too long on its own is refused, and a
    // folder that makes it too long is passed over.
    const std::string tooLong(252, 'x');
    EXPECT_EQ(DriverReadDdsFile(tooLong.c_str(), nullptr), nullptr);
    const auto folderOf = [](size_t length) {
        std::string folder = kDdsFolder;
        // Each "./" lengthens the path without changing the folder it names, and one extra slash
        // makes up an odd difference. From 100 characters, 247 takes 73 repeats and a slash, 248
        // takes 74 repeats. A folder already longer than asked is returned as it is, which the
        // assertion on the size catches.
        while (folder.size() + 2 <= length)
            folder += "./";
        if (folder.size() < length)
            folder += "/";
        return folder;
    };
    // These lie on either side of the limit: 247 + 8 = 255 still opens, while 248 + 8 = 256 is
    // passed over.
    for (size_t length : {size_t{247}, size_t{248}}) {
        const std::string folder = folderOf(length);
        ASSERT_EQ(folder.size(), length);
        ASSERT_NE(ImageSetPath(folder.c_str()), nullptr);
        texture = DriverReadDdsFile("dxt5", nullptr);  // folder + "dxt5.dds": length + 8
        EXPECT_EQ(texture != nullptr, length + 8 <= 255) << length;
        if (texture != nullptr)
            TextureDestroy(texture);
    }
}

// --- The compressed-format match ------------------------------------------------------

struct MatchCase {
    uint32_t fourCC;
    uint32_t code;  // 0: none
};

// Only the FourCC flag and code are filled in, so the match has nothing else to go by. A null
// result is compared as code 0, and the engine must already be running with the display under
// test.
void ExpectMatches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.fourCC);
        DDSURFACEDESC2 description{};
        description.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        description.ddpfPixelFormat.dwFourCC = c.fourCC;
        const DriverTextureFormat* matched = DriverMatchCompressedFormat(&description);
        EXPECT_EQ(matched != nullptr ? matched->code : 0, c.code);
    }
}

TEST_F(DriverDdsTest, CompressedFormatsMatchTheirAlphaBits) {
    Start();
    // One alpha bit goes to 1555, four to 4444 and eight to 8888. An unknown code is treated like
    // DXT1, while a FourCC of zero matches nothing.
    ExpectMatches({{FOURCC_DXT1, RasterFormat1555},
                   {FOURCC_DXT2, RasterFormat4444},
                   {FOURCC_DXT3, RasterFormat4444},
                   {FOURCC_DXT4, RasterFormat8888},
                   {FOURCC_DXT5, RasterFormat8888},
                   {MakeFourCC('A', 'B', 'C', 'D'), RasterFormat1555},
                   {0, 0}});
    EXPECT_EQ(DriverMatchCompressedFormat(nullptr), nullptr);
}

TEST_F(DriverDdsTest, WithoutTheWantedAlphaTheMostAlphaWinsAndTheFirstOfEquals) {
    DisplayConfig display = DisplayDefaultConfig();
    // Listed newest first: 555 before 565, 4444 before 1555.
    display.drivers[0].devices[0].textureFormats = {
        PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0),
        PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0),
        PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000),
        PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000), PixelFormatPalette(8)};
    Start(&display);
    // DXT5 wants eight alpha bits but no 8888 is on offer, so it gets the four bits of 4444 ahead
    // of the single bit of 1555.
    ExpectMatches({{FOURCC_DXT1, RasterFormat1555}, {FOURCC_DXT5, RasterFormat4444}});
    // The first engine has to go before the changed format list can take effect; TearDown then
    // shuts down the second.
    DriverEngineShutDown();

    display.drivers[0].devices[0].textureFormats = {PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0),
                                                    PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0),
                                                    PixelFormatPalette(8)};
    Start(&display);
    // Neither 16-bit format has alpha, so they tie and the one listed later by the display wins.
    // The palette format has no alpha either but is not chosen.
    ExpectMatches({{FOURCC_DXT1, RasterFormat555}, {FOURCC_DXT3, RasterFormat555}});
}

// --- Hostile blocks -------------------------------------------------------------------

// Valid blocks to corrupt: 16 x 8 565 with 5 levels, 8 x 4 palettised with 256 entries,
// 8 x 8 DXT1 with 4 levels.
std::vector<uint8_t> Plain565Block() {
    std::vector<std::vector<uint8_t>> levels;
    for (uint32_t level = 0; level < 5; ++level)
        levels.push_back(PatternBytes(
            DdsLevelBytes(DdsLevelSide(16, level), DdsLevelSide(8, level), 16), level));
    return DdsBlock(DdsRgbDescription(16, 8, 5, 16, 0xF800, 0x07E0, 0x001F, 0), levels);
}
std::vector<uint8_t> PalettisedBlock() {
    std::vector<uint8_t> palette = {DDPCAPS_8BIT | DDPCAPS_ALLOW256, 0, 0, 0};
    const std::vector<uint8_t> entries = PatternBytes(1024, 3);
    palette.insert(palette.end(), entries.begin(), entries.end());
    // The 8 x 4 level takes 32 bytes, which puts the palette's flags word at 128 + 32. The
    // corrupted descriptions address it there, so changing these sides means changing those
    // offsets.
    return DdsBlock(DdsRgbDescription(8, 4, 1, 8, 0, 0, 0, 0), {PatternBytes(32, 5), palette});
}
std::vector<uint8_t> Dxt1Block() {
    std::vector<std::vector<uint8_t>> levels;
    // Level 0 takes four blocks of 8 bytes and each of the three smaller levels takes one, 56
    // bytes in all after the header.
    for (uint32_t level = 0; level < 4; ++level)
        levels.push_back(
            DxtLevel(FOURCC_DXT1, DdsLevelSide(8, level), DdsLevelSide(8, level), level));
    return DdsBlock(DdsDxtDescription(8, 8, 4, FOURCC_DXT1), levels);
}

TEST_F(DriverDdsTest, CorruptedDescriptionsAreRefusedLeavingNothing) {
    Start();
    enum Base { Plain, Palettised, Dxt1 };
    // Each case overwrites one 32-bit word of an otherwise valid block, so the refusal can be
    // traced to that word.
    struct Case {
        const char* what;
        Base base;
        size_t at;  // offset in the block
        uint32_t value;
    };
    constexpr uint32_t kRgb = DDPF_RGB;
    // The words touched are height at 12, width at 16, linear size at 20, level count at 28, pixel
    // format flags at 80, FourCC at 84, bit count at 88, first colour mask at 92 and caps at 108.
    // A 16 x 8 block allows five levels, so 6 is the first wrong count. The 8 x 8 DXT1 level is 4
    // blocks of 8 bytes, so 33 and 24 miss its linear size of 32.
    const Case cases[] = {
        {"another magic", Plain, 0, 0x21534444},
        {"width 0", Plain, 16, 0},
        {"height 0", Plain, 12, 0},
        {"width beyond the device's largest texture", Plain, 16, 4096},
        {"height of 2^31", Plain, 12, 0x80000000u},
        {"no levels", Plain, 28, 0},
        {"a level more than the sides allow", Plain, 28, 6},
        {"a thousand levels", Plain, 28, 1000},
        {"levels without mip-map caps", Plain, 108, kCapsTexture},
        {"12 bits", Plain, 88, 12},
        {"0 bits", Plain, 88, 0},
        {"64 bits", Plain, 88, 64},
        {"-1 bits", Plain, 88, 0xFFFFFFFFu},
        {"overlapping masks", Plain, 92, 0xFFFF},
        {"RGB flag on 8 bits", Palettised, 80, kRgb},
        {"palette flag on 16 bits", Plain, 80, DDPF_PALETTEINDEXED8},
        {"a primary surface", Plain, 108, DDSCAPS_PRIMARYSURFACE},
        {"a back buffer", Plain, 108, DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX},
        {"a z buffer", Plain, 108, DDSCAPS_ZBUFFER},
        {"a palette of 4 and 8 bits", Palettised, 128 + 32, DDPCAPS_4BIT | DDPCAPS_8BIT},
        {"a palette of 16 entries", Palettised, 128 + 32, DDPCAPS_4BIT},
        {"no palette size", Palettised, 128 + 32, 0},
        {"another FourCC", Dxt1, 84, MakeFourCC('D', 'X', 'T', '6')},
        {"a FourCC without its flag", Dxt1, 80, 0},
        {"a linear size too large", Dxt1, 20, 8 * 4 + 1},
        {"a linear size too small", Dxt1, 20, 8 * 4 - 8},
        {"no linear size", Dxt1, 20, 0},
        {"levels without mip-map caps (DXT)", Dxt1, 108, kCapsTexture},
    };
    const LeftOvers before = CountLeftOvers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.base == Plain        ? Plain565Block()
                                     : c.base == Palettised ? PalettisedBlock()
                                                            : Dxt1Block();
        // The unchanged block reads.
        Raster* good = ReadDdsFrom(bytes, static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(good, nullptr);
        RasterDestroy(good);
        StoreWord(&bytes, c.at, c.value);
        // Read once as a chunk of known length and once as a file, so that the refusal cannot
        // depend on the length check alone.
        for (uint32_t expected : {static_cast<uint32_t>(bytes.size()), 0u}) {
            EXPECT_EQ(ReadDdsFrom(bytes, expected), nullptr) << "expected length " << expected;
            DriverTakeError();
            EXPECT_EQ(CountLeftOvers(), before);
        }
    }
}

TEST_F(DriverDdsTest, BlocksLongerThanTheirChunkOrStreamAreRefused) {
    Start();
    const LeftOvers before = CountLeftOvers();
    for (const std::vector<uint8_t>& block : {Plain565Block(), PalettisedBlock(), Dxt1Block()}) {
        const auto size = static_cast<uint32_t>(block.size());
        // A chunk one byte short, or shorter than a header: nothing read past it.
        for (uint32_t expected : {size - 1, 127u, 1u}) {
            uint64_t remaining = 0;
            EXPECT_EQ(ReadDdsFrom(block, expected, &remaining), nullptr) << expected;
            // A length too short for the header is refused before anything is read, so the whole
            // block remains. With size - 1 the header is consumed and the refusal comes before any
            // level data, so all but the header remains.
            if (expected < DdsHeaderBytes) {
                EXPECT_EQ(remaining, block.size());
            } else {
                EXPECT_EQ(remaining, block.size() - DdsHeaderBytes);
            }
        }
        // Every truncation, read as a chunk that claims the whole block and as a file.
        for (uint32_t length = 0; length < size; ++length) {
            const std::vector<uint8_t> prefix(block.begin(), block.begin() + length);
            ASSERT_EQ(ReadDdsFrom(prefix, size), nullptr) << length;
            ASSERT_EQ(ReadDdsFrom(prefix, 0), nullptr) << length;
            DriverTakeError();
            ASSERT_EQ(CountLeftOvers(), before) << length;
        }
        // A chunk longer than the block: the rest is skipped.
        std::vector<uint8_t> longer = block;
        longer.resize(block.size() + 9, 0xCC);
        // Starts at 1 so that the 0 expected below must have been written by the read. The nine
        // padding bytes belong to the chunk and have to be consumed with it.
        uint64_t remaining = 1;
        Raster* raster = ReadDdsFrom(longer, size + 9, &remaining);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(remaining, 0u);
        RasterDestroy(raster);
        EXPECT_EQ(CountLeftOvers(), before);
    }
}

TEST_F(DriverDdsTest, EveryTruncationOfADictionaryFailsCleanly) {
    Start();
    TextureDictionary* dictionary = TextureDictionaryCreate();
    // The two textures take different paths through the reader: one has mip-map levels and no
    // palette, the other has a single 5 x 3 level and a palette.
    const uint32_t formats[] = {RasterFormat565 | RasterFormatMipmap,
                                RasterFormatPal4 | RasterFormat888};
    for (int i = 0; i < 2; ++i) {
        Raster* raster =
            RasterCreate(i == 0 ? 8 : 5, i == 0 ? 4 : 3, 0, RasterTypeTexture | formats[i]);
        ASSERT_NE(raster, nullptr);
        FillRaster(raster, RasterLevelCount(raster), 11 + i);
        Texture* texture = TextureCreate(raster);
        TextureSetName(texture, i == 0 ? "a" : "b");
        TextureDictionaryAddTexture(dictionary, texture);
    }
    const std::vector<uint8_t> body = DictionaryBody(dictionary);
    // Counted while the original dictionary is still alive, so its textures are part of the
    // baseline.
    const LeftOvers before = CountLeftOvers();
    for (size_t length = 0; length < body.size(); ++length) {
        TextureDictionary* read =
            ReadDictionaryFrom(std::vector<uint8_t>(body.begin(), body.begin() + length));
        EXPECT_EQ(read, nullptr) << length;
        // Should a truncated dictionary be read after all, it is destroyed so that the count below
        // still reports leaks alone.
        if (read != nullptr)
            TextureDictionaryDestroy(read);
        DriverTakeError();
        ASSERT_EQ(CountLeftOvers(), before) << length;
    }
    // The complete body must still read; otherwise the loop above would pass for a reader that
    // refuses everything.
    TextureDictionary* whole = ReadDictionaryFrom(body);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(DictionaryContents(whole).size(), 2u);
    TextureDictionaryDestroy(whole);
    EXPECT_EQ(CountLeftOvers(), before);
}

TEST_F(DriverDdsTest, FailingAllocationsLeaveNothingBehind) {
    Start();
    const std::vector<uint8_t> blocks[] = {Plain565Block(), PalettisedBlock(), Dxt1Block()};
    const LeftOvers before = CountLeftOvers();
    CountingMemory* memory = CountingMemoryGet();
    for (const std::vector<uint8_t>& block : blocks) {
        bool read = false;
        // Allows one more allocation each round until the read succeeds, so the failure moves
        // through the read step by step. The limit of 64 ends the loop if it never succeeds, and
        // the check after it then fails.
        for (int64_t allowed = 0; !read && allowed < 64; ++allowed) {
            SCOPED_TRACE(allowed);
            // The memory stream's own copy first, then the read with `allowed` allocations.
            Raster* raster = nullptr;
            ReadFromBytes(block, [&](Stream* stream) {
                // The limit is relative to the allocations made so far, so with allowed = 0 the
                // next one is the first to fail. It is lifted again inside the callback, so that
                // closing the stream and the checks that follow run with normal memory.
                memory->failAfter = memory->allocations + allowed;
                raster = DriverReadDds(stream, static_cast<uint32_t>(block.size()));
                memory->failAfter = -1;
            });
            DriverTakeError();
            // Success ends the sweep, but the raster is still destroyed and counted in that last
            // round, so a complete read is checked for leftovers too.
            read = raster != nullptr;
            if (raster != nullptr)
                RasterDestroy(raster);
            ASSERT_EQ(CountLeftOvers(), before);
        }
        EXPECT_TRUE(read);
    }
}

}  // namespace
