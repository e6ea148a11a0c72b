/*
 * Sorts faces into a grid of equal cells so that a point query has few faces to examine. Build
 * sizes the grid from the face boxes and packs the lists of all cells into cellFaces_, with
 * cellStart_ marking where each begins. Faces that are flagged, have a non-finite box or cover too
 * many cells go to everywhere_, which Lookup hands out for every point. Build and Lookup place
 * coordinates with the same Column and Row, so a point within a gridded box meets a cell that
 * lists its face.
 */
#include "app/navigation/face_grid.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxCellsPerSide = 2048;

bool IsFiniteBox(const FaceBox& b) {
    return std::isfinite(b.minX) && std::isfinite(b.minY) && std::isfinite(b.maxX) &&
           std::isfinite(b.maxY);
}

// Cells along one side: about `target` when the other side is flat, else from the cell
// size that gives about one cell per face.
int CellsAlong(double extent, double cellSize, int target) {
    if (!(extent > 0.0)) {
        return 1;
    }
    const double cells = cellSize > 0.0 ? std::ceil(extent / cellSize) : target;
    return static_cast<int>(std::clamp(cells, 1.0, double(kMaxCellsPerSide)));
}

}  // namespace

int FaceGrid::Column(float x) const {
    const float v = (x - minX_) * columnsPerUnit_;
    // The negated test also catches NaN, whose conversion to int would be undefined.
    if (!(v > 0.0f)) {
        return 0;
    }
    // The far border belongs to the last cell: with 4 columns over 0 to 8, x = 8 gives 4 and is
    // pulled back to 3.
    return v >= float(columns_) ? columns_ - 1 : static_cast<int>(v);
}

int FaceGrid::Row(float y) const {
    const float v = (y - minY_) * rowsPerUnit_;
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= float(rows_) ? rows_ - 1 : static_cast<int>(v);
}

void FaceGrid::Build(const std::vector<FaceBox>& boxes, const std::vector<bool>& everywhere) {
    const int faceCount = static_cast<int>(boxes.size());
    std::vector<bool> gridded(faceCount, false);
    int griddedCount = 0;
    bool first = true;
    for (int i = 0; i < faceCount; ++i) {
        const FaceBox& b = boxes[i];
        if (everywhere[i] || !IsFiniteBox(b)) {
            continue;
        }
        gridded[i] = true;
        ++griddedCount;
        minX_ = first ? b.minX : std::min(minX_, b.minX);
        minY_ = first ? b.minY : std::min(minY_, b.minY);
        maxX_ = first ? b.maxX : std::max(maxX_, b.maxX);
        maxY_ = first ? b.maxY : std::max(maxY_, b.maxY);
        first = false;
    }

    columns_ = rows_ = 0;
    if (griddedCount > 0) {
        // In double: the extent of finite floats can pass the float range (an infinite
        // width would make the cell count 0 / 0).
        const double width = double{maxX_} - minX_;
        const double height = double{maxY_} - minY_;
        const int target = std::min(griddedCount, kMaxCellsPerSide);
        // Four faces over a width of 8 and a height of 2 give a cell size of sqrt(16 / 4) = 2,
        // hence 4 columns and 1 row.
        const double cellSize =
            width > 0.0 && height > 0.0 ? std::sqrt(width * height / griddedCount) : 0.0;
        columns_ = CellsAlong(width, cellSize, target);
        rows_ = CellsAlong(height, cellSize, target);
        columnsPerUnit_ = width > 0.0 ? static_cast<float>(columns_ / width) : 0.0f;
        rowsPerUnit_ = height > 0.0 ? static_cast<float>(rows_ / height) : 0.0f;
    }

    // Two passes: count the faces of each cell, then fill them in face order, so that
    // every cell lists its faces in ascending order.
    const int cellCount = columns_ * rows_;
    cellStart_.assign(cellCount + 1, 0);
    everywhere_.clear();
    const auto forEachCell = [this](const FaceBox& b, auto&& visit) {
        const int c0 = Column(b.minX), c1 = Column(b.maxX);
        const int r0 = Row(b.minY), r1 = Row(b.maxY);
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                visit(r * columns_ + c);
            }
        }
    };
    // The product fits an int, since each side has at most 2048 cells.
    const auto coveredCells = [this](const FaceBox& b) {
        return (Column(b.maxX) - Column(b.minX) + 1) * (Row(b.maxY) - Row(b.minY) + 1);
    };
    for (int i = 0; i < faceCount; ++i) {
        // Clearing the flag here also keeps the face out of the filling pass, which must visit
        // exactly the faces counted.
        if (gridded[i] && coveredCells(boxes[i]) > kMaxCellsPerFace) {
            gridded[i] = false;
        }
        if (!gridded[i]) {
            everywhere_.push_back(i);
            continue;
        }
        forEachCell(boxes[i], [this](int cell) { ++cellStart_[cell + 1]; });
    }
    // Counts were stored one slot late, so running sums turn them into starts: counts 2, 0, 3
    // stand as 0, 2, 0, 3 and become 0, 2, 2, 5. Each cell ends where the next begins.
    for (int cell = 0; cell < cellCount; ++cell) {
        cellStart_[cell + 1] += cellStart_[cell];
    }
    cellFaces_.assign(cellStart_[cellCount], 0);
    // A separate copy moves forward during filling, so that cellStart_ keeps the starts for
    // Lookup.
    std::vector<int> fill(cellStart_.begin(), cellStart_.end() - 1);
    for (int i = 0; i < faceCount; ++i) {
        if (gridded[i]) {
            forEachCell(boxes[i], [&](int cell) { cellFaces_[fill[cell]++] = i; });
        }
    }
    built_ = true;
}

FaceGrid::Candidates FaceGrid::Lookup(const Vector2& p) const {
    Candidates out{{}, everywhere_};
    // Written so that a coordinate that is not a number falls outside.
    if (columns_ > 0 && p.x >= minX_ && p.x <= maxX_ && p.y >= minY_ && p.y <= maxY_) {
        const int cell = Row(p.y) * columns_ + Column(p.x);
        // The span points into cellFaces_, so it must not be used after another Build.
        out.cell = std::span<const int>(cellFaces_.data() + cellStart_[cell],
                                        cellFaces_.data() + cellStart_[cell + 1]);
    }
    return out;
}
