// The world stream: a world as one world chunk (type 11) holding its header struct, its
// material list (type 8), its BSP tree as nested plane-sector (type 10) and leaf-sector
// (type 9) chunks, and its extension chunk.
//
// Reading: find chunk 11, then WorldStreamRead on the stream just after its header:
//
//   uint32_t size, version;
//   if (StreamFindChunk(stream, ChunkTypeWorld, &size, &version))
//       world = WorldStreamRead(stream);
//
// The reader places the whole world (world record, plane sectors, leaves and all their
// arrays) in one zero-filled block sized from the totals of the header struct. It meets
// whatever bytes a file holds: before the block is allocated every total is checked
// against the bytes it needs in the file, against what the stream still holds (when it
// can tell) and against WorldStreamMaxBlockBytes; every piece then taken from the block
// is bounds-checked, and every count, index, struct size and collision tree of a leaf
// is validated. Every real is a finite number (a NaN or an infinity is damage, which the
// walks and the drawing would spread over whole frames), and a leaf's box has no minimum
// above its maximum on any axis. A failed read leaves nothing behind (no material
// reference, mesh header, plugin data, block record or block). Malformed data fails with
// ErrorInvalidParameter, a chunk of a wrong version with ErrorChunkVersion, a block that
// cannot be had with ErrorOutOfMemory.
//
// The writers write only what the reader takes back: a world, plane or leaf holding a real
// that is not a finite number (its materials' factors included), a leaf box with a minimum
// above its maximum, a leaf without the arrays its flags name, a triangle naming a vertex
// outside its leaf or a material outside the world's list, a collision tree reaching outside
// its leaf, a plane axis other than x, y or z, a tree deeper than WorldMaxPlaneDepth plane
// sectors, a leaf's stored mesh header that its extension's reader refuses or reads back
// otherwise (MeshExtensionCanWrite, against the leaf's vertices and the world's materials),
// or a world whose block would pass WorldStreamMaxBlockBytes, is refused with the reader's
// ErrorInvalidParameter before the first byte of its chunk. The rules of the fields that are
// not reals are those of platform/base/world_file_rules.h, which the reader asks and the
// resources generator too. A leaf or plane sector written alone is held to the materials of
// the world whose tree holds it (none when no world does, and then a leaf with a mesh header
// is refused, as its extension's writer would fail). A writer that fails
// marks its stream (StreamMarkFailed), so that a file it was writing is given up at its
// close, the earlier file kept.
//
// Leaf chunk struct: 44 bytes {materialBase, triangleCount, vertexCount, box minimum,
// box maximum, hasCollisionTree, 0}, then the vertices, the packed normals (format flag
// 16), the pre-lit colours (8), the texture coordinates (4), the triangles and, with a
// collision tree, its 384-byte block. Its extension chunk carries the mesh extension.
//
// The world-stream module (engine plugin 0x50B) has no data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/world/worlds.h"

struct Stream;

// The largest block a world may be read into.
constexpr uint64_t WorldStreamMaxBlockBytes = 256ull << 20;

// Where the readers take their records from: the block of the world being read.
struct WorldReadCursor {
    World* world;        // its material list is read before the tree
    uint8_t* next;       // the next free byte, a multiple of alignof(void*) into the block
    uint8_t* end;        // one past the block
    int32_t planeDepth;  // plane sectors above the chunk being read
};

// World chunk: the body size, the writer (header included) and the reader of the body.
uint32_t WorldStreamGetSize(const World* world);
const World* WorldStreamWrite(const World* world, Stream* stream);
World* WorldStreamRead(Stream* stream);

// The chunks of the tree. flags are the world's format flags as the file stores them
// (a reader takes the plane's separate values only with WorldFormatSeparatePlaneValues).
// A reader that fails has released whatever it built outside the block.
uint32_t PlaneSectorStreamGetSize(const PlaneSector* plane, uint32_t flags);
const PlaneSector* PlaneSectorStreamWrite(const PlaneSector* plane, Stream* stream, uint32_t flags);
PlaneSector* PlaneSectorStreamRead(Stream* stream, WorldReadCursor* cursor, uint32_t flags);
uint32_t WorldSectorStreamGetSize(const WorldSector* sector, uint32_t flags);
const WorldSector* WorldSectorStreamWrite(const WorldSector* sector, Stream* stream,
                                          uint32_t flags);
WorldSector* WorldSectorStreamRead(Stream* stream, WorldReadCursor* cursor, uint32_t flags);

// The bytes a collision tree uses: (largest node index reached from node 1 + 1) * 3,
// 0 for a null tree. The walk never goes past node CollisionTreeMaxNode.
uint32_t CollisionTreeGetSize(const CollisionTree* tree);
// The collision block of a leaf chunk: nodes 0 to 127.
constexpr uint32_t CollisionBlockBytes = 3 * (CollisionTreeMaxNode + 1);
