// Mesh building and the mesh extension.
//
// The device draws the triangles of a geometry or of a world sector one material at a
// time. A MeshHeader holds those triangles grouped into Meshes, one per material, each a
// run of 16-bit vertex indices: either triangle lists (3 indices per triangle) or
// triangle strips. Its owner builds it from a MeshBuildList whenever its triangles
// change, and keeps it until the next change:
//
//   MeshBuildList* list = MeshBuildListCreate(triangleCount);
//   for each triangle: MeshBuildListAddTriangle(list, material, v0, v1, v2);
//   MeshHeader* header = MeshHeaderBuild(list, strips ? MeshHeaderStrips : 0);
//   if (header == nullptr) MeshBuildListDestroy(list);   // a build consumes the list
//   ...
//   MeshHeaderDestroy(header);
//
// Meshes come in material order: opaque materials before translucent ones (a texture
// whose raster has an alpha layout, or a colour alpha below 255), then by ascending
// material address, the null material first; the triangles of one material keep the
// order they were added in (before a list build reorders them, see
// MeshReorderTriangles). A mesh does not hold a reference on its material: the owner's
// MaterialList does.
//
// How the device reads a mesh: a list of n indices is n / 3 triangles (3k, 3k+1, 3k+2);
// a strip of n indices is n - 2 triangles, triangle i using positions (i, i+1, i+2) for
// even i and (i+1, i, i+2) for odd i, so every triangle keeps the winding of the first.
// A triangle whose indices are not distinct draws nothing (strips use such triangles to
// join their parts).
//
// Every header made by a build or read from a stream takes the next serial number of
// the mesh module (engine plugin 0x502, which must be open): the device keeps its
// prepared copy of an owner's triangles while the serial stays the same.
//
// None of these functions checks the module or its arguments; callers pass valid
// objects.
#pragma once

#include <cstdint>
#include <type_traits>

struct Material;
struct MaterialList;
struct Stream;

struct MeshBuildEntry {
    uint16_t vertex0;
    uint16_t vertex1;
    uint16_t vertex2;
    Material* material;  // null for a triangle without material
};

struct MeshBuildList {
    int32_t space;  // entries allocated
    int32_t count;  // entries in use
    MeshBuildEntry* entries;
};

struct Mesh {
    uint16_t* indices;  // inside the header's allocation
    uint32_t indexCount;
    Material* material;  // no reference held
};

// MeshHeader flags.
constexpr uint32_t MeshHeaderStrips = 1;  // every mesh is a strip; clear: every mesh a list

// Followed, in the same allocation, by meshCount Meshes and then the indices of every
// mesh, mesh after mesh.
struct MeshHeader {
    uint32_t flags;
    uint16_t meshCount;
    uint16_t serial;
    uint32_t totalIndexCount;
    uint32_t firstMeshOffset;  // bytes from the end of the header to the first Mesh: 0
};
static_assert(sizeof(MeshHeader) % alignof(Mesh) == 0, "the meshes follow the header at once");
static_assert(std::is_trivially_copyable_v<MeshHeader> && std::is_trivially_copyable_v<Mesh>);

inline Mesh* MeshHeaderGetMeshes(MeshHeader* header) {
    return reinterpret_cast<Mesh*>(header + 1);
}
inline const Mesh* MeshHeaderGetMeshes(const MeshHeader* header) {
    return reinterpret_cast<const Mesh*>(header + 1);
}

// The strip builder a strip build uses (a setting of the library, 0 at attach).
enum StripMethod : int32_t {
    StripMethodGreedy = 0,            // one greedy pass per strip
    StripMethodGreedyThreeTries = 1,  // three trial rotations per strip, the best one built
    StripMethodBestStart = 2,         // every candidate start scored (slow on large meshes)
};

// Build lists. Create them with the exact triangle count: adding beyond it grows the
// entry array one entry at a time. Null with ErrorOutOfMemory on allocation failure
// (the list unchanged). While the mesh module is open, a destroyed list (a build
// destroys its list) stays with the module and the next create takes it again, its
// space at least the capacity asked.
MeshBuildList* MeshBuildListCreate(int32_t capacity);
MeshBuildList* MeshBuildListAddTriangle(MeshBuildList* list, Material* material, uint16_t vertex0,
                                        uint16_t vertex1, uint16_t vertex2);
int32_t MeshBuildListDestroy(MeshBuildList* list);

// Builds the header (strips when flags has MeshHeaderStrips, by the strip method) and
// frees the list. On failure (null) the list is left to the caller. An empty list gives
// the shared empty header.
MeshHeader* MeshHeaderBuild(MeshBuildList* list, uint32_t flags);
// The builders MeshHeaderBuild dispatches to; they leave the list as it is. The list
// must hold at least one triangle.
MeshHeader* MeshHeaderBuildLists(const MeshBuildList* list);
MeshHeader* MeshHeaderBuildStrips(const MeshBuildList* list, int32_t threeTries);
MeshHeader* MeshHeaderBuildStripsBestStart(const MeshBuildList* list);
// 0, 1 or 2 is stored and 1 returned; anything else returns 0 and changes nothing.
int32_t MeshSetStripMethod(int32_t method);
int32_t MeshGetStripMethod();
// Frees the header unless it is the shared empty one. 1.
int32_t MeshHeaderDestroy(MeshHeader* header);
// The working memory the module keeps between builds (its last build list and the
// builds' scratch blocks, so that rebuilding a model's meshes every frame allocates only
// the new header) is given back when the module closes, or at once by this. 1.
int32_t MeshWorkMemoryRelease();
// The allocations that memory takes now (0 while the module is closed).
int32_t MeshWorkMemoryBlocks();
// The header with every field 0 and no mesh.
MeshHeader* MeshHeaderGetEmpty();

// (mesh, header, data) -> the mesh to go on, null to stop.
using MeshCallback = Mesh* (*)(Mesh* mesh, MeshHeader* header, void* data);
MeshHeader* MeshHeaderForAllMeshes(MeshHeader* header, MeshCallback callback, void* data);

// The material order of the meshes: negative, 0 (same material) or positive.
int MeshCompareTriangles(const MeshBuildEntry* const* a, const MeshBuildEntry* const* b);
// 1 for the pixel layouts with alpha (1555, 4444, 8888), else 0.
int32_t MeshIsTranslucentFormat(uint32_t pixelLayout);
// Reorders a list mesh's triangles in passes: each pass emits, in the order they had,
// a greedy set of the remaining triangles that share no vertex with each other (the
// device's vertex cache then sees fewer repeats close together). A mesh is left as it is
// when the working memory cannot be had. Returns the mesh (a MeshCallback).
Mesh* MeshReorderTriangles(Mesh* mesh, MeshHeader* header, void* data);

// The mesh extension: a built header stored in its owner's extension chunk (plugin
// 0x50E), so that reading does not rebuild it. Body, 32-bit little-endian words: flags,
// meshCount, totalIndexCount, then per mesh indexCount, the material's index in the
// owner's MaterialList (0 when it is not there, the null material included) and its
// indices. The serial is not stored: a header read back takes a new one. Its owners'
// writers ask MeshExtensionCanWrite first.
uint32_t MeshExtensionGetSize(const MeshHeader* header);
Stream* MeshExtensionWrite(const MeshHeader* header, const void* owner, Stream* stream,
                           const MaterialList* materials);

// What a stored header may refer to in its owner.
struct MeshExtensionOwner {
    uint32_t vertexCount;           // indices must stay below it (0 accepts index 0 only)
    const MaterialList* materials;  // material indices must name an entry (0 with an
                                    // empty list reads as the null material)
};
// Whether the header's body is read back as it is for that owner (ErrorInvalidParameter
// when not): the reader's checks of flags, index counts and vertex indices, and each mesh's
// material found again at the index written (a mesh of the null material, written as 0,
// reads back as entry 0 unless the list is empty). The owners' writers ask it before their
// first byte.
bool MeshExtensionCanWrite(const MeshHeader* header, const MeshExtensionOwner* owner);
// The longest body read from a stream that cannot tell how many bytes it still holds (a
// stream that can tell must hold the whole body).
constexpr uint32_t MeshExtensionMaxUncheckedBodyBytes = 256u << 20;
// Reads a body of length bytes. Null (nothing left allocated) on a stream failure, or
// with ErrorInvalidParameter on a body that does not hold together: a length other than
// the counts give or than the stream can hold (both checked before allocating), more than
// 65535 meshes, flags other than 0 and 1, index counts that do not add up to the total,
// strip meshes of 1 or 2 indices, list meshes not a multiple of 3, vertex or material
// indices outside the owner.
MeshHeader* MeshExtensionRead(Stream* stream, uint32_t length, const MeshExtensionOwner* owner);
// The read callback's work for an owner keeping its header in *header: a second mesh
// sub-chunk for an owner that already has a header is refused (ErrorInvalidParameter).
// 1 with the header stored, or 0.
int32_t MeshExtensionReadInto(Stream* stream, int32_t length, MeshHeader** header,
                              const MeshExtensionOwner* owner);
