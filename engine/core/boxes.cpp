// Axis-aligned boxes and the tests of a line segment against a triangle, a sphere and a
// box.
#include <bit>
#include <cmath>

#include "engine/core/errors.h"
#include "engine/core/math.h"

namespace {

void RaiseInvalidArgument() {
    ErrorRaise(ErrorPluginIntersection, ErrorMakeCode(ErrorInvalidArgument));
}

bool SignBit(float v) {
    return (std::bit_cast<uint32_t>(v) & 0x80000000u) != 0;
}

// Component i (0 x, 1 y, 2 z) of a vector.
float Axis(const Vec3& v, int i) {
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}

}  // namespace

void BBoxInitialize(BBox* box, const Vec3* point) {
    box->max = *point;
    box->min = *point;
}

BBox* BBoxAddPoint(BBox* box, const Vec3* point) {
    const Vec3 p = *point;
    if (p.x > box->max.x)
        box->max.x = p.x;
    if (p.x < box->min.x)
        box->min.x = p.x;
    if (p.y > box->max.y)
        box->max.y = p.y;
    if (p.y < box->min.y)
        box->min.y = p.y;
    if (p.z > box->max.z)
        box->max.z = p.z;
    if (p.z < box->min.z)
        box->min.z = p.z;
    return box;
}

BBox* BBoxCalculate(BBox* box, const Vec3* points, int32_t count) {
    BBoxInitialize(box, &points[0]);
    for (int32_t i = 1; i < count; ++i)
        BBoxAddPoint(box, &points[i]);
    return box;
}

int32_t BBoxContainsPoint(const BBox* box, const Vec3* p) {
    return box->min.x <= p->x && box->min.y <= p->y && box->min.z <= p->z && p->x <= box->max.x &&
                   p->y <= box->max.y && p->z <= box->max.z
               ? 1
               : 0;
}

float IntersectLineTriangle(const Line* line, const Vec3* normal, const Vec3* c0, const Vec3* c1,
                            const Vec3* c2) {
    if (line == nullptr || normal == nullptr || c0 == nullptr || c1 == nullptr || c2 == nullptr) {
        RaiseInvalidArgument();
        return -1.0f;
    }
    const Vec3 n = *normal;
    const Vec3 d = Vec3Sub(line->end, line->start);
    const float denominator = Vec3Dot(n, d);
    const float numerator = Vec3Dot(n, Vec3Sub(*c0, line->start));
    // A positive zero means parallel to the plane or starting on it; a negative zero is
    // kept, as the stored data was made with this rule.
    if (std::bit_cast<uint32_t>(denominator) == 0 || std::bit_cast<uint32_t>(numerator) == 0 ||
        SignBit(denominator) != SignBit(numerator)) {
        return -1.0f;
    }
    const float t = numerator / denominator;
    const Vec3 hit = Vec3Add(line->start, Vec3Scale(d, t));

    // Test in the plane of the two axes along which the normal is smallest.
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int a, b;
    if (ax <= ay) {
        if (ay <= az)
            a = 0, b = 1;
        else
            a = 2, b = 0;
    } else {
        if (ax <= az)
            a = 0, b = 1;
        else
            a = 2, b = 1;
    }
    const Vec3* corners[3] = {c0, c1, c2};
    bool signs[3];
    for (int i = 0; i < 3; ++i) {
        const Vec3& p = *corners[i];
        const Vec3& q = *corners[(i + 1) % 3];
        const float e = (Axis(hit, a) - Axis(p, a)) * (Axis(q, b) - Axis(p, b)) -
                        (Axis(hit, b) - Axis(p, b)) * (Axis(q, a) - Axis(p, a));
        signs[i] = SignBit(e);
    }
    return signs[0] == signs[1] && signs[1] == signs[2] ? t : -1.0f;
}

float IntersectLineSphere(const Line* line, const Sphere* sphere) {
    if (line == nullptr || sphere == nullptr) {
        RaiseInvalidArgument();
        return -1.0f;
    }
    const Vec3 d = Vec3Sub(line->end, line->start);
    Vec3 unit;
    const float reciprocalLength = Vec3NormalizeFast(&unit, &d);
    const Vec3 w = Vec3Sub(sphere->centre, line->start);
    const float distanceSquared = Vec3Dot(w, w);
    const float radiusSquared = sphere->radius * sphere->radius;
    const float projection = Vec3Dot(w, unit);
    if (distanceSquared < radiusSquared)
        return projection * reciprocalLength;
    if (projection > 0.0f && radiusSquared - (distanceSquared - projection * projection) >= 0.0f) {
        return projection * reciprocalLength;
    }
    return -1.0f;
}

Line* ClipLineToBBox(Line* line, const BBox* box) {
    if (line == nullptr || box == nullptr) {
        RaiseInvalidArgument();
        return nullptr;
    }
    // The six planes in clipping order: axis, and whether the box lies on the side of
    // larger values (distance = value - min) or smaller ones (distance = max - value).
    struct Plane {
        int axis;
        bool lower;
    };
    constexpr Plane planes[6] = {{2, true},  {1, true},  {0, true},
                                 {0, false}, {1, false}, {2, false}};
    for (const Plane& plane : planes) {
        const float startValue = Axis(line->start, plane.axis);
        const float endValue = Axis(line->end, plane.axis);
        const float d1 = plane.lower ? startValue - Axis(box->min, plane.axis)
                                     : Axis(box->max, plane.axis) - startValue;
        const float d2 = plane.lower ? endValue - Axis(box->min, plane.axis)
                                     : Axis(box->max, plane.axis) - endValue;
        const bool startOutside = SignBit(d1);
        const bool endOutside = SignBit(d2);
        if (startOutside && endOutside)
            return nullptr;
        // Distances of opposite sign bits but both zero (a -0 against a +0) put the
        // outside point on the plane already: moving it would divide 0 by 0.
        if (endOutside != startOutside && d2 - d1 == 0.0f)
            continue;
        if (endOutside) {
            const float k = d2 / (d2 - d1);
            line->end = Vec3Sub(line->end, Vec3Scale(Vec3Sub(line->end, line->start), k));
        } else if (startOutside) {
            const float k = d1 / (d2 - d1);
            line->start = Vec3Sub(line->start, Vec3Scale(Vec3Sub(line->end, line->start), k));
        }
    }
    return line;
}
