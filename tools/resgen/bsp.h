// The village's BSP tree: the triangle soup split into leaf sectors along ground-grid
// lines, in engine coordinates (application + kWorldOrigin) and in the form the world
// file stores (float positions, byte vertex indices, welded vertices).
//
// A cell becomes a leaf when its welded vertices (same position, texture coordinates
// and colour) number at most kMaxLeafVertices and its larger side is at most
// kMaxLeafSide; otherwise its longer side is split at the ground-grid line closest to
// its middle (the middle itself when none is strictly inside), so ground triangles
// never straddle a plane. A triangle belongs to the cell holding its centroid.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/resgen/layout.h"
#include "tools/resgen/world.h"

namespace resgen {

inline constexpr size_t kMaxLeafVertices = 240;
inline constexpr double kMaxLeafSide = 3000;
inline constexpr int kMaxBspDepth = 40;

// Plane axes as the world file stores them: the byte offset of the coordinate.
inline constexpr int32_t kAxisX = 0;
inline constexpr int32_t kAxisY = 4;

struct SectorVertex {
    std::array<float, 3> position;  // engine coordinates
    std::array<uint8_t, 4> colour;
    std::array<float, 2> uv;
    bool operator==(const SectorVertex&) const = default;
};

struct SectorTriangle {
    uint8_t material, v0, v1, v2;
};

struct BspLeaf {
    Rect cell;                           // application coordinates
    std::vector<SectorVertex> vertices;  // in first-use order
    std::vector<SectorTriangle> triangles;
    std::array<float, 3> boxMin, boxMax;  // engine coordinates
};

struct BspNode {
    // A plane: axis kAxisX or kAxisY, value in engine coordinates; a leaf: axis -1.
    int32_t axis = -1;
    float value = 0;
    float leftValue = 0;   // the largest box maximum on the axis in the left subtree
    float rightValue = 0;  // the smallest box minimum on the axis in the right subtree
    std::unique_ptr<BspNode> left, right;  // below and above the plane
    BspLeaf leaf;
};

struct BspTree {
    std::unique_ptr<BspNode> root;
    int depth = 0;  // plane sectors on the longest path from the root to a leaf
    int planeCount = 0;
    int leafCount = 0;
    int triangleCount = 0;
    int vertexCount = 0;
};

// Engine coordinate of an application coordinate on axis 0 (x), 1 (y) or 2 (z).
float EngineCoordinate(double application, int axis);

// Splits the soup. False with a message when a triangle would not be read back by the world
// reader (platform/base/world_file_rules.h): a corner's position or texture coordinates
// that are not finite floats, a material past the world's list (WorldMaterialCount) or a
// leaf of more triangles than the reader holds; or when the depth would exceed kMaxBspDepth
// or a cell cannot be split.
bool BuildBsp(const std::vector<WorldTriangle>& soup, BspTree* tree, std::string* error);

// The leaves in tree order (left subtree before right).
std::vector<const BspLeaf*> BspLeaves(const BspTree& tree);

}  // namespace resgen
