// The ground grid and the village's triangle soup: grid lines, floor cells, ground
// coverage, materials, pre-lit colours and the placement of roofs and doors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tools/resgen/grid.h"
#include "tools/resgen/layout.h"
#include "tools/resgen/world.h"

using namespace resgen;

namespace {

std::vector<WorldTriangle> Soup() {
    std::vector<WorldTriangle> soup;
    std::string error;
    EXPECT_TRUE(BuildWorldSoup(&soup, &error)) << error;
    return soup;
}

bool IsGround(const WorldTriangle& t) {
    return std::all_of(t.corners.begin(), t.corners.end(),
                       [](const WorldVertex& v) { return v.position.z == 0; }) &&
           t.material <= MaterialCobble;
}

double Area(const WorldTriangle& t) {
    return Length(Cross(t.corners[1].position - t.corners[0].position,
                        t.corners[2].position - t.corners[0].position)) /
           2;
}

// The vertices of the soup's triangles of one material at a position.
std::vector<WorldVertex> VerticesAt(const std::vector<WorldTriangle>& soup, uint8_t material,
                                    Vec p) {
    std::vector<WorldVertex> found;
    for (const WorldTriangle& t : soup) {
        for (const WorldVertex& v : t.corners) {
            if (t.material == material && Length(v.position - p) < 1e-9)
                found.push_back(v);
        }
    }
    return found;
}

}  // namespace

TEST(ResgenGrid, FloorLinesAreTheHoleAndFloorEdges) {
    const Grid floor = FloorGrid();
    const std::vector<double> x = {-1600, -1300, -900, -800, -700, -300, -200, -150,
                                   -100,  200,   250,  300,  400,  550,  600,  850,
                                   900,   1000,  1150, 1250, 1300, 1450, 1500, 1600};
    const std::vector<double> y = {-1200, -1050, -1000, -900, -750, -600, -500, -300, -100,
                                   100,   300,   350,   400,  700,  900,  950,  1000, 1100,
                                   1250,  1300,  1350,  1500, 1700, 1750, 1800, 1850, 2200};
    EXPECT_EQ(floor.xLines, x);
    EXPECT_EQ(floor.yLines, y);
    EXPECT_EQ(floor.holes.size(), 15u);  // 12 houses, the well, the crates, T1
}

TEST(ResgenGrid, FloorHas980FacesOn604Vertices) {
    const Grid floor = FloorGrid();
    int cells = 0;
    std::set<std::pair<size_t, size_t>> used;
    for (size_t j = 0; j + 1 < floor.yLines.size(); ++j) {
        for (size_t i = 0; i + 1 < floor.xLines.size(); ++i) {
            if (CellInHole(floor, i, j))
                continue;
            ++cells;
            used.insert({{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}});
        }
    }
    EXPECT_EQ(2 * cells, 980);
    EXPECT_EQ(used.size(), 604u);
}

TEST(ResgenGrid, GroundAddsTheFieldLines) {
    const Grid ground = GroundGrid();
    EXPECT_EQ(ground.xLines.size(), 34u);
    EXPECT_EQ(ground.yLines.size(), 36u);
    EXPECT_EQ(ground.xLines.front(), -6000);
    EXPECT_EQ(ground.yLines.back(), 6000);
}

TEST(ResgenGrid, LineClosestToMiddleStaysStrictlyInside) {
    const std::vector<double> lines = {0, 100, 250, 400, 1000};
    EXPECT_EQ(LineClosestToMiddle(lines, 0, 1000), 400);  // middle 500
    EXPECT_EQ(LineClosestToMiddle(lines, 100, 400), 250);
    EXPECT_EQ(LineClosestToMiddle(lines, 0, 200), 100);
    EXPECT_EQ(LineClosestToMiddle(lines, 400, 1000), 700);            // none inside: the middle
    EXPECT_EQ(LineClosestToMiddle({0, 100, 300, 400}, 0, 400), 100);  // a tie: the lower
}

TEST(ResgenWorld, GroundCoversTheWorldButTheHoles) {
    const std::vector<WorldTriangle> soup = Soup();
    double ground = 0;
    for (const WorldTriangle& t : soup) {
        if (IsGround(t))
            ground += Area(t);
    }
    double holes = 0;
    for (const Rect& h : FloorHoles())
        holes += (h.x1 - h.x0) * (h.y1 - h.y0);
    EXPECT_NEAR(ground, 12000.0 * 12000.0 - holes, 1e-3);
}

TEST(ResgenWorld, GroundMaterialsFollowThePlazaMeadowAndFloor) {
    const std::vector<WorldTriangle> soup = Soup();
    struct Case {
        double x, y;
        uint8_t material;
    };
    const Case cases[] = {
        {10, 50, MaterialCobble},      // plaza
        {800, 2000, MaterialGrass},    // meadow
        {-1450, -1100, MaterialDirt},  // the floor elsewhere
        {0, -2500, MaterialGrass},     // the fields
        {3500, 4500, MaterialGrass},
    };
    for (const Case& c : cases) {
        int found = 0;
        for (const WorldTriangle& t : soup) {
            if (!IsGround(t))
                continue;
            double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
            for (const WorldVertex& v : t.corners) {
                x0 = std::min(x0, v.position.x), x1 = std::max(x1, v.position.x);
                y0 = std::min(y0, v.position.y), y1 = std::max(y1, v.position.y);
            }
            if (c.x > x0 && c.x < x1 && c.y > y0 && c.y < y1) {
                EXPECT_EQ(t.material, c.material) << c.x << ", " << c.y;
                ++found;
            }
        }
        EXPECT_GT(found, 0) << c.x << ", " << c.y;
    }
}

TEST(ResgenWorld, GroundTextureRepeatsEvery200Units) {
    for (const WorldTriangle& t : Soup()) {
        if (!IsGround(t))
            continue;
        for (const WorldVertex& v : t.corners) {
            ASSERT_DOUBLE_EQ(v.u, (v.position.x + 6000) / 200);
            ASSERT_DOUBLE_EQ(v.v, (6000 - v.position.y) / 200);
        }
    }
}

// Expected greys: round(255 (0.45 + 0.55 max(0, n.L)) ao), L = normalize(-0.35, -0.55,
// 0.76): 221 for the open ground, 155 around holes (ao 0.7), 192 for a south wall and
// 153 at its foot (ao 0.8).
TEST(ResgenWorld, PrelitColoursShadeByFaceAndOcclusion) {
    EXPECT_EQ(PrelitGrey({0, 0, 1}, 1), 221);
    EXPECT_EQ(PrelitGrey({0, 0, 1}, 0.7), 155);
    EXPECT_EQ(PrelitGrey({0, -1, 0}, 0.8), 153);
    EXPECT_EQ(PrelitGrey({1, 0, 0}, 1), 115);  // facing away from the light: 0.45 only
    const std::vector<WorldTriangle> soup = Soup();
    struct Case {
        uint8_t material;
        Vec position;
        uint8_t grey;
    };
    const Case cases[] = {
        {MaterialCobble, {-300, 100, 0}, 221},      // a plaza grid point away from holes
        {MaterialCobble, {-900, -300, 0}, 155},     // H1's east wall meets the plaza
        {MaterialPlaster, {-1300, -300, 0}, 153},   // H1's south-west corner, foot
        {MaterialPlaster, {-900, -300, 250}, 192},  // H1's south wall, eaves
    };
    for (const Case& c : cases) {
        const std::vector<WorldVertex> found = VerticesAt(soup, c.material, c.position);
        ASSERT_FALSE(found.empty()) << int(c.material);
        bool seen = false;
        for (const WorldVertex& v : found) {
            EXPECT_EQ(v.colour[3], 255);
            seen = seen || v.colour[0] == c.grey;
        }
        EXPECT_TRUE(seen) << int(c.material) << " at " << c.position.x << ", " << c.position.y
                          << ", " << c.position.z;
    }
}

// H1 (400 x 400, door east): ridge along x at 250 + 0.35 x 400 = 390, eaves overhanging
// by 20 at 250 - 0.7 x 20 = 236; the door box 90 wide centred 200 from the wall's left
// end (its south end), 8 deep, 190 high.
TEST(ResgenWorld, RoofAndDoorOfAHouseStandWhereTheLayoutPutsThem) {
    const std::vector<WorldTriangle> soup = Soup();
    EXPECT_FALSE(VerticesAt(soup, MaterialRoof, {-1320, -320, 236}).empty());
    EXPECT_FALSE(VerticesAt(soup, MaterialRoof, {-880, -100, 390}).empty());
    EXPECT_FALSE(VerticesAt(soup, MaterialWood, {-1300, -100, 390}).empty());  // gable apex
    EXPECT_FALSE(VerticesAt(soup, MaterialWood, {-892, -145, 0}).empty());
    EXPECT_FALSE(VerticesAt(soup, MaterialWood, {-892, -55, 190}).empty());
    // H6 (door west, whose left end seen from outside is the north end at y = 350).
    EXPECT_FALSE(VerticesAt(soup, MaterialWood, {842, 195, 190}).empty());
    EXPECT_FALSE(VerticesAt(soup, MaterialWood, {842, 105, 0}).empty());
}

TEST(ResgenWorld, EveryTriangleHasAreaAndAWorldMaterial) {
    const std::vector<WorldTriangle> soup = Soup();
    EXPECT_GT(soup.size(), 2000u);
    for (const WorldTriangle& t : soup) {
        ASSERT_LT(t.material, WorldMaterialCount);
        ASSERT_GT(Area(t), 1e-6);
        for (const WorldVertex& v : t.corners) {
            ASSERT_LE(std::fabs(v.position.x), kWorldHalfSize);
            ASSERT_LE(std::fabs(v.position.y), kWorldHalfSize);
            ASSERT_GE(v.position.z, 0);
            ASSERT_LE(v.position.z, kCrownApex);
        }
    }
}
