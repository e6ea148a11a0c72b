// Delaunay2D: the Delaunay triangulation of a set of 2D points, used to blend camera poses
// over the triangles of their sample positions.
//
// Delaunay2D(count, points) takes ownership of `points`, an array made with new[], and
// triangulates the points themselves: every decision is an exact orientation or in-circle
// sign (exact_predicates.h), so the result is a true Delaunay triangulation for any input
// and covers the convex hull exactly. Insertion runs in Hilbert-curve order with walking
// point location: expected O(N log N).
//
// Inputs: fewer than 3 points or no array stops a debug build (the assertion text is
// "iVertexQuantity >= 3 && akVertex") and gives an empty triangulation otherwise. A point
// with a non-finite coordinate, and every repeat of an earlier point (compared with ==, so
// 0 and −0 are one coordinate), is a vertex of no triangle: the first copy is used. When
// all distinct points are collinear there is no triangle, edge or extra triangle; nor is
// there with more than INT_MAX / 3 points, whose edges the int records could not number.
//
// Results, all indices into the input array:
// - triangles, counterclockwise, each starting at its lowest vertex index. Edge i runs
//   from vertex[i] to vertex[(i+1) mod 3]; adjacent[i] is the triangle across edge i or,
//   on the hull, the triangle count plus the index of that edge's extra triangle. Points
//   on one circle are split by a fixed rule, so the same input always gives the same
//   triangles in the same order;
// - edges, each once, in the order the triangles first name them: vertex[] as in that
//   triangle, triangle[] = (that triangle, the other one or −1 on the hull);
// - one extra triangle per hull edge, standing for the outside, in the order of the
//   triangles and their edges: the edge's two vertices in the slots they have in their
//   triangle, −1 in the third slot and −1 in every adjacent entry. A point lying on a
//   hull edge is a vertex, so it splits that edge in two.
//
// Copies share the results and the input array (shared ownership); the last one frees
// them. Accessors check their index with a debug assertion.
//
// The static helpers work on any triangle: ContainsPoint (counterclockwise A, B, C) holds
// unless the point is more than 1e-6 outside an edge, measured against the unnormalised
// edge normal; ComputeBarycentric gives weights that sum to 1 (a degenerate triangle
// stops a debug build); ComputeIncenter weights each vertex by its opposite side.
#pragma once

#include <memory>
#include <vector>

#include "camera/delaunay/tri_vector2.h"

struct DelaunayEdge {
    int vertex[2];
    int triangle[2];  // triangle[1] is −1 on the hull
};

struct DelaunayTriangle {
    int vertex[3];
    int adjacent[3];
};

class Delaunay2D {
  public:
    Delaunay2D(int iVertexQuantity, TriVector2* akVertex);
    virtual ~Delaunay2D();

    Delaunay2D(const Delaunay2D&) = default;
    Delaunay2D& operator=(const Delaunay2D&) = default;

    const TriVector2& GetVertex(int i) const;
    int GetEdgeQuantity() const { return m_iEdgeQuantity; }
    const DelaunayEdge& GetEdge(int i) const;
    int GetTriangleQuantity() const { return m_iTriangleQuantity; }
    const DelaunayTriangle& GetTriangle(int i) const;
    int GetExtraTriangleQuantity() const { return m_iExtraTriangleQuantity; }
    const DelaunayTriangle& GetExtraTriangle(int i) const;

    static void ComputeBarycentric(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                                   const TriVector2& P, float bary[3]);
    static bool ContainsPoint(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                              const TriVector2& P);
    static void ComputeIncenter(const TriVector2& A, const TriVector2& B, const TriVector2& C,
                                TriVector2& out);

  private:
    int m_iVertexQuantity = 0;
    std::shared_ptr<TriVector2[]> m_akVertex;
    int m_iEdgeQuantity = 0;
    std::shared_ptr<const std::vector<DelaunayEdge>> m_akEdge;
    int m_iTriangleQuantity = 0;
    std::shared_ptr<const std::vector<DelaunayTriangle>> m_akTriangle;
    int m_iExtraTriangleQuantity = 0;
    std::shared_ptr<const std::vector<DelaunayTriangle>> m_akExtraTriangle;
};
