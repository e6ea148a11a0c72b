// A collision-tree builder for test leaves, and random worlds of triangles on a grid of
// leaves with built trees, for the intersection tests and benchmarks.
//
//   TestLeaf leaf = ...;                  // at most 256 vertices
//   ASSERT_TRUE(BuildCollisionTree(&leaf));  // reorders leaf.triangles, fills collisionTree
//
//   GridWorldShape shape;  shape.cells = {4, 3, 2};  shape.trianglesPerLeaf = 60;
//   GridWorld grid = MakeGridWorld(shape, seed);   // grid.world for WorldChunkBytes
//
// The tree keeps the reader's limits: interior nodes 1-63 with at most 31 triangles,
// leaf nodes with at most 127, every node's first triangle below 256 and its triangles
// consecutive. An interior node splits at one of the leaf's vertices: the triangles
// wholly below the split value go to the low child, those wholly above it to the high
// child, and those touching it stay in the node.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/world/world_chunks.h"

// False (the leaf unchanged) when the leaf has more than 256 vertices or its triangles
// cannot be placed within the limits.
bool BuildCollisionTree(TestLeaf* leaf);

struct GridWorldShape {
    std::array<int32_t, 3> cells{2, 2, 1};  // leaves along x, y, z
    float cellSize = 10.0f;
    float overlap = 0.0f;  // each plane's two sides reach this far into each other
    int32_t trianglesPerLeaf = 40;
    Vec3 corner{5.0f, 5.0f, 5.0f};  // the grid's minimum corner (coordinates stay >= 0)
};

struct GridWorld {
    TestWorld world;  // one material; every leaf with a collision tree
    // Each leaf's box (overlap included) in tree order, as the planes bound it.
    std::vector<BBox> leafBoxes;
};

// Triangles on a jittered lattice of each leaf's box, from the program's generator
// seeded with seed. Fails the calling test when a tree cannot be built.
GridWorld MakeGridWorld(const GridWorldShape& shape, uint32_t seed);
