// The floor seen as a closed region of the plane, for checking paths against it exactly and
// measuring them against the shortest way across it. Independent of the floor's walks: it
// reads only the vertices and faces.
//
// - ExactOrientation(a, b, c): the sign of (b − a) × (c − a) for float coordinates, exact:
//   the six products of the expanded determinant are exact in double and are summed
//   without rounding (an expansion of non-overlapping doubles).
// - FloorOutline(floor): the border edges (edges that one face uses), oriented with the
//   floor on their left, and the faces around each vertex.
// - Holds(p): whether some face holds p, edges and corners included.
// - Leaves(p, q): for p on the floor, whether the segment p → q has a point off it: it
//   crosses a border edge, runs from a point on a border edge to the outside of it, or
//   passes a corner (or starts or ends there) in a direction no face around that corner
//   holds. Equal ends never leave.
// - PathOnFloor(points): the first point on the floor and no segment leaving it; `bad` is
//   the index of the first bad segment (−1 for the first point).
// - ShortestLength(from, to): the length of the shortest way from one floor point to the
//   other inside the floor (a visibility graph over the corners where the floor turns
//   by more than a half turn); −1 when there is none.
#pragma once

#include <array>
#include <vector>

#include "app/navigation/floor.h"

int ExactOrientation(float ax, float ay, float bx, float by, float cx, float cy);

class FloorOutline {
  public:
    explicit FloorOutline(const Floor& floor);

    bool Holds(float x, float y) const;
    bool Leaves(float px, float py, float qx, float qy) const;
    bool PathOnFloor(const std::vector<FloorPoint>& points, int* bad = nullptr) const;
    double ShortestLength(const FloorPoint& from, const FloorPoint& to) const;

    int BorderEdgeCount() const { return static_cast<int>(border_.size()); }

  private:
    struct Edge {
        int a, b;  // vertex indices, the floor on the left of a → b
    };
    struct Corner {
        float x, y;
    };

    Corner At(int vertex) const { return corners_[vertex]; }
    // Whether the ray from the vertex through (x, y) starts into one of its faces.
    bool RayEntersFaces(int vertex, float x, float y) const;
    int FaceWinding(int face) const;

    std::vector<Corner> corners_;
    std::vector<std::array<int, 3>> faces_;
    std::vector<std::vector<int>> facesAround_;
    std::vector<Edge> border_;
    std::vector<int> borderCorners_;
    std::vector<int> turning_;  // border corners where the floor spans more than half a turn
    std::vector<std::vector<double>> turningDistance_;  // between them, −1 when not in sight
};
