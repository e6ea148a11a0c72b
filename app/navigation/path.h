// Paths over the floor and the walkers that move along them.
//
// A Path is a polyline of FloorPoints. Each Path::Point keeps the horizontal distance to the
// next point (lengthToNext, 0 for the last) and the face the path runs through from that
// point on; totalLength is the sum of all lengthToNext. Points live in a linked list, so
// a walker's place stays valid while points elsewhere are inserted or removed. Equal
// consecutive points (segments of length 0) are allowed: the path finder makes one at
// every join.
//
// Building: AddPoint appends one point, Append another path (joined by the distance from
// this path's last point to its first), Clear empties, operator= copies.
// ReplaceSection(a, b, replacement) swaps the part between walkers a and b (a not after
// b, both on this path) for copies of the replacement's points: a's segment is cut at a's
// position, the replacement's last point takes the rest of b's segment, and a and b move
// to the replacement's first and last points. Other walkers stay valid unless their
// segment point lay strictly after a's and up to b's; those are removed.
//
// A PathWalker stands on a path: the segment point where its current segment starts and
// a fraction (0..1) along that segment. Advance(d) moves it by a signed horizontal
// distance and answers whether it stopped strictly inside the path: a forward move that
// reaches the last point answers false (the end), a backward move past the first point
// answers false and stops there; a backward move that ends exactly on a point answers
// true. Walkers never rest inside a segment of length 0. Copies walk independently from
// the same place.
//
// Status results are kStatusOk or kStatusEFail. A walker with no path, or on an empty
// path, answers false to every move, kStatusEFail to GetPosition (out untouched) and 0 to
// GetDistance.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "app/navigation/floor.h"

class PathWalker;

class Path {
  public:
    struct Point {
        FloorPoint point;
        float lengthToNext;
    };
    using PointList = std::list<Point>;

    Path() = default;
    Path(const Path&) = default;
    Path& operator=(const Path&) = default;
    virtual ~Path() = default;

    uint32_t AddPoint(const FloorPoint& point);
    // AddPoint for each point in order.
    void AddPoints(const std::vector<FloorPoint>& points);
    uint32_t Clear();
    void Append(const Path& other);
    // The same, moving other's points over (other is left empty).
    void Append(Path&& other);
    // kStatusEFail, changing nothing, when a or b walks another path (or stands nowhere),
    // when a stands after b, or when the replacement is empty.
    uint32_t ReplaceSection(PathWalker& a, PathWalker& b, const Path& replacement);
    // The same, moving the replacement's points over (it is left empty on success).
    uint32_t ReplaceSection(PathWalker& a, PathWalker& b, Path&& replacement);

    const PointList& Points() const { return points_; }
    float GetTotalLength() const { return totalLength_; }
    bool IsEmpty() const { return points_.empty(); }

  private:
    friend class PathWalker;

    // Before other's points are added: the join's length and the new total.
    void JoinLengths(const Path& other);
    // ReplaceSection: the replacement's points are copied, or moved over from the donor
    // (the replacement itself) when there is one.
    uint32_t Replace(PathWalker& a, PathWalker& b, const Path& replacement, Path* donor);

    PointList points_;
    float totalLength_ = 0.0f;
};

class PathWalker {
  public:
    PathWalker() = default;
    PathWalker(const PathWalker&) = default;
    PathWalker& operator=(const PathWalker&) = default;
    virtual ~PathWalker() = default;

    // Binds the walker to the path's first point, fraction 0.
    uint32_t SetPath(Path* path);
    bool Advance(float distance);
    // The walker's point: the segment point moved by fraction × (next − segment point),
    // with the segment point's face.
    uint32_t GetPosition(FloorPoint& out) const;
    // Horizontal distance along the path from its first point.
    float GetDistance() const;
    // Fraction 0 and the next point; false, staying, at the last point.
    bool NextSegment();
    // Fraction 0 and the previous point; false, changing nothing, at the first point.
    bool PrevSegment();

    Path* GetPath() const { return path_; }
    float GetFraction() const { return fraction_; }
    // Whether the walker stands on a point of a path.
    bool IsPlaced() const { return path_ != nullptr && segment_ != path_->points_.end(); }
    // The point where the current segment starts; only while IsPlaced().
    const Path::Point& SegmentPoint() const { return *segment_; }

  private:
    friend class Path;

    Path* path_ = nullptr;
    Path::PointList::iterator segment_{};
    float fraction_ = 0.0f;
};
