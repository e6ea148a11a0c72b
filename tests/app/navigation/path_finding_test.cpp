// Path finding: the goal's move away from the border, corridors against the clearance,
// the nearest landmark, smoothing on an open floor, and 1,000 random clicks on a generated
// town floor (and on the village floor when it is built), with the face index on and off.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "tests/app/navigation/support/floor_outline.h"
#include "tests/app/navigation/support/generated_floors.h"
#include "tests/app/navigation/support/path_points.h"

namespace {

double DistanceToLine(const FloorPoint& p, const FloorPoint& a, const FloorPoint& b) {
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    return std::fabs(dx * (double(p.y) - a.y) - dy * (double(p.x) - a.x)) / std::hypot(dx, dy);
}

// How far p lies outside the face seen from above (0 inside or on its border), in double.
double DistanceOutsideFace(const Floor& floor, int face, double px, double py) {
    double corner[3][2];
    for (int k = 0; k < 3; ++k) {
        const FloorVertex& v = floor.Vertices()[floor.Faces()[face].vertex[k]];
        corner[k][0] = v.x;
        corner[k][1] = v.y;
    }
    const double area = (corner[1][0] - corner[0][0]) * (corner[2][1] - corner[0][1]) -
                        (corner[1][1] - corner[0][1]) * (corner[2][0] - corner[0][0]);
    double outside = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double* s = corner[k];
        const double* e = corner[(k + 1) % 3];
        const double ex = e[0] - s[0], ey = e[1] - s[1];
        // Signed distance of p from the edge's line, positive outside.
        const double side = -(ex * (py - s[1]) - ey * (px - s[0])) / std::hypot(ex, ey);
        outside = std::max(outside, area > 0 ? side : -side);
    }
    return outside;
}

// Every segment that starts on a face lies in it: both its ends are on the face.
void ExpectSegmentsInTheirFaces(const Floor& floor, const std::vector<FloorPoint>& points,
                                double tolerance) {
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const int face = points[i].face;
        if (face < 0) {
            continue;
        }
        ASSERT_LT(face, floor.GetFaceCount());
        EXPECT_LE(DistanceOutsideFace(floor, face, points[i].x, points[i].y), tolerance) << i;
        EXPECT_LE(DistanceOutsideFace(floor, face, points[i + 1].x, points[i + 1].y), tolerance)
            << i;
    }
}

// A floor of square cells between the given lines, with holes.
void BuildBoxes(Floor& floor, std::vector<float> xs, std::vector<float> ys,
                const std::vector<FloorRect>& holes) {
    BuildRectilinearGridFloor(floor, xs, ys, holes);
}

std::vector<float> Steps(float from, float to, float step) {
    std::vector<float> out;
    for (float v = from; v <= to; v += step) {
        out.push_back(v);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The goal's move away from the border

// The goal adjustment on a floor that is the half-plane left of the line a → b (as far as
// the probes reach), in double: probes at angles 2k × 3.141592 / 12; while some lie off
// the floor, a step of c / 10 against their sum, at most 11. Fails the test when a probe
// comes within 1e-3 of the border, where float rounding would decide.
struct ModelGoal {
    double x, y;
    int moves;
};

ModelGoal ModelGoalAdjustment(double ax, double ay, double bx, double by, double gx, double gy,
                              double c) {
    const double ux = bx - ax, uy = by - ay, length = std::hypot(ux, uy);
    const auto side = [&](double x, double y) {  // > 0 on the floor
        return (ux * (y - ay) - uy * (x - ax)) / length;
    };
    ModelGoal g{gx, gy, 0};
    while (g.moves < 11) {
        double sx = 0, sy = 0;
        bool off = false;
        for (int k = 0; k < 12; ++k) {
            const double angle = 2.0 * k * 3.141592 / 12.0;
            const double px = std::cos(angle) * c, py = std::sin(angle) * c;
            const double s = side(g.x + px, g.y + py);
            EXPECT_GT(std::fabs(s), 1e-3) << "a probe on the border: choose another case";
            if (s < 0) {
                sx -= px;
                sy -= py;
                off = true;
            }
        }
        const double sum = std::hypot(sx, sy);
        if (!off || sum < 1e-3 * c) {
            break;
        }
        g.x += sx / sum * c / 10;
        g.y += sy / sum * c / 10;
        ++g.moves;
    }
    return g;
}

TEST(PathFindingTest, GoalMovesAwayFromAStraightBorder) {
    // A border along x, and one turned by 7°: the floor lies left of a → b, 1000 deep.
    struct Border {
        float ax, ay, bx, by;
    };
    const float turn = 7.0f * std::numbers::pi_v<float> / 180.0f;
    const Border borders[] = {
        {-500, 0, 500, 0},
        {-500 * std::cos(turn), -500 * std::sin(turn), 500 * std::cos(turn), 500 * std::sin(turn)}};
    struct Case {
        int border;
        float distance;  // of the goal from the border
        int moves;       // the model's count, for the record
    };
    // Along x the probes stand symmetrically and the goal moves straight away in steps of
    // 2.5 (from 10 the sixth step would land a probe exactly on the border, so that case
    // uses the turned border).
    const Case cases[] = {{0, 11, 6},  {0, 1, 10}, {0, 30, 0}, {0, 25.5f, 0},
                          {1, 10, -1}, {1, 3, -1}, {1, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "border " << c.border << ", distance " << c.distance);
        const Border& b = borders[c.border];
        Floor floor;
        const float ux = (b.bx - b.ax) / 1000, uy = (b.by - b.ay) / 1000;  // unit along
        floor.AddVertex(b.ax, b.ay, 0);
        floor.AddVertex(b.bx, b.by, 0);
        floor.AddVertex(b.bx - 1000 * uy, b.by + 1000 * ux, 0);
        floor.AddVertex(b.ax - 1000 * uy, b.ay + 1000 * ux, 0);
        floor.AddFace(0, 1, 2);
        floor.AddFace(0, 2, 3);
        floor.AddLandmark({-200 * uy, 200 * ux});
        const float gx = 37 * ux - c.distance * uy, gy = 37 * uy + c.distance * ux;
        FloorPoint to;
        ASSERT_TRUE(floor.FindFaceUnder({gx, gy}, to));
        Path path;
        ASSERT_EQ(floor.FindPathWithClearance({-300 * uy, 300 * ux, 0}, to, path, 25.0f),
                  kStatusOk);
        const ModelGoal model = ModelGoalAdjustment(b.ax, b.ay, b.bx, b.by, gx, gy, 25.0);
        if (c.moves >= 0) {
            EXPECT_EQ(model.moves, c.moves);
            // Straight away from the border, in steps of 2.5.
            EXPECT_NEAR(to.x, gx, 1e-3);
            EXPECT_NEAR(to.y, gy + 2.5f * c.moves, 1e-3);
        }
        EXPECT_NEAR(to.x, model.x, 1e-3);
        EXPECT_NEAR(to.y, model.y, 1e-3);
        EXPECT_LE(model.moves, 11);
        EXPECT_EQ(model.moves > 0, c.distance < 25.0f);
        if (model.moves == 0) {
            EXPECT_EQ(to.x, gx);
            EXPECT_EQ(to.y, gy);
        }
        // The caller's goal is a floor point, and the path ends there.
        FloorPoint check;
        floor.FindFaceUnder({to.x, to.y}, check);
        EXPECT_EQ(to.face, check.face);
        ASSERT_FALSE(path.IsEmpty());
        EXPECT_EQ(path.Points().back().point.x, to.x);
        EXPECT_EQ(path.Points().back().point.y, to.y);
    }
}

TEST(PathFindingTest, GoalInANarrowWedgeStopsAfterElevenMoves) {
    // One triangle with its apex at the origin, 30° wide around +x: from near the apex,
    // probes stay off the floor for some 97 units, far more than 11 steps of 2.5 (from 6,
    // no probe meets a side exactly on the way).
    Floor floor;
    const float half = std::tan(15.0f * std::numbers::pi_v<float> / 180.0f);
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(1000, -1000 * half, 0);
    floor.AddVertex(1000, 1000 * half, 0);
    floor.AddFace(0, 1, 2);
    floor.AddLandmark({500, 0});
    FloorPoint to;
    ASSERT_TRUE(floor.FindFaceUnder({6, 0}, to));
    Path path;
    ASSERT_EQ(floor.FindPathWithClearance({600, 0, 0}, to, path, 25.0f), kStatusOk);
    EXPECT_NEAR(to.x, 6.0f + 11 * 2.5f, 1e-3);
    EXPECT_NEAR(to.y, 0.0f, 1e-3);
    EXPECT_EQ(to.face, 0);
}

TEST(PathFindingTest, GoalStaysWhereTheOffFloorProbesCancelOut) {
    // In the middle of a corridor 40 wide the probes above and below it lie off the floor
    // in opposite pairs; in a room of 20 × 20 all twelve do. Their sum is zero but for
    // rounding: there is no direction to move in, and the goal stays.
    struct Case {
        const char* name;
        std::vector<float> xs, ys;
        float gx, gy;
    };
    const Case cases[] = {
        {"corridor", {-500, 500}, {-20, 20}, 37, 0},
        {"small room", {0, 20}, {0, 20}, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floor floor;
        BuildBoxes(floor, c.xs, c.ys, {});
        floor.AddLandmark({c.gx + 1, c.gy + 1});
        FloorPoint to;
        ASSERT_TRUE(floor.FindFaceUnder({c.gx, c.gy}, to));
        const FloorPoint before = to;
        Path path;
        EXPECT_EQ(floor.FindPathWithClearance(to, to, path, 25.0f), kStatusOk);
        EXPECT_EQ(to.x, before.x);
        EXPECT_EQ(to.y, before.y);
        EXPECT_EQ(to.face, before.face);
    }
}

TEST(PathFindingTest, GoalThatCannotBeLiftedOntoItsFace) {
    // A vertical face (normal z = 0) holds every point, and no height can be read on it.
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(10, 0, 0);
    floor.AddVertex(0, 0, 10);
    floor.AddFace(0, 1, 2);
    floor.AddLandmark({3, 3});
    ASSERT_EQ(floor.Faces()[0].plane.c, 0.0f);
    for (FloorPoint to : {FloorPoint{3, 3, 0}, FloorPoint{3, 3, -1}}) {
        const FloorPoint before = to;
        Path path;
        path.AddPoint({1, 1, 0});
        EXPECT_EQ(floor.FindPathWithClearance({1, 1, 0}, to, path, 25.0f),
                  kStatusGoalNotProjectable);
        EXPECT_EQ(path.Points().size(), 1u);
        EXPECT_EQ(to.x, before.x);
        EXPECT_EQ(to.face, before.face);
    }
}

// ---------------------------------------------------------------------------------------
// Clearance and landmarks

// Two rooms, 0-100 and 300-400 wide and 200 high, joined by a corridor along y = 100.
void BuildRooms(Floor& floor, float corridorWidth) {
    const float low = 100 - corridorWidth / 2, high = 100 + corridorWidth / 2;
    BuildBoxes(floor, {0, 100, 200, 300, 400}, {0, low, high, 200},
               {{100, 0, 300, low}, {100, high, 300, 200}});
}

TEST(PathFindingTest, CorridorWiderThanTwiceTheClearancePasses) {
    for (float width : {52.0f, 48.0f}) {
        SCOPED_TRACE(width);
        Floor floor;
        BuildRooms(floor, width);
        FloorPoint from, to;
        ASSERT_TRUE(floor.FindFaceUnder({50, 100}, from));
        ASSERT_TRUE(floor.FindFaceUnder({350, 100}, to));
        Path straight;
        EXPECT_TRUE(floor.WalkStraight(from, to, straight));
        Path clear;
        EXPECT_EQ(floor.WalkWithClearance(from, to, clear, 25.0f), width > 50.0f);
        // The straight walk's points stay in the path either way.
        EXPECT_EQ(PointsOf(clear).size(), PointsOf(straight).size());
        Path clearThin;
        EXPECT_TRUE(floor.WalkWithClearance(from, to, clearThin, 23.0f));
    }
}

TEST(PathFindingTest, WalkWithClearanceProbesEveryEnd) {
    Floor floor;
    BuildRooms(floor, 60);
    struct Case {
        const char* name;
        float fx, fy, tx, ty;
        bool result;
    };
    const Case cases[] = {
        {"inside the room", 50, 100, 50, 150, true},
        {"too near the far wall ahead", 50, 100, 50, 190, false},
        {"too near the wall behind", 50, 185, 50, 100, false},
        {"too near a side wall", 10, 60, 10, 140, false},
        {"one point", 50, 100, 50, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloorPoint from, to;
        ASSERT_TRUE(floor.FindFaceUnder({c.fx, c.fy}, from));
        ASSERT_TRUE(floor.FindFaceUnder({c.tx, c.ty}, to));
        Path path;
        EXPECT_EQ(floor.WalkWithClearance(from, to, path, 25.0f), c.result);
        EXPECT_GE(path.Points().size(), 2u);  // the straight walk succeeded in every case
    }
}

TEST(PathFindingTest, NearestLandmarkReachedWithClearanceElseWithout) {
    Floor floor;
    BuildRooms(floor, 48);
    const Vector3 p(50, 100, 0);
    EXPECT_EQ(floor.FindNearestLandmark(p, 25.0f), -1);  // no landmarks
    floor.AddLandmark({110, 100});                       // 0: 60 away, in the corridor: too narrow
    floor.AddLandmark({350, 100});                       // 1: far, beyond the corridor
    EXPECT_EQ(floor.FindNearestLandmark(p, 25.0f), 0);   // none with clearance: reached without
    EXPECT_EQ(floor.FindNearestLandmark(p, 0.0f), 0);
    floor.AddLandmark({50, 170});                       // 2: 70 away, reachable
    floor.AddLandmark({50, 30});                        // 3: 70 away too, reachable
    EXPECT_EQ(floor.FindNearestLandmark(p, 25.0f), 2);  // the lower index of the two
    EXPECT_EQ(floor.FindNearestLandmark(p, 0.0f), 0);   // without clearance 0 is reachable
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(50, 40, 0), 25.0f), 3);
    // From the right room's corner, within the clearance of two walls: 1 is reached only
    // without it; 0, nearer the line into the corridor, and 2 and 3 lie behind walls.
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(390, 190, 0), 25.0f), 1);
    // From off the floor nothing is reachable.
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(200, 20, 0), 25.0f), -1);
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(1000, 100, 0), 25.0f), -1);
}

TEST(PathFindingTest, StraightWalkOnlyWithTheClearance) {
    // Two rooms joined by a corridor 48 wide in line with the click and, further up, by
    // one 100 wide with a landmark at either end. With clearance 25 the straight walk
    // through the narrow corridor fails and the route takes the wide one; with 20 the
    // straight walk is the path.
    Floor floor;
    BuildBoxes(floor, {0, 100, 300, 400}, {0, 76, 124, 300, 400, 500},
               {{100, 0, 300, 76}, {100, 124, 300, 300}, {100, 400, 300, 500}});
    floor.AddLandmark({50, 350});
    floor.AddLandmark({350, 350});
    floor.AddSegment(0, 1);
    FloorPoint from, goal;
    ASSERT_TRUE(floor.FindFaceUnder({50, 100}, from));
    ASSERT_TRUE(floor.FindFaceUnder({350, 100}, goal));
    for (float clearance : {25.0f, 20.0f}) {
        SCOPED_TRACE(clearance);
        FloorPoint to = goal;
        Path path;
        ASSERT_EQ(floor.FindPathWithClearance(from, to, path, clearance), kStatusOk);
        EXPECT_EQ(to.x, goal.x);
        EXPECT_EQ(to.y, goal.y);
        const std::vector<FloorPoint> points = PointsOf(path);
        if (clearance == 25.0f) {
            EXPECT_NEAR(LengthOf(points), 250 + 300 + 250, 1e-3);
            for (const FloorPoint& p : points) {
                EXPECT_TRUE(p.x <= 100 || p.x >= 300 || p.y == 350) << p.x << ", " << p.y;
            }
        } else {
            Path walk;
            ASSERT_TRUE(floor.WalkWithClearance(from, to, walk, clearance));
            const std::vector<FloorPoint> straight = PointsOf(walk);
            ASSERT_EQ(points.size(), straight.size());
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_EQ(points[i].x, straight[i].x);
                EXPECT_EQ(points[i].y, straight[i].y);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Smoothing

TEST(PathFindingTest, SmoothingOnAnOpenFloorGivesAStraightPath) {
    Floor floor;
    BuildBoxes(floor, Steps(0, 1000, 100), Steps(0, 1000, 100), {});
    // Landmarks on a coarse grid, joined to their right and upper neighbours.
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            floor.AddLandmark({150.0f + 230 * i, 150.0f + 230 * j});
            if (i > 0) {
                floor.AddSegment(j * 4 + i - 1, j * 4 + i);
            }
            if (j > 0) {
                floor.AddSegment((j - 1) * 4 + i, j * 4 + i);
            }
        }
    }
    const FloorPoint starts[] = {{120, 130, -1}, {880, 90, -1}, {500, 500, -1}, {300, 300, -1}};
    const FloorPoint goals[] = {{870, 640, -1}, {95, 905, -1}, {510, 40, -1}, {700, 700, -1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        FloorPoint from, to;
        ASSERT_TRUE(floor.FindFaceUnder({starts[i].x, starts[i].y}, from));
        ASSERT_TRUE(floor.FindFaceUnder({goals[i].x, goals[i].y}, to));
        Path path;
        ASSERT_EQ(floor.FindPathWithClearance(from, to, path, 25.0f), kStatusOk);
        const double found = LengthOf(PointsOf(path));
        ASSERT_EQ(floor.SmoothPath(path, 50.0f, 25.0f), kStatusOk);
        const std::vector<FloorPoint> points = PointsOf(path);
        EXPECT_LE(LengthOf(points), found + 1e-3);
        EXPECT_EQ(points.front().x, from.x);
        EXPECT_EQ(points.back().x, to.x);
        EXPECT_EQ(points.back().y, to.y);
        for (const FloorPoint& p : points) {
            EXPECT_LE(DistanceToLine(p, from, to), 1e-3) << p.x << ", " << p.y;
        }
        EXPECT_NEAR(LengthOf(points), std::hypot(to.x - from.x, to.y - from.y), 1e-3);
        EXPECT_NEAR(path.GetTotalLength(), LengthOf(points), 1e-2);
        ExpectSegmentsInTheirFaces(floor, points, 1e-3);
    }
}

TEST(PathFindingTest, SmoothingLooksPastAFailedShortcut) {
    // An open square of 400 with a hole in the middle, and a path round three sides of it
    // and back down the fourth.
    Floor floor;
    BuildBoxes(floor, Steps(0, 400, 50), Steps(0, 400, 50), {{150, 150, 250, 250}});
    const std::vector<Vector2> corners = {{50, 50},   {350, 50}, {350, 350},
                                          {200, 350}, {50, 350}, {50, 300}};
    const auto makePath = [&] {
        Path path;
        for (const Vector2& c : corners) {
            FloorPoint on;
            floor.FindFaceUnder(c, on);
            path.AddPoint(on);
        }
        return path;
    };
    // Shortening the end: (200, 350) and (350, 350) reach the last point, (350, 50) does
    // not (the hole lies between), (50, 50) does: the whole path becomes the walk up the
    // left side, with or without string pulling.
    for (float step : {0.0f, -5.0f, 50.0f}) {
        SCOPED_TRACE(step);
        Path path = makePath();
        ASSERT_EQ(floor.SmoothPath(path, step, 25.0f), kStatusOk);
        const std::vector<FloorPoint> points = PointsOf(path);
        ASSERT_GE(points.size(), 2u);
        EXPECT_EQ(points.front().x, 50.0f);
        EXPECT_EQ(points.front().y, 50.0f);
        EXPECT_EQ(points.back().x, 50.0f);
        EXPECT_EQ(points.back().y, 300.0f);
        for (const FloorPoint& p : points) {
            EXPECT_EQ(p.x, 50.0f);
        }
        EXPECT_NEAR(LengthOf(points), 250.0, 1e-3);
        EXPECT_NEAR(path.GetTotalLength(), 250.0, 1e-3);
        ExpectSegmentsInTheirFaces(floor, points, 1e-3);
    }

    Path empty;
    EXPECT_EQ(floor.SmoothPath(empty, 50.0f, 25.0f), kStatusOk);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(PathFindingTest, SmoothingKeepsAStraightPathAndNeverLengthens) {
    Floor floor;
    BuildBoxes(floor, Steps(0, 400, 50), Steps(0, 400, 50), {{150, 150, 250, 250}});
    FloorPoint from, to;
    ASSERT_TRUE(floor.FindFaceUnder({30, 40}, from));
    ASSERT_TRUE(floor.FindFaceUnder({370, 110}, to));
    Path walk;
    ASSERT_TRUE(floor.WalkWithClearance(from, to, walk, 25.0f));
    // Every shortcut along a straight walk is as long as the walk: nothing changes.
    Path path = walk;
    ASSERT_EQ(floor.SmoothPath(path, 50.0f, 25.0f), kStatusOk);
    const std::vector<FloorPoint> before = PointsOf(walk), after = PointsOf(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i].x) << i;
        EXPECT_EQ(after[i].y, before[i].y) << i;
        EXPECT_EQ(after[i].face, before[i].face) << i;
    }
    // A path that hugs the hole closer than the clearance stays as it is: no walk with
    // clearance cuts it, and none may lengthen it.
    Path hug;
    for (const Vector2& c : std::vector<Vector2>{{140, 140}, {260, 140}, {260, 260}}) {
        FloorPoint on;
        floor.FindFaceUnder(c, on);
        hug.AddPoint(on);
    }
    ASSERT_EQ(floor.SmoothPath(hug, 50.0f, 25.0f), kStatusOk);
    EXPECT_NEAR(LengthOf(PointsOf(hug)), 240.0, 1e-3);
}

TEST(PathFindingTest, SmoothingPastAHoleCornerStaysOnTheFloor) {
    // Paths down a diagonal that passes the hole's corner (100, 100), then on below the
    // hole, and the same paths the other way. A shortcut from (or to) a point of the
    // diagonal cuts that segment at a rounded point, which may lie a hair on the hole's
    // side of it: the piece of the diagonal kept before (or after) the cut must still pass
    // the corner, else the shortcut is not taken. Checked exactly against the outline, for
    // every path that lies on the floor to begin with.
    Floor floor;
    BuildRectilinearGridFloor(floor, {0, 100, 200, 300}, {0, 100, 200, 300},
                              {{100, 100, 200, 200}});
    const FloorOutline outline(floor);
    int paths = 0, shortened = 0;
    for (int i = 0; i < 400; ++i) {
        const float before = 1.0f + float(i) * 0.37f;      // ahead of the corner
        const float after = 10.0f + float(i % 37) * 2.3f;  // beyond it
        std::vector<FloorPoint> corners(3);
        if (!floor.FindFaceUnder({100 - before, 100 + before}, corners[0]) ||
            !floor.FindFaceUnder({100 + after, 100 - after}, corners[1]) ||
            !floor.FindFaceUnder({290, 100 - after}, corners[2]) || !outline.PathOnFloor(corners)) {
            continue;  // off the floor, or the rounded diagonal itself cuts the corner
        }
        const double length = LengthOf(corners);
        for (bool back : {false, true}) {
            std::vector<FloorPoint> given = corners;
            if (back) {
                std::reverse(given.begin(), given.end());
            }
            for (float step : {7.0f, 13.0f, 20.0f, 33.0f, 50.0f}) {
                for (float clearance : {0.0f, 5.0f}) {
                    SCOPED_TRACE(testing::Message()
                                 << "path " << i << (back ? " back" : "") << ", step " << step
                                 << ", clearance " << clearance);
                    Path path;
                    for (const FloorPoint& c : given) {
                        path.AddPoint(c);
                    }
                    ASSERT_EQ(floor.SmoothPath(path, step, clearance), kStatusOk);
                    const std::vector<FloorPoint> points = PointsOf(path);
                    int bad = 0;
                    EXPECT_TRUE(outline.PathOnFloor(points, &bad)) << "segment " << bad;
                    EXPECT_EQ(points.front().x, given.front().x);
                    EXPECT_EQ(points.back().x, given.back().x);
                    EXPECT_LE(LengthOf(points), length + 1e-3);
                    ++paths;
                    shortened += LengthOf(points) < length - 1.0;
                }
            }
        }
    }
    EXPECT_GT(paths, 2000);
    EXPECT_GT(shortened, paths / 2);
}

// ---------------------------------------------------------------------------------------
// Random clicks

namespace {

struct ClickResult {
    uint32_t status;
    FloorPoint goal;
    std::vector<FloorPoint> found;
    std::vector<FloorPoint> smoothed;
};

// What a left click does: plan with clearance 25, then smooth with step 50.
ClickResult Click(Floor& floor, const FloorPoint& from, FloorPoint to) {
    ClickResult r;
    Path path;
    r.status = floor.FindPathWithClearance(from, to, path, 25.0f);
    r.goal = to;
    r.found = PointsOf(path);
    if (r.status == kStatusOk) {
        floor.SmoothPath(path, 50.0f, 25.0f);
    }
    r.smoothed = PointsOf(path);
    return r;
}

bool SamePoints(const std::vector<FloorPoint>& a, const std::vector<FloorPoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FloorPoint& p, const FloorPoint& q) {
                          return p.x == q.x && p.y == q.y && p.face == q.face;
                      });
}

// 1,000 clicks, each walking from where the last one ended; every fourth click on a
// multiple of 50 (grid lines and corners of the town and village floors). Every click
// returns, smoothing never lengthens, no segment leaves its face, and the face index
// changes nothing.
void CheckRandomClicks(Floor& floor, uint32_t seed) {
    constexpr int kClicks = 1000;
    const std::vector<FloorPoint> goals = RandomClicks(floor, kClicks, seed);
    std::vector<ClickResult> indexed;
    int found = 0, moved = 0, offFloor = 0;
    FloorPoint at = goals.back();
    for (int i = 0; i < kClicks; ++i) {
        SCOPED_TRACE(i);
        const ClickResult r = Click(floor, at, goals[i]);
        indexed.push_back(r);
        ASSERT_TRUE(r.status == kStatusOk || r.status == kStatusEFail) << r.status;
        if (r.status != kStatusOk) {
            continue;
        }
        ++found;
        moved += r.goal.x != goals[i].x || r.goal.y != goals[i].y;
        EXPECT_LE(LengthOf(r.smoothed), LengthOf(r.found) + 1e-3);
        ExpectSegmentsInTheirFaces(floor, r.found, 1e-2);
        ExpectSegmentsInTheirFaces(floor, r.smoothed, 1e-2);
        offFloor += std::any_of(r.smoothed.begin(), r.smoothed.end(),
                                [](const FloorPoint& p) { return p.face < 0; });
        ASSERT_FALSE(r.smoothed.empty());
        EXPECT_EQ(r.smoothed.front().x, at.x);
        EXPECT_EQ(r.smoothed.front().y, at.y);
        EXPECT_EQ(r.smoothed.back().x, r.goal.x);
        EXPECT_EQ(r.smoothed.back().y, r.goal.y);
        at = r.goal;
    }
    EXPECT_GT(found, kClicks * 9 / 10);
    EXPECT_GT(moved, 10);
    EXPECT_EQ(offFloor, 0);

    // The same clicks with every face query scanning all faces.
    floor.SetFaceIndexEnabled(false);
    at = goals.back();
    for (int i = 0; i < kClicks; ++i) {
        SCOPED_TRACE(i);
        const ClickResult r = Click(floor, at, goals[i]);
        const ClickResult& expected = indexed[i];
        ASSERT_EQ(r.status, expected.status);
        EXPECT_TRUE(SamePoints({r.goal}, {expected.goal}));
        EXPECT_TRUE(SamePoints(r.found, expected.found));
        EXPECT_TRUE(SamePoints(r.smoothed, expected.smoothed));
        if (r.status == kStatusOk) {
            at = r.goal;
        }
    }
    floor.SetFaceIndexEnabled(true);
}

}  // namespace

TEST(PathFindingTest, RandomClicksOnATownFloor) {
    TownFloor town;
    BuildTownFloor(town, 4, 1234);
    ASSERT_GT(town.floor.GetFaceCount(), 800);
    CheckRandomClicks(town.floor, 47);
}

TEST(PathFindingTest, RandomClicksOnTheVillageFloor) {
    // Written into the build tree by the sample-resources generator.
    const std::string path = std::string(KORVEL_BINARY_DIR) + "/Resources/Floors/Village.FLR";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";
    Floor floor;
    ASSERT_EQ(floor.Load(path.c_str()), kStatusOk);
    CheckRandomClicks(floor, 53);
}
