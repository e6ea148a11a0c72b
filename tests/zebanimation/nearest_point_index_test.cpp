// NearestPointIndex against comparing with every candidate, on inputs made to trip a
// search that prunes: points bunched on one axis, clusters, duplicates, ties on a grid,
// coordinates near the float range, and queries that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "tests/zebanimation/module_test_support.h"
#include "zebanimation/nearest_point_index.h"

namespace {

constexpr uint32_t kNone = NearestPointIndex::kNoPoint;

// The candidate with the least squared distance in double precision; scanning in
// increasing k and taking only a strictly nearer one keeps the lowest k on a tie.
uint32_t NearestByScan(const std::vector<Vector3>& points, std::vector<uint32_t> candidates,
                       const Vector3& query) {
    std::sort(candidates.begin(), candidates.end());
    uint32_t best = kNone;
    double bestDistance = 0.0;
    for (uint32_t k : candidates) {
        const double dx = double(query.x) - points[k].x;
        const double dy = double(query.y) - points[k].y;
        const double dz = double(query.z) - points[k].z;
        const double d = dx * dx + dy * dy + dz * dz;
        if (best == kNone || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

// Random points from the generator's recurrence: integer-valued coordinates (so that
// many distances tie exactly) scaled by unit, each axis within [-span, span].
struct PointMaker {
    explicit PointMaker(uint32_t seed) : generator(seed) {}
    float Coordinate(int span) {
        return span == 0 ? 0.0f : static_cast<float>(generator.Next() % (2 * span + 1) - span);
    }
    Vector3 Point(int sx, int sy, int sz, float unit = 1.0f) {
        const float x = Coordinate(sx), y = Coordinate(sy), z = Coordinate(sz);
        return {x * unit, y * unit, z * unit};
    }
    ReferenceGenerator generator;
};

struct Layout {
    const char* name;
    std::vector<Vector3> points;
};

std::vector<Layout> Layouts() {
    std::vector<Layout> layouts;
    {
        // A column along y at x = 0 and two far points along x: x is the widest axis,
        // yet almost every point shares its coordinate on it.
        PointMaker maker(1);
        Layout l{"BunchedOnTheWidestAxis", {{-1000.0f, 0.0f, 0.0f}, {1000.0f, 0.0f, 0.0f}}};
        for (int i = 0; i < 600; ++i) {
            l.points.push_back({0.0f, maker.Coordinate(50), maker.Coordinate(1)});
        }
        layouts.push_back(l);
    }
    {
        // A tight cluster, a few far outliers, and queries all around.
        PointMaker maker(2);
        Layout l{"ClusterAndOutliers", {}};
        for (int i = 0; i < 500; ++i) {
            l.points.push_back(maker.Point(3, 3, 3, 0.001f));
        }
        for (int i = 0; i < 5; ++i) {
            l.points.push_back(maker.Point(100, 100, 100, 10.0f));
        }
        layouts.push_back(l);
    }
    {
        // A coarse grid: many candidates at the same distance from a query.
        PointMaker maker(3);
        Layout l{"TiesOnAGrid", {}};
        for (int i = 0; i < 700; ++i) {
            l.points.push_back(maker.Point(6, 0, 6));
        }
        layouts.push_back(l);
    }
    {
        // Every point in one place but a few: the same position many times over.
        PointMaker maker(4);
        Layout l{"Duplicates", {}};
        for (int i = 0; i < 400; ++i) {
            l.points.push_back(i % 50 == 7 ? maker.Point(2, 2, 2) : Vector3(1.0f, 1.0f, 1.0f));
        }
        layouts.push_back(l);
    }
    {
        // Coordinates near the float range, whose squares overflow a float.
        PointMaker maker(5);
        Layout l{"NearTheFloatRange", {}};
        for (int i = 0; i < 300; ++i) {
            l.points.push_back(maker.Point(9, 9, 9, 3.0e37f));
        }
        layouts.push_back(l);
    }
    {
        // A tilted plane, as projected feet lie, with rounding off it.
        PointMaker maker(6);
        Layout l{"TiltedPlane", {}};
        for (int i = 0; i < 800; ++i) {
            const float u = maker.Coordinate(200) * 0.05f;
            const float v = maker.Coordinate(200) * 0.05f;
            l.points.push_back({u + 0.3f * v, 0.2f * u - 0.7f * v, v});
        }
        layouts.push_back(l);
    }
    return layouts;
}

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class NearestPointIndexTest : public ::testing::TestWithParam<Layout> {};

TEST_P(NearestPointIndexTest, FindsWhatComparingWithEveryCandidateFinds) {
    const std::vector<Vector3>& points = GetParam().points;
    // Every other point is a candidate; the rest, and fresh points, are queries.
    std::vector<uint32_t> candidates;
    for (uint32_t k = 0; k < points.size(); ++k) {
        if (k % 2 == 0 || k < 2) {
            candidates.push_back(k);
        }
    }
    const NearestPointIndex index(points, candidates);
    std::vector<Vector3> queries = points;
    PointMaker maker(99);
    for (int i = 0; i < 200; ++i) {
        const Vector3 p = points[maker.generator.Next() % points.size()];
        queries.push_back({p.x + maker.Coordinate(3) * 0.5f, p.y - maker.Coordinate(3) * 0.5f,
                           p.z + maker.Coordinate(1)});
    }
    for (size_t q = 0; q < queries.size(); ++q) {
        ASSERT_EQ(index.Find(queries[q]), NearestByScan(points, candidates, queries[q]))
            << "query " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NearestPointIndexTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return info.param.name;
                         });

TEST(NearestPointIndex, TheLowestOfEquallyNearCandidatesWins) {
    // Four candidates at distance 1 around the origin, listed out of order, and one of
    // them twice: the lowest k of the nearest wins, whatever the build order.
    const std::vector<Vector3> points = {{9, 9, 9},  {0, 1, 0}, {1, 0, 0}, {0, -1, 0},
                                         {-1, 0, 0}, {1, 0, 0}, {0, 0, 0}};
    const NearestPointIndex index(points, {5, 4, 3, 2, 1, 0});
    EXPECT_EQ(index.Find({0, 0, 0}), 1u);
    EXPECT_EQ(index.Find({2, 0, 0}), 2u);  // 2 and 5 share a position: the lower
    EXPECT_EQ(index.Find({0, -3, 0}), 3u);
    EXPECT_EQ(index.Find({8, 8, 8}), 0u);
}

TEST(NearestPointIndex, NoCandidateOrANanQueryFindsNothingAndAnInfiniteOneTheLowest) {
    const std::vector<Vector3> points = {{0, 0, 0}, {1, 2, 3}, {-5, 0, 2}};
    EXPECT_EQ(NearestPointIndex(points, {}).Find({0, 0, 0}), kNone);
    const NearestPointIndex index(points, {2, 1});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(index.Find({nan, 0, 0}), kNone);
    EXPECT_EQ(index.Find({0, 0, nan}), kNone);
    EXPECT_EQ(index.Find({inf, 0, 0}), 1u);
    EXPECT_EQ(index.Find({0, -inf, 0}), 1u);
    EXPECT_EQ(index.Find({0, 0, 0}), 1u);  // 14 against 29: the uncandidated origin is ignored
}

}  // namespace
