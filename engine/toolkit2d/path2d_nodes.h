// Inside the path module: the node-level steps that construction, flattening, offsetting
// and stroking share.
#pragma once

#include <cstdint>

#include "engine/core/math.h"
#include "engine/toolkit2d/path2d.h"

// A point to append: its node type and position; normal and length are worked out.
struct PathPoint2D {
    int32_t type;  // PathNodeType
    float x, y;
};

// Appends the points to one sub-path record in one block, each line or curve point with
// the normal and cumulative length of the segment from the node before it (the record's
// last node for the first point); a curve point makes the record curved (flat = 0).
// False, with nothing appended, when there is no room.
bool PathAppendPoints(Path2D* subpath, const PathPoint2D* points, int32_t count);

// The closing step of Path2DClose on one sub-path record; a record without nodes is
// left alone.
void PathCloseSubpath(Path2D* subpath);

// The offset that moves a point at distance from both the segment arriving with normal
// nIn and the segment leaving with normal nOut (the miter): m * distance / (nOut . m)
// with m = nIn + nOut. Where the path turns straight back (nOut . m = 0), the point goes
// along nOut: nOut * distance.
Vec2 PathMiterOffset(Vec2 nIn, Vec2 nOut, float distance);

inline Vec2 PathNodeNormal(const PathNode2D& node) {
    return {node.nx, node.ny};
}
