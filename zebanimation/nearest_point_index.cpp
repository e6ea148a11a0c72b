/*
 * Builds a balanced k-d tree inside one array and answers nearest-point queries from it. The
 * constructor sorts the candidates, drops repeated positions, then lets Build reorder the rest and
 * record a split axis at each median. Find walks the same ranges through Search, while Consider
 * keeps the best entry so far. No range bounds are stored, so Build and Search must use the same
 * middle formula and the same leaf size.
 */
#include "zebanimation/nearest_point_index.h"

#include <algorithm>
#include <cmath>

namespace {

// Ranges this short are scanned whole rather than split further.
constexpr uint32_t kLeafSize = 8;

double Coordinate(const Vector3& v, uint8_t axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

bool SamePosition(const Vector3& a, const Vector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

}  // namespace

NearestPointIndex::NearestPointIndex(const std::vector<Vector3>& points,
                                     const std::vector<uint32_t>& candidates) {
    entries_.reserve(candidates.size());
    for (uint32_t k : candidates) {
        entries_.push_back({points[k], k});
        // Taken before duplicates are dropped; with no candidates it stays kNoPoint, which is then
        // also the answer to an infinite query.
        lowestIndex_ = std::min(lowestIndex_, k);
    }
    // One entry per position, the lowest k: sorted by position, then k.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.point.x != b.point.x)
            return a.point.x < b.point.x;
        if (a.point.y != b.point.y)
            return a.point.y < b.point.y;
        if (a.point.z != b.point.z)
            return a.point.z < b.point.z;
        return a.index < b.index;
    });
    // std::unique keeps the first entry of each run, so the index as last sort key is what leaves
    // the lowest k. Zero and minus zero compare equal in both the sort and SamePosition, so such
    // points meet and merge.
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(),
                    [](const Entry& a, const Entry& b) { return SamePosition(a.point, b.point); }),
        entries_.end());
    // Entries inside leaf ranges keep axis 0, which Search never reads.
    axes_.assign(entries_.size(), 0);
    Build(0, static_cast<uint32_t>(entries_.size()));
}

void NearestPointIndex::Build(uint32_t first, uint32_t end) {
    // An empty index also stops here, before entries_[first] is read.
    if (end - first <= kLeafSize) {
        return;
    }
    Vector3 low = entries_[first].point;
    Vector3 high = low;
    for (uint32_t i = first + 1; i < end; ++i) {
        const Vector3& p = entries_[i].point;
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    // Extents in double: the difference of two finite floats may overflow a float.
    const double extent[3] = {double(high.x) - low.x, double(high.y) - low.y,
                              double(high.z) - low.z};
    const uint8_t axis = extent[0] >= extent[1] && extent[0] >= extent[2] ? 0
                         : extent[1] >= extent[2]                         ? 1
                                                                          : 2;
    // The median belongs to neither half. With 20 entries the middle is 10, leaving [0, 10) and
    // [11, 20); both exceed 8 and split again, at 5 and 15.
    const uint32_t middle = first + (end - first) / 2;
    std::nth_element(entries_.begin() + first, entries_.begin() + middle, entries_.begin() + end,
                     [axis](const Entry& a, const Entry& b) {
                         return Coordinate(a.point, axis) < Coordinate(b.point, axis);
                     });
    axes_[middle] = axis;
    Build(first, middle);
    Build(middle + 1, end);
}

uint32_t NearestPointIndex::Find(const Vector3& query) const {
    if (std::isnan(query.x) || std::isnan(query.y) || std::isnan(query.z)) {
        return kNoPoint;
    }
    if (std::isinf(query.x) || std::isinf(query.y) || std::isinf(query.z)) {
        return lowestIndex_;  // every finite point is infinitely far: all tie
    }
    Best best = {std::numeric_limits<double>::infinity(), kNoPoint};
    Search(0, static_cast<uint32_t>(entries_.size()), query, best);
    return best.index;
}

void NearestPointIndex::Consider(const Entry& entry, const Vector3& query, Best& best) {
    const double dx = double(query.x) - entry.point.x;
    const double dy = double(query.y) - entry.point.y;
    const double dz = double(query.z) - entry.point.z;
    const double distanceSquared = dx * dx + dy * dy + dz * dz;
    // The infinite starting distance loses to any finite one, so the first entry considered is
    // always taken. The index test makes the result independent of the visiting order.
    if (distanceSquared < best.distanceSquared ||
        (distanceSquared == best.distanceSquared && entry.index < best.index)) {
        best = {distanceSquared, entry.index};
    }
}

void NearestPointIndex::Search(uint32_t first, uint32_t end, const Vector3& query,
                               Best& best) const {
    if (end - first <= kLeafSize) {
        for (uint32_t i = first; i < end; ++i) {
            Consider(entries_[i], query, best);
        }
        return;
    }
    const uint32_t middle = first + (end - first) / 2;
    const Entry& split = entries_[middle];
    const uint8_t axis = axes_[middle];
    // The range before the median holds coordinates ≤ the split's, the one after ≥.
    const double gap = Coordinate(query, axis) - Coordinate(split.point, axis);
    // Points sharing the split's coordinate may lie on both sides. A gap of 0 goes to the later
    // range first, and then always passes the test below, so both sides are searched.
    const bool before = gap < 0.0;
    Consider(split, query, best);
    if (before) {
        Search(first, middle, query, best);
    } else {
        Search(middle + 1, end, query, best);
    }
    // Every point on the far side is at least |gap| away along this axis alone.
    if (gap * gap <= best.distanceSquared) {
        // Equality must count: with a gap of 3 and a best of 9, a far point exactly 3 away ties
        // and wins if its index is lower.
        if (before) {
            Search(middle + 1, end, query, best);
        } else {
            Search(first, middle, query, best);
        }
    }
}
