// The face index behind FindFaceUnder: on random, corner, edge and outside points of
// several floors (vertical faces, a face spanning the whole floor, overlapping faces), it
// answers as the scan over all faces does, also after faces are added.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/navigation/floor.h"
#include "platform/base/random.h"
#include "tests/app/navigation/support/generated_floors.h"

namespace {

// Queries the floor with the index on and off and expects one answer.
int CompareWithScan(Floor& floor, const std::vector<Vector2>& points) {
    int found = 0;
    for (const Vector2& p : points) {
        FloorPoint indexed, scanned;
        floor.SetFaceIndexEnabled(true);
        const bool a = floor.FindFaceUnder(p, indexed);
        floor.SetFaceIndexEnabled(false);
        const bool b = floor.FindFaceUnder(p, scanned);
        floor.SetFaceIndexEnabled(true);
        EXPECT_EQ(a, b) << p.x << ", " << p.y;
        EXPECT_EQ(indexed.face, scanned.face) << p.x << ", " << p.y;
        found += a;
    }
    return found;
}

// Random points over the box widened by a quarter, every corner, and points on edges.
std::vector<Vector2> QueryPoints(const Floor& floor, const FloorRect& box) {
    std::vector<Vector2> points;
    const float w = box.x1 - box.x0, h = box.y1 - box.y0;
    for (int i = 0; i < 3000; ++i) {
        points.push_back(
            {RandomIn(box.x0 - w / 4, box.x1 + w / 4), RandomIn(box.y0 - h / 4, box.y1 + h / 4)});
    }
    for (const FloorVertex& v : floor.Vertices()) {
        points.push_back({v.x, v.y});
    }
    for (const FloorFace& f : floor.Faces()) {
        const FloorVertex& a = floor.Vertices()[f.vertex[0]];
        const FloorVertex& b = floor.Vertices()[f.vertex[1]];
        points.push_back({0.5f * (a.x + b.x), 0.5f * (a.y + b.y)});
    }
    return points;
}

}  // namespace

TEST(FaceGridTest, AnswersAsTheScanDoes) {
    KorvelSrand(4711);
    {
        SCOPED_TRACE("town");
        TownFloor town;
        BuildTownFloor(town, 3, 99);
        const FloorRect box = town.walkable;
        EXPECT_GT(CompareWithScan(town.floor, QueryPoints(town.floor, box)), 1000);
    }
    {
        SCOPED_TRACE("jittered grid");
        Floor floor;
        BuildJitteredGridFloor(floor, 12, 0.3f, 0.2f, 5);
        EXPECT_GT(CompareWithScan(floor, QueryPoints(floor, {0, 0, 12, 12})), 1000);
    }
    {
        SCOPED_TRACE("star polygon");
        Floor floor;
        BuildStarPolygonFloor(floor, 40, 10, 100, 6);
        EXPECT_GT(CompareWithScan(floor, QueryPoints(floor, {-100, -100, 100, 100})), 300);
    }
    {
        // A grid, a sliver along its diagonal (its box covers every cell: it is tried
        // everywhere), the same triangle twice, and a vertical face added last, which
        // holds every point.
        SCOPED_TRACE("special faces");
        Floor floor;
        BuildJitteredGridFloor(floor, 10, 0.0f, 0.1f, 7);
        const int base = floor.GetVertexCount();
        floor.AddVertex(-1, -1, 0);
        floor.AddVertex(11, 10.5f, 0);
        floor.AddVertex(10.5f, 11, 0);
        floor.AddFace(base, base + 1, base + 2);
        floor.AddFace(0, 1, 12);
        floor.AddFace(0, 1, 12);
        const std::vector<Vector2> points = QueryPoints(floor, {0, 0, 10, 10});
        CompareWithScan(floor, points);
        floor.AddVertex(20, 20, 0);
        floor.AddVertex(21, 20, 0);
        floor.AddVertex(20, 20, 5);
        floor.AddFace(base + 3, base + 4, base + 5);  // vertical: every point is on the floor
        EXPECT_EQ(CompareWithScan(floor, points), int(points.size()));
        FloorPoint far;
        EXPECT_TRUE(floor.FindFaceUnder({1e6f, -1e6f}, far));
        EXPECT_EQ(far.face, floor.GetFaceCount() - 1);
    }
}

TEST(FaceGridTest, FollowsAddedFacesAndOddPoints) {
    Floor floor;
    floor.AddVertex(0, 0, 0);
    floor.AddVertex(10, 0, 0);
    floor.AddVertex(0, 10, 0);
    floor.AddVertex(10, 10, 0);
    floor.AddFace(0, 1, 2);
    FloorPoint p;
    EXPECT_FALSE(floor.FindFaceUnder({8, 8}, p));
    floor.AddFace(2, 1, 3);  // the index is rebuilt for the new face
    EXPECT_TRUE(floor.FindFaceUnder({8, 8}, p));
    EXPECT_EQ(p.face, 1);
    EXPECT_TRUE(floor.FindFaceUnder({5, 5}, p));  // on the shared edge: the lower face
    EXPECT_EQ(p.face, 0);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CompareWithScan(floor, {{nan, 1}, {1, nan}, {inf, 5}, {-inf, -inf}, {1e30f, 1e30f}});
    Floor empty;
    EXPECT_FALSE(empty.FindFaceUnder({0, 0}, p));
    EXPECT_EQ(p.face, -1);
}

TEST(FaceGridTest, FloorSpanningTheWholeFloatRange) {
    // Its width, 6e38, passes the float maximum: the grid is still built and answers as
    // the scan does.
    Floor floor;
    floor.AddVertex(-3e38f, -3e38f, 0);
    floor.AddVertex(3e38f, -3e38f, 0);
    floor.AddVertex(3e38f, 3e38f, 0);
    floor.AddVertex(-3e38f, 3e38f, 0);
    floor.AddVertex(0, 0, 0);
    for (int k = 0; k < 4; ++k) {
        floor.AddFace(k, (k + 1) % 4, 4);
    }
    const std::vector<Vector2> points = {{0, 0},         {1e38f, -2e38f}, {-2.9e38f, 1e30f},
                                         {3e38f, 3e38f}, {3.1e38f, 0},    {5, -7}};
    EXPECT_EQ(CompareWithScan(floor, points), 5);
    FloorPoint p;
    ASSERT_TRUE(floor.FindFaceUnder({1e38f, -2e38f}, p));
    EXPECT_EQ(p.face, 0);
}
