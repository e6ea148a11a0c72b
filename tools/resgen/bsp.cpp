// Splitting the village's triangle soup into BSP leaf sectors.
#include "tools/resgen/bsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "platform/base/finite_reals.h"
#include "platform/base/world_file_rules.h"
#include "tools/resgen/grid.h"

namespace resgen {
namespace {

// A leaf triangle addresses its vertices by a byte.
static_assert(kMaxLeafVertices <= 256);

// Welding, the index lookup in MakeLeaf and the finite check in BuildBsp all go through this
// conversion, so they see the same floats. Corners that differ only beyond float precision
// therefore weld.
SectorVertex ToSector(const WorldVertex& v) {
    return {{EngineCoordinate(v.position.x, 0), EngineCoordinate(v.position.y, 1),
             EngineCoordinate(v.position.z, 2)},
            v.colour,
            {static_cast<float>(v.u), static_cast<float>(v.v)}};
}

// Position, texture coordinates and colour all take part, so corners at one point with different
// colours or coordinates stay apart. The material is not part of a vertex, so triangles of
// different materials can share one.
struct SectorVertexHash {
    size_t operator()(const SectorVertex& v) const {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint32_t word) { h = (h ^ word) * 1099511628211ull; };
        for (float f : v.position)
            mix(std::bit_cast<uint32_t>(f));
        for (float f : v.uv)
            mix(std::bit_cast<uint32_t>(f));
        mix(std::bit_cast<uint32_t>(v.colour));
        return static_cast<size_t>(h);
    }
};

using VertexIndex = std::unordered_map<SectorVertex, size_t, SectorVertexHash>;

// Welded vertices of a set of triangles, in first-use order.
std::vector<SectorVertex> WeldedVertices(const std::vector<const WorldTriangle*>& triangles,
                                         VertexIndex* index) {
    // Each new vertex is entered with the size of the list before it is pushed, which is its place
    // in it. Two triangles with a matching edge have six corners but give four vertices, numbered
    // 0 to 3.
    std::vector<SectorVertex> vertices;
    index->clear();
    for (const WorldTriangle* triangle : triangles) {
        for (const WorldVertex& corner : triangle->corners) {
            const SectorVertex v = ToSector(corner);
            if (index->try_emplace(v, vertices.size()).second)
                vertices.push_back(v);
        }
    }
    return vertices;
}

Vec Centroid(const WorldTriangle& t) {
    return (t.corners[0].position + t.corners[1].position + t.corners[2].position) * (1.0 / 3);
}

// Splits cells recursively and counts planes and leaves in the caller's tree, which it only
// borrows. The first failure is kept in error_ and ends the build: null results travel up to the
// root.
class BspBuilder {
  public:
    explicit BspBuilder(BspTree* tree) : tree_(tree), grid_(GroundGrid()) {}

    std::unique_ptr<BspNode> Build(const Rect& cell,
                                   const std::vector<const WorldTriangle*>& triangles, int depth) {
        // After a failure in the left half the right half is still called, and returns here
        // without work.
        if (!error_.empty())
            return nullptr;
        // A cell too wide to be a leaf is split whatever its vertices: they are welded only
        // in a cell that may become one.
        const double width = cell.x1 - cell.x0, height = cell.y1 - cell.y0;
        // A small cell with too many vertices is not an error: it falls through and is split
        // further.
        if (std::max(width, height) <= kMaxLeafSide) {
            VertexIndex index;
            std::vector<SectorVertex> vertices = WeldedVertices(triangles, &index);
            if (vertices.size() <= kMaxLeafVertices)
                return MakeLeaf(cell, triangles, std::move(vertices), index, depth);
        }

        // depth is the number of planes above this cell. A leaf may sit at kMaxBspDepth itself,
        // but one more plane may not be added there.
        if (depth + 1 > kMaxBspDepth) {
            error_ = "BSP deeper than " + std::to_string(kMaxBspDepth) + " planes";
            return nullptr;
        }
        // The longer side is cut, and a square cell is cut along x.
        const bool alongX = width >= height;
        const double low = alongX ? cell.x0 : cell.y0, high = alongX ? cell.x1 : cell.y1;
        const double value = LineClosestToMiddle(alongX ? grid_.xLines : grid_.yLines, low, high);
        // The line must lie strictly inside: on an edge, one child would be as large as its parent
        // and the split would gain nothing. Written as a negation, the test also refuses a NaN.
        if (!(value > low && value < high)) {
            error_ = "a BSP cell cannot be split";
            return nullptr;
        }
        Rect leftCell = cell, rightCell = cell;
        (alongX ? leftCell.x1 : leftCell.y1) = value;
        (alongX ? rightCell.x0 : rightCell.y0) = value;
        std::vector<const WorldTriangle*> leftTriangles, rightTriangles;
        // Triangles are not cut: each goes whole to the side of its centroid, and to the right
        // when that lies on the plane. It may therefore reach over the border of its cell.
        for (const WorldTriangle* triangle : triangles) {
            const Vec c = Centroid(*triangle);
            ((alongX ? c.x : c.y) < value ? leftTriangles : rightTriangles).push_back(triangle);
        }
        auto node = std::make_unique<BspNode>();
        node->axis = alongX ? kAxisX : kAxisY;
        // Sorting used the application's coordinates; the stored plane is in engine coordinates,
        // like the boxes.
        node->value = EngineCoordinate(value, alongX ? 0 : 1);
        node->left = Build(leftCell, leftTriangles, depth + 1);
        node->right = Build(rightCell, rightTriangles, depth + 1);
        if (node->left == nullptr || node->right == nullptr)
            return nullptr;
        const int k = alongX ? 0 : 1;
        // The halves can overlap, since triangles overhang. With no origin shift and a plane at
        // 10, a left triangle that reaches 12 makes leftValue 12, while rightValue is 10 or less.
        node->leftValue = Extreme(*node->left, k, true);
        node->rightValue = Extreme(*node->right, k, false);
        ++tree_->planeCount;
        return node;
    }

    const std::string& Error() const { return error_; }

  private:
    std::unique_ptr<BspNode> MakeLeaf(const Rect& cell,
                                      const std::vector<const WorldTriangle*>& triangles,
                                      std::vector<SectorVertex> vertices, const VertexIndex& index,
                                      int depth) {
        // The world reader holds a leaf's triangles in 16 bits: a cell that holds more (the
        // same triangle many times over never splits apart) cannot be written.
        if (!WorldFileLeafCountIsReadable(static_cast<int64_t>(triangles.size()))) {
            error_ = "a BSP leaf of " + std::to_string(triangles.size()) +
                     " triangles: the world reader holds " +
                     std::to_string(kWorldFileLeafCountLimit) + " at most";
            return nullptr;
        }
        // The node's axis is left at its default, which has to be negative: Extreme and
        // CollectLeaves tell a leaf by that.
        auto node = std::make_unique<BspNode>();
        BspLeaf& leaf = node->leaf;
        leaf.cell = cell;
        // The box starts as the whole cell with a fixed height range and can only grow from there,
        // so a leaf without triangles still has a proper box for Extreme to read.
        leaf.boxMin = {EngineCoordinate(cell.x0, 0), EngineCoordinate(cell.y0, 1),
                       EngineCoordinate(kLeafBoxZMin, 2)};
        leaf.boxMax = {EngineCoordinate(cell.x1, 0), EngineCoordinate(cell.y1, 1),
                       EngineCoordinate(kLeafBoxZMax, 2)};
        for (const SectorVertex& v : vertices) {
            for (int k = 0; k < 3; ++k) {
                leaf.boxMin[k] = std::min(leaf.boxMin[k], v.position[k]);
                leaf.boxMax[k] = std::max(leaf.boxMax[k], v.position[k]);
            }
        }
        for (const WorldTriangle* triangle : triangles) {
            auto at = [&](int c) {
                // The vertex is present because the index was filled from these same triangles,
                // and its number fits a byte because Build makes a leaf only up to
                // kMaxLeafVertices.
                return static_cast<uint8_t>(index.at(ToSector(triangle->corners[c])));
            };
            leaf.triangles.push_back({triangle->material, at(0), at(1), at(2)});
        }
        // The counts below read leaf.vertices, because the local list has been moved from here on.
        leaf.vertices = std::move(vertices);
        ++tree_->leafCount;
        tree_->triangleCount += static_cast<int>(leaf.triangles.size());
        tree_->vertexCount += static_cast<int>(leaf.vertices.size());
        tree_->depth = std::max(tree_->depth, depth);
        return node;
    }

    // The largest box maximum (or smallest box minimum) on axis k over a subtree.
    static float Extreme(const BspNode& node, int k, bool largestMaximum) {
        if (node.axis < 0)
            return largestMaximum ? node.leaf.boxMax[k] : node.leaf.boxMin[k];
        const float a = Extreme(*node.left, k, largestMaximum);
        const float b = Extreme(*node.right, k, largestMaximum);
        return largestMaximum ? std::max(a, b) : std::min(a, b);
    }

    BspTree* tree_;
    Grid grid_;
    std::string error_;
};

void CollectLeaves(const BspNode& node, std::vector<const BspLeaf*>* leaves) {
    if (node.axis < 0) {
        leaves->push_back(&node.leaf);
        return;
    }
    // Left before right, so the leaves come in a fixed order that follows the planes.
    CollectLeaves(*node.left, leaves);
    CollectLeaves(*node.right, leaves);
}

}  // namespace

// The sum is made in double and rounded once. Vertices, boxes and planes all use this function, so
// equal inputs give equal floats and a border matches on both sides.
float EngineCoordinate(double application, int axis) {
    const double origin[3] = {kWorldOrigin.x, kWorldOrigin.y, kWorldOrigin.z};
    return static_cast<float>(application + origin[axis]);
}

bool BuildBsp(const std::vector<WorldTriangle>& soup, BspTree* tree, std::string* error) {
    *tree = BspTree{};
    // The world reader refuses a real that is not a finite number, and a vertex that is not
    // equal to itself could not be welded: each corner is checked as the file will hold it.
    // A material must be one of the list the world file writes.
    for (size_t t = 0; t < soup.size(); ++t) {
        // The triangles are checked before the build starts, so a refusal names the triangle's
        // place in the soup.
        if (!WorldFileLeafTriangleMaterialIsReadable(0, soup[t].material, WorldMaterialCount)) {
            *error = "triangle " + std::to_string(t) + ": material " +
                     std::to_string(soup[t].material) + " is not among the world's " +
                     std::to_string(WorldMaterialCount);
            return false;
        }
        for (size_t c = 0; c < 3; ++c) {
            const SectorVertex v = ToSector(soup[t].corners[c]);
            const float reals[5] = {v.position[0], v.position[1], v.position[2], v.uv[0], v.uv[1]};
            if (!RealsAreFinite(reals, 5)) {
                *error = "triangle " + std::to_string(t) + ", corner " + std::to_string(c) +
                         ": a position or texture coordinate that is not a finite float";
                return false;
            }
        }
    }
    // The pointers refer to the caller's soup and serve only during the build; the leaves copy
    // what they need.
    std::vector<const WorldTriangle*> all;
    all.reserve(soup.size());
    for (const WorldTriangle& triangle : soup)
        all.push_back(&triangle);
    BspBuilder builder(tree);
    const double h = kWorldHalfSize;
    // A triangle whose centroid lies outside this square is still placed, since sorting only
    // compares it with the planes; the box of its leaf grows to hold it.
    tree->root = builder.Build({-h, h, -h, h}, all, 0);
    // After a failed build the root is null, but the counts may already include leaves made before
    // the failure.
    if (tree->root == nullptr) {
        *error = builder.Error();
        return false;
    }
    return true;
}

// The pointers lead into the tree's own nodes and hold only while the tree lives unchanged; a tree
// without a root gives an empty list.
std::vector<const BspLeaf*> BspLeaves(const BspTree& tree) {
    std::vector<const BspLeaf*> leaves;
    if (tree.root != nullptr)
        CollectLeaves(*tree.root, &leaves);
    return leaves;
}

}  // namespace resgen
