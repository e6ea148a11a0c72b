// A test-side writer of world chunks: chunk 11 with its material list (8), plane sectors
// (10) and leaves (9), written field by field from a description, independently of the
// library's writer. It records where the fields went, so that hostile tests change one
// field of a well-formed world at a time (SetWordAt, tests/support/little_endian_bytes.h).
//
//   TestWorld world;
//   world.flags |= WorldFormatTexCoords;
//   world.materialCount = 2;
//   world.root = TestPlane(0, 5.0f, TestLeafSector(...), TestLeafSector(...));
//   WorldChunkFields fields;
//   std::vector<uint8_t> bytes = WorldChunkBytes(world, &fields);
//   SetWordAt(bytes, fields.worldStruct + WorldStructTotalVertices, 1u << 30);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/world/worlds.h"

struct TestLeaf {
    int32_t materialBase = 0;
    std::vector<Vec3> vertices;
    // Written when the world's flags name them; entries missing at the end are zeros.
    std::vector<std::array<int8_t, 4>> normals;     // flag 16
    std::vector<std::array<uint8_t, 4>> colours;    // flag 8
    std::vector<Vec2> texCoords;                    // flag 4
    std::vector<std::array<uint8_t, 4>> triangles;  // material, vertex 0, 1, 2
    Vec3 boxMin{};
    Vec3 boxMax{};
    // The collision tree's used bytes from node 0 (its size counts in the totals rounded
    // up to 4), written in a 384-byte block; empty: no tree.
    std::vector<uint8_t> collisionTree;
    std::vector<uint8_t> extension;  // the extension chunk's body (sub-chunks)
};

// A leaf when children is empty, else a plane sector with two children.
struct TestSector {
    TestLeaf leaf;
    int32_t axis = 0;  // 0, 4 or 8
    float value = 0.0f;
    float leftValue = 0.0f;
    float rightValue = 0.0f;
    std::vector<TestSector> children;
};

struct TestWorld {
    uint32_t flags = WorldFormatSeparatePlaneValues;  // written as they stand
    Vec3 origin{};                                    // written negated
    SurfaceProperties surface{};
    int32_t materialCount = 0;  // untextured materials, material i with red = i + 1
    TestSector root;
    std::vector<uint8_t> extension;  // the world's extension chunk body
};

TestSector TestLeafSector(TestLeaf leaf);
TestSector TestPlane(int32_t axis, float value, TestSector left, TestSector right);
TestSector TestPlane(int32_t axis, float value, float leftValue, float rightValue, TestSector left,
                     TestSector right);

// Where the chunks went (offsets of chunk headers unless said otherwise), in file order.
struct WorldChunkFields {
    size_t worldStruct = 0;  // the world struct's body
    size_t materialList = 0;
    std::vector<size_t> materialSurfaces;  // each material's surface factors
    std::vector<size_t> planes;            // plane-sector chunks
    std::vector<size_t> leaves;            // leaf chunks
    std::vector<size_t> leafVertices;      // each leaf's first vertex
    std::vector<size_t> leafTexCoords;     // each leaf's first texture coordinates, 0: none
    std::vector<size_t> leafTriangles;     // each leaf's first triangle (after its vertex arrays)
    std::vector<size_t> leafCollision;     // each leaf's collision block, 0 when it has none
    std::vector<size_t> leafExtensions;    // each leaf's extension chunk
    size_t worldExtension = 0;
};
// A chunk's struct chunk header follows its own header; the struct's body follows that.
constexpr size_t kStructBodyAfterChunk = 24;

// Fields of the world struct, the plane struct and a leaf struct (offsets in the body).
enum : size_t {
    WorldStructRootIsLeaf = 0,
    WorldStructOrigin = 4,
    WorldStructSurface = 16,
    WorldStructTotalTriangles = 28,
    WorldStructTotalVertices = 32,
    WorldStructPlaneCount = 36,
    WorldStructLeafCount = 40,
    WorldStructCollisionBytes = 44,
    WorldStructFlags = 48,
};
enum : size_t {
    PlaneStructType = 0,
    PlaneStructValue = 4,
    PlaneStructLeftIsLeaf = 8,
    PlaneStructRightIsLeaf = 12,
    PlaneStructLeftValue = 16,
    PlaneStructRightValue = 20,
};
enum : size_t {
    LeafStructMaterialBase = 0,
    LeafStructTriangleCount = 4,
    LeafStructVertexCount = 8,
    LeafStructBoxMin = 12,
    LeafStructBoxMax = 24,
    LeafStructHasCollisionTree = 36,
};

// The world chunk, its header included. The struct's totals are those of the tree (the
// collision bytes each tree's size rounded up to 4).
std::vector<uint8_t> WorldChunkBytes(const TestWorld& world, WorldChunkFields* fields = nullptr);

// One mesh of a mesh sub-chunk: its material index in the world's list and its indices.
struct TestMesh {
    uint32_t material;
    std::vector<uint32_t> indices;
};
// A mesh-extension sub-chunk {0x50E, size, 0x303} with its body, for an extension body.
std::vector<uint8_t> MeshSubChunk(uint32_t flags, const std::vector<TestMesh>& meshes);
