// The bodies of ".metrics" files: "METRICS1" (one image, glyph rectangles in pixels),
// "METRICS2" (up to four images with marker pixels and their characters in cell order)
// and "METRICS3" (outline glyphs as path commands).
//
// Integers are scanned as 64-bit values and lines holding one beyond 32 bits are taken
// as unscannable, so that no scan stores a value its variable cannot hold. A path line
// whose coordinates are not all finite numbers ("%f" takes "nan", "inf" and 1e39 alike)
// is unscannable too: a NaN or an infinity in a file is damage, never a coordinate.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/file_functions.h"
#include "engine/core/images.h"
#include "engine/core/rasters.h"
#include "engine/core/textures.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/font2d_internal.h"
#include "engine/toolkit2d/path2d.h"
#include "platform/base/finite_reals.h"

namespace {

constexpr int32_t kMaxImages = 4;
// Pixels cut off each side of a "METRICS2" cell.
constexpr int32_t kCellMargin = 2;

bool FitsInt32(long long value) {
    return value >= std::numeric_limits<int32_t>::min() &&
           value <= std::numeric_limits<int32_t>::max();
}

// Whether a path line's scan took all of its coordinates, each a finite number.
bool ScannedCoordinates(int scanned, int wanted, const float* p) {
    return scanned == wanted && RealsAreFinite(p, static_cast<size_t>(wanted));
}

// The rest of the line as a name ("%[^\n]"); false for an empty line. A line holds at
// most FontLineCapacity - 1 characters, so the name fits.
bool ScanRestOfLine(const FontLine line, char (&name)[FontLineCapacity]) {
    return std::sscanf(line, "%[^\n]", name) == 1;
}

// A baseline line ("%d"); 0 when the line does not give one.
int32_t ScanBaseline(const FontLine line) {
    long long baseline = 0;
    if (std::sscanf(line, "%lld", &baseline) != 1 || !FitsInt32(baseline))
        return 0;
    return static_cast<int32_t>(baseline);
}

// The next line's baseline, or 0 at the end of the file.
int32_t ReadBaseline(FontFile* file) {
    FontLine line;
    return FontReadLine(file, line) ? ScanBaseline(line) : 0;
}

// An image of the font folder (which becomes the image search path and stays so).
Image* ReadFontImage(const char* name) {
    if (ImageSetPath(FontGetFolder()) == nullptr)
        return nullptr;
    return ImageRead(name);
}

// The brightness of the mask image as the image's alpha, when the mask can be read.
void ApplyMaskIfReadable(Image* image, const char* maskName) {
    Image* mask = ImageRead(maskName);
    if (mask == nullptr)
        return;
    ImageMakeMask(mask);
    ImageApplyMask(image, mask);
    ImageDestroy(mask);
}

// "m" + the image name.
bool MakeMaskName(const char* imageName, char (&maskName)[Font2DPathCapacity]) {
    const int length = std::snprintf(maskName, sizeof(maskName), "m%s", imageName);
    return length >= 0 && length < static_cast<int>(sizeof(maskName));
}

// A texture raster for the image, in the format the device chooses; null when the
// device would give it another size (a font image must already have a size the device
// takes for textures) or no raster can be made.
Raster* CreateFittingRaster(Image* image) {
    int32_t width = 0, height = 0, depth = 0;
    uint32_t format = 0;
    if (ImageFindRasterFormat(image, RasterTypeTexture, &width, &height, &depth, &format) ==
            nullptr ||
        width != ImageGetWidth(image) || height != ImageGetHeight(image)) {
        return nullptr;
    }
    return RasterCreate(width, height, depth, format);
}

// Writes the image into the raster and puts the raster into the font's dictionary as the
// texture named by the one letter. The image is destroyed either way; the raster goes
// with its texture, or is destroyed on failure.
bool AddImageTexture(Font2D* font, Raster* raster, Image* image, char letter) {
    const bool written = RasterSetImage(raster, image) != nullptr;
    ImageDestroy(image);
    Texture* texture = written ? TextureCreate(raster) : nullptr;
    if (texture == nullptr) {
        RasterDestroy(raster);
        return false;
    }
    const char name[2] = {letter, 0};
    if (TextureSetName(texture, name) == nullptr) {
        TextureDestroy(texture);
        return false;
    }
    TextureDictionaryAddTexture(font->dictionary, texture);
    return true;
}

// Starts a bitmap font: type and a dictionary of its own.
bool BeginBitmapFont(Font2D* font) {
    font->type = Font2DTypeBitmap;
    font->dictionary = TextureDictionaryCreate();
    return font->dictionary != nullptr;
}

// "METRICS2" marker pixels. Pixels compare bytewise over their bytes in the image: one
// for 4- and 8-bit images (an index), four for 32-bit ones.
struct MarkerImage {
    const uint8_t* pixels;
    size_t stride;
    size_t bytesPerPixel;
    int32_t width;
    int32_t height;

    explicit MarkerImage(const Image* image)
        : pixels(ImageGetPixels(image)),
          stride(static_cast<size_t>(ImageGetStride(image))),
          bytesPerPixel(static_cast<size_t>((ImageGetDepth(image) + 7) / 8)),
          width(ImageGetWidth(image)),
          height(ImageGetHeight(image)) {}
    // (x, y) within the image.
    bool IsMarker(int32_t x, int32_t y) const {
        return std::memcmp(pixels + static_cast<size_t>(y) * stride + x * bytesPerPixel, pixels,
                           bytesPerPixel) == 0;
    }
    // The first row r >= 1 whose pixel in column 0 is a marker, or 0 for none.
    int32_t CellHeight() const {
        if (pixels == nullptr || width < 1)
            return 0;
        for (int32_t r = 1; r < height; ++r) {
            if (IsMarker(0, r))
                return r;
        }
        return 0;
    }
};

// The glyph height of "METRICS2" cells: the cell height less one margin (widths are
// measured in it too).
float GlyphHeightOf(int32_t cellHeight) {
    return static_cast<float>(cellHeight - kCellMargin);
}

// One character of the cell list (a line read of at most one character): false when the
// line or the file ends first.
bool ReadCellCharacter(FontFile* file, uint8_t* code) {
    char buffer[2];
    char character = 0;
    if (file->files->gets(buffer, sizeof(buffer), file->handle) == nullptr ||
        std::sscanf(buffer, "%c", &character) != 1 || character == '\n') {
        return false;
    }
    *code = static_cast<uint8_t>(character);
    return true;
}

// Gives every cell of the image a glyph from the next character of the list, cell row by
// cell row: the top line of a row has a marker at the left edge of each cell and two
// adjacent markers after the last one. False when the list ended before the cells did.
bool ReadCells(Font2D* font, FontFile* file, const MarkerImage& image, int32_t cellHeight,
               Raster* raster, char letter) {
    const float width = static_cast<float>(image.width);
    const float height = static_cast<float>(image.height);
    const float glyphHeight = GlyphHeightOf(cellHeight);
    for (int64_t top = 0; top < image.height; top += cellHeight) {
        const auto y0 = static_cast<int32_t>(top);
        int32_t previous = 0;
        for (int32_t x = 1; x < image.width; ++x) {
            if (!image.IsMarker(x, y0))
                continue;
            if (x - previous == 1)
                break;
            uint8_t code = 0;
            if (!ReadCellCharacter(file, &code))
                return false;
            Glyph2D& glyph = font->glyphs[code];
            glyph.width = static_cast<float>(x - previous - 2 * kCellMargin) / glyphHeight;
            glyph.raster = raster;
            glyph.uLeft = static_cast<float>(previous + kCellMargin) / width;
            glyph.vTop = static_cast<float>(top + kCellMargin) / height;
            glyph.uRight = static_cast<float>(x - kCellMargin) / width;
            glyph.vBottom = static_cast<float>(top + cellHeight - kCellMargin) / height;
            font->textureLetters[code] = static_cast<uint8_t>(letter);
            previous = x;
        }
    }
    return true;
}

// One "METRICS2" image: its cells, its texture and the font's heights. 1 to go on with
// the next image, 0 when the character list ended early (the font is complete as it
// is), -1 on failure (the font is still the caller's to destroy).
int32_t ReadMarkedImage(Font2D* font, FontFile* file, const char* imageName, const char* maskName,
                        int32_t imageNumber) {
    Image* image = ReadFontImage(imageName);
    if (image == nullptr)
        return -1;
    const int32_t baseline = ReadBaseline(file);
    const MarkerImage markers(image);
    const int32_t cellHeight = markers.CellHeight();
    // Without a cell height the rows would never advance; a cell of 2 pixels or less
    // leaves no glyph height.
    if (cellHeight <= kCellMargin) {
        ImageDestroy(image);
        return -1;
    }
    Raster* raster = RasterCreate(markers.width, markers.height, 0, RasterTypeTexture);
    if (raster == nullptr) {
        ImageDestroy(image);
        return -1;
    }
    const char letter = static_cast<char>('a' + imageNumber);
    const bool complete = ReadCells(font, file, markers, cellHeight, raster, letter);
    if (complete) {
        uint8_t lineEnd = 0;
        ReadCellCharacter(file, &lineEnd);
    }
    if (maskName != nullptr) {
        ApplyMaskIfReadable(image, maskName);
        Raster* fitted = CreateFittingRaster(image);
        if (fitted == nullptr) {
            RasterDestroy(raster);
            ImageDestroy(image);
            return -1;
        }
        for (Glyph2D& glyph : font->glyphs) {
            if (glyph.raster == raster)
                glyph.raster = fitted;
        }
        RasterDestroy(raster);
        raster = fitted;
    }
    if (!AddImageTexture(font, raster, image, letter))
        return -1;
    font->glyphHeight = GlyphHeightOf(cellHeight);
    font->spacing = 0.0f;
    font->baselineRatio = static_cast<float>(baseline) / font->glyphHeight;
    return complete ? 1 : 0;
}

}  // namespace

Font2D* FontReadMetrics1(Font2D* font, FontFile* file) {
    if (!BeginBitmapFont(font))
        return FontFail(font);
    FontLine line;
    char imageName[FontLineCapacity];
    if (!FontReadLine(file, line) || !ScanRestOfLine(line, imageName))
        return font;
    char maskName[Font2DPathCapacity];
    if (!MakeMaskName(imageName, maskName))
        return FontFail(font);
    Image* image = ReadFontImage(imageName);
    if (image == nullptr)
        return FontFail(font);
    ApplyMaskIfReadable(image, maskName);
    const float imageWidth = static_cast<float>(ImageGetWidth(image));
    const float imageHeight = static_cast<float>(ImageGetHeight(image));
    Raster* raster = CreateFittingRaster(image);
    if (raster == nullptr) {
        ImageDestroy(image);
        return FontFail(font);
    }
    if (!AddImageTexture(font, raster, image, 'a'))
        return FontFail(font);

    const int32_t baseline = ReadBaseline(file);
    bool anyGlyph = false;
    int64_t lastHeight = 0;
    while (FontReadLine(file, line)) {
        long long v[5];
        if (std::sscanf(line, "%lli %lli %lli %lli %lli\n", &v[0], &v[1], &v[2], &v[3], &v[4]) !=
            5) {
            continue;
        }
        const auto [code, left, top, right, bottom] = v;
        // A code outside the table, or a glyph of no height (its width would be
        // infinite), defines nothing.
        if (code < 0 || code >= Font2DGlyphCount || top == bottom || !FitsInt32(left) ||
            !FitsInt32(top) || !FitsInt32(right) || !FitsInt32(bottom)) {
            continue;
        }
        Glyph2D& glyph = font->glyphs[code];
        glyph.width = static_cast<float>(right - left) / static_cast<float>(bottom - top);
        glyph.raster = raster;
        glyph.uLeft = static_cast<float>(left) / imageWidth;
        glyph.vTop = static_cast<float>(top) / imageHeight;
        glyph.uRight = static_cast<float>(right) / imageWidth;
        glyph.vBottom = static_cast<float>(bottom) / imageHeight;
        font->textureLetters[code] = 'a';
        anyGlyph = true;
        lastHeight = bottom - top;
    }
    if (anyGlyph)
        font->glyphHeight = static_cast<float>(lastHeight);
    font->baselineRatio = static_cast<float>(baseline) / font->glyphHeight;
    font->spacing = 0.0f;
    return font;
}

Font2D* FontReadMetrics2(Font2D* font, FontFile* file) {
    if (!BeginBitmapFont(font))
        return FontFail(font);
    for (int32_t n = 0; n < kMaxImages; ++n) {
        FontLine line;
        char imageName[FontLineCapacity];
        char maskName[FontLineCapacity];
        if (!FontReadLine(file, line))
            return font;
        const int names = std::sscanf(line, "%s %s\n", imageName, maskName);
        if (names != 1 && names != 2)
            return font;
        const int32_t result =
            ReadMarkedImage(font, file, imageName, names == 2 ? maskName : nullptr, n);
        if (result < 0)
            return FontFail(font);
        if (result == 0)
            return font;
    }
    return font;
}

Font2D* FontReadMetrics3(Font2D* font, FontFile* file) {
    font->type = Font2DTypeOutline;
    font->glyphHeight = 1.0f;
    font->baselineRatio = 0.0f;
    font->spacing = 0.0f;
    FontLine line;
    char fontName[FontLineCapacity];
    if (!FontReadLine(file, line) || !ScanRestOfLine(line, fontName))
        return font;

    bool hasCharacter = false;
    uint8_t code = 0;
    Path2D* path = nullptr;
    float lastX = 0.0f;  // of the glyph's last move, line or curve
    while (FontReadLine(file, line)) {
        if (!hasCharacter) {
            char character = 0;
            if (std::sscanf(line, "'%c'\n", &character) == 1) {
                hasCharacter = true;
                code = static_cast<uint8_t>(character);
                lastX = 0.0f;
            }
            continue;
        }
        if (std::strcmp(line, "begin\n") == 0) {
            Path2DDestroy(path);
            path = Path2DCreate();
            if (path == nullptr)
                return FontFail(font);
            continue;
        }
        if (std::strcmp(line, "end\n") == 0) {
            // The advance is recorded as a final lone move to, which goes with the other
            // single-node sub-paths; its x stays as the width.
            Glyph2D& glyph = font->glyphs[code];
            Path2DDestroy(glyph.outline);
            glyph.outline = Path2DRemoveSingletons(path);
            glyph.width = lastX;
            path = nullptr;
            hasCharacter = false;
            continue;
        }
        if (path == nullptr)
            continue;
        float p[6];
        if (ScannedCoordinates(std::sscanf(line, "moveto %f %f\n", &p[0], &p[1]), 2, p)) {
            Path2DMoveTo(path, p[0], p[1]);
            lastX = p[0];
        } else if (ScannedCoordinates(std::sscanf(line, "lineto %f %f\n", &p[0], &p[1]), 2, p)) {
            Path2DLineTo(path, p[0], p[1]);
            lastX = p[0];
        } else if (ScannedCoordinates(std::sscanf(line, "curveto %f %f %f %f %f %f\n", &p[0], &p[1],
                                                  &p[2], &p[3], &p[4], &p[5]),
                                      6, p)) {
            Path2DCurveTo(path, p[0], p[1], p[2], p[3], p[4], p[5]);
            lastX = p[4];
        } else if (std::strcmp(line, "closepath\n") == 0) {
            Path2DClose(path);
        }
    }
    // A glyph the file left unfinished.
    Path2DDestroy(path);
    return font;
}
