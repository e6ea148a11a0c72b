// Walk clicks as the character controller answers them (FindPathWithClearance with
// clearance 25, then SmoothPath with step 50), checked exactly against the floor's outline:
// a start within the clearance of a wall whose nearest landmark lies behind that wall, the
// two clicks on the village floor where paths once jumped through a house and went a long
// way round, and 2,000 random clicks on the village and on a town.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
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

constexpr float kClearance = 25.0f;
constexpr float kStep = 50.0f;
// The goal moves at most 11 times by a tenth of the clearance.
constexpr double kGoalMoveLimit = 11 * kClearance / 10;

bool SamePoints(const std::vector<FloorPoint>& a, const std::vector<FloorPoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FloorPoint& p, const FloorPoint& q) {
                          return p.x == q.x && p.y == q.y && p.face == q.face;
                      });
}

struct Click {
    uint32_t status;
    FloorPoint goal;                   // as the query left it
    std::vector<FloorPoint> found;     // the query's path
    std::vector<FloorPoint> smoothed;  // the path the character walks
};

Click ClickOn(Floor& floor, const FloorPoint& from, FloorPoint to) {
    Click c;
    Path path;
    c.status = floor.FindPathWithClearance(from, to, path, kClearance);
    c.goal = to;
    c.found = PointsOf(path);
    if (c.status == kStatusOk) {
        EXPECT_EQ(floor.SmoothPath(path, kStep, kClearance), kStatusOk);
    }
    c.smoothed = PointsOf(path);
    return c;
}

// A path the click returned: from the start to the goal, every segment on the floor.
void ExpectOnTheFloor(const FloorOutline& outline, const std::vector<FloorPoint>& points,
                      const FloorPoint& from, const FloorPoint& goal) {
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().x, from.x);
    EXPECT_EQ(points.front().y, from.y);
    EXPECT_EQ(points.back().x, goal.x);
    EXPECT_EQ(points.back().y, goal.y);
    int bad = 0;
    EXPECT_TRUE(outline.PathOnFloor(points, &bad))
        << "segment " << bad << " of " << points.size() << " leaves the floor: ("
        << points[std::max(bad, 0)].x << ", " << points[std::max(bad, 0)].y << ") → ("
        << points[std::min<size_t>(bad + 1, points.size() - 1)].x << ", "
        << points[std::min<size_t>(bad + 1, points.size() - 1)].y << ")";
}

FloorPoint On(const Floor& floor, float x, float y) {
    FloorPoint p;
    EXPECT_TRUE(floor.FindFaceUnder({x, y}, p)) << x << ", " << y;
    return p;
}

void LoadVillage(Floor& floor) {
    // Written into the build tree by the sample-resources generator.
    const std::string path = std::string(KORVEL_BINARY_DIR) + "/Resources/Floors/Village.FLR";
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is not built";
    ASSERT_EQ(floor.Load(path.c_str()), kStatusOk);
}

}  // namespace

// Two rooms joined by a corridor 60 wide; the start lies in the left room's corner, within
// the clearance of two walls, so no landmark is reached from it with the clearance. The
// nearest landmark lies across the wall in the right room; the one reached is beyond.
TEST(WalkClickTest, NearestLandmarkBehindAWallIsNotTaken) {
    Floor floor;
    BuildRectilinearGridFloor(floor, {0, 100, 300, 400}, {0, 270, 330, 400},
                              {{100, 0, 300, 270}, {100, 330, 300, 400}});
    floor.AddLandmark({320, 40});   // 0: nearest to the start, behind the wall
    floor.AddLandmark({50, 300});   // 1: the left room's end of the corridor
    floor.AddLandmark({350, 300});  // 2: the right room's end
    floor.AddSegment(1, 2);
    floor.AddSegment(2, 0);
    const FloorOutline outline(floor);
    const FloorPoint from = On(floor, 95, 10);

    EXPECT_EQ(floor.FindNearestLandmark(Vector3(95, 10, 0), kClearance), 1);
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(95, 10, 0), 0.0f), 1);

    const Click c = ClickOn(floor, from, On(floor, 350, 100));
    ASSERT_EQ(c.status, kStatusOk);
    ExpectOnTheFloor(outline, c.found, from, c.goal);
    ExpectOnTheFloor(outline, c.smoothed, from, c.goal);
}

// Landmarks none of which a walk from the point reaches: the query fails and leaves the
// path as it was (the controller's cleared path stays empty and the character stays).
TEST(WalkClickTest, NoReachableLandmarkOrLegFailsTheClick) {
    Floor floor;
    BuildRectilinearGridFloor(floor, {0, 100, 300, 400}, {0, 270, 330, 400},
                              {{100, 0, 300, 270}, {100, 330, 300, 400}});
    const FloorPoint from = On(floor, 50, 100);
    const FloorPoint goal = On(floor, 350, 100);
    // Only in the right room: nothing for the start.
    floor.AddLandmark({350, 150});
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(50, 100, 0), kClearance), -1);
    for (float clearance : {kClearance, 0.0f}) {
        SCOPED_TRACE(clearance);
        FloorPoint to = goal;
        Path path;
        EXPECT_EQ(floor.FindPathWithClearance(from, to, path, clearance), kStatusEFail);
        EXPECT_TRUE(path.IsEmpty());
    }
    // A landmark for the start, linked straight across the wall: the leg between the two
    // landmarks cannot be walked.
    floor.AddLandmark({50, 150});
    floor.AddSegment(0, 1);
    EXPECT_EQ(floor.FindNearestLandmark(Vector3(50, 100, 0), kClearance), 1);
    for (float clearance : {kClearance, 0.0f}) {
        SCOPED_TRACE(clearance);
        FloorPoint to = goal;
        Path path;
        EXPECT_EQ(floor.FindPathWithClearance(from, to, path, clearance), kStatusEFail);
        EXPECT_TRUE(path.IsEmpty());
    }
}

// From within the clearance of a house on the village floor, the nearest landmark lies
// across it: the click once walked to the house's wall and went on from the far side.
TEST(WalkClickTest, VillageClickFromBesideAHouseNeverCrossesIt) {
    Floor floor;
    LoadVillage(floor);
    const FloorOutline outline(floor);
    const FloorPoint from = On(floor, 143.229431f, -736.424255f);
    const int nearest = floor.FindNearestLandmark(Vector3(from.x, from.y, 0), kClearance);
    ASSERT_GE(nearest, 0);
    Path leg;
    EXPECT_TRUE(floor.WalkStraight(from, floor.Landmarks().Nodes()[nearest].position, leg));

    const Click c = ClickOn(floor, from, On(floor, 392.762939f, 2199.20239f));
    if (c.status == kStatusOk) {
        ExpectOnTheFloor(outline, c.found, from, c.goal);
        ExpectOnTheFloor(outline, c.smoothed, from, c.goal);
    } else {
        EXPECT_EQ(c.status, kStatusEFail);
        EXPECT_TRUE(c.smoothed.empty());
    }
}

// 86 units apart on open ground: the walk is the straight line, not a tour of the meadow.
TEST(WalkClickTest, VillageClickOnOpenGroundGoesStraight) {
    Floor floor;
    LoadVillage(floor);
    const FloorOutline outline(floor);
    const FloorPoint from = On(floor, 311.977417f, 1733.93811f);
    const Click c = ClickOn(floor, from, On(floor, 363.42572f, 1803.38708f));
    ASSERT_EQ(c.status, kStatusOk);
    ExpectOnTheFloor(outline, c.smoothed, from, c.goal);
    const double straight = std::hypot(double(c.goal.x) - from.x, double(c.goal.y) - from.y);
    EXPECT_LE(LengthOf(c.found), 1.5 * straight);
    EXPECT_LE(LengthOf(c.smoothed), 1.5 * straight);
}

namespace {

// 2,000 clicks between independent random floor points (every fourth one on a multiple
// of 50: grid lines and corners, walls included). A click that succeeds returns a path
// from the start to the goal, moved by at most its limit and still on the floor, whose
// every segment lies on the floor; smoothing never lengthens it; where the straight walk
// with clearance succeeds the path is that walk. A click that fails leaves no path.
void CheckRandomClicks(Floor& floor, uint32_t seed) {
    constexpr int kClicks = 2000;
    const FloorOutline outline(floor);
    const std::vector<FloorPoint> points = RandomClicks(floor, 2 * kClicks, seed);
    int failed = 0, straight = 0, moved = 0;
    for (int i = 0; i < kClicks; ++i) {
        const FloorPoint& from = points[2 * i];
        const FloorPoint& clicked = points[2 * i + 1];
        SCOPED_TRACE(testing::Message() << "click " << i << " from (" << from.x << ", " << from.y
                                        << ") to (" << clicked.x << ", " << clicked.y << ")");
        const Click c = ClickOn(floor, from, clicked);
        ASSERT_TRUE(c.status == kStatusOk || c.status == kStatusEFail) << c.status;
        if (c.status != kStatusOk) {
            ++failed;
            EXPECT_TRUE(c.smoothed.empty());
            continue;
        }
        const double shift = std::hypot(double(c.goal.x) - clicked.x, double(c.goal.y) - clicked.y);
        EXPECT_LE(shift, kGoalMoveLimit + 1e-3);
        EXPECT_TRUE(outline.Holds(c.goal.x, c.goal.y));
        moved += shift > 0.0;
        ExpectOnTheFloor(outline, c.found, from, c.goal);
        ExpectOnTheFloor(outline, c.smoothed, from, c.goal);
        EXPECT_LE(LengthOf(c.smoothed), LengthOf(c.found) + 1e-3);
        Path walk;
        if (floor.WalkWithClearance(from, c.goal, walk, kClearance)) {
            ++straight;
            EXPECT_TRUE(SamePoints(c.found, PointsOf(walk)));
            EXPECT_TRUE(SamePoints(c.smoothed, PointsOf(walk)));
        }
    }
    // Some goals move and many clicks go straight; almost every click finds its way.
    EXPECT_GT(moved, kClicks / 20);
    EXPECT_GT(straight, kClicks / 20);
    EXPECT_LE(failed, kClicks / 100);
}

}  // namespace

TEST(WalkClickTest, RandomClicksOnTheVillageFloor) {
    Floor floor;
    LoadVillage(floor);
    CheckRandomClicks(floor, 64);
}

TEST(WalkClickTest, RandomClicksOnATownFloor) {
    TownFloor town;
    BuildTownFloor(town, 4, 1234);
    CheckRandomClicks(town.floor, 65);
}
