// Path finding over the landmark graph and path smoothing.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "app/datafiles/error_code.h"
#include "app/navigation/floor.h"
#include "app/navigation/path.h"
#include "camera/delaunay/vector_functions.h"

namespace {

constexpr int kGoalProbes = 12;
constexpr int kMaxGoalMoves = 11;
// Off-floor probes whose sum is shorter than this share of the clearance cancel out: any
// real imbalance of the twelve probe directions sums to at least 0.26 of it, and the
// probes' rounding leaves residues below 1e-5 of it.
constexpr float kCancelledShare = 1e-3f;
// How many of the landmarks nearest to the start and to the goal are tried as the route's
// ends.
constexpr int kFewLandmarks = 6;
// Smoothing takes a shortcut only when it is shorter than the path it replaces by this
// share (and as much in units): a straight path stays as it is.
constexpr double kShorterBy = 1e-4;
// How many failed shortcuts in a row smoothing looks past.
constexpr int kMisses = 2;

// The distance along the path from a to b (b not before a), counting only the points
// between them rather than all from the path's start.
double DistanceAlong(const PathWalker& a, const PathWalker& b) {
    PathWalker w = a;
    double along = -double(a.GetFraction()) * a.SegmentPoint().lengthToNext;
    while (&w.SegmentPoint() != &b.SegmentPoint()) {
        along += w.SegmentPoint().lengthToNext;
        if (!w.NextSegment()) {
            break;
        }
    }
    return along + double(b.GetFraction()) * b.SegmentPoint().lengthToNext;
}

}  // namespace

int Floor::FindNearestLandmark(const Vector3& point, float clearance) const {
    FloorPoint start;
    if (!FindFaceUnder({point.x, point.y}, start)) {
        return -1;  // nothing is reachable from off the floor
    }
    const std::vector<LandmarkEnd> reached = ReachableLandmarks(start, clearance, false, 0);
    return reached.empty() ? -1 : reached.front().node;
}

std::vector<LandmarkEnd> Floor::ReachableLandmarks(const FloorPoint& point, float clearance,
                                                   bool towards, int few) const {
    // Landmarks by squared horizontal distance, then index: the first one reached with
    // clearance is the nearest such, with the lower index on equal distances.
    const std::vector<LandmarkNode>& nodes = landmarks_.Nodes();
    std::vector<std::pair<float, int>> byDistance;
    byDistance.reserve(nodes.size());
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        const float dx = nodes[i].position.x - point.x;
        const float dy = nodes[i].position.y - point.y;
        const float d = dx * dx + dy * dy;
        if (d < FLT_MAX) {  // also leaves out distances that are not numbers
            byDistance.push_back({d, i});
        }
    }
    std::sort(byDistance.begin(), byDistance.end());
    std::vector<LandmarkEnd> reached;
    LandmarkEnd without{-1, 0.0};
    for (int k = 0; k < static_cast<int>(byDistance.size()); ++k) {
        if (!reached.empty() && k >= few) {
            break;
        }
        const auto [d, i] = byDistance[k];
        const FloorPoint& from = towards ? nodes[i].position : point;
        const FloorPoint& to = towards ? point : nodes[i].position;
        if (!Walk(from, to, nullptr)) {
            continue;
        }
        const LandmarkEnd end{i, std::sqrt(double(d))};
        if (clearance == 0.0f || ClearAround(from, to, clearance)) {
            reached.push_back(end);
        } else if (without.node < 0) {
            without = end;
        }
    }
    if (reached.empty() && without.node >= 0) {
        reached.push_back(without);
    }
    return reached;
}

// Moves the goal away from the border while probes at the clearance around it lie off the
// floor: steps of clearance / 10 against the sum of those probes, at most 11.
void Floor::MoveGoalFromBorder(Vector3 goal, FloorPoint& to, float clearance) const {
    Vector3 probes[kGoalProbes];
    for (int k = 0; k < kGoalProbes; ++k) {
        // 3.141592f, not the float of pi: the probes' angles the floor's tests were drawn with.
        const float angle = (2.0f * float(k) * 3.141592f) / 12.0f;
        probes[k] = Vector3(std::cos(angle) * clearance, std::sin(angle) * clearance, 0.0f);
    }
    for (int moves = 0; moves < kMaxGoalMoves;) {
        Vector3 sum(0.0f, 0.0f, 0.0f);
        bool anyOff = false;
        for (const Vector3& probe : probes) {
            FloorPoint under;
            if (!FindFaceUnder({goal.x + probe.x, goal.y + probe.y}, under)) {
                Vector3Subtract(sum, probe);
                anyOff = true;
            }
        }
        const float length = Vector3Length(sum);
        if (!anyOff || !(length > std::fabs(clearance) * kCancelledShare)) {
            return;
        }
        const Vector3 step = Vector3Scaled(Vector3Quotient(sum, length), clearance / 10.0f);
        FloorPoint moved;
        if (!FindFaceUnder({goal.x + step.x, goal.y + step.y}, moved)) {
            return;
        }
        goal.x = moved.x;
        goal.y = moved.y;
        to = moved;
        ++moves;
    }
}

uint32_t Floor::FindPathWithClearance(const FloorPoint& from, FloorPoint& to, Path& path,
                                      float clearance) {
    if (clearance != 0.0f) {
        Vector3 goal;
        if (ProjectOnFace(to, goal) != kStatusOk) {
            return kStatusGoalNotProjectable;
        }
        MoveGoalFromBorder(goal, to, clearance);
    }
    WalkPoints points;
    if (WalkClear(from, to, &points, clearance)) {
        path.AddPoints(points);
        return kStatusOk;
    }
    // The route may start at any landmark the start reaches among the nearest few, and
    // end at any that reaches the goal: the nearest one alone often lies the wrong way.
    const std::vector<LandmarkEnd> starts =
        ReachableLandmarks(from, clearance, false, kFewLandmarks);
    if (starts.empty()) {
        return kStatusEFail;
    }
    const std::vector<LandmarkEnd> goals = ReachableLandmarks(to, clearance, true, kFewLandmarks);
    LandmarkRoute route;
    if (goals.empty() || landmarks_.FindRouteBetween(starts, goals, route) != kStatusOk ||
        route.nodes.empty()) {
        return kStatusEFail;
    }
    // Start → landmarks → goal, every leg a straight walk that reaches its end: a leg that
    // fails would join the next one across whatever stopped it.
    std::vector<FloorPoint> stops{from};
    for (const int node : route.nodes) {
        stops.push_back(landmarks_.Nodes()[node].position);
    }
    stops.push_back(to);
    Path found;
    for (size_t i = 1; i < stops.size(); ++i) {
        points.clear();
        if (!Walk(stops[i - 1], stops[i], &points)) {
            return kStatusEFail;
        }
        Path leg;
        leg.AddPoints(points);
        found.Append(std::move(leg));
    }
    path.Append(std::move(found));
    return kStatusOk;
}

uint32_t Floor::FindPath(const FloorPoint& from, const FloorPoint& to, Path& path) {
    FloorPoint goal = to;
    return FindPathWithClearance(from, goal, path, 0.0f);
}

// The walker's position on the face that holds it: a point inside a segment is located
// again, since rounding may have moved it off the face of the segment's start.
bool Floor::Located(const PathWalker& walker, FloorPoint& out) const {
    if (walker.GetPosition(out) != kStatusOk) {
        return false;
    }
    return walker.GetFraction() == 0.0f ? IsFace(out.face) : FindFaceUnder({out.x, out.y}, out);
}

uint32_t Floor::SmoothPath(Path& path, float step, float clearance) const {
    if (path.IsEmpty()) {
        return kStatusOk;
    }
    // A shortcut from a to b: a walk with clearance that is shorter than the path between
    // them. Where a or b stands inside a segment, the piece of that segment kept before a
    // (after b) must walk too, the cut point being rounded.
    // A path already straight between them (no shorter way) is not a failure: smoothing
    // looks on beyond it.
    enum class Shortcut { kTaken, kStraight, kFailed };
    WalkPoints walk;
    const auto shortcut = [&](const PathWalker& a, const PathWalker& b) {
        FloorPoint from, to;
        if (a.GetPosition(from) != kStatusOk || b.GetPosition(to) != kStatusOk) {
            return Shortcut::kFailed;
        }
        const double along = DistanceAlong(a, b);
        const double straight = std::hypot(double(to.x) - from.x, double(to.y) - from.y);
        if (!(straight < along - kShorterBy * (1.0 + along))) {
            return Shortcut::kStraight;
        }
        if (!Located(a, from) || !Located(b, to)) {
            return Shortcut::kFailed;
        }
        walk.clear();
        if (!WalkClear(from, to, &walk, clearance) ||
            (a.GetFraction() != 0.0f && !Walk(a.SegmentPoint().point, from, nullptr))) {
            return Shortcut::kFailed;
        }
        PathWalker next = b;
        if (b.GetFraction() != 0.0f &&
            !(next.NextSegment() && Walk(to, next.SegmentPoint().point, nullptr))) {
            return Shortcut::kFailed;
        }
        return Shortcut::kTaken;
    };
    const auto replace = [&](PathWalker& a, PathWalker& b, const WalkPoints& points) {
        Path replacement;
        replacement.AddPoints(points);
        path.ReplaceSection(a, b, std::move(replacement));
    };

    // The end: walks with clearance to the last point from ever earlier points replace
    // what lies between, going on past a few that fail.
    PathWalker end;
    end.SetPath(&path);
    while (end.NextSegment()) {
    }
    PathWalker back = end;
    back.PrevSegment();
    for (int misses = 0; misses <= kMisses && back.PrevSegment();) {
        const Shortcut found = shortcut(back, end);
        if (found == Shortcut::kTaken) {
            PathWalker cut = back;
            replace(cut, end, walk);
        }
        misses = found == Shortcut::kFailed ? misses + 1 : 0;
    }

    // String pulling from the start: from a, the farthest point b, in steps along the
    // path, that a reaches by a shortcut replaces the path between them, looking on past a
    // few steps that fail; a then moves on by one step. A step that is not positive would
    // never move on.
    if (!(step > 0.0f)) {
        return kStatusOk;
    }
    PathWalker a;
    a.SetPath(&path);
    PathWalker b = a;
    WalkPoints best;
    for (;;) {
        bool improved = false;
        PathWalker c = b;
        for (int misses = 0; misses <= kMisses;) {
            const bool atEnd = !c.Advance(step);
            const Shortcut found = shortcut(a, c);
            if (found == Shortcut::kTaken) {
                std::swap(best, walk);
                improved = true;
                b = c;
            } else if (found == Shortcut::kStraight && !improved) {
                b = c;  // nothing to replace yet: the path is straight from a to c
            }
            misses = found == Shortcut::kFailed ? misses + 1 : 0;
            if (atEnd) {
                break;
            }
        }
        if (improved) {
            replace(a, b, best);
        }
        if (!a.Advance(step)) {
            break;
        }
        if (b.GetDistance() < a.GetDistance()) {
            b = a;
        }
    }
    return kStatusOk;
}
