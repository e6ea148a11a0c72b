// Checking the navigation floor with the program's floor reader and path finder.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "tests/tools/resgen/check/check.h"
#include "tools/resgen/layout.h"

namespace resgen {
namespace {

// Paths keep this far from the holes (the clearance less the smoothing's tolerance).
constexpr double kPathMargin = 20;
// The path check's starting points: a grid of this spacing, each point this far from
// holes and from the floor's edge.
constexpr double kPathGridStep = 200;
// CheckPaths skips grid points nearer than this to a solid or to the edge of kFloorRect; it does
// not report them.
constexpr double kPathGridMargin = 60;
// How far beyond an edge the border check looks.
constexpr double kAcrossEdge = 1;
// Floor corners agree with ground corners within this.
constexpr double kCornerTolerance = 0.01;

std::string At(int index) {
    return std::to_string(index);
}

// %g keeps six significant digits, so 123.4567 reads as 123.457; two such numbers fit the buffer
// with room to spare.
std::string PointText(double x, double y) {
    char text[64];
    std::snprintf(text, sizeof(text), "(%g, %g)", x, y);
    return text;
}

// The solids standing on the walkable rectangle, from the layout's own tables: houses,
// the well's hole, the crates and every trunk that reaches into the rectangle.
std::vector<Rect> SolidsOnTheFloor() {
    std::vector<Rect> solids;
    for (const HouseSpec& house : kHouses)
        solids.push_back(house.footprint);
    solids.push_back(kWell.hole);
    for (const BlockSpec& crate : kCrates)
        solids.push_back(crate.rect);
    for (const TreeSpec& tree : kTrees) {
        const Rect trunk = TrunkRect(tree);
        // The comparisons are strict: a trunk that merely touches a side of the floor is left out.
        // Houses, the well's hole and the crates are added without this test.
        if (trunk.x1 > kFloorRect.x0 && trunk.x0 < kFloorRect.x1 && trunk.y1 > kFloorRect.y0 &&
            trunk.y0 < kFloorRect.y1)
            solids.push_back(trunk);
    }
    return solids;
}

// Distance from a point to a rectangle (0 inside it).
double DistanceToRect(double x, double y, const Rect& r) {
    // Between the two sides neither difference is positive, so 0.0 wins. For a rectangle from (0,
    // 0) to (10, 10), the point (13, 14) gives dx = 3 and dy = 4, a distance of 5.
    const double dx = std::max({r.x0 - x, 0.0, x - r.x1});
    const double dy = std::max({r.y0 - y, 0.0, y - r.y1});
    return std::hypot(dx, dy);
}

// Distance from a point inside the rectangle to its edge.
double DistanceToEdgeInside(double x, double y, const Rect& r) {
    // Outside the rectangle the result is negative, not a distance, so callers ask Walkable first.
    return std::min({x - r.x0, r.x1 - x, y - r.y0, r.y1 - y});
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double lengthSquared = dx * dx + dy * dy;
    // t is where the point projects onto the segment, 0 at a and 1 at b. A segment of no length
    // keeps t = 0, which measures the distance to a and avoids dividing by zero.
    double t = lengthSquared > 0 ? ((px - ax) * dx + (py - ay) * dy) / lengthSquared : 0;
    // A projection past an end is pulled back to that end. For (15, 5) against the segment (0, 0)
    // to (10, 0), t = 1.5 becomes 1 and the distance is hypot(5, 5), about 7.07.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Whether the segment meets the closed rectangle (Liang-Barsky clipping).
bool SegmentMeetsRect(double ax, double ay, double bx, double by, const Rect& r) {
    // t0 to t1 is the part of the segment still within the rectangle's range on the axes seen so
    // far. For (0, 0) to (10, 10) against x 2..4 and y 6..8, x leaves 0.2..0.4 and y asks for
    // 0.6..0.8, so t0 = 0.6 exceeds t1 = 0.4 and they do not meet.
    double t0 = 0, t1 = 1;
    const double d[2] = {bx - ax, by - ay};
    const double start[2] = {ax, ay};
    const double low[2] = {r.x0, r.y0}, high[2] = {r.x1, r.y1};
    for (int axis = 0; axis < 2; ++axis) {
        // Without movement along this axis there is nothing to divide by: the segment is within
        // the range over its whole length or misses the rectangle.
        if (d[axis] == 0) {
            if (start[axis] < low[axis] || start[axis] > high[axis])
                return false;
            continue;
        }
        double ta = (low[axis] - start[axis]) / d[axis];
        double tb = (high[axis] - start[axis]) / d[axis];
        // A segment running towards lower coordinates meets the high side first, so entry and exit
        // change places.
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        // Equal values still count as meeting, so a segment that touches one corner has distance
        // 0.
        if (t0 > t1)
            return false;
    }
    return true;
}

// Distance between a segment and a rectangle: 0 when they meet, else the nearest of the
// segment's ends to the rectangle and the rectangle's corners to the segment.
double SegmentRectDistance(double ax, double ay, double bx, double by, const Rect& r) {
    if (SegmentMeetsRect(ax, ay, bx, by, r))
        return 0;
    // Two separate convex shapes in the plane are nearest at a corner or end of one of them, so
    // the two ends here and the four corners below are enough.
    double best = std::min(DistanceToRect(ax, ay, r), DistanceToRect(bx, by, r));
    for (double cx : {r.x0, r.x1}) {
        for (double cy : {r.y0, r.y1})
            best = std::min(best, DistanceToSegment(cx, cy, ax, ay, bx, by));
    }
    return best;
}

// Gives 0 for a point in or on a solid. An empty list gives INFINITY, which passes the margin
// tests of the callers.
double DistanceToSolids(double x, double y, const std::vector<Rect>& solids) {
    double best = INFINITY;
    for (const Rect& solid : solids)
        best = std::min(best, DistanceToRect(x, y, solid));
    return best;
}

// Whether the open triangle and the open rectangle overlap (separating axes: x, y and
// the triangle's edge normals; touching is no overlap).
bool TriangleOverlapsRect(const std::array<Vector2, 3>& t, const Rect& r) {
    const Vector2 corners[4] = {
        Vector2(float(r.x0), float(r.y0)), Vector2(float(r.x1), float(r.y0)),
        Vector2(float(r.x1), float(r.y1)), Vector2(float(r.x0), float(r.y1))};
    // Two convex shapes are apart exactly when their projections are apart on the normal of some
    // edge. The rectangle's edges contribute x and y, the triangle's edges one axis each.
    std::vector<std::pair<double, double>> axes = {{1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        const Vector2& a = t[k];
        const Vector2& b = t[(k + 1) % 3];
        // The normal of an edge (dx, dy) is (-dy, dx). It needs no unit length, since both shapes
        // are projected onto the same axis. An edge of no length gives the axis (0, 0), where all
        // projections are 0, so such a triangle counts as not overlapping.
        axes.push_back({-(double(b.y) - a.y), double(b.x) - a.x});
    }
    for (const auto& [ax, ay] : axes) {
        double triangleLow = INFINITY, triangleHigh = -INFINITY;
        for (const Vector2& p : t) {
            triangleLow = std::min(triangleLow, p.x * ax + p.y * ay);
            triangleHigh = std::max(triangleHigh, p.x * ax + p.y * ay);
        }
        double rectLow = INFINITY, rectHigh = -INFINITY;
        for (const Vector2& p : corners) {
            rectLow = std::min(rectLow, p.x * ax + p.y * ay);
            rectHigh = std::max(rectHigh, p.x * ax + p.y * ay);
        }
        // The equality lets a face share a side with a solid: a triangle ending at x = 100 beside
        // a rectangle starting at x = 100 is apart from it.
        if (triangleHigh <= rectLow || rectHigh <= triangleLow)
            return false;
    }
    return true;
}

// Whether a point is on the walkable floor as the layout describes it.
bool Walkable(double x, double y, const std::vector<Rect>& solids) {
    const Rect& w = kFloorRect;
    // Points on the floor's edge are not walkable, and neither are points on a solid's side,
    // tested below. The negated form also rejects NaN coordinates.
    if (!(x > w.x0 && x < w.x1 && y > w.y0 && y < w.y1))
        return false;
    return std::none_of(solids.begin(), solids.end(), [&](const Rect& s) {
        return x >= s.x0 && x <= s.x1 && y >= s.y0 && y <= s.y1;
    });
}

// The corners keep the face's own order, on which CheckFaces relies: neighbourFace[k] belongs to
// the edge from corner k to corner (k + 1) % 3. The face index must be below GetFaceCount().
std::array<Vector2, 3> FaceCorners(const Floor& floor, int face) {
    std::array<Vector2, 3> corners;
    for (int k = 0; k < 3; ++k) {
        const FloorVertex& v = floor.Vertices()[floor.Faces()[face].vertex[k]];
        corners[k] = Vector2(v.x, v.y);
    }
    return corners;
}

// Reports a failed load itself, so the callers just return on false.
bool LoadFloor(const std::string& root, Floor* floor, CheckReport* report) {
    if (floor->Load((root + "/" + kFloorFile).c_str()) != kStatusOk) {
        report->Fail(kFloorFile, "does not load (" + At(floor->GetVertexCount()) + " vertices, " +
                                     At(floor->GetFaceCount()) + " faces, " +
                                     At(floor->GetLandmarkCount()) + " landmarks read)");
        return false;
    }
    return true;
}

// A segment is linked from both of its landmarks, hence the half: three landmarks joined in a ring
// have 6 links and 3 segments.
int SegmentCount(const Floor& floor) {
    size_t links = 0;
    for (const LandmarkNode& node : floor.Landmarks().Nodes())
        links += node.links.size();
    return static_cast<int>(links / 2);
}

// A wrong count does not end the checking: the later checks loop over what was loaded, not over
// the expected numbers.
void CheckCounts(const Floor& floor, CheckReport* report) {
    const struct {
        const char* what;
        int count, expected;
    } counts[] = {
        {"vertices", floor.GetVertexCount(), kFloorVertexCount},
        {"faces", floor.GetFaceCount(), kFloorFaceCount},
        {"landmarks", floor.GetLandmarkCount(), kFloorLandmarkCount},
        {"segments", SegmentCount(floor), kFloorSegmentCount},
    };
    for (const auto& c : counts) {
        if (c.count != c.expected)
            report->Fail(kFloorFile, At(c.count) + " " + c.what + ", not " + At(c.expected));
    }
}

// Winding, symmetric links and borders exactly on the outline; no face over a solid.
void CheckFaces(const Floor& floor, const std::vector<Rect>& solids, CheckReport* report) {
    const std::vector<FloorFace>& faces = floor.Faces();
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        const FloorFace& face = faces[f];
        // Written as a negation so that a face with c = 0 or NaN fails as well as a clockwise one.
        if (!(face.plane.c > 0))
            report->Fail(kFloorFile, "face " + At(f) + " is not counter-clockwise (c = " +
                                         std::to_string(face.plane.c) + ")");
        const std::array<Vector2, 3> corners = FaceCorners(floor, f);
        for (int k = 0; k < 3; ++k) {
            // A negative neighbourFace marks a border edge. CheckFaces tests linked and border
            // edges alike against the layout further down.
            const int other = face.neighbourFace[k], otherEdge = face.neighbourEdge[k];
            if (other >= 0) {
                // The range tests come first, so a link with a bad index is reported instead of
                // being followed into the arrays.
                const bool symmetric = other < floor.GetFaceCount() && otherEdge >= 0 &&
                                       otherEdge < 3 &&
                                       faces[other].neighbourFace[otherEdge] == f &&
                                       faces[other].neighbourEdge[otherEdge] == k;
                if (!symmetric)
                    report->Fail(kFloorFile, "face " + At(f) + " edge " + At(k) +
                                                 ": the link to face " + At(other) +
                                                 " is not returned");
            }
            // The point just across the edge's middle, outward of a counter-clockwise face.
            const Vector2& a = corners[k];
            const Vector2& b = corners[(k + 1) % 3];
            const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
            const double length = std::hypot(dx, dy);
            // An edge of no length has no outward direction, and the division below would fail.
            if (length == 0)
                continue;
            const double mx = (double(a.x) + b.x) / 2, my = (double(a.y) + b.y) / 2;
            // Turning the edge's direction clockwise, (dx, dy) to (dy, -dx), points out of a
            // counter-clockwise face. The edge (0, 0) to (100, 0) has its middle at (50, 0) and is
            // probed at (50, -1). On a clockwise face the probe would land inside.
            const double px = mx + dy / length * kAcrossEdge, py = my - dx / length * kAcrossEdge;
            // The layout decides what the link must be: floor across the edge calls for a
            // neighbour, a solid or the outside forbids one. Just the middle is probed, so an edge
            // is judged as a whole.
            const bool floorAcross = Walkable(px, py, solids);
            if (floorAcross && other < 0)
                report->Fail(kFloorFile, "face " + At(f) + " edge " + At(k) + " at " +
                                             PointText(mx, my) +
                                             " has no neighbour inside the floor");
            if (!floorAcross && other >= 0)
                report->Fail(kFloorFile, "face " + At(f) + " edge " + At(k) + " at " +
                                             PointText(mx, my) + " links across the outline");
        }
        for (const Rect& solid : solids) {
            if (TriangleOverlapsRect(corners, solid)) {
                report->Fail(kFloorFile, "face " + At(f) + " lies over the solid at " +
                                             PointText(solid.x0, solid.y0));
                // One solid is enough to condemn the face; further ones would add failures for the
                // same fault.
                break;
            }
        }
        // Outside the walkable rectangle there is no floor either.
        const Rect& w = kFloorRect;
        // Corners on the outline itself pass. Testing the corners is enough, since the rectangle
        // is convex and so holds the whole face when it holds its three corners.
        for (const Vector2& corner : corners) {
            if (corner.x < w.x0 || corner.x > w.x1 || corner.y < w.y0 || corner.y > w.y1) {
                report->Fail(kFloorFile, "face " + At(f) + " reaches outside the floor");
                break;
            }
        }
    }
}

// The landmarks where the layout puts them, on faces, clear of holes and edges; the
// graph connected; every segment walkable with the clearance.
void CheckLandmarks(const Floor& floor, const std::vector<Rect>& solids, CheckReport* report) {
    // When the file and the layout differ in number, just the landmarks that both have are
    // compared; the number itself is CheckCounts' concern.
    const int count = std::min(floor.GetLandmarkCount(), static_cast<int>(kLandmarks.size()));
    for (int i = 0; i < count; ++i) {
        float x, y;
        int face;
        floor.GetLandmark(i, x, y, face);
        const LandmarkSpec& spec = kLandmarks[i];
        const std::string name = "landmark " + At(i) + " (" + spec.name + ")";
        // The layout's numbers are rounded to float before the exact comparison; 0.1 held as a
        // double would never equal its float.
        if (x != float(spec.x) || y != float(spec.y))
            report->Fail(kFloorFile,
                         name + " at " + PointText(x, y) + ", not at " + PointText(spec.x, spec.y));
        if (face < 0)
            report->Fail(kFloorFile, name + " lies on no face");
        // The distance to the edge has a meaning only on the floor, so a landmark off it gets a
        // clearance of 0.
        const double clear =
            std::min(DistanceToSolids(x, y, solids),
                     Walkable(x, y, solids) ? DistanceToEdgeInside(x, y, kFloorRect) : 0);
        if (clear < kLandmarkMargin)
            report->Fail(kFloorFile,
                         name + " is " + std::to_string(clear) + " from a hole or the edge");
    }
    const std::vector<LandmarkNode>& nodes = floor.Landmarks().Nodes();
    // The search below starts from node 0, which an empty graph does not have.
    if (nodes.empty())
        return;
    // A search from landmark 0 with a stack of its own. Nodes are marked when pushed, not when
    // popped, so none is pushed twice and rings in the graph cannot keep it running.
    std::vector<bool> reached(nodes.size(), false);
    std::vector<int> pending = {0};
    reached[0] = true;
    while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        for (const LandmarkLink& link : nodes[node].links) {
            if (!reached[link.node]) {
                reached[link.node] = true;
                pending.push_back(link.node);
            }
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Each landmark left out gets its own failure: with links 0-1, 1-2 and 3-4, landmarks 3
        // and 4 are reported.
        if (!reached[i])
            report->Fail(kFloorFile,
                         "landmark " + At(static_cast<int>(i)) + " is not connected to landmark 0");
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const LandmarkLink& link : nodes[i].links) {
            // The segment 2-5 is walked when i is 2 and passed over when i is 5.
            if (link.node < static_cast<int>(i))
                continue;  // each segment once
            Path path;
            if (!floor.WalkWithClearance(nodes[i].position, nodes[link.node].position, path,
                                         float(kFloorClearance)))
                report->Fail(kFloorFile, "segment " + At(static_cast<int>(i)) + "-" +
                                             At(link.node) + " is not walkable with clearance " +
                                             std::to_string(int(kFloorClearance)));
        }
    }
}

// Finds and smooths a path as the program's controller does; reports what is wrong with
// it. *goal is moved as the path finder moves it.
void CheckPath(Floor& floor, const FloorPoint& from, FloorPoint* goal,
               const std::vector<Rect>& solids, CheckReport* report) {
    // Composed before the search, which may move *goal, so that the messages name the goal that
    // was asked for.
    const std::string what =
        "the path " + PointText(from.x, from.y) + " to " + PointText(goal->x, goal->y);
    Path path;
    const uint32_t found = floor.FindPathWithClearance(from, *goal, path, float(kFloorClearance));
    if (found != kStatusOk) {
        report->Fail(kFloorFile, what + " is not found (" + std::to_string(found) + ")");
        return;
    }
    // Smoothing changes the path in place, so the points examined below are the smoothed ones.
    const uint32_t smoothed =
        floor.SmoothPath(path, float(kFloorSmoothingStep), float(kFloorClearance));
    if (smoothed != kStatusOk) {
        report->Fail(kFloorFile, what + " does not smooth (" + std::to_string(smoothed) + ")");
        return;
    }
    // Null until the first point has been seen, because the distances are measured on the segments
    // between consecutive points.
    const Path::Point* previous = nullptr;
    for (const Path::Point& point : path.Points()) {
        if (point.point.face < 0) {
            report->Fail(kFloorFile, what + " has a point off the floor at " +
                                         PointText(point.point.x, point.point.y));
            return;
        }
        if (previous != nullptr) {
            for (const Rect& solid : solids) {
                // The whole segment is measured, not just its ends. From (0, 0) to (100, 0) past a
                // solid at x 40..60, y 10..30, both ends are about 41 away, yet the segment passes
                // at 10, below kPathMargin.
                const double distance = SegmentRectDistance(previous->point.x, previous->point.y,
                                                            point.point.x, point.point.y, solid);
                if (distance < kPathMargin) {
                    report->Fail(kFloorFile, what + " passes " + std::to_string(distance) +
                                                 " from the hole at " +
                                                 PointText(solid.x0, solid.y0));
                    // The first fault ends the check, so a bad path gives one failure and not one
                    // for each segment and solid.
                    return;
                }
            }
        }
        previous = &point;
    }
}

// Callers may use *point only after true; on false the failure has already been reported.
bool PointOnFloor(const Floor& floor, const FloorPointSpec& spec, FloorPoint* point,
                  CheckReport* report) {
    if (!floor.FindFaceUnder(Vector2(float(spec.x), float(spec.y)), *point)) {
        report->Fail(kFloorFile, std::string("the ") + spec.name + " " + PointText(spec.x, spec.y) +
                                     " lies on no face");
        return false;
    }
    return true;
}

// The program's points, and paths between them and from everywhere to the start.
void CheckPaths(Floor& floor, const std::vector<Rect>& solids, CheckReport* report) {
    // The order matters: below, index 0 is the start of the walks, 1 and 2 are their goals. The
    // last point is tested just for lying on a face and clear of the solids.
    const FloorPointSpec specs[] = {kCharacterStart, kGlassFoot, kWalkGoal, kDropPoint};
    FloorPoint points[std::size(specs)];
    bool allOnFloor = true;
    for (size_t i = 0; i < std::size(specs); ++i) {
        // PointOnFloor stands left of the && so that it runs, and reports, for the remaining
        // points too after one has failed.
        allOnFloor = PointOnFloor(floor, specs[i], &points[i], report) && allOnFloor;
        const double clear = DistanceToSolids(specs[i].x, specs[i].y, solids);
        if (!(clear > kFloorClearance))
            report->Fail(kFloorFile, std::string("the ") + specs[i].name + " is " +
                                         std::to_string(clear) + " from a hole");
    }
    // A point that lies on no face gives the path finder nothing valid to start from or go to.
    if (!allOnFloor)
        return;
    const FloorPoint& start = points[0];
    Path straight;
    // Success is the failure here: the walk goal has to call for a way round something, which a
    // straight walk would not need.
    if (floor.WalkStraight(start, points[2], straight))
        report->Fail(kFloorFile, "the walk goal is reachable from the start in a straight line");

    // The goals that the program and the end-to-end tests walk to stay where they are.
    for (size_t goal : {1, 2}) {
        // CheckPath gets a copy because it may move the goal; points[goal] stays as it was for the
        // exact comparison after it.
        FloorPoint moved = points[goal];
        CheckPath(floor, start, &moved, solids, report);
        if (moved.x != points[goal].x || moved.y != points[goal].y)
            report->Fail(kFloorFile, std::string("the ") + specs[goal].name + " moves to " +
                                         PointText(moved.x, moved.y));
    }
    const Rect& w = kFloorRect;
    // Starts at the first multiple of the step that is not below the edge: for an edge at -450 and
    // a step of 200, ceil(-2.25) is -2 and the first row is -400. The grid therefore hangs on the
    // origin, not on the floor's corner.
    for (double y = std::ceil(w.y0 / kPathGridStep) * kPathGridStep; y <= w.y1;
         y += kPathGridStep) {
        for (double x = std::ceil(w.x0 / kPathGridStep) * kPathGridStep; x <= w.x1;
             x += kPathGridStep) {
            // Walkable comes first, as the distance to the edge is meant for points inside the
            // floor.
            if (!Walkable(x, y, solids) || DistanceToEdgeInside(x, y, w) < kPathGridMargin ||
                DistanceToSolids(x, y, solids) < kPathGridMargin)
                continue;
            FloorPoint from;
            if (!floor.FindFaceUnder(Vector2(float(x), float(y)), from)) {
                report->Fail(kFloorFile, "the grid point " + PointText(x, y) + " lies on no face");
                continue;
            }
            // A fresh copy of the start for each grid point, so a goal moved by one path does not
            // carry over to the next. Unlike above, a moved goal is not reported here.
            FloorPoint goal = start;
            CheckPath(floor, from, &goal, solids, report);
        }
    }
}

}  // namespace

// Without a loaded floor there is nothing to examine. After that the checks run one after another
// whatever the earlier ones reported, sharing one list of solids.
void CheckFloor(const std::string& root, CheckReport* report) {
    Floor floor;
    if (!LoadFloor(root, &floor, report))
        return;
    CheckCounts(floor, report);
    const std::vector<Rect> solids = SolidsOnTheFloor();
    CheckFaces(floor, solids, report);
    CheckLandmarks(floor, solids, report);
    CheckPaths(floor, solids, report);
}

// Requires each floor face to coincide with a triangle of the given ground; ground triangles
// without a floor face are not reported. It loads the floor itself and so does not depend on
// CheckFloor having run.
void CheckFloorOnGround(const std::string& root, const std::vector<GroundTriangle>& ground,
                        CheckReport* report) {
    Floor floor;
    if (!LoadFloor(root, &floor, report))
        return;
    // The centroid does not depend on which corner comes first, which makes it a usable key for
    // finding the same triangle in two sources.
    auto centroidX = [](const GroundTriangle& t) { return (t[0].x + t[1].x + t[2].x) / 3; };
    // Sorting a copy leaves the caller's list as it was and lets the binary search below replace a
    // comparison of each face with the whole ground.
    std::vector<GroundTriangle> sorted = ground;
    std::sort(sorted.begin(), sorted.end(), [&](const GroundTriangle& a, const GroundTriangle& b) {
        return centroidX(a) < centroidX(b);
    });
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        const std::array<Vector2, 3> corners = FaceCorners(floor, f);
        const double cx = (double(corners[0].x) + corners[1].x + corners[2].x) / 3;
        // The floor's corners have no height here, so a ground corner must also lie at z = 0
        // within the tolerance.
        auto near = [&](const Vector2& p, const Vec& q) {
            return std::fabs(p.x - q.x) <= kCornerTolerance &&
                   std::fabs(p.y - q.y) <= kCornerTolerance && std::fabs(q.z) <= kCornerTolerance;
        };
        // The corners may come in another order: each floor corner just has to find some corner of
        // the ground triangle near it.
        auto same = [&](const GroundTriangle& t) {
            return std::all_of(corners.begin(), corners.end(), [&](const Vector2& p) {
                return std::any_of(t.begin(), t.end(), [&](const Vec& q) { return near(p, q); });
            });
        };
        // Corners within the tolerance put the centroids within it too.
        auto first = std::lower_bound(
            sorted.begin(), sorted.end(), cx - kCornerTolerance,
            [&](const GroundTriangle& t, double value) { return centroidX(t) < value; });
        bool found = false;
        // Several triangles can share a centroid x, so the whole range is walked: for cx = 100,
        // centroids from 99.99 to 100.01. Once one matches, the || spares the remaining
        // comparisons.
        for (auto it = first; it != sorted.end() && centroidX(*it) <= cx + kCornerTolerance; ++it)
            found = found || same(*it);
        if (!found)
            report->Fail(kFloorFile, "face " + At(f) + " at " +
                                         PointText(corners[0].x, corners[0].y) +
                                         " is no ground triangle of the world");
    }
}

}  // namespace resgen
