// The debug character set: the glyph raster and the print.
#include "engine/toolkit2d/charset.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/cameras.h"
#include "engine/core/device.h"
#include "engine/core/errors.h"
#include "engine/core/images.h"
#include "engine/core/memory_functions.h"
#include "engine/core/rasters.h"
#include "engine/core/string_helpers.h"

namespace {

constexpr uint8_t kBackgroundIndex = 0;
constexpr uint8_t kForegroundIndex = 1;

// What a print hands the device for each character: one quad of four vertices and two
// triangles of six indices.
constexpr size_t kVerticesPerQuad = 4;
constexpr size_t kIndicesPerQuad = 6;
constexpr size_t kBytesPerCharacter =
    kVerticesPerQuad * sizeof(Immediate2DVertex) + kIndicesPerQuad * sizeof(uint16_t);

// Screen vertices at the front of the depth range, unlit, and without fog (the specular
// alpha carries the fog factor, 255 = none), because the overlay renders with fog on.
constexpr float kScreenDepth = 1.0f;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr uint32_t kNoFog = 0xFF000000u;

void RaiseInvalidArgument() {
    ErrorRaise(ErrorPluginCharset, ErrorMakeCode(ErrorInvalidArgument));
}

// Draws every glyph into a palettised image in the two colours and gives it to the
// raster. Null when the image cannot be made.
Raster* DrawGlyphs(Raster* charset, const RGBA* foreground, const RGBA* background) {
    Image* image = ImageCreate(CharsetRasterSide, CharsetRasterSide, 8);
    if (image == nullptr)
        return nullptr;
    // The new pixel block is zero-filled: every pixel outside the glyphs, the unused
    // cells included, shows the background.
    if (ImageAllocatePixels(image) == nullptr) {
        ImageDestroy(image);
        return nullptr;
    }
    uint8_t* palette = ImageGetPalette(image);
    std::memcpy(palette + 4 * kBackgroundIndex, background, sizeof(RGBA));
    std::memcpy(palette + 4 * kForegroundIndex, foreground, sizeof(RGBA));

    uint8_t* pixels = ImageGetPixels(image);
    const size_t stride = static_cast<size_t>(ImageGetStride(image));
    for (int32_t glyph = 0; glyph < CharsetGlyphCount; ++glyph) {
        const size_t left = static_cast<size_t>(CharsetGlyphWidth * (glyph % CharsetGlyphsPerRow));
        const size_t top = static_cast<size_t>(CharsetGlyphHeight * (glyph / CharsetGlyphsPerRow));
        const uint8_t* rows = &CharsetGlyphBitmap[static_cast<size_t>(glyph * CharsetGlyphHeight)];
        for (int32_t row = 0; row < CharsetGlyphHeight; ++row) {
            uint8_t* out = pixels + (top + static_cast<size_t>(row)) * stride + left;
            for (int32_t bit = 0; bit < CharsetGlyphWidth; ++bit)
                out[bit] = (rows[row] >> bit) & 1 ? kForegroundIndex : kBackgroundIndex;
        }
    }
    RasterSetImage(charset, image);
    ImageDestroy(image);
    return charset;
}

// The render states a print sets; the z states are read first and put back after.
struct PrintState {
    uint32_t state;
    uintptr_t value;
};

// One character's quad in pixels and in texels of the glyph raster.
struct GlyphQuad {
    int64_t left, top, right, bottom;
    int64_t u0, v0, u1, v1;
};

// Cuts a quad that crosses an edge of a width x height frame buffer, moving the texel
// bounds with it so that the glyph is cut, not squeezed.
void ClipQuad(GlyphQuad* quad, int64_t width, int64_t height) {
    if (quad->top < 0) {
        quad->v0 -= quad->top;
        quad->top = 0;
    }
    if (quad->bottom > height - 1) {
        quad->v1 = (height - 1 - quad->top) + quad->v0;
        quad->bottom = height - 1;
    }
    if (quad->left < 0) {
        quad->u0 -= quad->left;
        quad->left = 0;
    }
    if (quad->right > width - 1) {
        quad->u1 = (width - 1 - quad->left) + quad->u0;
        quad->right = width - 1;
    }
}

// Writes quad number q: top-left, bottom-left, bottom-right, top-right, positions on
// pixel centres (+0.5), and its two triangles.
void WriteQuad(const GlyphQuad& quad, size_t q, Immediate2DVertex* vertices, uint16_t* indices) {
    constexpr float kTexel = 1.0f / static_cast<float>(CharsetRasterSide);
    const float x0 = static_cast<float>(quad.left) + 0.5f;
    const float x1 = static_cast<float>(quad.right) + 0.5f;
    const float y0 = static_cast<float>(quad.top) + 0.5f;
    const float y1 = static_cast<float>(quad.bottom) + 0.5f;
    const float u0 = static_cast<float>(quad.u0) * kTexel;
    const float u1 = static_cast<float>(quad.u1) * kTexel;
    const float v0 = static_cast<float>(quad.v0) * kTexel;
    const float v1 = static_cast<float>(quad.v1) * kTexel;
    const float corners[kVerticesPerQuad][4] = {
        {x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}, {x1, y0, u1, v0}};
    Immediate2DVertex* out = vertices + kVerticesPerQuad * q;
    for (size_t i = 0; i < kVerticesPerQuad; ++i) {
        out[i] = Immediate2DVertex{corners[i][0], corners[i][1], kScreenDepth,  1.0f,
                                   kOpaqueWhite,  kNoFog,        corners[i][2], corners[i][3]};
    }
    // 16-bit indices suffice: only characters that touch the frame buffer make quads, at
    // most one per 8 pixels of its width, so 4q stays far below 65536.
    const auto first = static_cast<uint16_t>(kVerticesPerQuad * q);
    const uint16_t corner[kIndicesPerQuad] = {0, 1, 2, 0, 2, 3};
    for (size_t i = 0; i < kIndicesPerQuad; ++i)
        indices[kIndicesPerQuad * q + i] = static_cast<uint16_t>(first + corner[i]);
}

}  // namespace

Raster* CharsetCreate(const RGBA* foreground, const RGBA* background) {
    if (foreground == nullptr || background == nullptr) {
        RaiseInvalidArgument();
        return nullptr;
    }
    Raster* charset = RasterCreate(CharsetRasterSide, CharsetRasterSide, 0, RasterTypeTexture);
    if (charset == nullptr)
        return nullptr;
    if (DrawGlyphs(charset, foreground, background) == nullptr) {
        RasterDestroy(charset);
        return nullptr;
    }
    return charset;
}

Raster* CharsetSetColors(Raster* charset, const RGBA* foreground, const RGBA* background) {
    if (charset == nullptr || foreground == nullptr || background == nullptr) {
        RaiseInvalidArgument();
        return nullptr;
    }
    return DrawGlyphs(charset, foreground, background);
}

int32_t CharsetPrint(Raster* charset, const char* text, int32_t x, int32_t y) {
    if (charset == nullptr || text == nullptr) {
        RaiseInvalidArgument();
        return 0;
    }
    const size_t length = EngineGetStringFunctions()->length(text);
    if (length == 0)
        return 0;
    Camera* camera = CameraGetCurrent();
    if (camera == nullptr)
        return 0;
    Raster* frameBuffer = CameraGetFrameBuffer(camera);
    if (frameBuffer == nullptr)
        return 0;
    const int64_t width = RasterGetWidth(frameBuffer);
    const int64_t height = RasterGetHeight(frameBuffer);

    auto* vertices = static_cast<Immediate2DVertex*>(
        MemoryAllocate(kVerticesPerQuad * length * sizeof(Immediate2DVertex)));
    auto* indices =
        static_cast<uint16_t*>(MemoryAllocate(kIndicesPerQuad * length * sizeof(uint16_t)));
    if (vertices == nullptr || indices == nullptr) {
        if (vertices != nullptr)
            MemoryFree(vertices);
        if (indices != nullptr)
            MemoryFree(indices);
        ErrorRaise(ErrorPluginCharset,
                   ErrorMakeCode(ErrorOutOfMemory, kBytesPerCharacter * length));
        return 0;
    }

    // The z states come back afterwards; a state the device cannot read is left alone.
    PrintState zStates[] = {{RenderStateZTest, 0}, {RenderStateZWrite, 0}};
    bool zStateRead[2];
    for (size_t i = 0; i < 2; ++i)
        zStateRead[i] = RenderStateGet(zStates[i].state, &zStates[i].value) != 0;
    const PrintState printStates[] = {
        {RenderStateZTest, 0},
        {RenderStateZWrite, 0},
        {RenderStateTextureFilter, 1},  // nearest
        {RenderStateTextureRaster, reinterpret_cast<uintptr_t>(charset)},
        {RenderStateSrcBlend, BlendSrcAlpha},
        {RenderStateDestBlend, BlendInvSrcAlpha},
    };
    for (const PrintState& set : printStates)
        RenderStateSet(set.state, set.value);

    size_t quads = 0;
    for (size_t i = 0; i < length; ++i) {
        GlyphQuad quad;
        quad.left = x + static_cast<int64_t>(CharsetGlyphWidth * i);
        quad.right = quad.left + CharsetGlyphWidth;
        quad.top = y;
        quad.bottom = quad.top + CharsetGlyphHeight;
        if (!(quad.top < height && quad.bottom > 0 && quad.left < width && quad.right > 0))
            continue;
        // Codes read as signed bytes; division and remainder truncate towards zero.
        const int32_t glyph = static_cast<signed char>(text[i]) - CharsetFirstCode;
        quad.u0 = CharsetGlyphWidth * (glyph % CharsetGlyphsPerRow);
        quad.v0 = CharsetGlyphHeight * (glyph / CharsetGlyphsPerRow);
        quad.u1 = quad.u0 + CharsetGlyphWidth;
        quad.v1 = quad.v0 + CharsetGlyphHeight;
        ClipQuad(&quad, width, height);
        WriteQuad(quad, quads, vertices, indices);
        ++quads;
    }
    if (quads > 0) {
        Immediate2DRenderIndexedPrimitive(PrimitiveTypeTriList, vertices,
                                          static_cast<int32_t>(kVerticesPerQuad * quads), indices,
                                          static_cast<int32_t>(kIndicesPerQuad * quads));
    }

    for (size_t i = 0; i < 2; ++i) {
        if (zStateRead[i])
            RenderStateSet(zStates[i].state, zStates[i].value);
    }
    MemoryFree(vertices);
    MemoryFree(indices);
    return 0;
}

int32_t CharsetDestroy(Raster* charset) {
    if (charset == nullptr) {
        RaiseInvalidArgument();
        return 0;
    }
    RasterDestroy(charset);
    return 1;
}

Raster* CharsetGetDesc(Raster* charset, CharsetDesc* out) {
    if (charset == nullptr || out == nullptr) {
        RaiseInvalidArgument();
        return nullptr;
    }
    *out = CharsetDesc{CharsetGlyphWidth, CharsetGlyphHeight, CharsetGlyphCount,
                       CharsetGlyphsPerRow, CharsetGlyphRows};
    return charset;
}
