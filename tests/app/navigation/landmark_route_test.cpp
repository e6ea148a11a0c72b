// Landmark routes: a graph where a search that extends routes in queue order returns a
// longer route than the shortest, chains against direct links, ties, bad indices, and
// random graphs (duplicate and self links, several components) against Floyd-Warshall.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "platform/base/random.h"
#include "tests/app/navigation/support/generated_floors.h"

namespace {

// Builds landmark graphs from plain lists of positions and links, searches them, and checks the
// routes against independent sums. One pair of lists feeds both MakeGraph and AllPairs, so a node
// index means the same landmark in the graph and in the reference table. A found route is then
// walked again by LinkSum through the lengths the graph itself stores, which separates "follows
// links" from "is the shortest". Searches leave their labels in the graph's nodes, so bestCost has
// to be read before the next search on that graph. The last test goes through Floor instead, where
// a missing route makes path finding fail.
struct Link {
    int a, b;
};

// Nodes go in before links because a link names its ends by index, and the index is the place in
// positions.
LandmarkGraph MakeGraph(const std::vector<FloorPoint>& positions, const std::vector<Link>& links) {
    LandmarkGraph graph;
    for (const FloorPoint& p : positions) {
        graph.AddNode(p);
    }
    for (const Link& l : links) {
        // An ASSERT would not compile in a function that returns a value, so a refused link is
        // reported and building goes on. Self links and duplicates must also answer kStatusOk,
        // since the random graphs contain both.
        EXPECT_EQ(graph.AddLink(l.a, l.b), kStatusOk);
    }
    return graph;
}

// Widens to double before subtracting, so the reference lengths carry no float rounding. Only x
// and y count.
double Distance(const FloorPoint& a, const FloorPoint& b) {
    return std::hypot(double(b.x) - a.x, double(b.y) - a.y);
}

// The route's links as the graph holds them, summed in walking order; −1 when two
// consecutive nodes are not linked.
double LinkSum(const LandmarkGraph& graph, const std::vector<int>& nodes) {
    // A route of one node has no links and sums to 0, which stays distinct from the -1 of a broken
    // route.
    double sum = 0.0;
    for (size_t i = 1; i < nodes.size(); ++i) {
        const auto& links = graph.Nodes()[nodes[i - 1]].links;
        const auto link = std::find_if(links.begin(), links.end(),
                                       [&](const LandmarkLink& l) { return l.node == nodes[i]; });
        if (link == links.end()) {
            return -1.0;
        }
        // The order of addition matters: callers compare this sum, rounded to float, for exact
        // equality with route.cost, and adding in another order could round differently.
        sum += link->length;
    }
    return sum;
}

// Infinity plus any length stays infinity, so unreachable pairs pass through the sums and minima
// without a special case and can be tested with ==.
constexpr double kNone = std::numeric_limits<double>::infinity();

// Floyd-Warshall: the shortest distance between every two landmarks over the links.
std::vector<std::vector<double>> AllPairs(const std::vector<FloorPoint>& positions,
                                          const std::vector<Link>& links) {
    const size_t count = positions.size();
    std::vector<std::vector<double>> d(count, std::vector<double>(count, kNone));
    for (size_t i = 0; i < count; ++i) {
        d[i][i] = 0.0;
    }
    for (const Link& l : links) {
        const double length = Distance(positions[l.a], positions[l.b]);
        // Links run both ways, so both cells are set. The minimum keeps a self link at the
        // diagonal's 0 and lets a duplicate change nothing.
        d[l.a][l.b] = d[l.b][l.a] = std::min(d[l.a][l.b], length);
    }
    // The intermediate landmark k must be the outermost loop: after its pass, d holds the shortest
    // distances that pass only through landmarks 0 to k. With k further in, some pairs would be
    // settled too early.
    for (size_t k = 0; k < count; ++k) {
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = 0; j < count; ++j) {
                d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
            }
        }
    }
    return d;
}

}  // namespace

// Two routes of three links compete: 0, 4, 1, 2 costs 6.708 + 7 + 1 = 14.708, and 0, 3, 1, 2 costs
// 5.099 + 7.071 + 1 = 13.170. The link to 4 comes first, so a search that kept its first arrival
// at 1 would return the longer one.
TEST(LandmarkRouteTest, ShortestRouteWhereQueueOrderGoesWrong) {
    LandmarkGraph graph = MakeGraph({{7, 7, 0}, {3, 1, 0}, {3, 2, 0}, {2, 8, 0}, {10, 1, 0}},
                                    {{0, 4}, {1, 2}, {0, 3}, {1, 4}, {1, 3}});
    LandmarkRoute route;
    ASSERT_EQ(graph.FindRoute(0, 2, route), kStatusOk);
    EXPECT_EQ(route.nodes, (std::vector<int>{0, 3, 1, 2}));
    const double expected = std::sqrt(26.0) + std::sqrt(50.0) + 1.0;  // 13.170
    EXPECT_NEAR(route.cost, expected, 1e-5);
    EXPECT_NEAR(route.cost, 13.170, 1e-3);
    EXPECT_EQ(route.cost, float(LinkSum(graph, route.nodes)));
    // Each node's label: its shortest distance from 0.
    const auto& nodes = graph.Nodes();
    EXPECT_EQ(nodes[0].bestCost, 0.0f);
    EXPECT_EQ(nodes[2].bestCost, route.cost);
    EXPECT_FLOAT_EQ(nodes[3].bestCost, std::sqrt(26.0f));
    // Landmark 4 is off the route, but at 6.708 it is nearer than the goal at 13.170, so its label
    // must be final too.
    EXPECT_FLOAT_EQ(nodes[4].bestCost, std::sqrt(45.0f));
}

TEST(LandmarkRouteTest, ChainAgainstDirectLink) {
    struct Case {
        const char* name;
        std::vector<FloorPoint> positions;
        std::vector<Link> links;
        std::vector<int> route;
        float cost;
    };
    // The bent chain is 5 + 5 = 10 against a direct 6; the straight one is 3 + 4 = 7 against 7.
    // Whole lengths allow the exact comparison of costs below.
    const std::vector<FloorPoint> bent = {{0, 0, 0}, {3, 4, 0}, {6, 0, 0}};
    const std::vector<FloorPoint> straight = {{0, 0, 0}, {3, 0, 0}, {7, 0, 0}};
    const Case cases[] = {
        {"bent chain, direct last", bent, {{0, 1}, {1, 2}, {0, 2}}, {0, 2}, 6.0f},
        {"bent chain, direct first", bent, {{0, 2}, {0, 1}, {1, 2}}, {0, 2}, 6.0f},
        {"bent chain only", bent, {{1, 0}, {2, 1}}, {0, 1, 2}, 10.0f},
        // Collinear: both routes are 7 long; the direct link, found first, stays.
        {"collinear, direct last", straight, {{0, 1}, {1, 2}, {0, 2}}, {0, 2}, 7.0f},
        {"collinear, direct first", straight, {{2, 0}, {0, 1}, {1, 2}}, {0, 2}, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LandmarkGraph graph = MakeGraph(c.positions, c.links);
        LandmarkRoute route;
        ASSERT_EQ(graph.FindRoute(0, 2, route), kStatusOk);
        EXPECT_EQ(route.nodes, c.route);
        EXPECT_EQ(route.cost, c.cost);
    }
}

TEST(LandmarkRouteTest, SameLandmarkUnreachableAndBadIndices) {
    LandmarkGraph graph = MakeGraph({{0, 0, 0}, {1, 0, 0}, {5, 5, 0}, {9, 9, 0}}, {{0, 1}});
    LandmarkRoute route;
    // The stale values show that nodes are appended to while cost is overwritten.
    route.nodes = {8};
    route.cost = 4.0f;
    ASSERT_EQ(graph.FindRoute(3, 3, route), kStatusOk);
    EXPECT_EQ(route.nodes, (std::vector<int>{8, 3}));  // appended
    EXPECT_EQ(route.cost, 0.0f);

    LandmarkRoute untouched;
    untouched.nodes = {42};
    untouched.cost = 4.0f;
    // No route is not an error: the status is still kStatusOk, and a caller can tell only by the
    // untouched route.
    EXPECT_EQ(graph.FindRoute(0, 2, untouched), kStatusOk);
    EXPECT_EQ(untouched.nodes, (std::vector<int>{42}));
    EXPECT_EQ(untouched.cost, 4.0f);
    // A label of FLT_MAX marks a landmark the search never reached; landmark 1 was reached
    // although the goal was not.
    EXPECT_EQ(graph.Nodes()[2].bestCost, FLT_MAX);
    EXPECT_EQ(graph.Nodes()[1].bestCost, 1.0f);

    // With four landmarks, 4 is one past the end. The pairs with equal ends show that indices are
    // checked before a route from a landmark to itself is answered. The first pair spells out its
    // type so that the list's element type can be deduced.
    for (auto [from, to] : {std::pair{-1, 0}, {0, 4}, {4, 4}, {-1, -1}}) {
        EXPECT_EQ(graph.FindRoute(from, to, untouched), kStatusEFail);
        EXPECT_EQ(untouched.nodes, (std::vector<int>{42}));
    }
}

TEST(LandmarkRouteTest, RandomGraphsAgainstFloydWarshall) {
    // The fixed seed makes the graphs repeatable. Adding, removing or reordering a draw changes
    // every later graph, and with them the counts checked at the end.
    KorvelSrand(470);
    int routes = 0, unreachable = 0;
    for (int round = 0; round < 3000; ++round) {
        const int count = 3 + KorvelRand() % 7;
        std::vector<FloorPoint> positions;
        for (int i = 0; i < count; ++i) {
            // Small integer grids give collinear landmarks and equal routes.
            positions.push_back(
                round % 2
                    ? FloorPoint{float(KorvelRand() % 6), float(KorvelRand() % 6), 0}
                    : FloorPoint{float(KorvelRand()) / 100.0f, float(KorvelRand()) / 100.0f, 0});
        }
        std::vector<Link> links;
        for (int i = KorvelRand() % (2 * count); i > 0; --i) {
            // Braces evaluate their elements left to right, so the two draws come in the same
            // order on every compiler.
            links.push_back({KorvelRand() % count, KorvelRand() % count});  // self links too
            if (KorvelRand() % 6 == 0) {
                // push_back has to handle a reference into its own vector, even when it
                // reallocates.
                links.push_back(links.back());  // a duplicate
            }
        }
        LandmarkGraph graph = MakeGraph(positions, links);

        const std::vector<std::vector<double>> d = AllPairs(positions, links);

        const int from = KorvelRand() % count;
        const int to = KorvelRand() % count;
        SCOPED_TRACE(round);
        LandmarkRoute route;
        // No route can cost -1, so finding it afterwards proves that the search left cost alone.
        route.cost = -1.0f;
        ASSERT_EQ(graph.FindRoute(from, to, route), kStatusOk);
        if (d[from][to] == kNone) {
            ++unreachable;
            EXPECT_TRUE(route.nodes.empty());
            EXPECT_EQ(route.cost, -1.0f);
            continue;
        }
        ++routes;
        ASSERT_FALSE(route.nodes.empty());
        EXPECT_EQ(route.nodes.front(), from);
        EXPECT_EQ(route.nodes.back(), to);
        const double sum = LinkSum(graph, route.nodes);
        ASSERT_GE(sum, 0.0) << "the route follows links";
        EXPECT_EQ(route.cost, float(sum));
        // The tolerance is relative, as float precision is: a distance of 300 allows 3e-4. The
        // floor of 1 keeps it above zero when from equals to.
        EXPECT_NEAR(route.cost, d[from][to], 1e-6 * std::max(1.0, d[from][to]));
        EXPECT_EQ(graph.Nodes()[to].bestCost, route.cost);
        // The same search again gives the same route.
        LandmarkRoute again;
        graph.FindRoute(from, to, again);
        // Ties must break the same way, and labels left by the first search must not influence the
        // second.
        EXPECT_EQ(again.nodes, route.nodes);
    }
    // Guards the test itself: if the draws stopped producing enough of either outcome, one branch
    // above would pass nearly unexercised.
    EXPECT_GT(routes, 1500);
    EXPECT_GT(unreachable, 200);
}

TEST(LandmarkRouteTest, RoutesBetweenSeveralEndsAgainstFloydWarshall) {
    // Random graphs, two or three starts and goals with costs: the route found has the
    // least start cost + links + goal cost of all pairs.
    KorvelSrand(471);
    int routes = 0, unreachable = 0;
    for (int round = 0; round < 2000; ++round) {
        const int count = 3 + KorvelRand() % 7;
        std::vector<FloorPoint> positions;
        for (int i = 0; i < count; ++i) {
            positions.push_back({float(KorvelRand() % 50), float(KorvelRand() % 50), 0});
        }
        std::vector<Link> links;
        for (int i = KorvelRand() % (2 * count); i > 0; --i) {
            links.push_back({KorvelRand() % count, KorvelRand() % count});
        }
        LandmarkGraph graph = MakeGraph(positions, links);
        const std::vector<std::vector<double>> d = AllPairs(positions, links);
        // Gives one to three ends with whole costs from 0 to 39. A landmark may appear twice with
        // different costs, or be both start and goal, where the links add 0.
        const auto ends = [count] {
            std::vector<LandmarkEnd> out;
            for (int i = 1 + KorvelRand() % 3; i > 0; --i) {
                out.push_back({KorvelRand() % count, double(KorvelRand() % 40)});
            }
            return out;
        };
        const std::vector<LandmarkEnd> starts = ends(), goals = ends();
        double best = kNone;
        for (const LandmarkEnd& s : starts) {
            for (const LandmarkEnd& g : goals) {
                best = std::min(best, s.cost + d[s.node][g.node] + g.cost);
            }
        }
        SCOPED_TRACE(round);
        LandmarkRoute route;
        route.cost = -1.0f;
        ASSERT_EQ(graph.FindRouteBetween(starts, goals, route), kStatusOk);
        if (best == kNone) {
            ++unreachable;
            EXPECT_TRUE(route.nodes.empty());
            EXPECT_EQ(route.cost, -1.0f);
            continue;
        }
        ++routes;
        ASSERT_FALSE(route.nodes.empty());
        const auto start = std::find_if(starts.begin(), starts.end(), [&](const LandmarkEnd& e) {
            return e.node == route.nodes.front();
        });
        const auto goal = std::find_if(goals.begin(), goals.end(), [&](const LandmarkEnd& e) {
            return e.node == route.nodes.back();
        });
        ASSERT_NE(start, starts.end());
        ASSERT_NE(goal, goals.end());
        const double sum = LinkSum(graph, route.nodes);
        ASSERT_GE(sum, 0.0) << "the route follows links";
        EXPECT_NEAR(route.cost, best, 1e-4 * std::max(1.0, best));
        // The end costs are never negative, so the links alone cannot exceed the best total.
        EXPECT_LE(sum, best + 1e-4 * std::max(1.0, best));
    }
    EXPECT_GT(routes, 1000);
    EXPECT_GT(unreachable, 100);
    // Bad indices answer kStatusEFail and leave the route untouched.
    LandmarkGraph graph = MakeGraph({{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
    LandmarkRoute untouched;
    untouched.nodes = {42};
    EXPECT_EQ(graph.FindRouteBetween({{0, 0.0}}, {{2, 0.0}}, untouched), kStatusEFail);
    EXPECT_EQ(graph.FindRouteBetween({{-1, 0.0}}, {{1, 0.0}}, untouched), kStatusEFail);
    EXPECT_EQ(untouched.nodes, (std::vector<int>{42}));
}

TEST(LandmarkRouteTest, PathFindingFailsWithoutARoute) {
    // A square of 300 with a wall from its bottom edge up to y = 200 between the start and
    // the goal, so that no straight walk joins them; two landmarks above the wall that no
    // segment joins.
    Floor floor;
    BuildRectilinearGridFloor(floor, {0, 100, 200, 300}, {0, 200, 300}, {{100, 0, 200, 200}});
    floor.AddLandmark({50, 250});
    floor.AddLandmark({250, 250});
    FloorPoint from;
    ASSERT_TRUE(floor.FindFaceUnder({50, 50}, from));
    FloorPoint goal;
    ASSERT_TRUE(floor.FindFaceUnder({250, 40}, goal));
    for (float clearance : {0.0f, 5.0f}) {
        SCOPED_TRACE(clearance);
        // A fresh copy for each clearance, so that nothing a call does to its goal carries over to
        // the next pass.
        FloorPoint to = goal;
        Path path;
        EXPECT_EQ(floor.FindPathWithClearance(from, to, path, clearance), kStatusEFail);
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_EQ(path.GetTotalLength(), 0.0f);
    }
    Path path;
    EXPECT_EQ(floor.FindPath(from, goal, path), kStatusEFail);
    EXPECT_TRUE(path.IsEmpty());

    // Joined, the same request succeeds: start → 0 → 1 → goal.
    floor.AddSegment(0, 1);
    FloorPoint to = goal;
    EXPECT_EQ(floor.FindPathWithClearance(from, to, path, 5.0f), kStatusOk);
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(path.Points().front().point.x, 50.0f);
    EXPECT_EQ(path.Points().front().point.y, 50.0f);
    EXPECT_EQ(path.Points().back().point.x, 250.0f);
    EXPECT_EQ(path.Points().back().point.y, 40.0f);
    // By way of both landmarks the walk is 200 + 200 + 210 = 610. The bound of 580 leaves room for
    // some shortening but excludes the walk of about 426 around the wall's upper corners.
    EXPECT_GT(path.GetTotalLength(), 200.0f + 2 * 190.0f);

    // Without landmarks only a straight walk can answer.
    Floor bare;
    bare.AddVertex(0, 0, 0);
    bare.AddVertex(100, 0, 0);
    bare.AddVertex(0, 100, 0);
    // The triangle holds the points with x + y up to 100: (20, 20) lies inside, (90, 90) outside.
    bare.AddFace(0, 1, 2);
    Path none;
    EXPECT_EQ(bare.FindPath({10, 10, 0}, {90, 90, 0}, none), kStatusEFail);  // off the floor
    EXPECT_TRUE(none.IsEmpty());
    Path straight;
    EXPECT_EQ(bare.FindPath({10, 10, 0}, {20, 20, 0}, straight), kStatusOk);
    ASSERT_EQ(straight.Points().size(), 2u);
    EXPECT_EQ(straight.Points().back().point.x, 20.0f);
}
