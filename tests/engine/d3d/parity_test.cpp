// The recording test device against the driver: the same engine calls on the test
// device configured like the default display and on the driver, compared by what the
// engine sees (raster sizes, depths, formats and strides, the raster format for images,
// lock sizes, packing, conversions, copies and clears). The engine core's tests rely on
// the test device answering as the driver does.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/d3d/raster_pixels.h"
#include "tests/support/d3d/driver_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_device.h"

namespace {

// The test device set up as the default display: a 32-bit X888 desktop, a 16-bit depth
// buffer, the display's texture formats in its order, keyed blits, alpha palettes,
// power-of-two sides.
void ConfigureLikeTheDefaultDisplay(TestDeviceState* device) {
    device->displayFormat = TestPixelFormatX888;
    device->zBufferFormat = TestPixelFormatZ16;
    // The list holds no 888 texture format, so the RasterFormat888 texture in CreationSteps asks
    // for something that is not on offer.
    device->offeredTextureFormats = {TestPixelFormat565,  TestPixelFormat555,  TestPixelFormat1555,
                                     TestPixelFormat4444, TestPixelFormat8888, TestPixelFormatPal8,
                                     TestPixelFormatPal4};
    device->colourKeying = true;
    device->alphaPalettes = true;
    device->modulateAlpha = true;
    device->canMipmap = true;
    // Sides must be powers of two but may differ, so the 256 by 64 texture in LockSteps fits the
    // limits, while the 20 by 10 ones in CreationSteps do not.
    device->powerOfTwoTextures = true;
    device->squareTextures = false;
    device->minTextureWidth = device->minTextureHeight = 1;
    device->maxTextureWidth = device->maxTextureHeight = 2048;
}

// The script: each step writes one line of what the engine saw.
class Script {
  public:
    std::vector<std::string> lines;

    // Closes the previous step, then hands out the stream for the new one. The caller goes on
    // writing to it after the return, so a line is complete only when the next Line or Flush
    // closes it. The reference stays bound to the one shared stream, so it must not be used for an
    // old step once a new one has begun.
    std::ostringstream& Line(const std::string& step) {
        Flush();
        current_.str("");
        // Emptying the text leaves the stream's number base as the last step set it, often
        // decimal, so hexadecimal is chosen again here.
        current_ << std::hex << step << ":";
        open_ = true;
        return current_;
    }
    // The error code is read when a line closes, not when it opens. An engine call made between
    // two Line calls therefore shows its error on the earlier of the two lines, which matters when
    // tracing a reported difference back to a call. With no line open this does nothing.
    void Flush() {
        if (open_) {
            ErrorRecord error;
            ErrorGet(&error);
            current_ << " error " << error.code;
            lines.push_back(current_.str());
            open_ = false;
        }
    }

  private:
    std::ostringstream current_;
    bool open_ = false;
};

// Formats through its own stream, so the base of the line it is added to neither affects the
// values nor is changed by them.
std::string Values(const std::vector<uint32_t>& values) {
    std::ostringstream out;
    out << std::hex;
    for (uint32_t value : values)
        out << " " << value;
    return out.str();
}

// A null raster is a result like any other and is written as such, so a creation refused by both
// devices counts as agreement. Sizes, depth and stride are decimal; the stream is left in
// hexadecimal.
void Describe(std::ostringstream& line, const Raster* raster) {
    if (raster == nullptr) {
        line << " null";
        return;
    }
    line << " " << std::dec << raster->width << "x" << raster->height << " depth " << raster->depth
         << " stride " << raster->stride << std::hex << " format " << RasterGetFormat(raster)
         << " type " << int(raster->type) << " flags " << int(raster->flags);
}

// Runs through plain, contradictory and degenerate requests: both palette flags at once, a depth
// of 8 with a 4-bit palette format, zero sides, a bare type of 3. No result is judged here; each
// is only written down, for the comparison between the two runs.
void CreationSteps(Script& script) {
    struct Create {
        int32_t width, height, depth;
        uint32_t flags;
    };
    const Create creates[] = {
        {20, 10, 0, RasterTypeNormal},
        {20, 10, 0, RasterTypeCamera},
        {20, 10, 0, RasterTypeZBuffer},
        {20, 10, 16, RasterTypeNormal},
        {20, 10, 0, RasterTypeNormal | RasterFormatMipmap},
        {20, 10, 0, RasterTypeNormal | RasterFormat565},
        {20, 10, 0, RasterTypeTexture},
        {20, 10, 4, RasterTypeTexture},
        {20, 10, 8, RasterTypeTexture},
        {20, 10, 16, RasterTypeTexture},
        {20, 10, 24, RasterTypeTexture},
        {20, 10, 32, RasterTypeTexture},
        {20, 10, 0, RasterTypeTexture | RasterFormat565},
        {20, 10, 0, RasterTypeTexture | RasterFormat555},
        {20, 10, 0, RasterTypeTexture | RasterFormat1555},
        {20, 10, 0, RasterTypeTexture | RasterFormat4444},
        {20, 10, 0, RasterTypeTexture | RasterFormat8888},
        {20, 10, 0, RasterTypeTexture | RasterFormat888},
        {20, 10, 0, RasterTypeTexture | RasterFormatPal8},
        {20, 10, 0, RasterTypeTexture | RasterFormatPal4},
        {20, 10, 0, RasterTypeTexture | RasterFormatPal4 | RasterFormatPal8},
        {20, 10, 8, RasterTypeTexture | RasterFormatPal4},
        {256, 64, 0, RasterTypeTexture | RasterFormat565 | RasterFormatMipmap},
        {64, 64, 0,
         RasterTypeTexture | RasterFormat8888 | RasterFormatMipmap | RasterFormatAutoMipmap},
        {0, 0, 0, RasterTypeNormal},
        {0, 10, 0, RasterTypeTexture | RasterFormat8888},
        {20, 10, 0, RasterTypeNormal | RasterDontAllocate},
        {20, 10, 0, 3},
    };
    // The raster is created before its line is opened and destroyed after it is described, so one
    // request leaves nothing behind for the next.
    for (const Create& c : creates) {
        Raster* raster = RasterCreate(c.width, c.height, c.depth, c.flags);
        std::ostringstream& line = script.Line("create");
        line << " " << c.flags << " depth " << std::dec << c.depth << " ->";
        Describe(line, raster);
        if (raster != nullptr)
            RasterDestroy(raster);
    }
}

// Asks which raster format suits an image, for three kinds of alpha at each depth where they are
// listed: all 255, some or all 0, and values in between. Eight pictures times four flag sets give
// 32 lines.
void ImageFormatSteps(Script& script) {
    struct Picture {
        const char* name;
        int32_t depth;
        uint8_t alpha;  // of every pixel or palette entry
    };
    const Picture pictures[] = {{"4 opaque", 4, 255},  {"4 real", 4, 90},   {"8 opaque", 8, 255},
                                {"8 one-bit", 8, 0},   {"8 real", 8, 128},  {"32 opaque", 32, 255},
                                {"32 one-bit", 32, 0}, {"32 real", 32, 100}};
    for (const Picture& p : pictures) {
        Image* image = MakeImage(100, 60, p.depth);
        // A 32-bit image mixes its alphas like a chessboard: pixels with an even x + y take the
        // picture's alpha and the others 255. The "32 one-bit" picture thus holds both 0 and 255,
        // which a single fixed alpha would not show.
        if (p.depth == 32) {
            for (int32_t y = 0; y < 60; ++y)
                for (int32_t x = 0; x < 100; ++x)
                    ImagePixel(image, x, y)[3] = (x + y) % 2 == 0 ? p.alpha : 255;
        } else {
            // A palette image carries its alpha in the palette, four bytes an entry with alpha
            // last, so here every entry gets the same one.
            for (int32_t i = 0; i < (p.depth == 4 ? 16 : 256); ++i)
                image->palette[4 * i + 3] = p.alpha;
        }
        for (uint32_t flags : {uint32_t{RasterTypeTexture}, RasterTypeTexture | RasterFormatMipmap,
                               uint32_t{RasterTypeNormal}, uint32_t{RasterTypeCamera}}) {
            // The outputs start at zero, so a call that fails without writing them still gives the
            // same text in both runs.
            int32_t width = 0, height = 0, depth = 0;
            uint32_t format = 0;
            const Image* found =
                ImageFindRasterFormat(image, flags, &width, &height, &depth, &format);
            script.Line("image format")
                << " " << p.name << " " << flags << " -> " << (found != nullptr) << std::dec << " "
                << width << "x" << height << " depth " << depth << std::hex << " format " << format;
        }
        ImageDestroy(image);
    }
}

void LockSteps(Script& script) {
    Raster* texture =
        RasterCreate(256, 64, 0, RasterTypeTexture | RasterFormat565 | RasterFormatMipmap);
    // Halving 256 by 64 gives 32 by 8 at level 3 and 4 by 1 at level 6, where the short side
    // reaches 1. Level 7 lies beyond that, so the line records whether the lock gives pixels at
    // all.
    for (uint8_t level : {0, 3, 6, 7}) {
        const uint8_t* pixels = RasterLock(texture, level, RasterLockRead);
        std::ostringstream& line = script.Line("lock level");
        line << " " << int(level) << " -> " << (pixels != nullptr);
        // Described while the lock is held, so the line shows the size and stride the raster has
        // during the lock.
        Describe(line, texture);
        if (pixels != nullptr)
            RasterUnlock(texture);
    }
    Raster* root = RasterCreate(40, 30, 0, RasterTypeNormal);
    Raster* sub = RasterCreate(0, 0, 0, RasterTypeNormal | RasterDontAllocate);
    const Rect rect{8, 4, 10, 6};
    RasterSubRaster(sub, root, &rect);
    // The root is locked only to learn where its pixels start. The subtraction below uses that
    // address after the unlock, so it relies on the pixels staying in place between the two locks.
    const uint8_t* rootPixels = RasterLock(root, 0, RasterLockRead);
    RasterUnlock(root);
    const uint8_t* subPixels = RasterLock(sub, 0, RasterLockWrite);
    std::ostringstream& line = script.Line("sub-raster lock");
    // An address would differ from run to run, but the distance between two does not. For the
    // corner (8, 4), four-byte pixels and a stride of 160 bytes it would be 4 * 160 + 8 * 4 = 672.
    line << " offset " << std::dec << (subPixels - rootPixels);
    Describe(line, sub);
    RasterUnlock(sub);
    // Described a second time to record what the unlock puts back.
    Describe(script.Line("sub-raster after unlock"), sub);
    RasterDestroy(sub);
    RasterDestroy(root);
    RasterDestroy(texture);
}

// Packs each colour and unpacks the result, so one line covers both directions. Nine formats times
// five colours give 45 lines; red and alpha alone are enough to tell the five colours apart.
void PackingSteps(Script& script) {
    const uint8_t colours[][4] = {{0, 0, 0, 255},
                                  {0, 0, 0, 0},
                                  {0xF3, 0x7A, 0x1C, 200},
                                  {0x12, 0x34, 0x56, 100},
                                  {255, 255, 255, 255}};
    for (uint32_t format :
         {0x000u, 0x100u, 0x200u, 0x300u, 0x500u, 0x600u, 0x700u, 0xA00u, 0x2200u}) {
        for (const auto& colour : colours) {
            const uint32_t pixel = RasterPackColour(colour, format);
            // Filled with 9 so that an unpack that writes nothing shows as 9,9,9,9 rather than as
            // black.
            uint8_t back[4] = {9, 9, 9, 9};
            RasterUnpackPixel(back, pixel, format);
            script.Line("pack") << " " << format << " " << int(colour[0]) << "," << int(colour[3])
                                << " -> " << pixel << " -> " << int(back[0]) << "," << int(back[1])
                                << "," << int(back[2]) << "," << int(back[3]);
        }
    }
}

// Gives neighbouring pixels different values, so that a shifted or swapped row or column shows.
// The casts wrap at 256: at (8, 5) red is 351 and is stored as 95. Alpha takes the steps 0, 85,
// 170 and 255; the pixel at (1, 1) is (48, 5, 232, 255).
Image* ColourImage(int32_t width, int32_t height) {
    Image* image = MakeImage(width, height, 32);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* c = ImagePixel(image, x, y);
            c[0] = static_cast<uint8_t>(37 * x + 11 * y);
            c[1] = static_cast<uint8_t>(5 * x * y);
            c[2] = static_cast<uint8_t>(255 - 23 * x);
            c[3] = static_cast<uint8_t>((x + 2 * y) % 4 * 85);
        }
    }
    return image;
}

Image* IndexImage(int32_t width, int32_t height, int32_t depth) {
    Image* image = MakeImage(width, height, depth);
    // The channels wrap at 256 too: entry 20 is (4, 140, 180, 108). Both depths use the same
    // formula, so their first 16 entries are equal.
    for (int32_t i = 0; i < (depth == 4 ? 16 : 256); ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 7),
                                  static_cast<uint8_t>(200 - i), static_cast<uint8_t>(i * 31)};
        std::memcpy(image->palette + 4 * i, entry, 4);
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            *ImagePixel(image, x, y) =
                static_cast<uint8_t>((3 * x + 5 * y) % (depth == 4 ? 16 : 256));
    return image;
}

// Lists the pixels row by row, as colour words at depth 32 and as indexes otherwise, and then the
// whole palette. Two images with equal indexes but different palettes therefore differ, even in
// entries that no pixel uses.
std::string ImageDump(const Image* image) {
    std::vector<uint32_t> values;
    for (int32_t y = 0; y < image->height; ++y) {
        for (int32_t x = 0; x < image->width; ++x)
            values.push_back(image->depth == 32 ? ImageColourWord(image, x, y)
                                                : *ImagePixel(image, x, y));
    }
    const int32_t entries = image->depth == 4 ? 16 : image->depth == 8 ? 256 : 0;
    for (int32_t i = 0; i < entries; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, image->palette + 4 * i, 4);
        values.push_back(word);
    }
    return Values(values);
}

// Writes an image into a raster and reads that raster back into images of each depth. Eight
// rasters, three written depths and two sizes make 48 cases of four lines each, 192 in all.
void ConversionSteps(Script& script) {
    const uint32_t rasters[] = {
        RasterTypeTexture | RasterFormat565,  RasterTypeTexture | RasterFormat555,
        RasterTypeTexture | RasterFormat1555, RasterTypeTexture | RasterFormat4444,
        RasterTypeTexture | RasterFormat8888, RasterTypeTexture | RasterFormatPal8,
        RasterTypeTexture | RasterFormatPal4, RasterTypeNormal};
    for (uint32_t flags : rasters) {
        for (int32_t written : {4, 8, 32}) {
            for (bool larger : {false, true}) {
                // Against the 7 by 5 raster the images are either 5 by 4, leaving part of it
                // uncovered, or 9 by 6, reaching past it on both sides.
                Raster* raster = RasterCreate(7, 5, 0, flags);
                Image* image = written == 32 ? ColourImage(larger ? 9 : 5, larger ? 6 : 4)
                                             : IndexImage(larger ? 9 : 5, larger ? 6 : 4, written);
                const bool set = RasterSetImage(raster, image) != nullptr;
                script.Line("set image")
                    << " " << flags << " from " << written << (larger ? " larger" : " smaller")
                    << " -> " << set << Values(ReadRasterValues(raster));
                for (int32_t read : {4, 8, 32}) {
                    Image* back = MakeImage(larger ? 9 : 5, larger ? 6 : 4, read);
                    const bool got = ImageSetFromRaster(back, raster) != nullptr;
                    script.Line("image from")
                        << " " << flags << " into " << read << " -> " << got << ImageDump(back);
                    ImageDestroy(back);
                }
                ImageDestroy(image);
                RasterDestroy(raster);
            }
        }
    }
}

// Every third value is zero, so a copy that skips zero pixels leaves a different picture from one
// that writes them. The others start at 0x00152037 and 0x00254067, and from i = 15 the sum carries
// into the top byte, as in 0x01070307.
std::vector<uint32_t> PatternValues(const Raster* raster) {
    std::vector<uint32_t> values;
    for (int32_t i = 0; i < raster->width * raster->height; ++i)
        values.push_back(i % 3 == 2 ? 0u
                                    : 0x00102030u * static_cast<uint32_t>(i + 1) + 0x00050007u);
    return values;
}

void CopySteps(Script& script) {
    Raster* source = RasterCreate(6, 5, 0, RasterTypeNormal);
    Raster* texture = RasterCreate(6, 5, 0, RasterTypeTexture | RasterFormat565);
    Raster* normal = RasterCreate(16, 12, 0, RasterTypeNormal);
    Raster* camera = RasterCreate(16, 12, 0, RasterTypeCamera);
    WriteRasterValues(source, PatternValues(source));
    WriteRasterValues(texture, std::vector<uint32_t>(30, 0x1234));
    for (Raster* context : {normal, camera}) {
        for (int32_t kind = 0; kind < 3; ++kind) {
            for (Raster* from : {source, texture}) {
                // The context is refilled before each copy, so a line shows the effect of that one
                // copy only.
                WriteRasterValues(context, std::vector<uint32_t>(16 * 12, 0x00445566u));
                RasterPushContext(context);
                // Each of the three copies reaches past the 16 by 12 context. A 6 by 5 source at
                // (12, -2) has 4 by 3 pixels inside, the scaled rectangle 12 by 7, and the fast
                // copy at (-1, 9) 5 by 3.
                const Rect rect{-3, 2, 15, 7};
                if (kind == 0)
                    RasterRender(from, 12, -2);
                else if (kind == 1)
                    RasterRenderScaled(from, &rect);
                else
                    RasterRenderFast(from, -1, 9);
                RasterPopContext();
                script.Line("copy")
                    << " kind " << kind << " onto type " << int(context->type) << " from depth "
                    << std::dec << from->depth << Values(ReadRasterValues(context));
            }
        }
    }
    // The overlay's copy of the frame buffer onto itself.
    Raster* frameBuffer = RasterCreate(0, 0, 0, RasterTypeCamera | RasterDontAllocate);
    const Rect whole{0, 0, 16, 12};
    RasterSubRaster(frameBuffer, camera, &whole);
    // The pushed sub-raster covers the whole of the camera raster and is also the current context,
    // so the next call reads and writes the same pixels. The camera raster still holds the result
    // of the loop's last copy.
    RasterPushContext(frameBuffer);
    RasterRender(RasterGetCurrentContext(), 10, 10);
    // The flags are written before the context is popped, the pixels after it.
    script.Line("self copy") << " flags " << int(frameBuffer->privateFlags);
    RasterPopContext();
    script.Line("after self copy") << Values(ReadRasterValues(camera));
    RasterDestroy(frameBuffer);
    RasterDestroy(camera);
    RasterDestroy(normal);
    RasterDestroy(texture);
    RasterDestroy(source);
}

void ClearSteps(Script& script) {
    const uint32_t kinds[] = {RasterTypeCamera,
                              RasterTypeZBuffer,
                              RasterTypeNormal,
                              RasterTypeTexture | RasterFormat565,
                              RasterTypeTexture | RasterFormatPal8,
                              RasterTypeTexture | RasterFormat8888};
    for (uint32_t flags : kinds) {
        Raster* raster = RasterCreate(10, 8, 0, flags);
        // The fill of 3 is a known start, so a pixel that the clears miss stays recognisable.
        WriteRasterValues(raster, std::vector<uint32_t>(80, 3));
        RasterPushContext(raster);
        // The value is wider than a 16-bit or palette pixel, so the line also shows how it is cut
        // down to fit.
        RasterClear(0x89ABCDEFu);
        // On the 10 by 8 raster only x 6 to 9 and y 0 to 1 lie inside, 8 pixels. Using a second
        // value keeps them apart from the full clear beneath.
        const Rect reaching{6, -3, 10, 5};
        RasterClearRect(&reaching, 0x01020304u);
        RasterPopContext();
        script.Line("clear") << " " << flags << Values(ReadRasterValues(raster));
        RasterDestroy(raster);
    }
}

std::vector<std::string> RunScript() {
    Script script;
    CreationSteps(script);
    ImageFormatSteps(script);
    LockSteps(script);
    PackingSteps(script);
    ConversionSteps(script);
    CopySteps(script);
    ClearSteps(script);
    // The last step's line is still open here and would be lost without this.
    script.Flush();
    return script.lines;
}

TEST(DriverParity, TheTestDeviceAnswersAsTheDriver) {
    // The device is configured before the engine starts on it, so that startup already sees these
    // settings.
    ConfigureLikeTheDefaultDisplay(TestDeviceInstall());
    ASSERT_TRUE(EngineStartOnInstalledTestDevice());
    // The results are plain strings, so they outlive the engine that made them. It is shut down
    // before the driver's engine starts, and the second run begins from a fresh start.
    const std::vector<std::string> onTestDevice = RunScript();
    EngineShutDown();

    ASSERT_TRUE(DriverEngineStart());
    const std::vector<std::string> onDriver = RunScript();
    DriverEngineShutDown();

    // Fatal, because the loop below indexes both lists by the same number. Inside the loop
    // failures are not fatal, so one run reports every differing step.
    ASSERT_EQ(onTestDevice.size(), onDriver.size());
    size_t differences = 0;
    for (size_t i = 0; i < onDriver.size(); ++i) {
        if (onTestDevice[i] != onDriver[i]) {
            ++differences;
            ADD_FAILURE() << "step " << i << "\n  test device: " << onTestDevice[i]
                          << "\n  driver:      " << onDriver[i];
        }
    }
    EXPECT_EQ(differences, 0u);
    // Two runs that both stopped short would still agree, hence a minimum. The steps now add up to
    // 28 + 32 + 6 + 45 + 192 + 14 + 6 = 323 lines, so removing more than 22 of them means lowering
    // this number.
    EXPECT_GT(onDriver.size(), 300u);
}

}  // namespace
