// The debug character set: 91 fixed glyphs (character codes 32 ' ' to 122 'z') in a
// 128 x 128 texture raster, and a print that draws a string at a pixel position of the
// frame buffer of the camera that is rendering.
//
//   Raster* charset = CharsetCreate(&white, &black);   // once, after EngineStart
//   CharsetSetColors(charset, &blue, &yellow);         // any time
//   CharsetPrint(charset, "60.00", 1, 1);              // between begin and end render
//   CharsetDestroy(charset);
//
// A character set is nothing but a texture raster: its owner destroys it. Each glyph is
// 8 x 14 pixels; glyph g = code - 32 lies at column g % 16 and row g / 16 of the raster.
// The glyphs reach the raster as an 8-bit image whose palette entry 1 is the foreground
// colour and entry 0 the background, alpha included (a transparent background shows
// what lies behind); every pixel outside the glyphs is background.
//
// A print is one indexed triangle list of screen quads at z 1.0, drawn with the z test
// and z write off, nearest filtering and source-alpha blending; the z states are put
// back afterwards, the texture, filter and blend states stay as the print left them.
// Characters that fall outside the frame buffer make no quad; those on an edge are cut,
// not squeezed. Characters outside 32..122 sample the raster outside the glyph cells.
//
// Errors go to the engine's error record with plugin id 384 (as common codes they are
// stored with id 0): ErrorInvalidArgument for a null argument, ErrorOutOfMemory when a
// print cannot allocate its buffers. An empty string, or no camera rendering, draws
// nothing and records nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/toolkit2d/toolkit2d.h"

struct Raster;

// The reporter id of the character set in the error record.
constexpr int32_t ErrorPluginCharset = 384;

constexpr int32_t CharsetGlyphWidth = 8;
constexpr int32_t CharsetGlyphHeight = 14;
constexpr int32_t CharsetFirstCode = 32;   // ' '
constexpr int32_t CharsetGlyphCount = 91;  // ' ' .. 'z'

// The raster side: the smallest power of two from 32 up whose rows of glyphs hold all
// the glyphs, and the glyph grid it gives (16 per row, 6 rows).
constexpr int32_t CharsetComputeRasterSide() {
    int32_t side = 32;
    while (true) {
        const int32_t perRow = side / CharsetGlyphWidth;
        const int32_t rows = (CharsetGlyphCount + perRow - 1) / perRow;
        if (side >= CharsetGlyphHeight * rows)
            return side;
        side *= 2;
    }
}
constexpr int32_t CharsetRasterSide = CharsetComputeRasterSide();
constexpr int32_t CharsetGlyphsPerRow = CharsetRasterSide / CharsetGlyphWidth;
constexpr int32_t CharsetGlyphRows =
    (CharsetGlyphCount + CharsetGlyphsPerRow - 1) / CharsetGlyphsPerRow;
static_assert(CharsetRasterSide == 128 && CharsetGlyphsPerRow == 16 && CharsetGlyphRows == 6);

// The glyphs, glyph after glyph in code order, each as its 14 rows from the top, one
// byte a row: bit 0 is the leftmost pixel, a set bit is foreground. Row 13 is empty in
// every glyph; rows 11 and 12 hold the descenders.
constexpr size_t CharsetGlyphBytes = CharsetGlyphCount * CharsetGlyphHeight;
extern const std::array<uint8_t, CharsetGlyphBytes> CharsetGlyphBitmap;

struct CharsetDesc {
    int32_t glyphWidth;
    int32_t glyphHeight;
    int32_t glyphCount;
    int32_t glyphsPerRow;
    int32_t rows;
};

// A new 128 x 128 texture raster (depth chosen by the device) holding the glyphs in the
// two colours, or null (a raster that could not be drawn is destroyed again).
Raster* CharsetCreate(const RGBA* foreground, const RGBA* background);
// Redraws every glyph in the two colours: the charset, or null.
Raster* CharsetSetColors(Raster* charset, const RGBA* foreground, const RGBA* background);
// Draws text with its first character's top-left corner at pixel (x, y) of the current
// camera's frame buffer (x to the right, y down). Always 0: failures are recorded only.
int32_t CharsetPrint(Raster* charset, const char* text, int32_t x, int32_t y);
// Destroys the raster: 1, or 0 for a null charset.
int32_t CharsetDestroy(Raster* charset);
// Fills out with {8, 14, 91, 16, 6}: the charset, or null.
Raster* CharsetGetDesc(Raster* charset, CharsetDesc* out);
