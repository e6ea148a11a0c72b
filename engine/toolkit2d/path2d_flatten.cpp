// Paths: flattening curves into line nodes, and bounds.
#include <cstdint>

#include "engine/core/memory.h"
#include "engine/toolkit2d/path2d.h"
#include "engine/toolkit2d/path2d_nodes.h"
#include "engine/toolkit2d/toolkit2d.h"

namespace {

// Halving a curve at most this many times gives at most 2^7 = 128 line nodes.
constexpr int32_t kSubdivisionDepth = 7;
constexpr int32_t kMaxCurveNodes = 1 << kSubdivisionDepth;

// The end points of one curve's line nodes, in order.
struct CurveLines {
    float squaredTolerance;
    int32_t count;
    PathPoint2D ends[kMaxCurveNodes];
};

Vec2 Midpoint(Vec2 a, Vec2 b) {
    return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

// Whether both control points lie within the tolerance of the line through p0 and p3:
// the squared distance |a|^2 - (a.v)^2 / |v|^2 of each, compared without a division. A
// curve whose ends meet (|v| = 0) is never flat.
bool IsFlat(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float squaredTolerance) {
    const Vec2 v{p3.x - p0.x, p3.y - p0.y};
    const Vec2 a{p1.x - p0.x, p1.y - p0.y};
    const Vec2 b{p2.x - p0.x, p2.y - p0.y};
    const float vv = v.x * v.x + v.y * v.y;
    const float av = a.x * v.x + a.y * v.y;
    const float bv = b.x * v.x + b.y * v.y;
    return (a.x * a.x + a.y * a.y - squaredTolerance) * vv < av * av &&
           (b.x * b.x + b.y * b.y - squaredTolerance) * vv < bv * bv;
}

void Subdivide(CurveLines* lines, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int32_t depth) {
    if (depth <= 0 || IsFlat(p0, p1, p2, p3, lines->squaredTolerance)) {
        lines->ends[lines->count++] = PathPoint2D{PathNodeLineTo, p3.x, p3.y};
        return;
    }
    const Vec2 p01 = Midpoint(p0, p1);
    const Vec2 p12 = Midpoint(p1, p2);
    const Vec2 p23 = Midpoint(p2, p3);
    const Vec2 p012 = Midpoint(p01, p12);
    const Vec2 p123 = Midpoint(p12, p23);
    const Vec2 p0123 = Midpoint(p012, p123);
    Subdivide(lines, p0, p01, p012, p0123, depth - 1);
    Subdivide(lines, p0123, p123, p23, p3, depth - 1);
}

Vec2 Point(const PathNode2D& node) {
    return {node.x, node.y};
}

// Path2DFlatten's work: false when dst ran out of room (it then holds part of src).
bool FlattenInto(Path2D* dst, const Path2D* src) {
    CurveLines lines;
    lines.squaredTolerance = Toolkit2DGetSquaredTolerance();
    const int32_t count = Path2DGetNodeCount(src);
    const PathNode2D* nodes = Path2DGetNodes(src);
    for (int32_t i = 0; i < count;) {
        if (nodes[i].type != PathNodeCurvePoint) {
            auto* copy = static_cast<PathNode2D*>(SListAddEntry(dst->nodes));
            if (copy == nullptr)
                return false;
            *copy = nodes[i];
            ++i;
            continue;
        }
        // A curve needs the node before it and its three points; one without either
        // (only a malformed node list has one) is left out.
        const bool whole = i > 0 && i + 2 < count && Path2DGetNodeCount(dst) > 0;
        if (whole) {
            lines.count = 0;
            Subdivide(&lines, Point(nodes[i - 1]), Point(nodes[i]), Point(nodes[i + 1]),
                      Point(nodes[i + 2]), kSubdivisionDepth);
            if (!PathAppendPoints(dst, lines.ends, lines.count))
                return false;
        }
        i += 3;
    }
    if (src->closed != 0)
        PathCloseSubpath(dst);
    return true;
}

}  // namespace

Path2D* Path2DFlatten(Path2D* dst, const Path2D* src) {
    // Appending to the list being read would move it under the reader.
    if (dst != src)
        FlattenInto(dst, src);
    return dst;
}

BoundsRect2D* Path2DExtendBounds(const Path2D* subpath, BoundsRect2D* r) {
    const int32_t count = Path2DGetNodeCount(subpath);
    const PathNode2D* nodes = Path2DGetNodes(subpath);
    for (int32_t i = 0; i < count; ++i) {
        const float x = nodes[i].x;
        const float y = nodes[i].y;
        if (x < r->minX)
            r->minX = x;
        else if (x > r->maxX)
            r->maxX = x;
        if (y < r->minY)
            r->minY = y;
        else if (y > r->maxY)
            r->maxY = y;
    }
    return r;
}

BoundsRect2D* Path2DExtendBoundsFlattened(const Path2D* path, BoundsRect2D* r) {
    for (const Path2D* subpath = path; subpath != nullptr; subpath = subpath->next) {
        if (subpath->flat != 0) {
            Path2DExtendBounds(subpath, r);
            continue;
        }
        Path2D* scratch = Path2DGetScratch();
        if (scratch != nullptr)
            Path2DExtendBounds(Path2DFlatten(scratch, subpath), r);
    }
    return r;
}

const Path2D* Path2DGetBBox(const Path2D* path, float out[4]) {
    if (Path2DGetNodeCount(path) == 0) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return path;
    }
    const PathNode2D& first = Path2DGetNodes(path)[0];
    BoundsRect2D r{first.x, first.y, first.x, first.y};
    Path2DExtendBoundsFlattened(path, &r);
    out[0] = r.minX;
    out[1] = r.minY;
    out[2] = r.maxX - r.minX;
    out[3] = r.maxY - r.minY;
    return path;
}

Path2D* Path2DFlattenAll(Path2D* path) {
    for (Path2D* subpath = path; subpath != nullptr; subpath = subpath->next) {
        if (subpath->flat != 0)
            continue;
        Path2D* scratch = Path2DGetScratch();
        if (scratch == nullptr || !FlattenInto(scratch, subpath))
            continue;
        // The flattened nodes change places with the curved ones (no copy, nothing that
        // can fail); the scratch path's contents are dropped at its next use anyway.
        SList* curved = subpath->nodes;
        subpath->nodes = scratch->nodes;
        scratch->nodes = curved;
        subpath->flat = 1;
    }
    return path;
}
