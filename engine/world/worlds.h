// Worlds and their BSP sectors.
//
// A World is the static scene: a binary space partition whose interior nodes
// (PlaneSector) split space by axis-aligned planes and whose leaves (WorldSector) hold
// the static triangles of one region, with the MaterialList those triangles use, the
// world's origin and box, its surface factors, and the model sets and lights added to it.
//
//   World* world = WorldCreate(&box);          // one empty leaf; or WorldStreamRead
//   WorldForAllWorldSectors(world, visit, data);
//   WorldDestroy(world);
//
// World coordinates are non-negative: WorldCreate shifts the box it is given so that its
// minimum corner lands on (L, L, L), L the length of the box's diagonal, and keeps that
// shift as the world's origin. The tree walks rely on it. The shifted maximum is kept at L
// at least on every axis (a flat box's rounds below it), so that a created world is read
// back by WorldStreamRead.
//
// Every world is recorded in the world module's list of memory blocks ({world, bytes});
// WorldFindBySector finds the owner of a sector through it. A world read from a stream
// lives in one block (world, tree and every sector array; privateFlags bit 0), so that
// destroying it is one free.
//
// Tree walks are iterative with a stack of 64 pending right subtrees: a tree is at most
// WorldMaxPlaneDepth plane sectors deep (the stream reader refuses deeper ones).
//
// The world module (engine plugin 0x507) keeps the world-sector pipeline, the block
// records and the default surface factors of new worlds; closing it destroys the worlds
// still alive. Unless said otherwise, a function here first checks that the module is
// open (ErrorModuleNotOpen) and that its pointer arguments are not null
// (ErrorInvalidArgument), and returns null, 0 or -1 when they are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/memory.h"
#include "engine/core/plugins.h"
#include "engine/world/materials.h"
#include "platform/base/world_file_rules.h"

struct Light;
struct MeshHeader;
struct Mesh;
struct ModelSet;
struct Pipeline;
struct ResourceArenaEntry;

// Format flags of worlds (and geometries): what their vertices carry.
enum WorldFormatFlags : uint32_t {
    WorldFormatStrips = 1,                        // sector meshes are triangle strips
    WorldFormatTexCoords = 4,                     // vertices carry texture coordinates
    WorldFormatPreLitColours = 8,                 // vertices carry pre-lit colours
    WorldFormatNormals = 16,                      // vertices carry packed normals
    WorldFormatDynamicallyLit = 32,               // lit by the world's lights
    WorldFormatSeparatePlaneValues = 0x40000000,  // world files: planes store left/right values
};

// World ObjectHeader privateFlags.
constexpr uint8_t WorldPrivateOneBlock = 1;  // read from a stream into one block

enum WorldRenderOrder : int32_t {
    WorldRenderFrontToBack = 1,
    WorldRenderBackToFront = 2,
};

// The first field of both kinds of sector: a plane sector's axis, given as the byte
// offset of the coordinate in a Vec3 (0 x, 4 y, 8 z), or SectorTypeLeaf.
struct Sector {
    int32_t type;
};
constexpr int32_t SectorTypeLeaf = -1;

// An interior node: the left subtree lies below the plane, the right one above.
struct PlaneSector {
    Sector sector;  // type: the axis
    float value;    // the plane's position on the axis
    Sector* left;
    Sector* right;
    float leftValue;   // the largest coordinate the left subtree reaches on the axis
    float rightValue;  // the smallest coordinate the right subtree reaches
};

// A triangle of a leaf: its material relative to the leaf's materialBase, and three
// vertex indices into the leaf's arrays.
struct SectorTriangle {
    uint8_t material;
    uint8_t vertex0;
    uint8_t vertex1;
    uint8_t vertex2;
};
static_assert(sizeof(SectorTriangle) == 4);

// A packed normal: each component is the byte times 1/128.
struct PackedNormal {
    int8_t x, y, z;
    int8_t unused;
};
static_assert(sizeof(PackedNormal) == 4);

// One node of a leaf's collision tree (3 bytes; see CollisionTreeGetSize, world_stream.h).
struct CollisionTreeNode {
    uint8_t head;           // 0x80 interior (axis in bits 5-6, count 0-4); else count 0-6
    uint8_t splitVertex;    // interior: the vertex whose coordinate splits the node
    uint8_t firstTriangle;  // the node's first triangle in the leaf's triangle array
};
static_assert(sizeof(CollisionTreeNode) == 3);
// A collision tree is its node array from node 0 (unused): node i has children 2i and
// 2i + 1, nodes 1 to CollisionTreeMaxNode exist at most. Only the nodes up to the largest
// one reached are stored.
using CollisionTree = CollisionTreeNode;
constexpr uint32_t CollisionTreeMaxNode = 127;

// What ties a model instance or a light to a leaf: a link in one of the leaf's lists, a
// link in the object's own list of ties, and both ends.
struct SectorTie {
    LinkNode sectorLink;  // in the leaf's collisionInstances, otherInstances or lights
    void* object;         // the ModelInstance or Light, or null for a placeholder
    LinkNode objectLink;  // in the object's tie list
    struct WorldSector* sector;
};

// A leaf. Its arrays hold vertexCount vertices (normals with format flag 16, pre-lit
// colours with 8, texture coordinates with 4) and triangleCount triangles.
struct WorldSector {
    Sector sector;          // type: SectorTypeLeaf
    uint16_t materialBase;  // index of the leaf's material 0 in the world's MaterialList
    uint16_t vertexCount;   // triangles address at most 256 of them
    uint16_t triangleCount;
    SectorTriangle* triangles;
    Vec3* vertices;
    PackedNormal* normals;
    Vec2* texCoords;
    RGBA* preLitColours;
    ResourceArenaEntry* instancedData;  // what the device's sector pipeline prepared
    LinkNode collisionInstances;        // SectorTies of instances with collision flag 1
    LinkNode otherInstances;            // SectorTies of the other instances
    LinkNode lights;                    // SectorTies of positional lights reaching it
    BBox boundingBox;
    CollisionTree* collisionTree;  // or null
    MeshHeader* meshHeader;        // built from the triangles (or read with them)
};

// The link that puts a model set or a light into one of a world's lists: the node first,
// then the object it belongs to.
struct WorldListLink {
    LinkNode node;
    void* object;
};

using WorldSectorCallback = WorldSector* (*)(WorldSector* sector);

struct World {
    ObjectHeader header;  // type 7; flags: the WorldFormatFlags byte; privateFlags
    int32_t renderOrder;  // WorldRenderOrder
    MaterialList materials;
    Sector* root;
    int32_t modelSetCount;
    LinkNode* modelSetCursor;   // where the round-robin set walk resumes (a node or the head)
    LinkNode modelSets;         // WorldListLinks of the model sets
    LinkNode positionalLights;  // WorldListLinks of lights of type 128 and above
    LinkNode globalLights;      // WorldListLinks of the other lights
    Vec3 origin;  // from the coordinates of the creating box (or the file) to the world's
    BBox boundingBox;
    SurfaceProperties surfaceProperties;
    WorldSectorCallback sectorRenderCallback;
    uint8_t changeCount;  // advanced by every setter and by WorldDestroySectorMeshes
};
static_assert(std::is_trivially_copyable_v<World> && std::is_trivially_copyable_v<WorldSector> &&
              std::is_trivially_copyable_v<PlaneSector>);

// A vertex of a leaf triangle as WorldSectorGetTriangleVertices hands it out.
struct WorldVertex {
    Vec3 position;
    Vec3 normal;
    float u, v;
};

// The deepest a tree may be: plane sectors on the way from the root to any leaf, as a world
// file may hold them.
constexpr int32_t WorldMaxPlaneDepth = kWorldFileMaxPlaneDepth;

// Creation and destruction.
// An empty world around the box: one leaf, no material, render order 2, flags 0. A box the
// world cannot hold is refused with ErrorInvalidParameter before anything is made: a
// coordinate that is not a finite number, a minimum above its maximum, or a corner that is
// not finite once shifted (a box reaching near the float's limits).
World* WorldCreate(const BBox* box);
// Frees the world, its tree, sector arrays, mesh headers and plugin data, and drops its
// material references. 1, or 0 on a module or argument error.
int32_t WorldDestroy(World* world);
// Builds the MeshHeader of every leaf that has none. The world, or null when a build
// failed (the leaves built so far keep their headers).
World* WorldBuildSectorMeshes(World* world);
// Destroys every leaf's MeshHeader. The world.
World* WorldDestroySectorMeshes(World* world);
// The box of the leaves' boxes, in tree order. 1.
int32_t WorldComputeBoundingBox(const World* world, BBox* out);

// Accessors.
Vec3* WorldGetOrigin(World* world);
BBox* WorldGetBoundingBox(World* world);
// Factors that are not all finite numbers are refused (ErrorInvalidParameter): the world
// chunk could not hold them.
World* WorldSetSurfaceProperties(World* world, const SurfaceProperties* properties);
SurfaceProperties* WorldGetSurfaceProperties(World* world);
int32_t WorldGetMaterialCount(const World* world);
// WorldErrorIndexOutOfRange for an index outside 0 .. count - 1.
Material* WorldGetMaterial(const World* world, int32_t index);
int32_t WorldGetModelSetCount(const World* world);
World* WorldSetRenderOrder(World* world, int32_t order);
int32_t WorldGetRenderOrder(const World* world);
// Keeps the low byte.
World* WorldSetFormatFlags(World* world, uint32_t flags);
uint32_t WorldGetFormatFlags(const World* world);
World* WorldSetSectorRenderCallback(World* world, WorldSectorCallback callback);
WorldSectorCallback WorldGetSectorRenderCallback(const World* world);
int32_t WorldGetChangeCount(const World* world);
// 1 for a non-null world while the module is open, else 0 (nothing recorded).
int32_t WorldIsValid(const World* world);
// The module's world-sector pipeline, or null while it is closed.
Pipeline* WorldGetSectorPipeline();

// Walks: each callback returns its first argument to go on, or null to stop; the walk
// still returns normally.
using WorldSectorWalkCallback = WorldSector* (*)(WorldSector* sector, void* data);
using WorldMaterialWalkCallback = Material* (*)(Material* material, void* data);
using WorldModelSetWalkCallback = ModelSet* (*)(ModelSet* set, void* data);
using WorldLightWalkCallback = Light* (*)(Light* light, void* data);
using WorldMeshWalkCallback = Mesh* (*)(Mesh* mesh, MeshHeader* header, void* data);
// Every leaf, left subtree before right. Checks world and callback only (not the module).
World* WorldForAllWorldSectors(World* world, WorldSectorWalkCallback callback, void* data);
World* WorldForAllMaterials(World* world, WorldMaterialWalkCallback callback, void* data);
// The model sets from the list's head; the next one is taken before each call, so the
// callback may remove the current set.
World* WorldForAllModelSets(World* world, WorldModelSetWalkCallback callback, void* data);
// The global lights, then the positional ones, each list from its head, the next entry
// taken before each call.
World* WorldForAllLights(World* world, WorldLightWalkCallback callback, void* data);
// The global lights of the engine's current world (none outside a render). 1.
int32_t CurrentWorldForAllGlobalLights(WorldLightWalkCallback callback, void* data);
// The lights tied to the leaf (ties without a light skipped).
WorldSector* WorldSectorForAllTiedLights(WorldSector* sector, WorldLightWalkCallback callback,
                                         void* data);
// The leaf's meshes; null when it has no MeshHeader.
WorldSector* WorldSectorForAllMeshes(WorldSector* sector, WorldMeshWalkCallback callback,
                                     void* data);

// Sectors.
uint16_t WorldSectorGetVertexCount(const WorldSector* sector);
uint16_t WorldSectorGetTriangleCount(const WorldSector* sector);
BBox* WorldSectorGetBoundingBox(WorldSector* sector);
// The triangle's material (materials[materialBase + triangle's material]) and its three
// vertices: positions, normals (zero when formatFlags lacks 16), and u, v when formatFlags
// has 4 (otherwise left as they are). No checks: the caller passes a valid triangle.
void WorldSectorGetTriangleVertices(const MaterialList* materials, uint32_t formatFlags,
                                    const WorldSector* sector, int32_t triangle, WorldVertex out[3],
                                    Material** material);
// The same with the world's list and flags, after the module and argument checks;
// WorldErrorIndexOutOfRange for a triangle outside the leaf. The world, or null.
World* WorldGetSectorTriangle(World* world, const WorldSector* sector, int32_t triangle,
                              WorldVertex out[3], Material** material);
// The world whose tree holds the sector (a leaf or a plane sector of a read world), or
// null without an error. No module check.
World* WorldFindBySector(const void* sector);
// The engine's current world's sector render callback on the sector (null when there is
// no current world).
WorldSector* WorldSectorRender(WorldSector* sector);
// The default sector render callback: runs the module's sector pipeline on the sector.
// The pipeline's execute result, or null when it could not be pushed.
WorldSector* WorldRenderSectorDefault(WorldSector* sector);
// Draws the current camera's visible leaves in their collection order (which follows the
// world's render order) through the current world's sector render callback, and, for
// each leaf the callback did not skip (null), the instances tied to it with the render
// flag whose world sphere the frustum does not exclude, each once per render frame.
// Call it between CameraBeginRender and CameraEndRender of a camera added to the world;
// without a current camera it is refused (core error CoreErrorNoCameraRendering).
World* WorldRender(World* world);

// Plugins of worlds: refused with ErrorPluginAfterOpen while the world module is open,
// and a negative size with ErrorInvalidParameter ("Invalid data block size specified").
int32_t WorldRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                            PluginDestructor destructor, PluginCopy copy);
// All three callbacks are required (ErrorInvalidArgument).
int32_t WorldRegisterPluginStream(uint32_t pluginId, PluginStreamRead read, PluginStreamWrite write,
                                  PluginStreamSize getSize);
int32_t WorldGetPluginOffset(uint32_t pluginId);
// The same on sectors, passed to the sector registry without checks.
int32_t WorldSectorRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                                  PluginDestructor destructor, PluginCopy copy);
int32_t WorldSectorRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                        PluginStreamWrite write, PluginStreamSize getSize);
int32_t WorldSectorGetPluginOffset(uint32_t pluginId);
// Bytes of one world and of one leaf with their plugin data.
int32_t WorldGetObjectSize();
int32_t WorldSectorGetObjectSize();

// The mesh extension (plugin 0x50E) on leaves, as WorldLinkAttach registers it: the
// leaf's MeshHeader against the MaterialList of the world that owns the leaf. A leaf
// whose owner cannot be found fails the read or the write.
void* WorldSectorMeshExtensionRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                                   int32_t size);
Stream* WorldSectorMeshExtensionWrite(Stream* stream, int32_t length, const void* sector,
                                      int32_t offset, int32_t size);
int32_t WorldSectorMeshExtensionGetSize(const void* sector, int32_t offset, int32_t size);

// The module's records of world memory blocks. A world is recorded when it is made;
// false (ErrorOutOfMemory) when no record can be had.
bool WorldAddMemoryBlock(World* world, size_t size);
// Forgets the world's first record (nothing when it has none).
void WorldRemoveMemoryBlock(World* world);
// The records kept: one per world alive (0 while the module is closed).
int32_t WorldGetMemoryBlockCount();
