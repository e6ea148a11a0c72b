// Brushes, and paths drawn with them: closed sub-paths filled as triangle strips, any
// sub-path stroked as a band of the brush's width.
//
//   Brush2D* brush = Brush2DCreate();                 // opaque white, width 1, no texture
//   Brush2DSetColors(brush, &c1, &c2, &c3, &c4);       // corners: see below
//   Brush2DSetWidth(brush, 2.0f);
//   ... between the camera's begin and end render, with the toolkit open:
//   Path2DFill(path, brush);
//   Path2DStroke(path, brush);
//   Brush2DDestroy(brush);
//
// A brush has four corner colours and texture coordinates: c1 bottom-left, c2
// bottom-right, c3 top-right, c4 top-left. Over the extent of what is drawn, s runs from
// 0 at the left to 1 at the right and t from 0 at the bottom to 1 at the top, and the
// colour is lerp(c1 + s (c2 - c1), c4 + s (c3 - c4), t); the texture coordinates follow
// the same rule. A fill's extent is the sub-path's bounding box; a stroke's s is the
// distance along the sub-path over its length, with the top colours on the band's left
// side (of the direction of travel) and the bottom colours on its right. A degenerate
// extent (zero width, height or length) takes s or t = 0. Colour channels become bytes
// by Brush2DColorByte.
//
// Both drawings go through immediate 3D mode with the toolkit's device matrix, so the
// shapes lie in the plane at the layer depth in front of the camera and are transformed,
// clipped and depth-tested as 3D geometry: triangle strips of up to 254 vertices over the
// toolkit's identity index list, a longer strip going on in the next batch from the last
// two vertices of the one before. RenderStateTextureRaster becomes the brush's texture
// raster (with the texture's filter and address modes) or null, and stays so. Curved
// sub-paths are drawn flattened. Without a toolkit camera (Toolkit2DIsMapped) nothing is
// drawn and no state is set. A fill covers a convex outline exactly; others get the same
// zig-zag strip from both ends of the node list. Nothing is allocated while drawing: the
// fill fills a buffer on the stack, the stroke (and text) the brush's own vertex cache,
// so a stroke and a text drawing with one brush must not overlap.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/math.h"
#include "engine/core/pipelines.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/toolkit2d.h"

struct Texture;

constexpr int32_t Brush2DVertexCacheSize = 256;
// The vertices of one strip batch: the cache less room for a final pair.
constexpr int32_t Brush2DBatchVertices = 254;

enum : uint32_t {
    BrushFlagColorsVary = 1u << 0,  // the colours differ along s: the stroke computes them
    BrushFlagUVsVary = 1u << 1,     // likewise the texture coordinates (or a texture is set)
};

struct Brush2D {
    // What Path2DStroke and text fill. While the colours are constant, vertices 0 and 2
    // of every run of four hold the top colour (c4) and vertices 1 and 3 the bottom one
    // (c1); constant texture coordinates likewise: the stroke's order of a left-side
    // vertex, then a right-side one.
    Immediate3DInputVertex vertexCache[Brush2DVertexCacheSize];
    float topLeft[4];  // c4: red, green, blue, alpha, 0-255
    float topLeftUV[2];
    float topDelta[4];  // c3 - c4
    float topUVDelta[2];
    float bottomLeft[4];  // c1
    float bottomLeftUV[2];
    float bottomDelta[4];  // c2 - c1
    float bottomUVDelta[2];
    uint32_t flags;
    Texture* texture;  // not owned
    float halfWidth;
};
static_assert(std::is_trivially_copyable_v<Brush2D>);

// The module (opened and closed by Toolkit2DOpen and Toolkit2DClose): the brush free
// list, 16-byte aligned.
int32_t Brush2DModuleOpen();
int32_t Brush2DModuleClose();

// A new brush: opaque white, texture coordinates (0, 0), no texture, width 1; or null.
Brush2D* Brush2DCreate();
// 1, or 0 for null.
int32_t Brush2DDestroy(Brush2D* brush);
Brush2D* Brush2DSetColors(Brush2D* brush, const RGBA* c1, const RGBA* c2, const RGBA* c3,
                          const RGBA* c4);
Brush2D* Brush2DSetUV(Brush2D* brush, const Vec2* uv1, const Vec2* uv2, const Vec2* uv3,
                      const Vec2* uv4);
// A texture makes the stroke compute texture coordinates per vertex; null stops it.
Brush2D* Brush2DSetTexture(Brush2D* brush, Texture* texture);
Brush2D* Brush2DSetWidth(Brush2D* brush, float width);
float Brush2DGetWidth(const Brush2D* brush);

// A colour channel as a byte: NaN gives 0, anything else is clamped to [0, 255] and
// truncated. Every colour the toolkit computes goes through here.
uint8_t Brush2DColorByte(float value);

// Colour and texture coordinates at (s, t) of the brush's extent, written into vertex.
void Brush2DShadeVertex(const Brush2D* brush, float s, float t, Immediate3DInputVertex* vertex);
// The colour and texture coordinates of the top (left-side) or bottom (right-side) edge
// at s, written into vertex where the brush's flags say they vary.
void Brush2DShadeEdgeVertex(const Brush2D* brush, float s, bool top,
                            Immediate3DInputVertex* vertex);
// RenderStateTextureRaster to the brush's texture raster, with its filter and address
// modes, or to null without a texture.
void Brush2DSetTextureStates(const Brush2D* brush);

// Fills every closed sub-path of the chain, in chain order; open ones are skipped.
Path2D* Path2DFill(Path2D* path, Brush2D* brush);
// Draws every sub-path of the chain, open or closed, as a band of the brush's width
// centred on it, with miter joins (and, closed, a miter between the last and the
// first segment).
Path2D* Path2DStroke(Path2D* path, Brush2D* brush);
