// Paths and walkers: building, moving by distance both ways (zero-length segments, exact
// arrivals on points), appending, and replacing the section between two walkers.
#include <cmath>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "app/datafiles/error_code.h"
#include "app/navigation/path.h"
#include "platform/base/random.h"

namespace {

// Points go in one at a time in the given order, so two equal neighbours become a zero-length
// segment and an empty list gives an empty path.
Path MakePath(const std::vector<FloorPoint>& points) {
    Path path;
    for (const FloorPoint& p : points) {
        path.AddPoint(p);
    }
    return path;
}

// The index of the walker's segment point in its path.
int SegmentIndex(const PathWalker& w) {
    // The path must be set, since GetPath() is dereferenced at once. A result of -1 means that the
    // walker's point is not among the path's points.
    int i = 0;
    for (const Path::Point& p : w.GetPath()->Points()) {
        // Addresses are compared, not coordinates: several tests repeat a point, and equal points
        // must still give different indices.
        if (&p == &w.SegmentPoint()) {
            return i;
        }
        ++i;
    }
    return -1;
}

// Adds the lengths up afresh in double, to check the total the path reports. The last point adds
// nothing, as its lengthToNext is 0.
double SumOfLengths(const Path& path) {
    double sum = 0.0;
    for (const Path::Point& p : path.Points()) {
        sum += p.lengthToNext;
    }
    return sum;
}

FloorPoint PositionOf(const PathWalker& w) {
    // Zeroed first so that a failing GetPosition still returns a defined value. EXPECT is used
    // because gtest's ASSERT macros need a function that returns void.
    FloorPoint p{};
    EXPECT_EQ(w.GetPosition(p), kStatusOk);
    return p;
}

}  // namespace

TEST(PathTest, ThreePointPathAndAWalkerAlongIt) {
    Path path = MakePath({{0, 0, 1}, {3, 4, 2}, {3, 10, 3}});
    std::vector<float> lengths;
    for (const Path::Point& p : path.Points()) {
        lengths.push_back(p.lengthToNext);
    }
    // The first step is (3, 4), so its length is 5; the second goes from y = 4 to y = 10, so 6.
    // The last point has no next one and holds 0.
    EXPECT_EQ(lengths, (std::vector<float>{5.0f, 6.0f, 0.0f}));
    EXPECT_EQ(path.GetTotalLength(), 11.0f);

    PathWalker w;
    ASSERT_EQ(w.SetPath(&path), kStatusOk);
    // 5 of the 7 use up the first segment and the other 2 go into the second, of length 6:
    // fraction 1/3, y = 4 + 2 = 6.
    EXPECT_TRUE(w.Advance(7.0f));
    EXPECT_EQ(SegmentIndex(w), 1);
    EXPECT_FLOAT_EQ(w.GetFraction(), 1.0f / 3.0f);
    const FloorPoint at = PositionOf(w);
    EXPECT_FLOAT_EQ(at.x, 3.0f);
    EXPECT_FLOAT_EQ(at.y, 6.0f);
    EXPECT_EQ(at.face, 2);  // the segment point's face
    EXPECT_FLOAT_EQ(w.GetDistance(), 7.0f);

    // 7 + 4 is exactly the total of 11. Arriving on the last point already returns false, although
    // the whole distance was walked.
    EXPECT_FALSE(w.Advance(4.0f));
    EXPECT_EQ(SegmentIndex(w), 2);
    EXPECT_EQ(w.GetFraction(), 0.0f);
    EXPECT_EQ(PositionOf(w).y, 10.0f);

    // A copy walks on its own from the same place.
    PathWalker copy = w;
    // 11 - 6 = 5 lands exactly on the middle point, so the copy is at index 1 while the original
    // stays on the last point.
    EXPECT_TRUE(copy.Advance(-6.0f));
    EXPECT_EQ(SegmentIndex(copy), 1);
    EXPECT_EQ(SegmentIndex(w), 2);
}

TEST(PathTest, AdvanceTable) {
    // Lengths 4, 0, 3, 0 and a last point: B and B' are equal, as are C and D.
    const std::vector<FloorPoint> points = {{0, 0, 0}, {4, 0, 1}, {4, 0, 2}, {4, 3, 3}, {4, 3, 4}};
    struct Case {
        const char* name;
        float first;  // advanced from the start before the move
        float move;
        // False when the walker ends on the last point, or is held at the first with distance left
        // over. Landing exactly on the start, or moving by 0 there, is true.
        bool result;
        // Index as SegmentIndex gives it: B is 1, B' is 2, C is 3 and D is 4.
        int segment;
        float fraction;
        float x, y;
    };
    // Moving forward, the walker does not rest on a zero-length segment: 4 from the start reaches
    // B and goes on to B', index 2. Moving back, it stops at the first point that uses up the
    // distance, so 7 - 3 is also index 2. From 6 by -3, it takes 2 back to B', 0 to B and 1 into
    // the first segment: fraction 3/4, x = 3.
    const Case cases[] = {
        {"negative at the start", 0, -1, false, 0, 0, 0, 0},
        {"zero at the start", 0, 0, true, 0, 0, 0, 0},
        {"inside the first segment", 0, 1, true, 0, 0.25f, 1, 0},
        {"exactly on B passes the zero-length segment", 0, 4, true, 2, 0, 4, 0},
        {"exactly on the end", 0, 7, false, 4, 0, 4, 3},
        {"past the end", 0, 100, false, 4, 0, 4, 3},
        {"zero after arriving on a point", 4, 0, true, 2, 0, 4, 0},
        {"back inside a segment", 6, -1, true, 2, 1.0f / 3.0f, 4, 1},
        {"back across the zero-length segment", 6, -3, true, 0, 0.75f, 3, 0},
        {"back exactly onto a point from the end", 7, -3, true, 2, 0, 4, 0},
        {"back exactly onto the start", 6, -6, true, 0, 0, 0, 0},
        {"-100 near the start", 2, -100, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new path and walker for each row, so no row depends on where an earlier one stopped.
        Path path = MakePath(points);
        PathWalker w;
        w.SetPath(&path);
        w.Advance(c.first);
        EXPECT_EQ(w.Advance(c.move), c.result);
        EXPECT_EQ(SegmentIndex(w), c.segment);
        EXPECT_NEAR(w.GetFraction(), c.fraction, 1e-6);
        const FloorPoint p = PositionOf(w);
        EXPECT_NEAR(p.x, c.x, 1e-5);
        EXPECT_NEAR(p.y, c.y, 1e-5);
    }
}

TEST(PathTest, DistanceFromTheStartFollowsAdvance) {
    // The segment lengths are 5, 0, 6 and 5, 16 in all, so the distance is also summed across a
    // zero-length segment.
    Path path = MakePath({{0, 0, 0}, {3, 4, 0}, {3, 4, 0}, {3, 10, 0}, {-2, 10, 0}});
    // 0.75 and its multiples are exact in float, so x gathers no rounding error of its own. The
    // last value tried is 15.75, short of the end.
    for (float x = 0.0f; x < path.GetTotalLength(); x += 0.75f) {
        PathWalker w;
        w.SetPath(&path);
        w.Advance(x);
        EXPECT_NEAR(w.GetDistance(), x, 1e-5) << x;
    }
}

TEST(PathTest, WalkersWithoutPointsFail) {
    Path empty;
    PathWalker unbound;
    PathWalker onEmpty;
    onEmpty.SetPath(&empty);
    // A walker that was given no path and one whose path has no points must fail in the same way.
    for (PathWalker* w : {&unbound, &onEmpty}) {
        EXPECT_FALSE(w->Advance(1.0f));
        EXPECT_FALSE(w->Advance(-1.0f));
        EXPECT_FALSE(w->NextSegment());
        EXPECT_FALSE(w->PrevSegment());
        // The sevens are a marker: x must still be 7 after the failed call, which shows that a
        // failure leaves it unwritten.
        FloorPoint out{7, 7, 7};
        EXPECT_EQ(w->GetPosition(out), kStatusEFail);
        EXPECT_EQ(out.x, 7.0f);
        EXPECT_EQ(w->GetDistance(), 0.0f);
    }
}

TEST(PathTest, NextAndPrevSegment) {
    Path path = MakePath({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    PathWalker w;
    w.SetPath(&path);
    EXPECT_FALSE(w.PrevSegment());
    w.Advance(0.5f);
    // From halfway along the first segment the step goes to the next point and drops the fraction,
    // rather than carrying the 0.5 over.
    EXPECT_TRUE(w.NextSegment());
    EXPECT_EQ(SegmentIndex(w), 1);
    EXPECT_EQ(w.GetFraction(), 0.0f);
    // Stepping onto the last point succeeds, unlike an Advance that arrives there; the step after
    // it is the one that fails.
    EXPECT_TRUE(w.NextSegment());
    EXPECT_FALSE(w.NextSegment());
    EXPECT_EQ(SegmentIndex(w), 2);
    EXPECT_TRUE(w.PrevSegment());
    EXPECT_EQ(SegmentIndex(w), 1);
}

TEST(PathTest, AppendJoinsByTheGap) {
    Path path = MakePath({{0, 0, 0}, {1, 2, 0}});
    const float before = path.GetTotalLength();
    path.Append(MakePath({{5, 5, 3}, {6, 5, 4}}));
    ASSERT_EQ(path.Points().size(), 4u);
    // The old last point held 0 and now holds the gap from (1, 2) to (5, 5): 4 across and 3 up, so
    // 5.
    EXPECT_EQ(std::next(path.Points().begin())->lengthToNext, 5.0f);
    EXPECT_FLOAT_EQ(path.GetTotalLength(), before + 5.0f + 1.0f);
    EXPECT_EQ(path.Points().back().point.face, 4);

    Path empty;
    // With no earlier last point there is no gap to add, so the total equals that of the appended
    // path.
    empty.Append(path);
    EXPECT_EQ(empty.GetTotalLength(), path.GetTotalLength());
    EXPECT_EQ(empty.Points().size(), 4u);
    const size_t count = path.Points().size();
    path.Append(Path());
    EXPECT_EQ(path.Points().size(), count);

    Path copy;
    copy = path;
    // The source grows while it is being read, so the append has to stop after the points that
    // were there at the start.
    copy.Append(copy);  // appending itself doubles it
    EXPECT_EQ(copy.Points().size(), 2 * count);
}

// Random paths, random walkers a ≤ b, and a replacement running from a's position to b's:
// the lengths stay consistent, a and b stand where they stood, and walkers on points
// before a's segment or after b's still walk.
TEST(PathTest, ReplaceSectionOnRandomPaths) {
    // A fixed seed gives the same sequence on every run, so a failing round number can be
    // reproduced.
    KorvelSrand(47);
    const auto random = [](float scale) { return scale * float(KorvelRand()) / 32767.0f; };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const int count = 2 + KorvelRand() % 8;
        std::vector<FloorPoint> points;
        for (int i = 0; i < count; ++i) {
            // Some repeated points: segments of length 0.
            points.push_back(i > 0 && KorvelRand() % 5 == 0
                                 ? points.back()
                                 : FloorPoint{random(100), random(100), i});
        }
        Path path = MakePath(points);
        const float total = path.GetTotalLength();
        PathWalker a, b;
        a.SetPath(&path);
        a.Advance(random(path.GetTotalLength()));
        // b starts as a copy of a and moves forward or not at all, which keeps a ≤ b as
        // ReplaceSection requires. When the draw leaves it in place, the replaced section is
        // empty.
        b = a;
        if (KorvelRand() % 4 != 0) {
            b.Advance(random(path.GetTotalLength()));
        }
        // Positions, indices and distances are taken now, because ReplaceSection changes the path
        // and moves both walkers onto new points.
        const FloorPoint aAt = PositionOf(a);
        const FloorPoint bAt = PositionOf(b);
        const int aIndex = SegmentIndex(a);
        const int bIndex = SegmentIndex(b);
        const float aDistance = a.GetDistance();
        const float bDistance = b.GetDistance();

        // Walkers on untouched points: before a's segment point, and after b's.
        PathWalker before, after;
        before.SetPath(&path);
        after.SetPath(&path);
        // Steps to the first point after b's segment point. If b is on the last point, NextSegment
        // fails, the loop ends there and hasAfter is false.
        while (SegmentIndex(after) <= bIndex && after.NextSegment()) {
        }
        const bool hasBefore = aIndex > 0;
        const bool hasAfter = SegmentIndex(after) > bIndex;
        if (hasBefore) {
            before.Advance(random(1.0f) * aDistance * 0.5f);
            // Half of a's distance can still reach a's segment: with a first segment of 2 and a at
            // 10, a move of 5 goes past it. The walker then goes back to the start, which lies
            // before a's segment because aIndex > 0.
            if (SegmentIndex(before) >= aIndex) {
                before.SetPath(&path);
            }
        }
        const FloorPoint beforeAt = PositionOf(before);
        const FloorPoint afterAt = PositionOf(after);
        const float afterDistance = after.GetDistance();

        Path replacement;
        // The ends are exactly the positions of a and b, so the new section joins the old path
        // without a jump. Even when a and b coincide it has two points.
        replacement.AddPoint({aAt.x, aAt.y, 100});
        for (int i = KorvelRand() % 4; i > 0; --i) {
            replacement.AddPoint({random(100), random(100), 100 + i});
        }
        replacement.AddPoint({bAt.x, bAt.y, 200});

        ASSERT_EQ(path.ReplaceSection(a, b, replacement), kStatusOk);
        EXPECT_NEAR(path.GetTotalLength(), SumOfLengths(path), 1e-3);
        EXPECT_NEAR(path.GetTotalLength(),
                    total - (bDistance - aDistance) + replacement.GetTotalLength(), 1e-3);
        const FloorPoint aNow = PositionOf(a);
        const FloorPoint bNow = PositionOf(b);
        // Exact equality is expected: a and b now stand on points built from these very
        // coordinates, at fraction 0, so nothing is interpolated.
        EXPECT_EQ(aNow.x, aAt.x);
        EXPECT_EQ(aNow.y, aAt.y);
        EXPECT_EQ(bNow.x, bAt.x);
        EXPECT_EQ(bNow.y, bAt.y);
        EXPECT_EQ(a.GetFraction(), 0.0f);
        EXPECT_EQ(b.GetFraction(), 0.0f);
        // a's old segment point stays and the replacement follows it. With aIndex 2 and 4 new
        // points, a is at 3 and b at 6.
        EXPECT_EQ(SegmentIndex(a), aIndex + 1);
        EXPECT_EQ(SegmentIndex(b), SegmentIndex(a) + int(replacement.Points().size()) - 1);
        // The walk from a to b now takes the replacement's length.
        EXPECT_NEAR(b.GetDistance() - a.GetDistance(), replacement.GetTotalLength(), 1e-3);

        if (hasBefore) {
            EXPECT_EQ(PositionOf(before).x, beforeAt.x);
            EXPECT_EQ(PositionOf(before).y, beforeAt.y);
            PathWalker w = before;
            // The distance is far longer than the path, so the walk has to pass both joins of the
            // new section to reach the last point.
            EXPECT_FALSE(w.Advance(1e6f));  // walks to the end through the new points
            EXPECT_EQ(PositionOf(w).x, path.Points().back().point.x);
        }
        if (hasAfter) {
            EXPECT_EQ(PositionOf(after).x, afterAt.x);
            EXPECT_EQ(PositionOf(after).y, afterAt.y);
            // The point itself did not move, but its distance from the start changes by the
            // replacement's length less that of the section removed.
            EXPECT_NEAR(after.GetDistance(),
                        afterDistance - (bDistance - aDistance) + replacement.GetTotalLength(),
                        1e-3);
            PathWalker w = after;
            EXPECT_FALSE(w.Advance(-1e6f));  // and back to the start
            EXPECT_EQ(SegmentIndex(w), 0);
        }
    }
}

TEST(PathTest, ReplaceSectionInsideOneSegment) {
    Path path = MakePath({{0, 0, 0}, {10, 0, 1}, {10, 10, 2}});
    PathWalker a, b;
    a.SetPath(&path);
    a.Advance(2.0f);
    b = a;
    b.Advance(6.0f);  // both on the first segment, at x = 2 and x = 8
    Path detour = MakePath({{2, 0, 5}, {5, 3, 6}, {8, 0, 7}});
    ASSERT_EQ(path.ReplaceSection(a, b, detour), kStatusOk);
    std::vector<float> xs, lengths;
    for (const Path::Point& p : path.Points()) {
        xs.push_back(p.point.x);
        lengths.push_back(p.lengthToNext);
    }
    // The start of the cut segment stays at 0, the detour gives 2, 5 and 8, and the two later
    // points stay at 10.
    EXPECT_EQ(xs, (std::vector<float>{0, 2, 5, 8, 10, 10}));
    ASSERT_EQ(lengths.size(), 6u);
    EXPECT_FLOAT_EQ(lengths[0], 2.0f);
    EXPECT_FLOAT_EQ(lengths[3], 2.0f);  // the rest of the cut segment
    EXPECT_FLOAT_EQ(path.GetTotalLength(), float(SumOfLengths(path)));
    // 2 up to the cut, two diagonals of (3, 3), 2 from x = 8 to 10, then the untouched segment of
    // 10.
    EXPECT_FLOAT_EQ(path.GetTotalLength(), 2.0f + 2.0f * std::sqrt(18.0f) + 2.0f + 10.0f);
}

TEST(PathTest, ReplaceSectionRefusesMisuse) {
    Path path = MakePath({{0, 0, 0}, {10, 0, 1}, {10, 10, 2}});
    // Equal in value but a separate path, so its walker must be refused for the path it is bound
    // to and not for its coordinates.
    Path other = path;
    Path replacement = MakePath({{1, 0, 0}, {2, 0, 0}});
    // first ends at distance 1 and second at 2, both on the first segment; third is at 12, on the
    // second one.
    PathWalker first, second, third, stranger;
    first.SetPath(&path);
    first.Advance(1.0f);
    second = first;
    second.Advance(1.0f);
    third = second;
    third.Advance(10.0f);
    stranger.SetPath(&other);
    PathWalker unbound;

    struct Case {
        const char* name;
        PathWalker* a;
        PathWalker* b;
        const Path* replacement;
    };
    const Path empty;
    const Case cases[] = {
        {"a on another path", &stranger, &second, &replacement},
        {"b on another path", &first, &stranger, &replacement},
        {"a without a path", &unbound, &second, &replacement},
        {"a after b on one segment", &second, &first, &replacement},
        {"a after b on later segments", &third, &first, &replacement},
        {"an empty replacement", &first, &second, &empty},
    };
    // The rows share one path and its walkers, so each refusal must leave them unchanged or the
    // later rows would start from a different state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PathWalker aBefore = *c.a;
        const PathWalker bBefore = *c.b;
        EXPECT_EQ(path.ReplaceSection(*c.a, *c.b, *c.replacement), kStatusEFail);
        EXPECT_EQ(path.Points().size(), 3u);
        EXPECT_EQ(path.GetTotalLength(), 20.0f);
        EXPECT_EQ(c.a->GetFraction(), aBefore.GetFraction());
        EXPECT_EQ(c.b->GetFraction(), bBefore.GetFraction());
        // The unbound walker has no segment point to compare.
        if (c.a->IsPlaced()) {
            EXPECT_EQ(&c.a->SegmentPoint(), &aBefore.SegmentPoint());
        }
    }
}
