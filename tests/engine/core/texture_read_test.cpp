// Reading textures from image files: masks, fitting to the device's size, and the mip
// paths (generated, palettised, one file per level) under different device answers.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/palette_quantizer.h"
#include "platform/directx/display.h"
#include "tests/engine/core/texture_fixture.h"

namespace {

// Runs texture reads end to end on a recording device: a test sets the device's answers, starts
// the engine, writes small picture files, reads them as textures and compares the raster's pixels
// with a function of x and y. BoxAverage shrinks that function for mip levels, and As565 brings it
// to what a 16-bit raster can hold. Device answers go in before Start, and mip switches before the
// read they affect. A read looks in the current dictionary by name first, so a test that needs a
// second real read of a name makes a fresh dictionary current.
constexpr DWORD kMipFilters = D3DPTFILTERCAPS_MIPNEAREST | D3DPTFILTERCAPS_MIPLINEAR |
                              D3DPTFILTERCAPS_LINEARMIPNEAREST | D3DPTFILTERCAPS_LINEARMIPLINEAR;

// The default generator, counted.
int32_t generations = 0;
// Hands both arguments to the default generator and returns its result, so a test that installs it
// still gets real levels and can tell from generations how often it was called.
Raster* CountingGenerator(Raster* raster, Image* image) {
    ++generations;
    return TextureDefaultMipmapGenerator(raster, image);
}

// The channels of Red and Blue are multiples of 8, so cutting them to 5 or 6 bits drops only zero
// bits. That lets 565 comparisons use a tolerance of 0.
Rgba Red() {
    return {248, 8, 16, 255};
}
Rgba Blue() {
    return {16, 40, 232, 255};
}
// A 64 x 64 picture whose 4 x 4 blocks differ: every box filter has work to do.
Rgba Varied(int32_t x, int32_t y) {
    // Nothing wraps for x and y up to 63: red ends at 16 + 189 = 205, green at 24 + 189 = 213, and
    // blue goes no lower than 200 - 63 = 137.
    return Rgba{static_cast<uint8_t>(16 + x * 3), static_cast<uint8_t>(24 + y * 3),
                static_cast<uint8_t>(200 - (x ^ y)), 255};
}

// The box average of an fx x fy block of a pixel function, as the generator must compute
// it (each channel summed, divided with truncation).
Rgba BoxAverage(const PixelFunction& pixel, int32_t x, int32_t y, int32_t fx, int32_t fy) {
    // Sums stay in 32 bits until the one division at the end, so precision is lost once per
    // channel. For Varied with 2 x 2 blocks, pixel (1, 0) covers columns 2 and 3 of rows 0 and 1:
    // red is 22 + 25 + 22 + 25 = 94, and 94 / 4 gives 23, not 24.
    uint32_t sums[4] = {0, 0, 0, 0};
    for (int32_t sy = y * fy; sy < y * fy + fy; ++sy) {
        for (int32_t sx = x * fx; sx < x * fx + fx; ++sx) {
            const Rgba p = pixel(sx, sy);
            for (int c = 0; c < 4; ++c)
                sums[c] += p[c];
        }
    }
    Rgba out;
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<uint8_t>(sums[c] / static_cast<uint32_t>(fx * fy));
    return out;
}

// Compares alpha as well as colour. The bytes are promoted to int before the subtraction, so a
// difference can be negative and std::abs sees its true size; a difference equal to the tolerance
// still passes.
bool Near(const Rgba& a, const Rgba& b, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        if (std::abs(a[c] - b[c]) > tolerance)
            return false;
    }
    return true;
}

std::string Show(const Rgba& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ", " + std::to_string(c[3]) + ")";
}

class TextureReadTest : public TextureTest {
  protected:
    // Expects every pixel of the level to be expected(x, y) within the tolerance.
    static void ExpectLevel(Raster* raster, int32_t level, const PixelFunction& expected,
                            int tolerance) {
        // The colours come back as one flat list, row after row, so the level's own width is
        // needed to turn an index into x and y. It is read between a lock and an unlock of that
        // level. With 16 in place of 8 for level 1 of a 16-wide raster, index 9 would be taken for
        // (9, 0) instead of (1, 1).
        const std::vector<Rgba> colours = RasterLevelColours(raster, level);
        RasterLock(raster, static_cast<uint8_t>(level), RasterLockRead);
        const int32_t width = raster->width;
        RasterUnlock(raster);
        int32_t mismatches = 0;
        for (size_t i = 0; i < colours.size(); ++i) {
            const auto x = static_cast<int32_t>(i) % width;
            const auto y = static_cast<int32_t>(i) / width;
            const Rgba want = expected(x, y);
            // The counter moves only when Near fails, because && stops early. The first three
            // mismatches of a level are reported and later ones stay silent, which keeps a wholly
            // wrong level from flooding the log.
            if (!Near(colours[i], want, tolerance) && mismatches++ < 3) {
                ADD_FAILURE() << "level " << level << " pixel (" << x << ", " << y << ") is "
                              << Show(colours[i]) << ", expected " << Show(want);
            }
        }
    }
    // Taking the width as an argument lets one function describe a file and its fitted raster: the
    // edge is at column 50 for a width of 100 and at column 32 for a width of 64.
    static Rgba HalfAndHalf(int32_t x, int32_t width) { return x < width / 2 ? Red() : Blue(); }
};

TEST_F(TextureReadTest, PngAndBmpTexturesWithAndWithoutMasks) {
    Start();
    WritePng("grass.png", 8, 4, [](int32_t x, int32_t) { return HalfAndHalf(x, 8); });
    WriteBmp("wood.bmp", 8, 4, [](int32_t x, int32_t) { return HalfAndHalf(x, 8); });
    // The mask's brightness becomes alpha: 255 on the left, 128 on the right.
    WriteBmp("woodmask.bmp", 8, 4, [](int32_t x, int32_t) {
        // The channels differ on purpose. The alpha nibble expected further down is 0xF on the
        // left, where the mask is (255, 127, 0); a plain mean of the channels would give 127 and a
        // nibble of 7, so the strongest channel has to decide.
        const uint8_t v = x < 4 ? 255 : 128;
        return Rgba{v, static_cast<uint8_t>(v / 2), 0, 255};
    });

    for (const char* name : {"grass", "wood"}) {
        SCOPED_TRACE(name);
        Texture* texture = TextureRead(name, nullptr);
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(TextureGetName(texture), name);
        EXPECT_STREQ(TextureGetMaskName(texture), "");  // no mask: an empty name
        // A successful read also files the texture in the current dictionary, which is how the
        // repeated read below can return the same pointer.
        EXPECT_EQ(texture->dictionary, TextureDictionaryGetCurrent());
        EXPECT_EQ(texture->referenceCount, 1);
        Raster* raster = TextureGetRaster(texture);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->width, 8);
        EXPECT_EQ(raster->height, 4);
        // Opaque 32-bit pictures get the device's opaque 16-bit format.
        EXPECT_EQ(RasterGetFormat(raster), RasterFormat565);
        ExpectLevel(
            raster, 0, [](int32_t x, int32_t) { return As565(HalfAndHalf(x, 8)); }, 0);
        // A second read finds it.
        EXPECT_EQ(TextureRead(name, nullptr), texture);
        // A hit hands out one more reference to the same object and makes no copy, so the count
        // goes from 1 to 2.
        EXPECT_EQ(texture->referenceCount, 2);
    }

    Texture* masked = TextureRead("woodm", "woodmask");
    EXPECT_EQ(masked, nullptr);  // no such file: the mask alone does not make a texture
    EXPECT_EQ(TakeError().code, CoreErrorTextureReadFailed);
    // The lookup goes by name and ignores the mask. Without a new dictionary, the unmasked wood
    // from the loop above would be returned and the mask file never read.
    TextureDictionarySetCurrent(TextureDictionaryCreate());
    masked = TextureRead("wood", "woodmask");
    ASSERT_NE(masked, nullptr);
    EXPECT_STREQ(TextureGetMaskName(masked), "woodmask");
    // Real alpha: the device's 4444 format, alpha in the top nibble of each pixel.
    Raster* maskedRaster = TextureGetRaster(masked);
    EXPECT_EQ(RasterGetFormat(maskedRaster), RasterFormat4444);
    ExpectLevel(
        maskedRaster, 0,
        [](int32_t x, int32_t) {
            // Four bits per channel keep the top nibble: Red (248, 8, 16) becomes (240, 0, 16) and
            // Blue (16, 40, 232) becomes (16, 32, 224). Alpha is expected as 255 on both halves
            // here, so this comparison says nothing about the mask; the raw bytes are checked for
            // that next.
            const Rgba c = HalfAndHalf(x, 8);
            return Rgba{static_cast<uint8_t>(c[0] & 0xF0), static_cast<uint8_t>(c[1] & 0xF0),
                        static_cast<uint8_t>(c[2] & 0xF0), 255};
        },
        0);
    const RecordingSurfaceLevel level = RecordingDeviceSurfaceLevel(maskedRaster, 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            // A 4444 pixel is two bytes with the low byte first, so the byte at 2 * x + 1 holds
            // alpha in its upper nibble and red in its lower one. Mask values 255 and 128 leave
            // 0xF and 0x8. Rows are stepped by the surface's pitch, which may be larger than the
            // 16 bytes the pixels take.
            const uint8_t high = level.memory[static_cast<size_t>(y * level.pitch + 2 * x + 1)];
            EXPECT_EQ(high >> 4, x < 4 ? 0xF : 0x8) << x << ", " << y;
        }
    }
    // An empty mask name reads no mask, and is kept as given.
    TextureDictionarySetCurrent(TextureDictionaryCreate());
    Texture* plain = TextureRead("wood", "");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(TextureGetMaskName(plain), "");
    EXPECT_EQ(RasterGetFormat(TextureGetRaster(plain)), RasterFormat565);
}

TEST_F(TextureReadTest, PicturesAreFittedToTheSizeTheDeviceAnswers) {
    // Set before Start so that the engine meets a device with these limits when it opens. The
    // limits differ per axis, which shows up a mix-up of width and height.
    adjustCaps = [](D3DDEVICEDESC* caps) {
        caps->dwMaxTextureWidth = 64;
        caps->dwMaxTextureHeight = 32;
    };
    Start();
    // Halves that stay exact halves at 64 x 32: the fitted colours are the file's.
    WriteBmp("wide.bmp", 100, 60, [](int32_t x, int32_t) { return HalfAndHalf(x, 100); });
    // The 8-bit file uses entries 0 and 1 and the 4-bit file entries 1 and 2, so the right half of
    // wide4 has a colour that occurs in no other picture here.
    const std::vector<Rgba> palette = {Red(), Blue(), {40, 200, 40, 255}};
    WritePalettisedBmp("wide8.bmp", 100, 60, 8, palette,
                       [](int32_t x, int32_t) { return static_cast<uint8_t>(x < 50 ? 0 : 1); });
    WritePalettisedBmp("wide4.bmp", 100, 60, 4, palette,
                       [](int32_t x, int32_t) { return static_cast<uint8_t>(x < 50 ? 1 : 2); });

    Texture* wide = TextureRead("wide", nullptr);
    ASSERT_NE(wide, nullptr);
    Raster* raster = TextureGetRaster(wide);
    EXPECT_EQ(raster->width, 64);
    EXPECT_EQ(raster->height, 32);
    // Both edges stay in the middle, at column 50 of 100 and column 32 of 64. The tolerance of 8
    // allows one step of a 5-bit channel for what the resampling does to the colours.
    ExpectLevel(
        raster, 0, [](int32_t x, int32_t) { return As565(HalfAndHalf(x, 64)); }, 8);

    // An 8-bit file stays 8-bit, with a new palette, in the device's 8-bit format.
    Texture* wide8 = TextureRead("wide8", nullptr);
    ASSERT_NE(wide8, nullptr);
    raster = TextureGetRaster(wide8);
    EXPECT_EQ(raster->width, 64);
    EXPECT_EQ(raster->depth, 8);
    EXPECT_EQ(RasterGetFormat(raster), RasterFormatPal8 | RasterFormat888);
    ExpectLevel(
        raster, 0, [](int32_t x, int32_t) { return HalfAndHalf(x, 64); }, 1);

    // The fitted picture itself: 4 bits stay 4 bits, one index per byte, 16 colours.
    Image* image = TextureReadImage("wide4", nullptr, 64, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->depth, 4);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 32);
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            // A byte holds one index even at depth 4, so x is added as it is and not halved.
            const uint8_t index = image->pixels[y * image->stride + x];
            // Must stop the test before the palette is read: 16 entries of 4 bytes are 64 bytes,
            // and an index of 16 would start right behind them.
            ASSERT_LT(index, 16);
            const uint8_t* c = image->palette + 4 * index;
            // The comparison is by colour and not by index, because fitting builds a new palette
            // whose entries may be in another order than the file's.
            const Rgba want = x < 32 ? Blue() : palette[2];
            ASSERT_TRUE(Near(Rgba{c[0], c[1], c[2], c[3]}, want, 1)) << x << ", " << y;
        }
    }
    ImageDestroy(image);
    // Width or height 0: the file's own size.
    image = TextureReadImage("wide4", nullptr, 0, 32);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 100);
    EXPECT_EQ(image->height, 60);
    EXPECT_EQ(image->depth, 4);
    ImageDestroy(image);

    Texture* wide4 = TextureRead("wide4", nullptr);
    ASSERT_NE(wide4, nullptr);
    EXPECT_EQ(TextureGetRaster(wide4)->depth, 4);
    EXPECT_EQ(RasterGetFormat(TextureGetRaster(wide4)), RasterFormatPal4 | RasterFormat888);
}

TEST_F(TextureReadTest, DeviceSizeRulesDecideTheRaster) {
    struct Case {
        const char* name;
        bool powerOfTwo, square;
        int32_t width, height;
    };
    // Sizes go down, not up. With powers of two, 100 becomes 64 and 60 becomes 32; with the square
    // rule added, both sides take the smaller of these, 32. The free device keeps 100 x 60, so
    // neither rule applies unless the device states it.
    for (const Case& c :
         {Case{"free", false, false, 100, 60}, Case{"powers of two", true, false, 64, 32},
          Case{"square", true, true, 32, 32}}) {
        SCOPED_TRACE(c.name);
        device = RecordingDeviceInstall();
        // Captures the case by value, because the fixture keeps this function beyond the pass of
        // the loop in which c exists.
        adjustCaps = [c](D3DDEVICEDESC* caps) {
            if (c.powerOfTwo)
                caps->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_POW2;
            if (c.square)
                caps->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
        };
        Start();
        // One flat colour, so resizing cannot move an edge and the pixel check holds for each of
        // the three sizes.
        WritePng("pic.png", 100, 60, [](int32_t, int32_t) { return Blue(); });
        Texture* texture = TextureRead("pic", nullptr);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(TextureGetRaster(texture)->width, c.width);
        EXPECT_EQ(TextureGetRaster(texture)->height, c.height);
        ExpectLevel(
            TextureGetRaster(texture), 0, [](int32_t, int32_t) { return As565(Blue()); }, 8);
        // Each pass installs another device and starts again, so the engine of this pass has to be
        // shut down first.
        EngineShutDown();
    }
}

TEST_F(TextureReadTest, GeneratedLevelsAreBoxAveragesOfTheWholePicture) {
    Start();
    ASSERT_EQ(TextureSetMipmappingAndAuto(1), 1);
    WritePng("varied.png", 64, 64, Varied);
    Texture* texture = TextureRead("varied", nullptr);
    ASSERT_NE(texture, nullptr);
    Raster* raster = TextureGetRaster(texture);
    EXPECT_EQ(RasterGetFormat(raster),
              RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap);
    // Halving from 64 down to 1 gives 64, 32, 16, 8, 4, 2 and 1: seven levels.
    ASSERT_EQ(LevelCount(raster), 7);
    for (int32_t level = 0; level < 7; ++level) {
        SCOPED_TRACE(level);
        // A pixel of a level covers f x f pixels of the file; at level 3, pixel (1, 0) stands for
        // columns 8 to 15 of rows 0 to 7. The expected value is averaged from the file's pixels
        // and not from the level before, so truncation does not add up from level to level.
        const int32_t f = 1 << level;
        ExpectLevel(
            raster, level,
            [f](int32_t x, int32_t y) { return As565(BoxAverage(Varied, x, y, f, f)); }, 0);
    }
    // Writing level 0 again remakes the levels through the device's unlock.
    generations = 0;
    // Installed only now, after the read has made its levels with the default generator, so the
    // count covers nothing but the rewrite below.
    ASSERT_EQ(TextureSetMipmapGenerator(CountingGenerator), 1);
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    std::memset(raster->pixels, 0xFF, static_cast<size_t>(raster->stride) * raster->height);
    RasterUnlock(raster);
    // Exactly one call, although the generator itself writes to the levels of this raster: its own
    // writes must not set off another round.
    EXPECT_EQ(generations, 1);
    ExpectLevel(
        raster, 3,
        [](int32_t, int32_t) {
            // All bits set means 31, 63 and 31 in 565, which read back with empty low bits as 248,
            // 252 and 248.
            return Rgba{248, 252, 248, 255};
        },
        0);
    // The generator left the raster auto-mipmapped.
    EXPECT_NE(RasterGetFormat(raster) & RasterFormatAutoMipmap, 0u);
}

TEST_F(TextureReadTest, WithoutAGeneratorTheTextureHasNoLevels) {
    Start();
    ASSERT_EQ(TextureSetMipmappingAndAuto(1), 1);
    ASSERT_EQ(TextureSetMipmapGenerator(nullptr), 1);
    WritePng("plain.png", 16, 16, [](int32_t, int32_t) { return Red(); });
    Texture* texture = TextureRead("plain", nullptr);
    ASSERT_NE(texture, nullptr);
    // The read succeeds and still leaves an error behind. A caller without a generator gets a
    // usable one-level texture, and the recorded error is the only sign that the levels were given
    // up.
    EXPECT_EQ(TakeError().code, ErrorNoMipmapGenerator);
    EXPECT_EQ(RasterGetFormat(TextureGetRaster(texture)) & RasterFormatMipmap, 0u);
    EXPECT_EQ(LevelCount(TextureGetRaster(texture)), 1);
    ExpectLevel(
        TextureGetRaster(texture), 0, [](int32_t, int32_t) { return As565(Red()); }, 0);
}

TEST_F(TextureReadTest, ADeviceWithoutMipmapsGivesOneLevelOnEveryPath) {
    // Takes away the four mip filter bits and leaves the other filter caps as they were; lacking
    // them is what makes this a device without mipmaps.
    adjustCaps = [](D3DDEVICEDESC* caps) { caps->dpcTriCaps.dwTextureFilterCaps &= ~kMipFilters; };
    Start();
    WritePng("brick.png", 16, 16, [](int32_t, int32_t) { return Red(); });
    // With 1 the levels would be generated, with 0 they would come from files of their own. No
    // level files for brick are written here, so the second pass would fail if the read still went
    // looking for them.
    for (int32_t automatic : {1, 0}) {
        SCOPED_TRACE(automatic);
        TextureDictionarySetCurrent(TextureDictionaryCreate());
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping(automatic);
        Texture* texture = TextureRead("brick", nullptr);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(RasterGetFormat(TextureGetRaster(texture)), RasterFormat565);
        ExpectLevel(
            TextureGetRaster(texture), 0, [](int32_t, int32_t) { return As565(Red()); }, 0);
        EXPECT_EQ(TakeError().code, ErrorNone);
    }
}

TEST_F(TextureReadTest, PalettisedPicturesShareOnePaletteOverAllLevels) {
    struct Case {
        const char* name;
        bool palettesOffered;
    };
    for (const Case& c : {Case{"palettised device", true}, Case{"16-bit device", false}}) {
        SCOPED_TRACE(c.name);
        DisplayConfig display = RecordingDeviceDisplay();
        if (!c.palettesOffered) {
            // Leaves the device one 565 and one 4444 format and no palettised one, so the 8-bit
            // picture has to be turned into 16-bit colours.
            display.drivers[0].devices[0].textureFormats = {
                PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0),
                PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000)};
        }
        device = RecordingDeviceInstall(&display);
        Start();
        ASSERT_EQ(TextureSetMipmappingAndAuto(1), 1);
        // Four colour bands, each 8 columns wide: level 1 halves them, level 3 mixes them.
        const std::vector<Rgba> palette = {
            {200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}, {200, 200, 40, 255}};
        const auto band = [](int32_t x, int32_t) { return static_cast<uint8_t>((x / 8) % 4); };
        WritePalettisedBmp("bands.bmp", 32, 32, 8, palette, band);
        Texture* texture = TextureRead("bands", nullptr);
        ASSERT_NE(texture, nullptr);
        Raster* raster = TextureGetRaster(texture);
        const uint32_t layout =
            c.palettesOffered ? RasterFormatPal8 | RasterFormat888 : RasterFormat565;
        EXPECT_EQ(RasterGetFormat(raster), layout | RasterFormatMipmap | RasterFormatAutoMipmap);
        ASSERT_EQ(LevelCount(raster), 6);
        const PixelFunction source = [&](int32_t x, int32_t y) { return palette[band(x, y)]; };
        // Each level's colour lies in the quantiser's cell (8 per channel) of the box
        // average; a 16-bit raster truncates it further.
        for (int32_t level = 0; level < 6; ++level) {
            SCOPED_TRACE(level);
            // At level 4 a pixel spans 16 columns and so two bands: (200, 40, 40) and (40, 200,
            // 40) average to (120, 120, 40). The single pixel of level 5 takes in all four bands
            // and is (120, 120, 80). Neither colour is in the file's palette, so the shared
            // palette has to make room for such mixtures.
            const int32_t f = 1 << level;
            ExpectLevel(
                raster, level, [&](int32_t x, int32_t y) { return BoxAverage(source, x, y, f, f); },
                c.palettesOffered ? 8 : 12);
        }
        EngineShutDown();
    }
}

TEST_F(TextureReadTest, LevelsComeFromFilesOfTheirOwn) {
    Start();
    // Automatic mipmapping stays off, and that choice sends the read to one file per level instead
    // of to the generator.
    TextureSetMipmapping(1);
    const std::vector<Rgba> colours = {{200, 16, 16, 255},
                                       {16, 200, 16, 255},
                                       {16, 16, 200, 255},
                                       {200, 200, 16, 255},
                                       {16, 200, 200, 255}};
    // brick: 16 x 16, 5 levels. Level files of other sizes are fitted to their level.
    WritePng("brick.png", 16, 16, [&](int32_t, int32_t) { return colours[0]; });
    WriteBmp("brickm1.bmp", 8, 8, [&](int32_t, int32_t) { return colours[1]; });
    WritePng("brickm2.png", 12, 12, [&](int32_t, int32_t) { return colours[2]; });
    WriteBmp("brickm3.bmp", 2, 2, [&](int32_t, int32_t) { return colours[3]; });
    WritePng("brickm4.png", 1, 1, [&](int32_t, int32_t) { return colours[4]; });
    // Masks, likewise per level and of their picture's size: alpha 255 on level 0, 128
    // on every other level.
    const auto grey = [](uint8_t v) {
        // The value is captured by copy, since the function returned here is called after grey
        // itself has returned.
        return [v](int32_t, int32_t) { return Rgba{v, v, v, 255}; };
    };
    // The sizes of the picture files, not of the raster's levels: level 2 is 4 x 4 in the raster,
    // but its picture and its mask are both 12 x 12 and are fitted down.
    const int32_t sides[] = {16, 8, 12, 2, 1};
    WriteBmp("brickmask.bmp", 16, 16, grey(255));
    for (int32_t level = 1; level < 5; ++level) {
        WriteBmp("brickmaskm" + std::to_string(level) + ".bmp", sides[level], sides[level],
                 grey(128));
    }

    Texture* texture = TextureRead("brick", nullptr);
    ASSERT_NE(texture, nullptr);
    Raster* raster = TextureGetRaster(texture);
    // The mipmap flag is set without the automatic one, so a later write to level 0 is not asked
    // to remake levels that came from files.
    EXPECT_EQ(RasterGetFormat(raster), RasterFormat565 | RasterFormatMipmap);
    ASSERT_EQ(LevelCount(raster), 5);
    for (int32_t level = 0; level < 5; ++level) {
        ExpectLevel(
            raster, level, [&](int32_t, int32_t) { return As565(colours[level]); }, 0);
    }

    TextureDictionarySetCurrent(TextureDictionaryCreate());
    Texture* masked = TextureRead("brick", "brickmask");
    ASSERT_NE(masked, nullptr);
    raster = TextureGetRaster(masked);
    // The first picture (level 0) is opaque: the device's opaque format.
    EXPECT_EQ(RasterGetFormat(raster), RasterFormat565 | RasterFormatMipmap);
    for (int32_t level = 1; level < 5; ++level) {
        // 565 keeps colours with alpha of 128 or more.
        ExpectLevel(
            raster, level, [&](int32_t, int32_t) { return As565(colours[level]); }, 0);
    }

    // A missing level file fails the whole texture and leaves nothing behind.
    ASSERT_EQ(std::remove(Path("brickm3.bmp").c_str()), 0);
    TextureDictionarySetCurrent(TextureDictionaryCreate());
    // Both baselines are taken after the new dictionary exists, or its own memory would look like
    // a leak. The call log is cleared for the same reason: the loop below must see only the
    // failing read.
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    const int64_t live = CountingMemoryGet()->live;
    RecordingDeviceClearCalls();
    EXPECT_EQ(TextureRead("brick", nullptr), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorTextureReadFailed);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
    EXPECT_EQ(CountingMemoryGet()->live, live);
    // Levels 1 and 2 were read; level 3 was locked when its file failed, and it is
    // unlocked before the raster goes.
    int32_t locked = 0;
    bool destroyed = false;
    // Walks the calls in the order they were made and keeps a running balance of locks. The
    // balance matters at the moment of the destroy call, since an unlock that came after it would
    // still even out at the end.
    for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::StandardFunction)) {
        if (call.id == StandardFunctionRasterLock)
            ++locked;
        if (call.id == StandardFunctionRasterUnlock)
            --locked;
        if (call.id == StandardFunctionRasterDestroy) {
            EXPECT_EQ(locked, 0);
            destroyed = true;
        }
    }
    EXPECT_TRUE(destroyed);
    // And the driver unlocked the surface: every lock was given back.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceLock),
              InstrumentCallCount(PlatformCall::SurfaceUnlock));
}

TEST_F(TextureReadTest, LevelFileNames) {
    Start();
    char name[16];
    struct Case {
        int32_t level;
        const char* expected;
    };
    // The level is a single character after the m: digits up to 9, then letters, so 10 gives a and
    // 35, which is 10 + 25, gives z. Beyond that no character is left, and 36 ends in the bare m
    // while 37 returns the plain name.
    for (const Case& c : {Case{1, "brickm1"}, Case{9, "brickm9"}, Case{10, "brickma"},
                          Case{35, "brickmz"}, Case{36, "brickm"}, Case{37, "brick"}}) {
        TextureMakeLevelName(name, "brick", c.level);
        EXPECT_STREQ(name, c.expected) << c.level;
    }
}

TEST_F(TextureReadTest, TheNamesPartOfTheScratchHoldsTheLongestExtension) {
    Start();
    // An 18-character extension behind a long name: the scratch buffer must hold both.
    ASSERT_EQ(ImageRegisterFileFormat("abcdefghijklmnopqr", ImageReadBmp, nullptr), 1);
    // Name, dot and extension come to 200 + 1 + 18 = 219 characters before the terminator. The
    // short mask name is read with the same long extension.
    const std::string name(200, 'n');
    WriteBmp(name + ".abcdefghijklmnopqr", 4, 4, [](int32_t, int32_t) { return Red(); });
    WriteBmp("m.abcdefghijklmnopqr", 4, 4, [](int32_t, int32_t) {
        return Rgba{255, 255, 255, 255};
    });
    Texture* texture = TextureRead(name.c_str(), "m");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(TextureGetRaster(texture)->width, 4);
    // A scratch buffer that cannot grow fails the read with the size it needed.
    CountingMemoryGet()->failSizeAtLeast = 1000;
    // The name alone stays below the limit of 1000 bytes, so the request that is refused must be
    // larger than one copy of the name.
    const std::string longer(600, 'x');
    EXPECT_EQ(TextureRead(longer.c_str(), nullptr), nullptr);
    EXPECT_EQ(TakeError().code, ErrorOutOfMemory);
    // Lifts the limit again, so that whatever runs after the test can allocate as usual.
    CountingMemoryGet()->failSizeAtLeast = 0;
}

TEST_F(TextureReadTest, TheGeneratorAndTheDownsampler) {
    Start();
    // Not mip-mapped: nothing to do, nothing recorded.
    Raster* plain = RasterCreate(8, 8, 0, RasterTypeTexture);
    EXPECT_EQ(TextureDefaultMipmapGenerator(plain, nullptr), nullptr);
    EXPECT_EQ(TakeError().code, ErrorNone);
    RasterDestroy(plain);

    // Sizes that do not divide: 0 and the destination left as it was.
    Image* source = ImageCreate(10, 10, 32);
    Image* destination = ImageCreate(4, 4, 32);
    ImageAllocatePixels(source);
    ImageAllocatePixels(destination);
    // A known pattern in every byte makes even a partial write visible. 10 is no multiple of 4, so
    // the call has to refuse before it touches the destination.
    std::memset(destination->pixels, 0x5A, static_cast<size_t>(destination->stride) * 4);
    EXPECT_EQ(ImageDownsample(source, destination), 0);
    for (int32_t i = 0; i < destination->stride * 4; ++i)
        ASSERT_EQ(destination->pixels[i], 0x5A);
    ImageDestroy(destination);
    // 10 x 10 to 5 x 2: blocks of 2 x 5, every channel truncated.
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            uint8_t* p = source->pixels + y * source->stride + 4 * x;
            p[0] = static_cast<uint8_t>(x * 25);
            p[1] = static_cast<uint8_t>(y * 25);
            // Small values make the rounding visible. The block for destination pixel (1, 0)
            // covers columns 2 and 3 of rows 0 to 4 and sums to 9, so truncation gives 9 / 10 = 0
            // where rounding would give 1.
            p[2] = static_cast<uint8_t>((x + y) % 3);
            p[3] = 255;
        }
    }
    destination = ImageCreate(5, 2, 32);
    ImageAllocatePixels(destination);
    EXPECT_EQ(ImageDownsample(source, destination), 1);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            // The two axes shrink by different factors, 10 / 5 = 2 across and 10 / 2 = 5 down, so
            // a swap of them would show. Red of pixel (1, 0) is 5 * (50 + 75) = 625, and 625 / 10
            // gives 62.
            uint32_t sums[4] = {0, 0, 0, 0};
            for (int32_t sy = 5 * y; sy < 5 * y + 5; ++sy) {
                for (int32_t sx = 2 * x; sx < 2 * x + 2; ++sx) {
                    sums[0] += static_cast<uint32_t>(sx * 25);
                    sums[1] += static_cast<uint32_t>(sy * 25);
                    sums[2] += static_cast<uint32_t>((sx + sy) % 3);
                    sums[3] += 255;
                }
            }
            const uint8_t* p = destination->pixels + y * destination->stride + 4 * x;
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(p[c], sums[c] / 10) << x << ", " << y << ", channel " << c;
        }
    }
    ImageDestroy(destination);
    // Other depths are refused.
    Image* eight = ImageCreate(5, 5, 8);
    ImageAllocatePixels(eight);
    // 5 x 5 divides 10 x 10 evenly, so only the depth can be the reason for the refusal. The next
    // call shows that two pictures of equal depth are refused too when that depth is 8.
    EXPECT_EQ(ImageDownsample(source, eight), 0);
    EXPECT_EQ(ImageDownsample(eight, eight), 0);
    ImageDestroy(eight);
    ImageDestroy(source);

    // The generator given a picture writes every level from it, level 0 included.
    Raster* raster = RasterCreate(16, 16, 0, RasterTypeTexture | RasterFormatMipmap);
    Image* picture = ImageCreate(16, 16, 32);
    ImageAllocatePixels(picture);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const Rgba c = Varied(x, y);
            std::copy(c.begin(), c.end(), picture->pixels + y * picture->stride + 4 * x);
        }
    }
    EXPECT_EQ(TextureDefaultMipmapGenerator(raster, picture), raster);
    for (int32_t level = 0; level < 5; ++level) {
        const int32_t f = 1 << level;
        ExpectLevel(
            raster, level,
            [f](int32_t x, int32_t y) { return As565(BoxAverage(Varied, x, y, f, f)); }, 0);
    }
    // A picture of another size than level 0 is not used.
    Image* small = ImageCreate(8, 8, 32);
    ImageAllocatePixels(small);
    EXPECT_EQ(TextureDefaultMipmapGenerator(raster, small), nullptr);
    ImageDestroy(small);
    ImageDestroy(picture);
    RasterDestroy(raster);

    // A palettised raster without mip levels: level 0 alone is written, and no other
    // level is asked for (a lock of one would record an error).
    Raster* single = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_NE(single, nullptr);
    Image* indexed = ImageCreate(4, 4, 8);
    ASSERT_EQ(ImageAllocatePixels(indexed), indexed);
    const Rgba colours[2] = {Red(), Blue()};
    // Palette entries are four bytes apart. Only the first two are filled, and the pixels below
    // use only indices 0 and 1.
    for (int32_t i = 0; i < 2; ++i)
        std::copy(colours[i].begin(), colours[i].end(), indexed->palette + 4 * i);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x)
            indexed->pixels[y * indexed->stride + x] = static_cast<uint8_t>(x % 2);
    }
    TextureBuildPalettisedMipmaps(indexed, single);
    EXPECT_EQ(TakeError().code, ErrorNone);
    // Two colours fit the new palette without merging, so they are expected back unchanged, with a
    // tolerance of 0.
    ExpectLevel(
        single, 0, [&](int32_t x, int32_t) { return colours[x % 2]; }, 0);
    ImageDestroy(indexed);
    RasterDestroy(single);
}

TEST_F(TextureReadTest, ReadFailuresLeaveNothingBehind) {
    Start();
    WritePng("ok.png", 8, 8, [](int32_t, int32_t) { return Red(); });
    // A first read grows the scratch buffers that later reads reuse.
    EXPECT_EQ(TextureRead("absent-but-long-enough", nullptr), nullptr);
    TakeError();
    // Reads and drops the good picture once, so that buffers grown by a successful read are
    // already in the baseline and ok is in no dictionary when the cases begin.
    TextureDestroy(TextureRead("ok", nullptr));
    TextureDictionarySetCurrent(TextureDictionaryCreate());
    const int64_t live = CountingMemoryGet()->live;
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t code;
    };
    // The expected code shows which step speaks: a refused format and a refused surface report
    // their own errors, while a missing file and a refused image end in the general read failure.
    // Arrangements run right before the read, so a one-time failure hits that read and nothing
    // earlier.
    for (const Case& c : {
             Case{"missing file", [] {}, CoreErrorTextureReadFailed},
             Case{"no raster format",
                  [this] { device->refuseStandard[StandardFunctionRasterFormatFromImage] = true; },
                  ErrorInvalidImage},
             Case{"raster creation fails",
                  [] { RecordingDeviceFailNext(PlatformCall::DDrawCreateSurface); },
                  CoreErrorDeviceFailed},
             Case{"image cannot be written",
                  [this] { device->refuseStandard[StandardFunctionRasterSetImage] = true; },
                  CoreErrorTextureReadFailed},
         }) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Compared as std::string because two char pointers would compare by address. The other
        // cases read ok, which exists, so only the arranged refusal can make them fail.
        EXPECT_EQ(TextureRead(std::string(c.name) == "missing file" ? "absent" : "ok", nullptr),
                  nullptr);
        EXPECT_EQ(TakeError().code, c.code);
        // Both refusals are switched off whatever the case was, since they would otherwise stay on
        // for the next one.
        device->refuseStandard[StandardFunctionRasterFormatFromImage] = false;
        device->refuseStandard[StandardFunctionRasterSetImage] = false;
        EXPECT_EQ(CountingMemoryGet()->live, live);
        EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
    }
}

}  // namespace
