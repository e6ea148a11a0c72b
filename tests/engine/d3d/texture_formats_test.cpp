// Texture format discovery, the format for an image, and the colour-key validation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/textures.h"
#include "engine/d3d/texture_choice.h"
#include "engine/d3d/texture_formats.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Checks how the driver names pixel formats, which texture format it picks for each image depth
// and alpha class, and how far colour keys may drift per channel width. Starting the engine on a
// described display fills driverGlobals with the list of formats, the slots and the table of
// choices, and may raise the key thresholds; the tests read those directly. The later tests build
// images, classify their alpha and ask for a raster format that fits the device limits. Mipmapping
// settings and key thresholds outlive a single engine run, so tests that change them put them
// back.
const DDPIXELFORMAT kR5G6B5 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
// Shares its colour masks with kA1R5G5B5. Only the alpha mask tells the two apart, so
// classification has to look at it.
const DDPIXELFORMAT kX1R5G5B5 = PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0);
const DDPIXELFORMAT kA1R5G5B5 = PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const DDPIXELFORMAT kA4R4G4B4 = PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
// The colour masks of kA4R4G4B4 without alpha. It has no code of its own and classifies as
// RasterFormatOther16.
const DDPIXELFORMAT kX4R4G4B4 = PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0);
const DDPIXELFORMAT kA8R8G8B8 = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);

TEST(DriverClassifyPixelFormat, LayoutsByBitCountAndMasks) {
    struct Case {
        DDPIXELFORMAT format;
        uint32_t code;
    };
    // A bit count with unknown masks falls to the Other code of its size: the 24-bit entry with
    // 6-bit channels gives RasterFormatOther24, and 32 bits without alpha gives
    // RasterFormatOther32. Palettised formats combine an index size with the layout of the palette
    // entries. A FourCC is returned unchanged, and a bit count outside these, such as 12, gives 0.
    const Case cases[] = {
        {kR5G6B5, RasterFormat565},
        {kX1R5G5B5, RasterFormat555},
        {kA1R5G5B5, RasterFormat1555},
        {kA4R4G4B4, RasterFormat4444},
        {kX4R4G4B4, RasterFormatOther16},
        {PixelFormatZ(16), RasterFormatOther16},
        {PixelFormatRgb(24, 0xFF0000, 0xFF00, 0xFF, 0), RasterFormat888},
        {PixelFormatRgb(24, 0x3F000, 0xFC0, 0x3F, 0), RasterFormatOther24},
        {kA8R8G8B8, RasterFormat8888},
        {PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0), RasterFormatOther32},
        {PixelFormatPalette(4), RasterFormatPal4 | RasterFormat888},
        {PixelFormatPalette(8), RasterFormatPal8 | RasterFormat888},
        {PixelFormatFourCC(FOURCC_DXT1), FOURCC_DXT1},
        {PixelFormatRgb(12, 0xF00, 0xF0, 0xF, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DriverClassifyPixelFormat(&c.format), c.code);
    }
    // 4 and 8 bits count as palettised whatever the flags say.
    DDPIXELFORMAT eight = PixelFormatRgb(8, 0xE0, 0x1C, 0x03, 0);
    // The masks describe a 3-3-2 colour layout, yet the bit count alone decides.
    EXPECT_EQ(DriverClassifyPixelFormat(&eight), RasterFormatPal8 | RasterFormat888);
}

class DriverTextureFormatsTest : public ::testing::Test {
  protected:
    void TearDown() override { DriverEngineShutDown(); }

    // Starts on the default display offering these formats with these caps changes.
    static bool StartWith(const std::vector<DDPIXELFORMAT>& formats, DWORD blendCaps,
                          DWORD clearTextureCaps) {
        // The blend caps are replaced outright, while the texture caps only lose the given bits.
        // Passing 0 for clearTextureCaps therefore keeps all the default texture caps.
        DisplayConfig display = DisplayDefaultConfig();
        DisplayDeviceConfig& device = display.drivers[0].devices[0];
        device.textureFormats = formats;
        device.software.dpcTriCaps.dwTextureBlendCaps = blendCaps;
        device.software.dpcTriCaps.dwTextureCaps &= ~clearTextureCaps;
        return DriverEngineStart({&display});
    }
    // Alpha classes count from 1 and the table columns from 0, hence the subtraction. An unfilled
    // cell gives 0, which matches none of the codes the tests expect.
    static uint32_t Chosen(DriverDepthRow row, TextureAlphaClass alphaClass) {
        const DriverTextureFormat* format = driverGlobals.formatTable.chosen[row][alphaClass - 1];
        return format != nullptr ? format->code : 0;
    }
};

TEST_F(DriverTextureFormatsTest, DefaultDisplayTable) {
    ASSERT_TRUE(DriverEngineStart());
    const DriverTextureFormatTable& table = driverGlobals.formatTable;
    ASSERT_NE(table.default16, nullptr);
    EXPECT_EQ(table.default16->code, RasterFormat565);
    ASSERT_NE(table.preferred8888, nullptr);
    EXPECT_EQ(table.preferred888, nullptr);
    // A 32-bit format is offered too, but all three classes of the 32-bit row settle on 16-bit
    // formats.
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOpaque), RasterFormat565);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOneBit), RasterFormat1555);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaReal), RasterFormat4444);
    // Alpha palettes: the palettised rows take their own formats.
    EXPECT_EQ(Chosen(DriverRowDepth4, TextureAlphaOpaque), RasterFormatPal4 | RasterFormat888);
    EXPECT_EQ(Chosen(DriverRowDepth4, TextureAlphaOneBit), RasterFormatPal4 | RasterFormat8888);
    EXPECT_EQ(Chosen(DriverRowDepth4, TextureAlphaReal), RasterFormatPal4 | RasterFormat8888);
    EXPECT_EQ(Chosen(DriverRowDepth8, TextureAlphaOpaque), RasterFormatPal8 | RasterFormat888);
    EXPECT_EQ(Chosen(DriverRowDepth8, TextureAlphaReal), RasterFormatPal8 | RasterFormat8888);
    // Seven formats offered plus the two alpha-palette copies, newest first.
    int32_t count = 0;
    for (const DriverTextureFormat* f = driverGlobals.textureFormats; f != nullptr; f = f->next)
        ++count;
    EXPECT_EQ(count, 9);
    // The copies with alpha palettes are added after the offered formats, so the 8-bit copy, made
    // last, heads the list.
    EXPECT_EQ(driverGlobals.textureFormats->code, RasterFormatPal8 | RasterFormat8888);
    // Palette caps and colour-key flags of the templates.
    const DriverTextureFormat* pal8 = driverGlobals.formatSlots[DriverSlotPal8];
    EXPECT_EQ(pal8->paletteCaps, DDPCAPS_8BIT | DDPCAPS_ALLOW256);
    EXPECT_EQ(driverGlobals.formatSlots[DriverSlotPal4Alpha]->paletteCaps,
              DDPCAPS_4BIT | DDPCAPS_ALPHA);
    // The colour-key flag is set on the 565 template but not on the palettised or 1555 ones, which
    // the next checks confirm.
    EXPECT_EQ(pal8->surfaceTemplate.dwFlags & DDSD_CKSRCBLT, 0u);
    EXPECT_NE(driverGlobals.formatSlots[DriverSlot565]->surfaceTemplate.dwFlags & DDSD_CKSRCBLT,
              0u);
    EXPECT_EQ(driverGlobals.formatSlots[DriverSlot1555]->surfaceTemplate.dwFlags & DDSD_CKSRCBLT,
              0u);
    // The templates of the display's rasters.
    EXPECT_EQ(driverGlobals.cameraFormatCode, RasterFormatOther32);
    // A z format has no colour layout to recognise, so its 16 bits give the Other code, as in the
    // classification test.
    EXPECT_EQ(driverGlobals.zBufferFormatCode, RasterFormatOther16);
    EXPECT_NE(driverGlobals.normalTemplate.dwFlags & DDSD_CKSRCBLT, 0u);
}

TEST_F(DriverTextureFormatsTest, NoAlphaPaletteFormatsWithoutTheAlphaPaletteCaps) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].software.dpcTriCaps.dwTextureCaps &=
        ~D3DPTEXTURECAPS_ALPHAPALETTE;
    ASSERT_TRUE(DriverEngineStart({&display}));
    // The alpha slots stay null while the plain palette slots are still filled, so code that reads
    // an alpha slot must allow for null.
    EXPECT_EQ(driverGlobals.formatSlots[DriverSlotPal4Alpha], nullptr);
    EXPECT_EQ(driverGlobals.formatSlots[DriverSlotPal8Alpha], nullptr);
    ASSERT_NE(driverGlobals.formatSlots[DriverSlotPal4], nullptr);
    ASSERT_NE(driverGlobals.formatSlots[DriverSlotPal8], nullptr);
    // Only the seven offered formats are listed; none has an alpha palette.
    int32_t count = 0;
    for (const DriverTextureFormat* f = driverGlobals.textureFormats; f != nullptr; f = f->next) {
        ++count;
        EXPECT_EQ(f->paletteCaps & DDPCAPS_ALPHA, 0u) << "code " << f->code;
        EXPECT_NE(f->code, RasterFormatPal4 | RasterFormat8888);
        EXPECT_NE(f->code, RasterFormatPal8 | RasterFormat8888);
    }
    EXPECT_EQ(count, 7);
    // Palettised images with alpha then go to a format that has alpha of its own.
    for (DriverDepthRow row : {DriverRowDepth4, DriverRowDepth8}) {
        for (TextureAlphaClass c : {TextureAlphaOneBit, TextureAlphaReal}) {
            const uint32_t code = Chosen(row, c);
            // Tests both palette bits at once, so the check holds whichever format with alpha was
            // chosen.
            EXPECT_EQ(code & (RasterFormatPal4 | RasterFormatPal8), 0u) << row << " " << c;
        }
    }
}

TEST_F(DriverTextureFormatsTest, ModulateAlphaPicksOneBitAndAlphaFormats) {
    // The modulate-alpha blend is what lets textures with real alpha use 4444. The tests below
    // pass 0 here and get other choices.
    ASSERT_TRUE(StartWith({kR5G6B5, kA1R5G5B5, kA4R4G4B4}, D3DPTBLENDCAPS_MODULATEALPHA, 0));
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOpaque), RasterFormat565);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOneBit), RasterFormat1555);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaReal), RasterFormat4444);
    // Without palettised formats the rows copy the 32-bit one.
    EXPECT_EQ(Chosen(DriverRowDepth8, TextureAlphaReal), RasterFormat4444);
    EXPECT_EQ(Chosen(DriverRowDepth4, TextureAlphaOpaque), RasterFormat565);
}

TEST_F(DriverTextureFormatsTest, OnlyR5G6B5GivesItForEveryClass) {
    // The value is the set of caps that StartWith removes, so the pass with 0 is the one that
    // keeps colour keying, as the trace text says.
    for (const DWORD keying : {0u, static_cast<DWORD>(D3DPTEXTURECAPS_TRANSPARENCY)}) {
        SCOPED_TRACE(keying != 0 ? "without colour keying" : "with colour keying");
        ASSERT_TRUE(StartWith({kR5G6B5}, 0, keying));
        for (TextureAlphaClass c : {TextureAlphaOpaque, TextureAlphaOneBit, TextureAlphaReal})
            EXPECT_EQ(Chosen(DriverRowDepth32, c), RasterFormat565);
        // Each pass starts its own engine, and TearDown would only close the last one.
        DriverEngineShutDown();
    }
}

TEST_F(DriverTextureFormatsTest, KeyingWithoutModulateAlphaFallsToTheKeyedFormats) {
    ASSERT_TRUE(StartWith({kX1R5G5B5, kA4R4G4B4}, 0, 0));
    EXPECT_EQ(driverGlobals.formatTable.default16->code, RasterFormat555);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOpaque), RasterFormat555);
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaOneBit), RasterFormat555);
    // 4444 is on offer, but without the modulate-alpha blend its alpha cannot be used, so even
    // images with real alpha fall back to the keyed 555 format.
    EXPECT_EQ(Chosen(DriverRowDepth32, TextureAlphaReal), RasterFormat555);
}

TEST_F(DriverTextureFormatsTest, OnlyA8R8G8B8FailsTheStart) {
    DisplayConfig display = DisplayDefaultConfig();
    // The first start uses the default formats and succeeds. After the stop the engine is still
    // open, so the second start fails on the formats alone and not on opening the display.
    ASSERT_TRUE(DriverEngineStart());
    ASSERT_EQ(EngineStop(), 1);
    // Drops any error left from the first run, so the record read later belongs to the failed
    // start.
    DriverTakeError();
    // The same started engine, now offering one format (formats are learnt at start).
    display.drivers[0].devices[0].textureFormats = {kA8R8G8B8};
    DisplaySetConfig(display);
    EXPECT_EQ(EngineStart(), 0);
    const ErrorRecord error = DriverTakeError();
    EXPECT_EQ(error.code, CoreErrorDeviceFailed);
    EXPECT_EQ(DriverLastErrorText(), "Unable to find any suitable texture formats");
    // A failed start has to undo its own work: no platform object stays alive and the free list of
    // format records is gone.
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    EXPECT_EQ(driverGlobals.textureFormatFreeList, nullptr);
}

TEST_F(DriverTextureFormatsTest, LuminanceAndFourCCFormatsStayOutOfTheSlots) {
    DDPIXELFORMAT luminance = PixelFormatRgb(8, 0xFF, 0, 0, 0);
    // By bit count alone this would pass for an 8-bit palettised format. The flag has to be
    // noticed before classification, or the format would fill the palette slot.
    luminance.dwFlags = DDPF_LUMINANCE;
    ASSERT_TRUE(StartWith({kR5G6B5, luminance, PixelFormatFourCC(FOURCC_DXT1)},
                          D3DPTBLENDCAPS_MODULATEALPHA, 0));
    EXPECT_NE(DriverFindTextureFormat(FOURCC_DXT1), nullptr);
    EXPECT_EQ(DriverFindTextureFormat(RasterFormatPal8 | RasterFormat888), nullptr);
    int32_t count = 0;
    for (const DriverTextureFormat* f = driverGlobals.textureFormats; f != nullptr; f = f->next)
        ++count;
    // 565 and DXT1. The luminance format is not listed at all, while the FourCC one is listed and
    // can be found by its code but takes no slot. With no palettised format there are no
    // alpha-palette copies either.
    EXPECT_EQ(count, 2);
}

// The thresholds last from load on: a test that raises them puts them back.
class DriverKeyValidationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copies the whole set before resetting it to the initial values, so each test starts from
        // known thresholds whatever ran earlier in the process.
        saved_ = driverGlobals.keyThresholds;
        driverGlobals.keyThresholds = DriverGlobalsInitial().keyThresholds;
    }
    void TearDown() override {
        // The engine goes down before the saved thresholds return, so nothing it does can change
        // them afterwards.
        DriverEngineShutDown();
        driverGlobals.keyThresholds = saved_;
    }
    // Compares every entry of a table indexed by channel bit count. One entry, except, must hold
    // there instead; -1 matches no index, so then all entries must equal value.
    static void ExpectAll(const uint32_t* table, uint32_t value, int32_t except, uint32_t there) {
        for (int32_t bits = 0; bits < DriverThresholdEntries; ++bits)
            EXPECT_EQ(table[bits], bits == except ? there : value) << "bit count " << bits;
    }

  private:
    DriverKeyThresholds saved_;
};

TEST_F(DriverKeyValidationTest, DefaultDisplayKeepsTheThresholdsAt8) {
    ASSERT_TRUE(DriverEngineStart());
    // Validation works by drawing. Without this check, thresholds still at 8 could also mean that
    // it never ran.
    EXPECT_GT(InstrumentCallCount(PlatformCall::DeviceDrawPrimitive), 0u);
    ExpectAll(driverGlobals.keyThresholds.red, 8, -1, 8);
    ExpectAll(driverGlobals.keyThresholds.green, 8, -1, 8);
    ExpectAll(driverGlobals.keyThresholds.blue, 8, -1, 8);
}

TEST_F(DriverKeyValidationTest, X4R4G4B4RaisesThe4BitEntriesTo16) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].textureFormats.push_back(kX4R4G4B4);
    ASSERT_TRUE(DriverEngineStart({&display}));
    // Index 4 is the channel width in bits. Only that entry rises to 16, in all three colours, and
    // the other widths keep 8.
    ExpectAll(driverGlobals.keyThresholds.red, 8, 4, 16);
    ExpectAll(driverGlobals.keyThresholds.green, 8, 4, 16);
    ExpectAll(driverGlobals.keyThresholds.blue, 8, 4, 16);
}

TEST_F(DriverKeyValidationTest, NoValidationWithoutColourKeying) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].textureFormats.push_back(kX4R4G4B4);
    display.drivers[0].devices[0].software.dpcTriCaps.dwTextureCaps &=
        ~D3DPTEXTURECAPS_TRANSPARENCY;
    ASSERT_TRUE(DriverEngineStart({&display}));
    // The same added format raised the thresholds in the test above. Without colour keying nothing
    // is drawn, so nothing is measured or raised.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DeviceDrawPrimitive), 0u);
    ExpectAll(driverGlobals.keyThresholds.red, 8, -1, 8);
}

TEST_F(DriverKeyValidationTest, RecordOnlyRaisesTheEntriesOfTheLayoutsBitCounts) {
    driverGlobals.channelLayout.redBits = 5;
    driverGlobals.channelLayout.greenBits = 6;
    driverGlobals.channelLayout.blueBits = 5;
    // The arguments are red, green and blue. Red 12 and blue 20 exceed the initial 8 and are
    // stored at entry 5 of their own tables; green 3 is below 8, so entry 6 of the green table
    // stays.
    DriverRecordKeyThresholds(12, 3, 20);
    EXPECT_EQ(driverGlobals.keyThresholds.red[5], 12u);
    EXPECT_EQ(driverGlobals.keyThresholds.green[6], 8u);
    EXPECT_EQ(driverGlobals.keyThresholds.blue[5], 20u);
    // 10 is below the stored 12 and 9 below the stored 20, so neither entry changes. An entry
    // keeps the largest value recorded for it.
    DriverRecordKeyThresholds(10, 3, 9);
    EXPECT_EQ(driverGlobals.keyThresholds.red[5], 12u) << "never lowered";
    EXPECT_EQ(driverGlobals.keyThresholds.blue[5], 20u);
}

// Images for the format choice.
struct TestImage {
    // Owned by this object and destroyed with it. A TestImage must not be copied, since both
    // copies would destroy the same image.
    Image* image;
    explicit TestImage(int32_t width, int32_t height, int32_t depth) {
        image = ImageCreate(width, height, depth);
        ImageAllocatePixels(image);
    }
    ~TestImage() { ImageDestroy(image); }
    // Stride counts bytes and a pixel takes four, with alpha last. Pixel (2, 1) therefore has its
    // alpha at stride + 11.
    void SetAlpha32(int32_t x, int32_t y, uint8_t alpha) {
        image->pixels[y * image->stride + 4 * x + 3] = alpha;
    }
    // Writes alpha bytes only and leaves the colour bytes as the allocation made them, since only
    // alpha matters to the classification.
    void Fill32(uint8_t alpha) {
        for (int32_t y = 0; y < image->height; ++y) {
            for (int32_t x = 0; x < image->width; ++x)
                SetAlpha32(x, y, alpha);
        }
    }
    // A palette entry takes four bytes with alpha last, as a 32-bit pixel does. Depth 4 has 16
    // entries; any other depth is treated as 256.
    void PaletteAlphas(uint8_t alpha) {
        const int32_t entries = image->depth == 4 ? 16 : 256;
        for (int32_t i = 0; i < entries; ++i)
            image->palette[4 * i + 3] = alpha;
    }
};

TEST_F(DriverTextureFormatsTest, ImageAlphaClasses) {
    ASSERT_TRUE(DriverEngineStart());
    {
        TestImage eight(4, 4, 8);
        eight.PaletteAlphas(255);
        eight.image->palette[4 * 7 + 3] = 240;
        // Sets four pixels to index 7. Every other palette entry has alpha 255, so whatever the
        // remaining pixels hold, only entry 7 can change the class.
        std::memset(eight.image->pixels, 7, 4);
        // The edges for a palette entry: 240 still counts as opaque, 239 is real alpha, and 15 is
        // low enough to count as fully transparent, which one bit can express.
        EXPECT_EQ(DriverClassifyImageAlpha(eight.image), TextureAlphaOpaque);
        eight.image->palette[4 * 7 + 3] = 239;
        EXPECT_EQ(DriverClassifyImageAlpha(eight.image), TextureAlphaReal);
        eight.image->palette[4 * 7 + 3] = 15;
        EXPECT_EQ(DriverClassifyImageAlpha(eight.image), TextureAlphaOneBit);
        // An alpha palette entry that no pixel uses does not count.
        std::memset(eight.image->pixels, 3, 4);
        EXPECT_EQ(DriverClassifyImageAlpha(eight.image), TextureAlphaOpaque);
    }
    {
        TestImage full(3, 3, 32);
        full.Fill32(255);
        EXPECT_EQ(DriverClassifyImageAlpha(full.image), TextureAlphaOpaque);
        // One pixel in the far corner is enough, so the scan must reach the last row and column.
        // 250 is real alpha here, although a palette entry of 240 still passes as opaque.
        full.SetAlpha32(2, 2, 250);
        EXPECT_EQ(DriverClassifyImageAlpha(full.image), TextureAlphaReal);
        full.SetAlpha32(2, 2, 0);
        // Both 0 and 15 count as transparent and the other pixels are 255, so one bit of alpha is
        // enough and 1555 is chosen.
        full.SetAlpha32(0, 1, 15);
        EXPECT_EQ(DriverClassifyImageAlpha(full.image), TextureAlphaOneBit);
        EXPECT_EQ(DriverChooseTextureFormat(full.image), RasterFormat1555);
    }
    {
        TestImage four(5, 1, 4);
        four.PaletteAlphas(255);
        // The last pixel is 0xF2 and its low nibble is 2, so this is the entry it uses. Read as a
        // whole byte, 242 would lie beyond the 16 entries.
        four.image->palette[4 * 2 + 3] = 0;
        four.image->pixels[4] = 0xF2;  // one index per byte: only the low nibble counts
        EXPECT_EQ(DriverClassifyImageAlpha(four.image), TextureAlphaOneBit);
        EXPECT_EQ(DriverChooseTextureFormat(four.image), RasterFormatPal4 | RasterFormat8888);
    }
}

struct FormatQuery {
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t format;
    Image* result;
};
// The query starts zeroed, so fields that the call leaves alone read as 0. A null result means the
// request was refused.
FormatQuery Query(Image* image, uint32_t flags) {
    FormatQuery q{};
    q.result = ImageFindRasterFormat(image, flags, &q.width, &q.height, &q.depth, &q.format);
    return q;
}

TEST_F(DriverTextureFormatsTest, RasterFormatForAnImageFitsTheDevice) {
    DisplayConfig display = DisplayDefaultConfig();
    D3DDEVICEDESC& description = display.drivers[0].devices[0].software;
    description.dwMaxTextureWidth = 256;
    ASSERT_TRUE(DriverEngineStart({&display}));
    TestImage image(300, 100, 32);
    image.Fill32(255);

    // Mipmapping is a global setting, so it is set explicitly before the first query and cleared
    // again after the mipmap checks.
    TextureSetMipmappingAndAuto(0);
    FormatQuery q = Query(image.image, RasterTypeTexture | RasterFormatMipmap);
    ASSERT_NE(q.result, nullptr);
    // Cut to 256 wide, then powers of two (the device asks for them).
    EXPECT_EQ(q.width, 256);
    EXPECT_EQ(q.height, 64);
    EXPECT_EQ(q.depth, 0);
    // The mask keeps the layout and mipmap bits and drops the type in the low byte. A mipmap was
    // asked for, but with mipmapping off the bit is missing from the answer.
    EXPECT_EQ(q.format & 0xFF00, RasterFormat565);

    TextureSetMipmapping(1);
    TextureSetAutoMipmapping(1);
    q = Query(image.image, RasterTypeTexture);
    // Automatic mipmapping is reported even though the request did not ask for a mipmap. The
    // mipmap bit itself appears only when requested, as the next query shows.
    EXPECT_EQ(q.format & 0xFF00, RasterFormat565 | RasterFormatAutoMipmap);
    q = Query(image.image, RasterTypeTexture | RasterFormatMipmap);
    EXPECT_EQ(q.format & 0xFF00, RasterFormat565 | RasterFormatAutoMipmap | RasterFormatMipmap);
    TextureSetMipmappingAndAuto(0);

    // Types 0-2 leave the choice to the raster creation; others are refused.
    q = Query(image.image, RasterTypeCamera);
    ASSERT_NE(q.result, nullptr);
    // The 256 limit applies to textures. A camera raster keeps the image's full width of 300.
    EXPECT_EQ(q.width, 300);
    EXPECT_EQ(q.depth, 0);
    DriverTakeError();
    EXPECT_EQ(Query(image.image, 3).result, nullptr);
    // Any earlier error was taken just before the refused request, so this code comes from type 3.
    EXPECT_EQ(DriverTakeError().code, ErrorInvalidRasterFormat);
}

TEST_F(DriverTextureFormatsTest, SquareOnlyAndMinimumSizes) {
    DisplayConfig display = DisplayDefaultConfig();
    D3DDEVICEDESC& description = display.drivers[0].devices[0].software;
    description.dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    description.dwMinTextureWidth = 8;
    description.dwMinTextureHeight = 8;
    ASSERT_TRUE(DriverEngineStart({&display}));
    TestImage wide(300, 100, 32);
    wide.Fill32(255);
    FormatQuery q = Query(wide.image, RasterTypeTexture);
    // Powers of two give 256 x 64, and the square takes the smaller side, 64. The longer side is
    // cut to it instead of the shorter one being stretched.
    EXPECT_EQ(q.width, 64);
    EXPECT_EQ(q.height, 64);
    TestImage tiny(2, 3, 32);
    tiny.Fill32(255);
    q = Query(tiny.image, RasterTypeTexture);
    // 2 and 3 are below the minimum, so both sides are raised to 8.
    EXPECT_EQ(q.width, 8);
    EXPECT_EQ(q.height, 8);
}

TEST_F(DriverTextureFormatsTest, WithoutPowerOfTwoTheSizeStays) {
    DisplayConfig display = DisplayDefaultConfig();
    display.drivers[0].devices[0].software.dpcTriCaps.dwTextureCaps &= ~D3DPTEXTURECAPS_POW2;
    ASSERT_TRUE(DriverEngineStart({&display}));
    TestImage image(300, 100, 32);
    image.Fill32(255);
    TextureSetMipmappingAndAuto(0);
    FormatQuery q = Query(image.image, RasterTypeTexture);
    EXPECT_EQ(q.width, 300);
    EXPECT_EQ(q.height, 100);
    // A mip-mapped request still rounds down (only when mipmapping is on).
    TextureSetMipmapping(1);
    q = Query(image.image, RasterTypeTexture | RasterFormatMipmap);
    // 300 goes down to 256 and 100 to 64, although the device accepts other sizes.
    EXPECT_EQ(q.width, 256);
    EXPECT_EQ(q.height, 64);
    // TearDown only shuts the engine down, so the test itself has to clear the global mipmap
    // settings for those that follow.
    TextureSetMipmappingAndAuto(0);
}

}  // namespace
