// Raster copies and clears: the blit context, clipping, the keyed, scaled and fast copies
// through DirectDraw and through the software paths pixel for pixel, mixed depths,
// clears of every kind of context and the overlay's copy of a frame buffer onto itself.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <vector>

#include "engine/d3d/raster_blits.h"
#include "engine/d3d/raster_surfaces.h"
#include "tests/engine/d3d/raster_pixels.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Displays: the default one (transparency caps, 32-bit desktop) and ones without the
// caps, with a chosen desktop layout and a 24-bit texture format.
DisplayConfig DisplayWithoutKeying(const DDPIXELFORMAT& desktop) {
    DisplayConfig config = DisplayDefaultConfig();
    config.desktopFormat = desktop;
    DisplayDeviceConfig& device = config.drivers[0].devices[0];
    device.software.dpcTriCaps.dwTextureCaps &= ~D3DPTEXTURECAPS_TRANSPARENCY;
    device.textureFormats.push_back(PixelFormatRgb(24, 0xFF0000, 0xFF00, 0xFF, 0));
    return config;
}
const DDPIXELFORMAT kDesktopX888 = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
const DDPIXELFORMAT kDesktop565 = PixelFormatRgb(16, 0xF800, 0x07E0, 0x001F, 0);
const DDPIXELFORMAT kDesktop1555 = PixelFormatRgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000);

class DriverBlitTest : public ::testing::Test {
  protected:
    void TearDown() override { Stop(); }
    void Stop() {
        DrawLogEnable(false);
        DriverEngineShutDown();
        driverGlobals.keyThresholds = saved_;
    }
    void Start(const DisplayConfig* display = nullptr) {
        saved_ = driverGlobals.keyThresholds;
        ASSERT_TRUE(DriverEngineStart({display}));
    }
    DriverKeyThresholds saved_ = driverGlobals.keyThresholds;
};

// A picture whose every pixel tells where it came from, with transparent ones between.
std::vector<uint32_t> Pattern(const Raster* raster, const std::vector<uint32_t>& specials) {
    std::vector<uint32_t> values;
    const uint32_t mask = raster->depth >= 32 ? 0xFFFFFFFFu : (1u << raster->depth) - 1;
    for (int32_t y = 0; y < raster->height; ++y) {
        for (int32_t x = 0; x < raster->width; ++x) {
            const size_t i = values.size();
            values.push_back(i % 4 == 3 ? specials[(i / 4) % specials.size()]
                                        : (0x10203u * static_cast<uint32_t>(y + 1) +
                                           0x70u * static_cast<uint32_t>(x + 1)) &
                                              mask);
        }
    }
    return values;
}

enum class Copy { Keyed, Scaled, Fast };

// What the context holds after copying source onto it: d is the destination rectangle
// (for keyed and fast copies the source's size at the point), every destination pixel
// inside the context takes source pixel floor(i * sw / dw) when opaque says so.
std::vector<uint32_t> ExpectedCopy(const std::vector<uint32_t>& before, const Raster* context,
                                   const std::vector<uint32_t>& source, const Raster* raster,
                                   const Rect& d, const std::function<bool(uint32_t)>& opaque) {
    std::vector<uint32_t> after = before;
    for (int32_t y = 0; y < context->height; ++y) {
        for (int32_t x = 0; x < context->width; ++x) {
            if (x < d.x || y < d.y || x >= d.x + d.w || y >= d.y + d.h)
                continue;
            const int64_t sx = int64_t{x - d.x} * raster->width / d.w;
            const int64_t sy = int64_t{y - d.y} * raster->height / d.h;
            const uint32_t value = source[static_cast<size_t>(sy * raster->width + sx)];
            if (opaque(value))
                after[static_cast<size_t>(y * context->width + x)] = value;
        }
    }
    return after;
}

// Copies raster onto context; checks the pixels and whether it went the software way
// (which locks both rasters) or by a blit.
void CheckCopy(Copy copy, Raster* raster, Raster* context, const Rect& d,
               const std::function<bool(uint32_t)>& opaque, bool software) {
    const std::vector<uint32_t> before = ReadRasterValues(context);
    const std::vector<uint32_t> source = ReadRasterValues(raster);
    const std::vector<uint32_t> expected = ExpectedCopy(before, context, source, raster, d, opaque);
    ASSERT_EQ(RasterPushContext(context), context);
    const uint64_t locks = InstrumentCallCount(PlatformCall::SurfaceLock);
    switch (copy) {
        case Copy::Keyed:
            EXPECT_EQ(RasterRender(raster, d.x, d.y), raster);
            break;
        case Copy::Scaled:
            EXPECT_EQ(RasterRenderScaled(raster, &d), raster);
            break;
        case Copy::Fast:
            EXPECT_EQ(RasterRenderFast(raster, d.x, d.y), raster);
            break;
    }
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceLock) - locks, software ? 2u : 0u)
        << (software ? "expected the software copy" : "expected a blit");
    RasterPopContext();
    const std::vector<uint32_t> after = ReadRasterValues(context);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i], expected[i]) << "pixel " << i % static_cast<size_t>(context->width)
                                         << ", " << i / static_cast<size_t>(context->width);
    }
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
    EXPECT_EQ(raster->privateFlags | context->privateFlags, 0);
}

// Every copy of a source with a pattern onto a context filled with a background.
void CheckEveryCopy(Raster* raster, Raster* context, const std::vector<uint32_t>& specials,
                    uint32_t background, const std::function<bool(uint32_t)>& keyedOpaque,
                    bool software) {
    WriteRasterValues(raster, Pattern(raster, specials));
    const auto all = [](uint32_t) { return true; };
    const Rect placements[] = {
        {3, 2, raster->width, raster->height},
        {-2, -3, raster->width, raster->height},
        {context->width - 4, context->height - 2, raster->width, raster->height}};
    for (const Rect& d : placements) {
        SCOPED_TRACE(testing::Message() << "at " << d.x << ", " << d.y);
        for (Copy copy : {Copy::Keyed, Copy::Fast}) {
            WriteRasterValues(
                context, std::vector<uint32_t>(
                             static_cast<size_t>(context->width * context->height), background));
            CheckCopy(copy, raster, context, d, copy == Copy::Keyed ? keyedOpaque : all,
                      copy == Copy::Fast ? false : software);
        }
    }
    // Stretched (2.5 times wider, 1.5 times taller) and squeezed, inside the context.
    for (const Rect& d : {Rect{1, 1, raster->width * 5 / 2, raster->height * 3 / 2},
                          Rect{2, 0, raster->width / 2, raster->height - 1}}) {
        SCOPED_TRACE(testing::Message() << "scaled into " << d.w << " x " << d.h);
        WriteRasterValues(
            context, std::vector<uint32_t>(static_cast<size_t>(context->width * context->height),
                                           background));
        CheckCopy(Copy::Scaled, raster, context, d, keyedOpaque, software);
    }
}

std::vector<int32_t> Fields(const Rect& r) {
    return {r.x, r.y, r.w, r.h};
}

// A copy of source rectangle s to destination d clipped to the context: plain copies on a
// 32 x 20 context, scaled ones on a 32 x 32 one.
struct ClipCase {
    const char* name;
    bool scaled;
    Rect s, d;
    bool drawn;
    Rect clippedS, clippedD;  // when drawn
};

TEST_F(DriverBlitTest, ClipsCutDestinationAndSourceTogether) {
    Start();
    const Rect whole{0, 0, 16, 16};
    const ClipCase cases[] = {
        {"cut on the left", false, whole, {-4, 10, 16, 16}, true, {4, 0, 12, 10}, {0, 10, 12, 10}},
        {"right of the context", false, whole, {32, 0, 16, 16}, false, {}, {}},
        {"left of the context", false, whole, {-16, 0, 16, 16}, false, {}, {}},
        {"below the context", false, whole, {0, 20, 4, 4}, false, {}, {}},
        {"above the context", false, whole, {0, -4, 4, 4}, false, {}, {}},
        {"at the largest x", false, whole, {INT32_MAX - 2, 0, 16, 16}, false, {}, {}},
        {"scaled, cut on the left",
         true,
         whole,
         {-8, 0, 32, 32},
         true,
         {4, 0, 12, 16},
         {0, 0, 24, 32}},
        // Cut on the right and at the bottom: 24 of 40 columns go with 24 * 15 / 40 = 9
        // source columns, 8 of 16 rows with 8 * 8 / 16 = 4 source rows.
        {"scaled, cut on the right and at the bottom",
         true,
         {0, 0, 15, 8},
         {16, 24, 40, 16},
         true,
         {0, 0, 6, 4},
         {16, 24, 16, 8}},
        // A source without columns draws nothing.
        {"scaled, no source columns", true, {0, 0, 0, 4}, {0, 0, 8, 4}, false, {}, {}},
    };
    Raster* context = RasterCreate(32, 20, 0, RasterTypeNormal);
    Raster* square = RasterCreate(32, 32, 0, RasterTypeNormal);
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Raster* target = c.scaled ? square : context;
        ASSERT_EQ(RasterPushContext(target), target);
        Rect s = c.s, d = c.d;
        const bool drawn = c.scaled ? DriverClipScaledCopy(&s, &d) : DriverClipCopy(&s, &d);
        RasterPopContext();
        EXPECT_EQ(drawn, c.drawn);
        if (drawn && c.drawn) {
            EXPECT_EQ(Fields(s), Fields(c.clippedS));
            EXPECT_EQ(Fields(d), Fields(c.clippedD));
        }
    }

    ASSERT_EQ(RasterPushContext(square), square);
    // Wholly outside: nothing drawn, and the render functions still answer 1.
    Raster* source = RasterCreate(16, 16, 0, RasterTypeNormal);
    const std::vector<uint32_t> before = ReadRasterValues(square);
    RasterPoint far{40, 0};
    Rect farRect{0, 40, 8, 8};
    EXPECT_EQ(DriverRasterRender(source, &far), 1);
    EXPECT_EQ(DriverRasterRenderFast(source, &far), 1);
    EXPECT_EQ(DriverRasterRenderScaled(source, &farRect), 1);
    EXPECT_EQ(ReadRasterValues(square), before);
    RasterPopContext();
    RasterDestroy(source);
    RasterDestroy(square);
    RasterDestroy(context);
}

TEST_F(DriverBlitTest, TheContextNeedsASurface) {
    Start();
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeNormal);
    Raster* empty = RasterCreate(0, 0, 0, RasterTypeNormal);
    ASSERT_EQ(DriverRasterSetContext(raster), 1);
    EXPECT_EQ(driverGlobals.blitContext.raster, raster);
    EXPECT_EQ(DriverRasterSetContext(empty), 0);
    EXPECT_EQ(driverGlobals.blitContext.raster, raster) << "the previous context stays";
    // A sub-raster context keeps its place in the root and clips to its own size.
    Raster* sub = RasterCreate(0, 0, 0, RasterTypeNormal | RasterDontAllocate);
    const Rect rect{2, 3, 5, 4};
    ASSERT_EQ(RasterSubRaster(sub, raster, &rect), sub);
    ASSERT_EQ(DriverRasterSetContext(sub), 1);
    EXPECT_EQ(driverGlobals.blitContext.offsetX, 2);
    EXPECT_EQ(driverGlobals.blitContext.offsetY, 3);
    EXPECT_EQ(driverGlobals.blitContext.clip.w, 5);
    EXPECT_EQ(driverGlobals.blitContext.clip.h, 4);
    // Destroying the context raster empties the context: copies and clears answer 0.
    RasterDestroy(sub);
    EXPECT_EQ(driverGlobals.blitContext.raster, nullptr);
    RasterPoint point{0, 0};
    Rect all{0, 0, 8, 8};
    EXPECT_EQ(DriverRasterRender(raster, &point), 0);
    EXPECT_EQ(DriverRasterRenderScaled(raster, &all), 0);
    EXPECT_EQ(DriverRasterRenderFast(raster, &point), 0);
    EXPECT_EQ(DriverRasterClear(0), 0);
    EXPECT_EQ(DriverRasterClearRect(&all, 0), 0);
    RasterDestroy(empty);
    RasterDestroy(raster);
}

TEST_F(DriverBlitTest, WithTransparencyCapsCopiesBlitLeavingTheKeyOut) {
    Start();
    Raster* source = RasterCreate(7, 5, 0, RasterTypeNormal);  // X888 with colour key 0
    Raster* camera = RasterCreate(20, 12, 0, RasterTypeCamera);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(DriverRasterExtOf(source)->sourceColourKey, 0u);
    const auto notKey = [](uint32_t value) { return value != 0; };
    CheckEveryCopy(source, camera, {0, 0x00000001u, 0x00FF0000u}, 0x00445566u, notKey, false);
    // A failed blit falls back to the software copy.
    WriteRasterValues(camera, std::vector<uint32_t>(240, 0x00445566u));
    InstrumentFailCall(PlatformCall::SurfaceBlt, InstrumentCallCount(PlatformCall::SurfaceBlt) + 1,
                       DDERR_SURFACEBUSY);
    CheckCopy(Copy::Keyed, source, camera, Rect{1, 1, 7, 5}, notKey, true);
    RasterDestroy(camera);
    RasterDestroy(source);
}

// A software copy: one display layout or texture format per depth, with the rule that
// leaves a source pixel out and the values that test it.
struct SoftwareCopyCase {
    const char* name;
    DDPIXELFORMAT desktop;
    uint32_t flags;  // of the source and the context
    int32_t depth;
    std::vector<uint32_t> specials;  // every fourth source pixel, in turn
    uint32_t background;
    bool (*opaque)(uint32_t value);
};

TEST_F(DriverBlitTest, SoftwareCopiesLeaveOutTheTransparentPixelsOfTheirDepth) {
    const SoftwareCopyCase cases[] = {
        {"16 bits without alpha bits skip zero",
         kDesktop565,
         RasterTypeNormal,
         16,
         {0, 0x8000u, 1},
         0x1234u,
         [](uint32_t value) { return value != 0; }},
        {"16 bits with alpha bits skip clear alpha",
         kDesktop1555,
         RasterTypeNormal,
         16,
         {0x7FFFu, 0x8000u, 0},
         0x1234u,
         [](uint32_t value) { return (value & 0x8000u) != 0; }},
        {"24 bits skip zero",
         kDesktopX888,
         RasterTypeTexture | RasterFormat888,
         24,
         {0, 0x010000u, 1},
         0x123456u,
         [](uint32_t value) { return value != 0; }},
        {"32 bits with an alpha mask skip clear alpha",
         kDesktopX888,
         RasterTypeTexture | RasterFormat8888,
         32,
         {0x00FFFFFFu, 0x01000000u, 0},
         0x80123456u,
         [](uint32_t value) { return (value >> 24) != 0; }},
        {"32 bits without an alpha mask skip clear colour bits",
         kDesktopX888,
         RasterTypeNormal,
         32,
         {0xFF000000u, 0x00000001u, 0},
         0x00123456u,
         [](uint32_t value) { return (value & 0xFFFFFFu) != 0; }},
    };
    for (const SoftwareCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayConfig display = DisplayWithoutKeying(c.desktop);
        Start(&display);
        Raster* source = RasterCreate(6, 5, 0, c.flags);
        Raster* context = RasterCreate(16, 11, 0, c.flags);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(source->depth, c.depth);
        EXPECT_EQ(DriverRasterExtOf(source)->sourceColourKey, 0u) << "no colour key to blit by";
        CheckEveryCopy(source, context, c.specials, c.background, c.opaque, true);
        RasterDestroy(context);
        RasterDestroy(source);
        Stop();
    }
}

TEST_F(DriverBlitTest, SoftwareCopiesBetweenDepthsCopyNothing) {
    const DisplayConfig display = DisplayWithoutKeying(kDesktopX888);
    Start(&display);
    Raster* source = RasterCreate(6, 5, 0, RasterTypeTexture | RasterFormat565);
    Raster* context = RasterCreate(16, 11, 0, RasterTypeNormal);
    WriteRasterValues(source, Pattern(source, {1}));
    const std::vector<uint32_t> before = ReadRasterValues(context);
    ASSERT_EQ(RasterPushContext(context), context);
    const Rect rect{0, 0, 12, 10};
    RasterRender(source, 1, 1);
    RasterRenderScaled(source, &rect);
    RasterRenderFast(source, 1, 1);
    RasterPopContext();
    EXPECT_EQ(ReadRasterValues(context), before);
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
    // Palettised rasters have no transparency rule: keyed and scaled copies skip them.
    Raster* indices = RasterCreate(4, 4, 0, RasterTypeTexture | RasterFormatPal8);
    Raster* target = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormatPal8);
    WriteRasterValues(indices, std::vector<uint32_t>(16, 7));
    ASSERT_EQ(RasterPushContext(target), target);
    RasterRender(indices, 0, 0);
    RasterRenderScaled(indices, &rect);
    EXPECT_EQ(ReadRasterValues(target), std::vector<uint32_t>(64, 0));
    RasterRenderFast(indices, 2, 2);  // whole rows
    RasterPopContext();
    const std::vector<uint32_t> after = ReadRasterValues(target);
    EXPECT_EQ(after[2 * 8 + 2], 7u);
    EXPECT_EQ(after[5 * 8 + 5], 7u);
    EXPECT_EQ(after[1 * 8 + 1], 0u);
    RasterDestroy(target);
    RasterDestroy(indices);
    RasterDestroy(context);
    RasterDestroy(source);
}

struct ClearCase {
    const char* name;
    uint32_t flags;
    uint32_t fill;  // what a pixel holds after the clear of value 0x89ABCDEF
    bool blit;
};

// Clears a root of the case's kind whole, then a sub-raster context at (3, 2), 8 x 6,
// with a rectangle reaching out of it on the left and at the bottom: only its own pixels
// change, each to the whole fill pixel.
void CheckClears(const ClearCase& c) {
    SCOPED_TRACE(c.name);
    Raster* root = RasterCreate(16, 12, 0, c.flags);
    ASSERT_NE(root, nullptr);
    WriteRasterValues(root, std::vector<uint32_t>(16 * 12, 1));
    ASSERT_EQ(RasterPushContext(root), root);
    DrawLogClear();
    ASSERT_EQ(RasterClear(0x89ABCDEFu), 1);
    EXPECT_EQ(ReadRasterValues(root), std::vector<uint32_t>(16 * 12, c.fill));
    size_t blits = 0;
    for (const DrawLogEntry& entry : DrawLog())
        blits += entry.call == PlatformCall::SurfaceBlt ? 1 : 0;
    EXPECT_EQ(blits, c.blit ? 1u : 0u);
    RasterPopContext();

    WriteRasterValues(root, std::vector<uint32_t>(16 * 12, 1));
    Raster* sub = RasterCreate(0, 0, 0, c.flags | RasterDontAllocate);
    const Rect part{3, 2, 8, 6};
    ASSERT_EQ(RasterSubRaster(sub, root, &part), sub);
    ASSERT_EQ(RasterPushContext(sub), sub);
    const Rect reaching{-5, 4, 7, 100};
    ASSERT_EQ(RasterClearRect(&reaching, 0x89ABCDEFu), 1);
    RasterPopContext();
    const std::vector<uint32_t> values = ReadRasterValues(root);
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            // Cleared: sub-raster columns 0-1 (root 3-4), rows 4-5 (root 6-7).
            const bool cleared = x >= 3 && x < 5 && y >= 6 && y < 8;
            EXPECT_EQ(values[static_cast<size_t>(y * 16 + x)], cleared ? c.fill : 1u)
                << x << ", " << y;
        }
    }
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
    RasterDestroy(sub);
    RasterDestroy(root);
}

TEST_F(DriverBlitTest, ClearsFillTheContextClippedToIt) {
    Start();
    DrawLogEnable(true);
    const ClearCase cases[] = {
        {"camera", RasterTypeCamera, 0x89ABCDEFu, true},
        {"z buffer", RasterTypeZBuffer, 0xCDEFu, true},
        {"normal 32-bit", RasterTypeNormal, 0x89ABCDEFu, false},
        {"16-bit texture", RasterTypeTexture | RasterFormat565, 0xCDEFu, false},
        {"8-bit texture", RasterTypeTexture | RasterFormatPal8, 0xEFu, false},
        {"32-bit texture", RasterTypeTexture | RasterFormat8888, 0x89ABCDEFu, false},
    };
    for (const ClearCase& c : cases)
        CheckClears(c);
    // A failed fill blit answers 0.
    Raster* camera = RasterCreate(8, 8, 0, RasterTypeCamera);
    ASSERT_EQ(RasterPushContext(camera), camera);
    InstrumentFailCall(PlatformCall::SurfaceBlt, InstrumentCallCount(PlatformCall::SurfaceBlt) + 1,
                       DDERR_SURFACEBUSY);
    EXPECT_EQ(DriverRasterClear(5), 0);
    RasterPopContext();
    RasterDestroy(camera);
}

// On a 16-bit display normal contexts are 16 bits; its 24-bit texture format fills three
// bytes a pixel.
TEST_F(DriverBlitTest, ClearsOfSixteenAndTwentyFourBitContextsFillWholePixels) {
    const DisplayConfig display = DisplayWithoutKeying(kDesktop565);
    Start(&display);
    DrawLogEnable(true);
    const ClearCase cases[] = {
        {"normal 16-bit", RasterTypeNormal, 0xCDEFu, false},
        {"24-bit texture", RasterTypeTexture | RasterFormat888, 0xABCDEFu, false},
    };
    for (const ClearCase& c : cases)
        CheckClears(c);
}

// The overlay draws the frame buffer onto itself at (100, 100): the keyed blit fails (a
// frame buffer has no colour key), the software copy's second lock is refused, nothing
// is drawn and the frame buffer is left unlocked with one error pending.
TEST_F(DriverBlitTest, AFrameBufferCopiedOntoItselfDrawsNothing) {
    Start();
    Raster* colour = RasterCreate(200, 150, 0, RasterTypeCamera);
    Raster* frameBuffer = RasterCreate(0, 0, 0, RasterTypeCamera | RasterDontAllocate);
    const Rect whole{0, 0, 200, 150};
    ASSERT_EQ(RasterSubRaster(frameBuffer, colour, &whole), frameBuffer);
    WriteRasterValues(colour, Pattern(colour, {0x00FF00FFu}));
    const std::vector<uint32_t> before = ReadRasterValues(colour);
    ASSERT_EQ(RasterPushContext(frameBuffer), frameBuffer);
    DrawLogEnable(true);
    DrawLogClear();
    EXPECT_EQ(RasterRender(RasterGetCurrentContext(), 100, 100), frameBuffer);
    ASSERT_EQ(DrawLog().size(), 1u);
    EXPECT_NE(DrawLog()[0].result, DD_OK);
    EXPECT_EQ(frameBuffer->privateFlags, 0);
    EXPECT_EQ(DriverTakeError().code, ErrorRasterLocked);
    EXPECT_EQ(DriverTakeError().code, ErrorNone) << "one error only";
    RasterPopContext();
    EXPECT_EQ(ReadRasterValues(colour), before);
    RasterDestroy(frameBuffer);
    RasterDestroy(colour);
}

}  // namespace
