// The rasterizer's front end: vertex fetch, snapping to 1/16 pixel, primitive assembly,
// rejection of unusable primitives, the scissor, and the per-primitive set-up that every back
// end draws from: integer edge functions for coverage and float attribute planes.
//
// Conventions that every back end keeps exactly:
// - Positions snap to 1/16 pixel: x * 16 and y * 16 rounded to the nearest integer, ties to
//   even. Pixel (i, j) has its centre at (i, j).
// - A triangle covers the pixels whose centre is inside it; a centre exactly on an edge is
//   covered only for a top edge (horizontal, the triangle below it) or a left edge. The edge
//   functions below fold that rule in: the pixel is covered when all three are >= 0.
// - A line covers one pixel per column (x-major, |dx| >= |dy|) or per row (y-major) whose
//   centre lies in [start, end) along the major axis, measured from the start: the last
//   pixel is left out. The minor coordinate is the line's position there rounded to the
//   nearest pixel, halves towards +infinity (RasterLineMinor).
// - Attributes are planes a(x, y) = a0 + dx * (x - originX) + dy * (y - originY) over the
//   snapped vertices, evaluated in float at the pixel centre; for a line, a function of the
//   major coordinate only (dy = 0).
#pragma once

#include <cstdint>

#include "platform/raster/raster_state.h"

namespace platform {

// Snapped coordinates stay within this many pixels of the origin; primitives with a vertex
// beyond are skipped, which keeps every edge-function product inside 64 bits.
constexpr double kRasterGuardBand = 16777216.0;  // 2^24

// Attribute planes. U and V hold u/w and v/w and Q holds 1/w when the state is perspective;
// otherwise U and V hold u and v and Q is 1. Colours and fog are on a 0-255 scale; Fog is
// the fog factor (255: no fog).
enum RasterAttribute : int {
    kAttrZ,
    kAttrR,
    kAttrG,
    kAttrB,
    kAttrA,
    kAttrFog,
    kAttrU,
    kAttrV,
    kAttrQ,
    kAttrCount
};

struct RasterPlane {
    float a0;
    float dx;
    float dy;
};

// E(i, j) = c + stepX * i + stepY * j at pixel centre (i, j); covered when >= 0.
struct RasterEdge {
    int64_t stepX;
    int64_t stepY;
    int64_t c;
};

struct RasterTriangle {
    RasterEdge edges[3];
    // Pixels to visit: the triangle's bounds cut to the scissor; right and bottom exclusive.
    int32_t minX;
    int32_t minY;
    int32_t maxX;
    int32_t maxY;
    // The plane origin, in 1/16 pixel (the first vertex).
    int64_t originX16;
    int64_t originY16;
    RasterPlane planes[kAttrCount];
};

struct RasterLine {
    bool xMajor;
    // Snapped end points in 1/16 pixel; (x0, y0) is the start (the line's first vertex).
    int64_t x0;
    int64_t y0;
    int64_t x1;
    int64_t y1;
    // Major-axis pixels to visit (inclusive, already cut to the scissor's major range).
    int32_t first;
    int32_t last;
    // Planes over the major coordinate: a(m) = a0 + dx * (m - origin); dy is 0.
    int64_t origin16;
    RasterPlane planes[kAttrCount];
};

// The minor pixel coordinate of a line at a major pixel coordinate.
int32_t RasterLineMinor(const RasterLine& line, int32_t major);

// The pixel position of a plane evaluation point, relative to the origin, as the float the
// planes are evaluated with (exact for distances below 2^20 pixels).
inline float RasterPlaneOffset(int32_t pixel, int64_t origin16) {
    return static_cast<float>(static_cast<double>(int64_t{pixel} * 16 - origin16) * 0.0625);
}

inline float RasterPlaneAt(const RasterPlane& p, float dx, float dy) {
    return p.a0 + p.dx * dx + p.dy * dy;
}

// A transformed and lit vertex: screen position, depth, 1/w, diffuse colour (ARGB),
// specular colour (ARGB; its alpha is the fog factor, 255 = no fog) and texture
// coordinates. 32 bytes; the set-up copies vertices out, so an array need not be aligned.
struct RasterVertex {
    float x;
    float y;
    float z;
    float reciprocalW;
    uint32_t diffuse;
    uint32_t specular;
    float u;
    float v;
};
static_assert(sizeof(RasterVertex) == 32, "the rasterizer's vertex is 32 bytes");

// What a draw assembles from its vertices.
enum class RasterPrimitive : uint8_t {
    LineList,
    LineStrip,
    TriangleList,
    TriangleStrip,
    TriangleFan,
};

// A back end draws set-up primitives into a target. Back ends must produce exactly the
// coverage the set-up describes. Triangles come in batches of one draw, in order, so that
// what a back end makes of the state is made once a batch.
struct RasterBackend {
    const char* name;
    void (*drawTriangles)(const RasterState& state, const RasterTarget& target,
                          const RasterTriangle* triangles, uint32_t count);
    void (*drawLine)(const RasterState& state, const RasterTarget& target, const RasterLine& line);
};

// Counts of one draw, for tests.
struct RasterDrawStats {
    uint32_t primitives;  // assembled
    uint32_t skipped;     // non-finite or beyond the guard band
    uint32_t culled;      // degenerate or entirely outside the scissor
};

// Assembles and draws a list, strip or fan of lines or triangles (leftover vertices of a list
// are ignored). indices null: the vertices in order. An index at or beyond the vertex count,
// or no vertex array where vertices are needed, fails the whole draw (false) before anything
// is drawn; a primitive with a non-finite value that it uses, or a vertex beyond the guard
// band, is skipped.
bool RasterDraw(const RasterBackend& backend, const RasterState& state, const RasterTarget& target,
                RasterPrimitive primitive, const RasterVertex* vertices, uint32_t vertexCount,
                const uint16_t* indices, uint32_t indexCount, RasterDrawStats* stats = nullptr);

// Snaps one coordinate to 1/16 pixel (round to nearest, ties to even).
int64_t RasterSnap(float value);

}  // namespace platform
