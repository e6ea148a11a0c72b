// Paths: the module, construction, shapes, copies and whole-path edits.
#include "engine/toolkit2d/path2d.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "engine/core/memory.h"
#include "engine/toolkit2d/path2d_nodes.h"
#include "engine/toolkit2d/toolkit2d.h"

namespace {

// Builds and edits 2D outlines kept as chains of sub-path records, each with its own contiguous
// node list. Moves and shapes get a sub-path to fill from StartSubpath, while lines and curves
// extend the head's last one. Points mostly pass through PathAppendPoints, which derives normals
// and running lengths; rectangle corners and whole-list copies write finished nodes instead.
// PathCloseSubpath then ties the end to the start, and Path2DOffset relies on the normals stored
// that way. The free list and scratch path here are shared module state: Path2DModuleOpen must
// succeed before Path2DCreate can supply a record.
struct PathModule {
    // Source of the Path2D records, the scratch path's included. While it is null, Path2DCreate
    // answers null.
    FreeList* records;
    Path2D* scratch;  // what flattening works in
};
PathModule pathModule;

constexpr int32_t kRecordsPerBlock = 20;

// The circle constant of the four-arc Bezier approximation: each control point lies
// k * radius from its arc's end.
constexpr float kCircle = 0.5522848f;
// 1 - kCircle: a rounded corner's control points measured from the rectangle's corner.
constexpr float kCornerControl = 0.4477152f;

PathNode2D* Nodes(const Path2D* subpath) {
    return static_cast<PathNode2D*>(SListGetArray(subpath->nodes));
}

bool HasNodes(const Path2D* subpath) {
    return SListGetCount(subpath->nodes) > 0;
}

// The current point: the last node of the last sub-path, or null when it has none.
const PathNode2D* CurrentPoint(const Path2D* path) {
    const int32_t count = SListGetCount(path->last->nodes);
    return count > 0 ? &Nodes(path->last)[count - 1] : nullptr;
}

// One record with its node list; the rest of its chain is not touched.
void DestroyRecord(Path2D* record) {
    // The list goes first, because the record holds the pointer to it.
    SListDestroy(record->nodes);
    FreeListEntryFree(pathModule.records, record);
}

// The sub-path that a move to or a shape fills: the last one while it is empty, else a
// new one linked after it. Null when no record can be had.
Path2D* StartSubpath(Path2D* path) {
    // An empty last sub-path is reused, so a new path's first move fills the head itself. Two
    // moves in a row leave a one-node sub-path behind, which Path2DRemoveSingletons can drop.
    if (!HasNodes(path->last))
        return path->last;
    Path2D* subpath = Path2DCreate();
    if (subpath == nullptr)
        return nullptr;
    // Link before moving last: the old last record must point at the new one, or the chain would
    // lose it. Only the head's last is updated; the new record's own last keeps pointing at
    // itself.
    path->last->next = subpath;
    path->last = subpath;
    return subpath;
}

// Appends to the last sub-path, which must have a current point: lines and curves
// without one add nothing.
Path2D* AppendToCurrent(Path2D* path, const PathPoint2D* points, int32_t count) {
    if (CurrentPoint(path) != nullptr)
        PathAppendPoints(path->last, points, count);
    return path;
}

// A shape: a new sub-path of these points, then the closing step.
Path2D* AppendShape(Path2D* path, const PathPoint2D* points, int32_t count) {
    Path2D* subpath = StartSubpath(path);
    // If the points cannot be added, the sub-path stays empty and open in the chain, and the next
    // move or shape fills it.
    if (subpath != nullptr && PathAppendPoints(subpath, points, count))
        PathCloseSubpath(subpath);
    return path;
}

}  // namespace

// Adds all the points or none, deriving each node from the one before it. The first point of an
// empty list should be a move to, since a line there would be measured from (0, 0); the callers
// see to that with CurrentPoint or a leading move.
bool PathAppendPoints(Path2D* subpath, const PathPoint2D* points, int32_t count) {
    // The node before the first point, copied now: adding entries may move the array.
    const int32_t existing = SListGetCount(subpath->nodes);
    PathNode2D previous = existing > 0 ? Nodes(subpath)[existing - 1] : PathNode2D{};
    auto* out = static_cast<PathNode2D*>(SListAddEntries(subpath->nodes, count));
    if (out == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const PathPoint2D& point = points[i];
        PathNode2D node{point.type, point.x, point.y, 0.0f, 0.0f, 0.0f};
        // From (0, 0) to (3, 4), dx = 3 and dy = 4 give a normal of about (0.8, -0.6) and add
        // about 5 to the length. A repeated point gets a zero normal and its predecessor's length.
        // A move to keeps zeros in all three fields.
        if (point.type != PathNodeMoveTo) {
            const float dx = point.x - previous.x;
            const float dy = point.y - previous.y;
            const float squared = dx * dx + dy * dy;
            const float inverse = FastInvSqrt(squared);  // 0 for a zero-length segment
            node.nx = dy * inverse;
            node.ny = -dx * inverse;
            node.length = previous.length + FastSqrt(squared);
        }
        // One curve point marks the whole sub-path as curved, which makes drawing and bounds
        // flatten it first. Path2DEmpty sets the flag back.
        if (point.type == PathNodeCurvePoint)
            subpath->flat = 0;
        out[i] = node;
        previous = node;
    }
    return true;
}

void PathCloseSubpath(Path2D* subpath) {
    int32_t count = SListGetCount(subpath->nodes);
    if (count == 0)
        return;
    // A copy, not a reference, since the closing line below may move the array.
    const PathNode2D first = Nodes(subpath)[0];
    const PathNode2D& last = Nodes(subpath)[count - 1];
    // Exact comparison works for the rounded rectangle and the oval because their last point is
    // computed by the same expression as their first, so they get no extra zero-length line.
    if (last.x != first.x || last.y != first.y) {
        const PathPoint2D closing{PathNodeLineTo, first.x, first.y};
        if (PathAppendPoints(subpath, &closing, 1))
            ++count;
    }
    subpath->closed = 1;
    // Fetched again because the append may have moved the nodes. Giving node 0 the closing
    // segment's normal lets offsetting and stroking join the last segment to the first there.
    PathNode2D* nodes = Nodes(subpath);
    nodes[0].nx = nodes[count - 1].nx;
    nodes[0].ny = nodes[count - 1].ny;
}

// Scales the sum m of two unit normals so that its component along nOut equals distance, which
// puts the joined point on both shifted segments. With nIn (0, -1), nOut (1, 0) and distance 2, m
// is (1, -1), dot is 1 and the offset is (2, -2). Sharp turns make dot small and the offset long;
// there is no miter limit.
Vec2 PathMiterOffset(Vec2 nIn, Vec2 nOut, float distance) {
    const Vec2 m{nIn.x + nOut.x, nIn.y + nOut.y};
    const float dot = nOut.x * m.x + nOut.y * m.y;
    // Opposite normals cancel to m = (0, 0), and so do two zero normals. The leaving segment's
    // normal is used alone, which avoids dividing by zero.
    if (dot == 0.0f)
        return {nOut.x * distance, nOut.y * distance};
    return {m.x * distance / dot, m.y * distance / dot};
}

int32_t Path2DModuleOpen() {
    pathModule.records = FreeListCreate(sizeof(Path2D), kRecordsPerBlock, 0);
    // The scratch path is an ordinary record, so the free list has to exist first.
    pathModule.scratch = pathModule.records != nullptr ? Path2DCreate() : nullptr;
    return pathModule.scratch != nullptr ? 1 : 0;
}

int32_t Path2DModuleClose() {
    // The scratch path goes back while its free list still exists. Clearing the pointer makes
    // Path2DGetScratch answer null from then on.
    if (pathModule.scratch != nullptr)
        Path2DDestroy(pathModule.scratch);
    pathModule.scratch = nullptr;
    // Paths still alive go with the module: their node lists here, their records with the
    // free list.
    FreeListDispose(&pathModule.records,
                    [](void* record, void*) { SListDestroy(static_cast<Path2D*>(record)->nodes); });
    return 1;
}

// Each call empties the same path, so a flattened result lasts only until the next call. Copy or
// swap out its nodes to keep them longer.
Path2D* Path2DGetScratch() {
    return pathModule.scratch != nullptr ? Path2DEmpty(pathModule.scratch) : nullptr;
}

Path2D* Path2DCreate() {
    if (pathModule.records == nullptr)
        return nullptr;
    auto* path = static_cast<Path2D*>(FreeListEntryAlloc(pathModule.records));
    if (path == nullptr)
        return nullptr;
    path->nodes = SListCreate(sizeof(PathNode2D));
    // A record without a node list is never handed out, so the other functions use nodes without a
    // null check.
    if (path->nodes == nullptr) {
        FreeListEntryFree(pathModule.records, path);
        return nullptr;
    }
    path->closed = 0;
    path->flat = 1;
    path->next = nullptr;
    // A new path is its own last, so path->last can be followed without a check.
    path->last = path;
    return path;
}

void Path2DDestroy(Path2D* path) {
    while (path != nullptr) {
        // Read before the record is freed.
        Path2D* next = path->next;
        DestroyRecord(path);
        path = next;
    }
}

// Needs a non-null head. The later records are destroyed, so next and last must both be reset or
// they would point at freed records.
Path2D* Path2DEmpty(Path2D* path) {
    Path2DDestroy(path->next);
    path->next = nullptr;
    SListClear(path->nodes);
    path->closed = 0;
    path->last = path;
    path->flat = 1;
    return path;
}

int32_t Path2DGetNodeCount(const Path2D* subpath) {
    return SListGetCount(subpath->nodes);
}

// The pointer holds until nodes are added to this sub-path, as that may move the array.
PathNode2D* Path2DGetNodes(const Path2D* subpath) {
    return Nodes(subpath);
}

Path2D* Path2DMoveTo(Path2D* path, float x, float y) {
    Path2D* subpath = StartSubpath(path);
    if (subpath != nullptr) {
        const PathPoint2D move{PathNodeMoveTo, x, y};
        PathAppendPoints(subpath, &move, 1);
    }
    return path;
}

Path2D* Path2DLineTo(Path2D* path, float x, float y) {
    const PathPoint2D line{PathNodeLineTo, x, y};
    return AppendToCurrent(path, &line, 1);
}

Path2D* Path2DRLineTo(Path2D* path, float dx, float dy) {
    const PathNode2D* current = CurrentPoint(path);
    if (current == nullptr)
        return path;
    return Path2DLineTo(path, current->x + dx, current->y + dy);
}

Path2D* Path2DCurveTo(Path2D* path, float x1, float y1, float x2, float y2, float x3, float y3) {
    const PathPoint2D curve[3] = {
        {PathNodeCurvePoint, x1, y1}, {PathNodeCurvePoint, x2, y2}, {PathNodeCurvePoint, x3, y3}};
    return AppendToCurrent(path, curve, 3);
}

Path2D* Path2DRCurveTo(Path2D* path, float dx1, float dy1, float dx2, float dy2, float dx3,
                       float dy3) {
    const PathNode2D* current = CurrentPoint(path);
    if (current == nullptr)
        return path;
    // The start is copied once, so all three offsets are measured from it and no pointer into the
    // node list is held across the append.
    const float x = current->x;
    const float y = current->y;
    return Path2DCurveTo(path, x + dx1, y + dy1, x + dx2, y + dy2, x + dx3, y + dy3);
}

Path2D* Path2DClose(Path2D* path) {
    PathCloseSubpath(path->last);
    return path;
}

Path2D* Path2DRect(Path2D* path, float x, float y, float w, float h) {
    Path2D* subpath = StartSubpath(path);
    if (subpath == nullptr)
        return path;
    // Normals and lengths written directly: those of w > 0 and h > 0.
    const PathNode2D corners[4] = {
        {PathNodeMoveTo, x, y, 0.0f, 0.0f, 0.0f},
        {PathNodeLineTo, x + w, y, 0.0f, -1.0f, w},
        {PathNodeLineTo, x + w, y + h, 1.0f, 0.0f, w + h},
        {PathNodeLineTo, x, y + h, 0.0f, 1.0f, 2.0f * w + h},
    };
    // The corners skip PathAppendPoints, so their normals are exact and not table values. With w =
    // 4 and h = 2 the lengths are 0, 4, 6 and 10; the close then adds a fifth node at (x, y) with
    // a length of about 12.
    auto* out = static_cast<PathNode2D*>(SListAddEntries(subpath->nodes, 4));
    if (out == nullptr)
        return path;
    std::copy(std::begin(corners), std::end(corners), out);
    PathCloseSubpath(subpath);
    return path;
}

Path2D* Path2DRoundRect(Path2D* path, float x, float y, float w, float h, float radius) {
    if (radius <= 0.0f)
        return Path2DRect(path, x, y, w, h);
    const float r = radius;
    // With r = 2, c is about 0.9. In a 10-wide rectangle at (0, 0) the bottom edge ends at (8, 0),
    // and the first quarter has controls (9.1, 0) and (10, 0.9) and ends at (10, 2).
    const float c = kCornerControl * r;
    // When 2r equals w, one quarter ends where the next begins, so the straight edge would have no
    // length and is skipped.
    const bool straightX = 2.0f * r < w;  // room for the bottom and top edges
    const bool straightY = 2.0f * r < h;  // room for the right and left edges
    constexpr int32_t M = PathNodeMoveTo, L = PathNodeLineTo, C = PathNodeCurvePoint;
    // Each side: an optional straight edge, then the quarter that turns the next corner.
    struct Side {
        bool straight;
        PathPoint2D line;
        PathPoint2D quarter[3];
    };
    const Side sides[4] = {
        {straightX, {L, x + w - r, y}, {{C, x + w - c, y}, {C, x + w, y + c}, {C, x + w, y + r}}},
        {straightY,
         {L, x + w, y + h - r},
         {{C, x + w, y + h - c}, {C, x + w - c, y + h}, {C, x + w - r, y + h}}},
        {straightX, {L, x + r, y + h}, {{C, x + c, y + h}, {C, x, y + h - c}, {C, x, y + h - r}}},
        {straightY, {L, x, y + r}, {{C, x, y + c}, {C, x + c, y}, {C, x + r, y}}},
    };
    // At most one move plus four sides of one line and three curve points: 1 + 4 * 4 = 17. Without
    // straight edges 13 are used.
    std::array<PathPoint2D, 17> points;
    int32_t count = 0;
    points[count++] = {M, x + r, y};
    for (const Side& side : sides) {
        if (side.straight)
            points[count++] = side.line;
        for (const PathPoint2D& point : side.quarter)
            points[count++] = point;
    }
    return AppendShape(path, points.data(), count);
}

Path2D* Path2DOval(Path2D* path, float x, float y, float w, float h) {
    const float hw = 0.5f * w;
    const float hh = 0.5f * h;
    const float cx = x + hw;
    const float cy = y + hh;
    const float kx = kCircle * hw;
    const float ky = kCircle * hh;
    constexpr int32_t M = PathNodeMoveTo, C = PathNodeCurvePoint;
    // One move and four curves of three points. For a 2 by 2 box at (0, 0) the first quarter runs
    // from (1, 0) through controls (1.55, 0) and (2, 0.45) to (2, 1).
    const PathPoint2D points[13] = {
        {M, cx, y},          {C, cx + kx, y},     {C, x + w, cy - ky}, {C, x + w, cy},
        {C, x + w, cy + ky}, {C, cx + kx, y + h}, {C, cx, y + h},      {C, cx - kx, y + h},
        {C, x, cy + ky},     {C, x, cy},          {C, x, cy - ky},     {C, cx - kx, y},
        {C, cx, y},
    };
    return AppendShape(path, points, 13);
}

int32_t Path2DMakeViewRect(Path2D* path) {
    const Toolkit2DState* state = Toolkit2DGetState();
    // The view size is scaled by the layer depth: a viewWidth of 2 at depth 3 gives a half width
    // of 3. Only x and y of the mapped corners enter the path.
    const float halfWidth = 0.5f * state->viewWidth * state->layerDepth;
    const float halfHeight = 0.5f * state->viewHeight * state->layerDepth;
    const Vec3 corners[4] = {{-halfWidth, -halfHeight, 0.0f},
                             {-halfWidth, halfHeight, 0.0f},
                             {halfWidth, halfHeight, 0.0f},
                             {halfWidth, -halfHeight, 0.0f}};
    Vec3 mapped[4];
    Vec3TransformPoints(mapped, corners, 4, Toolkit2DGetInverseCameraMatrix());
    Path2DEmpty(path);
    Path2DMoveTo(path, mapped[0].x, mapped[0].y);
    for (int32_t i = 1; i < 4; ++i)
        Path2DLineTo(path, mapped[i].x, mapped[i].y);
    Path2DClose(path);
    return 1;
}

Path2D* Path2DAppendNodes(Path2D* dst, const Path2D* src) {
    const int32_t count = SListGetCount(src->nodes);
    if (count > 0) {
        auto* out = static_cast<PathNode2D*>(SListAddEntries(dst->nodes, count));
        if (out == nullptr)
            return nullptr;
        // Read after the add, which may have moved the array if both paths share one list. Nodes
        // are copied as they are, so lengths do not continue from dst's end, and dst's flat flag
        // is left to the caller.
        const PathNode2D* in = Nodes(src);
        std::copy(in, in + count, out);
    }
    if (src->closed != 0)
        dst->closed = 1;
    return dst;
}

Path2D* Path2DCopy(Path2D* dst, const Path2D* src) {
    // Emptying dst would otherwise wipe the source before it is read.
    if (dst == src)
        return dst;
    Path2DEmpty(dst);
    if (Path2DAppendNodes(dst, src) == nullptr)
        return dst;
    dst->flat = src->flat;
    for (const Path2D* from = src->next; from != nullptr; from = from->next) {
        Path2D* copy = Path2DCreate();
        if (copy == nullptr)
            break;
        if (Path2DAppendNodes(copy, from) == nullptr) {
            // The copy is not linked yet, so it is freed alone. Linking only after its nodes are
            // in keeps half-copied sub-paths out of dst.
            DestroyRecord(copy);
            break;
        }
        copy->flat = from->flat;
        dst->last->next = copy;
        dst->last = copy;
    }
    return dst;
}

// The head itself may be destroyed, so callers must go on with the returned pointer. From
// sub-paths of 1, 4, 1 and 3 nodes, the one with 4 becomes the head and the one with 3 its last.
Path2D* Path2DRemoveSingletons(Path2D* path) {
    // One pass from the head keeps the order of what remains, as removing from the end
    // backwards would.
    Path2D* head = nullptr;
    Path2D* tail = nullptr;
    for (Path2D* subpath = path; subpath != nullptr;) {
        Path2D* next = subpath->next;
        if (SListGetCount(subpath->nodes) == 1) {
            DestroyRecord(subpath);
        } else {
            if (head == nullptr)
                head = subpath;
            else
                tail->next = subpath;
            tail = subpath;
        }
        subpath = next;
    }
    if (head != nullptr) {
        // The old tail may have pointed at a destroyed record, and the new head's last may be out
        // of date, so both are set here.
        tail->next = nullptr;
        head->last = tail;
    }
    return head;
}

Path2D* Path2DOffset(Path2D* path, float distance) {
    for (Path2D* subpath = path; subpath != nullptr; subpath = subpath->next) {
        const int32_t count = SListGetCount(subpath->nodes);
        if (count < 2)
            continue;
        PathNode2D* nodes = Nodes(subpath);
        // Closed, node 0 holds the closing segment's normal and gets a true miter. Open, the first
        // segment's normal is used on both sides, so the start moves straight sideways by
        // distance.
        Vec2 nIn = PathNodeNormal(subpath->closed != 0 ? nodes[0] : nodes[1]);
        for (int32_t i = 0; i + 1 < count; ++i) {
            const Vec2 nOut = PathNodeNormal(nodes[i + 1]);
            // Only normals feed the offset and they are not changed here, so moving nodes in place
            // does not disturb later ones. A counter-clockwise rectangle's corner (x + w, y) moved
            // by 1 lands on (x + w - 1, y + 1).
            const Vec2 offset = PathMiterOffset(nIn, nOut, distance);
            nodes[i].x -= offset.x;
            nodes[i].y -= offset.y;
            nIn = nOut;
        }
        PathNode2D& last = nodes[count - 1];
        if (subpath->closed != 0) {
            // The last node of a closed sub-path repeats the first, so it takes the moved position
            // exactly and the outline stays joined.
            last.x = nodes[0].x;
            last.y = nodes[0].y;
        } else {
            last.x -= last.nx * distance;
            last.y -= last.ny * distance;
        }
    }
    return path;
}
