// Brushes: the module, corner colours and texture coordinates, width, and the shading
// rules that fills, strokes and text share.
#include "engine/toolkit2d/brush2d.h"

#include <cstring>

#include "engine/core/device.h"
#include "engine/core/memory.h"
#include "engine/core/textures.h"

namespace {

// Keeps a brush's corner colours and texture coordinates as edges that are cheap to evaluate, and
// turns them into vertex values. The setters store an edge's left value and its change to the
// right; when nothing changes along s, they fill the vertex cache once and clear the matching
// flag. Brush2DShadeEdgeVertex relies on that and writes just what is flagged, while
// Brush2DShadeVertex computes everything. Brushes come from one shared free list, so the module
// must be opened before the first brush is created.
FreeList* brushRecords;

constexpr int32_t kBrushesPerBlock = 20;
constexpr int32_t kBrushAlignment = 16;

constexpr RGBA kOpaqueWhite{255, 255, 255, 255};
constexpr Vec2 kOrigin{0.0f, 0.0f};

// a + s (b - a) per channel, stored as the left value and the delta.
template <int N>
void StoreEdge(float* left, float* delta, const float (&a)[N], const float (&b)[N]) {
    for (int i = 0; i < N; ++i) {
        left[i] = a[i];
        delta[i] = b[i] - a[i];
    }
}

template <int N>
bool IsZero(const float* values) {
    for (int i = 0; i < N; ++i) {
        if (values[i] != 0.0f)
            return false;
    }
    return true;
}

// The edge value at s of each channel.
template <int N>
void EdgeAt(const float* left, const float* delta, float s, float (&out)[N]) {
    for (int i = 0; i < N; ++i)
        out[i] = left[i] + s * delta[i];
}

void WriteColor(const float (&color)[4], Immediate3DInputVertex* vertex) {
    vertex->red = Brush2DColorByte(color[0]);
    vertex->green = Brush2DColorByte(color[1]);
    vertex->blue = Brush2DColorByte(color[2]);
    vertex->alpha = Brush2DColorByte(color[3]);
}

void WriteUV(const float (&uv)[2], Immediate3DInputVertex* vertex) {
    vertex->u = uv[0];
    vertex->v = uv[1];
}

// Even vertices of the cache are top (left-side) ones, odd ones bottom (right-side).
bool IsTopVertex(int32_t index) {
    return index % 2 == 0;
}

}  // namespace

uint8_t Brush2DColorByte(float value) {
    if (!(value > 0.0f))  // NaN, and everything at or below 0
        return 0;
    if (value >= 255.0f)
        return 255;
    // The bounds tests above keep this cast defined, since converting a float outside the byte
    // range is undefined behaviour; 254.9 becomes 254.
    return static_cast<uint8_t>(value);
}

int32_t Brush2DModuleOpen() {
    brushRecords = FreeListCreate(sizeof(Brush2D), kBrushesPerBlock, kBrushAlignment);
    return brushRecords != nullptr ? 1 : 0;
}

int32_t Brush2DModuleClose() {
    FreeListDispose(&brushRecords, nullptr);
    return 1;
}

Brush2D* Brush2DCreate() {
    if (brushRecords == nullptr)
        return nullptr;
    auto* brush = static_cast<Brush2D*>(FreeListEntryAlloc(brushRecords));
    if (brush == nullptr)
        return nullptr;
    // The entry's old contents are not relied on, and the setters below change single flag bits,
    // so the record is cleared first.
    std::memset(static_cast<void*>(brush), 0, sizeof(Brush2D));
    Brush2DSetColors(brush, &kOpaqueWhite, &kOpaqueWhite, &kOpaqueWhite, &kOpaqueWhite);
    Brush2DSetUV(brush, &kOrigin, &kOrigin, &kOrigin, &kOrigin);
    brush->texture = nullptr;
    brush->flags = 0;
    brush->halfWidth = 0.5f;
    return brush;
}

int32_t Brush2DDestroy(Brush2D* brush) {
    if (brush == nullptr)
        return 0;
    FreeListEntryFree(brushRecords, brush);
    return 1;
}

Brush2D* Brush2DSetColors(Brush2D* brush, const RGBA* c1, const RGBA* c2, const RGBA* c3,
                          const RGBA* c4) {
    auto channels = [](const RGBA* c, float(&out)[4]) {
        out[0] = c->red;
        out[1] = c->green;
        out[2] = c->blue;
        out[3] = c->alpha;
    };
    float bottomLeft[4], bottomRight[4], topRight[4], topLeft[4];
    channels(c1, bottomLeft);
    channels(c2, bottomRight);
    channels(c3, topRight);
    channels(c4, topLeft);
    StoreEdge(brush->topLeft, brush->topDelta, topLeft, topRight);
    StoreEdge(brush->bottomLeft, brush->bottomDelta, bottomLeft, bottomRight);
    brush->flags |= BrushFlagColorsVary;
    // Zero deltas mean constant along s, though top and bottom may still differ: with c1 = c2 red
    // and c3 = c4 blue, even cache vertices become blue and odd ones red. The whole cache is
    // rewritten because drawing with varying colours may have left other values in it.
    if (IsZero<4>(brush->topDelta) && IsZero<4>(brush->bottomDelta)) {
        for (int32_t i = 0; i < Brush2DVertexCacheSize; ++i)
            WriteColor(IsTopVertex(i) ? topLeft : bottomLeft, &brush->vertexCache[i]);
        brush->flags &= ~BrushFlagColorsVary;
    }
    return brush;
}

Brush2D* Brush2DSetUV(Brush2D* brush, const Vec2* uv1, const Vec2* uv2, const Vec2* uv3,
                      const Vec2* uv4) {
    const float bottomLeft[2] = {uv1->x, uv1->y};
    const float bottomRight[2] = {uv2->x, uv2->y};
    const float topRight[2] = {uv3->x, uv3->y};
    const float topLeft[2] = {uv4->x, uv4->y};
    StoreEdge(brush->topLeftUV, brush->topUVDelta, topLeft, topRight);
    StoreEdge(brush->bottomLeftUV, brush->bottomUVDelta, bottomLeft, bottomRight);
    brush->flags |= BrushFlagUVsVary;
    // Constant coordinates clear the flag even when a texture is set; the cache then already holds
    // the right values.
    if (IsZero<2>(brush->topUVDelta) && IsZero<2>(brush->bottomUVDelta)) {
        for (int32_t i = 0; i < Brush2DVertexCacheSize; ++i)
            WriteUV(IsTopVertex(i) ? topLeft : bottomLeft, &brush->vertexCache[i]);
        brush->flags &= ~BrushFlagUVsVary;
    }
    return brush;
}

Brush2D* Brush2DSetTexture(Brush2D* brush, Texture* texture) {
    brush->texture = texture;
    // The flag is set even for constant coordinates, which costs per-vertex work but gives the
    // same values. A null texture clears it without touching the stored coordinates, so setting a
    // texture again brings them back.
    if (texture != nullptr)
        brush->flags |= BrushFlagUVsVary;
    else
        brush->flags &= ~BrushFlagUVsVary;
    return brush;
}

Brush2D* Brush2DSetWidth(Brush2D* brush, float width) {
    brush->halfWidth = 0.5f * width;
    return brush;
}

float Brush2DGetWidth(const Brush2D* brush) {
    return 2.0f * brush->halfWidth;
}

// Interpolates along both edges by s, then between them by t. For a channel going from 0 to 200
// along the bottom and constant at 40 along the top, s = 0.5 and t = 0.25 give 100 + 0.25 * (40 -
// 100) = 85. The flags are not consulted, so vertex need not hold prepared values.
void Brush2DShadeVertex(const Brush2D* brush, float s, float t, Immediate3DInputVertex* vertex) {
    float bottom[4], top[4], color[4];
    EdgeAt(brush->bottomLeft, brush->bottomDelta, s, bottom);
    EdgeAt(brush->topLeft, brush->topDelta, s, top);
    for (int i = 0; i < 4; ++i)
        color[i] = bottom[i] + t * (top[i] - bottom[i]);
    WriteColor(color, vertex);
    float bottomUV[2], topUV[2], uv[2];
    EdgeAt(brush->bottomLeftUV, brush->bottomUVDelta, s, bottomUV);
    EdgeAt(brush->topLeftUV, brush->topUVDelta, s, topUV);
    for (int i = 0; i < 2; ++i)
        uv[i] = bottomUV[i] + t * (topUV[i] - bottomUV[i]);
    WriteUV(uv, vertex);
}

// Whatever has its flag clear is left as it is, so vertex must already hold it, as a cache entry
// does: an even index for the top edge, an odd one for the bottom.
void Brush2DShadeEdgeVertex(const Brush2D* brush, float s, bool top,
                            Immediate3DInputVertex* vertex) {
    if ((brush->flags & BrushFlagColorsVary) != 0) {
        float color[4];
        if (top)
            EdgeAt(brush->topLeft, brush->topDelta, s, color);
        else
            EdgeAt(brush->bottomLeft, brush->bottomDelta, s, color);
        WriteColor(color, vertex);
    }
    if ((brush->flags & BrushFlagUVsVary) != 0) {
        float uv[2];
        if (top)
            EdgeAt(brush->topLeftUV, brush->topUVDelta, s, uv);
        else
            EdgeAt(brush->bottomLeftUV, brush->bottomUVDelta, s, uv);
        WriteUV(uv, vertex);
    }
}

void Brush2DSetTextureStates(const Brush2D* brush) {
    Texture* texture = brush->texture;
    if (texture == nullptr) {
        // Filter and address modes keep their previous values, since they have no effect without a
        // texture.
        RenderStateSet(RenderStateTextureRaster, 0);
        return;
    }
    RenderStateSet(RenderStateTextureRaster,
                   reinterpret_cast<uintptr_t>(TextureGetRaster(texture)));
    RenderStateSet(RenderStateTextureFilter, static_cast<uintptr_t>(TextureGetFilterMode(texture)));
    RenderStateSet(RenderStateTextureAddress,
                   static_cast<uintptr_t>(TextureGetAddressMode(texture)));
}
