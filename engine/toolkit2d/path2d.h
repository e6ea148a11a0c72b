// Paths: 2D outlines in the manner of a page-description language. A path is a chain of
// sub-paths, each a start point followed by straight segments and cubic Bezier curves,
// open or closed. This module builds them (absolute and relative moves, lines and
// curves, rectangles, rounded rectangles, ovals, the view rectangle), copies and edits
// them, flattens their curves into line nodes and measures their bounds. Filling and
// stroking with a brush are in brush2d.h.
//
//   Path2D* path = Path2DCreate();          // the toolkit must be open (Toolkit2DOpen)
//   Path2DMoveTo(path, 0, 0);
//   Path2DLineTo(path, 1, 0);
//   Path2DCurveTo(path, 1.5f, 0, 1.5f, 1, 1, 1);
//   Path2DClose(path);
//   Path2DOval(path, 2, 0, 1, 1);            // a second, closed sub-path
//   float box[4];
//   Path2DGetBBox(path, box);                // {min x, min y, width, height}
//   Path2DDestroy(path);                     // the whole chain
//
// Every operation takes the head of the chain and, for construction, returns it. New
// nodes go to the last sub-path (the head's `last`); a move to starts a new sub-path
// when the last one already holds nodes, and so does every shape. Each node keeps the
// unit right-hand normal (dy, -dx) / length of the straight segment that reaches it
// (for curve points, the segment of the control polygon) and the cumulative length of
// those segments from the sub-path's start, both from the table square roots; a move
// to has no normal until Path2DClose gives it the closing segment's.
//
// Line, curve and close on a sub-path that has no current point (no node yet) add
// nothing. The module's records come from its free list; Path2DCreate answers null when
// none can be had, and nothing here records errors of its own.
#pragma once

#include <cstdint>
#include <type_traits>

struct SList;

enum PathNodeType : int32_t {
    PathNodeMoveTo = 0,
    PathNodeLineTo = 1,
    PathNodeCurvePoint = 2,  // a curve adds three: two control points, then the end point
};

struct PathNode2D {
    int32_t type;  // PathNodeType
    float x, y;
    float nx, ny;  // unit right-hand normal of the segment reaching this node
    float length;  // cumulative segment length from the sub-path's start; 0 for a move to
};
static_assert(sizeof(PathNode2D) == 24);

// One sub-path record; the caller holds the head of the chain.
struct Path2D {
    SList* nodes;    // PathNode2D entries, contiguous
    int32_t closed;  // 1 after Path2DClose
    int32_t flat;    // 1 while the sub-path holds no curve points
    Path2D* next;    // the following sub-path, or null
    Path2D* last;    // read in the head only: the sub-path receiving new nodes
};
static_assert(std::is_trivially_copyable_v<Path2D>);

// {min x, min y, max x, max y}.
struct BoundsRect2D {
    float minX, minY, maxX, maxY;
};

// The module (opened and closed by Toolkit2DOpen and Toolkit2DClose): the record free
// list and the scratch path that flattening works in. 1 when both exist.
int32_t Path2DModuleOpen();
int32_t Path2DModuleClose();

// A new empty path (flat, open, its own last), or null.
Path2D* Path2DCreate();
// Destroys every record of the chain with its node list. A null path is ignored.
void Path2DDestroy(Path2D* path);
// Back to the state of a new path, keeping the head record.
Path2D* Path2DEmpty(Path2D* path);

// The number of nodes of one sub-path record and its node i (no range check).
int32_t Path2DGetNodeCount(const Path2D* subpath);
PathNode2D* Path2DGetNodes(const Path2D* subpath);

// Construction.
Path2D* Path2DMoveTo(Path2D* path, float x, float y);
Path2D* Path2DLineTo(Path2D* path, float x, float y);
Path2D* Path2DRLineTo(Path2D* path, float dx, float dy);
Path2D* Path2DCurveTo(Path2D* path, float x1, float y1, float x2, float y2, float x3, float y3);
// All three points relative to the current point (each from the same start, not chained).
Path2D* Path2DRCurveTo(Path2D* path, float dx1, float dy1, float dx2, float dy2, float dx3,
                       float dy3);
// Closes the last sub-path: a line back to its first point unless the last point is
// already there (exact comparison), closed = 1, and the first node takes the last
// node's normal.
Path2D* Path2DClose(Path2D* path);

// Shapes, each its own closed sub-path. The rectangle runs (x, y), (x + w, y),
// (x + w, y + h), (x, y + h), back to (x, y): counter-clockwise in a y-up system, with
// the normals and lengths of w > 0, h > 0 written directly.
Path2D* Path2DRect(Path2D* path, float x, float y, float w, float h);
// Corners of radius r (a Bezier quarter each, not clamped: with 2r >= w the straight
// top and bottom are left out); r <= 0 gives the rectangle.
Path2D* Path2DRoundRect(Path2D* path, float x, float y, float w, float h, float radius);
// The ellipse inscribed in the rectangle, four Bezier quarters from the middle of the
// bottom edge (x + w / 2, y).
Path2D* Path2DOval(Path2D* path, float x, float y, float w, float h);
// The path becomes the rectangle of the camera's view at the layer depth, in toolkit
// coordinates: five nodes, closed. 1.
int32_t Path2DMakeViewRect(Path2D* path);

// dst becomes a copy of src, sub-path by sub-path (nodes, closed and flat flags). When a
// record cannot be had midway, dst holds the sub-paths copied so far. Copying a path
// onto itself changes nothing.
Path2D* Path2DCopy(Path2D* dst, const Path2D* src);
// Appends the nodes of the one sub-path src to dst's own node list in one block; dst
// becomes closed when src is. dst, or null (nothing appended) when there is no room.
Path2D* Path2DAppendNodes(Path2D* dst, const Path2D* src);
// Destroys every sub-path holding exactly one node (sub-paths with none stay) and
// returns the new head, or null when nothing remains.
Path2D* Path2DRemoveSingletons(Path2D* path);
// Moves every sub-path of two nodes or more sideways by distance, keeping the new
// segments parallel to the old ones (miter joins): a positive distance moves it to the
// left of its direction of travel, inwards for a counter-clockwise outline in a y-up
// system. Where the path turns straight back, the point moves by -normal x distance of
// the segment that leaves it. Normals and lengths stay.
Path2D* Path2DOffset(Path2D* path, float distance);

// Flattening and bounds. Curves become line nodes within the toolkit's flatness
// tolerance (Toolkit2DGetSquaredTolerance), by halving each curve up to 7 times: at most
// 128 line nodes a curve.
// The scratch path, emptied: what the drawing code flattens into.
Path2D* Path2DGetScratch();
// Appends the nodes of the one sub-path src to dst's own list with every curve replaced
// by line nodes, then closes dst when src is closed. A curve without a node before it is
// left out.
Path2D* Path2DFlatten(Path2D* dst, const Path2D* src);
// Widens r by the nodes of one sub-path.
BoundsRect2D* Path2DExtendBounds(const Path2D* subpath, BoundsRect2D* r);
// Widens r by every sub-path of the chain, curved ones through their flattened nodes.
BoundsRect2D* Path2DExtendBoundsFlattened(const Path2D* path, BoundsRect2D* r);
// out = {min x, min y, width, height} of the flattened chain; {0, 0, 0, 0} when the
// head holds no node.
const Path2D* Path2DGetBBox(const Path2D* path, float out[4]);
// Replaces the nodes of every curved sub-path by its flattened nodes (flat = 1).
Path2D* Path2DFlattenAll(Path2D* path);
