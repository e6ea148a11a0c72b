// FaceGrid: a uniform grid over the floor's faces seen from above, so that the face under
// a point is found among a few candidates instead of among all faces.
//
// Build takes one box per face (its horizontal extent) and a flag per face for faces that
// must be tried everywhere (the floor marks its vertical faces, which hold every point).
// Each face is listed under every cell its box overlaps; a face whose box is not finite or
// would cover more than kMaxCellsPerFace cells is tried everywhere instead. Cells come from
// one monotone mapping of coordinates, so a point inside a face's box always lands in a
// cell that lists the face: a lookup misses no face whose box holds the point.
//
// Lookup(p) gives two lists of face indices, each ascending: the faces listed under p's
// cell (none when p lies outside every box or is not finite) and the faces tried
// everywhere. The grid is rebuilt by its owner after Invalidate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeblibs/3d/vector2.h"

struct FaceBox {
    float minX, minY, maxX, maxY;
};

class FaceGrid {
  public:
    static constexpr int kMaxCellsPerFace = 64;

    struct Candidates {
        std::span<const int> cell;
        std::span<const int> everywhere;
    };

    void Build(const std::vector<FaceBox>& boxes, const std::vector<bool>& everywhere);
    void Invalidate() { built_ = false; }
    bool IsBuilt() const { return built_; }
    Candidates Lookup(const Vector2& p) const;

  private:
    int Column(float x) const;
    int Row(float y) const;

    bool built_ = false;
    float minX_ = 0.0f, minY_ = 0.0f, maxX_ = 0.0f, maxY_ = 0.0f;
    float columnsPerUnit_ = 0.0f, rowsPerUnit_ = 0.0f;
    int columns_ = 0, rows_ = 0;
    std::vector<int> cellStart_;  // faces of cell i: cellFaces_[cellStart_[i] .. cellStart_[i + 1])
    std::vector<int> cellFaces_;
    std::vector<int> everywhere_;
};
