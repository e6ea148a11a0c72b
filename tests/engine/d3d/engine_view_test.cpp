// What the engine sees of the driver's rasters on the default display (a 32-bit X888
// desktop, a 16-bit depth buffer), each value worked out here: sizes, depths, formats
// and strides after creation and at every lock, the address a sub-raster locks at, and
// the raster an image asks for.
// A surface's rows are its bytes rounded up to 16, as the headless platform lays them.
#include <gtest/gtest.h>

#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Creates rasters and images through the engine's own calls and compares what comes back with
// tables of expected values. The strides come from the helper below, which works them out
// independently of the engine. The tests look at a raster at rest, while locked and after the
// unlock, because the lock is what fills in or changes some of its fields. The fixture starts the
// engine before each test and shuts it down afterwards, so no raster or pending error carries over
// from one test to the next.
int32_t Pitch(int32_t width, int32_t depth) {
    // Rounding up to whole bytes matters below 8 bits: 5 pixels of 4 bits are 20 bits and take 3
    // bytes.
    const int32_t bytes = (width * depth + 7) / 8;
    // For 20 pixels, 16 bits give 40 bytes and a row of 48, 32 bits give exactly 80, and 4 bits
    // give 10 bytes and a row of 16.
    return (bytes + 15) / 16 * 16;
}

class DriverEngineViewTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, so the shutdown
    // also has to cope with a start that failed.
    void SetUp() override { ASSERT_TRUE(DriverEngineStart()); }
    void TearDown() override { DriverEngineShutDown(); }
};

// Runs one table of flag and depth pairs through creation. A refused row must give null and leave
// an error; an accepted one is checked at rest, locked and unlocked again.
TEST_F(DriverEngineViewTest, CreatedRastersHaveTheirDepthFormatAndStride) {
    struct Case {
        uint32_t flags;
        int32_t depth;      // asked for
        int32_t madeDepth;  // 0: refused
        uint32_t format;    // RasterGetFormat
        bool strideAtRest;  // display surfaces keep their pitch, textures only while locked
    };
    // An asked depth of 0 lets the flags or the display decide: 32 for normal and camera rasters,
    // 16 for the depth buffer, 565 for a plain texture. Refused are a normal raster of 16 bits or
    // with a texture format, both palette flags together, a palette flag that contradicts the
    // depth (Pal4 with 8), and type 3.
    const Case cases[] = {
        {RasterTypeNormal, 0, 32, RasterFormatOther32, true},
        {RasterTypeCamera, 0, 32, RasterFormatOther32, true},
        {RasterTypeZBuffer, 0, 16, RasterFormatOther16, true},
        {RasterTypeNormal, 16, 0, 0, false},
        {RasterTypeNormal | RasterFormat565, 0, 0, 0, false},
        {RasterTypeTexture, 0, 16, RasterFormat565, false},
        {RasterTypeTexture, 16, 16, RasterFormat565, false},
        {RasterTypeTexture, 32, 32, RasterFormat8888, false},
        {RasterTypeTexture, 8, 8, RasterFormatPal8 | RasterFormat888, false},
        {RasterTypeTexture, 4, 4, RasterFormatPal4 | RasterFormat888, false},
        {RasterTypeTexture, 24, 0, 0, false},
        {RasterTypeTexture | RasterFormat565, 0, 16, RasterFormat565, false},
        {RasterTypeTexture | RasterFormat555, 0, 16, RasterFormat555, false},
        {RasterTypeTexture | RasterFormat1555, 0, 16, RasterFormat1555, false},
        {RasterTypeTexture | RasterFormat4444, 0, 16, RasterFormat4444, false},
        {RasterTypeTexture | RasterFormat8888, 0, 32, RasterFormat8888, false},
        {RasterTypeTexture | RasterFormat888, 0, 0, 0, false},
        {RasterTypeTexture | RasterFormatPal8, 0, 8, RasterFormatPal8 | RasterFormat888, false},
        {RasterTypeTexture | RasterFormatPal4, 0, 4, RasterFormatPal4 | RasterFormat888, false},
        {RasterTypeTexture | RasterFormatPal4 | RasterFormatPal8, 0, 0, 0, false},
        {RasterTypeTexture | RasterFormatPal4, 8, 0, 0, false},
        {RasterTypeTexture | RasterFormat565 | RasterFormatMipmap, 0, 16,
         RasterFormat565 | RasterFormatMipmap, false},
        {3, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " depth " << std::dec << c.depth);
        // Takes away any error left pending, so that the one read after the creation belongs to
        // this row.
        DriverTakeError();
        Raster* raster = RasterCreate(20, 10, c.depth, c.flags);
        if (c.madeDepth == 0) {
            EXPECT_EQ(raster, nullptr);
            EXPECT_NE(DriverTakeError().code, ErrorNone);
            continue;
        }
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->width, 20);
        EXPECT_EQ(raster->height, 10);
        // The type sits in the low three bits of the flags; the format bits above them are
        // compared separately through RasterGetFormat.
        EXPECT_EQ(raster->type, c.flags & 7);
        EXPECT_EQ(raster->depth, c.madeDepth);
        EXPECT_EQ(RasterGetFormat(raster), c.format);
        const int32_t pitch = Pitch(20, c.madeDepth);
        EXPECT_EQ(raster->stride, c.strideAtRest ? pitch : 0);
        // Level 0 has the raster's full size, so the lock must leave width and height alone and
        // only supply the stride where there was none.
        ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
        EXPECT_EQ(raster->width, 20);
        EXPECT_EQ(raster->height, 10);
        EXPECT_EQ(raster->stride, pitch);
        RasterUnlock(raster);
        // A texture's stride goes back to 0 with the unlock, so code that needs it must read it
        // between lock and unlock.
        EXPECT_EQ(raster->stride, c.strideAtRest ? pitch : 0);
        EXPECT_EQ(DriverTakeError().code, ErrorNone);
        RasterDestroy(raster);
    }
}

// A lock rewrites the raster's width, height and stride to those of the chosen level, so the same
// Raster describes a different size at each step of the loop.
TEST_F(DriverEngineViewTest, EveryMipLevelLocksAtItsSizeAndStride) {
    struct Case {
        uint32_t flags;
        int32_t depth;
    };
    for (const Case& c : {Case{RasterTypeTexture | RasterFormat565 | RasterFormatMipmap, 16},
                          Case{RasterTypeTexture | RasterFormat8888 | RasterFormatMipmap, 32},
                          Case{RasterTypeTexture | RasterFormatPal8 | RasterFormatMipmap, 8}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // The depth is passed as 0 because the format flag already fixes it; the depth in the
        // table serves only the expected stride.
        Raster* texture = RasterCreate(256, 64, 0, c.flags);
        ASSERT_NE(texture, nullptr);
        // Levels halve each side until the shorter one is 1: 64 high makes 7.
        for (int32_t level = 0; level < 7; ++level) {
            SCOPED_TRACE(level);
            // Level 6 is 4 x 1. At 16 bits its row is 8 bytes, which still takes a stride of 16.
            const int32_t width = 256 >> level;
            const int32_t height = 64 >> level;
            ASSERT_NE(RasterLock(texture, static_cast<uint8_t>(level), RasterLockRead), nullptr);
            EXPECT_EQ(texture->width, width);
            EXPECT_EQ(texture->height, height);
            EXPECT_EQ(texture->stride, Pitch(width, c.depth));
            RasterUnlock(texture);
        }
        // Level 7 would be the eighth, one past the last. The refused lock must also leave the
        // raster showing its full size and not that of a level.
        EXPECT_EQ(RasterLock(texture, 7, RasterLockRead), nullptr);
        EXPECT_EQ(texture->width, 256);
        EXPECT_EQ(texture->height, 64);
        RasterDestroy(texture);
    }
}

TEST_F(DriverEngineViewTest, ASubRasterLocksItsRectangleOfTheRoot) {
    Raster* root = RasterCreate(40, 30, 0, RasterTypeNormal);
    // Only a header: it has no size or pixels of its own until RasterSubRaster ties it to a
    // rectangle of the root.
    Raster* sub = RasterCreate(0, 0, 0, RasterTypeNormal | RasterDontAllocate);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(sub, nullptr);
    const Rect rect{8, 4, 10, 6};
    ASSERT_EQ(RasterSubRaster(sub, root, &rect), sub);
    EXPECT_EQ(sub->width, 10);
    EXPECT_EQ(sub->height, 6);
    EXPECT_EQ(sub->depth, 32);
    EXPECT_EQ(RasterGetFormat(sub), RasterFormatOther32);
    const uint8_t* rootPixels = RasterLock(root, 0, RasterLockRead);
    ASSERT_NE(rootPixels, nullptr);
    // The root is unlocked before the sub-raster is locked, as both use the same surface. From
    // here on its address serves only for the subtraction below and is not read through.
    RasterUnlock(root);
    const uint8_t* subPixels = RasterLock(sub, 0, RasterLockWrite);
    ASSERT_NE(subPixels, nullptr);
    // Four rows down and eight pixels in: 4 * 160 + 8 * 4 = 672 bytes past the root's first pixel.
    EXPECT_EQ(subPixels - rootPixels, 4 * Pitch(40, 32) + 8 * 4);
    EXPECT_EQ(sub->width, 10);
    EXPECT_EQ(sub->height, 6);
    // The stride is the root's 160 and not the 48 that a raster 10 pixels wide would have, since
    // stepping one row down must cross the whole root row.
    EXPECT_EQ(sub->stride, Pitch(40, 32));
    RasterUnlock(sub);
    EXPECT_EQ(sub->pixels, nullptr);
    EXPECT_EQ(sub->privateFlags & (RasterPrivateLockRead | RasterPrivateLockWrite), 0);
    // The sub-raster goes first, while the root whose pixels it refers to still exists.
    RasterDestroy(sub);
    RasterDestroy(root);
}

// The raster an image asks for on the default display (power-of-two sides, alpha
// palettes, mip-mapping off): opaque colours get 565, colours with only fully transparent
// alpha 1555, real alpha 4444; palettised images keep their indices, their entries with
// alpha (8888) when any pixel is not opaque. Display kinds keep the size and leave the
// format to the creation.
TEST_F(DriverEngineViewTest, AnImageAsksForTheRasterOfItsDepthAndAlpha) {
    struct Picture {
        const char* name;
        int32_t depth;
        uint8_t alpha;  // of every other pixel, or of every palette entry
        uint32_t texture;
    };
    const Picture pictures[] = {
        {"4 opaque", 4, 255, RasterFormatPal4 | RasterFormat888},
        {"4 real", 4, 90, RasterFormatPal4 | RasterFormat8888},
        {"8 opaque", 8, 255, RasterFormatPal8 | RasterFormat888},
        {"8 one-bit", 8, 0, RasterFormatPal8 | RasterFormat8888},
        {"8 real", 8, 128, RasterFormatPal8 | RasterFormat8888},
        {"32 opaque", 32, 255, RasterFormat565},
        {"32 one-bit", 32, 0, RasterFormat1555},
        {"32 real", 32, 100, RasterFormat4444},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        Image* image = ImageCreate(100, 60, p.depth);
        ASSERT_EQ(ImageAllocatePixels(image), image);
        if (p.depth == 32) {
            // Alpha is the fourth byte of each pixel. The checkerboard mixes p.alpha with 255, so
            // a single kind of non-opaque pixel among opaque ones has to decide the format.
            for (int32_t y = 0; y < 60; ++y) {
                for (int32_t x = 0; x < 100; ++x)
                    image->pixels[y * image->stride + 4 * x + 3] = (x + y) % 2 == 0 ? p.alpha : 255;
            }
        } else {
            // Each palette entry gets the same alpha, so the answer does not depend on which
            // indices the pixels hold.
            for (int32_t i = 0; i < (p.depth == 4 ? 16 : 256); ++i)
                image->palette[4 * i + 3] = p.alpha;
        }
        struct Query {
            uint32_t flags;
            int32_t width, height;
            uint32_t format;
        };
        // Textures go down to the nearest powers of two, 100 x 60 to 64 x 32, and the mipmap flag
        // asked for is absent from the answer.
        const Query queries[] = {
            {RasterTypeTexture, 64, 32, RasterTypeTexture | p.texture},
            {RasterTypeTexture | RasterFormatMipmap, 64, 32, RasterTypeTexture | p.texture},
            {RasterTypeNormal, 100, 60, RasterTypeNormal},
            {RasterTypeCamera, 100, 60, RasterTypeCamera},
        };
        for (const Query& q : queries) {
            SCOPED_TRACE(q.flags);
            // Starting values that no correct answer has, so an output the call leaves unwritten
            // fails the checks.
            int32_t width = -1, height = -1, depth = -1;
            uint32_t format = 0;
            ASSERT_EQ(ImageFindRasterFormat(image, q.flags, &width, &height, &depth, &format),
                      image);
            EXPECT_EQ(width, q.width);
            EXPECT_EQ(height, q.height);
            EXPECT_EQ(depth, 0);
            EXPECT_EQ(format, q.format);
        }
        ImageDestroy(image);
    }
}

}  // namespace
