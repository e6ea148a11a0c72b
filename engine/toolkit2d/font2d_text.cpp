// Text: strings of bitmap glyphs as batched textured quads, strings of outline glyphs as
// strokes, word-wrapped text in a box, and measures.
#include <cmath>
#include <cstdint>

#include "engine/core/device.h"
#include "engine/core/pipelines.h"
#include "engine/toolkit2d/brush2d.h"
#include "engine/toolkit2d/font2d.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"
#include "platform/base/finite_reals.h"

namespace {

enum TextAlignment : int32_t {
    kAlignCentre = 1,
    kAlignRight = 2,
};

const Glyph2D& GlyphOf(const Font2D* font, char c) {
    return font->glyphs[static_cast<uint8_t>(c)];
}

float AdvanceOf(const Font2D* font, char c) {
    return GlyphOf(font, c).width + font->spacing;
}

// The quads written into the brush's vertex cache since the last draw.
struct QuadBatch {
    Brush2D* brush;
    const Matrix* device;
    int32_t quads;

    // A failed transform skips the batch.
    void Draw() {
        if (quads == 0)
            return;
        if (Immediate3DTransform(brush->vertexCache, 4 * quads, device, Immediate3DTexCoords) !=
            nullptr) {
            Immediate3DRenderIndexedPrimitive(PrimitiveTypeTriList, Font2DQuadIndices, 6 * quads);
            Immediate3DEnd();
        }
        quads = 0;
    }
};

// One corner of a glyph cell: top corners at y = 1 with the top colours, bottom ones at
// y = 0 with the bottom colours; s runs along the whole string. Constant colours are
// already in the cache, laid out top, bottom, top, bottom as the quads are.
void WriteCorner(const Brush2D* brush, Immediate3DInputVertex* vertex, float x, bool top, float z,
                 float u, float v, float s) {
    vertex->x = x;
    vertex->y = top ? 1.0f : 0.0f;
    vertex->z = z;
    Brush2DShadeEdgeVertex(brush, s, top, vertex);
    vertex->u = u;
    vertex->v = v;
}

void ShowBitmapString(const Font2D* font, const char* text, Brush2D* brush, float* advance) {
    float total = 0.0f;
    for (const char* c = text; *c != 0; ++c)
        total += AdvanceOf(font, *c);
    // Without a camera the identity device matrix would draw toolkit coordinates in world
    // space: nothing is drawn and no state set, as for fills and strokes; the text still
    // advances.
    if (!Toolkit2DIsMapped()) {
        *advance = total;
        return;
    }
    const Matrix device = *Toolkit2DGetDeviceMatrix();
    const float z = Toolkit2DGetState()->layerDepth;
    // A string of no advance takes its left colours throughout.
    float inverse = total != 0.0f ? 1.0f / total : 0.0f;
    if (!std::isfinite(inverse))
        inverse = 0.0f;

    QuadBatch batch{brush, &device, 0};
    const Raster* current = nullptr;  // a first glyph without a raster sets no texture
    float cursor = 0.0f;
    for (const char* c = text; *c != 0; ++c) {
        const Glyph2D& glyph = GlyphOf(font, *c);
        if (glyph.raster == current) {
            if (batch.quads == Font2DQuadsPerBatch)
                batch.Draw();
        } else {
            batch.Draw();
            RenderStateSet(RenderStateTextureRaster, reinterpret_cast<uintptr_t>(glyph.raster));
            current = glyph.raster;
        }
        const float right = cursor + glyph.width;
        const float sLeft = cursor * inverse;
        const float sRight = right * inverse;
        Immediate3DInputVertex* quad = &brush->vertexCache[4 * batch.quads];
        WriteCorner(brush, &quad[0], cursor, true, z, glyph.uLeft, glyph.vTop, sLeft);
        WriteCorner(brush, &quad[1], cursor, false, z, glyph.uLeft, glyph.vBottom, sLeft);
        WriteCorner(brush, &quad[2], right, true, z, glyph.uRight, glyph.vTop, sRight);
        WriteCorner(brush, &quad[3], right, false, z, glyph.uRight, glyph.vBottom, sRight);
        ++batch.quads;
        cursor = right + font->spacing;
    }
    batch.Draw();
    *advance = cursor;
}

// Strokes each glyph's outline and moves on by its advance. Glyphs with a raster (none
// in an outline font) are passed over.
void ShowOutlineString(const Font2D* font, const char* text, Brush2D* brush) {
    for (const char* c = text; *c != 0; ++c) {
        const Glyph2D& glyph = GlyphOf(font, *c);
        if (glyph.raster != nullptr)
            continue;
        if (glyph.outline != nullptr)
            Path2DStroke(glyph.outline, brush);
        Toolkit2DTranslate(font->spacing + glyph.width, 0.0f);
    }
}

}  // namespace

Font2D* Font2DShowString(Font2D* font, const char* text, float size, Vec2* position,
                         Brush2D* brush) {
    if (font == nullptr)
        return nullptr;
    // Without a slot of its own on the stack the text would change the caller's matrix.
    if (text == nullptr || Toolkit2DPushMatrix() == 0)
        return font;
    Toolkit2DTranslate(position->x, position->y);
    Toolkit2DScale(size, size);
    Toolkit2DTranslate(0.0f, -font->baselineRatio);
    if (font->type == Font2DTypeBitmap) {
        float advance = 0.0f;
        ShowBitmapString(font, text, brush, &advance);
        position->x += advance * size;
    } else {
        ShowOutlineString(font, text, brush);
    }
    Toolkit2DPopMatrix();
    return font;
}

Font2D* Font2DShowStringInBox(Font2D* font, char* text, float size, const float rect[4],
                              int32_t alignment, Brush2D* brush) {
    if (font == nullptr)
        return nullptr;
    // Lines would never move down the box.
    if (!(size > 0.0f))
        return nullptr;
    const float factor = alignment == kAlignCentre  ? 0.5f * size
                         : alignment == kAlignRight ? size
                                                    : 0.0f;
    const float maxWidth = rect[2] / size;
    float y = rect[1] + rect[3] - size;

    char* lineStart = text;
    char* breakAt = lineStart;
    float breakWidth = 0.0f;
    float width = 0.0f;
    bool previousIsSpace = false;
    for (char* c = lineStart;;) {
        if (*c == 0) {
            Vec2 position{rect[0] + (maxWidth - width) * factor, y};
            Font2DShowString(font, lineStart, size, &position, brush);
            return font;
        }
        // In a run of spaces every second one is a break candidate.
        if (*c == ' ' && !previousIsSpace) {
            breakAt = c;
            breakWidth = width;
            previousIsSpace = true;
        } else {
            previousIsSpace = false;
            if (*c == '\n') {
                breakAt = c + 1;
                breakWidth = width;
            }
        }
        width += AdvanceOf(font, *c);
        if (!(width > maxWidth) && *c != '\n') {
            ++c;
            continue;
        }
        // The line ends at the break: drawn with the text cut there, then restored.
        const char cut = *breakAt;
        *breakAt = 0;
        Vec2 position{rect[0] + (maxWidth - breakWidth) * factor, y};
        Font2DShowString(font, lineStart, size, &position, brush);
        *breakAt = cut;
        if (cut == ' ') {
            while (*breakAt == ' ')
                ++breakAt;
        }
        // A word wider than the box starts every following line again, and each of them
        // comes out empty until the box is exhausted.
        if (breakAt == lineStart)
            return nullptr;
        y -= size;
        if (y < rect[1])
            return nullptr;
        lineStart = breakAt;
        breakWidth = 0.0f;
        width = 0.0f;
        previousIsSpace = false;
        c = lineStart;
    }
}

float Font2DGetStringWidth(const Font2D* font, const char* text, float size) {
    if (font == nullptr || text == nullptr)
        return 0.0f;
    float total = 0.0f;
    for (const char* c = text; *c != 0; ++c)
        total += AdvanceOf(font, *c);
    return total * size;
}

Font2D* Font2DSetSpacing(Font2D* font, float spacing) {
    if (font == nullptr || !RealIsFinite(spacing))
        return nullptr;
    font->spacing = spacing;
    return font;
}

float Font2DGetNativeSize(const Font2D* font) {
    if (font == nullptr)
        return 0.0f;
    Vec2 xStep, yStep, origin;
    Toolkit2DGetPixelAxes(&xStep, &yStep, &origin);
    return Vec2Length(&yStep) * font->glyphHeight;
}
