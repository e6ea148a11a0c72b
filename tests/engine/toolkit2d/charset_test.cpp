// The debug character set: the glyph table, the glyph raster read back from the
// recording device, and prints recorded by it (quads, clipping, render states, errors).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/toolkit2d/charset.h"
#include "platform/directx/display.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"
#include "tests/support/counting_memory.h"

namespace {

// Checks the glyph table, the raster that CharsetCreate draws from it and the calls CharsetPrint
// makes, all on a recording device that keeps what it is sent. The raster tests read pixels back
// and compare them with the table, so the table's own values are pinned first. The print tests
// share one charset, made after the engine starts and destroyed before it stops or restarts. Each
// print check clears the recorded calls first, so that what is left belongs to that print alone.
constexpr RGBA kWhite{255, 255, 255, 255};
// Alpha is zero as well as the colours, which lets the 4444 case tell background from foreground
// by alpha.
constexpr RGBA kBlack{0, 0, 0, 0};

// Copies one character's 14 rows out of the table, which starts at the space: 'A' is 65, so its
// rows begin at (65 - 32) * 14 = 462. The index is not range checked, so c must lie within 32 to
// 122.
std::array<uint8_t, 14> GlyphRows(char c) {
    std::array<uint8_t, 14> rows{};
    const size_t first = static_cast<size_t>(c - 32) * 14;
    std::memcpy(rows.data(), &CharsetGlyphBitmap[first], rows.size());
    return rows;
}

// ---------------------------------------------------------------------------------------
// The glyph table

TEST(CharsetGlyphs, TheTabledGlyphsMatchAndRow13IsEmptyEverywhere) {
    // One byte is one row, top row first, and bit 0 is the leftmost column. The tip of the 'A',
    // 0x08, is therefore column 3, and asymmetric glyphs such as 'g' look mirrored when their
    // bytes are written out in binary.
    const struct {
        char character;
        std::array<uint8_t, 14> rows;
    } tabled[] = {
        {' ', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {'!', {0x00, 0x00, 0x18, 0x3C, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00}},
        {'A', {0x00, 0x00, 0x08, 0x1C, 0x36, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00, 0x00, 0x00}},
        {'g', {0x00, 0x00, 0x00, 0x00, 0x00, 0x6E, 0x33, 0x33, 0x33, 0x3E, 0x30, 0x33, 0x1E, 0x00}},
        {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    };
    for (const auto& glyph : tabled) {
        SCOPED_TRACE(std::string(1, glyph.character));
        EXPECT_EQ(GlyphRows(glyph.character), glyph.rows);
    }
    // Codes 32 to 122 inclusive make 91 glyphs. The check is fatal so that the loop below cannot
    // index past the end of a shorter table.
    ASSERT_EQ(CharsetGlyphBitmap.size(), 91u * 14u);
    for (int32_t code = 32; code <= 122; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(GlyphRows(static_cast<char>(code))[13], 0);
    }
}

TEST(CharsetGlyphs, TheFrameRateGlyphsAreDrawnAndDistinct) {
    // The figure and "inf": every one of these has pixels, and no two look alike.
    const std::string figure = "0123456789.inf";
    // Each glyph is compared only with those before it, which covers every pair once and never
    // compares a glyph with itself.
    for (size_t i = 0; i < figure.size(); ++i) {
        SCOPED_TRACE(std::string(1, figure[i]));
        const auto rows = GlyphRows(figure[i]);
        EXPECT_NE(rows, (std::array<uint8_t, 14>{}));
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(rows, GlyphRows(figure[j])) << "same as " << figure[j];
    }
    // Only the descenders reach rows 11 and 12; only the tall glyphs rows 0 and 1.
    for (char c : std::string("0123456789.inf")) {
        // The four rows are joined with OR, so a single stray bit in any of them makes the result
        // nonzero.
        const auto rows = GlyphRows(c);
        EXPECT_EQ(rows[0] | rows[1] | rows[11] | rows[12], 0) << c;
    }
}

// ---------------------------------------------------------------------------------------
// The glyph raster

class CharsetRasterTest : public ToolkitEngineTest {
  protected:
    // The raster's pixels read back through the device: R, G, B, A per pixel.
    struct Picture {
        // Packed without padding, 4 * 128 bytes to a row, so pixel (x, y) starts at 4 * (y * 128 +
        // x) whatever the stride of the image it came from.
        std::vector<uint8_t> pixels;
    };
    // Goes through a temporary 32-bit image, so the tests need not know the raster's 16-bit
    // format. The checks are EXPECT because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    static Picture ReadBack(Raster* raster) {
        Picture picture;
        Image* image = ImageCreate(128, 128, 32);
        EXPECT_NE(ImageAllocatePixels(image), nullptr);
        EXPECT_EQ(ImageSetFromRaster(image, raster), image);
        for (int32_t y = 0; y < 128; ++y) {
            // Rows are found by stride and copied one at a time, since an image row may be longer
            // than its 512 bytes of pixels.
            const uint8_t* row = ImageGetPixels(image) + static_cast<size_t>(y) * image->stride;
            picture.pixels.insert(picture.pixels.end(), row, row + 4 * 128);
        }
        ImageDestroy(image);
        return picture;
    }
    // Whether pixel (x, y) of the raster is a set bit of a glyph, from the table.
    static bool GlyphBit(int32_t x, int32_t y) {
        // Cells are 8 x 14, sixteen to a row. Pixel (11, 2) is in glyph 0 * 16 + 1 = 1, the '!',
        // at row 2 and column 3; that row is 0x18, whose bit 3 is set, so the pixel is foreground.
        const int32_t glyph = 16 * (y / 14) + x / 8;
        // Six rows of sixteen cells hold 96, but only 91 glyphs exist. The last five cells and
        // everything from y = 84 down must show the background.
        if (y >= 6 * 14 || glyph >= 91)
            return false;
        return (CharsetGlyphBitmap[static_cast<size_t>(glyph * 14 + y % 14)] >> (x % 8) & 1) != 0;
    }
    // A copy of the raw surface, pitch padding included, with no format conversion. Comparing two
    // copies shows any changed byte, even one that reading back through an image might round away.
    static std::vector<uint8_t> SurfaceBytes(Raster* raster) {
        const RecordingSurfaceLevel level = RecordingDeviceSurfaceLevel(raster, 0);
        return std::vector<uint8_t>(level.memory,
                                    level.memory + static_cast<size_t>(level.pitch) * level.height);
    }
};

TEST_F(CharsetRasterTest, EveryGlyphBitShowsTheForegroundAndEveryOtherPixelTheBackground) {
    // The device picks a 16-bit texture format: 565 (no alpha) by default, 4444 when it
    // is the only one offered (the background's alpha then shows).
    const struct Case {
        const char* name;
        // An empty list keeps the recording device's default formats.
        std::vector<DDPIXELFORMAT> formats;
        // Whether the format stores alpha. 565 has no bits for it, so alpha is left out of the
        // comparison there.
        bool alpha;
    } cases[] = {{"565", {}, false},
                 {"4444", {PixelFormatRgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000)}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolkitEngineOptions options;
        options.textureFormats = c.formats;
        // The engine is started anew for each format, which is why the charset is created and
        // destroyed inside the loop.
        Start(options);
        Raster* charset = CharsetCreate(&kWhite, &kBlack);
        ASSERT_NE(charset, nullptr);
        EXPECT_EQ(RasterGetWidth(charset), 128);
        EXPECT_EQ(RasterGetHeight(charset), 128);
        EXPECT_EQ(RasterGetDepth(charset), 16);

        // A pixel is foreground when it reads back bright (and opaque, with alpha).
        const Picture picture = ReadBack(charset);
        // Counts wrong pixels over the whole raster while only the first nine are reported, so a
        // shifted glyph sheet does not produce thousands of messages.
        int32_t mismatches = 0;
        for (int32_t y = 0; y < 128; ++y) {
            for (int32_t x = 0; x < 128; ++x) {
                const uint8_t* rgba = &picture.pixels[static_cast<size_t>(4 * (y * 128 + x))];
                // Bright and dark are not opposites: a pixel with only some channels high is
                // neither, so it fails whether the table expects foreground or background.
                const bool bright = rgba[0] > 127 && rgba[1] > 127 && rgba[2] > 127;
                const bool dark = rgba[0] < 128 && rgba[1] < 128 && rgba[2] < 128;
                const bool ok = GlyphBit(x, y) ? bright && (!c.alpha || rgba[3] > 127)
                                               : dark && (!c.alpha || rgba[3] < 128);
                if (!ok && ++mismatches < 10)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
        EXPECT_EQ(mismatches, 0);

        // The same colours again leave the pixels as they were; swapped colours swap them.
        const std::vector<uint8_t> before = SurfaceBytes(charset);
        // Redrawing must be repeatable to the byte: a second drawing with the same colours may not
        // blend with or shift the first.
        ASSERT_EQ(CharsetSetColors(charset, &kWhite, &kBlack), charset);
        EXPECT_EQ(SurfaceBytes(charset), before);
        ASSERT_EQ(CharsetSetColors(charset, &kBlack, &kWhite), charset);
        const Picture swapped = ReadBack(charset);
        EXPECT_GT(swapped.pixels[0], 127);  // (0, 0) is background: now white
        // Pixel (11, 2), at byte 4 * 267 = 1068: the '!' cell starts at x = 8, and bit 3 of its
        // row 2 is set. It was bright before the swap and must be dark after it.
        const size_t bang = static_cast<size_t>(4 * (2 * 128 + 8 + 3));  // a pixel of '!'
        EXPECT_LT(swapped.pixels[bang], 128);
        EXPECT_GT(picture.pixels[bang], 127);
        EXPECT_EQ(CharsetDestroy(charset), 1);
    }
}

TEST_F(CharsetRasterTest, TheDescriptionIsFixed) {
    Raster* charset = CharsetCreate(&kWhite, &kBlack);
    ASSERT_NE(charset, nullptr);
    CharsetDesc desc{};
    ASSERT_EQ(CharsetGetDesc(charset, &desc), charset);
    // These figures fix the sheet's layout: 91 glyphs at 16 per row need 6 rows, 6 * 14 = 84
    // pixels high, which fits the 128 x 128 raster.
    EXPECT_EQ(desc.glyphWidth, 8);
    EXPECT_EQ(desc.glyphHeight, 14);
    EXPECT_EQ(desc.glyphCount, 91);
    EXPECT_EQ(desc.glyphsPerRow, 16);
    EXPECT_EQ(desc.rows, 6);
    CharsetDestroy(charset);
}

TEST_F(CharsetRasterTest, ARasterWhoseGlyphsCannotBeDrawnIsDestroyed) {
    // The 128 x 128 image's block (rows and a 256-entry palette) cannot be allocated.
    ToolkitEngineOptions options;
    // The counting allocator goes in through the start options, so it has to be installed before
    // Start.
    options.memory = CountingMemoryInstall();
    Start(options);
    // Taken after the start, so that surfaces the engine itself holds are part of the baseline.
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    // 16384 bytes of 8-bit pixels plus 256 palette entries of 4 bytes, 17408 in all. Smaller
    // requests still succeed, so the raster gets created and the failure comes only when its
    // glyphs are to be drawn.
    CountingMemoryGet()->failSizeAtLeast = 128 * 128 + 1024;
    RecordingDeviceClearCalls();
    EXPECT_EQ(CharsetCreate(&kWhite, &kBlack), nullptr);
    CountingMemoryGet()->failSizeAtLeast = 0;
    std::vector<uint32_t> standard;
    for (const RecordedCall& call : RecordingDeviceCallsOf(RecordedCallKind::StandardFunction))
        standard.push_back(call.id);
    // The order matters: the raster was made first and then given back, so the failed call leaves
    // no raster behind.
    EXPECT_EQ(standard,
              (std::vector<uint32_t>{StandardFunctionRasterCreate, StandardFunctionRasterDestroy}));
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);

    // A raster the device refuses: null, nothing drawn.
    device->refuseStandard[StandardFunctionRasterCreate] = true;
    EXPECT_EQ(CharsetCreate(&kWhite, &kBlack), nullptr);
    device->refuseStandard[StandardFunctionRasterCreate] = false;
    // Takes whatever error the failed creations left; this test does not check its code.
    TakeError();
}

// ---------------------------------------------------------------------------------------
// Printing

// A character's quad as pixel bounds and texel bounds of the glyph raster.
struct Quad {
    // Right and bottom are one past the last pixel covered: an uncut cell printed at (1, 1) has
    // the bounds 1, 1, 9, 15.
    int32_t left, top, right, bottom;
    // Whole texels, not yet divided by the raster's 128. They can be negative for codes below 32.
    int32_t u0, v0, u1, v1;
};

// Checks the four vertices of quad q against the expected bounds: top-left,
// bottom-left, bottom-right, top-right, on pixel centres, texels over 128.
void ExpectQuad(const std::vector<Immediate2DVertex>& vertices, size_t q, const Quad& quad) {
    SCOPED_TRACE(::testing::Message() << "quad " << q);
    // The fatal check guards the indexing below, but it only leaves this helper; the calling test
    // carries on.
    ASSERT_GE(vertices.size(), 4 * q + 4);
    // Exact comparison of floats holds here: small integers plus 0.5, and integers divided by 128,
    // a power of two, have no rounding error.
    const float x[4] = {quad.left + 0.5f, quad.left + 0.5f, quad.right + 0.5f, quad.right + 0.5f};
    const float y[4] = {quad.top + 0.5f, quad.bottom + 0.5f, quad.bottom + 0.5f, quad.top + 0.5f};
    const int32_t u[4] = {quad.u0, quad.u0, quad.u1, quad.u1};
    const int32_t v[4] = {quad.v0, quad.v1, quad.v1, quad.v0};
    for (size_t i = 0; i < 4; ++i) {
        const Immediate2DVertex& vertex = vertices[4 * q + i];
        EXPECT_EQ(vertex.x, x[i]) << "vertex " << i;
        EXPECT_EQ(vertex.y, y[i]) << "vertex " << i;
        EXPECT_EQ(vertex.u, static_cast<float>(u[i]) / 128.0f) << "vertex " << i;
        EXPECT_EQ(vertex.v, static_cast<float>(v[i]) / 128.0f) << "vertex " << i;
        EXPECT_EQ(vertex.z, 1.0f);
        EXPECT_EQ(vertex.reciprocalW, 1.0f);
        EXPECT_EQ(vertex.colour, 0xFFFFFFFFu);
        EXPECT_EQ(vertex.specular, 0xFF000000u);  // no fog
    }
}

// Keeps one white-on-transparent charset alive for each test. The raster belongs to the running
// engine, so it is created after the engine starts and destroyed before it is shut down or started
// again with other options.
class CharsetPrintTest : public ToolkitEngineTest {
  protected:
    void SetUp() override {
        ToolkitEngineTest::SetUp();
        Create();
    }
    void TearDown() override {
        // Create may have failed, leaving nothing to destroy. Googletest still runs TearDown after
        // a fatal failure in SetUp, and CharsetDestroy reports an error for null.
        if (charset != nullptr)
            CharsetDestroy(charset);
        charset = nullptr;
        ToolkitEngineTest::TearDown();
    }
    void Restart(const ToolkitEngineOptions& options) {
        if (charset != nullptr)
            CharsetDestroy(charset);
        // Cleared before the start, so that no stale pointer remains for TearDown if the restart
        // or the new charset fails.
        charset = nullptr;
        Start(options);
        Create();
    }
    void Create() {
        charset = CharsetCreate(&kWhite, &kBlack);
        ASSERT_NE(charset, nullptr);
    }
    static std::vector<RecordedCall> Draws() {
        return RecordingDeviceCallsOf(RecordedCallKind::Draw2D);
    }
    Raster* charset = nullptr;
};

TEST_F(CharsetPrintTest, TwoCharactersAreOneIndexedTriangleList) {
    BeginRender();
    // States the print must change and leave, or restore.
    ASSERT_EQ(RenderStateSet(RenderStateTextureFilter, 2), 1);
    // The blend, filter and texture states start at values other than those the print sets, so the
    // later checks show that the print changed them.
    ASSERT_EQ(RenderStateSet(RenderStateSrcBlend, BlendOne), 1);
    ASSERT_EQ(RenderStateSet(RenderStateDestBlend, BlendZero), 1);
    ASSERT_EQ(RenderStateSet(RenderStateTextureRaster, 0), 1);
    // Both z states must start at 1, because the expected sequence ends by writing 1 back to each.
    ASSERT_EQ(RecordingDeviceRenderState(RenderStateZTest), 1u);
    ASSERT_EQ(RecordingDeviceRenderState(RenderStateZWrite), 1u);
    RecordingDeviceClearCalls();

    EXPECT_EQ(CharsetPrint(charset, "AB", 1, 1), 0);

    const std::vector<RecordedCall> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const RecordedCall& draw = draws[0];
    EXPECT_EQ(draw.id, RecordedDrawIndexedPrimitive);
    EXPECT_EQ(draw.value, PrimitiveTypeTriList);
    EXPECT_EQ(draw.vertexCount, 8);
    // The index count, six for each of the two characters.
    EXPECT_EQ(draw.in, 12);
    // Each quad is two triangles sharing the diagonal from top-left to bottom-right. The second
    // quad repeats the pattern with 4 added.
    EXPECT_EQ(draw.indexCopy, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    // 'A' is glyph 33 (column 1, row 2), 'B' glyph 34 (column 2, row 2).
    ExpectQuad(draw.vertices2D, 0, Quad{1, 1, 9, 15, 8, 28, 16, 42});
    // Glyph 34 is 2 * 16 + 2, so its texels start at u = 2 * 8 = 16 and v = 2 * 14 = 28. On screen
    // it begins at x = 9, one cell width after the 'A'.
    ExpectQuad(draw.vertices2D, 1, Quad{9, 1, 17, 15, 16, 28, 24, 42});
    // At the draw: z test and write off, nearest filtering, the glyphs, alpha blending.
    EXPECT_EQ(draw.renderStates[RenderStateZTest], 0u);
    EXPECT_EQ(draw.renderStates[RenderStateZWrite], 0u);
    EXPECT_EQ(draw.renderStates[RenderStateTextureFilter], 1u);
    EXPECT_EQ(draw.renderStates[RenderStateTextureRaster], reinterpret_cast<uintptr_t>(charset));
    EXPECT_EQ(draw.renderStates[RenderStateSrcBlend], BlendSrcAlpha);
    EXPECT_EQ(draw.renderStates[RenderStateDestBlend], BlendInvSrcAlpha);

    // The z states were read first and put back last; the others stay as set.
    std::vector<std::tuple<RecordedCallKind, uint32_t, uintptr_t>> sequence;
    // Reduces the recording to state reads, state writes and draws, in order. Only writes keep
    // their value; reads and draws are stored with 0, which is what the expected list holds for
    // them.
    for (const RecordedCall& call : device->calls) {
        if (call.kind == RecordedCallKind::RenderStateGet ||
            call.kind == RecordedCallKind::RenderStateSet || call.kind == RecordedCallKind::Draw2D)
            sequence.emplace_back(call.kind, call.id,
                                  call.kind == RecordedCallKind::RenderStateSet ? call.value : 0);
    }
    using K = RecordedCallKind;
    const uintptr_t glyphs = reinterpret_cast<uintptr_t>(charset);
    const std::vector<std::tuple<RecordedCallKind, uint32_t, uintptr_t>> expected = {
        {K::RenderStateGet, RenderStateZTest, 0},
        {K::RenderStateGet, RenderStateZWrite, 0},
        {K::RenderStateSet, RenderStateZTest, 0},
        {K::RenderStateSet, RenderStateZWrite, 0},
        {K::RenderStateSet, RenderStateTextureFilter, 1},
        {K::RenderStateSet, RenderStateTextureRaster, glyphs},
        {K::RenderStateSet, RenderStateSrcBlend, BlendSrcAlpha},
        {K::RenderStateSet, RenderStateDestBlend, BlendInvSrcAlpha},
        {K::Draw2D, RecordedDrawIndexedPrimitive, 0},
        {K::RenderStateSet, RenderStateZTest, 1},
        {K::RenderStateSet, RenderStateZWrite, 1},
    };
    EXPECT_EQ(sequence, expected);
    // Read after the print has returned: these four keep the print's values, so a caller that
    // needs its own must set them again.
    EXPECT_EQ(RecordingDeviceRenderState(RenderStateTextureFilter), 1u);
    EXPECT_EQ(RecordingDeviceRenderState(RenderStateTextureRaster), glyphs);
    EXPECT_EQ(RecordingDeviceRenderState(RenderStateSrcBlend), BlendSrcAlpha);
    EXPECT_EQ(RecordingDeviceRenderState(RenderStateDestBlend), BlendInvSrcAlpha);
    EXPECT_EQ(TakeError().code, ErrorNone);
    EndRender();
}

TEST_F(CharsetPrintTest, CharactersOnAnEdgeAreCutAndThoseBeyondMakeNoQuad) {
    // A frame buffer 100 wide and 40 high: x runs 0-99, y 0-39.
    ToolkitEngineOptions options;
    options.width = 100;
    options.height = 40;
    Restart(options);
    // Cutting moves the texel bounds by as many units as the pixel bounds, so glyphs are trimmed
    // and not squeezed. At x = -3 the 'A' keeps pixels 0 to 5 and its u0 goes from 8 to 11. On the
    // right and bottom the limit is the last pixel's index, not the size: with a width of 100, a
    // cell at 96 ends at 99 and keeps three columns, u 8 to 11.
    const struct Case {
        const char* name;
        const char* text;
        int32_t x, y;
        // Empty means that no draw call is expected at all. For the odd codes at the end, 127 - 32
        // = 95 gives column 15, row 5, so u = 120 and v = 70. Byte 0xE9 is -23 when signed, and
        // -23 - 32 = -55 gives row -3 and column -7, so v = -42 and u = -56.
        std::vector<Quad> quads;
    } cases[] = {
        {"x = -3: the first glyph loses 3 columns",
         "AB",
         -3,
         1,
         {{0, 1, 5, 15, 11, 28, 16, 42}, {5, 1, 13, 15, 16, 28, 24, 42}}},
        {"x = -8: the first makes no quad, the second starts at 0",
         "AB",
         -8,
         1,
         {{0, 1, 8, 15, 16, 28, 24, 42}}},
        {"a cell at 96-104 is cut at pixel 99", "A", 96, 1, {{96, 1, 99, 15, 8, 28, 11, 42}}},
        {"cut at the top", "A", 1, -5, {{1, 0, 9, 9, 8, 33, 16, 42}}},
        {"cut at the bottom", "A", 1, 30, {{1, 30, 9, 39, 8, 28, 16, 37}}},
        {"a bottom on the last row plus one is cut too",
         "A",
         1,
         26,
         {{1, 26, 9, 39, 8, 28, 16, 41}}},
        {"right of the frame buffer", "AB", 100, 1, {}},
        {"left of it", "AB", -16, 1, {}},
        {"below it", "AB", 1, 40, {}},
        {"above it", "AB", 1, -14, {}},
        // Outside 32..122: the cell the arithmetic gives, codes read as signed bytes and
        // divided towards zero.
        {"code 127", "\x7f", 1, 1, {{1, 1, 9, 15, 120, 70, 128, 84}}},
        {"code -23", "\xe9", 1, 1, {{1, 1, 9, 15, -56, -42, -48, -28}}},
    };
    BeginRender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDeviceClearCalls();
        // The result is 0 whether or not anything was drawn, so only the recorded calls tell the
        // cases apart.
        EXPECT_EQ(CharsetPrint(charset, c.text, c.x, c.y), 0);
        const std::vector<RecordedCall> draws = Draws();
        if (c.quads.empty()) {
            EXPECT_TRUE(draws.empty());
            continue;
        }
        ASSERT_EQ(draws.size(), 1u);
        // Characters wholly outside take no room in the buffers: the counts follow the quads that
        // remain, not the length of the text.
        EXPECT_EQ(draws[0].vertexCount, static_cast<int32_t>(4 * c.quads.size()));
        EXPECT_EQ(draws[0].in, static_cast<int32_t>(6 * c.quads.size()));
        for (size_t q = 0; q < c.quads.size(); ++q)
            ExpectQuad(draws[0].vertices2D, q, c.quads[q]);
    }
    EXPECT_EQ(TakeError().code, ErrorNone);
    EndRender();
}

TEST_F(CharsetPrintTest, NothingToPrintOrNoCameraDrawsAndAllocatesNothing) {
    ToolkitEngineOptions options;
    options.memory = CountingMemoryInstall();
    Restart(options);
    const CountingMemory* memory = CountingMemoryGet();
    // No camera is rendering.
    int64_t allocations = memory->allocations;
    RecordingDeviceClearCalls();
    EXPECT_EQ(CharsetPrint(charset, "AB", 1, 1), 0);
    // No calls of any kind, so the early return comes before the render states are read.
    EXPECT_TRUE(device->calls.empty());
    EXPECT_EQ(memory->allocations, allocations);
    // An empty string while one is.
    BeginRender();
    // Counted again because beginning to render may itself allocate.
    allocations = memory->allocations;
    RecordingDeviceClearCalls();
    EXPECT_EQ(CharsetPrint(charset, "", 1, 1), 0);
    EXPECT_TRUE(device->calls.empty());
    EXPECT_EQ(memory->allocations, allocations);
    EndRender();
    EXPECT_EQ(TakeError().code, ErrorNone);
}

TEST_F(CharsetPrintTest, NullArgumentsAreRefusedWithInvalidArgument) {
    CharsetDesc desc{};
    const struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture; the fixture's charset and the
        // description reach them as arguments.
        bool (*call)(Raster* charset, CharsetDesc* desc);
    } cases[] = {
        {"create, no foreground",
         [](Raster*, CharsetDesc*) { return CharsetCreate(nullptr, &kBlack) == nullptr; }},
        {"create, no background",
         [](Raster*, CharsetDesc*) { return CharsetCreate(&kWhite, nullptr) == nullptr; }},
        {"colours, no charset",
         [](Raster*, CharsetDesc*) {
             return CharsetSetColors(nullptr, &kWhite, &kBlack) == nullptr;
         }},
        {"colours, no foreground",
         [](Raster* c, CharsetDesc*) { return CharsetSetColors(c, nullptr, &kBlack) == nullptr; }},
        {"colours, no background",
         [](Raster* c, CharsetDesc*) { return CharsetSetColors(c, &kWhite, nullptr) == nullptr; }},
        {"print, no charset",
         [](Raster*, CharsetDesc*) { return CharsetPrint(nullptr, "A", 0, 0) == 0; }},
        {"print, no text",
         [](Raster* c, CharsetDesc*) { return CharsetPrint(c, nullptr, 0, 0) == 0; }},
        {"destroy, no charset", [](Raster*, CharsetDesc*) { return CharsetDestroy(nullptr) == 0; }},
        {"description, no charset",
         [](Raster*, CharsetDesc* d) { return CharsetGetDesc(nullptr, d) == nullptr; }},
        {"description, no output",
         [](Raster* c, CharsetDesc*) { return CharsetGetDesc(c, nullptr) == nullptr; }},
    };
    // With no camera rendering, a print returns 0 without an error. Rendering here makes sure that
    // the print cases are refused for their arguments.
    BeginRender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDeviceClearCalls();
        EXPECT_TRUE(c.call(charset, &desc));
        // Taken once per case, so each call must have raised its own error.
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, 0);  // a common code, whatever the reporter said
        EXPECT_EQ(error.code, 0x80000001u);
        EXPECT_TRUE(device->calls.empty()) << "nothing reached the device";
    }
    EndRender();
}

TEST_F(CharsetPrintTest, OutOfMemoryDrawsNothingAndTouchesNoState) {
    ToolkitEngineOptions options;
    options.memory = CountingMemoryInstall();
    Restart(options);
    BeginRender();
    CountingMemory* memory = CountingMemoryGet();
    // The print allocates its vertices first and its indices second. Failing the first or the
    // second request from here on reaches each of the two error paths.
    for (int64_t failing : {0, 1}) {
        SCOPED_TRACE(failing == 0 ? "vertices" : "indices");
        const int64_t live = memory->live;
        // The limit is relative to the allocations already made: after 20, for example, a limit of
        // 20 fails the next request and 21 lets one through and fails the one after.
        memory->failAfter = memory->allocations + failing;
        RecordingDeviceClearCalls();
        EXPECT_EQ(CharsetPrint(charset, "60.00", 1, 1), 0);
        // Failing is switched off straight after the print, so that the checks below and the next
        // round are not affected.
        memory->failAfter = -1;
        const ErrorRecord error = TakeError();
        EXPECT_EQ(error.pluginId, 0);
        EXPECT_EQ(error.code, 0x80000002u);
        ErrorDetail detail{};
        ErrorGetLastDetail(&detail);
        // The reported size is the same whichever buffer failed: 700 for five characters. The 140
        // for each fits four vertices of eight 4-byte fields and six 16-bit indices, 128 + 12.
        EXPECT_EQ(detail.number, 140 * 5);
        EXPECT_TRUE(device->calls.empty()) << "no render state read or set, nothing drawn";
        EXPECT_EQ(memory->live, live) << "the buffer that was allocated is freed";
    }
    // And with memory, the same print draws and frees both buffers.
    const int64_t live = memory->live;
    // Printing the same text again shows that the two failures left nothing behind that stops a
    // later print.
    EXPECT_EQ(CharsetPrint(charset, "60.00", 1, 1), 0);
    EXPECT_EQ(Draws().size(), 1u);
    EXPECT_EQ(memory->live, live);
    EndRender();
}

}  // namespace
