#include <cmath>

#include "app/navigation/floor.h"
#include "camera/delaunay/exact_predicates.h"
#include "camera/delaunay/vector_functions.h"

Plane MakePlane(const Vector3& normal, const Vector3& point) {
    return {normal.x, normal.y, normal.z, -Vector3Dot(normal, point)};
}

bool IntersectSegmentPlane(const Segment3& s, const Plane& plane, float& t, Vector3& hit) {
    const Vector3 normal(plane.a, plane.b, plane.c);
    if (Vector3IsZero(normal)) {
        return false;
    }
    const float along = (-plane.d - Vector3Dot(normal, s.start)) /
                        Vector3Dot(normal, Vector3Difference(s.end, s.start));
    // A segment parallel to the plane gives an infinite t, one lying in it 0 / 0: both fail
    // the range test, which is written to fail for a NaN.
    if (!(along >= 0.0f && along <= 1.0f)) {
        return false;
    }
    t = along;
    hit = Vector3Sum(Vector3Scaled(s.start, 1.0f - along), Vector3Scaled(s.end, along));
    return true;
}

bool PointInTriangle2D(const Vector2& p, const Vector2& a, const Vector2& b, const Vector2& c,
                       float nz) {
    if (!(nz > 0.0f) && !(nz < 0.0f)) {
        return true;  // a vertical face holds every point
    }
    // The signs of (a − p) × (b − p), (b − p) × (c − p), (c − p) × (a − p), exactly: a
    // point on an edge gives 0 however the edge lies, and 0 is never outside.
    const int outside = nz > 0.0f ? -1 : 1;
    return OrientationSign(p, a, b) != outside && OrientationSign(p, b, c) != outside &&
           OrientationSign(p, c, a) != outside;
}
