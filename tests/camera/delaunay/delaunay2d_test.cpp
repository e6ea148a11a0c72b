// Delaunay2D: the small fixed cases, the static helpers, shared copies and the debug
// assertions; then seeded point sets of every awkward kind (uniform, clustered, integer
// grids, exactly and nearly cocircular points, nearly flat hulls, repeats, pairs one ulp
// apart, tiny and huge coordinates, non-finite points), each checked with the exact tests
// against what the test computes on its own: the Delaunay empty-circle property, the set
// of vertices, the convex hull, the counts, the adjacency and the record order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/delaunay/delaunay2d.h"
#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/tri_vector2.h"
#include "platform/base/random.h"

namespace {

#ifdef NDEBUG
// The tests that expect an abort branch on this. It reflects NDEBUG as this test file is compiled,
// so it holds for the assertions in delaunay2d.cpp only when both are built with the same setting.
constexpr bool kAssertionsOn = false;
#else
constexpr bool kAssertionsOn = true;
#endif

using Points = std::vector<TriVector2>;

// The array the constructor takes over.
TriVector2* NewArray(const Points& points) {
    // Nothing here frees the array: ownership passes to the Delaunay2D built from it. The copy
    // keeps the input order, so a vertex index in the results is also an index into points.
    TriVector2* array = new TriVector2[points.size()];
    std::copy(points.begin(), points.end(), array);
    return array;
}

// Each call allocates a fresh array, so two calls with the same points share no storage. The
// determinism check at the end of the property test relies on that.
Delaunay2D Triangulate(const Points& points) {
    return Delaunay2D(static_cast<int>(points.size()), NewArray(points));
}

// The records are copied out by value, so the list stays usable after d is destroyed. The test of
// shared copies compares against such a list once the source is gone.
std::vector<DelaunayTriangle> Triangles(const Delaunay2D& d) {
    std::vector<DelaunayTriangle> list;
    for (int i = 0; i < d.GetTriangleQuantity(); ++i) {
        list.push_back(d.GetTriangle(i));
    }
    return list;
}

// Element i of this list is the record that a triangle names in its adjacency as the triangle
// count plus i.
std::vector<DelaunayTriangle> Extras(const Delaunay2D& d) {
    std::vector<DelaunayTriangle> list;
    for (int i = 0; i < d.GetExtraTriangleQuantity(); ++i) {
        list.push_back(d.GetExtraTriangle(i));
    }
    return list;
}

std::vector<DelaunayEdge> Edges(const Delaunay2D& d) {
    std::vector<DelaunayEdge> list;
    for (int i = 0; i < d.GetEdgeQuantity(); ++i) {
        list.push_back(d.GetEdge(i));
    }
    return list;
}

// A bytewise comparison, so vertex order, slot order and adjacency must all agree, not just the
// set of triangles. Empty lists are handled first because data() may then be null, which memcmp
// does not accept even for a length of 0.
bool SameTriangles(const std::vector<DelaunayTriangle>& a, const std::vector<DelaunayTriangle>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// Direction counts here: an edge from 2 to 5 differs from one from 5 to 2, and so does one whose
// two triangle indices are swapped.
bool SameEdges(const std::vector<DelaunayEdge>& a, const std::vector<DelaunayEdge>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// ---------------------------------------------------------------------------------------
// Small fixed cases and the static helpers

TEST(Delaunay2DTest, OneTriangleHasThreeHullEdgesAndThreeExtras) {
    const Delaunay2D d = Triangulate({{0, 0}, {10, 0}, {0, 10}});
    ASSERT_EQ(d.GetTriangleQuantity(), 1);
    ASSERT_EQ(d.GetEdgeQuantity(), 3);
    ASSERT_EQ(d.GetExtraTriangleQuantity(), 3);
    const DelaunayTriangle& t = d.GetTriangle(0);
    EXPECT_EQ(t.vertex[0], 0);
    EXPECT_EQ(t.vertex[1], 1);
    EXPECT_EQ(t.vertex[2], 2);
    // An adjacency index at or above the triangle count names an extra triangle. With one
    // triangle, the values 1, 2 and 3 mean extras 0, 1 and 2.
    EXPECT_EQ(t.adjacent[0], 1);
    EXPECT_EQ(t.adjacent[1], 2);
    EXPECT_EQ(t.adjacent[2], 3);
    for (int i = 0; i < 3; ++i) {
        const DelaunayEdge& e = d.GetEdge(i);
        EXPECT_EQ(e.vertex[0], t.vertex[i]);
        EXPECT_EQ(e.vertex[1], t.vertex[(i + 1) % 3]);
        EXPECT_EQ(e.triangle[0], 0);
        EXPECT_EQ(e.triangle[1], -1);
        const DelaunayTriangle& x = d.GetExtraTriangle(i);
        // An extra triangle keeps its hull edge in the same slots as the triangle it borders. For
        // i = 2 the edge sits in slots 2 and 0, and slot 1 holds -1.
        EXPECT_EQ(x.vertex[i], t.vertex[i]);
        EXPECT_EQ(x.vertex[(i + 1) % 3], t.vertex[(i + 1) % 3]);
        EXPECT_EQ(x.vertex[(i + 2) % 3], -1);
        for (int a : x.adjacent) {
            EXPECT_EQ(a, -1);
        }
    }
}

// The four corners lie on one circle, so both diagonals satisfy the empty-circle property and the
// test accepts either. With 4 vertices, all on the hull, there are 2·4 − 4 − 2 = 2 triangles and
// 3·4 − 4 − 3 = 5 edges.
TEST(Delaunay2DTest, UnitSquareIsTwoTrianglesOnADiagonal) {
    const Delaunay2D d = Triangulate({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    ASSERT_EQ(d.GetTriangleQuantity(), 2);
    EXPECT_EQ(d.GetEdgeQuantity(), 5);
    EXPECT_EQ(d.GetExtraTriangleQuantity(), 4);
    int shared = 0;
    for (const DelaunayEdge& e : Edges(d)) {
        // A second triangle index of -1 marks a hull edge, so this picks out the inner edges, of
        // which a square has one.
        if (e.triangle[1] >= 0) {
            ++shared;
            const std::set<int> ends = {e.vertex[0], e.vertex[1]};
            EXPECT_TRUE(ends == std::set<int>({0, 2}) || ends == std::set<int>({1, 3}));
            EXPECT_EQ(e.triangle[0], 0);
            EXPECT_EQ(e.triangle[1], 1);
        }
    }
    EXPECT_EQ(shared, 1);
}

TEST(Delaunay2DTest, ClockwiseInputGivesCounterclockwiseTriangles) {
    // The first four points run clockwise around a square and the fifth lies inside it: 2·5 − 4 −
    // 2 = 4 triangles, one on each side of the square.
    const Points points = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {4, 6}};
    const Delaunay2D d = Triangulate(points);
    ASSERT_EQ(d.GetTriangleQuantity(), 4);
    for (const DelaunayTriangle& t : Triangles(d)) {
        EXPECT_GT(OrientationSign(points[t.vertex[0]], points[t.vertex[1]], points[t.vertex[2]]),
                  0);
    }
    // The input order 0, 1, 2 is clockwise. The record must start at its lowest index and turn
    // counterclockwise, which leaves 0, 2, 1 as the only valid form.
    const Delaunay2D single = Triangulate({{0, 0}, {0, 10}, {10, 0}});
    ASSERT_EQ(single.GetTriangleQuantity(), 1);
    EXPECT_EQ(single.GetTriangle(0).vertex[0], 0);
    EXPECT_EQ(single.GetTriangle(0).vertex[1], 2);
    EXPECT_EQ(single.GetTriangle(0).vertex[2], 1);
}

TEST(Delaunay2DTest, GetVertexGivesTheInputPoint) {
    const Delaunay2D d = Triangulate({{0, 0}, {10, 0}, {0, 10}, {3.25f, -1.5f}});
    // The comparison is exact: GetVertex must return the input floats themselves, not values that
    // have been scaled and converted back.
    EXPECT_EQ(d.GetVertex(3), TriVector2(3.25f, -1.5f));
    EXPECT_EQ(d.GetVertex(1), TriVector2(10, 0));
}

TEST(Delaunay2DTest, ContainsPointHoldsOnAnEdgeAndWithinItsTolerance) {
    // Every edge has length 1; the tolerance applies to the product with the unnormalised
    // edge normal, here of length 1 too.
    const TriVector2 a(0, 0), b(1, 0), c(0.5f, std::sqrt(3.0f) / 2);
    struct Probe {
        TriVector2 point;
        bool inside;
    };
    // The two probes just below the edge from a to b bracket the tolerance: 1e-7 outside still
    // counts as inside, 1e-5 does not. The apex is at height √3/2, about 0.866, so 0.9 is above
    // it. The last probe is the midpoint of the edge from b to c, which rounding may put on either
    // side of the line.
    const Probe probes[] = {
        {{0.5f, 0.0f}, true},
        {{0.5f, -1e-7f}, true},
        {{0.5f, 0.3f}, true},
        {a, true},
        {c, true},
        {{0.5f, -1e-5f}, false},
        {{0.5f, 0.9f}, false},
        {{-0.1f, 0.0f}, false},
        {{1.2f, 0.1f}, false},
        {{0.75f, std::sqrt(3.0f) / 4}, true},
    };
    for (const Probe& probe : probes) {
        EXPECT_EQ(Delaunay2D::ContainsPoint(a, b, c, probe.point), probe.inside)
            << probe.point.x << ", " << probe.point.y;
    }
}

TEST(Delaunay2DTest, BarycentricWeightsSumToOneAndRebuildThePoint) {
    struct Case {
        TriVector2 a, b, c, p;
    };
    // In the first case the weights are 0.5, 0.2 and 0.3. In the last, (6, 6) over legs of 4 gives
    // 1.5 for b and 1.5 for c, which leaves −2 for a.
    const Case cases[] = {
        {{0, 0}, {10, 0}, {0, 10}, {2, 3}},
        {{-5, 1}, {7, -2}, {3, 9}, {1.5f, 2.25f}},
        {{100, 100}, {101, 100}, {100, 102}, {100.25f, 100.5f}},
        {{0, 0}, {4, 0}, {0, 4}, {6, 6}},  // outside: one weight negative
    };
    for (const Case& c : cases) {
        float w[3];
        Delaunay2D::ComputeBarycentric(c.a, c.b, c.c, c.p, w);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
        // The point is rebuilt in double, so the difference measured comes almost entirely from
        // the float weights and not from this sum.
        const double x = double{w[0]} * c.a.x + double{w[1]} * c.b.x + double{w[2]} * c.c.x;
        const double y = double{w[0]} * c.a.y + double{w[1]} * c.b.y + double{w[2]} * c.c.y;
        // The tolerance grows with the coordinates: around x = 100 it is about 1e-3, since the
        // rounding of a float weight is multiplied by the size of the corner.
        const double scale = std::max({std::fabs(c.a.x), std::fabs(c.p.x), 1.0f});
        EXPECT_NEAR(x, c.p.x, 1e-5 * scale);
        EXPECT_NEAR(y, c.p.y, 1e-5 * scale);
    }
    float w[3];
    // A point at corner b must give that corner the whole weight. This also fixes the order of the
    // weights as a, b, c.
    Delaunay2D::ComputeBarycentric({0, 0}, {10, 0}, {0, 10}, {10, 0}, w);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[1], 1.0f);
    EXPECT_FLOAT_EQ(w[2], 0.0f);
}

TEST(Delaunay2DTest, IncenterOfThreeFourFiveTriangle) {
    // Legs 4 and 3: the inscribed circle has radius (3 + 4 − 5) / 2 = 1.
    TriVector2 centre;
    Delaunay2D::ComputeIncenter({0, 0}, {4, 0}, {0, 3}, centre);
    // The inscribed circle touches both axes, so its centre is one radius from each: (1, 1).
    EXPECT_NEAR(centre.x, 1.0f, 1e-6f);
    EXPECT_NEAR(centre.y, 1.0f, 1e-6f);
    Delaunay2D::ComputeIncenter({2, 2}, {2, 2}, {2, 2}, centre);  // all sides 0
    // With a perimeter of 0 there is nothing to weight the corners by. The expected result is the
    // origin, not the shared corner (2, 2).
    EXPECT_EQ(centre, TriVector2(0, 0));
}

TEST(Delaunay2DTest, CopiesShareTheResultsAndOutliveTheirSource) {
    const Points points = {{0, 0}, {5, 1}, {2, 6}, {7, 7}, {3, 3}};
    // The source lives on the heap so that it can be destroyed in the middle of the test while
    // both copies are still in use.
    Delaunay2D* source = new Delaunay2D(Triangulate(points));
    const std::vector<DelaunayTriangle> triangles = Triangles(*source);
    const std::vector<DelaunayEdge> edges = Edges(*source);
    Delaunay2D copy(*source);
    // The target of the assignment already holds results of its own, so the assignment has to
    // replace them and not just fill an empty object.
    Delaunay2D assigned = Triangulate({{0, 0}, {1, 0}, {0, 1}});
    assigned = copy;
    delete source;
    EXPECT_TRUE(SameTriangles(Triangles(copy), triangles));
    EXPECT_TRUE(SameEdges(Edges(copy), edges));
    EXPECT_TRUE(SameTriangles(Triangles(assigned), triangles));
    EXPECT_EQ(copy.GetVertex(3), TriVector2(7, 7));
    // Equal addresses show that the copies refer to one vertex array. Comparing values alone would
    // also pass for a deep copy.
    EXPECT_EQ(&copy.GetVertex(0), &assigned.GetVertex(0));
}

TEST(Delaunay2DTest, ConstructionLeavesTheProgramsRandomSequenceAlone) {
    // The first three values after seeding are recorded, then the same seed is set again before
    // the construction. If the constructor drew from or reseeded this generator, the values read
    // afterwards would differ.
    KorvelSrand(77);
    const int expected[3] = {KorvelRand(), KorvelRand(), KorvelRand()};
    KorvelSrand(77);
    // The points come from a separate standard generator, so that the test itself takes nothing
    // from the sequence it is checking.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Points points;
    for (int i = 0; i < 200; ++i) {
        const float x = unit(random);
        points.push_back({x, unit(random)});
    }
    const Delaunay2D d = Triangulate(points);
    EXPECT_GT(d.GetTriangleQuantity(), 0);
    for (int value : expected) {
        EXPECT_EQ(KorvelRand(), value);
    }
}

TEST(Delaunay2DTest, RepeatsAndNonFinitePointsAreNoVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 3 repeats 1, 5 repeats 0 (−0 equals 0), 4 and 6 are not finite.
    const Delaunay2D d =
        Triangulate({{0, 0}, {1, 0}, {0, 1}, {1, 0}, {nan, 0.5f}, {-0.0f, 0}, {0.2f, inf}});
    // Of the seven inputs, three distinct finite points remain. The triangle must name their first
    // copies, 0, 1 and 2, and not the later repeats 3 and 5.
    ASSERT_EQ(d.GetTriangleQuantity(), 1);
    const DelaunayTriangle& t = d.GetTriangle(0);
    EXPECT_EQ(t.vertex[0], 0);
    EXPECT_EQ(t.vertex[1], 1);
    EXPECT_EQ(t.vertex[2], 2);
}

TEST(Delaunay2DTest, DegenerateInputsGiveNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each list has at least three entries, so it passes the constructor's check on the count. The
    // empty result has to come from the points themselves.
    const Points cases[] = {
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-7, -7}},              // collinear
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},                        // one point
        {{0, 0}, {1, 1}, {0, 0}, {1, 1}},                        // two points
        {{0, 0}, {1, 1}, {nan, 3}, {2, 2}},                      // collinear once NaN goes
        {{1e30f, 5}, {-1e30f, 5}, {0, 5}, {3e-30f, 5}, {1, 5}},  // horizontal, huge
        {{2, 1e-30f}, {2, -1e-30f}, {2, 0}, {2, 7}, {2, 7}},     // vertical, tiny
    };
    for (const Points& points : cases) {
        const Delaunay2D d = Triangulate(points);
        EXPECT_EQ(d.GetTriangleQuantity(), 0);
        EXPECT_EQ(d.GetEdgeQuantity(), 0);
        EXPECT_EQ(d.GetExtraTriangleQuantity(), 0);
    }
}

TEST(Delaunay2DTest, TooFewPointsStopADebugBuildAndAreEmptyOtherwise) {
    // An ordinary if, not a preprocessor branch, so both halves are compiled in each configuration
    // and only one runs.
    if (kAssertionsOn) {
        // In this style GoogleTest runs the test binary again for the child process instead of
        // continuing from a plain fork, which matters if other threads exist.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(Triangulate({{0, 0}, {1, 0}}),
                     "Assertion failed: iVertexQuantity >= 3 && akVertex, file "
                     ".*delaunay2d\\.cpp");
        EXPECT_DEATH(Delaunay2D(3, nullptr), "Assertion failed: iVertexQuantity >= 3 && akVertex");
        return;
    }
    const Delaunay2D two = Triangulate({{0, 0}, {1, 0}});
    EXPECT_EQ(two.GetTriangleQuantity(), 0);
    EXPECT_EQ(two.GetEdgeQuantity(), 0);
    EXPECT_EQ(two.GetExtraTriangleQuantity(), 0);
    // Without assertions, a null array with a count of 3 must still give an empty result.
    const Delaunay2D none(3, nullptr);
    EXPECT_EQ(none.GetTriangleQuantity(), 0);
}

TEST(Delaunay2DTest, AccessorsCheckTheirIndexInADebugBuild) {
    if (!kAssertionsOn) {
        GTEST_SKIP() << "assertions are compiled out with NDEBUG";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One triangle gives 3 vertices, 3 edges, 1 triangle and 3 extras, so the indices 3, 3 and 1
    // used below are each the first one past the end.
    const Delaunay2D d = Triangulate({{0, 0}, {10, 0}, {0, 10}});
    EXPECT_DEATH(d.GetVertex(3), "Assertion failed: 0 <= i && i < m_iVertexQuantity");
    EXPECT_DEATH(d.GetVertex(-1), "Assertion failed: 0 <= i && i < m_iVertexQuantity");
    EXPECT_DEATH(d.GetEdge(3), "Assertion failed: 0 <= i && i < m_iEdgeQuantity");
    EXPECT_DEATH(d.GetTriangle(1), "Assertion failed: 0 <= i && i < m_iTriangleQuantity");
    EXPECT_DEATH(d.GetExtraTriangle(-1),
                 "Assertion failed: 0 <= i && i < m_iExtraTriangleQuantity");
    float w[3];
    // The three corners lie on the line y = x, so the determinant that the weights are divided by
    // is 0.
    EXPECT_DEATH(Delaunay2D::ComputeBarycentric({0, 0}, {1, 1}, {2, 2}, {0, 1}, w),
                 "Assertion failed: fabsf\\(fDet\\) > 0\\.0f");
}

// ---------------------------------------------------------------------------------------
// Properties on seeded point sets

// The distinct finite points: the first index of each, in input order. Coordinates are
// compared with ==, so −0 and 0 are one.
std::vector<int> FirstCopies(const Points& points) {
    std::map<std::pair<float, float>, int> seen;
    std::vector<int> first;
    for (int i = 0; i < static_cast<int>(points.size()); ++i) {
        const TriVector2& p = points[i];
        // This has to come before the map: NaN has no place in the ordering by <, and a key
        // containing one would break the map's lookups.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            continue;
        }
        // Adding 0 turns −0 into 0, so both zeros make the same key. The insertion succeeds only
        // for a new key, so the lowest index of each point is the one kept.
        if (seen.emplace(std::make_pair(p.x + 0.0f, p.y + 0.0f), i).second) {
            first.push_back(i);
        }
    }
    return first;
}

// The convex hull, counterclockwise, with the points that lie on its edges (monotone
// chain keeping collinear points; the points are not all collinear).
std::vector<int> ConvexHull(const Points& points, std::vector<int> ids) {
    // The points must be distinct, finite and not all on one line. On a line both chains would
    // keep the points in between: three such points would give 0, 1, 2, 1. Sorting by x and then y
    // also puts points on a vertical side in order.
    std::sort(ids.begin(), ids.end(), [&](int a, int b) {
        return points[a].x != points[b].x ? points[a].x < points[b].x : points[a].y < points[b].y;
    });
    std::vector<int> hull;
    auto chain = [&](auto begin, auto end) {
        // The second chain starts where the first one ended. Without this base its popping could
        // remove points that belong to the finished first chain.
        const size_t base = hull.size();
        for (auto it = begin; it != end; ++it) {
            // Only a strict clockwise turn removes a point. A value of 0 keeps it, so points along
            // a hull edge stay: a 3 by 3 grid gives 8 hull points, not 4. The counts in
            // ExpectDelaunay depend on this.
            while (hull.size() >= base + 2 &&
                   OrientationSign(points[hull[hull.size() - 2]], points[hull.back()],
                                   points[*it]) < 0) {
                hull.pop_back();
            }
            hull.push_back(*it);
        }
        hull.pop_back();  // the last point starts the other chain
    };
    // Left to right gives the lower chain and right to left the upper one, so the joined list runs
    // counterclockwise.
    chain(ids.begin(), ids.end());
    chain(ids.rbegin(), ids.rend());
    return hull;
}

bool AllCollinear(const Points& points, const std::vector<int>& ids) {
    // The line is set by the first two points, so these must differ or each orientation would be
    // 0. FirstCopies guarantees that. Fewer than three points count as collinear.
    for (size_t k = 2; k < ids.size(); ++k) {
        if (OrientationSign(points[ids[0]], points[ids[1]], points[ids[k]]) != 0) {
            return false;
        }
    }
    return true;
}

// The edge list and extra triangles as the triangles' order defines them, built here from
// the triangles alone (first naming of each edge; hull edges in triangle and slot order).
void ExpectRecordOrder(const Delaunay2D& d) {
    const int count = d.GetTriangleQuantity();
    // Maps an edge, whatever its direction, to its position in edges.
    std::map<std::pair<int, int>, size_t> named;
    std::vector<DelaunayEdge> edges;
    std::vector<DelaunayTriangle> extras;
    for (int t = 0; t < count; ++t) {
        const DelaunayTriangle& tri = d.GetTriangle(t);
        for (int j = 0; j < 3; ++j) {
            const int a = tri.vertex[j];
            const int b = tri.vertex[(j + 1) % 3];
            // Neighbours name their shared edge in opposite directions. An edge from 2 to 5 in one
            // triangle is 5 to 2 in the next, and both give the key (2, 5).
            const auto key = std::minmax(a, b);
            const auto found = named.find(key);
            if (found == named.end()) {
                named[key] = edges.size();
                // The first triangle to name an edge fixes its direction and its first triangle
                // index. The second fills in only the other index, so for an inner edge the lower
                // triangle index comes first.
                edges.push_back({{a, b}, {t, -1}});
            } else {
                EXPECT_EQ(edges[found->second].triangle[1], -1) << "edge named three times";
                edges[found->second].triangle[1] = t;
            }
            if (tri.adjacent[j] >= count) {
                DelaunayTriangle extra = {{-1, -1, -1}, {-1, -1, -1}};
                extra.vertex[j] = a;
                extra.vertex[(j + 1) % 3] = b;
                // Extras are numbered in the order in which their hull edges are met. With 4
                // triangles, the first hull edge must name 4, the next 5, and so on.
                EXPECT_EQ(tri.adjacent[j], count + static_cast<int>(extras.size()));
                extras.push_back(extra);
            }
        }
    }
    EXPECT_TRUE(SameEdges(Edges(d), edges));
    EXPECT_TRUE(SameTriangles(Extras(d), extras));
}

// A failed ASSERT leaves only this function. That protects the later lookups from bad indices,
// while the calling test goes on to its own comparisons.
void ExpectDelaunay(const Points& points, const Delaunay2D& d) {
    const std::vector<int> first = FirstCopies(points);
    if (first.size() < 3 || AllCollinear(points, first)) {
        EXPECT_EQ(d.GetTriangleQuantity(), 0);
        EXPECT_EQ(d.GetEdgeQuantity(), 0);
        EXPECT_EQ(d.GetExtraTriangleQuantity(), 0);
        return;
    }
    const int n = static_cast<int>(first.size());
    const std::vector<int> hull = ConvexHull(points, first);
    const int h = static_cast<int>(hull.size());
    const int count = d.GetTriangleQuantity();
    // These counts follow from Euler's formula for n vertices of which h lie on the hull,
    // including those along its edges. A 3 by 3 grid has n = 9 and h = 8, which gives 8 triangles
    // and 16 edges.
    ASSERT_EQ(count, 2 * n - h - 2);
    ASSERT_EQ(d.GetEdgeQuantity(), 3 * n - h - 3);
    ASSERT_EQ(d.GetExtraTriangleQuantity(), h);

    // Vertices: exactly the first copies. Triangles: counterclockwise, lowest index first.
    const std::set<int> firstSet(first.begin(), first.end());
    std::set<int> used;
    for (int t = 0; t < count; ++t) {
        const DelaunayTriangle& tri = d.GetTriangle(t);
        for (int v : tri.vertex) {
            // A fatal check, because v is used below as an index into points.
            ASSERT_TRUE(firstSet.count(v)) << "triangle " << t << " uses " << v;
            used.insert(v);
        }
        // Together with the counterclockwise order, starting at the lowest index leaves one way to
        // write each triangle.
        EXPECT_LT(tri.vertex[0], tri.vertex[1]);
        EXPECT_LT(tri.vertex[0], tri.vertex[2]);
        EXPECT_GT(
            OrientationSign(points[tri.vertex[0]], points[tri.vertex[1]], points[tri.vertex[2]]), 0)
            << "triangle " << t;
    }
    // The loop has shown that no other index is used. Equality adds that no distinct point was
    // left out.
    EXPECT_EQ(used, firstSet);

    // No point strictly inside any circumcircle.
    int violations = 0;
    for (int t = 0; t < count; ++t) {
        const DelaunayTriangle& tri = d.GetTriangle(t);
        const TriVector2& a = points[tri.vertex[0]];
        const TriVector2& b = points[tri.vertex[1]];
        const TriVector2& c = points[tri.vertex[2]];
        for (int v : first) {
            // The sign has its meaning only for a counterclockwise a, b, c, which was checked
            // above. Points on the circle give 0 and are allowed, so either diagonal of a grid
            // cell passes. Each triangle is tested against each point: for 2500 points that is
            // nearly 5000 × 2500 tests.
            violations += InCircleSign(a, b, c, points[v]) > 0;
        }
    }
    EXPECT_EQ(violations, 0);

    // Adjacency: symmetric across inner edges; hull edges name their extra triangle.
    for (int t = 0; t < count; ++t) {
        const DelaunayTriangle& tri = d.GetTriangle(t);
        for (int j = 0; j < 3; ++j) {
            const int a = tri.vertex[j];
            const int b = tri.vertex[(j + 1) % 3];
            const int u = tri.adjacent[j];
            ASSERT_GE(u, 0);
            if (u < count) {
                const DelaunayTriangle& other = d.GetTriangle(u);
                int back = -1;
                for (int k = 0; k < 3; ++k) {
                    // Both triangles are counterclockwise, so the neighbour must run along the
                    // shared edge from b to a.
                    if (other.vertex[k] == b && other.vertex[(k + 1) % 3] == a) {
                        back = k;
                    }
                }
                // Fatal, since back would otherwise index the adjacency at -1.
                ASSERT_GE(back, 0) << "triangles " << t << " and " << u << " share no edge";
                EXPECT_EQ(other.adjacent[back], t);
            } else {
                ASSERT_LT(u - count, d.GetExtraTriangleQuantity());
                const DelaunayTriangle& extra = d.GetExtraTriangle(u - count);
                EXPECT_EQ(extra.vertex[j], a);
                EXPECT_EQ(extra.vertex[(j + 1) % 3], b);
                EXPECT_EQ(extra.vertex[(j + 2) % 3], -1);
            }
        }
    }

    // The extras are exactly the hull's edges, counterclockwise.
    std::set<std::pair<int, int>> hullEdges;
    for (int i = 0; i < h; ++i) {
        // The pairs are directed and the last point is joined to the first, so an extra triangle
        // that held its edge clockwise would not match.
        hullEdges.insert({hull[i], hull[(i + 1) % h]});
    }
    std::set<std::pair<int, int>> extraEdges;
    for (const DelaunayTriangle& extra : Extras(d)) {
        // Finds the empty slot; the edge starts in the slot after it. For an extra of 7, -1, 3 the
        // empty slot is 1 and the edge runs from 3 to 7.
        int slot = 0;
        while (slot < 3 && extra.vertex[slot] != -1) {
            ++slot;
        }
        ASSERT_LT(slot, 3);
        extraEdges.insert({extra.vertex[(slot + 1) % 3], extra.vertex[(slot + 2) % 3]});
        for (int a : extra.adjacent) {
            EXPECT_EQ(a, -1);
        }
    }
    // The number of extras was already checked to be h, so a repeated extra would leave this set
    // too small and fail here.
    EXPECT_EQ(extraEdges, hullEdges);

    // Inner edges have two triangles; the hull edges one.
    int hullEdgeCount = 0;
    for (const DelaunayEdge& e : Edges(d)) {
        hullEdgeCount += e.triangle[1] == -1;
    }
    EXPECT_EQ(hullEdgeCount, h);
    ExpectRecordOrder(d);
}

// Point set makers, each from a seed.
using Maker = std::function<Points(std::mt19937&)>;

// The standard fixes the output of mt19937 but not the algorithms of the distributions or of
// shuffle, so one seed may give other points with another standard library. The property checks
// work out their expectations from the points and store none.
Points Uniform(std::mt19937& random, int count, float low, float high) {
    std::uniform_real_distribution<float> coordinate(low, high);
    Points points;
    for (int i = 0; i < count; ++i) {
        const float x = coordinate(random);
        points.push_back({x, coordinate(random)});
    }
    return points;
}

// Floats near 100 are about 7.6e-6 apart, so a spread of 1e-4 covers only a dozen or so steps.
// Such clusters contain near neighbours and probably exact repeats.
Points Clustered(std::mt19937& random, int count, int clusters, float spread) {
    const Points centres = Uniform(random, clusters, -100.0f, 100.0f);
    std::normal_distribution<float> offset(0.0f, spread);
    Points points;
    for (int i = 0; i < count; ++i) {
        const TriVector2& c = centres[random() % centres.size()];
        const float x = c.x + offset(random);
        points.push_back({x, c.y + offset(random)});
    }
    return points;
}

// The corners of each cell lie on one circle, so there are many ties. With a step such as 0.1 the
// products are rounded and the ties become near ties. The shuffle keeps the input from arriving
// row by row.
Points Grid(std::mt19937& random, int width, int height, float step) {
    Points points;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            points.push_back({x * step, y * step});
        }
    }
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

// Integer points exactly on the circle x² + y² = r², r = 5 · 13 · 17 · 29: 324 of them.
Points LatticeCircle(std::mt19937& random, int count) {
    // r is 32045, well below 2^24, so each coordinate is held exactly by a float and the points
    // stay exactly on the circle.
    const int64_t r = 5 * 13 * 17 * 29;
    Points points;
    for (int64_t x = -r; x <= r; ++x) {
        const int64_t rest = r * r - x * x;
        const int64_t y = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(rest))));
        // The rounded square root is only a candidate. The integer comparison decides, so rounding
        // in double cannot let in a point off the circle.
        if (y * y == rest) {
            points.push_back({static_cast<float>(x), static_cast<float>(y)});
            // At x = ±r the only y is 0, and adding its mirror image would repeat the point.
            if (y != 0) {
                points.push_back({static_cast<float>(x), static_cast<float>(-y)});
            }
        }
    }
    std::shuffle(points.begin(), points.end(), random);
    // Cutting after the shuffle leaves a random selection. A count above 324, such as 1000, keeps
    // the whole set.
    points.resize(std::min<size_t>(points.size(), count));
    return points;
}

// Points rounded onto a circle: nearly cocircular, with a few exactly at the centre and
// on the axes.
Points RoundedCircle(std::mt19937& random, int count, float radius) {
    Points points;
    for (int i = 0; i < count; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / count;
        points.push_back({static_cast<float>(radius * std::cos(angle)),
                          static_cast<float>(radius * std::sin(angle))});
    }
    std::shuffle(points.begin(), points.end(), random);
    // Added after the shuffle, so the centre is the last point of the input.
    points.push_back({0, 0});
    return points;
}

// A long thin set: x over [0, 1000], y within ±height, with runs of points exactly on the
// lines y = ±height (collinear on the hull).
Points NearlyFlat(std::mt19937& random, int count, float height) {
    Points points = Uniform(random, count, 0.0f, 1000.0f);
    std::uniform_real_distribution<float> across(-height, height);
    for (size_t i = 0; i < points.size(); ++i) {
        // The y from Uniform is replaced. Of each five points one goes on the upper line, one on
        // the lower line and three in between, so many hull points are collinear.
        points[i].y = i % 5 == 0 ? height : (i % 5 == 1 ? -height : across(random));
    }
    return points;
}

// A set with every kind of repeat: exact copies, −0 for 0, copies placed before the
// original in the array.
Points WithRepeats(std::mt19937& random, Points points, int repeats) {
    points.push_back({0.0f, 5.0f});
    for (int i = 0; i < repeats; ++i) {
        // The choice is made from the growing list, so a copy can be copied again. Passing an
        // element of the vector to its own push_back is allowed, even when the storage moves.
        points.push_back(points[random() % points.size()]);
    }
    // Equal to the (0, 5) added first but different in its bits. After the shuffle, whichever of
    // the equal points comes first must be the vertex.
    points.push_back({-0.0f, 5.0f});
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

// Pairs and triples one ulp apart.
Points UlpNeighbours(std::mt19937& random, int count) {
    const Points base = Uniform(random, count, -50.0f, 50.0f);
    Points points;
    for (const TriVector2& p : base) {
        points.push_back(p);
        // The next float to the right, and below it the next float downwards. Near 50 that step is
        // about 3.8e-6. For a count of 400 the result has between 800 and 1200 points.
        points.push_back({std::nextafter(p.x, 1e9f), p.y});
        if (random() % 2) {
            points.push_back({p.x, std::nextafter(p.y, -1e9f)});
        }
    }
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

// With factors of 1e-30 and 1e30 the product of two coordinates, around 1e-60 or 1e60, is outside
// the range of float, so an orientation computed in float would underflow or overflow.
Points Scaled(Points points, float factor) {
    for (TriVector2& p : points) {
        p.x *= factor;
        p.y *= factor;
    }
    return points;
}

Points WithNonFinite(std::mt19937& random, Points points) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const TriVector2 odd[] = {{nan, 0}, {0, nan}, {inf, 1}, {-inf, -inf}, {nan, inf}};
    for (const TriVector2& p : odd) {
        // Inserting at random places, the end included, shifts the indices of the points behind.
        // The results must still use indices of the array as given.
        points.insert(points.begin() + random() % (points.size() + 1), p);
    }
    return points;
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores.
struct PropertyCase {
    const char* name;
    uint32_t seed;
    Maker make;
};

// Each row seeds its own generator, so adding, removing or reordering rows leaves the points of
// the others as they were.
const PropertyCase kPropertyCases[] = {
    {"uniform_3", 1, [](std::mt19937& r) { return Uniform(r, 3, 0, 1); }},
    {"uniform_4", 2, [](std::mt19937& r) { return Uniform(r, 4, 0, 1); }},
    {"uniform_7", 3, [](std::mt19937& r) { return Uniform(r, 7, -1, 1); }},
    {"uniform_50", 4, [](std::mt19937& r) { return Uniform(r, 50, -10, 10); }},
    {"uniform_500", 5, [](std::mt19937& r) { return Uniform(r, 500, 0, 1); }},
    {"uniform_2500", 6, [](std::mt19937& r) { return Uniform(r, 2500, -1000, 1000); }},
    {"clustered_800", 7, [](std::mt19937& r) { return Clustered(r, 800, 6, 0.01f); }},
    {"clustered_tight_600", 8, [](std::mt19937& r) { return Clustered(r, 600, 3, 1e-4f); }},
    {"grid_3x3", 9, [](std::mt19937& r) { return Grid(r, 3, 3, 1); }},
    {"grid_40x30", 10, [](std::mt19937& r) { return Grid(r, 40, 30, 1); }},
    {"grid_fractional_25x25", 11, [](std::mt19937& r) { return Grid(r, 25, 25, 0.1f); }},
    {"grid_2x200", 12, [](std::mt19937& r) { return Grid(r, 2, 200, 1); }},
    {"lattice_circle_200", 13, [](std::mt19937& r) { return LatticeCircle(r, 200); }},
    {"lattice_circle_324", 14, [](std::mt19937& r) { return LatticeCircle(r, 1000); }},
    {"lattice_circle_and_inside", 15,
     [](std::mt19937& r) {
         Points points = LatticeCircle(r, 250);
         // The corners of this square are about 28284 from the centre, less than the radius of
         // 32045, so the added points are inside the circle and the hull stays as it was.
         for (const TriVector2& p : Uniform(r, 60, -20000, 20000)) {
             points.push_back(p);
         }
         return points;
     }},
    {"rounded_circle_400", 16, [](std::mt19937& r) { return RoundedCircle(r, 400, 1000); }},
    {"rounded_circle_1000", 17, [](std::mt19937& r) { return RoundedCircle(r, 1000, 1); }},
    {"nearly_flat_600", 18, [](std::mt19937& r) { return NearlyFlat(r, 600, 1e-3f); }},
    {"nearly_flat_ulp_300", 19, [](std::mt19937& r) { return NearlyFlat(r, 300, 1e-30f); }},
    {"repeats_300", 20,
     [](std::mt19937& r) { return WithRepeats(r, Uniform(r, 300, 0, 10), 400); }},
    {"repeats_grid", 21, [](std::mt19937& r) { return WithRepeats(r, Grid(r, 12, 12, 1), 300); }},
    {"repeats_few", 22, [](std::mt19937& r) { return WithRepeats(r, Uniform(r, 3, 0, 10), 30); }},
    {"ulp_neighbours_400", 23, [](std::mt19937& r) { return UlpNeighbours(r, 400); }},
    {"tiny_500", 24, [](std::mt19937& r) { return Scaled(Uniform(r, 500, -1, 1), 1e-30f); }},
    {"huge_500", 25, [](std::mt19937& r) { return Scaled(Uniform(r, 500, -1, 1), 1e30f); }},
    {"tiny_grid", 26, [](std::mt19937& r) { return Grid(r, 20, 20, 3e-30f); }},
    {"huge_grid", 27, [](std::mt19937& r) { return Grid(r, 20, 20, 7e29f); }},
    {"tiny_and_huge", 28,
     [](std::mt19937& r) {
         // The 200 tiny points lie within about 1e-30 of the origin and the 40 others reach out to
         // 1e30, so one triangle can mix both scales.
         Points points = Scaled(Uniform(r, 200, -1, 1), 1e-30f);
         for (const TriVector2& p : Scaled(Uniform(r, 40, -1, 1), 1e30f)) {
             points.push_back(p);
         }
         return points;
     }},
    {"non_finite", 29, [](std::mt19937& r) { return WithNonFinite(r, Uniform(r, 200, 0, 1)); }},
    {"collinear_then_one_off", 30,
     [](std::mt19937& r) {
         Points points;
         for (int i = 0; i < 300; ++i) {
             points.push_back({static_cast<float>(i), static_cast<float>(2 * i)});
         }
         std::shuffle(points.begin(), points.end(), r);
         // This point is off the line y = 2x and comes last. All 301 points are then on the hull,
         // which gives 2·301 − 301 − 2 = 299 triangles, one for each neighbouring pair on the
         // line.
         points.push_back({5, -3});
         return points;
     }},
    {"collinear_only", 31,
     [](std::mt19937& r) {
         Points points;
         for (int i = 0; i < 100; ++i) {
             // Only 37 distinct points on a horizontal line, each repeated. ExpectDelaunay takes
             // its early branch and requires an empty result.
             points.push_back({static_cast<float>(i % 37), 3.0f});
         }
         std::shuffle(points.begin(), points.end(), r);
         return points;
     }},
};

// GoogleTest finds this through the argument's namespace and prints the case's name in its
// messages instead of the bytes of the struct.
void PrintTo(const PropertyCase& c, std::ostream* out) {
    *out << c.name;
}

class Delaunay2DPropertyTest : public testing::TestWithParam<PropertyCase> {};

// The points are made once and serve both as the input and as the basis of the expected results,
// so no stored triangulation needs updating when a case changes.
TEST_P(Delaunay2DPropertyTest, IsTheDelaunayTriangulationOfItsPoints) {
    std::mt19937 random(GetParam().seed);
    const Points points = GetParam().make(random);
    const Delaunay2D d = Triangulate(points);
    ExpectDelaunay(points, d);

    // The same input again, from another array: the same records.
    const Delaunay2D again = Triangulate(points);
    // Bytewise equality here means that the records depend neither on the address of the input
    // array nor on anything left over from the first construction.
    EXPECT_TRUE(SameTriangles(Triangles(again), Triangles(d)));
    EXPECT_TRUE(SameEdges(Edges(again), Edges(d)));
    EXPECT_TRUE(SameTriangles(Extras(again), Extras(d)));
}

INSTANTIATE_TEST_SUITE_P(PointSets, Delaunay2DPropertyTest, testing::ValuesIn(kPropertyCases),
                         [](const testing::TestParamInfo<PropertyCase>& info) {
                             // Names each test after its case instead of its position, so a filter
                             // on the name still works when rows are moved.
                             return std::string(info.param.name);
                         });

}  // namespace
