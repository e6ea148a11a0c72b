// Surfaces of every kind: creation, descriptions, locks, validation, attachments, flip
// chains, palettes, colour keys, lifetime and failure injection.
#include <cstring>

#include "tests/platform/support/ddraw_test_support.h"

using namespace platform_test;

namespace {

// Exercises DirectDraw surfaces and palettes through their whole life, from a description passed
// to TryCreate to the release that brings the live object count back to zero. The fixture opens
// DirectDraw before each test, and Plain builds the descriptions that the tests then vary. Many
// tests follow the same path: create, read the description back, use the surface, release it and
// count what is left. Reference counts matter throughout, because attachments, palettes and mip
// levels keep objects alive or take them down together. The last tests use the instrumentation,
// which can make chosen calls fail, and the flush hook, which runs before surface memory is
// touched.
class SurfaceTest : public DirectDrawTest {
  protected:
    // The base fixture has to be set up before DirectDraw is opened on top of it.
    void SetUp() override {
        DirectDrawTest::SetUp();
        OpenDirectDraw();
    }
};

// With a null format the DDSD_PIXELFORMAT flag stays off and the display's format is used, which
// is why the render target below reads back as 32 bits.
DDSURFACEDESC2 Plain(DWORD width, DWORD height, DWORD caps, const DDPIXELFORMAT* format) {
    DDSURFACEDESC2 d{};
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (format != nullptr ? DDSD_PIXELFORMAT : 0);
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddsCaps.dwCaps = caps;
    if (format != nullptr) {
        d.ddpfPixelFormat = *format;
    }
    return d;
}

TEST_F(SurfaceTest, EveryKindIsCreatedDescribedLockedAndReleased) {
    const DDPIXELFORMAT z16 = PixelFormatZ(16);
    const DDPIXELFORMAT pal8 = PixelFormatPalette(8);
    const DDPIXELFORMAT pal4 = PixelFormatPalette(4);
    const DDPIXELFORMAT dxt1 = PixelFormatFourCC(FOURCC_DXT1);
    const DDPIXELFORMAT dxt5 = PixelFormatFourCC(FOURCC_DXT5);
    const DDPIXELFORMAT f565 = Format565();
    struct Case {
        const char* kind;
        DDSURFACEDESC2 description;
        DWORD bits;         // bit count of the pixel format
        LONG minimumPitch;  // bytes of one row (0: compressed)
        DWORD linearSize;   // compressed only
    };
    DDSURFACEDESC2 primary{};
    primary.dwFlags = DDSD_CAPS;
    primary.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // Odd sizes are chosen to exercise rounding. Five pixels at 4 bits take 2.5 bytes, so a row
    // needs 3. DXT formats store blocks of 4 x 4 pixels: 10 x 6 pixels make 3 x 2 blocks of 8
    // bytes for DXT1, 48 in all, and 4 x 4 pixels make a single 16-byte block for DXT5.
    const Case cases[] = {
        {"primary", primary, 32, 800 * 4, 0},
        {"render target",
         Plain(801, 601, DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, nullptr),
         32, 801 * 4, 0},
        {"z buffer", Plain(801, 601, DDSCAPS_ZBUFFER | DDSCAPS_SYSTEMMEMORY, &z16), 16, 801 * 2, 0},
        {"plain 565", Plain(33, 7, DDSCAPS_SYSTEMMEMORY, &f565), 16, 66, 0},
        {"texture 8-bit", Plain(64, 32, DDSCAPS_TEXTURE, &pal8), 8, 64, 0},
        {"texture 4-bit", Plain(5, 3, DDSCAPS_TEXTURE, &pal4), 4, 3, 0},
        {"DXT1", Plain(10, 6, DDSCAPS_TEXTURE, &dxt1), 0, 0, 3 * 2 * 8},
        {"DXT5", Plain(4, 4, DDSCAPS_TEXTURE, &dxt5), 0, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        IDirectDrawSurface4* surface = nullptr;
        ASSERT_EQ(TryCreate(c.description, &surface), DD_OK);
        // Exactly one also proves that the surface of the previous case is gone.
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 1u);
        DDSURFACEDESC2 read{};
        ASSERT_EQ(surface->GetSurfaceDesc(&read), DD_OK);
        // The primary surface is described without a size, so there is nothing to compare for it.
        if ((c.description.dwFlags & DDSD_WIDTH) != 0) {
            EXPECT_EQ(read.dwWidth, c.description.dwWidth);
            EXPECT_EQ(read.dwHeight, c.description.dwHeight);
        }
        EXPECT_EQ(read.ddpfPixelFormat.dwRGBBitCount, c.bits);
        // A description read outside a lock carries no pixel address; only Lock hands one out.
        EXPECT_EQ(read.lpSurface, nullptr);
        DDSURFACEDESC2 locked{};
        ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
        ASSERT_NE(locked.lpSurface, nullptr);
        // Compressed surfaces report one total size, the others a pitch per row; the flag checked
        // in each branch says which of the two is valid.
        if (c.linearSize != 0) {
            EXPECT_NE(locked.dwFlags & DDSD_LINEARSIZE, 0u);
            EXPECT_EQ(locked.dwLinearSize, c.linearSize);
            std::memset(locked.lpSurface, 0xAB, c.linearSize);
        } else {
            EXPECT_NE(locked.dwFlags & DDSD_PITCH, 0u);
            EXPECT_GE(locked.lPitch, c.minimumPitch);
            // Rows are padded to whole 4-byte units: the 33-pixel 565 surface needs 66 bytes, so
            // its pitch must be at least 68.
            EXPECT_EQ(locked.lPitch % 4, 0);
            // The whole surface is addressable.
            std::memset(locked.lpSurface, 0xAB,
                        static_cast<size_t>(locked.lPitch) * locked.dwHeight);
        }
        // Once at a time.
        DDSURFACEDESC2 again{};
        // The refused second lock does not count: one Unlock ends the first lock, and the next
        // finds nothing locked.
        EXPECT_EQ(surface->Lock(nullptr, &again, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
        EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
        EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);
        EXPECT_EQ(surface->Release(), 0u);
        EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
    }
}

// Each refused description must give its particular error, null the output pointer and leave no
// surface behind.
TEST_F(SurfaceTest, BadDescriptionsFailCleanly) {
    const DDPIXELFORMAT f565 = Format565();
    // Takes the description by value, so the change applies to a copy and base stays valid for the
    // next row.
    auto with = [](DDSURFACEDESC2 d, auto change) {
        change(d);
        return d;
    };
    const DDSURFACEDESC2 base = Plain(64, 64, DDSCAPS_TEXTURE, &f565);
    struct Case {
        const char* what;
        DDSURFACEDESC2 description;
        HRESULT expected;
    };
    // Every row starts from a valid 64 x 64 texture in 565. The height 16385 is one past the
    // largest side. The overlapping green mask 0x0FE0 reaches bit 11, which already belongs to the
    // red mask 0xF800, and the red mask 0x1F800 uses bit 16, beyond a 16-bit pixel.
    const Case cases[] = {
        {"no width", with(base, [](auto& d) { d.dwFlags &= ~DDSD_WIDTH; }), DDERR_INVALIDPARAMS},
        {"width 0", with(base, [](auto& d) { d.dwWidth = 0; }), DDERR_INVALIDPARAMS},
        {"height 16385", with(base, [](auto& d) { d.dwHeight = 16385; }), DDERR_INVALIDPARAMS},
        {"huge width", with(base, [](auto& d) { d.dwWidth = 0xFFFFFFFF; }), DDERR_INVALIDPARAMS},
        {"16384 x 16384 x 32",
         with(base,
              [](auto& d) {
                  // Both sides are within the limit, so this passes the parameter checks and fails
                  // on size instead: 16384 * 16384 * 4 bytes is 1 GiB.
                  d.dwWidth = d.dwHeight = 16384;
                  d.ddpfPixelFormat = PixelFormatRgb(32, 0xFF0000, 0xFF00, 0xFF, 0);
              }),
         DDERR_OUTOFMEMORY},
        {"8-bit RGB", with(base, [](auto& d) { d.ddpfPixelFormat.dwRGBBitCount = 8; }),
         DDERR_INVALIDPARAMS},
        {"overlapping masks", with(base, [](auto& d) { d.ddpfPixelFormat.dwGBitMask = 0x0FE0; }),
         DDERR_INVALIDPARAMS},
        {"mask beyond bit count",
         with(base, [](auto& d) { d.ddpfPixelFormat.dwRBitMask = 0x1F800; }), DDERR_INVALIDPARAMS},
        {"no format flags", with(base, [](auto& d) { d.ddpfPixelFormat.dwFlags = 0; }),
         DDERR_INVALIDPARAMS},
        {"unknown FourCC",
         with(base,
              [](auto& d) {
                  d.ddpfPixelFormat = PixelFormatFourCC(MakeFourCC('D', 'X', 'T', '6'));
              }),
         DDERR_INVALIDPARAMS},
        {"luminance", with(base, [](auto& d) { d.ddpfPixelFormat.dwFlags |= DDPF_LUMINANCE; }),
         DDERR_INVALIDPARAMS},
        {"palette 4 with 8 bits",
         with(base,
              [](auto& d) {
                  d.ddpfPixelFormat = PixelFormatPalette(4);
                  // The palette flag says 4 bits and the count says 8; the contradiction is
                  // refused, not resolved in favour of one.
                  d.ddpfPixelFormat.dwRGBBitCount = 8;
              }),
         DDERR_INVALIDPARAMS},
        {"mip count 8 for 64",
         with(base,
              [](auto& d) {
                  d.dwFlags |= DDSD_MIPMAPCOUNT;
                  d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
                  // A side of 64 halves through 32, 16, 8, 4 and 2 to 1, which makes 7 levels, so
                  // 8 is one too many.
                  d.dwMipMapCount = 8;
              }),
         DDERR_INVALIDPARAMS},
        {"mip count 0",
         with(base,
              [](auto& d) {
                  d.dwFlags |= DDSD_MIPMAPCOUNT;
                  d.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
                  // An explicit 0 is an error, not a request for the full chain; that is asked for
                  // by leaving DDSD_MIPMAPCOUNT out.
                  d.dwMipMapCount = 0;
              }),
         DDERR_INVALIDPARAMS},
        {"mip count without mipmap caps",
         with(base,
              [](auto& d) {
                  d.dwFlags |= DDSD_MIPMAPCOUNT;
                  // Three levels would fit a 64-pixel texture, so the refusal comes from the
                  // missing mipmap capabilities.
                  d.dwMipMapCount = 3;
              }),
         DDERR_INVALIDPARAMS},
        {"z caps with colour format",
         with(base, [](auto& d) { d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER; }), DDERR_INVALIDPARAMS},
        {"z format without z caps",
         with(base, [](auto& d) { d.ddpfPixelFormat = PixelFormatZ(16); }), DDERR_INVALIDPARAMS},
        {"z of 12 bits",
         with(base,
              [](auto& d) {
                  d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
                  d.ddpfPixelFormat = PixelFormatZ(12);
              }),
         DDERR_INVALIDPARAMS},
        {"compressed render target",
         with(base,
              [](auto& d) {
                  d.ddsCaps.dwCaps = DDSCAPS_3DDEVICE;
                  d.ddpfPixelFormat = PixelFormatFourCC(FOURCC_DXT1);
              }),
         DDERR_INVALIDPARAMS},
        {"off-screen flip chain", with(base, [](auto& d) { d.ddsCaps.dwCaps |= DDSCAPS_FLIP; }),
         DDERR_INVALIDCAPS},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the check for null below proves that the failing call
        // wrote the pointer.
        IDirectDrawSurface4* surface = reinterpret_cast<IDirectDrawSurface4*>(uintptr_t{1});
        EXPECT_EQ(TryCreate(c.description, &surface), c.expected) << c.what;
        EXPECT_EQ(surface, nullptr) << c.what;
    }
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
    // Unknown flag and capability bits are kept, not refused; the pixel-address word of a
    // description is ignored.
    DDSURFACEDESC2 odd = base;
    odd.dwFlags |= 0x40000000u;
    odd.ddsCaps.dwCaps |= 0x00000001u;
    odd.ddsCaps.dwCaps2 |= 0x00800000u;
    // The dummy address must neither be used nor come back: the description read below has a null
    // lpSurface.
    odd.lpSurface = reinterpret_cast<void*>(uintptr_t{1});
    IDirectDrawSurface4* surface = nullptr;
    ASSERT_EQ(TryCreate(odd, &surface), DD_OK);
    DDSURFACEDESC2 read{};
    surface->GetSurfaceDesc(&read);
    EXPECT_NE(read.dwFlags & 0x40000000u, 0u);
    EXPECT_NE(read.ddsCaps.dwCaps2 & 0x00800000u, 0u);
    EXPECT_EQ(read.lpSurface, nullptr);
    surface->Release();
}

TEST_F(SurfaceTest, MipChainWalksByCapabilitiesAndEndsAtOnePixel) {
    const DDPIXELFORMAT f565 = Format565();
    DDSURFACEDESC2 d = Plain(256, 64, DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, &f565);
    IDirectDrawSurface4* texture = nullptr;
    ASSERT_EQ(TryCreate(d, &texture), DD_OK);  // full chain: 9 levels for 256
    DDSURFACEDESC2 read{};
    texture->GetSurfaceDesc(&read);
    EXPECT_EQ(read.dwMipMapCount, 9u);
    // Matches the capabilities the chain was created with, so each lookup finds the next smaller
    // level.
    DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, 0, 0, 0};
    IDirectDrawSurface4* level = texture;
    // The loop releases whichever level it stands on. This extra reference pays for the release of
    // the top level, so texture itself stays valid until after the loop.
    level->AddRef();
    const DWORD widths[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
    // The height reaches 1 at index 6 and stays there while the width goes on halving, so the
    // larger side sets the number of levels.
    const DWORD heights[] = {64, 32, 16, 8, 4, 2, 1, 1, 1};
    for (int i = 0; i < 9; ++i) {
        DDSURFACEDESC2 ld{};
        level->GetSurfaceDesc(&ld);
        EXPECT_EQ(ld.dwWidth, widths[i]) << i;
        EXPECT_EQ(ld.dwHeight, heights[i]) << i;
        IDirectDrawSurface4* next = nullptr;
        // The next level is fetched while the current one is still held; the reference it returns
        // is released in the following pass.
        HRESULT hr = level->GetAttachedSurface(&caps, &next);
        level->Release();
        // Eight steps lead through the nine levels; the ninth has nothing attached and must leave
        // next null.
        if (i < 8) {
            ASSERT_EQ(hr, DD_OK) << i;
            level = next;
        } else {
            EXPECT_EQ(hr, DDERR_NOTFOUND);
            EXPECT_EQ(next, nullptr);
        }
    }
    // Levels live and die with the top level.
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 9u);
    texture->Release();
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
    // An explicit count of 7 for 256 x 64 (the driver's rule for the smaller side).
    d.dwFlags |= DDSD_MIPMAPCOUNT;
    // A chain shorter than the full 9 levels is accepted. Seven levels end at 4 x 1, where the
    // smaller side has reached 1.
    d.dwMipMapCount = 7;
    ASSERT_EQ(TryCreate(d, &texture), DD_OK);
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 7u);
    texture->Release();
}

TEST_F(SurfaceTest, ZBufferAttachesOnceAndIsReferenced) {
    const DDPIXELFORMAT z16 = PixelFormatZ(16);
    IDirectDrawSurface4* target = nullptr;
    IDirectDrawSurface4* zbuffer = nullptr;
    IDirectDrawSurface4* small = nullptr;
    ASSERT_EQ(
        TryCreate(Plain(100, 100, DDSCAPS_3DDEVICE | DDSCAPS_OFFSCREENPLAIN, nullptr), &target),
        DD_OK);
    ASSERT_EQ(TryCreate(Plain(100, 100, DDSCAPS_ZBUFFER, &z16), &zbuffer), DD_OK);
    ASSERT_EQ(TryCreate(Plain(50, 50, DDSCAPS_ZBUFFER, &z16), &small), DD_OK);
    // The format would do, but a 50 x 50 z buffer does not match the 100 x 100 target.
    EXPECT_EQ(target->AddAttachedSurface(small), DDERR_CANNOTATTACHSURFACE);
    ASSERT_EQ(target->AddAttachedSurface(zbuffer), DD_OK);
    EXPECT_EQ(target->AddAttachedSurface(zbuffer), DDERR_SURFACEALREADYATTACHED);
    // The target holds a reference: the z buffer outlives the caller's release.
    EXPECT_EQ(zbuffer->Release(), 1u);
    DDSCAPS2 caps{DDSCAPS_ZBUFFER, 0, 0, 0};
    IDirectDrawSurface4* found = nullptr;
    ASSERT_EQ(target->GetAttachedSurface(&caps, &found), DD_OK);
    EXPECT_EQ(found, zbuffer);
    // GetAttachedSurface returned a reference of its own, which has to be given back.
    found->Release();
    DDSCAPS2 back{DDSCAPS_BACKBUFFER, 0, 0, 0};
    EXPECT_EQ(target->GetAttachedSurface(&back, &found), DDERR_NOTFOUND);
    small->Release();
    // Drops the last reference to the attached z buffer as well, which brings the count to zero.
    target->Release();
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
}

TEST_F(SurfaceTest, FlipChainSwapsMemoryAndPresents) {
    IDirectDrawSurface4* front = MakeFlipChain(640, 480, 32);
    ASSERT_NE(front, nullptr);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface4* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
    DDSURFACEDESC2 read{};
    back->GetSurfaceDesc(&read);
    EXPECT_EQ(read.dwWidth, 640u);
    EXPECT_EQ(read.dwHeight, 480u);
    // The memory of both surfaces is noted before the flip, so that the exchange can be checked by
    // address afterwards.
    SurfaceMemory frontMemory{}, backMemory{};
    ASSERT_TRUE(SurfaceGetMemory(front, &frontMemory));
    ASSERT_TRUE(SurfaceGetMemory(back, &backMemory));
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0x00123456;
    ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    // Switched on after the fill, so the log holds the flip and nothing else.
    DrawLogEnable(true);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    ASSERT_EQ(DrawLog().size(), 1u);
    EXPECT_EQ(DrawLog()[0].call, PlatformCall::SurfaceFlip);
    SurfaceMemory after{};
    SurfaceGetMemory(front, &after);
    // A flip exchanges the memory and not the interfaces: front stays the front surface but now
    // owns the pixels that were filled through back.
    EXPECT_EQ(after.pixels, backMemory.pixels);
    SurfaceGetMemory(back, &after);
    EXPECT_EQ(after.pixels, frontMemory.pixels);
    // Index 640 * 479 + 639 = 307199 is the last pixel of the image, so the fill covered the
    // surface to its end.
    EXPECT_EQ(ReadPixels(front)[640 * 479 + 639], 0x00123456u);
    // Only the front surface of a chain can be flipped.
    EXPECT_EQ(back->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);
    EXPECT_EQ(front->GetFlipStatus(DDGFS_ISFLIPDONE), DD_OK);
    back->Release();
    front->Release();
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Surface), 0u);
}

TEST_F(SurfaceTest, FlipStatusCanReportStillDrawing) {
    DisplayConfig config = DisplayDefaultConfig();
    // The next two status queries after a flip report that drawing goes on; the third reports it
    // done.
    config.flipStillDrawing = 2;
    DisplaySetConfig(config);
    // The fixture opened DirectDraw under the earlier configuration, so it is closed and opened
    // again after the change.
    CloseDirectDraw();
    OpenDirectDraw();
    IDirectDrawSurface4* front = MakeFlipChain(800, 600, 16);
    ASSERT_NE(front, nullptr);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC), DD_OK);
    EXPECT_EQ(front->GetFlipStatus(DDGFS_ISFLIPDONE), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(front->GetFlipStatus(DDGFS_ISFLIPDONE), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(front->GetFlipStatus(DDGFS_ISFLIPDONE), DD_OK);
    front->Release();
}

TEST_F(SurfaceTest, PalettesHoldEntriesAndAlpha) {
    PALETTEENTRY entries[256];
    // Each channel follows its own rule, so a mixed-up index or channel shows. Entry 250 has red
    // 250 and an alpha, held in peFlags, of 250 / 2 = 125.
    for (int i = 0; i < 256; ++i) {
        entries[i] = PALETTEENTRY{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7,
                                  static_cast<BYTE>(i / 2)};
    }
    IDirectDrawPalette* eight = nullptr;
    IDirectDrawPalette* four = nullptr;
    ASSERT_EQ(dd_->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_ALPHA, entries, &eight,
                                 nullptr),
              DD_OK);
    ASSERT_EQ(dd_->CreatePalette(DDPCAPS_4BIT, entries, &four, nullptr), DD_OK);
    IDirectDrawPalette* bad = nullptr;
    // The two size flags exclude each other.
    EXPECT_EQ(dd_->CreatePalette(DDPCAPS_4BIT | DDPCAPS_8BIT, entries, &bad, nullptr),
              DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd_->CreatePalette(DDPCAPS_8BIT, nullptr, &bad, nullptr), DDERR_INVALIDPARAMS);
    DWORD caps = 0;
    ASSERT_EQ(eight->GetCaps(&caps), DD_OK);
    EXPECT_EQ(caps, DDPCAPS_8BIT | DDPCAPS_ALLOW256 | DDPCAPS_ALPHA);
    PALETTEENTRY read[256];
    ASSERT_EQ(eight->GetEntries(0, 250, 6, read), DD_OK);
    EXPECT_EQ(read[0].peRed, 250);
    EXPECT_EQ(read[0].peFlags, 125);
    // Entries 10 to 16 are asked for, and a 4-bit palette ends at 15. The request is refused as a
    // whole, not shortened.
    EXPECT_EQ(four->GetEntries(0, 10, 7, read), DDERR_INVALIDPARAMS);  // 16 entries only
    PALETTEENTRY changed{1, 2, 3, 4};
    ASSERT_EQ(eight->SetEntries(0, 255, 1, &changed), DD_OK);
    ASSERT_EQ(eight->GetEntries(0, 255, 1, read), DD_OK);
    EXPECT_EQ(read[0].peBlue, 3);
    // Entry 255 with a count of 1 just fits, as above; a count of 2 would reach entry 256.
    EXPECT_EQ(eight->SetEntries(0, 255, 2, entries), DDERR_INVALIDPARAMS);

    // Attached to surfaces of their size; the surface holds a reference.
    IDirectDrawSurface4* pal8 = MakeSurface(8, 8, PixelFormatPalette(8));
    IDirectDrawSurface4* pal4 = MakeSurface(8, 8, PixelFormatPalette(4));
    IDirectDrawSurface4* rgb = MakeSurface(8, 8, Format565());
    EXPECT_EQ(rgb->SetPalette(eight), DDERR_NOTPALETTIZED);
    // The palette has to have the bit depth of the surface, so an 8-bit palette does not go on a
    // 4-bit one.
    EXPECT_EQ(pal4->SetPalette(eight), DDERR_INVALIDPIXELFORMAT);
    ASSERT_EQ(pal8->SetPalette(eight), DD_OK);
    ASSERT_EQ(pal4->SetPalette(four), DD_OK);
    // The one reference left is held by pal8, so eight may still be compared with what GetPalette
    // returns.
    EXPECT_EQ(eight->Release(), 1u);
    IDirectDrawPalette* attached = nullptr;
    ASSERT_EQ(pal8->GetPalette(&attached), DD_OK);
    EXPECT_EQ(attached, eight);
    attached->Release();
    four->Release();
    pal8->Release();
    pal4->Release();
    rgb->Release();
    // Both palettes lost their last reference when the surfaces that held them were released.
    EXPECT_EQ(PlatformLiveObjectCount(PlatformObjectKind::Palette), 0u);
}

TEST_F(SurfaceTest, ColourKeysFromCreationAndSetColorKey) {
    DDSURFACEDESC2 d = Plain(4, 4, DDSCAPS_TEXTURE, nullptr);
    DDPIXELFORMAT f565 = Format565();
    d.dwFlags |= DDSD_PIXELFORMAT | DDSD_CKSRCBLT;
    d.ddpfPixelFormat = f565;
    // Zero is a valid key. Whether a surface has one is told by DDSD_CKSRCBLT and not by the
    // value.
    d.ddckCKSrcBlt = DDCOLORKEY{0, 0};
    d.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    IDirectDrawSurface4* texture = nullptr;
    ASSERT_EQ(TryCreate(d, &texture), DD_OK);
    // Filled with 9 so that the 0 read back is known to come from GetColorKey.
    DDCOLORKEY key{9, 9};
    ASSERT_EQ(texture->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    EXPECT_EQ(key.dwColorSpaceLowValue, 0u);
    DDSURFACEDESC2 read{};
    texture->GetSurfaceDesc(&read);
    EXPECT_NE(read.dwFlags & DDSD_CKSRCBLT, 0u);
    EXPECT_NE(read.ddsCaps.dwCaps2 & DDSCAPS2_TEXTUREMANAGE, 0u);
    DDCOLORKEY range{0x10, 0x20};
    ASSERT_EQ(texture->SetColorKey(DDCKEY_SRCBLT, &range), DD_OK);
    ASSERT_EQ(texture->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    EXPECT_EQ(key.dwColorSpaceHighValue, 0x20u);
    // A null key removes the stored one, after which reading it is an error.
    ASSERT_EQ(texture->SetColorKey(DDCKEY_SRCBLT, nullptr), DD_OK);
    EXPECT_EQ(texture->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
    EXPECT_EQ(texture->SetColorKey(DDCKEY_DESTBLT, &range), DDERR_UNSUPPORTED);
    texture->Release();
}

// Builds objects that refer to one another (surface to clipper, surface to z buffer, texture to
// its levels), then closes DirectDraw while the test still holds references to them.
TEST_F(SurfaceTest, ReleasingDirectDrawFirstDestroysWhatItMade) {
    IDirectDrawSurface4* a = MakeSurface(16, 16, Format565());
    IDirectDrawSurface4* z = MakeSurface(16, 16, PixelFormatZ(16), DDSCAPS_ZBUFFER);
    PALETTEENTRY entries[256] = {};
    IDirectDrawPalette* palette = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd_->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr), DD_OK);
    ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(a->SetClipper(clipper), DD_OK);
    ASSERT_EQ(a->AddAttachedSurface(z), DD_OK);
    DDSURFACEDESC2 d = Plain(64, 64, DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX, nullptr);
    IDirectDrawSurface4* texture = nullptr;
    ASSERT_EQ(TryCreate(d, &texture), DD_OK);
    DDSCAPS2 caps{DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface4* level1 = nullptr;
    ASSERT_EQ(texture->GetAttachedSurface(&caps, &level1), DD_OK);
    // Two surfaces, a palette, a clipper and the 7 mip levels of a 64-pixel texture already make
    // 11.
    EXPECT_GT(PlatformLiveObjectCount(), 8u);

    CloseDirectDraw();
    EXPECT_EQ(PlatformLiveObjectCount(), 0u);
    // What the caller still holds is inert; releasing it later is harmless.
    DDSURFACEDESC2 locked{};
    EXPECT_EQ(a->Lock(nullptr, &locked, 0, nullptr), DDERR_SURFACELOST);
    SurfaceMemory memory{};
    EXPECT_FALSE(SurfaceGetMemory(a, &memory));
    // Destroyed objects that are still referenced are counted apart from the live ones until their
    // last release.
    EXPECT_GT(PlatformZombieObjectCount(), 0u);
    // Each release returns 0, even for z, which a had referenced: closing DirectDraw has dropped
    // the references between objects, so the order of release no longer matters.
    EXPECT_EQ(level1->Release(), 0u);
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(z->Release(), 0u);
    EXPECT_EQ(palette->Release(), 0u);
    EXPECT_EQ(clipper->Release(), 0u);
    EXPECT_EQ(PlatformZombieObjectCount(), 0u);
}

TEST_F(SurfaceTest, InjectedFailuresAndCallCounters) {
    // Clears the counts left by the fixture's set-up, so that the call numbers below start from
    // here.
    InstrumentReset();
    // The first creation succeeds and the second fails with the given error.
    InstrumentFailCall(PlatformCall::DDrawCreateSurface, 2, DDERR_OUTOFMEMORY);
    IDirectDrawSurface4* first = MakeSurface(8, 8, Format565());
    IDirectDrawSurface4* second = reinterpret_cast<IDirectDrawSurface4*>(uintptr_t{1});
    EXPECT_EQ(TryCreate(Plain(8, 8, DDSCAPS_SYSTEMMEMORY, nullptr), &second), DDERR_OUTOFMEMORY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(InstrumentCallCount(PlatformCall::DDrawCreateSurface), 2u);
    // With 0 as the last argument the failure persists: the first lock fails and so does the one
    // after it.
    InstrumentFailCall(PlatformCall::SurfaceLock, 1, DDERR_SURFACELOST, 0);
    DDSURFACEDESC2 locked{};
    EXPECT_EQ(first->Lock(nullptr, &locked, 0, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(first->Lock(nullptr, &locked, 0, nullptr), DDERR_SURFACELOST);
    // Calls that were made to fail are counted too.
    EXPECT_EQ(InstrumentCallCount(PlatformCall::SurfaceLock), 2u);
    EXPECT_STREQ(PlatformCallName(PlatformCall::SurfaceLock), "IDirectDrawSurface4::Lock");
    InstrumentFailCall(PlatformCall::DirectDrawCreate, 1, DDERR_GENERIC);
    IDirectDraw* dd = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DDERR_GENERIC);
    EXPECT_EQ(dd, nullptr);
    first->Release();
}

TEST_F(SurfaceTest, FlushHookRunsBeforeLocksAndBlits) {
    // Static, because a lambda without captures can still reach it. The assignment below resets
    // it, since a static keeps its value if the test runs again in the same process.
    static int flushes = 0;
    flushes = 0;
    SetDrawFlushHook([](void*) { ++flushes; }, nullptr);
    IDirectDrawSurface4* surface = MakeSurface(8, 8, Format565());
    DDSURFACEDESC2 locked{};
    ASSERT_EQ(surface->Lock(nullptr, &locked, 0, nullptr), DD_OK);
    // Exactly 1, so creating the surface did not run the hook; the lock did.
    EXPECT_EQ(flushes, 1);
    surface->Unlock(nullptr);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    ASSERT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    EXPECT_EQ(flushes, 2);
    DDCOLORKEY key{0, 0};
    surface->SetColorKey(DDCKEY_SRCBLT, &key);
    // Changing a colour key flushes too, so drawing queued earlier is finished under the old key.
    EXPECT_EQ(flushes, 3);
    SurfaceMemory memory{};
    ASSERT_TRUE(SurfaceGetMemory(surface, &memory));
    EXPECT_EQ(flushes, 4);  // its memory handed out as it stands
    // Copied out before the release, since the surface is gone when it is checked.
    uint64_t version = memory.version;
    surface->Release();
    EXPECT_EQ(flushes, 5);  // before its memory goes
    EXPECT_GT(version, 1u);
    // Removes the hook so that it does not run in later tests.
    SetDrawFlushHook(nullptr, nullptr);
}

}  // namespace
