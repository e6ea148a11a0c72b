// The rectilinear ground and floor grid.
#include "tools/resgen/grid.h"

#include <algorithm>
#include <cmath>

namespace resgen {
namespace {

// Sorting comes first because std::unique drops only neighbouring equals. The comparison is exact:
// two lines that differ by a rounding error both stay.
void SortUnique(std::vector<double>* lines) {
    std::sort(lines->begin(), lines->end());
    lines->erase(std::unique(lines->begin(), lines->end()), lines->end());
}

// Strict on all sides: a point on the edge is not inside.
bool Inside(const Rect& r, double x, double y) {
    return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1;
}

}  // namespace

Grid FloorGrid() {
    Grid grid;
    grid.holes = FloorHoles();
    grid.xLines = {kFloorRect.x0, kFloorRect.x1};
    grid.yLines = {kFloorRect.y0, kFloorRect.y1};
    // Every hole edge becomes a line across the whole grid, so no cell is partly covered by a
    // hole. CellInHole relies on this.
    for (const Rect& hole : grid.holes) {
        grid.xLines.insert(grid.xLines.end(), {hole.x0, hole.x1});
        grid.yLines.insert(grid.yLines.end(), {hole.y0, hole.y1});
    }
    SortUnique(&grid.xLines);
    SortUnique(&grid.yLines);
    return grid;
}

Grid GroundGrid() {
    Grid grid = FloorGrid();
    grid.xLines.insert(grid.xLines.end(), kGroundExtraXLines.begin(), kGroundExtraXLines.end());
    grid.yLines.insert(grid.yLines.end(), kGroundExtraYLines.begin(), kGroundExtraYLines.end());
    SortUnique(&grid.xLines);
    SortUnique(&grid.yLines);
    return grid;
}

// Testing the centre settles the whole cell: for a hole from 100 to 300 with a line at 200, the
// cell 100-200 is tested at 150. i and j must each be below the last line's index.
bool CellInHole(const Grid& grid, size_t i, size_t j) {
    const double x = (grid.xLines[i] + grid.xLines[i + 1]) / 2;
    const double y = (grid.yLines[j] + grid.yLines[j + 1]) / 2;
    return std::any_of(grid.holes.begin(), grid.holes.end(),
                       [&](const Rect& hole) { return Inside(hole, x, y); });
}

std::array<std::array<GridPoint, 3>, 2> CellTriangles(size_t i, size_t j) {
    const GridPoint p00{i, j}, p10{i + 1, j}, p11{i + 1, j + 1}, p01{i, j + 1};
    return {{{p00, p10, p11}, {p00, p11, p01}}};
}

// Exact equality suits points taken from the grid's lines, which are unchanged copies of the hole
// edges.
bool OnHoleOutline(const Grid& grid, double x, double y) {
    return std::any_of(grid.holes.begin(), grid.holes.end(), [&](const Rect& h) {
        const bool onVertical = (x == h.x0 || x == h.x1) && y >= h.y0 && y <= h.y1;
        const bool onHorizontal = (y == h.y0 || y == h.y1) && x >= h.x0 && x <= h.x1;
        return onVertical || onHorizontal;
    });
}

double LineClosestToMiddle(const std::vector<double>& lines, double low, double high) {
    const double middle = (low + high) / 2;
    double best = middle;
    // Infinite, so the first line strictly inside always replaces the middle.
    double bestDistance = INFINITY;
    for (double line : lines) {
        if (line <= low || line >= high)
            continue;
        const double distance = std::fabs(line - middle);
        if (distance < bestDistance) {  // ties keep the lower line
            best = line;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace resgen
