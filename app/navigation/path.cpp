/*
 * Keeps a route as a list of floor points and lets walkers move along it by distance. Each point
 * stores the length to the next one, the last stores 0, and changes to the list keep the total
 * equal to their sum, up to rounding. A walker is a list iterator plus a fraction of the segment
 * ahead, so it survives added points but has to be set again after Clear or when its point is
 * erased.
 */
#include "app/navigation/path.h"

#include <iterator>

#include "app/datafiles/error_code.h"
#include "camera/delaunay/vector_functions.h"

namespace {

float HorizontalDistance(const FloorPoint& a, const FloorPoint& b) {
    return Vector2Length(Vector2Difference({b.x, b.y}, {a.x, a.y}));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Path

uint32_t Path::AddPoint(const FloorPoint& point) {
    if (!points_.empty()) {
        Point& last = points_.back();
        last.lengthToNext = HorizontalDistance(last.point, point);
        totalLength_ += last.lengthToNext;
    }
    points_.push_back({point, 0.0f});
    return kStatusOk;
}

void Path::AddPoints(const std::vector<FloorPoint>& points) {
    for (const FloorPoint& p : points) {
        AddPoint(p);
    }
}

uint32_t Path::Clear() {
    points_.clear();
    totalLength_ = 0.0f;
    return kStatusOk;
}

// Runs before the points are joined, and needs a point in other, whose front is read. Lengths 10
// and 5 with a gap of 2 give 17.
void Path::JoinLengths(const Path& other) {
    if (points_.empty()) {
        totalLength_ = other.totalLength_;
    } else {
        Point& last = points_.back();
        last.lengthToNext = HorizontalDistance(last.point, other.points_.front().point);
        totalLength_ += last.lengthToNext + other.totalLength_;
    }
}

void Path::Append(const Path& other) {
    // A list cannot take its own range, so a copy is made and handed to the other overload.
    if (&other == this) {
        Append(Path(other));
        return;
    }
    if (!other.points_.empty()) {
        JoinLengths(other);
        points_.insert(points_.end(), other.points_.begin(), other.points_.end());
    }
}

void Path::Append(Path&& other) {
    if (&other == this) {
        Append(Path(other));
        return;
    }
    if (!other.points_.empty()) {
        JoinLengths(other);
        points_.splice(points_.end(), other.points_);
        other.totalLength_ = 0.0f;
    }
}

uint32_t Path::ReplaceSection(PathWalker& a, PathWalker& b, const Path& replacement) {
    if (&replacement == this) {
        return ReplaceSection(a, b, Path(replacement));
    }
    return Replace(a, b, replacement, nullptr);
}

uint32_t Path::ReplaceSection(PathWalker& a, PathWalker& b, Path&& replacement) {
    if (&replacement == this) {
        return ReplaceSection(a, b, Path(replacement));
    }
    return Replace(a, b, replacement, &replacement);
}

// Puts the replacement between the two walkers and moves them to its first and last points. It
// should begin at a's position and end at b's, since no gap there is measured. On a segment of
// length 10 with fractions 0.2 and 0.7, a replacement of length 8 leaves 2 + 8 + 3 = 13.
uint32_t Path::Replace(PathWalker& a, PathWalker& b, const Path& replacement, Path* donor) {
    if (a.path_ != this || b.path_ != this || !a.IsPlaced() || !b.IsPlaced() ||
        replacement.points_.empty()) {
        return kStatusEFail;
    }
    // a must not stand after b: b's segment point lies at or after a's, and on one segment
    // b's fraction is not below a's.
    auto it = a.segment_;
    while (it != points_.end() && it != b.segment_) {
        ++it;
    }
    if (it == points_.end() || (a.segment_ == b.segment_ && a.fraction_ > b.fraction_)) {
        return kStatusEFail;
    }

    // Both distances and the tail are read while the old lengths still stand; on a shared segment,
    // scaling a's length first would spoil b's share.
    totalLength_ = totalLength_ - (b.GetDistance() - a.GetDistance()) + replacement.totalLength_;
    const float tail = (1.0f - b.fraction_) * b.segment_->lengthToNext;
    // The points after a's segment point up to and including b's go (none when both stand
    // on one segment); the replacement goes in their place.
    const auto afterB = std::next(b.segment_);
    if (a.segment_ != b.segment_) {
        points_.erase(std::next(a.segment_), afterB);
    }
    PointList::iterator first;
    if (donor != nullptr) {
        first = donor->points_.begin();
        points_.splice(afterB, donor->points_);
        donor->totalLength_ = 0.0f;
    } else {
        first = points_.insert(afterB, replacement.points_.begin(), replacement.points_.end());
    }
    a.segment_->lengthToNext *= a.fraction_;
    const auto last = std::prev(afterB);
    last->lengthToNext = tail;
    a.segment_ = first;
    a.fraction_ = 0.0f;
    b.segment_ = last;
    b.fraction_ = 0.0f;
    return kStatusOk;
}

// ---------------------------------------------------------------------------------------
// PathWalker

uint32_t PathWalker::SetPath(Path* path) {
    path_ = path;
    // On an empty path this is the end iterator, which does not move to points added later.
    segment_ = path != nullptr ? path->points_.begin() : Path::PointList::iterator{};
    fraction_ = 0.0f;
    return kStatusOk;
}

// Returns false once an end stops the walk, landing exactly on the last point included. With
// lengths 4 and 6, advancing 5 from halfway along the first uses up 2 and stops at 3 / 6 = 0.5 of
// the second.
bool PathWalker::Advance(float distance) {
    if (!IsPlaced()) {
        return false;
    }
    if (distance >= 0.0f) {
        for (;;) {
            const float length = segment_->lengthToNext;
            const float rest = (1.0f - fraction_) * length;
            // The strict comparison carries a walker that lands on a point into the next segment,
            // and steps over zero lengths before the division.
            if (rest > distance) {
                fraction_ += distance / length;
                return true;
            }
            const auto next = std::next(segment_);
            fraction_ = 0.0f;
            if (next == path_->points_.end()) {
                return false;  // on the last point: the end is reached
            }
            segment_ = next;
            distance -= rest;
        }
    }
    for (;;) {
        const float length = segment_->lengthToNext;
        const float back = fraction_ * length;
        // The distance left is below 0 here, so a segment of zero length fails this test and is
        // not divided by.
        if (-distance <= back) {
            fraction_ += distance / length;
            return true;
        }
        if (segment_ == path_->points_.begin()) {
            fraction_ = 0.0f;
            return false;
        }
        --segment_;
        fraction_ = 1.0f;
        distance += back;
    }
}

uint32_t PathWalker::GetPosition(FloorPoint& out) const {
    if (!IsPlaced()) {
        return kStatusEFail;
    }
    // The face stays that of the segment's starting point; only x and y are interpolated.
    out = segment_->point;
    const auto next = std::next(segment_);
    if (fraction_ != 0.0f && next != path_->points_.end()) {
        out.x += fraction_ * (next->point.x - out.x);
        out.y += fraction_ * (next->point.y - out.y);
    }
    return kStatusOk;
}

float PathWalker::GetDistance() const {
    if (!IsPlaced()) {
        return 0.0f;
    }
    float distance = 0.0f;
    for (auto it = path_->points_.begin(); it != segment_; ++it) {
        distance += it->lengthToNext;
    }
    return distance + fraction_ * segment_->lengthToNext;
}

bool PathWalker::NextSegment() {
    if (!IsPlaced()) {
        return false;
    }
    fraction_ = 0.0f;
    const auto next = std::next(segment_);
    if (next == path_->points_.end()) {
        return false;
    }
    segment_ = next;
    return true;
}

// Goes to the start of the previous segment, not of the current one. On the first segment it fails
// and leaves the fraction alone, while NextSegment resets it even when it fails.
bool PathWalker::PrevSegment() {
    if (!IsPlaced() || segment_ == path_->points_.begin()) {
        return false;
    }
    fraction_ = 0.0f;
    --segment_;
    return true;
}
