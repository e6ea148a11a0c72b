// Rasters on DirectDraw surfaces: creation of every type, locks and mip levels,
// sub-rasters, palettes and failures.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/textures.h"
#include "engine/d3d/raster_surfaces.h"
#include "tests/support/counting_memory.h"
#include "tests/support/d3d/driver_fixture.h"

namespace {

// Every test gets an engine of its own, started on the counting allocator, so block and object
// counts taken in a test reflect only what that engine holds. If the start fails, the fatal
// assertion keeps the test body from running, though TearDown is still called.
class DriverRastersTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(DriverEngineStart({nullptr, 0, CountingMemoryInstall()})); }
    void TearDown() override { DriverEngineShutDown(); }
    static DriverRasterExt* Ext(const Raster* raster) { return DriverRasterExtOf(raster); }
    // Counts the levels by walking the surface chain from level 0 until no next level comes back.
    // Each surface handed out carries a reference that has to be given back here, otherwise the
    // live object counts checked by the tests would be off.
    static int32_t MipLevels(const Raster* raster) {
        int32_t levels = 0;
        for (IDirectDrawSurface4* level = DriverSurfaceMipLevel(Ext(raster)->surface, 0);
             level != nullptr;) {
            ++levels;
            // The next level is looked up through the current one, so the current one may only be
            // released afterwards.
            IDirectDrawSurface4* next = DriverSurfaceNextMipLevel(level);
            level->Release();
            level = next;
        }
        return levels;
    }
};

// Creates a 20 x 10 raster of each kind with depth 0, which leaves the depth to the driver, and
// checks what hangs on it: one surface, a texture interface and a chain element for textures only,
// and a palette for the palettised formats only.
TEST_F(DriverRastersTest, EveryTypeGetsItsSurfaceAndFormat) {
    struct Case {
        uint32_t flags;
        int32_t depth;
        uint8_t format;
        bool colourKey;
    };
    // A texture asked for with no format at all comes out as 565 with a source colour key, while
    // the textures with an explicit format are expected to have none.
    const Case cases[] = {
        {RasterTypeNormal, 32, RasterFormatOther32 >> 8, true},
        {RasterTypeCamera, 32, RasterFormatOther32 >> 8, false},
        {RasterTypeZBuffer, 16, RasterFormatOther16 >> 8, false},
        {RasterTypeTexture, 16, RasterFormat565 >> 8, true},  // depth 0: the default 16-bit
        {RasterTypeTexture | RasterFormat1555, 16, RasterFormat1555 >> 8, false},
        {RasterTypeTexture | RasterFormat8888, 32, RasterFormat8888 >> 8, false},
        {RasterTypeTexture | RasterFormatPal8, 8, (RasterFormatPal8 | RasterFormat888) >> 8, false},
        {RasterTypeTexture | RasterFormatPal4, 4, (RasterFormatPal4 | RasterFormat888) >> 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // Taken anew for each case, so that a creation must add exactly one surface and the
        // destruction must bring the count back to this value.
        const uint32_t surfaces = PlatformLiveObjectCount(PlatformObjectKind::Surface);
        Raster* raster = RasterCreate(20, 10, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        // The type sits in the low three bits of the creation flags; the format starts at bit 8,
        // which is why the raster's 8-bit format is compared with flags shifted down by 8.
        EXPECT_EQ(raster->type, c.flags & 7);
        EXPECT_EQ(raster->depth, c.depth);
        EXPECT_EQ(raster->format, c.format);
        ASSERT_NE(Ext(raster)->surface, nullptr);
        EXPECT_EQ(Ext(raster)->sourceColourKey != 0, c.colourKey);
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfaces + 1);
        const bool texture = raster->type == RasterTypeTexture;
        EXPECT_EQ(Ext(raster)->texture != nullptr, texture);
        EXPECT_EQ(Ext(raster)->palette != nullptr, (c.flags & 0x6000) != 0);
        EXPECT_EQ(DriverTexChainCount(), texture ? 1 : 0);
        RasterDestroy(raster);
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfaces);
        EXPECT_EQ(DriverTexChainCount(), 0);
    }
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Palette), 0u);
}

// A raster of size 0 x 0 is a valid object without a surface, whatever its type. It still gets the
// depth of its type, so that it can later be turned into a sub-raster of a real one.
TEST_F(DriverRastersTest, ZeroSizedRastersHaveNoSurface) {
    struct Case {
        uint32_t flags;
        int32_t depth;
    };
    const Case cases[] = {{RasterTypeNormal, 32},
                          {RasterTypeCamera, 32},
                          {RasterTypeZBuffer, 16},
                          {RasterTypeTexture | RasterFormat8888, 32},
                          {RasterTypeNormal | RasterDontAllocate, 32}};
    const uint32_t live = PlatformLiveObjectCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        Raster* raster = RasterCreate(0, 0, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        // The flag is expected even in the cases that did not ask for it: a zero size by itself
        // marks the raster as owning no pixels.
        EXPECT_EQ(raster->flags, RasterDontAllocate);
        EXPECT_EQ(raster->stride, 0);
        EXPECT_EQ(raster->depth, c.depth);
        EXPECT_EQ(Ext(raster)->surface, nullptr);
        uint8_t* pixels = nullptr;
        EXPECT_EQ(DriverRasterLock(&pixels, raster, RasterLockRead), 0) << "no surface: silent";
        RasterDestroy(raster);
    }
    EXPECT_EQ(PlatformLiveObjectCount(), live);
    // Without an own surface, a wider one is not made either.
    Raster* view = RasterCreate(16, 16, 0, RasterTypeCamera | RasterDontAllocate);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Ext(view)->surface, nullptr);
    RasterDestroy(view);
}

// Each combination of depth and flags must be refused with its particular error code, and the
// refused raster must not leave memory behind. A depth that contradicts the type is a depth error;
// a format the type or the display cannot offer is a format error.
TEST_F(DriverRastersTest, FormatAndDepthErrors) {
    struct Case {
        int32_t depth;
        uint32_t flags;
        uint32_t error;
    };
    const Case cases[] = {
        {0, 3, ErrorInvalidRasterFormat},
        {0, 7, ErrorInvalidRasterFormat},
        {16, RasterTypeNormal, ErrorInvalidRasterDepth},
        {0, RasterTypeNormal | RasterFormat565, ErrorInvalidRasterFormat},
        {0, RasterTypeCamera | RasterFormatMipmap, ErrorInvalidRasterFormat},
        {32, RasterTypeZBuffer, ErrorInvalidRasterDepth},
        {0, RasterTypeTexture | RasterFormatPal4 | RasterFormatPal8, ErrorInvalidRasterFormat},
        {8, RasterTypeTexture | RasterFormatPal4, ErrorInvalidRasterFormat},
        {12, RasterTypeTexture, ErrorInvalidRasterFormat},
        {24, RasterTypeTexture, ErrorInvalidRasterFormat},  // no 888 format offered
        {16, RasterTypeTexture | RasterFormat8888, ErrorInvalidRasterDepth},
        {0, RasterTypeTexture | RasterFormat888, ErrorInvalidRasterFormat},
    };
    const int64_t liveBlocks = CountingMemoryGet()->live;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " depth " << std::dec << c.depth);
        // Discards any error still pending, so that the code read after the creation can only come
        // from this case.
        DriverTakeError();
        EXPECT_EQ(RasterCreate(8, 8, c.depth, c.flags), nullptr);
        EXPECT_EQ(DriverTakeError().code, c.error);
    }
    EXPECT_EQ(CountingMemoryGet()->live, liveBlocks);
    // The explicit layouts and depths that do fit.
    Raster* raster = RasterCreate(8, 8, 32, RasterTypeNormal | RasterFormatOther32);
    ASSERT_NE(raster, nullptr);
    RasterDestroy(raster);
    raster = RasterCreate(8, 8, 16, RasterTypeZBuffer);
    ASSERT_NE(raster, nullptr);
    RasterDestroy(raster);
}

// Both sides halve from level to level, and the chain ends where the shorter one reaches 1: 256 x
// 64, 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, which makes 7 levels.
TEST_F(DriverRastersTest, MipMappedTextureLocksEachLevelAtItsSize) {
    Raster* raster =
        RasterCreate(256, 64, 0, RasterTypeTexture | RasterFormat565 | RasterFormatMipmap);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(MipLevels(raster), 7);
    EXPECT_EQ(raster->format, (RasterFormat565 | RasterFormatMipmap) >> 8);
    // While a level is locked the raster itself reports that level's size: 256 >> 3 is 32 and 64
    // >> 3 is 8. A row of 32 pixels at 2 bytes needs at least 64 bytes, but the surface may pad
    // it, hence the check for a minimum only.
    uint8_t* pixels = RasterLock(raster, 3, RasterLockRead);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(raster->width, 32);
    EXPECT_EQ(raster->height, 8);
    EXPECT_GE(raster->stride, 64);
    EXPECT_EQ(Ext(raster)->lockedLevel, 3);
    EXPECT_NE(raster->privateFlags & RasterPrivateLockRead, 0);
    EXPECT_EQ(raster->privateFlags & RasterPrivateLockWrite, 0);
    ASSERT_NE(RasterUnlock(raster), nullptr);
    // Unlocking restores the size of level 0 and clears stride and pixels, so neither may be used
    // outside a lock.
    EXPECT_EQ(raster->width, 256);
    EXPECT_EQ(raster->height, 64);
    EXPECT_EQ(raster->stride, 0);
    EXPECT_EQ(raster->pixels, nullptr);
    // Past the last level: refused without an error of the driver's own.
    uint8_t* none = nullptr;
    DriverTakeError();
    // The level travels in the lock mode from bit 8 upward. Levels count from 0, so 7 is the first
    // one past the end of this chain and 6 the last valid one.
    EXPECT_EQ(DriverRasterLock(&none, raster, RasterLockRead | 7 << 8), 0);
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
    ASSERT_NE(RasterLock(raster, 6, RasterLockRead), nullptr);
    EXPECT_EQ(raster->width, 4);
    EXPECT_EQ(raster->height, 1);
    RasterUnlock(raster);
    RasterDestroy(raster);
}

// The driver's lock is called directly here to see its own return value and error text. A mode
// with neither the read nor the write bit, a second lock while one is held, and an unlock without
// a lock must each fail.
TEST_F(DriverRastersTest, LockModeWithoutReadOrWriteFails) {
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeNormal);
    ASSERT_NE(raster, nullptr);
    DriverTakeError();
    uint8_t* pixels = nullptr;
    EXPECT_EQ(DriverRasterLock(&pixels, raster, 0), 0);
    EXPECT_EQ(DriverTakeError().code, CoreErrorDeviceFailed);
    EXPECT_EQ(DriverLastErrorText(), "Failed to lock D3D surface");
    // A surface that is busy fails the same way; unlocking an unlocked one too.
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    EXPECT_EQ(DriverRasterLock(&pixels, raster, RasterLockRead), 0);
    EXPECT_EQ(DriverLastErrorText(), "Failed to lock D3D surface");
    ASSERT_NE(RasterUnlock(raster), nullptr);
    DriverTakeError();
    EXPECT_EQ(DriverRasterUnlock(raster), 0);
    EXPECT_EQ(DriverLastErrorText(), "Failed to unlock D3D surface");
    RasterDestroy(raster);
}

// Lives outside the fixture because the generator is a plain function without a context argument.
// It keeps its value between tests, so whoever uses it has to reset it first.
int32_t mipmapGenerations = 0;
// Stands in for the real generator: it counts the call and hands the raster back without touching
// any level.
Raster* CountGeneration(Raster* raster, Image*) {
    ++mipmapGenerations;
    return raster;
}

// Only a write to level 0 makes the lower levels stale. Reading level 0 or level 2 must therefore
// leave the count alone, while unlocking after the write raises it to 1.
TEST_F(DriverRastersTest, AutoMipmappedLevelZeroIsRegeneratedAfterAWrite) {
    TextureSetMipmapGenerator(CountGeneration);
    mipmapGenerations = 0;
    Raster* raster = RasterCreate(
        64, 64, 0,
        RasterTypeTexture | RasterFormat565 | RasterFormatMipmap | RasterFormatAutoMipmap);
    ASSERT_NE(raster, nullptr);
    ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
    RasterUnlock(raster);
    EXPECT_EQ(mipmapGenerations, 0);
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    RasterUnlock(raster);
    EXPECT_EQ(mipmapGenerations, 1);
    ASSERT_NE(RasterLock(raster, 2, RasterLockRead), nullptr);
    RasterUnlock(raster);
    EXPECT_EQ(mipmapGenerations, 1);
    RasterDestroy(raster);
    // Taken out again so that the counting function does not stay installed beyond this test.
    TextureSetMipmapGenerator(nullptr);
}

// A sub-raster borrows its root's surface and shares the root's pixel format by reference count.
// Locking it yields the root's memory moved by the offset, with the root's stride but the
// sub-raster's own width and height.
TEST_F(DriverRastersTest, SubRasterLocksItsRootAtItsOffset) {
    Raster* root = RasterCreate(64, 32, 0, RasterTypeNormal);
    ASSERT_NE(root, nullptr);
    // Kept after the unlock for comparing addresses only, never for access. The comparison relies
    // on the surface returning the same memory at each lock.
    uint8_t* base = RasterLock(root, 0, RasterLockRead);
    ASSERT_NE(base, nullptr);
    const int32_t pitch = root->stride;
    RasterUnlock(root);

    // Counted after the root exists, so its surface is included: destroying the sub-rasters must
    // leave this number unchanged, and destroying the root must lower it by one.
    const uint32_t live = PlatformLiveObjectCount();
    Raster* sub = RasterCreate(0, 0, 0, RasterTypeNormal | RasterDontAllocate);
    ASSERT_NE(sub, nullptr);
    // The rectangle is x, y, width, height. At 4 bytes a pixel, x = 8 moves the pointer by 32
    // bytes and y = 4 moves it by four whole rows of the root.
    const Rect rect{8, 4, 16, 20};
    ASSERT_NE(RasterSubRaster(sub, root, &rect), nullptr);
    EXPECT_EQ(Ext(sub)->surface, Ext(root)->surface);
    EXPECT_EQ(Ext(sub)->pixelFormat, Ext(root)->pixelFormat);
    EXPECT_EQ(Ext(root)->pixelFormat->references, 2);
    EXPECT_EQ(sub->depth, 32);
    uint8_t* pixels = RasterLock(sub, 0, RasterLockWrite);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels, base + 4 * 8 + 4 * pitch);
    // Level 0 of a sub-raster keeps its own size.
    EXPECT_EQ(sub->width, 16);
    EXPECT_EQ(sub->height, 20);
    EXPECT_EQ(sub->stride, pitch);
    RasterUnlock(sub);
    // A sub-raster of a sub-raster adds the offsets.
    Raster* inner = RasterCreate(0, 0, 0, RasterTypeNormal | RasterDontAllocate);
    const Rect innerRect{2, 3, 4, 4};
    ASSERT_NE(RasterSubRaster(inner, sub, &innerRect), nullptr);
    pixels = RasterLock(inner, 0, RasterLockRead);
    // The offsets add up to x = 8 + 2 = 10 and y = 4 + 3 = 7, measured from the root's first pixel
    // and not from the sub-raster in between.
    EXPECT_EQ(pixels, base + 4 * 10 + 7 * pitch);
    RasterUnlock(inner);

    RasterDestroy(inner);
    RasterDestroy(sub);
    EXPECT_EQ(PlatformLiveObjectCount(), live) << "a sub-raster releases nothing";
    EXPECT_EQ(Ext(root)->pixelFormat->references, 1);
    RasterDestroy(root);
    EXPECT_EQ(PlatformLiveObjectCount(), live - 1);
}

// A sub-raster at (32, 32) of a 64 x 64 mip-mapped texture: its offset lies past level 1
// (32 x 32), so only level 0 locks.
TEST_F(DriverRastersTest, SubRasterLocksOnlyItsRootsLevelZero) {
    Raster* root =
        RasterCreate(64, 64, 0, RasterTypeTexture | RasterFormat565 | RasterFormatMipmap);
    ASSERT_NE(root, nullptr);
    Raster* sub = RasterCreate(0, 0, 0, RasterTypeTexture | RasterDontAllocate);
    ASSERT_NE(sub, nullptr);
    const Rect rect{32, 32, 16, 16};
    ASSERT_NE(RasterSubRaster(sub, root, &rect), nullptr);
    uint8_t* none = nullptr;
    DriverTakeError();
    // Asks for level 1 for writing. The refusal must be silent and must leave the sub-raster as it
    // was, with its own width and no pixel pointer.
    EXPECT_EQ(DriverRasterLock(&none, sub, RasterLockWrite | 1 << 8), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(DriverTakeError().code, ErrorNone);
    EXPECT_EQ(sub->width, 16);
    EXPECT_EQ(sub->pixels, nullptr);
    ASSERT_NE(RasterLock(sub, 0, RasterLockWrite), nullptr);
    EXPECT_EQ(sub->width, 16);
    RasterUnlock(sub);
    // The root itself locks every level.
    ASSERT_NE(RasterLock(root, 1, RasterLockWrite), nullptr);
    EXPECT_EQ(root->width, 32);
    RasterUnlock(root);
    RasterDestroy(sub);
    RasterDestroy(root);
}

// The palette is locked as 32-bit words with alpha in the top byte, then red, green and blue. A
// write lock stores the words into the DirectDraw palette at unlock; a read lock works on words
// whose changes are dropped.
TEST_F(DriverRastersTest, PalettesLockAsWordsAndWriteBack) {
    for (const uint32_t format : {RasterFormatPal8, RasterFormatPal4}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        const int32_t entries = format == RasterFormatPal8 ? 256 : 16;
        Raster* raster = RasterCreate(16, 16, 0, RasterTypeTexture | format);
        ASSERT_NE(raster, nullptr);
        uint32_t* palette = RasterLockPalette(raster, RasterLockWrite);
        ASSERT_NE(palette, nullptr);
        EXPECT_NE(raster->privateFlags & RasterPrivatePaletteLockWrite, 0);
        for (int32_t i = 0; i < entries; ++i)
            EXPECT_EQ(palette[i], 0u);
        // Four different bytes show the order: 0x80 must arrive in peFlags, 0x11 in red, 0x22 in
        // green and 0x33 in blue. The last entry is set as well, to prove that the whole palette
        // is carried over, 256 or 16 entries.
        palette[5] = 0x80112233;
        palette[entries - 1] = 0xFFFFFFFF;
        ASSERT_NE(RasterUnlockPalette(raster), nullptr);
        EXPECT_EQ(raster->palette, nullptr);
        PALETTEENTRY entry[16]{};
        // Reads entries 0 to 5 straight from the DirectDraw palette, bypassing the driver's
        // conversion back to words.
        ASSERT_EQ(Ext(raster)->palette->GetEntries(0, 0, 6, entry), DD_OK);
        EXPECT_EQ(entry[5].peRed, 0x11);
        EXPECT_EQ(entry[5].peGreen, 0x22);
        EXPECT_EQ(entry[5].peBlue, 0x33);
        EXPECT_EQ(entry[5].peFlags, 0x80);
        palette = RasterLockPalette(raster, RasterLockRead);
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(palette[5], 0x80112233u);
        EXPECT_EQ(palette[entries - 1], 0xFFFFFFFFu);
        palette[5] = 0;
        RasterUnlockPalette(raster);
        palette = RasterLockPalette(raster, RasterLockRead);
        EXPECT_EQ(palette[5], 0x80112233u) << "a read lock writes nothing back";
        RasterUnlockPalette(raster);
        RasterDestroy(raster);
    }
    Raster* plain = RasterCreate(16, 16, 0, RasterTypeTexture | RasterFormat565);
    // Starts as a non-null pointer that is never followed, so the test can tell that a refused
    // palette lock really stores null.
    uint32_t* out = reinterpret_cast<uint32_t*>(1);
    EXPECT_EQ(DriverRasterLockPalette(&out, plain, RasterLockRead), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DriverRasterUnlockPalette(plain), 0);
    RasterDestroy(plain);
}

// Makes the steps of a texture creation fail one at a time and checks that everything obtained
// before the failure is given back: platform objects, memory blocks and the place on the texture
// chain.
TEST_F(DriverRastersTest, FailedTextureCreationsLeakNothing) {
    struct Step {
        PlatformCall call;
        uint32_t format;
    };
    // The interface query is failed once without and once with a palette format, so cleaning up is
    // covered for both kinds of texture.
    const Step steps[] = {
        {PlatformCall::DDrawCreateSurface, RasterFormat565},
        {PlatformCall::SurfaceQueryInterface, RasterFormat565},
        {PlatformCall::DDrawCreatePalette, RasterFormatPal8},
        {PlatformCall::SurfaceSetPalette, RasterFormatPal8},
        {PlatformCall::SurfaceQueryInterface, RasterFormatPal4},
    };
    const uint32_t live = PlatformLiveObjectCount();
    const int64_t blocks = CountingMemoryGet()->live;
    for (const Step& step : steps) {
        SCOPED_TRACE(PlatformCallName(step.call));
        DriverTakeError();
        // Call counts run on from step to step, so the call to fail is numbered from the count so
        // far: with 3 calls made, number 4 fails, which is the next one.
        InstrumentFailCall(step.call, InstrumentCallCount(step.call) + 1, E_FAIL);
        EXPECT_EQ(RasterCreate(32, 32, 0, RasterTypeTexture | step.format), nullptr);
        EXPECT_EQ(DriverTakeError().code, CoreErrorDeviceFailed);
        EXPECT_EQ(DriverLastErrorText(), "Failed to create DD Surface for Texture");
        EXPECT_EQ(PlatformLiveObjectCount(), live);
        EXPECT_EQ(CountingMemoryGet()->live, blocks);
        EXPECT_EQ(DriverTexChainCount(), 0);
    }
    // The display's raster types fail without an error of their own.
    for (const uint32_t type : {RasterTypeNormal, RasterTypeCamera, RasterTypeZBuffer}) {
        DriverTakeError();
        InstrumentFailCall(PlatformCall::DDrawCreateSurface,
                           InstrumentCallCount(PlatformCall::DDrawCreateSurface) + 1, E_FAIL);
        EXPECT_EQ(RasterCreate(32, 32, 0, type), nullptr);
        EXPECT_EQ(DriverTakeError().code, ErrorNone);
        EXPECT_EQ(PlatformLiveObjectCount(), live);
        EXPECT_EQ(CountingMemoryGet()->live, blocks);
    }
    // Every allocation of a texture creation failing in turn.
    for (int64_t k = 0;; ++k) {
        // Lets k more allocations through and fails the one after them. With k rising from 0, each
        // allocation the creation depends on is hit in turn, until the raster is made in spite of
        // the limit and the loop ends.
        CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + k;
        Raster* raster = RasterCreate(32, 32, 0, RasterTypeTexture | RasterFormat565);
        // Switched off right after the creation, so that destroying the raster and the following
        // steps run with normal memory.
        CountingMemoryGet()->failAfter = -1;
        if (raster != nullptr) {
            RasterDestroy(raster);
            break;
        }
        EXPECT_EQ(CountingMemoryGet()->live, blocks) << "allocation " << k;
        // Bounds the loop, which would otherwise never end if the creation failed for some reason
        // other than the limit.
        ASSERT_LT(k, 20);
    }
    EXPECT_EQ(CountingMemoryGet()->live, blocks);
}

TEST_F(DriverRastersTest, RastersStillAliveAtStopLeaveNothingBehind) {
    // The core's raster module drops the rasters still alive without destroying them: a
    // frame buffer with a view cut from it (the two share one pixel format), a z buffer
    // and a texture on the chain. Whatever the driver kept for them is given back by the
    // end of the engine.
    Raster* colour = RasterCreate(32, 16, 0, RasterTypeCamera);
    Raster* view = RasterCreate(0, 0, 0, RasterTypeCamera | RasterDontAllocate);
    Raster* depth = RasterCreate(32, 16, 0, RasterTypeZBuffer);
    Raster* texture = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormat565);
    for (Raster* raster : {colour, view, depth, texture})
        ASSERT_NE(raster, nullptr);
    // The view takes the left half of the frame buffer. Two rasters then point to one pixel
    // format, which must be freed exactly once although neither raster is destroyed.
    const Rect half{0, 0, 16, 16};
    ASSERT_EQ(RasterSubRaster(view, colour, &half), view);
    EXPECT_EQ(Ext(view)->pixelFormat, Ext(colour)->pixelFormat);
    EXPECT_EQ(DriverTexChainCount(), 1);

    // The engine is taken down step by step here to see that the chain is already empty after the
    // stop. Memory and platform objects are compared with 0, not with an earlier count, because
    // nothing may outlive the last step.
    EXPECT_EQ(EngineStop(), 1);
    EXPECT_EQ(DriverTexChainCount(), 0);
    EXPECT_EQ(EngineClose(), 1);
    EXPECT_EQ(EngineTerm(), 1);
    EXPECT_EQ(CountingMemoryGet()->live, 0);
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
}

TEST_F(DriverRastersTest, TextureChainKeepsEveryTextureUntilItGoes) {
    Raster* a = RasterCreate(8, 8, 0, RasterTypeTexture);
    Raster* b = RasterCreate(8, 8, 0, RasterTypeTexture | RasterFormatPal8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DriverTexChainCount(), 2);
    RasterDestroy(a);
    EXPECT_EQ(DriverTexChainCount(), 1);
    // An element that cannot be had is left out; the texture is made all the same.
    CountingMemoryGet()->failAfter = CountingMemoryGet()->allocations + 1;
    Raster* c = RasterCreate(8, 8, 0, RasterTypeTexture);
    CountingMemoryGet()->failAfter = -1;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(DriverTexChainCount(), 1);
    RasterDestroy(c);
    RasterDestroy(b);
    EXPECT_EQ(DriverTexChainCount(), 0);
}

TEST_F(DriverRastersTest, TextureSetRasterStoresTheRaster) {
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeTexture);
    Texture* texture = TextureCreate(raster);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(TextureGetRaster(texture), raster);
    // Setting null only detaches the raster; it stays alive and is attached again below.
    // Destroying the texture then destroys the raster it holds, which the empty chain confirms.
    EXPECT_EQ(TextureSetRaster(texture, nullptr), texture);
    EXPECT_EQ(TextureGetRaster(texture), nullptr);
    TextureSetRaster(texture, raster);
    TextureDestroy(texture);
    EXPECT_EQ(DriverTexChainCount(), 0);
}

// Covers the helpers that work on bare surfaces: null arguments are refused, and a copy is limited
// to the area both surfaces share, whichever of the two is larger.
TEST_F(DriverRastersTest, SurfaceHelpers) {
    DriverTakeError();
    DDSURFACEDESC2 description{};
    EXPECT_EQ(DriverSurfaceLockRead(nullptr, &description), nullptr);
    EXPECT_EQ(DriverTakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(DriverSurfaceUnlock(nullptr), 0);
    EXPECT_EQ(DriverTakeError().code, ErrorInvalidArgument);
    EXPECT_EQ(DriverSurfaceMipLevel(nullptr, 0), nullptr);

    // Copies the rows both surfaces hold.
    Raster* small = RasterCreate(4, 3, 0, RasterTypeNormal);
    Raster* large = RasterCreate(6, 5, 0, RasterTypeNormal);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    auto* pixels = reinterpret_cast<uint32_t*>(RasterLock(large, 0, RasterLockWrite));
    // The stride is in bytes and may include padding, so rows are stepped by stride / 4 words and
    // not by the width.
    const int32_t largeWords = large->stride / 4;
    // Each pixel gets a distinct non-zero value, y * 16 + x + 1, so a pixel from the wrong row or
    // column is noticed: (3, 2) holds 36.
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 6; ++x)
            pixels[y * largeWords + x] = static_cast<uint32_t>(y * 16 + x + 1);
    }
    RasterUnlock(large);
    // The destination comes first. Of the 6 x 5 source only the 4 x 3 pixels that fit are copied.
    EXPECT_EQ(DriverCopySurface(Ext(small)->surface, Ext(large)->surface), 1);
    pixels = reinterpret_cast<uint32_t*>(RasterLock(small, 0, RasterLockRead));
    const int32_t smallWords = small->stride / 4;
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[y * smallWords + x], static_cast<uint32_t>(y * 16 + x + 1));
    }
    RasterUnlock(small);
    // The large one copied from the small one keeps what lies outside it.
    EXPECT_EQ(DriverCopySurface(Ext(large)->surface, Ext(small)->surface), 1);
    pixels = reinterpret_cast<uint32_t*>(RasterLock(large, 0, RasterLockRead));
    // Pixel (5, 4) lies outside the 4 x 3 area, so it must still hold 70 from the first fill.
    EXPECT_EQ(pixels[4 * largeWords + 5], static_cast<uint32_t>(4 * 16 + 5 + 1));
    RasterUnlock(large);
    // A busy destination fails and leaves the source unlocked.
    ASSERT_NE(RasterLock(large, 0, RasterLockRead), nullptr);
    EXPECT_EQ(DriverCopySurface(Ext(large)->surface, Ext(small)->surface), 0);
    RasterUnlock(large);
    // This lock would be refused if the failed copy had left its source locked.
    ASSERT_NE(RasterLock(small, 0, RasterLockWrite), nullptr);
    RasterUnlock(small);
    RasterDestroy(small);
    RasterDestroy(large);
}

}  // namespace
