// The three triangle tests of the intersection queries: a one-sided line test
// (Möller-Trumbore with back faces culled), a sphere test by separating regions, and a
// box test in the box's unit-cube space (Voorhies' triangle-cube test).
#include <cmath>
#include <cstdint>

#include "engine/world/collision.h"

namespace {

// Decides whether a triangle meets a line, a sphere or a box, in three independent tests that
// answer 1 for a hit and 0 for a miss. The box test goes from cheap to costly: face outcodes in
// world space, edge and corner outcodes in unit-cube space, the triangle's sides against the cube,
// and last the cube's diagonals against the triangle. Its helpers CubeSegmentTest and
// CubePointInTriangle answer the other way round, 0 for a hit.
constexpr float kLineDeterminantMin = 0.000001f;
constexpr float kInsideTolerance = 0.0001f;

// Face code bits: beyond +x, -x, +y, -y, +z, -z.
constexpr uint32_t kFaceBits[6] = {1, 2, 4, 8, 16, 32};

uint32_t FaceOutcodes(const Vec3& p, const Vec3& max, const Vec3& min) {
    uint32_t code = 0;
    // The comparisons are strict, so a point exactly on a face has code 0 and counts as inside.
    if (p.x > max.x)
        code |= 1;
    if (p.x < min.x)
        code |= 2;
    if (p.y > max.y)
        code |= 4;
    if (p.y < min.y)
        code |= 8;
    if (p.z > max.z)
        code |= 16;
    if (p.z < min.z)
        code |= 32;
    return code;
}

float Axis(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Sums of signed coordinates that the edge and corner codes compare, one row per bit.
struct SignRow {
    float x, y, z;
};
constexpr SignRow kEdgeRows[12] = {
    {1, 1, 0},  {1, -1, 0},  {-1, 1, 0}, {-1, -1, 0}, {1, 0, 1},  {1, 0, -1},
    {-1, 0, 1}, {-1, 0, -1}, {0, 1, 1},  {0, 1, -1},  {0, -1, 1}, {0, -1, -1},
};
constexpr SignRow kCornerRows[8] = {
    {1, 1, 1},  {1, 1, -1},  {1, -1, 1},  {1, -1, -1},
    {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1},
};

// Bit i is set when the point lies beyond plane i, so N may be at most 32. With threshold 1.0 the
// row {1, 1, 0} is the plane through the cube edge x = y = 0.5: the point (0.75, 0.5, 0) sums to
// 1.25 and sets bit 0.
template <size_t N>
uint32_t RowOutcodes(const Vec3& p, const SignRow (&rows)[N], float threshold) {
    uint32_t code = 0;
    for (size_t i = 0; i < N; ++i) {
        if (rows[i].x * p.x + rows[i].y * p.y + rows[i].z * p.z > threshold)
            code |= 1u << i;
    }
    return code;
}

}  // namespace

// The determinant is positive when the direction runs against (b - a) x (c - a), which drops back
// faces. u, v and along stay multiplied by det, so one division at the end is enough. For a
// (0,0,0), b (1,0,0), c (0,1,0), start (0.25,0.25,2), direction (0,0,-1) and length 4: det is 1,
// along 2, reach 4 and the parameter 0.5, a fraction of length.
int32_t IntersectLineTriangleOneSided(const Vec3* start, const Vec3* direction, float length,
                                      const Vec3* a, const Vec3* b, const Vec3* c,
                                      float* parameter) {
    const Vec3 e1 = Vec3Sub(*b, *a);
    const Vec3 e2 = Vec3Sub(*c, *a);
    const Vec3 p = Vec3Cross(*direction, e2);
    const float det = Vec3Dot(e1, p);
    // Also what keeps the division below away from 0: a zero direction gives det 0.
    if (!(det > kLineDeterminantMin))
        return 0;
    const Vec3 t = Vec3Sub(*start, *a);
    const float u = Vec3Dot(t, p);
    if (u < 0.0f || u > det)
        return 0;
    const Vec3 q = Vec3Cross(t, e1);
    const float v = Vec3Dot(*direction, q);
    if (v < 0.0f || u + v > det)
        return 0;
    const float reach = det * length;
    const float along = Vec3Dot(e2, q);
    if (along < 0.0f || along > reach || !(reach > 0.0f))
        return 0;
    *parameter = along / reach;
    return 1;
}

// On a hit, distance is the centre's signed distance from the plane, positive on the normal's
// side. The normal is written before the later rejections, so it can change on a miss too.
int32_t IntersectSphereTriangle(const Sphere* sphere, const Vec3* a, const Vec3* b, const Vec3* c,
                                Vec3* normal, float* distance) {
    const float r = sphere->radius;
    const Vec3 va = Vec3Sub(*a, sphere->centre);
    const Vec3 vb = Vec3Sub(*b, sphere->centre);
    const Vec3 vc = Vec3Sub(*c, sphere->centre);
    for (int axis = 0; axis < 3; ++axis) {
        const float pa = Axis(va, axis), pb = Axis(vb, axis), pc = Axis(vc, axis);
        if ((pa >= r && pb >= r && pc >= r) || (pa < -r && pb < -r && pc < -r))
            return 0;
    }
    const Vec3 n = Vec3Cross(Vec3Sub(*b, *a), Vec3Sub(*c, *a));
    const float n2 = Vec3Dot(n, n);
    // Equal corners give zero area and end here, before FastInvSqrt and the divisions by edge
    // length.
    if (!(n2 > 0.0f))
        return 0;
    *normal = Vec3Scale(n, FastInvSqrt(n2));
    const float d = Vec3Dot(*normal, va);
    if (d < -r || d > r)
        return 0;
    const float a2 = Vec3Dot(va, va), b2 = Vec3Dot(vb, vb), c2 = Vec3Dot(vc, vc);
    const float r2 = r * r;
    if (a2 <= r2 || b2 <= r2 || c2 <= r2) {
        *distance = -d;
        return 1;
    }
    // The vertex nearest the centre, with the other two: the centre in its corner region
    // means that vertex is the nearest point, and it lies outside.
    const Vec3 *v, *u, *w;
    float v2;
    if (b2 <= a2) {
        if (b2 <= c2) {
            v = &vb, u = &va, w = &vc, v2 = b2;
        } else {
            v = &vc, u = &va, w = &vb, v2 = c2;
        }
    } else if (a2 <= c2) {
        v = &va, u = &vb, w = &vc, v2 = a2;
    } else {
        v = &vc, u = &va, w = &vb, v2 = c2;
    }
    // With v (2,0,0), u (3,1,0) and w (3,-1,0), v2 is 4 and both products are 6: the plane through
    // v, square to v, has the triangle beyond it and the sphere before it.
    if (v2 < Vec3Dot(*v, *u) && v2 < Vec3Dot(*v, *w))
        return 0;
    // The centre beyond an edge, farther from its line than the radius.
    const Vec3* edges[3][3] = {{&va, &vb, &vc}, {&vb, &vc, &va}, {&vc, &va, &vb}};
    for (const auto& edge : edges) {
        const Vec3& p0 = *edge[0];
        const Vec3 along = Vec3Sub(*edge[1], p0);
        const float length2 = Vec3Dot(along, along);
        // q is the point of the edge's line nearest the centre. Both ends of the edge lie on the
        // plane through q square to q, so the third corner alone decides whether the triangle is
        // beyond it.
        const Vec3 q = Vec3Sub(p0, Vec3Scale(along, Vec3Dot(p0, along) / length2));
        const float q2 = Vec3Dot(q, q);
        if (q2 > r2 && q2 < Vec3Dot(q, *edge[2]))
            return 0;
    }
    *distance = -d;
    return 1;
}

uint32_t CubeEdgeOutcodes(const Vec3* p) {
    return RowOutcodes(*p, kEdgeRows, 1.0f);
}

uint32_t CubeCornerOutcodes(const Vec3* p) {
    return RowOutcodes(*p, kCornerRows, 1.5f);
}

// The mask leaves out the face the point was computed to lie on, where rounding could put it just
// outside.
uint32_t CubeSegmentPointOutcodes(const Vec3* p, const Vec3* q, float alpha, uint32_t mask) {
    const Vec3 point = Vec3Add(*p, Vec3Scale(Vec3Sub(*q, *p), alpha));
    const Vec3 half{0.5f, 0.5f, 0.5f};
    const Vec3 minusHalf{-0.5f, -0.5f, -0.5f};
    return FaceOutcodes(point, half, minusHalf) & mask;
}

// The ends must share no face bit, or the divisor could be 0. For p (-1,0,0) and q (1,0,0) the
// code is 3; the +x face gives alpha 1.5 / 2 = 0.75 and the point (0.5,0,0), within the other
// faces, so the answer is 0.
int32_t CubeSegmentTest(const Vec3* p, const Vec3* q, uint32_t code) {
    for (int face = 0; face < 6; ++face) {
        const uint32_t bit = kFaceBits[face];
        if ((code & bit) == 0)
            continue;
        const int axis = face / 2;
        const float plane = face % 2 == 0 ? 0.5f : -0.5f;
        // One end lies beyond this face and the other does not, so the ends differ here.
        const float alpha = (plane - Axis(*p, axis)) / (Axis(*q, axis) - Axis(*p, axis));
        if (CubeSegmentPointOutcodes(p, q, alpha, 0x3Fu & ~bit) == 0)
            return 0;
    }
    return 1;
}

int32_t CubePointInTriangle(const Vec3* p, const Vec3* a, const Vec3* b, const Vec3* c) {
    for (int axis = 0; axis < 3; ++axis) {
        const float pa = Axis(*a, axis), pb = Axis(*b, axis), pc = Axis(*c, axis);
        const float largest = std::fmax(pa, std::fmax(pb, pc));
        if (Axis(*p, axis) > largest)
            return 1;
    }
    for (int axis = 0; axis < 3; ++axis) {
        const float pa = Axis(*a, axis), pb = Axis(*b, axis), pc = Axis(*c, axis);
        const float smallest = std::fmin(pa, std::fmin(pb, pc));
        if (Axis(*p, axis) < smallest)
            return 1;
    }
    // The three cross products are parallel to the triangle's normal for a point of its
    // plane; their components on the normal's dominant axis carry the three signed areas.
    const Vec3 crosses[3] = {Vec3Cross(Vec3Sub(*a, *b), Vec3Sub(*a, *p)),
                             Vec3Cross(Vec3Sub(*b, *c), Vec3Sub(*b, *p)),
                             Vec3Cross(Vec3Sub(*c, *a), Vec3Sub(*c, *p))};
    const Vec3 n = Vec3Cross(Vec3Sub(*b, *a), Vec3Sub(*c, *a));
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    const int dominant = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    // Either winding passes, and the tolerance keeps a point on a side inside despite rounding.
    bool allUp = true;
    bool allDown = true;
    for (const Vec3& cross : crosses) {
        const float s = Axis(cross, dominant);
        allUp = allUp && s > -kInsideTolerance;
        allDown = allDown && s < kInsideTolerance;
    }
    return allUp || allDown ? 0 : 1;
}

// Each axis becomes (p - centre) / extent. For min 2 and max 6 the scale is 0.25 and the position
// -4 * 0.25 = -1, so 6 maps to 0.5 and 2 to -0.5.
Matrix* BBoxUnitCubeMatrix(Matrix* out, const BBox* box) {
    const Vec3& max = box->max;
    const Vec3& min = box->min;
    float scale[3];
    float shift[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float hi = Axis(max, axis), lo = Axis(min, axis);
        float extent = hi - lo;
        const float size = std::fmax(1.0f, std::fmax(std::fabs(hi), std::fabs(lo)));
        // Keeps the scale finite for a flat box: one flat at 0 has size 1, gets the extent 2^-20
        // and so the scale 1048576.
        const float sliver = std::ldexp(size, -20);
        if (!(extent >= sliver))
            extent = sliver;
        scale[axis] = 1.0f / extent;
        shift[axis] = -(lo + hi) * 0.5f;
    }
    *out = Matrix{};
    out->right = {scale[0], 0.0f, 0.0f};
    out->up = {0.0f, scale[1], 0.0f};
    out->at = {0.0f, 0.0f, scale[2]};
    out->pos = {shift[0] * scale[0], shift[1] * scale[1], shift[2] * scale[2]};
    return out;
}

// unitCube has to be the matrix BBoxUnitCubeMatrix builds for this same box. Each corner's code
// collects faces in bits 0 to 5, edges in 8 to 19 and cube corners in 24 to 31; a bit common to
// the three codes puts the triangle beyond one plane.
int32_t IntersectBoxTriangle(const BBox* box, const Vec3* a, const Vec3* b, const Vec3* c,
                             const Matrix* unitCube) {
    uint32_t codes[3] = {FaceOutcodes(*a, box->max, box->min), FaceOutcodes(*b, box->max, box->min),
                         FaceOutcodes(*c, box->max, box->min)};
    if (codes[0] == 0 || codes[1] == 0 || codes[2] == 0)
        return 1;
    if ((codes[0] & codes[1] & codes[2]) != 0)
        return 0;
    const Vec3 world[3] = {*a, *b, *c};
    Vec3 cube[3];
    Vec3TransformPoints(cube, world, 3, unitCube);
    for (int i = 0; i < 3; ++i)
        codes[i] |= CubeEdgeOutcodes(&cube[i]) << 8;
    if ((codes[0] & codes[1] & codes[2]) != 0)
        return 0;
    for (int i = 0; i < 3; ++i)
        codes[i] |= CubeCornerOutcodes(&cube[i]) << 24;
    if ((codes[0] & codes[1] & codes[2]) != 0)
        return 0;
    constexpr int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& edge : kEdges) {
        const uint32_t p = codes[edge[0]], q = codes[edge[1]];
        if ((p & q) == 0 && CubeSegmentTest(&cube[edge[0]], &cube[edge[1]], p | q) == 0)
            return 1;
    }
    // Where the triangle's plane meets the cube's four diagonals.
    Vec3 m = Vec3Cross(Vec3Sub(cube[0], cube[1]), Vec3Sub(cube[0], cube[2]));
    Vec3NormalizeFast(&m, &m);
    const float d = Vec3Dot(m, cube[1]);
    const SignRow diagonals[4] = {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
    for (const SignRow& diagonal : diagonals) {
        const float denominator = diagonal.x * m.x + diagonal.y * m.y + diagonal.z * m.z;
        if (denominator == 0.0f)
            continue;
        const float t = d / denominator;
        // A diagonal runs from t = -0.5 to 0.5. A triangle in the plane x = 0.2 gives t = 0.2 on
        // each one.
        if (std::fabs(t) > 0.5f)
            continue;
        const Vec3 point{t * diagonal.x, t * diagonal.y, t * diagonal.z};
        if (CubePointInTriangle(&point, &cube[0], &cube[1], &cube[2]) == 0)
            return 1;
    }
    return 0;
}
