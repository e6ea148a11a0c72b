// The rectilinear grid shared by the world's ground and the navigation floor: lines at
// every floor-hole edge and floor edge (plus, for the ground, the field lines outside
// the floor), cells between neighbouring lines, and the cells that holes remove.
#pragma once

#include <array>
#include <vector>

#include "tools/resgen/layout.h"

namespace resgen {

struct Grid {
    std::vector<double> xLines;  // ascending, distinct
    std::vector<double> yLines;
    std::vector<Rect> holes;
};

// The grid of the walkable floor: hole and floor edges only.
Grid FloorGrid();
// The ground grid: the floor grid plus the field lines, over the whole world.
Grid GroundGrid();

// True when the cell [xLines[i], xLines[i + 1]] x [yLines[j], yLines[j + 1]] lies inside
// a hole (holes are unions of whole cells, since their edges are grid lines).
bool CellInHole(const Grid& grid, size_t i, size_t j);
// A grid point: x line i, y line j.
struct GridPoint {
    size_t i, j;
};
// The two triangles that cover the cell [xLines[i], xLines[i + 1]] x [yLines[j],
// yLines[j + 1]], counter-clockwise seen from above: (x0 y0, x1 y0, x1 y1) and (x0 y0,
// x1 y1, x0 y1). The ground and the floor both cut their cells this way, so that every
// floor face is a ground triangle.
std::array<std::array<GridPoint, 3>, 2> CellTriangles(size_t i, size_t j);

// True when the point lies on the outline of some hole.
bool OnHoleOutline(const Grid& grid, double x, double y);
// The line closest to the middle of (low, high) and strictly inside it; the
// middle itself when no line is strictly inside.
double LineClosestToMiddle(const std::vector<double>& lines, double low, double high);

}  // namespace resgen
