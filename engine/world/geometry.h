// Geometry: the mesh data that model instances draw, with its morph targets.
//
// A Geometry holds vertexCount vertices (at most 65535), triangles each with a material
// index into the geometry's MaterialList (-1 for none), optional texture coordinates and
// pre-lit colours, and one or more MorphTargets, each a full set of vertex positions
// (and normals, with format flag 16) with its own bounding sphere. Geometries are
// reference counted (model instances share them). The triangles are also kept grouped by
// material in a MeshHeader (meshes.h) that the device draws from.
//
// Editing follows a lock and unlock discipline: GeometryLock says which data is about to
// change (GeometryLockFlags; bit 1 drops the MeshHeader at once), the caller writes the
// arrays directly, GeometryUnlock rebuilds the header when it was dropped. The lock bits
// stay set for the device, which refreshes its copy of that data and clears them.
//
//   Geometry* g = GeometryCreate(vertexCount, triangleCount, 32 | 64 | 16);
//   GeometryLock(g, GeometryLockAll);
//   ... GeometrySetTriangleVertices / GeometrySetTriangleMaterial on
//       GeometryGetTriangles(g)[i], positions into MorphTargetGetVertices(target 0) ...
//   MorphTargetComputeBoundingSphere(target, &sphere);
//   MorphTargetSetBoundingSphere(target, &sphere);
//   GeometryUnlock(g);
//   ...
//   GeometryDestroy(g);  // drops the caller's reference
//
// The arrays that creation and GeometryAddMorphTarget allocate start zeroed; every
// triangle starts with material index -1. References: a geometry holds one on each
// material of its list and one more per triangle on that triangle's material.
//
// Every function checks that the geometry module (engine plugin 0x503) is open
// (ErrorModuleNotOpen) and that its object and pointer arguments are not null
// (ErrorInvalidArgument), and then answers null, 0 or -1 as its result type says,
// except where noted. Errors of the world library itself are recorded with plugin id 2:
// WorldErrorIndexOutOfRange, WorldErrorTooManyVertices.
//
// Streams: the geometry chunk (type 15) with its struct, arrays, morph targets, material
// list and extension chunk, where the mesh extension (0x50E) stores the MeshHeader.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/core/frames.h"
#include "engine/core/math.h"
#include "engine/core/plugins.h"
#include "engine/world/materials.h"
#include "engine/world/meshes.h"

struct Stream;

// The format flags (the flags byte of the geometry's ObjectHeader).
enum GeometryFormatFlags : uint32_t {
    GeometryFormatStrips = 1,           // meshes are built as triangle strips
    GeometryFormatStored = 2,           // stored and streamed only
    GeometryFormatTexCoords = 4,        // texture coordinates present
    GeometryFormatPrelitColours = 8,    // pre-lit colours present
    GeometryFormatNormals = 16,         // normals in every morph target
    GeometryFormatLit = 32,             // the instance lighting applies the world's lights
    GeometryFormatMaterialColour = 64,  // the device takes the material colour in
};

// What is about to change (GeometryLock); the device refreshes it and clears the bits.
enum GeometryLockFlags : uint32_t {
    GeometryLockTriangles = 1,  // drops the MeshHeader until GeometryUnlock
    GeometryLockVertices = 2,
    GeometryLockNormals = 4,
    GeometryLockTexCoords = 8,
    GeometryLockReserved = 16,  // part of the all-data value; nothing reads it
    GeometryLockPrelitColours = 32,
    GeometryLockAll = 63,
};
constexpr int32_t GeometryLockBitCount = 6;

struct GeometryTriangle {
    uint16_t vertex0;
    uint16_t vertex1;
    uint16_t vertex2;
    int16_t materialIndex;  // into the geometry's MaterialList, -1 for none
};
static_assert(sizeof(GeometryTriangle) == 8);

struct TexCoords {
    float u;
    float v;
};

struct Geometry;

struct MorphTarget {
    Geometry* parent;
    Sphere boundingSphere;
    Vec3* vertices;  // vertexCount entries, null without vertices; owns the allocation
    Vec3* normals;   // right after the last vertex (format flag 16), else null
};

// One record per geometry from the module's free list; the geometry plugins' data
// follows it.
struct Geometry {
    ObjectHeader header;     // type 8; flags: GeometryFormatFlags
    uint8_t changeCount;     // +1 per setter and structural change, wrapping at 256
    uint16_t lockFlags;      // GeometryLockFlags, cleared by the device
    int32_t referenceCount;  // refused at its limit rather than wrapped (GeometryAddReference)
    MaterialList materials;
    int32_t triangleCount;
    int32_t vertexCount;
    int32_t morphTargetCount;
    GeometryTriangle* triangles;  // null without triangles
    RGBA* prelitColours;          // with flag 8 and vertices, else null
    TexCoords* texCoords;         // with flag 4 and vertices, else null
    SurfaceProperties surfaceProperties;
    MeshHeader* meshHeader;     // null while the triangles are locked
    MorphTarget* morphTargets;  // morphTargetCount entries
    // Every instance drawing the geometry keeps its own copy of the data, so the edits
    // are numbered: each copy catches up on all the edits it has not seen, whichever
    // instance was drawn first.
    uint64_t editSerial;                           // +1 by each edit that sets lock bits
    uint64_t bitEditSerial[GeometryLockBitCount];  // the last edit that set each bit
};
static_assert(std::is_trivially_copyable_v<Geometry> && std::is_trivially_copyable_v<MorphTarget>);

constexpr int32_t GeometryMaxVertices = 65535;

// Creation and references.
// Negative counts: ErrorInvalidParameter "negative parameter passed"; more than 65535
// vertices: WorldErrorTooManyVertices. Flags beyond the byte are dropped. No MeshHeader
// until the first GeometryUnlock. Null when a plugin constructor refuses.
Geometry* GeometryCreate(int32_t vertexCount, int32_t triangleCount, uint32_t formatFlags);
// The setters and creators below that take reals refuse one that is not a finite number
// (ErrorInvalidParameter, nothing changed or made): the geometry chunk could not hold it.
// One vertex at the origin and one triangle (0, 0, 0) with the material; morph target
// 0's sphere is the origin with that radius (any finite one). Meshes built.
Geometry* GeometryCreatePoint(Material* material, float radius);
// No vertices, no triangles, flags 0, the sphere the origin with that radius (below 0:
// ErrorInvalidParameter "negative radius"). Meshes built (the shared empty header).
Geometry* GeometryCreateEmpty(float radius);
// Null with ErrorInvalidParameter "too many references" when the count is at its
// limit (INT32_MAX): a count that wrapped would free a geometry still in use.
Geometry* GeometryAddReference(Geometry* geometry);
// Drops one reference; the last one releases the geometry. 1 whether or not references
// remain.
int32_t GeometryDestroy(Geometry* geometry);
int32_t GeometryIsValid(Geometry* geometry);

// Morph targets and spheres.
// The index of a new target (sphere 0, zeroed arrays), or -1.
int32_t GeometryAddMorphTarget(Geometry* geometry);
// Frees the target and moves the later ones down. Null without an error for an index
// outside 0 .. count - 1, and for the last remaining target (a geometry keeps one).
Geometry* GeometryRemoveMorphTarget(Geometry* geometry, int32_t index);
// Null without an error outside 0 .. count - 1.
MorphTarget* GeometryGetMorphTarget(Geometry* geometry, int32_t index);
int32_t GeometryGetMorphTargetCount(Geometry* geometry);
MorphTarget* MorphTargetSetBoundingSphere(MorphTarget* target, const Sphere* sphere);
Sphere* MorphTargetGetBoundingSphere(MorphTarget* target);
// The sphere of the target's vertices into out (not stored): the box centre and 1.001
// times the largest distance to it. A geometry without vertices gives the stored sphere.
MorphTarget* MorphTargetComputeBoundingSphere(MorphTarget* target, Sphere* out);
// The same computation, without checks, for vertexCount vertices. 1.
int32_t MorphTargetCalcBoundingSphere(MorphTarget* target, int32_t vertexCount, Sphere* out);
Vec3* MorphTargetGetVertices(MorphTarget* target);
Vec3* MorphTargetGetNormals(MorphTarget* target);  // null without normals

// Accessors.
int32_t GeometryGetVertexCount(Geometry* geometry);
int32_t GeometryGetTriangleCount(Geometry* geometry);
GeometryTriangle* GeometryGetTriangles(Geometry* geometry);
RGBA* GeometryGetPrelitColors(Geometry* geometry);
TexCoords* GeometryGetTexCoords(Geometry* geometry);
int32_t GeometryGetMaterialCount(Geometry* geometry);
// An index outside the list: WorldErrorIndexOutOfRange, null.
Material* GeometryGetMaterial(Geometry* geometry, int32_t index);
SurfaceProperties* GeometryGetSurfaceProperties(Geometry* geometry);
Geometry* GeometrySetSurfaceProperties(Geometry* geometry, const SurfaceProperties* properties);
uint32_t GeometryGetFormatFlags(Geometry* geometry);
// Sets the byte without reallocating: flags may then name arrays the geometry lacks, or drop
// normals its morph targets hold; its chunk's writer then refuses it until they agree.
Geometry* GeometrySetFormatFlags(Geometry* geometry, uint32_t formatFlags);
uint8_t GeometryGetChangeCount(Geometry* geometry);

// Triangles: the triangle arguments point into the geometry's own triangle array.
// An index at or above the vertex count: ErrorInvalidParameter "Invalid vertex index",
// nothing written.
Geometry* GeometrySetTriangleVertices(Geometry* geometry, GeometryTriangle* triangle,
                                      uint16_t vertex0, uint16_t vertex1, uint16_t vertex2);
// Each output that is not null receives its index.
Geometry* GeometryGetTriangleVertices(Geometry* geometry, const GeometryTriangle* triangle,
                                      uint16_t* vertex0, uint16_t* vertex1, uint16_t* vertex2);
// Null clears the material. The material joins the list when it is new there; the
// triangle takes a reference on it and drops the one on its previous material (whose
// list entry stays). Null with nothing changed when the list cannot grow.
Geometry* GeometrySetTriangleMaterial(Geometry* geometry, GeometryTriangle* triangle,
                                      Material* material);
// Null for index -1 (no error); an index outside the list: WorldErrorIndexOutOfRange.
Material* GeometryGetTriangleMaterial(Geometry* geometry, const GeometryTriangle* triangle);

// Walks: a callback returns its first argument to go on, null to stop.
using GeometryMaterialCallback = Material* (*)(Material* material, void* data);
Geometry* GeometryForAllMaterials(Geometry* geometry, GeometryMaterialCallback callback,
                                  void* data);
// Null without an error while the triangles are locked (no MeshHeader).
Geometry* GeometryForAllMeshes(Geometry* geometry, MeshCallback callback, void* data);

// Editing.
// lockFlags |= the low 16 bits (a new edit number for the bits set); bit 1 drops the
// MeshHeader.
Geometry* GeometryLock(Geometry* geometry, uint32_t lockFlags);
// Builds the MeshHeader when it is missing; null (the geometry stays locked) when the
// build fails. The lock bits stay set.
Geometry* GeometryUnlock(Geometry* geometry);
// The lock bits set by the edits after the one numbered serial (0: before the first);
// what a copy made at that edit must refresh. No checks.
inline uint32_t GeometryLockFlagsSince(const Geometry* geometry, uint64_t serial) {
    uint32_t flags = 0;
    for (int32_t bit = 0; bit < GeometryLockBitCount; ++bit) {
        if (geometry->bitEditSerial[bit] > serial)
            flags |= 1u << bit;
    }
    return flags;
}
// Transforms every morph target in place (normals made unit again), recomputes and
// stores each sphere, sets lock bits 2 and 4 and unlocks. A failed unlock drops one
// reference and answers null.
Geometry* GeometryTransform(Geometry* geometry, const Matrix* matrix);

// Plugins. Registration is refused (ErrorPluginAfterOpen) while the module is open; a
// negative size: ErrorInvalidParameter. The stream functions need all three callbacks.
int32_t GeometryRegisterPlugin(int32_t size, uint32_t pluginId, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopy copy);
int32_t GeometryRegisterPluginStream(uint32_t pluginId, PluginStreamRead read,
                                     PluginStreamWrite write, PluginStreamSize getSize);
int32_t GeometryGetPluginOffset(uint32_t pluginId);

// The geometry chunk (type 15).
//
// Body: struct chunk {28-byte GeometryStruct, pre-lit colours (flag 8), texture
// coordinates (flag 4), triangles (two words each), then per morph target its sphere,
// hasVertices, hasNormals and those arrays}; material list chunk; extension chunk. The
// arrays and triangles are stored only when the geometry has vertices.
struct GeometryStruct {
    uint32_t formatFlags;
    int32_t triangleCount;
    int32_t vertexCount;
    int32_t morphTargetCount;
    SurfaceProperties surfaceProperties;
};
// The body size (without the chunk's own header).
uint32_t GeometryStreamGetSize(const Geometry* geometry);
// Whether the geometry's chunk can be written as its reader reads it back, through the
// reader's own checks: counts a geometry may have (WorldErrorTooManyVertices past 65535
// vertices), at least one morph target and no more target arrays than a read geometry may
// have; the triangles not locked; the flags naming no array the geometry lacks, and each
// target holding no array they do not name (normals kept after the flags dropped them
// refuse the write; GeometrySetFormatFlags sets the byte as asked); each triangle's vertices
// below the vertex count (a geometry without vertices has no triangle to write) and its
// material in the list or none; the material list writable (MaterialListStreamCanWrite); the
// mesh header as its reader takes it (MeshExtensionCanWrite); every real (surface factors,
// texture coordinates, the morph targets' spheres, vertices and normals) a finite number.
// ErrorInvalidParameter when not. The writers of chunks that hold a geometry ask it before
// their first byte.
bool GeometryStreamCanWrite(const Geometry* geometry);
// Writes the whole chunk, header included. Refused, before anything is written, when
// GeometryStreamCanWrite refuses.
const Geometry* GeometryStreamWrite(const Geometry* geometry, Stream* stream);
// Reads a chunk whose header the caller has read. A geometry with one reference for the
// caller, or null with nothing left behind: counts the struct chunk cannot hold or the
// stream cannot back (or, when it cannot tell, beyond GeometryStructMaxUncheckedBytes),
// no morph target, morph targets whose arrays pass GeometryStreamMaxMorphTargetBytes,
// normals or vertices the geometry has no array for, vertex or material indices out of
// range, a real that is not a finite number (ErrorInvalidParameter); struct or material list chunks
// of a wrong version (ErrorChunkVersion); short reads. Triangles stored without vertices (which
// no writer of ours writes) read as none.
Geometry* GeometryStreamRead(Stream* stream);
// The longest struct chunk read from a stream that cannot tell how many bytes it still
// holds (a stream that can tell must hold the whole chunk): its counts size allocations.
constexpr uint32_t GeometryStructMaxUncheckedBytes = 256u << 20;
// The most bytes of morph-target arrays a read geometry may have: a record that stores
// no arrays takes 24 bytes of the chunk but its target's arrays 12 or 24 bytes a vertex.
constexpr uint64_t GeometryStreamMaxMorphTargetBytes = 256u << 20;
// Reads only the struct (no version check; a surface factor that is not a finite number
// refuses it, ErrorInvalidParameter) and leaves the stream at the material list chunk;
// *structChunkLength := the struct chunk's size with its header.
GeometryStruct* GeometryStreamReadInfo(Stream* stream, GeometryStruct* out,
                                       int32_t* structChunkLength);

// The mesh extension's stream callbacks on geometries (plugin 0x50E, registered by
// WorldLinkAttach): the geometry's MeshHeader against its vertex count and material
// list.
void* GeometryMeshExtensionRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                                int32_t size);
Stream* GeometryMeshExtensionWrite(Stream* stream, int32_t length, const void* geometry,
                                   int32_t offset, int32_t size);
int32_t GeometryMeshExtensionGetSize(const void* geometry, int32_t offset, int32_t size);
