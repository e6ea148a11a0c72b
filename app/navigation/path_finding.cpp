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

}  // namespace

int Floor::FindNearestLandmark(const Vector3& point, float clearance) const {
    // Landmarks by squared horizontal distance, then index: the first one reachable with
    // clearance is the one a scan in index order keeping the strictly nearest reachable
    // would keep, found with the fewest walks.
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
    if (byDistance.empty()) {
        return -1;
    }
    std::sort(byDistance.begin(), byDistance.end());
    FloorPoint start;
    if (FindFaceUnder({point.x, point.y}, start)) {  // located once for every walk
        for (const auto& [d, i] : byDistance) {
            if (WalkClear(start, nodes[i].position, nullptr, clearance)) {
                return i;
            }
        }
    }
    return byDistance.front().second;
}

// Moves the goal away from the border while probes at the clearance around it lie off the
// floor: steps of clearance / 10 against the sum of those probes, at most 11.
void Floor::MoveGoalFromBorder(Vector3 goal, FloorPoint& to, float clearance) const {
    Vector3 probes[kGoalProbes];
    for (int k = 0; k < kGoalProbes; ++k) {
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
    const int startLandmark = FindNearestLandmark(Vector3(from.x, from.y, 0.0f), clearance);
    const int goalLandmark = FindNearestLandmark(Vector3(to.x, to.y, 0.0f), clearance);
    if (startLandmark < 0 || goalLandmark < 0) {
        return kStatusEFail;
    }
    LandmarkRoute route;
    if (landmarks_.FindRoute(startLandmark, goalLandmark, route) != kStatusOk ||
        route.nodes.empty()) {
        return kStatusEFail;
    }
    // Start → first landmark → … → last landmark → goal. The walks' results are not
    // checked: one that leaves the floor leaves its points up to the border crossing.
    const std::vector<LandmarkNode>& nodes = landmarks_.Nodes();
    WalkPoints points;
    Walk(from, nodes[route.nodes.front()].position, &points);
    path.AddPoints(points);
    const auto appendLeg = [&](const FloorPoint& legFrom, const FloorPoint& legTo) {
        points.clear();
        Walk(legFrom, legTo, &points);
        Path leg;
        leg.AddPoints(points);
        path.Append(std::move(leg));
    };
    for (size_t i = 1; i < route.nodes.size(); ++i) {
        appendLeg(nodes[route.nodes[i - 1]].position, nodes[route.nodes[i]].position);
    }
    appendLeg(nodes[route.nodes.back()].position, to);
    return kStatusOk;
}

uint32_t Floor::FindPath(const FloorPoint& from, const FloorPoint& to, Path& path) {
    FloorPoint goal = to;
    return FindPathWithClearance(from, goal, path, 0.0f);
}

uint32_t Floor::SmoothPath(Path& path, float step, float clearance) const {
    if (path.IsEmpty()) {
        return kStatusOk;
    }
    WalkPoints walk;
    const auto replace = [&](PathWalker& a, PathWalker& b, const WalkPoints& points) {
        Path replacement;
        replacement.AddPoints(points);
        path.ReplaceSection(a, b, std::move(replacement));
    };

    // The end: walks with clearance to the last point from ever earlier points replace
    // what lies between, until one fails. The first point tried is two before the end.
    PathWalker end;
    end.SetPath(&path);
    while (end.NextSegment()) {
    }
    FloorPoint endPosition;
    end.GetPosition(endPosition);
    PathWalker back = end;
    back.PrevSegment();
    while (back.PrevSegment()) {
        FloorPoint backPosition;
        back.GetPosition(backPosition);
        walk.clear();
        if (!WalkClear(backPosition, endPosition, &walk, clearance)) {
            break;
        }
        PathWalker cut = back;
        replace(cut, end, walk);
    }

    // String pulling from the start: from a, the farthest point b, in steps along the
    // path, that a reaches with clearance replaces the path between them; a then moves on
    // by one step. A step that is not positive would never move on.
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
        for (;;) {
            const bool atEnd = !c.Advance(step);
            FloorPoint aPosition, cPosition;
            a.GetPosition(aPosition);
            c.GetPosition(cPosition);
            walk.clear();
            if (!WalkClear(aPosition, cPosition, &walk, clearance)) {
                break;
            }
            std::swap(best, walk);
            improved = true;
            b = c;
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
