/*
 * Projects the point onto the segment's direction and clamps at either end, dividing only when the
 * projection falls strictly between them.
 */
#include "app/navigation/segment_geometry.h"

#include "camera/delaunay/vector_functions.h"

Vector2 SegmentDirection(const Segment2& s) {
    return Vector2Difference(s.end, s.start);
}

float SquaredDistanceToSegment(const Vector2& p, const Segment2& s, float& t) {
    const Vector2 d = SegmentDirection(s);
    const Vector2 w = Vector2Difference(p, s.start);
    const float along = Vector2Dot(w, d);
    // A zero-length segment gives along 0 and leaves here, before the division.
    if (along <= 0.0f) {
        t = 0.0f;
        return Vector2Dot(w, w);
    }
    const float lengthSquared = Vector2Dot(d, d);
    if (along >= lengthSquared) {
        t = 1.0f;
        const Vector2 fromEnd = Vector2Difference(w, d);
        return Vector2Dot(fromEnd, fromEnd);
    }
    // For p (1,3) and segment (0,0) to (4,0): 4 / 16 = 0.25, offset (0,3), result 9.
    t = along / lengthSquared;
    const Vector2 offset = Vector2Difference(w, Vector2Scaled(d, t));
    return Vector2Dot(offset, offset);
}
