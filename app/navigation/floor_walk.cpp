// Straight walks over the floor's faces, with and without clearance.
#include <algorithm>
#include <cmath>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/tri_math.h"
#include "camera/delaunay/vector_functions.h"

bool IntersectSegments2D(const Segment2& s1, const Segment2& s2, Vector2& point, float& t1,
                         float& t2) {
    const Vector2 d1 = Vector2Difference(s1.end, s1.start);
    const Vector2 d2 = Vector2Difference(s2.end, s2.start);
    const Vector2 w = Vector2Difference(s2.start, s1.start);
    const float den = Vector2Cross(d2, d1);
    if (den == 0.0f) {
        return false;
    }
    t2 = Vector2Cross(d1, w) / den;
    t1 = Vector2Cross(d2, w) / den;
    if (!(t1 >= 0.0f && t1 <= 1.0f && t2 >= 0.0f && t2 <= 1.0f)) {
        return false;
    }
    point = Vector2Scaled(s2.start, 1.0f - t2);
    Vector2Add(point, Vector2Scaled(s2.end, t2));
    return true;
}

namespace {

// Given the sides of a face's corners against a directed line (left, or on it; bit k for
// corner k), the exit: going round the face counter-clockwise, the edge that runs from a
// right corner to a left one; −1 when every corner is on one side. One table for faces
// stored counter-clockwise (winding +1) and one for faces stored clockwise.
struct ExitTable {
    int edge[8];
};

constexpr ExitTable MakeExitTable(int winding) {
    ExitTable table{};
    for (int bits = 0; bits < 8; ++bits) {
        table.edge[bits] = -1;
        for (int i = 0; i < 3; ++i) {
            const bool start = (bits >> i) & 1;
            const bool end = (bits >> ((i + 1) % 3)) & 1;
            if (winding > 0 ? (!start && end) : (start && !end)) {
                table.edge[bits] = i;
                break;
            }
        }
    }
    return table;
}

constexpr ExitTable kExitCounterClockwise = MakeExitTable(1);
constexpr ExitTable kExitClockwise = MakeExitTable(-1);

// −1 as well for a face without winding.
int ExitEdgeFromSides(const bool left[3], int winding) {
    const int bits = int(left[0]) | int(left[1]) << 1 | int(left[2]) << 2;
    return winding > 0   ? kExitCounterClockwise.edge[bits]
           : winding < 0 ? kExitClockwise.edge[bits]
                         : -1;
}

// Where the line crosses the edge p → q: IntersectSegments2D's point, or, when the
// crossing falls just off the edge by rounding (the line passes a corner), its parameter
// along the edge kept within the edge. A line so nearly parallel to the edge that the
// parameter is not finite takes the point that divides the edge as the two ends'
// distances from the line do.
Vector2 CrossingOnEdge(const Segment2& line, const Vector2& p, const Vector2& q) {
    Vector2 point;
    float t1 = 0.0f;
    float t2 = NAN;
    if (IntersectSegments2D(line, {p, q}, point, t1, t2)) {
        return point;
    }
    if (!std::isfinite(t2)) {
        const Vector2 d = Vector2Difference(line.end, line.start);
        const auto distance = [&](const Vector2& v) {
            return std::fabs(double(d.x) * (double(v.y) - line.start.y) -
                             double(d.y) * (double(v.x) - line.start.x));
        };
        const double dp = distance(p);
        const double dq = distance(q);
        t2 = dp + dq > 0.0 ? static_cast<float>(dp / (dp + dq)) : 0.0f;
    }
    t2 = std::clamp(t2, 0.0f, 1.0f);
    point = Vector2Scaled(p, 1.0f - t2);
    return Vector2Add(point, Vector2Scaled(q, t2));
}

}  // namespace

int Floor::ExitEdgeOf(int face, const Vector2& from, const Vector2& to) const {
    const FaceShape& shape = Shapes()[face];
    bool left[3];
    for (int k = 0; k < 3; ++k) {
        left[k] = OrientationSign(from, to, shape.corner[k]) >= 0;
    }
    return ExitEdgeFromSides(left, shape.winding);
}

bool Floor::FindExitEdge(int face, const Segment2& line, int& edge, Vector2& point,
                         int excludedEdge) const {
    if (!IsFace(face)) {
        return false;
    }
    const int exit = ExitEdgeOf(face, line.start, line.end);
    if (exit < 0 || exit == excludedEdge) {
        return false;
    }
    edge = exit;
    point = CrossingOnEdge(line, Corner(face, exit), Corner(face, (exit + 1) % 3));
    return true;
}

// from lies on the face's border where the line only touches the face: among the faces
// that share that corner or edge, the one the line runs into at from, else one it crosses
// (the walk's start then follows the line to the right one); −1 when the line crosses none.
int Floor::FaceCrossedAround(int face, const Vector2& from, const Vector2& to) const {
    const FloorFace& f = faces_[face];
    const auto entersAtFrom = [&](int g) {
        const int exit = ExitEdgeOf(g, from, to);
        return exit >= 0 && OrientationSign(Corner(g, exit), Corner(g, (exit + 1) % 3), from) *
                                    Shapes()[g].winding >
                                0;
    };
    const auto choose = [&](const std::vector<int>& candidates) {
        int crossed = -1;
        for (int g : candidates) {
            if (g == face || !IsFace(g)) {
                continue;
            }
            if (entersAtFrom(g)) {
                return g;
            }
            if (crossed < 0 && ExitEdgeOf(g, from, to) >= 0) {
                crossed = g;
            }
        }
        return crossed;
    };
    for (int k = 0; k < 3; ++k) {
        const Vector2 corner = Corner(face, k);
        if (corner.x == from.x && corner.y == from.y) {
            return choose(vertices_[f.vertex[k]].faces);
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (OrientationSign(Corner(face, k), Corner(face, (k + 1) % 3), from) == 0) {
            return choose({f.neighbourFace[k]});
        }
    }
    return -1;
}

// The face the walk from → to runs through just after from, starting at from's face
// (which does not hold to): where from lies on the exit edge, the line runs on into the
// next face at once. −1 when the line leaves the floor at from.
int Floor::WalkStartFace(int face, const Vector2& from, const Vector2& to, int& crossings) const {
    int exit = ExitEdgeOf(face, from, to);
    if (exit < 0) {
        face = FaceCrossedAround(face, from, to);
        if (face < 0) {
            return -1;
        }
        exit = ExitEdgeOf(face, from, to);
    }
    while (OrientationSign(Corner(face, exit), Corner(face, (exit + 1) % 3), from) *
               Shapes()[face].winding <=
           0) {
        if (++crossings > GetFaceCount()) {
            return -1;
        }
        face = faces_[face].neighbourFace[exit];
        if (face < 0 || FaceHolds(face, to)) {
            return face;
        }
        exit = ExitEdgeOf(face, from, to);
        if (exit < 0) {
            return -1;
        }
    }
    return face;
}

bool Floor::Walk(const FloorPoint& from, const FloorPoint& to, WalkPoints* out) const {
    const auto add = [out](const FloorPoint& p) {
        if (out != nullptr) {
            out->push_back(p);
        }
    };
    if (!IsFace(from.face)) {
        add(from);
        return false;
    }
    const Vector2 a{from.x, from.y};
    const Vector2 b{to.x, to.y};
    int crossings = 0;
    int face = from.face;
    if (!FaceHolds(face, b)) {
        face = WalkStartFace(face, a, b, crossings);
    }
    if (face < 0) {
        add(from);
        add({a.x, a.y, -1});
        return false;
    }
    add({a.x, a.y, face});
    // Crossings are computed on the segment prolonged by its own length at both ends.
    const Segment2 line{Vector2Difference(Vector2Scaled(a, 2.0f), b),
                        Vector2Difference(Vector2Scaled(b, 2.0f), a)};
    const std::vector<FaceShape>& shapes = Shapes();
    // The sides of the last face's corners, by vertex: the next face shares two of them.
    int knownVertex[3] = {-1, -1, -1};
    bool knownLeft[3] = {};
    for (;;) {
        const FaceShape& shape = shapes[face];
        const int* vertex = faces_[face].vertex;
        bool left[3];
        for (int k = 0; k < 3; ++k) {
            const int* known = std::find(knownVertex, knownVertex + 3, vertex[k]);
            left[k] = known != knownVertex + 3 ? knownLeft[known - knownVertex]
                                               : OrientationSign(a, b, shape.corner[k]) >= 0;
        }
        std::copy(vertex, vertex + 3, knownVertex);
        std::copy(left, left + 3, knownLeft);
        const int exit = ExitEdgeFromSides(left, shape.winding);
        // A goal strictly beyond the exit edge is not in the face: one test instead of the
        // in-face test's three (when both take the same winding).
        const bool beyondExit =
            exit >= 0 && TriMath::Sign(shape.nz) == float(shape.winding) &&
            OrientationSign(shape.corner[exit], shape.corner[(exit + 1) % 3], b) * shape.winding <
                0;
        if (!beyondExit && FaceHolds(face, b)) {
            break;
        }
        // A straight line crosses each face once: more crossings than faces means links
        // that do not match the geometry.
        if (exit < 0 || ++crossings > GetFaceCount()) {
            return false;
        }
        face = faces_[face].neighbourFace[exit];
        if (out != nullptr) {  // a walk that only answers needs no crossing points
            const Vector2 point =
                CrossingOnEdge(line, shape.corner[exit], shape.corner[(exit + 1) % 3]);
            out->push_back({point.x, point.y, face});
        }
        if (face < 0) {
            return false;  // left the floor
        }
    }
    add(to);
    return true;
}

bool Floor::WalkStraight(const FloorPoint& from, const FloorPoint& to, Path& path) const {
    WalkPoints points;
    const bool ok = Walk(from, to, &points);
    path.AddPoints(points);
    return ok;
}

bool Floor::WalkClear(const FloorPoint& from, const FloorPoint& to, WalkPoints* out,
                      float clearance) const {
    return Walk(from, to, out) && (clearance == 0.0f || ClearAround(from, to, clearance));
}

bool Floor::ClearAround(const FloorPoint& from, const FloorPoint& to, float clearance) const {
    Vector3 start, end;
    if (ProjectOnFace(from, start) != kStatusOk || ProjectOnFace(to, end) != kStatusOk) {
        return false;
    }
    const Vector3 delta = Vector3Difference(end, start);
    const float length = Vector3Length(delta);
    if (length == 0.0f) {
        return true;  // no direction to keep clear around
    }
    const Vector3 dir = Vector3Quotient(delta, length);
    const Vector3 ahead = Vector3Scaled(dir, clearance);
    const Vector3 side = Vector3Scaled(Vector3(dir.y, -dir.x, 0.0f), clearance);
    // Behind from, beside from, ahead of to, beside to; then the two side lines.
    const Vector3 probes[6] = {Vector3Difference(start, ahead), Vector3Difference(start, side),
                               Vector3Sum(start, side),         Vector3Sum(end, ahead),
                               Vector3Difference(end, side),    Vector3Sum(end, side)};
    FloorPoint onFloor[6];
    for (int i = 0; i < 6; ++i) {
        if (!FindFaceUnder({probes[i].x, probes[i].y}, onFloor[i])) {
            return false;
        }
    }
    return Walk(onFloor[1], onFloor[4], nullptr) && Walk(onFloor[2], onFloor[5], nullptr);
}

bool Floor::WalkWithClearance(const FloorPoint& from, const FloorPoint& to, Path& path,
                              float clearance) const {
    WalkPoints points;
    const bool ok = WalkClear(from, to, &points, clearance);
    path.AddPoints(points);
    return ok;
}
