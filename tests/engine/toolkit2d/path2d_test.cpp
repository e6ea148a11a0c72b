// Paths: node tables of the shapes worked out by hand, sub-path construction, copies,
// edits and the view rectangle; flattening checked against the curve evaluated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/memory.h"
#include "engine/toolkit2d/path2d.h"
#include "tests/engine/toolkit2d/toolkit2d_fixture.h"
#include "tests/support/counting_memory.h"

namespace {

// The table square roots are good to 2^-12 relative: normals and lengths are compared
// within that (lengths relative to the cumulative length).
constexpr double kRootTolerance = 3e-4;
constexpr double kPointTolerance = 1e-6;

struct ExpectedNode {
    int32_t type;
    double x, y;
    double nx, ny;
    double length;
};

constexpr int32_t M = PathNodeMoveTo;
constexpr int32_t L = PathNodeLineTo;
constexpr int32_t C = PathNodeCurvePoint;

struct Point {
    int32_t type;
    double x, y;
};

// Nodes from points by the definitions: the unit right-hand normal (dy, -dx) / length of
// the segment from the point before, the cumulative length; a closed sub-path's first
// node takes the last node's normal.
std::vector<ExpectedNode> NodesOf(const std::vector<Point>& points, bool closed) {
    std::vector<ExpectedNode> nodes;
    double length = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        ExpectedNode node{p.type, p.x, p.y, 0.0, 0.0, 0.0};
        if (p.type != M) {
            const double dx = p.x - points[i - 1].x;
            const double dy = p.y - points[i - 1].y;
            const double segment = std::hypot(dx, dy);
            length += segment;
            node.nx = dy / segment;
            node.ny = -dx / segment;
            node.length = length;
        }
        nodes.push_back(node);
    }
    if (closed) {
        nodes.front().nx = nodes.back().nx;
        nodes.front().ny = nodes.back().ny;
    }
    return nodes;
}

void ExpectNodes(const Path2D* subpath, const std::vector<ExpectedNode>& expected) {
    ASSERT_EQ(Path2DGetNodeCount(subpath), static_cast<int32_t>(expected.size()));
    const PathNode2D* nodes = Path2DGetNodes(subpath);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "node " << i);
        const ExpectedNode& e = expected[i];
        EXPECT_EQ(nodes[i].type, e.type);
        EXPECT_NEAR(nodes[i].x, e.x, kPointTolerance);
        EXPECT_NEAR(nodes[i].y, e.y, kPointTolerance);
        EXPECT_NEAR(nodes[i].nx, e.nx, kRootTolerance);
        EXPECT_NEAR(nodes[i].ny, e.ny, kRootTolerance);
        EXPECT_NEAR(nodes[i].length, e.length, kRootTolerance * std::max(1.0, e.length));
    }
}

std::vector<PathNode2D> Copy(const Path2D* subpath) {
    const PathNode2D* nodes = Path2DGetNodes(subpath);
    return std::vector<PathNode2D>(nodes, nodes + Path2DGetNodeCount(subpath));
}

bool SameNodes(const Path2D* a, const Path2D* b) {
    const int32_t count = Path2DGetNodeCount(a);
    return count == Path2DGetNodeCount(b) &&
           (count == 0 || std::memcmp(Path2DGetNodes(a), Path2DGetNodes(b),
                                      sizeof(PathNode2D) * static_cast<size_t>(count)) == 0);
}

std::vector<const Path2D*> Chain(const Path2D* path) {
    std::vector<const Path2D*> chain;
    for (; path != nullptr; path = path->next)
        chain.push_back(path);
    return chain;
}

class Path2DTest : public ToolkitOpenTest {
  protected:
    void SetUp() override {
        ToolkitOpenTest::SetUp();
        path = Path2DCreate();
        ASSERT_NE(path, nullptr);
    }
    void TearDown() override {
        Path2DDestroy(path);
        ToolkitOpenTest::TearDown();
    }
    Path2D* path = nullptr;
};

TEST_F(Path2DTest, ANewPathIsEmptyFlatOpenAndItsOwnLast) {
    EXPECT_EQ(Path2DGetNodeCount(path), 0);
    EXPECT_EQ(path->closed, 0);
    EXPECT_EQ(path->flat, 1);
    EXPECT_EQ(path->next, nullptr);
    EXPECT_EQ(path->last, path);
}

TEST_F(Path2DTest, TheRectangleRunsCounterClockwiseWithItsNormalsAndLengths) {
    Path2DRect(path, 1.0f, 2.0f, 3.0f, 4.0f);
    ExpectNodes(path, {{M, 1, 2, -1, 0, 0},
                       {L, 4, 2, 0, -1, 3},
                       {L, 4, 6, 1, 0, 7},
                       {L, 1, 6, 0, 1, 10},
                       {L, 1, 2, -1, 0, 14}});
    EXPECT_EQ(path->closed, 1);
    EXPECT_EQ(path->flat, 1);
}

TEST_F(Path2DTest, ARoundedRectangleOfRadiusZeroIsExactlyTheRectangle) {
    Path2D* rect = Path2DCreate();
    ASSERT_NE(rect, nullptr);
    Path2DRect(rect, 0.5f, -1.0f, 3.0f, 2.0f);
    for (float radius : {0.0f, -1.0f}) {
        Path2DEmpty(path);
        Path2DRoundRect(path, 0.5f, -1.0f, 3.0f, 2.0f, radius);
        EXPECT_TRUE(SameNodes(path, rect)) << radius;
        EXPECT_EQ(path->closed, rect->closed);
        EXPECT_EQ(path->flat, rect->flat);
    }
    Path2DDestroy(rect);
}

// c = (1 - 0.5522848) r: the control points' distance from the rectangle's corners.
TEST_F(Path2DTest, RoundedRectanglesWithAndWithoutStraightEdges) {
    struct Case {
        float x, y, w, h, r;
        size_t nodes;
    };
    const Case cases[] = {
        {0, 0, 2, 2, 1, 13},     // 2r = w = h: four arcs only
        {0, 0, 2, 2, 1.5f, 13},  // 2r > w, h: still arcs of radius r
        {1, 2, 10, 4, 1, 17},    // room for every edge
        {0, 0, 10, 2, 1, 15},    // room only for the top and bottom edges
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "w " << k.w << " h " << k.h << " r " << k.r);
        const double x = k.x, y = k.y, w = k.w, h = k.h, r = k.r;
        const double c = 0.4477152 * r;
        std::vector<Point> points{{M, x + r, y}};
        auto edge = [&](bool straight, Point line) {
            if (straight)
                points.push_back(line);
        };
        edge(2 * r < w, {L, x + w - r, y});
        points.insert(points.end(), {{C, x + w - c, y}, {C, x + w, y + c}, {C, x + w, y + r}});
        edge(2 * r < h, {L, x + w, y + h - r});
        points.insert(points.end(),
                      {{C, x + w, y + h - c}, {C, x + w - c, y + h}, {C, x + w - r, y + h}});
        edge(2 * r < w, {L, x + r, y + h});
        points.insert(points.end(), {{C, x + c, y + h}, {C, x, y + h - c}, {C, x, y + h - r}});
        edge(2 * r < h, {L, x, y + r});
        points.insert(points.end(), {{C, x, y + c}, {C, x + c, y}, {C, x + r, y}});
        ASSERT_EQ(points.size(), k.nodes);

        Path2DEmpty(path);
        Path2DRoundRect(path, k.x, k.y, k.w, k.h, k.r);
        // The last point is the first: closed without a line.
        ExpectNodes(path, NodesOf(points, true));
        EXPECT_EQ(path->closed, 1);
        EXPECT_EQ(path->flat, 0);
    }
}

TEST_F(Path2DTest, TheOvalOfTheOverlayHasThirteenNodesFromTheBottomMiddleRoundAndBack) {
    Path2DOval(path, -1.0f, -1.0f, 1.0f, 1.0f);
    // Centre (-0.5, -0.5), radii 0.5: control points 0.2761424 from the arcs' ends.
    const double k = 0.2761424;
    const std::vector<Point> points{
        {M, -0.5, -1},     {C, -0.5 + k, -1}, {C, 0, -0.5 - k}, {C, 0, -0.5},      {C, 0, -0.5 + k},
        {C, -0.5 + k, 0},  {C, -0.5, 0},      {C, -0.5 - k, 0}, {C, -1, -0.5 + k}, {C, -1, -0.5},
        {C, -1, -0.5 - k}, {C, -0.5 - k, -1}, {C, -0.5, -1}};
    ExpectNodes(path, NodesOf(points, true));
    EXPECT_EQ(path->closed, 1);
    EXPECT_EQ(path->flat, 0);
}

TEST_F(Path2DTest, TwoMoveTosInARowLeaveASingleNodeAndStartASecondSubpath) {
    Path2DMoveTo(path, 1.0f, 1.0f);
    Path2DMoveTo(path, 2.0f, 3.0f);
    ExpectNodes(path, {{M, 1, 1, 0, 0, 0}});
    ASSERT_NE(path->next, nullptr);
    EXPECT_EQ(path->last, path->next);
    ExpectNodes(path->next, {{M, 2, 3, 0, 0, 0}});
    Path2DLineTo(path, 2.0f, 5.0f);
    ExpectNodes(path->next, {{M, 2, 3, 0, 0, 0}, {L, 2, 5, 2.0 / 2.0, 0, 2}});
    EXPECT_EQ(Path2DGetNodeCount(path), 1);
}

TEST_F(Path2DTest, ARectangleAfterExistingNodesIsItsOwnFiveNodeSubpath) {
    Path2DMoveTo(path, 0.0f, 0.0f);
    Path2DLineTo(path, 5.0f, 5.0f);
    Path2DRect(path, 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(Path2DGetNodeCount(path), 2);
    EXPECT_EQ(path->closed, 0);
    ASSERT_NE(path->next, nullptr);
    EXPECT_EQ(path->last, path->next);
    const PathNode2D* nodes = Path2DGetNodes(path->next);
    ASSERT_EQ(Path2DGetNodeCount(path->next), 5);
    const float expected[5][2] = {{1, 2}, {4, 2}, {4, 6}, {1, 6}, {1, 2}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(nodes[i].x, expected[i][0]) << i;
        EXPECT_EQ(nodes[i].y, expected[i][1]) << i;
    }
    EXPECT_EQ(path->next->closed, 1);
}

TEST_F(Path2DTest, CloseAddsALineOnlyWhenTheLastPointIsNotTheFirstAndCopiesTheNormal) {
    struct Case {
        std::vector<Point> drawn;
        size_t closedCount;
    };
    const Case cases[] = {
        {{{M, 0, 0}, {L, 3, 0}, {L, 3, 4}}, 4},             // a closing line (3, 4) -> (0, 0)
        {{{M, 0, 0}, {L, 3, 0}, {L, 3, 4}, {L, 0, 0}}, 4},  // already back: nothing added
        {{{M, 0, 0}, {L, 2, 0}, {C, 2, 1}, {C, 1, 2}, {C, 0, 2}}, 6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "points " << k.drawn.size());
        Path2DEmpty(path);
        for (const Point& p : k.drawn) {
            if (p.type == M)
                Path2DMoveTo(path, static_cast<float>(p.x), static_cast<float>(p.y));
            else if (p.type == L)
                Path2DLineTo(path, static_cast<float>(p.x), static_cast<float>(p.y));
        }
        if (k.drawn.back().type == C)
            Path2DCurveTo(path, 2, 1, 1, 2, 0, 2);
        Path2DClose(path);
        std::vector<Point> closed = k.drawn;
        if (closed.back().x != 0 || closed.back().y != 0)
            closed.push_back({L, 0, 0});
        ASSERT_EQ(closed.size(), k.closedCount);
        ExpectNodes(path, NodesOf(closed, true));
        EXPECT_EQ(path->closed, 1);
        const PathNode2D* nodes = Path2DGetNodes(path);
        EXPECT_EQ(nodes[0].nx, nodes[k.closedCount - 1].nx);
        EXPECT_EQ(nodes[0].ny, nodes[k.closedCount - 1].ny);
    }
}

TEST_F(Path2DTest, RelativeLinesAndCurvesStartFromTheCurrentPoint) {
    Path2DMoveTo(path, 1.0f, 1.0f);
    Path2DRCurveTo(path, 1.0f, 0.0f, 2.0f, 1.0f, 2.0f, 2.0f);
    EXPECT_EQ(path->flat, 0);
    Path2DRLineTo(path, -3.0f, -2.0f);
    ExpectNodes(path, NodesOf({{M, 1, 1}, {C, 2, 1}, {C, 3, 2}, {C, 3, 3}, {L, 0, 1}}, false));
}

TEST_F(Path2DTest, LinesCurvesAndCloseWithoutACurrentPointAddNothing) {
    using Operation = void (*)(Path2D*);
    const Operation operations[] = {
        [](Path2D* p) { Path2DLineTo(p, 1, 2); },
        [](Path2D* p) { Path2DRLineTo(p, 1, 2); },
        [](Path2D* p) { Path2DCurveTo(p, 1, 2, 3, 4, 5, 6); },
        [](Path2D* p) { Path2DRCurveTo(p, 1, 2, 3, 4, 5, 6); },
        [](Path2D* p) { Path2DClose(p); },
    };
    for (size_t i = 0; i < std::size(operations); ++i) {
        operations[i](path);
        EXPECT_EQ(Path2DGetNodeCount(path), 0) << i;
        EXPECT_EQ(path->closed, 0) << i;
        EXPECT_EQ(path->flat, 1) << i;
        EXPECT_EQ(path->next, nullptr) << i;
    }
}

TEST_F(Path2DTest, ACopyHoldsEqualNodesAndFlagsAndGrowsOnItsOwn) {
    Path2DMoveTo(path, 0.0f, 0.0f);
    Path2DLineTo(path, 1.0f, 0.0f);  // open, flat head
    Path2DOval(path, 2.0f, 2.0f, 1.0f, 3.0f);
    Path2DMoveTo(path, 5.0f, 5.0f);
    Path2DCurveTo(path, 6, 5, 6, 6, 5, 7);  // open, curved
    Path2D* copy = Path2DCreate();
    ASSERT_NE(copy, nullptr);
    Path2DMoveTo(copy, 9.0f, 9.0f);  // what the copy held goes
    Path2DRect(copy, 0, 0, 1, 1);
    EXPECT_EQ(Path2DCopy(copy, path), copy);

    const auto original = Chain(path);
    const auto copied = Chain(copy);
    ASSERT_EQ(copied.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_NE(copied[i], original[i]);
        EXPECT_TRUE(SameNodes(copied[i], original[i])) << i;
        EXPECT_EQ(copied[i]->closed, original[i]->closed) << i;
        EXPECT_EQ(copied[i]->flat, original[i]->flat) << i;
    }
    EXPECT_EQ(copy->last, copied.back());

    // The copy's last sub-path takes new nodes; the original keeps its own.
    const std::vector<PathNode2D> before = Copy(path->last);
    Path2DLineTo(copy, 4.0f, 7.0f);
    EXPECT_EQ(Path2DGetNodeCount(copy->last), 5);
    EXPECT_EQ(Path2DGetNodes(copy->last)[4].x, 4.0f);
    EXPECT_EQ(Copy(path->last).size(), before.size());
    EXPECT_EQ(Path2DCopy(copy, copy), copy) << "onto itself: nothing changes";
    EXPECT_EQ(Chain(copy).size(), original.size());
    Path2DDestroy(copy);
}

TEST_F(Path2DTest, AppendNodesAddsOneSubpathsNodesAndItsClosedFlag) {
    Path2D* rect = Path2DCreate();
    ASSERT_NE(rect, nullptr);
    Path2DRect(rect, 0, 0, 2, 1);
    Path2DMoveTo(path, 7.0f, 7.0f);
    EXPECT_EQ(Path2DAppendNodes(path, rect), path);
    ASSERT_EQ(Path2DGetNodeCount(path), 6);
    EXPECT_EQ(std::memcmp(Path2DGetNodes(path) + 1, Path2DGetNodes(rect), 5 * sizeof(PathNode2D)),
              0);
    EXPECT_EQ(path->closed, 1);
    Path2DDestroy(rect);
}

TEST_F(Path2DTest, RemovingSingletonsKeepsTheOrderAndEmptySubpaths) {
    Path2DMoveTo(path, 0.0f, 0.0f);  // a lone move to, as a glyph's advance width
    Path2DRect(path, 1, 1, 1, 1);
    Path2DMoveTo(path, 4.0f, 4.0f);  // another one in the middle
    Path2DMoveTo(path, 5.0f, 5.0f);
    Path2DLineTo(path, 6.0f, 5.0f);
    Path2D* empty = Path2DCreate();  // no node: stays
    ASSERT_NE(empty, nullptr);
    path->last->next = empty;
    path->last = empty;
    const auto before = Chain(path);
    ASSERT_EQ(before.size(), 5u);

    Path2D* head = Path2DRemoveSingletons(path);
    path = head;  // the old head is gone
    ASSERT_EQ(head, before[1]);
    const auto after = Chain(head);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[1]);
    EXPECT_EQ(after[1], before[3]);
    EXPECT_EQ(after[2], before[4]);
    EXPECT_EQ(head->last, empty);

    // New nodes still go to the last sub-path; a chain of singletons leaves nothing.
    Path2DMoveTo(head, 8.0f, 8.0f);
    EXPECT_EQ(Path2DGetNodeCount(empty), 1);
    Path2D* lone = Path2DCreate();
    ASSERT_NE(lone, nullptr);
    Path2DMoveTo(lone, 1.0f, 1.0f);
    Path2DMoveTo(lone, 2.0f, 2.0f);
    EXPECT_EQ(Path2DRemoveSingletons(lone), nullptr);
}

TEST_F(Path2DTest, OffsettingMovesOutlinesSidewaysWithMiterJoins) {
    struct Case {
        const char* name;
        void (*build)(Path2D*);
        float distance;
        std::vector<std::array<double, 2>> points;
    };
    const Case cases[] = {
        {"counter-clockwise square, inset",
         [](Path2D* p) { Path2DRect(p, 0, 0, 4, 4); },
         1.0f,
         {{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 1}}},
        {"counter-clockwise square, outset",
         [](Path2D* p) { Path2DRect(p, 0, 0, 4, 4); },
         -0.5f,
         {{-0.5, -0.5}, {4.5, -0.5}, {4.5, 4.5}, {-0.5, 4.5}, {-0.5, -0.5}}},
        {"open line",
         [](Path2D* p) {
             Path2DMoveTo(p, 0, 0);
             Path2DLineTo(p, 2, 0);
         },
         1.0f,
         {{0, 1}, {2, 1}}},
        // Straight back: the turning point moves by -(normal of the way back) x distance.
        {"turning back",
         [](Path2D* p) {
             Path2DMoveTo(p, 0, 0);
             Path2DLineTo(p, 1, 0);
             Path2DLineTo(p, 0, 0);
         },
         1.0f,
         {{0, 1}, {1, -1}, {0, -1}}},
        {"one node", [](Path2D* p) { Path2DMoveTo(p, 3, 3); }, 1.0f, {{3, 3}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Path2DEmpty(path);
        k.build(path);
        const std::vector<PathNode2D> before = Copy(path);
        EXPECT_EQ(Path2DOffset(path, k.distance), path);
        ASSERT_EQ(Path2DGetNodeCount(path), static_cast<int32_t>(k.points.size()));
        const PathNode2D* nodes = Path2DGetNodes(path);
        for (size_t i = 0; i < k.points.size(); ++i) {
            EXPECT_NEAR(nodes[i].x, k.points[i][0], 1e-3) << i;
            EXPECT_NEAR(nodes[i].y, k.points[i][1], 1e-3) << i;
            EXPECT_EQ(nodes[i].nx, before[i].nx);
            EXPECT_EQ(nodes[i].length, before[i].length);
        }
    }
}

// A = 1, B = 0.75, m = 0.75: camera x = -0.75 L p.x + L / 2, y = 0.75 L p.y - 0.375 L, so
// the view's corners (+-L A / 2, +-L B / 2) are toolkit (A / m, 0), (A / m, B / m),
// (0, B / m), (0, 0), whatever L.
TEST_F(Path2DTest, TheViewRectangleIsTheViewInToolkitCoordinates) {
    for (float layerDepth : {1.0f, 2.5f}) {
        SCOPED_TRACE(layerDepth);
        ASSERT_EQ(Toolkit2DSetLayerDepth(layerDepth), 1);
        Path2DMoveTo(path, 9, 9);  // emptied first
        Path2DMoveTo(path, 8, 8);
        EXPECT_EQ(Path2DMakeViewRect(path), 1);
        const double w = 1.0 / 0.75;
        EXPECT_EQ(path->next, nullptr);
        ExpectNodes(path, NodesOf({{M, w, 0}, {L, w, 1}, {L, 0, 1}, {L, 0, 0}, {L, w, 0}}, true));
        EXPECT_EQ(path->closed, 1);
    }
}

TEST_F(Path2DTest, EmptyingKeepsTheHeadAndDropsTheRest) {
    Path2DRect(path, 0, 0, 1, 1);
    Path2DOval(path, 0, 0, 1, 1);
    EXPECT_EQ(Path2DEmpty(path), path);
    EXPECT_EQ(Path2DGetNodeCount(path), 0);
    EXPECT_EQ(path->next, nullptr);
    EXPECT_EQ(path->last, path);
    EXPECT_EQ(path->closed, 0);
    EXPECT_EQ(path->flat, 1);
}

// Paths on counted memory, free-list entries on the heap one by one.
class Path2DMemoryTest : public ToolkitOpenTest {
  protected:
    void SetUp() override {
        ToolkitOpenTest::SetUp();
        ToolkitEngineOptions options;
        options.memory = CountingMemoryInstall();
        options.heapEntries = true;
        Restart(options);
        memory = CountingMemoryGet();
    }
    CountingMemory* memory = nullptr;
};

TEST_F(Path2DMemoryTest, DestroyingAChainGivesEveryRecordAndListBack) {
    const int64_t live = memory->live;
    Path2D* path = Path2DCreate();
    ASSERT_NE(path, nullptr);
    for (int i = 0; i < 30; ++i)
        Path2DRoundRect(path, static_cast<float>(i), 0, 5, 5, 1);
    Path2DDestroy(path);
    EXPECT_EQ(memory->live, live);
}

TEST_F(Path2DMemoryTest, ClosingTheToolkitTakesThePathsStillAliveWithTheirNodes) {
    const int64_t live = memory->live;
    for (int i = 0; i < 3; ++i) {
        Path2D* path = Path2DCreate();
        ASSERT_NE(path, nullptr);
        Path2DOval(path, 0, 0, 1, 1);
        Path2DRect(path, static_cast<float>(i), 0, 5, 5);  // a second record in the chain
    }
    EXPECT_GT(memory->live, live);
    Toolkit2DClose();
    Toolkit2DOpen(camera);  // the same modules again: the same memory in use
    EXPECT_EQ(memory->live, live);
}

TEST_F(Path2DMemoryTest, ACopyThatRunsOutOfRecordsKeepsWhatItCopied) {
    Path2D* source = Path2DCreate();
    Path2D* copy = Path2DCreate();
    ASSERT_NE(source, nullptr);
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 4; ++i)
        Path2DRect(source, static_cast<float>(i), 0, 1, 1);
    const auto original = Chain(source);
    // Each record costs a few allocations (entry, list, array); stop inside the third.
    for (int64_t room = 0; room < 12; ++room) {
        SCOPED_TRACE(room);
        Path2DEmpty(copy);
        memory->failAfter = memory->allocations + room;
        EXPECT_EQ(Path2DCopy(copy, source), copy);
        memory->failAfter = -1;
        const auto copied = Chain(copy);
        ASSERT_LE(copied.size(), original.size());
        EXPECT_EQ(copy->last, copied.back());
        for (size_t i = 0; i < copied.size(); ++i)
            EXPECT_TRUE(SameNodes(copied[i], original[i])) << i;
        TakeError();
    }
    Path2DDestroy(copy);
    Path2DDestroy(source);
}

// ---------------------------------------------------------------------------------------
// Flattening

// One pixel is 1 / 480 toolkit units on 640 x 480 with A = 1, B = 0.75 (m = 0.75): the
// default flatness of half a pixel is 1 / 960.
constexpr double kTolerance = 1.0 / 960.0;

struct D2 {
    double x, y;
};

D2 Bezier(const D2 (&p)[4], double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x,
            a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

double DistanceToSegment(D2 q, D2 a, D2 b) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double vv = vx * vx + vy * vy;
    double t = vv > 0 ? ((q.x - a.x) * vx + (q.y - a.y) * vy) / vv : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(q.x - (a.x + t * vx), q.y - (a.y + t * vy));
}

class FlattenTest : public Path2DTest {
  protected:
    // The line nodes of one cubic from p[0] (after the move to).
    std::vector<PathNode2D> FlattenCubic(const D2 (&p)[4]) {
        Path2DEmpty(path);
        Path2DMoveTo(path, static_cast<float>(p[0].x), static_cast<float>(p[0].y));
        Path2DCurveTo(path, static_cast<float>(p[1].x), static_cast<float>(p[1].y),
                      static_cast<float>(p[2].x), static_cast<float>(p[2].y),
                      static_cast<float>(p[3].x), static_cast<float>(p[3].y));
        Path2D* flat = Path2DFlatten(Path2DGetScratch(), path);
        std::vector<PathNode2D> nodes = Copy(flat);
        EXPECT_EQ(nodes.front().type, M);
        nodes.erase(nodes.begin());
        for (const PathNode2D& node : nodes)
            EXPECT_EQ(node.type, L);
        return nodes;
    }
};

TEST_F(FlattenTest, TheDefaultToleranceIsHalfAPixel) {
    EXPECT_NEAR(std::sqrt(Toolkit2DGetSquaredTolerance()), kTolerance, 1e-9);
}

TEST_F(FlattenTest, ControlPointsOnTheChordGiveOneLineNode) {
    const D2 cases[][4] = {
        {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
        {{0.25, 0.5}, {0.25, 0.5}, {0.25, 0.5}, {0.25, 0.75}},  // control points on the ends
    };
    for (const auto& p : cases) {
        const std::vector<PathNode2D> lines = FlattenCubic(p);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].x, static_cast<float>(p[3].x));
        EXPECT_EQ(lines[0].y, static_cast<float>(p[3].y));
    }
}

// A curve whose ends meet is never flat: a loop is split at least once, a curve that
// stays on one point (every part of it again a curve whose ends meet) to the full depth,
// as is a strong curve at a tolerance far below what halving 7 times reaches.
TEST_F(FlattenTest, NoCubicGivesMoreThan128LineNodes) {
    const D2 loop[4] = {{0, 0}, {1, 1}, {-1, 1}, {0, 0}};
    std::vector<PathNode2D> lines = FlattenCubic(loop);
    EXPECT_GT(lines.size(), 2u);
    EXPECT_LE(lines.size(), 128u);
    // The last node closes the loop; lengths run on from the node before.
    EXPECT_EQ(lines.back().x, 0.0f);
    EXPECT_EQ(lines.back().y, 0.0f);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(lines[i].length, lines[i - 1].length);

    const D2 point[4] = {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}};
    EXPECT_EQ(FlattenCubic(point).size(), 128u);

    ASSERT_EQ(Toolkit2DSetFlatness(1e-6f), 1);
    const D2 arc[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    EXPECT_EQ(FlattenCubic(arc).size(), 128u);
}

// Each flattened end point lies on the curve at a parameter k / 128 (halving at t = 1/2).
// Between two of them the curve is sampled densely, and every point of the line node
// that replaces that part must lie within the tolerance of it. (The other way round, the
// curve stays within the tolerance of the line through the node's ends, though near a
// sharp turn it may run on a little beyond the node's end.)
TEST_F(FlattenTest, RandomCubicsStayWithinTheToleranceOfTheirLineNodes) {
    std::mt19937 random(51);
    std::uniform_real_distribution<double> x(0.0, 4.0 / 3.0), y(0.0, 1.0);
    size_t total = 0;
    double worst = 0.0;
    for (int curve = 0; curve < 300; ++curve) {
        D2 p[4];
        for (D2& point : p)
            point = {static_cast<float>(x(random)), static_cast<float>(y(random))};
        SCOPED_TRACE(testing::Message() << "curve " << curve);
        const std::vector<PathNode2D> lines = FlattenCubic(p);
        ASSERT_GE(lines.size(), 1u);
        ASSERT_LE(lines.size(), 128u);
        total += lines.size();
        int32_t k = 0;
        D2 start = p[0];
        for (const PathNode2D& line : lines) {
            const D2 end{line.x, line.y};
            int32_t next = k + 1;
            while (next <= 128 && std::hypot(Bezier(p, next / 128.0).x - end.x,
                                             Bezier(p, next / 128.0).y - end.y) > 1e-5)
                ++next;
            ASSERT_LE(next, 128) << "a line node off the curve";
            constexpr int kCurveSamples = 256;
            std::vector<D2> part;
            for (int32_t i = 0; i <= kCurveSamples; ++i)
                part.push_back(Bezier(p, (k + (next - k) * double(i) / kCurveSamples) / 128.0));
            for (int32_t i = 0; i <= 16; ++i) {
                const D2 q{start.x + (end.x - start.x) * i / 16.0,
                           start.y + (end.y - start.y) * i / 16.0};
                double nearest = std::numeric_limits<double>::infinity();
                for (size_t j = 0; j + 1 < part.size(); ++j)
                    nearest = std::min(nearest, DistanceToSegment(q, part[j], part[j + 1]));
                worst = std::max(worst, nearest / kTolerance);
                ASSERT_LE(nearest, kTolerance * 1.001) << "at " << i << " / 16 of node " << next;
            }
            const double vx = end.x - start.x, vy = end.y - start.y;
            const double length = std::hypot(vx, vy);
            for (const D2& q : part) {
                if (length == 0)
                    break;
                ASSERT_LE(std::fabs((q.x - start.x) * vy - (q.y - start.y) * vx) / length,
                          kTolerance * 1.001);
            }
            k = next;
            start = end;
        }
        EXPECT_EQ(k, 128);
    }
    // Curves across the whole view need many nodes at half a pixel, and the tolerance
    // is used, not undercut by far.
    EXPECT_GT(total, 300u * 8);
    EXPECT_GT(worst, 0.25);
}

TEST_F(FlattenTest, FlatteningKeepsLinesAndClosesWhenTheSourceIsClosed) {
    Path2DMoveTo(path, 0, 0);
    Path2DLineTo(path, 1, 0);
    Path2DCurveTo(path, 1, 0, 1, 0, 1, 1);  // on the chord: one line node
    Path2DClose(path);
    Path2D* flat = Path2DFlatten(Path2DGetScratch(), path);
    EXPECT_EQ(flat->closed, 1);
    ExpectNodes(flat, NodesOf({{M, 0, 0}, {L, 1, 0}, {L, 1, 1}, {L, 0, 0}}, true));
    // Lines are copied as they are: the curve's own nodes measured its control polygon.
    EXPECT_EQ(std::memcmp(Path2DGetNodes(flat) + 1, Path2DGetNodes(path) + 1, sizeof(PathNode2D)),
              0);
}

TEST_F(FlattenTest, CurvesWithoutAPointBeforeThemOrCutShortAreLeftOut) {
    // Such node lists only come from outside the construction calls.
    Path2D* nodes = Path2DCreate();
    ASSERT_NE(nodes, nullptr);
    const PathNode2D malformed[] = {
        {C, 1, 1, 0, 0, 0}, {C, 2, 1, 0, 0, 0}, {C, 3, 0, 0, 0, 0},  // no point before
        {C, 4, 4, 0, 0, 0}, {C, 5, 5, 0, 0, 0},                      // cut short
    };
    auto* out = static_cast<PathNode2D*>(SListAddEntries(nodes->nodes, 5));
    ASSERT_NE(out, nullptr);
    std::copy(std::begin(malformed), std::end(malformed), out);
    nodes->flat = 0;
    nodes->closed = 1;
    EXPECT_EQ(Path2DGetNodeCount(Path2DFlatten(Path2DGetScratch(), nodes)), 0);
    float box[4];
    Path2DGetBBox(nodes, box);  // starts at the first node, flattened adds nothing
    EXPECT_EQ(box[2], 0.0f);
    EXPECT_EQ(box[3], 0.0f);
    Path2DDestroy(nodes);
}

TEST_F(FlattenTest, TheBoundingBoxOfTheOvalIsItsRectangle) {
    Path2DOval(path, -1.0f, -1.0f, 1.0f, 1.0f);
    float box[4];
    EXPECT_EQ(Path2DGetBBox(path, box), path);
    EXPECT_NEAR(box[0], -1.0, 1e-6);
    EXPECT_NEAR(box[1], -1.0, 1e-6);
    EXPECT_NEAR(box[2], 1.0, 1e-6);
    EXPECT_NEAR(box[3], 1.0, 1e-6);
}

TEST_F(FlattenTest, TheBoundingBoxCoversEverySubpathAndAnEmptyHeadGivesZeros) {
    float box[4] = {7, 7, 7, 7};
    Path2DGetBBox(path, box);
    EXPECT_EQ(box[0], 0.0f);
    EXPECT_EQ(box[1], 0.0f);
    EXPECT_EQ(box[2], 0.0f);
    EXPECT_EQ(box[3], 0.0f);

    Path2DMoveTo(path, 2, 2);
    Path2DLineTo(path, 3, 2);
    // Control points reach outside, the curve does not: its top is at y = 2 + 0.75 * 4.
    Path2DMoveTo(path, 0, 2);
    Path2DCurveTo(path, 0, 6, 1, 6, 1, 2);
    Path2DGetBBox(path, box);
    EXPECT_NEAR(box[0], 0.0, 1e-6);
    EXPECT_NEAR(box[1], 2.0, 1e-6);
    EXPECT_NEAR(box[2], 3.0, 1e-6);
    EXPECT_NEAR(box[3], 3.0, 2 * kTolerance);
    EXPECT_LE(box[3], 3.0);
}

TEST_F(FlattenTest, FlattenAllReplacesCurvedSubpathsOnly) {
    Path2DRect(path, 0, 0, 1, 1);
    Path2DOval(path, 2, 0, 1, 1);
    Path2DMoveTo(path, 5, 5);
    Path2DCurveTo(path, 6, 5, 6, 6, 5, 6);  // open
    const std::vector<PathNode2D> rect = Copy(path);
    std::vector<std::vector<PathNode2D>> flattened;
    for (const Path2D* subpath : Chain(path))
        flattened.push_back(Copy(Path2DFlatten(Path2DGetScratch(), subpath)));

    EXPECT_EQ(Path2DFlattenAll(path), path);
    const auto chain = Chain(path);
    ASSERT_EQ(chain.size(), 3u);
    const int32_t closed[] = {1, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chain[i]->flat, 1) << i;
        EXPECT_EQ(chain[i]->closed, closed[i]) << i;
        const std::vector<PathNode2D> nodes = Copy(chain[i]);
        ASSERT_EQ(nodes.size(), flattened[i].size()) << i;
        EXPECT_EQ(std::memcmp(nodes.data(), flattened[i].data(), nodes.size() * sizeof(PathNode2D)),
                  0)
            << i;
    }
    EXPECT_EQ(std::memcmp(Copy(path).data(), rect.data(), rect.size() * sizeof(PathNode2D)), 0);
    EXPECT_GT(Path2DGetNodeCount(chain[1]), 13);
}

}  // namespace
