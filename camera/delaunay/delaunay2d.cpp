/*
 * Turns the point array into the finished records of a triangulation and answers queries on them.
 * The constructor runs DelaunayTriangulate, then derives the edges and extra triangles from the
 * adjacency, and stores each list as a shared constant vector beside its count. Nothing changes
 * those lists after construction, so the accessors are plain indexed reads. The static helpers use
 * only their arguments, not the stored triangulation.
 */
#include "camera/delaunay/delaunay2d.h"

#include <cmath>
#include <utility>

#include "camera/delaunay/delaunay_construction.h"
#include "platform/base/debug_assert.h"

namespace {

struct HullRecords {
    std::vector<DelaunayEdge> edges;
    std::vector<DelaunayTriangle> extras;
};

// The edge list and the extra triangles, read off the adjacency in one pass over the
// triangles in order; hull entries of `triangles` (−1) become triangle count + extra index.
HullRecords MakeHullRecords(std::vector<DelaunayTriangle>& triangles) {
    const int count = static_cast<int>(triangles.size());
    size_t hullEdges = 0;
    for (const DelaunayTriangle& triangle : triangles) {
        for (int other : triangle.adjacent) {
            hullEdges += other < 0;
        }
    }
    HullRecords records;
    // Two triangles sharing one edge have 6 slots, 4 of them on the hull: (6 + 4) / 2 = 5 edges.
    records.edges.reserve((3 * triangles.size() + hullEdges) / 2);  // each inner edge twice
    records.extras.reserve(hullEdges);
    for (int t = 0; t < count; ++t) {
        DelaunayTriangle& triangle = triangles[t];
        for (int slot = 0; slot < 3; ++slot) {
            const int next = (slot + 1) % 3;
            const int other = triangle.adjacent[slot];
            if (other < 0) {
                records.edges.push_back({{triangle.vertex[slot], triangle.vertex[next]}, {t, -1}});
                // For slot 2 the edge runs from vertex 2 to vertex 0, so slot 1 is the one left at
                // −1.
                DelaunayTriangle extra = {{-1, -1, -1}, {-1, -1, -1}};
                extra.vertex[slot] = triangle.vertex[slot];
                extra.vertex[next] = triangle.vertex[next];
                // The size is read before the push below, so it is the index this extra triangle
                // is about to get.
                triangle.adjacent[slot] = count + static_cast<int>(records.extras.size());
                records.extras.push_back(extra);
            } else if (other > t) {  // the edge's first triangle in order names it
                records.edges.push_back(
                    {{triangle.vertex[slot], triangle.vertex[next]}, {t, other}});
            }
        }
    }
    return records;
}

}  // namespace

// A null array or a negative count is stored as 0 vertices; one or two points keep their count
// although no triangle is built.
Delaunay2D::Delaunay2D(int iVertexQuantity, TriVector2* akVertex)
    : m_iVertexQuantity(akVertex != nullptr && iVertexQuantity > 0 ? iVertexQuantity : 0),
      m_akVertex(akVertex) {
    std::vector<DelaunayTriangle> triangles;
    // clang-format off
    KORVEL_ASSERT(iVertexQuantity >= 3 && akVertex);
    // clang-format on
    if (iVertexQuantity >= 3 && akVertex != nullptr) {
        triangles = DelaunayTriangulate(akVertex, iVertexQuantity);
    }
    // This must come before `triangles` is moved into its shared vector, because it rewrites the
    // hull entries in place.
    HullRecords hull = MakeHullRecords(triangles);
    m_iEdgeQuantity = static_cast<int>(hull.edges.size());
    m_akEdge = std::make_shared<const std::vector<DelaunayEdge>>(std::move(hull.edges));
    // Each size is read before its vector is moved from.
    m_iTriangleQuantity = static_cast<int>(triangles.size());
    m_akTriangle = std::make_shared<const std::vector<DelaunayTriangle>>(std::move(triangles));
    m_iExtraTriangleQuantity = static_cast<int>(hull.extras.size());
    m_akExtraTriangle =
        std::make_shared<const std::vector<DelaunayTriangle>>(std::move(hull.extras));
}

Delaunay2D::~Delaunay2D() = default;

// clang-format off
const TriVector2& Delaunay2D::GetVertex(int i) const {
    KORVEL_ASSERT(0 <= i && i < m_iVertexQuantity);
    // The reference points into the shared array and lasts only while some copy of the object
    // does.
    return m_akVertex[i];
}

const DelaunayEdge& Delaunay2D::GetEdge(int i) const {
    KORVEL_ASSERT(0 <= i && i < m_iEdgeQuantity);
    return (*m_akEdge)[i];
}

const DelaunayTriangle& Delaunay2D::GetTriangle(int i) const {
    KORVEL_ASSERT(0 <= i && i < m_iTriangleQuantity);
    return (*m_akTriangle)[i];
}

// Subtracting the triangle count from a hull entry gives this index: with 4 triangles, entry 6 is
// extra triangle 2.
const DelaunayTriangle& Delaunay2D::GetExtraTriangle(int i) const {
    KORVEL_ASSERT(0 <= i && i < m_iExtraTriangleQuantity);
    return (*m_akExtraTriangle)[i];
}
// clang-format on

void Delaunay2D::ComputeBarycentric(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                                    const TriVector2& P, float bary[3]) {
    // Solves P − C = bary[0]·e0 + bary[1]·e1 through its dot products with e0 and e1, by Cramer's
    // rule.
    const TriVector2 e0 = A - C;
    const TriVector2 e1 = B - C;
    const TriVector2 e2 = P - C;
    const float k00 = e0.Dot(e0);
    const float k01 = e0.Dot(e1);
    const float k11 = e1.Dot(e1);
    const float k0p = e0.Dot(e2);
    const float k1p = e1.Dot(e2);
    // Equals the square of twice the triangle's area, so either winding works.
    const float fDet = k00 * k11 - k01 * k01;
    // clang-format off
    KORVEL_ASSERT(fabsf(fDet) > 0.0f);
    // clang-format on
    bary[0] = (k11 * k0p - k01 * k1p) / fDet;
    bary[1] = (k00 * k1p - k01 * k0p) / fDet;
    bary[2] = 1.0f - bary[0] - bary[1];
}

bool Delaunay2D::ContainsPoint(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                               const TriVector2& P) {
    const TriVector2* corners[3] = {&A, &B, &C};
    for (int i = 0; i < 3; ++i) {
        const TriVector2& start = *corners[i];
        const TriVector2& end = *corners[(i + 1) % 3];
        // The edge turned 90° counterclockwise. Its length is the edge's, so the tolerance shrinks
        // with size: on an edge of length 10 it allows a distance of 1e-7.
        const TriVector2 leftNormal(start.y - end.y, end.x - start.x);
        if ((P - start).Dot(leftNormal) < -1e-6f) {
            return false;
        }
    }
    return true;
}

void Delaunay2D::ComputeIncenter(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                                 TriVector2& out) {
    float l0 = (B - A).Length();
    float l1 = (C - A).Length();
    float l2 = (C - B).Length();
    const float sum = l0 + l1 + l2;
    // Coincident corners give a zero sum; skipping the division avoids NaN weights.
    if (sum > 0.0f) {
        l0 /= sum;
        l1 /= sum;
        l2 /= sum;
    }
    // For A (3, 0), B (0, 4), C (0, 0) the lengths are 5, 3, 4, giving (4/12·3, 3/12·4) = (1, 1).
    out = C * l0 + B * l1 + A * l2;
}
