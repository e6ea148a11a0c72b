// NearestPointIndex: which of a set of points lies nearest to a query point, answered as
// comparing with every point would answer it, in about logarithmic time per query.
//
//   NearestPointIndex(points, candidates): indexes points[k] for every k of candidates
//     (each k < points.size(), each such point finite). Copies what it needs: points
//     may go after the constructor returns. O(n log n).
//   Find(query): the candidate k whose point has the least squared distance to query,
//     the lowest k among equals; kNoPoint when there are no candidates or the query has
//     a NaN coordinate. Distances are summed in double precision, where no finite float
//     overflows: far-out points do not all tie at infinity. Allocates nothing.
//
// The candidates form an implicit k-d tree: each range of the order array is split at
// its median along the axis of its widest extent, and a query visits the side of each
// split it lies on first and the other side only while the gap to the split along that
// axis alone is no more than the best squared distance so far. The squared distance sums
// non-negative per-axis squares, so in floating point too it is never less than one
// axis's square: no candidate that could win, or tie with a lower k, is ever skipped.
// Candidates at one same position are kept once (the lowest k): they tie everywhere,
// and a cluster of them would otherwise have to be visited whole by every query.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "zeblibs/3d/vector3.h"

class NearestPointIndex {
  public:
    static constexpr uint32_t kNoPoint = std::numeric_limits<uint32_t>::max();

    NearestPointIndex(const std::vector<Vector3>& points, const std::vector<uint32_t>& candidates);

    uint32_t Find(const Vector3& query) const;

  private:
    struct Entry {
        Vector3 point;
        uint32_t index;  // the caller's k
    };
    struct Best {
        double distanceSquared;
        uint32_t index;
    };

    void Build(uint32_t first, uint32_t end);
    void Search(uint32_t first, uint32_t end, const Vector3& query, Best& best) const;
    static void Consider(const Entry& entry, const Vector3& query, Best& best);

    std::vector<Entry> entries_;  // tree order: each range's median splits it
    std::vector<uint8_t> axes_;   // split axis of the range whose median sits here
    uint32_t lowestIndex_ = kNoPoint;
};
