// Raster records, locks, palettes, sub-rasters, the context stack, clears, renders and
// show, on the recording device (the driver over the headless platform).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/device.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/d3d/driver_state.h"
#include "engine/d3d/raster_surfaces.h"
#include "tests/engine/core/raster_fixture.h"

namespace {

// Creation flags are one word in which the raster type is ORed with format bits and
// RasterDontAllocate. Used alone, this value asks for a texture and leaves its layout to the depth
// argument or, with depth 0, to the device.
constexpr uint32_t kTexture = RasterTypeTexture;

TEST_F(RasterTest, CreateGivesEachDeviceTypeASurfaceSizeAndFormat) {
    // The recording display is a 16-bit 565 desktop with a 16-bit depth buffer; a texture
    // asked for without a layout gets the device's default 16-bit format (565).
    struct Case {
        uint32_t type;
        uint32_t format;
        // True where the raster carries its surface's pitch as its stride from creation on. A
        // texture reports stride 0 until a lock lends it the pitch of the locked level.
        bool strideIsPitch;
    };
    for (const Case& c : {Case{RasterTypeNormal, RasterFormat565, true},
                          Case{RasterTypeZBuffer, RasterFormatOther16, true},
                          Case{RasterTypeCamera, RasterFormat565, true},
                          Case{RasterTypeTexture, RasterFormat565, false}}) {
        SCOPED_TRACE(c.type);
        // Clearing inside the loop keeps earlier rounds out of the log, so the count of one
        // further down covers this creation alone and shows that the getters do not call the
        // device.
        RecordingDeviceClearCalls();
        Raster* raster = RasterCreate(16, 8, 0, c.type);
        ASSERT_NE(raster, nullptr);
        // A raster that is not a view is its own parent, so code that follows the parent pointer
        // reaches the raster owning the pixels without a null check.
        EXPECT_EQ(raster->parent, raster);
        EXPECT_EQ(RasterGetParent(raster), raster);
        EXPECT_EQ(RasterGetWidth(raster), 16);
        EXPECT_EQ(RasterGetHeight(raster), 8);
        EXPECT_EQ(RasterGetDepth(raster), 16);
        EXPECT_EQ(raster->type, c.type);
        EXPECT_EQ(raster->flags, 0);
        EXPECT_EQ(raster->privateFlags, 0);
        EXPECT_EQ(RasterGetChangeCount(raster), 0);
        EXPECT_EQ(raster->pixels, nullptr);
        EXPECT_EQ(raster->palette, nullptr);
        EXPECT_EQ(raster->offsetX, 0);
        EXPECT_EQ(raster->offsetY, 0);
        EXPECT_EQ(RasterGetFormat(raster), c.format);
        ASSERT_NE(RecordingDeviceRasterSurface(raster), nullptr);
        EXPECT_EQ(Level(raster).width, 16);
        EXPECT_EQ(Level(raster).height, 8);
        EXPECT_EQ(RasterGetStride(raster), c.strideIsPitch ? Level(raster).pitch : 0);

        // A recorded call keeps the three arguments of a standard function. For creation the
        // raster travels in inOut, the type and format flags in in, and out stays null.
        const std::vector<RecordedCall> calls =
            RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].id, StandardFunctionRasterCreate);
        EXPECT_EQ(calls[0].out, nullptr);
        EXPECT_EQ(calls[0].inOut, raster);
        EXPECT_EQ(calls[0].in, static_cast<int32_t>(c.type));

        EXPECT_EQ(RasterDestroy(raster), 1);
    }
    // The count covers the four rounds together, so a surface left behind by one of the destroys
    // would show up here.
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

TEST_F(RasterTest, CreateTakesTheFormatAndDepthTheDeviceOffers) {
    // The device offers 565, 1555, 4444, 8888 and palettised textures of 8 and 4 bits.
    struct Case {
        int32_t depth;
        uint32_t flags;
        // What the raster must report afterwards. Depth and format fill each other in: depth 0
        // with RasterFormat1555 gives 16, and depth 32 with no format gives RasterFormat8888.
        // Palettised layouts come back with RasterFormat888 added, even when the caller did not
        // ask for it.
        int32_t madeDepth;
        uint32_t madeFormat;
    };
    for (const Case& c : {
             Case{16, RasterTypeNormal | RasterFormat565, 16, RasterFormat565},
             Case{16, RasterTypeCamera, 16, RasterFormat565},
             Case{0, kTexture | RasterFormat8888, 32, RasterFormat8888},
             Case{32, kTexture, 32, RasterFormat8888},
             Case{0, kTexture | RasterFormat1555, 16, RasterFormat1555},
             Case{0, kTexture | RasterFormatPal8, 8, RasterFormatPal8 | RasterFormat888},
             Case{4, kTexture, 4, RasterFormatPal4 | RasterFormat888},
             Case{8, kTexture | RasterFormatPal8, 8, RasterFormatPal8 | RasterFormat888},
             Case{0, kTexture | RasterFormat4444 | RasterFormatMipmap, 16,
                  RasterFormat4444 | RasterFormatMipmap},
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " depth " << std::dec << c.depth);
        Raster* raster = RasterCreate(8, 8, c.depth, c.flags);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->depth, c.madeDepth);
        EXPECT_EQ(RasterGetFormat(raster), c.madeFormat);
        // The raster's depth field and the surface's real depth are separate facts. Comparing both
        // with the same number catches a record that was filled in without the surface following
        // it.
        EXPECT_EQ(RecordingDeviceSurfaceDepth(raster), c.madeDepth);
        RasterDestroy(raster);
    }
}

TEST_F(RasterTest, CreateRefusesTypesLayoutsAndDepthsTheDeviceLacks) {
    struct Case {
        int32_t depth;
        uint32_t flags;
        uint32_t code;
    };
    // A mismatch between depth and format does not map to one code. Depth 16 with RasterFormat8888
    // is a depth error, while depth 4 with RasterFormatPal8 is a format error, so a change in the
    // order of the checks can alter the code a caller sees.
    for (const Case& c : {
             Case{0, 3, ErrorInvalidRasterFormat},
             Case{0, RasterTypeCameraTexture, ErrorInvalidRasterFormat},
             Case{0, 6, ErrorInvalidRasterFormat},
             Case{0, 7, ErrorInvalidRasterFormat},
             Case{32, RasterTypeNormal, ErrorInvalidRasterDepth},
             Case{24, RasterTypeZBuffer, ErrorInvalidRasterDepth},
             Case{0, RasterTypeNormal | RasterFormatMipmap, ErrorInvalidRasterFormat},
             Case{0, RasterTypeCamera | RasterFormat8888, ErrorInvalidRasterFormat},
             Case{0, kTexture | RasterFormatPal4 | RasterFormatPal8, ErrorInvalidRasterFormat},
             Case{24, kTexture, ErrorInvalidRasterFormat},  // no 24-bit texture format
             Case{0, kTexture | RasterFormat555, ErrorInvalidRasterFormat},
             Case{16, kTexture | RasterFormat8888, ErrorInvalidRasterDepth},
             Case{4, kTexture | RasterFormatPal8, ErrorInvalidRasterFormat},
             Case{12, kTexture, ErrorInvalidRasterFormat},
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " depth " << std::dec << c.depth);
        EXPECT_EQ(RasterCreate(8, 8, c.depth, c.flags), nullptr);
        const ErrorRecord error = TakeError();
        // These refusals are filed under ErrorPluginCommon. A surface that the platform fails to
        // make is filed under ErrorPluginCore instead, so the plugin id has to be compared along
        // with the code.
        EXPECT_EQ(error.pluginId, ErrorPluginCommon);
        EXPECT_EQ(error.code, c.code);
    }
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
    // A refused creation must give back its pixel format record as well as its surface. The two
    // are counted separately because one could leak without the other.
    EXPECT_EQ(DriverLivePixelFormatCount(), 0);
}

TEST_F(RasterTest, RastersWithoutPixelsOfTheirOwn) {
    // Zero width or height: no pixels whatever was asked, flags exactly RasterDontAllocate.
    struct Case {
        int32_t width, height;
        uint32_t flags;
        // An expected result, not an argument: the creation below passes depth 0. The layout still
        // decides the depth when there are no pixels, so RasterFormatPal8 gives 8 and the other
        // cases give 16.
        int32_t depth;
    };
    for (const Case& c : {Case{0, 0, RasterTypeCamera, 16}, Case{0, 5, RasterTypeNormal, 16},
                          Case{5, 0, kTexture | RasterFormatPal8, 8},
                          Case{3, 3, RasterTypeNormal | RasterDontAllocate, 16},
                          Case{3, 3, RasterTypeZBuffer | RasterDontAllocate, 16},
                          Case{3, 3, kTexture | RasterDontAllocate, 16}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " flags " << c.flags);
        Raster* raster = RasterCreate(c.width, c.height, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        // An exact comparison: rasters that asked for RasterDontAllocate and rasters that merely
        // have a zero side end up with the same flags, so later code needs to test one bit and not
        // the size.
        EXPECT_EQ(raster->flags, RasterDontAllocate);
        EXPECT_EQ(raster->depth, c.depth);
        EXPECT_EQ(RecordingDeviceRasterSurface(raster), nullptr);
        EXPECT_EQ(RasterLock(raster, 0, RasterLockRead), nullptr);
        RasterDestroy(raster);
    }
    // With pixels a camera raster takes its stride from the surface pitch. Here there is no
    // surface to take it from, so the stride must be 0 and not a leftover value.
    Raster* raster = RasterCreate(0, 0, 0, RasterTypeCamera);
    EXPECT_EQ(raster->stride, 0);
    RasterDestroy(raster);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
}

TEST_F(RasterTest, CreateFailsWhenTheDeviceCannotMakeTheSurface) {
    // The failure is armed for one platform call and is then used up, which is why it is armed
    // again before the texture and why the last creation succeeds.
    RecordingDeviceFailNext(PlatformCall::DDrawCreateSurface);
    EXPECT_EQ(RasterCreate(8, 8, 0, RasterTypeNormal), nullptr);
    // A normal raster fails without recording an error, while the texture below records
    // CoreErrorDeviceFailed. A caller therefore has to test the returned pointer and cannot rely
    // on a pending error.
    EXPECT_TRUE(NothingPending());
    RecordingDeviceFailNext(PlatformCall::DDrawCreateSurface);
    EXPECT_EQ(RasterCreate(8, 8, 0, kTexture), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorDeviceFailed);
    EXPECT_EQ(DriverLivePixelFormatCount(), 0);
    // The records went back: creation works again once the device can.
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeNormal);
    ASSERT_NE(raster, nullptr);
    RasterDestroy(raster);
}

TEST_F(RasterTest, DestroyHandsTheRasterToTheDevice) {
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeNormal);
    ASSERT_NE(raster, nullptr);
    // The creation above also went through a standard function. Without this clear the log would
    // hold two calls and the check for a single destroy call would fail.
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterDestroy(raster), 1);
    const std::vector<RecordedCall> calls =
        RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, StandardFunctionRasterDestroy);
    EXPECT_EQ(calls[0].inOut, raster);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
    EXPECT_EQ(DriverLivePixelFormatCount(), 0);
}

TEST_F(RasterTest, LockHandsOutTheLevelAndUnlockPutsTheRasterBack) {
    // 15 pixels: a 30-byte row, which the display pads to a 32-byte pitch.
    Raster* raster = RasterCreate(15, 8, 0, RasterTypeNormal);
    ASSERT_NE(raster, nullptr);
    // (The surface's memory, read before the engine locks it.)
    const int32_t pitch = Level(raster).pitch;
    uint8_t* const memory = Level(raster).memory;
    ASSERT_GT(pitch, 30);  // wider than the row, so a wrong step would show

    struct Case {
        uint32_t mode;
        uint8_t flags;
    };
    // The last case sets an extra bit, 4, in the mode. The private flags must ignore it, yet the
    // device still receives the mode exactly as given, which the check of calls[0].in confirms.
    for (const Case& c :
         {Case{RasterLockWrite, RasterPrivateLockWrite},
          Case{RasterLockRead, RasterPrivateLockRead},
          Case{RasterLockRead | RasterLockWrite, RasterPrivateLockRead | RasterPrivateLockWrite},
          Case{RasterLockRead | 4, RasterPrivateLockRead}}) {
        SCOPED_TRACE(c.mode);
        RecordingDeviceClearCalls();
        uint8_t* pixels = RasterLock(raster, 0, c.mode);
        // At level 0 of a raster that is not a view, the lock returns the first byte of the
        // surface itself and not a copy, so writes through it need no step to carry them back.
        ASSERT_EQ(pixels, memory);
        EXPECT_EQ(raster->pixels, pixels);
        EXPECT_EQ(raster->stride, pitch);
        EXPECT_EQ(raster->privateFlags, c.flags);
        const std::vector<RecordedCall> calls =
            RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].id, StandardFunctionRasterLock);
        EXPECT_EQ(calls[0].in, static_cast<int32_t>(c.mode));
        EXPECT_EQ(RasterUnlock(raster), raster);
        EXPECT_EQ(raster->pixels, nullptr);
        // Unlocking clears the pointer and the lock bits but leaves the size as it was, and the
        // stride stays at the pitch because this raster type keeps it between locks.
        EXPECT_EQ(raster->privateFlags, 0);
        EXPECT_EQ(raster->width, 15);
        EXPECT_EQ(raster->height, 8);
        EXPECT_EQ(raster->stride, pitch);
    }

    // Rows written through the lock land a stride apart.
    uint8_t* pixels = RasterLock(raster, 0, RasterLockWrite);
    // Pixels are 16 bits with the low byte first, so 0x34 then 0x12 reads back as 0x1234. Pixel
    // (1, 1) starts 2 bytes into the second row, at pitch + 2; stepping by the 30-byte row width
    // would miss it.
    pixels[0] = 0x34;
    pixels[1] = 0x12;
    pixels[pitch + 2] = 0x78;
    pixels[pitch + 3] = 0x56;
    RasterUnlock(raster);
    EXPECT_EQ(SurfacePixel(raster, 0, 0), 0x1234u);
    EXPECT_EQ(SurfacePixel(raster, 1, 1), 0x5678u);
    RasterDestroy(raster);
}

TEST_F(RasterTest, LockAndUnlockRefuseOutOfTurn) {
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeNormal);
    ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
    RecordingDeviceClearCalls();
    // The second lock is refused from the raster's own lock state, before the device is asked. The
    // empty call list proves it, and the first lock stays valid so that the unlock below can
    // succeed.
    EXPECT_EQ(RasterLock(raster, 0, RasterLockRead), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterLocked);
    EXPECT_TRUE(StandardCalls().empty());

    EXPECT_EQ(RasterUnlock(raster), raster);
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterUnlock(raster), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterNotLocked);
    EXPECT_TRUE(StandardCalls().empty());

    // A mode with neither read nor write is the device's to refuse.
    EXPECT_EQ(RasterLock(raster, 0, 0), nullptr);
    const ErrorRecord error = TakeError();
    EXPECT_EQ(error.pluginId, ErrorPluginCore);
    EXPECT_EQ(error.code, CoreErrorDeviceFailed);
    EXPECT_EQ(raster->privateFlags, 0);
    RasterDestroy(raster);
}

TEST_F(RasterTest, MipLevelsLockAtTheirOwnSize) {
    Raster* raster = RasterCreate(256, 64, 0, kTexture | RasterFormatMipmap);
    ASSERT_NE(raster, nullptr);
    // The chain ends when the shorter side reaches 1: 64, 32, 16, 8, 4, 2, 1 makes seven levels,
    // numbered 0 to 6. The long side is still 4 at the last one.
    ASSERT_EQ(RecordingDeviceSurfaceLevelCount(raster), 7);  // 64 is 7 bits wide

    const RecordingSurfaceLevel level3 = Level(raster, 3);
    uint8_t* pixels = RasterLock(raster, 3, RasterLockRead);
    EXPECT_EQ(pixels, level3.memory);
    // While a level is locked the raster's own width, height and stride describe that level: 256 /
    // 8 is 32 and 64 / 8 is 8. Code that needs the full size must read it before the lock or after
    // the unlock.
    EXPECT_EQ(raster->width, 32);
    EXPECT_EQ(raster->height, 8);
    EXPECT_EQ(raster->stride, level3.pitch);
    // Level and mode share one integer, with the level above the low eight bits. Level 3 with a
    // read lock is 3 * 256 + 2, or 770, and at level 0 the value is the mode alone.
    EXPECT_EQ(RecordingDeviceCallsOf(RecordedCallKind::StandardFunction).back().in, 3 * 256 + 2);
    RasterUnlock(raster);
    EXPECT_EQ(raster->width, 256);
    EXPECT_EQ(raster->height, 64);
    // Back to 0 and not to the level's pitch: unlocking restores the values the raster had before
    // the lock, and a texture has no stride between locks.
    EXPECT_EQ(raster->stride, 0);

    // A level the raster does not have: the device refuses without an error (this is how
    // the levels are counted).
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterLock(raster, 7, RasterLockRead), nullptr);
    EXPECT_EQ(StandardCalls(), std::vector<uint32_t>{StandardFunctionRasterLock});
    EXPECT_TRUE(NothingPending());
    RasterDestroy(raster);

    Raster* line = RasterCreate(8, 1, 0, kTexture | RasterFormatMipmap);
    // The shorter side is 1 from the start, so asking for mip levels yields level 0 alone,
    // although the width of 8 could still be halved.
    EXPECT_EQ(RecordingDeviceSurfaceLevelCount(line), 1);
    RasterDestroy(line);

    // Without mip levels only level 0 exists, and the core says so.
    Raster* plain = RasterCreate(8, 8, 0, kTexture);
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterLock(plain, 1, RasterLockRead), nullptr);
    EXPECT_EQ(TakeError().code, ErrorInvalidMipLevel);
    EXPECT_TRUE(StandardCalls().empty());
    RasterDestroy(plain);
}

// The generator is a plain function with no user data, so what it sees has to go into variables
// outside the test. They outlive a test, hence the reset to 0 in each test that counts calls.
int32_t generatorCalls = 0;
Raster* generatorRaster = nullptr;
Raster* CountingGenerator(Raster* raster, Image* image) {
    ++generatorCalls;
    generatorRaster = raster;
    // When the unlock of level 0 triggers the generator there is no source image to work from, so
    // it is called with null and would have to read the raster's own level 0.
    EXPECT_EQ(image, nullptr);
    return raster;
}

TEST_F(RasterTest, AutoMipmappedLevelsAreTheDevicesToWrite) {
    ASSERT_EQ(TextureSetMipmapGenerator(CountingGenerator), 1);
    generatorCalls = 0;
    Raster* raster =
        RasterCreate(64, 64, 0, kTexture | RasterFormatMipmap | RasterFormatAutoMipmap);
    ASSERT_NE(raster, nullptr);
    // The mask cuts away the pixel format that the device picked, so the check covers the two
    // mipmap bits without depending on the texture's default layout.
    EXPECT_EQ(RasterGetFormat(raster) & 0xF000u, RasterFormatMipmap | RasterFormatAutoMipmap);

    // Reading level 1 reaches the device; writing it is refused before the device.
    ASSERT_NE(RasterLock(raster, 1, RasterLockRead), nullptr);
    RasterUnlock(raster);
    RecordingDeviceClearCalls();
    // ErrorRasterLocked is also the answer here, although the read lock was already released. For
    // automatic levels the code means that the level cannot be written, not that someone holds it.
    EXPECT_EQ(RasterLock(raster, 1, RasterLockWrite), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterLocked);
    EXPECT_TRUE(StandardCalls().empty());

    // Unlocking level 0 after writing it remakes the levels; after reading it does not.
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    RasterUnlock(raster);
    // The trigger is the unlock and not the lock, since the new level 0 is complete only then. It
    // depends on the mode of the lock being ended, so the count stays at 1 after the read lock
    // below.
    EXPECT_EQ(generatorCalls, 1);
    EXPECT_EQ(generatorRaster, raster);
    ASSERT_NE(RasterLock(raster, 0, RasterLockRead), nullptr);
    RasterUnlock(raster);
    EXPECT_EQ(generatorCalls, 1);
    RasterDestroy(raster);
}

TEST_F(RasterTest, PaletteLockHandsOutTheEntriesAndWritesThemBack) {
    Raster* raster = RasterCreate(8, 8, 0, kTexture | RasterFormatPal8);
    ASSERT_NE(raster, nullptr);
    // Baseline for the memory check near the end. It is taken after creation, so the difference
    // covers just what the palette locks allocate and release.
    const int64_t blocks = CountingMemoryGet()->live;
    uint32_t* palette = RasterLockPalette(raster, RasterLockRead | RasterLockWrite);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(raster->palette, palette);
    // Palette locks have bits of their own in privateFlags, apart from those of the pixel locks,
    // so the two kinds of lock can be held on one raster at the same time.
    EXPECT_EQ(raster->privateFlags, RasterPrivatePaletteLockRead | RasterPrivatePaletteLockWrite);
    // The last entry is looked at as well as one near the start, so a lock that handed out or
    // wrote back fewer than 256 entries would be noticed.
    EXPECT_EQ(palette[255], 0u);
    palette[5] = 0x80102030u;  // alpha 0x80, red 0x10, green 0x20, blue 0x30
    palette[255] = 0xFF000001u;

    EXPECT_EQ(RasterLockPalette(raster, RasterLockRead), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterLocked);

    EXPECT_EQ(RasterUnlockPalette(raster), raster);
    EXPECT_EQ(raster->privateFlags, 0);
    EXPECT_EQ(raster->palette, nullptr);
    const PALETTEENTRY entry = DevicePaletteEntry(raster, 5);
    // The word 0x80102030 is split into bytes for the device: red 0x10, green 0x20, blue 0x30. A
    // PALETTEENTRY has no alpha member, so the alpha 0x80 travels in peFlags.
    EXPECT_EQ((std::vector<uint8_t>{entry.peRed, entry.peGreen, entry.peBlue, entry.peFlags}),
              (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x80}));

    EXPECT_EQ(RasterUnlockPalette(raster), nullptr);
    EXPECT_EQ(TakeError().code, ErrorRasterNotLocked);

    // A read lock sees what was written and gives nothing back.
    palette = RasterLockPalette(raster, RasterLockRead);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(raster->privateFlags, RasterPrivatePaletteLockRead);
    EXPECT_EQ(palette[5], 0x80102030u);
    EXPECT_EQ(palette[255], 0xFF000001u);
    // The lock hands out a copy, so this write changes the copy alone. A read lock does not carry
    // it back, and the device's red must still be 0x10 afterwards.
    palette[5] = 0;
    RasterUnlockPalette(raster);
    EXPECT_EQ(DevicePaletteEntry(raster, 5).peRed, 0x10);
    EXPECT_EQ(CountingMemoryGet()->live, blocks);  // the lock's copy went back
    RasterDestroy(raster);

    // Rasters without a palette: the device refuses and records nothing.
    Raster* direct = RasterCreate(8, 8, 0, kTexture);
    // Null without a pending error, so a caller can use a palette lock to find out whether a
    // raster has a palette at all.
    EXPECT_EQ(RasterLockPalette(direct, RasterLockRead), nullptr);
    EXPECT_TRUE(NothingPending());
    EXPECT_EQ(direct->privateFlags, 0);
    RasterDestroy(direct);
}

TEST_F(RasterTest, DestroyingALockedRasterDropsItsLocks) {
    ASSERT_EQ(TextureSetMipmapGenerator(CountingGenerator), 1);
    generatorCalls = 0;
    // Taken before the raster exists, so the final comparison covers the raster, its records and
    // the palette copy that was still locked when it was destroyed.
    const int64_t blocks = CountingMemoryGet()->live;
    Raster* raster = RasterCreate(
        16, 16, 0, kTexture | RasterFormatPal8 | RasterFormatMipmap | RasterFormatAutoMipmap);
    ASSERT_NE(raster, nullptr);
    ASSERT_NE(RasterLock(raster, 0, RasterLockWrite), nullptr);
    ASSERT_NE(RasterLockPalette(raster, RasterLockWrite), nullptr);
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterDestroy(raster), 1);
    // Destroying does not go through the unlock paths. A normal unlock of level 0 after a write
    // would have run the generator, which would be wasted work on a raster that is about to
    // vanish; the single destroy call and the count of 0 show it did not happen.
    EXPECT_EQ(StandardCalls(), std::vector<uint32_t>{StandardFunctionRasterDestroy});
    EXPECT_EQ(generatorCalls, 0);
    EXPECT_TRUE(NothingPending());
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
    EXPECT_EQ(CountingMemoryGet()->live, blocks);
}

// Gives its tests a 64 x 32 raster with pixels and a second one without, ready to be cut as a
// view. The base set-up runs first and its tear-down last, so both rasters live inside the base
// fixture's lifetime.
class SubRasterTest : public RasterTest {
  protected:
    void SetUp() override {
        RasterTest::SetUp();
        parent = RasterCreate(64, 32, 0, RasterTypeCamera);
        // Zero width and height make a raster without a surface of its own, which is what
        // RasterSubRaster needs: it refuses a raster that already has pixels.
        sub = RasterCreate(0, 0, 0, RasterTypeCamera);
        ASSERT_NE(parent, nullptr);
        ASSERT_NE(sub, nullptr);
    }
    void TearDown() override {
        // The view shares the parent's surface, so it goes first, while that surface still exists.
        // The count of 0 after both destroys shows that the shared surface was released with its
        // owner.
        RasterDestroy(sub);
        RasterDestroy(parent);
        EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
        RasterTest::TearDown();
    }
    Raster* parent = nullptr;
    Raster* sub = nullptr;
};

TEST_F(SubRasterTest, ShowsARectangleOfItsParentsPixels) {
    const Rect rect{8, 4, 16, 8};
    RecordingDeviceClearCalls();
    ASSERT_EQ(RasterSubRaster(sub, parent, &rect), sub);
    const std::vector<RecordedCall> calls =
        RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, StandardFunctionRasterSubRaster);
    EXPECT_EQ(calls[0].out, sub);
    EXPECT_EQ(calls[0].inOut, parent);

    EXPECT_EQ(sub->width, 16);
    EXPECT_EQ(sub->height, 8);
    EXPECT_EQ(sub->offsetX, 8);
    EXPECT_EQ(sub->offsetY, 4);
    EXPECT_EQ(sub->parent, parent);
    // Cutting counts as a change: the counter goes from 0 to 1 here and to 2 at the second cut
    // below. A refused cut must leave it alone.
    EXPECT_EQ(RasterGetChangeCount(sub), 1);
    EXPECT_EQ(sub->depth, parent->depth);
    // The view inherits depth, stride, type and format, because it walks the same memory. Its rows
    // are a parent row apart, not 16 pixels.
    EXPECT_EQ(sub->stride, parent->stride);
    EXPECT_EQ(sub->type, parent->type);
    EXPECT_EQ(sub->format, parent->format);
    EXPECT_EQ(RecordingDeviceRasterSurface(sub), RecordingDeviceRasterSurface(parent));

    // Its lock starts at its own corner of the shared surface: 2 bytes a pixel.
    const int32_t pitch = Level(parent).pitch;
    uint8_t* const memory = Level(parent).memory;
    uint8_t* pixels = RasterLock(sub, 0, RasterLockWrite);
    // The view's corner (8, 4) lies 2 * 8 = 16 bytes into the parent's fifth row. The bytes 0xCD
    // and 0xAB written there must read as 0xABCD at (8, 4) of the parent.
    ASSERT_EQ(pixels, memory + 2 * 8 + 4 * pitch);
    pixels[0] = 0xCD;
    pixels[1] = 0xAB;
    RasterUnlock(sub);
    EXPECT_EQ(SurfacePixel(parent, 8, 4), 0xABCDu);

    // Cut from a sub-raster: offsets add up and the parent is the root.
    Raster* inner = RasterCreate(0, 0, 0, RasterTypeCamera);
    const Rect innerRect{2, 3, 4, 4};
    // The rectangle is relative to the view it is cut from, so the offsets become 8 + 2 = 10 and 4
    // + 3 = 7. Storing the root as parent keeps lookups one step deep, however often views are cut
    // from views.
    ASSERT_EQ(RasterSubRaster(inner, sub, &innerRect), inner);
    EXPECT_EQ(inner->offsetX, 10);
    EXPECT_EQ(inner->offsetY, 7);
    EXPECT_EQ(inner->parent, parent);
    EXPECT_EQ(RasterLock(inner, 0, RasterLockRead), memory + 2 * 10 + 7 * pitch);
    RasterUnlock(inner);
    RasterDestroy(inner);

    // Re-cut with another rectangle, the whole parent this time.
    const Rect whole{0, 0, 64, 32};
    // A view can be cut again without destroying it first. The new offsets replace the old ones
    // and are not added to them, so x goes from 8 back to 0.
    ASSERT_EQ(RasterSubRaster(sub, parent, &whole), sub);
    EXPECT_EQ(RasterGetChangeCount(sub), 2);
    EXPECT_EQ(sub->offsetX, 0);
    EXPECT_EQ(sub->width, 64);
    // One pixel format left, the parent's: each view gave its own back when it was cut.
    EXPECT_EQ(DriverLivePixelFormatCount(), 1);
}

TEST_F(SubRasterTest, RefusesRectanglesOutsideTheParent) {
    // The corner must lie inside the parent even for an empty rectangle, so x = 64 with width 0 is
    // refused. Ends past the edge fail too: 60 + 5 is 65 against 64, and 30 + 3 is 33 against 32.
    // In the last two cases 10 + INT32_MAX does not fit in 32 bits, so a plain sum would wrap and
    // could pass.
    for (const Rect& rect :
         {Rect{64, 0, 0, 1}, Rect{-1, 0, 4, 4}, Rect{0, 32, 4, 0}, Rect{0, -1, 4, 4},
          Rect{60, 0, 5, 4}, Rect{0, 30, 4, 3}, Rect{0, 0, -1, 4}, Rect{0, 0, 4, -1},
          Rect{10, 0, INT32_MAX, 1}, Rect{0, 10, 1, INT32_MAX}}) {
        SCOPED_TRACE(testing::Message()
                     << rect.x << ", " << rect.y << ", " << rect.w << ", " << rect.h);
        RecordingDeviceClearCalls();
        EXPECT_EQ(RasterSubRaster(sub, parent, &rect), nullptr);
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, ErrorPluginCore);
        EXPECT_EQ(error.code, CoreErrorSubRasterOutside);
        // The check comes before the device call and before any field is written, so the view
        // stays its own parent with a change count of 0 and can still be cut correctly.
        EXPECT_TRUE(StandardCalls().empty());
        EXPECT_EQ(RasterGetChangeCount(sub), 0);
        EXPECT_EQ(sub->parent, sub);
    }
    // A raster with pixels of its own cannot be a view.
    Raster* own = RasterCreate(8, 8, 0, RasterTypeCamera);
    const Rect rect{0, 0, 4, 4};
    EXPECT_EQ(RasterSubRaster(own, parent, &rect), nullptr);
    // Unlike a bad rectangle, this refusal leaves no error behind. The null result is the caller's
    // sole sign that the raster did not become a view.
    EXPECT_TRUE(NothingPending());
    EXPECT_EQ(own->parent, own);
    RasterDestroy(own);
}

// The context stack names the raster that clears and renders draw into. These tests compare the
// stack as the core reports it with the targets the device was given, as the two can differ after
// a refusal.
class ContextTest : public RasterTest {
  protected:
    // The rasters each set-context call was given, in order.
    static std::vector<const Raster*> ContextsSet() {
        std::vector<const Raster*> rasters;
        for (const RecordedCall& call :
             RecordingDeviceCallsOf(RecordedCallKind::StandardFunction)) {
            if (call.id == StandardFunctionRasterSetContext)
                rasters.push_back(static_cast<const Raster*>(call.inOut));
        }
        return rasters;
    }
};

TEST_F(ContextTest, StackHoldsNineRasters) {
    std::vector<Raster*> rasters;
    // Ten rasters for nine places: the last one exists to overflow the stack.
    for (int i = 0; i < 10; ++i)
        rasters.push_back(RasterCreate(2, 2, 0, RasterTypeNormal));
    EXPECT_EQ(RasterGetCurrentContext(), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);

    RecordingDeviceClearCalls();
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(RasterPushContext(rasters[i]), rasters[i]);
        EXPECT_EQ(RasterGetCurrentContext(), rasters[i]);
    }
    EXPECT_EQ(RasterPushContext(rasters[9]), nullptr);
    const ErrorRecord full = TakeError();
    EXPECT_EQ(full.pluginId, ErrorPluginCore);
    EXPECT_EQ(full.code, CoreErrorContextStackFull);
    // Nine set-context calls for ten pushes: the tenth is turned away before the device hears of
    // it, so the device keeps drawing into the ninth raster.
    EXPECT_EQ(ContextsSet(), std::vector<const Raster*>(rasters.begin(), rasters.begin() + 9));
    EXPECT_EQ(RasterGetCurrentContext(), rasters[8]);

    RecordingDeviceClearCalls();
    for (int i = 8; i >= 1; --i) {
        // A pop returns the raster it takes off, not the one it uncovers, and hands the uncovered
        // one to the device.
        EXPECT_EQ(RasterPopContext(), rasters[i]);
        EXPECT_EQ(RasterGetCurrentContext(), rasters[i - 1]);
    }
    // The last pop hands the device the built-in empty raster, which has no pixels: the
    // device keeps its old target and says no, so the pop reports null, yet it stands.
    EXPECT_EQ(RasterPopContext(), nullptr);
    std::vector<const Raster*> set = ContextsSet();
    ASSERT_EQ(set.size(), 9u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(set[static_cast<size_t>(i)], rasters[static_cast<size_t>(7 - i)]);
    const Raster* empty = set[8];
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->height, 0);
    EXPECT_EQ(empty->depth, 0);
    EXPECT_EQ(empty->type, 0);
    EXPECT_EQ(empty->flags, RasterDontAllocate);
    // The driver's target and the core's stack differ here: the stack is empty while the driver
    // still names the first raster, because it refused the empty one.
    EXPECT_EQ(driverGlobals.blitContext.raster, rasters[0]);

    // Null again, but for another reason: nothing is left to pop, and CoreErrorContextStackEmpty
    // says so.
    EXPECT_EQ(RasterPopContext(), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    for (Raster* raster : rasters)
        RasterDestroy(raster);
}

TEST_F(ContextTest, ARefusedPushLeavesTheStackAsItWas) {
    Raster* first = RasterCreate(4, 4, 0, RasterTypeNormal);
    Raster* second = RasterCreate(4, 4, 0, RasterTypeNormal);
    Raster* view = RasterCreate(0, 0, 0, RasterTypeNormal);  // no surface: refused
    ASSERT_EQ(RasterPushContext(first), first);
    ASSERT_EQ(RasterPushContext(second), second);
    EXPECT_EQ(RasterPushContext(view), nullptr);
    EXPECT_TRUE(NothingPending());
    // The push has to be undone when the device says no. If the refused raster stayed on top, the
    // next pop would return it and the stack would no longer match the driver's target.
    EXPECT_EQ(RasterGetCurrentContext(), second);
    EXPECT_EQ(RasterPopContext(), second);
    EXPECT_EQ(RasterGetCurrentContext(), first);
    EXPECT_EQ(driverGlobals.blitContext.raster, first);
    RasterDestroy(view);
    RasterDestroy(second);
    RasterDestroy(first);
}

TEST_F(ContextTest, ADestroyedRasterLeavesTheStack) {
    Raster* older = RasterCreate(4, 4, 0, RasterTypeNormal);
    Raster* middle = RasterCreate(4, 4, 0, RasterTypeNormal);
    Raster* newer = RasterCreate(4, 4, 0, RasterTypeNormal);
    for (Raster* raster : {older, middle, older, newer})
        ASSERT_EQ(RasterPushContext(raster), raster);

    // Below the top (pushed twice): the rasters above move down in order, and the device
    // keeps drawing into the top.
    RecordingDeviceClearCalls();
    // The stack holds older, middle, older, newer. Both entries of the destroyed raster must go,
    // leaving middle and newer; removing just one would leave a dangling pointer for a later pop
    // to hand to the device.
    RasterDestroy(older);
    EXPECT_TRUE(ContextsSet().empty());
    EXPECT_EQ(RasterGetCurrentContext(), newer);

    // On top: the device is given the raster now on top.
    RasterDestroy(newer);
    EXPECT_EQ(ContextsSet(), std::vector<const Raster*>{middle});
    EXPECT_EQ(RasterGetCurrentContext(), middle);
    EXPECT_EQ(driverGlobals.blitContext.raster, middle);

    // One raster left: its pop falls back on the built-in empty raster (refused by the
    // device), never on a destroyed one; then the stack is empty.
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterPopContext(), nullptr);
    ASSERT_EQ(ContextsSet().size(), 1u);
    EXPECT_EQ(ContextsSet()[0]->flags, RasterDontAllocate);
    EXPECT_EQ(ContextsSet()[0]->width, 0);
    EXPECT_EQ(RasterGetCurrentContext(), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    RasterDestroy(middle);
}

TEST_F(ContextTest, DrawingNeedsAContext) {
    Raster* raster = RasterCreate(4, 4, 0, RasterTypeNormal);
    const Rect rect{0, 0, 2, 2};
    RecordingDeviceClearCalls();
    // Clears answer 0 and renders answer null when the stack is empty. The error is taken after
    // each call so that the next check cannot be met by an old one.
    EXPECT_EQ(RasterClear(0), 0);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    EXPECT_EQ(RasterClearRect(&rect, 0), 0);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    EXPECT_EQ(RasterRender(raster, 0, 0), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    EXPECT_EQ(RasterRenderFast(raster, 0, 0), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    EXPECT_EQ(RasterRenderScaled(raster, &rect), nullptr);
    EXPECT_EQ(TakeError().code, CoreErrorContextStackEmpty);
    EXPECT_TRUE(StandardCalls().empty());
    RasterDestroy(raster);
}

TEST_F(ContextTest, ClearsFillTheContextRaster) {
    // A frame buffer and a depth buffer are filled by the device's blits, a normal
    // raster in software; each with the value as given.
    struct Case {
        uint32_t type;
        // A raw 16-bit pixel value, written as it stands with no conversion from a colour, so the
        // same number must read back from the surface.
        uint32_t value;
    };
    for (const Case& c : {Case{RasterTypeCamera, 0xABCD}, Case{RasterTypeZBuffer, 0xFFFF},
                          Case{RasterTypeNormal, 0x1234}}) {
        SCOPED_TRACE(c.type);
        Raster* raster = RasterCreate(8, 4, 0, c.type);
        ASSERT_EQ(RasterPushContext(raster), raster);
        EXPECT_EQ(RasterClear(c.value), 1);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(SurfacePixel(raster, x, y), c.value) << x << ", " << y;
        }
        // Three columns from 2 and two rows from 1: pixels x 2 to 4 and y 1 to 2 become 7. The
        // right and bottom edges, 5 and 3, are outside and must keep the first clear's value.
        const Rect rect{2, 1, 3, 2};
        EXPECT_EQ(RasterClearRect(&rect, 7), 1);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                ASSERT_EQ(SurfacePixel(raster, x, y), inside ? 7u : c.value) << x << ", " << y;
            }
        }
        const RecordedCall call = LastCallOf(StandardFunctionRasterClearRect);
        // The device receives the caller's own rectangle by address and not a copy, so the
        // comparison is one of pointers.
        EXPECT_EQ(call.inOut, &rect);
        EXPECT_EQ(call.in, 7);
        RasterPopContext();
        RasterDestroy(raster);
    }
    // The pops in the loop empty the stack and their results are not checked, so this takes
    // whatever error may still be pending before the test ends.
    TakeError();
}

TEST_F(ContextTest, ASubRasterContextClearsOnlyItsRectangle) {
    Raster* root = RasterCreate(8, 8, 0, RasterTypeCamera);
    Raster* view = RasterCreate(0, 0, 0, RasterTypeCamera);
    // Columns 4 to 6 and rows 2 to 4 of the root. A clear of the whole view must stay within them,
    // so the other pixels are expected to be the 0 they had before.
    const Rect rect{4, 2, 3, 3};
    ASSERT_EQ(RasterSubRaster(view, root, &rect), view);
    ASSERT_EQ(RasterPushContext(view), view);
    EXPECT_EQ(RasterClear(0x5555), 1);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 4 && x < 7 && y >= 2 && y < 5;
            ASSERT_EQ(SurfacePixel(root, x, y), inside ? 0x5555u : 0u) << x << ", " << y;
        }
    }
    // Clears answer 1 whatever the device says.
    RecordingDeviceGet()->refuseStandard[StandardFunctionRasterClear] = true;
    EXPECT_EQ(RasterClear(0), 1);
    RasterPopContext();
    TakeError();
    RasterDestroy(view);
    RasterDestroy(root);
}

TEST_F(ContextTest, RenderCopiesAtAPointSkippingTheColourKey) {
    Raster* target = RasterCreate(8, 8, 0, RasterTypeNormal);
    Raster* source = RasterCreate(4, 4, 0, RasterTypeNormal);
    FillPattern(source);
    // Pixel value 0 is the colour key that RasterRender skips. Planting it at (1, 1) makes one
    // hole in the copy, at (1 + 2, 1 + 3) = (3, 4) of the target.
    SetSurfacePixel(source, 1, 1, 0);
    Fill(target, 0x7777);
    ASSERT_EQ(RasterPushContext(target), target);
    EXPECT_EQ(RasterRender(source, 2, 3), source);
    const RecordedCall call = LastCallOf(StandardFunctionRasterRender);
    EXPECT_EQ(call.out, source);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            // Maps a target pixel back to the source pixel that should cover it. The filler 0x7777
            // must remain outside the 4 x 4 copy and in the hole left by the key.
            const int32_t sx = x - 2, sy = y - 3;
            uint32_t expected = 0x7777;
            if (sx >= 0 && sx < 4 && sy >= 0 && sy < 4 && !(sx == 1 && sy == 1))
                expected = PatternPixel(sx, sy);
            ASSERT_EQ(SurfacePixel(target, x, y), expected) << x << ", " << y;
        }
    }
    // The fast copy takes the key along.
    EXPECT_EQ(RasterRenderFast(source, 2, 3), source);
    // The same spot that RasterRender left at 0x7777 is now 0, since the fast copy does not
    // compare pixels with the key.
    EXPECT_EQ(SurfacePixel(target, 3, 4), 0u);
    EXPECT_EQ(SurfacePixel(target, 2, 3), 0x101u);
    // The renders answer the raster whatever the device says.
    RecordingDeviceGet()->refuseStandard[StandardFunctionRasterRender] = true;
    EXPECT_EQ(RasterRender(source, 0, 0), source);
    // Neither raster may be left with lock bits set, even though the device refused the last
    // render. A leftover bit would make the next RasterLock fail.
    EXPECT_EQ(source->privateFlags, 0);
    EXPECT_EQ(target->privateFlags, 0);
    RasterPopContext();
    TakeError();
    RasterDestroy(source);
    RasterDestroy(target);
}

TEST_F(ContextTest, RenderIsClippedToTheContext) {
    // 16 x 16 at (-4, 10) into 32 x 20: the 12 x 10 part from source (4, 0) lands at (0, 10).
    Raster* target = RasterCreate(32, 20, 0, RasterTypeNormal);
    Raster* source = RasterCreate(16, 16, 0, RasterTypeNormal);
    FillPattern(source);
    ASSERT_EQ(RasterPushContext(target), target);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        // The target is refilled for each kind of render. Otherwise the fast pass could succeed on
        // pixels that the first pass had drawn.
        Fill(target, 0x7777);
        fast ? RasterRenderFast(source, -4, 10) : RasterRender(source, -4, 10);
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 32; ++x) {
                uint32_t expected = 0x7777;
                if (x < 12 && y >= 10)
                    expected = PatternPixel(x + 4, y - 10);
                ASSERT_EQ(SurfacePixel(target, x, y), expected) << x << ", " << y;
            }
        }
    }
    // Entirely outside: nothing is drawn.
    RecordingDeviceClearCalls();
    // x = 40 lies beyond the 32 columns, so nothing of the source is left after clipping. Pixel
    // (31, 0) was not touched by the copies above either, so it must still hold the filler.
    RasterRender(source, 40, 0);
    EXPECT_EQ(SurfacePixel(target, 31, 0), 0x7777u);
    RasterPopContext();
    TakeError();
    RasterDestroy(source);
    RasterDestroy(target);
}

TEST_F(ContextTest, RenderScaledStretchesIntoTheRectangle) {
    // 16 x 16 into {-8, 0, 32, 32} of 32 x 32: the left 8 columns fall off, which are 4
    // source columns; the remaining 12 source columns cover 24 destination columns.
    Raster* target = RasterCreate(32, 32, 0, RasterTypeNormal);
    Raster* source = RasterCreate(16, 16, 0, RasterTypeNormal);
    FillPattern(source);
    Fill(target, 0x7777);
    ASSERT_EQ(RasterPushContext(target), target);
    const Rect rect{-8, 0, 32, 32};
    EXPECT_EQ(RasterRenderScaled(source, &rect), source);
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            uint32_t expected = 0x7777;
            if (x < 24) {
                // The visible part starts at source column 4 and each source column covers two
                // target columns: x = 0 and 1 give 4, and x = 23 gives 4 + 11 = 15. Multiplying
                // before dividing keeps the truncation correct.
                const int32_t sx = 4 + x * 12 / 24;
                const int32_t sy = y * 16 / 32;
                expected = PatternPixel(sx, sy);
            }
            ASSERT_EQ(SurfacePixel(target, x, y), expected) << x << ", " << y;
        }
    }
    RasterPopContext();
    TakeError();
    RasterDestroy(source);
    RasterDestroy(target);
}

TEST_F(RasterTest, ShowMovesTheArenaOnAndPassesItsArgumentsThrough) {
    Raster* raster = RasterCreate(8, 8, 0, RasterTypeCamera);
    // The arena keeps the address of this pointer and writes null through it when the entry is
    // freed, so the variable must outlive the entry.
    ResourceArenaEntry* slot = nullptr;
    ASSERT_NE(ResourceArenaAlloc(this, &slot, 100, nullptr), nullptr);
    ASSERT_EQ(ResourceArenaGetUsed(), 100);
    RecordingDeviceClearCalls();
    // The draw log is switched on for the show alone and emptied first, so its last entry belongs
    // to this call and not to earlier drawing.
    DrawLogEnable(true);
    DrawLogClear();
    EXPECT_EQ(RasterShow(raster, RecordingDeviceWindow(), 1), raster);
    DrawLogEnable(false);
    EXPECT_EQ(ResourceArenaGetUsed(), 0);  // the entry belongs to the frame before now
    const std::vector<RecordedCall> calls =
        RecordingDeviceCallsOf(RecordedCallKind::StandardFunction);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, StandardFunctionRasterShow);
    // The raster goes in out, the window in inOut and the flags in in, each unchanged by the core
    // on the way to the driver.
    EXPECT_EQ(calls[0].out, raster);
    EXPECT_EQ(calls[0].inOut, RecordingDeviceWindow());
    EXPECT_EQ(calls[0].in, 1);
    // The driver put the raster's surface on the screen.
    ASSERT_FALSE(DrawLog().empty());
    EXPECT_EQ(DrawLog().back().source,
              reinterpret_cast<uintptr_t>(RecordingDeviceRasterSurface(raster)));

    // A raster without pixels cannot be shown.
    Raster* empty = RasterCreate(0, 0, 0, RasterTypeCamera);
    EXPECT_EQ(RasterShow(empty, RecordingDeviceWindow(), 0), nullptr);
    RasterDestroy(empty);
    RasterDestroy(raster);
    // The entry's owner slot lives in this frame: free the entry while the slot exists
    // (the engine's stop would otherwise clear a slot that is gone).
    ResourceArenaEmpty();
    // Shows that emptying the arena did free the entry, although the used size was already 0 after
    // the show: the entry had left the current frame's count while still owning its slot.
    EXPECT_EQ(slot, nullptr);
}

// Raster plugins: the device's create runs first, then the plugins' constructors; a
// constructor that fails takes the raster back through the device.
struct PluginProbe {
    // Written by the two callbacks below and read by the test. It sits at file scope because the
    // callbacks receive an object, an offset and a size, with no place for test data; the test
    // resets it before use.
    int32_t constructed;
    int32_t destroyed;
    bool sawSurface;
    bool fail;
};
PluginProbe probe;

void* ProbeConstructor(void* object, int32_t offset, int32_t /*size*/) {
    ++probe.constructed;
    // The offset leads to the plugin's own bytes inside the raster record. Looking up the surface
    // here tells whether the device's create has already run, and the marker 42 lets the
    // destructor check that it is given the same bytes.
    probe.sawSurface = RecordingDeviceRasterSurface(static_cast<Raster*>(object)) != nullptr;
    *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(object) + offset) = 42;
    // Null signals failure and makes the whole creation fail, even though the device has already
    // made a surface by then.
    return probe.fail ? nullptr : object;
}
void* ProbeDestructor(void* object, int32_t offset, int32_t /*size*/) {
    ++probe.destroyed;
    EXPECT_EQ(*reinterpret_cast<int32_t*>(static_cast<uint8_t*>(object) + offset), 42);
    // Plugin destructors run before the device's destroy, the reverse of creation, so a plugin can
    // still use the surface while it cleans up.
    EXPECT_NE(RecordingDeviceRasterSurface(static_cast<Raster*>(object)), nullptr);
    return object;
}

TEST(RasterPlugins, ConstructorsRunAfterTheDevicesCreate) {
    probe = PluginProbe{};
    RecordingDeviceInstall();
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    // The plugin is registered after EngineInit and before the engine is opened and started, so
    // rasters created later have room for its 4 bytes. That room lies behind the Raster fields,
    // hence an offset of at least sizeof(Raster).
    const int32_t offset =
        RasterRegisterPlugin(4, 0x7F001, ProbeConstructor, ProbeDestructor, nullptr);
    ASSERT_GE(offset, static_cast<int32_t>(sizeof(Raster)));
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(RasterGetPluginOffset(0x7F001), offset);
    EXPECT_EQ(RasterGetPluginOffset(ModuleIdDriverExtension), driverGlobals.rasterExtOffset);
    // An id that was not registered gives -1, which cannot be mistaken for an offset because valid
    // ones start at the size of the record.
    EXPECT_EQ(RasterGetPluginOffset(0x7F002), -1);

    Raster* raster = RasterCreate(4, 4, 0, RasterTypeNormal);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(probe.constructed, 1);
    EXPECT_TRUE(probe.sawSurface);
    RasterDestroy(raster);
    EXPECT_EQ(probe.destroyed, 1);

    probe.fail = true;
    RecordingDeviceClearCalls();
    EXPECT_EQ(RasterCreate(4, 4, 0, RasterTypeNormal), nullptr);
    std::vector<uint32_t> ids;
    for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::StandardFunction))
        ids.push_back(call.id);
    // Create followed by destroy: the surface made before the constructor failed is given back by
    // the device's own destroy function, not abandoned, and the surface count below confirms it.
    EXPECT_EQ(ids,
              (std::vector<uint32_t>{StandardFunctionRasterCreate, StandardFunctionRasterDestroy}));
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), 0);
    EngineShutDown();
}

TEST(RasterModule, RastersExistWhileTheEngineIsStarted) {
    RecordingDeviceInstall();
    // A baseline and not an assumed zero, because the platform's object count covers the whole
    // process and may include surfaces from elsewhere.
    const uint32_t surfacesBefore = PlatformLiveObjectCount(PlatformObjectKind::Surface);
    ASSERT_EQ(EngineInit(nullptr, 0), 1);
    ASSERT_EQ(EngineOpen(RecordingDeviceOpenParameter()), 1);
    // An opened engine is not enough: rasters need EngineStart, and until then creation returns
    // null.
    EXPECT_EQ(RasterCreate(4, 4, 0, RasterTypeNormal), nullptr);
    // Two rounds, because the second start shows that stopping with a live, pushed raster leaves
    // nothing that would block a restart.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(EngineStart(), 1);
        Raster* raster = RasterCreate(4, 4, 0, RasterTypeNormal);
        ASSERT_NE(raster, nullptr);
        ASSERT_EQ(RasterPushContext(raster), raster);
        EXPECT_EQ(RasterGetCurrentContext(), raster);
        // Left alive and pushed: stopping the engine takes both down.
        ASSERT_EQ(EngineStop(), 1);
        EXPECT_EQ(RasterCreate(4, 4, 0, RasterTypeNormal), nullptr);
    }
    // A new start begins with an empty stack.
    ASSERT_EQ(EngineStart(), 1);
    EXPECT_EQ(RasterGetCurrentContext(), nullptr);
    EngineShutDown();
    // The rasters the core dropped went with the driver's DirectDraw object (their
    // surfaces are shells now, not live).
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), surfacesBefore);
}

}  // namespace
