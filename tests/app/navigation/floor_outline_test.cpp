// The exact outline check the walk-click tests and the benchmark measure paths with: its
// orientation against the engine's exact predicate, segments against a floor with a hole
// (through corners, along borders, across), and the shortest way round the hole.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "app/navigation/floor.h"
#include "camera/delaunay/exact_predicates.h"
#include "platform/base/random.h"
#include "tests/app/navigation/support/floor_outline.h"
#include "tests/app/navigation/support/generated_floors.h"

TEST(FloorOutlineTest, OrientationAgreesWithTheExactPredicateOnNearlyCollinearPoints) {
    KorvelSrand(91);
    int zero = 0;
    for (int i = 0; i < 20000; ++i) {
        // Points on a line through a and b, moved by a few ulps; every fifth case on a grid
        // of 50, c a whole multiple of b − a away from a.
        float ax = RandomIn(-3000, 3000), ay = RandomIn(-3000, 3000);
        float bx = RandomIn(-3000, 3000), by = RandomIn(-3000, 3000);
        float t = RandomIn(-2, 3);
        if (i % 5 == 0) {
            for (float* v : {&ax, &ay, &bx, &by}) {
                *v = std::round(*v / 50) * 50;
            }
            t = std::round(t);
        }
        float cx = ax + t * (bx - ax), cy = ay + t * (by - ay);
        for (int k = i % 5 == 0 ? 0 : KorvelRand() % 4; k > 0; --k) {
            cx = std::nextafter(cx, KorvelRand() % 2 ? 1e9f : -1e9f);
        }
        SCOPED_TRACE(testing::Message()
                     << ax << " " << ay << " " << bx << " " << by << " " << cx << " " << cy);
        const int sign = ExactOrientation(ax, ay, bx, by, cx, cy);
        EXPECT_EQ(sign, OrientationSign(ax, ay, bx, by, cx, cy));
        EXPECT_EQ(ExactOrientation(bx, by, ax, ay, cx, cy), -sign);
        zero += sign == 0;
    }
    EXPECT_EQ(ExactOrientation(0, 0, 50, 50, 100, 100), 0);
    EXPECT_GT(zero, 10);
}

TEST(FloorOutlineTest, SegmentsAgainstASquareWithAHole) {
    // 300 × 300, the hole [100, 200]² in the middle.
    Floor floor;
    BuildRectilinearGridFloor(floor, {0, 100, 200, 300}, {0, 100, 200, 300},
                              {{100, 100, 200, 200}});
    const FloorOutline outline(floor);
    EXPECT_EQ(outline.BorderEdgeCount(), 16);
    struct Case {
        const char* name;
        float px, py, qx, qy;
        bool leaves;
    };
    const Case cases[] = {
        {"below the hole", 50, 50, 250, 50, false},
        {"across the hole", 50, 150, 250, 150, true},
        {"along the hole's lower side", 50, 100, 250, 100, false},
        {"on one side of the hole, corner to corner", 100, 100, 200, 100, false},
        {"through a corner into the hole", 50, 50, 150, 150, true},
        {"through a corner past the hole", 50, 150, 150, 50, false},
        {"diagonal of the hole, corner to corner", 100, 200, 200, 100, true},
        {"to a point on the hole's side", 50, 150, 100, 150, false},
        {"from a point on the hole's side into it", 100, 150, 101, 150, true},
        {"along the outer border", 0, 0, 300, 0, false},
        {"from an outer corner outwards", 0, 0, -1, 5, true},
        {"from a border point outwards", 150, 300, 150, 301, true},
        {"one point", 50, 50, 50, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline.Leaves(c.px, c.py, c.qx, c.qy), c.leaves);
        if (outline.Holds(c.qx, c.qy)) {  // the other way round, from a point on the floor
            EXPECT_EQ(outline.Leaves(c.qx, c.qy, c.px, c.py), c.leaves);
        }
    }
    EXPECT_TRUE(outline.Holds(100, 150));
    EXPECT_FALSE(outline.Holds(150, 150));
    EXPECT_FALSE(outline.Holds(300.001f, 10));

    int bad = 0;
    const std::vector<FloorPoint> round = {{50, 150, 0}, {100, 50, 0}, {200, 50, 0}, {250, 150, 0}};
    EXPECT_TRUE(outline.PathOnFloor(round));
    const std::vector<FloorPoint> through = {{50, 50, 0}, {50, 150, 0}, {250, 150, 0}};
    EXPECT_FALSE(outline.PathOnFloor(through, &bad));
    EXPECT_EQ(bad, 1);
    EXPECT_FALSE(outline.PathOnFloor({{150, 150, -1}}, &bad));
    EXPECT_EQ(bad, -1);

    // Round the hole by two of its corners; straight where the way is clear.
    EXPECT_NEAR(outline.ShortestLength({50, 150, 0}, {250, 150, 0}),
                100 + 2 * std::hypot(50.0, 50.0), 1e-9);
    EXPECT_NEAR(outline.ShortestLength({50, 50, 0}, {250, 80, 0}), std::hypot(200.0, 30.0), 1e-9);
    EXPECT_EQ(outline.ShortestLength({150, 150, 0}, {250, 80, 0}), -1.0);
}
