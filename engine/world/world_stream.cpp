// The world stream: the world (11), plane-sector (10) and leaf-sector (9) chunks, their
// sizes, writers and readers, and the size of a collision tree.
#include "engine/world/world_stream.h"

#include <bit>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/memory_functions.h"
#include "engine/core/streams.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"
#include "engine/world/world_chunks.h"
#include "engine/world/world_module.h"

namespace {

// The structs of the three chunks.
constexpr uint32_t kWorldStructBytes = 52;
constexpr uint32_t kPlaneStructBytes = 24;
constexpr uint32_t kLeafStructBytes = 44;
// World struct fields.
constexpr uint32_t kRootIsLeaf = 0, kOrigin = 4, kSurface = 16, kTotalTriangles = 28,
                   kTotalVertices = 32, kPlaneCount = 36, kLeafCount = 40, kCollisionBytes = 44,
                   kFlags = 48;
// Plane struct fields.
constexpr uint32_t kPlaneType = 0, kPlaneValue = 4, kLeftIsLeaf = 8, kRightIsLeaf = 12,
                   kLeftValue = 16, kRightValue = 20;
// Leaf struct fields.
constexpr uint32_t kMaterialBase = 0, kTriangleCount = 4, kVertexCount = 8, kBoxMin = 12,
                   kBoxMax = 24, kHasCollisionTree = 36;
// The reals read together: the world's origin and surface, a plane's sides, a leaf's box.
static_assert(kSurface == kOrigin + 12 && kRightValue == kLeftValue + 4 && kBoxMax == kBoxMin + 12);

// Fixed parts of the chunk bodies: a leaf's struct and extension headers; a plane's
// struct header, struct and two child headers; the world's struct header, struct,
// material-list and root headers, and its extension header.
constexpr uint64_t kLeafFixedBytes = 2 * ChunkHeaderSize;
constexpr uint64_t kPlaneBodyBytes = 3 * ChunkHeaderSize + kPlaneStructBytes;
constexpr uint64_t kWorldFixedBytes = 3 * ChunkHeaderSize + kWorldStructBytes;
// The least a leaf or plane chunk takes in a file, its header included (a plane's
// children count as chunks of their own).
constexpr uint64_t kLeafChunkMinBytes = ChunkHeaderSize + kLeafFixedBytes + kLeafStructBytes;
constexpr uint64_t kPlaneChunkMinBytes = 2 * ChunkHeaderSize + kPlaneStructBytes;

// Records carved from a read world's block start at multiples of this.
constexpr uint64_t kAlign = alignof(void*);
// The arrays a leaf takes after its record (vertices, normals, colours, texture
// coordinates, triangles, collision tree), each padded to kAlign.
constexpr uint64_t kArraysPerLeaf = 6;

constexpr uint64_t RoundUp(uint64_t bytes, uint64_t to) {
    return (bytes + to - 1) / to * to;
}

void RaiseMalformed(const char* what) {
    ErrorRaiseCommon(ErrorInvalidParameter, what);
}

// Bytes of one vertex in a leaf chunk: position and the arrays the flags name.
uint64_t VertexBytes(uint32_t flags) {
    return 12 + ((flags & WorldFormatNormals) != 0 ? 4 : 0) +
           ((flags & WorldFormatPreLitColours) != 0 ? 4 : 0) +
           ((flags & WorldFormatTexCoords) != 0 ? 8 : 0);
}

uint64_t LeafStructSize(uint64_t vertexCount, uint64_t triangleCount, bool collision,
                        uint32_t flags) {
    return kLeafStructBytes + VertexBytes(flags) * vertexCount + 4 * triangleCount +
           (collision ? CollisionBlockBytes : 0);
}

bool IsLeaf(const Sector* sector) {
    return sector->type == SectorTypeLeaf;
}

// ---------------------------------------------------------------------------------------
// Sizes and writers

uint64_t LeafBodySize(const WorldSector* sector, uint32_t flags) {
    return LeafStructSize(sector->vertexCount, sector->triangleCount,
                          sector->collisionTree != nullptr, flags) +
           kLeafFixedBytes +
           static_cast<uint64_t>(PluginRegistryGetExtensionSize(WorldSectorGetRegistry(), sector));
}

uint64_t SectorBodySize(const Sector* sector, uint32_t flags) {
    if (IsLeaf(sector))
        return LeafBodySize(reinterpret_cast<const WorldSector*>(sector), flags);
    const auto* plane = reinterpret_cast<const PlaneSector*>(sector);
    return kPlaneBodyBytes + SectorBodySize(plane->left, flags) +
           SectorBodySize(plane->right, flags);
}

uint64_t WorldBodySize(const World* world) {
    return kWorldFixedBytes + MaterialListStreamGetSize(&world->materials) +
           SectorBodySize(world->root, world->header.flags) + ChunkHeaderSize +
           static_cast<uint64_t>(PluginRegistryGetExtensionSize(WorldGetRegistry(), world));
}

// A leaf whose arrays are not all there for the flags cannot be written: the chunk's
// layout follows the flags.
bool LeafArraysPresent(const WorldSector* sector, uint32_t flags) {
    if (sector->triangleCount > 0 && sector->triangles == nullptr)
        return false;
    if (sector->vertexCount == 0)
        return true;
    return sector->vertices != nullptr &&
           ((flags & WorldFormatNormals) == 0 || sector->normals != nullptr) &&
           ((flags & WorldFormatPreLitColours) == 0 || sector->preLitColours != nullptr) &&
           ((flags & WorldFormatTexCoords) == 0 || sector->texCoords != nullptr);
}

// The collision block of a leaf chunk as the writer writes it: the tree's used bytes, then
// zeros to the end of the block.
void CollisionBlockOf(const CollisionTree* tree, uint8_t* block) {
    std::memset(block, 0, CollisionBlockBytes);
    std::memcpy(block, tree, CollisionTreeGetSize(tree));
}

bool CollisionBlockIsReadable(const uint8_t* block, uint32_t vertexCount, uint32_t triangleCount,
                              uint32_t* used);

// What a tree is checked against before it is written: the world's format flags and the
// materials its triangles and stored meshes name (null: the tree is in no world).
struct TreeRules {
    uint32_t flags;
    const MaterialList* materials;
};

int64_t MaterialCount(const TreeRules& rules) {
    return rules.materials != nullptr ? rules.materials->count : 0;
}

// Whether the leaf's stored mesh header, written in its extension chunk, would be read back:
// the mesh extension's own rules, against the leaf's vertices and the world's materials. A
// leaf of no world has no list for its meshes to name, and its extension's writer fails.
bool LeafMeshIsWritable(const WorldSector* sector, const MaterialList* materials) {
    if (sector->meshHeader == nullptr)
        return true;
    if (materials == nullptr) {
        RaiseMalformed("sector without a world");
        return false;
    }
    const MeshExtensionOwner owner{sector->vertexCount, materials};
    return MeshExtensionCanWrite(sector->meshHeader, &owner);
}

// Whether the leaf's triangles would be read back: every triangle's vertices among the
// leaf's and its material among the world's. False with the error its reader gives (the
// reader asks this of the triangles it read). The counts and the material base are 16-bit
// fields, which the reader's limit always holds.
bool LeafIndicesAreReadable(const WorldSector* sector, int64_t materialCount) {
    const uint32_t vertices = sector->vertexCount;
    for (uint32_t t = 0; t < sector->triangleCount; ++t) {
        const SectorTriangle& triangle = sector->triangles[t];
        if (!WorldFileLeafTriangleVertexIsReadable(triangle.vertex0, vertices) ||
            !WorldFileLeafTriangleVertexIsReadable(triangle.vertex1, vertices) ||
            !WorldFileLeafTriangleVertexIsReadable(triangle.vertex2, vertices)) {
            RaiseMalformed("leaf triangle vertex");
            return false;
        }
        if (!WorldFileLeafTriangleMaterialIsReadable(sector->materialBase, triangle.material,
                                                     materialCount)) {
            RaiseMalformed("leaf triangle material");
            return false;
        }
    }
    return true;
}

// Whether the leaf's collision tree, as its block is written, would be read back: its nodes
// inside the leaf. False with the error its reader gives.
bool LeafCollisionTreeIsWritable(const WorldSector* sector) {
    if (sector->collisionTree == nullptr)
        return true;
    uint8_t block[CollisionBlockBytes];
    CollisionBlockOf(sector->collisionTree, block);
    uint32_t used = 0;
    return CollisionBlockIsReadable(block, sector->vertexCount, sector->triangleCount, &used);
}

// Whether the leaf's chunk would be read back: its arrays there for the flags, every real a
// finite number, its box ordered, its indices inside its arrays and the world's materials,
// its collision tree inside the leaf and its stored mesh header. False with the error its
// reader would give.
bool LeafIsWritable(const WorldSector* sector, const TreeRules& rules) {
    const uint32_t flags = rules.flags;
    if (!LeafArraysPresent(sector, flags)) {
        RaiseMalformed("leaf cannot be written");
        return false;
    }
    const BBox& b = sector->boundingBox;
    const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    if (!StreamRealsAreFinite(box, sizeof(box)))
        return false;
    if (!WorldFileLeafBoxIsOrdered(box)) {
        RaiseMalformed("leaf box minimum above its maximum");
        return false;
    }
    const uint32_t vertices = sector->vertexCount;
    if (vertices > 0 && (!StreamRealsAreFinite(sector->vertices, 12 * vertices) ||
                         ((flags & WorldFormatTexCoords) != 0 &&
                          !StreamRealsAreFinite(sector->texCoords, 8 * vertices)))) {
        return false;
    }
    return LeafIndicesAreReadable(sector, MaterialCount(rules)) &&
           LeafCollisionTreeIsWritable(sector) && LeafMeshIsWritable(sector, rules.materials);
}

// The sums the world struct stores.
struct WorldTotals {
    int64_t triangles = 0;
    int64_t vertices = 0;
    int64_t planes = 0;
    int64_t leaves = 0;
    int64_t collisionBytes = 0;
};

// The shape of the tree under sector as its reader takes it, counted into totals on the way:
// no plane sector deeper than the reader holds (depth: the plane sectors above sector), and
// every plane's axis x, y or z. False with the error its reader would give. What the leaves
// hold is checked apart (TreeContentsAreWritable), once the block they make is known.
bool TreeShapeIsReadable(const Sector* sector, int32_t depth, WorldTotals* totals) {
    if (IsLeaf(sector)) {
        const auto* leaf = reinterpret_cast<const WorldSector*>(sector);
        ++totals->leaves;
        totals->triangles += leaf->triangleCount;
        totals->vertices += leaf->vertexCount;
        totals->collisionBytes +=
            static_cast<int64_t>(RoundUp(CollisionTreeGetSize(leaf->collisionTree), 4));
        return true;
    }
    if (depth >= WorldMaxPlaneDepth) {
        RaiseMalformed("world tree too deep");
        return false;
    }
    const auto* plane = reinterpret_cast<const PlaneSector*>(sector);
    if (!WorldFilePlaneAxisIsReadable(plane->sector.type)) {
        RaiseMalformed("plane sector axis");
        return false;
    }
    ++totals->planes;
    return TreeShapeIsReadable(plane->left, depth + 1, totals) &&
           TreeShapeIsReadable(plane->right, depth + 1, totals);
}

// Every plane's values and every leaf of a tree whose shape was checked, writable.
bool TreeContentsAreWritable(const Sector* sector, const TreeRules& rules) {
    if (IsLeaf(sector))
        return LeafIsWritable(reinterpret_cast<const WorldSector*>(sector), rules);
    const auto* plane = reinterpret_cast<const PlaneSector*>(sector);
    const float reals[3] = {plane->value, plane->leftValue, plane->rightValue};
    return StreamRealsAreFinite(reals, sizeof(reals)) &&
           TreeContentsAreWritable(plane->left, rules) &&
           TreeContentsAreWritable(plane->right, rules);
}

// The whole tree checked before a byte of it is written; totals: what it counts.
bool TreeIsWritable(const Sector* root, const TreeRules& rules, WorldTotals* totals) {
    return TreeShapeIsReadable(root, 0, totals) && TreeContentsAreWritable(root, rules);
}

// The materials of the world whose tree holds the sector, which its triangles' materials and
// its stored meshes index; null for a sector of no world (its reader has no list either). The
// world is found by the sector's first leaf, as a created world's tree is known by its leaves.
const MaterialList* OwnerMaterials(const Sector* sector) {
    for (int32_t depth = 0; depth <= WorldMaxPlaneDepth && !IsLeaf(sector); ++depth)
        sector = reinterpret_cast<const PlaneSector*>(sector)->left;
    const World* world = IsLeaf(sector) ? WorldFindBySector(sector) : nullptr;
    return world != nullptr ? &world->materials : nullptr;
}

Stream* WriteWords(Stream* stream, const uint32_t* words, uint32_t count) {
    return StreamWriteInt32Array(stream, words, 4 * count);
}

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

bool WriteLeaf(const WorldSector* sector, Stream* stream, uint32_t flags);
bool WritePlane(const PlaneSector* plane, Stream* stream, uint32_t flags);

// The writers below write a tree checked whole beforehand (TreeIsWritable).
bool WriteSector(const Sector* sector, Stream* stream, uint32_t flags) {
    if (IsLeaf(sector))
        return WriteLeaf(reinterpret_cast<const WorldSector*>(sector), stream, flags);
    return WritePlane(reinterpret_cast<const PlaneSector*>(sector), stream, flags);
}

// ---------------------------------------------------------------------------------------
// Reading

// Takes bytes from the block, padded to kAlign; null (error recorded) when the header's
// totals left no room for them.
void* Take(WorldReadCursor* cursor, uint64_t bytes) {
    const uint64_t padded = RoundUp(bytes, kAlign);
    if (padded > static_cast<uint64_t>(cursor->end - cursor->next)) {
        RaiseMalformed("world totals too small");
        return nullptr;
    }
    void* piece = cursor->next;
    cursor->next += padded;
    return piece;
}

// What a walk of a collision tree makes of a node.
enum class NodeVisit { Fail, Leaf, Interior };

// Walks the nodes reached from node 1 in index order (an interior node reaches 2i and
// 2i + 1, never past CollisionTreeMaxNode), asking visit(i, node) about each; false when
// a visit fails, else the tree's used size in bytes (up to its largest reached node).
template <typename Visit>
bool WalkCollisionTree(const CollisionTreeNode* nodes, uint32_t* used, Visit&& visit) {
    bool reached[CollisionTreeMaxNode + 1] = {};
    reached[1] = true;
    uint32_t largest = 1;
    for (uint32_t i = 1; i <= CollisionTreeMaxNode; ++i) {
        if (!reached[i])
            continue;
        largest = i;
        const NodeVisit kind = visit(i, nodes[i]);
        if (kind == NodeVisit::Fail)
            return false;
        if (kind == NodeVisit::Interior && 2 * i + 1 <= CollisionTreeMaxNode)
            reached[2 * i] = reached[2 * i + 1] = true;
    }
    *used = (largest + 1) * 3;
    return true;
}

// Validates the tree in a leaf's collision block and gives its used size: every node
// reached from node 1 keeps its triangles inside the leaf's, an interior node splits at
// one of the leaf's vertices on an axis x, y or z, and its children stay in the block.
bool CheckCollisionTree(const uint8_t* block, uint32_t vertexCount, uint32_t triangleCount,
                        uint32_t* used) {
    const auto* nodes = reinterpret_cast<const CollisionTreeNode*>(block);
    return WalkCollisionTree(nodes, used, [&](uint32_t i, const CollisionTreeNode& node) {
        const bool interior = (node.head & 0x80) != 0;
        const uint32_t count = interior ? node.head & 0x1Fu : node.head & 0x7Fu;
        if (node.firstTriangle + count > triangleCount)
            return NodeVisit::Fail;
        if (!interior)
            return NodeVisit::Leaf;
        if (((node.head >> 5) & 3u) == 3 || node.splitVertex >= vertexCount ||
            2 * i + 1 > CollisionTreeMaxNode) {
            return NodeVisit::Fail;
        }
        return NodeVisit::Interior;
    });
}

// CheckCollisionTree, false with the reader's error: asked by the reader of a leaf's block
// and by the leaf's writer of the block it would write.
bool CollisionBlockIsReadable(const uint8_t* block, uint32_t vertexCount, uint32_t triangleCount,
                              uint32_t* used) {
    if (!CheckCollisionTree(block, vertexCount, triangleCount, used)) {
        RaiseMalformed("leaf collision tree");
        return false;
    }
    return true;
}

// What a leaf read so far holds outside the block: its mesh header and plugin data.
bool ReleaseBuiltLeaf(WorldSector* sector) {
    if (sector->meshHeader != nullptr)
        MeshHeaderDestroy(sector->meshHeader);
    sector->meshHeader = nullptr;
    WorldSectorReleaseOutside(sector);
    return true;
}

void ReleaseBuiltTree(Sector* root) {
    WorldTreeForAllLeaves(root, ReleaseBuiltLeaf);
}

// A child chunk: a leaf (chunk 9) when isLeaf, else a plane sector (chunk 10).
Sector* ReadChild(Stream* stream, WorldReadCursor* cursor, uint32_t flags, bool isLeaf) {
    uint32_t size = 0;
    if (!WorldFindChunk(stream, isLeaf ? ChunkTypeWorldSector : ChunkTypePlaneSector, &size))
        return nullptr;
    if (isLeaf) {
        WorldSector* leaf = WorldSectorStreamRead(stream, cursor, flags);
        return leaf != nullptr ? &leaf->sector : nullptr;
    }
    PlaneSector* plane = PlaneSectorStreamRead(stream, cursor, flags);
    return plane != nullptr ? &plane->sector : nullptr;
}

// The bytes a world's block takes for the totals of its struct (non-negative, each below
// 2^31): the world, its leaves and plane sectors, their arrays and the padding of each.
uint64_t BlockBytes(const WorldTotals& totals, uint32_t flags) {
    const auto triangles = static_cast<uint64_t>(totals.triangles);
    const auto vertices = static_cast<uint64_t>(totals.vertices);
    const auto planes = static_cast<uint64_t>(totals.planes);
    const auto leaves = static_cast<uint64_t>(totals.leaves);
    const auto collision = static_cast<uint64_t>(totals.collisionBytes);
    return static_cast<uint64_t>(WorldGetObjectSize()) +
           leaves * static_cast<uint64_t>(WorldSectorGetObjectSize()) +
           planes * RoundUp(sizeof(PlaneSector), kAlign) + vertices * VertexBytes(flags) +
           4 * triangles + collision + leaves * kArraysPerLeaf * (kAlign - 1);
}

// Whether a block of that many bytes may be read: false with the error its reader gives.
bool BlockIsReadable(uint64_t blockBytes) {
    if (blockBytes > WorldStreamMaxBlockBytes) {
        RaiseMalformed("world block too large");
        return false;
    }
    return true;
}

// The bytes the block needs for the header's totals, after checking them against the
// bytes they need in the file, what the stream still holds and the cap. 0 (error
// recorded) when they cannot be right.
uint64_t PlanBlock(const Stream* stream, const WorldTotals& totals, uint32_t flags) {
    if (totals.triangles < 0 || totals.vertices < 0 || totals.planes < 0 || totals.leaves < 0 ||
        totals.collisionBytes < 0) {
        RaiseMalformed("negative world totals");
        return 0;
    }
    // Each term is below 2^31 * 384: the sums cannot overflow 64 bits.
    const uint64_t fileBytes = static_cast<uint64_t>(totals.leaves) * kLeafChunkMinBytes +
                               static_cast<uint64_t>(totals.planes) * kPlaneChunkMinBytes +
                               static_cast<uint64_t>(totals.vertices) * VertexBytes(flags) +
                               4 * static_cast<uint64_t>(totals.triangles) +
                               static_cast<uint64_t>(totals.collisionBytes);
    uint64_t remaining = 0;
    if (StreamGetRemaining(stream, &remaining) && fileBytes > remaining) {
        RaiseMalformed("world totals beyond the file");
        return 0;
    }
    const uint64_t blockBytes = BlockBytes(totals, flags);
    return BlockIsReadable(blockBytes) ? blockBytes : 0;
}

// Undoes a world read that failed after its block was recorded.
World* FailWorldRead(World* world, bool constructed) {
    ReleaseBuiltTree(world->root);
    if (constructed)
        PluginRegistryDeinitObject(WorldGetRegistry(), world);
    MaterialListDeinit(&world->materials);
    WorldRemoveMemoryBlock(world);
    MemoryFree(world);
    return nullptr;
}

// A leaf's arrays, each taken from the block and read whole.
bool ReadLeafArrays(Stream* stream, WorldReadCursor* cursor, WorldSector* sector, uint32_t flags) {
    const uint32_t vertices = sector->vertexCount;
    if (vertices > 0) {
        sector->vertices = static_cast<Vec3*>(Take(cursor, sizeof(Vec3) * vertices));
        if (sector->vertices == nullptr ||
            StreamReadRealArray(stream, sector->vertices, 12 * vertices) == nullptr) {
            return false;
        }
        if ((flags & WorldFormatNormals) != 0) {
            sector->normals = static_cast<PackedNormal*>(Take(cursor, 4 * vertices));
            if (sector->normals == nullptr ||
                StreamRead(stream, sector->normals, 4 * vertices) != 4 * vertices) {
                return false;
            }
        }
        if ((flags & WorldFormatPreLitColours) != 0) {
            sector->preLitColours = static_cast<RGBA*>(Take(cursor, 4 * vertices));
            if (sector->preLitColours == nullptr ||
                StreamRead(stream, sector->preLitColours, 4 * vertices) != 4 * vertices) {
                return false;
            }
        }
        if ((flags & WorldFormatTexCoords) != 0) {
            sector->texCoords = static_cast<Vec2*>(Take(cursor, sizeof(Vec2) * vertices));
            if (sector->texCoords == nullptr ||
                StreamReadRealArray(stream, sector->texCoords, 8 * vertices) == nullptr) {
                return false;
            }
        }
    }
    const uint32_t triangles = sector->triangleCount;
    if (triangles == 0)
        return true;
    sector->triangles = static_cast<SectorTriangle*>(Take(cursor, 4 * triangles));
    if (sector->triangles == nullptr ||
        StreamRead(stream, sector->triangles, 4 * triangles) != 4 * triangles) {
        return false;
    }
    return LeafIndicesAreReadable(sector, cursor->world->materials.count);
}

bool ReadCollisionTree(Stream* stream, WorldReadCursor* cursor, WorldSector* sector) {
    uint8_t block[CollisionBlockBytes];
    if (StreamRead(stream, block, CollisionBlockBytes) != CollisionBlockBytes)
        return false;
    uint32_t used = 0;
    if (!CollisionBlockIsReadable(block, sector->vertexCount, sector->triangleCount, &used))
        return false;
    const auto bytes = static_cast<uint32_t>(RoundUp(used, 4));
    auto* tree = static_cast<uint8_t*>(Take(cursor, bytes));
    if (tree == nullptr)
        return false;
    std::memcpy(tree, block, bytes);
    sector->collisionTree = reinterpret_cast<CollisionTree*>(tree);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------

uint32_t CollisionTreeGetSize(const CollisionTree* tree) {
    if (tree == nullptr)
        return 0;
    uint32_t used = 0;
    WalkCollisionTree(tree, &used, [](uint32_t, const CollisionTreeNode& node) {
        return (node.head & 0x80) != 0 ? NodeVisit::Interior : NodeVisit::Leaf;
    });
    return used;
}

uint32_t WorldSectorStreamGetSize(const WorldSector* sector, uint32_t flags) {
    return WorldChunkClampSize(LeafBodySize(sector, flags));
}

uint32_t PlaneSectorStreamGetSize(const PlaneSector* plane, uint32_t flags) {
    return WorldChunkClampSize(SectorBodySize(&plane->sector, flags));
}

uint32_t WorldStreamGetSize(const World* world) {
    if (!WorldCheckCall({world}))
        return 0;
    return WorldChunkClampSize(WorldBodySize(world));
}

namespace {

bool WriteLeaf(const WorldSector* sector, Stream* stream, uint32_t flags) {
    const uint64_t body = LeafBodySize(sector, flags);
    if (body > UINT32_MAX) {
        RaiseMalformed("leaf cannot be written");
        return false;
    }
    const bool collision = sector->collisionTree != nullptr;
    const uint32_t structSize = static_cast<uint32_t>(
        LeafStructSize(sector->vertexCount, sector->triangleCount, collision, flags));
    const BBox& box = sector->boundingBox;
    const uint32_t head[kLeafStructBytes / 4] = {sector->materialBase,
                                                 sector->triangleCount,
                                                 sector->vertexCount,
                                                 Bits(box.min.x),
                                                 Bits(box.min.y),
                                                 Bits(box.min.z),
                                                 Bits(box.max.x),
                                                 Bits(box.max.y),
                                                 Bits(box.max.z),
                                                 collision ? 1u : 0u,
                                                 0u};
    if (StreamWriteChunkHeader(stream, ChunkTypeWorldSector, static_cast<uint32_t>(body),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, structSize, EngineVersion) == nullptr ||
        WriteWords(stream, head, kLeafStructBytes / 4) == nullptr) {
        return false;
    }
    const uint32_t vertices = sector->vertexCount;
    if (vertices > 0) {
        if (StreamWriteRealArray(stream, sector->vertices, 12 * vertices) == nullptr)
            return false;
        if ((flags & WorldFormatNormals) != 0 &&
            StreamWrite(stream, sector->normals, 4 * vertices) == nullptr) {
            return false;
        }
        if ((flags & WorldFormatPreLitColours) != 0 &&
            StreamWrite(stream, sector->preLitColours, 4 * vertices) == nullptr) {
            return false;
        }
        if ((flags & WorldFormatTexCoords) != 0 &&
            StreamWriteRealArray(stream, sector->texCoords, 8 * vertices) == nullptr) {
            return false;
        }
    }
    if (sector->triangleCount > 0 &&
        StreamWrite(stream, sector->triangles, 4u * sector->triangleCount) == nullptr) {
        return false;
    }
    if (collision) {
        uint8_t block[CollisionBlockBytes];
        CollisionBlockOf(sector->collisionTree, block);
        if (StreamWrite(stream, block, CollisionBlockBytes) == nullptr)
            return false;
    }
    if (PluginRegistryWriteExtension(WorldSectorGetRegistry(), stream, sector) == nullptr)
        return false;
    return true;
}

bool WritePlane(const PlaneSector* plane, Stream* stream, uint32_t flags) {
    const uint64_t body = SectorBodySize(&plane->sector, flags);
    if (body > UINT32_MAX) {
        RaiseMalformed("plane sector cannot be written");
        return false;
    }
    const uint32_t record[kPlaneStructBytes / 4] = {static_cast<uint32_t>(plane->sector.type),
                                                    Bits(plane->value),
                                                    IsLeaf(plane->left) ? 1u : 0u,
                                                    IsLeaf(plane->right) ? 1u : 0u,
                                                    Bits(plane->leftValue),
                                                    Bits(plane->rightValue)};
    if (StreamWriteChunkHeader(stream, ChunkTypePlaneSector, static_cast<uint32_t>(body),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kPlaneStructBytes, EngineVersion) ==
            nullptr ||
        WriteWords(stream, record, kPlaneStructBytes / 4) == nullptr ||
        !WriteSector(plane->left, stream, flags) || !WriteSector(plane->right, stream, flags)) {
        return false;
    }
    return true;
}

}  // namespace

const WorldSector* WorldSectorStreamWrite(const WorldSector* sector, Stream* stream,
                                          uint32_t flags) {
    const TreeRules rules{flags, OwnerMaterials(&sector->sector)};
    return StreamWriteAnswer(
        stream,
        LeafIsWritable(sector, rules) && WriteLeaf(sector, stream, flags) ? sector : nullptr);
}

const PlaneSector* PlaneSectorStreamWrite(const PlaneSector* plane, Stream* stream,
                                          uint32_t flags) {
    const TreeRules rules{flags, OwnerMaterials(&plane->sector)};
    WorldTotals totals;
    return StreamWriteAnswer(
        stream, TreeIsWritable(&plane->sector, rules, &totals) && WritePlane(plane, stream, flags)
                    ? plane
                    : nullptr);
}

namespace {

const World* WriteWorld(const World* world, Stream* stream) {
    if (!WorldCheckCall({world, stream}))
        return nullptr;
    const uint32_t flags = world->header.flags;
    // What the reader would refuse is refused before anything is written.
    const float origin[3] = {-1.0f * world->origin.x, -1.0f * world->origin.y,
                             -1.0f * world->origin.z};
    // The block the reader would need is held to its cap before the leaves' arrays are read
    // through.
    const TreeRules rules{flags | WorldFormatSeparatePlaneValues, &world->materials};
    WorldTotals totals;
    if (!StreamRealsAreFinite(origin, sizeof(origin)) ||
        !WorldSurfaceIsFinite(&world->surfaceProperties) ||
        !MaterialListStreamCanWrite(&world->materials) ||
        !TreeShapeIsReadable(world->root, 0, &totals) ||
        !BlockIsReadable(BlockBytes(totals, rules.flags)) ||
        !TreeContentsAreWritable(world->root, rules)) {
        return nullptr;
    }
    // A body within 32 bits holds every total below 2^31.
    const uint64_t body = WorldBodySize(world);
    if (body > UINT32_MAX) {
        RaiseMalformed("world too large to write");
        return nullptr;
    }
    const uint32_t record[kWorldStructBytes / 4] = {
        IsLeaf(world->root) ? 1u : 0u,          Bits(-1.0f * world->origin.x),
        Bits(-1.0f * world->origin.y),          Bits(-1.0f * world->origin.z),
        Bits(world->surfaceProperties.ambient), Bits(world->surfaceProperties.second),
        Bits(world->surfaceProperties.diffuse), static_cast<uint32_t>(totals.triangles),
        static_cast<uint32_t>(totals.vertices), static_cast<uint32_t>(totals.planes),
        static_cast<uint32_t>(totals.leaves),   static_cast<uint32_t>(totals.collisionBytes),
        flags | WorldFormatSeparatePlaneValues};
    if (StreamWriteChunkHeader(stream, ChunkTypeWorld, static_cast<uint32_t>(body),
                               EngineVersion) == nullptr ||
        StreamWriteChunkHeader(stream, ChunkTypeStruct, kWorldStructBytes, EngineVersion) ==
            nullptr ||
        WriteWords(stream, record, kWorldStructBytes / 4) == nullptr ||
        MaterialListStreamWrite(&world->materials, stream) == nullptr ||
        !WriteSector(world->root, stream, flags | WorldFormatSeparatePlaneValues) ||
        PluginRegistryWriteExtension(WorldGetRegistry(), stream, world) == nullptr) {
        return nullptr;
    }
    return world;
}

}  // namespace

const World* WorldStreamWrite(const World* world, Stream* stream) {
    return StreamWriteAnswer(stream, WriteWorld(world, stream));
}

WorldSector* WorldSectorStreamRead(Stream* stream, WorldReadCursor* cursor, uint32_t flags) {
    uint32_t size = 0;
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size))
        return nullptr;
    uint8_t record[kLeafStructBytes];
    if (size < kLeafStructBytes) {
        RaiseMalformed("leaf struct too short");
        return nullptr;
    }
    if (StreamRead(stream, record, kLeafStructBytes) != kLeafStructBytes)
        return nullptr;
    // Counts and the material base are 16-bit in memory: larger ones are refused, not cut.
    const auto materialBase = static_cast<int32_t>(WorldRecordWord(record, kMaterialBase));
    const auto triangleCount = static_cast<int32_t>(WorldRecordWord(record, kTriangleCount));
    const auto vertexCount = static_cast<int32_t>(WorldRecordWord(record, kVertexCount));
    for (int32_t count : {materialBase, triangleCount, vertexCount}) {
        if (!WorldFileLeafCountIsReadable(count)) {
            RaiseMalformed("leaf count");
            return nullptr;
        }
    }
    const bool collision = WorldRecordWord(record, kHasCollisionTree) == 1;
    if (size != LeafStructSize(static_cast<uint64_t>(vertexCount),
                               static_cast<uint64_t>(triangleCount), collision, flags)) {
        RaiseMalformed("leaf struct size");
        return nullptr;
    }
    // The box's minimum corner, then its maximum: the walks cut whole leaves by it.
    float box[6];
    if (!WorldRecordReals(record, kBoxMin, box, 6))
        return nullptr;
    if (!WorldFileLeafBoxIsOrdered(box)) {
        RaiseMalformed("leaf box minimum above its maximum");
        return nullptr;
    }

    auto* sector =
        static_cast<WorldSector*>(Take(cursor, static_cast<uint64_t>(WorldSectorGetObjectSize())));
    if (sector == nullptr)
        return nullptr;
    WorldSectorInitLeaf(sector);
    sector->materialBase = static_cast<uint16_t>(materialBase);
    sector->triangleCount = static_cast<uint16_t>(triangleCount);
    sector->vertexCount = static_cast<uint16_t>(vertexCount);
    sector->boundingBox.min = Vec3{box[0], box[1], box[2]};
    sector->boundingBox.max = Vec3{box[3], box[4], box[5]};
    if (!ReadLeafArrays(stream, cursor, sector, flags))
        return nullptr;
    if (collision && !ReadCollisionTree(stream, cursor, sector))
        return nullptr;

    // Nothing outside the block exists yet: a refusing constructor has undone its own.
    if (PluginRegistryInitObject(WorldSectorGetRegistry(), sector) == nullptr)
        return nullptr;
    if (PluginRegistryReadExtension(WorldSectorGetRegistry(), stream, sector) == nullptr) {
        ReleaseBuiltLeaf(sector);
        return nullptr;
    }
    return sector;
}

PlaneSector* PlaneSectorStreamRead(Stream* stream, WorldReadCursor* cursor, uint32_t flags) {
    // The walks hold at most WorldMaxPlaneDepth plane sectors on the way to a leaf.
    if (cursor->planeDepth >= WorldMaxPlaneDepth) {
        RaiseMalformed("world tree too deep");
        return nullptr;
    }
    uint32_t size = 0;
    uint8_t record[kPlaneStructBytes];
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size) ||
        !WorldReadStructRecord(stream, size, record, kPlaneStructBytes)) {
        return nullptr;
    }
    // The walks read the coordinate at the axis' byte offset in a Vec3.
    const auto type = static_cast<int32_t>(WorldRecordWord(record, kPlaneType));
    if (!WorldFilePlaneAxisIsReadable(type)) {
        RaiseMalformed("plane sector axis");
        return nullptr;
    }
    // The plane's value, and its sides' values when the file stores them apart.
    float value = 0.0f;
    float sides[2] = {};
    if (!WorldRecordReals(record, kPlaneValue, &value, 1))
        return nullptr;
    if ((flags & WorldFormatSeparatePlaneValues) == 0)
        sides[0] = sides[1] = value;
    else if (!WorldRecordReals(record, kLeftValue, sides, 2))
        return nullptr;
    auto* plane = static_cast<PlaneSector*>(Take(cursor, sizeof(PlaneSector)));
    if (plane == nullptr)
        return nullptr;
    plane->sector.type = type;
    plane->value = value;
    plane->leftValue = sides[0];
    plane->rightValue = sides[1];
    ++cursor->planeDepth;
    plane->left = ReadChild(stream, cursor, flags, WorldRecordWord(record, kLeftIsLeaf) != 0);
    plane->right = plane->left == nullptr ? nullptr
                                          : ReadChild(stream, cursor, flags,
                                                      WorldRecordWord(record, kRightIsLeaf) != 0);
    --cursor->planeDepth;
    if (plane->right == nullptr) {
        if (plane->left != nullptr)
            ReleaseBuiltTree(plane->left);
        return nullptr;
    }
    return plane;
}

World* WorldStreamRead(Stream* stream) {
    if (!WorldCheckCall({stream}))
        return nullptr;
    uint32_t size = 0;
    uint8_t record[kWorldStructBytes];
    if (!WorldFindChunk(stream, ChunkTypeStruct, &size) ||
        !WorldReadStructRecord(stream, size, record, kWorldStructBytes)) {
        return nullptr;
    }
    // The origin (stored negated), then the surface factors.
    float reals[6];
    if (!WorldRecordReals(record, kOrigin, reals, 6))
        return nullptr;
    const uint32_t flags = WorldRecordWord(record, kFlags);
    WorldTotals totals;
    totals.triangles = static_cast<int32_t>(WorldRecordWord(record, kTotalTriangles));
    totals.vertices = static_cast<int32_t>(WorldRecordWord(record, kTotalVertices));
    totals.planes = static_cast<int32_t>(WorldRecordWord(record, kPlaneCount));
    totals.leaves = static_cast<int32_t>(WorldRecordWord(record, kLeafCount));
    totals.collisionBytes = static_cast<int32_t>(WorldRecordWord(record, kCollisionBytes));
    const uint64_t blockBytes = PlanBlock(stream, totals, flags);
    if (blockBytes == 0)
        return nullptr;
    auto* block = static_cast<uint8_t*>(MemoryAllocate(static_cast<size_t>(blockBytes)));
    if (block == nullptr) {
        ErrorRaiseOutOfMemory(blockBytes);
        return nullptr;
    }
    std::memset(block, 0, static_cast<size_t>(blockBytes));

    auto* world = reinterpret_cast<World*>(block);
    world->header = ObjectHeader{ObjectTypeWorld, 0, static_cast<uint8_t>(flags),
                                 WorldPrivateOneBlock, nullptr};
    // Recorded before any leaf is read: the leaves' mesh extension finds its owner so.
    if (!WorldAddMemoryBlock(world, static_cast<size_t>(blockBytes))) {
        MemoryFree(block);
        return nullptr;
    }
    world->changeCount = 0;
    world->renderOrder = WorldRenderBackToFront;
    world->surfaceProperties = SurfaceProperties{reals[3], reals[4], reals[5]};
    world->origin = Vec3{-1.0f * reals[0], -1.0f * reals[1], -1.0f * reals[2]};
    world->root = nullptr;
    MaterialListInit(&world->materials);
    world->modelSetCount = 0;
    LinkListInit(&world->modelSets);
    world->modelSetCursor = &world->modelSets;
    LinkListInit(&world->positionalLights);
    LinkListInit(&world->globalLights);
    world->sectorRenderCallback = WorldRenderSectorDefault;

    WorldReadCursor cursor{world, block + WorldGetObjectSize(), block + blockBytes, 0};
    uint32_t chunkSize = 0;
    if (!WorldFindChunk(stream, ChunkTypeMaterialList, &chunkSize) ||
        MaterialListStreamRead(stream, &world->materials) == nullptr) {
        return FailWorldRead(world, false);
    }
    world->root = ReadChild(stream, &cursor, flags, WorldRecordWord(record, kRootIsLeaf) != 0);
    if (world->root == nullptr)
        return FailWorldRead(world, false);
    WorldComputeBoundingBox(world, &world->boundingBox);

    if (PluginRegistryInitObject(WorldGetRegistry(), world) == nullptr)
        return FailWorldRead(world, false);
    if (PluginRegistryReadExtension(WorldGetRegistry(), stream, world) == nullptr)
        return FailWorldRead(world, true);
    if (WorldBuildSectorMeshes(world) == nullptr) {
        WorldDestroy(world);
        return nullptr;
    }
    return world;
}
