/*
 * Builds repeatable random worlds for collision tests, and the compact triangle tree each of their
 * leaves carries. MakeGridWorld seeds the shared random source and lets GridBuilder halve a box of
 * cells until single cells remain; GridLeaf fills each cell with points and triangles, and
 * BuildCollisionTree then indexes them. The tree is a byte array with three bytes per node, where
 * node n has children 2n and 2n + 1, and building it reorders the leaf's triangles so that each
 * node's own lie together. The same shape and seed give the same world only while the random draws
 * keep their order.
 */
#include "tests/support/world/collision_trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/base/random.h"

namespace {

constexpr uint32_t kMaxNode = 127;
// The last node whose children, 126 and 127, still fit within kMaxNode.
constexpr uint32_t kMaxInteriorNode = 63;
// An interior node keeps its count in the low five bits of its first byte, below the axis.
constexpr size_t kMaxInteriorTriangles = 31;
// A leaf node's count has to leave bit 0x80 clear, since that bit marks an interior node.
constexpr size_t kMaxLeafTriangles = 127;
constexpr size_t kMaxFirstTriangle = 255;
constexpr size_t kMaxVertices = 256;
// Fewer triangles than this stay in one leaf node.
constexpr size_t kSplitAbove = 8;

float OnAxis(const Vec3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

struct Builder {
    const TestLeaf& leaf;
    // Triangles in their final order. Its size is also the index the next placed triangle will
    // get.
    std::vector<std::array<uint8_t, 4>> ordered;
    // Slot 0 stays unused because the root is node 1. Slots that are never placed remain zero.
    std::vector<uint8_t> nodes = std::vector<uint8_t>(3 * (kMaxNode + 1), 0);
    uint32_t largest = 1;

    float Low(size_t t, int axis) const {
        const auto& tri = leaf.triangles[t];
        return std::min({OnAxis(leaf.vertices[tri[1]], axis), OnAxis(leaf.vertices[tri[2]], axis),
                         OnAxis(leaf.vertices[tri[3]], axis)});
    }
    float High(size_t t, int axis) const {
        const auto& tri = leaf.triangles[t];
        return std::max({OnAxis(leaf.vertices[tri[1]], axis), OnAxis(leaf.vertices[tri[2]], axis),
                         OnAxis(leaf.vertices[tri[3]], axis)});
    }

    // The triangles of a node as they split at vertex v on axis.
    struct Split {
        int axis = 0;
        size_t vertex = 0;
        std::vector<size_t> low, high, here;
    };
    // Triangles that only touch the plane stay in the node. With the plane at 2, one spanning 0 to
    // 1 goes low, 3 to 4 goes high and 1 to 2 stays.
    Split SplitAt(const std::vector<size_t>& triangles, int axis, size_t vertex) const {
        Split split;
        split.axis = axis;
        split.vertex = vertex;
        const float v = OnAxis(leaf.vertices[vertex], axis);
        for (size_t t : triangles) {
            if (High(t, axis) < v)
                split.low.push_back(t);
            else if (Low(t, axis) > v)
                split.high.push_back(t);
            else
                split.here.push_back(t);
        }
        return split;
    }

    // The best split among the vertices of the node's triangles near the median: the
    // fewest triangles kept in the node, then the most even sides. False when no split
    // keeps at most 31 triangles in the node and sends some to a child.
    bool ChooseSplit(const std::vector<size_t>& triangles, Split* best) const {
        bool found = false;
        size_t bestScore = SIZE_MAX;
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<size_t> vertices;
            for (size_t t : triangles) {
                for (int k = 1; k < 4; ++k)
                    vertices.push_back(leaf.triangles[t][k]);
            }
            // A vertex shared by several triangles appears once for each, so the median leans
            // towards heavily used vertices.
            std::sort(vertices.begin(), vertices.end(), [&](size_t a, size_t b) {
                return OnAxis(leaf.vertices[a], axis) < OnAxis(leaf.vertices[b], axis);
            });
            // A few candidates around the median.
            const size_t middle = vertices.size() / 2;
            const size_t from = middle > 8 ? middle - 8 : 0;
            const size_t to = std::min(vertices.size(), middle + 8);
            for (size_t i = from; i < to; ++i) {
                Split split = SplitAt(triangles, axis, vertices[i]);
                if (split.here.size() > kMaxInteriorTriangles ||
                    split.here.size() == triangles.size()) {
                    continue;
                }
                const size_t imbalance = split.low.size() > split.high.size()
                                             ? split.low.size() - split.high.size()
                                             : split.high.size() - split.low.size();
                // One kept triangle weighs as much as an imbalance of four. Of 18 triangles,
                // keeping 2 with sides 10 and 6 scores 8 + 4 = 12 and beats keeping 3 with sides 7
                // and 8, which scores 13. On a tie the earlier candidate wins.
                const size_t score = split.here.size() * 4 + imbalance;
                if (score < bestScore) {
                    bestScore = score;
                    *best = std::move(split);
                    found = true;
                }
            }
        }
        return found;
    }

    // Writes a node and then its subtrees, and returns false when a count or index does not fit
    // its byte.
    bool Place(uint32_t node, const std::vector<size_t>& triangles) {
        largest = std::max(largest, node);
        const size_t first = ordered.size();
        if (!triangles.empty() && first > kMaxFirstTriangle)
            return false;
        Split split;
        // The node number is tested first, so children never pass 127. A node that finds no usable
        // split becomes a leaf.
        const bool interior = node <= kMaxInteriorNode && triangles.size() >= kSplitAbove &&
                              ChooseSplit(triangles, &split);
        if (!interior) {
            if (triangles.size() > kMaxLeafTriangles)
                return false;
            nodes[3 * node] = static_cast<uint8_t>(triangles.size());
            nodes[3 * node + 2] = static_cast<uint8_t>(triangles.empty() ? 0 : first);
            for (size_t t : triangles)
                ordered.push_back(leaf.triangles[t]);
            return true;
        }
        // Axis 1 with 5 kept triangles gives 0x80 | 0x20 | 5 = 0xA5.
        nodes[3 * node] =
            static_cast<uint8_t>(0x80 | split.axis << 5 | static_cast<int>(split.here.size()));
        // The plane is stored as a vertex index, not a coordinate, so the leaf's vertices must not
        // be moved or reordered after the build.
        nodes[3 * node + 1] = static_cast<uint8_t>(split.vertex);
        nodes[3 * node + 2] = static_cast<uint8_t>(split.here.empty() ? 0 : first);
        for (size_t t : split.here)
            ordered.push_back(leaf.triangles[t]);
        // The node's own triangles are already in place, so they stay contiguous, followed by the
        // whole low side and then the high side.
        return Place(2 * node, split.low) && Place(2 * node + 1, split.high);
    }
};

}  // namespace

// Returns false and leaves the leaf unchanged when the tree cannot be expressed in its byte
// fields.
bool BuildCollisionTree(TestLeaf* leaf) {
    if (leaf->vertices.size() > kMaxVertices)
        return false;
    Builder builder{*leaf, {}};
    std::vector<size_t> all(leaf->triangles.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    if (!builder.Place(1, all))
        return false;
    // Only now may the triangles be replaced, because the builder reads them through its reference
    // to the leaf while placing.
    leaf->triangles = std::move(builder.ordered);
    // Cuts the array after the highest node in use: a largest node of 5 leaves 3 * 6 = 18 bytes.
    builder.nodes.resize(3 * (builder.largest + 1));
    leaf->collisionTree = std::move(builder.nodes);
    return true;
}

namespace {

float Random01() {
    return static_cast<float>(KorvelRand()) / 32767.0f;
}

// A leaf in the box: a jittered lattice of 5 x 5 x 5 points and triangles between
// lattice neighbours, in both windings.
TestLeaf GridLeaf(const BBox& box, int32_t triangles) {
    constexpr int kSide = 5;
    TestLeaf leaf;
    leaf.boxMin = box.min;
    leaf.boxMax = box.max;
    const Vec3 step{(box.max.x - box.min.x) / kSide, (box.max.y - box.min.y) / kSide,
                    (box.max.z - box.min.z) / kSide};
    for (int i = 0; i < kSide; ++i) {
        for (int j = 0; j < kSide; ++j) {
            for (int k = 0; k < kSide; ++k) {
                // Each point stays between 0.2 and 0.8 of its own lattice step for random values
                // from 0 to 1, so it lies inside the box and neighbours cannot coincide.
                leaf.vertices.push_back(
                    Vec3{box.min.x + step.x * (static_cast<float>(i) + 0.2f + 0.6f * Random01()),
                         box.min.y + step.y * (static_cast<float>(j) + 0.2f + 0.6f * Random01()),
                         box.min.z + step.z * (static_cast<float>(k) + 0.2f + 0.6f * Random01())});
            }
        }
    }
    // Matches the order the points were added in, with k fastest: (1, 2, 3) is (1 * 5 + 2) * 5 + 3
    // = 38. The highest index, 124, fits a byte.
    const auto index = [&](int i, int j, int k) {
        return static_cast<uint8_t>((i * kSide + j) * kSide + k);
    };
    for (int32_t t = 0; t < triangles; ++t) {
        // Base points run from 0 to 3 on each axis, so the steps of one below stay within the
        // lattice.
        const int i = KorvelRand() % (kSide - 1), j = KorvelRand() % (kSide - 1),
                  k = KorvelRand() % (kSide - 1);
        const uint8_t a = index(i, j, k);
        uint8_t b = 0, c = 0;
        switch (KorvelRand() % 3) {
            case 0:
                b = index(i + 1, j, k), c = index(i, j + 1, k + KorvelRand() % 2);
                break;
            case 1:
                b = index(i, j + 1, k), c = index(i + KorvelRand() % 2, j, k + 1);
                break;
            default:
                b = index(i, j, k + 1), c = index(i + 1, j + KorvelRand() % 2, k);
                break;
        }
        if (KorvelRand() % 2 != 0)
            std::swap(b, c);
        leaf.triangles.push_back({0, a, b, c});
    }
    return leaf;
}

struct GridBuilder {
    const GridWorldShape& shape;
    GridWorld* out;

    float Boundary(int axis, int32_t cell) const {
        return OnAxis(shape.corner, axis) + shape.cellSize * static_cast<float>(cell);
    }

    // The subtree of cells [from, to) on each axis, whose box is box.
    TestSector Build(std::array<int32_t, 3> from, std::array<int32_t, 3> to, BBox box) {
        // Picks the axis with the most cells, the lower axis on a tie. When even that one has a
        // single cell, the box is a leaf, so the longest axis must start with at least one cell.
        int axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (to[a] - from[a] > to[axis] - from[axis])
                axis = a;
        }
        if (to[axis] - from[axis] == 1) {
            TestLeaf leaf = GridLeaf(box, shape.trianglesPerLeaf);
            EXPECT_TRUE(BuildCollisionTree(&leaf));
            out->leafBoxes.push_back(box);
            return TestLeafSector(std::move(leaf));
        }
        const int32_t middle = (from[axis] + to[axis]) / 2;
        const float value = Boundary(axis, middle);
        // Each side reaches half the overlap past the plane: a plane at 10 with overlap 2 gives a
        // left maximum of 11 and a right minimum of 9. Leaf boxes further down inherit this.
        const float half = shape.overlap * 0.5f;
        BBox left = box, right = box;
        float* leftMax[3] = {&left.max.x, &left.max.y, &left.max.z};
        float* rightMin[3] = {&right.min.x, &right.min.y, &right.min.z};
        *leftMax[axis] = value + half;
        *rightMin[axis] = value - half;
        std::array<int32_t, 3> leftTo = to, rightFrom = from;
        leftTo[axis] = middle;
        rightFrom[axis] = middle;
        // Built in separate statements to fix the order of the random draws and of leafBoxes. As
        // arguments of one call, the two could be evaluated in either order.
        TestSector l = Build(from, leftTo, left);
        TestSector r = Build(rightFrom, to, right);
        return TestPlane(axis * 4, value, value + half, value - half, std::move(l), std::move(r));
    }
};

}  // namespace

GridWorld MakeGridWorld(const GridWorldShape& shape, uint32_t seed) {
    // Has to come before the build, which takes all its random numbers from this shared source.
    KorvelSrand(seed);
    GridWorld grid;
    grid.world.materialCount = 1;
    GridBuilder builder{shape, &grid};
    BBox box;
    box.min = shape.corner;
    box.max = Vec3{shape.corner.x + shape.cellSize * static_cast<float>(shape.cells[0]),
                   shape.corner.y + shape.cellSize * static_cast<float>(shape.cells[1]),
                   shape.corner.z + shape.cellSize * static_cast<float>(shape.cells[2])};
    grid.world.root = builder.Build({0, 0, 0}, shape.cells, box);
    return grid;
}
