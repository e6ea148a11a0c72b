// Fonts: bitmap fonts, whose glyphs are rectangles of up to four texture images, and
// outline fonts, whose glyphs are paths; read from ".metrics" text files or from a font
// chunk, and drawn as text with a brush.
//
//   Font2DSetPath("Resources/fonts/");       // optional: the folder is "fonts\" by default
//   Font2D* font = Font2DRead("serif");      // reads "<folder>serif.metrics"
//   ... between the camera's begin and end render, with the toolkit open:
//   Vec2 position{0.1f, 0.5f};
//   Font2DShowString(font, "Hello", 0.05f, &position, brush);   // position.x advances
//   Font2DDestroy(font);
//
// The module is opened and closed with the toolkit (Toolkit2DOpen, Toolkit2DClose); the
// fonts still alive at close go with it. The folder setting lasts for the whole process,
// across module close and open; it ends with its separator and is put in front of every
// font and image name read. Reading sets the image search path to the folder, and it
// stays so.
//
// A ".metrics" file is text, read a line of at most 79 characters at a time (a longer
// line is taken as several) and scanned in the C locale. Its first line names the
// layout: "METRICS1" one image with glyph rectangles in pixels, "METRICS2" up to four
// images whose cells are marked by marker pixels, "METRICS3" outline glyphs; any other
// first line gives an outline font without glyphs. Missing files, images and
// dictionaries give null with nothing left behind; a file that ends early gives the
// font read so far; a "METRICS3" path command with a coordinate that is not a finite
// number defines nothing, as a glyph line that does not scan. The readers record no
// errors of their own.
//
// Glyph widths (advances), the spacing and outline coordinates are in glyph heights;
// texture coordinates have v growing downwards in the image. A glyph that no line
// defined has width 0, no raster and no outline.
//
// Text: a size s makes one glyph height s toolkit units tall, and a text position is the
// baseline. Bitmap glyphs are textured quads drawn in batches of at most 64, one batch
// per run of glyphs from one image, through immediate 3D mode with the brush's vertex
// cache (so a stroke and a text drawing with one brush must not overlap); their colours
// run from the brush's left colours at the start of the string to its right colours at
// its end, bottom colours (c1, c2) at the cell bottoms and top colours (c4, c3) at the
// cell tops. Outline glyphs are stroked with the brush.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/math.h"

struct Brush2D;
struct Path2D;
struct Raster;
struct Stream;
struct TextureDictionary;

enum Font2DType : int32_t {
    Font2DTypeBitmap = 0,
    Font2DTypeOutline = 1,
};

constexpr int32_t Font2DGlyphCount = 256;
// The folder buffer: a folder of this many bytes or more is refused.
constexpr int32_t Font2DPathCapacity = 128;
// Text is drawn in batches of at most this many quads: the brush's vertex cache.
constexpr int32_t Font2DQuadsPerBatch = 64;
constexpr int32_t Font2DQuadIndexCount = 6 * Font2DQuadsPerBatch;

struct Glyph2D {
    float width;     // the advance, in glyph heights
    Raster* raster;  // bitmap glyphs: the image's raster (owned by its texture); else null
    float uLeft, vTop, uRight, vBottom;
    Path2D* outline;  // outline glyphs: owned; null for none
};
static_assert(std::is_trivially_copyable_v<Glyph2D>);

struct Font2D {
    int32_t type;         // Font2DType
    float glyphHeight;    // bitmap fonts: the cell height in image pixels; outline fonts 1
    float baselineRatio;  // the baseline's height above the cell bottom, in glyph heights
    float spacing;        // extra advance after every glyph, in glyph heights
    TextureDictionary* dictionary;     // bitmap fonts: the images as textures "a" to "d"; owned
    Glyph2D glyphs[Font2DGlyphCount];  // by character code (unsigned byte)
    uint8_t textureLetters[Font2DGlyphCount];  // 'a' + image number, 0 for none
};
static_assert(std::is_trivially_copyable_v<Font2D>);

// The triangle-list indices of the quads of one batch: quad k's vertices are stored
// top-left, bottom-left, top-right, bottom-right from 4k (the brush cache's layout of a
// top vertex, then a bottom one) and make the triangles (bottom-left, bottom-right,
// top-right) and (bottom-left, top-right, top-left). Built at module open.
extern uint16_t Font2DQuadIndices[Font2DQuadIndexCount];

// The module (opened and closed by Toolkit2DOpen and Toolkit2DClose): the font free
// list and the quad indices. Close destroys the fonts still alive.
int32_t Font2DModuleOpen();
int32_t Font2DModuleClose();

// Copies the folder (ending with its separator): the folder, or null (nothing changed)
// for a null folder or one of Font2DPathCapacity bytes or more.
const char* Font2DSetPath(const char* folder);

// Reads "<folder><name>.metrics": a font, or null (also for a name that makes the file
// name longer than Font2DPathCapacity - 1 bytes).
Font2D* Font2DRead(const char* name);
// Destroys the outlines, the dictionary with its textures, and the record: 1, or 0 for
// null.
int32_t Font2DDestroy(Font2D* font);

// The font chunk (type 0x199): a struct chunk with the 7444-byte font record, then the
// font's texture dictionary chunk. Only bitmap fonts are written. The body size, or 0
// for a null font, one that is not a bitmap font, or a dictionary whose size cannot be
// had.
int32_t Font2DStreamGetSize(const Font2D* font);
// font, or null (nothing written for a font that has no size, or for what the reader would
// refuse: a real that is not a finite number, no dictionary, a glyph whose raster is not
// that of the texture its letter names in the dictionary; a failing write stops).
const Font2D* Font2DStreamWrite(const Font2D* font, Stream* stream);
// With the stream inside a font chunk's body (after its header): a font, or null with
// nothing left behind (also for a record holding a real that is not a finite number).
Font2D* Font2DStreamRead(Stream* stream);

// Text. Each draws between the current camera's begin and end render with the toolkit
// open, and leaves the matrix stack at its depth. text, position and brush must be
// valid; a null font draws nothing.
//
// Draws text with its baseline starting at position: font, or null for a null font.
// A bitmap font moves position->x on by the drawn width; an outline font leaves it.
// Without a toolkit camera (Toolkit2DIsMapped) nothing is drawn and no state is set; a
// bitmap font's position still advances.
// Characters without a raster in a bitmap font draw as empty quads of their width;
// outline glyphs without an outline draw nothing but advance.
Font2D* Font2DShowString(Font2D* font, const char* text, float size, Vec2* position,
                         Brush2D* brush);
// Word-wraps text into rect = {x, y, w, h} (y the bottom edge), the first line's
// baseline at y + h - size, each next one size lower, aligned by alignment (1 centred, 2
// right, else left). Lines break at spaces (the break's run of spaces is dropped) and
// after newlines (drawn with their line); a word wider than the box is never broken.
// The font when every line fitted; 0 when the text runs below rect.y after drawing the
// lines that fitted, when a word wider than the box stops it, or for a size of 0 or
// below; null for a null font (so 0 and "no font" are one value). The text is cut at
// line ends while the call runs and restored: it must be writable.
Font2D* Font2DShowStringInBox(Font2D* font, char* text, float size, const float rect[4],
                              int32_t alignment, Brush2D* brush);
// The sum over the characters of (width + spacing), times size: 0 for an empty text or a
// null font.
float Font2DGetStringWidth(const Font2D* font, const char* text, float size);
// Extra advance after every glyph, in glyph heights. The font; null, the spacing
// unchanged, for a spacing that is not a finite number (the font chunk could not hold it;
// no error is recorded, as the toolkit records none).
Font2D* Font2DSetSpacing(Font2D* font, float spacing);
// The size at which a bitmap glyph covers as many device pixels as its cell has image
// pixels: the length of one device pixel upwards in toolkit units times the glyph height.
float Font2DGetNativeSize(const Font2D* font);
