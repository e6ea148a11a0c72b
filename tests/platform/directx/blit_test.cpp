// Blt on 16- and 32-bit surfaces, checked pixel for pixel against expectations computed
// here: fills, copies, stretches, keyed copies, overlap, clipping, compressed sources.
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "tests/platform/support/ddraw_test_support.h"
#include "tests/support/little_endian_bytes.h"

using namespace platform_test;

namespace {

// One surface format that the tests loop over. The mask cuts generated patterns and expected fill
// values to the bits a pixel can hold, so what is read back can be compared for equality.
struct FormatCase {
    const char* name;
    DDPIXELFORMAT format;
    uint32_t mask;  // the bits a pixel holds
};

// The order matters: SelfCopyOfTheOverlayDrawsNothing takes element 1 and relies on it being the
// 32-bit format.
std::vector<FormatCase> Formats() {
    return {{"565", Format565(), 0xFFFF}, {"8888", Format8888(), 0xFFFFFFFF}};
}

// A pattern where every pixel differs from its neighbours.
uint32_t Pattern(int x, int y, uint32_t mask) {
    // Unsigned arithmetic makes the products wrap rather than overflow. The mask is applied last,
    // so a 16-bit pattern is the low half of the 32-bit one.
    return (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^
            0x5A5A5A5Au) &
           mask;
}

// Pixels come out row by row without padding, so pixel (x, y) is element y * width + x. The seed
// shifts the pattern sideways: column 0 with seed 7 equals column 7 with seed 0. Tests give source
// and target different seeds so that copied and untouched pixels can be told apart.
std::vector<uint32_t> PatternPixels(DWORD width, DWORD height, uint32_t mask, int seed = 0) {
    std::vector<uint32_t> out;
    for (DWORD y = 0; y < height; ++y) {
        for (DWORD x = 0; x < width; ++x) {
            out.push_back(Pattern(static_cast<int>(x) + seed, static_cast<int>(y), mask));
        }
    }
    return out;
}

class BlitTest : public DirectDrawTest {
  protected:
    void SetUp() override {
        DirectDrawTest::SetUp();
        OpenDirectDraw();
    }

    // The caller owns the returned surface and has to call Release on it.
    IDirectDrawSurface4* Filled(DWORD width, DWORD height, const FormatCase& f, int seed = 0) {
        IDirectDrawSurface4* s = MakeSurface(width, height, f.format);
        WritePixels(s, PatternPixels(width, height, f.mask, seed));
        return s;
    }
};

// Expected destination after copying source rectangle s onto destination rectangle d,
// visible only inside clip, sampling column s.x + floor(i * s.w / d.w) and rows alike.
std::vector<uint32_t> ExpectedCopy(std::vector<uint32_t> destination, DWORD dstWidth,
                                   const std::vector<uint32_t>& source, DWORD srcWidth, RECT d,
                                   RECT s, RECT clip,
                                   const std::function<bool(uint32_t)>& transparent = nullptr) {
    // In 64 bits: a clipped destination may reach far beyond the 32-bit range.
    const int64_t dw = int64_t{d.right} - d.left, dh = int64_t{d.bottom} - d.top;
    // These are the full extents, not the clipped ones. Clipping narrows only the loops below, so
    // a cut copy samples the same source pixels as an uncut one would.
    const LONG sw = s.right - s.left, sh = s.bottom - s.top;
    // Intersecting the rectangle with the clip before looping keeps the indices inside the
    // destination, provided the clip itself lies inside it. It also keeps the loop short when the
    // rectangle spans billions of pixels. An empty intersection leaves the destination as it was.
    for (LONG y = std::max(d.top, clip.top); y < std::min(d.bottom, clip.bottom); ++y) {
        for (LONG x = std::max(d.left, clip.left); x < std::min(d.right, clip.right); ++x) {
            // Since x is never left of d.left, the division rounds down. Enlarging 7 columns to
            // 16, the last column has offset 15 and samples 15 * 7 / 16 = 6, the last source
            // column, so the sample never runs past the source rectangle.
            LONG sx = s.left + static_cast<LONG>((int64_t{x} - d.left) * sw / dw);
            LONG sy = s.top + static_cast<LONG>((int64_t{y} - d.top) * sh / dh);
            uint32_t v = source[sy * srcWidth + sx];
            // A transparent source value leaves the earlier destination pixel in place. Without a
            // predicate the whole visible area is written.
            if (!transparent || !transparent(v)) {
                destination[y * dstWidth + x] = v;
            }
        }
    }
    // The destination was passed by value, so the caller's vector is unchanged. That allows one
    // snapshot to serve as both source and destination, as the overlap test does.
    return destination;
}

TEST_F(BlitTest, ColourFillWritesTheRawValueInsideTheRectangle) {
    for (const FormatCase& f : Formats()) {
        SCOPED_TRACE(f.name);
        IDirectDrawSurface4* s = Filled(13, 9, f);
        std::vector<uint32_t> before = ReadPixels(s);
        // Right and bottom are exclusive: this covers columns 3 to 10 and rows 2 to 6, which the
        // inside test below mirrors.
        RECT r{3, 2, 11, 7};
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.dwFillColor = 0xDEADBEEF;
        ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
        std::vector<uint32_t> after = ReadPixels(s);
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 13; ++x) {
                bool inside = x >= 3 && x < 11 && y >= 2 && y < 7;
                // The fill value is not converted as a colour; its low bits are stored as they
                // are. On 565 the expected pixel is 0xBEEF, on 8888 the full 0xDEADBEEF.
                ASSERT_EQ(after[y * 13 + x], inside ? (0xDEADBEEF & f.mask) : before[y * 13 + x])
                    << x << "," << y;
            }
        }
        // A rectangle outside the surface, without a clipper, is refused.
        RECT outside{10, 0, 14, 3};
        EXPECT_EQ(s->Blt(&outside, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_INVALIDRECT);
        s->Release();
    }
}

TEST_F(BlitTest, CopiesAndStretchesSampleTheSource) {
    struct Case {
        const char* what;
        RECT d;
        RECT s;
    };
    // With "shrink", 16 source columns go to 5, so the sampled columns are 2, 5, 8, 11 and 14; 9
    // rows go to 4, giving rows 1, 3, 5 and 7. In "one pixel to many" the source extent is 1, so
    // each offset rounds down to 0 and the pixel at (4, 4) fills the rectangle.
    const Case cases[] = {
        {"same size", {5, 4, 12, 9}, {1, 2, 8, 7}},
        {"enlarge", {2, 3, 18, 12}, {0, 0, 7, 5}},
        {"shrink", {1, 1, 6, 5}, {2, 1, 18, 10}},
        {"one pixel to many", {0, 0, 9, 3}, {4, 4, 5, 5}},
    };
    for (const FormatCase& f : Formats()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + " " + c.what);
            IDirectDrawSurface4* source = Filled(20, 12, f, 1);
            IDirectDrawSurface4* target = Filled(20, 14, f, 7);
            // The expectation must be built before the Blt, because it starts from the target's
            // current pixels.
            std::vector<uint32_t> expected = ExpectedCopy(
                ReadPixels(target), 20, ReadPixels(source), 20, c.d, c.s, RECT{0, 0, 20, 14});
            // Blt takes pointers to non-const rectangles, so the const table entries are copied
            // first.
            RECT d = c.d, s = c.s;
            ASSERT_EQ(target->Blt(&d, source, &s, DDBLT_WAIT, nullptr), DD_OK);
            EXPECT_EQ(ReadPixels(target), expected);
            source->Release();
            target->Release();
        }
    }
}

TEST_F(BlitTest, KeyedCopySkipsRawValuesInsideTheKeyRange) {
    for (const FormatCase& f : Formats()) {
        SCOPED_TRACE(f.name);
        IDirectDrawSurface4* source = MakeSurface(8, 8, f.format);
        std::vector<uint32_t> values;
        for (uint32_t i = 0; i < 64; ++i) {
            // The largest value, 189, fits in either format, so no mask is needed and the key
            // range can be compared with these numbers directly.
            values.push_back(i * 3);  // 0, 3, 6, ... 189
        }
        WritePixels(source, values);
        IDirectDrawSurface4* target = Filled(12, 10, f);
        RECT d{2, 1, 10, 9};
        // Without a key on the source the keyed copy fails.
        EXPECT_EQ(target->Blt(&d, source, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr),
                  DDERR_NOCOLORKEY);
        // Both ends belong to the range. The values 30, 33, up to 60 are skipped, which is
        // elements 10 to 20, eleven pixels of the source.
        DDCOLORKEY key{30, 60};
        ASSERT_EQ(source->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
        std::vector<uint32_t> expected =
            ExpectedCopy(ReadPixels(target), 12, values, 8, d, RECT{0, 0, 8, 8}, RECT{0, 0, 12, 10},
                         [](uint32_t v) { return v >= 30 && v <= 60; });
        ASSERT_EQ(target->Blt(&d, source, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
        EXPECT_EQ(ReadPixels(target), expected);
        // The override key comes from the effects record.
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        fx.ddckSrcColorkey = DDCOLORKEY{0, 100};
        // The target is read again because the first keyed copy has changed it. Under the range 0
        // to 100 the values 0 to 99, the first 34 source pixels, leave the target alone.
        expected = ExpectedCopy(ReadPixels(target), 12, values, 8, d, RECT{0, 0, 8, 8},
                                RECT{0, 0, 12, 10}, [](uint32_t v) { return v <= 100; });
        ASSERT_EQ(target->Blt(&d, source, nullptr, DDBLT_KEYSRCOVERRIDE, &fx), DD_OK);
        EXPECT_EQ(ReadPixels(target), expected);
        source->Release();
        target->Release();
    }
}

TEST_F(BlitTest, OverlappingCopyOnOneSurfaceBehavesLikeMemmove) {
    for (const FormatCase& f : Formats()) {
        // The same source square is moved down and right, up and left, and down and left, so no
        // single walking order suits all three. In the first case source row 1 lands on row 2,
        // which is itself the source for row 3 and must be read before it is overwritten.
        for (RECT d : {RECT{3, 2, 13, 12}, RECT{0, 0, 10, 10}, RECT{1, 3, 11, 13}}) {
            SCOPED_TRACE(f.name);
            IDirectDrawSurface4* s = Filled(16, 16, f);
            std::vector<uint32_t> before = ReadPixels(s);
            RECT source{2, 1, 12, 11};
            // Every destination pixel takes the value its source pixel had before the copy.
            std::vector<uint32_t> expected =
                ExpectedCopy(before, 16, before, 16, d, source, RECT{0, 0, 16, 16});
            ASSERT_EQ(s->Blt(&d, s, &source, DDBLT_WAIT, nullptr), DD_OK);
            EXPECT_EQ(ReadPixels(s), expected);
            s->Release();
        }
    }
}

TEST_F(BlitTest, SelfCopyOfTheOverlayDrawsNothing) {
    // The frame-rate overlay copies the frame buffer onto itself keyed; without a colour key
    // that fails, and a second lock of a locked surface fails too.
    IDirectDrawSurface4* frame = Filled(64, 64, Formats()[1]);
    std::vector<uint32_t> before = ReadPixels(frame);
    // This rectangle reaches past the 64 by 64 surface and there is no clipper, yet while the
    // surface is locked the expected error is the busy one, not the one for a bad rectangle.
    RECT d{10, 10, 74, 74};
    EXPECT_EQ(frame->Blt(nullptr, frame, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr),
              DDERR_NOCOLORKEY);
    DDSURFACEDESC2 locked{};
    ASSERT_EQ(frame->Lock(nullptr, &locked, DDLOCK_READONLY, nullptr), DD_OK);
    DDSURFACEDESC2 second{};
    EXPECT_EQ(frame->Lock(nullptr, &second, DDLOCK_WRITEONLY, nullptr), DDERR_SURFACEBUSY);
    EXPECT_EQ(frame->Blt(&d, frame, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACEBUSY);
    frame->Unlock(nullptr);
    // None of the refused calls may have touched a pixel.
    EXPECT_EQ(ReadPixels(frame), before);
    frame->Release();
}

TEST_F(BlitTest, ClipperCutsToAWindowSmallerThanTheSource) {
    // A 40 x 30 client area: the destination is cut to it and the source by the same amounts
    // scaled by S/D. With a clipper the destination may reach anywhere, even so far that its
    // extents no longer fit in 32 bits.
    HWND small = MakeWindow(40, 30);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(clipper->SetHWnd(0, small), DD_OK);
    const LONG lowest = std::numeric_limits<LONG>::min();
    const LONG highest = std::numeric_limits<LONG>::max();
    // The first rectangle is 60 wide and starts 10 left of the window, so the cut falls at source
    // column 10 * 20 / 60 = 3.33, not on a whole one: column 0 samples 3 and column 39 samples 49
    // * 20 / 60 = 16. In the last one the width is 2^32 - 1, and column 0 samples 2^31 * 20 /
    // (2^32 - 1), which rounds down to 10.
    const RECT destinations[] = {{-10, 5, 50, 45},
                                 {lowest, 0, 40, 30},
                                 {0, lowest, 40, 30},
                                 {0, 0, highest, 30},
                                 {lowest, lowest, highest, highest}};
    for (const FormatCase& f : Formats()) {
        for (RECT d : destinations) {
            SCOPED_TRACE(std::string(f.name) + " from " + std::to_string(d.left) + "," +
                         std::to_string(d.top));
            IDirectDrawSurface4* source = Filled(20, 20, f, 3);
            IDirectDrawSurface4* target = Filled(64, 64, f, 5);
            ASSERT_EQ(target->SetClipper(clipper), DD_OK);
            RECT s{0, 0, 20, 20};
            // The clip is the window's 40 by 30 area, not the 64 by 64 surface, so pixels beyond
            // it must keep the target's own pattern.
            std::vector<uint32_t> expected = ExpectedCopy(
                ReadPixels(target), 64, ReadPixels(source), 20, d, s, RECT{0, 0, 40, 30});
            DrawLogEnable(true);
            // Clearing the log right before the Blt makes the entry count below belong to this one
            // call.
            DrawLogClear();
            ASSERT_EQ(target->Blt(&d, source, &s, DDBLT_WAIT, nullptr), DD_OK);
            EXPECT_EQ(ReadPixels(target), expected);
            ASSERT_EQ(DrawLog().size(), 1u);
            // The log must hold the destination after clipping, which has these three edges for
            // each rectangle in the table. The top edge is left out because it differs: 5 for the
            // first rectangle, 0 for the others.
            EXPECT_EQ(DrawLog()[0].destination.left, 0);
            EXPECT_EQ(DrawLog()[0].destination.right, 40);
            EXPECT_EQ(DrawLog()[0].destination.bottom, 30);
            DrawLogEnable(false);
            source->Release();
            target->Release();
        }
    }
    clipper->Release();
}

TEST_F(BlitTest, WindowedPresentTakesScreenCoordinatesOntoThePrimary) {
    // The camera is one pixel wider and taller than the client area; the copy lands at the
    // client origin and is cut to the client area.
    SetWindowPos(window_, HWND_TOP, 100, 50, 40, 30, 0);
    DDSURFACEDESC2 d{};
    // Only the capabilities are marked valid: a primary surface is created without a requested
    // width or height.
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface4* primary = nullptr;
    ASSERT_EQ(TryCreate(d, &primary), DD_OK);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
    ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
    // The clipper is already attached to the primary when it gets its window, so the surface has
    // to follow later changes to its clipper.
    ASSERT_EQ(clipper->SetHWnd(0, window_), DD_OK);
    // The mask leaves out the top byte, which holds no colour in this format, so the camera
    // pattern keeps it zero.
    FormatCase f{"X888", FormatX888(), 0x00FFFFFF};
    IDirectDrawSurface4* camera = Filled(41, 31, f, 9);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    RECT screen{origin.x, origin.y, origin.x + 41, origin.y + 31};
    RECT source{0, 0, 41, 31};
    ASSERT_EQ(primary->Blt(&screen, camera, &source, DDBLT_WAIT, nullptr), DD_OK);
    std::vector<uint32_t> cam = ReadPixels(camera);
    std::vector<uint32_t> shown = ReadPixels(primary);
    // The primary reads back as the 40 by 30 client area. The size is checked first because the
    // loop below indexes by that width.
    ASSERT_EQ(shown.size(), 40u * 30u);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The strides differ: 40 for the primary, 41 for the camera. The camera's last column
            // and last row are the part that is cut off.
            ASSERT_EQ(shown[y * 40 + x], cam[y * 41 + x]) << x << "," << y;
        }
    }
    camera->Release();
    clipper->Release();
    primary->Release();
}

TEST_F(BlitTest, FourBitSurfacesFillAndCopyByNibble) {
    // Both widths are odd, so each row ends in a byte of which only the low nibble is a pixel.
    IDirectDrawSurface4* source = MakeSurface(7, 3, PixelFormatPalette(4));
    IDirectDrawSurface4* target = MakeSurface(9, 3, PixelFormatPalette(4));
    DDSURFACEDESC2 locked{};
    ASSERT_EQ(source->Lock(nullptr, &locked, 0, nullptr), DD_OK);
    for (int y = 0; y < 3; ++y) {
        // Rows are stepped by the pitch the lock returned, since a row may take more bytes than
        // its pixels need.
        uint8_t* row = static_cast<uint8_t*>(locked.lpSurface) + y * locked.lPitch;
        for (int x = 0; x < 7; ++x) {
            uint8_t value = static_cast<uint8_t>((x + 5 * y) & 0xF);
            // Two pixels share a byte, so each write keeps the other nibble. Even columns go to
            // the low half, odd columns to the high half.
            row[x / 2] = static_cast<uint8_t>(x % 2 == 0 ? (row[x / 2] & 0xF0) | value
                                                         : (row[x / 2] & 0x0F) | value << 4);
        }
    }
    source->Unlock(nullptr);
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0xA;
    ASSERT_EQ(target->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // Starting at column 1 puts each source pixel into the opposite nibble: source column 0 is a
    // low nibble, target column 1 a high one. A copy of whole bytes could not produce this.
    RECT d{1, 0, 8, 3};
    ASSERT_EQ(target->Blt(&d, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(target->Lock(nullptr, &locked, DDLOCK_READONLY, nullptr), DD_OK);
    for (int y = 0; y < 3; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(locked.lpSurface) + y * locked.lPitch;
        for (int x = 0; x < 9; ++x) {
            int value = (row[x / 2] >> (4 * (x % 2))) & 0xF;  // first pixel in the low nibble
            // Columns 0 and 8 lie outside the copied rectangle and must still hold the fill value,
            // even though column 0 shares its byte with a copied pixel.
            int expected = x >= 1 && x < 8 ? ((x - 1 + 5 * y) & 0xF) : 0xA;
            ASSERT_EQ(value, expected) << x << "," << y;
        }
    }
    target->Unlock(nullptr);
    source->Release();
    target->Release();
}

TEST_F(BlitTest, DepthFillOnlyOnZBuffersAndFormatsMustMatch) {
    IDirectDrawSurface4* z = MakeSurface(6, 4, PixelFormatZ(16), DDSCAPS_ZBUFFER);
    IDirectDrawSurface4* colour16 = MakeSurface(6, 4, Format565());
    IDirectDrawSurface4* colour32 = MakeSurface(6, 4, Format8888());
    DDBLTFX fx{};
    fx.dwSize = sizeof(fx);
    // One bit more than a 16-bit depth buffer holds; the fill is expected to keep the low 16 bits,
    // 0xFFFF.
    fx.dwFillDepth = 0x1FFFF;
    ASSERT_EQ(z->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL | DDBLT_WAIT, &fx), DD_OK);
    for (uint32_t v : ReadPixels(z)) {
        ASSERT_EQ(v, 0xFFFFu);
    }
    EXPECT_EQ(colour16->Blt(nullptr, nullptr, nullptr, DDBLT_DEPTHFILL, &fx), DDERR_INVALIDPARAMS);
    // A colour fill takes its value from the effects record, so a null record is an invalid
    // parameter.
    EXPECT_EQ(colour16->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr),
              DDERR_INVALIDPARAMS);
    // Plain copies do not convert between uncompressed formats, not even from 565 to 8888.
    // Compressed sources are the case where source and target formats may differ, as the decoding
    // test shows.
    EXPECT_EQ(colour32->Blt(nullptr, colour16, nullptr, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
    // Right is 7 on a surface 6 wide. A source rectangle is held to the surface bounds just as a
    // destination is.
    RECT bad{0, 0, 7, 4};
    EXPECT_EQ(colour32->Blt(nullptr, colour32, &bad, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    z->Release();
    colour16->Release();
    colour32->Release();
}

// Compressed blocks, with the expected colours worked out by hand from the decoding rule.
struct Block {
    // The encoded block as it lies in surface memory: 8 bytes for DXT1, 16 for the formats with a
    // separate alpha part.
    std::vector<uint8_t> bytes;
    // The decoded texels row by row, so texel (x, y) is element y * 4 + x.
    uint32_t argb[16];
};

// Colour part with indices 0, 1, 2, 3 along each row.
std::vector<uint8_t> ColourPart(uint32_t c0, uint32_t c1) {
    std::vector<uint8_t> b;
    Put16(b, c0);
    Put16(b, c1);
    // Each byte holds one row, two bits per texel, lowest bits first. 0xE4 is 11 10 01 00 in
    // binary, which reads as the indices 0, 1, 2, 3.
    Put32(b, 0xE4E4E4E4);
    return b;
}

void RowColours(Block& block, const uint32_t colours[4]) {
    for (int t = 0; t < 16; ++t) {
        block.argb[t] = colours[t % 4];
    }
}

Block Dxt1FourColour() {
    // c0 = 0x8410 expands to (132, 130, 132), c1 = 0x0841 to (8, 8, 8); c0 > c1.
    Block block{ColourPart(0x8410, 0x0841), {}};
    // Colours 2 and 3 lie a third of the way from each end, with the division rounded down. Red of
    // colour 2 is (2 * 132 + 8) / 3 = 90, or 0x5A, while green is (2 * 130 + 8) / 3 = 89, or 0x59.
    const uint32_t colours[4] = {0xFF848284, 0xFF080808, 0xFF5A595A, 0xFF313031};
    RowColours(block, colours);
    return block;
}

Block Dxt1ThreeColour() {
    // c0 = blue (0, 0, 255) <= c1 = green (0, 255, 0): colour 2 the mean, colour 3 transparent.
    Block block{ColourPart(0x001F, 0x07E0), {}};
    // The mean is rounded down as well: (0 + 255) / 2 = 127, or 0x7F. Colour 3 is zero in all four
    // channels, not just in alpha.
    const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFF007F7F, 0x00000000};
    RowColours(block, colours);
    return block;
}

Block Dxt3() {
    Block block;
    for (int i = 0; i < 8; ++i) {
        // The first texel of each pair takes the low nibble, so the bytes run 0x10, 0x32, up to
        // 0xFE and texel t has alpha t. The alpha part has to come before the colour part.
        block.bytes.push_back(static_cast<uint8_t>((2 * i) | (2 * i + 1) << 4));  // alphas 0..15
    }
    // c0 <= c1 still decodes with four colours outside DXT1: red (0, 0, 255) -> (85, 0, 170).
    std::vector<uint8_t> colour = ColourPart(0x001F, 0xF800);
    block.bytes.insert(block.bytes.end(), colour.begin(), colour.end());
    const uint32_t rgb[4] = {0x0000FF, 0xFF0000, 0x5500AA, 0xAA0055};
    for (uint32_t t = 0; t < 16; ++t) {
        // Multiplying by 17 repeats the four alpha bits in both nibbles: 5 becomes 0x55 and 15
        // becomes 0xFF.
        block.argb[t] = (t * 17) << 24 | rgb[t % 4];
    }
    return block;
}

// The caller passes the eight alphas expected for codes 0 to 7, since the order of a0 and a1
// decides how they are derived. Codes 0 to 7 appear twice over the sixteen texels, so the whole
// table gets checked.
Block Dxt5(uint8_t a0, uint8_t a1, const uint32_t alphas[8]) {
    Block block;
    block.bytes.push_back(a0);
    block.bytes.push_back(a1);
    // Sixteen codes of three bits make 48 bits, too many for a 32-bit integer. They are written as
    // six bytes, lowest first; codes 0, 1 and 2 start the first byte, giving 0x88.
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t) {
        bits |= static_cast<uint64_t>(t % 8) << (3 * t);  // code t % 8
    }
    for (int i = 0; i < 6; ++i) {
        block.bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    std::vector<uint8_t> colour = ColourPart(0xFFFF, 0x0000);
    block.bytes.insert(block.bytes.end(), colour.begin(), colour.end());
    const uint32_t rgb[4] = {0xFFFFFF, 0x000000, 0xAAAAAA, 0x555555};
    for (int t = 0; t < 16; ++t) {
        block.argb[t] = alphas[t % 8] << 24 | rgb[t % 4];
    }
    return block;
}

uint32_t To565(uint32_t argb) {
    uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    // Low bits are dropped without rounding and alpha is ignored. 0xFF848284 gives 16, 32 and 16,
    // which is 0x8410 again, and a fully transparent black texel becomes 0.
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

TEST_F(BlitTest, CompressedSurfacesDecodeByTheFixedRule) {
    // With a0 above a1, six values are spaced between them in sevenths, rounded down: code 2 is (6
    // * 200 + 50) / 7 = 178.
    const uint32_t sevenths[8] = {200, 50, 178, 157, 135, 114, 92, 71};
    // With a0 not above a1, only four values lie between them, in fifths: code 2 is (4 * 40 + 240)
    // / 5 = 80. Codes 6 and 7 are then fixed at 0 and 255.
    const uint32_t fifths[8] = {40, 240, 80, 120, 160, 200, 0, 255};
    struct Case {
        const char* what;
        DWORD fourCC;
        std::vector<Block> blocks;  // side by side
    };
    // DXT2 and DXT4 reuse the blocks of DXT3 and DXT5 with the same expected colours, so colour
    // must not be scaled by alpha when they are decoded.
    const Case cases[] = {
        {"DXT1", FOURCC_DXT1, {Dxt1FourColour(), Dxt1ThreeColour()}},
        {"DXT3", FOURCC_DXT3, {Dxt3()}},
        {"DXT2 as DXT3", FOURCC_DXT2, {Dxt3()}},
        {"DXT5", FOURCC_DXT5, {Dxt5(200, 50, sevenths), Dxt5(40, 240, fifths)}},
        {"DXT4 as DXT5", FOURCC_DXT4, {Dxt5(200, 50, sevenths)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD width = static_cast<DWORD>(4 * c.blocks.size());
        IDirectDrawSurface4* compressed =
            MakeSurface(width, 4, PixelFormatFourCC(c.fourCC), DDSCAPS_TEXTURE);
        DDSURFACEDESC2 locked{};
        ASSERT_EQ(compressed->Lock(nullptr, &locked, DDLOCK_WRITEONLY, nullptr), DD_OK);
        uint8_t* out = static_cast<uint8_t*>(locked.lpSurface);
        for (const Block& block : c.blocks) {
            // The surface is a single row of blocks high, so the blocks simply follow one another
            // and the pitch is not needed.
            std::memcpy(out, block.bytes.data(), block.bytes.size());
            out += block.bytes.size();
        }
        ASSERT_EQ(compressed->Unlock(nullptr), DD_OK);
        for (const FormatCase& f : Formats()) {
            SCOPED_TRACE(f.name);
            IDirectDrawSurface4* target = MakeSurface(width, 4, f.format);
            ASSERT_EQ(target->Blt(nullptr, compressed, nullptr, DDBLT_WAIT, nullptr), DD_OK);
            std::vector<uint32_t> pixels = ReadPixels(target);
            for (DWORD y = 0; y < 4; ++y) {
                for (DWORD x = 0; x < width; ++x) {
                    // Column 5 of row 2, for example, comes from block 1, texel 2 * 4 + 1 = 9.
                    uint32_t argb = c.blocks[x / 4].argb[y * 4 + x % 4];
                    uint32_t expected = f.mask == 0xFFFF ? To565(argb) : argb;
                    ASSERT_EQ(pixels[y * width + x], expected) << x << "," << y;
                }
            }
            target->Release();
        }
        // A colour fill on a compressed surface fails; so does a copy to 4-bit.
        DDBLTFX fx{};
        fx.dwSize = sizeof(fx);
        EXPECT_EQ(compressed->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx),
                  DDERR_UNSUPPORTED);
        IDirectDrawSurface4* pal = MakeSurface(width, 4, PixelFormatPalette(4));
        EXPECT_EQ(pal->Blt(nullptr, compressed, nullptr, 0, nullptr), DDERR_UNSUPPORTED);
        pal->Release();
        compressed->Release();
    }
}

TEST_F(BlitTest, CompressedSourceRectangleNeedNotBeBlockAligned) {
    IDirectDrawSurface4* compressed =
        MakeSurface(8, 4, PixelFormatFourCC(FOURCC_DXT1), DDSCAPS_TEXTURE);
    Block a = Dxt1FourColour(), b = Dxt1ThreeColour();
    DDSURFACEDESC2 locked{};
    ASSERT_EQ(compressed->Lock(nullptr, &locked, 0, nullptr), DD_OK);
    std::memcpy(locked.lpSurface, a.bytes.data(), 8);
    std::memcpy(static_cast<uint8_t*>(locked.lpSurface) + 8, b.bytes.data(), 8);
    compressed->Unlock(nullptr);
    IDirectDrawSurface4* target = MakeSurface(4, 2, Format8888());
    // The rectangle straddles the border between the two blocks and starts inside one, both across
    // and down. It has the target's size, 4 by 2, so nothing is stretched.
    RECT s{2, 1, 6, 3};
    ASSERT_EQ(target->Blt(nullptr, compressed, &s, DDBLT_WAIT, nullptr), DD_OK);
    std::vector<uint32_t> pixels = ReadPixels(target);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            int sx = 2 + x, sy = 1 + y;
            const Block& block = sx < 4 ? a : b;
            // Target pixel (0, 0) is texel (2, 1) of the first block, element 6, 0xFF5A595A. Pixel
            // (2, 0) is surface column 4, the first column of the second block, element 4, which
            // is blue.
            ASSERT_EQ(pixels[y * 4 + x], block.argb[sy * 4 + sx % 4]) << x << "," << y;
        }
    }
    target->Release();
    compressed->Release();
}

}  // namespace
