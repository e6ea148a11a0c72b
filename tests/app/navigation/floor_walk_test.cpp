// Straight walks: the segment crossing, the exit edge, a table of walks on a 2 × 2-quad
// floor (with walks from corners and along edges), links that do not match the geometry,
// and a property test on generated floors against a brute-force clip of the segment by
// every face and, in general position, against a model of the plain farthest-crossing
// walk.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "platform/base/random.h"
#include "tests/app/navigation/support/generated_floors.h"
#include "tests/app/navigation/support/path_points.h"

namespace {

std::string Describe(const std::vector<FloorPoint>& points) {
    std::string s;
    for (const FloorPoint& p : points) {
        s += '(' + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " +
             std::to_string(p.face) + ") ";
    }
    return s;
}

void ExpectPoints(const std::vector<FloorPoint>& actual, const std::vector<FloorPoint>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << Describe(actual);
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_FLOAT_EQ(actual[i].x, expected[i].x) << i << ": " << Describe(actual);
        EXPECT_FLOAT_EQ(actual[i].y, expected[i].y) << i << ": " << Describe(actual);
        EXPECT_EQ(actual[i].face, expected[i].face) << i << ": " << Describe(actual);
    }
}

FloorPoint On(const Floor& floor, float x, float y) {
    FloorPoint p;
    floor.FindFaceUnder({x, y}, p);
    return p;
}

// ---- Geometry in double, independent of the code under test.

struct Point2 {
    double x, y;
};

double Cross(Point2 o, Point2 a, Point2 b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double SegmentDistance(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

struct Triangle {
    Point2 v[3];  // counter-clockwise
};

Triangle TriangleOf(const Floor& floor, int face) {
    Triangle t;
    for (int k = 0; k < 3; ++k) {
        const FloorVertex& v = floor.Vertices()[floor.Faces()[face].vertex[k]];
        t.v[k] = {v.x, v.y};
    }
    if (Cross(t.v[0], t.v[1], t.v[2]) < 0) {
        std::swap(t.v[1], t.v[2]);
    }
    return t;
}

double DistanceToTriangle(Point2 p, const Triangle& t) {
    bool inside = true;
    double nearest = DBL_MAX;
    for (int k = 0; k < 3; ++k) {
        inside = inside && Cross(t.v[k], t.v[(k + 1) % 3], p) >= 0;
        nearest = std::min(nearest, SegmentDistance(p, t.v[k], t.v[(k + 1) % 3]));
    }
    return inside ? 0.0 : nearest;
}

// Whether the union of the closed faces covers the segment a → b: each face clips a
// parameter interval; the intervals must leave no gap wider than `gap`.
bool ClipKeepsSegmentOnFloor(const Floor& floor, Point2 a, Point2 b, double gap) {
    std::vector<std::pair<double, double>> pieces;
    for (int f = 0; f < floor.GetFaceCount(); ++f) {
        const Triangle t = TriangleOf(floor, f);
        double t0 = 0.0, t1 = 1.0;
        for (int k = 0; k < 3 && t0 <= t1; ++k) {
            const Point2 p = t.v[k], q = t.v[(k + 1) % 3];
            const double start = Cross(p, q, a);  // ≥ 0 inside
            const double slope = Cross(p, q, b) - start;
            if (slope == 0.0) {
                if (start < 0.0) {
                    t1 = -1.0;
                }
            } else if (slope > 0.0) {
                t0 = std::max(t0, -start / slope);
            } else {
                t1 = std::min(t1, -start / slope);
            }
        }
        if (t0 <= t1) {
            pieces.push_back({t0, t1});
        }
    }
    std::sort(pieces.begin(), pieces.end());
    double reach = 0.0;
    for (const auto& [s, e] : pieces) {
        if (s > reach + gap) {
            return false;
        }
        reach = std::max(reach, e);
    }
    return reach >= 1.0 - gap;
}

// The walk as a plain farthest-crossing rule computes it: in general position the walk
// keeps these points bit for bit.
bool FarthestCrossingWalk(const Floor& floor, const FloorPoint& from, const FloorPoint& to,
                          std::vector<FloorPoint>& out) {
    FloorPoint current = from;
    int entry = -1;
    const Segment2 line{{2 * from.x - to.x, 2 * from.y - to.y},
                        {2 * to.x - from.x, 2 * to.y - from.y}};
    out.push_back(from);
    if (from.face < 0) {
        return false;
    }
    for (int guard = 0; current.face != to.face; ++guard) {
        if (guard > floor.GetFaceCount()) {
            return false;
        }
        const FloorFace& f = floor.Faces()[current.face];
        float best = -FLT_MAX;
        int edge = -1;
        Vector2 crossing{};
        for (int i = 0; i < 3; ++i) {
            if (i == entry) {
                continue;
            }
            const FloorVertex& s = floor.Vertices()[f.vertex[i]];
            const FloorVertex& e = floor.Vertices()[f.vertex[(i + 1) % 3]];
            Vector2 point;
            float t1, t2;
            if (IntersectSegments2D(line, {{s.x, s.y}, {e.x, e.y}}, point, t1, t2) && t1 > best) {
                best = t1;
                edge = i;
                crossing = point;
            }
        }
        if (edge < 0) {
            break;
        }
        entry = f.neighbourEdge[edge];
        current = {crossing.x, crossing.y, f.neighbourFace[edge]};
        out.push_back(current);
        if (current.face < 0) {
            return false;
        }
    }
    out.push_back(to);
    return true;
}

// Checks a successful walk: it starts at from and ends at to, its points lie on the
// segment in order, and each piece lies in the face recorded at its start.
void ExpectSoundWalk(const Floor& floor, const FloorPoint& from, const FloorPoint& to,
                     const std::vector<FloorPoint>& points, double tolerance) {
    ASSERT_GE(points.size(), 2u);
    EXPECT_EQ(points.front().x, from.x);
    EXPECT_EQ(points.front().y, from.y);
    EXPECT_EQ(points.back().x, to.x);
    EXPECT_EQ(points.back().y, to.y);
    EXPECT_EQ(points.back().face, to.face);
    const Point2 a{from.x, from.y}, b{to.x, to.y};
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    double previous = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point2 p{points[i].x, points[i].y};
        EXPECT_LE(SegmentDistance(p, a, b), tolerance) << i << ": " << Describe(points);
        const double along =
            length > 0 ? ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / length : 0;
        EXPECT_GE(along, previous - tolerance) << i << ": " << Describe(points);
        previous = std::max(previous, along);
        if (i + 1 < points.size()) {
            const int face = points[i].face;
            ASSERT_GE(face, 0) << i << ": " << Describe(points);
            const Triangle t = TriangleOf(floor, face);
            EXPECT_LE(DistanceToTriangle(p, t), tolerance) << i << ": " << Describe(points);
            EXPECT_LE(DistanceToTriangle({points[i + 1].x, points[i + 1].y}, t), tolerance)
                << i << ": " << Describe(points);
        }
    }
}

// The distance from the segment to the nearest vertex and from its ends to the nearest
// edge: far from 0, the walk's line passes no corner and starts and ends inside faces.
double Clearance(const Floor& floor, Point2 a, Point2 b) {
    double nearest = DBL_MAX;
    for (const FloorVertex& v : floor.Vertices()) {
        nearest = std::min(nearest, SegmentDistance({v.x, v.y}, a, b));
    }
    for (const FloorFace& f : floor.Faces()) {
        for (int k = 0; k < 3; ++k) {
            const FloorVertex& s = floor.Vertices()[f.vertex[k]];
            const FloorVertex& e = floor.Vertices()[f.vertex[(k + 1) % 3]];
            nearest = std::min({nearest, SegmentDistance(a, {s.x, s.y}, {e.x, e.y}),
                                SegmentDistance(b, {s.x, s.y}, {e.x, e.y})});
        }
    }
    return nearest;
}

// A floor of 2 × 2 quads of 10, faces 0-7: cell (0, 0) gives faces 0 = (0,0)(10,0)(10,10)
// and 1 = (0,0)(10,10)(0,10); cell (1, 0) faces 2 and 3, cell (0, 1) 4 and 5, cell (1, 1)
// 6 and 7, each cell cut along its rising diagonal.
void BuildQuads(Floor& floor) {
    BuildRectilinearGridFloor(floor, {0, 10, 20}, {0, 10, 20}, {});
}

}  // namespace

TEST(FloorWalkTest, IntersectSegmentsTable) {
    struct Case {
        const char* name;
        Segment2 s1, s2;
        bool result;
        float t1, t2, x, y;  // t1 and t2 checked whenever den ≠ 0
        bool parallel;
    };
    const Case cases[] = {
        {"crossing", {{0, 0}, {10, 0}}, {{4, -2}, {4, 6}}, true, 0.4f, 0.25f, 4, 0, false},
        {"crossing beyond s1",
         {{0, 0}, {10, 0}},
         {{14, -2}, {14, 6}},
         false,
         1.4f,
         0.25f,
         0,
         0,
         false},
        {"crossing before s2",
         {{0, 0}, {10, 0}},
         {{4, 2}, {4, 6}},
         false,
         0.4f,
         -0.5f,
         0,
         0,
         false},
        {"touching at s2's start",
         {{0, 0}, {10, 10}},
         {{5, 5}, {9, 1}},
         true,
         0.5f,
         0.0f,
         5,
         5,
         false},
        {"parallel", {{0, 0}, {10, 0}}, {{0, 1}, {10, 1}}, false, 0, 0, 0, 0, true},
        {"collinear", {{0, 0}, {10, 0}}, {{2, 0}, {5, 0}}, false, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector2 point{-7, -7};
        float t1 = -7, t2 = -7;
        EXPECT_EQ(IntersectSegments2D(c.s1, c.s2, point, t1, t2), c.result);
        if (c.parallel) {
            EXPECT_EQ(t1, -7.0f);
            EXPECT_EQ(t2, -7.0f);
        } else {
            EXPECT_FLOAT_EQ(t1, c.t1);
            EXPECT_FLOAT_EQ(t2, c.t2);
        }
        if (c.result) {
            EXPECT_FLOAT_EQ(point.x, c.x);
            EXPECT_FLOAT_EQ(point.y, c.y);
        } else {
            EXPECT_EQ(point.x, -7.0f);
        }
    }
}

TEST(FloorWalkTest, ExitEdgeTable) {
    Floor floor;
    BuildQuads(floor);  // face 0: (0,0) (10,0) (10,10), counter-clockwise
    Floor clockwise;
    clockwise.AddVertex(0, 0, 0);
    clockwise.AddVertex(10, 10, 0);
    clockwise.AddVertex(10, 0, 0);
    clockwise.AddFace(0, 1, 2);  // the same triangle wound the other way: edge 1 is x = 10
    struct Case {
        const char* name;
        const Floor* floor;
        Segment2 line;
        int excluded;
        bool result;
        int edge;
        float x, y;
    };
    const Case cases[] = {
        {"up through the face", &floor, {{5, -5}, {5, 20}}, -1, true, 2, 5, 5},
        {"its exit excluded", &floor, {{5, -5}, {5, 20}}, 2, false, -1, 0, 0},
        {"another edge excluded", &floor, {{5, -5}, {5, 20}}, 0, true, 2, 5, 5},
        {"right to left", &floor, {{-5, 4}, {20, 4}}, -1, true, 1, 10, 4},
        {"clockwise face", &clockwise, {{-5, 4}, {20, 4}}, -1, true, 1, 10, 4},
        {"through a corner, the face on the right",
         &floor,
         {{-5, -5}, {20, 20}},
         -1,
         true,
         1,
         10,
         10},
        {"through a corner, the face on the left",
         &floor,
         {{20, 20}, {-5, -5}},
         -1,
         false,
         -1,
         0,
         0},
        {"down along an edge, the face on the right",
         &floor,
         {{10, 20}, {10, -5}},
         -1,
         true,
         0,
         10,
         0},
        {"up along an edge, the face on the left",
         &floor,
         {{10, -5}, {10, 20}},
         -1,
         false,
         -1,
         0,
         0},
        {"missing the face", &floor, {{20, 0}, {20, 10}}, -1, false, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int edge = -1;
        Vector2 point{0, 0};
        EXPECT_EQ(c.floor->FindExitEdge(0, c.line, edge, point, c.excluded), c.result);
        if (c.result) {
            EXPECT_EQ(edge, c.edge);
            EXPECT_FLOAT_EQ(point.x, c.x);
            EXPECT_FLOAT_EQ(point.y, c.y);
        }
    }
}

TEST(FloorWalkTest, CrossingThroughACornerStaysOnTheEdge) {
    // A line through the corner q of the face (p, q, r), with p right of it and r left:
    // the exit is edge 0, p → q, at q. The rounded parameter along that edge comes out
    // one ulp beyond 1; the crossing is kept on the edge, at q itself.
    const Vector2 p(0x1.3f1ca6p+6f, 0x1.198ef2p+6f);
    const Vector2 q(-0x1.f736p+5f, 0x1.6c88p+5f);
    const Vector2 d(-0x1.1c68p+3f, 0x1.9aep+2f);
    Floor floor;
    floor.AddVertex(p.x, p.y, 0);
    floor.AddVertex(q.x, q.y, 0);
    floor.AddVertex(0, -80, 0);
    floor.AddFace(0, 1, 2);
    const Segment2 line{{q.x - d.x, q.y - d.y}, {q.x + d.x, q.y + d.y}};  // exact
    Vector2 unclamped;
    float t1 = 0, t2 = 0;
    ASSERT_FALSE(IntersectSegments2D(line, {p, q}, unclamped, t1, t2));
    ASSERT_GT(t2, 1.0f) << "not a case where rounding leaves the edge";
    int edge = -1;
    Vector2 point;
    ASSERT_TRUE(floor.FindExitEdge(0, line, edge, point, -1));
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(point.x, q.x);
    EXPECT_EQ(point.y, q.y);
}

TEST(FloorWalkTest, WalksOnTwoByTwoQuads) {
    Floor floor;
    BuildQuads(floor);
    ASSERT_EQ(floor.GetFaceCount(), 8);
    struct Case {
        const char* name;
        FloorPoint from, to;
        bool result;
        std::vector<FloorPoint> points;
    };
    const Case cases[] = {
        {"same face", {6, 2, 0}, {8, 5, 0}, true, {{6, 2, 0}, {8, 5, 0}}},
        {"one crossing", {6, 2, 0}, {11.5f, 2, 3}, true, {{6, 2, 0}, {10, 2, 3}, {11.5f, 2, 3}}},
        {"two crossings",
         {6, 2, 0},
         {14, 2, 2},
         true,
         {{6, 2, 0}, {10, 2, 3}, {12, 2, 2}, {14, 2, 2}}},
        {"reaching the border",
         {6, 2, 0},
         {25, 2, -1},
         false,
         {{6, 2, 0}, {10, 2, 3}, {12, 2, 2}, {20, 2, -1}}},
        {"from off the floor", {-5, 2, -1}, {6, 2, 0}, false, {{-5, 2, -1}}},
        // From the centre corner (10, 10), whose lowest face is 0, into face 6: the line
        // runs into face 6 there.
        {"from a corner", {10, 10, 0}, {16, 13, 6}, true, {{10, 10, 6}, {16, 13, 6}}},
        // Along the middle line: the walk keeps just below it (right of its direction),
        // through faces 1, 0 and 3, crossing the centre corner twice.
        {"along edges through a corner",
         {0, 10, 1},
         {20, 10, 2},
         true,
         {{0, 10, 1}, {10, 10, 0}, {10, 10, 3}, {20, 10, 2}}},
        // From the bottom-left corner outwards: the floor is left at once.
        {"out of a corner", {0, 0, 0}, {-5, -5, -1}, false, {{0, 0, 0}, {0, 0, -1}}},
        // From a point of the edge between faces 0 and 3 into face 3.
        {"from an edge", {10, 5, 0}, {15, 8, 3}, true, {{10, 5, 3}, {15, 8, 3}}},
        // From that edge back into face 0, which holds the start.
        {"from an edge into its own face", {10, 5, 0}, {8, 2, 0}, true, {{10, 5, 0}, {8, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting faces are the floor's own answers.
        if (c.from.face >= 0) {
            ASSERT_EQ(On(floor, c.from.x, c.from.y).face, c.from.face);
        }
        ASSERT_EQ(On(floor, c.to.x, c.to.y).face, c.to.face);
        Path path;
        EXPECT_EQ(floor.WalkStraight(c.from, c.to, path), c.result);
        ExpectPoints(PointsOf(path), c.points);
        // Walks append.
        const size_t count = path.Points().size();
        floor.WalkStraight(c.from, c.to, path);
        EXPECT_EQ(path.Points().size(), 2 * count);
    }
}

TEST(FloorWalkTest, LinksThatDoNotMatchTheGeometryEndTheWalk) {
    // The same triangle twice: its two faces are linked across all three edges, so a
    // walk out of it would cross between them for ever.
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(10, 0, 0);
    floor.AddVertex(0, 10, 0);
    floor.AddFace(0, 1, 2);
    floor.AddFace(0, 1, 2);
    ASSERT_EQ(floor.Faces()[0].neighbourFace[1], 1);
    ASSERT_EQ(floor.Faces()[1].neighbourFace[1], 0);
    Path path;
    EXPECT_FALSE(floor.WalkStraight({2, 2, 0}, {20, 20, -1}, path));
    EXPECT_LE(path.Points().size(), size_t(floor.GetFaceCount() + 2));
    Path clear;
    EXPECT_FALSE(floor.WalkWithClearance({2, 2, 0}, {20, 20, -1}, clear, 1.0f));
}

TEST(FloorWalkTest, AWalkIntoAFaceWithoutAnExitFails) {
    // A sliver closing a T-junction: S = (A, B, C) with B on the line A → C. Its corners
    // are exactly collinear, though the rounded normal gives it z = 1/16; no edge of it
    // leads on. Below the line lies L = (A, E, C), above it U = (A, B, G) and
    // V = (B, C, G). A walk from L up into U enters S through the edge C → A and must
    // fail there, not arrive.
    const Vector2 a(-2.65972900390625f, -0.21990966796875f), b(871, 291), c(2701, 901);
    Floor floor;
    for (const Vector2& v : {a, b, c, Vector2(1500, -800), Vector2(1000, 1500)}) {
        floor.AddVertex(v.x, v.y, 0);
    }
    floor.AddFace(0, 3, 2);  // L
    floor.AddFace(0, 1, 2);  // S
    floor.AddFace(0, 1, 4);  // U
    floor.AddFace(1, 2, 4);  // V
    ASSERT_EQ(floor.Faces()[1].plane.c, 0.0625f);
    ASSERT_EQ(floor.Faces()[0].neighbourFace[2], 1);
    const FloorPoint from = On(floor, 1500, -300);
    const FloorPoint to = On(floor, 800, 800);
    ASSERT_EQ(from.face, 0);
    ASSERT_EQ(to.face, 2);
    Path path;
    EXPECT_FALSE(floor.WalkStraight(from, to, path));
    const std::vector<FloorPoint> points = PointsOf(path);
    ASSERT_EQ(points.size(), 2u) << Describe(points);
    EXPECT_EQ(points.back().face, 1);  // the crossing into S ends the walk
    Path clear;
    EXPECT_FALSE(floor.WalkWithClearance(from, to, clear, 0.0f));
}

// Generated floors and random segments, many of them starting, ending or running exactly
// at corners or along edges. Every successful walk is sound; a walk never succeeds where
// the faces leave a gap; in general position it succeeds exactly where they leave none,
// with the points of the farthest-crossing walk.
TEST(FloorWalkTest, PropertyOnGeneratedFloors) {
    struct FloorCase {
        const char* name;
        Floor floor;
        FloorRect box;
        float snap;  // endpoints on grid lines and corners
    };
    std::vector<FloorCase> floors(6);
    floors[0].name = "integer grid with holes";
    BuildRectilinearGridFloor(floors[0].floor, {0, 10, 20, 30, 40, 50, 60},
                              {0, 10, 20, 30, 40, 50, 60},
                              {{20, 20, 30, 40}, {40, 0, 50, 10}, {0, 50, 10, 60}});
    floors[0].box = {-5, -5, 65, 65};
    floors[0].snap = 10;
    floors[1].name = "irregular grid with holes";
    BuildRectilinearGridFloor(floors[1].floor, {-30, 0, 5, 25, 30, 70}, {-10, 0, 15, 20, 60},
                              {{0, 0, 5, 15}, {25, 15, 30, 20}});
    floors[1].box = {-35, -15, 75, 65};
    floors[1].snap = 5;
    for (int i = 2; i < 4; ++i) {
        floors[i].name = "jittered grid";
        BuildJitteredGridFloor(floors[i].floor, 8, 0.3f, i == 2 ? 0.1f : 0.25f, 100 + i);
        floors[i].box = {-0.5f, -0.5f, 8.5f, 8.5f};
        floors[i].snap = 0;
    }
    for (int i = 4; i < 6; ++i) {
        floors[i].name = "star polygon";
        BuildStarPolygonFloor(floors[i].floor, 24 + 8 * i, 20, 100, 200 + i);
        floors[i].box = {-100, -100, 100, 100};
        floors[i].snap = 0;
    }

    KorvelSrand(4747);
    int successes = 0, failures = 0, generalChecked = 0, throughCorners = 0;
    for (FloorCase& fc : floors) {
        SCOPED_TRACE(fc.name);
        const Floor& floor = fc.floor;
        const auto endpoint = [&](int kind) -> Vector2 {
            switch (kind) {
                case 0: {  // a corner
                    const FloorVertex& v = floor.Vertices()[KorvelRand() % floor.GetVertexCount()];
                    return {v.x, v.y};
                }
                case 1:  // on a grid line (rectilinear floors) or an axis (star polygons)
                    if (fc.snap > 0) {
                        return KorvelRand() % 2
                                   ? Vector2{fc.snap * std::round(RandomIn(fc.box.x0, fc.box.x1) /
                                                                  fc.snap),
                                             RandomIn(fc.box.y0, fc.box.y1)}
                                   : Vector2{RandomIn(fc.box.x0, fc.box.x1),
                                             fc.snap * std::round(RandomIn(fc.box.y0, fc.box.y1) /
                                                                  fc.snap)};
                    }
                    return KorvelRand() % 2 ? Vector2{RandomIn(fc.box.x0, fc.box.x1), 0.0f}
                                            : Vector2{0.0f, RandomIn(fc.box.y0, fc.box.y1)};
                default:
                    return {RandomIn(fc.box.x0, fc.box.x1), RandomIn(fc.box.y0, fc.box.y1)};
            }
        };
        for (int trial = 0; trial < 1500; ++trial) {
            Vector2 a = endpoint(KorvelRand() % 4);
            Vector2 b = endpoint(KorvelRand() % 4);
            if (trial % 5 == 0 && fc.snap > 0) {
                // From a corner along grid steps: through the corners and edges between.
                a = endpoint(0);
                const float step = fc.snap * float(1 + KorvelRand() % 3);
                b = {a.x + step * float(KorvelRand() % 5 - 2),
                     a.y + step * float(KorvelRand() % 3 - 1)};
            }
            FloorPoint from, to;
            floor.FindFaceUnder(a, from);
            floor.FindFaceUnder(b, to);
            if (from.face < 0) {
                continue;
            }
            Path path;
            const bool ok = floor.WalkStraight(from, to, path);
            const std::vector<FloorPoint> points = PointsOf(path);
            const Point2 pa{a.x, a.y}, pb{b.x, b.y};
            SCOPED_TRACE(Describe({from, to}));
            ASSERT_LE(points.size(), size_t(floor.GetFaceCount() + 2));
            // A walk that only answers agrees with one that builds its path.
            Path again;
            EXPECT_EQ(floor.WalkWithClearance(from, to, again, 0.0f), ok);
            if (ok) {
                ++successes;
                ExpectSoundWalk(floor, from, to, points, 1e-4);
                EXPECT_TRUE(ClipKeepsSegmentOnFloor(floor, pa, pb, 1e-7));
            } else {
                ++failures;
                EXPECT_TRUE(points.back().face == -1) << Describe(points);
            }
            if (Clearance(floor, pa, pb) > 1e-3) {
                ++generalChecked;
                EXPECT_EQ(ok, ClipKeepsSegmentOnFloor(floor, pa, pb, 1e-9));
                std::vector<FloorPoint> model;
                EXPECT_EQ(FarthestCrossingWalk(floor, from, to, model), ok);
                ASSERT_EQ(model.size(), points.size()) << Describe(model);
                for (size_t i = 0; i < points.size(); ++i) {
                    EXPECT_EQ(points[i].x, model[i].x);
                    EXPECT_EQ(points[i].y, model[i].y);
                    EXPECT_EQ(points[i].face, model[i].face);
                }
            } else {
                ++throughCorners;
            }
        }
    }
    // The draws cover every kind of walk.
    EXPECT_GT(successes, 1000);
    EXPECT_GT(failures, 500);
    EXPECT_GT(generalChecked, 1000);
    EXPECT_GT(throughCorners, 1000);
}
