// The ".metrics" readers: the three layouts from files the tests write, the folder and
// name limits, and hostile files (CR LF, long lines, truncation, every prefix), each of
// which gives null or a font and leaves nothing behind.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/path2d.h"
#include "platform/directx/d3dtypes.h"
#include "tests/engine/toolkit2d/font2d_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/file_bytes.h"
#include "tests/support/palettised_bmp.h"

namespace {

// Alpha is 255 in each of these, but WriteBmp drops alpha, so a test that wants transparency has
// to supply it through a mask image, where white gives alpha 255 and black gives 0.
constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kMarker{255, 0, 0, 255};
constexpr Rgba kGrey{90, 90, 90, 255};

struct XY {
    int32_t x, y;
};

// Black with marker pixels at the given places.
PixelFunction Markers(std::vector<XY> markers) {
    // The closure owns the moved list, so callers may pass a temporary or a shared constant such
    // as kOneCell. Order and duplicates in the list make no difference, since the first match
    // answers.
    return [markers = std::move(markers)](int32_t x, int32_t y) {
        for (const XY& m : markers) {
            if (m.x == x && m.y == y)
                return kMarker;
        }
        return kBlack;
    };
}

// One cell from x = 0 to 10 in the top row (double marker at 10, 11), rows 16 high.
const std::vector<XY> kOneCell{{0, 0}, {10, 0}, {11, 0}, {0, 16}};

// A glyph counts as undefined when it has no width, no raster, no outline and a texture letter of
// 0; the four are checked together because a half-filled entry would still be a defect. The code
// indexes both tables unchecked, so pass 0 to 255 and cast characters above 127 to uint8_t first.
void ExpectUndefined(const Font2D* font, int32_t code) {
    const Glyph2D& glyph = font->glyphs[code];
    EXPECT_EQ(glyph.width, 0.0f) << "glyph " << code;
    EXPECT_EQ(glyph.raster, nullptr) << "glyph " << code;
    EXPECT_EQ(glyph.outline, nullptr) << "glyph " << code;
    EXPECT_EQ(font->textureLetters[code], 0) << "glyph " << code;
}

// The nodes of one sub-path as points.
std::vector<std::pair<float, float>> Points(const Path2D* subpath) {
    // Node types are dropped here, so a curve's control points look the same as line ends; tests
    // that care about the kind of node read the nodes themselves. The result is a copy and stays
    // valid after the font is destroyed.
    std::vector<std::pair<float, float>> points;
    const PathNode2D* nodes = Path2DGetNodes(subpath);
    for (int32_t i = 0; i < Path2DGetNodeCount(subpath); ++i)
        points.emplace_back(nodes[i].x, nodes[i].y);
    return points;
}

// After the layout word come the image name and the baseline in pixels, then lines of code, left,
// top, right and bottom. Only the lines for 65 and 66 define glyphs. Both are 32 pixels high, so
// the baseline of 24 becomes 24 / 32 = 0.75.
const std::string kMetrics1 =
    "METRICS1\n"
    "font1.bmp\n"
    "24\n"
    "65 0 0 16 32\n"
    "0x42 16 0 0x30 32\n"  // %i takes hexadecimal: 66, 16, 0, 48, 32
    "300 0 0 16 32\n"      // no such code
    "-1 0 0 16 32\n"
    "67 0 5 10 5\n"  // no height
    "68 0 0 8\n"     // four numbers
    "not a glyph line\n";

// Glyph A ends in a lone moveto that draws nothing and carries the advance, 0.6, which is wider
// than the drawn shape (0.5). Glyph B has no such line, so its width has to come from the end of
// its curve.
const std::string kMetrics3 =
    "METRICS3\n"
    "Outline test\n"
    "'A'\n"
    "begin\n"
    "moveto 0 0\n"
    "lineto 0.5 0\n"
    "lineto 0.25 0.75\n"
    "closepath\n"
    "moveto 0.6 0\n"
    "end\n"
    "'B'\n"
    "begin\n"
    "moveto 0 0\n"
    "curveto 0.1 0.5 0.4 0.5 0.5 0\n"
    "end\n";

// The images go with the texts: a test that uses WriteEveryLayout has to call it before the first
// read, because the first two texts name bitmaps that must already lie in the font folder.
class FontReadTest : public FontTest {
  protected:
    // Writes the images of a file of each layout (bitmap with mask, cells with mask,
    // outline) and answers the three metrics texts.
    std::vector<std::string> WriteEveryLayout() const {
        // The first layout finds its mask by putting an m before the image name, so mfont1.bmp is
        // picked up although kMetrics1 does not mention it. The second layout names its mask on
        // the image line. Its text reads cells.bmp twice, with and without the mask, so that both
        // ways are covered by one file.
        WriteBmp("font1.bmp", 64, 64, [](int32_t, int32_t) { return kGrey; });
        WriteBmp("mfont1.bmp", 64, 64, [](int32_t x, int32_t) { return x < 32 ? kWhite : kBlack; });
        WriteBmp("cells.bmp", 32, 32, Markers(kOneCell));
        WriteBmp("mcells.bmp", 32, 32, [](int32_t, int32_t) { return kWhite; });
        return {
            kMetrics1,
            "METRICS2\ncells.bmp mcells.bmp\n12\nA\ncells.bmp\n3\nB\n",
            kMetrics3,
        };
    }
};

// The numbers follow from a 256 x 256 image. For A, 16 / 256 = 0.0625 and 32 / 256 = 0.125, and
// the width is 16 pixels over a height of 32, or 0.5. For B, the columns 16 to 48 give 0.0625 to
// 0.1875 and a width of 32 / 32 = 1.
TEST_F(FontReadTest, Metrics1GlyphRectanglesBecomeWidthsAndTextureCoordinates) {
    WriteBmp("font1.bmp", 256, 256, [](int32_t x, int32_t) { return x < 128 ? kWhite : kGrey; });
    WriteText("one.metrics", kMetrics1);
    // Font2DRead takes the bare name and adds the font folder and ".metrics" itself.
    Font2D* font = Font2DRead("one");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->type, Font2DTypeBitmap);
    ASSERT_NE(font->dictionary, nullptr);
    Raster* raster = TextureRaster(font, "a");
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(RasterGetWidth(raster), 256);

    const Glyph2D& a = font->glyphs[uint8_t{'A'}];
    EXPECT_EQ(a.width, 0.5f);
    EXPECT_EQ(a.uLeft, 0.0f);
    EXPECT_EQ(a.vTop, 0.0f);
    EXPECT_EQ(a.uRight, 0.0625f);
    EXPECT_EQ(a.vBottom, 0.125f);
    EXPECT_EQ(a.raster, raster);
    EXPECT_EQ(a.outline, nullptr);
    EXPECT_EQ(font->textureLetters[uint8_t{'A'}], 'a');
    const Glyph2D& b = font->glyphs[uint8_t{'B'}];
    EXPECT_EQ(b.width, 1.0f);
    EXPECT_EQ(b.uLeft, 0.0625f);
    EXPECT_EQ(b.uRight, 0.1875f);
    EXPECT_EQ(b.raster, raster);
    // Code 300 is outside the table (not glyph 300 - 256 = 44); no height, four numbers
    // and other text define nothing.
    for (int32_t code : {44, 255, int32_t{'C'}, int32_t{'D'}})
        ExpectUndefined(font, code);
    // The last glyph line read sets the height.
    EXPECT_EQ(font->glyphHeight, 32.0f);
    // The baseline is stored relative to the glyph height: 24 / 32. It therefore depends on the
    // height taken from the glyph lines, not only on the third line of the file.
    EXPECT_EQ(font->baselineRatio, 0.75f);
    EXPECT_EQ(font->spacing, 0.0f);
    // The image search path stays on the font folder.
    EXPECT_EQ(std::string(ImageGetPath()), folder + "/");
    // Taken while the font is alive, so the check after Font2DDestroy shows that exactly one
    // surface, the font's only texture, is given back.
    const EngineUsage loaded = Usage();
    Font2DDestroy(font);
    EXPECT_EQ(Usage().surfaces, loaded.surfaces - 1);
}

// The same metrics file is read twice, first with no mask on disk and then with one, so the mask
// file alone accounts for the difference in alpha.
TEST_F(FontReadTest, Metrics1TakesTheMaskImageAsAlphaWhenThereIsOne) {
    WriteBmp("font1.bmp", 256, 256, [](int32_t, int32_t) { return kGrey; });
    WriteText("one.metrics", kMetrics1);
    Font2D* unmasked = Font2DRead("one");
    ASSERT_NE(unmasked, nullptr);
    const std::vector<Rgba> plain = RasterLevelColours(unmasked->glyphs[uint8_t{'A'}].raster, 0);
    ASSERT_EQ(plain.size(), 256u * 256u);
    EXPECT_EQ(plain[10][3], 255);
    EXPECT_EQ(plain[200][3], 255);
    Font2DDestroy(unmasked);

    // The mask's brightness becomes alpha: opaque left half, clear right half.
    WriteBmp("mfont1.bmp", 256, 256, [](int32_t x, int32_t) { return x < 128 ? kWhite : kBlack; });
    Font2D* masked = Font2DRead("one");
    ASSERT_NE(masked, nullptr);
    const std::vector<Rgba> colours = RasterLevelColours(masked->glyphs[uint8_t{'A'}].raster, 0);
    ASSERT_EQ(colours.size(), 256u * 256u);
    // Colours lie row by row, 256 to a row: indices 10 and 200 are in the top row on either side
    // of the edge. 255 * 256 + 127 and the index after it are the last clear-cut pair in the
    // bottom row, which pins the edge between columns 127 and 128.
    EXPECT_EQ(colours[10][3], 255);
    EXPECT_EQ(colours[200][3], 0);
    EXPECT_EQ(colours[255 * 256 + 127][3], 255);
    EXPECT_EQ(colours[255 * 256 + 128][3], 0);
    Font2DDestroy(masked);
}

// One file passes through three states. 100 x 100 is accepted while the device takes any size and
// refused once it demands powers of two. The capability is then taken away again before the last
// read, so that the missing image is the only reason left for null.
TEST_F(FontReadTest, Metrics1NeedsAnImageOfASizeTheDeviceTakesForTextures) {
    WriteBmp("font1.bmp", 100, 100, [](int32_t, int32_t) { return kGrey; });
    WriteText("one.metrics", kMetrics1);
    EXPECT_TRUE(ReadsAndLeavesNothing("one"));
    RecordingDeviceCaps()->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_POW2;
    EXPECT_FALSE(ReadsAndLeavesNothing("one"));
    std::filesystem::remove(Path("font1.bmp"));
    RecordingDeviceCaps()->dpcTriCaps.dwTextureCaps &= ~D3DPTEXTURECAPS_POW2;
    EXPECT_FALSE(ReadsAndLeavesNothing("one"));
}

// Incomplete is not the same as unreadable here: an empty name line gives a bitmap font with an
// empty dictionary, whereas a name whose image cannot be read gives null.
TEST_F(FontReadTest, Metrics1WithoutANameOrGlyphLinesGivesTheFontSoFar) {
    WriteText("noname.metrics", "METRICS1\n\n24\n65 0 0 16 32\n");
    Font2D* noName = Font2DRead("noname");
    ASSERT_NE(noName, nullptr);
    EXPECT_EQ(noName->type, Font2DTypeBitmap);
    ASSERT_NE(noName->dictionary, nullptr);
    EXPECT_EQ(TextureDictionaryFindTexture(noName->dictionary, "a"), nullptr);
    // The glyph line for 65 is well formed, but with no image to point into it must not define
    // anything.
    ExpectUndefined(noName, 'A');
    Font2DDestroy(noName);

    WriteBmp("font1.bmp", 64, 64, [](int32_t, int32_t) { return kGrey; });
    WriteText("noglyphs.metrics", "METRICS1\nfont1.bmp\n3\n");
    Font2D* noGlyphs = Font2DRead("noglyphs");
    ASSERT_NE(noGlyphs, nullptr);
    EXPECT_NE(TextureRaster(noGlyphs, "a"), nullptr);
    // With no glyph line to set it, the height stays 1, so the baseline of 3 pixels comes out as 3
    // / 1 = 3.
    EXPECT_EQ(noGlyphs->glyphHeight, 1.0f);
    EXPECT_EQ(noGlyphs->baselineRatio, 3.0f);
    Font2DDestroy(noGlyphs);
}

// A cell loses two pixels on every side. Columns 0 to 10 leave 2 to 8, and rows 0 to 16 leave 2 to
// 14. The glyph height is the cell height less 2, or 14, not the 12 rows that the texture
// coordinates span, hence a width of 6 / 14 and a baseline of 12 / 14.
TEST_F(FontReadTest, Metrics2CellsAreFoundFromMarkerPixels) {
    WriteBmp("cells.bmp", 32, 32, Markers(kOneCell));
    WriteText("two.metrics", "METRICS2\ncells.bmp\n12\nA\n");
    Font2D* font = Font2DRead("two");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->type, Font2DTypeBitmap);
    const Glyph2D& a = font->glyphs[uint8_t{'A'}];
    EXPECT_FLOAT_EQ(a.width, 6.0f / 14.0f);
    EXPECT_EQ(a.uLeft, 2.0f / 32.0f);
    EXPECT_EQ(a.vTop, 2.0f / 32.0f);
    EXPECT_EQ(a.uRight, 8.0f / 32.0f);
    EXPECT_EQ(a.vBottom, 14.0f / 32.0f);
    EXPECT_NE(a.raster, nullptr);
    // The check for a raster comes first because this comparison alone would also hold if both
    // sides were null.
    EXPECT_EQ(a.raster, TextureRaster(font, "a"));
    EXPECT_EQ(font->textureLetters[uint8_t{'A'}], 'a');
    EXPECT_EQ(font->glyphHeight, 14.0f);
    EXPECT_FLOAT_EQ(font->baselineRatio, 12.0f / 14.0f);
    // The double marker ends the row; the second row (y = 16) has no cells.
    int32_t defined = 0;
    for (const Glyph2D& glyph : font->glyphs)
        defined += glyph.raster != nullptr ? 1 : 0;
    // Counting the whole table catches a stray glyph at a code that no other check looks at.
    EXPECT_EQ(defined, 1);
    Font2DDestroy(font);
}

TEST_F(FontReadTest, Metrics2CellRowsAndMaskedImagesKeepTheirGlyphsOnTheTexture) {
    // Two rows of two cells: x 0-8 and 8-20 in rows y = 0 and y = 10.
    WriteBmp("grid.bmp", 32, 20,
             Markers({{0, 0}, {8, 0}, {20, 0}, {21, 0}, {0, 10}, {8, 10}, {20, 10}, {21, 10}}));
    WriteBmp("mgrid.bmp", 32, 20, [](int32_t, int32_t) { return kWhite; });
    WriteText("grid.metrics", "METRICS2\ngrid.bmp mgrid.bmp\n6\nABCD\n");
    // Taken after the files are written and before the read, so the difference belongs to the font
    // alone. Two surfaces more would mean that the raster used before masking had stayed.
    const EngineUsage before = Usage();
    Font2D* font = Font2DRead("grid");
    ASSERT_NE(font, nullptr);
    // The temporary raster went, the masked one replaced it in every glyph.
    EXPECT_EQ(Usage().surfaces, before.surfaces + 1);
    Raster* raster = TextureRaster(font, "a");
    ASSERT_NE(raster, nullptr);
    struct Expected {
        char code;
        float width, uLeft, vTop, uRight, vBottom;
    };
    // The cells are 10 high, so the glyph height is 8. A spans columns 0 to 8, inset to 2 to 6,
    // giving 4 / 8; B spans 8 to 20, inset to 10 to 18, giving 8 / 8. C and D repeat this ten rows
    // down, with v from 12 / 20 to 18 / 20. The characters run along the first row and then on
    // into the second.
    for (const Expected& e :
         {Expected{'A', 4 / 8.0f, 2 / 32.0f, 2 / 20.0f, 6 / 32.0f, 8 / 20.0f},
          Expected{'B', 8 / 8.0f, 10 / 32.0f, 2 / 20.0f, 18 / 32.0f, 8 / 20.0f},
          Expected{'C', 4 / 8.0f, 2 / 32.0f, 12 / 20.0f, 6 / 32.0f, 18 / 20.0f},
          Expected{'D', 8 / 8.0f, 10 / 32.0f, 12 / 20.0f, 18 / 32.0f, 18 / 20.0f}}) {
        const Glyph2D& glyph = font->glyphs[static_cast<uint8_t>(e.code)];
        EXPECT_EQ(glyph.raster, raster) << e.code;
        EXPECT_FLOAT_EQ(glyph.width, e.width) << e.code;
        EXPECT_FLOAT_EQ(glyph.uLeft, e.uLeft) << e.code;
        EXPECT_FLOAT_EQ(glyph.vTop, e.vTop) << e.code;
        EXPECT_FLOAT_EQ(glyph.uRight, e.uRight) << e.code;
        EXPECT_FLOAT_EQ(glyph.vBottom, e.vBottom) << e.code;
    }
    EXPECT_EQ(font->glyphHeight, 8.0f);
    Font2DDestroy(font);
    EXPECT_EQ(Usage(), before);
}

// Image number i gets the texture name 'a' + i and defines the character 'A' + i, so the four that
// are read use a to d. The fifth is complete and valid on disk, which leaves the limit as the only
// reason for E and texture e to be absent.
TEST_F(FontReadTest, Metrics2ReadsAtMostFourImages) {
    std::string text = "METRICS2\n";
    for (int32_t i = 0; i < 5; ++i) {
        const std::string image = "image" + std::to_string(i) + ".bmp";
        WriteBmp(image, 32, 32, Markers(kOneCell));
        text += image + "\n4\n" + static_cast<char>('A' + i) + "\n";
    }
    WriteText("five.metrics", text);
    Font2D* font = Font2DRead("five");
    ASSERT_NE(font, nullptr);
    for (int32_t i = 0; i < 4; ++i) {
        const char name[2] = {static_cast<char>('a' + i), 0};
        const uint8_t code = static_cast<uint8_t>('A' + i);
        // Checked for null before the comparison, which would otherwise pass when both the glyph's
        // raster and the texture are missing.
        EXPECT_NE(font->glyphs[code].raster, nullptr) << name;
        EXPECT_EQ(font->glyphs[code].raster, TextureRaster(font, name)) << name;
        EXPECT_EQ(font->textureLetters[code], name[0]);
    }
    EXPECT_EQ(TextureDictionaryFindTexture(font->dictionary, "e"), nullptr);
    ExpectUndefined(font, 'E');
    Font2DDestroy(font);
}

TEST_F(FontReadTest, Metrics2ShortCharacterLineGivesTheFontSoFar) {
    // Three cells, two characters; the next image is not read.
    WriteBmp("three.bmp", 40, 32, Markers({{0, 0}, {8, 0}, {16, 0}, {24, 0}, {25, 0}, {0, 16}}));
    WriteText("short.metrics", "METRICS2\nthree.bmp\n4\nAB\nthree.bmp\n4\nXYZ\n");
    const EngineUsage before = Usage();
    Font2D* font = Font2DRead("short");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->glyphs[uint8_t{'A'}].raster, TextureRaster(font, "a"));
    EXPECT_EQ(font->glyphs[uint8_t{'B'}].raster, TextureRaster(font, "a"));
    EXPECT_NE(font->glyphs[uint8_t{'B'}].raster, nullptr);
    // The newline is in the list because it is the next byte of the file when the third cell asks
    // for a character: it must end the line and not become a glyph. X, Y and Z show that reading
    // stopped there.
    for (char code : {'\n', 'X', 'Y', 'Z'})
        ExpectUndefined(font, code);
    EXPECT_EQ(TextureDictionaryFindTexture(font->dictionary, "b"), nullptr);
    // The height from the first image, 16 - 2, is kept although its character line ran short.
    EXPECT_EQ(font->glyphHeight, 14.0f);
    Font2DDestroy(font);
    EXPECT_EQ(Usage(), before);

    // The file ending inside the character line is the same.
    WriteText("ended.metrics", "METRICS2\nthree.bmp\n4\nAB");
    Font2D* ended = Font2DRead("ended");
    ASSERT_NE(ended, nullptr);
    EXPECT_NE(ended->glyphs[uint8_t{'B'}].raster, nullptr);
    Font2DDestroy(ended);
}

// The cell height is the distance from the marker at (0, 0) to the next one in column 0. Unlike a
// short character line, a fault in that height or in an image gives up the whole font, including
// textures already made.
TEST_F(FontReadTest, Metrics2WithoutACellHeightOrAnImageGivesNull) {
    // No second marker in column 0: the cell rows could not advance.
    WriteBmp("flat.bmp", 32, 32, Markers({{0, 0}, {10, 0}, {11, 0}}));
    WriteText("flat.metrics", "METRICS2\nflat.bmp\n4\nA\n");
    EXPECT_FALSE(ReadsAndLeavesNothing("flat"));
    // A cell height of 2 leaves no glyph height.
    WriteBmp("thin.bmp", 32, 32, Markers({{0, 0}, {10, 0}, {11, 0}, {0, 2}}));
    WriteText("thin.metrics", "METRICS2\nthin.bmp\n4\nA\n");
    EXPECT_FALSE(ReadsAndLeavesNothing("thin"));
    WriteText("missing.metrics", "METRICS2\nmissing.bmp\n4\nA\n");
    EXPECT_FALSE(ReadsAndLeavesNothing("missing"));
    // The first image can be read, the second not: nothing of the first stays.
    WriteBmp("cells.bmp", 32, 32, Markers(kOneCell));
    WriteText("second.metrics", "METRICS2\ncells.bmp\n4\nA\nmissing.bmp\n4\nB\n");
    EXPECT_FALSE(ReadsAndLeavesNothing("second"));
    // A mask that makes the device choose another size fails too.
    WriteBmp("odd.bmp", 30, 32, Markers(kOneCell));
    WriteText("odd.metrics", "METRICS2\nodd.bmp modd.bmp\n4\nA\n");
    EXPECT_TRUE(ReadsAndLeavesNothing("odd"));
    RecordingDeviceCaps()->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_POW2;
    EXPECT_FALSE(ReadsAndLeavesNothing("odd"));
}

// The image has the layout of kOneCell, with index 1 for markers and 0 elsewhere, so the results
// must equal those of the 24-bit image: 6 / 14 wide and 14 high. Both depths are tried because
// 4-bit pixels are packed two to a byte.
TEST_F(FontReadTest, Metrics2PalettisedImagesCompareTheirIndices) {
    for (int32_t bits : {4, 8}) {
        const std::string name = "indexed" + std::to_string(bits);
        const auto marker = [](int32_t x, int32_t y) {
            for (const XY& m : kOneCell) {
                if (m.x == x && m.y == y)
                    return uint8_t{1};
            }
            return uint8_t{0};
        };
        WriteFileBytes(Path(name + ".bmp"),
                       PalettisedBmpBytes(32, 32, bits, {kBlack, kMarker}, marker));
        WriteText(name + ".metrics", "METRICS2\n" + name + ".bmp\n4\nA\n");
        Font2D* font = Font2DRead(name.c_str());
        ASSERT_NE(font, nullptr) << bits;
        EXPECT_FLOAT_EQ(font->glyphs[uint8_t{'A'}].width, 6.0f / 14.0f) << bits;
        EXPECT_EQ(font->glyphs[uint8_t{'A'}].raster, TextureRaster(font, "a")) << bits;
        EXPECT_EQ(font->glyphHeight, 14.0f) << bits;
        Font2DDestroy(font);
    }
}

// A trailing moveto gives the glyph its width and is then removed. If it stayed, the outline would
// have a second sub-path with a single node.
TEST_F(FontReadTest, Metrics3OutlinesDropTheAdvanceMoveAndKeepItsX) {
    WriteText("three.metrics", kMetrics3);
    Font2D* font = Font2DRead("three");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->type, Font2DTypeOutline);
    EXPECT_EQ(font->glyphHeight, 1.0f);
    // Outline fonts have no textures, so no dictionary is made for them.
    EXPECT_EQ(font->dictionary, nullptr);

    const Glyph2D& a = font->glyphs[uint8_t{'A'}];
    EXPECT_FLOAT_EQ(a.width, 0.6f);
    EXPECT_EQ(a.raster, nullptr);
    ASSERT_NE(a.outline, nullptr);
    EXPECT_EQ(a.outline->next, nullptr);  // the lone move to (0.6, 0) is gone
    EXPECT_EQ(a.outline->closed, 1);
    // Three points are written but four are expected: closing the path adds the starting point
    // again at the end.
    EXPECT_EQ(Points(a.outline), (std::vector<std::pair<float, float>>{
                                     {0.0f, 0.0f}, {0.5f, 0.0f}, {0.25f, 0.75f}, {0.0f, 0.0f}}));

    // A curve's width is its end point's x.
    const Glyph2D& b = font->glyphs[uint8_t{'B'}];
    EXPECT_FLOAT_EQ(b.width, 0.5f);
    ASSERT_NE(b.outline, nullptr);
    EXPECT_EQ(b.outline->closed, 0);
    EXPECT_EQ(b.outline->flat, 0);
    const PathNode2D* nodes = Path2DGetNodes(b.outline);
    // One moveto and one curveto give four nodes: the start, two control points and the end. The
    // width is taken from the last of them, at x = 0.5.
    ASSERT_EQ(Path2DGetNodeCount(b.outline), 4);
    EXPECT_EQ(nodes[0].type, PathNodeMoveTo);
    EXPECT_EQ(nodes[3].type, PathNodeCurvePoint);
    EXPECT_FLOAT_EQ(nodes[3].x, 0.5f);
    ExpectUndefined(font, 'C');
    Font2DDestroy(font);
}

TEST_F(FontReadTest, Metrics3RepeatedAndHighCharactersAndUnknownFirstLines) {
    // In the third glyph the quote after \xE9 also ends the hexadecimal escape. Its drawn line
    // stays at x = 0, so the width of 0.3 can only come from the trailing moveto.
    WriteText("repeat.metrics",
              "METRICS3\nx\n'A'\nbegin\nmoveto 0 0\nlineto 1 0\nend\n"
              "'A'\nbegin\nmoveto 0 0\nlineto 2 0\nend\n"
              "'\xE9'\nbegin\nmoveto 0 0\nlineto 0 1\nmoveto 0.3 0\nend\n");
    const EngineUsage before = Usage();
    Font2D* font = Font2DRead("repeat");
    ASSERT_NE(font, nullptr);
    // The second definition replaced the first (whose outline went).
    EXPECT_EQ(font->glyphs[uint8_t{'A'}].width, 2.0f);
    ASSERT_NE(font->glyphs[uint8_t{'A'}].outline, nullptr);
    EXPECT_EQ(Points(font->glyphs[uint8_t{'A'}].outline).back(),
              (std::pair<float, float>{2.0f, 0.0f}));
    // Characters above 127 index by their unsigned byte.
    EXPECT_FLOAT_EQ(font->glyphs[0xE9].width, 0.3f);
    EXPECT_NE(font->glyphs[0xE9].outline, nullptr);
    Font2DDestroy(font);
    // If the outline of the first definition of A were not freed when the second replaced it, its
    // blocks would show here.
    EXPECT_EQ(Usage(), before);

    // An unknown first line, an empty file, a layout word with nothing after it and an empty font
    // name all give a valid outline font with no glyphs, not null. In the first and last texts the
    // glyph A is well formed and must still be ignored.
    for (const char* text :
         {"METRICS4\n'A'\nbegin\nmoveto 0 0\nlineto 1 0\nend\n", "", "METRICS3", "METRICS3\n",
          "METRICS3\n\n'A'\nbegin\nmoveto 0 0\nlineto 1 0\nend\n"}) {
        WriteText("other.metrics", text);
        Font2D* other = Font2DRead("other");
        ASSERT_NE(other, nullptr) << text;
        EXPECT_EQ(other->type, Font2DTypeOutline) << text;
        EXPECT_EQ(other->glyphHeight, 1.0f) << text;
        EXPECT_EQ(other->dictionary, nullptr) << text;
        // ASSERT and not EXPECT, so that one failure does not repeat itself for all the codes of
        // the table.
        for (int32_t code = 0; code < Font2DGlyphCount; ++code) {
            ASSERT_EQ(other->glyphs[code].outline, nullptr) << text;
            ASSERT_EQ(other->glyphs[code].width, 0.0f) << text;
        }
        Font2DDestroy(other);
    }
}

// A path command with a coordinate that is not a finite number ("%f" takes "nan", "inf"
// and 1e39 alike) defines nothing, as a line that does not scan: the glyph is what the
// file's other lines make of it.
TEST_F(FontReadTest, Metrics3PathCommandsWithACoordinateThatIsNoNumberDefineNothing) {
    // Each coordinate of each command is damaged in turn: 2 + 2 + 6 = 10 places with four values
    // each. The remaining coordinates are a valid 0.5, so only the damaged one can be the reason
    // for dropping the line. 1e39 is an ordinary decimal number but is beyond the range of a
    // float.
    const struct {
        const char* command;
        int coordinates;
    } commands[] = {{"moveto", 2}, {"lineto", 2}, {"curveto", 6}};
    for (const auto& command : commands) {
        for (int damaged = 0; damaged < command.coordinates; ++damaged) {
            for (const char* value : {"nan", "inf", "-inf", "1e39"}) {
                std::string line = command.command;
                for (int i = 0; i < command.coordinates; ++i)
                    line += i == damaged ? std::string(" ") + value : std::string(" 0.5");
                SCOPED_TRACE(line);
                WriteText("damaged.metrics",
                          "METRICS3\nx\n'A'\nbegin\nmoveto 0 0\n" + line + "\nlineto 1 1\nend\n");
                const EngineUsage before = Usage();
                Font2D* font = Font2DRead("damaged");
                ASSERT_NE(font, nullptr);
                const Glyph2D& glyph = font->glyphs[uint8_t{'A'}];
                EXPECT_EQ(glyph.width, 1.0f);
                ASSERT_NE(glyph.outline, nullptr);
                // An accepted moveto would have started a second sub-path, and an accepted lineto
                // or curveto would have added nodes between the two expected points.
                EXPECT_EQ(glyph.outline->next, nullptr);
                EXPECT_EQ(Points(glyph.outline),
                          (std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {1.0f, 1.0f}}));
                Font2DDestroy(font);
                EXPECT_EQ(Usage(), before);
            }
        }
    }
}

TEST_F(FontReadTest, MissingFilesAndNamesGiveNull) {
    EXPECT_EQ(Font2DRead(nullptr), nullptr);
    EXPECT_FALSE(ReadsAndLeavesNothing("absent"));
    // Destroying null is allowed and answers 0. The loop over failing allocations below relies on
    // this, for it destroys whatever the read returned.
    EXPECT_EQ(Font2DDestroy(nullptr), 0);
}

// The default folder "fonts\" reaches "Fonts/" through the path policy.
TEST_F(FontReadTest, TheDefaultFolderIsFontsBackslashMatchedWithoutRegardToCase) {
    std::filesystem::create_directory(Path("Fonts"));
    WriteText("Fonts/Probe.metrics", kMetrics3);
    ASSERT_NE(Font2DSetPath("fonts\\"), nullptr);
    const std::filesystem::path previous = std::filesystem::current_path();
    // The folder is relative, so the working directory has to be the scratch folder during the
    // read. It is put back before the ASSERT, because a failed ASSERT leaves the function at once
    // and the directory is shared by the whole process.
    std::filesystem::current_path(folder);
    Font2D* font = Font2DRead("probe");
    std::filesystem::current_path(previous);
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->glyphs[uint8_t{'A'}].width, 0.6f);
    Font2DDestroy(font);
}

TEST_F(FontReadTest, TheFolderAndTheFileNameMustFitTheirBuffers) {
    WriteText("three.metrics", kMetrics3);
    const std::string good = folder + "/";
    // 128 bytes and more are refused and change nothing.
    EXPECT_EQ(Font2DSetPath(std::string(Font2DPathCapacity, 'x').c_str()), nullptr);
    EXPECT_EQ(Font2DSetPath(nullptr), nullptr);
    EXPECT_TRUE(ReadsAndLeavesNothing("three"));
    const std::string longest(Font2DPathCapacity - 1, 'x');
    // Both sides are char pointers, so this compares addresses: the setter hands back the very
    // pointer it was given.
    EXPECT_EQ(Font2DSetPath(longest.c_str()), longest.c_str());
    // With the folder filling the whole buffer there is no room left for any name. The good folder
    // has to be set again before the next part.
    EXPECT_FALSE(ReadsAndLeavesNothing("three"));
    ASSERT_NE(Font2DSetPath(good.c_str()), nullptr);

    // folder + name + ".metrics" in 127 bytes reads; one byte more does not.
    const size_t room = Font2DPathCapacity - 1 - good.size() - std::strlen(".metrics");
    const std::string fits(room, 'n');
    const std::string tooLong(room + 1, 'n');
    // Both files exist with the same valid content, so the null for the longer name comes from its
    // length and not from a missing file.
    WriteText(fits + ".metrics", kMetrics3);
    WriteText(tooLong + ".metrics", kMetrics3);
    EXPECT_TRUE(ReadsAndLeavesNothing(fits));
    EXPECT_FALSE(ReadsAndLeavesNothing(tooLong));
}

TEST_F(FontReadTest, LinesAreReadSeventyNineCharactersAtATime) {
    // The 79 x's are one line and "end" the next: glyph A ends there.
    const std::string text = "METRICS3\nsplit\n'A'\nbegin\nmoveto 0 0\nlineto 0.5 0\n" +
                             std::string(79, 'x') + "end\n'B'\nbegin\nmoveto 0.25 0\nend\n";
    WriteText("split.metrics", text);
    Font2D* font = Font2DRead("split");
    ASSERT_NE(font, nullptr);
    EXPECT_FLOAT_EQ(font->glyphs[uint8_t{'A'}].width, 0.5f);
    EXPECT_NE(font->glyphs[uint8_t{'A'}].outline, nullptr);
    EXPECT_FLOAT_EQ(font->glyphs[uint8_t{'B'}].width, 0.25f);
    Font2DDestroy(font);

    // A first line of 79 characters and more is cut, and matches no layout.
    WriteText("longfirst.metrics", "METRICS3" + std::string(80, ' ') + "\nname\n'A'\nbegin\nend\n");
    Font2D* longFirst = Font2DRead("longfirst");
    ASSERT_NE(longFirst, nullptr);
    EXPECT_EQ(longFirst->glyphs[uint8_t{'A'}].outline, nullptr);
    Font2DDestroy(longFirst);
}

// Each hostile file gives null or a font (as noted) and leaves nothing behind.
TEST_F(FontReadTest, HostileFilesGiveNullOrAFontAndLeaveNothing) {
    WriteBmp("font1.bmp", 64, 64, [](int32_t, int32_t) { return kGrey; });
    WriteBmp("cells.bmp", 32, 32, Markers(kOneCell));
    const std::string longName(100, 'f');
    // The seed is fixed and the sequence of std::mt19937 is laid down by the standard, so the
    // garbage is the same in every run and the expected results below can be exact. The first byte
    // is then set because an empty name line after METRICS1 would give a font and not null.
    std::mt19937 random(52);
    std::string garbage;
    for (int i = 0; i < 400; ++i)
        garbage.push_back(static_cast<char>(random() & 0xFF));
    garbage[0] = 'g';  // a name line, not an empty one
    struct Case {
        const char* what;
        std::string text;
        bool font;
    };
    // The flag separates lines that are merely skipped or misread, which still give a font, from
    // an image that cannot be read, which gives null. In the case beyond 32 bits, 4294967328 is
    // 2^32 + 32; only the outcome is checked, not the glyph's numbers. 1e40 is likewise beyond a
    // float.
    const std::vector<Case> cases{
        {"CR LF lines", "METRICS1\r\nfont1.bmp\r\n8\r\n65 0 0 16 32\r\n", true},
        {"an image name of 100 characters (cut at 79)",
         "METRICS1\n" + longName + ".bmp\n8\n65 0 0 16 32\n", false},
        {"a glyph line of 120 characters",
         "METRICS1\nfont1.bmp\n8\n65 0 0 16 " + std::string(100, '3') + "2\n", true},
        {"numbers beyond 32 bits", "METRICS1\nfont1.bmp\n99999999999\n65 0 0 16 4294967328\n",
         true},
        {"a truncated glyph line", "METRICS1\nfont1.bmp\n8\n65 0 0", true},
        {"a truncated outline", "METRICS3\nx\n'A'\nbegin\nmoveto 0.5", true},
        {"an unfinished glyph", "METRICS3\nx\n'A'\nbegin\nmoveto 0 0\nlineto 1 1\nend", true},
        {"begin twice", "METRICS3\nx\n'A'\nbegin\nmoveto 0 0\nbegin\nlineto 1 1\nend\n", true},
        {"end without begin", "METRICS3\nx\n'A'\nmoveto 1 1\nend\n", true},
        {"numbers that are not",
         "METRICS3\nx\n'A'\nbegin\nmoveto nan inf\nlineto 1e40 -1e40\n"
         "curveto nan nan nan nan nan nan\nclosepath\nend\n",
         true},
        // The character after the cell's is taken as the line's end; the rest of the Q's
        // are the next image's name.
        {"a cell list on one long line", "METRICS2\ncells.bmp\n4\n" + std::string(200, 'Q') + "\n",
         false},
        {"garbage after METRICS1", "METRICS1\n" + garbage, false},
        {"garbage after METRICS2", "METRICS2\n" + garbage, false},
        {"garbage after METRICS3", "METRICS3\n" + garbage, true},
        {"garbage", garbage, true},
    };
    for (const Case& c : cases) {
        WriteText("hostile.metrics", c.text);
        EXPECT_EQ(ReadsAndLeavesNothing("hostile"), c.font) << c.what;
    }
}

// The CR must not end up in the image name, or the image would not be found, nor spoil the layout
// word. The LF font serves as the reference, so no numbers are repeated here.
TEST_F(FontReadTest, CrLfFilesReadAsTheirLfForms) {
    WriteBmp("font1.bmp", 256, 256, [](int32_t, int32_t) { return kGrey; });
    std::string crlf;
    for (char c : kMetrics1) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    WriteText("lf.metrics", kMetrics1);
    WriteText("crlf.metrics", crlf);
    Font2D* lf = Font2DRead("lf");
    Font2D* fromCrLf = Font2DRead("crlf");
    ASSERT_NE(lf, nullptr);
    ASSERT_NE(fromCrLf, nullptr);
    EXPECT_EQ(fromCrLf->type, Font2DTypeBitmap);
    EXPECT_EQ(fromCrLf->glyphHeight, lf->glyphHeight);
    EXPECT_EQ(fromCrLf->baselineRatio, lf->baselineRatio);
    for (int32_t code = 0; code < Font2DGlyphCount; ++code) {
        EXPECT_EQ(fromCrLf->glyphs[code].width, lf->glyphs[code].width) << code;
        EXPECT_EQ(fromCrLf->glyphs[code].uRight, lf->glyphs[code].uRight) << code;
        // Each font has its own raster, so only their presence can be compared, not the pointers.
        EXPECT_EQ(fromCrLf->glyphs[code].raster != nullptr, lf->glyphs[code].raster != nullptr);
    }
    Font2DDestroy(lf);
    Font2DDestroy(fromCrLf);
}

// Every prefix of each layout's file: null or a font, nothing left behind.
TEST_F(FontReadTest, EveryPrefixOfEachFixtureGivesNullOrAFontAndLeavesNothing) {
    const std::vector<std::string> fixtures = WriteEveryLayout();
    for (const std::string& fixture : fixtures) {
        int32_t fonts = 0;
        // The bounds include both the empty file and the full length. Cutting at every byte
        // reaches the inside of each name, number and command.
        for (size_t length = 0; length <= fixture.size(); ++length) {
            WriteText("prefix.metrics", fixture.substr(0, length));
            if (ReadsAndLeavesNothing("prefix"))
                ++fonts;
        }
        // Prefixes too short to name the layout give outline fonts without glyphs; only
        // those cut inside an image name give null.
        EXPECT_GT(fonts, 0) << fixture;
        WriteText("whole.metrics", fixture);
        // Read once more by itself, because the count above is already satisfied by the short
        // prefixes and would not notice that the complete file fails.
        EXPECT_TRUE(ReadsAndLeavesNothing("whole")) << fixture;
    }
}

TEST_F(FontReadTest, ClosingTheToolkitDestroysTheFontsStillAlive) {
    WriteBmp("cells.bmp", 32, 32, Markers(kOneCell));
    WriteText("two.metrics", "METRICS2\ncells.bmp\n4\nA\n");
    WriteText("three.metrics", kMetrics3);
    const int32_t surfaces = RecordingDeviceRasterSurfaceCount();
    // The fonts are deliberately not kept or destroyed: the toolkit has to know of them itself.
    // Only the bitmap font adds a surface, since the outline font has no raster, hence surfaces +
    // 1 for two fonts.
    ASSERT_NE(Font2DRead("two"), nullptr);
    ASSERT_NE(Font2DRead("three"), nullptr);
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces + 1);
    Toolkit2DClose();
    EXPECT_EQ(RecordingDeviceRasterSurfaceCount(), surfaces);
    // Opened again with the fixture's camera, so that the test leaves the toolkit open as it found
    // it.
    Toolkit2DOpen(camera);
}

// Every engine allocation of a read failing in turn: null or a font, nothing left behind.
TEST_F(FontReadTest, AnyFailingAllocationGivesNullOrAFontAndLeavesNothing) {
    const std::vector<std::string> fixtures = WriteEveryLayout();
    CountingMemory* memory = CountingMemoryGet();
    for (const std::string& fixture : fixtures) {
        WriteText("failing.metrics", fixture);
        bool allSucceeded = false;
        // k is the number of allocations let through before one fails, starting with none. A read
        // that needs n allocations is seen as whole at k = n + 1, which ends the loop. The bound
        // of 10000 stops a read that never gets that far, and the check after the loop then
        // reports it.
        for (int64_t k = 0; !allSucceeded && k < 10000; ++k) {
            const EngineUsage before = Usage();
            const int64_t start = memory->allocations;
            // The counter runs on over the whole test, so the limit is set relative to its present
            // value.
            memory->failAfter = start + k;
            Font2D* font = Font2DRead("failing");
            // Fewer than k allocations: the limit was never reached, the read was whole.
            allSucceeded = memory->allocations - start < k;
            EXPECT_TRUE(font != nullptr || !allSucceeded) << fixture.substr(0, 8);
            // The limit is lifted before anything else runs, so that the clean-up and the next
            // round's file and usage checks are not hit by the failure meant for the read.
            memory->failAfter = -1;
            TakeError();
            Font2DDestroy(font);
            // ASSERT stops at the first leak, because the usage is taken afresh each round and
            // later rounds would no longer show which allocation caused it.
            ASSERT_EQ(Usage(), before) << fixture.substr(0, 8) << " failing allocation " << k;
        }
        EXPECT_TRUE(allSucceeded) << fixture.substr(0, 8);
    }
}

}  // namespace
